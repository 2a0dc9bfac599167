// The objects tool (pictures, drawings, form XObjects and paragraphs picked, moved, scaled and
// turned on one page) and the crop tool (a rectangle dragged on one page). Both only ask: the
// window carries out their requests and hands the view the changed pages.

#include "DocumentView.h"

#include "PdfEngine.h"
#include "Theme.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

using Pair = std::pair<int, int>;

// Used in two ways: objectMove compares it with the sum of both axes' travel, while objectRelease
// asks a band to exceed it on at least one axis.
constexpr int kDragThreshold = 4;        // pixels before a press on an object becomes a move
constexpr int kHandleReach = 6;          // pixels around a handle's centre
constexpr double kTurnHandleRise = 22;   // pixels from the top middle up to the turning handle
constexpr double kMinSide = 2;           // points: scaling stops here
constexpr double kMinCrop = 4;           // points: a smaller crop rectangle asks nothing

// The identity of an entry in m_objSel: its kind and the first index of its path, so a paragraph
// with runs 5, 6 and 7 becomes {4, 5}. Selections hold these keys rather than list positions, so
// they can be looked up again in a list that was read anew.
Pair keyOf(const DocumentView::ObjectRef& ref)
{
    return {ref.kind, ref.path.isEmpty() ? -1 : ref.path.first()};
}

// Sort key for the painting order. A paragraph with runs 3 and 9 counts as 9 and so lies above a
// picture with index 5.
int largestIndex(const DocumentView::ObjectRef& ref)
{
    return ref.path.isEmpty() ? -1 : *std::max_element(ref.path.cbegin(), ref.path.cend());
}

// The handle points of a viewport or content rectangle: 0 to 7 clockwise from the top-left
// corner, then 8 the centre and 9 the turning handle.
QPointF handlePoint(const QRectF& r, int handle)
{
    const double cx = r.left() + r.width() / 2;
    const double cy = r.top() + r.height() / 2;
    switch (handle) {
    case 0: return r.topLeft();
    case 1: return {cx, r.top()};
    case 2: return r.topRight();
    case 3: return {r.right(), cy};
    case 4: return r.bottomRight();
    case 5: return {cx, r.bottom()};
    case 6: return r.bottomLeft();
    case 7: return {r.left(), cy};
    // The rise is in pixels, so r has to be in viewport or content pixels; a rectangle in page
    // points would put this handle at a distance that changes with the zoom.
    case 9: return {cx, r.top() - kTurnHandleRise};
    default: return {cx, cy};
    }
}

QPoint rounded(QPointF p)
{
    return {int(std::lround(p.x())), int(std::lround(p.y()))};
}

// Closed rectangles: a rule of no height still meets a band across it.
bool touches(const QRectF& a, const QRectF& b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

// Handles across from each other share a cursor, as they scale along the same line. The turning
// handle falls to the default cross.
Qt::CursorShape objectHandleCursor(int handle)
{
    switch (handle) {
    case 0:
    case 4: return Qt::SizeFDiagCursor;
    case 1:
    case 5: return Qt::SizeVerCursor;
    case 2:
    case 6: return Qt::SizeBDiagCursor;
    case 3:
    case 7: return Qt::SizeHorCursor;
    default: return Qt::CrossCursor;
    }
}

QColor accent(int alpha)
{
    QColor c = Theme::kAccent;
    c.setAlpha(alpha);
    return c;
}

} // namespace

// --- Entries and selection ---------------------------------------------------------------------

void DocumentView::setObjectSource(ObjectSource source)
{
    // Lists read from the former source are dropped, and objectsOn fills them again on demand. The
    // selection stays and is matched by key against the new lists.
    m_objectSource = std::move(source);
    m_objects.clear();
    viewport()->update();
}

