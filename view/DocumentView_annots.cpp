// Picking existing annotations with the select tool: the per-page list, the hit test, the
// selection, the eight handles (shared with the link tool), dragging, resizing and nudging. Every
// change ends in a request signal; the window makes the edit.

#include "DocumentView.h"
#include "DocumentView_p.h"

#include "PdfEngine.h"
#include "Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

using namespace ViewConstants;

namespace {

// AnnotInfo::subtype is compared with these numbers, so they must agree with what the annotation
// source delivers. They decide what may be moved or resized, and kStamp also keeps its proportions
// in a corner drag.
enum Subtype {
    kText = 1, kLink = 2, kFreeText = 3, kLine = 4, kSquare = 5, kCircle = 6, kPolygon = 7, kPolyLine = 8,
    kHighlight = 9, kUnderline = 10, kSquiggly = 11, kStrikeOut = 12, kStamp = 13, kInk = 15, kWidget = 20
};

// Tested as a bit of AnnotInfo::flags, so other flags may be set beside it.
constexpr int kHiddenFlag = 2;
// A press this far outside an annotation's rectangle still picks it.
constexpr double kHitMargin = 2;
// A handle is hit within this many pixels either way; it is drawn this large.
constexpr int kHandleReach = 6;
constexpr double kHandleSize = 8;
// Below this many pixels on screen a side of a rectangle gets no handles across it.
constexpr double kHandleRoom = 16;
// The smallest side a resize leaves, in points.
constexpr double kMinSide = 6;
// A nudge of less than this many points either way is not requested.
constexpr double kMinNudge = 0.01;

// Handles are numbered clockwise from the rectangle's top left corner in page coordinates: even
// numbers are corners, odd ones the middles of sides.
bool cornerHandle(int handle)
{
    return handle == 0 || handle == 2 || handle == 4 || handle == 6;
}

// lo and hi may cross when the rectangle is larger than the page: lo wins.
double holdBetween(double v, double lo, double hi)
{
    // std::clamp is undefined when lo is above hi, so the two bounds are applied one after the
    // other, lo last.
    return std::max(lo, std::min(v, hi));
}

} // namespace

// --- The list -----------------------------------------------------------------------------------

void DocumentView::setAnnotSource(AnnotSource source)
{
    // The lists already read came from the former source and are dropped. An empty source makes
    // annotsOn ask the engine instead. Pointers from selectedAnnotInfo point into those lists and
    // must not be used after this.
    m_annotSource = std::move(source);
    m_annots.clear();
    viewport()->update();
}

// Reads a page's annotations once and keeps them. The reference leads into m_annots, so it must
// not be held across anything that clears the cache.
const QList<AnnotInfo>& DocumentView::annotsOn(int page)
{
    static const QList<AnnotInfo> none;
    auto it = m_annots.find(page);
    if (it == m_annots.end()) {
        // When the read is put off, the caller gets an empty list and nothing is cached; the
        // callback comes back here later to do the read. An empty result can therefore mean "not
        // read yet".
        if (readAfterPaint(LateList::Annots, page, [this, page] { annotsOn(page); }))
            return none;
        QList<AnnotInfo> list;
        if (page >= 0 && page < pageCount())
            list = m_annotSource ? m_annotSource(m_doc.id, page) : m_engine->annotations(m_doc.id, page);
        // Filtering here keeps hidden annotations and replies out of the hit test, the selection
        // and showAnnot alike. A reply of type "Group" stays in the list.
        list.removeIf([](const AnnotInfo& a) {
            return (a.flags & kHiddenFlag) || (!a.inReplyTo.isEmpty() && a.replyType != QLatin1String("Group"));
        });
        it = m_annots.insert(page, list);
    }
    return *it;
}

// A page out of range gives a negative size, which movedRect and resizedRect take as "no limits"
// rather than as an empty page.
QSizeF DocumentView::pageBounds(int page) const
{
    if (page < 0 || page >= pageCount())
        return {-1, -1};
    return m_doc.pageSizes.at(page);
}

