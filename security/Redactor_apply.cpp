#include "Redactor_p.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>
#include <stdexcept>
#include <utility>

// Applying every redaction mark of a document in one rewrite, and making sure that what was taken
// out of the document also leaves the written file.

namespace Redactor {
namespace {

// Whether `item` refers to a removed object, directly or as a structure element's object
// reference (/OBJR).
bool refersToRemoved(QPDFObjectHandle item, const std::set<QPDFObjGen>& removed)
{
    if (item.isIndirect() && removed.count(item.getObjGen()) > 0)
        return true;
    if (!item.isDictionary() || nameOf(item.getKey("/Type")) != "/OBJR")
        return false;
    QPDFObjectHandle target = item.getKey("/Obj");
    return target.isIndirect() && removed.count(target.getObjGen()) > 0;
}

// Collects the names that `Do` draws.
class DrawnNames : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit DrawnNames(std::set<std::string>& names) : m_names(names) {}
    void handleObject(QPDFObjectHandle object) override
    {
        if (object.isOperator()) {
            if (object.getOperatorValue() == "Do" && !m_last.empty())
                m_names.insert(m_last);
            m_last.clear();
        } else {
            m_last = object.isName() ? object.getName() : std::string();
        }
    }
    void handleEOF() override {}

private:
    std::set<std::string>& m_names;
    std::string m_last;
};

// The most bytes the content of one user of a resource dictionary may decode to.
constexpr quint64 kMostContent = quint64(256) << 20;

// The names that `Do` draws in the content made of `streams`; false when it cannot be read.
bool drawnNames(const std::vector<QPDFObjectHandle>& streams, std::set<std::string>& names)
{
    std::string content;
    for (const QPDFObjectHandle& stream : streams) {
        std::string data;
        if (!decodeStream(stream, qpdf_dl_generalized, kMostContent, data) || content.size() + data.size() > kMostContent)
            return false;
        content += data;
        content += '\n';
    }
    // A scratch document of its own keeps the parser's warnings apart from the document's.
    try {
        QPDF scratch;
        scratch.setSuppressWarnings(true);
        scratch.emptyPDF();
        DrawnNames callbacks(names);
        QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&scratch, content), &callbacks);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// One /XObject dictionary that names a replaced object, and what the contents that use it draw.
struct XObjectUse {
    QPDFObjectHandle xobjects;
    std::set<std::string> drawn;
    bool unknown = false;       // some user could not be read: nothing leaves it
};

bool namesReplaced(QPDFObjectHandle xobjects, const std::set<QPDFObjGen>& replaced)
{
    for (auto& [name, value] : xobjects.ditems()) {
        if (value.isIndirect() && replaced.count(value.getObjGen()) > 0)
            return true;
    }
    return false;
}

// The /XObject dictionaries naming one of `replaced`, of everything reachable that draws with
// resources, with the names drawn from each. Names drawn by a form without resources of its own
// (which draws with its user's) go to `anywhere`; `anyName` is set when such a form cannot be read.
std::vector<XObjectUse> xobjectUses(QPDF& pdf, const std::set<QPDFObjGen>& replaced, std::set<std::string>& anywhere,
                                    bool& anyName)
{
    std::map<std::pair<int, QPDFObjGen>, XObjectUse> uses;
    int privateCount = 0;
    // `known` false: a user that is not known to draw, whose resources are kept whole.
    auto addUser = [&](QPDFObjectHandle owner, QPDFObjectHandle resources, const std::vector<QPDFObjectHandle>& streams,
                       bool known) {
        if (!resources.isDictionary()) {
            anyName = !drawnNames(streams, anywhere) || anyName;
            return;
        }
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary() || !namesReplaced(xobjects, replaced))
            return;
        // Shared dictionaries are known by their object; a direct one belongs to this user alone.
        std::pair<int, QPDFObjGen> id{2, QPDFObjGen(++privateCount, 0)};
        if (xobjects.isIndirect())
            id = {0, xobjects.getObjGen()};
        else if (resources.isIndirect())
            id = {1, resources.getObjGen()};
        else if (owner.isIndirect())
            id = {3, owner.getObjGen()};
        XObjectUse& use = uses[id];
        use.xobjects = xobjects;
        use.unknown = use.unknown || !known || !drawnNames(streams, use.drawn);
    };

