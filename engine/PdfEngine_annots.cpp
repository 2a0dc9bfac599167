#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"
#include "AnnotUtil.h"
#include "Log.h"
#include "QpdfTools.h"

#include <QPainter>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The comment operations: listing, reading out an attached file, the eraser's hit test,
// removing, adding and moving one annotation. Each is one blocking call that runs on the worker.
//
// The engine keeps the record of every annotation it added, per document, so that undoing a
// removal puts back exactly what was added (drawn shapes and picture included), which reading
// the annotation back could not.

namespace {

// The largest picture side that reading a stamp back accepts: larger pictures are scaled down.
constexpr int kMostPictureSide = 8000;

const QString kEngineLog = QStringLiteral("engine.log");

QString newAnnotName()
{
    return QStringLiteral("quillmar-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::u16string wide(const QString& text)
{
    return text.toStdU16String();
}

FPDF_WIDESTRING widePtr(const std::u16string& text)
{
    return reinterpret_cast<FPDF_WIDESTRING>(text.c_str());
}

// Writes a new name into entry `index` of the page's annotation array; empty when it cannot.
// The name is a bare UUID: the "quillmar-" of the program's own marks would claim the comment
// was made here.
QString nameEntry(FPDF_PAGE page, int index)
{
    FPDF_ANNOTATION annot = index >= 0 ? FPDFPage_GetAnnot(page, index) : nullptr;
    if (!annot)
        return {};
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool named = FPDFAnnot_SetStringValue(annot, "NM", widePtr(wide(name)));
    FPDFPage_CloseAnnot(annot);
    return named ? name : QString();
}

// A page-space rectangle in PDF user space (lower-left origin).
QRectF pdfRectOf(FPDF_PAGE page, const QRectF& r)
{
    const QPointF a = topLeftToPdf(page, r.topLeft());
    const QPointF b = topLeftToPdf(page, QPointF(r.x() + r.width(), r.y() + r.height()));
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
}

// The rectangle an added annotation gets, in page space: `rect` united with every quadrilateral,
// every ink stroke grown by the border width and every drawn item grown by its own width.
QRectF unionRect(const AnnotSpec& spec)
{
    QRectF all = spec.rect;
    for (const QRectF& q : spec.quads)
        all = all.united(q);
    const double bw = spec.borderWidth;
    for (const QPolygonF& stroke : spec.ink)
        all = all.united(stroke.boundingRect().adjusted(-bw, -bw, bw, bw));
    for (const AnnotPath& item : spec.paths)
        all = all.united(item.path.boundingRect().adjusted(-item.width, -item.width, item.width, item.width));
    return all;
}

QString fraction(double v)
{
    return QString::number(v, 'f', 4);
}

QString colorText(const QColor& c, const char* op)
{
    return QStringLiteral("%1 %2 %3 %4").arg(fraction(c.redF()), fraction(c.greenF()), fraction(c.blueF()),
                                             QLatin1String(op));
}

// The program's own appearance of drawn items, in the page's PDF user space.
QString pathStream(FPDF_PAGE page, const QList<AnnotPath>& paths)
{
    QString out;
    for (const AnnotPath& item : paths) {
        out += QStringLiteral("q 1 J 1 j\n");
        const bool stroke = item.stroke.isValid();
        const bool fill = item.fill.isValid();
        if (stroke)
            out += colorText(item.stroke, "RG") + QLatin1Char(' ') + pdfNumber(item.width) + QStringLiteral(" w\n");
        if (fill)
            out += colorText(item.fill, "rg") + QLatin1Char('\n');
        const QPainterPath& path = item.path;
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            if (e.isMoveTo()) {
                out += pdfPointText(page, e) + QStringLiteral(" m\n");
            } else if (e.isLineTo()) {
                out += pdfPointText(page, e) + QStringLiteral(" l\n");
            } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
                out += pdfPointText(page, e) + QLatin1Char(' ') + pdfPointText(page, path.elementAt(i + 1))
                       + QLatin1Char(' ') + pdfPointText(page, path.elementAt(i + 2)) + QStringLiteral(" c\n");
                i += 2;
            }
        }
        const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
        if (fill && stroke)
            out += evenOdd ? QStringLiteral("B*\n") : QStringLiteral("B\n");
        else if (fill)
            out += evenOdd ? QStringLiteral("f*\n") : QStringLiteral("f\n");
        else if (stroke)
            out += QStringLiteral("S\n");
        else
            out += QStringLiteral("n\n");
        out += QStringLiteral("Q\n");
    }
    return out;
}

// A captured appearance carried through the record's page-space transform.
QString wrappedAppearance(FPDF_PAGE page, const QString& ap, const QTransform& matrix)
{
    auto frame = [page](QPointF o, QPointF x, QPointF y) {
        const QPointF po = topLeftToPdf(page, o);
        const QPointF px = topLeftToPdf(page, x) - po;
        const QPointF py = topLeftToPdf(page, y) - po;
        return QTransform(px.x(), px.y(), py.x(), py.y(), po.x(), po.y());
    };
    const QPointF o(0, 0), x(100, 0), y(0, 100);
    const QTransform f1 = frame(o, x, y);
    const QTransform f2 = frame(matrix.map(o), matrix.map(x), matrix.map(y));
    const QTransform m = f1.inverted() * f2;
    return QStringLiteral("q %1 %2 %3 %4 %5 %6 cm\n")
               .arg(fraction(m.m11()), fraction(m.m12()), fraction(m.m21()), fraction(m.m22()), fraction(m.dx()),
                    fraction(m.dy()))
           + ap + QStringLiteral("\nQ\n");
}

// Draws the picture over the whole annotation rectangle, its transparent parts on white. False
// when any step fails.
bool placePicture(FPDF_DOCUMENT doc, FPDF_PAGE page, FPDF_ANNOTATION annot, const QImage& picture, const FS_RECTF& box)
{
    QImage canvas(picture.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    painter.end();
    QImage rgb = canvas.convertToFormat(QImage::Format_RGB32);

    FPDF_PAGEOBJECT object = FPDFPageObj_NewImageObj(doc);
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(rgb.width(), rgb.height(), FPDFBitmap_BGRx, rgb.bits(),
                                             int(rgb.bytesPerLine()));
    bool appended = false;
    bool ok = false;
    if (object && bitmap) {
        FPDF_PAGE pages[1] = {page};
        ok = FPDFImageObj_SetBitmap(pages, 1, object, bitmap)
             && FPDFImageObj_SetMatrix(object, box.right - box.left, 0, 0, box.top - box.bottom, box.left, box.bottom)
             && (appended = FPDFAnnot_AppendObject(annot, object));
    }
    if (bitmap)
        FPDFBitmap_Destroy(bitmap);
    if (object && !appended)
        FPDFPageObj_Destroy(object);
    return ok;
}

bool attachFile(FPDF_DOCUMENT doc, FPDF_ANNOTATION annot, const QString& name, const QByteArray& data)
{
    const std::u16string fileName = wide(name);
    FPDF_ATTACHMENT file = FPDFAnnot_AddFileAttachment(annot, widePtr(fileName));
    return file && FPDFAttachment_SetFile(file, doc, data.constData(), static_cast<unsigned long>(data.size()));
}

// What to install as the normal appearance; empty: none, the library draws the annotation from
// its keys (or the picture is its appearance).
QString appearanceOf(FPDF_PAGE page, const AnnotSpec& spec)
{
    if (!spec.paths.isEmpty())
        return pathStream(page, spec.paths);
    if (spec.AP.isEmpty() || !spec.image.isNull() || AnnotUtil::redrawn(spec.subtype))
        return {};
    // The form the text is installed in has no resources: a stream that names fonts, pictures or
    // graphics states would draw nothing.
    if (!AnnotUtil::selfContained(spec.AP))
        return {};
    return spec.matrix.isIdentity() ? spec.AP : wrappedAppearance(page, spec.AP, spec.matrix);
}

void appendQuads(FPDF_PAGE page, FPDF_ANNOTATION annot, const QList<QRectF>& quads)
{
    for (const QRectF& q : quads) {
        const QPointF tl = topLeftToPdf(page, q.topLeft());
        const QPointF tr = topLeftToPdf(page, q.topRight());
        const QPointF bl = topLeftToPdf(page, q.bottomLeft());
        const QPointF br = topLeftToPdf(page, q.bottomRight());
        const FS_QUADPOINTSF quad{float(tl.x()), float(tl.y()), float(tr.x()), float(tr.y()),
                                  float(bl.x()), float(bl.y()), float(br.x()), float(br.y())};
        FPDFAnnot_AppendAttachmentPoints(annot, &quad);
    }
}

void appendInk(FPDF_PAGE page, FPDF_ANNOTATION annot, const QList<QPolygonF>& ink)
{
    for (const QPolygonF& stroke : ink) {
        if (stroke.isEmpty())
            continue;
        std::vector<FS_POINTF> points;
        points.reserve(size_t(stroke.size()));
        for (const QPointF& p : stroke) {
            const QPointF mapped = topLeftToPdf(page, p);
            points.push_back({float(mapped.x()), float(mapped.y())});
        }
        FPDFAnnot_AddInkStroke(annot, points.data(), points.size());
    }
}

bool closeTo(const QRectF& a, const QRectF& b)
{
    const double e = 1e-3;
    return std::abs(a.left() - b.left()) < e && std::abs(a.top() - b.top()) < e
        && std::abs(a.width() - b.width()) < e && std::abs(a.height() - b.height()) < e;
}

bool sameColor(const QColor& a, const QColor& b)
{
    return a.isValid() == b.isValid() && (!a.isValid() || a.rgba() == b.rgba());
}

bool setColor(FPDF_ANNOTATION annot, FPDFANNOT_COLORTYPE type, const QColor& c)
{
    if (!c.isValid())
        return FPDFAnnot_RemoveKey(annot, type == FPDFANNOT_COLORTYPE_Color ? "C" : "IC");
    return FPDFAnnot_SetColor(annot, type, unsigned(c.red()), unsigned(c.green()), unsigned(c.blue()),
                              unsigned(c.alpha()));
}

// Whether the library draws the subtype from its keys when it has no appearance: only then is a
// changed look drawn anew; other appearances stay as they are.
bool drawnFromKeys(int subtype)
{
    return AnnotUtil::redrawn(subtype) || subtype == FPDF_ANNOT_INK;
}

// Writes the comment back from the dictionary kept when it was removed, changed only where
// `spec` differs from what that dictionary says, so that every entry the record does not describe
// (and every one it describes unchanged, the appearance among them) stays as the document had it.
// The appearance goes, to be drawn anew from the keys, only when the edit changes the look of a
// mark the library draws from its keys. A text box given drawn items (its text drawn anew) takes
// them as its appearance and loses the rich text that still says the old words (a callout keeps
// both: its leader line is drawn nowhere else). False, with nothing left on the page, when the
// copy cannot be used or `spec` changes what it cannot write back this way; the caller then adds
// the record as a new comment.
bool writeBack(FPDF_PAGE page, LKeptAnnot* kept, const AnnotSpec& spec, bool* redrawn, FS_RECTF* rect)
{
    FPDF_ANNOTATION annot = FPDFPage_CreateAnnotFromKept(page, kept);
    if (!annot)
        return false;
    const AnnotSpec was = readAnnotSpec(page, annot, spec.page, true);
    const bool newText = spec.subtype == FPDF_ANNOT_FREETEXT && !spec.paths.isEmpty();
    const bool fits = was.subtype == spec.subtype && was.typeLabel == spec.typeLabel && was.Name == spec.Name
                      && was.IRT == spec.IRT && was.RT == spec.RT && was.AP == spec.AP
                      && (spec.paths.isEmpty() || newText)
                      && was.fileName == spec.fileName && was.fileData == spec.fileData && was.image == spec.image
                      && was.vertices == spec.vertices
                      // A carrier's geometry lives in keys the record does not write (/L, /Vertices).
                      && (spec.typeLabel.isEmpty() || (closeTo(was.rect, spec.rect) && was.ink == spec.ink));
    if (!fits) {
        FPDFPage_CloseAnnot(annot);
        FPDFPage_RemoveAnnot(page, FPDFPage_GetAnnotCount(page) - 1);
        return false;
    }
    bool newLook = false;
    const QList<std::tuple<const char*, QString, QString>> strings{
        {"NM", spec.NM, was.NM},
        {"Contents", spec.Contents, was.Contents},
        {"T", spec.T, was.T},
        {"Subj", spec.Subj, was.Subj},
        {"M", spec.M, was.M},
        {"CreationDate", spec.CreationDate, was.CreationDate},
        {"State", spec.State, was.State},
        {"StateModel", spec.StateModel, was.StateModel},
        {"DA", spec.DA, was.DA},
    };
    for (const auto& [key, value, before] : strings) {
        if (value == before)
            continue;
        if (value.isEmpty())
            FPDFAnnot_RemoveKey(annot, key);
        else
            FPDFAnnot_SetStringValue(annot, key, widePtr(wide(value)));
        newLook = newLook || std::strcmp(key, "DA") == 0;
    }
    if (!sameColor(spec.color, was.color)) {
        setColor(annot, FPDFANNOT_COLORTYPE_Color, spec.color);
        newLook = true;
    }
    if (!sameColor(spec.interiorColor, was.interiorColor)) {
        setColor(annot, FPDFANNOT_COLORTYPE_InteriorColor, spec.interiorColor);
        newLook = true;
    }
    if (std::abs(spec.borderWidth - was.borderWidth) > 1e-4) {
        FPDFAnnot_SetBorder(annot, 0, 0, float(spec.borderWidth));
        newLook = true;
    }
    if (spec.flags != was.flags)
        FPDFAnnot_SetFlags(annot, spec.flags);

    if (!closeTo(spec.rect, was.rect)) {
        // A move keeps the rectangle's own size in the document; a resize takes the new one.
        FS_RECTF r{};
        FPDFAnnot_GetRect(annot, &r);
        const QRectF to = pdfRectOf(page, spec.rect);
        const bool resized = std::abs(spec.rect.width() - was.rect.width()) > 0.05
                             || std::abs(spec.rect.height() - was.rect.height()) > 0.05;
        const double w = resized ? to.width() : std::abs(r.right - r.left);
        const double h = resized ? to.height() : std::abs(r.top - r.bottom);
        const FS_RECTF moved{float(to.left()), float(to.top() + h), float(to.left() + w), float(to.top())};
        FPDFAnnot_SetRect(annot, &moved);
        newLook = newLook || resized;
    }
    if (spec.quads != was.quads) {
        FPDFAnnot_RemoveKey(annot, "QuadPoints");
        appendQuads(page, annot, spec.quads);
    }
    if (spec.ink != was.ink) {
        FPDFAnnot_RemoveKey(annot, "InkList");
        appendInk(page, annot, spec.ink);
    }
    *redrawn = newLook && drawnFromKeys(spec.subtype);
    if (*redrawn)
        FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr);
    // A callout's leader line is part of its look, which the items do not draw.
    if (newText && !FPDFAnnot_HasKey(annot, "CL")) {
        FPDFAnnot_RemoveKey(annot, "RC");
        FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, widePtr(wide(pathStream(page, spec.paths))));
    }
    FPDFAnnot_GetRect(annot, rect);
    FPDFAnnot_UpdateAppearance(annot);
    // The library draws a note at its own icon size: the comment keeps its size.
    if (*redrawn)
        FPDFAnnot_SetRect(annot, rect);
    FPDFPage_CloseAnnot(annot);
    return true;
}

} // namespace