// Reads a page's entries on first use and keeps them in m_objects, an empty list included, so a
// bare page is not read again. The result refers into that cache: don't hold it across a call that
// changes m_objects.
const QList<DocumentView::ObjectRef>& DocumentView::objectsOn(int page)
{
    static const QList<ObjectRef> none;
    if (page < 0 || page >= pageCount())
        return none;
    if (const auto it = m_objects.constFind(page); it != m_objects.constEnd())
        return *it;
    // When the read is put off, the caller gets an empty list and nothing is cached, so a later
    // call still reads the page. Painting code therefore has to cope with a list that is empty for
    // now.
    if (readAfterPaint(LateList::Objects, page, [this, page] { objectsOn(page); }))
        return none;
    std::pair<QList<PageObject>, QList<TextBlock>> read;
    bool cut = false;
    if (m_objectSource)
        read = m_objectSource(m_doc.id, page);
    else
        read = {m_engine->pageObjects(m_doc.id, page, &cut), m_engine->textBlocks(m_doc.id, page)};
    // Set by the engine's read alone; with an object source it stays false. The number sent counts
    // page objects without the paragraphs.
    if (cut)
        emit objectsCut(page, int(read.first.size()));
    QList<ObjectRef> list;
    for (const PageObject& object : std::as_const(read.first)) {
        ObjectRef ref;
        ref.kind = object.kind;
        ref.path = {object.index};
        ref.bounds = object.bounds;
        ref.outline = object.corners;
        ref.pixelSize = object.pixelSize;
        ref.jpeg = object.jpeg;
        list.append(ref);
    }
    for (const TextBlock& block : std::as_const(read.second)) {
        // A paragraph without runs would have no index to form a key from, and nothing to name in
        // a move or delete request.
        if (block.runs.isEmpty())
            continue;
        ObjectRef ref;
        // Kind 4 marks a paragraph. Its path holds every run, so that a request made from
        // selectedObjectParts covers the whole paragraph and not just its first run.
        ref.kind = 4;
        ref.path = block.runs;
        ref.bounds = block.rect;
        ref.outline = QPolygonF({block.rect.topLeft(), block.rect.topRight(), block.rect.bottomRight(),
                                 block.rect.bottomLeft()});
        list.append(ref);
    }
    // Painting order: an entry painted later lies on top and is hit first.
    std::stable_sort(list.begin(), list.end(),
                     [](const ObjectRef& a, const ObjectRef& b) { return largestIndex(a) < largestIndex(b); });
    return *m_objects.insert(page, list);
}

// Returns a position in objectsOn(page), or -1. The page is reported even when no object is hit,
// which objectPress needs to start a band on empty paper; it is -1 beside the pages.
int DocumentView::objectAt(QPoint viewportPos, int* pageOut)
{
    const int page = pageAt(QPointF(viewportPos) - originOffset(), false);
    if (pageOut)
        *pageOut = page;
    if (page < 0)
        return -1;
    const QPointF p = toDisplayPoint(page, viewportPos);
    // Three pixels expressed in page points, so the reach feels the same at each zoom. At a
    // display scale of 1.5, d is 2: a rule 1 point high is hit up to 2 points away, while an
    // object more than 4 points in both directions must have the point inside its outline.
    const double d = 3.0 / displayScale();
    const QList<ObjectRef>& list = objectsOn(page);
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        const ObjectRef& ref = list.at(i);
        if (!ref.bounds.adjusted(-d, -d, d, d).contains(p))
            continue;
        // A thin rule is hit near it; anything larger only inside its (turned) outline.
        if (ref.outline.size() == 4 && ref.bounds.width() > 2 * d && ref.bounds.height() > 2 * d
            && !ref.outline.containsPoint(p, Qt::OddEvenFill))
            continue;
        return i;
    }
    return -1;
}

// Replaces the whole selection. An empty list also resets the page to -1, keeping the two fields
// in step. Any gesture under way is dropped, so a caller that starts one must set the mode after
// this call.
void DocumentView::selectObjects(int page, QList<std::pair<int, int>> entries)
{
    m_objSelPage = entries.isEmpty() ? -1 : page;
    m_objSel = std::move(entries);
    m_objDrag.mode = 0;
    m_objDrag.xf = QTransform();
    viewport()->update();
    emit objectSelectionChanged();
}

void DocumentView::selectObjectAt(int page, int index)
{
    // The index is a position in the list as objectsOn returns it now; one out of range leaves the
    // selection as it was.
    const QList<ObjectRef>& list = objectsOn(page);
    if (index < 0 || index >= list.size())
        return;
    selectObjects(page, {keyOf(list.at(index))});
}

void DocumentView::selectAllObjects()
{
    const int page = currentPage();
    QList<Pair> pairs;
    for (const ObjectRef& ref : objectsOn(page)) {
        // Drawings are left out, so on a page that holds nothing else this clears the selection.
        if (ref.kind != PageObject::Drawing)
            pairs.append(keyOf(ref));
    }
    selectObjects(page, pairs);
}

