/*
 * Checks the page dialogs' starting values and the plain functions behind them, without opening a
 * window or a PDF. Dialogs take page indexes from 0, show numbers from 1 and turn them back on the
 * way out. The functions name output files, cut a document into parts and read the orders that
 * scripted runs give as text.
 */
#include "PageDialogs.h"
#include "PageLists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

TEST(ExtractDialog, NamesThePagesAndStartsUnchecked)
{
    const ExtractDialog one({2});
    EXPECT_EQ(one.windowTitle(), QStringLiteral("Extract pages"));
    EXPECT_EQ(one.summary->text(), QStringLiteral("Extract page 3 as a new PDF."));
    EXPECT_FALSE(one.separate->isChecked());
    EXPECT_FALSE(one.remove->isChecked());
    // Runs are joined and shifted by one: 1, 2, 3 become 2-4, and 6 becomes 7.
    const ExtractDialog several({1, 2, 3, 6});
    EXPECT_EQ(several.summary->text(), QStringLiteral("Extract pages 2-4, 7 as a new PDF."));
}

TEST(SplitDialog, CountRangeAndPresetFollowThePageCount)
{
    struct Case {
        int pages;
        int maximum;
        int preset;
    };
    // In these cases the preset is half the pages, rounded down, but at least 1: 10 gives 5 and 3
    // gives 1. An empty document still gets a valid range of 1 to 1.
    for (const Case c : {Case{1, 1, 1}, Case{3, 3, 1}, Case{10, 10, 5}, Case{0, 1, 1}}) {
        SCOPED_TRACE(c.pages);
        const SplitDialog dialog(c.pages, false);
        EXPECT_EQ(dialog.perFile->minimum(), 1);
        EXPECT_EQ(dialog.perFile->maximum(), c.maximum);
        EXPECT_EQ(dialog.perFile->value(), c.preset);
        EXPECT_TRUE(dialog.byCount->isChecked());
    }
    // The second argument says whether there are bookmarks to split at.
    EXPECT_FALSE(SplitDialog(4, false).byBookmarks->isEnabled());
    EXPECT_TRUE(SplitDialog(4, true).byBookmarks->isEnabled());
}

TEST(PageLabelsDialog, ProposesTheSpanAndSwapsAReversedOne)
{
    // With no selection the whole document is proposed.
    const PageLabelsDialog none(10, {});
    EXPECT_EQ(none.from->value(), 1);
    EXPECT_EQ(none.to->value(), 10);
    EXPECT_EQ(none.to->maximum(), 10);

    // The order of the selection does not matter: its lowest and highest pages, 2 and 4, show as 3
    // and 5.
    PageLabelsDialog listed(10, {4, 2, 3});
    EXPECT_EQ(listed.from->value(), 3);
    EXPECT_EQ(listed.to->value(), 5);
    listed.from->setValue(7);
    listed.to->setValue(2);
    // The fields keep the 7 and 2 as typed; the swap happens on reading, so 2 gives index 1 and 7
    // gives index 6.
    EXPECT_EQ(listed.firstPage(), 1);
    EXPECT_EQ(listed.lastPage(), 6);
}

TEST(PageLabelsDialog, SampleFollowsStylePrefixAndStart)
{
    PageLabelsDialog dialog(40, {0});
    EXPECT_EQ(dialog.sample->text(), QStringLiteral("Sample: 1, 2, 3, …"));
    EXPECT_EQ(dialog.prefix->placeholderText(), QStringLiteral("e.g. A-"));
    EXPECT_EQ(dialog.start->maximum(), 99999);

    QStringList styles;
    // The numbers are character codes kept as item data: 65 comes back as 'A' from section()
    // below, and 0 means no number at all. Rows are picked by index further down, so their order
    // matters here.
    for (int i = 0; i < dialog.style->count(); ++i)
        styles << dialog.style->itemText(i) + QLatin1Char('=') + QString::number(dialog.style->itemData(i).toInt());
    EXPECT_EQ(styles, QStringList({"1, 2, 3, …=68", "i, ii, iii, …=114", "I, II, III, …=82", "a, b, c, …=97",
                                   "A, B, C, …=65", "None (prefix only)=0"}));

    dialog.style->setCurrentIndex(4);
    dialog.prefix->setText(QStringLiteral("A-"));
    dialog.start->setValue(27);
    // Past Z the letter is repeated and not counted on: 26 is Z, 27 is AA and 28 is BB.
    EXPECT_EQ(dialog.sample->text(), QStringLiteral("Sample: A-AA, A-BB, A-CC, …"));
    const LabelRange chosen = dialog.section();
    EXPECT_EQ(chosen.style, 'A');
    EXPECT_EQ(chosen.prefix, QStringLiteral("A-"));
    EXPECT_EQ(chosen.start, 27);

    dialog.style->setCurrentIndex(5);
    // Without a number every page in the span gets the bare prefix, so the sample repeats it.
    EXPECT_EQ(dialog.sample->text(), QStringLiteral("Sample: A-, A-, A-, …"));
    EXPECT_EQ(dialog.section().style, 0);
    dialog.style->setCurrentIndex(1);
    dialog.prefix->clear();
    dialog.start->setValue(4);
    EXPECT_EQ(dialog.sample->text(), QStringLiteral("Sample: iv, v, vi, …"));
}

