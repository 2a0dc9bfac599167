// Importing comments, in one run:
//  1. open a 20-page document, import an XFDF file of 2,000 comments and save, against a plain
//     open and save of the document that results, the comments already in it (goal: at most 3
//     times);
//  2. one rectangle added to a page that holds 100,000 comments, against one added to an empty
//     page of the same document (goal: at most 2 times);
//  3. the same, the first add after the document was opened and the page drawn, as one made
//     while looking at the page is (goal: at most 2 times).
// Prints the medians of paired rounds with the spread of their ratios; exit code 1 when a goal is
// missed, 2 when a run failed.
//
//   bench_comment_import [comments] [crowd]

#include "AnnotBuilder.h"
#include "BenchUtil.h"
#include "CommentRecords.h"
#include "CrowdedFixtures.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <climits>
#include <cstdio>
#include <future>
#include <thread>

namespace {

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Opens `pdf`, imports `xfdf` when it is not empty, saves to `out` and closes; milliseconds, or
// negative when a step failed or a comment was lost.
double openImportSave(PdfEngine& engine, const QString& pdf, const QByteArray& xfdf, int expected, const QString& out)
{
    QElapsedTimer timer;
    timer.start();
    const DocInfo info = engine.open(pdf, {});
    if (info.id <= 0)
        return -1;
    bool ok = true;
    if (!xfdf.isEmpty()) {
        QString error;
        int skipped = 0;
        const QList<AnnotSpec> specs = engine.readCommentFile(info.id, xfdf, &error, &skipped);
        const PdfEngine::EditResult added = engine.addAnnots(info.id, specs);
        ok = added.ok && added.number == expected;
    }
    ok = ok && engine.save(info.id, out, false).ok;
    engine.close(info.id);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

double addRectangle(PdfEngine& engine, int id, int page)
{
    MarkStyle style;
    style.color = QColor(217, 48, 37);
    QElapsedTimer timer;
    timer.start();
    const bool ok = engine.addAnnot(id, AnnotBuilder::rectangle(page, QRectF(100, 100, 50, 30), style)).ok;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

// Waits until the engine has run every job queued so far.
void waitForQueue(PdfEngine& engine)
{
    std::promise<void> done;
    PdfEngine::Job job;
    job.priority = INT_MAX;
    job.work = [&done] { done.set_value(); };
    engine.post(std::move(job));
    done.get_future().wait();
}

// Opens `pdf`, has the page drawn as the view does and adds one rectangle to it; milliseconds of
// the add alone, or negative when a step failed. The pages the add loaded are added to *loads.
double addAfterDrawing(PdfEngine& engine, const QString& pdf, int page, unsigned long* loads)
{
    const DocInfo info = engine.open(pdf, {});
    if (info.id <= 0)
        return -1;
    engine.requestRender(info.id, page, 1.0, 0, 1, 1, 0);
    waitForQueue(engine);
    const unsigned long before = engine.workCounts().pagesLoaded;
    const double ms = addRectangle(engine, info.id, page);
    *loads += engine.workCounts().pagesLoaded - before;
    engine.close(info.id);
    // The worker frees what the change set aside while it has nothing else to do; a person looking
    // at the page gives it that time before the next document, which these rounds do not.
    while (engine.workCounts().setAsideWaiting > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int crowd = argc > 2 ? std::max(1, atoi(argv[2])) : 100000;
    QTemporaryDir dir;
    PdfEngine engine;

    // 1. The import against a plain open and save.
    const int pages = 20;
    const QString pdf = dir.filePath(QStringLiteral("plain.pdf"));
    QList<ExportedComment> records = Bench::commentRecords(count);
    for (ExportedComment& r : records)
        r.spec.page %= pages;
    const QByteArray xfdf = writeXfdf(records, QStringLiteral("plain.pdf"));
    if (!writeAll(pdf, Fixture::build(Fixture::numberedPages(pages))))
        return 2;
    const QString imported = dir.filePath(QStringLiteral("imported.pdf"));
    if (openImportSave(engine, pdf, xfdf, count, imported) < 0)
        return 2;
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    Bench::Paired import;
    if (!Bench::paired(
            5, [&] { return openImportSave(engine, pdf, xfdf, count, out); },
            [&] { return openImportSave(engine, imported, QByteArray(), 0, out); }, &import))
        return 2;
    std::printf("%d comments: open, import and save %.1f ms, open and save of the result %.1f ms (ratio %.2f, "
                "%.2f-%.2f; goal 3)\n",
                count, import.oursMs, import.referenceMs, import.ratio, import.low, import.high);

    // 2. One add on a page of `crowd` comments against one on an empty page.
    const QString crowded = dir.filePath(QStringLiteral("crowded.pdf"));
    if (!writeAll(crowded, Fixture::build(Fixture::crowdedPage(2, crowd))))
        return 2;
    const DocInfo info = engine.open(crowded, {});
    if (info.id <= 0)
        return 2;
    Bench::Paired add;
    if (!Bench::paired(
            7, [&] { return addRectangle(engine, info.id, 0); }, [&] { return addRectangle(engine, info.id, 1); }, &add))
        return 2;
    std::printf("one rectangle: on a page of %d comments %.1f ms, on an empty page %.1f ms (ratio %.2f, %.2f-%.2f; "
                "goal 2); peak memory %.0f MiB\n",
                crowd, add.oursMs, add.referenceMs, add.ratio, add.low, add.high, Bench::peakResidentMb());
    engine.close(info.id);

    // 3. The first add after the page was drawn.
    Bench::Paired first;
    const int rounds = 5;
    unsigned long crowdedLoads = 0;
    unsigned long emptyLoads = 0;
    if (!Bench::paired(
            rounds, [&] { return addAfterDrawing(engine, crowded, 0, &crowdedLoads); },
            [&] { return addAfterDrawing(engine, crowded, 1, &emptyLoads); }, &first))
        return 2;
    std::printf("one rectangle after the page was drawn: on a page of %d comments %.1f ms, on an empty page %.1f ms "
                "(ratio %.2f, %.2f-%.2f; goal 2); pages the add loaded %.1f and %.1f; peak memory %.0f MiB\n",
                crowd, first.oursMs, first.referenceMs, first.ratio, first.low, first.high,
                double(crowdedLoads) / rounds, double(emptyLoads) / rounds, Bench::peakResidentMb());
    return import.ratio <= 3 && add.ratio <= 2 && first.ratio <= 2 ? 0 : 1;
}
