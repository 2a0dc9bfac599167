#include "PdfSigner.h"
#include "PdfSigner_p.h"

#include "Log.h"
#include "PdfValue.h"

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

using namespace IncrementalUpdate;

namespace {

constexpr int kMaxDepth = PdfValue::kMaxDepth;
// The bytes of the file on disk copied at a time.
constexpr qsizetype kCopyBlock = 1 << 20;

QByteArray bufferBytes(const std::shared_ptr<Buffer>& buffer)
{
    if (!buffer || buffer->getSize() == 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// Whether `object` of the save differs from the object with its number and generation on disk.
bool changed(QPDF& onDisk, QPDFObjectHandle object)
{
    QPDFObjectHandle old = onDisk.getObject(object.getObjectID(), object.getGeneration());
    if (old.isNull())
        return true;
    // A mere change of notation (the library writes 130.0 as 130) is no change; below the depth
    // the value texts follow, qpdf's own text decides, which may cost one object more.
    return !PdfValue::same(old, object);
}

// What the rendering library reads for an integer: its lowest 32 bits as a signed number.
long long cutTo32(long long v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// Puts back into `saved` (an object of the save) every integer outside 32 bits that `old` (the
// same object on disk) holds at the same key or index, where the save holds only what the library
// read for it: the library keeps integers in 32 bits, and writing an object again would change
// them. A value changed otherwise stays. Direct values only, with its own work list; arrays are
// followed only where both have the same length. True when one was put back.
bool restoreCutIntegers(QPDFObjectHandle old, QPDFObjectHandle saved)
{
    bool restored = false;
    std::vector<std::tuple<QPDFObjectHandle, QPDFObjectHandle, int>> work;
    work.emplace_back(old.isStream() ? old.getDict() : old, saved.isStream() ? saved.getDict() : saved, 0);
    auto pair = [&](QPDFObjectHandle a, QPDFObjectHandle b, int depth, auto put) {
        if (a.isIndirect() || b.isIndirect())
            return;
        if (a.isInteger() && b.isInteger()) {
            const long long v = a.getIntValue();
            if ((v < INT_MIN || v > INT_MAX) && b.getIntValue() == cutTo32(v)) {
                put(QPDFObjectHandle::newInteger(v));
                restored = true;
            }
        } else if (depth < kMaxDepth && ((a.isArray() && b.isArray()) || (a.isDictionary() && b.isDictionary()))) {
            work.emplace_back(a, b, depth + 1);
        }
    };
    while (!work.empty()) {
        auto [a, b, depth] = work.back();
        work.pop_back();
        if (a.isDictionary()) {
            // Not getKeys(): it reads every object an entry refers to, to leave out those that
            // name nulls (a page's /Parent would read the page tree).
            for (auto& [key, value] : a.getDictAsMap())
                pair(value, b.getKey(key), depth, [&b, &key](QPDFObjectHandle v) { b.replaceKey(key, v); });
        } else if (a.getArrayNItems() == b.getArrayNItems()) {
            for (int i = 0; i < a.getArrayNItems(); ++i)
                pair(a.getArrayItem(i), b.getArrayItem(i), depth, [&b, i](QPDFObjectHandle v) { b.setArrayItem(i, v); });
        }
    }
    return restored;
}

// Whether `object` of the save differs from the object on disk once the integers the library cut
// to 32 bits are put back.
bool changedBeyondCutIntegers(QPDF& onDisk, QPDFObjectHandle object)
{
    if (!changed(onDisk, object))
        return false;
    QPDFObjectHandle old = onDisk.getObject(object.getObjectID(), object.getGeneration());
    return old.isNull() || !restoreCutIntegers(old, object) || changed(onDisk, object);
}

// qpdf lists the cross-reference streams and object streams of the save among its objects. They
// are how that file was laid out, not document content: this update writes its own section, and
// copying an object stream would make the old entries that point into it find other objects.
bool isFileStructure(QPDFObjectHandle object)
{
    if (!object.isStream())
        return false;
    QPDFObjectHandle type = object.getDict().getKey("/Type");
    return type.isNameAndEquals("/XRef") || type.isNameAndEquals("/ObjStm");
}

// The text of an object as qpdf writes it, but a reference in a dictionary of its own is written
// as the reference, not read to see whether it names a null (an entry that qpdf leaves out): a
// page's /Parent would read the whole page tree.
QByteArray objectText(QPDFObjectHandle object)
{
    if (!object.isDictionary())
        return QByteArray::fromStdString(object.unparseResolved());
    QByteArray text = "<< ";
    for (auto& [key, value] : object.getDictAsMap()) {
        if (value.isIndirect() || !value.isNull())
            text += QByteArray::fromStdString(QPDFObjectHandle::newName(key).unparse()) + ' '
                    + QByteArray::fromStdString(value.unparse()) + ' ';
    }
    return text + ">>";
}

void appendObject(OffsetMap& map, QByteArray& out, QPDFObjectHandle object)
{
    beginObject(map, out, object.getObjectID(), object.getGeneration());
    if (object.isStream()) {
        const QByteArray raw = bufferBytes(object.getRawStreamData());
        QPDFObjectHandle dict = object.getDict().shallowCopy();
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(raw.size()));
        out += objectText(dict) + "\nstream\n" + raw + "\nendstream\nendobj\n";
    } else {
        out += objectText(object) + "\nendobj\n";
    }
}

// Where the objects of a saved file that begins with the file on disk byte for byte lie against
// the file's: `unmoved` those that lie where the same objects lie in the file (their bytes there are
// the same bytes, so they did not change), in the order of their numbers; `moved` the others of
// the saved file's table; `wasThere` those of the moved that the file holds too.
// Told by the saved file's own last section instead (`bySection`), `moved` are the objects it
// writes, and every other object lies where it lay (so long as no new object was made since).
struct Placement {
    std::vector<QPDFObjGen> unmoved;
    std::set<QPDFObjGen> moved;
    std::vector<QPDFObjGen> wasThere;
    bool bySection = false;

    bool unchanged(const QPDFObjGen& object) const
    {
        if (bySection)
            return moved.count(object) == 0;
        return std::binary_search(unmoved.begin(), unmoved.end(), object);
    }
    // `object`, which the file on disk holds, counts as changed.
    void markMoved(const QPDFObjGen& object)
    {
        const auto at = std::lower_bound(unmoved.begin(), unmoved.end(), object);
        if (at != unmoved.end() && *at == object)
            unmoved.erase(at);
        if (moved.insert(object).second)
            wasThere.push_back(object);
    }
};

// The objects the saved document refers to, from its trailer on: objects that were made and let
// go again (an undone insert, an undone comment) are in the saved copy's table but not here. The
// walk keeps its own work list, so no depth of references reaches the stack. It does not go into
// the objects `placement` (unless null) knows as unchanged, which hold the bytes they held in the
// file on disk: what they refer to was there before, and is no new object of the update. It starts
// from `known` as well, objects of the file on disk that the update changes: an unchanged object
// may refer to them.
std::set<QPDFObjGen> reachable(QPDF& pdf, const Placement* placement, std::vector<QPDFObjectHandle> known)
{
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> work = std::move(known);
    work.push_back(pdf.getTrailer());
    while (!work.empty()) {
        QPDFObjectHandle object = work.back();
        work.pop_back();
        if (object.isIndirect()
            && ((placement && placement->unchanged(object.getObjGen())) || !seen.insert(object.getObjGen()).second))
            continue;
        if (object.isStream())
            object = object.getDict();
        if (object.isArray()) {
            for (QPDFObjectHandle& item : object.getArrayAsVector())
                work.push_back(item);
        } else if (object.isDictionary()) {
            for (auto& [key, value] : object.getDictAsMap())
                work.push_back(value);
        }
    }
    return seen;
}

// Trailer entries of the update, from the saved file's trailer; /Prev chains to the file on disk.
QByteArray trailerEntries(QPDFObjectHandle trailer, qint64 prev)
{
    QByteArray text = " /Root " + QByteArray::fromStdString(trailer.getKey("/Root").unparse());
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isIndirect())
        text += " /Info " + QByteArray::fromStdString(info.unparse());
    QPDFObjectHandle id = trailer.getKey("/ID");
    if (id.isArray())
        text += " /ID " + QByteArray::fromStdString(id.unparseResolved());
    return text + " /Prev " + QByteArray::number(prev);
}

} // namespace

namespace {

// Where an object of a file lies: uncompressed at an offset, or in an object stream at an index;
// {0, 0, 0} for a free entry.
std::tuple<int, qint64, int> placeOf(const QPDFXRefEntry& entry)
{
    if (entry.getType() == 1)
        return {1, entry.getOffset(), 0};
    if (entry.getType() == 2)
        return {2, entry.getObjStreamNumber(), entry.getObjStreamIndex()};
    return {0, 0, 0};
}

// Where the objects of `now`, the table of a saved file that begins with the file on disk byte for
// byte, lie against `old`, the file's. An object in an object stream lies where it lay only when
// that stream does too. Both tables are in the order of their object numbers and are walked side
// by side.
Placement placementOf(const std::map<QPDFObjGen, QPDFXRefEntry>& old, const std::map<QPDFObjGen, QPDFXRefEntry>& now)
{
    auto placeIn = [](const std::map<QPDFObjGen, QPDFXRefEntry>& table, const QPDFObjGen& object) {
        const auto at = table.find(object);
        return at == table.end() ? std::tuple<int, qint64, int>{0, 0, 0} : placeOf(at->second);
    };
    // Whether an object stream lies where it lay, once for each stream.
    std::map<int, bool> streams;
    auto streamStays = [&](int number) {
        const auto known = streams.find(number);
        if (known != streams.end())
            return known->second;
        const QPDFObjGen stream(number, 0);
        const auto is = placeIn(now, stream);
        return streams[number] = std::get<0>(is) != 0 && is == placeIn(old, stream);
    };
    Placement placement;
    placement.unmoved.reserve(now.size());
    auto was = old.begin();
    for (const auto& [object, entry] : now) {
        if (entry.getType() == 0)
            continue;
        while (was != old.end() && was->first < object)
            ++was;
        const bool before = was != old.end() && was->first == object && was->second.getType() != 0;
        if (before && placeOf(was->second) == placeOf(entry) && (entry.getType() != 2 || streamStays(entry.getObjStreamNumber()))) {
            placement.unmoved.push_back(object);
            continue;
        }
        placement.moved.insert(object);
        if (before)
            placement.wasThere.push_back(object);
    }
    return placement;
}

// The objects the last section of `saved` writes, for a saved file that begins with the file on
// disk (whose own last section is at `prev`, the files' offsets counting from `base`) and appends
// one section of its own: a cross-reference table whose entries all lie past the file's end and
// whose trailer chains to the file's last section. False when the section is not so (a stream, a
// hybrid, an entry into the file's own bytes): the tables are then compared.
bool sectionObjects(const FileParts& saved, qint64 onDiskSize, qint64 prev, qint64 base, std::set<QPDFObjGen>* objects)
{
    const qint64 last = findStartXref(saved);
    if (last < 0 || last + base < onDiskSize || !isXrefTableAt(saved, last + base))
        return false;
    const QByteArray section = saved.read(last + base, saved.size - last - base);
    const qsizetype trailer = section.indexOf("trailer");
    if (trailer < 0 || section.indexOf("/XRefStm", trailer) >= 0)
        return false;
    const qsizetype prevKey = section.indexOf("/Prev", trailer);
    if (prevKey < 0 || numberAfter(section, prevKey + 5) != prev)
        return false;
    const QList<QByteArray> tokens = section.left(trailer).simplified().split(' ');
    if (tokens.value(0) != "xref")
        return false;
    for (qsizetype i = 1; i < tokens.size();) {
        bool ok = false;
        bool counted = false;
        const int first = tokens[i].toInt(&ok);
        const int count = tokens.value(i + 1).toInt(&counted);
        if (!ok || !counted || first < 0 || count < 0 || i + 2 + qsizetype(count) * 3 > tokens.size())
            return false;
        i += 2;
        for (int k = 0; k < count; ++k, i += 3) {
            const QByteArray& type = tokens[i + 2];
            if (type == "f")
                continue;
            const qint64 offset = tokens[i].toLongLong(&ok);
            const int generation = tokens[i + 1].toInt(&counted);
            if (type != "n" || !ok || !counted || offset + base < onDiskSize)
                return false;
            objects->insert(QPDFObjGen(first + k, generation));
        }
    }
    return true;
}

// The update that brings the file read in `onDisk` (loaded in `before`) to the content of `after`,
// for appending after the file: *update holds its bytes, empty when nothing changed. Offsets in it
// count from the file's start, as if it were already appended. qpdf exceptions pass to the caller.
// With `saved` (the parts of the file loaded in `after`), that file begins with the file on disk,
// and objects that lie where they lay there are taken as unchanged without reading them (unless
// `adjust` may have changed them).
bool buildUpdate(QPDF& before, QPDF& after, const FileParts& onDisk, const FileParts* saved, QByteArray* update,
                 QString* error, const PdfSigner::Adjust& adjust)
{
    if (before.isEncrypted() || after.isEncrypted()) {
        *error = QStringLiteral("encrypted");
        return false;
    }
    // /Prev must name a section inside the file: a pointer past its end would chain the update to
    // nothing, and readers would have to rebuild the whole file to open it.
    const qint64 prev = findStartXref(onDisk);
    const qint64 base = offsetBase(onDisk);
    if (prev < 0 || prev + base >= onDisk.size) {
        *error = QStringLiteral("no startxref");
        return false;
    }
    // A file whose cross-reference data had to be rebuilt to read it is no base for an update:
    // /Prev would chain to the broken section.
    if (before.anyWarnings()) {
        *error = QStringLiteral("the file on disk is damaged");
        return false;
    }
    // Of a save that begins with the file on disk (`saved` given), only the objects that moved are
    // read: the update costs what its change does. An object of the file on disk that moved counts
    // as referred to (unchanged objects may refer to it), and so does what it refers to. The objects
    // that moved are those of the saved file's own section where it tells them; otherwise both
    // tables are copied out of qpdf and compared (a file of 100,000 objects has as many entries).
    std::optional<Placement> placement;
    if (saved) {
        Placement bySection;
        if (sectionObjects(*saved, onDisk.size, prev, base, &bySection.moved)) {
            bySection.bySection = true;
            for (const QPDFObjGen& object : bySection.moved) {
                if (!before.getObject(object.getObj(), object.getGen()).isNull())
                    bySection.wasThere.push_back(object);
            }
            placement = std::move(bySection);
        } else {
            placement = placementOf(before.getXRefTable(), after.getXRefTable());
        }
    }
    if (adjust) {
        // The adjustment changes objects of the update only, and the catalog, which may name what
        // it adds.
        const bool made = adjust(before, after, placement ? &placement->moved : nullptr);
        // The tables tell the objects the adjustment made from the file's own.
        if (made && placement && placement->bySection)
            placement = placementOf(before.getXRefTable(), after.getXRefTable());
        if (placement)
            placement->markMoved(after.getRoot().getObjGen());
    }

    // Positions in `result` are past the file's end by onDisk.size.
    QByteArray result;
    const QByteArray last = onDisk.read(onDisk.size - 1, 1);
    if (last != "\n" && last != "\r")
        result += '\n';
    OffsetMap map;
    // /Size is one more than the highest object number in the file once updated: the objects
    // of the update count, not the free or structural numbers the saved copy left unwritten.
    int highest = 0;
    std::vector<QPDFObjectHandle> known;
    if (placement) {
        for (const QPDFObjGen& number : placement->wasThere)
            known.push_back(after.getObject(number));
    }
    // In the order of their numbers; qpdf's list of all objects would read every one of them.
    for (const QPDFObjGen& number : reachable(after, placement ? &*placement : nullptr, std::move(known))) {
        QPDFObjectHandle object = after.getObject(number);
        if (object.isNull() || isFileStructure(object) || !changedBeyondCutIntegers(before, object))
            continue;
        highest = qMax(highest, object.getObjectID());
        appendObject(map, result, object);
    }
    // An integer beyond 64 bits in an object written again: qpdf could not read it on disk, so
    // the object was compared and written as the library read it, another number.
    for (const QPDFExc& warning : before.getWarnings()) {
        if (warning.getMessageDetail().find("to 64-bit integer") != std::string::npos) {
            *error = QStringLiteral("an integer beyond 64 bits: %1").arg(QString::fromStdString(warning.getMessageDetail()));
            return false;
        }
    }
    if (map.isEmpty()) {
        update->clear();
        return true;
    }

    QPDFObjectHandle oldSizeValue = before.getTrailer().getKey("/Size");
    const int oldSize = oldSizeValue.isInteger() ? oldSizeValue.getIntValueAsInt() : 0;
    const int size = qMax(oldSize, highest + 1);
    const bool table = isXrefTableAt(onDisk, prev + base);
    if (table && onDisk.size + result.size() >= kTableOffsetLimit) {
        *error = QStringLiteral("The file is too large for a cross-reference table.");
        return false;
    }
    writeUpdateTail(result, map, size, trailerEntries(after.getTrailer(), prev), table ? -1 : size,
                    base - onDisk.size);
    *update = result;
    return true;
}

bool failedWith(const std::exception& e, QString* error)
{
    *error = QString::fromUtf8(e.what());
    Log::write(QStringLiteral("signing.log"), QStringLiteral("minimal update failed: %1").arg(*error));
    return false;
}

} // namespace

bool PdfSigner::minimalUpdate(const QByteArray& onDisk, const QByteArray& saved, const QByteArray& password,
                              QByteArray* out, QString* error,
                              const PdfSigner::Adjust& adjust)
{
    try {
        QPDF before;
        QPDF after;
        SignatureRead::openDocument(before, onDisk, password);
        SignatureRead::openDocument(after, saved, password);
        QByteArray update;
        if (!buildUpdate(before, after, partsOf(onDisk), nullptr, &update, error, adjust))
            return false;
        *out = onDisk + update;
        return true;
    } catch (const std::exception& e) {
        return failedWith(e, error);
    }
}

namespace {

// A file qpdf reads through a block of it kept in memory. qpdf's own file source asks the system
// for its position before nearly every read, so that reading a cross-reference table of 100,000
// objects took seconds; here a read within the block asks nothing. A file that cannot be read
// where qpdf asks (cut short by another program meanwhile) throws, as qpdf's own source does.
class BlockFile final : public InputSource
{
public:
    explicit BlockFile(const QString& path)
        : m_name(QFile::encodeName(path).toStdString()),
          m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw std::runtime_error(m_name + ": the file could not be opened");
        m_size = m_file.size();
    }