// Looks the keys up in the page's current list, so the result comes in painting order, not in the
// order of picking, and a key without an entry drops out silently.
QList<DocumentView::ObjectRef> DocumentView::selectedObjects()
{
    QList<ObjectRef> chosen;
    if (m_objSelPage < 0 || m_objSel.isEmpty())
        return chosen;
    for (const ObjectRef& ref : objectsOn(m_objSelPage)) {
        if (m_objSel.contains(keyOf(ref)))
            chosen.append(ref);
    }
    return chosen;
}

// Flattens the selection into object indexes for the request signals. A picture with path {7} and
// a paragraph with runs {2, 3} give 2, 3, 7, since the paragraph is painted first.
QList<int> DocumentView::selectedObjectParts()
{
    QList<int> parts;
    for (const ObjectRef& ref : selectedObjects())
        parts += ref.path;
    return parts;
}

QRectF DocumentView::objSelBounds()
{
    // united() returns the other rectangle when one is null, so this empty start does not stretch
    // the box to the page's corner. The box is in page points and does not include a drag in
    // progress.
    QRectF box;
    for (const ObjectRef& ref : selectedObjects())
        box = box.united(ref.bounds);
    return box;
}

// Resets both tools at once. With signal false the selection goes without notice; with true,
// listeners hear of it if there was one to lose.
void DocumentView::endObjectTools(bool signal)
{
    const bool had = !m_objSel.isEmpty();
    m_objSel.clear();
    m_objSelPage = -1;
    m_objDrag = ObjectDrag();
    m_cropDrag = CropDrag();
    viewport()->update();
    if (signal && had)
        emit objectSelectionChanged();
}

void DocumentView::dropObjectPages(const QList<int>* pages)
{
    // A null pointer stands for every page: all lists and the selection go, without
    // objectSelectionChanged. The branch below, for named pages, does emit it.
    if (!pages) {
        m_objects.clear();
        endObjectTools(false);
        return;
    }
    for (int page : *pages)
        m_objects.remove(page);
    // Indexes read before an edit may name other objects after it (a paragraph rewritten, a
    // picture added, an undo): a selection on a changed page goes, so that no later Delete or
    // drag hits the wrong object. The window selects again what it moved itself.
    if (m_objSelPage >= 0 && pages->contains(m_objSelPage)) {
        m_objSel.clear();
        m_objSelPage = -1;
        m_objDrag = ObjectDrag();
        viewport()->update();
        emit objectSelectionChanged();
    }
}

// --- Handles and the drag transform -------------------------------------------------------------

int DocumentView::objHandleAt(QPoint viewportPos)
{
    if (m_objSelPage < 0 || m_objSel.isEmpty())
        return -1;
    // From page points to content pixels, then to viewport pixels, because the handles keep their
    // pixel size at each zoom.
    const QRectF r = pageTransform(m_objSelPage).mapRect(objSelBounds()).translated(originOffset());
    // The first match wins where reaches overlap on a small selection: with a box 8 pixels wide,
    // handles 0 and 1 are 4 pixels apart and a press between them takes the corner. Handle 8, the
    // centre, is left out, so a press there falls through to the object.
    for (int handle : {9, 0, 1, 2, 3, 4, 5, 6, 7}) {
        const QPoint at = rounded(handlePoint(r, handle));
        if (std::abs(at.x() - viewportPos.x()) <= kHandleReach && std::abs(at.y() - viewportPos.y()) <= kHandleReach)
            return handle;
    }
    return -1;
}

