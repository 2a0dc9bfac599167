// Renders one busy page at the same resolution through the PDF library layer and through
// MuPDF's own `mutool draw` (per-page times it reports itself, so process start-up is not
// counted) and prints both averages and their ratio. Goal: the layer within 15% of mutool.
//   render_bench [file.pdf [page [dpi [runs]]]]      (default: a generated page, 1, 200, 20)
//   render_bench --annotations [dpi [runs]]          a page of 1,000 highlights and notes without
//                                                    appearance streams, which both make as they draw
// Exit code 1 when the goal is missed.

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "fpdf.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

// Text lines, strokes, curves and fills: the mix of an ordinary busy page.
QByteArray busyPage()
{
    Fixture::Doc doc;
    Fixture::Page page;
    QByteArray content;
    for (int line = 0; line < 70; ++line) {
        content += "BT /F1 9 Tf 36 " + QByteArray::number(760 - line * 10) + " Td (";
        for (int word = 0; word < 14; ++word)
            content += "Lorem ipsum ";
        content += ") Tj ET\n";
    }
    for (int i = 0; i < 1500; ++i) {
        const double x = 20 + (i * 37) % 560;
        const double y = 20 + (i * 53) % 740;
        content += QByteArray::number((i % 7) / 7.0) + " 0.3 0.6 RG 0.5 w " + QByteArray::number(x) + ' '
                   + QByteArray::number(y) + " m " + QByteArray::number(x + 20) + ' ' + QByteArray::number(y + 30)
                   + ' ' + QByteArray::number(x + 40) + ' ' + QByteArray::number(y - 10) + ' '
                   + QByteArray::number(x + 30) + ' ' + QByteArray::number(y + 15) + " c S\n";
        if (i % 5 == 0)
            content += "0.9 0.8 0.2 rg " + QByteArray::number(x) + ' ' + QByteArray::number(y) + " 12 8 re f\n";
    }
    page.content = content;
    doc.pages.append(page);
    doc.compress = true;
    return Fixture::build(doc);
}

// 500 highlights over the text lines and 500 notes, none with an appearance stream.
QByteArray annotatedPage()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    for (int i = 0; i < 1000; ++i) {
        const QByteArray x = QByteArray::number(20 + (i % 20) * 28);
        const QByteArray x2 = QByteArray::number(20 + (i % 20) * 28 + 24);
        const QByteArray y = QByteArray::number(20 + (i / 20) * 15);
        const QByteArray y2 = QByteArray::number(20 + (i / 20) * 15 + 10);
        if (i % 2 == 0)
            doc.pages[0].annots.append("<< /Subtype /Highlight /Rect [" + x + ' ' + y + ' ' + x2 + ' ' + y2
                                       + "] /C [1 1 0] /QuadPoints [" + x + ' ' + y2 + ' ' + x2 + ' ' + y2 + ' ' + x
                                       + ' ' + y + ' ' + x2 + ' ' + y + "] >>");
        else
            doc.pages[0].annots.append("<< /Subtype /Text /Rect [" + x + ' ' + y + ' ' + x2 + ' ' + y2
                                       + "] /C [0 0.5 1] /Contents (note) >>");
    }
    doc.compress = true;
    return Fixture::build(doc);
}

double layerMs(const QByteArray& bytes, int pageIndex, double dpi, int runs)
{
    FPDF_InitLibrary();
    FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()), nullptr);
    if (!doc) {
        std::fprintf(stderr, "the layer cannot open the file (error %lu)\n", FPDF_GetLastError());
        return -1;
    }
    double total = 0;
    for (int run = 0; run <= runs; ++run) { // run 0 warms the font and glyph caches
        QElapsedTimer timer;
        timer.start();
        FPDF_PAGE page = FPDF_LoadPage(doc, pageIndex);
        const int w = int(std::lround(FPDF_GetPageWidthF(page) * dpi / 72));
        const int h = int(std::lround(FPDF_GetPageHeightF(page) * dpi / 72));
        QImage image(w, h, QImage::Format_RGB32);
        FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRx, image.bits(), int(image.bytesPerLine()));
        FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFF);
        FPDF_RenderPageBitmap(bitmap, page, 0, 0, w, h, 0, FPDF_ANNOT | FPDF_LCD_TEXT);
        FPDFBitmap_Destroy(bitmap);
        FPDF_ClosePage(page);
        if (run > 0)
            total += double(timer.nsecsElapsed()) / 1e6;
    }
    FPDF_CloseDocument(doc);
    FPDF_DestroyLibrary();
    return total / runs;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir;
    QString path = args.value(1);
    const bool annotations = path == QLatin1String("--annotations");
    const int shift = annotations ? 1 : 0; // the generated page takes no file and page arguments
    if (path.isEmpty() || annotations) {
        path = dir.filePath(QStringLiteral("generated.pdf"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(annotations ? annotatedPage() : busyPage()) <= 0)
            return 1;
    }
    const int page = annotations ? 0 : args.value(2, QStringLiteral("1")).toInt() - 1;
    const double dpi = args.value(3 - 2 * shift, QStringLiteral("200")).toDouble();
    const int runs = std::max(1, args.value(4 - 2 * shift, QStringLiteral("20")).toInt());

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    const double layer = layerMs(bytes, page, dpi, runs);
    const double mutool = Bench::mutoolPageMs(path, page, dpi, runs);
    if (layer < 0 || mutool <= 0)
        return 1;
    std::printf("page %d at %.0f dpi, %d runs\n", page + 1, dpi, runs);
    std::printf("layer   %8.2f ms per page\n", layer);
    std::printf("mutool  %8.2f ms per page\n", mutool);
    std::printf("ratio   %8.3f  (goal: at most 1.15)\n", layer / mutool);
    return layer / mutool <= 1.15 ? 0 : 1;
}
