#include "PdfSigner.h"
#include "PdfSigner_p.h"

#include "Log.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <QCryptographicHash>
#include <QFile>

#include <climits>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

using namespace IncrementalUpdate;

namespace {

constexpr int kMaxDepth = 64;
// The bytes of the file on disk copied at a time.
constexpr qsizetype kCopyBlock = 1 << 20;

// Hashes decoded stream data as qpdf produces it, so no decoded stream is held in memory.
class HashPipeline final : public Pipeline
{
public:
    HashPipeline() : Pipeline("canonical stream digest", nullptr) {}
    void write(unsigned char const* data, size_t len) override
    {
        m_hash.addData(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(len)));
    }
    void finish() override {}
    QByteArray hex() const { return m_hash.result().toHex(); }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

QByteArray bufferBytes(const std::shared_ptr<Buffer>& buffer)
{
    if (!buffer || buffer->getSize() == 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

QByteArray dictionaryEntries(QPDFObjectHandle dict, int depth, bool* cut, bool skipStreamKeys)
{
    QByteArray text;
    for (const std::string& key : dict.getKeys()) {   // std::set: ascending byte order
        if (skipStreamKeys && (key == "/Length" || key == "/Filter" || key == "/DecodeParms"))
            continue;
        QPDFObjectHandle value = dict.getKey(key);
        if (value.isNull())
            continue;
        text += QByteArray::fromStdString(key) + ' ' + canonicalObjectText(value, depth + 1, cut) + ' ';
    }
    return text;
}

QByteArray streamDigest(QPDFObjectHandle stream, int depth, bool* cut)
{
    HashPipeline decoded;
    bool attempted = false;
    bool ok = false;
    try {
        ok = stream.pipeStreamData(&decoded, &attempted, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok && attempted)
        return decoded.hex();
    // Not decodable at the general level (a DCT picture, a damaged stream): the raw bytes and the
    // filters that interpret them decide.
    QPDFObjectHandle dict = stream.getDict();
    return "raw" + QCryptographicHash::hash(bufferBytes(stream.getRawStreamData()), QCryptographicHash::Sha256).toHex()
           + canonicalObjectText(dict.getKey("/Filter"), depth + 1, cut)
           + canonicalObjectText(dict.getKey("/DecodeParms"), depth + 1, cut);
}

// Whether `object` of the save differs from the object with its number and generation on disk.
bool changed(QPDF& onDisk, QPDFObjectHandle object)
{
    QPDFObjectHandle old = onDisk.getObject(object.getObjectID(), object.getGeneration());
    if (old.isNull())
        return true;
    bool cut = false;
    if (canonicalObjectText(old, 0, &cut) != canonicalObjectText(object, 0, &cut))
        return true;
    // Below the cut-off depth the canonical texts see nothing, and a change there would be lost
    // with the user's edit. qpdf's own text of both objects covers what was cut (stream data is
    // already in the digest); it may count a mere change of notation, which costs one object.
    return cut && old.unparseResolved() != object.unparseResolved();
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
    std::vector<std::tuple<QPDFObjectHandle, QPDFObjectHandle, int>> work{
        {old.isStream() ? old.getDict() : old, saved.isStream() ? saved.getDict() : saved, 0}};
    auto pair = [&](QPDFObjectHandle a, QPDFObjectHandle b, int depth, auto put) {
        if (a.isInteger() && b.isInteger()) {
            const long long v = a.getIntValue();
            if ((v < INT_MIN || v > INT_MAX) && b.getIntValue() == cutTo32(v)) {
                put(QPDFObjectHandle::newInteger(v));
                restored = true;
            }
        } else if (depth < kMaxDepth && !a.isIndirect() && !b.isIndirect()
                   && ((a.isArray() && b.isArray()) || (a.isDictionary() && b.isDictionary()))) {
            work.emplace_back(a, b, depth + 1);
        }
    };
    while (!work.empty()) {
        auto [a, b, depth] = work.back();
        work.pop_back();
        if (a.isDictionary()) {
            for (const std::string& key : a.getKeys())
                pair(a.getKey(key), b.getKey(key), depth, [&b, &key](QPDFObjectHandle v) { b.replaceKey(key, v); });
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

void appendObject(OffsetMap& map, QByteArray& out, QPDFObjectHandle object)
{
    beginObject(map, out, object.getObjectID(), object.getGeneration());
    if (object.isStream()) {
        const QByteArray raw = bufferBytes(object.getRawStreamData());
        QPDFObjectHandle dict = object.getDict().shallowCopy();
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(raw.size()));
        out += QByteArray::fromStdString(dict.unparseResolved()) + "\nstream\n" + raw + "\nendstream\nendobj\n";
    } else {
        out += QByteArray::fromStdString(object.unparseResolved()) + "\nendobj\n";
    }
}

// The objects the saved document refers to, from its trailer on: objects that were made and let
// go again (an undone insert, an undone comment) are in the saved copy's table but not here. The
// walk keeps its own work list, so no depth of references reaches the stack.
std::set<QPDFObjGen> reachable(QPDF& pdf)
{
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> work{pdf.getTrailer()};
    while (!work.empty()) {
        QPDFObjectHandle object = work.back();
        work.pop_back();
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second)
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

QByteArray canonicalObjectText(QPDFObjectHandle object, int depth, bool* cut)
{
    if (depth > kMaxDepth) {
        if (cut)
            *cut = true;
        return "...";
    }
    if (depth > 0 && object.isIndirect())
        return QByteArray::number(object.getObjectID()) + ' ' + QByteArray::number(object.getGeneration()) + " R";
    if (object.isNumber())
        return QByteArray::number(object.getNumericValue(), 'g', 10);
    if (object.isArray()) {
        QByteArray text = "[";
        for (QPDFObjectHandle& item : object.getArrayAsVector())
            text += canonicalObjectText(item, depth + 1, cut) + ' ';
        return text + ']';
    }
    if (object.isStream()) {
        return "<<" + dictionaryEntries(object.getDict(), depth, cut, true) + ">>stream:"
               + streamDigest(object, depth, cut);
    }
    if (object.isDictionary())
        return "<<" + dictionaryEntries(object, depth, cut, false) + ">>";
    if (object.isString())
        return '(' + QByteArray::fromStdString(object.getStringValue()).toHex() + ')';
    return QByteArray::fromStdString(object.unparse());
}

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

// The objects of `after` that lie where the same objects lie in `before`, for a saved file that
// begins with the file on disk byte for byte: their bytes are the same bytes, so they did not
// change. An object in an object stream counts only when that stream lies where it did too.
std::set<QPDFObjGen> unmovedObjects(QPDF& before, QPDF& after)
{
    const std::map<QPDFObjGen, QPDFXRefEntry> old = before.getXRefTable();
    const std::map<QPDFObjGen, QPDFXRefEntry> now = after.getXRefTable();
    auto samePlace = [&](const QPDFObjGen& object) {
        const auto was = old.find(object);
        const auto is = now.find(object);
        return was != old.end() && is != now.end() && std::get<0>(placeOf(is->second)) != 0
               && placeOf(was->second) == placeOf(is->second);
    };
    std::set<QPDFObjGen> unmoved;
    for (const auto& [object, entry] : now) {
        if (samePlace(object) && (entry.getType() != 2 || samePlace(QPDFObjGen(entry.getObjStreamNumber(), 0))))
            unmoved.insert(object);
    }
    return unmoved;
}

// The update that brings the file read in `onDisk` (loaded in `before`) to the content of `after`,
// for appending after the file: *update holds its bytes, empty when nothing changed. Offsets in it
// count from the file's start, as if it were already appended. qpdf exceptions pass to the caller.
// With `extendsOnDisk` the saved file begins with the file on disk, and objects that lie where they
// lay there are taken as unchanged without reading them (unless `adjust` may have changed them).
bool buildUpdate(QPDF& before, QPDF& after, const FileParts& onDisk, bool extendsOnDisk, QByteArray* update,
                 QString* error, const std::function<void(QPDF& onDisk, QPDF& saved)>& adjust)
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
    const std::set<QPDFObjGen> unmoved = extendsOnDisk && !adjust ? unmovedObjects(before, after) : std::set<QPDFObjGen>();
    if (adjust)
        adjust(before, after);

    // Positions in `result` are past the file's end by onDisk.size.
    QByteArray result;
    const QByteArray last = onDisk.read(onDisk.size - 1, 1);
    if (last != "\n" && last != "\r")
        result += '\n';
    OffsetMap map;
    // /Size is one more than the highest object number in the file once updated: the objects
    // of the update count, not the free or structural numbers the saved copy left unwritten.
    int highest = 0;
    const std::set<QPDFObjGen> referred = reachable(after);
    for (QPDFObjectHandle& object : after.getAllObjects()) {
        if (object.isNull() || isFileStructure(object) || unmoved.count(object.getObjGen()) > 0
            || !referred.count(object.getObjGen()) || !changedBeyondCutIntegers(before, object))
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
                              const std::function<void(QPDF& onDisk, QPDF& saved)>& adjust)
{
    try {
        QPDF before;
        QPDF after;
        SignatureRead::openDocument(before, onDisk, password);
        SignatureRead::openDocument(after, saved, password);
        QByteArray update;
        if (!buildUpdate(before, after, partsOf(onDisk), false, &update, error, adjust))
            return false;
        *out = onDisk + update;
        return true;
    } catch (const std::exception& e) {
        return failedWith(e, error);
    }
}

namespace {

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
                                  const std::function<void(QPDF& onDisk, QPDF& saved)>& adjust)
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
        before.processFile(QFile::encodeName(onDisk).constData(), pw);
        after.processFile(QFile::encodeName(saved).constData(), pw);
        if (!buildUpdate(before, after, parts, extendsOnDisk, update, error, adjust))
            return false;
    } catch (const std::exception& e) {
        return failedWith(e, error);
    }
    *onDiskSize = parts.size;
    return true;
}

bool PdfSigner::minimalUpdateFile(const QString& onDisk, const QString& saved, bool extendsOnDisk,
                                  const QByteArray& password, QIODevice& out, QString* error,
                                  const std::function<void(QPDF& onDisk, QPDF& saved)>& adjust)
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
