/*
 * Converts comment records to the bytes of an FDF file and back. writeFdf gives each record an
 * object number from its position and puts appearances and attached files in numbered streams
 * after them. Reading goes through FdfReader: scan first collects all objects and streams it can
 * find, then read locates the annotation list, settles the names that replies refer to, and lets
 * fill build one record at a time. scan has to finish first, since references may point forward in
 * the file. Streams are inflated on request, against a budget shared by the whole file.
 */
#include "CommentFile.h"
#include "CommentFile_p.h"

#include "AnnotUtil.h"
#include "PdfValue.h"

#include <QHash>

#include <map>

// FDF 1.2 comment files, written the way this program writes them and read the way other
// programs write them too: objects found by their headers, without a cross-reference table.

namespace {

// Bounds the work on a file made of endless small objects; headers after this many are ignored and
// the objects found so far are used.
constexpr int kMostHeaders = 199999;

// ---- writing ------------------------------------------------------------------------------

QByteArray number(double v)
{
    return pdfNumber(v).toLatin1();
}

QByteArray numberArray(const double* values, qsizetype count)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += number(values[i]);
    }
    return out + ']';
}

QByteArray numberArray(const QList<double>& values)
{
    return numberArray(values.constData(), values.size());
}

// Pure red becomes [1 0 0]. The alpha value is not written.
QByteArray colorArray(const QColor& c)
{
    const double rgb[3] = {c.redF(), c.greenF(), c.blueF()};
    return numberArray(rgb, 3);
}

// Writes UTF-16 big-endian as hexadecimal with a leading byte order mark, so no character needs
// escaping: "Hi" becomes <FEFF00480069>. A character outside the basic plane takes two units, each
// written as its own four digits.
QByteArray textString(const QString& text)
{
    QByteArray out = "<FEFF";
    for (const QChar unit : text)
        out += QByteArray::number(unit.unicode(), 16).rightJustified(4, '0').toUpper();
    return out + '>';
}

// A byte string of the text's Latin-1 bytes, for strings that are no text but data, such as the
// operators of /DA, which readers parse as bytes.
QByteArray byteString(const QString& text)
{
    return '<' + text.toLatin1().toHex().toUpper() + '>';
}

