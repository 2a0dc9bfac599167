/*
 * Decides the scale, the scroll position and the current page of the view. Interactive zooming
 * runs through setZoomKeepingCenter or zoomAround, which note what must stay put, call relayout,
 * and then set the scroll bars from the new layout. Moves between pages end in goToPage or
 * showRow, after which updateCurrentPage derives m_currentPage from the row in view and announces
 * a change. While m_fit is anything but FitNone a resize computes the zoom anew, so an explicit
 * zoom has to clear it first.
 */
#include "DocumentView.h"
#include "DocumentView_p.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace ViewConstants;

namespace {

constexpr double kMinZoom = 0.08;
constexpr double kMaxZoom = 64;
constexpr double kNoChange = 0.000001;
constexpr double kZoomStep = 1.25;
constexpr double kWheelZoom = 1.1;        // a factor for each 120 units of wheel turn
constexpr double kFitMargin = 32;         // 16 pixels on each side
constexpr double kFitRoom = 50;           // the least room a fit ever assumes
constexpr double kAutomaticCap = 2;       // pixels per point: zoom 1.5
constexpr int kWheelPage = 120;
constexpr int kHistoryDepth = 100;

double clampZoom(double z)
{
    return std::clamp(z, kMinZoom, kMaxZoom);
}

} // namespace

void DocumentView::setZoom(double zoom)
{
    m_fit = FitNone;
    setZoomKeepingCenter(zoom, false);
}

void DocumentView::zoomIn()
{
    m_fit = FitNone;
    // Steps multiply, so zooming in and then out returns to the start (1.0 to 1.25 to 1.0) unless
    // a limit cut a step short.
    setZoomKeepingCenter(m_zoom * kZoomStep, false);
}

void DocumentView::zoomOut()
{
    m_fit = FitNone;
    setZoomKeepingCenter(m_zoom / kZoomStep, false);
}

void DocumentView::setFit(DocumentView::Fit fit)
{
    m_fit = fit;
    applyFit(false);
    // Needed even when the fit leaves the zoom as it was, because setZoomKeepingCenter then
    // returns without a signal.
    emit zoomChanged(m_zoom);
}

// Holds the content at the viewport's centre, or at its top edge with keepTop, by remembering it
// as a fraction of the content size. Margins and gaps keep their pixel size at any zoom, so the
// point is held closely rather than exactly; zoomAround is the exact variant.
void DocumentView::setZoomKeepingCenter(double zoom, bool keepTop)
{
    zoom = clampZoom(zoom);
    if (std::abs(zoom - m_zoom) < kNoChange)
        return;
    const double w = viewport()->width();
    const double h = viewport()->height();
    QScrollBar* hbar = horizontalScrollBar();
    QScrollBar* vbar = verticalScrollBar();
    // With content 2000 wide, a viewport of 800 and the bar at 600, fx is (400 + 600) / 2000 =
    // 0.5; content grown to 4000 then puts the bar at 2000 - 400 = 1600. Content that fits the
    // viewport counts as centred. Both fractions must be taken before relayout replaces the
    // content size.
    const double fx = m_contentWidth > w ? (w / 2 + hbar->value()) / m_contentWidth : 0.5;
    const double ay = keepTop ? 0 : h / 2;
    const double fy = m_contentHeight > 0 ? (ay + vbar->value()) / m_contentHeight : 0;

    m_zoom = zoom;
    relayout();
    hbar->setValue(int(fx * m_contentWidth - w / 2));
    vbar->setValue(int(fy * m_contentHeight - ay));

    viewport()->update();
    updateCurrentPage();
    emit zoomChanged(m_zoom);
}

void DocumentView::zoomAround(QPoint viewportPos, double zoom)
{
    zoom = clampZoom(zoom);
    if (std::abs(zoom - m_zoom) < kNoChange)
        return;
    const QPointF c = QPointF(viewportPos) - originOffset();
    // Asks for the nearest page, so a point in a margin or gap still has a page to hold on to.
    const int page = pageAt(c, true);
    if (page < 0) {
        m_zoom = zoom;
        relayout();
    } else {
        // A point in page space means the same at any zoom, while content coordinates do not
        // simply scale: 100 pixels into a page that starts at 16 is content x 116, and at double
        // zoom 216, not 232.
        const QPointF p = pageTransform(page).inverted().map(c);
        m_zoom = zoom;
        relayout();
        const QPointF moved = pageTransform(page).map(p);
        horizontalScrollBar()->setValue(int(moved.x() - viewportPos.x()));
        verticalScrollBar()->setValue(int(moved.y() - viewportPos.y()));
    }
    viewport()->update();
    updateCurrentPage();
    emit zoomChanged(m_zoom);
}