QTransform DocumentView::objDragTransform(QPoint viewportPos, Qt::KeyboardModifiers modifiers)
{
    if (m_objSelPage < 0)
        return {};
    const QPointF p = toDisplayPoint(m_objSelPage, viewportPos);
    // Each result is worked out from the box and point stored at the press, not from the previous
    // move, so rounding does not add up during a drag and going back to the start gives the
    // identity again.
    const QRectF& b = m_objDrag.startBounds;
    const double x = b.x(), y = b.y(), w = b.width(), h = b.height();
    const double cx = x + w / 2, cy = y + h / 2;
    const QPointF press = m_objDrag.pressPagePoint;
    const bool shift = modifiers & Qt::ShiftModifier;
    // The modes of m_objDrag: 0 idle, 1 pressed but not yet moved, 2 moving, 3 scaling, 4 turning,
    // 5 drawing a selection band. Those without a transform end in the default case with the
    // identity.
    switch (m_objDrag.mode) {
    case 2:
        return QTransform::fromTranslate(p.x() - press.x(), p.y() - press.y());
    case 4: {
        // The angle between the rays from the box's centre to the press and to the pointer, turned
        // into degrees for rotate(). With y growing downwards, a press straight above the centre
        // (-90) dragged to its right (0) gives +90, a clockwise quarter turn. Shift snaps to steps
        // of 15: 52 becomes 45.
        double angle = (std::atan2(p.y() - cy, p.x() - cx) - std::atan2(press.y() - cy, press.x() - cx))
                       * 57.29577951308232;
        if (shift)
            angle = std::round(angle / 15) * 15;
        QTransform turn;
        turn.rotate(angle);
        // Qt applies the factors from left to right: the centre goes to the origin, is turned
        // there and goes back. In another order the selection would swing round the page's corner.
        return QTransform::fromTranslate(-cx, -cy) * turn * QTransform::fromTranslate(cx, cy);
    }
    case 3: {
        const int k = m_objDrag.handle;
        const double dx = p.x() - press.x();
        const double dy = p.y() - press.y();
        double nx = x, ny = y, nw = w, nh = h;
        if (k == 0 || k == 6 || k == 7) {
            // The left edge follows the pointer while the right one stays put. With x 100, w 50
            // and dx 60 the edge would land at 160, past the right side, so it stops at 148 and
            // leaves a width of 2; the box cannot flip over.
            nx = std::min(x + dx, x + w - kMinSide);
            nw = x + w - nx;
        } else if (k == 2 || k == 3 || k == 4) {
            nw = std::max(x + w + dx, x + kMinSide) - x;
        }
        if (k == 0 || k == 1 || k == 2) {
            ny = std::min(y + dy, y + h - kMinSide);
            nh = y + h - ny;
        } else if (k == 4 || k == 5 || k == 6) {
            nh = std::max(y + h + dy, y + kMinSide) - y;
        }
        // Keeps the proportions. A side handle sets the factor from its own axis, a corner takes
        // the larger ratio: 100 by 50 dragged to 150 by 60 has ratios 1.5 and 1.2 and becomes 150
        // by 75. A box without width or height is skipped, as the ratios would divide by zero.
        if (shift && w > 0 && h > 0) {
            double f = 1;
            if (k == 1 || k == 5)
                f = nh / h;
            else if (k == 3 || k == 7)
                f = nw / w;
            else
                f = std::max(nw / w, nh / h);
            nw = w * f;
            nh = h * f;
            // Anchored at the point across from the handle.
            const double right = x + w - nw, bottom = y + h - nh;
            // For the side handles, which keep the middle of the opposite side in place: a height
            // growing from 50 to 75 through handle 3 moves the top edge up by 12.5.
            const double midX = cx - nw / 2, midY = cy - nh / 2;
            const QPointF anchors[8] = {{right, bottom}, {midX, bottom}, {x, bottom}, {x, midY},
                                        {x, y},          {midX, y},      {right, y}, {right, midY}};
            if (k >= 0 && k < 8) {
                nx = anchors[k].x();
                ny = anchors[k].y();
            }
        }
        // A selection with no width or no height, such as a single straight rule, keeps factor 1
        // on that axis instead of dividing by zero.
        const double sx = w != 0 ? nw / w : 1;
        const double sy = h != 0 ? nh / h : 1;
        // The old corner goes to the origin, the box is scaled there, and the corner is set down
        // at its new place.
        return QTransform::fromTranslate(-x, -y) * QTransform::fromScale(sx, sy) * QTransform::fromTranslate(nx, ny);
    }
    default:
        return {};
    }
}

// --- Gestures ------------------------------------------------------------------------------------