QList<AnnotInfo> PdfEngine::annotations(int docId, int page)
{
    return call([this, docId, page] {
        QList<AnnotInfo> list;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return list;
        const LoadedPage loaded(doc, page, "listing comments");
        if (!loaded.page)
            return list;
        const int count = std::min(FPDFPage_GetAnnotCount(loaded.page), kMostAnnotEntries);
        for (int i = 0; i < count; ++i) {
            FPDF_ANNOTATION annot = FPDFPage_GetAnnot(loaded.page, i);
            if (!annot)
                continue;
            const int subtype = FPDFAnnot_GetSubtype(annot);
            if (subtype != FPDF_ANNOT_LINK && subtype != FPDF_ANNOT_POPUP && subtype != FPDF_ANNOT_WIDGET) {
                AnnotInfo info;
                info.nm = annotId(annot, i);
                info.subtype = subtype;
                FS_RECTF r{};
                if (FPDFAnnot_GetRect(annot, &r))
                    info.rect = pageRectToTopLeft(loaded.page, r.left, r.top, r.right, r.bottom);
                info.contents = annotStringValue(annot, "Contents");
                info.author = annotStringValue(annot, "T");
                info.subject = annotStringValue(annot, "Subj");
                info.modified = annotStringValue(annot, "M");
                info.color = AnnotUtil::colorOf(annot);
                info.hasAppearance = FPDFAnnot_HasKey(annot, "AP");
                info.page = page;
                info.flags = FPDFAnnot_GetFlags(annot);
                info.inReplyTo = annotInReplyTo(loaded.page, annot);
                info.state = annotStringValue(annot, "State");
                info.stateModel = annotStringValue(annot, "StateModel");
                info.creationDate = annotStringValue(annot, "CreationDate");
                if (subtype == FPDF_ANNOT_FREETEXT)
                    info.defaultAppearance = annotStringValue(annot, "DA");
                info.replyType = annotReplyType(annot);
                list.append(info);
            }
            FPDFPage_CloseAnnot(annot);
        }
        return list;
    });
}

