// Time from PdfEngine::open to the first page image (page 1 at scale 2) of a generated
// 2,000-page document, beside `mutool draw` of the same page at the same resolution (144 dpi).
//
// Opening must not do whole-file work: the library reads the file lazily, so the time should stay
// close to the reference tool's, which loads only what one page needs. Prints both medians and
// their ratio; exits 1 when the ratio is 1.2 or more, 2 when the run itself failed.
//
//   bench_open_render [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds from open to the first rendered image; negative on failure.
double engineRun(const QString& path)
{
    // Started, with the library initialised, outside the measured span, as the program's engine
    // is long before the user opens a file.
    PdfEngine engine;
    engine.call([] { return 0; });
    QEventLoop loop;
    bool got = false;
    QObject::connect(&engine, &PdfEngine::rendered, &loop, [&](int, int, double, int, quintptr, qulonglong,
                                                               const QImage& image) {
        got = !image.isNull();
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return -1;
    engine.requestRender(info.id, 0, 2.0, 0, 1, 1, 0);
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return got ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 2000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 9;
    if (pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_open_render [pages] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    // Letter pages with a line of text each, in the flat page tree most writers produce.
    if (!Fixture::write(Fixture::numberedPages(pages), path))
        return 2;

    // Warm the file cache for both sides first.
    engineRun(path);
    Bench::mutoolDraw(path, dir.filePath(QStringLiteral("warm.png")));
    double a = 0;
    double b = 0;
    if (!Bench::sideBySide(
            rounds, [&] { return engineRun(path); },
            [&] { return Bench::mutoolDraw(path, dir.filePath(QStringLiteral("page.png"))); }, &a, &b))
        return 2;
    std::printf("%d pages, %d rounds, page 1 at scale 2 (144 dpi)\n", pages, rounds);
    std::printf("PdfEngine open to first image: %8.1f ms (median)\n", a);
    std::printf("mutool draw, whole process:    %8.1f ms (median)\n", b);
    std::printf("ratio: %.2f (limit 1.20)\n", a / b);
    return a / b < 1.2 ? 0 : 1;
}