QByteArray nameObject(const QString& text)
{
    // These characters would end a name or start another token, so they are written as # and two
    // hex digits, like bytes outside the printable range: "My Note" becomes /My#20Note. The # is
    // in the list because it starts an escape itself.
    static const QByteArray kEscaped = "#()<>[]{}/%";
    QByteArray out = "/";
    for (const char c : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 33 || b > 126 || kEscaped.contains(c))
            out += '#' + QByteArray::number(b, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

// ---- reading ------------------------------------------------------------------------------

bool headerSpace(unsigned char c)
{
    // Accepts the Latin-1 bytes 0x85 and 0xa0 as spaces too, so headers separated by them are
    // still found.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0xa0;
}

bool digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// ASCII letters, digits and the underscore, plus the letters of Latin-1; 0xd7 and 0xf7 are left
// out because they are the multiplication and division signs. nextHeader uses this to see whether
// "obj" is the end of a word.
bool wordByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == 0xaa
           || c == 0xb5 || c == 0xba || (c >= 0xc0 && c != 0xd7 && c != 0xf7);
}

// The next object header "N G obj" that starts at `from` or later: its start, its end and N.
bool nextHeader(const QByteArray& b, int from, int* start, int* end, QByteArray* objectNumber)
{
    const int size = int(b.size());
    auto at = [&](int i) { return static_cast<unsigned char>(b[i]); };
    int o = from;
    // Looks for the word "obj" and walks backwards from it. In "12 0 obj" the word is at 5; the
    // steps back over space, digits, space and digits stop at 4, 3, 2 and 0, so the number is the
    // two bytes from 0. The generation must be present but is not returned.
    while ((o = int(b.indexOf("obj", o))) >= 0) {
        const int after = o + 3;
        int i = o;
        auto runBack = [&](bool (*test)(unsigned char)) {
            const int was = i;
            // Never steps before `from`, so a header cannot borrow digits from bytes that the
            // caller has already consumed.
            while (i > from && test(at(i - 1)))
                --i;
            return i != was;
        };
        // The byte after must not continue the word, which rules out "object". In "endobj" the
        // byte before is a letter, so the step over spaces fails and the search moves on.
        if ((after >= size || !wordByte(at(after))) && runBack(headerSpace)) {
            if (runBack(digit) && runBack(headerSpace)) {
                const int numberEnd = i;
                if (runBack(digit)) {
                    *start = i;
                    *end = after;
                    *objectNumber = b.mid(i, numberEnd - i);
                    return true;
                }
            }
        }
        o += 1;
    }
    return false;
}

// One stream as found in the file, kept raw until streamData is asked for it. A filter other than
// FlateDecode is only noted, and such a stream later reads as empty.
struct StreamData {
    QByteArray raw;
    bool flate = false;
    bool unknownFilter = false;
    // Inflated data, once asked for; `tried` is the largest limit tried so far.
    QByteArray inflated;
    bool ok = false;
    bool overCap = false;
    qsizetype tried = -1;
};

class FdfReader {
public:
    // Keeps a reference to the bytes, not a copy, so the array must outlive the reader.
    FdfReader(const QByteArray& bytes) : bytes(bytes) {}

    QList<ImportedComment> read(QString* error, int* dropped);

private:
    void scan();
    void readStream(int objectNumber, const PdfValue& dict, int& pos);
    const PdfValue& resolve(const PdfValue& v) const;
    // The data of stream object `ref` within `cap` bytes; false when over the cap.
    bool streamData(int ref, qsizetype cap, QByteArray* out);
    bool fill(const PdfValue& annot, const QHash<int, QString>& names, ImportedComment& c);

    const QByteArray& bytes;
    // Filled by scan and not changed afterwards, so the references that resolve returns stay valid
    // while records are built.
    std::map<int, PdfValue> objects;
    std::map<int, StreamData> streams;
    PdfParseBudget budget;
    // The last search for "endstream": from where, and where it was found (-1: nowhere after).
    int endstreamFrom = -1;
    int endstreamAt = -1;
    CommentFileDetail::InflateBudget inflateBudget{CommentLimits::kMostInflatedBytes};
};

void FdfReader::scan()
{
    int resume = 0;
    int from = 0;
    int start = 0;
    int end = 0;
    QByteArray objectNumber;
    // The search continues behind whichever is further: the last header or the end of the last
    // parsed value or stream. Text such as "5 0 obj" inside a string or a stream therefore starts
    // no object.
    for (int headers = 0; headers < kMostHeaders && nextHeader(bytes, std::max(from, resume), &start, &end, &objectNumber);
         ++headers) {
        from = end;
        int pos = end;
        PdfValue value;
        parsePdfValue(value, bytes, pos, 0, &budget);
        bool ok = false;
        // A number too large for int falls back to 0, so all such objects share one slot.
        const int number = objectNumber.toInt(&ok, 10);
        const int id = ok ? number : 0;
        // Every byte of a parsed object is its own: no header is looked for inside it again.
        resume = pos;
        int afterToken = pos;
        // readToken moves a copy of the position, so `resume` goes past the keyword only when a
        // stream really follows the value.
        if (readToken(bytes, afterToken) == "stream") {
            readStream(id, value, afterToken);
            resume = afterToken;
        }
        // A later object with the same number replaces the earlier one, which suits files whose
        // changes were appended. The move has to come after readStream, which still reads the
        // dictionary.
        objects[id] = std::move(value);
    }
}

void FdfReader::readStream(int objectNumber, const PdfValue& dict, int& pos)
{
    const int size = int(bytes.size());
    int start = pos;
    // One line end after the keyword belongs to the syntax and not to the data: CR LF, LF alone or
    // CR alone.
    if (start < size && bytes[start] == '\r')
        ++start;
    if (start < size && bytes[start] == '\n')
        ++start;
    StreamData data;
    int dataEnd = -1;
    const PdfValue& length = dict.get("Length");
    // /Length is used only when it is a direct number that stays within the file. A reference or a
    // wrong value leads to the search below.
    if (length.kind == PdfValue::Number && length.number >= 0 && length.number <= double(size - start)) {
        const int n = int(length.number);
        // The length is believed only if the keyword starts close behind it. For a stream from
        // writeFdf the 20 bytes begin with a line feed and the nine letters of "endstream", so the
        // test passes and the data keeps its exact size.
        if (bytes.mid(start + n, 20).contains("endstream"))
            dataEnd = start + n;
    }
    if (dataEnd < 0) {
        // Streams are read front to back, so one search serves every stream before its find.
        if (endstreamFrom < 0 || start < endstreamFrom || (endstreamAt >= 0 && start > endstreamAt)) {
            // A search that finds nothing is remembered as well: a later start does not repeat it,
            // which keeps a file with many unterminated streams from being scanned to its end each
            // time.
            endstreamFrom = start;
            endstreamAt = int(bytes.indexOf("endstream", start));
        }
        const int found = endstreamAt;
        // Without a closing keyword the stream counts as empty, and scanning goes on from its
        // start.
        dataEnd = found < 0 ? start : found;
        if (found >= 0) {
            // In a searched stream the line ends before the keyword cannot be told from data, so
            // all of them are dropped. Data found by its length is not trimmed.
            while (dataEnd > start && (bytes[dataEnd - 1] == '\r' || bytes[dataEnd - 1] == '\n'))
                --dataEnd;
        }
    }
    data.raw = bytes.mid(start, dataEnd - start);
    const PdfValue& filter = dict.get("Filter");
    QByteArray filterName = filter.text;
    // In an array the first filter decides. A chain that starts with some other filter is
    // therefore treated as unreadable, even if FlateDecode follows.
    if (filter.kind == PdfValue::Array)
        filterName = filter.items.empty() ? QByteArray() : filter.items.front().text;
    if (filterName == "FlateDecode")
        data.flate = true;
    else if (!filterName.isEmpty())
        data.unknownFilter = true;
    streams[objectNumber] = std::move(data);
    // scan resumes here, so the stream's content is not searched for headers.
    pos = dataEnd;
}

// Follows one reference and no more, so objects that refer to each other cannot cause a loop. A
// missing object gives a shared empty value, which lets callers chain get() without checks.
const PdfValue& FdfReader::resolve(const PdfValue& v) const
{
    static const PdfValue kNone;
    if (v.kind != PdfValue::Reference)
        return v;
    const auto it = objects.find(v.ref);
    return it == objects.end() ? kNone : it->second;
}

bool FdfReader::streamData(int ref, qsizetype cap, QByteArray* out)
{
    out->clear();
    const auto it = streams.find(ref);
    if (it == streams.end())
        return true;
    StreamData& s = it->second;
    // Unreadable or empty data is reported as success with nothing in it; false is reserved for
    // data that is too large.
    if (s.unknownFilter || s.raw.isEmpty())
        return true;
    if (!s.flate) {
        if (s.raw.size() > cap)
            return false;
        *out = s.raw;
        return true;
    }
    // Once inflated, the data is kept, and a later request only compares its size with that
    // request's own limit.
    if (s.ok) {
        if (s.inflated.size() > cap)
            return false;
        *out = s.inflated;
        return true;
    }
    // An attempt with this limit or a larger one has already failed, so it is not repeated. Data
    // that was too large then is too large now; damaged data still reads as empty. A request with
    // a larger limit does try again.
    if (s.tried >= cap)
        return !s.overCap;
    s.tried = cap;
    bool overCap = false;
    s.ok = CommentFileDetail::inflateCapped(s.raw, cap, inflateBudget, &s.inflated, &overCap);
    s.overCap = overCap;
    if (s.ok)
        *out = s.inflated;
    // Data that does not inflate reads as empty; data over the limit is refused.
    return !overCap;
}

// The text of a string value; none, with *tooLong set, for one longer than a comment carries.
QString boundedText(const PdfValue& v, bool* tooLong)
{
    // The limit is checked on the raw bytes before decoding, so an oversized value is not expanded
    // first.
    if (v.kind == PdfValue::String && v.text.size() > CommentLimits::kMostTextBytes) {
        *tooLong = true;
        return {};
    }
    return pdfTextString(v);
}

// Fills everything except subtype, label and name, which read has set before. Returns false only
// when the attached file is too large, and the caller then discards the record.
bool FdfReader::fill(const PdfValue& a, const QHash<int, QString>& names, ImportedComment& c)
{
    AnnotSpec& s = c.spec;
    const auto text = [&c](const PdfValue& v) { return boundedText(v, &c.textTooLong); };
    const PdfValue& page = a.get("Page");
    if (page.kind == PdfValue::Number)
        s.page = CommentFileDetail::clampToInt(page.number);
    s.Contents = text(a.get("Contents"));
    s.T = text(a.get("T"));
    s.Subj = text(a.get("Subj"));
    s.M = text(a.get("M"));
    s.CreationDate = text(a.get("CreationDate"));
    s.DA = text(a.get("DA"));
    s.State = text(a.get("State"));
    s.StateModel = text(a.get("StateModel"));
    const PdfValue& name = a.get("Name");
    s.Name = name.text.size() > CommentLimits::kMostTextBytes ? QString() : QString::fromLatin1(name.text);
    c.textTooLong = c.textTooLong || name.text.size() > CommentLimits::kMostTextBytes;
    s.color = pdfColor(resolve(a.get("C")));
    s.interiorColor = pdfColor(resolve(a.get("IC")));
    const PdfValue& flags = a.get("F");
    s.flags = flags.kind == PdfValue::Number ? CommentFileDetail::clampToInt(flags.number) : 4;
    const PdfValue& width = resolve(a.get("BS")).get("W");
    // /BS takes precedence over /Border, whose third entry is the width: [0 0 2] gives 2. A third
    // entry that is no number gives 0, while a shorter array or no border at all gives 1.
    const PdfValue& border = a.get("Border");
    if (width.kind == PdfValue::Number)
        s.borderWidth = width.number;
    else if (border.kind == PdfValue::Array && border.items.size() > 2)
        s.borderWidth = border.items[2].kind == PdfValue::Number ? border.items[2].number : 0;
    else
        s.borderWidth = 1;

    auto list = [](const PdfValue& v) {
        const std::vector<double> n = v.numbers();
        return QList<double>(n.begin(), n.end());
    };
    // The geometry is taken over as the file's own numbers, not mapped to page space here.
    c.rect = list(resolve(a.get("Rect")));
    c.quadPoints = list(resolve(a.get("QuadPoints")));
    c.vertices = list(resolve(a.get("Vertices")));
    // /L, the two end points of a line, shares the field with the corners of polygons, so a line
    // arrives as four numbers.
    if (c.vertices.isEmpty())
        c.vertices = list(resolve(a.get("L")));
    const PdfValue& ink = resolve(a.get("InkList"));
    if (ink.kind == PdfValue::Array) {
        for (const PdfValue& stroke : ink.items)
            c.inkList.append(list(resolve(stroke)));
    }

    // `names` was completed before the first call, so a reply may refer to a parent listed after
    // it. The private key serves replies whose parent is not among the listed annotations.
    const PdfValue& irt = a.get("IRT");
    if (irt.kind == PdfValue::Reference)
        s.IRT = names.value(irt.ref);
    if (s.IRT.isEmpty())
        s.IRT = text(a.get("QuillmarIRT"));
    // Any other reply type is left empty and so counts as an ordinary reply.
    if (a.get("RT").text == "Group")
        s.RT = QStringLiteral("Group");

    // The appearance: only a plain form that fits the rectangle and needs no resources.
    const PdfValue& normal = resolve(a.get("AP")).get("N");
    // The reference itself is needed, because streams are stored by object number and not inside
    // the value.
    if (normal.kind == PdfValue::Reference && streams.count(normal.ref)) {
        const PdfValue& form = resolve(normal);
        const PdfValue& resources = resolve(form.get("Resources"));
        const std::vector<double> box = resolve(form.get("BBox")).numbers();
        bool fits = box.size() == 4 && c.rect.size() == 4 && form.get("Matrix").kind == PdfValue::Null
                    && (resources.kind == PdfValue::Null
                        || (resources.kind == PdfValue::Dictionary && resources.dict.empty()));
        // The form's box must match the rectangle within one unit at each edge, as no scaling or
        // shifting is done. A box [0 0 50 20] for the rectangle [100 200 150 220] is refused,
        // being 100 off at the first edge.
        for (size_t i = 0; fits && i < 4; ++i)
            fits = std::abs(box[i] - c.rect[qsizetype(i)]) < 1;
        QByteArray data;
        // An appearance over the limit is merely left out and the comment kept, whereas an
        // oversized attachment below costs the whole record.
        if (fits && streamData(normal.ref, CommentLimits::kMostAppearanceBytes - 1, &data) && !data.isEmpty())
            c.appearance = QString::fromLatin1(data);
    }

    if (s.subtype == 17) {
        const PdfValue& fs = resolve(a.get("FS"));
        // /UF is the Unicode form of the file name and is preferred to /F; the fixed name steps in
        // when neither holds text.
        s.fileName = text(fs.get("UF"));
        if (s.fileName.isEmpty())
            s.fileName = text(fs.get("F"));
        if (s.fileName.isEmpty())
            s.fileName = QStringLiteral("attachment");
        const PdfValue& file = resolve(fs.get("EF")).get("F");
        if (file.kind == PdfValue::Reference && streams.count(file.ref)
            && !streamData(file.ref, CommentLimits::kMostAttachmentBytes, &s.fileData))
            return false;   // too large to take
    }
    return true;
}

QList<ImportedComment> FdfReader::read(QString* error, int* dropped)
{
    QList<ImportedComment> records;
    scan();
    const PdfValue* catalog = nullptr;
    // The map is ordered by number, so the lowest-numbered object with an /FDF key is taken. The
    // trailer is not consulted.
    for (const auto& [number, value] : objects) {
        if (value.get("FDF").kind != PdfValue::Null) {
            catalog = &value;
            break;
        }
    }
    if (!catalog) {
        if (error)
            *error = QStringLiteral("This is not an FDF comment file.");
        return records;
    }
    const PdfValue& annots = resolve(resolve(catalog->get("FDF")).get("Annots"));
    // An FDF file without an annotation list is valid: the result is empty and no error is set.
    if (annots.kind != PdfValue::Array)
        return records;
    // A first pass names all listed objects so that replies can be linked in the second. An
    // annotation in object 7 without a usable name is called "fdf-7".
    QHash<int, QString> names;
    for (const PdfValue& item : annots.items) {
        if (item.kind != PdfValue::Reference || names.contains(item.ref))
            continue;
        bool tooLong = false;
        const QString nm = boundedText(resolve(item).get("NM"), &tooLong);
        names.insert(item.ref, nm.isEmpty() ? QStringLiteral("fdf-%1").arg(item.ref) : nm);
    }
    for (const PdfValue& item : annots.items) {
        if (records.size() >= CommentLimits::kMostRecords)
            break;
        const PdfValue& a = resolve(item);
        // Subtypes that are not in the program's table are passed over and not counted in
        // *dropped.
        const CommentSubtype* row = findCommentSubtype(QString::fromLatin1(a.get("Subtype").text), 0);
        if (!row)
            continue;
        ImportedComment c;
        c.spec.subtype = row->code;
        c.spec.typeLabel = QLatin1String(row->pdfName);
        const QString nm = boundedText(a.get("NM"), &c.textTooLong);
        c.spec.NM = item.kind == PdfValue::Reference ? names.value(item.ref) : nm;
        // Marks names made from the object number. An annotation written directly in the array has
        // no number, so it gets no made-up name and may stay nameless.
        c.generatedName = item.kind == PdfValue::Reference && nm.isEmpty();
        if (fill(a, names, c))
            records.append(std::move(c));
        else
            ++*dropped;
    }
    return records;
}

} // namespace