QByteArray PdfEngine::annotFile(int docId, int page, const QString& id, QString* name)
{
    return call([this, docId, page, id, name] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return QByteArray();
        const LoadedPage loaded(doc->doc, docId, page, "reading a comment's file");
        const int index = loaded.page ? findAnnotIndex(loaded.page, id) : -1;
        FPDF_ANNOTATION annot = index >= 0 ? FPDFPage_GetAnnot(loaded.page, index) : nullptr;
        if (!annot)
            return QByteArray();
        const QByteArray data = annotAttachedFile(annot, name);
        FPDFPage_CloseAnnot(annot);
        return data;
    });
}

QList<QString> PdfEngine::inkTouching(int docId, int page, const QPolygonF& eraser, double tolerance)
{
    if (eraser.isEmpty())
        return {};
    return call([this, docId, page, eraser, tolerance] {
        QList<QString> touched;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return touched;
        const LoadedPage loaded(doc->doc, docId, page, "erasing pencil strokes");
        if (!loaded.page)
            return touched;
        const int count = std::min(FPDFPage_GetAnnotCount(loaded.page), kMostAnnotEntries);
        for (int i = 0; i < count; ++i) {
            FPDF_ANNOTATION annot = FPDFPage_GetAnnot(loaded.page, i);
            if (!annot)
                continue;
            const QString subject = annotStringValue(annot, "Subj");
            bool hit = false;
            if (FPDFAnnot_GetSubtype(annot) == FPDF_ANNOT_INK
                && (subject.isEmpty() || subject == QLatin1String("Pencil"))) {
                const unsigned long strokes = std::min(FPDFAnnot_GetInkListCount(annot), kMostAnnotStrokes);
                for (unsigned long s = 0; s < strokes && !hit; ++s) {
                    for (const QPointF& at : annotInkPath(loaded.page, annot, s)) {
                        hit = std::any_of(eraser.begin(), eraser.end(), [&](const QPointF& e) {
                            return std::hypot(at.x() - e.x(), at.y() - e.y()) <= tolerance;
                        });
                        if (hit)
                            break;
                    }
                }
            }
            if (hit)
                touched.append(annotId(annot, i));
            FPDFPage_CloseAnnot(annot);
        }
        return touched;
    });
}

