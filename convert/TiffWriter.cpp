/*
 * Builds the TIFF byte by byte: an eight-byte header, then for each page one block of compressed
 * pixels, directory and value areas. The directories form a linked list, and linkPosition
 * remembers where the next one's offset belongs, first in the header and then in the latest
 * directory. The first failure is latched in `failure`, after which addPage refuses work and close
 * removes the part file. A non-empty `part` means there is a file to clean up.
 */
#include "TiffWriter.h"

#include "FileWrite.h"

#include <QFileInfo>
#include <QImage>
#include <QDataStream>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kEntries = 13;
constexpr int kIfdSize = 2 + kEntries * 12 + 4;   // count, entries, next offset: 162
constexpr int kValueAreas = 8 + 8 + 8;            // bits per sample, two rationals
constexpr int kBlockTail = kIfdSize + kValueAreas; // 186

enum FieldType : quint16 { Short = 3, Long = 4, Rational = 5 };

// A writer of little-endian numbers into `bytes`.
struct LittleEndian : QDataStream {
    explicit LittleEndian(QByteArray* bytes)
        : QDataStream(bytes, QIODevice::WriteOnly | QIODevice::Append)
    {
        setByteOrder(QDataStream::LittleEndian);
    }
};

// One directory entry; a SHORT of count 1 sits in the first two bytes of the value field.
void entry(QDataStream& out, quint16 tag, FieldType type, quint32 count, quint32 value)
{
    // Two, two, four and four bytes make up the 12 that kIfdSize counts on. Data larger than four
    // bytes can't sit here, so `value` is then its file offset, as with the three SHORTs of tag
    // 258.
    out << tag << quint16(type) << count;
    if (type == Short && count == 1)
        out << quint16(value) << quint16(0);
    else
        out << value;
}

quint32 resolution(double dpi)
{
    // Written as a negated test so that NaN also ends up at 72.
    if (!(dpi > 0))
        return 72;
    const double rounded = std::round(dpi);   // halves away from zero
    if (rounded < 1)
        return 1;
    // Converting a double beyond the range of quint32 is undefined, hence the clamp before the
    // cast.
    if (rounded > double(0xFFFFFFFFu))
        return 0xFFFFFFFFu;
    return quint32(rounded);
}

} // namespace

TiffWriter::~TiffWriter()
{
    // An abandoned writer leaves nothing behind.
    discard();
}

bool TiffWriter::fail(QString* error, const QString& text)
{
    // The first text is kept for close to report, while the caller gets the text of the present
    // call.
    if (failure.isEmpty())
        failure = text;
    if (error)
        *error = text;
    return false;
}

void TiffWriter::discard()
{
    if (part.isEmpty())
        return;
    file.close();
    QFile::remove(part);
    part.clear();
}

bool TiffWriter::open(const QString& path, QString* error)
{
    discard();
    target = path;
    failure.clear();
    linkPosition = 4;
    pages = 0;
    if (path.isEmpty())
        return fail(error, QStringLiteral("Couldn't write a file without a name."));
    QString reason;
    target = FileWrite::saveTarget(path, &reason);
    if (target.isEmpty())
        return fail(error, reason);
    if (QFileInfo(target).isDir())
        return fail(error, QStringLiteral("Couldn't write %1: it is a folder.").arg(target));
    if (FileWrite::isReadOnlyFile(target))
        return fail(error, QStringLiteral("%1 is read-only, so it was not replaced.").arg(target));
    const QString created = FileWrite::tempFileFor(target);
    if (!FileWrite::createNewFile(file, created, FileWrite::modeFor(target)))
        return fail(error, QStringLiteral("Couldn't write %1: %2").arg(path, FileWrite::reasonFor(errno)));
    // Set only once the file has been created, so discard can't remove a file this writer didn't
    // make.
    part = created;
    QByteArray header("II", 2);
    LittleEndian(&header) << quint16(42) << quint32(0);
    if (file.write(header) != header.size()) {
        discard();
        return fail(error, QStringLiteral("Couldn't write %1: %2").arg(path, FileWrite::diskRefused()));
    }
    return true;
}

