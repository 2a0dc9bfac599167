// The whole `quillmar --render-test` process on a heavy picture page (one letter page covered by
// a CMYK JPEG of 2,500 x 3,300 pixels), beside `mutool draw -r 144` writing a PNG of the same page
// at the same resolution. Prints both medians and their ratio; exits 1 when the ratio is above
// 1.3, 2 when a run failed.
//
//   bench_render_test QUILLMAR [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_render_test QUILLMAR [rounds]\n");
        return 2;
    }
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("picture.pdf"));
    if (!Fixture::write(Fixture::pictureDoc(), pdf))
        return 2;
    std::vector<double> ours, reference;
    for (int i = 0; i < rounds; ++i) {
        const double a = Bench::processMs(args[1], {QStringLiteral("--render-test"), pdf, dir.filePath(QStringLiteral("a.png"))}, 120000);
        const double b = Bench::mutoolDraw(pdf, dir.filePath(QStringLiteral("b.png")));
        if (a < 0 || b < 0)
            return 2;
        ours.push_back(a);
        reference.push_back(b);
    }
    const double ratio = Bench::median(ours) / Bench::median(reference);
    std::printf("heavy picture page, whole process, median of %d:\n", rounds);
    std::printf("  quillmar --render-test: %8.1f ms\n  mutool draw -r 144:     %8.1f ms\n  ratio: %.2f (goal: at most 1.3)\n",
                Bench::median(ours), Bench::median(reference), ratio);
    return ratio <= 1.3 ? 0 : 1;
}
