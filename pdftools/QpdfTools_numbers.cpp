#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

// Integers outside the 32-bit range, and reals with more digits than single precision keeps. The
// rendering library reads every integer into 32 bits and every real into a float, so a document it
// writes out holds another number where the file held /MaxLen 2147483648 (it writes -2147483648)
// or a MediaBox of 595.303937007874 (it writes 595.30394). qpdf reads integers into 64 bits and
// keeps a real's digits: these functions find such numbers in the file as qpdf reads it and put
// them back into a saved copy in the very places the library cut them.

namespace QpdfTools {
namespace {

// A field's /MaxLen or a stream's /Length nests one or two levels below its object; deeper values
// are still found, down to this depth.
constexpr int kDeepest = 64;
// Backwards from an integer beyond 64 bits, how far its object's header is looked for.
constexpr qsizetype kHeaderReach = 1 << 20;

bool pdfSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool pdfDelimiter(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0';
}

bool tokenEdge(char c)
{
    return pdfSpace(c) || pdfDelimiter(c);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A float holds any decimal number of this many significant digits; a real written with more may
// read back as another number once the library has held it.
constexpr int kFloatDigits = 6;

// The significant digits of a real's text: its digits without the zeros that lead them.
int significantDigits(std::string_view text)
{
    int digits = 0;
    for (char c : text) {
        if (isDigit(c) && (digits > 0 || c != '0'))
            ++digits;
    }
    return digits;
}

// Integers beyond 64 bits named one by one; a file holding more counts as holding one in an
// unknown object.
constexpr qsizetype kMostBeyond64 = 1000;

// The number N of the last "N G obj" header that ends before `at` and after `from`, or -1; 0 when
// none is within kHeaderReach.
int objectBefore(const char* data, qsizetype at, qsizetype from)
{
    const qsizetype reach = std::max<qsizetype>(0, at - kHeaderReach);
    const qsizetype stop = std::max(reach, from);
    for (qsizetype i = at - 3; i >= stop; --i) {
        if (std::memcmp(data + i, "obj", 3) != 0 || (i > 0 && !pdfSpace(data[i - 1])))
            continue;
        qsizetype j = i - 1;
        while (j >= stop && pdfSpace(data[j]))
            --j;
        while (j >= stop && isDigit(data[j]))   // the generation
            --j;
        if (j < stop || !pdfSpace(data[j]))
            continue;
        while (j >= stop && pdfSpace(data[j]))
            --j;
        const qsizetype end = j + 1;
        while (j >= stop && isDigit(data[j]))
            --j;
        if (end - (j + 1) < 1 || end - (j + 1) > 9)
            continue;
        return QByteArray(data + j + 1, end - (j + 1)).toInt();
    }
    return stop > reach ? -1 : 0;
}

// Backwards from a stream's keyword, how far its dictionary's /Length is looked for.
constexpr qsizetype kDictionaryReach = 4096;

// Past the "endstream" of the stream whose keyword "stream" is at `at`, found by the length its
// dictionary gives when that is a number and "endstream" stands right after that many bytes; `at`
// otherwise. The data itself is not read: a file of pictures is mostly stream data, which a pass
// would otherwise bring into memory page by page.
qsizetype pastStreamData(const char* data, qsizetype size, qsizetype at)
{
    const QByteArrayView before(data + std::max<qsizetype>(0, at - kDictionaryReach),
                                std::min(at, kDictionaryReach));
    qsizetype key = before.size();
    // The nearest /Length key itself, not /Length1 of a font program.
    do {
        key = before.lastIndexOf(QByteArrayView("/Length"), key - 1);
    } while (key >= 0 && key + 7 < before.size() && !tokenEdge(before[key + 7]));
    if (key < 0)
        return at;
    qsizetype j = key + 7;
    while (j < before.size() && pdfSpace(before[j]))
        ++j;
    qsizetype digits = j;
    while (digits < before.size() && isDigit(before[digits]))
        ++digits;
    if (digits == j || digits - j > 12)
        return at;
    const qint64 length = before.sliced(j, digits - j).toLongLong();
    // An indirect length ("5 0 R") is looked for by the search for "endstream".
    qsizetype next = digits;
    while (next < before.size() && pdfSpace(before[next]))
        ++next;
    if (next < before.size() && isDigit(before[next]))
        return at;
    qsizetype start = at + 6;
    if (start < size && data[start] == '\r')
        ++start;
    if (start < size && data[start] == '\n')
        ++start;
    if (length > size - start)
        return at;
    qsizetype end = start + qsizetype(length);
    for (int eol = 0; eol < 2 && end < size && (data[end] == '\r' || data[end] == '\n'); ++eol)
        ++end;
    return QByteArrayView(data + end, std::min<qsizetype>(size - end, 9)) == QByteArrayView("endstream") ? end + 9 : at;
}

// The longest string a pass skips as one; a longer one (an unbalanced parenthesis of a damaged
// file) is read on as other bytes.
constexpr qsizetype kMostStringBytes = 16 << 20;

// Where the string, comment or stream data starting at `i` ends (numbers in them are no numbers
// of the file's objects), or `i` when none starts there.
qsizetype pastNonNumbers(const char* data, qsizetype size, qsizetype i)
{
    const qsizetype most = std::min(size, i + kMostStringBytes);
    switch (data[i]) {
    case '%':
        while (i < size && data[i] != '\n' && data[i] != '\r')
            ++i;
        return i;
    case '<': {
        if (i + 1 < size && data[i + 1] == '<')
            return i + 2;
        const void* end = std::memchr(data + i, '>', size_t(most - i));
        return end ? static_cast<const char*>(end) - data + 1 : i;
    }
    case '(': {
        int depth = 0;
        for (qsizetype j = i; j < most; ++j) {
            if (data[j] == '\\')
                ++j;
            else if (data[j] == '(')
                ++depth;
            else if (data[j] == ')' && --depth == 0)
                return j + 1;
        }
        return i;
    }
    case 's': {
        const QByteArrayView rest(data + i, size - i);
        if ((i > 0 && !tokenEdge(data[i - 1])) || !rest.startsWith(QByteArrayView("stream"))
            || (rest.size() > 6 && rest[6] != '\r' && rest[6] != '\n'))
            return i;
        const qsizetype past = pastStreamData(data, size, i);
        if (past > i)
            return past;
        const qsizetype end = rest.indexOf(QByteArrayView("endstream"), 6);
        return end < 0 ? i : i + end + 9;
    }
    default:
        return i;
    }
}

// What one pass over a file's bytes tells: whether it may hold an integer outside 32 bits (a run
// of digits standing alone as a token, too long for 32 bits) or a real with more digits than a
// float keeps, whether it has object streams (whose
// compressed objects no pass over the bytes sees), and the integers beyond 64 bits, which qpdf
// cannot read either, with the object they stand in.
struct ByteScan {
    bool candidates = false;
    bool objectStreams = false;
    QList<WideNumber> beyond64;
};

ByteScan scanBytes(const char* data, qsizetype size)
{
    ByteScan scan;
    // The header before the last integer beyond 64 bits: the next one looks back only that far.
    qsizetype lastAt = 0;
    int lastObject = 0;
    for (qsizetype i = 0; i < size;) {
        if (!isDigit(data[i])) {
            // An object stream's dictionary, never inside stream data itself.
            if (data[i] == '/' && !scan.objectStreams && i + 7 <= size && std::memcmp(data + i, "/ObjStm", 7) == 0
                && (i + 7 == size || tokenEdge(data[i + 7])))
                scan.objectStreams = true;
            const qsizetype past = pastNonNumbers(data, size, i);
            i = past > i ? past : i + 1;
            continue;
        }
        const qsizetype start = i;
        while (i < size && isDigit(data[i]))
            ++i;
        // A real: digits with a point among or before them.
        const bool pointBefore = start > 0 && data[start - 1] == '.';
        if (pointBefore || (i < size && data[i] == '.')) {
            qsizetype begin = pointBefore ? start - 1 : start;
            while (begin > 0 && isDigit(data[begin - 1]))
                --begin;
            if (!pointBefore) {
                ++i;
                while (i < size && isDigit(data[i]))
                    ++i;
            }
            const qsizetype sign = begin > 0 && (data[begin - 1] == '-' || data[begin - 1] == '+') ? 1 : 0;
            const bool alone = (begin - sign == 0 || tokenEdge(data[begin - sign - 1])) && (i == size || tokenEdge(data[i]));
            if (alone && significantDigits(std::string_view(data + begin, size_t(i - begin))) > kFloatDigits)
                scan.candidates = true;
            continue;
        }
        const bool negative = start > 0 && data[start - 1] == '-';
        const qsizetype sign = start > 0 && (data[start - 1] == '-' || data[start - 1] == '+') ? 1 : 0;
        const bool standsAlone = (start - sign == 0 || tokenEdge(data[start - sign - 1]))
                                 && (i == size || tokenEdge(data[i]));
        qsizetype first = start;
        while (first < i - 1 && data[first] == '0')
            ++first;
        const qsizetype digits = i - first;
        if (!standsAlone || digits < 10)
            continue;
        const QByteArray text(data + first, digits);
        const QByteArray limit32 = negative ? "2147483648" : "2147483647";
        if (digits == 10 && text <= limit32)
            continue;
        scan.candidates = true;
        const QByteArray limit64 = negative ? "9223372036854775808" : "9223372036854775807";
        if ((digits > 19 || (digits == 19 && text > limit64)) && scan.beyond64.size() <= kMostBeyond64) {
            const int object = objectBefore(data, start, lastAt);
            lastObject = object >= 0 ? object : lastObject;
            lastAt = start;
            WideNumber number;
            number.object = scan.beyond64.size() < kMostBeyond64 ? lastObject : 0;
            number.digits = (negative ? "-" : "") + text;
            number.keepable = false;
            scan.beyond64.append(number);
        }
    }
    return scan;
}

bool outside32(long long v)
{
    return v < INT_MIN || v > INT_MAX;
}

// What the rendering library reads for `v`: its lowest 32 bits as a signed number.
long long cutTo32(long long v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// Every integer outside 32 bits and every real with more digits than a float keeps within
// `object` (the dictionary of a stream), direct values only:
// a reference leads to an object that is looked at on its own. The walk keeps its own work list;
// each value keeps the index of its container's entry there, so a path is spelled out only for a
// number found.
void collect(QPDFObjectHandle object, QPDFObjGen where, QList<WideNumber>* out)
{
    struct Item {
        QPDFObjectHandle value;
        qsizetype parent;     // index in `seen`, -1 for the object itself
        std::string step;     // its key or index there
        int depth;
    };
    std::vector<Item> seen{{object.isStream() ? object.getDict() : object, -1, {}, 0}};
    std::vector<qsizetype> work{0};
    while (!work.empty()) {
        const qsizetype at = work.back();
        work.pop_back();
        QPDFObjectHandle value = seen[size_t(at)].value;
        const int depth = seen[size_t(at)].depth;
        const bool container = at == 0 || !value.isIndirect();
        const bool integer = value.isInteger();
        if (integer || value.isReal()) {
            const std::string real = integer ? std::string() : value.getRealValue();
            if (integer ? !outside32(value.getIntValue()) : significantDigits(real) <= kFloatDigits)
                continue;
            QList<QByteArray> path;
            for (qsizetype i = at; seen[size_t(i)].parent >= 0; i = seen[size_t(i)].parent)
                path.prepend(QByteArray::fromStdString(seen[size_t(i)].step));
            out->append({where.getObj(), where.getGen(), path,
                         integer ? QByteArray::number(value.getIntValue()) : QByteArray::fromStdString(real), true,
                         !integer});
        } else if (container && depth < kDeepest && value.isArray()) {
            const int n = value.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                seen.push_back({value.getArrayItem(i), at, std::to_string(i), depth + 1});
                work.push_back(qsizetype(seen.size()) - 1);
            }
        } else if (container && depth < kDeepest && value.isDictionary()) {
            for (const std::string& key : value.getKeys()) {
                seen.push_back({value.getKey(key), at, key, depth + 1});
                work.push_back(qsizetype(seen.size()) - 1);
            }
        }
    }
}

// The value at `path` below `object`, or a null handle; *parent gets the container that holds it
// (null for the object itself).
QPDFObjectHandle valueAt(QPDFObjectHandle object, const QList<QByteArray>& path, QPDFObjectHandle* parent)
{
    QPDFObjectHandle value = object.isStream() ? object.getDict() : object;
    *parent = QPDFObjectHandle::newNull();
    for (const QByteArray& step : path) {
        *parent = value;
        if (value.isDictionary()) {
            value = value.getKey(step.toStdString());
        } else if (value.isArray()) {
            bool ok = false;
            const int index = step.toInt(&ok);
            if (!ok || index < 0 || index >= value.getArrayNItems())
                return QPDFObjectHandle::newNull();
            value = value.getArrayItem(index);
        } else {
            return QPDFObjectHandle::newNull();
        }
    }
    return value;
}

// The most bytes an object stream may decode to for its objects to be looked at, as much as a
// page's content may: a few kilobytes that inflate past it are not unpacked.
constexpr size_t kMostPackedBytes = size_t(256) << 20;

// Adds what `part` found to `whole`, within kMostBeyond64 named numbers.
void addScan(ByteScan* whole, const ByteScan& part)
{
    whole->candidates = whole->candidates || part.candidates;
    for (WideNumber number : part.beyond64) {
        if (whole->beyond64.size() > kMostBeyond64)
            return;
        number.object = whole->beyond64.size() < kMostBeyond64 ? number.object : 0;
        whole->beyond64.append(number);
    }
}

// The next "number offset" pair of an object stream's header at *at (before `end`): false when
// none reads there.
bool headerPair(const char** at, const char* end, long long* number, long long* offset)
{
    for (long long* value : {number, offset}) {
        while (*at < end && pdfSpace(**at))
            ++*at;
        const char* digits = *at;
        *value = 0;
        while (*at < end && isDigit(**at) && *at - digits < 10)
            *value = *value * 10 + (*(*at)++ - '0');
        if (*at == digits || (*at < end && !pdfSpace(**at)))
            return false;
    }
    return true;
}

// The same pass over each of the `count` objects packed in `data`, the decoded bytes of an object
// stream whose first object starts at `first`: its header pairs each object's number with its
// offset from there, in increasing order. An object followed by one at no greater offset is read
// to the end, and what it holds counts as in an unknown object. A header that does not read so
// leaves the rest unseen, as qpdf leaves it unread.
void scanObjectStream(const std::string& data, long long first, long long count, ByteScan* scan)
{
    const qsizetype size = qsizetype(data.size());
    if (first < 0 || first > size)
        return;
    const char* at = data.data();
    const char* end = data.data() + first;
    long long number = 0;
    long long offset = 0;
    bool more = count > 0 && headerPair(&at, end, &number, &offset);
    for (long long k = 0; more && number <= INT_MAX && offset <= size - first; ++k) {
        long long nextNumber = 0;
        long long nextOffset = 0;
        more = k + 1 < count && headerPair(&at, end, &nextNumber, &nextOffset);
        const bool ordered = more && nextOffset > offset && nextOffset <= size - first;
        const qsizetype from = qsizetype(first + offset);
        const qsizetype to = ordered ? qsizetype(first + nextOffset) : size;
        ByteScan part = scanBytes(data.data() + from, to - from);
        for (qsizetype i = 0; i < part.beyond64.size(); ++i)
            part.beyond64[i].object = i < kMostBeyond64 && (ordered || !more) ? int(number) : 0;
        addScan(scan, part);
        number = nextNumber;
        offset = nextOffset;
    }
}

// The same pass over the objects packed in object streams, whose bytes no pass over the file
// sees. The numbers of the object streams that decode past kMostPackedBytes go to *unread: their
// objects are not read at all.
ByteScan scanPacked(QPDF& pdf, std::set<int>* unread)
{
    ByteScan scan;
    std::set<int> streams;
    for (const auto& [objGen, entry] : pdf.getXRefTable()) {
        if (entry.getType() == 2)
            streams.insert(entry.getObjStreamNumber());
    }
    for (const int number : streams) {
        QPDFObjectHandle stream = pdf.getObject(number, 0);
        if (!stream.isStream())
            continue;
        CappedSink sink(kMostPackedBytes);
        bool decoded = false;
        try {
            decoded = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true);
        } catch (const std::length_error&) {
        }
        if (sink.over()) {
            unread->insert(number);
            continue;
        }
        QPDFObjectHandle first = stream.getDict().getKey("/First");
        QPDFObjectHandle count = stream.getDict().getKey("/N");
        if (decoded && first.isInteger() && count.isInteger())
            scanObjectStream(sink.data(), first.getIntValue(), count.getIntValue(), &scan);
    }
    return scan;
}

QList<WideNumber> wideNumbersIn(QPDF& pdf, const std::set<int>& unread)
{
    QList<WideNumber> found;
    for (const auto& [objGen, entry] : pdf.getXRefTable()) {
        if (entry.getType() == 0 || (entry.getType() == 2 && unread.count(entry.getObjStreamNumber()) > 0))
            continue;
        QPDFObjectHandle object = pdf.getObject(objGen);
        if (!object.isNull())
            collect(object, objGen, &found);
    }
    return found;
}

} // namespace

QList<WideNumber> wideNumbers(const QString& path, const QByteArray& bytes, const QByteArray& password,
                              QString* error)
{
    QFile file(path);
    const char* data = bytes.constData();
    qsizetype size = bytes.size();
    if (!path.isEmpty()) {
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("%1 could not be read").arg(path);
            return {};
        }
        size = file.size();
        data = size > 0 ? reinterpret_cast<const char*>(file.map(0, size)) : "";
        if (!data) {
            if (error)
                *error = QStringLiteral("%1 could not be read").arg(path);
            return {};
        }
    }
    const ByteScan scan = scanBytes(data, size);
    if (!scan.candidates && !scan.objectStreams)
        return {};
    // A run of digits beyond 64 bits may also be the inside of a string; qpdf tells a number when
    // it cannot convert it. When qpdf cannot read the file at all, each counts.
    QList<WideNumber> beyond64 = scan.beyond64;
    QList<WideNumber> found = guarded(reportQpdfError, QStringLiteral("numbers of %1").arg(path), error, [&] {
        QPDF pdf;
        loadBytesOrFile(pdf, path.isEmpty() ? bytes : QByteArray(), path, password);
        // Most files with object streams hold no such number: their objects are read only when
        // the streams' bytes show a candidate.
        std::set<int> unread;
        const ByteScan packed = scan.objectStreams ? scanPacked(pdf, &unread) : ByteScan();
        QList<WideNumber> numbers;
        if (scan.candidates || packed.candidates)
            numbers = wideNumbersIn(pdf, unread);
        std::string warnings;
        for (const QPDFExc& warning : pdf.getWarnings())
            warnings += warning.getMessageDetail() + '\n';
        beyond64.removeIf([&warnings](const WideNumber& n) {
            const QByteArray digits = n.digits.startsWith('-') ? n.digits.mid(1) : n.digits;
            return warnings.find(digits.toStdString() + " to 64-bit integer") == std::string::npos;
        });
        // qpdf reads no further objects of an object stream once one fails; the pass over them
        // skipped their strings and comments, which is all the check above tells apart.
        ByteScan all;
        all.beyond64 = beyond64;
        addScan(&all, packed);
        beyond64 = all.beyond64;
        return numbers;
    });
    return found + beyond64;
}

