#include "PdfSigner_p.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <limits>

namespace IncrementalUpdate {
namespace {

bool isLineSpace(char c)
{
    // Only these three: a tab before the number makes the pointer unusable, as it does for
    // the strict readers that signature validators are.
    return c == ' ' || c == '\r' || c == '\n';
}

qsizetype skipLineSpace(const QByteArray& bytes, qsizetype at)
{
    while (at < bytes.size() && isLineSpace(bytes[at]))
        ++at;
    return at;
}

void appendBigEndian(QByteArray& out, quint64 value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

struct Subsection {
    int first = 0;
    int count = 0;
};

// Runs of consecutive object numbers; numbers in the gaps keep their old entries, so no free
// entries (not even object 0's) are written.
QList<Subsection> subsections(const OffsetMap& map)
{
    QList<Subsection> result;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!result.isEmpty() && it.key() == result.last().first + result.last().count)
            ++result.last().count;
        else
            result.append({it.key(), 1});
    }
    return result;
}

} // namespace

qint64 findStartXref(const QByteArray& bytes)
{
    const qsizetype at = bytes.lastIndexOf("startxref");
    return at < 0 ? -1 : numberAfter(bytes, at + 9);
}

qint64 numberAfter(const QByteArray& bytes, qsizetype at)
{
    qsizetype i = skipLineSpace(bytes, at);
    qint64 value = 0;
    const qsizetype digitsFrom = i;
    for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        const int digit = bytes[i] - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    return i == digitsFrom ? -1 : value;
}

namespace {

// Whether a cross-reference section begins at `offset`: a classic table or an indirect object
// (a cross-reference stream) after spaces, CR and LF.
bool isXrefSectionAt(const QByteArray& bytes, qint64 offset)
{
    if (offset < 0 || offset >= bytes.size())
        return false;
    qsizetype at = skipLineSpace(bytes, qsizetype(offset));
    if (bytes.mid(at, 4) == "xref")
        return true;
    for (int number = 0; number < 2; ++number) {
        const qsizetype digits = at;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9')
            ++at;
        if (at == digits || at >= bytes.size() || bytes[at] != ' ')
            return false;
        while (at < bytes.size() && bytes[at] == ' ')
            ++at;
    }
    return bytes.mid(at, 3) == "obj";
}

} // namespace

qint64 offsetBase(const QByteArray& bytes)
{
    return offsetBase(partsOf(bytes));
}

bool isXrefTableAt(const QByteArray& bytes, qint64 offset)
{
    if (offset < 0 || offset >= bytes.size())
        return false;
    return bytes.mid(skipLineSpace(bytes, qsizetype(offset)), 4) == "xref";
}

namespace {

// The bytes a section that begins at `offset` is told by: its keyword or object line, after the
// blank lines before it.
constexpr qint64 kSectionLook = 4096;

bool isXrefSectionAt(const FileParts& file, qint64 offset)
{
    return offset >= 0 && offset < file.size && isXrefSectionAt(file.read(offset, kSectionLook), 0);
}

} // namespace

FileParts partsOf(const QByteArray& bytes)
{
    return {bytes.size(), [&bytes](qint64 at, qint64 length) { return bytes.mid(at, length); }};
}

qint64 findStartXref(const FileParts& file)
{
    // Mostly in the last few bytes: the wide search only when the near one finds none.
    for (const qint64 window : {qint64(4096), kTailSearch}) {
        const qint64 from = qMax<qint64>(0, file.size - window);
        const QByteArray tail = file.read(from, file.size - from);
        if (from == 0 || window == kTailSearch || tail.contains("startxref"))
            return findStartXref(tail);
    }
    return -1;
}

bool isXrefTableAt(const FileParts& file, qint64 offset)
{
    return offset >= 0 && offset < file.size && isXrefTableAt(file.read(offset, kSectionLook), 0);
}

qint64 offsetBase(const FileParts& file)
{
    const qsizetype header = file.read(0, kHeaderSearch).indexOf("%PDF-");
    if (header <= 0)
        return 0;
    const qint64 start = findStartXref(file);
    if (start < 0)
        return 0;
    // Writers that put bytes in front of the header mostly count from it, and readers first try
    // that; a file whose offsets are found from its first byte counts from there.
    return isXrefSectionAt(file, start + header) && !isXrefSectionAt(file, start) ? header : 0;
}

QPDFObjectHandle newObjectNumber(QPDF& pdf, int oldSize, std::vector<QPDFObjectHandle>& kept)
{
    for (;;) {
        QPDFObjectHandle object = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        if (object.getObjectID() >= oldSize)
            return object;
        kept.push_back(object);
    }
}

void beginObject(OffsetMap& map, QByteArray& out, int number, int generation)
{
    map.insert(number, XrefEntry{out.size(), generation});
    out += QByteArray::number(number) + ' ' + QByteArray::number(generation) + " obj\n";
}

void beginObject(OffsetMap& map, QByteArray& out, const QPDFObjectHandle& object)
{
    beginObject(map, out, object.getObjectID(), object.getGeneration());
}

QByteArray updateTail(qint64 start, OffsetMap map, int oldSize, const QByteArray& trailerEntries,
                      int xrefStreamNumber, qint64 base)
{
    // Offsets in the file's own count: from its header when bytes come before it.
    start -= base;
    for (XrefEntry& entry : map)
        entry.offset -= base;
    const bool stream = xrefStreamNumber >= 0;
    if (stream)
        map.insert(xrefStreamNumber, XrefEntry{start, 0});
    const int size = map.isEmpty() ? oldSize : qMax(oldSize, map.lastKey() + 1);
    const QList<Subsection> runs = subsections(map);

    QByteArray tail;
    if (!stream) {
        tail += "xref\n";
        auto entry = map.cbegin();
        for (const Subsection& run : runs) {
            tail += QByteArray::number(run.first) + ' ' + QByteArray::number(run.count) + '\n';
            for (int k = 0; k < run.count; ++k, ++entry) {
                tail += QByteArray::number(entry->offset).rightJustified(10, '0') + ' '
                        + QByteArray::number(entry->generation).rightJustified(5, '0') + " n\r\n";
            }
        }
        tail += "trailer\n<< /Size " + QByteArray::number(size) + trailerEntries + " >>\n";
    } else {
        // Offsets wider than 32 bits need 8 bytes in every entry, the stream's own included.
        const int width = start > qint64(0xFFFFFFFFLL) ? 8 : 4;
        QByteArray data;
        for (const XrefEntry& e : std::as_const(map)) {
            data += char(1);
            appendBigEndian(data, quint64(e.offset), width);
            appendBigEndian(data, quint64(e.generation), 2);
        }
        QByteArrayList index;
        for (const Subsection& run : runs)
            index << QByteArray::number(run.first) << QByteArray::number(run.count);
        tail += QByteArray::number(xrefStreamNumber) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(size)
                + " /Index [" + index.join(' ') + "] /W [1 " + QByteArray::number(width) + " 2]"
                + trailerEntries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
                + "\nendstream\nendobj\n";
    }
    tail += "startxref\n" + QByteArray::number(start) + "\n%%EOF\n";
    return tail;
}

void writeUpdateTail(QByteArray& out, OffsetMap map, int oldSize, const QByteArray& trailerEntries,
                     int xrefStreamNumber, qint64 base)
{
    out += updateTail(out.size(), std::move(map), oldSize, trailerEntries, xrefStreamNumber, base);
}

} // namespace IncrementalUpdate
