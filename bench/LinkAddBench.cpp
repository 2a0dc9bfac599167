// One link added to the first page of a generated 2,000-page document through
// PdfEngine::addLink (the whole byte round trip: write, rewrite with qpdf, load), beside
// `qpdf in.pdf out.pdf` of the same file, which reads and writes it once. Prints both medians and
// their ratio; exits 1 when the engine takes more than twice as long, 2 when the run failed.
//
//   bench_link_add [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Milliseconds for one link added to the open document (undone afterwards); negative on failure.
double engineRun(PdfEngine& engine, int id)
{
    LinkInfo link;
    link.rect = QRectF(72, 72, 144, 36);
    link.kind = 1;
    link.destPage = 1;
    link.destTop = 0;
    QElapsedTimer timer;
    timer.start();
    const PdfEngine::EditResult r = engine.addLink(id, link);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!r.ok || !engine.restoreSnapshot(id, r.snapshot).ok)
        return -1;
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 2000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    if (pages < 2 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_link_add [pages >= 2] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    if (!Fixture::write(Fixture::numberedPages(pages), path))
        return 2;
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;
    // One warm-up of each side.
    engineRun(engine, info.id);
    Bench::toolMs(QStringLiteral("qpdf"), {path, dir.filePath(QStringLiteral("warm.pdf"))}, 120000);
    double ours = 0;
    double reference = 0;
    if (!Bench::sideBySide(rounds, [&] { return engineRun(engine, info.id); },
                           [&] { return Bench::toolMs(QStringLiteral("qpdf"), {path, dir.filePath(QStringLiteral("out.pdf"))}, 120000); }, &ours, &reference))
        return 2;
    std::printf("%d pages, %d rounds, one link added to page 1\n", pages, rounds);
    std::printf("PdfEngine::addLink:           %8.1f ms (median)\n", ours);
    std::printf("qpdf in.pdf out.pdf, process: %8.1f ms (median)\n", reference);
    std::printf("ratio: %.2f (limit 2.00)\n", ours / reference);
    return ours <= 2 * reference ? 0 : 1;
}
