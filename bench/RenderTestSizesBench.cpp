// The whole `quillmar --render-test` process on page 1 of documents of 117, 2,000 and 20,000
// pages, beside `mutool draw -r 144` writing a PNG of the same page: both whole processes, both
// writing their PNG. The runs alternate (ours, reference, reference, ours ...) and the median of
// the pairwise ratios counts. Goals: the 20,000-page document at most 1.2 times the 117-page one,
// and every size at most 1.5 times mutool. Exits 1 when a goal is missed, 2 when a run failed.
//
//   bench_render_test_sizes QUILLMAR [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_render_test_sizes QUILLMAR [rounds]\n");
        return 2;
    }
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 7;
    QTemporaryDir dir;
    const int sizes[] = {117, 2000, 20000};
    double medians[3] = {};
    bool met = true;
    std::printf("page 1 through the whole process, %d paired runs each:\n", rounds);
    for (int k = 0; k < 3; ++k) {
        const QString pdf = dir.filePath(QStringLiteral("pages-%1.pdf").arg(sizes[k]));
        if (!Fixture::write(Fixture::numberedPages(sizes[k]), pdf))
            return 2;
        const QString ours = dir.filePath(QStringLiteral("ours.png"));
        const QString theirs = dir.filePath(QStringLiteral("theirs.png"));
        Bench::mutoolDraw(pdf, theirs);   // warms the file cache
        Bench::Paired result;
        if (!Bench::paired(rounds, [&] { return Bench::processMs(args[1], {QStringLiteral("--render-test"), pdf, ours}); },
                           [&] { return Bench::mutoolDraw(pdf, theirs); }, &result))
            return 2;
        medians[k] = result.oursMs;
        std::printf("%6d pages: quillmar --render-test %7.1f ms, mutool draw -r 144 %7.1f ms, ratio %.2f (%.2f-%.2f; "
                    "goal: at most 1.5)\n",
                    sizes[k], result.oursMs, result.referenceMs, result.ratio, result.low, result.high);
        met = met && result.ratio <= 1.5;
    }
    const double growth = medians[2] / medians[0];
    std::printf("20,000 pages against 117: %.2f (goal: at most 1.2)\n", growth);
    met = met && growth <= 1.2;
    return met ? 0 : 1;
}