QString DocumentView::annotAt(QPoint viewportPos, int* page)
{
    if (page)
        *page = -1;
    const QPointF content = QPointF(viewportPos) - originOffset();
    const int at = pageAt(content, false);
    if (at < 0)
        return {};
    // Rectangles are compared in page coordinates, so kHitMargin is in page units and covers more
    // pixels the further the view is zoomed in.
    const QPointF point = pageTransform(at).inverted().map(content);
    const QList<AnnotInfo>& list = annotsOn(at);
    // Later annotations are drawn over earlier ones, so the search runs backwards and the topmost
    // one under the pointer wins.
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        const AnnotInfo& a = list.at(i);
        if (a.rect.adjusted(-kHitMargin, -kHitMargin, kHitMargin, kHitMargin).contains(point)) {
            if (page)
                *page = at;
            return a.nm;
        }
    }
    return {};
}

// Link, markup and widget subtypes stay where they are; every other subtype, unknown ones
// included, may be dragged and nudged.
bool DocumentView::canMoveAnnot(const AnnotInfo& annot)
{
    switch (annot.subtype) {
    case kLink:
    case kHighlight:
    case kUnderline:
    case kSquiggly:
    case kStrikeOut:
    case kWidget:
        return false;
    default:
        return true;
    }
}

bool DocumentView::canResizeAnnot(const AnnotInfo& annot)
{
    if (!canMoveAnnot(annot))
        return false;
    // These subjects are ruled out before the subtype is looked at, so a free text with the
    // subject "Callout" can be moved but gets no handles.
    if (annot.subject == QLatin1String("Callout") || annot.subject == QLatin1String("Replace Text")
        || annot.subject == QLatin1String("Inserted Text"))
        return false;
    switch (annot.subtype) {
    case kFreeText:
    case kLine:
    case kSquare:
    case kCircle:
    case kPolygon:
    case kPolyLine:
    case kStamp:
    case kInk:
        return true;
    default:
        return false;
    }
}

// --- Selection ----------------------------------------------------------------------------------

QString DocumentView::selectedAnnot(int* page) const
{
    if (page)
        *page = m_annotPage;
    return m_annotName;
}

void DocumentView::selectAnnot(int page, QString name)
{
    // The name is tested before it is moved from on the next line. No name means no page either,
    // so the two members are set or cleared together.
    m_annotPage = name.isEmpty() ? -1 : page;
    m_annotName = std::move(name);
    // Any running drag ends here without a request. That is why annotDragPress fills in
    // m_annotDrag only after it has selected.
    m_annotDrag = {};
    viewport()->update();
}

void DocumentView::dropAnnotSelection()
{
    if (m_annotName.isEmpty() && m_annotDrag.mode == 0)
        return;
    selectAnnot(-1, QString());
}

// The selection is kept as page and name and looked up afresh on each call, so it outlives a
// reread of the list. Null means nothing is selected or the page's list doesn't hold the name at
// the moment; callers must check for it.
const AnnotInfo* DocumentView::selectedAnnotInfo()
{
    if (m_annotName.isEmpty() || m_annotPage < 0 || m_annotPage >= pageCount())
        return nullptr;
    const QList<AnnotInfo>& list = annotsOn(m_annotPage);
    // Of two annotations with one name the later, drawn on top, is meant.
    for (int i = int(list.size()) - 1; i >= 0; --i)
        if (list.at(i).nm == m_annotName)
            return &list.at(i);
    return nullptr;
}

