#include "Redactor_p.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <map>
#include <stdexcept>

// Taking redacted words out of the texts of a document that are not page content: document
// information, XMP metadata, bookmarks, annotation texts, form fields and structure texts.

namespace Redactor {
namespace {

const QString kRedacted = QStringLiteral("[redacted]");

constexpr int kMostOutlineSiblings = 100000;
constexpr int kMostOutlineDepth = 63;
constexpr int kMostFieldDepth = 64;
constexpr int kMostStructDepth = 200;
// The most bytes a metadata or rich-text stream may decode to.
constexpr quint64 kMostTextStream = quint64(64) << 20;

QPDFObjectHandle unicode(const QString& text)
{
    return QPDFObjectHandle::newUnicodeString(text.toUtf8().toStdString());
}

bool hasWord(const QStringList& words, const QString& text)
{
    for (const QString& word : words) {
        if (!word.isEmpty() && text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A text string scrubbed into a new string object, or a null handle when it holds no word.
QPDFObjectHandle scrubbedString(const QStringList& words, QPDFObjectHandle object)
{
    if (!object.isString())
        return QPDFObjectHandle();
    QString text = textValue(object);
    if (!scrubString(words, text))
        return QPDFObjectHandle();
    return unicode(text);
}

// An array of text strings, or of arrays of them ([export display] pairs), scrubbed into a new
// array; a null handle when nothing in it holds a word.
QPDFObjectHandle scrubbedArray(const QStringList& words, QPDFObjectHandle array)
{
    QPDFObjectHandle copy = QPDFObjectHandle::newArray();
    bool changed = false;
    for (QPDFObjectHandle item : array.aitems()) {
        if (item.isArray()) {
            QPDFObjectHandle pair = QPDFObjectHandle::newArray();
            for (QPDFObjectHandle part : item.aitems()) {
                QPDFObjectHandle scrubbed = scrubbedString(words, part);
                changed = changed || scrubbed.isInitialized();
                pair.appendItem(scrubbed.isInitialized() ? scrubbed : part);
            }
            copy.appendItem(pair);
        } else {
            QPDFObjectHandle scrubbed = scrubbedString(words, item);
            changed = changed || scrubbed.isInitialized();
            copy.appendItem(scrubbed.isInitialized() ? scrubbed : item);
        }
    }
    return changed ? copy : QPDFObjectHandle();
}

// Scrubs a stream that holds UTF-8 text (metadata, a rich-text value); a stream that cannot be
// decoded stays as it was.
bool scrubTextStream(const QStringList& words, QPDFObjectHandle stream)
{
    std::string data;
    if (!decodeStream(stream, qpdf_dl_generalized, kMostTextStream, data))
        return false;
    QString text = QString::fromUtf8(data.data(), qsizetype(data.size()));
    if (!scrubString(words, text))
        return false;
    stream.replaceStreamData(text.toUtf8().toStdString(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return true;
}

void scrubMetadata(QPDFObjectHandle root, Scrubber& scrubber)
{
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    if (!metadata.isStream())
        return;
    try {
        std::string data;
        if (!decodeStream(metadata, qpdf_dl_generalized, kMostTextStream, data))
            throw std::runtime_error("metadata cannot be decoded");
        QByteArray out;
        switch (scrubXmp(QByteArray(data.data(), qsizetype(data.size())), scrubber.words, out)) {
        case XmpScrub::Unchanged:
            return;
        case XmpScrub::Changed:
            metadata.replaceStreamData(out.toStdString(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            ++scrubber.count;
            return;
        case XmpScrub::Unreadable:
            throw std::runtime_error("metadata is no XML");
        }
    } catch (const std::exception&) {
        // What cannot be read cannot be shown to hold no word: it goes.
        root.removeKey("/Metadata");
        ++scrubber.count;
    }
}

void scrubOutline(QPDFObjectHandle first, int depth, Scrubber& scrubber, std::set<QPDFObjGen>& visited)
{
    QPDFObjectHandle item = first;
    for (int n = 0; n < kMostOutlineSiblings; ++n) {
        if (!item.isDictionary())
            return;
        if (item.isIndirect() && !visited.insert(item.getObjGen()).second)
            return;
        scrubText(scrubber, item, "/Title");
        if (depth <= kMostOutlineDepth)
            scrubOutline(item.getKey("/First"), depth + 1, scrubber, visited);
        item = item.getKey("/Next");
    }
}

// Drops the appearance of a widget whose value or name changed; the form then asks viewers to
// draw it anew.
void dropAppearance(Scrubber& scrubber, QPDFObjectHandle widget)
{
    widget.removeKey("/AP");
    scrubber.needAppearances = true;
}

void scrubAnnotations(QPDF& pdf, Scrubber& scrubber, Report* report)
{
    forEachAnnotation(pdf, [&](QPDFObjectHandle& annots, int index, QPDFObjectHandle& annot) {
        // A free text shows its text on the page: it goes whole. Its rich text counts too.
        if (nameOf(annot.getKey("/Subtype")) == "/FreeText"
            && (hasWord(scrubber.words, textValue(annot.getKey("/Contents")))
                || hasWord(scrubber.words, textValue(annot.getKey("/RC"))))) {
            annots.eraseItem(index);
            ++scrubber.count;
            if (report)
                ++report->annots;
            if (annot.isIndirect())
                scrubber.removed.insert(annot.getObjGen());
            return;
        }
        bool changed = false;
        for (const char* key : {"/Contents", "/T", "/Subj", "/RC", "/TU", "/V", "/DV"}) {
            const bool scrubbed = scrubText(scrubber, annot, key);
            if (scrubbed && std::string(key) == "/T" && annot.isIndirect())
                scrubber.renamed.insert(annot.getObjGen());
            changed = changed || scrubbed;
        }
        if (changed && nameOf(annot.getKey("/Subtype")) == "/Widget")
            dropAppearance(scrubber, annot);
    });
}

// One field and its kids. A field whose value changed takes the appearances of the widgets below
// it along, since they show that value.
void scrubField(QPDFObjectHandle field, int depth, bool valueChanged, Scrubber& scrubber,
                std::set<QPDFObjGen>& visited, std::vector<QPDFObjectHandle>& siblingLists)
{
    if (depth > kMostFieldDepth || !field.isDictionary())
        return;
    if (field.isIndirect() && !visited.insert(field.getObjGen()).second)
        return;
    bool changed = false;
    for (const char* key : {"/V", "/DV", "/TU", "/T", "/Opt", "/RV"}) {
        const bool scrubbed = scrubText(scrubber, field, key);
        if (scrubbed && std::string(key) == "/T" && field.isIndirect())
            scrubber.renamed.insert(field.getObjGen());
        changed = changed || scrubbed;
    }
    if (changed || valueChanged)
        dropAppearance(scrubber, field);
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (!kids.isArray())
        return;
    siblingLists.push_back(kids);
    for (QPDFObjectHandle kid : kids.aitems())
        scrubField(kid, depth + 1, changed || valueChanged, scrubber, visited, siblingLists);
}

// Scrubbed names that now equal a sibling's become unique ("[redacted]", "[redacted] 2", ...), so
// that readers do not merge the fields' values.
void keepNamesUnique(QPDFObjectHandle list, const std::set<QPDFObjGen>& renamed)
{
    std::set<QString> used;
    std::vector<QPDFObjectHandle> changed;
    for (QPDFObjectHandle item : list.aitems()) {
        if (!item.isDictionary() || !item.getKey("/T").isString())
            continue;
        if (item.isIndirect() && renamed.count(item.getObjGen()) > 0)
            changed.push_back(item);
        else
            used.insert(textValue(item.getKey("/T")));
    }
    std::map<QString, int> next;
    for (QPDFObjectHandle& item : changed) {
        const QString name = textValue(item.getKey("/T"));
        if (used.insert(name).second)
            continue;
        int& n = next.try_emplace(name, 2).first->second;
        QString unique;
        do
            unique = name + QLatin1Char(' ') + QString::number(n++);
        while (used.count(unique) > 0);
        used.insert(unique);
        item.replaceKey("/T", unicode(unique));
    }
}

void scrubFields(QPDFObjectHandle root, Scrubber& scrubber)
{
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary())
        return;
    QPDFObjectHandle fields = form.getKey("/Fields");
    std::set<QPDFObjGen> visited;
    std::vector<QPDFObjectHandle> siblingLists;
    if (fields.isArray()) {
        siblingLists.push_back(fields);
        for (QPDFObjectHandle field : fields.aitems())
            scrubField(field, 0, false, scrubber, visited, siblingLists);
    }
    if (!scrubber.renamed.empty()) {
        for (QPDFObjectHandle& list : siblingLists)
            keepNamesUnique(list, scrubber.renamed);
    }
    if (scrubber.needAppearances)
        form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
}

void scrubStructure(QPDFObjectHandle element, int depth, Scrubber& scrubber, std::set<QPDFObjGen>& visited)
{
    if (depth > kMostStructDepth)
        return;
    if (element.isArray()) {
        for (QPDFObjectHandle item : element.aitems())
            scrubStructure(item, depth + 1, scrubber, visited);
        return;
    }
    if (!element.isDictionary())
        return;
    if (element.isIndirect() && !visited.insert(element.getObjGen()).second)
        return;
    for (const char* key : {"/Alt", "/ActualText", "/E", "/T"})
        scrubText(scrubber, element, key);
    scrubStructure(element.getKey("/K"), depth + 1, scrubber, visited);
}

} // namespace

bool scrubString(const QStringList& words, QString& text)
{
    if (!hasWord(words, text))
        return false;
    for (const QString& word : words) {
        if (!word.isEmpty())
            text.replace(word, kRedacted, Qt::CaseInsensitive);
    }
    return true;
}

bool scrubText(Scrubber& scrubber, QPDFObjectHandle dictionary, const std::string& key)
{
    if (!dictionary.isDictionary())
        return false;
    QPDFObjectHandle value = dictionary.getKey(key);
    bool changed = false;
    if (value.isString()) {
        QPDFObjectHandle scrubbed = scrubbedString(scrubber.words, value);
        if (scrubbed.isInitialized()) {
            dictionary.replaceKey(key, scrubbed);
            changed = true;
        }
    } else if (value.isArray()) {
        QPDFObjectHandle scrubbed = scrubbedArray(scrubber.words, value);
        if (scrubbed.isInitialized()) {
            dictionary.replaceKey(key, scrubbed);
            changed = true;
        }
    } else if (value.isStream()) {
        changed = scrubTextStream(scrubber.words, value);
    }
    if (changed)
        ++scrubber.count;
    return changed;
}

XmpScrub scrubXmp(const QByteArray& packet, const QStringList& words, QByteArray& out)
{
    QXmlStreamReader reader(packet);
    QString written;
    QXmlStreamWriter writer(&written);
    bool changed = false;
    auto scrubbed = [&](QStringView view) {
        QString text = view.toString();
        changed = scrubString(words, text) || changed;
        return text;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The markup is written as it was read, names and namespace declarations alike; only
            // the values change.
            writer.writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamNamespaceDeclaration& ns : reader.namespaceDeclarations()) {
                const QString prefix = ns.prefix().toString();
                writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                      ns.namespaceUri().toString());
            }
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                if (!attribute.isDefault())
                    writer.writeAttribute(attribute.qualifiedName().toString(), scrubbed(attribute.value()));
            }
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA())
                writer.writeCDATA(scrubbed(reader.text()));
            else
                writer.writeCharacters(scrubbed(reader.text()));
            break;
        case QXmlStreamReader::Comment:
            writer.writeComment(scrubbed(reader.text()));
            break;
        case QXmlStreamReader::StartDocument:
            // A packet without an XML declaration gets none.
            if (!reader.documentVersion().isEmpty())
                writer.writeCurrentToken(reader);
            break;
        case QXmlStreamReader::EndDocument:   // the writer would add a line feed
        case QXmlStreamReader::Invalid:
            break;
        default:
            writer.writeCurrentToken(reader);
            break;
        }
    }
    if (reader.hasError())
        return XmpScrub::Unreadable;
    if (!changed)
        return XmpScrub::Unchanged;
    out = written.toUtf8();
    return XmpScrub::Changed;
}

void scrubDocument(QPDF& pdf, Scrubber& scrubber, Report* report)
{
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (info.isDictionary()) {
        for (const std::string& key : info.getKeys())
            scrubText(scrubber, info, key);
    }

    QPDFObjectHandle root = pdf.getRoot();
    scrubMetadata(root, scrubber);

    QPDFObjectHandle outlines = root.getKey("/Outlines");
    if (outlines.isDictionary()) {
        std::set<QPDFObjGen> visited;
        scrubOutline(outlines.getKey("/First"), 0, scrubber, visited);
    }

    scrubAnnotations(pdf, scrubber, report);
    scrubFields(root, scrubber);

    QPDFObjectHandle structure = root.getKey("/StructTreeRoot");
    if (structure.isDictionary()) {
        std::set<QPDFObjGen> visited;
        scrubStructure(structure.getKey("/K"), 0, scrubber, visited);
    }

    QPDFObjectHandle names = root.getKey("/Names");
    if (report && names.isDictionary() && names.getKey("/EmbeddedFiles").isDictionary())
        report->notes.append(QStringLiteral("The document has attached files; what is inside them wasn't searched. "
                                            "Sanitize the document to remove them."));
}

} // namespace Redactor
