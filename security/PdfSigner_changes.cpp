// What later incremental updates changed after a signature: each revision is summarised (pages,
// what they draw with, comments, widgets, field values, signed fields) and two summaries are
// compared into short sentences and an allowed or not-allowed verdict.
//
// A page is what it draws: its content streams, its boxes and rotation, and everything its
// resources reach (images, fonts, forms, patterns). An update that replaces an image under the
// same object number changes no page dictionary, so the digests follow the references.

#include "PdfSigner_p.h"
#include "PdfValue.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QCryptographicHash>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>

namespace SignatureRead {
namespace {

// Widget flags that keep a widget from being shown.
constexpr long long kHidden = 2;
constexpr long long kNoView = 32;

// An object's value (numbers by their value, strings by their bytes), whatever notation the
// revision wrote it in.
QByteArray resolvedText(QPDFObjectHandle object)
{
    PdfValue::Gaps gaps;
    const QByteArray text = PdfValue::text(object, 0, &gaps);
    // What lies deeper than the value text follows still counts, in qpdf's notation.
    return gaps.tooDeep ? text + QByteArray::fromStdString(object.unparseResolved()) : text;
}

// Digests of what objects reach, for one document. Each indirect object is read once: its own
// text (references written as "N G R", stream data as the digest of its raw bytes) and the
// objects it refers to are kept, so resources shared by many pages cost one pass over their data.
class Digester
{
public:
    explicit Digester(QPDF& pdf) : m_pdf(pdf) {}

    // The document's pages: what a destination names by reference.
    void setPages(std::set<QPDFObjGen> pages) { m_pages = std::move(pages); }

    // How a page met on the way counts: followed into what it holds, or by its reference alone
    // (a destination names its page; the page's content is no part of the action).
    enum class Pages { Followed, Named };

    // SHA-256 over the roots and every object they reach, in a fixed breadth-first order; each
    // object counts once (cycles end there).
    QByteArray digest(const QList<QPDFObjectHandle>& roots, const QByteArray& prefix = QByteArray(),
                      Pages pages = Pages::Followed)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(prefix);
        std::set<QPDFObjGen> seen;
        std::deque<QPDFObjGen> pending;
        auto enqueue = [&](const std::vector<QPDFObjGen>& refs) {
            for (const QPDFObjGen& ref : refs) {
                // The reference's own text ("N G R") is already in what refers to it.
                if (pages == Pages::Named && m_pages.count(ref) != 0)
                    continue;
                if (seen.insert(ref).second)
                    pending.push_back(ref);
            }
        };
        for (QPDFObjectHandle root : roots) {
            if (root.isInitialized() && root.isIndirect() && pages == Pages::Named && m_pages.count(root.getObjGen()) != 0) {
                hash.addData("page " + QByteArray::number(root.getObjectID()) + ' ' + QByteArray::number(root.getGeneration()));
            } else if (root.isInitialized() && root.isIndirect()) {
                hash.addData("root ");
                enqueue({root.getObjGen()});
            } else {
                Node direct;
                describe(root, &direct);
                hash.addData(direct.text);
                enqueue(direct.refs);
            }
            while (!pending.empty()) {
                const QPDFObjGen id = pending.front();
                pending.pop_front();
                const Node& node = indirect(id);
                hash.addData(QByteArray::number(id.getObj()) + ' ' + QByteArray::number(id.getGen()) + " obj ");
                hash.addData(node.text);
                enqueue(node.refs);
            }
            hash.addData("|");
        }
        return hash.result();
    }

private:
    struct Node {
        QByteArray text;
        std::vector<QPDFObjGen> refs;
    };

    const Node& indirect(const QPDFObjGen& id)
    {
        auto at = m_nodes.find(id);
        if (at != m_nodes.end())
            return at->second;
        Node node;
        describe(m_pdf.getObject(id), &node);
        return m_nodes.emplace(id, std::move(node)).first->second;
    }

    // The object's value with references written as references, a stream's data as the digest of
    // its bytes as stored.
    static void describe(QPDFObjectHandle object, Node* node)
    {
        PdfValue::Gaps gaps;
        node->text += PdfValue::text(object, 0, &gaps, &node->refs, PdfValue::StreamData::Stored);
        if (gaps.tooDeep)
            throw std::runtime_error("objects are nested too deeply");
        if (gaps.unreadableData)
            throw std::runtime_error("a stream's data couldn't be read");
    }

