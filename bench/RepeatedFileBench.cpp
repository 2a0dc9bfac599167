// Opening stays flat in the page count: page 1 of a 20,007-page document made by repeating a
// 117-page pdfTeX document (its page labels kept), against that 117-page document, whole process:
// `quillmar --render-test` writing the page's PNG, and `quillmar FILE` until its window has painted
// the first page. `mutool draw -r 144` of page 1 of the same two files runs in the same rounds as
// the reference. Each round runs all six (the long and the short file of each) in an order that
// turns round every other round; per round, the long file's time over the short one's is a ratio,
// and the medians of those ratios count. Goals: each of ours at most 1.1, and at most 1.05 times
// mutool's own ratio. Exits 1 when a goal is missed, 2 when a run or a producer failed.
//
// The short document is made with pdflatex (book class, roman-numbered front matter, hyperref's
// page labels) unless a file is given; the long one is qpdf's copy of it repeated.
//
//   bench_repeated_file QUILLMAR [rounds] [source.pdf]

#include "BenchUtil.h"
#include "FirstPaint.h"
#include "RepeatedBook.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_repeated_file QUILLMAR [rounds] [source.pdf]\n");
        return 2;
    }
    const QString quillmar = args[1];
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 9;
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    if (!dir.isValid() || !Bench::makeWindowHome(home))
        return 2;

    QString shortPdf = args.size() > 3 ? args[3] : QString();
    if (shortPdf.isEmpty()) {
        shortPdf = Bench::makeBook(dir.path());
        if (shortPdf.isEmpty()) {
            dir.setAutoRemove(false);
            return 2;
        }
    }
    const int pages = Bench::pageCount(shortPdf);
    if (pages <= 0)
        return 2;
    const QString longPdf = dir.filePath(QStringLiteral("long.pdf"));
    if (!Bench::repeatToLong(shortPdf, pages, longPdf))
        return 2;
    std::printf("%d pages (%s) against %d pages made of it, page 1, %d rounds of six runs:\n", pages,
                qPrintable(args.size() > 3 ? shortPdf : QStringLiteral("pdflatex")), Bench::pageCount(longPdf), rounds);

    const QString png = dir.filePath(QStringLiteral("page.png"));
    const QString files[2] = {longPdf, shortPdf};
    const std::function<double(const QString&)> runs[3] = {
        [&](const QString& pdf) { return Bench::processMs(quillmar, {QStringLiteral("--render-test"), pdf, png}); },
        [&](const QString& pdf) { return Bench::firstPaintMs(quillmar, pdf, home); },
        [&](const QString& pdf) { return Bench::mutoolDraw(pdf, png); },
    };
    const char* const names[3] = {"quillmar --render-test", "quillmar FILE, first paint", "mutool draw -r 144"};
    for (const QString& pdf : files)
        Bench::mutoolDraw(pdf, png);   // warms the file cache
    // times[run][file] per round; ratios[run] per round.
    std::vector<double> times[3][2];
    std::vector<double> ratios[3];
    for (int round = 0; round < rounds; ++round) {
        double ms[3][2] = {};
        for (int step = 0; step < 6; ++step) {
            const int k = round % 2 == 0 ? step : 5 - step;
            const int run = k / 2;
            const int file = (k + round / 2) % 2;
            ms[run][file] = runs[run](files[file]);
            if (ms[run][file] <= 0) {
                std::fprintf(stderr, "%s failed on %s\n", names[run], qPrintable(files[file]));
                return 2;
            }
        }
        for (int run = 0; run < 3; ++run) {
            times[run][0].push_back(ms[run][0]);
            times[run][1].push_back(ms[run][1]);
            ratios[run].push_back(ms[run][0] / ms[run][1]);
        }
    }
    bool met = true;
    const double reference = Bench::median(ratios[2]);
    for (int run = 0; run < 3; ++run) {
        const double ratio = Bench::median(ratios[run]);
        std::printf("  %-28s %7.1f against %7.1f ms, ratio %.2f (%.2f-%.2f)", names[run], Bench::median(times[run][0]),
                    Bench::median(times[run][1]), ratio, *std::min_element(ratios[run].begin(), ratios[run].end()),
                    *std::max_element(ratios[run].begin(), ratios[run].end()));
        if (run < 2) {
            std::printf(", %.2f of mutool's (goal: at most 1.1, and 1.05 of mutool's)", ratio / reference);
            met = met && ratio <= 1.1 && ratio <= 1.05 * reference;
        }
        std::printf("\n");
    }
    return met ? 0 : 1;
}
