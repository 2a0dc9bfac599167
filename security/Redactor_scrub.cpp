#include "Redactor_p.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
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

// The XMP packet under /Metadata of `holder` (the catalog, a page, a picture, a font, ...).
void scrubMetadata(QPDFObjectHandle holder, Scrubber& scrubber)
{
    QPDFObjectHandle metadata = holder.getKey("/Metadata");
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
        holder.removeKey("/Metadata");
        ++scrubber.count;
    }
}

constexpr int kMostAppearanceDepth = 8;

// Whether `text`, read as a text operator's bytes, holds a word: each byte a character, and each
// pair of bytes one where there are pairs (two-byte codes).
bool bytesHoldWord(const QStringList& words, const QByteArray& text)
{
    if (hasWord(words, QString::fromLatin1(text)))
        return true;
    if (text.size() < 2)
        return false;
    for (int offset : {0, 1}) {
        QString pairs;
        for (qsizetype i = offset; i + 1 < text.size(); i += 2)
            pairs.append(QChar(char16_t((uchar(text[i]) << 8) | uchar(text[i + 1]))));
        if (hasWord(words, pairs))
            return true;
    }
    return false;
}

// Whether the content of `stream` shows a word with its text operators: the strings of each text
// object joined as they follow each other (a TJ's spacing left out), the forms it draws read
// alike, and its glyphs in reading order. A stream or form that cannot be read counts as showing
// one.
bool streamShowsWord(const QStringList& words, QPDFObjectHandle stream, std::set<QPDFObjGen>& visited, int depth)
{
    if (depth > kMostAppearanceDepth)
        return true;
    if (stream.isIndirect() && !visited.insert(stream.getObjGen()).second)
        return false;
    std::string data;
    std::vector<Token> tokens;
    QString problem;
    std::vector<std::pair<size_t, size_t>> strays;
    if (!decodeStream(stream, qpdf_dl_generalized, kMostTextStream, data) || !parseTokens(data, tokens, problem, &strays))
        return true;
    // Read as the content says, also where a word is written plainly outside text operators.
    const QByteArray lower = QByteArray::fromRawData(data.data(), qsizetype(data.size())).toLower();
    for (const QString& word : words) {
        const QByteArray latin = word.toLatin1();
        if (!word.isEmpty() && (lower.contains(latin.toLower()) || lower.contains(latin.toHex())))
            return true;
    }
    QPDFObjectHandle resources = stream.getDict().getKey("/Resources");
    QByteArray shown;
    bool holds = false;
    forEachOperator(tokens, [&](const std::string& op, std::vector<QPDFObjectHandle>& operands) {
        if (op == "BT" || op == "ET") {
            holds = bytesHoldWord(words, shown);
            shown.clear();
        } else if (op == "Do" && !operands.empty() && operands.back().isName() && resources.isDictionary()) {
            QPDFObjectHandle form = resources.getKey("/XObject").isDictionary()
                                        ? resources.getKey("/XObject").getKey(operands.back().getName())
                                        : QPDFObjectHandle::newNull();
            holds = form.isStream() && nameOf(form.getDict().getKey("/Subtype")) == "/Form"
                 && streamShowsWord(words, form, visited, depth + 1);
        } else {
            for (const std::string& string : shownStrings(op, operands))
                shown += QByteArray::fromStdString(string);
        }
        return !holds;
    });
    if (holds || bytesHoldWord(words, shown))
        return true;
    // Glyphs drawn out of order (from the word's last letter) read as a reader puts them.
    QPDF* pdf = stream.getOwningQPDF();
    return pdf && hasWord(words, textInReadingOrder(*pdf, data, resources));
}

} // namespace

