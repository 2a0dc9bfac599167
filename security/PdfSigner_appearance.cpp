/*
 * Writes a signature's appearance as PDF objects appended to an update: a form that draws the
 * picture, the picture's colours as an RGB image, and its transparency as a separate grey image
 * used as soft mask. The picture is split into the two sample planes, each is compressed, and a
 * matrix scales and turns it to fill the form's box upright on a rotated page. Without a picture
 * or a usable size only an empty form is written.
 */
#include "PdfSigner_p.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QImage>

namespace SignatureUpdate {
namespace {

// PDF numbers in fixed notation with two decimals, whatever the locale: 150.00, -50.00.
QByteArray fixed2(double value)
{
    return QByteArray::number(value, 'f', 2);
}

void writeImage(IncrementalUpdate::OffsetMap& map, QByteArray& out, const QPDFObjectHandle& object,
                const QByteArray& entries, const QByteArray& data)
{
    IncrementalUpdate::beginObject(map, out, object);
    // /Length counts the compressed data alone; the line feed before "endstream" is not part of
    // it.
    out += "<< /Type /XObject /Subtype /Image " + entries + " /Filter /FlateDecode /Length "
           + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

} // namespace

Samples imageSamples(const QImage& picture)
{
    // Straight, not premultiplied, alpha: the viewer applies the soft mask itself, so colours
    // already multiplied would come out too dark at soft edges.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    Samples s;
    s.width = argb.width();
    s.height = argb.height();
    const qsizetype pixels = qsizetype(s.width) * s.height;
    // Three colour bytes and one mask byte per pixel: a 200 x 100 picture gives 60000 and 20000
    // bytes.
    s.colour.resize(pixels * 3);
    s.mask.resize(pixels);
    char* colour = s.colour.data();
    char* mask = s.mask.data();
    for (int y = 0; y < s.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < s.width; ++x) {
            const QRgb p = line[x];
            *colour++ = char(qRed(p));
            *colour++ = char(qGreen(p));
            *colour++ = char(qBlue(p));
            *mask++ = char(qAlpha(p));
        }
    }
    return s;
}

QByteArray flateBytes(const QByteArray& bytes)
{
    // qCompress writes a zlib stream behind a four-byte length of its own.
    return qCompress(bytes, 9).mid(4);
}

QByteArray appearanceMatrix(double w, double h, long long rotate)
{
    // The remainder keeps the sign, so -90 stays -90 here and becomes 270 below. An angle that is
    // no multiple of 90 is treated as upright.
    long long r = rotate % 360;
    if (r < 0)
        r += 360;
    // Rows of the matrix as the page is shown: the picture's top edge stays at the top.
    switch (r) {
    case 90:
        // For 150 x 50 this is "0 50.00 -150.00 0 150.00 0": the picture's top edge lands on the
        // box's left side, which a page turned by 90 degrees shows at the top.
        return "0 " + fixed2(h) + ' ' + fixed2(-w) + " 0 " + fixed2(w) + " 0";
    case 180:
        return fixed2(-w) + " 0 0 " + fixed2(-h) + ' ' + fixed2(w) + ' ' + fixed2(h);
    case 270:
        return "0 " + fixed2(-h) + ' ' + fixed2(w) + " 0 0 " + fixed2(h);
    default:
        return fixed2(w) + " 0 0 " + fixed2(h) + " 0 0";
    }
}

void writeSignatureAppearance(const QImage& picture, double w, double h, QPDFObjectHandle page,
                              QPDFObjectHandle ap, QPDF& pdf, int oldSize, QByteArray& out,
                              IncrementalUpdate::OffsetMap& map, std::vector<QPDFObjectHandle>& kept)
{
    QByteArray content;
    QByteArray resources = "<< >>";
    if (!picture.isNull() && w > 0 && h > 0) {
        // Both numbers are taken before anything is written, because the image's dictionary names
        // the mask by number.
        QPDFObjectHandle image = IncrementalUpdate::newObjectNumber(pdf, oldSize, kept);
        QPDFObjectHandle softMask = IncrementalUpdate::newObjectNumber(pdf, oldSize, kept);
        const Samples samples = imageSamples(picture);
        const QByteArray size = "/Width " + QByteArray::number(samples.width) + " /Height "
                                + QByteArray::number(samples.height);
        writeImage(map, out, softMask, size + " /ColorSpace /DeviceGray /BitsPerComponent 8", flateBytes(samples.mask));
        writeImage(map, out, image,
                   size + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask "
                       + QByteArray::number(softMask.getObjectID()) + " 0 R",
                   flateBytes(samples.colour));

        // Only the page's own /Rotate counts; an inherited one is not looked up.
        QPDFObjectHandle rotate = page.isDictionary() ? page.getKey("/Rotate") : QPDFObjectHandle::newNull();
        const long long r = rotate.isInteger() ? rotate.getIntValue() : 0;
        // An image is painted into the unit square, so the matrix alone gives it its size; q and Q
        // keep that matrix from outlasting the drawing.
        content = "q " + appearanceMatrix(w, h, r) + " cm /Im0 Do Q\n";
        resources = "<< /XObject << /Im0 " + QByteArray::number(image.getObjectID()) + " 0 R >> >>";
    }
    // Written in either case, so that `ap` is defined even when there is nothing to draw.
    IncrementalUpdate::beginObject(map, out, ap);
    out += "<< /Type /XObject /Subtype /Form /BBox [0 0 " + fixed2(w) + ' ' + fixed2(h) + "] /Resources " + resources
           + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
}

} // namespace SignatureUpdate