    // Looked for in the block itself: a line of a cross-reference table is 20 bytes, and a table
    // of 100,000 objects has as many lines.
    qpdf_offset_t findAndSkipNextEOL() override
    {
        qpdf_offset_t eol = -1;
        while (m_pos < m_size) {
            load(m_pos);
            const char* data = m_block.constData();
            const qsizetype n = m_block.size();
            qsizetype i = qsizetype(m_pos - m_start);
            if (eol < 0) {
                while (i < n && data[i] != '\r' && data[i] != '\n')
                    ++i;
                if (i < n)
                    eol = m_start + i;
            }
            while (eol >= 0 && i < n && (data[i] == '\r' || data[i] == '\n'))
                ++i;
            m_pos = m_start + i;
            if (i < n)
                return eol;
        }
        return eol < 0 ? m_pos : eol;
    }
    std::string const& getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_pos; }
    void seek(qpdf_offset_t offset, int whence) override
    {
        const qpdf_offset_t base = whence == SEEK_END ? m_size : whence == SEEK_CUR ? m_pos : 0;
        if (base + offset < 0)
            throw std::runtime_error(m_name + ": a position before the start of the file");
        m_pos = base + offset;
    }
    void rewind() override { m_pos = 0; }
    size_t read(char* buffer, size_t length) override
    {
        last_offset = m_pos;
        size_t done = 0;
        while (done < length && m_pos < m_size) {
            load(m_pos);
            const size_t n = std::min<size_t>(length - done, size_t(m_start + m_block.size() - m_pos));
            std::memcpy(buffer + done, m_block.constData() + (m_pos - m_start), n);
            done += n;
            m_pos += qpdf_offset_t(n);
        }
        return done;
    }
    void unreadCh(char) override
    {
        if (m_pos > 0)
            --m_pos;
    }

private:
    // The block that holds `at`, a position inside the file.
    void load(qpdf_offset_t at)
    {
        if (at >= m_start && at < m_start + m_block.size())
            return;
        m_start = at - at % kBlock;
        const qint64 want = std::min<qint64>(kBlock, m_size - m_start);
        m_block.resize(want);
        if (!m_file.seek(m_start) || m_file.read(m_block.data(), want) != want) {
            m_block.clear();
            throw std::runtime_error(m_name + ": the file could not be read");
        }
    }

