// Finding a word in every page through the engine, as the find bar asks (one request a page), on
// a document of 2,000 and one of 20,000 pages, beside `mutool draw -F txt` of the same file piped
// through `grep -c` of the word. Like with like: ours is opening the document, the finds of every
// page and closing it, in this process; the reference is its whole pipeline. The runs alternate
// (ours, reference, ours, reference ...) and the median of the pairwise ratios counts.
//
// The cost a page of the two sizes is compared the same way, in paired rounds of their own: one
// run of the large document against as many runs of the small one as cover the same number of
// pages, the two in turn, so that both sides of a pair span about the same stretch of time and a
// burst of load on a shared machine falls on both rather than deciding alone.
//
// Prints the cost a page of the large document over the small one (median of the pairs, with
// their spread); for each size, our time and the reference's (medians), the median ratio with its
// spread, our cost a page; then a second query over the open 2,000-page document against the
// first, the text of the searched pages being kept between queries. Goals: the cost a page of
// 20,000 pages within 20 % of that of 2,000 pages, at most 1.0 times the reference, the second
// query at least 3 times faster than the first. Exits 1 when a goal is missed, 2 when a run
// failed.
//
//   bench_find [small pages] [large pages] [rounds] [rounds of the cost a page]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <future>
#include <vector>

