/*
 * Turns page sizes into rectangles in content space and answers position queries on them, with no
 * state of its own. buildRows groups the pages first; layOut then places them and fills in each
 * row's top and bottom, on which firstRowReaching and visibleRows rely. The quarter turns in
 * turned, pageTransform and turnedBox must agree, or boxes and pointer positions would miss the
 * page as drawn.
 */
#include "PageLayout.h"

#include <algorithm>
#include <limits>

namespace PageLayout {

QSizeF pageSize(const QList<QSizeF>& sizes, int page)
{
    if (page < 0 || page >= sizes.size())
        return kDefaultPageSize;
    const QSizeF s = sizes.at(page);
    return s.width() > 0 && s.height() > 0 ? s : kDefaultPageSize;
}

QSizeF turned(QSizeF size, int rotation)
{
    return (rotation & 1) ? size.transposed() : size;
}

QList<Row> buildRows(int pageCount, bool twoUp, bool coverPage, QList<int>* pageRow)
{
    QList<Row> rows;
    if (pageRow) {
        pageRow->clear();
        pageRow->resize(std::max(pageCount, 0));
    }
    for (int page = 0; page < pageCount;) {
        // Six pages two-up give {0, 1}, {2, 3}, {4, 5}, and with a cover {0}, {1, 2}, {3, 4}, {5}.
        // The test for the last page keeps a row from reaching past the end.
        const bool alone = !twoUp || (page == 0 && coverPage) || page == pageCount - 1;
        const Row row{.first = page, .count = alone ? 1 : 2};
        for (int i = 0; i < row.count; ++i)
            if (pageRow)
                (*pageRow)[page + i] = rows.size();
        rows.append(row);
        page += row.count;
    }
    return rows;
}

Extent layOut(QList<Row>& rows, const QList<QSizeF>& sizes, double scale, int rotation,
              bool twoUp, bool coverPage, bool paged, int currentRow, QList<QRectF> reuse)
{
    Extent e;
    // Relies on the rows covering the pages from 0 without gaps, as buildRows makes them.
    const int pages = rows.isEmpty() ? 0 : rows.last().first + rows.last().count;
    // Old rectangles may stay in the list, since the loop below overwrites each one.
    e.pageRects = std::move(reuse);
    e.pageRects.resize(pages);

    // Worked out twice rather than kept: a long document's list would be allocated and touched
    // anew at every layout.
    auto shownSize = [&](int p) { return turned(pageSize(sizes, p), rotation) * scale; };
    double maxW = 0;
    for (int p = 0; p < pages; ++p)
        maxW = std::max(maxW, shownSize(p).width());

    double y = kMargin;
    for (Row& row : rows) {
        row.top = paged ? kMargin : y;
        double tallest = 0;
        for (int i = 0; i < row.count; ++i) {
            const int p = row.first + i;
            const QSizeF s = shownSize(p);
            double x;
            // One page a row, widest 800: a page of 600 starts at 100 + 16 = 116. Two-up, widest
            // 600: a left page of 500 also starts at 116 and ends at 616, and the right one starts
            // at 628.
            if (!twoUp)
                x = (maxW - s.width()) / 2 + kMargin;
            else if (i == 1 || (p == 0 && coverPage))
                x = maxW + kMargin + kGap;
            else
                x = maxW + kMargin - s.width();
            e.pageRects[p] = QRectF(QPointF(x, row.top), s);
            tallest = std::max(tallest, s.height());
        }
        row.bottom = row.top + tallest;
        if (!paged)
            y = row.bottom + kGap;
    }

    e.width = (twoUp ? 2 * maxW + kGap : maxW) + 2 * kMargin;
    if (rows.isEmpty())
        e.height = kMargin;
    else if (paged)
        e.height = rows.at(std::clamp(currentRow, 0, int(rows.size()) - 1)).bottom + kMargin;
    else
        e.height = rows.last().bottom + kMargin;
    return e;
}

int firstRowReaching(const QList<Row>& rows, double y)
{
    if (rows.isEmpty())
        return -1;
    // A binary search, right only while the bottoms ascend. With rows ending at 816 and 1620, y =
    // 900 gives row 1; y = 2000 passes both and is held to the last row.
    const auto it = std::partition_point(rows.begin(), rows.end(),
                                         [y](const Row& r) { return r.bottom < y; });
    return std::min(int(it - rows.begin()), int(rows.size()) - 1);
}

std::pair<int, int> visibleRows(const QList<Row>& rows, double y, double height, int extra)
{
    if (rows.isEmpty())
        return {0, -1};
    const int first = firstRowReaching(rows, y);
    int last = first;
    while (last + 1 < rows.size() && rows.at(last + 1).top <= y + height)
        ++last;
    return {std::max(0, first - extra), std::min(int(rows.size()) - 1, last + extra)};
}

QTransform pageTransform(QSizeF pagePoints, int rotation, double scale, QPointF corner)
{
    const double w = pagePoints.width();
    const double h = pagePoints.height();
    QTransform turn;
    switch (rotation & 3) {
    case 1:   // (x, y) -> (h - y, x)
        turn = QTransform(0, 1, -1, 0, h, 0);
        break;
    case 2:   // (x, y) -> (w - x, h - y)
        turn = QTransform(-1, 0, 0, -1, w, h);
        break;
    case 3:   // (x, y) -> (y, w - x)
        turn = QTransform(0, -1, 1, 0, 0, w);
        break;
    default:
        break;
    }
    // QTransform applies the left factor first, so the turn happens in points and the corner is
    // added in pixels. A 612 x 792 page turned once takes (0, 0) to (792, 0); at scale 2 with its
    // corner at (16, 16) that is (1600, 16).
    return turn * QTransform::fromScale(scale, scale) * QTransform::fromTranslate(corner.x(), corner.y());
}

int pageAt(const QList<Row>& rows, const QList<QRectF>& rects, int firstRow, int lastRow,
           QPointF p, bool nearest)
{
    // The range (0, -1) that visibleRows gives without rows passes through the loop untouched and
    // yields -1. In a paged layout the rows overlap, so the range must name just the current one.
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, int(rows.size()) - 1);
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int r = firstRow; r <= lastRow; ++r) {
        const Row& row = rows.at(r);
        for (int page = row.first; page < row.first + row.count && page < rects.size(); ++page) {
            const QRectF& rect = rects.at(page);
            if (rect.contains(p))
                return page;
            // Each distance is 0 while the point lies within the page's span on that axis. Squares
            // suffice for comparing: 3 right and 4 below gives 25.
            const double dx = p.x() < rect.left() ? rect.left() - p.x()
                            : p.x() > rect.right() ? p.x() - rect.right() : 0;
            const double dy = p.y() < rect.top() ? rect.top() - p.y()
                            : p.y() > rect.bottom() ? p.y() - rect.bottom() : 0;
            const double d = dx * dx + dy * dy;
            if (d < bestDistance) {
                bestDistance = d;
                best = page;
            }
        }
    }
    return nearest ? best : -1;
}

QRectF turnedBox(const QRectF& box, QSizeF pagePoints, int rotation)
{
    const double w = pagePoints.width();
    const double h = pagePoints.height();
    if (box.width() <= 0 || box.height() <= 0)
        return QRectF(QPointF(0, 0), turned(pagePoints, rotation));
    // The room right of and below the box, which becomes its left or top offset after a turn. On a
    // 612 x 792 page, the box at (100, 50) sized 200 x 300 has b = 442, and one turn puts it at
    // (442, 100) sized 300 x 200.
    const double r = w - box.x() - box.width();
    const double b = h - box.y() - box.height();
    switch (rotation & 3) {
    case 1:
        return QRectF(b, box.x(), box.height(), box.width());
    case 2:
        return QRectF(r, b, box.width(), box.height());
    case 3:
        return QRectF(box.y(), r, box.height(), box.width());
    default:
        return box;
    }
}

} // namespace PageLayout