void DocumentView::showAnnot(int page, QString name)
{
    if (page < 0 || page >= pageCount())
        return;
    // The jump comes first, so the view is at the page even when the annotation isn't found in the
    // list; the loop then only refines the scroll position.
    jumpToPage(page);
    const QList<AnnotInfo>& list = annotsOn(page);
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        if (list.at(i).nm != name)
            continue;
        const QRectF box = pageTransform(page).mapRect(list.at(i).rect);
        verticalScrollBar()->setValue(int(box.center().y() - viewport()->height() / 2.0));
        if (m_contentWidth > viewport()->width()) {
            const QRectF pageRect = m_pageRects.at(page);
            // A page that fits the view's width is centred as a whole; only a wider one is
            // scrolled sideways to the annotation.
            const double cx = viewport()->width() >= pageRect.width() ? pageRect.center().x() : box.center().x();
            horizontalScrollBar()->setValue(int(cx - viewport()->width() / 2.0));
        }
        break;
    }
    selectAnnot(page, std::move(name));
    emit viewChanged();
}

// --- Handles ------------------------------------------------------------------------------------

QList<QPointF> DocumentView::handlePointsOn(int page, QRectF rect) const
{
    const QTransform t = pageTransform(page);
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    return {t.map(QPointF(x, y)),         t.map(QPointF(x + w / 2, y)), t.map(QPointF(x + w, y)),
            t.map(QPointF(x + w, y + h / 2)), t.map(QPointF(x + w, y + h)), t.map(QPointF(x + w / 2, y + h)),
            t.map(QPointF(x, y + h)),     t.map(QPointF(x, y + h / 2))};
}

QList<int> DocumentView::shownHandles(int page, QRectF rect) const
{
    // Sizes on screen: under a quarter turn a page rectangle's width shows as a height.
    const QRectF box = pageTransform(page).mapRect(rect);
    const bool narrow = box.width() < kHandleRoom;
    const bool low = box.height() < kHandleRoom;
    if (narrow && low)
        return {};
    if (low)
        return {3, 7};
    if (narrow)
        return {1, 5};
    return {0, 1, 2, 3, 4, 5, 6, 7};
}

int DocumentView::handleAtOn(int page, QRectF rect, QPoint viewportPos) const
{
    const QList<QPointF> points = handlePointsOn(page, rect);
    const QPointF at = QPointF(viewportPos) - originOffset();
    // Where reaches overlap, the lower number wins. On a side 16 pixels long, handles 0 and 1 lie
    // 8 pixels apart, so a press 4 pixels from each picks 0.
    for (int handle : shownHandles(page, rect)) {
        const QPointF d = points.at(handle) - at;
        if (std::abs(d.x()) <= kHandleReach && std::abs(d.y()) <= kHandleReach)
            return handle;
    }
    return -1;
}

Qt::CursorShape DocumentView::handleCursor(int handle) const
{
    static const Qt::CursorShape upright[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                              Qt::SizeHorCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                              Qt::SizeBDiagCursor, Qt::SizeHorCursor};
    static const Qt::CursorShape turned[] = {Qt::SizeBDiagCursor, Qt::SizeHorCursor, Qt::SizeFDiagCursor,
                                             Qt::SizeVerCursor,   Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                             Qt::SizeFDiagCursor, Qt::SizeVerCursor};
    if (handle < 0 || handle > 7)
        return Qt::ArrowCursor;
    // A quarter turn swaps the two diagonals and the two axes: handle 1, on the page's top edge,
    // then shows at the left or right. A half turn leaves every cursor as it was.
    return m_rotation % 2 ? turned[handle] : upright[handle];
}

