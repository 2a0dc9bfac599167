#include "Redactor_p.h"

#include "QpdfTools.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <stdexcept>
#include <vector>

// Removing hidden information: one body for the survey, which only counts, and the removal, which
// takes the chosen categories out and writes the document anew.

namespace Redactor {

FormFlattener formFlattener = &QpdfTools::flattenForm;

namespace {

// Fields deeper than this keep their actions (unless the annotation walk took them).
constexpr int kMostFieldDepth = 64;
// Optional-content lists nested deeper than this are left alone.
constexpr int kMostListDepth = 32;

// Adds the identity of every indirect entry of `array` to `set`; anything else adds nothing.
void collectObjectIds(QPDFObjectHandle array, std::set<QPDFObjGen>& set)
{
    if (!array.isArray())
        return;
    for (QPDFObjectHandle item : array.aitems()) {
        if (item.isIndirect())
            set.insert(item.getObjGen());
    }
}

// Erases every indirect entry of `array` (and of the arrays nested in it) named by `set`, walking
// from the last entry to the first.
void removeListedObjects(QPDFObjectHandle array, const std::set<QPDFObjGen>& set, int depth)
{
    if (!array.isArray() || depth > kMostListDepth)
        return;
    for (int i = array.getArrayNItems() - 1; i >= 0; --i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (item.isIndirect() && set.count(item.getObjGen()) > 0)
            array.eraseItem(i);
        else if (item.isArray())
            removeListedObjects(item, set, depth + 1);
    }
}

// The object's dictionary: a stream's own, or the object when it is one; null otherwise.
QPDFObjectHandle dictionaryOf(QPDFObjectHandle object)
{
    if (object.isStream())
        return object.getDict();
    return object.isDictionary() ? object : QPDFObjectHandle::newNull();
}

// The full names of the fields that hold a signature (a signature field with a value), in field
// order; a field without a name of its own is named by its parent's.
QStringList signedFieldNames(QPDFObjectHandle fields)
{
    QStringList names;
    if (!fields.isArray())
        return names;
    std::set<QPDFObjGen> visited;
    struct Step {
        QPDFObjectHandle field;
        QString name;
        bool signature;
        int depth;
    };
    std::vector<Step> stack;
    for (int i = fields.getArrayNItems() - 1; i >= 0; --i)
        stack.push_back({fields.getArrayItem(i), QString(), false, 0});
    while (!stack.empty()) {
        Step step = stack.back();
        stack.pop_back();
        if (!step.field.isDictionary() || step.depth > kMostFieldDepth)
            continue;
        if (step.field.isIndirect() && !visited.insert(step.field.getObjGen()).second)
            continue;
        const QString own = textValue(step.field.getKey("/T"));
        const QString name = own.isEmpty() ? step.name
                                           : (step.name.isEmpty() ? own : step.name + QLatin1Char('.') + own);
        const bool signature = step.field.hasKey("/FT") ? nameOf(step.field.getKey("/FT")) == "/Sig" : step.signature;
        QPDFObjectHandle value = step.field.getKey("/V");
        if (signature && value.isDictionary() && value.getKey("/Contents").isString() && !names.contains(name))
            names << name;
        QPDFObjectHandle kids = step.field.getKey("/Kids");
        if (!kids.isArray())
            continue;
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
            stack.push_back({kids.getArrayItem(i), name, signature, step.depth + 1});
    }
    return names;
}

// One run over one parsed document: counting in both modes, changing only in removal mode.
class Sanitizer {
public:
    Sanitizer(QPDF& pdf, bool survey) : m_pdf(pdf), m_survey(survey), m_root(pdf.getRoot()) {}

    // Pages whose only text is invisible text over a picture, found by pageContent.
    int scannedPages = 0;

    // Whether the page's resources hold a picture.
    static bool drawsPicture(QPDFPageObjectHelper& page)
    {
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        if (!xobjects.isDictionary())
            return false;
        for (auto& [name, xobject] : xobjects.ditems()) {
            if (xobject.isStream() && nameOf(xobject.getDict().getKey("/Subtype")) == "/Image")
                return true;
        }
        return false;
    }

    // Removes `key` from `dictionary` when present and not surveying; whether it was there.
    bool take(QPDFObjectHandle dictionary, const char* key)
    {
        if (!dictionary.isDictionary() || !dictionary.hasKey(key))
            return false;
        if (!m_survey)
            dictionary.removeKey(key);
        return true;
    }