    walkReachable(pdf, {}, [&](QPDFObjectHandle object, const std::string&) {
        if (object.isStream()) {
            QPDFObjectHandle dict = object.getDict();
            if (nameOf(dict.getKey("/Subtype")) == "/Image")
                return;
            QPDFObjectHandle resources = dict.getKey("/Resources");
            if (resources.isDictionary() || nameOf(dict.getKey("/Subtype")) == "/Form")
                addUser(object, resources, {object}, true);
            return;
        }
        if (!object.isDictionary())
            return;
        QPDFObjectHandle resources = object.getKey("/Resources");
        if (nameOf(object.getKey("/Type")) == "/Page") {
            addUser(object, resources, QPDFPageObjectHelper(object).getPageContents(), true);
        } else if (nameOf(object.getKey("/Subtype")) == "/Type3") {
            std::vector<QPDFObjectHandle> streams;
            QPDFObjectHandle procs = object.getKey("/CharProcs");
            if (procs.isDictionary()) {
                for (auto& [name, proc] : procs.ditems()) {
                    if (proc.isStream())
                        streams.push_back(proc);
                }
            }
            addUser(object, resources, streams, true);
        } else if (resources.isDictionary()) {
            addUser(object, resources, {}, false);
        }
    });
    std::vector<XObjectUse> list;
    for (auto& [id, use] : uses)
        list.push_back(std::move(use));
    return list;
}

const char* const kOverlayFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// The annotation pass of one marked page: the marks and everything under them leave /Annots, the
// popups of what left go with it. Each removed indirect object joins `removed`.
void removeMarkedAnnotations(QPDF& pdf, QPDFObjectHandle annots, const PageJob& job, Report& report,
                             std::set<QPDFObjGen>& removed)
{
    std::set<QPDFObjGen> gone;
    for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
        QPDFObjectHandle annot = annots.getArrayItem(i);
        if (!annot.isDictionary())
            continue;
        QPDFObjectHandle subtype = annot.getKey("/Subtype");
        if (nameOf(subtype) == "/Popup")
            continue;
        if (nameOf(subtype) != "/Redact") {
            if (!overlapsMarks(rectFromArray(annot.getKey("/Rect")), job))
                continue;
            if (nameOf(subtype) == "/Widget") {
                removeFromFields(pdf, annot, &removed);
                ++report.fields;
            } else {
                ++report.annots;
            }
        }
        annots.eraseItem(i);
        if (annot.isIndirect()) {
            gone.insert(annot.getObjGen());
            removed.insert(annot.getObjGen());
        }
    }
    for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
        QPDFObjectHandle annot = annots.getArrayItem(i);
        if (!annot.isDictionary() || nameOf(annot.getKey("/Subtype")) != "/Popup")
            continue;
        QPDFObjectHandle parent = annot.getKey("/Parent");
        if (parent.isIndirect() && gone.count(parent.getObjGen()) > 0) {
            annots.eraseItem(i);
            if (annot.isIndirect())
                removed.insert(annot.getObjGen());
        }
    }
}

// Gives the marked page the overlay font and its new content: the filtered content wrapped in
// q/Q, then the look of every mark.
void drawOverlays(QPDF& pdf, QPDFPageObjectHelper page, const std::vector<QPDFObjectHandle>& marks,
                  const std::string& tag)
{
    QPDFObjectHandle pageObject = page.getObjectHandle();
    QPDFObjectHandle resources = pageObject.getKey("/Resources");
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    pageObject.replaceKey("/Resources", resources);
    QPDFObjectHandle fonts = resources.getKey("/Font");
    fonts = fonts.isDictionary() ? fonts.shallowCopy() : QPDFObjectHandle::newDictionary();
    int suffix = 1;
    const std::string fontName = resources.getUniqueResourceName("/XqRdF", suffix);
    fonts.replaceKey(fontName, QPDFObjectHandle::parse(kOverlayFont));
    resources.replaceKey("/Font", fonts);

    std::string overlay;
    for (const QPDFObjectHandle& mark : marks)
        overlay += drawRedactionOverlay(mark, annotRects(mark), annotQuads(mark), fontName, tag);
    pageObject.replaceKey("/Contents", pdf.newStream("q\n" + pageContentBytes(page) + "\nQ\n" + overlay));
    pageObject.removeKey("/Thumb");
    pageObject.removeKey("/PieceInfo");
}

} // namespace

void forEachAnnotation(QPDF& pdf, const std::function<void(QPDFObjectHandle& annots, int index,
                                                           QPDFObjectHandle& annotation)>& visit)
{
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
            QPDFObjectHandle annot = annots.getArrayItem(i);
            if (annot.isDictionary())
                visit(annots, i, annot);
        }
    }
}