void DocumentView::paintHandles(QPainter& painter, int page, QRectF rect) const
{
    const QList<QPointF> points = handlePointsOn(page, rect);
    painter.save();
    painter.setPen(QPen(Theme::kAccent, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::white);
    for (int handle : shownHandles(page, rect)) {
        const QPointF c = points.at(handle);
        painter.drawRect(QRectF(c.x() - kHandleSize / 2, c.y() - kHandleSize / 2, kHandleSize, kHandleSize));
    }
    painter.restore();
}

int DocumentView::handleAt(QPoint viewportPos)
{
    const AnnotInfo* annot = selectedAnnotInfo();
    if (!annot || !canResizeAnnot(*annot))
        return -1;
    return handleAtOn(m_annotPage, annot->rect, viewportPos);
}

// The opposite way to handleAtOn: the offset is added to get from layout to viewport. It doesn't
// ask whether the annotation can be resized or whether that handle is shown.
QPoint DocumentView::selectedHandlePos(int handle)
{
    const AnnotInfo* annot = selectedAnnotInfo();
    if (!annot || handle < 0 || handle > 7)
        return {-1, -1};
    return viewportPoint(handlePointsOn(m_annotPage, annot->rect).at(handle) + originOffset());
}

// --- Move and resize arithmetic -----------------------------------------------------------------

QRectF DocumentView::movedRect(QRectF rect, QPointF delta, QSizeF pageSize)
{
    if (pageSize.width() >= 0 && pageSize.height() >= 0) {
        // The limits are the distances to the page's edges. With a page 600 wide and a rectangle
        // from 500 to 580, a move of 50 is held to 20. A rectangle wider than the page ends with
        // its left edge at 0.
        delta.setX(holdBetween(delta.x(), -rect.x(), pageSize.width() - rect.right()));
        delta.setY(holdBetween(delta.y(), -rect.y(), pageSize.height() - rect.bottom()));
    }
    return rect.translated(delta);
}

// Moves only the edges the handle belongs to: a corner takes both coordinates of the point, a side
// just one.
QRectF DocumentView::resizedRect(QRectF rect, int handle, QPointF point, QSizeF pageSize)
{
    if (pageSize.width() >= 0 && pageSize.height() >= 0) {
        point.setX(std::clamp(point.x(), 0.0, pageSize.width()));
        point.setY(std::clamp(point.y(), 0.0, pageSize.height()));
    }
    double left = rect.left(), right = rect.right(), top = rect.top(), bottom = rect.bottom();
    const bool movesLeft = handle == 0 || handle == 6 || handle == 7;
    const bool movesTop = handle == 0 || handle == 1 || handle == 2;
    if (movesLeft)
        left = point.x();
    if (handle == 2 || handle == 3 || handle == 4)
        right = point.x();
    if (movesTop)
        top = point.y();
    if (handle == 4 || handle == 5 || handle == 6)
        bottom = point.y();
    // The dragged edge gives way and the opposite one stays, so a rectangle can't be turned inside
    // out. With left at 100 and the right edge dragged to 90, right becomes 106.
    if (right - left < kMinSide) {
        if (movesLeft)
            left = right - kMinSide;
        else
            right = left + kMinSide;
    }
    if (bottom - top < kMinSide) {
        if (movesTop)
            top = bottom - kMinSide;
        else
            bottom = top + kMinSide;
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// --- Press, move, release, keys -----------------------------------------------------------------

bool DocumentView::annotDragPress(QMouseEvent* event)
{
    const QPoint p = viewportPoint(event->position());
    // Handles come before the hit test because they stick out of the rectangle, where another
    // annotation might otherwise take the press.
    const int handle = handleAt(p);
    if (handle >= 0) {
        const AnnotInfo* annot = selectedAnnotInfo();
        m_annotSubtype = annot->subtype;
        // Mode 3 is a resize and starts at once, with no distance to cover first. The live
        // rectangle begins as the start rectangle, so a repaint before the first move shows no
        // change.
        m_annotDrag = {3, handle, toDisplayPoint(m_annotPage, p), annot->rect, annot->rect, p};
        return true;
    }
    int page = -1;
    const QString name = annotAt(p, &page);
    if (name.isEmpty())
        return false;
    if (hasSelection())
        clearSelection();
    selectAnnot(page, name);
    emit annotClicked(page, name);
    // Looked up only after the signal, since a slot may have changed the selection or the lists.
    const AnnotInfo* annot = selectedAnnotInfo();
    if (annot && canMoveAnnot(*annot)) {
        m_annotSubtype = annot->subtype;
        // Mode 1 is a press that may yet turn out to be a click; annotDragMove makes it mode 2, a
        // move, once the pointer has gone kMoveStart pixels.
        m_annotDrag = {1, -1, toDisplayPoint(page, p), annot->rect, annot->rect, p};
    }
    return true;
}

bool DocumentView::annotDragMove(QMouseEvent* event)
{
    ItemDrag& drag = m_annotDrag;
    if (drag.mode == 0)
        return false;
    const QPoint p = viewportPoint(event->position());
    if (drag.mode == 1) {
        if ((p - drag.pressPoint).manhattanLength() < kMoveStart)
            return true;
        drag.mode = 2;
    }
    const QSizeF size = pageBounds(m_annotPage);
    const QPointF c = toDisplayPoint(m_annotPage, p);
    if (drag.mode == 2) {
        // Both branches work from the start rectangle, not the last live one, so clamping at an
        // edge leaves nothing behind when the pointer comes back.
        drag.liveRect = movedRect(drag.startRect, c - drag.startPoint, size);
    } else {
        drag.liveRect = resizedRect(drag.startRect, drag.handle, c, size);
        const QRectF& s = drag.startRect;
        const double w = s.width(), h = s.height();
        const bool lock = m_annotSubtype == kStamp || (event->modifiers() & Qt::ShiftModifier);
        if (lock && cornerHandle(drag.handle) && w > 0 && h > 0) {
            // The side that grew more sets the scale for both. A 100 by 50 rectangle dragged to
            // 150 by 60 gives 1.5 and becomes 150 by 75.
            double g = std::max(drag.liveRect.width() / w, drag.liveRect.height() / h);
            // No further than the page edges on the sides that grow from the corner that stays.
            if (size.width() >= 0 && size.height() >= 0) {
                const bool growsRight = drag.handle == 2 || drag.handle == 4;
                const bool growsDown = drag.handle == 4 || drag.handle == 6;
                g = std::min(g, growsRight ? (size.width() - s.x()) / w : s.right() / w);
                g = std::min(g, growsDown ? (size.height() - s.y()) / h : s.bottom() / h);
            }
            QRectF live(0, 0, g * w, g * h);
            // The scaled rectangle is built at the origin, then placed so that the corner opposite
            // the handle stays where it was.
            switch (drag.handle) {
            case 0: live.moveBottomRight(s.bottomRight()); break;
            case 2: live.moveBottomLeft(s.bottomLeft()); break;
            case 4: live.moveTopLeft(s.topLeft()); break;
            default: live.moveTopRight(s.topRight()); break;
            }
            drag.liveRect = live;
        }
    }
    viewport()->update();
    return true;
}

bool DocumentView::annotDragRelease(QMouseEvent*)
{
    const ItemDrag drag = m_annotDrag;
    if (drag.mode == 0)
        return false;
    // The drag is over before the signal goes out, so a slot finds no drag running; the copy keeps
    // the rectangles for the request. A press that stayed in mode 1 requests nothing.
    m_annotDrag.mode = 0;
    viewport()->update();
    if ((drag.mode == 2 || drag.mode == 3) && changedBeyond(drag.liveRect, drag.startRect, kMinChange))
        emit annotTransformRequested(m_annotPage, m_annotName, drag.startRect, drag.liveRect);
    return true;
}

std::optional<QPointF> DocumentView::nudgeDirection(int page, int key) const
{
    QPointF screen;
    switch (key) {
    case Qt::Key_Left: screen = {-1, 0}; break;
    case Qt::Key_Up: screen = {0, -1}; break;
    case Qt::Key_Right: screen = {1, 0}; break;
    case Qt::Key_Down: screen = {0, 1}; break;
    default: return std::nullopt;
    }
    const QTransform inverse = pageTransform(page).inverted();
    // Subtracting the mapped origin removes the page's offset and leaves a pure direction.
    // Dividing by its length takes out the zoom, so an arrow key moves the same distance in page
    // units at any zoom and follows the screen under rotation.
    const QPointF v = inverse.map(screen) - inverse.map(QPointF(0, 0));
    const double length = std::hypot(v.x(), v.y());
    if (length == 0)
        return QPointF();
    return v / length;
}

bool DocumentView::nudgeSelected(QKeyEvent* event)
{
    if (m_tool != Select)
        return false;
    const AnnotInfo* annot = selectedAnnotInfo();
    if (!annot || !canMoveAnnot(*annot))
        return false;
    const std::optional<QPointF> direction = nudgeDirection(m_annotPage, event->key());
    if (!direction)
        return false;
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    const QRectF from = annot->rect;
    const QRectF to = movedRect(from, *direction * step, pageBounds(m_annotPage));
    const QPointF moved = to.topLeft() - from.topLeft();
    // At the page's edge movedRect may leave nothing of the step. No request is made then, but the
    // key still counts as handled.
    if (std::abs(moved.x()) > kMinNudge || std::abs(moved.y()) > kMinNudge)
        emit annotTransformRequested(m_annotPage, m_annotName, from, to);
    return true;
}

std::optional<Qt::CursorShape> DocumentView::annotCursor(QPoint viewportPos)
{
    const int handle = handleAt(viewportPos);
    if (handle >= 0)
        return handleCursor(handle);
    int page = -1;
    const QString name = annotAt(viewportPos, &page);
    if (name.isEmpty())
        return std::nullopt;
    // The move cursor shows only over the annotation already selected; over others the pointing
    // hand says that a click selects.
    if (page == m_annotPage && name == m_annotName) {
        const AnnotInfo* annot = selectedAnnotInfo();
        if (annot && canMoveAnnot(*annot))
            return Qt::SizeAllCursor;
    }
    return Qt::PointingHandCursor;
}

// --- Painting -----------------------------------------------------------------------------------

void DocumentView::paintAnnotSelection(QPainter& painter)
{
    const AnnotInfo* annot = selectedAnnotInfo();
    if (!annot)
        return;
    const QTransform toLayout = pageTransform(m_annotPage);
    const bool dragging = m_annotDrag.mode == 2 || m_annotDrag.mode == 3;
    const QRectF shown = toLayout.mapRect(dragging ? m_annotDrag.liveRect : annot->rect);
    painter.save();
    if (dragging) {
        // The annotation's look travels with the pointer, cut from the page image at hand.
        if (const PageImage* img = cachedImage(m_annotPage)) {
            const QRectF pageRect = m_pageRects.at(m_annotPage);
            const QRectF start = toLayout.mapRect(m_annotDrag.startRect).translated(-pageRect.topLeft());
            // Factor from layout units to image pixels. With no region the image holds the whole
            // page, so an image 1600 wide on a page laid out 800 wide gives 2; otherwise the
            // image's own scale counts and the region's corner is subtracted below.
            const double k = img->region.isNull() ? img->image.width() / pageRect.width() : img->scale / displayScale();
            const double kv = img->region.isNull() ? img->image.height() / pageRect.height() : k;
            const QRectF source = QRectF(start.x() * k, start.y() * kv, start.width() * k, start.height() * kv)
                                      .translated(-QPointF(img->region.topLeft()));
            painter.setOpacity(0.85);
            painter.drawImage(shown, img->image, source);
            painter.setOpacity(1);
        }
    }
    painter.setPen(QPen(Theme::kAccent, 1.5, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(shown.adjusted(-3, -3, 3, 3));
    painter.restore();
    // No handles during a drag: they would sit at the annotation's stored rectangle, not at the
    // live one.
    if (!dragging && canResizeAnnot(*annot))
        paintHandles(painter, m_annotPage, annot->rect);
}