PdfEngine::EditResult PdfEngine::removeAnnot(int docId, int page, const QString& id)
{
    return call([this, docId, page, id] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return result;
        const LoadedPage loaded(doc->doc, docId, page, "removing a comment");
        if (!loaded.page)
            return finish(doc, result);
        const int index = findAnnotIndex(loaded.page, id);
        if (index < 0) {
            result.error = QStringLiteral("That comment is not on the page any more.");
            return finish(doc, result);
        }
        AnnotSpec record;
        const auto added = addedAnnots.constFind({docId, id});
        if (added != addedAnnots.constEnd() && !id.startsWith(QLatin1Char('#'))) {
            record = added.value();
        } else {
            FPDF_ANNOTATION annot = FPDFPage_GetAnnot(loaded.page, index);
            record = readAnnotSpec(loaded.page, annot, page, true);
            // Its dictionary as it is, for putting it back with what the record leaves out.
            if (FPDF_KEPTANNOT kept = annot ? FPDFAnnot_Keep(annot) : nullptr) {
                record.kept = ++lastKeptAnnot;
                keptAnnots.insert({docId, record.kept}, std::shared_ptr<LKeptAnnot>(kept, FPDFAnnot_FreeKept));
            }
            FPDFPage_CloseAnnot(annot);
            if (record.NM.isEmpty())
                record.NM = newAnnotName();
        }
        record.page = page;
        if (!FPDFPage_RemoveAnnot(loaded.page, index)) {
            result.error = QStringLiteral("PDFium could not remove the comment.");
            return finish(doc, result);
        }
        result.ok = true;
        result.removed = {record};
        result.pages = {page};
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::nameAnnots(int docId, int page, const QList<QString>& ids)
{
    return call([this, docId, page, ids] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return result;
        const LoadedPage loaded(doc->doc, docId, page, "naming a comment");
        if (!loaded.page)
            return finish(doc, result);
        // Every position is looked up first: a name given earlier would hide an entry from "#n".
        QList<int> indexes;
        for (const QString& id : ids) {
            const int index = id.startsWith(QLatin1Char('#')) ? findAnnotIndex(loaded.page, id) : -2;
            if (index == -1) {
                result.error = QStringLiteral("That comment is not on the page any more.");
                return finish(doc, result);
            }
            indexes.append(index);
        }
        QHash<int, QString> given;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const int index = indexes.at(i);
            if (index < 0) {
                result.created.append(ids.at(i));
                continue;
            }
            if (!given.contains(index)) {
                const QString name = nameEntry(loaded.page, index);
                if (name.isEmpty()) {
                    result.error = QStringLiteral("PDFium could not name the comment.");
                    return finish(doc, result);
                }
                given.insert(index, name);
            }
            result.created.append(given.value(index));
        }
        result.ok = true;
        return finish(doc, result);
    });
}