bool TiffWriter::addPage(const QImage& picture, double dpi, bool multiPage, QString* error)
{
    const QString couldNot = QStringLiteral("Couldn't write %1.").arg(target);
    if (!file.isOpen() || !failure.isEmpty())
        return fail(error, couldNot);

    // 1. 24-bit RGB rows without padding.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return fail(error, QStringLiteral("A page couldn't be compressed."));
    // QImage aligns scan lines to four bytes: at width 5 a line holds 15 bytes of pixels but
    // occupies 16, so each row is copied by its pixel length.
    const qsizetype rowBytes = qsizetype(rgb.width()) * 3;
    QByteArray pixels;
    pixels.reserve(rowBytes * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rowBytes);

    // 2. One zlib stream at level 9, without the length Qt puts in front of it.
    QByteArray strip = qCompress(pixels, 9);
    pixels = QByteArray();
    if (strip.size() <= 4)
        return fail(error, QStringLiteral("A page couldn't be compressed."));
    strip.remove(0, 4);

    // 3. The block: strip, pad, IFD, value areas. Every offset must fit 32 bits.
    const qint64 start = file.size();
    const qint64 stripLength = strip.size();
    // With start 8 and a strip of 101 bytes the sum 109 is odd, so the directory goes to 110 and
    // the block ends at 296, where the next page starts.
    const qint64 ifd = start + stripLength + ((start + stripLength) % 2);
    // Tested in 64 bits before the narrowing to quint32 below, and before anything of this page is
    // written.
    if (ifd + kBlockTail > sizeLimit)
        return fail(error, couldNot);

    QByteArray block = strip;
    strip = QByteArray();
    if (block.size() + start != ifd)
        block.append('\0');
    const quint32 h = quint32(ifd);
    const quint32 dots = resolution(dpi);
    {
        LittleEndian out(&block);
        out << quint16(kEntries);
        // Entries must stand in ascending tag order, and their number must equal kEntries, since
        // the offsets computed from kIfdSize depend on it.
        entry(out, 254, Long, 1, multiPage ? 2 : 0);
        entry(out, 256, Long, 1, quint32(rgb.width()));
        entry(out, 257, Long, 1, quint32(rgb.height()));
        entry(out, 258, Short, 3, h + kIfdSize);
        entry(out, 259, Short, 1, 8);
        entry(out, 262, Short, 1, 2);
        entry(out, 273, Long, 1, quint32(start));
        entry(out, 277, Short, 1, 3);
        entry(out, 278, Long, 1, quint32(rgb.height()));
        entry(out, 279, Long, 1, quint32(stripLength));
        entry(out, 282, Rational, 1, h + kIfdSize + 8);
        entry(out, 283, Rational, 1, h + kIfdSize + 16);
        entry(out, 296, Short, 1, 2);
        out << quint32(0);                                                   // next IFD
        out << quint16(8) << quint16(8) << quint16(8) << quint16(0);          // bits per sample
        out << dots << quint32(1) << dots << quint32(1);                      // resolutions
    }

    // 4. The block at the end of the file, in one write.
    const QString refused = QStringLiteral("Couldn't write %1: %2").arg(target, FileWrite::diskRefused());
    // The block goes in before the link to it, so a failed write here leaves the existing chain
    // pointing only at complete directories.
    if (!file.seek(start) || file.write(block) != block.size())
        return fail(error, refused);

    // 5. Link it from the header or the previous page.
    QByteArray link;
    LittleEndian(&link) << h;
    if (!file.seek(linkPosition) || file.write(link) != link.size())
        return fail(error, refused);

    // 6.
    linkPosition = qint64(h) + 2 + kEntries * 12;
    ++pages;
    return true;
}

bool TiffWriter::close(QString* error)
{
    const QString couldNot = QStringLiteral("Couldn't write %1.").arg(target);
    if (part.isEmpty())
        return fail(error, failure.isEmpty() ? couldNot : failure);
    // The failure is already recorded, so its text is handed out again instead of going through
    // fail.
    if (!failure.isEmpty()) {
        discard();
        if (error)
            *error = failure;
        return false;
    }
    if (pages == 0) {
        discard();
        return fail(error, QStringLiteral("No pages were written."));
    }
    const QString refused = FileWrite::finishNewFile(file, part, true);
    if (!refused.isEmpty()) {
        part.clear();
        return fail(error, QStringLiteral("Couldn't write %1: %2").arg(target, refused));
    }
    QString notReplaced;
    if (!FileWrite::replaceFile(part, target, &notReplaced)) {
        discard();
        return fail(error, notReplaced);
    }
    part.clear();
    return true;
}