namespace {

const QString kWord = QStringLiteral("quillwort");

// Pages of a few lines of ordinary words each; every page holds the word once.
Fixture::Doc textDocument(int pages)
{
    Fixture::Doc doc;
    doc.compress = true;
    for (int p = 0; p < pages; ++p) {
        Fixture::Page page;
        for (int line = 0; line < 6; ++line) {
            QString text = QStringLiteral("Line %1 of page %2 holds ordinary words and numbers like %3.")
                               .arg(line + 1)
                               .arg(p + 1)
                               .arg(p * 7 + line);
            if (line == 3)
                text += QLatin1Char(' ') + kWord;
            page.texts.append(Fixture::Text{.x = 36, .y = 760 - 15.0 * line, .text = text, .size = 9});
        }
        doc.pages.append(page);
    }
    return doc;
}

// Posts a find for every page and waits for every answer; the hits found, or -1.
qint64 findAll(PdfEngine& engine, int docId, int pages, quint64 ticket)
{
    qint64 hits = 0;
    int answered = 0;
    QObject receiver;
    QObject::connect(&engine, &PdfEngine::findDone, &receiver,
                     [&](int, int, quintptr, qulonglong t, const QList<FindMatch>& matches) {
                         if (t == ticket) {
                             ++answered;
                             hits += matches.size();
                         }
                     }, Qt::DirectConnection);
    for (int p = 0; p < pages; ++p)
        engine.requestFind(docId, p, kWord, false, false, p, 1, ticket);
    // A last job behind every find: the answers were all given when it runs.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    PdfEngine::Job last;
    last.priority = INT_MAX;
    last.work = [&done] { done.set_value(); };
    engine.post(std::move(last));
    finished.wait();
    return answered == pages ? hits : -1;
}

// Open, find in every page, close: milliseconds, or negative on failure.
double ours(PdfEngine& engine, const QString& path, int pages, quint64* ticket)
{
    QElapsedTimer timer;
    timer.start();
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return -1;
    const qint64 hits = findAll(engine, info.id, pages, ++*ticket);
    engine.close(info.id);
    engine.call([] { return 0; });
    return hits == pages ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

// The reference pipeline: milliseconds, or negative on failure or a wrong count.
double reference(const QString& path, int pages)
{
    QProcess draw;
    QProcess grep;
    draw.setStandardOutputProcess(&grep);
    QElapsedTimer timer;
    timer.start();
    draw.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                          QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("-"), path});
    grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("-i"), kWord});
    if (!draw.waitForFinished(600000) || !grep.waitForFinished(600000) || draw.exitCode() != 0)
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return grep.readAllStandardOutput().trimmed().toInt() == pages ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int sizes[2] = {args.size() > 1 ? args[1].toInt() : 2000, args.size() > 2 ? args[2].toInt() : 20000};
    const int rounds = args.size() > 3 ? args[3].toInt() : 3;
    const int growthRounds = args.size() > 4 ? args[4].toInt() : 7;
    if (sizes[0] < 1 || sizes[1] < 1 || rounds < 1 || growthRounds < 1) {
        std::fprintf(stderr, "usage: bench_find [small pages] [large pages] [rounds] [rounds of the cost a page]\n");
        return 2;
    }
    QTemporaryDir dir;
    QString paths[2];
    for (int k = 0; k < 2; ++k) {
        paths[k] = dir.filePath(QStringLiteral("text-%1.pdf").arg(sizes[k]));
        if (!Fixture::write(textDocument(sizes[k]), paths[k]))
            return 2;
    }

    PdfEngine engine;
    quint64 ticket = 0;
    // One untimed run of each first: the file cache for both, and for ours what only the first
    // document of the process pays (the library's first fonts and tables), which would otherwise
    // land in the first timed round of the first size alone.
    for (int k = 0; k < 2; ++k) {
        reference(paths[k], sizes[k]);
        if (ours(engine, paths[k], sizes[k], &ticket) < 0)
            return 2;
    }

    // The cost a page: the large document once against the small one as often as makes as many
    // pages, milliseconds a page on each side; negative on failure.
    const int repeats = std::max(1, int(std::lround(double(sizes[1]) / sizes[0])));
    const auto largePerPage = [&] {
        const double ms = ours(engine, paths[1], sizes[1], &ticket);
        return ms < 0 ? ms : ms / sizes[1];
    };
    const auto smallPerPage = [&] {
        double total = 0;
        for (int i = 0; i < repeats; ++i) {
            const double ms = ours(engine, paths[0], sizes[0], &ticket);
            if (ms < 0)
                return ms;
            total += ms;
        }
        return total / (double(repeats) * sizes[0]);
    };
    Bench::Paired growth;
    if (!Bench::paired(growthRounds, largePerPage, smallPerPage, &growth))
        return 2;
    std::printf("cost a page, %d against %d pages: %.2f (%.2f-%.2f over %d paired rounds of %d and %d x %d pages; "
                "%.4f against %.4f ms a page) (goal: within 20 %%)\n",
                sizes[1], sizes[0], growth.ratio, growth.low, growth.high, growthRounds, sizes[1], repeats, sizes[0],
                growth.oursMs, growth.referenceMs);
    bool met = growth.ratio <= 1.2 && growth.ratio >= 1 / 1.2;

    for (int k = 0; k < 2; ++k) {
        Bench::Paired result;
        if (!Bench::paired(rounds, [&] { return ours(engine, paths[k], sizes[k], &ticket); },
                           [&] { return reference(paths[k], sizes[k]); }, &result))
            return 2;
        std::printf("%6d pages: ours %9.1f ms, mutool draw -F txt | grep %9.1f ms, ratio %.2f (%.2f-%.2f), "
                    "%.3f ms a page (goal: ratio at most 1.0)\n",
                    sizes[k], result.oursMs, result.referenceMs, result.ratio, result.low, result.high,
                    result.oursMs / sizes[k]);
        met = met && result.ratio <= 1.0;
    }

    // A second query over the open document: the pages' text is kept from the first.
    std::vector<double> ratios;
    double firstMs = 0, secondMs = 0;
    for (int round = 0; round < rounds; ++round) {
        const DocInfo info = engine.open(paths[0], {});
        if (info.id == 0)
            return 2;
        QElapsedTimer timer;
        timer.start();
        if (findAll(engine, info.id, sizes[0], ++ticket) != sizes[0])
            return 2;
        firstMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        if (findAll(engine, info.id, sizes[0], ++ticket) != sizes[0])
            return 2;
        secondMs = double(timer.nsecsElapsed()) / 1e6;
        ratios.push_back(firstMs / secondMs);
        engine.close(info.id);
        engine.call([] { return 0; });
    }
    const double speedUp = Bench::median(ratios);
    std::printf("%6d pages: first query %.1f ms, second %.1f ms (last round), second faster by %.1f times "
                "(median; goal: at least 3)\n",
                sizes[0], firstMs, secondMs, speedUp);
    met = met && speedUp >= 3;
    std::printf("%s\n", met ? "all goals met" : "a goal missed");
    return met ? 0 : 1;
}
