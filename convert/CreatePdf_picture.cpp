/*
 * Reads picture files into a PicturePage, either as decoded pixels or, for JPEGs, as the file's
 * own bytes. readPicture sends JPEGs that Qt can read down the byte path and hands everything else
 * to readPicturePixels, which decodes through Qt or the platform's reader. In a filled page, image
 * or jpeg holds the picture and the other is empty. Resolution is in dots per inch, with 0 for
 * unknown on the pixel path.
 */
#include "CreatePdf.h"

#include "ImageResolution.h"
#include "Platform.h"
#include "WicImage.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cmath>

namespace CreatePdf {

namespace {

// TIFF files, and files Qt's reader can't take on its own, go through the platform's reader,
// which also knows several pictures in one file.
bool needsPlatformReader(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return true;
    QImageReader reader(path);
    return !reader.canRead();
}

// Gray pictures are stored with one channel.
QImage reduceToGray(const QImage& image)
{
    // A picture with alpha stays as it is, since Grayscale8 has no room for transparency.
    // allGray() may look at every pixel, so it is asked last.
    if (image.hasAlphaChannel() || image.format() == QImage::Format_Grayscale8 || !image.allGray())
        return image;
    return image.convertToFormat(QImage::Format_Grayscale8);
}

// The caller makes sure that at + 1 lies within the bytes. The uchar casts stop bytes from 0x80 up
// from being sign-extended: 0x01 0x2C gives 300.
quint16 bigEndian16(const QByteArray& bytes, qsizetype at)
{
    return quint16((uchar(bytes[at]) << 8) | uchar(bytes[at + 1]));
}

} // namespace

int pictureCount(const QString& path, QString* error)
{
    // Comes before the reader is chosen, because that choice may open the path to look at its
    // content.
    if (Platform::refusedAsNotAFile(path, error))
        return 0;
    if (needsPlatformReader(path))
        return WicImage::frameCount(path, error);
    return 1;
}

bool readPicturePixels(const QString& path, int index, PicturePage* page, QString* error)
{
    if (Platform::refusedAsNotAFile(path, error))
        return false;
    QImage image;
    double dpiX = 0;
    double dpiY = 0;
    if (needsPlatformReader(path)) {
        WicImage::Frame frame;
        if (!WicImage::readFrame(path, index, &frame, error))
            return false;
        image = frame.image;
        dpiX = frame.dpiX;
        dpiY = frame.dpiY;
    } else {
        QImageReader reader(path);
        // Turns the pixels upright during the read, which is why the page's transform is set to 0
        // below.
        reader.setAutoTransform(true);
        if (!WicImage::Decode::fits(reader, error))
            return false;
        const WicImage::Decode within;
        image = reader.read();
        if (image.isNull()) {
            if (error)
                *error = QStringLiteral("The picture couldn't be read (%1).").arg(reader.errorString());
            return false;
        }
        // Qt counts dots per metre, and an inch is 0.0254 m: 11811 becomes about 300.
        dpiX = image.dotsPerMeterX() * 0.0254;
        dpiY = image.dotsPerMeterY() * 0.0254;
    }
    // The page is written only from here on, so a failed read leaves the caller's page untouched.
    page->image = reduceToGray(image);
    page->size = page->image.size();
    page->jpeg.clear();
    page->transform = 0;
    // A file may state any number, a negative one too: that is no resolution at all.
    const auto known = [](double dpi) { return std::isfinite(dpi) && dpi > 0 ? dpi : 0.0; };
    page->dpiX = known(dpiX);
    page->dpiY = known(dpiY);
    return true;
}

bool readPicture(const QString& path, int index, PicturePage* page, QString* error)
{
    if (Platform::refusedAsNotAFile(path, error))
        return false;
    if (needsPlatformReader(path))
        return readPicturePixels(path, index, page, error);
    QImageReader reader(path);
    const QByteArray format = reader.format().toLower();
    if (format != "jpg" && format != "jpeg")
        return readPicturePixels(path, index, page, error);
    QFile file;
    if (!Platform::openRegularFile(file, path, error)) {
        if (error && error->isEmpty())
            *error = QStringLiteral("The picture couldn't be opened.");
        return false;
    }
    const QSize size = reader.size();
    // Qt gives an invalid size (-1 by -1) when it can't tell it from the header; decoding the
    // picture then supplies it.
    if (size.width() < 0 || size.height() < 0)
        return readPicturePixels(path, index, page, error);
    page->jpeg = file.readAll();
    page->image = QImage();
    // This is the size as stored, before any rotation; the transform beside it tells how to turn
    // the picture.
    page->size = size;
    page->transform = int(reader.transformation());
    page->dpiX = 0;
    page->dpiY = 0;
    // A camera states its resolution in EXIF only.
    if (!jfifDensity(page->jpeg, &page->dpiX, &page->dpiY)) {
        const ImageResolution::Dpi dpi = ImageResolution::read(
            reinterpret_cast<const unsigned char*>(page->jpeg.constData()), std::size_t(page->jpeg.size()), 0);
        page->dpiX = dpi.x;
        page->dpiY = dpi.y;
    }
    return true;
}

bool jfifDensity(const QByteArray& jpeg, double* dpiX, double* dpiY)
{
    // Six bytes hold the start marker (FF D8) and the first segment's marker and length.
    if (jpeg.size() < 6 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return false;
    qsizetype p = 2;
    while (p + 4 <= jpeg.size() && uchar(jpeg[p]) == 0xFF) {
        const uchar code = uchar(jpeg[p + 1]);
        // At the end of the image or the start of its scan data, the run of header segments is
        // over.
        if (code == 0xD9 || code == 0xDA)
            return false;
        const quint16 length = bigEndian16(jpeg, p + 2);
        // The bound of 16 bytes covers the last density byte, at p + 15. The 5 takes in the zero
        // byte that ends the JFIF name.
        if (code == 0xE0 && length >= 16 && p + 16 <= jpeg.size() && jpeg.mid(p + 4, 5) == QByteArray("JFIF", 5)) {
            // Units 1 are dots per inch, 2 dots per centimetre; anything else states no density.
            const uchar units = uchar(jpeg[p + 11]);
            // False makes readPicture try EXIF instead.
            if (units != 1 && units != 2)
                return false;
            const double scale = units == 2 ? 2.54 : 1.0;
            *dpiX = bigEndian16(jpeg, p + 12) * scale;
            *dpiY = bigEndian16(jpeg, p + 14) * scale;
            return true;
        }
        // The length counts its own two bytes but not the marker's, hence the 2: a segment at 2
        // with length 16 leads to 20. Even a length of 0 moves on, so the loop ends.
        p += qsizetype(length) + 2;
    }
    return false;
}

} // namespace CreatePdf