    QPDF& m_pdf;
    std::map<QPDFObjGen, Node> m_nodes;
    std::set<QPDFObjGen> m_pages;
};

QByteArray identity(QPDFObjectHandle object, int index)
{
    if (object.isIndirect())
        return QByteArray::number(object.getObjectID()) + ' ' + QByteArray::number(object.getGeneration());
    return "direct " + QByteArray::number(index);
}

// An optional-content entry decides whether an annotation shows at all.
QByteArray optionalContent(QPDFObjectHandle annot, Digester& digester)
{
    QPDFObjectHandle oc = annot.getKey("/OC");
    return oc.isNull() ? QByteArray("null") : digester.digest({oc}).toHex();
}

// What an appearance stream paints that could hide the page under it: text, pictures, forms or
// shadings, and fills that are neither multiplied onto the page nor mostly see-through.
class PaintScan final : public QPDFObjectHandle::ParserCallbacks
{
public:
    explicit PaintScan(QPDFObjectHandle resources) : m_resources(resources) {}

    bool draws = false;       // text, an image, a form or a shading
    bool opaqueFill = false;  // a fill that hides what lies under it

    void handleObject(QPDFObjectHandle object) override
    {
        if (object.isInlineImage()) {
            draws = true;
            return;
        }
        if (!object.isOperator()) {
            m_operands.push_back(object);
            return;
        }
        static const std::set<std::string> drawing{"Tj", "TJ", "'", "\"", "Do", "sh", "BI", "ID", "EI"};
        static const std::set<std::string> fills{"f", "F", "f*", "B", "B*", "b", "b*"};
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            m_saved.push_back(m_state);
        } else if (op == "Q") {
            if (!m_saved.empty()) {
                m_state = m_saved.back();
                m_saved.pop_back();
            }
        } else if (op == "gs" && !m_operands.empty() && m_operands.back().isName()) {
            setState(m_operands.back().getName());
        } else if (drawing.count(op) != 0) {
            draws = true;
        } else if (fills.count(op) != 0 && !m_state.multiply && m_state.alpha > kSeeThrough) {
            opaqueFill = true;
        }
        m_operands.clear();
    }
    void handleEOF() override {}

private:
    // A fill at most this opaque leaves what lies under it readable.
    static constexpr double kSeeThrough = 0.5;

    struct State {
        bool multiply = false;
        double alpha = 1.0;
    };

    void setState(const std::string& name)
    {
        QPDFObjectHandle states = m_resources.isDictionary() ? m_resources.getKey("/ExtGState") : QPDFObjectHandle();
        QPDFObjectHandle gs = states.isDictionary() ? states.getKey(name) : QPDFObjectHandle();
        if (!gs.isDictionary())
            return;
        QPDFObjectHandle blend = gs.getKey("/BM");
        if (blend.isArray() && blend.getArrayNItems() > 0)
            blend = blend.getArrayItem(0);
        if (blend.isName())
            m_state.multiply = blend.getName() == "/Multiply" || blend.getName() == "/Darken";
        QPDFObjectHandle alpha = gs.getKey("/ca");
        if (alpha.isNumber())
            m_state.alpha = alpha.getNumericValue();
    }

    QPDFObjectHandle m_resources;
    std::vector<QPDFObjectHandle> m_operands;
    State m_state;
    std::vector<State> m_saved;
};

// The normal appearances of an annotation: one stream, or one per state.
std::vector<QPDFObjectHandle> normalAppearances(QPDFObjectHandle annot)
{
    QPDFObjectHandle appearances = annot.getKey("/AP");
    QPDFObjectHandle normal = appearances.isDictionary() ? appearances.getKey("/N") : QPDFObjectHandle();
    std::vector<QPDFObjectHandle> streams;
    if (normal.isStream()) {
        streams.push_back(normal);
    } else if (normal.isDictionary()) {
        for (const std::string& key : normal.getKeys()) {
            if (normal.getKey(key).isStream())
                streams.push_back(normal.getKey(key));
        }
    }
    return streams;
}

// A note's icon may be filled in, as long as it stays icon-sized.
constexpr double kIconSide = 32;

bool iconSized(QPDFObjectHandle annot)
{
    double w = 0;
    double h = 0;
    return SignatureUpdate::rectSize(annot, &w, &h) && w <= kIconSide && h <= kIconSide;
}

