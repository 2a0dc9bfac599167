// Whole-file saves and the marking of reachable objects.
//
// 1. Save As of a one-page document whose catalog reaches a chain of 300,000 objects, through the
//    engine (write, check, fix-up, replace), beside `qpdf in.pdf out.pdf` of the same file. Both
//    must finish; the times are printed side by side.
// 2. A whole-file save of an ordinary document of about 100 MB (5,200 pages of text, 130 images)
//    through the layer, which marks reachable objects with its own work list, beside MuPDF's own
//    garbage-collecting writer on the same file. Exit code 1 when ours takes more than 1.2 times as
//    long, 2 when a run failed.
//
//   bench_deep_save [chain length] [rounds]

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "fpdf.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Milliseconds for the engine's Save As of `path` to `out`; negative on failure.
double engineSaveAs(PdfEngine& engine, const QString& path, const QString& out)
{
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return -1;
    QFile::remove(out);
    QElapsedTimer timer;
    timer.start();
    const bool ok = engine.save(info.id, out, false).ok;
    const double ms = msSince(timer);
    engine.close(info.id);
    return ok ? ms : -1;
}

double qpdfRewrite(const QString& path, const QString& out)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("qpdf"), {path, out});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return msSince(timer);
}

// About 100 MB in 5,200 text pages and 130 images of 768 KiB (random bytes, so compression keeps
// them large), each image shown on 40 pages.
bool writeOrdinary(const QString& path)
{
    constexpr int kPages = 5200;
    constexpr int kImages = 130;
    constexpr int kSide = 512;   // 512 x 512 RGB, 768 KiB raw
    // 1 catalog, 2 pages, 3 font, then the images, then per page a page and its content.
    const int firstImage = 4;
    const int firstPage = firstImage + kImages;
    QByteArray kids;
    for (int i = 0; i < kPages; ++i)
        kids += QByteArray::number(firstPage + 2 * i) + " 0 R ";
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(kPages) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pixels(kSide * kSide * 3, '\0');
    QRandomGenerator random(3);
    for (int i = 0; i < kImages; ++i) {
        random.fillRange(reinterpret_cast<quint32*>(pixels.data()), pixels.size() / 4);
        objects.append("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(kSide) + " /Height "
                       + QByteArray::number(kSide) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length "
                       + QByteArray::number(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
    }
    for (int i = 0; i < kPages; ++i) {
        const int image = firstImage + i / (kPages / kImages);
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents "
                       + QByteArray::number(firstPage + 2 * i + 1) + " 0 R /Resources << /Font << /F1 3 0 R >> "
                       + "/XObject << /Im " + QByteArray::number(image) + " 0 R >> >> >>");
        const QByteArray content = "BT /F1 12 Tf 72 720 Td (Page " + QByteArray::number(i + 1)
                                   + ") Tj ET q 200 0 0 200 72 400 cm /Im Do Q";
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
                       + "\nendstream");
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(Fixture::raw(objects)) > 0;
}

struct FileSink : FPDF_FILEWRITE {
    QFile* file = nullptr;
};

int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size)
{
    auto* sink = static_cast<FileSink*>(self);
    return sink->file->write(static_cast<const char*>(data), qint64(size)) == qint64(size) ? 1 : 0;
}

// Milliseconds for loading `path` and writing it whole through the layer; negative on failure.
double layerSave(const QString& path, const QString& out)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = in.readAll();
    QElapsedTimer timer;
    timer.start();
    FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()), nullptr);
    if (!doc)
        return -1;
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FPDF_CloseDocument(doc);
        return -1;
    }
    FileSink sink;
    sink.version = 1;
    sink.WriteBlock = &writeBlock;
    sink.file = &file;
    const bool ok = FPDF_SaveAsCopy(doc, &sink, FPDF_NO_INCREMENTAL);
    file.close();
    FPDF_CloseDocument(doc);
    return ok ? msSince(timer) : -1;
}

// The same with MuPDF's own writer and its recursive garbage collection (the layer's former way).
double libraryGcSave(const QString& path, const QString& out)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = in.readAll();
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        return -1;
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    fz_stream* stream = nullptr;
    pdf_document* doc = nullptr;
    fz_output* output = nullptr;
    const QByteArray outName = QFile::encodeName(out);
    fz_var(stream);
    fz_var(doc);
    fz_var(output);
    fz_var(ok);
    fz_try(ctx)
    {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
        doc = pdf_open_document_with_stream(ctx, stream);
        pdf_write_options options = pdf_default_write_options;
        options.do_compress = 1;
        options.do_garbage = 1;
        options.do_encrypt = PDF_ENCRYPT_KEEP;
        output = fz_new_output_with_path(ctx, outName.constData(), 0);
        pdf_write_document(ctx, doc, output, &options);
        fz_close_output(ctx, output);
        ok = true;
    }
    fz_always(ctx)
    {
        fz_drop_output(ctx, output);
        pdf_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    const double ms = msSince(timer);
    fz_drop_context(ctx);
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int length = args.size() > 1 ? args[1].toInt() : 300000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    if (length < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_deep_save [chain length] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString chain = dir.filePath(QStringLiteral("chain.pdf"));
    const QString ordinary = dir.filePath(QStringLiteral("ordinary.pdf"));
    QFile chainFile(chain);
    if (!chainFile.open(QIODevice::WriteOnly) || chainFile.write(Fixture::deepChain(length)) < 0 || !writeOrdinary(ordinary))
        return 2;
    chainFile.close();

    std::vector<double> engineTimes, qpdfTimes;
    {
        PdfEngine engine;
        for (int i = 0; i < rounds; ++i) {
            const double a = engineSaveAs(engine, chain, dir.filePath(QStringLiteral("ours.pdf")));
            const double b = qpdfRewrite(chain, dir.filePath(QStringLiteral("qpdf.pdf")));
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "a chain run failed (engine %.1f ms, qpdf %.1f ms)\n", a, b);
                return 2;
            }
            engineTimes.push_back(a);
            qpdfTimes.push_back(b);
        }
    }
    std::printf("Save As of a chain of %d objects, %d rounds\n", length, rounds);
    std::printf("PdfEngine::save (whole file):  %9.1f ms (median)\n", median(engineTimes));
    std::printf("qpdf in.pdf out.pdf:           %9.1f ms (median)\n", median(qpdfTimes));

    FPDF_InitLibrary();
    std::vector<double> ours, library;
    for (int i = 0; i < rounds; ++i) {
        const double a = layerSave(ordinary, dir.filePath(QStringLiteral("layer.pdf")));
        const double b = libraryGcSave(ordinary, dir.filePath(QStringLiteral("mupdf.pdf")));
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "an ordinary run failed (layer %.1f ms, MuPDF %.1f ms)\n", a, b);
            return 2;
        }
        ours.push_back(a);
        library.push_back(b);
    }
    FPDF_DestroyLibrary();
    const double a = median(ours);
    const double b = median(library);
    std::printf("Whole-file save of an ordinary %lld MB document, %d rounds\n",
                static_cast<long long>(QFile(ordinary).size() >> 20), rounds);
    std::printf("layer (own marking):           %9.1f ms (median)\n", a);
    std::printf("MuPDF (its own marking):       %9.1f ms (median)\n", b);
    std::printf("ratio: %.2f (limit 1.20)\n", a / b);
    return a / b <= 1.2 ? 0 : 1;
}
