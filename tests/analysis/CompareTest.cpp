/*
 * Checks the comparison of two documents on small pages and images built in memory. The helpers
 * turn a text into words with fixed boxes and paint single cells of a white rendering, so the
 * expected rectangles can be worked out by hand from those positions. Edit scripts are checked
 * against expected lists and, for random input, against a separately computed longest common
 * subsequence. Later tests go on to page alignment, box merging, whole results and the report
 * layout. Edits and changes are numbered differently: an edit's op is 0 for kept, 1 for inserted
 * and 2 for deleted, while a change's kind starts with 0 for inserted.
 */
#include "Compare.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Script = QList<CompareEdit>;

// Splitting an empty text would give one empty word, so it is turned into an empty list; the cases
// with no words on a side depend on this.
QList<QString> words(const QString& text)
{
    return text.isEmpty() ? QList<QString>() : text.split(QLatin1Char(' '));
}

// Entries are all different within a list, and lists with the prefixes "old" and "new" share none.
QList<QString> numbered(const QString& prefix, int count)
{
    QList<QString> list;
    for (int i = 0; i < count; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

// The script of the fallback: every old entry deleted, then every new one inserted, with nothing
// kept even where entries are equal. An index of -1 marks the side an edit does not touch.
Script replaceAll(int oldCount, int newCount)
{
    Script script;
    for (int i = 0; i < oldCount; ++i)
        script.append({2, i, -1});
    for (int j = 0; j < newCount; ++j)
        script.append({1, -1, j});
    return script;
}

int edits(const Script& script)
{
    int count = 0;
    for (const CompareEdit& edit : script)
        count += edit.op != 0;
    return count;
}

// Walking the script visits every index of each list once, in order, and equal entries match.
void expectValid(const Script& script, const QList<QString>& a, const QList<QString>& b)
{
    // i and j are the next index due on each side. A failed ASSERT leaves only this helper, so the
    // calling test goes on to its own checks.
    int i = 0, j = 0;
    for (const CompareEdit& e : script) {
        if (e.op == 0) {
            ASSERT_EQ(e.oldIndex, i);
            ASSERT_EQ(e.newIndex, j);
            ASSERT_EQ(a.at(i), b.at(j));
            ++i, ++j;
        } else if (e.op == 2) {
            ASSERT_EQ(e.oldIndex, i++);
            ASSERT_EQ(e.newIndex, -1);
        } else {
            ASSERT_EQ(e.op, 1);
            ASSERT_EQ(e.oldIndex, -1);
            ASSERT_EQ(e.newIndex, j++);
        }
    }
    // Without these two checks a script that stops early would pass.
    EXPECT_EQ(i, a.size());
    EXPECT_EQ(j, b.size());
}

// The usual table for the longest common subsequence, reduced to two rows. Column 0 stays 0 in
// both, which stands for an empty prefix.
int lcs(const QList<QString>& a, const QList<QString>& b)
{
    std::vector<int> row(b.size() + 1, 0), prev(b.size() + 1, 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j)
            row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
        std::swap(row, prev);
    }
    // The swap at the end of each round leaves the finished row in prev. With an empty `a` no
    // round runs and prev still holds zeros, which is the right answer.
    return prev[b.size()];
}

CompareWord word(const QString& text, double x, double y, double w = 20, double h = 10)
{
    return {text, QRectF(x, y, w, h)};
}

// A page whose words stand on one line each ten points apart, 20 x 10 points each.
Compare::PageData page(const QString& text, QSizeF size = QSizeF(612, 792))
{
    Compare::PageData data;
    data.size = size;
    // "a b c" puts its words at x 72, 102 and 132, all at y 72. Tests with expected rectangles or
    // overlaps are worked out from these positions, so a change here breaks them.
    double x = 72;
    for (const QString& w : words(text)) {
        data.words.append(word(w, x, 72));
        x += 30;
    }
    return data;
}

// The default image holds 25 x 25 cells of the size that paintCell fills.
QImage white(int w = 100, int h = 100)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Sets the 4 x 4 pixel cell (col, row) to `grey` in every colour byte.
void paintCell(QImage* image, int col, int row, int grey = 0)
{
    // Cell (5, 5) covers the pixels 20 to 23 in both directions. setPixel needs them to lie within
    // the image.
    for (int y = row * 4; y < row * 4 + 4; ++y)
        for (int x = col * 4; x < col * 4 + 4; ++x)
            image->setPixel(x, y, qRgb(grey, grey, grey));
}

} // namespace