    // Erases item `index` of `annots` (removal mode) and remembers the annotation, so that no
    // other reference keeps it in the file.
    void erase(QPDFObjectHandle& annots, int index, const QPDFObjectHandle& annotation)
    {
        if (m_survey)
            return;
        annots.eraseItem(index);
        if (annotation.isIndirect())
            m_removed.insert(annotation.getObjGen());
    }

    int metadata()
    {
        int count = take(m_pdf.getTrailer(), "/Info") ? 1 : 0;
        count += take(m_root, "/Metadata") ? 1 : 0;
        const QPDFObjGen root = m_root.getObjGen();
        for (QPDFObjectHandle object : m_pdf.getAllObjects()) {
            if (object.getObjGen() == root)
                continue;
            count += take(dictionaryOf(object), "/Metadata") ? 1 : 0;
        }
        return count;
    }

    int attachedFiles()
    {
        int count = take(m_root.getKey("/Names"), "/EmbeddedFiles") ? 1 : 0;
        forEachAnnotation(m_pdf, [&](QPDFObjectHandle& annots, int index, QPDFObjectHandle& annot) {
            if (nameOf(annot.getKey("/Subtype")) == "/FileAttachment") {
                ++count;
                erase(annots, index, annot);
            }
        });
        take(m_root, "/AF");
        // A portfolio's layout describes its files (their fields, sort order and the file it
        // opens with) and goes with them.
        if (count > 0)
            take(m_root, "/Collection");
        if (!m_survey) {
            // A file stream reached another way (associated files of a page or a structure
            // element) leaves with the others: every reference to it is cut before writing.
            for (QPDFObjectHandle object : m_pdf.getAllObjects()) {
                if (object.isStream() && nameOf(object.getDict().getKey("/Type")) == "/EmbeddedFile")
                    m_removed.insert(object.getObjGen());
            }
        }
        return count;
    }

    bool bookmarks()
    {
        if (!m_root.hasKey("/Outlines"))
            return false;
        if (!m_survey) {
            m_root.removeKey("/Outlines");
            if (nameOf(m_root.getKey("/PageMode")) == "/UseOutlines")
                m_root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseNone"));
        }
        return true;
    }

    int comments()
    {
        int count = 0;
        forEachAnnotation(m_pdf, [&](QPDFObjectHandle& annots, int index, QPDFObjectHandle& annot) {
            QPDFObjectHandle subtype = annot.getKey("/Subtype");
            const std::string name = nameOf(subtype);
            if (name.empty() || name == "/Link" || name == "/Widget" || name == "/Redact")
                return;
            ++count;
            erase(annots, index, annot);
        });
        return count;
    }