TEST(DocumentBaseName, NeverLeadsOutOfTheFolder)
{
    struct Case {
        const char* path;
        const char* title;
        const char* base;
    };
    // A path wins over the title, and the last suffix is cut off. Separators and control
    // characters become hyphens and leading dots go: "../../x" turns into "-..-x", and cutting at
    // its last dot leaves "-.". When nothing is left the name is "Document".
    const Case cases[] = {
        {"/docs/Report.final.pdf", "Report.final.pdf", "Report.final"},
        {"", "Untitled", "Untitled"},
        {"", "Combined 2", "Combined 2"},
        {"", "Minutes.pdf", "Minutes"},
        // Titles of printed documents come from another program.
        {"", "../../x", "-."},
        // A leading dot would hide the new files.
        {"", ".hidden.pdf", "hidden"},
        {"", "a/b\\c", "a-b-c"},
        {"", "line\nbreak\ttab", "line-break-tab"},
        {"", "..", "Document"},
        {"", ".", "Document"},
        {"", "", "Document"},
        {"", ".pdf", "Document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString base = documentBaseName(QString::fromUtf8(c.path), QString::fromUtf8(c.title));
        EXPECT_EQ(base, QString::fromUtf8(c.base));
        // Checked for every row, so that a new one cannot slip past with a wrong expectation.
        EXPECT_FALSE(base.contains(QLatin1Char('/')));
        EXPECT_FALSE(base.startsWith(QLatin1Char('.')));
    }
}

TEST(SplitParts, EveryNPagesAndAtTopLevelBookmarks)
{
    using Parts = QList<QList<int>>;
    // The last part takes what is left over. A size of 0 counts as 1, a size above the page count
    // gives one part, and no pages give no parts.
    EXPECT_EQ(partsEvery(5, 2), (Parts{{0, 1}, {2, 3}, {4}}));
    EXPECT_EQ(partsEvery(3, 1), (Parts{{0}, {1}, {2}}));
    EXPECT_EQ(partsEvery(2, 0), (Parts{{0}, {1}}));
    EXPECT_EQ(partsEvery(2, 9), (Parts{{0, 1}}));
    EXPECT_TRUE(partsEvery(0, 2).isEmpty());

    // Bookmark pages become the starts of parts, sorted, with page 0 added: targets 4 and 2 in six
    // pages give the starts 0, 2 and 4. Targets outside the document, such as -1 or 9 of 3 pages,
    // are dropped.
    auto item = [](int page, QList<OutlineItem> children = {}) {
        OutlineItem i;
        i.page = page;
        i.children = children;
        return i;
    };
    // Out of order, children ignored.
    EXPECT_EQ(partsAtBookmarks({item(4), item(2, {item(1)})}, 6), (Parts{{0, 1}, {2, 3}, {4, 5}}));
    // Two on one page make one part; page 0 is a start of its own.
    EXPECT_EQ(partsAtBookmarks({item(0), item(3), item(3)}, 5), (Parts{{0, 1, 2}, {3, 4}}));
    // No usable target: one part of every page.
    EXPECT_EQ(partsAtBookmarks({item(-1), item(9)}, 3), (Parts{{0, 1, 2}}));
    EXPECT_EQ(partsAtBookmarks({}, 2), (Parts{{0, 1}}));
}

TEST(ScriptedOrders, MarkersAndFieldsOfTheQueuedPath)
{
    const ExtractOrder plain = parseExtractOrder(QStringLiteral("/out/x.pdf"));
    EXPECT_EQ(plain.target, QStringLiteral("/out/x.pdf"));
    EXPECT_FALSE(plain.separate);
    EXPECT_FALSE(plain.remove);
    // Markers may stand anywhere in the text. They are cut out and the pieces around them joined,
    // which leaves /out/dir.
    const ExtractOrder both = parseExtractOrder(QStringLiteral("/out[delete]/dir[separate]"));
    EXPECT_EQ(both.target, QStringLiteral("/out/dir"));
    EXPECT_TRUE(both.separate);
    EXPECT_TRUE(both.remove);
    // Case counts.
    const ExtractOrder upper = parseExtractOrder(QStringLiteral("[SEPARATE]/out"));
    EXPECT_FALSE(upper.separate);
    // An unknown marker is not an error; it stays in the path.
    EXPECT_EQ(upper.target, QStringLiteral("[SEPARATE]/out"));

    struct Case {
        const char* text;
        bool bookmarks;
        int perFile;
        const char* folder;
    };
    // Only the first bar separates, so "/a|b" stays whole. A count that is no number or is below 1
    // becomes 1, and without a bar the folder is empty.
    const Case cases[] = {
        {"2|/out", false, 2, "/out"},   {"bookmarks|/out", true, 1, "/out"}, {"x|/out", false, 1, "/out"},
        {"1|/out", false, 1, "/out"},   {"-3|/a|b", false, 1, "/a|b"},       {"4", false, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SplitOrder order = parseSplitOrder(QString::fromUtf8(c.text));
        EXPECT_EQ(order.bookmarks, c.bookmarks);
        EXPECT_EQ(order.perFile, c.perFile);
        EXPECT_EQ(order.folder, QString::fromUtf8(c.folder));
    }
}

} // namespace