TEST(CompareDiff, PlainCases)
{
    struct Case {
        const char* name;
        QString oldText, newText;
        // Each edit reads op, old index, new index. The exact list is compared, so the order
        // counts too: where a word is replaced, its deletions come before the insertions.
        Script expected;
    } cases[] = {
        {"both empty", "", "", {}},
        {"k insertions", "", "x y z", {{1, -1, 0}, {1, -1, 1}, {1, -1, 2}}},
        {"k deletions", "x y", "", {{2, 0, -1}, {2, 1, -1}}},
        {"identical", "a b c", "a b c", {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}},
        {"a against b", "a", "b", {{2, 0, -1}, {1, -1, 0}}},
        {"case-sensitive", "Word", "word", {{2, 0, -1}, {1, -1, 0}}},
        {"replaced in the middle, deletions first", "a b c", "a x y c",
         {{0, 0, 0}, {2, 1, -1}, {1, -1, 1}, {1, -1, 2}, {0, 2, 3}}},
        {"inserted at the front", "b c", "a b c", {{1, -1, 0}, {0, 0, 1}, {0, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Compare::diffWords(words(c.oldText), words(c.newText)), c.expected);
    }
}

// Against the longest common subsequence: the script is valid and has the fewest edits.
TEST(CompareDiff, ShortestScriptOnRandomLists)
{
    // The fixed seed gives the same 300 pairs of lists on each run, so the round number in a
    // failure is enough to find the case again.
    QRandomGenerator random(78);
    for (int round = 0; round < 300; ++round) {
        QList<QString> a, b;
        // Two to six letters for lists of 0 to 29 entries: so few letters repeat often and leave
        // many scripts of equal length to choose from. Only the number of edits is compared, not
        // which of those scripts came out.
        const int alphabet = 2 + int(random.bounded(5));
        for (int i = int(random.bounded(30)); i > 0; --i)
            a.append(QString(QChar('a' + int(random.bounded(alphabet)))));
        for (int i = int(random.bounded(30)); i > 0; --i)
            b.append(QString(QChar('a' + int(random.bounded(alphabet)))));
        const Script script = Compare::diffWords(a, b);
        SCOPED_TRACE(round);
        expectValid(script, a, b);
        // Each kept entry saves one deletion and one insertion. Lists of 5 and 4 entries with 3 in
        // common need 5 + 4 - 6 = 3 edits.
        EXPECT_EQ(edits(script), a.size() + b.size() - 2 * lcs(a, b));
    }
}

// Each side has its own distinct words, so a script that keeps only the shared last word has twice
// `distinct` edits. The budgets in the table agree with the square of the edits times four bytes:
// 4,096 x 4,096 x 4 is 64 MiB, and 4 x 4 x 4 is the small budget of 64.
TEST(CompareDiff, LongScriptsFallBack)
{
    struct Case {
        const char* name;
        int distinct;     // distinct words on each side before the shared last word
        qint64 budget;
        bool exact;
    } cases[] = {
        // 4,096 edits fill the 64 MiB trace exactly; 4,098 pass it.
        {"at the default budget", 2048, Compare::kDiffTraceBudget, true},
        {"past the default budget", 2049, Compare::kDiffTraceBudget, false},
        // Beyond 20,001 edits nothing is searched whatever the budget.
        {"past 20,001 edits", 10001, Compare::kDiffTraceBudget, false},
        // A budget of 16 entries holds four passes.
        {"small budget, four edits", 2, 16 * 4, true},
        {"small budget, six edits", 3, 16 * 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QString> a = numbered("old", c.distinct);
        QList<QString> b = numbered("new", c.distinct);
        // The shared last word tells the two outcomes apart: an exact script ends by keeping it,
        // while the fallback deletes and inserts it like the rest.
        a.append("same");
        b.append("same");
        const Script script = Compare::diffWords(a, b, c.budget);
        if (c.exact) {
            expectValid(script, a, b);
            EXPECT_EQ(edits(script), 2 * c.distinct);
            EXPECT_EQ(script.last(), (CompareEdit{0, c.distinct, c.distinct}));
        } else {
            // Both lists hold `distinct` + 1 words, and the fallback must list the shared one on
            // both sides as well.
            EXPECT_EQ(script, replaceAll(int(a.size()), int(b.size())));
        }
    }
}

TEST(CompareAlign, Cases)
{
    using Pairs = QList<std::pair<int, int>>;
    // A page with neither words nor a rendering, so there is nothing to judge it by.
    const Compare::PageData wordless;
    struct Case {
        const char* name;
        QList<Compare::PageData> oldPages, newPages;
        // Each pair is an old and a new page index, with -1 where a page has no partner. Pairs
        // come in reading order, and the order is part of what is checked.
        Pairs expected;
    } cases[] = {
        {"no pages", {}, {}, {}},
        {"three new pages", {}, {page("a"), page("b"), page("c")}, {{-1, 0}, {-1, 1}, {-1, 2}}},
        {"old pages only", {page("a"), page("b")}, {}, {{0, -1}, {1, -1}}},
        // The tie in the last cell takes the deletion, so the inserted page comes first.
        {"words against no words", {page("a")}, {wordless}, {{-1, 0}, {0, -1}}},
        {"page inserted in the middle", {page("one two"), page("three four"), page("five six")},
         {page("one two"), page("new page"), page("three four"), page("five six")},
         {{0, 0}, {-1, 1}, {1, 2}, {2, 3}}},
        {"page deleted", {page("one two"), page("three four"), page("five six")},
         {page("one two"), page("five six")}, {{0, 0}, {1, -1}, {2, 1}}},
        {"wordless without renderings pair at 0.5", {wordless, wordless}, {wordless, wordless}, {{0, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Compare::alignPages(c.oldPages, c.newPages), c.expected);
    }
}

TEST(CompareAlign, WordlessPagesByThumbnail)
{
    Compare::PageData light, alsoLight, dark, thumbOnly;
    light.image = white();
    // Another size on purpose: thumbnails are a fixed 32 x 32, so two white pages are alike
    // whatever the size of their renderings.
    alsoLight.image = white(120, 90);
    dark.image = white();
    dark.image.fill(Qt::black);
    // A record that keeps only the thumbnail compares like one that keeps the rendering.
    thumbOnly.thumb = Compare::thumbnail(white());
    EXPECT_DOUBLE_EQ(Compare::similarity(light, alsoLight), 1.0);
    EXPECT_DOUBLE_EQ(Compare::similarity(light, dark), 0.0);
    // With a rendering on one side only there is nothing to compare, and the result is the middle
    // value instead of a mismatch.
    EXPECT_DOUBLE_EQ(Compare::similarity(light, Compare::PageData()), 0.5);
    EXPECT_DOUBLE_EQ(Compare::similarity(thumbOnly, light), 1.0);
    EXPECT_EQ(Compare::thumbnail(white()).size(), QSize(32, 32));
    EXPECT_EQ(Compare::thumbnail(white()).format(), QImage::Format_Grayscale8);

    using Pairs = QList<std::pair<int, int>>;
    EXPECT_EQ(Compare::alignPages({light}, {alsoLight}), (Pairs{{0, 0}}));
    // At similarity 0 the pages stay apart and are reported as one inserted and one deleted page.
    EXPECT_EQ(Compare::alignPages({light}, {dark}), (Pairs{{-1, 0}, {0, -1}}));
}

TEST(CompareAlign, Similarity)
{
    // The same words in another order count as fully alike; only how often each occurs matters.
    EXPECT_DOUBLE_EQ(Compare::similarity(page("a b c d"), page("d c b a")), 1.0);
    // One "a" and one "b" are common to both sides, which makes 2 shared words: twice that over
    // the 3 + 3 words in all is 2/3.
    EXPECT_DOUBLE_EQ(Compare::similarity(page("a a b"), page("a b b")), 2.0 * 2 / 6);
    // Words against no words gives 0, not the 0.5 of two pages that both lack words.
    EXPECT_DOUBLE_EQ(Compare::similarity(page("a"), Compare::PageData()), 0.0);
    EXPECT_DOUBLE_EQ(Compare::similarity(page("x y"), page("z")), 0.0);
}

// Expected boxes are the union of a line's words grown by 1 on each side: x 10 to 70 and y 10 to
// 21 become 9, 9, 62, 13. The limit for a gap is three heights, here 30: a word starting at 59 is
// 29 from the previous one and joins it, one at 61 is 31 away and starts a new box.
TEST(CompareMerge, WordBoxes)
{
    struct Case {
        const char* name;
        QList<QRectF> boxes;
        QList<QRectF> expected;
    } cases[] = {
        {"one line", {{10, 10, 20, 10}, {35, 10, 20, 10}, {60, 11, 10, 10}}, {{9, 9, 62, 13}}},
        {"next line starts left", {{10, 10, 20, 10}, {10, 24, 20, 10}}, {{9, 9, 22, 12}, {9, 23, 22, 12}}},
        {"far to the right", {{10, 10, 20, 10}, {61, 10, 10, 10}}, {{9, 9, 22, 12}, {60, 9, 12, 12}}},
        {"just within three heights", {{10, 10, 20, 10}, {59, 10, 10, 10}}, {{9, 9, 61, 12}}},
        {"mostly below", {{10, 10, 20, 10}, {32, 16, 20, 10}}, {{9, 9, 22, 12}, {31, 15, 22, 12}}},
        {"boxes without area", {{10, 10, 0, 10}, {10, 10, 10, -1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Compare::mergeWordBoxes(c.boxes), c.expected);
    }
}

TEST(CompareResult, WordChanges)
{
    struct Case {
        const char* name;
        QString oldText, newText;
        QList<int> kinds;
        QString oldTextOfFirst, newTextOfFirst;
        // Inserted and deleted count words, replaced counts stretches: three words put in at one
        // place count 3, while "b" giving way to "x y" counts 1.
        int inserted, deleted, replaced;
    } cases[] = {
        {"identical", "a b c", "a b c", {}, "", "", 0, 0, 0},
        {"one word replaced by two", "a b c", "a x y c", {2}, "b", "x y", 0, 0, 1},
        {"three words inserted", "a b", "a x y z b", {0}, "", "x y z", 3, 0, 0},
        {"two words deleted", "a b c d", "a d", {1}, "b c", "", 0, 2, 0},
        {"two stretches", "a b c d e", "a X c e", {2, 1}, "b", "X", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The equal first page puts the changes on the second pair, so the indices checked below
        // are 1 and can't pass as default zeros. The final false leaves pictures out.
        const Compare::Result r = Compare::compare({page("head"), page(c.oldText)},
                                                   {page("head"), page(c.newText)}, false);
        ASSERT_EQ(r.pairs.size(), 2);
        EXPECT_TRUE(r.pairs[0].changes.isEmpty());
        QList<int> kinds;
        for (const CompareChange& change : r.changes) {
            kinds.append(change.kind);
            EXPECT_EQ(change.pair, 1);
            EXPECT_EQ(change.oldPage, 1);
            EXPECT_EQ(change.newPage, 1);
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(r.pairs[1].changes.size(), c.kinds.size());
        if (!r.changes.isEmpty()) {
            EXPECT_EQ(r.changes[0].oldText, c.oldTextOfFirst);
            EXPECT_EQ(r.changes[0].newText, c.newTextOfFirst);
            // A side has rectangles exactly when it has text, so an insertion marks nothing on the
            // old page.
            EXPECT_EQ(r.changes[0].oldRects.isEmpty(), c.oldTextOfFirst.isEmpty());
            EXPECT_EQ(r.changes[0].newRects.isEmpty(), c.newTextOfFirst.isEmpty());
        }
        EXPECT_EQ(r.insertedWords, c.inserted);
        EXPECT_EQ(r.deletedWords, c.deleted);
        EXPECT_EQ(r.replaced, c.replaced);
        EXPECT_EQ(r.imagesAndGraphics + r.pagesInserted + r.pagesDeleted, 0);
    }
}

TEST(CompareResult, ReplacedBoxesAreMerged)
{
    // "x y" stand side by side on one line: one rectangle, grown by 1.
    const Compare::Result r = Compare::compare({page("a b c")}, {page("a x y c")}, false);
    ASSERT_EQ(r.changes.size(), 1);
    // "b" stands at x 102 to 122 and y 72 to 82, which grown by 1 gives 101, 71, 22, 12. "x y"
    // reaches from 102 to 152 and becomes 52 wide.
    EXPECT_EQ(r.changes[0].oldRects, (QList<QRectF>{{101, 71, 22, 12}}));
    EXPECT_EQ(r.changes[0].newRects, (QList<QRectF>{{101, 71, 52, 12}}));
}

TEST(CompareResult, WholePages)
{
    QStringList hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(QStringLiteral("w%1").arg(i));
    // A size other than the default of page(), so the expected rectangle shows that the deleted
    // page's own size is used.
    const Compare::PageData big = page(hundred.join(' '), QSizeF(595, 842));
    const Compare::Result deleted = Compare::compare({page("keep me"), big}, {page("keep me")}, true);
    ASSERT_EQ(deleted.changes.size(), 1);
    const CompareChange& gone = deleted.changes[0];
    EXPECT_EQ(gone.kind, 5);
    EXPECT_EQ(gone.pair, 1);
    EXPECT_EQ(gone.oldPage, 1);
    EXPECT_EQ(gone.newPage, -1);
    EXPECT_EQ(gone.oldRects, (QList<QRectF>{{0, 0, 595, 842}}));
    EXPECT_TRUE(gone.newRects.isEmpty());
    // A whole page is quoted by its first 40 words only, here w0 to w39.
    EXPECT_EQ(gone.oldText, hundred.mid(0, 40).join(' '));
    EXPECT_EQ(deleted.pagesDeleted, 1);

    const Compare::Result inserted = Compare::compare({page("keep me")}, {page("keep me"), page("a b")}, true);
    ASSERT_EQ(inserted.changes.size(), 1);
    EXPECT_EQ(inserted.changes[0].kind, 4);
    EXPECT_EQ(inserted.changes[0].newRects, (QList<QRectF>{{0, 0, 612, 792}}));
    EXPECT_EQ(inserted.changes[0].newText, "a b");
    EXPECT_EQ(inserted.pagesInserted, 1);
}

TEST(CompareResult, PictureRegions)
{
    // Cells are given in pixels and results in points, so each expected number is a pixel position
    // divided by the render scale: cell (5, 5) starts at 20 / s.
    const double s = Compare::kRenderScale;
    struct Case {
        const char* name;
        QList<std::pair<int, int>> cells; // painted black on the new rendering
        int grey = 0;
        QList<QRectF> expected;
    } cases[] = {
        {"nothing", {}, 0, {}},
        {"a lone cell", {{5, 5}}, 0, {}},
        {"two cells differing by 48", {{5, 5}, {6, 5}}, 255 - 48, {}},
        {"two cells differing by 49", {{5, 5}, {6, 5}}, 255 - 49, {{20 / s, 20 / s, 8 / s, 4 / s}}},
        {"two diagonal cells", {{5, 5}, {6, 6}}, 0, {{20 / s, 20 / s, 8 / s, 8 / s}}},
        {"two regions in order", {{20, 2}, {21, 2}, {1, 10}, {1, 11}},
         0, {{80 / s, 8 / s, 8 / s, 4 / s}, {4 / s, 40 / s, 4 / s, 8 / s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage changed = white();
        for (auto [col, row] : c.cells)
            paintCell(&changed, col, row, c.grey);
        EXPECT_EQ(Compare::pictureRegions(white(), changed), c.expected);
    }

    // Renderings of different sizes: only the common top-left area counts.
    QImage wide = white(200, 100);
    // Columns 30 and 31 start at pixel 120, beyond the 100 pixels the two images share, so these
    // cells must not show up.
    paintCell(&wide, 30, 2);
    paintCell(&wide, 31, 2);
    EXPECT_TRUE(Compare::pictureRegions(white(100, 100), wide).isEmpty());
    paintCell(&wide, 2, 2);
    paintCell(&wide, 2, 3);
    EXPECT_EQ(Compare::pictureRegions(white(100, 100), wide), (QList<QRectF>{{8 / s, 8 / s, 4 / s, 8 / s}}));
    // A missing rendering gives no regions rather than one that covers the page.
    EXPECT_TRUE(Compare::pictureRegions(QImage(), wide).isEmpty());
}

TEST(CompareResult, PictureChanges)
{
    // A changed picture of 8 x 8 cells at cell (10, 10): 57.6 to 103.68 points.
    QImage changed = white(400, 400);
    // Cells 10 to 17 cover the pixels 40 to 71, a square of 32 pixels, which `region` below gives
    // in points.
    for (int row = 10; row < 18; ++row)
        for (int col = 10; col < 18; ++col)
            paintCell(&changed, col, row);
    const double s = Compare::kRenderScale;
    const QRectF region(40 / s, 40 / s, 32 / s, 32 / s);

    // The page is taken by value, so the image goes into a copy and the caller's page stays as it
    // was.
    auto withImage = [](Compare::PageData data, const QImage& image) {
        data.image = image;
        return data;
    };
    // The word of page("a") lies inside the changed region, but it is small: its box grown by 2 is
    // 24 x 14 = 336 square points, counted for both pages 672 of about 2,123. That is under half,
    // so the region is kept.
    struct Case {
        const char* name;
        Compare::PageData oldPage, newPage;
        bool images;
        int kind3;
    } cases[] = {
        {"away from text", withImage(page("a"), white(400, 400)), withImage(page("a"), changed), true, 1},
        {"images off", withImage(page("a"), white(400, 400)), withImage(page("a"), changed), false, 0},
        {"a rendering missing", page("a"), withImage(page("a"), changed), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Compare::Result r = Compare::compare({c.oldPage}, {c.newPage}, c.images);
        EXPECT_EQ(r.imagesAndGraphics, c.kind3);
        ASSERT_EQ(r.changes.size(), c.kind3);
        if (c.kind3) {
            EXPECT_EQ(r.changes[0].kind, 3);
            EXPECT_EQ(r.changes[0].oldRects, QList<QRectF>{region});
            EXPECT_EQ(r.changes[0].newRects, QList<QRectF>{region});
            // A picture change carries rectangles for both pages but no text.
            EXPECT_TRUE(r.changes[0].oldText.isEmpty() && r.changes[0].newText.isEmpty());
        }
    }

    // Half of the region under the boxes of unchanged words (grown by 2) drops it; less keeps it.
    // The word stands on both pages, so its box counts twice: a quarter of the region each.
    Compare::PageData under = withImage(Compare::PageData(), white(400, 400));
    // Grown by 2 on each side, the box is as wide as the region and a quarter of its height plus
    // 0.1 high. Counted twice, that is just over half.
    under.words.append(word("w", region.x() + 2, region.y() + 2, region.width() - 4, region.height() / 4 - 3.9));
    Compare::PageData underNew = under;
    underNew.image = changed;
    EXPECT_EQ(Compare::compare({under}, {underNew}, true).imagesAndGraphics, 0);
    // Now the grown box is 0.1 less than a quarter of the height, so the two together stay just
    // under half.
    under.words[0].box.setHeight(region.height() / 4 - 4.1);
    // The new page gets the same box again, so that the word is unchanged on both sides.
    underNew.words = under.words;
    EXPECT_EQ(Compare::compare({under}, {underNew}, true).imagesAndGraphics, 1);

    // The renderings may come from the caller for each pair instead of the records.
    QList<std::pair<int, int>> asked;
    // The pages carry no renderings of their own, so the one change found can only come from the
    // images returned here. The function gets the old and new page index and is asked once for the
    // single pair.
    const Compare::Result supplied = Compare::compare({page("a")}, {page("a")}, true, [&](int o, int n) {
        asked.append({o, n});
        return std::pair<QImage, QImage>(white(400, 400), changed);
    });
    EXPECT_EQ(supplied.imagesAndGraphics, 1);
    EXPECT_EQ(asked, (QList<std::pair<int, int>>{{0, 0}}));
}

TEST(CompareResult, KindNames)
{
    // The position in this list is the kind's number, the same numbers that the tests above
    // compare with. Numbers on either side of the range give an empty name.
    const QStringList names = {"Inserted", "Deleted", "Replaced", "Images and graphics", "Page inserted",
                               "Page deleted"};
    for (int kind = 0; kind < 6; ++kind)
        EXPECT_EQ(Compare::kindName(kind), names[kind]);
    EXPECT_TRUE(Compare::kindName(6).isEmpty());
    EXPECT_TRUE(Compare::kindName(-1).isEmpty());
}

TEST(CompareLayout, ReportPages)
{
    auto sized = [](double w, double h) {
        Compare::PageData data;
        data.size = QSizeF(w, h);
        return data;
    };
    // The layout tests need only the page indices, so each pair is made without changes.
    auto pairsOf = [](QList<std::pair<int, int>> list) {
        QList<ComparePagePair> pairs;
        for (auto [o, n] : list)
            pairs.append({o, n, {}});
        return pairs;
    };

    // W = 800, H = 1000; a small page scales up to fit its half and is centred in it.
    const Compare::ReportLayout layout = Compare::reportLayout(
        {sized(400, 300), sized(500, 1000)}, {sized(800, 600)}, pairsOf({{0, 0}, {1, -1}}));
    // The two measures are taken separately: the width 800 comes from the new page, the height
    // 1,000 from the second old page.
    EXPECT_EQ(layout.half, QSizeF(800, 1000));
    // A 400 x 300 page could grow 2 times in width and 3.33 times in height. The smaller factor
    // wins, giving 800 x 600, and (1,000 - 600) / 2 = 200 centres it vertically.
    EXPECT_EQ(layout.transforms[0].first, QTransform(2, 0, 0, 2, 0, 200));
    // The right page already fills the width, so its scale is 1; the 800 moves it past the left
    // half.
    EXPECT_EQ(layout.transforms[0].second, QTransform(1, 0, 0, 1, 800, 200));
    // A deleted page: its blank partner on the right takes its size.
    EXPECT_EQ(layout.sizes[1], (std::pair<QSizeF, QSizeF>(QSizeF(500, 1000), QSizeF(500, 1000))));
    // Here the height limits the scale to 1, and (800 - 500) / 2 = 150 centres the page in its
    // half. The blank partner sits at 800 + 150.
    EXPECT_EQ(layout.transforms[1].first, QTransform(1, 0, 0, 1, 150, 0));
    EXPECT_EQ(layout.transforms[1].second, QTransform(1, 0, 0, 1, 950, 0));

    // Pages whose size could not be read count as Letter pages: nothing divides by zero.
    const Compare::ReportLayout unknown = Compare::reportLayout({sized(0, 0)}, {sized(0, 500)}, pairsOf({{0, 0}}));
    // One unusable side is enough: the 0 x 500 page becomes a full Letter page and does not keep
    // its 500.
    EXPECT_EQ(unknown.half, QSizeF(612, 792));
    EXPECT_EQ(unknown.sizes[0], (std::pair<QSizeF, QSizeF>(QSizeF(612, 792), QSizeF(612, 792))));
    EXPECT_EQ(unknown.transforms[0].first, QTransform());
    EXPECT_EQ(unknown.transforms[0].second, QTransform(1, 0, 0, 1, 612, 0));

    // No pages at all: Letter halves and no pairs.
    const Compare::ReportLayout none = Compare::reportLayout({}, {}, {});
    EXPECT_EQ(none.half, QSizeF(612, 792));
    EXPECT_TRUE(none.transforms.isEmpty());
}