    int linksActionsJavaScript()
    {
        int count = 0;
        count += take(m_root, "/OpenAction") ? 1 : 0;
        count += take(m_root, "/AA") ? 1 : 0;
        count += take(m_root.getKey("/Names"), "/JavaScript") ? 1 : 0;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_pdf).getAllPages()) {
            QPDFObjectHandle pageObject = page.getObjectHandle();
            count += take(pageObject, "/AA") ? 1 : 0;
            QPDFObjectHandle annots = pageObject.getKey("/Annots");
            if (!annots.isArray())
                continue;
            for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
                QPDFObjectHandle annot = annots.getArrayItem(i);
                if (!annot.isDictionary())
                    continue;
                if (nameOf(annot.getKey("/Subtype")) == "/Link") {
                    ++count;
                    erase(annots, i, annot);
                    continue;
                }
                count += take(annot, "/A") ? 1 : 0;
                count += take(annot, "/AA") ? 1 : 0;
            }
        }
        QPDFObjectHandle form = m_root.getKey("/AcroForm");
        if (form.isDictionary())
            count += fieldActions(form.getKey("/Fields"));
        count += outlineActions();
        return count;
    }

    void thumbnailsAndPrivateData(int& thumbnails, int& privateData)
    {
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_pdf).getAllPages())
            thumbnails += take(page.getObjectHandle(), "/Thumb") ? 1 : 0;
        for (QPDFObjectHandle object : m_pdf.getAllObjects())
            privateData += take(dictionaryOf(object), "/PieceInfo") ? 1 : 0;
    }

    // The groups the default configuration switches off.
    std::set<QPDFObjGen> hiddenLayers()
    {
        std::set<QPDFObjGen> hidden;
        QPDFObjectHandle properties = m_root.getKey("/OCProperties");
        if (!properties.isDictionary())
            return hidden;
        QPDFObjectHandle config = properties.getKey("/D");
        if (!config.isDictionary())
            return hidden;
        const bool offByDefault = nameOf(config.getKey("/BaseState")) == "/OFF";
        std::set<QPDFObjGen> on, off;
        collectObjectIds(config.getKey("/ON"), on);
        collectObjectIds(config.getKey("/OFF"), off);
        QPDFObjectHandle groups = properties.getKey("/OCGs");
        if (!groups.isArray())
            return hidden;
        for (QPDFObjectHandle group : groups.aitems()) {
            if (!group.isIndirect())
                continue;
            const QPDFObjGen id = group.getObjGen();
            if (off.count(id) > 0 || (offByDefault && on.count(id) == 0))
                hidden.insert(id);
        }
        return hidden;
    }

    // Runs the content filter over every page; in survey mode its output is thrown away. Returns
    // the annotations drawn on hidden layers.
    int pageContent(const SanitizeOptions& options, const std::set<QPDFObjGen>& hidden, PageStats& stats)
    {
        int hiddenAnnots = 0;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_pdf).getAllPages()) {
            const int invisibleBefore = stats.invisibleGlyphs;
            const int visibleBefore = stats.visibleGlyphs;
            PageJob job;
            job.removeHiddenText = options.hiddenText;
            job.hiddenLayers = hidden;
            if (options.croppedContentAndEarlierVersions)
                job.cropBox = clipOf(page);
            if (m_survey) {
                // The counters only: the filtered content and its resources are thrown away.
                std::string out;
                QPDFObjectHandle resources;
                filterPage(m_pdf, page, job, &stats, out, resources);
            } else {
                redactPageContent(m_pdf, page, job, &stats);
            }
            // A picture with nothing but invisible text over it: a scan and its recognised text.
            if (stats.invisibleGlyphs > invisibleBefore && stats.visibleGlyphs == visibleBefore
                && drawsPicture(page))
                ++scannedPages;
        }
        if (hidden.empty())
            return 0;
        forEachAnnotation(m_pdf, [&](QPDFObjectHandle& annots, int index, QPDFObjectHandle& annot) {
            QPDFObjectHandle layer = annot.getKey("/OC");
            if (layer.isIndirect() && hidden.count(layer.getObjGen()) > 0) {
                ++hiddenAnnots;
                erase(annots, index, annot);
            }
        });
        return hiddenAnnots;
    }

    // Takes the hidden groups out of every optional-content list; the properties go when no
    // group is left.
    void removeGroups(const std::set<QPDFObjGen>& hidden)
    {
        QPDFObjectHandle properties = m_root.getKey("/OCProperties");
        if (!properties.isDictionary())
            return;
        removeListedObjects(properties.getKey("/OCGs"), hidden, 0);
        auto cleanConfig = [&](QPDFObjectHandle config) {
            if (!config.isDictionary())
                return;
            for (const char* key : {"/Order", "/ON", "/OFF", "/RBGroups", "/Locked"})
                removeListedObjects(config.getKey(key), hidden, 0);
        };
        cleanConfig(properties.getKey("/D"));
        QPDFObjectHandle configs = properties.getKey("/Configs");
        if (configs.isArray()) {
            for (QPDFObjectHandle config : configs.aitems())
                cleanConfig(config);
        }
        QPDFObjectHandle groups = properties.getKey("/OCGs");
        if (!groups.isArray() || groups.getArrayNItems() == 0)
            m_root.removeKey("/OCProperties");
    }

    // Cuts every remaining reference to what was erased (structure elements' /OBJR included).
    void dropRemoved() { dropRemovedObjects(m_pdf, m_removed); }

