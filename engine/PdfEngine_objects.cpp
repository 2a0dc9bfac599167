/*
 * Lists the pictures, forms and drawings of a page and edits page content and page boxes directly
 * in the loaded document. Moving and deleting go through pageEdit, which checks the request, keeps
 * the document's earlier bytes, runs the edit and has finishPageEdit write the content; putBack
 * restores those bytes after a failure. Positions cross in top-left page points, and
 * pageToTopLeftTransform links them to PDF user space. Objects are named by their index on the
 * page, so a listing is out of date once objects are added or removed.
 */
#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>

// Page objects: listing, moving and deleting them in place, the common end of every in-place
// page edit, and the page boxes (cropping, measuring the ink, straightening a scanned page).

namespace {

// The most objects listed for a page: fewer than the library reads of one page, so that a page
// whose objects were not all read is also found cut here.
constexpr qsizetype kMaxListedObjects = 200'000;

const QString kObjectsChanged = QStringLiteral("The objects changed on the page; select them again.");
const QString kNotWritten = QStringLiteral("The page couldn't be written again.");
const QString kNotPutBack = QStringLiteral("The page couldn't be written again, and couldn't be put back as it was. "
                                           "Close the document without saving to keep the file as it is.");

// The measuring render: two pixels a point, lowered so that the bitmap stays within this many
// pixels (160 MB), whatever the page's size.
constexpr double kInkPixelBudget = 40e6;
// A colour channel below this is ink.
constexpr int kInkBelow = 245;

// One side of a device area in 1/16 points: truncated, and kept where the library's integers
// hold it (a damaged box can be huge or not a number).
int sixteenths(double side)
{
    const double v = std::trunc(side * 16);
    // Written as a negated test so that NaN, which fails every comparison, also ends as 0. An
    // ordinary side of 595.28 points gives 9524.
    if (!(v > 0))
        return 0;
    return v >= INT_MAX / 2 ? INT_MAX / 2 : int(v);
}

} // namespace

QTransform EngineObjects::pageToTopLeftTransform(FPDF_PAGE page)
{
    // The transform is found by sending three points through the library's own mapping, which
    // brings in rotation and crop box. That mapping returns whole numbers, hence the 1/16-point
    // device area. The axis points lie 1000 units out so that the rounding is divided by 1000. An
    // unrotated page of 612 by 792 gives (0, 792), (1000, 792) and (0, -208), and so the matrix 1,
    // 0, 0, -1, 0, 792.
    const int width = sixteenths(FPDF_GetPageWidthF(page));
    const int height = sixteenths(FPDF_GetPageHeightF(page));
    auto device = [&](double x, double y) {
        int dx = 0;
        int dy = 0;
        FPDF_PageToDevice(page, 0, 0, width, height, 0, x, y, &dx, &dy);
        return QPointF(dx / 16.0, dy / 16.0);
    };
    const QPointF o = device(0, 0);
    const QPointF x = device(1000, 0);
    const QPointF y = device(0, 1000);
    return QTransform((x.x() - o.x()) / 1000, (x.y() - o.y()) / 1000, (y.x() - o.x()) / 1000,
                      (y.y() - o.y()) / 1000, o.x(), o.y());
}

QRectF EngineObjects::mapBox(const QTransform& t, double left, double bottom, double right, double top)
{
    // The result is the upright box around the mapped corners. On an unrotated page 792 points
    // high, left 100, bottom 700, right 200, top 720 becomes x 100, y 72, width 100, height 20.
    return t.mapRect(QRectF(left, bottom, right - left, top - bottom).normalized());
}

bool EngineObjects::storedAsJpeg(FPDF_PAGEOBJECT image)
{
    // Exactly one filter is required: with a further filter around the JPEG data, the stored
    // stream is not itself a JPEG file.
    if (FPDFImageObj_GetImageFilterCount(image) != 1)
        return false;
    char name[32] = {};
    FPDFImageObj_GetImageFilter(image, 0, name, sizeof name);
    name[sizeof name - 1] = '\0';
    return qstrcmp(name, "DCTDecode") == 0;
}

// ---- Listing --------------------------------------------------------------------------------------

