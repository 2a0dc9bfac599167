/*
 * Checks the page layout arithmetic with tables of cases and no widget. The tests follow the order
 * the functions need: buildRows groups pages into rows, layOut then writes each row's top and
 * bottom and returns the page rectangles, and only after that can visibleRows and pageAt search
 * them. The transform tests compare pageTransform with those rectangles and with turnedBox.
 */
#include "PageLayout.h"

#include <gtest/gtest.h>

using namespace PageLayout;

namespace {

// A letter page of 612 x 792 points becomes 816 x 1056 pixels at this scale.
const double kPx = 96.0 / 72.0;   // logical pixels per point at zoom 1

// Reduces rows to (first page, page count) pairs, which can be compared with a table; the tops and
// bottoms are left out because layOut has not set them yet.
QList<std::pair<int, int>> shape(const QList<Row>& rows)
{
    QList<std::pair<int, int>> out;
    for (const Row& r : rows)
        out.append({r.first, r.count});
    return out;
}

QList<QSizeF> letters(int n)
{
    return QList<QSizeF>(n, QSizeF(612, 792));
}

} // namespace

TEST(PageLayout, RowsByLayoutAndCoverPage)
{
    const struct {
        const char* name;
        int pages;
        // The cover flag matters only with twoUp: page 0 then stands alone and pairing starts at
        // page 1, so five pages give 1 + 2 + 2. The single-page case sets it too and still gets
        // one page a row.
        bool twoUp, cover;
        QList<std::pair<int, int>> rows;
    } cases[] = {
        {"empty", 0, true, true, {}},
        {"single", 3, false, true, {{0, 1}, {1, 1}, {2, 1}}},
        {"two pages, five, no cover", 5, true, false, {{0, 2}, {2, 2}, {4, 1}}},
        {"two pages, five, cover", 5, true, true, {{0, 1}, {1, 2}, {3, 2}}},
        {"two pages, four, cover", 4, true, true, {{0, 1}, {1, 2}, {3, 1}}},
        {"two pages, one, cover", 1, true, true, {{0, 1}}},
        {"two pages, one, no cover", 1, true, false, {{0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> pageRow;
        const QList<Row> rows = buildRows(c.pages, c.twoUp, c.cover, &pageRow);
        EXPECT_EQ(shape(rows), c.rows);
        // Stops here on a wrong size, since the loop below indexes pageRow by page.
        ASSERT_EQ(pageRow.size(), c.pages);
        for (int r = 0; r < rows.size(); ++r)
            for (int p = rows[r].first; p < rows[r].first + rows[r].count; ++p)
                EXPECT_EQ(pageRow[p], r);
    }
}

// Where each page lands: margins, gaps, gutter and cover page, centring, content size.
TEST(PageLayout, PagePlacement)
{
    // Expected numbers come from a margin of 16 and gaps of 12. Two letter pages side by side put
    // the right one at 16 + 612 + 12 = 640 and make the content 640 + 612 + 16 = 1268 wide; three
    // rows are 16 + 3 * 792 + 2 * 12 + 16 = 2432 high. A 300-wide page centred on a 612-wide one
    // starts at 16 + 156 = 172.
    const struct {
        const char* name;
        QList<QSizeF> sizes;
        bool twoUp, cover, paged;
        int currentRow;
        QList<QRectF> rects;
        double width, height;
    } cases[] = {
        {"two pages, cover off: the last page alone ends at the gutter", letters(5), true, false, false, 0,
         {{16, 16, 612, 792}, {640, 16, 612, 792}, {16, 820, 612, 792}, {640, 820, 612, 792}, {16, 1624, 612, 792}},
         1268, 2432},
        {"two pages, cover on: page 0 starts right of the gutter", letters(5), true, true, false, 0,
         {{640, 16, 612, 792}, {16, 820, 612, 792}, {640, 820, 612, 792}, {16, 1624, 612, 792}, {640, 1624, 612, 792}},
         1268, 2432},
        {"two pages, cover on, one page", letters(1), true, true, false, 0, {{640, 16, 612, 792}}, 1268, 824},
        {"single page, widths differ: centred on the widest", {{612, 792}, {300, 400}, {}}, false, false, false, 0,
         {{16, 16, 612, 792}, {172, 820, 300, 400}, {16, 1232, 612, 792}}, 644, 2040},
        {"paged: every row at the top, height of the current row", {{612, 792}, {300, 400}}, false, false, true, 1,
         {{16, 16, 612, 792}, {172, 16, 300, 400}}, 644, 432},
        {"paged two pages, tallest page of the row", {{612, 792}, {612, 900}, {612, 100}}, true, false, true, 0,
         {{16, 16, 612, 792}, {640, 16, 612, 900}, {16, 16, 612, 100}}, 1268, 932},
        {"no pages", {}, false, false, false, 0, {}, 32, 16},
        {"no pages, two-page layout", {}, true, false, false, 0, {}, 44, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Row> rows = buildRows(c.sizes.size(), c.twoUp, c.cover, nullptr);
        const Extent e = layOut(rows, c.sizes, 1.0, 0, c.twoUp, c.cover, c.paged, c.currentRow);
        EXPECT_EQ(e.pageRects, c.rects);
        EXPECT_DOUBLE_EQ(e.width, c.width);
        EXPECT_DOUBLE_EQ(e.height, c.height);
        // The expected rectangles give the tallest page of each row, and the top and bottom that
        // layOut stored in the row must span exactly that height.
        for (const Row& r : rows) {
            double tallest = 0;
            for (int p = r.first; p < r.first + r.count; ++p)
                tallest = std::max(tallest, c.rects[p].height());
            EXPECT_DOUBLE_EQ(r.bottom - r.top, tallest);
        }
    }
}

// A quarter turn of a letter page at zoom 1 is 1056 x 816 pixels, and page point (0, 0) is then
// the rectangle's top-right corner; every turn maps the page exactly onto its rectangle.
TEST(PageLayout, TurnedPagesMapOntoTheirRectangles)
{
    const QSizeF letter(612, 792);
    const struct {
        int rotation;
        QSizeF shown;
        QPointF origin;   // where page point (0, 0) lands, relative to the rectangle
    } cases[] = {{0, {816, 1056}, {0, 0}}, {1, {1056, 816}, {1056, 0}},
                 {2, {816, 1056}, {816, 1056}}, {3, {1056, 816}, {0, 816}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        QList<Row> rows = buildRows(1, false, false, nullptr);
        const Extent e = layOut(rows, {letter}, kPx, c.rotation, false, false, false, 0);
        // The rectangle is read by index next, so a missing one must end the test.
        ASSERT_EQ(e.pageRects.size(), 1);
        const QRectF rect = e.pageRects[0];
        EXPECT_NEAR(rect.width(), c.shown.width(), 1e-9);
        EXPECT_NEAR(rect.height(), c.shown.height(), 1e-9);

        // The transform takes the rectangle's top-left as its origin; subtracting it again below
        // leaves an offset comparable with the table.
        const QTransform t = pageTransform(letter, c.rotation, kPx, rect.topLeft());
        const QPointF o = t.map(QPointF(0, 0)) - rect.topLeft();
        EXPECT_NEAR(o.x(), c.origin.x(), 1e-9);
        EXPECT_NEAR(o.y(), c.origin.y(), 1e-9);
        const QRectF mapped = t.mapRect(QRectF(QPointF(0, 0), letter));
        EXPECT_NEAR(mapped.left(), rect.left(), 1e-9);
        EXPECT_NEAR(mapped.top(), rect.top(), 1e-9);
        EXPECT_NEAR(mapped.right(), rect.right(), 1e-9);
        EXPECT_NEAR(mapped.bottom(), rect.bottom(), 1e-9);

        // Page -> content -> page round trip.
        for (const QPointF p : {QPointF(0, 0), QPointF(100.5, 700.25), QPointF(612, 792), QPointF(-20, 900)}) {
            // The last point, (-20, 900), lies outside the page: the mapping must not clamp, or
            // the way back would lose it.
            const QPointF back = t.inverted().map(t.map(p));
            EXPECT_NEAR(back.x(), p.x(), 1e-9);
            EXPECT_NEAR(back.y(), p.y(), 1e-9);
        }
    }
}

// The turned content box is where the page transform puts the box on the displayed page.
TEST(PageLayout, TurnedBoxAgreesWithThePageTransform)
{
    const QSizeF page(612, 792);
    const QRectF box(10, 20, 100, 50);
    for (int rotation = 0; rotation < 4; ++rotation) {
        SCOPED_TRACE(rotation);
        // With an empty origin the transform yields coordinates relative to the displayed page,
        // the same ones turnedBox uses.
        const QRectF expected = pageTransform(page, rotation, 1.0, QPointF()).mapRect(box);
        const QRectF got = turnedBox(box, page, rotation);
        EXPECT_NEAR(got.x(), expected.x(), 1e-9);
        EXPECT_NEAR(got.y(), expected.y(), 1e-9);
        EXPECT_NEAR(got.width(), expected.width(), 1e-9);
        EXPECT_NEAR(got.height(), expected.height(), 1e-9);
        // A null box stands for the whole page, so the result is the full turned page from (0, 0).
        EXPECT_EQ(turnedBox(QRectF(), page, rotation), QRectF(QPointF(), turned(page, rotation)));
    }
    // Worked by hand, independent of the transform: the box ends at y = 70, so its new left is 792
    // - 70 = 722, its top is the old x of 10, and width and height swap.
    EXPECT_EQ(turnedBox(box, page, 1), QRectF(722, 10, 50, 100));
}

TEST(PageLayout, MissingSizesCountAsLetter)
{
    // One zero dimension is enough to discard the whole size: 0 x 500 becomes letter, not 612 x
    // 500. Indexes past either end of the list get letter as well.
    const QList<QSizeF> sizes = {QSizeF(), QSizeF(0, 500), QSizeF(200, 300)};
    EXPECT_EQ(pageSize(sizes, 0), QSizeF(612, 792));
    EXPECT_EQ(pageSize(sizes, 1), QSizeF(612, 792));
    EXPECT_EQ(pageSize(sizes, 2), QSizeF(200, 300));
    EXPECT_EQ(pageSize(sizes, 3), QSizeF(612, 792));
    EXPECT_EQ(pageSize(sizes, -1), QSizeF(612, 792));
}

TEST(PageLayout, VisibleRowsOfAScrollingLayout)
{
    QList<Row> rows = buildRows(10, false, false, nullptr);
    // Called for the tops and bottoms it writes into the rows; the returned extent is not needed.
    layOut(rows, QList<QSizeF>(10, QSizeF(100, 100)), 1.0, 0, false, false, false, 0);
    // Rows are 100 high, 12 apart, from y 16: row r spans 16 + 112 r .. 116 + 112 r.
    const struct {
        double y, height;
        // Rows added on both sides of the visible ones, cut off at the first and last row. From y
        // 300 to 500 rows 2 to 4 show, and one extra gives 1 to 5. Touching an edge counts: 116 to
        // 128 meets the bottom of row 0 and the top of row 1. Past the end, the last row is
        // returned.
        int extra;
        std::pair<int, int> rows;
    } cases[] = {
        {0, 100, 0, {0, 0}},     {0, 250, 0, {0, 2}},     {120, 10, 0, {1, 1}},   // 120 is in the gap: row 1 is the first reaching it
        {116, 12, 0, {0, 1}},     {300, 200, 1, {1, 5}},   {5000, 100, 0, {9, 9}},
        {0, 100, 3, {0, 3}},     {1000, 200, 2, {6, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(visibleRows(rows, c.y, c.height, c.extra), c.rows);
    }
    // Without rows the last index is below the first, so a loop from first to last runs zero
    // times.
    EXPECT_EQ(visibleRows({}, 0, 100, 1), std::make_pair(0, -1));
    EXPECT_EQ(firstRowReaching({}, 0), -1);
}

TEST(PageLayout, PageUnderAPointAndNearestPage)
{
    QList<Row> rows = buildRows(4, true, false, nullptr);
    const Extent e = layOut(rows, letters(4), 1.0, 0, true, false, false, 0);
    // Page 0 spans x 16..628, page 1 640..1252; rows at y 16..808 and 820..1612.
    const struct {
        const char* name;
        QPointF p;
        // The exact lookup gives -1 in gaps and margins, while the nearest one goes by distance: x
        // 632 is 4 from page 0 and 8 from page 1, and x 634 is 6 from both.
        int exact, nearest;
    } cases[] = {
        {"on page 0", {100, 100}, 0, 0},
        {"on page 3", {700, 900}, 3, 3},
        {"gap, nearer the left page", {632, 100}, -1, 0},
        {"gap, nearer the right page", {637, 100}, -1, 1},
        {"gap between rows, nearer the lower row", {100, 815}, -1, 2},
        {"tie between the pages: the earlier wins", {634, 100}, -1, 0},
        {"far left margin", {0, 900}, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pageAt(rows, e.pageRects, 0, 1, c.p, false), c.exact);
        EXPECT_EQ(pageAt(rows, e.pageRects, 0, 1, c.p, true), c.nearest);
    }
    // The point is on page 0, but the row range 0 to -1 is empty, so even the nearest-page lookup
    // finds nothing.
    EXPECT_EQ(pageAt(rows, e.pageRects, 0, -1, QPointF(100, 100), true), -1);
}
