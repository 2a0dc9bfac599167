// The whole `quillmar --render-test` process on page 1 of documents of 117, 2,000 and 20,000
// pages, beside `mutool draw -r 144` writing a PNG of the same page: both whole processes, both
// writing their PNG. The runs alternate (ours, reference, reference, ours ...) and the median of
// the pairwise ratios counts. The growth with the document is paired the same way: the 20,000-page
// run against the 117-page one, alternating, so that a change of the machine's load between the
// sizes does not pass for it; the median of the pairs' differences gives the cost per 1,000 pages
// the longer document adds. Goals: the 20,000-page document at most 1.2 times the 117-page one,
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
#include <vector>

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
    QString files[3];
    bool met = true;
    std::printf("page 1 through the whole process, %d paired runs each:\n", rounds);
    for (int k = 0; k < 3; ++k) {
        const QString pdf = files[k] = dir.filePath(QStringLiteral("pages-%1.pdf").arg(sizes[k]));
        if (!Fixture::write(Fixture::numberedPages(sizes[k]), pdf))
            return 2;
        const QString ours = dir.filePath(QStringLiteral("ours.png"));
        const QString theirs = dir.filePath(QStringLiteral("theirs.png"));
        Bench::mutoolDraw(pdf, theirs);   // warms the file cache
        Bench::Paired result;
        if (!Bench::paired(rounds, [&] { return Bench::processMs(args[1], {QStringLiteral("--render-test"), pdf, ours}); },
                           [&] { return Bench::mutoolDraw(pdf, theirs); }, &result))
            return 2;
        std::printf("%6d pages: quillmar --render-test %7.1f ms, mutool draw -r 144 %7.1f ms, ratio %.2f (%.2f-%.2f; "
                    "goal: at most 1.5)\n",
                    sizes[k], result.oursMs, result.referenceMs, result.ratio, result.low, result.high);
        met = met && result.ratio <= 1.5;
    }
    const QString png = dir.filePath(QStringLiteral("ours.png"));
    const auto renderTest = [&](const QString& pdf) {
        return Bench::processMs(args[1], {QStringLiteral("--render-test"), pdf, png});
    };
    // Each pair's two times are kept as well: the median of their differences is what the
    // document's length costs, spread over its extra pages.
    std::vector<double> longer;
    std::vector<double> shorter;
    Bench::Paired growth;
    if (!Bench::paired(
            rounds, [&] { return longer.emplace_back(renderTest(files[2])); },
            [&] { return shorter.emplace_back(renderTest(files[0])); }, &growth))
        return 2;
    std::vector<double> extra;
    for (size_t i = 0; i < longer.size() && i < shorter.size(); ++i)
        extra.push_back(longer[i] - shorter[i]);
    std::printf("20,000 pages against 117, paired: %.1f against %.1f ms, %.2f (%.2f-%.2f; goal: at most 1.2); "
                "%.2f ms per 1,000 pages more\n",
                growth.oursMs, growth.referenceMs, growth.ratio, growth.low, growth.high,
                Bench::median(extra) / ((sizes[2] - sizes[0]) / 1000.0));
    met = met && growth.ratio <= 1.2;
    return met ? 0 : 1;
}