void removeFromFields(QPDF& pdf, const QPDFObjectHandle& widget, std::set<QPDFObjGen>* removed)
{
    QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
    QPDFObjectHandle object = widget;
    if (!form.isDictionary() || !object.isIndirect())
        return;
    std::set<QPDFObjGen> visited;
    while (visited.insert(object.getObjGen()).second) {
        const QPDFObjGen id = object.getObjGen();
        if (removed)
            removed->insert(id);
        QPDFObjectHandle parent = object.getKey("/Parent");
        QPDFObjectHandle list = parent.isDictionary() ? parent.getKey("/Kids") : form.getKey("/Fields");
        if (list.isArray()) {
            for (int i = list.getArrayNItems() - 1; i >= 0; --i) {
                QPDFObjectHandle item = list.getArrayItem(i);
                if (item.isIndirect() && item.getObjGen() == id)
                    list.eraseItem(i);
            }
        }
        if (!parent.isDictionary() || !parent.isIndirect())
            return;
        QPDFObjectHandle kids = parent.getKey("/Kids");
        if (!kids.isArray() || kids.getArrayNItems() > 0)
            return;
        object = parent;
    }
}

int dropRemovedObjects(QPDF& pdf, std::set<QPDFObjGen>& removed)
{
    if (removed.empty())
        return 0;

    // Replies and popups, of every page, by the annotation they belong to.
    std::multimap<QPDFObjGen, QPDFObjGen> children;
    forEachAnnotation(pdf, [&](QPDFObjectHandle&, int, QPDFObjectHandle& annot) {
        if (!annot.isIndirect())
            return;
        QPDFObjectHandle owner = nameOf(annot.getKey("/Subtype")) == "/Popup" ? annot.getKey("/Parent")
                                                                             : annot.getKey("/IRT");
        if (owner.isIndirect())
            children.emplace(owner.getObjGen(), annot.getObjGen());
    });
    std::vector<QPDFObjGen> pending(removed.begin(), removed.end());
    while (!pending.empty()) {
        const QPDFObjGen id = pending.back();
        pending.pop_back();
        auto [from, to] = children.equal_range(id);
        for (auto it = from; it != to; ++it) {
            if (removed.insert(it->second).second)
                pending.push_back(it->second);
        }
    }
    int replies = 0;
    forEachAnnotation(pdf, [&](QPDFObjectHandle& annots, int index, QPDFObjectHandle& annot) {
        const bool popup = nameOf(annot.getKey("/Subtype")) == "/Popup";
        const bool goes = annot.isIndirect() ? removed.count(annot.getObjGen()) > 0
                                             : refersToRemoved(annot.getKey(popup ? "/Parent" : "/IRT"), removed);
        if (goes) {
            annots.eraseItem(index);
            replies += popup ? 0 : 1;
        }
    });

    walkReachable(pdf, removed, [&](QPDFObjectHandle object, const std::string& key) {
        QPDFObjectHandle container = object.isStream() ? object.getDict() : object;
        if (container.isArray()) {
            const bool pairs = key == "/Nums" || key == "/Names";
            for (int i = container.getArrayNItems() - 1; i >= 0; --i) {
                if (!refersToRemoved(container.getArrayItem(i), removed))
                    continue;
                container.eraseItem(i);
                // A tree's value goes with its key.
                if (pairs && i % 2 == 1)
                    container.eraseItem(--i);
            }
        } else if (container.isDictionary()) {
            for (const std::string& itemKey : container.getKeys()) {
                if (refersToRemoved(container.getKey(itemKey), removed))
                    container.removeKey(itemKey);
            }
        }
    });
    return replies;
}

void dropUndrawnXObjects(QPDF& pdf, const std::set<QPDFObjGen>& replaced)
{
    if (replaced.empty())
        return;
    // Taking an entry out can leave a form unreachable that drew another: go on until nothing
    // changes.
    for (int round = 0; round < 16; ++round) {
        std::set<std::string> anywhere;
        bool anyName = false;
        bool changed = false;
        for (XObjectUse& use : xobjectUses(pdf, replaced, anywhere, anyName)) {
            if (use.unknown || anyName)
                continue;
            for (const std::string& name : use.xobjects.getKeys()) {
                QPDFObjectHandle value = use.xobjects.getKey(name);
                if (value.isIndirect() && replaced.count(value.getObjGen()) > 0 && use.drawn.count(name) == 0
                    && anywhere.count(name) == 0) {
                    use.xobjects.removeKey(name);
                    changed = true;
                }
            }
        }
        if (!changed)
            return;
    }
}

