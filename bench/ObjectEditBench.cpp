// One object moved on a page of 20,000 objects and the page written, through the PDF library
// layer (open, read the objects, move one, write the content, save the whole file), beside
// `mutool clean -s` (which reads and writes every content operator) of the same one-page file.
// Median of several runs each; goal: the layer at most 1.5 times as long.
//   bench_object_edit [runs]        (default 7)
// Exit code 1 when the goal is missed.

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "fpdf.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Text runs, stroked curves, filled boxes and pictures: 20,000 objects in all.
QByteArray crowdedPage()
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.resources = "/XObject << /Im0 {{stream:0}} >>";
    QByteArray content;
    for (int i = 0; i < 5000; ++i) {
        const QByteArray x = QByteArray::number(20 + (i * 37) % 560);
        const QByteArray y = QByteArray::number(20 + (i * 53) % 740);
        content += "BT /F1 6 Tf " + x + ' ' + y + " Td (Object " + QByteArray::number(i) + ") Tj ET\n";
        content += "0.2 0.4 0.6 RG " + x + ' ' + y + " m 30 40 50 -10 " + x + ' ' + y + " c S\n";
        content += "0.9 0.8 0.2 rg " + x + ' ' + y + " 12 8 re f\n";
        content += "q 6 0 0 6 " + x + ' ' + y + " cm /Im0 Do Q\n";
    }
    page.content = content;
    doc.pages.append(page);
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                                       "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
                                       "00ff ff00>"});
    doc.compress = true;
    return Fixture::build(doc);
}

struct Sink : FPDF_FILEWRITE {
    QFile* file = nullptr;
};

int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size)
{
    return static_cast<Sink*>(self)->file->write(static_cast<const char*>(data), qint64(size)) == qint64(size);
}

// Milliseconds for the layer's whole road; negative on failure.
double layerRun(const QByteArray& bytes, const QString& out)
{
    QElapsedTimer timer;
    timer.start();
    FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()), nullptr);
    FPDF_PAGE page = doc ? FPDF_LoadPage(doc, 0) : nullptr;
    bool ok = page && FPDFPage_CountObjects(page) == 20000;
    if (ok) {
        FPDFPageObj_Transform(FPDFPage_GetObject(page, 10001), 1, 0, 0, 1, 5, 5);
        ok = FPDFPage_GenerateContent(page);
    }
    QFile file(out);
    Sink sink;
    sink.version = 1;
    sink.WriteBlock = writeBlock;
    sink.file = &file;
    ok = ok && file.open(QIODevice::WriteOnly) && FPDF_SaveAsCopy(doc, &sink, FPDF_NO_INCREMENTAL);
    file.close();
    FPDF_ClosePage(page);
    FPDF_CloseDocument(doc);
    return ok ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

double mutoolRun(const QString& in, const QString& out)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("mutool"), {QStringLiteral("clean"), QStringLiteral("-s"), in, out});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    const QByteArray bytes = crowdedPage();
    const QString in = dir.filePath(QStringLiteral("crowded.pdf"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();

    FPDF_InitLibrary();
    std::vector<double> layer, mutool;
    for (int i = 0; i < runs; ++i) {
        layer.push_back(layerRun(bytes, dir.filePath(QStringLiteral("layer.pdf"))));
        mutool.push_back(mutoolRun(in, dir.filePath(QStringLiteral("mutool.pdf"))));
    }
    FPDF_DestroyLibrary();
    if (*std::min_element(layer.begin(), layer.end()) < 0 || *std::min_element(mutool.begin(), mutool.end()) < 0) {
        std::fprintf(stderr, "bench_object_edit: a run failed (is mutool installed? scripts/setup --bench)\n");
        return 1;
    }
    const double a = Bench::median(layer), b = Bench::median(mutool);
    std::printf("layer   %8.1f ms  (open, read 20,000 objects, move one, write the page, save)\n", a);
    std::printf("mutool  %8.1f ms  (clean -s)\n", b);
    std::printf("ratio   %8.3f  (goal: at most 1.5)\n", a / b);
    return a / b <= 1.5 ? 0 : 1;
}