// Whether a comment can hide what the page shows. Notes, their pop-ups and text markups cannot,
// as long as their appearance only marks: it shows no text, picture or form, and its fills are
// multiplied onto the page or see-through (a note's icon may be opaque). Everything else can.
bool coversContent(QPDFObjectHandle annot)
{
    static const std::set<std::string> marks{"/Text", "/Popup", "/Highlight", "/Underline", "/StrikeOut", "/Squiggly"};
    QPDFObjectHandle subtype = annot.getKey("/Subtype");
    if (!subtype.isName() || marks.count(subtype.getName()) == 0)
        return true;
    for (QPDFObjectHandle& stream : normalAppearances(annot)) {
        PaintScan scan(stream.getDict().getKey("/Resources"));
        try {
            QPDFObjectHandle::parseContentStream(stream, &scan);
        } catch (const std::exception&) {
            return true;   // what it paints can't be told
        }
        if (scan.draws || (scan.opaqueFill && !(subtype.getName() == "/Text" && iconSized(annot))))
            return true;
    }
    return false;
}

// What following a link or running an action does: the entries that say so, with what they
// reach. Empty for a dictionary that has none of them.
QByteArray actionsOf(QPDFObjectHandle dict, Digester& digester)
{
    QList<QPDFObjectHandle> roots;
    bool any = false;
    for (const char* key : {"/A", "/AA", "/Dest", "/PA"}) {
        QPDFObjectHandle entry = dict.getKey(key);
        any = any || !entry.isNull();
        roots << entry;
    }
    return any ? digester.digest(roots, "actions ", Digester::Pages::Named) : QByteArray();
}

QString linkKey(QPDFObjectHandle annot, Digester& digester)
{
    QByteArray key;
    for (const char* name : {"/Rect", "/F", "/QuadPoints"})
        key += resolvedText(annot.getKey(name));
    return QString::fromUtf8(key + actionsOf(annot, digester).toHex());
}

QString commentKey(QPDFObjectHandle annot, Digester& digester)
{
    QByteArray key;
    for (const char* name : {"/Subtype", "/Rect", "/Contents", "/NM", "/F"})
        key += resolvedText(annot.getKey(name));
    key += optionalContent(annot, digester);
    QPDFObjectHandle appearances = annot.getKey("/AP");
    QPDFObjectHandle normal = appearances.isDictionary() ? appearances.getKey("/N") : QPDFObjectHandle::newNull();
    key += normal.isNull() ? QByteArray("null") : digester.digest({normal}).toHex();
    return QString::fromUtf8(key);
}

QByteArray widgetLook(QPDFObjectHandle widget, Digester& digester)
{
    QPDFObjectHandle appearances = widget.getKey("/AP");
    if (!appearances.isDictionary())
        return {};
    return digester.digest({appearances}, resolvedText(widget.getKey("/AS")) + resolvedText(widget.getKey("/F"))
                                              + resolvedText(widget.getKey("/Rect")) + optionalContent(widget, digester));
}

// Where a widget sits and how it is framed and drawn: what filling in its field never changes.
QByteArray widgetPlace(QPDFObjectHandle widget, Digester& digester)
{
    QList<QPDFObjectHandle> roots;
    for (const char* key : {"/Rect", "/F", "/MK", "/DA", "/Q", "/BS", "/Border", "/OC"})
        roots << widget.getKey(key);
    return digester.digest(roots, "place ");
}

// Everything that runs on its own or on a reader's click: the catalog's open action, additional
// actions and document scripts, each page's additional actions, and every annotation's actions
// (links are compared apart).
QByteArray documentActions(QPDF& pdf, Digester& digester)
{
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    QList<QPDFObjectHandle> roots{root.getKey("/OpenAction"), root.getKey("/AA"),
                                  names.isDictionary() ? names.getKey("/JavaScript") : QPDFObjectHandle::newNull()};
    // Each action once, in a fixed order: adding a comment or a page without actions changes nothing.
    std::set<QByteArray> actions;
    auto add = [&](const QByteArray& digest) {
        if (!digest.isEmpty())
            actions.insert(digest);
    };
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle dict = page.getObjectHandle();
        if (!dict.getKey("/AA").isNull())
            add(digester.digest({dict.getKey("/AA")}, "page actions ", Digester::Pages::Named));
        QPDFObjectHandle annots = dict.getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle& annot : annots.getArrayAsVector()) {
            if (annot.isDictionary() && !annot.getKey("/Subtype").isNameAndEquals("/Link"))
                add(actionsOf(annot, digester));
        }
    }
    for (QPDFFormFieldObjectHelper& field : QPDFAcroFormDocumentHelper(pdf).getFormFields())
        add(actionsOf(field.getObjectHandle(), digester));
    QByteArray all;
    for (const QByteArray& digest : actions)
        all += digest;
    return digester.digest(roots, "document actions " + all, Digester::Pages::Named);
}