// Works out pixels per point from the room in the viewport and divides by kPixelsPerPoint to get a
// zoom. It runs again on resize, so it must give the same result for the same viewport and page.
void DocumentView::applyFit(bool keepTop)
{
    if (m_rows.isEmpty() || m_fit == FitNone)
        return;
    // Between a new DocInfo and the move to its page there is no current page; the current row
    // already holds that page, and fitting the default page size instead would change the zoom
    // of every document whose pages are not Letter-sized.
    const int cur = m_currentPage >= 0 && m_currentPage < pageCount()
        ? m_currentPage : m_rows.at(std::clamp(m_currentRow, 0, int(m_rows.size()) - 1)).first;
    const int row = rowOfPage(cur);
    const double tallest = rowSize(row).height();
    // A viewport narrower than the margin would give a negative room: 20 - 32 = -12 becomes 50,
    // which keeps the scale positive.
    const double availW = std::max(viewport()->width() - kFitMargin, kFitRoom);
    const double availH = std::max(viewport()->height() - kFitMargin, kFitRoom);

    // In a two-up layout FitVisible passes this branch by and ends in the switch's default, as a
    // plain width fit.
    if (m_fit == FitVisible && !twoUp()) {
        const QRectF box = visibleBox(cur);
        setZoomKeepingCenter(availW / std::max(box.width(), 1.0) / kPixelsPerPoint, true);
        // The content box starts 16 pixels from the viewport's left edge.
        const double x = cur >= 0 && cur < m_pageRects.size() ? m_pageRects.at(cur).x() : 0;
        // Set after the zoom, because displayScale and the page rectangles must be those of the
        // new layout.
        horizontalScrollBar()->setValue(int(box.x() * displayScale() + x - 16));
        return;
    }

    double gw;
    if (twoUp()) {
        double widest = 0;
        // layOut makes both columns as wide as the document's widest page, so that page decides,
        // not the current one. A viewport of 1244 leaves 1212, less the gap 1200, which for pages
        // 600 points wide is 1 pixel per point.
        for (int page = 0; page < pageCount(); ++page)
            widest = std::max(widest, pageSize(page).width());
        gw = (availW - PageLayout::kGap) / (2 * std::max(widest, 1.0));
    } else {
        gw = availW / std::max(pageSize(cur).width(), 1.0);
    }
    const double gh = availH / std::max(tallest, 1.0);

    double pixelsPerPoint = gw;
    switch (m_fit) {
    case FitHeight:
        pixelsPerPoint = gh;
        break;
    case FitPage:
        pixelsPerPoint = std::min(gw, gh);
        break;
    case FitAutomatic:
        pixelsPerPoint = std::min(gw, kAutomaticCap);
        break;
    default:
        break;
    }
    setZoomKeepingCenter(pixelsPerPoint / kPixelsPerPoint, keepTop);
    // These fits are meant to show the page from its top, so the scroll position is not kept. cur
    // was fixed before the zoom, which may itself have changed m_currentPage.
    if (m_fit == FitHeight || m_fit == FitPage)
        goToPage(cur);
}