bool appearanceShowsWord(const QStringList& words, QPDFObjectHandle appearance)
{
    if (!appearance.isDictionary())
        return false;
    std::vector<QPDFObjectHandle> streams;
    for (const std::string& key : appearance.getKeys()) {
        QPDFObjectHandle entry = appearance.getKey(key);
        if (entry.isStream()) {
            streams.push_back(entry);
        } else if (entry.isDictionary()) {
            for (const std::string& state : entry.getKeys()) {
                if (entry.getKey(state).isStream())
                    streams.push_back(entry.getKey(state));
            }
        }
    }
    std::set<QPDFObjGen> visited;
    return std::any_of(streams.begin(), streams.end(),
                       [&](QPDFObjectHandle& stream) { return streamShowsWord(words, stream, visited, 0); });
}

namespace {

// A destination given by name (a string or a name) under `key` of `holder`: a name a scrubbed
// key of the destinations took on follows it; any other name holding a word is scrubbed alike.
void scrubDestination(Scrubber& scrubber, QPDFObjectHandle holder, const std::string& key)
{
    if (!holder.isDictionary())
        return;
    QPDFObjectHandle dest = holder.getKey(key);
    if (!dest.isString() && !dest.isName())
        return;
    QString name = dest.isString() ? textValue(dest) : QString::fromStdString(dest.getName().substr(1));
    const std::map<QString, QString>& map = dest.isString() ? scrubber.destinations : scrubber.destinationNames;
    const auto renamed = map.find(name);
    if (renamed != map.end())
        name = renamed->second;
    else if (!scrubString(scrubber.words, name))
        return;
    holder.replaceKey(key, dest.isString() ? unicode(name)
                                           : QPDFObjectHandle::newName("/" + name.toUtf8().toStdString()));
    ++scrubber.count;
}

// The file named under `key` of `holder`: a string, or a dictionary whose file names and
// description are text.
void scrubFileSpec(Scrubber& scrubber, QPDFObjectHandle holder, const std::string& key)
{
    if (!holder.isDictionary())
        return;
    QPDFObjectHandle spec = holder.getKey(key);
    if (spec.isString()) {
        scrubText(scrubber, holder, key);
        return;
    }
    for (const char* entry : {"/F", "/UF", "/DOS", "/Mac", "/Unix", "/Desc"})
        scrubText(scrubber, spec, entry);
}

// An action and the actions after it: the address of a link, the destination of a jump.
void scrubAction(Scrubber& scrubber, QPDFObjectHandle action)
{
    std::set<QPDFObjGen> visited;
    for (int n = 0; n < kMostOutlineSiblings && action.isDictionary(); ++n) {
        if (action.isIndirect() && !visited.insert(action.getObjGen()).second)
            return;
        scrubText(scrubber, action, "/URI");
        scrubDestination(scrubber, action, "/D");
        // The file a launch, a jump to another document, a form submission or an import names:
        // a file name as a string or a dictionary (a web address for a submission).
        scrubFileSpec(scrubber, action, "/F");
        QPDFObjectHandle launch = action.getKey("/Win");
        for (const char* key : {"/F", "/D", "/P", "/O"})
            scrubText(scrubber, launch, key);
        for (const char* key : {"/Mac", "/Unix"})
            scrubText(scrubber, action, key);
        QPDFObjectHandle next = action.getKey("/Next");
        // Of several actions that follow, each is walked on its own.
        if (next.isArray()) {
            for (QPDFObjectHandle item : next.aitems()) {
                if (item.isDictionary() && !(item.isIndirect() && visited.count(item.getObjGen()) > 0))
                    scrubAction(scrubber, item);
            }
            return;
        }
        action = next;
    }
}

// The actions of the triggers (/AA) of `holder`: a document, a page, an annotation or a field.
void scrubTriggers(Scrubber& scrubber, QPDFObjectHandle holder)
{
    QPDFObjectHandle triggers = holder.isDictionary() ? holder.getKey("/AA") : QPDFObjectHandle();
    if (!triggers.isDictionary())
        return;
    for (auto& [trigger, action] : triggers.ditems())
        scrubAction(scrubber, action);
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
        scrubAction(scrubber, item.getKey("/A"));
        scrubDestination(scrubber, item, "/Dest");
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

// One appearance stream of a stamp with the glyphs that spell a word taken out and a black box in
// their place; null when the stream shows no word, or shows one where its glyphs cannot be placed.
QPDFObjectHandle blackenedLook(QPDF& pdf, const QStringList& words, QPDFObjectHandle look)
{
    std::string data;
    if (!look.isStream() || !decodeStream(look, qpdf_dl_generalized, kMostTextStream, data))
        return QPDFObjectHandle();
    QPDFObjectHandle resources = look.getDict().getKey("/Resources");
    const QList<QRectF> boxes = wordBoxes(pdf, data, resources, words);
    if (boxes.isEmpty())
        return QPDFObjectHandle();
    PageJob job;
    job.rects = boxes;
    job.redact = true;
    PageStats stats;
    QPDFObjectHandle copy = resources;
    std::string out = data;
    filterStream(pdf, job, &stats, data, copy, out);
    std::string fill = "\nQ\nq 0 g\n";
    for (const QRectF& box : boxes)
        fill += pdfNumber(box.x()) + " " + pdfNumber(box.y()) + " " + pdfNumber(box.width()) + " "
              + pdfNumber(box.height()) + " re\n";
    QPDFObjectHandle blackened = pdf.newStream("q\n" + out + fill + "f\nQ\n");
    QPDFObjectHandle dict = blackened.getDict();
    for (const std::string& key : look.getDict().getKeys()) {
        if (key != "/Length" && key != "/Filter" && key != "/DecodeParms")
            dict.replaceKey(key, look.getDict().getKey(key));
    }
    if (resources.isDictionary())
        dict.replaceKey("/Resources", copy);
    std::set<QPDFObjGen> visited;
    return streamShowsWord(words, blackened, visited, 0) ? QPDFObjectHandle() : blackened;
}

// A stamp's look is the stamp: the streams of its appearance that spell a word are given the word
// blacked out, so that it keeps its look (readers would draw another stamp in its place). False,
// with nothing changed, when a look shows a word that cannot be blacked out so.
bool blackenStampLooks(QPDF& pdf, Scrubber& scrubber, QPDFObjectHandle annot)
{
    QPDFObjectHandle appearance = annot.getKey("/AP");
    if (!appearance.isDictionary())
        return false;
    QPDFObjectHandle fresh = appearance.shallowCopy();
    bool changed = false;
    for (const std::string& key : appearance.getKeys()) {
        QPDFObjectHandle entry = appearance.getKey(key);
        QPDFObjectHandle states = entry.isDictionary() ? entry.shallowCopy() : QPDFObjectHandle();
        for (const std::string& state : states.isInitialized() ? entry.getKeys() : std::set<std::string>{std::string()}) {
            QPDFObjectHandle look = state.empty() ? entry : entry.getKey(state);
            std::set<QPDFObjGen> visited;
            if (!look.isStream() || !streamShowsWord(scrubber.words, look, visited, 0))
                continue;
            QPDFObjectHandle blackened = blackenedLook(pdf, scrubber.words, look);
            if (!blackened.isInitialized())
                return false;
            if (state.empty())
                fresh.replaceKey(key, blackened);
            else
                states.replaceKey(state, blackened);
            changed = true;
        }
        if (states.isInitialized())
            fresh.replaceKey(key, states);
    }
    if (!changed)
        return false;
    annot.replaceKey("/AP", fresh);
    ++scrubber.count;
    return true;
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
        scrubAction(scrubber, annot.getKey("/A"));
        scrubTriggers(scrubber, annot);
        bool changed = false;
        for (const char* key : {"/Contents", "/T", "/Subj", "/RC", "/TU", "/V", "/DV", "/NM"}) {
            const bool scrubbed = scrubText(scrubber, annot, key);
            if (scrubbed && std::string(key) == "/T" && annot.isIndirect())
                scrubber.renamed.insert(annot.getObjGen());
            changed = changed || scrubbed;
        }
        if (nameOf(annot.getKey("/Subtype")) == "/Widget") {
            // A button's captions are scrubbed; of its appearances only those that show a word go
            // (readers draw them anew), so that a look that never showed it stays.
            QPDFObjectHandle looks = annot.getKey("/MK");
            if (looks.isDictionary()) {
                for (const char* key : {"/CA", "/RC", "/AC"})
                    scrubText(scrubber, looks, key);
            }
            // A changed value or name is what the appearances show: they all go.
            if (changed) {
                dropAppearance(scrubber, annot);
                return;
            }
            QPDFObjectHandle appearance = annot.getKey("/AP");
            if (!appearance.isDictionary())
                return;
            bool dropped = false;
            for (const std::string& key : appearance.getKeys()) {
                QPDFObjectHandle one = QPDFObjectHandle::newDictionary();
                one.replaceKey(key, appearance.getKey(key));
                if (!appearanceShowsWord(scrubber.words, one))
                    continue;
                if (!dropped) {
                    // The dictionary may be shared with other widgets: this one gets its own.
                    appearance = appearance.shallowCopy();
                    annot.replaceKey("/AP", appearance);
                    dropped = true;
                    ++scrubber.count;
                }
                appearance.removeKey(key);
            }
            if (dropped && !appearance.hasKey("/N"))
                dropAppearance(scrubber, annot);
            return;
        }
        // A comment's appearance draws what its text said: it goes with the text, and so does one
        // that spells a word itself. Readers draw such a comment anew from its other entries. A
        // stamp's look is its own: it stays, a word it spells blacked out where that can be done.
        const bool stamp = nameOf(annot.getKey("/Subtype")) == "/Stamp";
        const bool spells = appearanceShowsWord(scrubber.words, annot.getKey("/AP"));
        if (stamp ? spells && !blackenStampLooks(pdf, scrubber, annot) : changed || spells) {
            if (annot.hasKey("/AP")) {
                annot.removeKey("/AP");
                if (!changed)
                    ++scrubber.count;
            }
        }
        QPDFObjectHandle file = annot.getKey("/FS");
        if (file.isDictionary()) {
            for (const char* key : {"/F", "/UF", "/Desc"})
                scrubText(scrubber, file, key);
        }
        scrubDestination(scrubber, annot, "/Dest");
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
    // A parent field's actions are no annotation's: they are met here only.
    scrubAction(scrubber, field.getKey("/A"));
    scrubTriggers(scrubber, field);
    bool changed = false;
    bool shown = false;
    for (const char* key : {"/V", "/DV", "/TU", "/TM", "/T", "/Opt", "/RV"}) {
        const bool scrubbed = scrubText(scrubber, field, key);
        if (scrubbed && std::string(key) == "/T" && field.isIndirect())
            scrubber.renamed.insert(field.getObjGen());
        changed = changed || scrubbed;
        shown = shown || (scrubbed && (std::string(key) == "/V" || std::string(key) == "/RV"));
    }
    // The value is what the looks show: they go when it changed. Names, tips and the options of a
    // combo box take a look along only where it spells a word, so a look that never showed one
    // keeps its own size and font.
    if (shown || valueChanged || (changed && appearanceShowsWord(scrubber.words, field.getKey("/AP"))))
        dropAppearance(scrubber, field);
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (!kids.isArray())
        return;
    siblingLists.push_back(kids);
    for (QPDFObjectHandle kid : kids.aitems())
        scrubField(kid, depth + 1, shown || valueChanged, scrubber, visited, siblingLists);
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

// The entries of a name tree, keys as stored: the leaves' /Names pairs, through /Kids. False when
// the tree loops or goes deeper than a structure may.
bool nameTreeEntries(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited,
                     std::vector<std::pair<std::string, QPDFObjectHandle>>& entries)
{
    if (depth > kMostStructDepth || !node.isDictionary())
        return false;
    if (node.isIndirect() && !visited.insert(node.getObjGen()).second)
        return false;
    QPDFObjectHandle names = node.getKey("/Names");
    if (names.isArray()) {
        for (int i = 0; i + 1 < names.getArrayNItems(); i += 2) {
            QPDFObjectHandle key = names.getArrayItem(i);
            if (key.isString())
                entries.emplace_back(key.getStringValue(), names.getArrayItem(i + 1));
        }
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray()) {
        for (QPDFObjectHandle kid : kids.aitems()) {
            if (!nameTreeEntries(kid, depth + 1, visited, entries))
                return false;
        }
    }
    return true;
}

// The keys of one name tree scrubbed: when any key holds a word the tree is written anew as one
// leaf sorted by its keys' bytes, a scrubbed key made unique among the others ("[redacted]",
// "[redacted] 2", ...), every other key byte for byte as it was, so that what names it still finds
// it. `renamed` (may be null) gets each changed key's old and new text. A tree that loops is left
// as it was.
void scrubNameTree(QPDFObjectHandle holder, const std::string& key, Scrubber& scrubber,
                   std::map<QString, QString>* renamed)
{
    QPDFObjectHandle tree = holder.getKey(key);
    std::vector<std::pair<std::string, QPDFObjectHandle>> entries;
    std::set<QPDFObjGen> visited;
    if (!nameTreeEntries(tree, 0, visited, entries))
        return;
    auto text = [](const std::string& raw) { return textValue(QPDFObjectHandle::newString(raw)); };
    bool holds = false;
    std::set<QString> used;
    for (const auto& entry : entries) {
        const QString name = text(entry.first);
        if (hasWord(scrubber.words, name))
            holds = true;
        else
            used.insert(name);
    }
    if (!holds)
        return;
    std::map<std::string, QPDFObjectHandle> sorted;
    for (const auto& [raw, value] : entries) {
        QString name = text(raw);
        if (!scrubString(scrubber.words, name)) {
            sorted.emplace(raw, value);
            continue;
        }
        QString unique = name;
        for (int n = 2; used.count(unique) > 0; ++n)
            unique = name + QLatin1Char(' ') + QString::number(n);
        used.insert(unique);
        if (renamed)
            (*renamed)[text(raw)] = unique;
        ++scrubber.count;
        sorted.emplace(unicode(unique).getStringValue(), value);
    }
    QPDFObjectHandle names = QPDFObjectHandle::newArray();
    for (const auto& [raw, value] : sorted) {
        names.appendItem(QPDFObjectHandle::newString(raw));
        names.appendItem(value);
    }
    QPDFObjectHandle leaf = QPDFObjectHandle::newDictionary();
    leaf.replaceKey("/Names", names);
    holder.replaceKey(key, leaf);
}

// A name with every word in it replaced by "Redacted" (a name cannot hold brackets readably); a
// null handle when it holds none.
QPDFObjectHandle scrubbedName(const QStringList& words, QPDFObjectHandle name)
{
    if (!name.isName())
        return QPDFObjectHandle();
    QString text = QString::fromUtf8(name.getName());
    if (!hasWord(words, text))
        return QPDFObjectHandle();
    for (const QString& word : words) {
        if (!word.isEmpty())
            text.replace(word, QStringLiteral("Redacted"), Qt::CaseInsensitive);
    }
    return QPDFObjectHandle::newName(text.toUtf8().toStdString());
}

// A portfolio: the attached files' names, descriptions and the values of their collection items
// (/CI: texts, and a prefix and text of a value written as a dictionary), the display names of
// the collection's schema fields, and the schema's field keys, renamed in every item and in the
// sort order alike. The file the portfolio opens with (/D) follows a file renamed by scrubbing.
void scrubCollection(QPDFObjectHandle names, QPDFObjectHandle collection, const std::map<QString, QString>& renamedFiles,
                     Scrubber& scrubber)
{
    std::vector<std::pair<std::string, QPDFObjectHandle>> files;
    std::set<QPDFObjGen> visited;
    nameTreeEntries(names.getKey("/EmbeddedFiles"), 0, visited, files);
    std::map<std::string, std::string> keys;
    QPDFObjectHandle schema = collection.isDictionary() ? collection.getKey("/Schema") : QPDFObjectHandle();
    if (schema.isDictionary()) {
        for (const std::string& key : schema.getKeys()) {
            QPDFObjectHandle field = schema.getKey(key);
            scrubText(scrubber, field, "/N");
            QPDFObjectHandle renamed = scrubbedName(scrubber.words, QPDFObjectHandle::newName(key));
            if (!renamed.isInitialized())
                continue;
            std::string fresh = renamed.getName();
            for (int n = 2; schema.hasKey(fresh); ++n)
                fresh = renamed.getName() + std::to_string(n);
            schema.replaceKey(fresh, field);
            schema.removeKey(key);
            keys[key] = fresh;
            ++scrubber.count;
        }
    }
    auto renameKeys = [&keys](QPDFObjectHandle dictionary) {
        for (const auto& [old, fresh] : keys) {
            if (dictionary.isDictionary() && dictionary.hasKey(old)) {
                dictionary.replaceKey(fresh, dictionary.getKey(old));
                dictionary.removeKey(old);
            }
        }
    };
    for (auto& [name, spec] : files) {
        for (const char* key : {"/F", "/UF", "/Desc"})
            scrubText(scrubber, spec, key);
        QPDFObjectHandle item = spec.isDictionary() ? spec.getKey("/CI") : QPDFObjectHandle();
        if (!item.isDictionary())
            continue;
        renameKeys(item);
        for (const std::string& key : item.getKeys()) {
            QPDFObjectHandle value = item.getKey(key);
            if (value.isDictionary()) {
                scrubText(scrubber, value, "/D");
                scrubText(scrubber, value, "/P");
            } else {
                scrubText(scrubber, item, key);
            }
        }
    }
    if (!collection.isDictionary())
        return;
    QPDFObjectHandle sort = collection.getKey("/Sort");
    if (sort.isDictionary() && !keys.empty()) {
        QPDFObjectHandle order = sort.getKey("/S");
        if (order.isName() && keys.count(order.getName()) > 0) {
            sort.replaceKey("/S", QPDFObjectHandle::newName(keys[order.getName()]));
        } else if (order.isArray()) {
            for (int i = 0; i < order.getArrayNItems(); ++i) {
                QPDFObjectHandle key = order.getArrayItem(i);
                if (key.isName() && keys.count(key.getName()) > 0)
                    order.setArrayItem(i, QPDFObjectHandle::newName(keys[key.getName()]));
            }
        }
    }
    QPDFObjectHandle initial = collection.getKey("/D");
    if (initial.isString()) {
        const auto renamed = renamedFiles.find(textValue(initial));
        if (renamed != renamedFiles.end())
            collection.replaceKey("/D", unicode(renamed->second));
    }
}

// The names of the document: every tree of /Names by its keys, the old /Dests dictionary of the
// catalog by its names, and the code of document scripts is left alone (a note says so).
void scrubNames(QPDFObjectHandle root, Scrubber& scrubber)
{
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary()) {
        std::map<QString, QString> files;
        for (const std::string& key : names.getKeys())
            scrubNameTree(names, key, scrubber,
                          key == "/Dests" ? &scrubber.destinations : key == "/EmbeddedFiles" ? &files : nullptr);
        scrubCollection(names, root.getKey("/Collection"), files, scrubber);
    }
    QPDFObjectHandle dests = root.getKey("/Dests");
    if (dests.isDictionary()) {
        for (const std::string& key : dests.getKeys()) {
            QString name = QString::fromStdString(key.substr(1));
            if (!scrubString(scrubber.words, name))
                continue;
            std::string fresh = "/" + name.toUtf8().toStdString();
            for (int n = 2; dests.hasKey(fresh); ++n)
                fresh = "/" + (name + QLatin1Char(' ') + QString::number(n)).toUtf8().toStdString();
            dests.replaceKey(fresh, dests.getKey(key));
            dests.removeKey(key);
            scrubber.destinationNames[QString::fromStdString(key.substr(1))] = QString::fromStdString(fresh.substr(1));
            ++scrubber.count;
        }
    }
}

// The prefixes of the page labels.
void scrubPageLabels(QPDFObjectHandle node, int depth, Scrubber& scrubber, std::set<QPDFObjGen>& visited)
{
    if (depth > kMostStructDepth || !node.isDictionary())
        return;
    if (node.isIndirect() && !visited.insert(node.getObjGen()).second)
        return;
    QPDFObjectHandle nums = node.getKey("/Nums");
    if (nums.isArray()) {
        for (int i = 1; i < nums.getArrayNItems(); i += 2)
            scrubText(scrubber, nums.getArrayItem(i), "/P");
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray()) {
        for (QPDFObjectHandle kid : kids.aitems())
            scrubPageLabels(kid, depth + 1, scrubber, visited);
    }
}

void scrubNameEntry(Scrubber& scrubber, QPDFObjectHandle dictionary, const std::string& key)
{
    QPDFObjectHandle scrubbed = scrubbedName(scrubber.words, dictionary.getKey(key));
    if (!scrubbed.isInitialized())
        return;
    dictionary.replaceKey(key, scrubbed);
    ++scrubber.count;
}

// What every object of the document may carry: metadata of its own (pages, pictures, fonts,
// forms), in its resources the property lists that marked content names, whose replacement and
// alternate texts say what the content showed, a font's names (a subset tag may be any word), a
// layer's name, and private application data, which goes whole when it holds a word.
void scrubObjects(QPDF& pdf, Scrubber& scrubber)
{
    auto properties = [&](QPDFObjectHandle resources) {
        QPDFObjectHandle lists = resources.isDictionary() ? resources.getKey("/Properties") : QPDFObjectHandle();
        if (!lists.isDictionary())
            return;
        for (const std::string& name : lists.getKeys()) {
            QPDFObjectHandle list = lists.getKey(name);
            for (const char* key : {"/ActualText", "/Alt", "/E"})
                scrubText(scrubber, list, key);
        }
    };
    const QPDFObjGen root = pdf.getRoot().getObjGen();
    walkReachable(pdf, {}, [&](QPDFObjectHandle object, const std::string&) {
        QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
        if (!dict.isDictionary())
            return;
        if (!object.isIndirect() || object.getObjGen() != root)
            scrubMetadata(dict, scrubber);
        properties(dict.getKey("/Resources"));
        // Resources kept as an object of their own.
        if (!object.isStream() && dict.hasKey("/Properties") && !dict.hasKey("/Type"))
            properties(dict);
        if (dict.hasKey("/BaseFont"))
            scrubNameEntry(scrubber, dict, "/BaseFont");
        if (dict.hasKey("/FontName")) {
            scrubNameEntry(scrubber, dict, "/FontName");
            scrubText(scrubber, dict, "/FontFamily");
        }
        if (nameOf(dict.getKey("/Type")) == "/OCG")
            scrubText(scrubber, dict, "/Name");
        if (dict.hasKey("/PieceInfo") && holdsWord(dict.getKey("/PieceInfo"), scrubber.words)) {
            dict.removeKey("/PieceInfo");
            ++scrubber.count;
        }
    });
}

// The names of the layer configurations, and the titles, subjects and other information of the
// article threads.
void scrubLayersAndThreads(QPDFObjectHandle root, Scrubber& scrubber)
{
    QPDFObjectHandle layers = root.getKey("/OCProperties");
    if (layers.isDictionary()) {
        std::vector<QPDFObjectHandle> configs{layers.getKey("/D")};
        QPDFObjectHandle more = layers.getKey("/Configs");
        if (more.isArray()) {
            for (QPDFObjectHandle config : more.aitems())
                configs.push_back(config);
        }
        for (QPDFObjectHandle& config : configs) {
            for (const char* key : {"/Name", "/Creator"})
                scrubText(scrubber, config, key);
        }
    }
    QPDFObjectHandle threads = root.getKey("/Threads");
    if (threads.isArray()) {
        for (QPDFObjectHandle thread : threads.aitems()) {
            QPDFObjectHandle info = thread.isDictionary() ? thread.getKey("/I") : QPDFObjectHandle();
            if (!info.isDictionary())
                continue;
            for (const std::string& key : info.getKeys())
                scrubText(scrubber, info, key);
        }
    }
}

// The data of an XFA form: its packets are XML, whose text is scrubbed as text (a packet may be
// a fragment that no XML reader takes).
void scrubXfa(QPDFObjectHandle root, Scrubber& scrubber)
{
    QPDFObjectHandle form = root.getKey("/AcroForm");
    QPDFObjectHandle xfa = form.isDictionary() ? form.getKey("/XFA") : QPDFObjectHandle();
    std::vector<QPDFObjectHandle> packets;
    if (xfa.isStream()) {
        packets.push_back(xfa);
    } else if (xfa.isArray()) {
        for (QPDFObjectHandle item : xfa.aitems()) {
            if (item.isStream())
                packets.push_back(item);
        }
    }
    QStringList escaped = scrubber.words;
    for (const QString& word : scrubber.words)
        escaped << word.toHtmlEscaped();
    for (QPDFObjectHandle& packet : packets) {
        if (scrubTextStream(escaped, packet))
            ++scrubber.count;
    }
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
    // Destinations first: the links and bookmarks that name them follow.
    scrubNames(root, scrubber);
    std::set<QPDFObjGen> labels;
    scrubPageLabels(root.getKey("/PageLabels"), 0, scrubber, labels);
    scrubObjects(pdf, scrubber);

    QPDFObjectHandle outlines = root.getKey("/Outlines");
    if (outlines.isDictionary()) {
        std::set<QPDFObjGen> visited;
        scrubOutline(outlines.getKey("/First"), 0, scrubber, visited);
    }

    scrubLayersAndThreads(root, scrubber);
    scrubAction(scrubber, root.getKey("/OpenAction"));
    // The document's triggers and each page's.
    scrubTriggers(scrubber, root);
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
        scrubTriggers(scrubber, page.getObjectHandle());

    scrubAnnotations(pdf, scrubber, report);
    scrubFields(root, scrubber);
    scrubXfa(root, scrubber);

    QPDFObjectHandle structure = root.getKey("/StructTreeRoot");
    if (structure.isDictionary()) {
        std::set<QPDFObjGen> visited;
        scrubStructure(structure.getKey("/K"), 0, scrubber, visited);
    }

    if (!report)
        return;
    QPDFObjectHandle names = root.getKey("/Names");
    bool attached = names.isDictionary() && names.getKey("/EmbeddedFiles").isDictionary();
    forEachAnnotation(pdf, [&](QPDFObjectHandle&, int, QPDFObjectHandle& annot) {
        attached = attached || nameOf(annot.getKey("/Subtype")) == "/FileAttachment";
    });
    if (attached)
        report->notes.append(QStringLiteral("The document has attached files; what is inside them wasn't searched. "
                                            "Sanitize the document to remove them."));
    if (names.isDictionary() && names.getKey("/JavaScript").isDictionary())
        report->notes.append(QStringLiteral("The document has scripts; what they hold wasn't searched. "
                                            "Sanitize the document to remove them."));
}

int wordsInAppearances(const QByteArray& bytes, const QByteArray& password, const QStringList& words, QString* error)
{
    try {
        QPDF pdf;
        loadDocument(pdf, bytes, password);
        int count = 0;
        forEachAnnotation(pdf, [&](QPDFObjectHandle&, int, QPDFObjectHandle& annot) {
            if (appearanceShowsWord(words, annot.getKey("/AP")))
                ++count;
        });
        return count;
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return -1;
}

} // namespace Redactor
