// Recalculation and barcode rebuilding after one fill, through the window: a 2,000-page form
// whose fields stand on its first and last pages against the same form on two pages. Pages
// without widgets are skipped, so the long form may cost at most 1.2 times the short one.
//
// Exit code 0 when the goal holds, 1 when it is missed, 2 when the run itself failed.
//
//   bench_recalc [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "FormField.h"
#include "FormScripts.h"
#include "FormTestDocs.h"
#include "MainWindow.h"
#include "Platform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QByteArray field(const char* name, int top, const QByteArray& extra)
{
    return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /V (1) /F 4 /Rect [72 "
           + QByteArray::number(top - 20) + " 272 " + QByteArray::number(top) + "] " + extra + " >>";
}

Fixture::Doc formAtBothEnds(int pages)
{
    Fixture::Doc doc = Fixture::numberedPages(pages);
    const QByteArray sum = FormDocs::calculation("SUM", {"a", "b"});
    doc.pages.first().annots = {field("a", 700, ""), field("total", 600, sum)};
    doc.pages.last().annots = {field("b", 700, ""),
                               field("code", 500, "/QuillmarKind /barcode /QuillmarBarcode /QRCode")};
    return doc;
}

// Median milliseconds of recalculation and barcode rebuilding after one fill.
double measure(MainWindow& window, const QString& path, int rounds)
{
    PdfEngine* engine = window.engine;
    const DocInfo info = engine->open(path, {});
    if (info.id == 0) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(info.error));
        return -1;
    }
    const int pages = int(info.pageSizes.size());
    std::vector<double> times;
    std::vector<double> fills;   // the one write itself, for comparison
    for (int i = 0; i < rounds + 2; ++i) {
        QElapsedTimer fill;
        fill.start();
        if (!engine->setFieldText(info.id, 0, 0, QString::number(i + 2), false).ok) {
            std::fprintf(stderr, "fill failed\n");
            return -1;
        }
        if (i >= 2)
            fills.push_back(double(fill.nsecsElapsed()) / 1e6);
        QElapsedTimer timer;
        timer.start();
        window.recalculate(info.id, pages);
        window.updateBarcodes(info.id, pages);
        if (i >= 2)   // the first rounds warm the engine's caches
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const QList<FormField> last = engine->formFields(info.id, pages - 1);
    // Without a field list the barcode holds every field in document order: a, total, b.
    const bool written = last.size() == 2
                         && last.at(1).value == QStringLiteral("%1\t%2\t1").arg(rounds + 3).arg(rounds + 4);
    engine->close(info.id);
    if (!written) {
        std::fprintf(stderr, "the barcode does not hold the last values\n");
        return -1;
    }
    std::printf("  %d pages: one field write %.3f ms\n", pages, Bench::median(fills));
    return Bench::median(times);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::setTestMode(true);
    const int pages = argc > 1 ? std::max(3, atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(3, atoi(argv[2])) : 21;
    QTemporaryDir dir;
    const QString longPath = dir.filePath(QStringLiteral("long.pdf"));
    const QString shortPath = dir.filePath(QStringLiteral("short.pdf"));
    if (!Fixture::write(formAtBothEnds(pages), longPath) || !Fixture::write(formAtBothEnds(2), shortPath)) {
        std::fprintf(stderr, "could not write the forms\n");
        return 2;
    }
    MainWindow window;
    const double shortMs = measure(window, shortPath, rounds);
    const double longMs = measure(window, longPath, rounds);
    if (shortMs < 0 || longMs < 0)
        return 2;
    const double ratio = longMs / std::max(shortMs, 1e-3);
    std::printf("recalculate + barcodes after one fill: %d pages %.3f ms, 2 pages %.3f ms, ratio %.2f (goal <= 1.2)\n",
                pages, longMs, shortMs, ratio);
    return ratio <= 1.2 ? 0 : 1;
}