PdfEngine::EditResult PdfEngine::addAnnot(int docId, const AnnotSpec& spec)
{
    return call([this, docId, spec] { return doAddAnnot(docId, spec); });
}

void PdfEngine::OpenDoc::keepPage(int index, FPDF_PAGE page)
{
    // Loading a page of this many annotations costs MuPDF milliseconds; keeping a few of them
    // costs their annotation records, while an ordinary page is closed as it always was.
    constexpr int kManyAnnots = 1000;
    const auto kept =
        std::find_if(addPages.begin(), addPages.end(), [index](const auto& p) { return p.first == index; });
    if (kept != addPages.end()) {
        // The kept handle holds MuPDF's page: this one goes.
        std::rotate(kept, kept + 1, addPages.end());
        FPDF_ClosePage(page);
        return;
    }
    if (FPDFPage_GetAnnotCount(page) < kManyAnnots) {
        FPDF_ClosePage(page);
        return;
    }
    if (addPages.size() >= kMostKeptPages) {
        FPDF_ClosePage(addPages.front().second);
        addPages.erase(addPages.begin());
    }
    addPages.emplace_back(index, page);
}

// The pages an add job has loaded. Its records may come back to a page: the last few pages used
// stay loaded, the one used longest ago going first. A page let go of first gets the appearances
// owed to its new annotations (theirs alone). The pages the document kept from the last adds are
// taken first, rather than loaded again.
struct PdfEngine::AddPage {
    static constexpr size_t kMostHeld = 16;
    std::vector<std::pair<int, std::unique_ptr<LoadedPage>>> loaded;   // most recently used last