namespace {

// Whether a mark reaches the edge of the page's visible area (its crop box within its media box)
// where something is cropped away: beyond the edge, the rest of what it covers stays.
bool reachesCroppedEdge(QPDFPageObjectHelper& page, const QList<QRectF>& rects)
{
    const QRectF media = rectFromArray(page.getObjectHandle().getKey("/MediaBox"));
    const QRectF crop = rectFromArray(page.getObjectHandle().getKey("/CropBox")).intersected(media);
    if (crop.isEmpty() || media.isEmpty())
        return false;
    constexpr double kNear = 1;
    for (const QRectF& rect : rects) {
        // A mark that reaches on to the media box's edge leaves nothing beyond it.
        if ((rect.left() <= crop.left() + kNear && rect.left() > media.left() + kNear)
            || (rect.right() >= crop.right() - kNear && rect.right() < media.right() - kNear)
            || (rect.top() <= crop.top() + kNear && rect.top() > media.top() + kNear)
            || (rect.bottom() >= crop.bottom() - kNear && rect.bottom() < media.bottom() - kNear))
            return true;
    }
    return false;
}

} // namespace

QByteArray apply(const QByteArray& bytes, const QByteArray& password, const QList<QString>& words, Report* report,
                 QString* error, const std::string& overlayTag)
{
    try {
        QPDF pdf;
        loadDocument(pdf, bytes, password);
        QPDFPageDocumentHelper document(pdf);
        document.pushInheritedAttributesToPage();
        std::vector<QPDFPageObjectHelper> pages = document.getAllPages();

        Report local;
        PageStats stats;
        std::set<QPDFObjGen> removed;
        QStringList edgePages;
        int number = 0;
        for (QPDFPageObjectHelper& page : pages) {
            ++number;
            QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
            if (!annots.isArray())
                continue;
            std::vector<QPDFObjectHandle> marks;
            PageJob job;
            for (QPDFObjectHandle annot : annots.aitems()) {
                if (annot.isDictionary() && nameOf(annot.getKey("/Subtype")) == "/Redact") {
                    marks.push_back(annot);
                    const QList<QRectF> rects = annotRects(annot);
                    const QList<QPolygonF> quads = annotQuads(annot);
                    if (!quads.isEmpty()) {
                        job.quads.resize(job.rects.size());
                        job.quads += quads;
                    }
                    job.rects += rects;
                }
            }
            if (marks.empty())
                continue;
            local.marks += int(marks.size());
            ++local.pages;
            job.redact = true;
            job.words = words;
            if (reachesCroppedEdge(page, job.rects))
                edgePages << QString::number(number);
            redactPageContent(pdf, page, job, &stats);
            removeMarkedAnnotations(pdf, annots, job, local, removed);
            drawOverlays(pdf, page, marks, overlayTag);
        }
        if (local.marks == 0) {
            if (error)
                *error = QStringLiteral("There are no redaction marks to apply.");
            return {};
        }

        local.glyphs = stats.glyphs;
        local.images = stats.images;
        local.imagesRemoved = stats.imagesRemoved;
        local.inlineImages = stats.inlineImages;
        local.shapes = stats.shapes;
        local.groups = stats.groups;
        local.notes = stats.notes;
        if (!edgePages.isEmpty())
            local.notes.append(QStringLiteral("A mark reaches the edge of the visible area on page %1: what it covers "
                                              "beyond the edge stays in the file. Remove hidden information (cropped "
                                              "content) to take it out.")
                                   .arg(edgePages.join(QLatin1String(", "))));

        // Replies go with what was removed before their texts are scrubbed.
        local.annots += dropRemovedObjects(pdf, removed);

        Scrubber scrubber;
        scrubber.words = words;
        if (!words.isEmpty())
            scrubDocument(pdf, scrubber, &local);
        local.scrubbed = scrubber.count + stats.scrubbed;
        local.annots += dropRemovedObjects(pdf, scrubber.removed);

        dropUndrawnXObjects(pdf, stats.replacedXObjects);

        QByteArray out = writeDocument(pdf);
        if (report)
            *report = local;
        return out;
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

} // namespace Redactor