// What the catalog decides about how every page is shown, followed into every object it reaches.
// The fonts of the form's resources go to `fonts` by name, each with the digest of what it
// reaches: filling in a field may add the font its value is drawn in.
QByteArray documentLook(QPDF& pdf, Digester& digester, QMap<QByteArray, QByteArray>* fonts)
{
    QPDFObjectHandle root = pdf.getRoot();
    QList<QPDFObjectHandle> roots{root.getKey("/OCProperties")};
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary()) {
        // The field list is compared field by field, and /SigFlags only says that signatures are
        // there; everything else here changes how fields are drawn (/NeedAppearances, /DA, /DR,
        // /Q).
        QPDFObjectHandle settings = form.shallowCopy();
        settings.removeKey("/Fields");
        settings.removeKey("/SigFlags");
        QPDFObjectHandle resources = settings.getKey("/DR");
        QPDFObjectHandle named = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle();
        if (named.isDictionary()) {
            for (auto& [name, font] : named.getDictAsMap()) {
                if (font.isIndirect() || !font.isNull())
                    fonts->insert(QByteArray::fromStdString(name), digester.digest({font}, "form font "));
            }
            resources = resources.shallowCopy();
            resources.removeKey("/Font");
            // Resources that held only fonts are as good as none.
            if (resources.getDictAsMap().empty())
                settings.removeKey("/DR");
            else
                settings.replaceKey("/DR", resources);
        }
        roots << settings;
    } else {
        roots << QPDFObjectHandle::newNull();
    }
    return digester.digest(roots, "document look ");
}

} // namespace

void openDocument(QPDF& pdf, const QByteArray& bytes, const QByteArray& password)
{
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", bytes.constData(), size_t(bytes.size()),
                          password.isEmpty() ? nullptr : password.constData());
}

