#include "RenderTest.h"

#include "PdfEngine.h"

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTimer>

#include <png.h>

#include <csetjmp>

namespace RenderTest {

namespace {

// libpng reports a failure by a long jump back to writeRows, and writes nothing to the terminal.
[[noreturn]] void pngFailed(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarned(png_structp, png_const_charp) {}

// Writes `image` (Format_RGB32, or Format_ARGB32 with `alpha`) to `file`. Nothing that needs
// destroying lives in this function, since libpng's errors jump back into it.
bool writeRows(FILE* file, const QImage& image, bool alpha)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // zlib's fastest level, and one filter for every row instead of trying all five on each: a
    // page's picture compresses about as well, in a third of the time.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // The rows are read as they lie in memory: 32-bit words 0xAARRGGBB, the alpha byte unused
    // without `alpha` (0xFF).
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
    if (alpha)
        png_set_swap_alpha(png);
    else
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool savePng(const QImage& image, const QString& path)
{
    if (image.isNull())
        return false;
    // The page's picture is written as it is; any other layout is converted first.
    const bool alpha = image.hasAlphaChannel();
    const QImage::Format layout = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage rows = image.format() == layout ? image : image.convertToFormat(layout);
    if (rows.isNull())
        return false;
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    const bool written = writeRows(file, rows, alpha);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (written && flushed && closed)
        return true;
    QFile::remove(path);
    return false;
}

int run(const QString& pdfPath, const QString& pngPath, FILE* out, FILE* err)
{
    PdfEngine engine;
    const DocInfo info = engine.open(pdfPath, QByteArray(), true);
    if (info.id == 0) {
        std::fprintf(err, "open failed: %s\n", info.error.toLocal8Bit().constData());
        std::fflush(err);
        return 2;
    }
    const auto tellSummary = [out, &info](int bookmarks) {
        std::fprintf(out, "pages: %d, bookmarks: %d\n", int(info.pageSizes.size()), bookmarks);
        if (info.pagesUnread > 0)
            std::fprintf(out, "note: %s\n", PdfEngine::kPagesUnreadNote.arg(info.pagesUnread).toLocal8Bit().constData());
        std::fflush(out);
    };
    // A long document is opened for its first page alone: its outline is read after the page is
    // drawn, and the summary is told then, the notes the drawing brought after it.
    const bool whole = info.sizesKnown;
    if (whole)
        tellSummary(int(info.outline.size()));
    if (info.pageSizes.isEmpty()) {
        // No page would ever be drawn: said at once rather than after the wait.
        engine.close(info.id);
        std::fprintf(err, "render failed\n");
        std::fflush(err);
        return 3;
    }

    QImage image;
    QEventLoop loop;
    // The loop is the context, so the answer is handled on this thread.
    QObject::connect(&engine, &PdfEngine::rendered, &loop,
                     [&](int, int, double, int, quintptr, qulonglong, const QImage& rendered) {
                         if (image.isNull())
                             image = rendered;
                         loop.quit();
                     });
    QStringList notes;
    const auto tellNote = [out](const QString& text) {
        std::fprintf(out, "note: %s\n", text.toLocal8Bit().constData());
        std::fflush(out);
    };
    QObject::connect(&engine, &PdfEngine::documentNote, &loop, [&](int, const QString& text) {
        if (whole)
            tellNote(text);
        else
            notes.append(text);
    });
    QTimer::singleShot(30000, Qt::CoarseTimer, &loop, &QEventLoop::quit);
    engine.requestRender(info.id, 0, 2.0, 0, 1, 1, 0);
    loop.exec();
    if (!whole) {
        tellSummary(int(engine.outline(info.id).size()));
        for (const QString& note : std::as_const(notes))
            tellNote(note);
    }
    // The document is let go on the worker while the picture is written here.
    engine.close(info.id);

    if (image.isNull() || !savePng(image, pngPath)) {
        std::fprintf(err, "render failed\n");
        std::fflush(err);
        return 3;
    }
    std::fprintf(out, "rendered %dx%d -> %s\n", image.width(), image.height(),
                 pngPath.toLocal8Bit().constData());
    std::fflush(out);
    return 0;
}

} // namespace RenderTest
