// Links in the page view: followed with the select and hand tools, outlined, selected, moved,
// resized and deleted with the link tool; and the pair of operations that turn a destination (a
// page and a top) into a scroll position and back.

#include "DocumentView.h"
#include "DocumentView_p.h"

#include "Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

using namespace ViewConstants;

namespace {

// A press and release this far apart (horizontal plus vertical pixels) still follow the link.
constexpr int kClickSlack = 6;
// A destination's top stands this many pixels below the viewport's top edge.
constexpr int kDestinationGap = 8;

} // namespace

void DocumentView::setLinkSource(LinkSource source)
{
    // The cached lists came from the previous source, so they are dropped and each page is asked
    // for again when next needed.
    m_linkSource = std::move(source);
    m_links.clear();
    viewport()->update();
}

// Reads a page's links once and keeps them. The reference points into the cache, so don't hold it
// across anything that clears or refills m_links.
const QList<LinkInfo>& DocumentView::linksOn(int page)
{
    static const QList<LinkInfo> none;
    auto it = m_links.find(page);
    if (it == m_links.end()) {
        // When the read is put off, the caller gets an empty list that is not cached; the callback
        // enters this method again to do the real read.
        if (readAfterPaint(LateList::Links, page, [this, page] { linksOn(page); }))
            return none;
        QList<LinkInfo> list;
        // Without a source, or for a page outside the document, the empty list is cached too, so
        // the question isn't repeated.
        if (m_linkSource && page >= 0 && page < pageCount())
            list = m_linkSource(m_doc.id, page);
        it = m_links.insert(page, list);
    }
    return *it;
}

std::optional<LinkInfo> DocumentView::linkAt(QPoint viewportPos)
{
    const int page = pageAt(QPointF(viewportPos) - originOffset(), false);
    if (page < 0)
        return std::nullopt;
    const QPointF point = toDisplayPoint(page, viewportPos);
    const QList<LinkInfo>& list = linksOn(page);
    // Searched from the end, so where links overlap the later one in the list wins.
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        const QRectF& r = list.at(i).rect;
        // Edges included.
        if (point.x() >= r.left() && point.x() <= r.right() && point.y() >= r.top() && point.y() <= r.bottom())
            return list.at(i);
    }
    return std::nullopt;
}

QString DocumentView::linkTip(const LinkInfo& link) const
{
    switch (link.kind) {
    case 3: return tr("Open %1").arg(link.file);
    case 2: return link.uri;
    // destPage counts from zero: 4 is shown as page 5.
    case 1: return tr("Go to page %1").arg(link.destPage + 1);
    default: return tr("A link Quillmar doesn't follow");
    }
}

// Besides choosing the cursor this sets the viewport's tooltip. Where there is no link it leaves
// the tooltip as it was.
std::optional<Qt::CursorShape> DocumentView::linkCursor(QPoint viewportPos)
{
    if (m_prepareMode)
        return std::nullopt;
    const std::optional<LinkInfo> link = linkAt(viewportPos);
    if (!link)
        return std::nullopt;
    const QString tip = linkTip(*link);
    if (viewport()->toolTip() != tip)
        viewport()->setToolTip(tip);
    return Qt::PointingHandCursor;
}

void DocumentView::selectLink(int page, int index)
{
    m_linkSelPage = page;
    m_linkSelIndex = index;
    // Any drag in progress is forgotten, so a press that selects a link must fill m_linkDrag after
    // this call. Passing -1, -1 clears the selection.
    m_linkDrag = {};
    viewport()->update();
}

// Matches on the link's own index, not on its place in the list. The pointer leads into the cached
// list and is null when nothing is selected or the list has no such link.
const LinkInfo* DocumentView::selectedLinkInfo()
{
    if (m_linkSelPage < 0 || m_linkSelIndex < 0)
        return nullptr;
    for (const LinkInfo& link : linksOn(m_linkSelPage))
        if (link.index == m_linkSelIndex)
            return &link;
    return nullptr;
}

QPoint DocumentView::linkHandlePos(int page, int index, int handle)
{
    for (const LinkInfo& link : linksOn(page)) {
        if (link.index != index)
            continue;
        // Handles 0 to 7 give that handle's point; any other number gives the middle of the link.
        const QPointF at = handle >= 0 && handle <= 7 ? handlePointsOn(page, link.rect).at(handle)
                                                      : pageTransform(page).map(link.rect.center());
        return viewportPoint(at + originOffset());
    }
    return {-1, -1};
}

// --- Pointer and keys ---------------------------------------------------------------------------