bool DocumentView::objectPress(QMouseEvent* event)
{
    if (m_tool != EditObjects)
        return false;
    const QPoint p = viewportPoint(event->position());
    // Stored before any branch, since objectMove measures the drag threshold from it and
    // objectRelease takes it as the band's first corner.
    m_objDrag.pressPoint = p;
    if (event->button() == Qt::RightButton) {
        int page = -1;
        const int index = objectAt(p, &page);
        if (index < 0)
            return true;
        const Pair key = keyOf(objectsOn(page).at(index));
        // A right press on a selected object keeps the whole selection for the menu; on another
        // object it selects that one first. The menu request comes after the selection signal, so
        // its receiver finds the final selection.
        if (page != m_objSelPage || !m_objSel.contains(key)) {
            m_objSelPage = page;
            m_objSel = {key};
            m_objDrag.mode = 0;
            viewport()->update();
            emit objectSelectionChanged();
        }
        emit objectMenuRequested(rounded(event->globalPosition()));
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return true;
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Handles are tried before objects: they may lie over another object, and the turning handle
    // stands clear of the selection's box.
    if (const int handle = objHandleAt(p); handle >= 0) {
        m_objDrag.mode = handle == 9 ? 4 : 3;
        m_objDrag.handle = handle;
    } else {
        m_objDrag.handle = -1;
        int page = -1;
        const int index = objectAt(p, &page);
        if (index < 0) {
            // With Control held the old selection stays, so that the band can add to it.
            if (!control && !m_objSel.isEmpty())
                selectObjects(-1, {});
            // Set after selectObjects, which puts the mode back to 0.
            m_objDrag.mode = 5;
            m_objDrag.bandPage = page;
            m_objDrag.bandEnd = p;
            return true;
        }
        const Pair key = keyOf(objectsOn(page).at(index));
        if (control) {
            // On the same page Control toggles the object. On another page it starts a new
            // selection, because a selection belongs to one page.
            if (page == m_objSelPage) {
                if (!m_objSel.removeOne(key))
                    m_objSel.append(key);
            } else {
                m_objSel = {key};
            }
            m_objSelPage = m_objSel.isEmpty() ? -1 : page;
            m_objDrag.mode = 0;
            viewport()->update();
            emit objectSelectionChanged();
            return true;
        }
        // A press on a selected object keeps the whole selection, so that all of it moves.
        if (page != m_objSelPage || !m_objSel.contains(key)) {
            m_objSelPage = page;
            m_objSel = {key};
            viewport()->update();
            emit objectSelectionChanged();
        }
        m_objDrag.mode = 1;
    }
    // Taken once the selection is final, as objDragTransform works from this box and this point.
    // Handle presses and object presses both arrive here.
    m_objDrag.startBounds = objSelBounds();
    m_objDrag.pressPagePoint = toDisplayPoint(m_objSelPage, p);
    m_objDrag.xf = QTransform();
    return true;
}

bool DocumentView::objectMove(QMouseEvent* event)
{
    if (m_tool != EditObjects)
        return false;
    const QPoint p = viewportPoint(event->position());
    switch (m_objDrag.mode) {
    case 5:
        m_objDrag.bandEnd = p;
        break;
    case 1:
        // Travel is added over both axes: 2 and 1 pixels still count as a click, 2 and 2 start the
        // move. Without this, a click with a slight shake would ask for a change.
        if (std::abs(p.x() - m_objDrag.pressPoint.x()) + std::abs(p.y() - m_objDrag.pressPoint.y()) < kDragThreshold)
            return true;
        // Falls through so that this same event already moves the object. The transform is
        // measured from the press, so the pixels spent on the threshold are not lost.
        m_objDrag.mode = 2;
        [[fallthrough]];
    case 2:
    case 3:
    case 4:
        m_objDrag.xf = objDragTransform(p, event->modifiers());
        break;
    default: {
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (const int handle = objHandleAt(p); handle >= 0)
            shape = objectHandleCursor(handle);
        else if (objectAt(p, nullptr) >= 0)
            shape = Qt::SizeAllCursor;
        viewport()->setCursor(shape);
        break;
    }
    }
    // Also needed with no gesture running: paintObjects finds the hovered object from the cursor
    // position at paint time.
    viewport()->update();
    return true;
}

bool DocumentView::objectRelease(QMouseEvent* event)
{
    if (m_tool != EditObjects || m_objDrag.mode == 0)
        return false;
    const QPoint p = viewportPoint(event->position());
    const int mode = m_objDrag.mode;
    // Must come before the mode is reset, because objDragTransform chooses by mode. A press that
    // never became a move gives the identity and so asks for nothing below.
    const QTransform finalXf = (mode == 1 || mode == 5) ? QTransform() : objDragTransform(p, event->modifiers());
    m_objDrag.mode = 0;
    if (mode == 5) {
        const QPoint from = m_objDrag.pressPoint;
        const int page = m_objDrag.bandPage;
        // A band of 4 pixels or less on both axes counts as a click, and the selection stays as
        // the press left it. One that began beside the pages selects nothing.
        if ((std::abs(p.x() - from.x()) > kDragThreshold || std::abs(p.y() - from.y()) > kDragThreshold) && page >= 0) {
            QList<Pair> chosen;
            if ((event->modifiers() & Qt::ControlModifier) && m_objSelPage == page)
                chosen = m_objSel;
            // The band moves from viewport to content pixels, the space in which pageTransform
            // puts the objects' boxes.
            const QRectF band = QRectF(QPointF(from), QPointF(p)).normalized().translated(-originOffset());
            const QTransform t = pageTransform(page);
            for (const ObjectRef& ref : objectsOn(page)) {
                const QRectF box = t.mapRect(ref.bounds);
                // A drawing only when the band holds all of it: a frame round the page is
                // not picked by a band drawn inside it.
                const bool qualifies = ref.kind == PageObject::Drawing ? band.contains(box) : touches(band, box);
                if (qualifies && !chosen.contains(keyOf(ref)))
                    chosen.append(keyOf(ref));
            }
            m_objSelPage = chosen.isEmpty() ? -1 : page;
            m_objSel = chosen;
            emit objectSelectionChanged();
        }
        viewport()->update();
        return true;
    }
    // The preview ends before the request goes out; finalXf carries the drag on, in page points.
    m_objDrag.xf = QTransform();
    viewport()->update();
    if (!finalXf.isIdentity() && m_objSelPage >= 0 && !m_objSel.isEmpty())
        emit objectsTransformRequested(m_objSelPage, selectedObjectParts(), finalXf);
    return true;
}

bool DocumentView::objectKey(QKeyEvent* event)
{
    if (m_tool != EditObjects)
        return false;
    // Tested before the check for a selection, since Select All has to work when nothing is
    // selected.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAllObjects();
        return true;
    }
    if (m_objSelPage < 0 || m_objSel.isEmpty())
        return false;
    // In page points, so an arrow key moves by the same distance on the page at each zoom.
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    QPointF shift;
    switch (event->key()) {
    case Qt::Key_Escape:
        m_objSel.clear();
        m_objSelPage = -1;
        m_objDrag.mode = 0;
        viewport()->update();
        emit objectSelectionChanged();
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        emit objectsDeleteRequested(m_objSelPage, selectedObjectParts());
        return true;
    case Qt::Key_Left: shift = {-step, 0}; break;
    case Qt::Key_Right: shift = {step, 0}; break;
    case Qt::Key_Up: shift = {0, -step}; break;
    case Qt::Key_Down: shift = {0, step}; break;
    default:
        return false;
    }
    emit objectsTransformRequested(m_objSelPage, selectedObjectParts(), QTransform::fromTranslate(shift.x(), shift.y()));
    return true;
}

