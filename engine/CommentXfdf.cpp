/*
 * Turns comment records into an XFDF document and back. Writing is one pass: each record becomes
 * an element with its attributes first and its longer texts, points, attachment and appearance as
 * children. Reading pulls tokens in a single loop that appends a record at an annotation's start
 * tag, fills it from the children and settles at the end tag whether it stays. The loop relies on
 * its helpers leaving the XML reader at the end tag of the element they were given, as its depth
 * count covers only the elements it enters itself. One inflate budget is shared by all attachments
 * of a file.
 */
#include "CommentFile.h"
#include "CommentFile_p.h"

#include "AnnotUtil.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// XFDF comment files: the elements and attributes of the published XFDF format, plus one element
// of the program's own namespace that carries an appearance stream.

namespace {

const QString kXfdfNamespace = QStringLiteral("http://ns.adobe.com/xfdf/");
// The reader compares this URI, not the prefix, before it accepts an appearance. If it changes,
// appearances in files written with the old value are skipped.
const QString kOwnNamespace = QStringLiteral("urn:marrowbeck:quillmar");

// The position of a word is its bit number in the flags, so the order must not change: "print" is
// at index 2 and stands for the value 4.
const char* const kFlagWords[] = {"invisible", "hidden", "print", "nozoom", "norotate",
                                  "noview", "readonly", "locked", "togglenoview"};

// Flags of 68 (4 + 64) give "print,readonly". Bits above the ninth have no word and are left out.
QString flagWords(int flags)
{
    QStringList words;
    for (int bit = 0; bit < 9; ++bit) {
        if (flags & (1 << bit))
            words << QLatin1String(kFlagWords[bit]);
    }
    return words.join(QLatin1Char(','));
}

// Unknown words add nothing and repeated words do no harm, since the bits are combined with OR.
int flagsOf(const QString& text)
{
    int flags = 0;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = part.trimmed();
        for (int bit = 0; bit < 9; ++bit) {
            if (word.compare(QLatin1String(kFlagWords[bit]), Qt::CaseInsensitive) == 0)
                flags |= 1 << bit;
        }
    }
    return flags;
}

