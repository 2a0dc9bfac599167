// Picture decoding through QImageReader; the resolution comes from the program's own readers.
#include "WicImage.h"

#include "ImageResolution.h"

#include <QFile>
#include <QImageReader>

namespace WicImage {
namespace {

QString cantRead()
{
    return QStringLiteral("Linux can't read this picture.");
}

ImageResolution::Dpi fileResolution(const QString& path, int index)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    // Mapped, not read: a TIFF's directories may lie anywhere in a large file.
    uchar* data = file.map(0, file.size());
    if (!data)
        return {};
    const ImageResolution::Dpi dpi = ImageResolution::read(data, std::size_t(file.size()), index);
    file.unmap(data);
    return dpi;
}

// Gray pictures without alpha become Grayscale8, pictures with alpha ARGB32, others RGB32.
QImage toProgramFormat(const QImage& image)
{
    if (image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_ARGB32);
    if (image.isGrayscale())
        return image.convertToFormat(QImage::Format_Grayscale8);
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

int frameCount(const QString& path, QString* error)
{
    QImageReader reader(path);
    const int count = reader.canRead() ? reader.imageCount() : 0;
    if (count <= 0) {
        if (error)
            *error = cantRead();
        return 0;
    }
    return count;
}

bool readFrame(const QString& path, int index, Frame* frame, QString* error)
{
    const auto fail = [error] {
        if (error)
            *error = cantRead();
        return false;
    };
    QImageReader reader(path);
    if (index < 0 || !reader.canRead())
        return fail();
    // Formats with one picture only don't count frames: anything but the first is missing.
    if (index > 0 && (index >= reader.imageCount() || !reader.jumpToImage(index)))
        return fail();
    const QImage image = reader.read();
    if (image.isNull())
        return fail();
    const QImage converted = toProgramFormat(image);
    if (converted.isNull())
        return fail();
    const ImageResolution::Dpi dpi = fileResolution(path, index);
    if (frame) {
        frame->image = converted;
        frame->dpiX = dpi.x;
        frame->dpiY = dpi.y;
    }
    return true;
}

} // namespace WicImage
