// Opening a document with a page label on every page, beside opening the same pages without
// labels, both through PdfEngine::open (which reads every page's label) and one rotation of a
// page each (an edit reads them all again).
//
// Labelling must cost little next to the rest of opening: prints the medians and their ratio;
// exits 1 when the ratio is above 1.3, 2 when the run itself failed. The goal applies to the
// number tree as its own object, as writers store it. The same tree written into the catalog is
// measured too, for information: when the catalog is the file's first object, MuPDF's
// linearization probe at open parses it, and so the whole tree, once more.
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

// Milliseconds for open, one rotation and close; negative on failure, or when a labelled document
// comes without its labels.
double run(PdfEngine& engine, const QString& path, int pages, bool labelled)
{
    QElapsedTimer timer;
    timer.start();
    const DocInfo info = engine.open(path, {});
    if (info.id == 0 || info.pageSizes.size() != pages || (labelled && info.pageLabels.size() != pages))
        return -1;
    const bool rotated = engine.rotatePages(info.id, {0}, 1).ok;
    // Closing is queued on the worker; waiting for it keeps each document's teardown in its own run.
    engine.close(info.id);
    engine.call([] { return 0; });
    const double ms = double(timer.nsecsElapsed()) / 1e6;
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
    const QString inCatalog = dir.filePath(QStringLiteral("in-catalog.pdf"));
    Fixture::Doc doc = Fixture::numberedPages(pages);
    if (!Fixture::write(doc, plain))
        return 2;
    // One range per page, in a flat number tree, each with its own prefix and style.
    QByteArray nums;
    const char* styles[] = {"D", "r", "R", "a", "A"};
    for (int i = 0; i < pages; ++i)
        nums += QByteArray::number(i) + " << /S /" + styles[i % 5] + " /P (s" + QByteArray::number(i)
                + "-) /St " + QByteArray::number(i % 7 + 1) + " >> ";
    const QByteArray tree = "<< /Nums [ " + nums + "] >>";
    Fixture::Doc ownObject = doc;
    ownObject.catalogExtra = "/PageLabels {{object:" + QByteArray::number(doc.objects.size()) + "}}";
    ownObject.objects.append(tree);
    doc.pageLabels = tree;
    if (!Fixture::write(ownObject, labelled) || !Fixture::write(doc, inCatalog))
        return 2;

    PdfEngine engine;
    engine.call([] { return 0; });
    const struct {
        const QString& path;
        bool labelled;
    } files[] = {{labelled, true}, {plain, false}, {inCatalog, true}};
    std::vector<double> times[3];
    for (const auto& f : files) // warms the file cache
        run(engine, f.path, pages, f.labelled);
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double ms = run(engine, files[k].path, pages, files[k].labelled);
            if (ms < 0) {
                std::fprintf(stderr, "a run failed (%s)\n", qPrintable(files[k].path));
                return 2;
            }
            times[k].push_back(ms);
        }
    }
    const double a = median(times[0]);
    const double b = median(times[1]);
    const double c = median(times[2]);
    std::printf("%d pages, %d label ranges, %d rounds: open, one rotation, close\n", pages, pages, rounds);
    std::printf("labels, tree as its own object: %8.1f ms (median)\n", a);
    std::printf("without labels:                 %8.1f ms (median)\n", b);
    std::printf("labels, tree in the catalog:    %8.1f ms (median), ratio %.2f (for information)\n", c, c / b);
    std::printf("ratio: %.2f (limit 1.30)\n", a / b);
    return a / b <= 1.3 ? 0 : 1;
}