RevisionSummary revisionSummary(const QByteArray& bytes, const QByteArray& password)
{
    QPDF pdf;
    openDocument(pdf, bytes, password);
    RevisionSummary summary;
    Digester digester(pdf);
    std::set<QPDFObjGen> pages;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
        pages.insert(page.getObjectHandle().getObjGen());
    digester.setPages(std::move(pages));

    QPDFAcroFormDocumentHelper form(pdf);
    std::map<QPDFObjGen, QString> widgetFields;
    for (QPDFFormFieldObjectHelper& field : form.getFormFields()) {
        const QString name = QString::fromStdString(field.getFullyQualifiedName());
        for (QPDFAnnotationObjectHelper& widget : form.getAnnotationsForField(field)) {
            if (widget.getObjectHandle().isIndirect())
                widgetFields[widget.getObjectHandle().getObjGen()] = name;
        }
        if (field.getFieldType() == "/Sig") {
            summary.signatureFields.insert(name);
            QPDFObjectHandle value = field.getValue();
            if (value.isDictionary()) {
                summary.signedFields.insert(name);
                summary.locks.insert(name, fieldLocks(value));
                if (value.getKey("/Type").isNameAndEquals("/DocTimeStamp")
                    || value.getKey("/SubFilter").isNameAndEquals("/ETSI.RFC3161"))
                    summary.timestampFields.insert(name);
                QPDFObjectHandle contents = value.getKey("/Contents");
                summary.signatureValues.insert(
                    name, QCryptographicHash::hash(QByteArray::fromStdString(contents.isString() ? contents.getStringValue()
                                                                                                 : contents.unparse()),
                                                   QCryptographicHash::Sha256));
            }
        } else {
            // The value's own text: a value kept in an indirect object changes there.
            summary.fieldValues.insert(name, resolvedText(field.getValue()));
        }
    }

    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle dict = page.getObjectHandle();
        QList<QPDFObjectHandle> roots;
        for (QPDFObjectHandle& stream : page.getPageContents()) {
            if (stream.isStream())
                roots << stream;
        }
        // Inherited values count as the page's own: they decide what it shows.
        roots << page.getMediaBox() << page.getCropBox() << page.getAttribute("/Rotate", false)
              << page.getAttribute("/Resources", false);
        summary.pageDigests << digester.digest(roots);

        QStringList comments;
        QStringList covers;
        QStringList links;
        QMap<QByteArray, WidgetLook> widgets;
        QPDFObjectHandle annots = dict.getKey("/Annots");
        if (annots.isArray()) {
            int index = 0;
            for (QPDFObjectHandle& annot : annots.getArrayAsVector()) {
                ++index;
                if (!annot.isDictionary())
                    continue;
                if (annot.getKey("/Subtype").isNameAndEquals("/Widget")) {
                    const auto field = widgetFields.find(annot.getObjGen());
                    double w = 0;
                    double h = 0;
                    QPDFObjectHandle flags = annot.getKey("/F");
                    const bool shown = SignatureUpdate::rectSize(annot, &w, &h) && w > 0 && h > 0
                                       && !(flags.isInteger() && (flags.getIntValue() & (kHidden | kNoView)) != 0);
                    widgets.insert(identity(annot, index),
                                   WidgetLook{field == widgetFields.end() || !annot.isIndirect() ? QString() : field->second,
                                              widgetLook(annot, digester), widgetPlace(annot, digester), shown});
                } else if (annot.getKey("/Subtype").isNameAndEquals("/Link")) {
                    links << linkKey(annot, digester);
                } else {
                    comments << commentKey(annot, digester);
                    if (coversContent(annot))
                        covers << comments.constLast();
                }
            }
        }
        comments.sort(Qt::CaseSensitive);
        covers.sort(Qt::CaseSensitive);
        links.sort(Qt::CaseSensitive);
        summary.pageComments << comments;
        summary.pageCovers << covers;
        summary.pageLinks << links;
        summary.pageWidgets << widgets;
        ++summary.pageCount;
    }
    summary.documentLook = documentLook(pdf, digester, &summary.formFonts);
    summary.validationData = digester.digest({pdf.getRoot().getKey("/DSS")}, "validation data ");
    summary.actions = documentActions(pdf, digester);
    std::map<int, int> generations;
    for (const auto& entry : pdf.getXRefTable()) {
        if (++generations[entry.first.getObj()] == 2)
            summary.ambiguousObjects.insert(entry.first.getObj());
    }
    return summary;
}

bool FieldLock::locks(const QString& field) const
{
    const bool named = std::any_of(fields.cbegin(), fields.cend(), [&](const QString& locked) {
        return field == locked || (field.startsWith(locked) && field.at(locked.size()) == QLatin1Char('.'));
    });
    switch (action) {
    case Action::All:
        return true;
    case Action::Include:
        return named;
    case Action::Exclude:
        return !named;
    }
    return true;
}

QList<FieldLock> fieldLocks(QPDFObjectHandle signature)
{
    QList<FieldLock> locks;
    QPDFObjectHandle references = signature.isDictionary() ? signature.getKey("/Reference") : QPDFObjectHandle();
    if (!references.isArray())
        return locks;
    for (QPDFObjectHandle& reference : references.getArrayAsVector()) {
        if (!reference.isDictionary() || !reference.getKey("/TransformMethod").isNameAndEquals("/FieldMDP"))
            continue;
        FieldLock lock;
        QPDFObjectHandle params = reference.getKey("/TransformParams");
        QPDFObjectHandle action = params.isDictionary() ? params.getKey("/Action") : QPDFObjectHandle();
        if (action.isNameAndEquals("/Include"))
            lock.action = FieldLock::Action::Include;
        else if (action.isNameAndEquals("/Exclude"))
            lock.action = FieldLock::Action::Exclude;
        QPDFObjectHandle names = params.isDictionary() ? params.getKey("/Fields") : QPDFObjectHandle();
        if (names.isArray()) {
            for (QPDFObjectHandle& name : names.getArrayAsVector()) {
                if (name.isString())
                    lock.fields << QString::fromStdString(name.getUTF8Value());
            }
        }
        locks << lock;
    }
    return locks;
}

