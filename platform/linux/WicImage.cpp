// Picture decoding through QImageReader; the resolution comes from the program's own readers.
#include "WicImage.h"

#include "ImageResolution.h"
#include "Platform.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QPainter>

#include <atomic>
#include <memory>

namespace WicImage {
namespace {

QString cantRead()
{
    return QStringLiteral("Linux can't read this picture.");
}

ImageResolution::Dpi fileResolution(const QString& path, int index)
{
    QFile file;
    if (!Platform::openRegularFile(file, path) || file.size() <= 0)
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
    if (Platform::refusedAsNotAFile(path, error))
        return 0;
    QImageReader reader(path);
    const int count = reader.canRead() ? reader.imageCount() : 0;
    if (count <= 0) {
        if (error)
            *error = cantRead();
        return 0;
    }
    return count;
}

namespace {

// The reader of the file whose frames this thread reads one after the other, as a creation reads
// every page of a TIFF: the next frame is read on from where the last one ended, rather than by
// opening the file again and walking its chain of frames up to the index each time.
// The file is mapped into memory and read from there: the reader still walks the chain of frames
// from the first one to reach the next, and steps in memory cost next to nothing where each step
// on the file would be a call to the system.
struct Sequence {
    QString path;
    QDateTime modified;
    qint64 size = -1;
    int next = -1;    // the frame the reader stands at
    int count = 0;
    std::unique_ptr<QFile> file;
    std::unique_ptr<QBuffer> mapped;
    std::unique_ptr<QImageReader> reader;
    ImageResolution::Place place;   // of the resolutions' own walk through the mapped bytes
};
thread_local Sequence t_sequence;

} // namespace

bool readFrame(const QString& path, int index, Frame* frame, QString* error)
{
    const auto fail = [error] {
        t_sequence = Sequence();
        if (error)
            *error = cantRead();
        return false;
    };
    if (index < 0)
        return fail();
    if (Platform::refusedAsNotAFile(path, error)) {
        t_sequence = Sequence();
        return false;
    }
    Sequence& sequence = t_sequence;
    const QFileInfo info(path);
    const bool same = sequence.reader && sequence.path == path && sequence.modified == info.lastModified()
        && sequence.size == info.size();
    if (!same || index < sequence.next) {
        sequence = Sequence();
        sequence.file = std::make_unique<QFile>();
        uchar* data = Platform::openRegularFile(*sequence.file, path) && info.size() > 0 ? sequence.file->map(0, info.size()) : nullptr;
        if (data) {
            sequence.mapped = std::make_unique<QBuffer>();
            sequence.mapped->setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(info.size())));
            sequence.mapped->open(QIODevice::ReadOnly);
            sequence.reader = std::make_unique<QImageReader>(sequence.mapped.get());
        } else {
            sequence.reader = std::make_unique<QImageReader>(path);
        }
        if (!sequence.reader->canRead())
            return fail();
        sequence.path = path;
        sequence.modified = info.lastModified();
        sequence.size = info.size();
        sequence.count = sequence.reader->imageCount();
        sequence.next = 0;
    }
    QImageReader& reader = *sequence.reader;
    // Formats with one picture only don't count frames: anything but the first is missing.
    if (index > 0 && index >= sequence.count)
        return fail();
    if (index != sequence.next && !reader.jumpToImage(index))
        return fail();
    sequence.next = index;
    if (!Decode::fits(reader, error)) {
        t_sequence = Sequence();
        return false;
    }
    QImage image;
    {
        const Decode within;
        image = reader.read();
    }
    const QByteArray& bytes = sequence.mapped ? sequence.mapped->data() : QByteArray();
    const ImageResolution::Dpi resolution = sequence.mapped
        ? ImageResolution::read(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()), index,
                                &sequence.place)
        : fileResolution(path, index);
    if (image.isNull())
        return fail();
    // On to the next frame for the next call (some readers move on by reading); after the last
    // one the reader is let go.
    if (index + 1 < sequence.count && reader.currentImageNumber() == index)
        reader.jumpToNextImage();
    if (index + 1 < sequence.count && reader.currentImageNumber() == index + 1)
        sequence.next = index + 1;
    else
        t_sequence = Sequence();
    const QImage converted = toProgramFormat(image);
    if (converted.isNull())
        return fail();
    const ImageResolution::Dpi dpi = resolution;
    if (frame) {
        frame->image = converted;
        frame->dpiX = dpi.x;
        frame->dpiY = dpi.y;
    }
    return true;
}

QByteArray recode(const QByteArray& bytes, const QString& format, QString* error)
{
    const bool jpeg = format == QLatin1String("jpg");
    if (!jpeg && format != QLatin1String("png")) {
        if (error)
            *error = QStringLiteral("Pictures are made as PNG or JPEG files only.");
        return {};
    }
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoTransform(false);
    if (!Decode::fits(reader, error))
        return {};
    QImage image;
    {
        const Decode within;
        image = reader.read();
    }
    if (image.isNull()) {
        if (error)
            *error = cantRead();
        return {};
    }
    if (jpeg && image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    QByteArray made;
    QBuffer target(&made);
    target.open(QIODevice::WriteOnly);
    if (!image.save(&target, jpeg ? "JPG" : "PNG", jpeg ? 95 : -1) || made.isEmpty()) {
        if (error)
            *error = QStringLiteral("The picture couldn't be made into a %1 file.").arg(jpeg ? QStringLiteral("JPEG")
                                                                                             : QStringLiteral("PNG"));
        return {};
    }
    return made;
}

} // namespace WicImage