QList<PageObject> PdfEngine::pageObjects(int docId, int page, bool* cut)
{
    if (cut)
        *cut = false;
    return call([this, docId, page, cut] {
        QList<PageObject> list;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return list;
        const LoadedPage loaded(doc->doc, docId, page, "listing the objects");
        if (!loaded.page)
            return list;
        const QTransform t = EngineObjects::pageToTopLeftTransform(loaded.page);
        const double w = FPDF_GetPageWidthF(loaded.page);
        const double h = FPDF_GetPageHeightF(loaded.page);
        // One point of slack on every side keeps objects that sit right on the page edge in the
        // list.
        const QRectF band(-1, -1, w + 2, h + 2);
        const int count = FPDFPage_CountObjects(loaded.page);
        for (int i = 0; i < count; ++i) {
            // Tested before the next object is looked at, so cut is set only when objects remain
            // beyond a full list, whether or not those would have been listed.
            if (list.size() >= kMaxListedObjects) {
                if (cut)
                    *cut = true;
                break;
            }
            FPDF_PAGEOBJECT object = FPDFPage_GetObject(loaded.page, i);
            PageObject entry;
            switch (FPDFPageObj_GetType(object)) {
            case FPDF_PAGEOBJ_IMAGE:
                entry.kind = PageObject::Picture;
                break;
            case FPDF_PAGEOBJ_FORM:
                entry.kind = PageObject::Form;
                break;
            case FPDF_PAGEOBJ_PATH: {
                int fill = 0;
                FPDF_BOOL stroke = false;
                // A path that paints nothing is no drawing; one whose mode is unknown may be.
                if (FPDFPath_GetDrawMode(object, &fill, &stroke) && fill == FPDF_FILLMODE_NONE && !stroke)
                    continue;
                entry.kind = PageObject::Drawing;
                break;
            }
            default:
                continue;
            }
            float left = 0, bottom = 0, right = 0, top = 0;
            if (!FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top))
                continue;
            entry.bounds = EngineObjects::mapBox(t, left, bottom, right, top);
            // Both sides must be tiny for an object to be dropped; a rule of 100 by 0.2 points
            // stays.
            if (entry.bounds.width() < 0.5 && entry.bounds.height() < 0.5)
                continue;
            if (!entry.bounds.intersects(band))
                continue;
            FS_QUADPOINTSF quad{};
            // These corners follow a turned picture, where bounds is only the upright box around
            // it. Objects for which the library gives no such corners use the box itself.
            if (FPDFPageObj_GetRotatedBounds(object, &quad)) {
                entry.corners = QPolygonF({t.map(QPointF(quad.x1, quad.y1)), t.map(QPointF(quad.x2, quad.y2)),
                                           t.map(QPointF(quad.x3, quad.y3)), t.map(QPointF(quad.x4, quad.y4))});
            } else {
                const QRectF& b = entry.bounds;
                entry.corners = QPolygonF({b.topLeft(), b.topRight(), b.bottomRight(), b.bottomLeft()});
            }
            if (entry.kind == PageObject::Picture) {
                unsigned int pw = 0, ph = 0;
                if (FPDFImageObj_GetImagePixelSize(object, &pw, &ph) && pw <= INT_MAX && ph <= INT_MAX)
                    entry.pixelSize = QSize(int(pw), int(ph));
                entry.jpeg = EngineObjects::storedAsJpeg(object);
            }
            entry.page = page;
            // The index counts every object of the page, including text and those skipped above,
            // because transformObjects and deleteObjects pass it straight to FPDFPage_GetObject.
            entry.index = i;
            list.append(entry);
        }
        return list;
    });
}

// ---- Moving and deleting ----------------------------------------------------------------------------

PdfEngine::EditResult PdfEngine::transformObjects(int docId, int page, const QList<QList<int>>& groups,
                                                  const QList<QTransform>& transforms)
{
    return call([=, this] {
        // The indexes come from an earlier listing, so they are checked against the page as it is
        // now. One bad index, an empty group or a missing transform refuses the whole request
        // before anything has moved.
        auto refuse = [&](FPDF_PAGE loaded) {
            const int count = FPDFPage_CountObjects(loaded);
            bool fits = !groups.isEmpty() && groups.size() == transforms.size();
            for (const QList<int>& group : groups) {
                fits = fits && !group.isEmpty();
                for (int index : group)
                    fits = fits && index >= 0 && index < count;
            }
            return fits ? QString() : kObjectsChanged;
        };
        auto edit = [&](FPDF_PAGE loaded, EditResult*) {
            const QTransform t = EngineObjects::pageToTopLeftTransform(loaded);
            const QTransform back = t.inverted();
            QSet<int> moved;
            for (qsizetype g = 0; g < groups.size(); ++g) {
                // Qt applies the left factor first: user space to page points, the wanted change,
                // then back. On an unrotated page 792 points high, a move down by 10 takes user y
                // 700 to 92, to 102 and back to 690.
                const QTransform m = t * transforms[g] * back;
                for (int index : groups[g]) {
                    // An object named in several groups moves once, with the transform of the
                    // first group that names it; a second pass would add the two changes together.
                    if (moved.contains(index))
                        continue;
                    moved.insert(index);
                    FPDFPageObj_Transform(FPDFPage_GetObject(loaded, index), m.m11(), m.m12(), m.m21(), m.m22(),
                                          m.dx(), m.dy());
                }
            }
            return true;
        };
        return pageEdit(docId, page, refuse, edit, kNotWritten);
    });
}