    AddPage() = default;
    AddPage(const AddPage&) = delete;
    AddPage& operator=(const AddPage&) = delete;
    ~AddPage() { finish(); }

    FPDF_PAGE get(OpenDoc* doc, int index)
    {
        for (const auto& [keptIndex, page] : doc->addPages)
            loaded.emplace_back(keptIndex, std::make_unique<LoadedPage>(doc->doc, page));
        doc->addPages.clear();
        auto found = std::find_if(loaded.begin(), loaded.end(), [index](const auto& p) { return p.first == index; });
        if (found == loaded.end()) {
            if (loaded.size() >= kMostHeld) {
                settle(*loaded.front().second);
                loaded.erase(loaded.begin());
            }
            loaded.emplace_back(index, std::make_unique<LoadedPage>(doc->doc, doc->id, index, "adding a comment"));
        } else if (found + 1 != loaded.end()) {
            std::rotate(found, found + 1, loaded.end());
        }
        return loaded.back().second->page;
    }
    // Every held page gets its appearances and is closed.
    void finish()
    {
        for (const auto& held : loaded)
            settle(*held.second);
        loaded.clear();
    }
    // Every held page gets its appearances; the few used last stay open with the document for the
    // next add (after the job's result was made, which closes what the document kept).
    void finishKeepingLast(OpenDoc* doc, const std::function<void()>& result)
    {
        for (const auto& held : loaded)
            settle(*held.second);
        std::vector<std::pair<int, FPDF_PAGE>> kept;
        constexpr size_t most = OpenDoc::kMostKeptPages;
        for (auto it = loaded.size() > most ? loaded.end() - most : loaded.begin(); it != loaded.end(); ++it) {
            if (it->second->page)
                kept.emplace_back(it->first, std::exchange(it->second->page, nullptr));
        }
        loaded.clear();
        result();
        doc->addPages = std::move(kept);
    }
    static void settle(const LoadedPage& page)
    {
        if (page.page)
            FPDFPage_UpdateNewAppearances(page.page);
    }
};

PdfEngine::EditResult PdfEngine::doAddAnnot(int docId, AnnotSpec spec)
{
    EditResult result;
    OpenDoc* doc = findDoc(docId);
    if (!doc)
        return result;
    QList<QpdfTools::AppearanceOpacity> owed;
    AddPage held;
    if (!addOneAnnot(doc, spec, held, &owed, &result.error)) {
        held.finish();
        return finish(doc, result);
    }
    // A comment drawn translucent is written by rewriting the document: its pages go.
    if (!owed.isEmpty()) {
        held.finish();
        applyOpacity(doc, owed);
    }
    result.ok = true;
    result.created = {spec.NM};
    result.pages = {spec.page};
    held.finishKeepingLast(doc, [&] { result = finish(doc, result); });
    return result;
}

PdfEngine::EditResult PdfEngine::addAnnots(int docId, const QList<AnnotSpec>& specs, AddProgress* progress,
                                           const std::function<void()>& waiting)
{
    return callWaiting<EditResult>(
        [this, docId, &specs, progress] {
            EditResult result;
            OpenDoc* doc = findDoc(docId);
            if (!doc)
                return result;
            const QByteArray before = bytesForEdit(doc, &result);
            if (before.isEmpty())
                return finish(doc, result);
            QList<QpdfTools::AppearanceOpacity> owed;
            QList<int> pages;
            {
                AddPage held;
                for (qsizetype i = 0; i < specs.size(); ++i) {
                    if (progress && (progress->stop.load() || progress->stopBefore == int(i)))
                        break;
                    AnnotSpec spec = specs.at(i);
                    QString error;
                    if (!addOneAnnot(doc, spec, held, &owed, &error)) {
                        held.loaded.clear();
                        result.error = error;
                        putBack(doc, before, &result, error);
                        result.created.clear();
                        return finish(doc, result);
                    }
                    result.created.append(spec.NM);
                    if (pages.isEmpty() || pages.constLast() != spec.page)
                        pages.append(spec.page);
                    if (progress)
                        progress->done.store(int(i) + 1);
                }
            }
            applyOpacity(doc, owed);
            std::sort(pages.begin(), pages.end());
            pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
            result.pages = pages;
            result.number = int(result.created.size());
            result.snapshot = result.created.isEmpty() ? 0 : keepSnapshot(doc, before);
            result.ok = true;
            return finish(doc, result);
        },
        waiting);
}