ChangeReport compareRevisions(const RevisionSummary& current, const RevisionSummary& revision, int certification,
                              const QList<FieldLock>& locks)
{
    const int level = certification == 0 ? 3 : certification;
    ChangeReport report;
    bool refused = false;

    bool filled = false;
    bool addedOrRemoved = false;
    for (auto it = current.fieldValues.cbegin(); it != current.fieldValues.cend(); ++it) {
        const auto before = revision.fieldValues.constFind(it.key());
        if (before == revision.fieldValues.cend())
            addedOrRemoved = true;
        else if (*before != *it)
            filled = true;
    }
    for (auto it = revision.fieldValues.cbegin(); it != revision.fieldValues.cend(); ++it) {
        if (!current.fieldValues.contains(it.key()))
            addedOrRemoved = true;
    }
    // A signing is a new signature: a field that holds a signature another field holds, or held
    // before, was added like any field, and what it shows is not explained by a signing.
    QSet<QString> newlySigned;
    // Document timestamps are long-term validation data, not signings.
    QSet<QString> timestamped;
    for (const QString& name : current.signedFields) {
        if (revision.signedFields.contains(name))
            continue;
        const QByteArray value = current.signatureValues.value(name);
        const bool reused = std::count(current.signatureValues.cbegin(), current.signatureValues.cend(), value) > 1
                            || std::find(revision.signatureValues.cbegin(), revision.signatureValues.cend(), value)
                                   != revision.signatureValues.cend();
        if (reused)
            addedOrRemoved = true;
        else if (current.timestampFields.contains(name))
            timestamped.insert(name);
        else
            newlySigned.insert(name);
    }

    // A widget's look changes with its field: filled in, signed, added or removed. Any other
    // change of how a widget looks is a change of its page.
    auto explained = [&](const QString& field) {
        if (field.isEmpty())
            return false;
        const auto now = current.fieldValues.constFind(field);
        const auto before = revision.fieldValues.constFind(field);
        const bool inNow = now != current.fieldValues.cend();
        const bool inBefore = before != revision.fieldValues.cend();
        if (inNow != inBefore || (inNow && *now != *before))
            return true;
        return newlySigned.contains(field);
    };

    bool ambiguous = false;
    for (int number : current.ambiguousObjects)
        ambiguous = ambiguous || !revision.ambiguousObjects.contains(number);
    if (ambiguous) {
        report.changes << QStringLiteral("Objects were written again under another generation number, which "
                                         "readers resolve differently: what is shown can't be compared.");
        refused = true;
    }

    if (current.pageCount != revision.pageCount) {
        report.changes << QStringLiteral("Pages were added or removed.");
        refused = true;
    } else {
        QStringList pages;
        // Widgets of form fields drawn anew or moved where nothing explains it: the field's name
        // and its page, in page order.
        QStringList looks;
        bool comments = false;
        bool covers = false;
        bool links = false;
        for (int i = 0; i < current.pageCount; ++i) {
            bool changed = current.pageDigests.value(i) != revision.pageDigests.value(i);
            QStringList fields;
            // A widget that belongs to no field counts as the page's own content.
            auto widgetChanged = [&](const QString& field) {
                if (field.isEmpty())
                    changed = true;
                else if (!fields.contains(field))
                    fields << field;
            };
            const QMap<QByteArray, WidgetLook> now = current.pageWidgets.value(i);
            const QMap<QByteArray, WidgetLook> before = revision.pageWidgets.value(i);
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                const WidgetLook old = before.value(it.key());
                const QString field = it->field.isEmpty() ? old.field : it->field;
                // A document timestamp is kept in a field that shows nothing.
                const bool hiddenStamp = timestamped.contains(it->field) && !it->shown && !before.contains(it.key());
                if (old.look != it->look && !explained(it->field) && !explained(old.field) && !hiddenStamp)
                    widgetChanged(field);
                // A value filled in draws anew in the same place; only a signing may size the
                // widget it fills.
                else if (before.contains(it.key()) && old.place != it->place && !newlySigned.contains(it->field))
                    widgetChanged(field);
            }
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (!now.contains(it.key()) && !it->look.isEmpty() && !explained(it->field))
                    widgetChanged(it->field);
            }
            if (changed)
                pages << QString::number(i + 1);
            fields.sort(Qt::CaseSensitive);
            for (const QString& field : std::as_const(fields))
                looks << QStringLiteral("The look of the form field \"%1\" on page %2 was changed.").arg(field).arg(i + 1);
            if (current.pageComments.value(i) != revision.pageComments.value(i))
                comments = true;
            if (current.pageCovers.value(i) != revision.pageCovers.value(i))
                covers = true;
            if (current.pageLinks.value(i) != revision.pageLinks.value(i))
                links = true;
        }
        if (!pages.isEmpty()) {
            report.changes << QStringLiteral("The content of page %1 was changed.").arg(pages.join(QStringLiteral(", ")));
            refused = true;
        }
        if (!looks.isEmpty()) {
            report.changes << looks;
            refused = true;
        }
        if (comments) {
            // A certification that allows comments allows notes and text markups: a comment that
            // can cover the page (a box, a stamp, free text drawn over a clause) changes what the
            // page shows, and is named as the reason.
            const bool covering = level >= 3 && certification != 0 && covers;
            report.changes << (covering ? QStringLiteral("A comment that can cover the page's content (free text, a stamp, "
                                                         "a box or another shape) was added or changed.")
                                        : QStringLiteral("Comments were added, changed or removed."));
            refused = refused || level < 3 || covering;
        }
        // Where a click leads is not something a certification lets anyone change; after a plain
        // signature it is said by name.
        if (links) {
            report.changes << QStringLiteral("Links were added, changed or removed.");
            refused = refused || certification != 0;
        }
    }
    if (current.actions != revision.actions) {
        report.changes << QStringLiteral("Actions were added, changed or removed.");
        refused = refused || certification != 0;
    }
    // A font the form's resources gain is the fill's own when fields were filled in; one that
    // changed or went changes how fields are drawn.
    bool lookChanged = current.documentLook != revision.documentLook;
    for (auto it = revision.formFonts.cbegin(); it != revision.formFonts.cend(); ++it)
        lookChanged = lookChanged || current.formFonts.value(it.key()) != it.value();
    for (auto it = current.formFonts.cbegin(); it != current.formFonts.cend(); ++it)
        lookChanged = lookChanged || (!filled && !revision.formFonts.contains(it.key()));
    if (lookChanged) {
        report.changes << QStringLiteral("How the document is shown was changed: its layers or how its form fields "
                                         "are drawn.");
        refused = true;
    }
    if (filled) {
        report.changes << QStringLiteral("Form fields were filled in.");
        refused = refused || level < 2;
    }
    if (addedOrRemoved) {
        report.changes << QStringLiteral("Form fields were added or removed.");
        refused = refused || certification != 0;
    }
    // Fields of the signed revision that the signature locks: a value filled in or taken away, a
    // field removed, a signature field signed or cleared.
    QStringList locked;
    auto isLocked = [&](const QString& field) {
        return std::any_of(locks.cbegin(), locks.cend(), [&](const FieldLock& lock) { return lock.locks(field); });
    };
    for (auto it = revision.fieldValues.cbegin(); it != revision.fieldValues.cend(); ++it) {
        const auto now = current.fieldValues.constFind(it.key());
        if ((now == current.fieldValues.cend() || *now != *it) && isLocked(it.key()))
            locked << it.key();
    }
    for (const QString& field : revision.signatureFields) {
        const bool changed = !current.signatureFields.contains(field)
                             || current.signatureValues.value(field) != revision.signatureValues.value(field);
        if (changed && isLocked(field))
            locked << field;
    }
    if (!locked.isEmpty()) {
        locked.sort(Qt::CaseSensitive);
        if (locked.size() == 1) {
            report.changes << QStringLiteral("This signature locks the form field \"%1\", which was changed.").arg(locked.first());
        } else {
            report.changes << QStringLiteral("This signature locks the form fields %1, which were changed.")
                                  .arg(QLatin1Char('"') + locked.join(QStringLiteral("\", \"")) + QLatin1Char('"'));
        }
        refused = true;
    }
    if (newlySigned.size() == 1)
        report.changes << QStringLiteral("The document was signed again.");
    else if (newlySigned.size() > 1)
        report.changes << QStringLiteral("The document was signed %1 more times.").arg(newlySigned.size());
    if (!newlySigned.isEmpty())
        refused = refused || level < 2;
    // Validation data and document timestamps are kept for the signatures, not changes of the
    // document: allowed at every level, "no changes" included.
    const QString validationData = QStringLiteral("Long-term validation data was added.");
    if (current.validationData != revision.validationData || !timestamped.isEmpty())
        report.changes << validationData;
    if (report.changes.isEmpty())
        report.changes << QStringLiteral("The file was saved again with no visible changes.");
    const bool onlyValidationData = report.changes == QStringList{validationData};
    report.state = (level == 1 && !onlyValidationData) || refused ? 2 : 1;
    return report;
}

} // namespace SignatureRead
