// Picture decoding through QImageReader; the resolution comes from the program's own readers.
#include "WicImage.h"

#include "ImageResolution.h"

#include <QFile>
#include <QImageReader>
#include <QMutex>

#include <atomic>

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

// Qt's reader limit is one for the whole program: it is raised while any read within the bound
// runs, and put back when the last one ends.
QMutex s_limitMutex;
int s_decodes = 0;
int s_savedLimit = 0;
std::atomic<int> s_bound{kMostPictureMegabytes};

} // namespace

Decode::Decode()
{
    QMutexLocker lock(&s_limitMutex);
    if (s_decodes++ == 0) {
        s_savedLimit = QImageReader::allocationLimit();
        if (s_savedLimit > 0 && s_savedLimit < s_bound)
            QImageReader::setAllocationLimit(s_bound);
    }
}

Decode::~Decode()
{
    QMutexLocker lock(&s_limitMutex);
    if (--s_decodes == 0)
        QImageReader::setAllocationLimit(s_savedLimit);
}

bool Decode::fits(QImageReader& reader, QString* error)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return true;   // the reader itself finds out on reading
    // As the program keeps the pixels: four bytes each, eight for 16-bit channels.
    const QImage::Format format = reader.imageFormat();
    const int bytesPerPixel = format != QImage::Format_Invalid && QImage::toPixelFormat(format).bitsPerPixel() > 32 ? 8 : 4;
    const int bound = s_bound;
    if (qint64(size.width()) * size.height() * bytesPerPixel <= qint64(bound) << 20)
        return true;
    if (error)
        *error = QStringLiteral("The picture is too large: %1 x %2 pixels need more than %3 MB of memory.")
                     .arg(size.width())
                     .arg(size.height())
                     .arg(bound);
    return false;
}

void setMostPictureMegabytesForTest(int megabytes)
{
    s_bound = megabytes > 0 ? megabytes : kMostPictureMegabytes;
}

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
    if (!Decode::fits(reader, error))
        return false;
    const Decode within;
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
