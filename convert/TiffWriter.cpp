#include "TiffWriter.h"

#include <QImage>
#include <QtEndian>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kEntries = 13;
constexpr int kIfdSize = 2 + kEntries * 12 + 4;   // count, entries, next offset: 162
constexpr int kValueAreas = 8 + 8 + 8;            // bits per sample, two rationals
constexpr int kBlockTail = kIfdSize + kValueAreas; // 186

enum FieldType : quint16 { Short = 3, Long = 4, Rational = 5 };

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

// One directory entry; a SHORT of count 1 sits in the first two bytes of the value field.
void entry(QByteArray& out, quint16 tag, FieldType type, quint32 count, quint32 value)
{
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    if (type == Short && count == 1) {
        put16(out, quint16(value));
        put16(out, 0);
    } else {
        put32(out, value);
    }
}

quint32 resolution(double dpi)
{
    if (!(dpi > 0))
        return 72;
    const double rounded = std::round(dpi);   // halves away from zero
    if (rounded < 1)
        return 1;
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
    if (failure.isEmpty())
        failure = text;
    if (error)
        *error = text;
    return false;
}

void TiffWriter::discard()
{
    if (file.fileName().isEmpty())
        return;
    file.close();
    file.remove();
    file.setFileName(QString());
}

bool TiffWriter::open(const QString& path, QString* error)
{
    discard();
    target = path;
    failure.clear();
    linkPosition = 4;
    pages = 0;
    const QString couldNot = QStringLiteral("Couldn't write %1.").arg(path);
    if (path.isEmpty())
        return fail(error, couldNot);
    file.setFileName(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.setFileName(QString());
        return fail(error, couldNot);
    }
    QByteArray header("II", 2);
    put16(header, 42);
    put32(header, 0);
    if (file.write(header) != header.size()) {
        discard();
        return fail(error, couldNot);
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
    const qint64 ifd = start + stripLength + ((start + stripLength) % 2);
    if (ifd + kBlockTail > sizeLimit)
        return fail(error, couldNot);

    QByteArray block = strip;
    strip = QByteArray();
    if (block.size() + start != ifd)
        block.append('\0');
    const quint32 h = quint32(ifd);
    const quint32 dots = resolution(dpi);
    put16(block, kEntries);
    entry(block, 254, Long, 1, multiPage ? 2 : 0);
    entry(block, 256, Long, 1, quint32(rgb.width()));
    entry(block, 257, Long, 1, quint32(rgb.height()));
    entry(block, 258, Short, 3, h + kIfdSize);
    entry(block, 259, Short, 1, 8);
    entry(block, 262, Short, 1, 2);
    entry(block, 273, Long, 1, quint32(start));
    entry(block, 277, Short, 1, 3);
    entry(block, 278, Long, 1, quint32(rgb.height()));
    entry(block, 279, Long, 1, quint32(stripLength));
    entry(block, 282, Rational, 1, h + kIfdSize + 8);
    entry(block, 283, Rational, 1, h + kIfdSize + 16);
    entry(block, 296, Short, 1, 2);
    put32(block, 0);
    for (int i = 0; i < 3; ++i)
        put16(block, 8);
    put16(block, 0);
    put32(block, dots);
    put32(block, 1);
    put32(block, dots);
    put32(block, 1);

    // 4. The block at the end of the file, in one write.
    if (!file.seek(start) || file.write(block) != block.size())
        return fail(error, couldNot);

    // 5. Link it from the header or the previous page.
    QByteArray link;
    put32(link, h);
    if (!file.seek(linkPosition) || file.write(link) != link.size())
        return fail(error, couldNot);

    // 6.
    linkPosition = qint64(h) + 2 + kEntries * 12;
    ++pages;
    return true;
}

bool TiffWriter::close(QString* error)
{
    const QString couldNot = QStringLiteral("Couldn't write %1.").arg(target);
    if (file.fileName().isEmpty())
        return fail(error, failure.isEmpty() ? couldNot : failure);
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
    const bool flushed = file.flush();
    file.close();
    if (!flushed || file.error() != QFileDevice::NoError) {
        discard();
        return fail(error, couldNot);
    }
    // rename(2) replaces an existing file of that name in one step.
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray to = QFile::encodeName(target);
    if (std::rename(from.constData(), to.constData()) != 0) {
        discard();
        return fail(error, couldNot);
    }
    file.setFileName(QString());
    return true;
}
