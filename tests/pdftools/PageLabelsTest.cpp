/*
 * Checks how page numbers are formatted, how label ranges expand to one label per page, and how
 * ranges are rewritten when pages are deleted, inserted, reordered or relabelled. Page indexes are
 * 0-based, and a range runs until the first page of the next one. Most tests walk a table whose
 * rows are named by SCOPED_TRACE. The editing tests often compare both the new ranges and the
 * labels they expand to, so that ranges which look plausible but number wrongly are caught.
 */
#include "PageLabels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>


namespace {

using Ranges = QList<LabelRange>;
using Labels = QList<QString>;

// With the defaults, range(2, 'D') means decimal numbers from page index 2 on, counting from 1
// without a prefix. Style 0 shows the prefix alone.
LabelRange range(int first, char style, const char* prefix = "", int start = 1)
{
    return LabelRange{first, style, QString::fromUtf8(prefix), start};
}

Labels labels(std::initializer_list<const char*> texts)
{
    Labels out;
    for (const char* t : texts)
        out.append(QString::fromUtf8(t));
    return out;
}

TEST(PageLabels, FormatsEveryStyle)
{
    // Decimal prints zero and negative numbers as they are, while Roman and letters treat anything
    // below 1 as 1. Letters repeat instead of carrying: 27 is "aa", 28 is "bb", and 53 = 2 * 26 +
    // 1 is "aaa". Style 0 and an unknown style give no text.
    const struct {
        char style;
        int n;
        const char* text;
    } cases[] = {
        {'D', 0, "0"},          {'D', -3, "-3"},         {'D', 42, "42"},
        {'r', 1994, "mcmxciv"}, {'R', 1994, "MCMXCIV"},  {'R', 0, "I"},        {'r', -7, "i"},
        {'r', 4, "iv"},         {'r', 49, "xlix"},       {'r', 4000, "mmmm"},
        {'a', 1, "a"},          {'a', 26, "z"},          {'a', 27, "aa"},      {'a', 28, "bb"},
        {'a', 53, "aaa"},       {'A', 27, "AA"},         {'A', 0, "A"},
        {0, 5, ""},             {'x', 5, ""},
    };
    for (const auto& c : cases) {
        // Style 0 is shown as the character '0', since a NUL byte would otherwise end up in the
        // trace text.
        SCOPED_TRACE(std::string(1, c.style ? c.style : '0') + " " + std::to_string(c.n));
        EXPECT_EQ(PageLabels::format(c.style, c.n), QString::fromUtf8(c.text));
    }
}

TEST(PageLabels, HugeNumbersStayBounded)
{
    // 100000 in Roman is 100 times "m", and two billion gives no more than that. For letters only
    // the upper limit is checked, 100000 / 26 + 1 = 3847 characters.
    EXPECT_EQ(PageLabels::format('r', 100000), QString(100, QLatin1Char('m')));
    EXPECT_EQ(PageLabels::format('R', 2000000000), QString(100, QLatin1Char('M')));
    EXPECT_LE(PageLabels::format('a', 2147483647).size(), 100000 / 26 + 1);
    // A start near the top of int on a long range must not wrap into negative numbers.
    const Labels l = PageLabels::labelsFor({range(0, 'D', "", 2147483646)}, 4);
    // An ASSERT, because a shorter list would make the indexing below run past its end.
    ASSERT_EQ(l.size(), 4);
    EXPECT_EQ(l[1], QStringLiteral("2147483647"));
    // Page 1 already carries the largest int, so pages 2 and 3 lie beyond it. Their exact text is
    // left open; they just must not turn negative.
    EXPECT_FALSE(l[3].startsWith(QLatin1Char('-')));
}

TEST(PageLabels, LabelsForEachPage)
{
    // An empty list gives no labels at all, but a list whose ranges all miss the document still
    // numbers its pages 1, 2. Pages before the first range count from 1 on their own: with a range
    // at index 2, pages 0 and 1 read "1" and "2" and the range starts afresh.
    const struct {
        const char* name;
        Ranges ranges;
        int pages;
        Labels expected;
    } cases[] = {
        {"no ranges give no labels", {}, 10, {}},
        {"lower Roman", {range(0, 'r')}, 3, labels({"i", "ii", "iii"})},
        {"pages before the first range are numbered", {range(2, 'D', "A-")}, 4, labels({"1", "2", "A-1", "A-2"})},
        {"prefix only", {range(0, 0, "Cover"), range(1, 'D', "", 1)}, 3, labels({"Cover", "1", "2"})},
        {"start carries on", {range(0, 'r'), range(2, 'D', "", 5)}, 4, labels({"i", "ii", "5", "6"})},
        {"out-of-document ranges ignored", {range(0, 'a'), range(7, 'D')}, 3, labels({"a", "b", "c"})},
        {"unsorted input", {range(2, 'A'), range(0, 'r')}, 4, labels({"i", "ii", "A", "B"})},
        {"ranges only outside the document", {range(9, 'r')}, 2, labels({"1", "2"})},
        {"zero pages", {range(0, 'r')}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageLabels::labelsFor(c.ranges, c.pages), c.expected);
    }
}

TEST(PageLabels, Normalizes)
{
    // A normalized list is sorted, has one range per first page and none outside the document.
    // Index 0 is the exception, being kept even with zero pages. When two ranges share a first
    // page, the whole later one counts, with its style, prefix and start.
    const struct {
        const char* name;
        Ranges ranges;
        int pages;
        Ranges expected;
    } cases[] = {
        {"sorted, the later of a shared first page wins",
         {range(5, 'D'), range(0, 'r'), range(5, 'A')}, 10, {range(0, 'r'), range(5, 'A')}},
        {"the winner takes the place of the first",
         {range(3, 'D', "x"), range(1, 'r'), range(3, 'a', "y", 4)}, 10, {range(1, 'r'), range(3, 'a', "y", 4)}},
        {"beyond the last page dropped", {range(0, 'r'), range(12, 'D')}, 10, {range(0, 'r')}},
        {"negative dropped", {range(-1, 'r'), range(1, 'D')}, 3, {range(1, 'D')}},
        {"page 0 kept without pages", {range(0, 'r'), range(1, 'D')}, 0, {range(0, 'r')}},
        {"empty", {}, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageLabels::normalized(c.ranges, c.pages), c.expected);
    }
}

TEST(PageLabels, AfterDelete)
{
    // A range that loses its first pages keeps its start number: with {1, 2} deleted from 5 pages,
    // old page 3 moves to index 1 and reads "p7", although old page 2 had that label before. A
    // range left without pages disappears, and later ones move down by the number of pages deleted
    // before them, so in the second row index 4 becomes 2.
    const struct {
        const char* name;
        Ranges ranges;
        QList<int> deleted;
        int pages;
        Ranges expected;
        Labels labels; // of the remaining pages
    } cases[] = {
        {"first page of a range", {range(0, 'r')}, {0}, 3, {range(0, 'r')}, labels({"i", "ii"})},
        {"whole range dropped, next one moves down",
         {range(0, 'r'), range(2, 'D', "", 1), range(4, 'A')}, {2, 3}, 6,
         {range(0, 'r'), range(2, 'A')}, labels({"i", "ii", "A", "B"})},
        {"range begins at its first surviving page",
         {range(0, 'r'), range(2, 'D', "p", 7)}, {1, 2}, 5, {range(0, 'r'), range(1, 'D', "p", 7)},
         labels({"i", "p7", "p8"})},
        {"every page", {range(0, 'r'), range(1, 'D')}, {0, 1}, 2, {}, {}},
        {"deleted indexes outside the document ignored", {range(0, 'r'), range(2, 'D')}, {-1, 1, 9}, 3,
         {range(0, 'r'), range(1, 'D')}, labels({"i", "1"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ranges after = PageLabels::afterDelete(c.ranges, c.deleted, c.pages);
        EXPECT_EQ(after, c.expected);
        // Counts only indexes inside the document: {-1, 1, 9} of 3 pages leaves 2. A row must not
        // list a page twice, as it would be subtracted twice.
        int remaining = c.pages;
        for (int p : c.deleted)
            remaining -= (p >= 0 && p < c.pages) ? 1 : 0;
        EXPECT_EQ(PageLabels::labelsFor(after, remaining), c.labels);
    }
}

TEST(PageLabels, AfterInsert)
{
    // The arguments are the index to insert before and the number of pages. Inserting at 3,
    // exactly where the second range begins, pushes that range to 5, so the new pages continue the
    // range before it. Inserting at 4 falls inside the range and moves nothing. A range at index 0
    // stays put, but one at index 1 moves to 3 when two pages go in at 0.
    const Ranges ranges{range(0, 'r'), range(3, 'D')};
    EXPECT_EQ(PageLabels::afterInsert(ranges, 0, 2), (Ranges{range(0, 'r'), range(5, 'D')}));
    EXPECT_EQ(PageLabels::afterInsert(ranges, 3, 2), (Ranges{range(0, 'r'), range(5, 'D')}));
    EXPECT_EQ(PageLabels::afterInsert(ranges, 4, 2), ranges);
    EXPECT_EQ(PageLabels::afterInsert({range(1, 'r')}, 0, 2), (Ranges{range(3, 'r')}));
    // Not normalized: the order given stays.
    EXPECT_EQ(PageLabels::afterInsert({range(4, 'D'), range(1, 'r')}, 2, 1), (Ranges{range(5, 'D'), range(1, 'r')}));
    EXPECT_EQ(PageLabels::afterInsert({}, 0, 3), Ranges{});
    // Pages inserted at the front take the first numbers of the first range.
    EXPECT_EQ(PageLabels::labelsFor(PageLabels::afterInsert(ranges, 0, 1), 5), labels({"i", "ii", "iii", "iv", "1"}));
}

TEST(PageLabels, AfterReorderCarriesLabelsWithPages)
{
    // The order lists the old index for each new position. The old labels i, ii, 1, 2 under {2, 3,
    // 0, 1} become 1, 2, i, ii, which two ranges can express.
    const Ranges ranges{range(0, 'r'), range(2, 'D')};
    const Ranges moved = PageLabels::afterReorder(ranges, {2, 3, 0, 1});
    EXPECT_EQ(moved, (Ranges{range(0, 'D'), range(2, 'r')}));

    // P-1, P-2, P-3 become P-2, P-1, P-3. No page continues the count of the one before it, so
    // each needs a range of its own with an explicit start.
    const Ranges swapped = PageLabels::afterReorder({range(0, 'D', "P-")}, {1, 0, 2});
    EXPECT_EQ(PageLabels::labelsFor(swapped, 3), labels({"P-2", "P-1", "P-3"}));
    EXPECT_EQ(swapped, (Ranges{range(0, 'D', "P-", 2), range(1, 'D', "P-", 1), range(2, 'D', "P-", 3)}));

    // Prefix-only pages join whatever their numbers were; an index outside the document reads 1.
    EXPECT_EQ(PageLabels::afterReorder({range(0, 0, "X")}, {1, 0}), (Ranges{range(0, 0, "X", 2)}));
    EXPECT_EQ(PageLabels::afterReorder({range(0, 'r')}, {0, 7}), (Ranges{range(0, 'r'), range(1, 'D')}));
}

TEST(PageLabels, WithSection)
{
    // The section's own first page is ignored in favour of the `first` argument, as the 99 in the
    // first row shows. Pages after the section keep the numbers they had: with pages 1 and 2
    // relabelled, page 3 still reads "4", so a new range with start 4 is added there. `first` is
    // limited to the last page and `last` is raised to `first`, so 2 to 0 relabels page 2 alone.
    const struct {
        const char* name;
        Ranges ranges;
        int first;
        int last;
        LabelRange section;
        int pages;
        Ranges expected;
        Labels labels;
    } cases[] = {
        {"middle of an unlabelled document", {}, 1, 2, range(99, 'r'), 5,
         {range(0, 'D'), range(1, 'r'), range(3, 'D', "", 4)}, labels({"1", "i", "ii", "4", "5"})},
        {"start of 0 or below counts from 1", {}, 0, 1, range(0, 'D', "S", -4), 3,
         {range(0, 'D', "S"), range(2, 'D', "", 3)}, labels({"S1", "S2", "3"})},
        {"first beyond the last page relabels the last", {}, 9, 12, range(0, 'A'), 3,
         {range(0, 'D'), range(2, 'A')}, labels({"1", "2", "A"})},
        {"last before first becomes first", {range(0, 'r')}, 2, 0, range(0, 'D', "", 1), 4,
         {range(0, 'r'), range(2, 'D'), range(3, 'r', "", 4)}, labels({"i", "ii", "1", "iv"})},
        {"a section that continues its neighbour merges", {range(0, 'r')}, 2, 3, range(0, 'r', "", 3), 4,
         {range(0, 'r')}, labels({"i", "ii", "iii", "iv"})},
        {"no pages", {range(0, 'r')}, 0, 0, range(0, 'D'), 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ranges out = PageLabels::withSection(c.ranges, c.first, c.last, c.section, c.pages);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(PageLabels::labelsFor(out, c.pages), c.labels);
    }
}

} // namespace
