/*
 * Turns page sizes, zoom, rotation and the two-up setting into rows and page rectangles, and
 * answers geometry questions from them. buildRows decides which pages share a row and must run
 * before relayout, which places those rows and then sets the scroll ranges. Rectangles are in
 * content pixels; adding originOffset gives viewport pixels.
 */
#include "DocumentView.h"
#include "DocumentView_p.h"

#include "PdfEngine.h"

#include <QScrollBar>

#include <cmath>

using namespace ViewConstants;

namespace {

constexpr int kScrollStep = 40;

} // namespace

void DocumentView::buildRows()
{
    m_rows = PageLayout::buildRows(pageCount(), twoUp(), m_coverPage, &m_pageRow);
    if (m_currentRow < 0)
        m_currentRow = 0;
    // With no rows at all the index ends at 0, which is not a valid row, so readers check the row
    // list as well.
    if (m_currentRow > int(m_rows.size()) - 1)
        m_currentRow = std::max(int(m_rows.size()) - 1, 0);
}

void DocumentView::relayout()
{
    // The old rectangles are moved into the call, so m_pageRects must not be relied on until the
    // next line refills it.
    PageLayout::Extent e = PageLayout::layOut(m_rows, m_doc.pageSizes, displayScale(), m_rotation, twoUp(),
                                              m_coverPage, paged(), m_currentRow, std::move(m_pageRects));
    m_pageRects = std::move(e.pageRects);
    m_contentWidth = e.width;
    m_contentHeight = e.height;
    updateScrollBars();
    viewMoved();
}

void DocumentView::updateScrollBars()
{
    const int w = viewport()->width();
    const int h = viewport()->height();
    // Rounding up keeps the last fraction of a pixel reachable: content 800.2 wide in an 800 pixel
    // viewport gets a range of 1.
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_contentWidth)) - w));
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_contentHeight)) - h));
    horizontalScrollBar()->setPageStep(w);
    verticalScrollBar()->setPageStep(h);
    horizontalScrollBar()->setSingleStep(kScrollStep);
    verticalScrollBar()->setSingleStep(kScrollStep);
}

double DocumentView::displayScale() const
{
    return m_zoom * kPixelsPerPoint;
}

double DocumentView::renderScale() const
{
    return displayScale() * devicePixelRatioF();
}

QSizeF DocumentView::pageSize(int page) const
{
    return PageLayout::turned(PageLayout::pageSize(m_doc.pageSizes, page), m_rotation);
}

QSizeF DocumentView::rowSize(int row) const
{
    // Widths add up and the tallest page sets the height: 600 x 800 beside 500 x 900 gives 1100 x
    // 900, before zoom and without gaps.
    if (row < 0 || row >= m_rows.size())
        return {};
    const Row& r = m_rows.at(row);
    QSizeF size(0, 0);
    for (int page = r.first; page < r.first + r.count; ++page) {
        const QSizeF s = pageSize(page);
        size.rwidth() += s.width();
        size.setHeight(std::max(size.height(), s.height()));
    }
    return size;
}

QPointF DocumentView::originOffset() const
{
    const double w = viewport()->width();
    // Narrow content is centred: 600 in a viewport of 1000 starts at 200.
    const double x = m_contentWidth < w ? (w - m_contentWidth) / 2 : -horizontalScrollBar()->value();
    return {x, double(-verticalScrollBar()->value())};
}

std::pair<int, int> DocumentView::visibleRows(int extra) const
{
    // First greater than last makes callers' loops run zero times.
    if (m_rows.isEmpty())
        return {0, -1};
    if (paged())
        return {m_currentRow, m_currentRow};
    return PageLayout::visibleRows(m_rows, verticalScrollBar()->value(), viewport()->height(), extra);
}

QTransform DocumentView::pageTransform(int page) const
{
    const QPointF corner = page >= 0 && page < m_pageRects.size() ? m_pageRects.at(page).topLeft() : QPointF();
    return PageLayout::pageTransform(PageLayout::pageSize(m_doc.pageSizes, page), m_rotation,
                                     displayScale(), corner);
}

int DocumentView::pageAt(QPointF contentPoint, bool nearest) const
{
    const auto [first, last] = visibleRows(0);
    if (first > last)
        return -1;
    return PageLayout::pageAt(m_rows, m_pageRects, first, last, contentPoint, nearest);
}

QRectF DocumentView::visibleBox(int page)
{
    auto it = m_contentBoxes.find(page);
    if (it == m_contentBoxes.end()) {
        // A page outside the document is never asked for: it stands for the whole default page.
        const QRectF box = page >= 0 && page < pageCount() ? m_engine->contentBox(m_doc.id, page) : QRectF();
        // The box is stored unturned and turned on each call, so a rotation leaves the cache
        // valid.
        it = m_contentBoxes.insert(page, box);
    }
    return PageLayout::turnedBox(*it, PageLayout::pageSize(m_doc.pageSizes, page), m_rotation);
}

int DocumentView::rowOfPage(int page) const
{
    return page >= 0 && page < m_pageRow.size() ? m_pageRow.at(page) : 0;
}
