#pragma once

// Hand-written one-page documents with pictures, drawings and forms for the page-object tests,
// and what those tests look at in renders and written files.

#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <zlib.h>

namespace ObjectTest {

// A stream object's text: its dictionary entries (without /Length) and its bytes.
inline QByteArray stream(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// zlib (FlateDecode) data.
inline QByteArray deflated(const QByteArray& data)
{
    return qCompress(data, 9).mid(4);   // qCompress puts the length in front of a zlib stream
}

// A picture of `w` x `h` pixels in `color` whose top-left block (a quarter of each side) is red.
inline QImage markedPicture(int w, int h, QColor color = Qt::blue)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    for (int y = 0; y < std::max(1, h / 4); ++y)
        for (int x = 0; x < std::max(1, w / 4); ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// An image XObject: a JPEG (`filters` "/DCTDecode", or "[/FlateDecode /DCTDecode]" with the data
// deflated), or raw RGB pixels when `filters` is empty.
inline QByteArray imageObject(const QImage& image, const QByteArray& filters = "/DCTDecode")
{
    const QByteArray head = "/Type /XObject /Subtype /Image /Width " + QByteArray::number(image.width()) + " /Height "
                            + QByteArray::number(image.height()) + " /ColorSpace /DeviceRGB /BitsPerComponent 8";
    if (filters.isEmpty()) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        QByteArray data;
        for (int y = 0; y < rgb.height(); ++y)
            data.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
        return stream(head, data);
    }
    const QByteArray jpeg = encoded(image, "JPG", 95);
    return stream(head + " /Filter " + filters, filters.contains("Flate") ? deflated(jpeg) : jpeg);
}

// A form XObject drawing `content` with /X0 ... named by `xobjects` (object numbers).
inline QByteArray formObject(const QByteArray& content, const QList<int>& xobjects, const QByteArray& matrix = {})
{
    QByteArray names;
    for (qsizetype i = 0; i < xobjects.size(); ++i)
        names += "/X" + QByteArray::number(i) + " " + QByteArray::number(xobjects[i]) + " 0 R ";
    return stream("/Type /XObject /Subtype /Form /BBox [-10000 -10000 10000 10000]"
                      + (matrix.isEmpty() ? QByteArray() : " /Matrix [" + matrix + "]")
                      + " /Resources << /XObject << " + names + ">> >>",
                  content);
}

// A one-page document drawing `content`. Objects 1-5 are the catalog, the page tree, the page,
// its content and Helvetica (/F1); `extra` are objects 6, 7, ...; the page names the first
// `xobjects` of them /X0, /X1, ... `pageExtra` goes into the page dictionary (a /Rotate, /Annots),
// `resources` into its resources.
inline QByteArray onePage(const QByteArray& content, const QList<QByteArray>& extra = {}, int xobjects = -1,
                          const QByteArray& pageExtra = {}, const QByteArray& mediaBox = "0 0 612 792",
                          const QByteArray& resources = {})
{
    if (xobjects < 0)
        xobjects = int(extra.size());
    QByteArray names;
    for (int i = 0; i < xobjects; ++i)
        names += "/X" + QByteArray::number(i) + " " + QByteArray::number(6 + i) + " 0 R ";
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
            "/XObject << " + names + ">> " + resources + " >> " + pageExtra + " >>",
        stream({}, content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    objects += extra;
    return Fixture::raw(objects);
}

// Three black squares on a page whose content is cut short inside its compressed data (after a
// flush point, so that what is read ends between two operators): the layer cannot write such a
// page again.
inline QByteArray damagedPage()
{
    const QByteArray content = "0 0 0 rg 100 100 50 50 re f\n200 100 50 50 re f\n300 100 50 50 re f\n";
    QByteArray cut(4096, '\0');
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(cut.data());
    z.avail_out = uInt(cut.size());
    deflate(&z, Z_FULL_FLUSH);
    cut.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return Fixture::raw({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        stream("/Filter /FlateDecode", cut),
    });
}

// The bounding box of the pixels that are not near-white; null when there are none.
inline QRect inkBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) < 200 || qGreen(p) < 200 || qBlue(p) < 200)
                box = box.united(QRect(x, y, 1, 1));
        }
    return box;
}

// Whether two boxes differ by at most `tolerance` at every edge.
inline bool near(const QRectF& a, const QRectF& b, double tolerance = 0.001)
{
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.top() - b.top()) <= tolerance
           && std::abs(a.right() - b.right()) <= tolerance && std::abs(a.bottom() - b.bottom()) <= tolerance;
}

// The ImageMagick pixel count (compare -metric AE) of two pictures that differ; -1 on failure.
inline long differingPixels(const QString& a, const QString& b)
{
    const Witness::Run run = Witness::run(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), a, b,
                                                                       QStringLiteral("null:")});
    bool ok = false;
    const long n = run.output.trimmed().section(QLatin1Char(' '), 0, 0).toLong(&ok);
    return ok ? n : -1;
}

// The lines of `pdfimages -list` after its two heading lines.
inline QStringList imageList(const QString& path)
{
    QStringList lines = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path})
                            .output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.mid(2);
}

// One engine, a folder, and the document under test.
class Objects : public ::testing::Test {
protected:
    int open(const QByteArray& pdf, const QString& name = QStringLiteral("doc.pdf"))
    {
        const DocInfo info = engine.open(EngineTest::writeFile(dir, name, pdf), {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // Opens the document as the engine writes it, so that every later save of it (also one after
    // the engine loaded its own bytes back) can be compared byte for byte with the first.
    int openWritten(const QByteArray& pdf, const QString& name = QStringLiteral("doc.pdf"))
    {
        const int first = open(pdf, QStringLiteral("unwritten-") + name);
        const QByteArray written = EditTest::currentFile(engine, first);
        engine.close(first);
        return open(written, name);
    }
    // The open document as a file (empty on failure).
    QString savedAsIs(int id)
    {
        return EditTest::savedCopy(engine, id, dir, QStringLiteral("saved%1.pdf").arg(++saves));
    }
    // The open document as a file, checked by qpdf.
    QString saved(int id)
    {
        const QString path = EditTest::savedCopy(engine, id, dir, QStringLiteral("saved%1.pdf").arg(++saves));
        QString report;
        EXPECT_TRUE(!path.isEmpty() && Witness::qpdfCheck(path, &report)) << report.toStdString();
        return path;
    }
    // Page 1 of a file drawn at 72 dots to the inch.
    QImage render(const QString& path)
    {
        return EditTest::renderPage(path, 1, dir.filePath(QStringLiteral("render%1").arg(++renders)));
    }
    int nextUndoId(int id) { return PdfEngineTestAccess::nextUndoId(engine, id); }
    QList<int> snapshotIds(int id) { return PdfEngineTestAccess::snapshotIds(engine, id); }

    QTemporaryDir dir;
    PdfEngine engine;
    int saves = 0;
    int renders = 0;
};

} // namespace ObjectTest