private:
    // The part of the page that shows: the crop box within the media box, read also when the page
    // inherits them, without changing the page tree.
    static QRectF clipOf(QPDFPageObjectHelper& page)
    {
        const QRectF crop = rectFromArray(page.getAttribute("/CropBox", false));
        const QRectF media = rectFromArray(page.getAttribute("/MediaBox", false));
        const bool mediaUsable = media.width() > 0 && media.height() > 0;
        if (crop.width() > 0 && crop.height() > 0)
            return mediaUsable ? crop.intersected(media) : crop;
        return media;
    }

    int fieldActions(QPDFObjectHandle fields)
    {
        if (!fields.isArray())
            return 0;
        int count = 0;
        std::set<QPDFObjGen> visited;
        std::vector<std::pair<QPDFObjectHandle, int>> stack;
        for (int i = fields.getArrayNItems() - 1; i >= 0; --i)
            stack.emplace_back(fields.getArrayItem(i), 0);
        while (!stack.empty()) {
            auto [field, depth] = stack.back();
            stack.pop_back();
            if (!field.isDictionary() || depth > kMostFieldDepth)
                continue;
            if (field.isIndirect() && !visited.insert(field.getObjGen()).second)
                continue;
            count += take(field, "/A") ? 1 : 0;
            count += take(field, "/AA") ? 1 : 0;
            QPDFObjectHandle kids = field.getKey("/Kids");
            if (!kids.isArray())
                continue;
            for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
                stack.emplace_back(kids.getArrayItem(i), depth + 1);
        }
        return count;
    }

    // Bookmarks keep a plain go-to action and lose any other, and the actions chained to it.
    int outlineActions()
    {
        QPDFObjectHandle outlines = m_root.getKey("/Outlines");
        if (!outlines.isDictionary())
            return 0;
        int count = 0;
        std::set<QPDFObjGen> visited;
        std::vector<QPDFObjectHandle> stack{outlines.getKey("/First")};
        while (!stack.empty()) {
            QPDFObjectHandle item = stack.back();
            stack.pop_back();
            if (!item.isDictionary() || (item.isIndirect() && !visited.insert(item.getObjGen()).second))
                continue;
            QPDFObjectHandle action = item.getKey("/A");
            if (action.isDictionary() && nameOf(action.getKey("/S")) == "/GoTo") {
                if (action.hasKey("/Next")) {
                    count += chainedActions(action.getKey("/Next"));
                    if (!m_survey) {
                        // A shared action may serve elsewhere: the bookmark gets its own copy.
                        QPDFObjectHandle own = action.shallowCopy();
                        own.removeKey("/Next");
                        item.replaceKey("/A", own);
                    }
                }
            } else if (take(item, "/A")) {
                count += 1 + (action.isDictionary() ? chainedActions(action.getKey("/Next")) : 0);
            }
            stack.push_back(item.getKey("/Next"));
            stack.push_back(item.getKey("/First"));
        }
        return count;
    }

    // The number of action dictionaries in a /Next chain (a dictionary or an array of them).
    static int chainedActions(QPDFObjectHandle next)
    {
        int count = 0;
        std::set<QPDFObjGen> visited;
        std::vector<QPDFObjectHandle> stack{next};
        while (!stack.empty() && count < 100000) {
            QPDFObjectHandle action = stack.back();
            stack.pop_back();
            if (action.isIndirect() && !visited.insert(action.getObjGen()).second)
                continue;
            if (action.isArray()) {
                for (QPDFObjectHandle item : action.aitems())
                    stack.push_back(item);
            } else if (action.isDictionary()) {
                ++count;
                stack.push_back(action.getKey("/Next"));
            }
        }
        return count;
    }

    QPDF& m_pdf;
    const bool m_survey;
    QPDFObjectHandle m_root;
    std::set<QPDFObjGen> m_removed;
};

void addCount(QStringList& lines, const char* text, int count)
{
    if (count > 0)
        lines.append(QString::fromLatin1(text).arg(count));
}