// The text with every character that XML 1.0 cannot carry (control characters, unpaired
// surrogates, U+FFFE and U+FFFF) replaced by U+FFFD, so that the file stays well-formed.
QString xmlSafe(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out[i].unicode();
        // A valid surrogate pair is stepped over as a whole. Otherwise its halves would reach the
        // test below one at a time and both be replaced.
        if (QChar::isHighSurrogate(u) && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if ((u < 0x20 && u != 0x9 && u != 0xa && u != 0xd) || QChar::isSurrogate(u) || u == 0xfffe || u == 0xffff)
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

// Each channel is padded to two digits, so 255, 128, 0 gives "#FF8000". Alpha is not written.
QString colorText(const QColor& c)
{
    return QStringLiteral("#%1%2%3")
        .arg(c.red(), 2, 16, QLatin1Char('0'))
        .arg(c.green(), 2, 16, QLatin1Char('0'))
        .arg(c.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Gives "x,y;x,y". A last number without a partner is left out, so five numbers give two pairs.
// numberList splits at both separators, so it reads this form back as a flat list.
QString pointList(const QList<double>& numbers)
{
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < numbers.size(); i += 2)
        pairs << pdfNumber(numbers[i]) + QLatin1Char(',') + pdfNumber(numbers[i + 1]);
    return pairs.join(QLatin1Char(';'));
}

QString numbers(const QList<double>& values)
{
    return joinNumbers(values.constData(), values.size(), QLatin1Char(','));
}

void writeRecord(QXmlStreamWriter& xml, const ExportedComment& r)
{
    const AnnotSpec& s = r.spec;
    xml.writeStartElement(kXfdfNamespace, QLatin1String(commentSubtypeOf(s.subtype).xfdfName));
    // Empty values get no attribute. The reader sees a missing attribute as an empty string, so
    // both sides agree. The stream writer takes attributes only before an element's first content,
    // so calls to this must stay above the child elements.
    auto text = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            xml.writeAttribute(QLatin1String(name), xmlSafe(value));
    };
    xml.writeAttribute(QStringLiteral("page"), QString::number(s.page));
    xml.writeAttribute(QStringLiteral("rect"), joinNumbers(r.pdfRect, 4, QLatin1Char(',')));
    if (s.color.isValid())
        xml.writeAttribute(QStringLiteral("color"), colorText(s.color));
    if (s.interiorColor.isValid())
        xml.writeAttribute(QStringLiteral("interior-color"), colorText(s.interiorColor));
    text("name", s.NM);
    text("title", s.T);
    text("subject", s.Subj);
    text("date", s.M);
    text("creationdate", s.CreationDate);
    // The mask covers the nine bits that have words. Without it, flags with only higher bits set
    // would give an empty attribute.
    if (s.flags & 0x1ff)
        xml.writeAttribute(QStringLiteral("flags"), flagWords(s.flags));
    // Written even when it is 0, because the reader leaves the record's initial width in place
    // when the attribute is missing.
    xml.writeAttribute(QStringLiteral("width"), pdfNumber(s.borderWidth));
    text("icon", s.Name);
    text("inreplyto", s.IRT);
    text("state", s.State);
    text("statemodel", s.StateModel);
    if (!r.quadPoints.isEmpty())
        xml.writeAttribute(QStringLiteral("coords"), numbers(r.quadPoints));
    // Subtype 4 is Line, whose two end points take four numbers. A shorter list writes neither
    // attribute.
    if (s.subtype == 4 && r.vertices.size() >= 4) {
        xml.writeAttribute(QStringLiteral("start"), pdfNumber(r.vertices[0]) + QLatin1Char(',') + pdfNumber(r.vertices[1]));
        xml.writeAttribute(QStringLiteral("end"), pdfNumber(r.vertices[2]) + QLatin1Char(',') + pdfNumber(r.vertices[3]));
    }
    if (s.RT == QLatin1String("Group"))
        xml.writeAttribute(QStringLiteral("replyType"), QStringLiteral("group"));
    if (s.subtype == 17)
        text("file", s.fileName);

    if (!s.Contents.isEmpty())
        xml.writeTextElement(kXfdfNamespace, QStringLiteral("contents"), xmlSafe(s.Contents));
    if (!s.DA.isEmpty())
        xml.writeTextElement(kXfdfNamespace, QStringLiteral("defaultappearance"), xmlSafe(s.DA));
    if ((s.subtype == 7 || s.subtype == 8) && !r.vertices.isEmpty())
        xml.writeTextElement(kXfdfNamespace, QStringLiteral("vertices"), pointList(r.vertices));
    if (!r.inkList.isEmpty()) {
        xml.writeStartElement(kXfdfNamespace, QStringLiteral("inklist"));
        for (const QList<double>& stroke : r.inkList)
            xml.writeTextElement(kXfdfNamespace, QStringLiteral("gesture"), pointList(stroke));
        xml.writeEndElement();
    }
    if (s.subtype == 17 && !s.fileData.isEmpty()) {
        xml.writeStartElement(kXfdfNamespace, QStringLiteral("data"));
        xml.writeAttribute(QStringLiteral("MODE"), QStringLiteral("raw"));
        xml.writeAttribute(QStringLiteral("encoding"), QStringLiteral("hex"));
        // The length counts the file's bytes, not the hex digits: 3 bytes are written as 6 digits
        // with length 3. readData does not consult it.
        xml.writeAttribute(QStringLiteral("length"), QString::number(s.fileData.size()));
        xml.writeCharacters(QString::fromLatin1(s.fileData.toHex()));
        xml.writeEndElement();
    }
    // Base64 keeps control characters of the content stream out of the XML, where they would not
    // be allowed. The string is taken as one Latin-1 character per byte, and readXfdf rebuilds it
    // the same way.
    if (!r.appearance.isEmpty())
        xml.writeTextElement(kOwnNamespace, QStringLiteral("appearance"),
                             QString::fromLatin1(r.appearance.toLatin1().toBase64()));
    xml.writeEndElement();
}

// Reads the attributes of an annotation element into its record.
void readAttributes(const QXmlStreamAttributes& attrs, ImportedComment& c)
{
    // The caller must have set the subtype already, since the callout test at the end depends on
    // it.
    AnnotSpec& s = c.spec;
    auto has = [&](const char* name) { return attrs.hasAttribute(QLatin1String(name)); };
    auto value = [&](const char* name) { return attrs.value(QLatin1String(name)).toString(); };
    // Text that is no integer gives page 0, while a huge number is clamped and a negative one is
    // kept. Nothing here compares the page with a document.
    if (has("page") && !CommentFileDetail::clampedInt(value("page"), &s.page))
        s.page = 0;
    // The list has as many numbers as the text held, and is empty without the attribute, so its
    // users must check for four.
    c.rect = numberList(value("rect"));
    // Text that names no colour gives an invalid QColor, which writeRecord treats as no colour.
    if (has("color"))
        s.color = QColor::fromString(value("color"));
    if (has("interior-color"))
        s.interiorColor = QColor::fromString(value("interior-color"));
    s.NM = value("name");
    s.T = value("title");
    s.Subj = value("subject");
    s.M = value("date");
    s.CreationDate = value("creationdate");
    if (has("flags"))
        s.flags = flagsOf(value("flags"));
    // Trimmed first, because finiteNumber refuses text with white space around the number.
    if (has("width") && !CommentFileDetail::finiteNumber(value("width").trimmed(), &s.borderWidth))
        s.borderWidth = 0;
    s.Name = value("icon");
    s.IRT = value("inreplyto");
    s.State = value("state");
    s.StateModel = value("statemodel");
    c.quadPoints = numberList(value("coords"));
    if (value("replyType").compare(QLatin1String("group"), Qt::CaseInsensitive) == 0)
        s.RT = QStringLiteral("Group");
    s.fileName = value("file");

    // The end points are used only when there is no vertices attribute: start "10,20" and end
    // "30,40" give 10, 20, 30, 40. For FreeText a callout replaces either. A vertices child
    // element, read later, replaces whatever was set here.
    c.vertices = numberList(value("vertices"));
    if (c.vertices.isEmpty() && has("start"))
        c.vertices = numberList(value("start") + QLatin1Char(',') + value("end"));
    if (s.subtype == 3 && has("callout"))
        c.vertices = numberList(value("callout"));
}

// The bytes of a `data` element; false when the record has to be dropped (an unknown mode or
// filter, or a file over the attachment limit).
bool readData(QXmlStreamReader& xml, CommentFileDetail::InflateBudget& budget, QByteArray* out)
{
    // The attributes are copied out first, because readElementText moves the reader on to the end
    // tag. As that happens before the first return, a refused element is still fully consumed.
    const QXmlStreamAttributes attrs = xml.attributes();
    const QString mode = attrs.value(QLatin1String("MODE")).toString();
    const QString filter = attrs.value(QLatin1String("filter")).toString();
    // Without an encoding of "hex" the text is taken as base64. Both Qt decoders skip characters
    // outside their alphabet, so line breaks in the data do no harm.
    const bool hex = attrs.value(QLatin1String("encoding")).compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0;
    const QByteArray text = xml.readElementText().toLatin1();
    const QByteArray decoded = hex ? QByteArray::fromHex(text) : QByteArray::fromBase64(text);
    if (mode.isEmpty() || mode.compare(QLatin1String("raw"), Qt::CaseInsensitive) == 0) {
        *out = decoded;
    } else if (mode.compare(QLatin1String("filtered"), Qt::CaseInsensitive) == 0
               && (filter.isEmpty() || filter.compare(QLatin1String("FlateDecode"), Qt::CaseInsensitive) == 0)) {
        // False for a damaged stream as well as for one over the attachment cap or the remaining
        // budget. In each case the comment is dropped.
        if (!CommentFileDetail::inflateCapped(decoded, CommentLimits::kMostAttachmentBytes, budget, out))
            return false;
    } else {
        return false;
    }
    // Decides only for raw data, since inflated data has already passed the same cap. Raw data
    // does not draw on the budget.
    return out->size() <= CommentLimits::kMostAttachmentBytes;
}

// The text of the element the reader stands at the start of, with that of the elements within it,
// as readElementText(IncludeChildElements) gives it but without recursion; the reader is left at
// the element's end. Text nested deeper than CommentLimits::kMostTextNesting elements is left
// out, and `cut` set; a text longer than CommentLimits::kMostTextBytes characters is left out
// whole, and `tooLong` set.
QString gatherText(QXmlStreamReader& xml, bool* cut, bool* tooLong)
{
    QString text;
    bool over = false;
    // The element the reader stands in counts as 1. Text inside 256 nested elements is kept and
    // text at 257 is cut, but deeper tags are still counted so that the loop finds the right end
    // tag.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        // A text may arrive in several pieces, split by child elements or entities, so the length
        // test adds each piece to what is already there. Once one piece does not fit, no later
        // piece is added, and the loop only runs on to the end tag. The two flags are set but not
        // cleared here, so they add up over all texts of one comment.
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            if (depth > CommentLimits::kMostTextNesting)
                *cut = true;
            else if (!over && text.size() + xml.text().size() <= CommentLimits::kMostTextBytes)
                text += xml.text();
            else
                over = true;
            break;
        default:
            break;
        }
    }
    if (over) {
        // A text longer than a comment carries is left out whole, as in FDF files.
        *tooLong = true;
        return {};
    }
    return text;
}

} // namespace

