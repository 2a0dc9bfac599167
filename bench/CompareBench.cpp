// Comparing two generated 500-page documents with one change every ten pages (a word on one,
// a picture on the next), pictures on, through PdfEngine::compareDocuments, beside `pdftotext`
// of both files followed by `diff` of the two texts. Prints both medians, their ratio and the
// peak resident memory of a comparison of a fifth of the pages and of all of them, each in a
// process of its own that only opens and compares: the renderings are not kept, so the peak must not grow with the page count.
// Exits 1 when it does (more than 25 % and 32 MiB over the small run), 2 when a run failed.
//
//   bench_compare [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

Fixture::Doc document(int pages, bool changed)
{
    Fixture::Doc doc;
    for (int i = 0; i < pages; ++i) {
        Fixture::Page page;
        const bool wordChange = changed && i % 10 == 3;
        const bool pictureChange = changed && i % 10 == 4;
        for (int line = 0; line < 30; ++line) {
            QString text = QStringLiteral("Page %1 line %2 tells the story of a bench with several words").arg(i + 1).arg(line);
            if (wordChange && line == 5)
                text.replace(QStringLiteral("story"), QStringLiteral("tale"));
            page.texts.append({72, 740.0 - line * 14, text, 10});
        }
        page.content = pictureChange ? "0 0 1 rg 300 60 200 100 re f\n" : "1 0 0 rg 300 60 200 100 re f\n";
        doc.pages.append(page);
    }
    return doc;
}

// Milliseconds for one comparison (its report closed again); negative on failure.
double compareRun(PdfEngine& engine, int oldId, int newId, int* changes)
{
    QElapsedTimer timer;
    timer.start();
    Compare::Result result;
    const int report = engine.compareDocuments(oldId, newId, true, &result, nullptr, nullptr);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!report)
        return -1;
    *changes = int(result.changes.size());
    engine.close(report);
    return ms;
}

// pdftotext of both files, then diff of the texts (whose exit code 1 only says they differ).
double referenceRun(const QString& a, const QString& b, const QString& dir)
{
    QElapsedTimer timer;
    timer.start();
    const QString ta = dir + QStringLiteral("/a.txt");
    const QString tb = dir + QStringLiteral("/b.txt");
    if (Bench::toolMs(QStringLiteral("pdftotext"), {a, ta}) < 0 || Bench::toolMs(QStringLiteral("pdftotext"), {b, tb}) < 0)
        return -1;
    QProcess diff;
    diff.setStandardOutputFile(QProcess::nullDevice());
    diff.start(QStringLiteral("diff"), {ta, tb});
    if (!diff.waitForFinished(60000) || diff.exitStatus() != QProcess::NormalExit || diff.exitCode() > 1)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Writes the old and the new document of `pages` pages into `dir` and opens both; false when
// either fails.
bool openPair(PdfEngine& engine, const QTemporaryDir& dir, int pages, int* oldId, int* newId)
{
    const QString a = dir.filePath(QStringLiteral("old.pdf"));
    const QString b = dir.filePath(QStringLiteral("new.pdf"));
    if (!Fixture::write(document(pages, false), a) || !Fixture::write(document(pages, true), b))
        return false;
    *oldId = engine.open(a, {}).id;
    *newId = engine.open(b, {}).id;
    return *oldId && *newId;
}

// One comparison of two files already written, in this process; prints "peak <MiB>".
int measureOne(const QString& a, const QString& b)
{
    PdfEngine engine;
    const int oldId = engine.open(a, {}).id;
    const int newId = engine.open(b, {}).id;
    int changes = 0;
    if (!oldId || !newId || compareRun(engine, oldId, newId, &changes) < 0)
        return 2;
    std::printf("peak %.1f\n", Bench::peakResidentMb());
    return 0;
}

// The peak memory of a child process that compares the two documents of `pages` pages, written
// beforehand so that writing them does not count.
double peakOf(int pages)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("old.pdf"));
    const QString b = dir.filePath(QStringLiteral("new.pdf"));
    if (!Fixture::write(document(pages, false), a) || !Fixture::write(document(pages, true), b))
        return -1;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), a, b});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return -1;
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return out.startsWith(QStringLiteral("peak ")) ? out.mid(5).toDouble() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--peak"))
        return measureOne(args[2], args[3]);
    const int pages = args.size() > 1 ? args[1].toInt() : 500;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    if (pages < 10 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_compare [pages >= 10] [rounds]\n");
        return 2;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int oldId = 0, newId = 0, changes = 0;
    if (!openPair(engine, dir, pages, &oldId, &newId))
        return 2;
    const QString a = dir.filePath(QStringLiteral("old.pdf"));
    const QString b = dir.filePath(QStringLiteral("new.pdf"));
    double oursMs = 0;
    double referenceMs = 0;
    if (!Bench::sideBySide(rounds, [&] { return compareRun(engine, oldId, newId, &changes); },
                           [&] { return referenceRun(a, b, dir.path()); }, &oursMs, &referenceMs))
        return 2;
    std::printf("compare %d pages, pictures on: %d changes\n", pages, changes);
    std::printf("engine compare:     %10.1f ms\n", oursMs);
    std::printf("pdftotext + diff:   %10.1f ms\n", referenceMs);
    std::printf("ratio:              %10.2f\n", oursMs / referenceMs);

    const double smallPeak = peakOf(pages / 5);
    const double fullPeak = peakOf(pages);
    if (smallPeak < 0 || fullPeak < 0)
        return 2;
    std::printf("peak RSS, %d pages: %8.1f MiB\n", pages / 5, smallPeak);
    std::printf("peak RSS, %d pages: %8.1f MiB\n", pages, fullPeak);
    const bool bounded = fullPeak <= smallPeak * 1.25 || fullPeak <= smallPeak + 32;
    std::printf("peak memory %s with the page count\n", bounded ? "does not grow" : "GROWS");
    return bounded ? 0 : 1;
}
