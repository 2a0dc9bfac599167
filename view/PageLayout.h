#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <utility>

// The page view's layout model as plain functions of the page sizes and the view settings.
//
// Spaces: page space is points of one page with a top-left origin before the view's rotation;
// content space is logical pixels of the whole laid-out document, margins included. Pages sit in
// rows (one or two pages each) with a 16-pixel margin around everything and a 12-pixel gap
// between rows and between the two pages of a row, at any zoom. In the paged layouts every row
// is laid out at the same place and only the current one counts.
namespace PageLayout {

inline constexpr double kMargin = 16;
inline constexpr double kGap = 12;

// A page without a size is shown as US Letter.
inline constexpr QSizeF kDefaultPageSize{612, 792};

struct Row {
    int first = 0;       // its first page
    int count = 1;       // 1 or 2 pages
    double top = 0;      // content y of its top edge
    double bottom = 0;   // top plus its tallest page
};

// The page's size in points with an empty or missing size read as 612 x 792.
QSizeF pageSize(const QList<QSizeF>& sizes, int page);

// `size` as turned on screen: width and height exchanged for an odd number of quarter turns.
QSizeF turned(QSizeF size, int rotation);

// One page a row, or two: a two-page row holds one page when it starts at page 0 with the cover
// page on, or when its page is the document's last. pageRow gets the row of every page.
QList<Row> buildRows(int pageCount, bool twoUp, bool coverPage, QList<int>* pageRow);

struct Extent {
    QList<QRectF> pageRects;   // content space, one per page
    double width = 0;
    double height = 0;
};

// Places every page at `scale` logical pixels per point and fills in each row's top and bottom.
// Single-page layouts centre every page on the widest one; two-page layouts put a gutter after
// the widest page: the left page (and a page alone) ends at it, the right page (and the cover)
// starts 12 pixels after it. The page rectangles are written into `reuse` when given (the last
// layout's list, taken over): a long document's layout then allocates no memory.
Extent layOut(QList<Row>& rows, const QList<QSizeF>& sizes, double scale, int rotation,
              bool twoUp, bool coverPage, bool paged, int currentRow, QList<QRectF> reuse = {});

// The first row whose bottom is at or below y, the last row when none is. Rows must be laid out
// in a scrolling layout (sorted by position, not overlapping). -1 without rows.
int firstRowReaching(const QList<Row>& rows, double y);

// The rows of a scrolling layout that meet the band from y to y + height, widened by `extra`
// rows each way; (0, -1) without rows.
std::pair<int, int> visibleRows(const QList<Row>& rows, double y, double height, int extra);

// Page space to content space: the view's quarter turns, then the scale, then the page's corner.
QTransform pageTransform(QSizeF pagePoints, int rotation, double scale, QPointF corner);

// The page of rows firstRow..lastRow under `p`; else, when `nearest`, the page whose rectangle is
// closest (the earlier one on a tie); else -1.
int pageAt(const QList<Row>& rows, const QList<QRectF>& rects, int firstRow, int lastRow,
           QPointF p, bool nearest);

// A page-space box turned with the page, in points of the page as shown. An empty box stands for
// the whole page.
QRectF turnedBox(const QRectF& box, QSizeF pagePoints, int rotation);

} // namespace PageLayout
