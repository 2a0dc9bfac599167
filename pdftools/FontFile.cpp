// Readers of a TrueType file's table directory, "OS/2" and "name" tables.
#include "FontFile.h"

#include <QCoreApplication>

namespace FontFile {
namespace {

// Reads two bytes with the high byte first. There is no bounds check, so the caller must have made
// sure that at + 1 lies inside the data. The quint8 casts keep bytes from 0x80 up from turning
// negative.
quint32 u16(const QByteArray& data, qint64 at)
{
    return (quint32(quint8(data[qsizetype(at)])) << 8) | quint8(data[qsizetype(at + 1)]);
}

quint32 u32(const QByteArray& data, qint64 at)
{
    return (u16(data, at) << 16) | u16(data, at + 2);
}

// Where the table `tag` lies: false when the directory has no entry for it or, with *outside set,
// when the first entry for it runs past the data.
bool findTable(const QByteArray& data, const char* tag, qint64* offset, qint64* length, bool* outside)
{
    *outside = false;
    const qint64 size = data.size();
    if (size < 12)
        return false;
    const qint64 count = u16(data, 4);
    // Entry k fills bytes 12 + 16k up to 28 + 16k, so the second condition stops a directory that
    // is cut short at its last whole entry, whatever count it claims.
    for (qint64 k = 0; k < count && 28 + 16 * k <= size; ++k) {
        const qint64 entry = 12 + 16 * k;
        if (data.mid(qsizetype(entry), 4) != QByteArray(tag, 4))
            continue;
        *offset = u32(data, entry + 8);
        *length = u32(data, entry + 12);
        // Both numbers are 32-bit values held in 64 bits, so the sum cannot wrap round and slip
        // past this test.
        if (*offset + *length > size) {
            *outside = true;
            return false;
        }
        return true;
    }
    return false;
}

} // namespace

Embedding embeddingPermission(const QByteArray& data)
{
    if (data.size() <= 11)
        return Embedding::Allowed;
    qint64 offset = 0, length = 0;
    bool outside = false;
    // The flags read next are bytes 8 and 9 of the table, hence the minimum of 10.
    if (!findTable(data, "OS/2", &offset, &length, &outside) || length < 10)
        return Embedding::Allowed;
    const quint32 v = u16(data, offset + 8);
    // The order of the tests decides when several bits are set: 0x0202 is NotAllowed, not
    // PicturesOnly.
    if (v & 0x0002)
        return Embedding::NotAllowed;
    if (v & 0x0200)
        return Embedding::PicturesOnly;
    // Both bits are masked together, so 0x0004 alone is limited to viewing and printing, while
    // 0x000C, which adds the editable bit, falls through to Allowed.
    if ((v & 0x000C) == 0x0004)
        return Embedding::ViewingAndPrinting;
    return Embedding::Allowed;
}

QString embeddingRefusal(Embedding permission, const QString& name)
{
    switch (permission) {
    case Embedding::Allowed:
        break;
    case Embedding::NotAllowed:
        return QCoreApplication::translate("FontFile", "%1 (its license doesn't allow embedding it in documents)")
            .arg(name);
    case Embedding::PicturesOnly:
        return QCoreApplication::translate("FontFile",
                                           "%1 (its license allows embedding only as pictures of the letters)")
            .arg(name);
    case Embedding::ViewingAndPrinting:
        return QCoreApplication::translate(
                   "FontFile",
                   "%1 (its license allows embedding only for viewing and printing, not for text that is edited)")
            .arg(name);
    }
    return QString();
}

QString nameRecord(const QByteArray& data, int nameId)
{
    qint64 table = 0, length = 0;
    bool outside = false;
    if (!findTable(data, "name", &table, &length, &outside) || length < 4)
        return QString();
    const qint64 count = u16(data, table + 2);
    const qint64 storage = length > 5 ? qint64(u16(data, table + 4)) : 0;
    QString found;
    // Records of 12 bytes follow a 6-byte header, so record k ends at 18 + 12k, measured from the
    // start of the table.
    for (qint64 k = 0; k < count && 18 + 12 * k <= length; ++k) {
        const qint64 record = table + 6 + 12 * k;
        const quint32 platform = u16(data, record);
        if (u16(data, record + 6) != quint32(nameId))
            continue;
        const qint64 bytes = u16(data, record + 8);
        const qint64 start = storage + u16(data, record + 10);
        // The string must end inside the table; findTable has already checked that the table ends
        // inside the data.
        if (start + bytes > length)
            continue;
        // The loop goes on after this, so a later Macintosh record replaces an earlier one and a
        // Windows record can still win.
        if (platform == 1) {
            found = QString::fromLatin1(data.constData() + table + start, qsizetype(bytes));
        } else if (platform == 3) {
            QString name;
            for (qint64 i = 0; i < bytes / 2; ++i) {
                const qint64 at = table + start + 2 * i;
                name.append(at + 1 < table + length ? QChar(char16_t(u16(data, at))) : QChar(u'\0'));
            }
            return name;
        }
    }
    return found;
}

QString postScriptName(const QByteArray& data)
{
    return nameRecord(data, 6);
}

QString fullName(const QByteArray& data)
{
    return nameRecord(data, 4);
}

} // namespace FontFile