// The shared body: survey mode returns "ok", removal mode the written document; both return empty
// bytes on failure.
QByteArray sanitizeImpl(const QByteArray& bytes, const QByteArray& password, const SanitizeOptions& options,
                        SanitizeReport* report, QString* error, bool survey)
{
    SanitizeReport local;
    try {
        QByteArray input = bytes;
        bool dropForm = false;
        if (options.formFields) {
            QPDF first;
            loadDocument(first, bytes, password);
            QPDFObjectHandle form = first.getRoot().getKey("/AcroForm");
            QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
            const int count = fields.isArray() ? fields.getArrayNItems() : 0;
            if (count > 0) {
                local.lines.append(
                    QStringLiteral("Form fields: %1 (flattened: what they show stays on the page)").arg(count));
                // A signature does not survive flattening: the person is told which go.
                const QStringList signatures = signedFieldNames(fields);
                if (!signatures.isEmpty())
                    local.lines.append(QStringLiteral("Form fields include signatures, which are removed with them "
                                                      "(the document is no longer signed): %1")
                                           .arg(signatures.join(QLatin1String(", "))));
                if (!survey) {
                    QString reason;
                    const QByteArray flattened = formFlattener(bytes, password, QString(), &reason);
                    if (!flattened.isEmpty()) {
                        input = flattened;
                    } else if (!reason.isEmpty()) {
                        if (error)
                            *error = QStringLiteral("The form fields couldn't be flattened: %1").arg(reason);
                        return {};
                    } else {
                        // No field has a widget on a page: nothing shows that could be drawn, and
                        // the form goes as it is.
                        dropForm = true;
                    }
                }
            }
        }

        QPDF pdf;
        loadDocument(pdf, input, password);
        if (!survey)
            QPDFPageDocumentHelper(pdf).pushInheritedAttributesToPage();
        if (dropForm)
            pdf.getRoot().removeKey("/AcroForm");
        Sanitizer run(pdf, survey);

        if (options.metadata)
            addCount(local.lines, "Metadata: document information and XMP (%1 places)", run.metadata());
        if (options.attachedFiles)
            addCount(local.lines, "Attached files: %1", run.attachedFiles());
        if (options.bookmarks && run.bookmarks())
            local.lines.append(QStringLiteral("Bookmarks"));
        if (options.comments)
            addCount(local.lines, "Comments and markup: %1", run.comments());
        if (options.linksActionsJavaScript)
            addCount(local.lines, "Links, actions and JavaScript: %1", run.linksActionsJavaScript());
        if (options.thumbnailsAndPrivateData) {
            int thumbnails = 0, privateData = 0;
            run.thumbnailsAndPrivateData(thumbnails, privateData);
            addCount(local.lines, "Page thumbnails: %1", thumbnails);
            addCount(local.lines, "Private application data (PieceInfo): %1", privateData);
        }

        const std::set<QPDFObjGen> hidden = options.hiddenLayers ? run.hiddenLayers() : std::set<QPDFObjGen>();
        PageStats stats;
        int hiddenAnnots = 0;
        if (options.hiddenText || options.croppedContentAndEarlierVersions || !hidden.empty())
            hiddenAnnots = run.pageContent(options, hidden, stats);
        addCount(local.lines, "Hidden or cropped-away text: %1 characters", stats.glyphs);
        // The searchable text of scanned pages counts as hidden text: the list says so, so that
        // it can be kept.
        if (options.hiddenText && run.scannedPages > 0)
            local.lines.append(QStringLiteral("Hidden or cropped-away text includes the recognised text of %1 scanned "
                                              "pages; without it they can't be searched or copied from.")
                                   .arg(run.scannedPages));
        addCount(local.lines, "Cropped-away pictures: %1", stats.imagesRemoved + stats.inlineImages);
        addCount(local.lines, "Cropped-away drawings: %1 shapes", stats.shapes);
        addCount(local.lines, "Content on hidden layers: %1 parts", stats.layerBlocks + hiddenAnnots);
        addCount(local.lines, "Hidden layers: %1", int(hidden.size()));
        if (!survey && !hidden.empty())
            run.removeGroups(hidden);
        if (options.croppedContentAndEarlierVersions)
            local.lines.append(
                QStringLiteral("Earlier versions of the document and unused objects (the file is written anew)"));
        // What the filter kept because it could not read it, once each, after the category lines.
        for (const QString& note : stats.notes) {
            if (!local.lines.contains(note))
                local.lines.append(note);
        }

        if (survey) {
            if (report)
                *report = local;
            return QByteArrayLiteral("ok");
        }
        run.dropRemoved();
        if (report)
            *report = local;
        return writeDocument(pdf);
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

} // namespace

SanitizeReport survey(const QByteArray& bytes, const QByteArray& password, QString* error)
{
    SanitizeReport report;
    if (sanitizeImpl(bytes, password, SanitizeOptions(), &report, error, true).isEmpty())
        return {};
    return report;
}

QByteArray sanitize(const QByteArray& bytes, const QByteArray& password, const SanitizeOptions& options,
                    SanitizeReport* report, QString* error)
{
    return sanitizeImpl(bytes, password, options, report, error, false);
}

} // namespace Redactor
