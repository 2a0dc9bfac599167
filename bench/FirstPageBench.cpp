// Start-up: the whole `quillmar FILE` process from its start until its window has painted the first
// page's image at the current scale (the view prints a line then, under
// QUILLMAR_BENCH_FIRST_PAINT), beside the whole `mutool draw -r 144` process writing a PNG of the
// same page. The runs alternate (ours, reference, reference, ours ...) and the median of the
// pairwise ratios counts. The window runs on the offscreen platform, with a settings folder of its
// own. Goal: at most 1.6 times mutool. Exits 1 when it is missed, 2 when a run failed.
//
//   bench_first_page QUILLMAR [pages] [rounds]

#include "BenchUtil.h"
#include "FirstPaint.h"
#include "FixtureBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_first_page QUILLMAR [pages] [rounds]\n");
        return 2;
    }
    const int pages = args.size() > 2 ? std::max(1, args[2].toInt()) : 117;
    const int rounds = args.size() > 3 ? std::max(1, args[3].toInt()) : 7;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("pages.pdf"));
    const QString png = dir.filePath(QStringLiteral("theirs.png"));
    const QString home = dir.filePath(QStringLiteral("home"));
    if (!Fixture::write(Fixture::numberedPages(pages), pdf) || !Bench::makeWindowHome(home))
        return 2;
    Bench::mutoolDraw(pdf, png);   // warms the file cache
    Bench::Paired result;
    if (!Bench::paired(rounds, [&] { return Bench::firstPaintMs(args[1], pdf, home); },
                       [&] { return Bench::mutoolDraw(pdf, png); }, &result))
        return 2;
    std::printf("%d pages, first page on screen, whole process, %d paired runs:\n", pages, rounds);
    std::printf("  quillmar FILE:       %7.1f ms\n  mutool draw -r 144:  %7.1f ms\n  ratio: %.2f (%.2f-%.2f; goal: at most 1.6)\n",
                result.oursMs, result.referenceMs, result.ratio, result.low, result.high);
    return result.ratio <= 1.6 ? 0 : 1;
}
