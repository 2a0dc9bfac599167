/*
 * Checks PrintLayout's three static functions by turning what they return into short strings and
 * comparing those with literals in case tables. Page indices are 0-based in the calls and 1-based
 * in the strings, so the two dump overloads do the shift in one place. No state passes between
 * tests: each case builds its own PrintOptions, and SCOPED_TRACE names the failing row. Lengths
 * are in points, while the poster overlap is given in millimetres.
 */
#include "PrintLayout.h"

#include <gtest/gtest.h>

#include <cmath>

// The print layout: page lists with labels, and the sides of paper of every sizing mode.
namespace {

// Prints 0-based indices as 1-based numbers. An empty list becomes an empty string, which is how
// the tables express a rejected page list.
QString dump(const QList<int>& pages)
{
    QStringList parts;
    for (int p : pages)
        parts << QString::number(p + 1);
    return parts.join(QLatin1Char(' '));
}

// Range 2 makes pages() parse the text; the tests below use range 1 for the current page and the
// default for the whole document.
PrintOptions listed(const QString& text)
{
    PrintOptions o;
    o.range = 2;
    o.pages = text;
    return o;
}

// A side as "label: page@x,y,w,h; …" with 1-based pages ("-" for a blank), numbers rounded to
// hundredths.
QString dump(const PrintLayout::Sheet& sheet)
{
    // Rounding to hundredths lets exact string comparison stand in for a tolerance: 547.6535
    // prints as 547.65.
    auto n = [](double v) { return QString::number(std::round(v * 100) / 100, 'g', 8); };
    QStringList cells;
    // Cells keep the order the layout gave them, so a wrong placement order fails the comparison
    // too.
    for (const PrintLayout::Cell& c : sheet.cells)
        cells << QStringLiteral("%1@%2,%3,%4,%5")
                     .arg(c.page < 0 ? QStringLiteral("-") : QString::number(c.page + 1), n(c.rect.x()), n(c.rect.y()),
                          n(c.rect.width()), n(c.rect.height()));
    return sheet.label + QStringLiteral(": ") + cells.join(QStringLiteral("; "));
}

QList<int> range(int count)
{
    QList<int> pages;
    for (int i = 0; i < count; ++i)
        pages << i;
    return pages;
}

const QSizeF kLetter(612, 792);
// Letter less 18 points on each side. A letter page at actual size is centred here, so it starts
// at -18,-18.
const QSizeF kArea(576, 756);

TEST(PrintLayout, PageListsLabelsAndRanges)
{
    // Labels that clash with numbers: "1" is the label of the third page, so typing 1 selects page
    // 3 and "i-1" runs over pages 1 to 3.
    const QList<QString> romans = {QStringLiteral("i"), QStringLiteral("ii"), QStringLiteral("1"), QStringLiteral("2")};
    // Labels containing the range separator. "A-1" must be matched as a whole label before it is
    // split at the hyphen, while "3", which matches no label, falls back to the page number.
    const QList<QString> hyphens = {QStringLiteral("A-1"), QStringLiteral("A-2"), QStringLiteral("B-1")};
    struct Case {
        const char* text;
        int count;
        QList<QString> labels;
        // One bad entry empties the whole result: "1, x" does not yield page 1, and "2-9" of 5
        // pages is rejected rather than cut to 2-5.
        const char* pages;   // 1-based, space separated; empty: nothing valid
    } cases[] = {
        {"3-1", 5, {}, "3 2 1"},
        {"2, 2", 5, {}, "2 2"},
        {"4-", 5, {}, "4 5"},
        {"1-3; 5,,8-", 9, {}, "1 2 3 5 8 9"},
        {" 2 - 4 ", 5, {}, "2 3 4"},
        {"-3", 5, {}, ""},
        {"0", 5, {}, ""},
        {"6", 5, {}, ""},
        {"1, x", 5, {}, ""},
        {"2-9", 5, {}, ""},
        {"", 5, {}, ""},
        {"1", 4, romans, "3"},
        {"II", 4, romans, "2"},
        {"iii", 4, romans, ""},
        {"i-1", 4, romans, "1 2 3"},
        {"A-1", 3, hyphens, "1"},
        {"b-1, a-2", 3, hyphens, "3 2"},
        {"3", 3, hyphens, "3"},
        {"1", 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dump(PrintLayout::pages(listed(QString::fromUtf8(c.text)), c.count, 0, c.labels)),
                  QString::fromUtf8(c.pages));
    }
    PrintOptions all;
    EXPECT_EQ(dump(PrintLayout::pages(all, 3, 1, {})), QStringLiteral("1 2 3"));
    PrintOptions current;
    current.range = 1;
    EXPECT_EQ(dump(PrintLayout::pages(current, 3, 1, {})), QStringLiteral("2"));
    // A current page outside the document is clamped to the nearest end: index 7 of 3 pages gives
    // the last, -2 the first.
    EXPECT_EQ(dump(PrintLayout::pages(current, 3, 7, {})), QStringLiteral("3"));
    EXPECT_EQ(dump(PrintLayout::pages(current, 3, -2, {})), QStringLiteral("1"));
    EXPECT_TRUE(PrintLayout::pages(all, 0, 0, {}).isEmpty());
}

TEST(PrintLayout, OrientationRules)
{
    // Index 0 is portrait and index 1 landscape; a case with page 7 falls outside this list and is
    // expected to be portrait.
    const QList<QSizeF> sizes = {kLetter, QSizeF(792, 612)};
    struct Case {
        // Orientation 1 and 2 force portrait and landscape. With 0 the sizing decides: booklets
        // and 2 or 6 per sheet turn the paper, 4, 9 and 16 do not even for a landscape page, and
        // the other modes follow the first page printed, so {1, 0} is landscape.
        int orientation, sizing, perSheet;
        QList<int> pages;
        bool landscape;
    } cases[] = {
        {1, 4, 2, {0}, false}, {2, 0, 2, {0}, true},   {0, 4, 2, {0}, true},   {0, 3, 2, {0}, true},
        {0, 3, 6, {0}, true},  {0, 3, 4, {1}, false},  {0, 3, 9, {1}, false},  {0, 3, 16, {1}, false},
        {0, 0, 2, {0}, false}, {0, 0, 2, {1, 0}, true}, {0, 5, 2, {1}, true},  {0, 1, 2, {}, false},
        {0, 2, 2, {7}, false},
    };
    for (const Case& c : cases) {
        PrintOptions o;
        o.orientation = c.orientation;
        o.sizing = c.sizing;
        o.perSheet = c.perSheet;
        SCOPED_TRACE(testing::Message() << c.orientation << " " << c.sizing << " " << c.perSheet << " " << dump(c.pages).toStdString());
        EXPECT_EQ(PrintLayout::landscapeFor(o, sizes, c.pages), c.landscape);
    }
}

TEST(PrintLayout, SidesOfEveryMode)
{
    struct Case {
        const char* name;
        int sizing;
        int perSheet;
        // Percent, used by the poster mode; a value of 5 is raised to 10, so a 6000 point wide
        // page becomes 600.
        int tileScale;
        // Millimetres shared by neighbouring tiles. 10 mm is 28.35 points, so tiles on a 576 point
        // wide area advance by 547.65, and a 1224 point wide poster needs three columns.
        double overlap;
        // Looked up by page index; a page without an entry is laid out as letter, so an empty list
        // still gives full results.
        QList<QSizeF> sizes;
        int pages;
        QSizeF area;
        // Derived by hand from the area. Two stacked pages share 756 points with a 6 point gap, so
        // each gets 375; letter scales by 375/792 to 289.77 wide and is centred at x 143.11. A
        // booklet pads to a multiple of four, so 5 pages leave blanks at 6, 7 and 8; a blank fills
        // its whole 378 point half, while a page is inset by 4.
        QStringList sides;
    } cases[] = {
        {"fit enlarges", 0, 2, 100, 10, {QSizeF(288, 360)}, 1, kArea, {"Sheet 1: 1@0,18,576,720"}},
        {"actual size larger than the area", 1, 2, 100, 10, {QSizeF(1000, 1000)}, 1, kArea,
         {"Sheet 1: 1@-212,-122,1000,1000"}},
        {"shrink leaves a small page", 2, 2, 100, 10, {QSizeF(288, 360)}, 1, kArea, {"Sheet 1: 1@144,198,288,360"}},
        {"shrink fits a large page", 2, 2, 100, 10, {QSizeF(1152, 1512)}, 1, kArea, {"Sheet 1: 1@0,0,576,756"}},
        {"a page beyond the sizes is letter", 1, 2, 100, 10, {}, 2, kArea,
         {"Sheet 1: 1@-18,-18,612,792", "Sheet 2: 2@-18,-18,612,792"}},
        {"2 per sheet stacked on portrait", 3, 2, 100, 10, {kLetter, kLetter, kLetter}, 3, kArea,
         {"Sheet 1: 1@143.11,0,289.77,375; 2@143.11,381,289.77,375", "Sheet 2: 3@143.11,0,289.77,375"}},
        {"2 per sheet side by side on landscape", 3, 2, 100, 10, {kLetter, kLetter}, 2, QSizeF(756, 576),
         {"Sheet 1: 1@0,45.35,375,485.29; 2@381,45.35,375,485.29"}},
        {"6 per sheet on portrait is 2 x 3", 3, 6, 100, 10, {}, 6, QSizeF(606, 756),
         {"Sheet 1: 1@54.18,0,191.64,248; 2@360.18,0,191.64,248; 3@54.18,254,191.64,248; "
          "4@360.18,254,191.64,248; 5@54.18,508,191.64,248; 6@360.18,508,191.64,248"}},
        {"booklet of 1", 4, 2, 100, 10, {kLetter}, 1, QSizeF(756, 576),
         {"Front 1: -@0,0,378,576; 1@382,48.59,370,478.82", "Back 1: -@0,0,378,576; -@378,0,378,576"}},
        {"booklet of 5", 4, 2, 100, 10, {}, 5, QSizeF(756, 576),
         {"Front 1: -@0,0,378,576; 1@382,48.59,370,478.82", "Back 1: 2@4,48.59,370,478.82; -@378,0,378,576",
          "Front 2: -@0,0,378,576; 3@382,48.59,370,478.82", "Back 2: 4@4,48.59,370,478.82; 5@382,48.59,370,478.82"}},
        {"booklet of 8", 4, 2, 100, 10, {}, 8, QSizeF(756, 576),
         {"Front 1: 8@4,48.59,370,478.82; 1@382,48.59,370,478.82", "Back 1: 2@4,48.59,370,478.82; 7@382,48.59,370,478.82",
          "Front 2: 6@4,48.59,370,478.82; 3@382,48.59,370,478.82", "Back 2: 4@4,48.59,370,478.82; 5@382,48.59,370,478.82"}},
        {"poster at 100% that fits", 5, 2, 100, 10, {kArea}, 1, kArea, {"Page 1, tile 1 of 1: 1@0,0,576,756"}},
        {"poster with no overlap that fits", 5, 2, 100, 0, {kArea}, 1, kArea, {"Page 1, tile 1 of 1: 1@0,0,576,756"}},
        {"poster at 200%", 5, 2, 200, 10, {kLetter}, 1, kArea,
         {"Page 1, tile 1 of 9: 1@0,0,1224,1584", "Page 1, tile 2 of 9: 1@-547.65,0,1224,1584",
          "Page 1, tile 3 of 9: 1@-1095.31,0,1224,1584", "Page 1, tile 4 of 9: 1@0,-727.65,1224,1584",
          "Page 1, tile 5 of 9: 1@-547.65,-727.65,1224,1584", "Page 1, tile 6 of 9: 1@-1095.31,-727.65,1224,1584",
          "Page 1, tile 7 of 9: 1@0,-1455.31,1224,1584", "Page 1, tile 8 of 9: 1@-547.65,-1455.31,1224,1584",
          "Page 1, tile 9 of 9: 1@-1095.31,-1455.31,1224,1584"}},
        {"tile scale 5 is 10% and overlap -3 mm is none", 5, 2, 5, -3, {QSizeF(6000, 300)}, 1, kArea,
         {"Page 1, tile 1 of 2: 1@0,0,600,30", "Page 1, tile 2 of 2: 1@-576,0,600,30"}},
        {"unknown sizing", 9, 2, 100, 10, {kLetter}, 1, kArea, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintOptions o;
        o.sizing = c.sizing;
        o.perSheet = c.perSheet;
        o.tileScale = c.tileScale;
        o.overlap = c.overlap;
        QStringList sides;
        for (const PrintLayout::Sheet& sheet : PrintLayout::sheets(o, range(c.pages), c.sizes, c.area))
            sides << dump(sheet);
        EXPECT_EQ(sides, c.sides);
    }
}

TEST(PrintLayout, GridsClampsAndEmptyLists)
{
    // 16 per sheet and any unlisted value are 4 x 4: sixteen cells, then the rest.
    for (int per : {16, 5, 0}) {
        SCOPED_TRACE(per);
        PrintOptions o;
        o.sizing = 3;
        o.perSheet = per;
        const QList<PrintLayout::Sheet> sides = PrintLayout::sheets(o, range(17), {}, kArea);
        // Must stop the test on a mismatch, since the lines below index both sides.
        ASSERT_EQ(sides.size(), 2);
        EXPECT_EQ(sides.at(0).cells.size(), 16);
        EXPECT_EQ(sides.at(1).cells.size(), 1);
        EXPECT_EQ(sides.at(1).label, QStringLiteral("Sheet 2"));
        // The sixteenth cell is bottom right. Three 6 point gaps leave 558 of the width, so a
        // column is 139.5 wide and the centre lies half of that, 558/8, from the right edge.
        const QRectF last = sides.at(0).cells.at(15).rect;
        EXPECT_NEAR(last.center().x(), 576 - (576 - 18) / 8.0, 1e-9);
        EXPECT_NEAR(last.center().y(), 756 - (756 - 18) / 8.0, 1e-9);
    }

    // 2000 % and 50 mm are the limits of the poster.
    PrintOptions huge;
    huge.sizing = 5;
    huge.tileScale = 5000;
    huge.overlap = 60;
    PrintOptions limit = huge;
    limit.tileScale = 2000;
    limit.overlap = 50;
    const QList<PrintLayout::Sheet> a = PrintLayout::sheets(huge, {0}, {kLetter}, kArea);
    const QList<PrintLayout::Sheet> b = PrintLayout::sheets(limit, {0}, {kLetter}, kArea);
    // Equal sizes are required before the loop, which indexes both lists with one counter.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.size(), 28 * 26);   // 12240 x 15840 points in steps of 434.27 x 614.27
    // A stride of 97 samples eight of the 728 tiles, in differing rows and columns.
    for (qsizetype i = 0; i < a.size(); i += 97)
        EXPECT_EQ(dump(a.at(i)), dump(b.at(i)));

    // With no pages, each of the six sizing modes gives no sides, so a booklet does not pad
    // nothing into a blank sheet.
    for (int sizing = 0; sizing < 6; ++sizing) {
        PrintOptions o;
        o.sizing = sizing;
        EXPECT_TRUE(PrintLayout::sheets(o, {}, {kLetter}, kArea).isEmpty()) << sizing;
    }
}

} // namespace