bool PdfEngine::addOneAnnot(OpenDoc* doc, AnnotSpec& spec, AddPage& held,
                            QList<QpdfTools::AppearanceOpacity>* owed, QString* error)
{
    const int docId = doc->id;
    if (spec.page < 0 || spec.page >= FPDF_GetPageCount(doc->doc)) {
        *error = QStringLiteral("That page does not exist.");
        return false;
    }
    if (!FPDFAnnot_IsSupportedSubtype(spec.subtype)) {
        *error = QStringLiteral("PDFium cannot make this kind of annotation.");
        return false;
    }
    // "#n" is a position in a listing, never a name to write.
    if (spec.NM.isEmpty() || spec.NM.startsWith(QLatin1Char('#')))
        spec.NM = newAnnotName();
    // A comment written back from its own dictionary keeps the date it had (or none).
    const QString givenDate = spec.M;
    if (spec.M.isEmpty())
        spec.M = pdfDateNow();
    // A picture read back is taken only up to this size: one written larger would be lost after
    // a removal and its undo.
    if (spec.image.width() > kMostPictureSide || spec.image.height() > kMostPictureSide)
        spec.image = spec.image.scaled(kMostPictureSide, kMostPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    FPDF_PAGE page = held.get(doc, spec.page);
    if (!page) {
        *error = QStringLiteral("The page could not be loaded.");
        return false;
    }
    // A reply to a comment the file names by no /NM links to it by its object: the parent stays
    // as the file wrote it. A position names another entry once the array changes and no other
    // reader knows it, so it is never written.
    FPDF_ANNOTATION parent = nullptr;
    if (spec.IRT.startsWith(QLatin1Char('#'))) {
        const int index = findAnnotIndex(page, spec.IRT);
        parent = index >= 0 ? FPDFPage_GetAnnot(page, index) : nullptr;
        if (!parent) {
            *error = QStringLiteral("The comment this replies to is not on the page any more.");
            return false;
        }
    }
    const auto closeParent = qScopeGuard([&parent] {
        if (parent)
            FPDFPage_CloseAnnot(parent);
    });
    const auto kept = spec.kept != 0 ? keptAnnots.constFind({docId, spec.kept}) : keptAnnots.constEnd();
    AnnotSpec own = spec;
    own.M = givenDate;
    bool redrawn = false;
    FS_RECTF keptRect{};
    if (kept != keptAnnots.constEnd() && writeBack(page, kept.value().get(), own, &redrawn, &keptRect)) {
        // The comment is again the document's own: a removal reads it from the page (and
        // keeps its dictionary) instead of taking a record.
        addedAnnots.remove({docId, spec.NM});
        return true;
    }
    FPDF_ANNOTATION annot = FPDFPage_CreateAnnot(page, spec.subtype);
    if (!annot) {
        *error = QStringLiteral("PDFium could not add the annotation.");
        return false;
    }
    if (parent) {
        const QByteArray type = spec.RT == QLatin1String("Group") ? QByteArrayLiteral("Group") : QByteArray();
        if (!FPDFAnnot_SetLinkedAnnot(annot, "IRT", parent, type.isEmpty() ? nullptr : type.constData())) {
            FPDFPage_CloseAnnot(annot);
            FPDFPage_RemoveAnnot(page, FPDFPage_GetAnnotCount(page) - 1);
            *error = QStringLiteral("The comment this replies to is not on the page any more.");
            return false;
        }
    }
    const QRectF box = pdfRectOf(page, unionRect(spec));
    const FS_RECTF rect{float(box.left()), float(box.top() + box.height()), float(box.left() + box.width()),
                        float(box.top())};
    FPDFAnnot_SetRect(annot, &rect);
    if (spec.color.isValid())
        FPDFAnnot_SetColor(annot, FPDFANNOT_COLORTYPE_Color, unsigned(spec.color.red()), unsigned(spec.color.green()),
                           unsigned(spec.color.blue()), unsigned(spec.color.alpha()));
    if (spec.interiorColor.isValid())
        FPDFAnnot_SetColor(annot, FPDFANNOT_COLORTYPE_InteriorColor, unsigned(spec.interiorColor.red()),
                           unsigned(spec.interiorColor.green()), unsigned(spec.interiorColor.blue()),
                           unsigned(spec.interiorColor.alpha()));
    FPDFAnnot_SetBorder(annot, 0, 0, float(spec.borderWidth));
    FPDFAnnot_SetFlags(annot, spec.flags);
    const QList<std::pair<const char*, QString>> strings{
        {"NM", spec.NM},
        {"Contents", spec.Contents},
        {"T", spec.T},
        {"Subj", spec.Subj},
        {"M", spec.M},
        {"CreationDate", spec.CreationDate.isEmpty() ? spec.M : spec.CreationDate},
        {"State", spec.State},
        {"StateModel", spec.StateModel},
        {"QuillmarIRT", parent ? QString() : spec.IRT},
        {"QuillmarRT", parent ? QString() : spec.RT},
        {"QuillmarType", spec.typeLabel},
        {"DA", spec.DA},
    };
    for (const auto& [key, value] : strings) {
        if (!value.isEmpty())
            FPDFAnnot_SetStringValue(annot, key, widePtr(wide(value)));
    }
    appendQuads(page, annot, spec.quads);
    appendInk(page, annot, spec.ink);
    bool ok = true;
    if (spec.subtype == FPDF_ANNOT_STAMP && !spec.image.isNull())
        ok = placePicture(doc->doc, page, annot, spec.image, rect);
    if (spec.subtype == FPDF_ANNOT_FILEATTACHMENT && !spec.fileName.isEmpty())
        ok = attachFile(doc->doc, annot, spec.fileName, spec.fileData) && ok;
    const QString appearance = appearanceOf(page, spec);
    if (!appearance.isEmpty())
        FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, widePtr(wide(appearance)));
    FPDFPage_CloseAnnot(annot);
    if (!ok) {
        FPDFPage_RemoveAnnot(page, FPDFPage_GetAnnotCount(page) - 1);
        *error = QStringLiteral("PDFium could not finish the annotation.");
        return false;
    }
    if (spec.color.isValid() && spec.color.alpha() < 255 && (!spec.paths.isEmpty() || !spec.AP.isEmpty()))
        owed->append({spec.page, spec.NM, spec.color.alphaF()});
    addedAnnots.insert({docId, spec.NM}, spec);
    return true;
}