PdfEngine::EditResult PdfEngine::deleteObjects(int docId, int page, const QList<int>& indexes)
{
    return call([=, this] {
        QList<int> sorted = indexes;
        std::sort(sorted.begin(), sorted.end());
        // Removing duplicates matters because the same object would otherwise be destroyed twice.
        // Sorting also lets the check below look at only the first and last index.
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        auto refuse = [&](FPDF_PAGE loaded) {
            const bool fits = !sorted.isEmpty() && sorted.first() >= 0 && sorted.last() < FPDFPage_CountObjects(loaded);
            return fits ? QString() : kObjectsChanged;
        };
        auto edit = [&](FPDF_PAGE loaded, EditResult*) {
            // Every handle first: each removal moves the later indexes down.
            QList<FPDF_PAGEOBJECT> objects;
            for (int index : std::as_const(sorted))
                objects.append(FPDFPage_GetObject(loaded, index));
            for (FPDF_PAGEOBJECT object : std::as_const(objects)) {
                // Removal takes the object off the page and passes its ownership to this code, so
                // it has to be destroyed here.
                FPDFPage_RemoveObject(loaded, object);
                FPDFPageObj_Destroy(object);
            }
            return true;
        };
        return pageEdit(docId, page, refuse, edit, kNotWritten);
    });
}

PdfEngine::EditResult PdfEngine::pageEdit(int docId, int page, const std::function<QString(FPDF_PAGE)>& refuse,
                                          const std::function<bool(FPDF_PAGE, EditResult*)>& edit,
                                          const QString& failure)
{
    // Does its work directly instead of through call, so a caller must already be inside one, as
    // the two edits above are. The page handle belongs to this method until finishPageEdit takes
    // it over, and each earlier exit has to close it.
    EditResult result;
    OpenDoc* doc = findDoc(docId);
    if (!doc || !doc->doc)
        return result;
    FPDF_PAGE loaded = FPDF_LoadPage(doc->doc, page);
    if (!loaded)
        return finish(doc, result);
    // The check runs before the bytes are fetched, so a refused request costs little and changes
    // nothing. An empty text means go ahead.
    if (refuse)
        result.error = refuse(loaded);
    if (!result.error.isEmpty()) {
        FPDF_ClosePage(loaded);
        return finish(doc, result);
    }
    // The file's page labels are read before the document may stop matching its file.
    ensureLabels(doc);
    // Must happen before the edit: these bytes are both what putBack restores and what the undo
    // snapshot holds. Without them no edit is attempted.
    const QByteArray before = currentBytes(doc, &result.error);
    if (before.isEmpty()) {
        FPDF_ClosePage(loaded);
        return finish(doc, result);
    }
    if (!edit(loaded, &result)) {
        // The page is closed before putBack replaces the document it belongs to. The edit may have
        // changed some objects already, which is why a plain return is not enough.
        FPDF_ClosePage(loaded);
        putBack(doc, before, &result, failure);
        return finish(doc, result);
    }
    return finishPageEdit(doc, loaded, page, before, result, failure);
}

PdfEngine::EditResult PdfEngine::finishPageEdit(OpenDoc* doc, FPDF_PAGE page, int pageIndex, const QByteArray& before,
                                                EditResult result, const QString& failure)
{
    // Object changes live only in the loaded page until its content stream is generated again;
    // closing the page without this would lose them.
    const bool written = FPDFPage_GenerateContent(page);
    FPDF_ClosePage(page);
    if (!written) {
        putBack(doc, before, &result, failure);
        return finish(doc, result);
    }
    // The snapshot is kept only after the page was written, so a failed edit leaves no undo step.
    result.snapshot = keepSnapshot(doc, before);
    result.pages = {pageIndex};
    result.ok = true;
    return finish(doc, result);
}