WideNumberRestore restoreWideNumbers(QPDF& copy, const QList<WideNumber>& numbers, qint64 keptPrefix)
{
    WideNumberRestore result;
    std::map<QPDFObjGen, QPDFXRefEntry> table;
    for (const WideNumber& number : numbers) {
        if (!number.keepable && number.object == 0) {
            if (result.lost.isEmpty())
                result.lost = number.digits;
            continue;
        }
        if (!number.keepable) {
            // Kept only where the copy still reads the object from the file's own bytes.
            if (table.empty())
                table = copy.getXRefTable();
            const auto entry = table.lower_bound(QPDFObjGen(number.object, 0));
            if (entry == table.end() || entry->first.getObj() != number.object || entry->second.getType() == 0)
                continue;   // gone from the document
            qint64 offset = entry->second.getType() == 1 ? entry->second.getOffset() : -1;
            if (entry->second.getType() == 2) {
                const auto holder = table.find(QPDFObjGen(entry->second.getObjStreamNumber(), 0));
                offset = holder != table.end() && holder->second.getType() == 1 ? holder->second.getOffset() : -1;
            }
            QByteArray& kept = offset < 0 || offset >= keptPrefix ? result.lost : result.inPrefix;
            if (kept.isEmpty())
                kept = number.digits;
            continue;
        }
        QPDFObjectHandle object = copy.getObject(number.object, number.generation);
        if (object.isNull())
            continue;
        QPDFObjectHandle parent;
        QPDFObjectHandle value = valueAt(object, number.path, &parent);
        QPDFObjectHandle written;
        if (number.real) {
            // The library's float of the file's real, as it wrote it (maybe without a point): the
            // digits go back. Another number is the person's.
            const std::string digits = number.digits.toStdString();
            if (!value.isNumber() || (value.isReal() && value.getRealValue() == digits)
                || float(value.getNumericValue()) != float(number.digits.toDouble()))
                continue;
            written = QPDFObjectHandle::newReal(digits);
        } else {
            bool ok = false;
            const long long wanted = number.digits.toLongLong(&ok);
            // A number the person changed or removed is theirs; only the library's cut is undone.
            if (!ok || !value.isInteger() || value.getIntValue() == wanted || value.getIntValue() != cutTo32(wanted))
                continue;
            written = QPDFObjectHandle::newInteger(wanted);
            ++result.integers;
        }
        if (number.path.isEmpty())
            copy.replaceObject(number.object, number.generation, written);
        else if (parent.isDictionary())
            parent.replaceKey(number.path.last().toStdString(), written);
        else
            parent.setArrayItem(number.path.last().toInt(), written);
        ++result.restored;
    }
    return result;
}