bool DocumentView::linkPress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_prepareMode)
        return false;
    const QPoint p = viewportPoint(event->position());
    if (m_tool == Select || m_tool == Hand) {
        const std::optional<LinkInfo> link = linkAt(p);
        if (!link)
            return false;
        // Kept as a copy, so the release can still compare and report it if the cached list has
        // changed meanwhile. Nothing is followed until linkRelease.
        m_pressedLink = *link;
        m_linkDrag.pressPoint = p;
        m_linkPending = true;
        return true;
    }
    if (m_tool != LinkEdit)
        return false;
    // The handles of the selected link are tried before the links themselves, so a handle can be
    // grabbed even where another link lies under it.
    if (const LinkInfo* selected = selectedLinkInfo()) {
        const int handle = handleAtOn(m_linkSelPage, selected->rect, p);
        if (handle >= 0) {
            // Mode 3 is a resize. The live rectangle starts equal to the start rectangle, so a
            // release without movement requests nothing.
            m_linkDrag = {3, handle, toDisplayPoint(m_linkSelPage, p), selected->rect, selected->rect, p};
            return true;
        }
    }
    if (const std::optional<LinkInfo> link = linkAt(p)) {
        // Selecting comes first because it resets m_linkDrag. Mode 1 means pressed but not yet
        // moving.
        selectLink(link->page, link->index);
        m_linkDrag = {1, -1, toDisplayPoint(link->page, p), link->rect, link->rect, p};
        return true;
    }
    // A press beside every link drops the selection but stays unhandled, so the caller may still
    // use it.
    if (m_linkSelPage >= 0 || m_linkSelIndex >= 0)
        selectLink(-1, -1);
    return false;
}

bool DocumentView::linkDragMove(QMouseEvent* event)
{
    const QPoint p = viewportPoint(event->position());
    ItemDrag& drag = m_linkDrag;
    if (drag.mode != 0) {
        // A press becomes a move (mode 2) only after kMoveStart pixels; until then the live
        // rectangle stays put and a slightly shaky click just selects.
        if (drag.mode == 1 && (p - drag.pressPoint).manhattanLength() >= kMoveStart)
            drag.mode = 2;
        // The pointer is measured on the selected link's page even when it is over another one, so
        // a drag never changes page.
        const QPointF c = toDisplayPoint(m_linkSelPage, p);
        const QSizeF size = pageBounds(m_linkSelPage);
        // Each step is worked out from the rectangle and point at the press, not from the previous
        // step, so rounding doesn't add up.
        if (drag.mode == 2)
            drag.liveRect = movedRect(drag.startRect, c - drag.startPoint, size);
        else if (drag.mode == 3)
            drag.liveRect = resizedRect(drag.startRect, drag.handle, c, size);
        viewport()->update();
        return true;
    }
    // From here on the pointer only hovers: the cursor shows what a press would do, tested in the
    // same order as in linkPress.
    if (m_tool != LinkEdit || (event->buttons() & Qt::LeftButton))
        return false;
    if (const LinkInfo* selected = selectedLinkInfo()) {
        const int handle = handleAtOn(m_linkSelPage, selected->rect, p);
        if (handle >= 0) {
            viewport()->setCursor(handleCursor(handle));
            return true;
        }
    }
    if (const std::optional<LinkInfo> link = linkAt(p)) {
        const bool selected = link->page == m_linkSelPage && link->index == m_linkSelIndex;
        viewport()->setCursor(selected ? Qt::SizeAllCursor : Qt::PointingHandCursor);
        return true;
    }
    return false;
}

bool DocumentView::linkRelease(QMouseEvent* event)
{
    const QPoint p = viewportPoint(event->position());
    if (m_linkPending) {
        m_linkPending = false;
        // Moving 3 right and 3 down makes 6 and still follows the link; 4 and 3 makes 7 and
        // doesn't.
        if ((p - m_linkDrag.pressPoint).manhattanLength() <= kClickSlack) {
            const std::optional<LinkInfo> link = linkAt(p);
            // The release must land on the link that was pressed, so sliding from one link to a
            // close neighbour follows neither.
            if (link && link->page == m_pressedLink.page && link->index == m_pressedLink.index)
                emit linkActivated(m_pressedLink);
        }
        return true;
    }
    // Copied because the mode is reset before the signal goes out; a receiver that repaints or
    // selects then finds no drag in progress.
    const ItemDrag drag = m_linkDrag;
    if (drag.mode == 0)
        return false;
    m_linkDrag.mode = 0;
    viewport()->update();
    // A plain click (mode 1) has done its work by selecting. The cached link isn't altered here:
    // the signal only asks for the new rectangle.
    if ((drag.mode == 2 || drag.mode == 3) && changedBeyond(drag.liveRect, drag.startRect, kMinChange))
        emit linkMoveRequested(m_linkSelPage, m_linkSelIndex, drag.liveRect);
    return true;
}