void PdfEngine::applyOpacity(OpenDoc* doc, const QList<QpdfTools::AppearanceOpacity>& owed)
{
    if (owed.isEmpty())
        return;
    // The marks stay, opaque, when any step fails: the loss is only logged.
    QString error;
    QByteArray bytes = currentBytes(doc, &error);
    if (!bytes.isEmpty()) {
        bytes = QpdfTools::withAppearanceOpacity(bytes, doc->password, owed, &error);
        if (bytes.isEmpty() && error.isEmpty())
            error = QStringLiteral("the comment has no appearance stream");
    }
    if (!bytes.isEmpty() && replaceWithBytes(doc, std::move(bytes), &error))
        return;
    const QpdfTools::AppearanceOpacity& first = owed.constFirst();
    const QString which = QStringLiteral("comment %1 on page %2").arg(first.name, QString::number(first.page + 1));
    Log::write(kEngineLog, QStringLiteral("document %1: opacity of %2 lost: %3")
                               .arg(QString::number(doc->id),
                                    owed.size() == 1 ? which
                                                     : QStringLiteral("%1 comments (the first %2)").arg(owed.size()).arg(which),
                                    error));
}

PdfEngine::EditResult PdfEngine::moveAnnotInPlace(int docId, int page, const QString& id, QRectF from, QRectF to)
{
    EditResult failed;
    bool found = false;
    call([&] {
        OpenDoc* doc = findDoc(docId);
        if (!doc)
            return false;
        const LoadedPage loaded(doc->doc, docId, page, "moving a comment");
        if (!loaded.page) {
            failed.error = QStringLiteral("Couldn't move the comment.");
            failed = finish(doc, failed);
            return false;
        }
        from = pdfRectOf(loaded.page, from);
        to = pdfRectOf(loaded.page, to);
        found = true;
        return true;
    });
    if (!found)
        return failed;
    EditResult result = transformForm(docId, QStringLiteral("move the comment"),
                                      [page, id, from, to](const QByteArray& bytes, const QByteArray& password,
                                                           QString* error) {
                                          return QpdfTools::moveAnnotation(bytes, password, page, id, from, to, error);
                                      });
    // The record of its addition no longer describes it: a removal reads it from the page.
    if (result.ok)
        call([&] { return addedAnnots.remove({docId, id}); });
    return result;
}