QString pdfTextString(const PdfValue& v)
{
    const QByteArray& b = v.text;
    if (b.startsWith("\xfe\xff")) {
        QString out;
        // Half a unit at the end is ignored: 7 bytes hold the mark and (7 - 2) / 2 = 2 units.
        const qsizetype units = (b.size() - 2) / 2;
        out.reserve(units);
        auto unit = [&](qsizetype i) {
            return char16_t((static_cast<unsigned char>(b[2 + 2 * i]) << 8) | static_cast<unsigned char>(b[3 + 2 * i]));
        };
        for (qsizetype i = 0; i < units; ++i) {
            const char16_t u = unit(i);
            // A proper surrogate pair is copied as it is, while a half without its partner becomes
            // the replacement character, so the result is well-formed UTF-16.
            if (QChar::isHighSurrogate(u) && i + 1 < units && QChar::isLowSurrogate(unit(i + 1))) {
                out += QChar(u);
                out += QChar(unit(++i));
            } else if (QChar::isSurrogate(u)) {
                out += QChar(QChar::ReplacementCharacter);
            } else {
                out += QChar(u);
            }
        }
        return out;
    }
    if (b.startsWith("\xef\xbb\xbf"))
        return QString::fromUtf8(b.mid(3));
    return QString::fromLatin1(b);
}