void PdfEngine::putBack(OpenDoc* doc, const QByteArray& before, EditResult* result, const QString& failure,
                        const QString& notPutBack)
{
    // Clears anything the edit recorded as success, so that the caller sees neither an undo step
    // nor changed pages.
    result->ok = false;
    result->snapshot = 0;
    result->pages.clear();
    QString ignored;   // replaceWithBytes has logged why
    if (!replaceWithBytes(doc, before, &ignored, QStringLiteral("edit.log"),
                          QStringLiteral("a failed page edit could not be undone: the document's earlier bytes "
                                         "didn't load (%1)"))) {
        // Whatever the page edit left half done is still in the open document.
        result->error = notPutBack.isEmpty() ? kNotPutBack : notPutBack;
        return;
    }
    // A reason set by the edit itself is more exact than the general text and is kept. When the
    // restore fails, the message above replaces both.
    if (result->error.isEmpty())
        result->error = failure;
}

// ---- Page boxes ---------------------------------------------------------------------------------------

PdfEngine::EditResult PdfEngine::cropPages(int docId, const QMap<int, QRectF>& rects)
{
    return call([=, this] { return doCropPages(docId, rects); });
}

PdfEngine::EditResult PdfEngine::doCropPages(int docId, const QMap<int, QRectF>& rects)
{
    EditResult result;
    OpenDoc* doc = findDoc(docId);
    if (!doc || !doc->doc)
        return result;
    ensureLabels(doc);
    const QByteArray before = currentBytes(doc, &result.error);
    if (before.isEmpty())
        return finish(doc, result);
    const int count = FPDF_GetPageCount(doc->doc);
    for (auto it = rects.cbegin(); it != rects.cend(); ++it) {
        const int index = it.key();
        if (index < 0 || index >= count)
            continue;
        const LoadedPage loaded(doc->doc, docId, index, "cropping");
        if (!loaded.page)
            continue;
        float l = 0, b = 0, r = 0, t = 0;
        // The media box limits every crop. If the page has none of its own, a box of the page's
        // size at the origin stands in.
        const QRectF media = FPDFPage_GetMediaBox(loaded.page, &l, &b, &r, &t)
                                 ? QRectF(l, b, r - l, t - b).normalized()
                                 : QRectF(0, 0, FPDF_GetPageWidthF(loaded.page), FPDF_GetPageHeightF(loaded.page));
        QRectF box = media;
        const QRectF& wanted = it.value();
        // An empty rectangle asks for the full media box, which removes an earlier crop. A wanted
        // area that leaves less than one point of the page in either direction has the same
        // effect.
        if (wanted.width() > 0 && wanted.height() > 0) {
            const QRectF inPage =
                EngineObjects::pageToTopLeftTransform(loaded.page).inverted().mapRect(wanted).normalized();
            const QRectF kept = inPage.intersected(media);
            if (kept.width() >= 1 && kept.height() >= 1)
                box = kept;
        }
        // In user space the smallest y, which Qt calls top, is the lower edge, so it goes in as
        // the bottom argument. On an uncropped, unrotated page of 612 by 792, a wanted (72, 72)
        // sized 468 by 648 is written as 72, 72, 540, 720.
        FPDFPage_SetCropBox(loaded.page, float(box.left()), float(box.top()), float(box.left() + box.width()),
                            float(box.top() + box.height()));
        result.pages.append(index);
    }
    if (result.pages.isEmpty()) {
        result.error = QStringLiteral("No pages to crop.");
        return finish(doc, result);
    }
    result.snapshot = keepSnapshot(doc, before);
    result.ok = true;
    return finish(doc, result);
}