QByteArray writeXfdf(const QList<ExportedComment>& records, const QString& fileName)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument(QStringLiteral("1.0"));
    // Both namespaces are declared before the first start element, so they land on the root. The
    // comment elements then need no prefix, and the appearance element uses the one given here.
    xml.writeDefaultNamespace(kXfdfNamespace);
    xml.writeNamespace(kOwnNamespace, QStringLiteral("quillmar"));
    xml.writeStartElement(kXfdfNamespace, QStringLiteral("xfdf"));
    xml.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    xml.writeStartElement(kXfdfNamespace, QStringLiteral("f"));
    xml.writeAttribute(QStringLiteral("href"), xmlSafe(fileName));
    xml.writeEndElement();
    xml.writeStartElement(kXfdfNamespace, QStringLiteral("annots"));
    for (const ExportedComment& r : records)
        writeRecord(xml, r);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

QList<ImportedComment> readXfdf(const QByteArray& bytes, QString* error, int* skipped)
{
    QList<ImportedComment> records;
    int dropped = 0;
    auto finish = [&]() {
        // Added to the caller's count, not assigned, so the caller must initialise it.
        if (skipped)
            *skipped += dropped;
        return records;
    };
    if (bytes.size() > CommentLimits::kMostFileBytes) {
        if (error)
            *error = QStringLiteral("This comment file is larger than 256 MiB.");
        return records;
    }
    // One budget for the whole file, so many small compressed attachments cannot together exceed
    // what a single one may not.
    CommentFileDetail::InflateBudget budget{CommentLimits::kMostInflatedBytes};
    // White space before the declaration does not make the file another kind (see
    // looksLikeXfdf), so the XML reader, which refuses it there, does not get it.
    qsizetype start = 0;
    // The same six characters as asciiWhite in CommentFile.cpp. A character trimmed there but not
    // here would send a file to this reader that it then refuses.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (start < bytes.size() && blank(bytes[start]))
        ++start;
    QXmlStreamReader xml(start ? bytes.mid(start) : bytes);
    bool annotsSeen = false;
    int annotsOpen = 0;       // annots elements entered and not yet left
    bool current = false;     // the last record is still open
    bool dropCurrent = false; // ... and is dropped when it ends
    // Counts the open child elements of the current record that the loop has entered. At 0, the
    // next end tag is the annotation's own.
    int depth = 0;
    // Runs at the record's end, not when the bad data is found, so children that follow a refused
    // attachment still have a record to go to.
    auto closeRecord = [&]() {
        if (dropCurrent) {
            records.removeLast();
            ++dropped;
        }
        current = false;
        dropCurrent = false;
    };
    // The limit is tested only between records, so the last one allowed is read to its end.
    // Comments beyond it are not read and not counted as skipped.
    while (!xml.atEnd() && !xml.hasError() && (current || records.size() < CommentLimits::kMostRecords)) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Lower-cased to match the literals below. Apart from the appearance element, names
            // are compared without regard to their namespace.
            const QString name = xml.name().toString().toLower();
            if (current) {
                // The reference stays valid for this token, since no record is appended while one
                // is open.
                ImportedComment& c = records.last();
                if (name == QLatin1String("data")) {
                    QByteArray data;
                    if (readData(xml, budget, &data))
                        c.spec.fileData = data;
                    else
                        dropCurrent = true;
                } else if (name == QLatin1String("appearance")) {
                    // Requiring the program's own namespace keeps a foreign element of the same
                    // name from being taken for a content stream.
                    if (xml.namespaceUri() == kOwnNamespace) {
                        const QByteArray text = QByteArray::fromBase64(xml.readElementText().toLatin1());
                        // An appearance over the limit is emptied, but unlike an oversized
                        // attachment it does not cost the comment.
                        c.appearance = text.size() <= CommentLimits::kMostAppearanceBytes ? QString::fromLatin1(text)
                                                                                          : QString();
                    } else {
                        xml.skipCurrentElement();
                    }
                } else if (name == QLatin1String("gesture")) {
                    c.inkList.append(numberList(xml.readElementText()));
                } else if (name == QLatin1String("vertices")) {
                    c.vertices = numberList(xml.readElementText());
                } else if (name == QLatin1String("contents")) {
                    c.spec.Contents = gatherText(xml, &c.textCut, &c.textTooLong);
                } else if (name == QLatin1String("defaultappearance")) {
                    c.spec.DA = gatherText(xml, &c.textCut, &c.textTooLong);
                } else if (name == QLatin1String("contents-richtext")) {
                    // Read even when it is not used, because the reader has to reach its end tag.
                    // Non-empty plain contents win in either order: here if they came first, and
                    // by overwriting this text if they come later.
                    const QString text = gatherText(xml, &c.textCut, &c.textTooLong).trimmed();
                    if (c.spec.Contents.isEmpty())
                        c.spec.Contents = text;
                } else if (name == QLatin1String("popup")) {
                    // Skipped whole, so that a contents element inside the popup cannot replace
                    // the comment's own.
                    xml.skipCurrentElement();
                } else {
                    // Other children are entered, not skipped, which is how gestures are reached:
                    // inklist raises depth to 1, each gesture is consumed whole, and the end of
                    // inklist brings it back to 0.
                    ++depth;
                }
            } else if (name == QLatin1String("annots")) {
                annotsSeen = true;
                ++annotsOpen;
            } else if (annotsOpen > 0) {
                // An element of an unlisted kind is passed over with its children, so nothing
                // inside it is mistaken for a comment. It is not counted as skipped.
                if (const CommentSubtype* row = findCommentSubtype(name, 1)) {
                    ImportedComment c;
                    c.spec.subtype = row->code;
                    c.spec.typeLabel = QLatin1String(row->pdfName);
                    readAttributes(xml.attributes(), c);
                    records.append(std::move(c));
                    current = true;
                    depth = 0;
                } else {
                    xml.skipCurrentElement();
                }
            }
        } else if (token == QXmlStreamReader::EndElement && current) {
            if (depth == 0)
                closeRecord();
            else
                --depth;
        } else if (token == QXmlStreamReader::EndElement && annotsOpen > 0
                   && xml.name().compare(QLatin1String("annots"), Qt::CaseInsensitive) == 0) {
            --annotsOpen;
        }
    }
    // A syntax error costs only the comment it falls in. The records closed before it are kept,
    // and the drop is counted once even if the comment was already marked for dropping.
    if (xml.hasError() && current) {
        // Reading stopped inside a comment: what was read of it is incomplete.
        records.removeLast();
        ++dropped;
        current = false;
    } else if (current) {
        closeRecord();
    }
    // An error is reported only when no record is left to return. A well-formed file with an empty
    // annots element gives an empty list and no error, since it is a comment file without
    // comments.
    if (xml.hasError() && records.isEmpty() && error)
        *error = QStringLiteral("This XFDF file could not be read: %1").arg(xml.errorString());
    else if (!annotsSeen && records.isEmpty() && error)
        *error = QStringLiteral("This is not an XFDF comment file.");
    return finish();
}