QColor pdfColor(const PdfValue& v)
{
    if (v.kind != PdfValue::Array)
        return {};
    const std::vector<double> n = v.numbers();
    // Components are limited to the range 0 to 1, so 1.5 counts as 1. The number of components
    // selects the colour model below; an empty array, which means no colour, gives an invalid
    // QColor.
    auto at = [&](size_t i) { return float(std::clamp(n[i], 0.0, 1.0)); };
    switch (n.size()) {
    case 1: return QColor::fromRgbF(at(0), at(0), at(0));
    case 3: return QColor::fromRgbF(at(0), at(1), at(2));
    case 4: return QColor::fromCmykF(at(0), at(1), at(2), at(3));
    default: return {};
    }
}

QByteArray writeFdf(const QList<ExportedComment>& records, const QString& fileName)
{
    // Objects are numbered by position, so that two records of one name are both written; a
    // reply points at the first record of its parent's name.
    QHash<QString, int> numberOf;
    // Object 1 is the catalog, so the record at position i becomes object i + 2. Nameless records
    // are left out, as no reply can refer to them.
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (!records[i].spec.NM.isEmpty() && !numberOf.contains(records[i].spec.NM))
            numberOf.insert(records[i].spec.NM, int(i) + 2);
    }
    // Streams are numbered after the records: three records take 2, 3 and 4, and the first stream
    // is 5.
    int next = int(records.size()) + 2;
    QByteArray objects;
    QByteArray streams;
    // Streams are collected in a buffer of their own, because they are created while the
    // dictionary that refers to them is still being written. /Length counts the data alone,
    // without the line feed added before the closing keyword.
    auto addStream = [&](const QByteArray& entries, const QByteArray& data) {
        const int n = next++;
        streams += QByteArray::number(n) + " 0 obj\n<<" + entries + " /Length " + QByteArray::number(data.size())
                   + ">>\nstream\n" + data + "\nendstream\nendobj\n";
        return n;
    };
    QByteArray array = "[";
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ExportedComment& r = records[i];
        const AnnotSpec& s = r.spec;
        QByteArray d = "<</Type/Annot/Subtype/" + QByteArray(commentSubtypeOf(s.subtype).pdfName) + "/Page "
                       + QByteArray::number(s.page) + "/Rect" + numberArray(r.pdfRect, 4);
        if (s.color.isValid())
            d += "/C" + colorArray(s.color);
        if (s.interiorColor.isValid())
            d += "/IC" + colorArray(s.interiorColor);
        d += "/BS<</W " + number(s.borderWidth) + ">>/F " + QByteArray::number(s.flags);
        const std::pair<const char*, const QString*> texts[] = {
            {"/NM", &s.NM}, {"/T", &s.T}, {"/Subj", &s.Subj}, {"/Contents", &s.Contents},
            {"/M", &s.M}, {"/CreationDate", &s.CreationDate}, {"/State", &s.State},
            {"/StateModel", &s.StateModel}};
        for (const auto& [key, value] : texts) {
            if (!value->isEmpty())
                d += key + textString(*value);
        }
        if (!s.DA.isEmpty())
            d += "/DA" + byteString(s.DA);
        if (!s.Name.isEmpty())
            d += "/Name" + nameObject(s.Name);
        if (!r.quadPoints.isEmpty())
            d += "/QuadPoints" + numberArray(r.quadPoints);
        // A line needs x and y of both ends, hence four numbers; any beyond these are not written.
        if (s.subtype == 4 && r.vertices.size() >= 4)
            d += "/L" + numberArray(r.vertices.constData(), 4);
        if ((s.subtype == 7 || s.subtype == 8) && !r.vertices.isEmpty())
            d += "/Vertices" + numberArray(r.vertices);
        if (s.RT == QLatin1String("Group"))
            d += "/RT/Group";
        if (!r.inkList.isEmpty()) {
            d += "/InkList[";
            for (const QList<double>& stroke : r.inkList)
                d += numberArray(stroke);
            d += ']';
        }
        // /IRT can only point at a record in this file. The private key is written in either case,
        // so a reply whose parent was not exported still keeps the parent's id.
        if (!s.IRT.isEmpty()) {
            if (const auto parent = numberOf.constFind(s.IRT); parent != numberOf.constEnd())
                d += "/IRT " + QByteArray::number(parent.value()) + " 0 R";
            d += "/QuillmarIRT" + textString(s.IRT);
        }
        // The form's box repeats the rectangle and no resources are named, which is just what fill
        // requires before it accepts an appearance.
        if (!r.appearance.isEmpty())
            d += "/AP<</N "
                 + QByteArray::number(addStream("/Type/XObject/Subtype/Form/BBox" + numberArray(r.pdfRect, 4),
                                                r.appearance.toLatin1()))
                 + " 0 R>>";
        if (s.subtype == 17 && !s.fileName.isEmpty())
            d += "/FS<</Type/Filespec/F" + textString(s.fileName) + "/UF" + textString(s.fileName) + "/EF<</F "
                 + QByteArray::number(addStream("/Type/EmbeddedFile", s.fileData)) + " 0 R>>>>";
        d += ">>";
        // Must stay in step with numberOf above, or replies would point at the wrong record.
        const QByteArray n = QByteArray::number(i + 2);
        array += n + " 0 R ";
        objects += n + " 0 obj\n" + d + "\nendobj\n";
    }
    array += ']';
    // The second line holds bytes above 127 so that transfer programs treat the file as binary.
    // There is no cross-reference table, as the reader finds objects by their headers.
    return "%FDF-1.2\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<</FDF<</F" + textString(fileName) + "/Annots" + array
           + ">>>>\nendobj\n" + objects + streams + "trailer\n<</Root 1 0 R>>\n%%EOF\n";
}

QList<ImportedComment> readFdf(const QByteArray& bytes, QString* error, int* skipped)
{
    // Checked before anything is parsed. The reader keeps its positions as int, so the limit also
    // keeps these in range.
    if (bytes.size() > CommentLimits::kMostFileBytes) {
        if (error)
            *error = QStringLiteral("This comment file is larger than 256 MiB.");
        return {};
    }
    int dropped = 0;
    QList<ImportedComment> records = FdfReader(bytes).read(error, &dropped);
    // Adds to the caller's count instead of replacing it, so the caller has to set it to a
    // starting value.
    if (skipped)
        *skipped += dropped;
    return records;
}