QRectF PdfEngine::contentBounds(int docId, int page)
{
    return call([this, docId, page] {
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return QRectF();
        const LoadedPage loaded(doc->doc, docId, page, "measuring the ink");
        if (!loaded.page)
            return QRectF();
        const double w = FPDF_GetPageWidthF(loaded.page);
        const double h = FPDF_GetPageHeightF(loaded.page);
        if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0))
            return QRectF();
        // Two pixels a point, fewer where that would pass the budget. A side that must still be
        // cut (a page thousands of times longer than wide) gets its own scale.
        const double scale = std::min(2.0, std::sqrt(kInkPixelBudget / (w * h)));
        const double fw = std::trunc(scale * w);
        const double fh = std::trunc(scale * h);
        const int width = int(std::clamp(fw, 1.0, kInkPixelBudget));
        const int height = int(std::clamp(fh, 1.0, std::floor(kInkPixelBudget / width)));
        const double sx = fw > width ? width / w : scale;
        const double sy = fh > height ? height / h : scale;
        FPDF_BITMAP bitmap = FPDFBitmap_Create(width, height, 0);
        if (!bitmap)
            return QRectF();
        // The bitmap has no alpha and its first contents are undefined; without a white ground,
        // leftover memory would be measured as ink.
        FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
        // Annotations are drawn too, so they count as content.
        FPDF_RenderPageBitmap(bitmap, loaded.page, 0, 0, width, height, 0, FPDF_ANNOT);
        const auto* pixels = static_cast<const uchar*>(FPDFBitmap_GetBuffer(bitmap));
        const qsizetype stride = FPDFBitmap_GetStride(bitmap);
        // The limits start crossed over, so a page without ink, or a bitmap without a buffer, is
        // recognised below and gives an empty rectangle.
        int minX = width, maxX = -1, minY = height, maxY = -1;
        for (int y = 0; pixels && y < height; ++y) {
            const uchar* row = pixels + y * stride;
            for (int x = 0; x < width; ++x) {
                // Four bytes make a pixel, three colour channels and one unused. Rows are found by
                // stride, which can be longer than the visible pixels.
                const uchar* px = row + 4 * x;
                if (px[0] < kInkBelow || px[1] < kInkBelow || px[2] < kInkBelow) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        }
        FPDFBitmap_Destroy(bitmap);
        if (maxX < minX || maxY < minY)
            return QRectF();
        // The limits are inclusive, hence the added 1. At two pixels a point, ink from column 144
        // to 1079 gives x 72 and width 468.
        return QRectF(minX / sx, minY / sy, (maxX - minX + 1) / sx, (maxY - minY + 1) / sy);
    });
}

PdfEngine::EditResult PdfEngine::deskewPage(int docId, int page, double degrees)
{
    return call([=, this] { return doDeskewPage(docId, page, degrees); });
}

PdfEngine::EditResult PdfEngine::doDeskewPage(int docId, int page, double degrees)
{
    EditResult result;
    OpenDoc* doc = findDoc(docId);
    if (!doc || !doc->doc)
        return result;
    FPDF_PAGE loaded = FPDF_LoadPage(doc->doc, page);
    if (!loaded)
        return finish(doc, result);
    const QTransform t = EngineObjects::pageToTopLeftTransform(loaded);
    const double w = FPDF_GetPageWidthF(loaded);
    const double h = FPDF_GetPageHeightF(loaded);
    const QRectF pageRect(0, 0, w, h);
    FPDF_PAGEOBJECT picture = nullptr;
    double largest = 0;
    for (int i = 0; i < FPDFPage_CountObjects(loaded); ++i) {
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(loaded, i);
        float l = 0, b = 0, r = 0, tp = 0;
        if (FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_IMAGE || !FPDFPageObj_GetBounds(object, &l, &b, &r, &tp))
            continue;
        // Only the part inside the page counts, so a large picture lying mostly outside it does
        // not win.
        const QRectF shown = EngineObjects::mapBox(t, l, b, r, tp).intersected(pageRect);
        const double area = shown.width() * shown.height();
        if (area > largest) {
            largest = area;
            picture = object;
        }
    }
    // The picture must cover at least half the page to pass as a scan. On a page of 612 by 792 the
    // limit is 242352 square points: 612 by 500 passes, 612 by 300 does not.
    if (!picture || largest < (w / 2) * h) {
        FPDF_ClosePage(loaded);
        result.error = QStringLiteral("no scanned picture to straighten");
        return finish(doc, result);
    }
    QTransform turn;
    // Qt applies the last call first: the page centre moves to the origin, the turn happens, and
    // the centre moves back, so it stays in place. With y pointing down, a positive degrees value
    // turns the picture counter-clockwise as seen.
    turn.translate(w / 2, h / 2);
    turn.rotate(-degrees);
    turn.translate(-w / 2, -h / 2);
    const QTransform m = t * turn * t.inverted();
    FPDFPageObj_Transform(picture, m.m11(), m.m12(), m.m21(), m.m22(), m.dx(), m.dy());
    result.ok = FPDFPage_GenerateContent(loaded);
    FPDF_ClosePage(loaded);
    if (result.ok)
        result.pages = {page};
    else
        result.error = kNotWritten;
    return finish(doc, result);
}
