#include "OfficeExport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace OfficeExport;

namespace {

using Rows = QList<QMap<int, QString>>;

Word word(const char* text, double x, double y, double width, double height = 10)
{
    return Word {QString::fromUtf8(text), QRectF(x, y, width, height)};
}

QMap<int, QString> row(std::initializer_list<std::pair<int, const char*>> cells)
{
    QMap<int, QString> out;
    for (const auto& [column, text] : cells)
        out.insert(column, QString::fromUtf8(text));
    return out;
}

QString show(const Rows& rows)
{
    QStringList lines;
    for (const auto& r : rows) {
        QStringList cells;
        for (auto it = r.cbegin(); it != r.cend(); ++it)
            cells.append(QStringLiteral("%1:%2").arg(it.key()).arg(it.value()));
        lines.append(cells.join(QStringLiteral(" | ")));
    }
    return lines.join(u'\n');
}

// A block of `count` rows of two columns, A from 100 to 140 and B from 200 to 250, one row
// below the other.
QList<Word> twoColumns(int count, double top = 100)
{
    QList<Word> words;
    for (int i = 0; i < count; ++i) {
        words.append(word("a", 100, top + 14 * i, 40));
        words.append(word("b", 200, top + 14 * i, 50));
    }
    return words;
}

struct Case {
    const char* what;
    QList<Word> words;
    Rows rows;
    QList<double> widths;
};

QList<Case> cases()
{
    QList<Case> out;

    out.append({"no words", {}, {}, {}});

    out.append({"running text only",
                {word("The", 72, 100, 20), word("quick", 95, 100, 30), word("fox", 72, 114, 20),
                 word("jumps", 95, 114.5, 30)},
                {row({{0, "The quick"}}), row({{0, "fox jumps"}})},
                {40}});

    out.append({"a single word far from everything", {word("Lonely", 500, 300, 40)}, {row({{0, "Lonely"}})}, {40}});

    out.append({"a gap of exactly 0.9 heights", {word("a", 72, 100, 30), word("b", 111, 100, 30)},
                {row({{0, "a b"}})}, {40}});
    out.append({"a gap just over 0.9 heights", {word("a", 72, 100, 30), word("b", 111.01, 100, 30)},
                {row({{0, "a"}, {1, "b"}})}, {40, 40}});

    // Words in the same row whose centres differ by less than half the smaller height.
    out.append({"a row despite uneven baselines",
                {word("a", 72, 100, 30), word("b", 150, 104.9, 30), word("c", 250, 100, 30, 20)},
                {row({{0, "a"}, {1, "b"}, {2, "c"}})}, {54.5, 89, 64.5}});

    // Words ending at g + 10 and starting at g + 13 or g + 14 (heights 3, so that 3 points are a
    // wide gap).
    out.append({"two uncovered points: no boundary",
                {word("a", 100, 100, 10, 3), word("b", 113, 100, 50, 3), word("c", 100, 110, 10, 3),
                 word("d", 113, 110, 50, 3)},
                {row({{0, "a b"}}), row({{0, "c d"}})}, {63}});
    out.append({"three uncovered points: a boundary at g + 12.5",
                {word("a", 100, 100, 10, 3), word("b", 114, 100, 50, 3), word("c", 100, 110, 10, 3),
                 word("d", 114, 110, 50, 3)},
                {row({{0, "a"}, {1, "b"}}), row({{0, "c"}, {1, "d"}})}, {40, 51.5}});

    // One row of a block carries a word across the gutter between the columns: with nine rows it
    // hides the gutter, from ten rows on it is tolerated.
    for (const int count : {9, 10}) {
        QList<Word> words = twoColumns(count);
        words[0] = word("x", 100, 100, 8);
        words[1] = word("across", 95 + 30, 100, 105);
        Rows rows;
        if (count == 9) {
            rows.append(row({{0, "x across"}}));
            for (int i = 1; i < count; ++i)
                rows.append(row({{0, "a b"}}));
            out.append({"a crossing word in nine rows", words, rows, {150}});
        } else {
            rows.append(row({{0, "x"}, {1, "across"}}));
            for (int i = 1; i < count; ++i)
                rows.append(row({{0, "a"}, {1, "b"}}));
            out.append({"a crossing word in ten rows", words, rows, {70.5, 79.5}});
        }
    }

    // In a block of ten rows a lone word left of every other one and a lone word right of every
    // other one are both tolerated, and neither the open left strip nor the open right strip
    // becomes a boundary.
    {
        QList<Word> words = twoColumns(10);
        words.append(word("L", 50, 100, 10));
        words.append(word("R", 400, 100 + 14 * 9, 20));
        Rows rows;
        rows.append(row({{0, "L a"}, {1, "b"}}));
        for (int i = 1; i < 9; ++i)
            rows.append(row({{0, "a"}, {1, "b"}}));
        rows.append(row({{0, "a"}, {1, "b R"}}));
        out.append({"open strips at both ends", words, rows, {120.5, 249.5}});
    }

    // Raw columns A (100-140), Y (200-240) and X: X never shares a row with Y and starts less
    // than 72 points right of Y, so they are one column; its width is Y's, the wider, not both.
    out.append({"close columns that never share a row merge",
                {word("a1", 100, 100, 40), word("x1", 300, 100, 40), word("a2", 100, 114, 40),
                 word("y2", 200, 114, 40)},
                {row({{0, "a1"}, {1, "x1"}}), row({{0, "a2"}, {1, "y2"}})}, {70.5, 100}});
    out.append({"close columns sharing one row stay apart",
                {word("a1", 100, 100, 40), word("x1", 300, 100, 40), word("a2", 100, 114, 40),
                 word("y2", 200, 114, 40), word("a3", 100, 128, 40), word("y3", 200, 128, 40),
                 word("x3", 300, 128, 40)},
                {row({{0, "a1"}, {2, "x1"}}), row({{0, "a2"}, {1, "y2"}}), row({{0, "a3"}, {1, "y3"}, {2, "x3"}})},
                {70.5, 100, 69.5}});
    out.append({"columns 72 points apart stay apart",
                {word("a1", 100, 100, 40), word("x1", 312, 100, 40), word("a2", 100, 114, 40),
                 word("y2", 200, 114, 40)},
                {row({{0, "a1"}, {2, "x1"}}), row({{0, "a2"}, {1, "y2"}})}, {70.5, 106, 75.5}});

    // A table row between lines of text is a block of its own.
    out.append({"one table row between text",
                {word("Our", 72, 100, 20), word("prices", 95, 100, 35), word("Name", 72, 114, 30),
                 word("Qty", 200, 114, 20), word("Thank", 72, 128, 30), word("you", 105, 128, 20)},
                {row({{0, "Our prices"}}), row({{0, "Name"}, {1, "Qty"}}), row({{0, "Thank you"}})},
                {79.5, 68.5}});

    // Widths are kept per column over the whole page: the widest block wins.
    out.append({"the widest block gives the width",
                {word("a", 100, 100, 20), word("b", 200, 100, 20), word("between", 72, 114, 40),
                 word("c", 100, 128, 20), word("d", 400, 128, 20)},
                {row({{0, "a"}, {1, "b"}}), row({{0, "between"}}), row({{0, "c"}, {1, "d"}})},
                {160.5, 159.5}});

    // A word drawn far off the page: the block would be a billion points wide.
    out.append({"a block wider than 100,000 points",
                {word("near", 72, 100, 30), word("far", 1e9, 100, 30), word("plain", 72, 110, 30),
                 word("next", 72, 120, 30), word("row", 150, 120, 30)},
                {row({{0, "near far"}}), row({{0, "plain"}}), row({{0, "next"}, {1, "row"}})}, {54.5, 53.5}});

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    out.append({"boxes that are not finite", {word("nan", nan, 100, 30), word("inf", 72, 100, inf), word("ok", 72, 100, 30)},
                {row({{0, "ok"}})}, {40}});
    return out;
}

TEST(TableOf, RowsCellsAndWidths)
{
    for (const Case& c : cases()) {
        QList<double> widths {1, 2, 3};
        const Rows rows = tableOf(c.words, &widths);
        EXPECT_EQ(show(rows), show(c.rows)) << c.what;
        // Element by element: Qt's own comparison hands memcmp a null pointer for an empty list.
        EXPECT_THAT(widths, ::testing::ElementsAreArray(c.widths)) << c.what;
        // The widths are optional.
        EXPECT_EQ(show(tableOf(c.words, nullptr)), show(c.rows)) << c.what;
    }
}

// The input order of the words does not matter.
TEST(TableOf, OrderOfWordsIsTheirPlace)
{
    QList<Word> words = twoColumns(4);
    std::reverse(words.begin(), words.end());
    const Rows rows = tableOf(words, nullptr);
    ASSERT_EQ(rows.size(), 4);
    for (const auto& r : rows)
        EXPECT_EQ(r, row({{0, "a"}, {1, "b"}}));
}

// A line of words placed left to right on the page reads in its own direction: a right-to-left
// line from its right end, a run of the other direction inside a line (numbers between its words
// with it) in its own, numbers and signs at a line's end in the line's direction.
TEST(TableOf, RightToLeftLinesReadFromTheRight)
{
    const struct {
        std::vector<const char*> placed;   // left to right, 4 points apart
        const char* read;
    } cases[] = {
        {{"עולם", "שלום"}, "שלום עולם"},
        {{"2024", "עד", "שקלים", "250", "הוא", "המחיר"}, "המחיר הוא 250 שקלים עד 2024"},
        {{"بالعالم", "مرحبا"}, "مرحبا بالعالم"},
        {{"עולם", "Qt", "6", "with", "שלום"}, "שלום Qt 6 with עולם"},
        {{"see", "עולם", "שלום", "now"}, "see שלום עולם now"},
        {{"see", "שלום"}, "see שלום"},
        {{"Hello", "world", "1", "2"}, "Hello world 1 2"},
    };
    for (const auto& c : cases) {
        QList<Word> words;
        double x = 72;
        for (const char* text : c.placed) {
            words.append(word(text, x, 100, 30));
            x += 34;
        }
        EXPECT_EQ(tableOf(words, nullptr), Rows {row({{0, c.read}})}) << c.read;
    }
}

} // namespace