// The event must be a key event, as the cast is not checked. This just claims the shortcut; the
// selecting itself is done in objectKey.
bool DocumentView::objectShortcut(QEvent* event)
{
    // Select All belongs to the objects tool while it is on, not to the window's text command.
    if (m_tool == EditObjects && static_cast<QKeyEvent*>(event)->matches(QKeySequence::SelectAll)) {
        event->accept();
        return true;
    }
    return false;
}

// --- Painting --------------------------------------------------------------------------------------

void DocumentView::paintObjects(QPainter& painter)
{
    if (m_tool != EditObjects)
        return;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    const QColor dark = Theme::kAccent.darker(130);
    int hoverPage = -1;
    // No hover outline during a gesture. The result is a position in the hovered page's list,
    // which is why the loop below compares both page and position.
    const int hovered = m_objDrag.mode == 0 ? objectAt(viewport()->mapFromGlobal(QCursor::pos()), &hoverPage) : -1;

    const auto [first, last] = visibleRows(0);
    for (int r = first; r <= last; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            const QTransform t = pageTransform(page);
            const QList<ObjectRef>& list = objectsOn(page);
            for (int i = 0; i < list.size(); ++i) {
                const ObjectRef& ref = list.at(i);
                // Selected objects are drawn after this loop, on top of the others' outlines.
                if (page == m_objSelPage && m_objSel.contains(keyOf(ref)))
                    continue;
                if (page == hoverPage && i == hovered)
                    painter.setPen(QPen(accent(220), 1.5));
                else if (ref.kind != PageObject::Drawing)
                    painter.setPen(QPen(accent(80), 1, Qt::DotLine));
                else
                    continue;
                painter.drawPolygon(t.map(ref.outline));
            }
        }
    }

    if (m_objSelPage >= 0 && !m_objSel.isEmpty()) {
        const QTransform t = pageTransform(m_objSelPage);
        const QList<ObjectRef> chosen = selectedObjects();
        const bool dragging = m_objDrag.mode >= 2 && m_objDrag.mode <= 4 && !m_objDrag.xf.isIdentity();
        if (dragging) {
            // The objects' own pixels from the page image, carried by the drag; no engine work.
            if (const PageImage* img = cachedImage(m_objSelPage); img && m_objSelPage < m_pageRects.size()) {
                const QRectF pageRect = m_pageRects.at(m_objSelPage);
                // With an image rendered at scale 3 and a display scale of 1.5 this is 2: each
                // content pixel covers two image pixels each way.
                const double f = img->scale / displayScale();   // image pixels per content pixel
                // A null region means the image shows the whole page. Otherwise the image starts
                // at the region's corner, in image pixels, which has to be taken off the source
                // position.
                const QPointF origin = img->region.isNull() ? QPointF() : QPointF(img->region.topLeft());
                for (const ObjectRef& ref : chosen) {
                    const QRectF r = t.mapRect(ref.bounds).intersected(pageRect);
                    if (r.isEmpty())
                        continue;
                    painter.setPen(Qt::NoPen);
                    // A translucent white veil fades the object at its old place, so that the
                    // carried copy stands out.
                    painter.setBrush(QColor(255, 255, 255, 170));
                    painter.drawPolygon(t.map(ref.outline));
                    painter.save();
                    // The drag transform works in page points, but the painter in content pixels:
                    // this goes back to the page, applies the drag and returns. At a display scale
                    // of 1.5 a move of 10 points shows as 15 pixels. The last argument keeps the
                    // scroll offset already set on the painter.
                    painter.setTransform(t.inverted() * m_objDrag.xf * t, true);
                    painter.setOpacity(0.85);
                    const QRectF source((r.topLeft() - pageRect.topLeft()) * f - origin, r.size() * f);
                    painter.drawImage(r, img->image, source);
                    painter.restore();
                }
            }
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(dark, 1, Qt::DashLine));
            // Drawn whether or not a page image was at hand, so the drag can be followed without
            // one.
            for (const ObjectRef& ref : chosen)
                painter.drawPolygon(t.map(m_objDrag.xf.map(ref.outline)));
        } else {
            painter.setPen(QPen(dark, 1.5));
            for (const ObjectRef& ref : chosen)
                painter.drawPolygon(t.map(ref.outline));
            const QRectF box = t.mapRect(objSelBounds());
            if (chosen.size() > 1) {
                painter.setPen(QPen(dark, 1, Qt::DashLine));
                painter.drawRect(box);
            }
            painter.setPen(QPen(dark, 1));
            const QPointF top = handlePoint(box, 1);
            // The stem stops at the rim of the turning handle: its centre is 22 pixels up and its
            // radius 4.5, which leaves 17.5.
            painter.drawLine(top, top - QPointF(0, 17.5));
            painter.setBrush(Qt::white);
            for (int handle = 0; handle < 8; ++handle)
                painter.drawRect(QRectF(handlePoint(box, handle) - QPointF(3.5, 3.5), QSizeF(7, 7)));
            painter.drawEllipse(handlePoint(box, 9), 4.5, 4.5);
        }
    }
    painter.restore();
}

