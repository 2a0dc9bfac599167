/*
 * Reads and writes icon containers held in memory. Reading walks the directory and cuts out each
 * image's bytes by its entry's size and offset; writing puts down the header, the directory and
 * then the image bytes. The little-endian helpers check no bounds themselves, so the reader tests
 * the data's size before it calls them.
 */
#include "IcoFile.h"

#include <QtEndian>

namespace IcoFile {
namespace {

constexpr qsizetype kHeaderSize = 6;
constexpr qsizetype kEntrySize = 16;

// Little-endian numbers, byte by byte.
quint32 number(const QByteArray& data, qsizetype at, int bytes)
{
    quint32 value = 0;
    // Starts at the highest byte: the bytes 34 12 give 0x12, then 0x1234.
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | quint8(data.at(at + i));
    return value;
}

quint16 u16(const QByteArray& data, qsizetype at)
{
    return quint16(number(data, at, 2));
}

quint32 u32(const QByteArray& data, qsizetype at)
{
    return number(data, at, 4);
}

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QList<Image> images(const QByteArray& ico)
{
    QList<Image> result;
    if (ico.size() < kHeaderSize || u16(ico, 2) != 1)
        return result;
    const int count = u16(ico, 4);
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = kHeaderSize + i * kEntrySize;
        // Entries lie back to back, so after one that is cut short no later one can be whole.
        if (entry + kEntrySize > ico.size())
            break;
        const quint8 width = static_cast<quint8>(ico.at(entry));
        const quint32 size = u32(ico, entry + 8);
        const quint32 offset = u32(ico, entry + 12);
        // In 64 bits, so that an offset near 4 GiB cannot wrap round into the data.
        if (quint64(offset) + size > quint64(ico.size()))
            continue;
        result.append({width == 0 ? 256 : width, ico.mid(offset, size)});
    }
    return result;
}

QByteArray write(const QList<Image>& images)
{
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, quint16(images.size()));
    // Image bytes start right after the directory: for two images at 6 + 2 * 16 = 38, the second
    // following at 38 plus the first's size.
    quint32 offset = quint32(kHeaderSize + images.size() * kEntrySize);
    for (const Image& image : images) {
        const char side = char(image.width >= 256 ? 0 : image.width);
        out.append(side);
        out.append(side);
        out.append('\0');       // no palette
        out.append('\0');
        put16(out, 1);          // colour planes
        put16(out, 32);         // bits per pixel
        put32(out, quint32(image.data.size()));
        put32(out, offset);
        offset += quint32(image.data.size());
    }
    // Same order as the directory and no padding, or the offsets written there would miss their
    // images.
    for (const Image& image : images)
        out.append(image.data);
    return out;
}

} // namespace IcoFile