bool keepWideNumbers(const QString& in, const QString& out, const QByteArray& password,
                     const QList<WideNumber>& numbers, qint64 keptPrefix, bool* changed, QByteArray* lost,
                     QString* error, bool* realsOnly)
{
    *changed = false;
    lost->clear();
    if (realsOnly)
        *realsOnly = false;
    return guarded(reportQpdfError, QStringLiteral("keeping the numbers of %1").arg(in), error, [&] {
        QPDF pdf;
        loadFile(pdf, in, password);
        const WideNumberRestore restore = restoreWideNumbers(pdf, numbers, keptPrefix);
        // Written whole, the copy would no longer hold the file's own bytes.
        *lost = restore.lost.isEmpty() && restore.restored > 0 ? restore.inPrefix : restore.lost;
        if (restore.restored > 0 && lost->isEmpty()) {
            writeToFile(pdf, out);
            *changed = true;
            if (realsOnly)
                *realsOnly = restore.integers == 0;
        }
        return true;
    });
}

QByteArray keepWideNumbers(const QByteArray& bytes, const QByteArray& password, const QList<WideNumber>& numbers,
                           QString* error)
{
    return guarded(reportQpdfError, QStringLiteral("keeping the numbers of a copy"), error, [&] {
        QPDF pdf;
        loadBytes(pdf, bytes, password);
        const WideNumberRestore restore = restoreWideNumbers(pdf, numbers, 0);
        if (!restore.lost.isEmpty()) {
            if (error)
                *error = QStringLiteral("the number %1 cannot be kept").arg(QString::fromLatin1(restore.lost));
            return QByteArray();
        }
        return restore.restored > 0 ? writeToBytes(pdf) : bytes;
    });
}

} // namespace QpdfTools