    static constexpr qint64 kBlock = 64 << 10;
    std::string m_name;
    QFile m_file;
    qint64 m_size = 0;
    qpdf_offset_t m_pos = 0;
    QByteArray m_block;
    qint64 m_start = 0;
};

// The parts of an open file, read where they lie.
FileParts partsOfFile(QFile& file)
{
    return {file.size(), [&file](qint64 at, qint64 length) {
                return length > 0 && file.seek(at) ? file.read(length) : QByteArray();
            }};
}

} // namespace

QString PdfSigner::appendedUpdateFault(const QString& updated, const QString& onDisk)
{
    QFile before(onDisk);
    QFile after(updated);
    if (!before.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !after.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QStringLiteral("the update could not be read back");
    const FileParts was = partsOfFile(before);
    const FileParts now = partsOfFile(after);
    if (now.size == was.size)
        return {};
    const qint64 base = offsetBase(was);
    const qint64 last = findStartXref(now);
    if (now.size < was.size || last < 0 || last + base < was.size || last + base >= now.size)
        return QStringLiteral("the update's cross-reference section is not the last one");
    // The section and what follows it are the update's own: its trailer or its stream's
    // dictionary names the section before it.
    const QByteArray section = now.read(last + base, now.size - last - base);
    const qsizetype prev = section.indexOf("/Prev");
    if (prev < 0 || numberAfter(section, prev + 5) != findStartXref(was))
        return QStringLiteral("the update does not follow the file's last cross-reference section");
    return {};
}

bool PdfSigner::minimalUpdateTail(const QString& onDisk, const QString& saved, bool extendsOnDisk,
                                  const QByteArray& password, QByteArray* update, qint64* onDiskSize, QString* error,
                                  const PdfSigner::Adjust& adjust)
{
    QFile file(onDisk);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("the file on disk could not be read");
        return false;
    }
    const FileParts parts = partsOfFile(file);
    try {
        QPDF before;
        QPDF after;
        before.setSuppressWarnings(true);
        after.setSuppressWarnings(true);
        const char* pw = password.isEmpty() ? nullptr : password.constData();
        before.processInputSource(std::make_shared<BlockFile>(onDisk), pw);
        after.processInputSource(std::make_shared<BlockFile>(saved), pw);
        QFile savedFile(saved);
        const bool readable = savedFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const FileParts savedParts = partsOfFile(savedFile);
        if (!buildUpdate(before, after, parts, extendsOnDisk && readable ? &savedParts : nullptr, update, error, adjust))
            return false;
    } catch (const std::exception& e) {
        return failedWith(e, error);
    }
    *onDiskSize = parts.size;
    return true;
}

bool PdfSigner::minimalUpdateFile(const QString& onDisk, const QString& saved, bool extendsOnDisk,
                                  const QByteArray& password, QIODevice& out, QString* error,
                                  const PdfSigner::Adjust& adjust)
{
    QByteArray update;
    qint64 size = 0;
    if (!minimalUpdateTail(onDisk, saved, extendsOnDisk, password, &update, &size, error, adjust))
        return false;
    // The file on disk goes first, byte for byte, through a buffer of fixed size; every byte of it
    // read and taken, or the update is not made.
    QFile file(onDisk);
    QByteArray buffer(kCopyBlock, Qt::Uninitialized);
    qint64 copied = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && file.size() == size ? 0 : -1;
    while (copied >= 0 && copied < size) {
        const qint64 got = file.read(buffer.data(), qMin<qint64>(buffer.size(), size - copied));
        copied = got > 0 && out.write(buffer.constData(), got) == got ? copied + got : -1;
    }
    if (copied != size || out.write(update) != update.size()) {
        *error = QStringLiteral("the file on disk could not be copied: %1").arg(out.errorString());
        return false;
    }
    return true;
}