// --- Scripted tests ----------------------------------------------------------------------------------

QPoint DocumentView::objectHandlePos(int handle)
{
    if (m_objSelPage < 0 || m_objSel.isEmpty())
        return {-1, -1};
    const QRectF bounds = objSelBounds();
    // This may scroll the view and so change originOffset; the rectangle below must be worked out
    // afterwards.
    ensureVisible(m_objSelPage, bounds);
    const QRectF r = pageTransform(m_objSelPage).mapRect(bounds).translated(originOffset());
    if (handle != 8 && handle != 9)
        handle = std::clamp(handle, 0, 7);
    return rounded(handlePoint(r, handle));
}

QString DocumentView::objectDragState() const
{
    const QTransform& x = m_objDrag.xf;
    return QStringLiteral("drag=%1 handle=%2 xf=%3,%4,%5,%6,%7,%8")
        .arg(m_objDrag.mode)
        .arg(m_objDrag.handle)
        .arg(x.m11(), 0, 'f', 2)
        .arg(x.m12(), 0, 'f', 2)
        .arg(x.m21(), 0, 'f', 2)
        .arg(x.m22(), 0, 'f', 2)
        .arg(x.dx(), 0, 'f', 1)
        .arg(x.dy(), 0, 'f', 1);
}

// --- Crop tool ----------------------------------------------------------------------------------------