void DocumentView::wheelEvent(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    if ((event->modifiers() & Qt::ControlModifier) || m_tool == DynamicZoom) {
        m_fit = FitNone;
        // The exponent makes small turns add up: two events of 60 units give the same factor as
        // one of 120. A negative turn zooms out.
        zoomAround(viewportPoint(event->position()), m_zoom * std::pow(kWheelZoom, dy / 120.0));
        event->accept();
        return;
    }
    if (paged()) {
        QScrollBar* bar = verticalScrollBar();
        // Inside a tall page the wheel scrolls as usual; only at an end does it count towards a
        // turn. For a page that fits, minimum equals maximum and both directions count.
        if ((dy < 0 && bar->value() == bar->maximum()) || (dy > 0 && bar->value() == bar->minimum())) {
            // Fine-grained wheels send small deltas, so a turn waits until they sum to 120: four
            // events of -30 at the lower end show the next row once.
            m_wheelAccumulator += dy;
            if (m_wheelAccumulator <= -kWheelPage && m_currentRow + 1 < m_rows.size()) {
                m_wheelAccumulator = 0;
                showRow(m_currentRow + 1, false);
            } else if (m_wheelAccumulator >= kWheelPage && m_currentRow >= 1) {
                m_wheelAccumulator = 0;
                // Going back lands at the bottom of the previous row, so that reading continues
                // upwards without a jump.
                showRow(m_currentRow - 1, true);
            }
            event->accept();
            return;
        }
        m_wheelAccumulator = 0;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void DocumentView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A fit follows the new viewport size with the top edge held; a fixed zoom needs only new
    // scroll ranges.
    if (m_fit != FitNone)
        applyFit(true);
    else
        updateScrollBars();
    updateCurrentPage();
    viewMoved();
    placeNote();
}

// Qt calls this when a bar has moved. Setting a bar to the value it already has does not lead
// here, which is why the methods that set one call updateCurrentPage themselves.
void DocumentView::scrollContentsBy(int, int)
{
    viewport()->update();
    updateCurrentPage();
    viewMoved();
}

void DocumentView::updateCurrentPage()
{
    if (m_rows.isEmpty())
        return;
    int row = m_currentRow;
    if (!paged()) {
        // A row is current once the one above it has scrolled to within 12 pixels of the
        // viewport's upper third.
        const double y = verticalScrollBar()->value() + viewport()->height() / 3.0;
        // Taking off the gap makes the test equal to the row's own top crossing the line. With the
        // bar at 500 and a viewport 900 high, y is 800: a row that ends at 780 is passed, and the
        // next one, starting at 792, is current.
        row = PageLayout::firstRowReaching(m_rows, y - PageLayout::kGap);
    }
    // A two-page row is known by its first page, so going to its second page reports the first as
    // current.
    const int page = m_rows.at(row).first;
    if (page != m_currentPage) {
        m_currentPage = page;
        emit currentPageChanged(page);
    }
}

void DocumentView::goToPage(int page)
{
    if (m_rows.isEmpty())
        return;
    const int row = rowOfPage(std::clamp(page, 0, pageCount() - 1));
    if (paged()) {
        // Set before relayout, since the height of a paged layout is that of the current row.
        m_currentRow = row;
        relayout();
        verticalScrollBar()->setValue(0);
        viewport()->update();
        updateCurrentPage();
    } else {
        // Leaves the margin visible above the row; the first row, whose top is 16, gives 0.
        verticalScrollBar()->setValue(int(m_rows.at(row).top - PageLayout::kMargin));
    }
    updateCurrentPage();
}

void DocumentView::showRow(int row, bool atBottom)
{
    if (m_rows.isEmpty())
        return;
    m_currentRow = std::clamp(row, 0, int(m_rows.size()) - 1);
    relayout();
    QScrollBar* bar = verticalScrollBar();
    // The maximum is read after relayout, when it belongs to the new row.
    bar->setValue(atBottom ? bar->maximum() : 0);
    viewport()->update();
    updateCurrentPage();
}

void DocumentView::nextPage()
{
    // Moves by rows, not pages: with rows {0}, {1, 2}, {3}, page 1 leads to page 3.
    const int row = m_currentPage >= 0 && m_currentPage < pageCount() ? rowOfPage(m_currentPage) + 1 : 1;
    if (row < m_rows.size())
        goToPage(m_rows.at(row).first);
}

void DocumentView::previousPage()
{
    if (m_currentPage < 0 || m_currentPage >= pageCount())
        return;
    const int row = rowOfPage(m_currentPage);
    if (row > 0)
        goToPage(m_rows.at(row - 1).first);
}

void DocumentView::jumpToPage(int page)
{
    if (m_rows.isEmpty())
        return;
    page = pageCount() < 2 ? 0 : std::clamp(page, 0, pageCount() - 1);
    if (page == m_currentPage)
        return;
    m_back.append(m_currentPage);
    if (m_back.size() > kHistoryDepth)
        m_back.removeFirst();
    // A new jump starts a new branch of the history. goBack and goForward call goToPage directly,
    // because passing through here would empty the forward list.
    m_forward.clear();
    goToPage(page);
    emit viewChanged();
}

void DocumentView::goBack()
{
    if (m_back.isEmpty())
        return;
    // Stored before goToPage changes it. After a jump from page 3 to 9, going back leaves 9 here
    // and shows 3.
    m_forward.append(m_currentPage);
    goToPage(m_back.takeLast());
    emit viewChanged();
}

void DocumentView::goForward()
{
    if (m_forward.isEmpty())
        return;
    m_back.append(m_currentPage);
    goToPage(m_forward.takeLast());
    emit viewChanged();
}

// The order matters: rowOfPage needs the new rows, relayout needs the current row, and the closing
// goToPage undoes any scrolling the fit did. The page comes by value, since m_currentPage may
// change on the way.
void DocumentView::rebuildAt(int page)
{
    buildRows();
    m_currentRow = rowOfPage(page);
    relayout();
    if (m_fit != FitNone)
        applyFit(false);
    goToPage(page);
}

void DocumentView::setLayout(DocumentView::Layout layout)
{
    if (layout == m_layout)
        return;
    m_layout = layout;
    rebuildAt(m_currentPage);
    viewport()->update();
    emit viewChanged();
}

void DocumentView::setCoverPage(bool on)
{
    if (on == m_coverPage)
        return;
    m_coverPage = on;
    rebuildAt(m_currentPage);
    viewport()->update();
    emit viewChanged();
}

void DocumentView::rotateView(int quarterTurns)
{
    const int page = m_currentPage;
    // The remainder keeps its sign in C++: from 0, a turn of -1 gives -1, then 3. The rows do not
    // depend on the rotation, so they are not rebuilt.
    m_rotation = ((m_rotation + quarterTurns) % 4 + 4) % 4;
    resetRenders();
    relayout();
    if (m_fit != FitNone)
        applyFit(false);
    goToPage(page);
    viewport()->update();
    emit viewChanged();
}

QString DocumentView::pageLabel(int page) const
{
    if (s_useLabels && page >= 0 && page < m_doc.pageLabels.size() && !m_doc.pageLabels.at(page).isEmpty())
        return m_doc.pageLabels.at(page);
    return QString::number(page + 1);
}

int DocumentView::pageFromLabel(const QString& text) const
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return -1;
    // Labels win over numbers, and the first of equal labels wins: a page labelled 5 is found
    // before the fifth page. Text that matches no label is still read as a page number counted
    // from 1.
    if (s_useLabels) {
        for (int page = 0; page < m_doc.pageLabels.size(); ++page)
            if (m_doc.pageLabels.at(page).compare(t, Qt::CaseInsensitive) == 0)
                return page;
    }
    bool ok = false;
    const int n = t.toInt(&ok, 10);
    return ok && n >= 1 && n <= pageCount() ? n - 1 : -1;
}

void DocumentView::setInitialView(DocumentView::Fit fit, double zoom, DocumentView::Layout layout)
{
    if (layout != m_layout) {
        m_layout = layout;
        buildRows();
    }
    m_fit = fit;
    // With a fit the zoom argument is ignored, since applyFit computes its own.
    if (fit == FitNone)
        m_zoom = clampZoom(zoom);
    relayout();
    if (m_fit != FitNone)
        applyFit(false);
    goToPage(m_currentPage);
}

void DocumentView::copyViewFrom(const DocumentView* other)
{
    m_coverPage = other->m_coverPage;
    // Images of the old turn would otherwise pass for current ones at an unchanged scale.
    if (other->m_rotation != m_rotation)
        resetRenders();
    m_rotation = other->m_rotation;
    // With a fit copied, rebuildAt computes the zoom for this viewport, so it can differ from the
    // other view's.
    m_fit = other->m_fit;
    m_layout = other->m_layout;
    m_zoom = other->m_zoom;
    m_highlightAll = other->m_highlightAll;
    rebuildAt(other->m_currentPage);
}
