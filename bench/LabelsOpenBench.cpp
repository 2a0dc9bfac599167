// Opening a document with a page label on every page, beside opening the same pages without
// labels, both through PdfEngine::open (which reads every page's label) and one rotation of a
// page each (an edit reads them all again).
//
// Labelling must cost little next to the rest of opening: prints both medians and their ratio;
// exits 1 when the ratio is above 1.3, 2 when the run itself failed.
//
//   bench_labels_open [pages] [rounds]

#include "FixtureBuilder.h"
#include "PdfEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds for open plus one rotation; negative on failure.
double run(PdfEngine& engine, const QString& path, int pages)
{
    QElapsedTimer timer;
    timer.start();
    const DocInfo info = engine.open(path, {});
    if (info.id == 0 || info.pageSizes.size() != pages)
        return -1;
    const bool rotated = engine.rotatePages(info.id, {0}, 1).ok;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    engine.close(info.id);
    return rotated ? ms : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 4000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 9;
    if (pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_labels_open [pages] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    const QString labelled = dir.filePath(QStringLiteral("labelled.pdf"));
    Fixture::Doc doc = Fixture::numberedPages(pages);
    if (!Fixture::write(doc, plain))
        return 2;
    // One range per page, in a flat number tree, each with its own prefix and style.
    QByteArray nums;
    const char* styles[] = {"D", "r", "R", "a", "A"};
    for (int i = 0; i < pages; ++i)
        nums += QByteArray::number(i) + " << /S /" + styles[i % 5] + " /P (s" + QByteArray::number(i)
                + "-) /St " + QByteArray::number(i % 7 + 1) + " >> ";
    doc.pageLabels = "<< /Nums [ " + nums + "] >>";
    if (!Fixture::write(doc, labelled))
        return 2;

    PdfEngine engine;
    engine.call([] { return 0; });
    std::vector<double> withLabels, without;
    run(engine, labelled, pages);   // warms the file cache for both
    run(engine, plain, pages);
    for (int i = 0; i < rounds; ++i) {
        const double a = run(engine, labelled, pages);
        const double b = run(engine, plain, pages);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a run failed (labelled %.1f ms, plain %.1f ms)\n", a, b);
            return 2;
        }
        withLabels.push_back(a);
        without.push_back(b);
    }
    const double a = median(withLabels);
    const double b = median(without);
    std::printf("%d pages, %d label ranges, %d rounds: open and one rotation\n", pages, pages, rounds);
    std::printf("with labels:    %8.1f ms (median)\n", a);
    std::printf("without labels: %8.1f ms (median)\n", b);
    std::printf("ratio: %.2f (limit 1.30)\n", a / b);
    return a / b <= 1.3 ? 0 : 1;
}