QRectF DocumentView::cropDragRect() const
{
    // normalized() gives a positive size when the drag runs up or to the left. With no drag active
    // the result is a null rectangle.
    return m_cropDrag.active ? QRectF(m_cropDrag.start, m_cropDrag.current).normalized() : QRectF();
}

bool DocumentView::cropPress(QMouseEvent* event)
{
    if (m_tool != Crop || event->button() != Qt::LeftButton)
        return false;
    const QPoint p = viewportPoint(event->position());
    const int page = pageAt(QPointF(p) - originOffset(), false);
    // A press beside the pages is used up but starts no drag, so the moves after it change nothing
    // but the cursor.
    if (page < 0)
        return true;
    m_cropDrag.page = page;
    m_cropDrag.start = m_cropDrag.current = toDisplayPoint(page, p);
    m_cropDrag.active = true;
    return true;
}

bool DocumentView::cropMove(QMouseEvent* event)
{
    if (m_tool != Crop)
        return false;
    viewport()->setCursor(Qt::CrossCursor);
    if (m_cropDrag.active && m_cropDrag.page >= 0 && m_cropDrag.page < pageCount()) {
        const QSizeF size = m_doc.pageSizes.at(m_cropDrag.page);
        const QPointF p = toDisplayPoint(m_cropDrag.page, viewportPoint(event->position()));
        // The pointer may leave the page during the drag, but the rectangle stops at its edge: on
        // a page 600 points wide, 620 becomes 600.
        m_cropDrag.current = {std::clamp(p.x(), 0.0, size.width()), std::clamp(p.y(), 0.0, size.height())};
        viewport()->update();
    }
    return true;
}

bool DocumentView::cropRelease(QMouseEvent* event)
{
    if (m_tool != Crop || !m_cropDrag.active)
        return false;
    // Takes the release point with the same limits as a move. It has to run while the drag is
    // still active, or cropMove would ignore the position.
    cropMove(event);
    m_cropDrag.active = false;
    const QRectF rect = QRectF(m_cropDrag.start, m_cropDrag.current).normalized();
    viewport()->update();
    if (rect.width() >= kMinCrop && rect.height() >= kMinCrop)
        emit cropRequested(m_cropDrag.page, rect);
    return true;
}

void DocumentView::paintCrop(QPainter& painter)
{
    // The page is checked against the current count, as it indexes pageSizes below and the
    // document may have fewer pages than when the drag began.
    if (m_tool != Crop || !m_cropDrag.active || m_cropDrag.page < 0 || m_cropDrag.page >= pageCount())
        return;
    const QTransform t = pageTransform(m_cropDrag.page);
    const QSizeF size = m_doc.pageSizes.at(m_cropDrag.page);
    const QRectF whole = t.mapRect(QRectF(QPointF(0, 0), size));
    const QRectF kept = t.mapRect(cropDragRect());
    QPainterPath outside;
    outside.addRect(whole);
    QPainterPath inside;
    inside.addRect(kept);
    painter.save();
    // Darkens the page except for the part to be kept; the area around the page is not touched.
    painter.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 90));
    painter.setPen(QPen(Theme::kAccent, 1.5, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(kept);
    painter.restore();
}