bool DocumentView::linkDoubleClick(QMouseEvent* event)
{
    if (m_tool != LinkEdit)
        return false;
    if (const std::optional<LinkInfo> link = linkAt(viewportPoint(event->position()))) {
        selectLink(link->page, link->index);
        emit linkPropertiesRequested(link->page, link->index);
    }
    return true;
}

bool DocumentView::linkKey(QKeyEvent* event)
{
    if (m_tool != LinkEdit || m_linkSelPage < 0 || m_linkSelIndex < 0)
        return false;
    // Copied first, since the delete branch clears the selection before it emits.
    const int page = m_linkSelPage;
    const int index = m_linkSelIndex;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit linkPropertiesRequested(page, index);
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // Cleared before the request, so the selection can't go on naming a link that a receiver
        // has just removed.
        selectLink(-1, -1);
        emit linkDeleteRequested(page, index);
        return true;
    default:
        break;
    }
    const LinkInfo* link = selectedLinkInfo();
    const std::optional<QPointF> direction = nudgeDirection(page, event->key());
    // Keys that give no direction are left for other handlers.
    if (!link || !direction)
        return false;
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    const QRectF to = movedRect(link->rect, *direction * step, pageBounds(page));
    // When movedRect gives back the same rectangle no request is sent, yet the key still counts as
    // used.
    if (to != link->rect)
        emit linkMoveRequested(page, index, to);
    return true;
}

// --- Destinations -------------------------------------------------------------------------------

void DocumentView::jumpToView(int page, double top)
{
    jumpToPage(page);
    // The standard position also when the page already was the current one.
    goToPage(page);
    // A negative top means the destination names only a page, so the standard position stands.
    if (page < 0 || page >= pageCount() || top < 0)
        return;
    // The difference of the two mapped points is the distance from the page's top in pixels. At a
    // scale of 1.5 a top of 100 lies 150 below it, so the bar moves on by 150 - 8 = 142. The
    // scroll bar itself keeps the value within its range.
    const QTransform t = pageTransform(page);
    const double ty = t.map(QPointF(0, top)).y();
    const double t0 = t.map(QPointF(0, 0)).y();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + int(ty - t0) - kDestinationGap);
    updateCurrentPage();
}

// Gives the place on the current page that lies at the viewport's top edge, or -1 when there is
// none, which jumpToView takes as no top.
double DocumentView::viewTop() const
{
    const int page = m_currentPage;
    if (page < 0 || page >= pageCount())
        return -1;
    bool invertible = false;
    const QTransform inverse = pageTransform(page).inverted(&invertible);
    if (!invertible)
        return -1;
    const QPointF y = inverse.map(QPointF(0, 0) - originOffset());
    // If the page begins below the viewport's top edge the mapped value is negative and becomes 0.
    return std::clamp(y.y(), 0.0, m_doc.pageSizes.at(page).height());
}

// --- Painting -----------------------------------------------------------------------------------

void DocumentView::paintLinks(QPainter& painter)
{
    if (m_tool != LinkEdit)
        return;
    QColor selectedFill = Theme::kAccent;
    selectedFill.setAlpha(60);
    QColor otherFill = Theme::kAccent;
    otherFill.setAlpha(28);
    const QPen selectedPen(Theme::kAccent.darker(130), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPen otherPen(Theme::kAccent, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    // During a move or resize the live rectangle is drawn in place of the stored one, and the
    // handles are hidden.
    const bool dragging = m_linkDrag.mode == 2 || m_linkDrag.mode == 3;
    const auto [first, last] = visibleRows(0);
    painter.save();
    for (int r = first; r <= last; ++r) {
        const Row& row = m_rows.at(r);
        for (int page = row.first; page < row.first + row.count; ++page) {
            // This maps to content pixels, so the painter must already be shifted by originOffset.
            const QTransform toLayout = pageTransform(page);
            // A page whose links are still to be read gives an empty list, so nothing is drawn for
            // it in this pass.
            for (const LinkInfo& link : linksOn(page)) {
                const bool selected = page == m_linkSelPage && link.index == m_linkSelIndex;
                if (!selected) {
                    painter.setPen(otherPen);
                    painter.setBrush(otherFill);
                    painter.drawRect(toLayout.mapRect(link.rect));
                    continue;
                }
                painter.setPen(selectedPen);
                painter.setBrush(selectedFill);
                painter.drawRect(toLayout.mapRect(dragging ? m_linkDrag.liveRect : link.rect));
                if (!dragging)
                    paintHandles(painter, page, link.rect);
            }
        }
    }
    painter.restore();
}
