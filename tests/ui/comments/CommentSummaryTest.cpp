/*
 * Checks the summary at three levels. The plain tests build annotation records by hand and look at
 * how pageEntries numbers and threads them and how sortEntries reorders them, with no window or
 * file involved. The fixture tests open generated PDFs, write a summary and read it back with
 * pdfinfo, pdftotext and pdftoppm, so the result is judged by other programs. The rest run the
 * window's command or the options dialog and check the notes, the tabs and the temporary folder.
 * Numbers are given in position order before any sort, which is why the expected lists pair a
 * number with a name.
 */
#include "DocumentWindowTest.h"

#include "CommentSummary.h"
#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "FileSizeLimit.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

// The comment summary: a page's comments as numbered entries in position order, their sorts,
// the summary PDF in its three layouts as other programs read it, and the command that opens it
// as a new tab.
namespace {

// The y axis runs downwards here, so a smaller top is higher on the page. Flags of 4 leave the
// hidden bit, 2, unset, so the record counts as visible.
AnnotInfo comment(const QString& nm, double x, double top, const QString& author = QString(),
                  const QString& modified = QString())
{
    AnnotInfo info;
    info.nm = nm;
    info.subtype = 1;
    info.rect = QRectF(x, top, 20, 20);
    info.author = author;
    info.modified = modified;
    info.flags = 4;
    return info;
}

// Flags of 30 = 2 + 4 + 8 + 16 include the hidden bit. Replies carry it as a matter of course, so
// it must not keep them out of their parent's thread.
AnnotInfo reply(const QString& nm, const QString& parent, const QString& modified, const QString& contents = QString())
{
    AnnotInfo info = comment(nm, 0, 0, QStringLiteral("R"), modified);
    info.inReplyTo = parent;
    info.contents = contents;
    info.flags = 30;
    return info;
}

// Puts number and name together, such as "2:b", so that one comparison checks both the order of
// the entries and the number each one has.
QStringList order(const QList<SummaryEntry>& entries)
{
    QStringList out;
    for (const SummaryEntry& e : entries)
        out << QStringLiteral("%1:%2").arg(e.number).arg(e.info.nm);
    return out;
}

TEST(SummaryEntries, PositionOrderReadsBandsLeftToRight)
{
    // A band takes in tops up to 4 points below its first one, 4 included. In the last case the
    // band starting at 0 takes 3; 6 is too far from 0 and starts a new band, which takes 9. Within
    // each band x decides: a (30) before b (40), then d (10) before c (20).
    const struct {
        const char* what;
        QList<AnnotInfo> annots;
        QStringList expected;
    } cases[] = {
        {"3 points apart: by x", {comment("right", 300, 103), comment("left", 100, 100)}, {"1:left", "2:right"}},
        {"4 points apart: by x", {comment("right", 300, 100), comment("left", 100, 104)}, {"1:left", "2:right"}},
        {"5 points apart: by y", {comment("low", 100, 105), comment("high", 300, 100)}, {"1:high", "2:low"}},
        // Pairwise "within 4 points" would chain these; bands from each band's first top do not.
        {"tops 0, 3, 6, 9",
         {comment("d", 10, 9), comment("b", 40, 3), comment("c", 20, 6), comment("a", 30, 0)},
         {"1:a", "2:b", "3:d", "4:c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(order(CommentSummary::pageEntries(c.annots)), c.expected) << c.what;
}

TEST(SummaryEntries, ThreadsStatesAndHiddenComments)
{
    QList<AnnotInfo> annots = {comment("top", 100, 100), comment("hidden", 200, 200)};
    // Replaces the flags with the hidden bit alone, so this comment may not become an entry, nor
    // may the reply to it further down.
    annots[1].flags = 2;
    // A chain of 50 replies, each to the one before, newest last.
    QString parent = QStringLiteral("top");
    for (int i = 1; i <= 50; ++i) {
        const QString name = QStringLiteral("r%1").arg(i);
        annots << reply(name, parent, QStringLiteral("D:202401%1120000Z").arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
                        name);
        parent = name;
    }
    // Three states compete for the status. The newest, from April, belongs to the "Marked" model
    // and is passed over; of the two review states, March beats January. The March one answers r3
    // and not the top comment, so states from anywhere in the thread count.
    AnnotInfo accepted = reply("s1", "top", "D:20240101000000Z");
    accepted.state = QStringLiteral("Accepted");
    accepted.stateModel = QStringLiteral("Review");
    AnnotInfo rejected = reply("s2", "r3", "D:20240301000000Z");
    rejected.state = QStringLiteral("Rejected");
    rejected.stateModel = QStringLiteral("Review");
    AnnotInfo marked = reply("s3", "top", "D:20240401000000Z");
    marked.state = QStringLiteral("Marked");
    marked.stateModel = QStringLiteral("Marked");
    // A group member names the top comment as its parent just as a reply does; its reply type is
    // what keeps it out of the replies.
    AnnotInfo group = reply("g", "top", "D:20240101000000Z", QStringLiteral("grouped"));
    group.replyType = QStringLiteral("Group");
    annots << accepted << rejected << marked << group << reply("toHidden", "hidden", "D:20240101000000Z")
           << reply("orphan", "missing", "D:20240101000000Z");

    // Of the 58 records one becomes an entry. The hidden comment and the reply to it drop out, the
    // orphan has no parent on the page, and the others belong to the top comment's thread or
    // group.
    const QList<SummaryEntry> entries = CommentSummary::pageEntries(annots);
    ASSERT_EQ(entries.size(), 1);
    const SummaryEntry& e = entries.first();
    EXPECT_EQ(e.info.nm, QStringLiteral("top"));
    EXPECT_EQ(e.status, QStringLiteral("Rejected"));   // the newest state that is not "Marked"
    // The chain is flattened: a reply to a reply is listed under the top comment, however deep it
    // is. The loop below compares neighbours by date and accepts equal ones.
    ASSERT_EQ(e.replies.size(), 50);                    // every step of the chain, no state, no group
    for (int i = 1; i < e.replies.size(); ++i)
        EXPECT_LE(CommentsPanel::parseDate(e.replies.at(i - 1).modified), CommentsPanel::parseDate(e.replies.at(i).modified));
}

TEST(SummaryEntries, SortsKeepTheNumbers)
{
    // Key 1 sorts by author without regard to case. "bob" and "Bob" are equal and keep their
    // position order, giving 2, 1, 3; a sort by character code would put "Bob" ahead of "bob" and
    // give 2, 3, 1.
    QList<SummaryEntry> byAuthor = CommentSummary::pageEntries(
        {comment("a", 10, 10, "bob"), comment("b", 10, 100, "Al"), comment("c", 10, 200, "Bob")});
    CommentSummary::sortEntries(byAuthor, 1);
    EXPECT_EQ(order(byAuthor), (QStringList{"2:b", "1:a", "3:c"}));

    // The entry "bad" has month 13, which is no date. It sorts ahead of the real dates, 2023
    // before 2024, and its key text is empty.
    QList<SummaryEntry> byDate = CommentSummary::pageEntries(
        {comment("new", 10, 10, {}, "D:20240301000000Z"), comment("bad", 10, 100, {}, "D:20241301000000Z"),
         comment("old", 10, 200, {}, "D:20230301000000Z")});
    CommentSummary::sortEntries(byDate, 2);
    EXPECT_EQ(order(byDate), (QStringList{"2:bad", "3:old", "1:new"}));
    EXPECT_TRUE(CommentSummary::sortKeyText(byDate.first().info, 2).isEmpty());
    EXPECT_TRUE(CommentSummary::sortKeyText(byDate.first().info, 7).isEmpty());
}

// Three pages: page 1 with two comments (one without a colour) and a reply, page 2 none, page 3
// one red comment with a status.
Fixture::Doc summaryDoc(int pageCount = 3)
{
    Fixture::Doc doc = Fixture::numberedPages(pageCount);
    // The first note has no /C, so its marker needs a fallback colour. {{annot:0:1}} is the second
    // annotation of the first page, which makes the reply belong to the green box, although it has
    // a rectangle of its own.
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [100 600 120 620] /NM (plain) /Contents (A colourless note) /T (Ann)"
        " /M (D:20240305101500Z) >>",
        "<< /Subtype /Square /Rect [300 300 360 340] /NM (sq) /C [0 0.6 0] /Contents (A green box) /T (Bob) >>",
        "<< /Subtype /Text /Rect [300 300 318 318] /NM (rep) /IRT {{annot:0:1}} /Contents (A reply) /T (Cy) /F 30 >>",
    };
    // With fewer pages there is no third page to index. The second annotation here carries a state
    // and no text, so it shows as the red comment's status and not as a reply.
    if (pageCount >= 3)
        doc.pages[2].annots = {
            "<< /Subtype /Square /Rect [100 100 200 200] /NM (red) /C [1 0 0] /Contents (Red on three) /T (Di) >>",
            "<< /Subtype /Text /Rect [100 100 118 118] /NM (st) /IRT {{annot:2:0}} /State (Completed)"
            " /StateModel (Review) /F 30 >>",
        };
    return doc;
}

class CommentSummaryTest : public DocumentWindowTest {
protected:
    // Writes the summary of the tab's document with `options` and returns its path.
    QString written(DocumentTab* tab, const SummaryOptions& options, const QString& name)
    {
        // The checks are not fatal, so a path is returned even if writing failed, and the caller's
        // readers then report what is missing.
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(CommentSummary::write(window().engine, tab->doc, QStringLiteral("report.pdf"),
                                          window().allComments(tab), options, path, &error))
            << error.toStdString();
        EXPECT_TRUE(Witness::qpdfCheck(path));
        return path;
    }
    // Renders the first two sheets at 50 dpi into the output folder for a person to look at. The
    // result of the run is not checked, so a failure here doesn't fail the test.
    void keep(const QString& path, const QString& name)
    {
        QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
        // The macro is joined to the "/" at compile time, so it has to be defined as a string
        // literal.
        const QString prefix = QStringLiteral(QM_TEST_OUTPUT "/") + name;
        Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"),
                                                  QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                  QStringLiteral("2"), path, prefix});
    }
};

TEST_F(CommentSummaryTest, TheThreeLayoutsAsOtherProgramsReadThem)
{
    DocumentTab* tab = openTab(summaryDoc());
    // Layout 1 gives one landscape sheet for each page shown, so 2 sheets, or 3 when the empty
    // second page is included. Layout 2 gives a page sheet and a comment sheet for each page, 2 ×
    // 2 = 4. Layout 0 puts all comments on one sheet.
    const struct {
        int layout;
        bool allPages;
        const char* size;
        QStringList pageHeadings;   // in pdftotext's order
        int sheets;
    } cases[] = {
        {1, false, "792 x 612 pts", {"Page 1", "Page 3"}, 2},
        {1, true, "792 x 612 pts", {"Page 1", "Page 2", "Page 3"}, 3},
        {2, false, "612 x 792 pts", {"Page 1", "Comments on page 1", "Page 3", "Comments on page 3"}, 4},
        // Comments only lists the pages with comments, even when all pages are asked for.
        {0, true, "612 x 792 pts", {"Page 1", "Page 3"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const QString path = written(tab, SummaryOptions{c.layout, 0, c.allPages},
                                     QStringLiteral("summary-%1-%2.pdf").arg(c.layout).arg(c.allPages));
        EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Title")), QStringLiteral("Summary of comments on report.pdf"));
        EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Creator")), QStringLiteral("Quillmar"));
        EXPECT_TRUE(Witness::pdfInfo(path, QStringLiteral("Page size")).startsWith(QLatin1String(c.size)))
            << Witness::pdfInfo(path, QStringLiteral("Page size")).toStdString();
        EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")), QString::number(c.sheets));
        const QString text = Witness::pdfToText(path);
        // The total counts entries: the document has five annotations, but the reply and the state
        // belong to other comments and are not counted.
        EXPECT_TRUE(text.contains(QLatin1String("3 comments. Made by Quillmar on"))) << text.toStdString();
        QStringList headings;
        // Collects the headings in reading order, so a page that is missing, repeated or out of
        // place makes the lists differ.
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const QString t = line.trimmed();
            if (t.startsWith(QLatin1String("Page ")) || t.startsWith(QLatin1String("Comments on page")))
                headings << t;
        }
        EXPECT_EQ(headings, c.pageHeadings) << text.toStdString();
        // Each text must occur exactly once, which catches a reply that is listed both under its
        // parent and by itself. The reply's line is checked in two pieces, leaving out what stands
        // between the brackets.
        for (const char* words : {"A colourless note", "A green box", "Cy replied (", "): A reply", "Status: Completed",
                                  "Red on three"})
            EXPECT_EQ(text.count(QLatin1String(words)), 1) << words << "\n" << text.toStdString();
        keep(path, QStringLiteral("summary-layout%1%2").arg(c.layout).arg(c.allPages ? "-all" : ""));
    }
}

TEST_F(CommentSummaryTest, AColourlessMarkerAndAnOverfullPage)
{
    // Twelve long comments on one page: more than fit beside the page image.
    Fixture::Doc doc = Fixture::numberedPages(1);
    const QByteArray words = QByteArray("Long words that fill the comment box ").repeated(8);
    // The notes step down the page by 50 points, from a bottom edge of 700 for the first to 150
    // for the twelfth. The names count from 0, the texts from 1.
    for (int i = 0; i < 12; ++i)
        doc.pages[0].annots << "<< /Subtype /Text /Rect [300 " + QByteArray::number(700 - 50 * i) + " 320 "
                + QByteArray::number(720 - 50 * i) + "] /NM (n" + QByteArray::number(i) + ") /Contents (Note "
                + QByteArray::number(i + 1) + ". " + words + ") >>";
    DocumentTab* tab = openTab(doc);
    const QString path = written(tab, SummaryOptions{1, 0, false}, QStringLiteral("overfull.pdf"));
    const QString text = Witness::pdfToText(path);
    // Exactly one continuation is expected: none would mean that comments were cut off or squeezed
    // in, and the loop below checks that each note is there once.
    EXPECT_EQ(text.count(QLatin1String("Page 1 (continued)")), 1) << text.toStdString();
    // The full stop and space are part of the search, or "Note 1" would also be found in "Note 10"
    // to "Note 12".
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(text.count(QStringLiteral("Note %1. ").arg(i)), 1) << i;
    keep(path, QStringLiteral("summary-overfull"));

    // The first marker sits on the first note's centre (310, 82 from the top, at scale s).
    const Witness::Run run = Witness::run(QStringLiteral("pdftoppm"),
                                          {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                           QStringLiteral("-singlefile"), path, dir.filePath(QStringLiteral("sheet"))});
    ASSERT_EQ(run.exitCode, 0);
    const QImage sheet(dir.filePath(QStringLiteral("sheet.png")));
    ASSERT_FALSE(sheet.isNull());
    // Where the page image begins and its scale, as the summary lays it out: under the title block.
    int found = 0;
    // Searches the left half, where the page image is, for the exact colour a marker gets when its
    // comment has none. Edge pixels are blended with the background, so a match needs a pixel well
    // inside the marker. Both loops stop at the first hit.
    for (int y = 0; y < sheet.height() && !found; ++y)
        for (int x = 0; x < sheet.width() / 2 && !found; ++x)
            if (sheet.pixelColor(x, y) == QColor(0x2B, 0x5F, 0xA8))
                found = 1;
    EXPECT_EQ(found, 1) << "no #2B5FA8 marker on the first sheet";
}

TEST_F(CommentSummaryTest, ATextTallerThanASheetGoesOnOverSheets)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    QByteArray lines;
    // Each number ends with a PDF escape for a line break, so the comment is a single text of 120
    // lines that has to be split between sheets.
    for (int i = 1; i <= 120; ++i)
        lines += "Line " + QByteArray::number(i) + "\\n";
    doc.pages[0].annots = {"<< /Subtype /Text /Rect [100 600 120 620] /NM (tall) /Contents (" + lines + ") >>"};
    DocumentTab* tab = openTab(doc);
    const QString path = written(tab, SummaryOptions{0, 0, false}, QStringLiteral("tall.pdf"));
    EXPECT_GE(Witness::pdfInfo(path, QStringLiteral("Pages")).toInt(), 2);
    const QString text = Witness::pdfToText(path);
    for (int i : {1, 60, 119, 120})
        EXPECT_TRUE(text.contains(QStringLiteral("Line %1\n").arg(i))) << i << text.toStdString();
}

TEST_F(CommentSummaryTest, AnUnwritableFileFails)
{
    DocumentTab* tab = openTab(summaryDoc());
    QString error;
    // The folder doesn't exist, so the file can't be created. The failure must come back both as
    // false and as a message in the last argument.
    EXPECT_FALSE(CommentSummary::write(window().engine, tab->doc, QStringLiteral("x"), window().allComments(tab),
                                       SummaryOptions{}, dir.filePath(QStringLiteral("no/such/folder/x.pdf")), &error));
    EXPECT_EQ(error, QStringLiteral("Couldn't write the summary file."));
}

// The go-between file in a temporary folder whose disk is full: the note says so.
TEST_F(CommentSummaryTest, AFullTemporaryFolderIsNamed)
{
    ASSERT_TRUE(window().openFile(writePdf(QStringLiteral("report.pdf"), summaryDoc())));
    const QString temp = dir.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    // Reads TMPDIR when constructed, so it has to be declared before the qputenv below. The
    // destructor puts the value back even when a fatal check leaves the test early, and unsets the
    // variable if it was not set before, which is different from setting it to an empty value.
    struct RestoredTmp {
        QByteArray old = qgetenv("TMPDIR");
        ~RestoredTmp() { old.isNull() ? void(qunsetenv("TMPDIR")) : void(qputenv("TMPDIR", old)); }
    } const restoredTmp;
    qputenv("TMPDIR", QFile::encodeName(temp));
    const int tabsBefore = window().tabs->count();
    std::string said;
    {
        // The block ends the limit as soon as the command has returned, so it doesn't affect files
        // written later by the checks or the test program.
        const Fixture::FileSizeLimit limit{1000};
        said = notes([&] { window().summarizeComments(false); });
    }
    EXPECT_NE(said.find("NOTE<<Couldn't make the summary: Couldn't write the summary file. The disk refused the data "
                        "(is it full?).>>"),
              std::string::npos)
        << said;
    EXPECT_EQ(window().tabs->count(), tabsBefore);
    // Hidden files are listed too, so a partly written file left under a hidden name would be
    // noticed.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(CommentSummaryTest, TheCommandOpensANewUnsavedTab)
{
    const QString path = writePdf(QStringLiteral("report.pdf"), summaryDoc());
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(path));
    DocumentTab* source = w.currentTab();
    const int tabsBefore = w.tabs->count();
    // The go-between file is made in a temporary folder of this test's own, where an earlier run
    // left one behind: each summary takes a name of its own and leaves the old file alone.
    const QString temp = dir.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    // The leftover has a name in the style of the summary's own files, to show that neither a
    // clash nor a clean-up touches it.
    const QString stale = writeBytes(QStringLiteral("temp/quillmar-summary-stale.pdf"), "left by an earlier run");
    struct RestoredTmp {
        QByteArray old = qgetenv("TMPDIR");
        ~RestoredTmp() { old.isNull() ? void(qunsetenv("TMPDIR")) : void(qputenv("TMPDIR", old)); }
    } const restoredTmp;
    qputenv("TMPDIR", QFile::encodeName(temp));
    // The first case also covers the singular "1 page". The second includes the page without
    // comments, which makes 3.
    struct {
        SummaryOptions options;
        const char* note;
    } const cases[] = {
        {{0, 0, false}, "NOTE<<Comment summary: 1 page. Save it with Ctrl+S.>>"},
        {{1, 0, true}, "NOTE<<Comment summary: 3 pages. Save it with Ctrl+S.>>"},
    };
    for (const auto& c : cases) {
        // The command summarizes the current tab, and after the first round that is the new
        // summary. Without this line the second round would work on the summary instead of the
        // report.
        w.tabs->setCurrentWidget(source);
        w.summaryOptions = c.options;
        const std::string said = notes([&] { w.summarizeComments(false); });
        EXPECT_NE(said.find(c.note), std::string::npos) << said;
        DocumentTab* summary = w.currentTab();
        ASSERT_NE(summary, source);
        EXPECT_EQ(summary->title(), QStringLiteral("Summary of comments on report"));
        // The temporary file's path must not become the tab's own, since that file is gone by the
        // end. An empty path together with the modified state marks the summary as not saved yet.
        EXPECT_TRUE(summary->filePath.isEmpty());
        EXPECT_TRUE(summary->isModified());
    }
    // Each run adds a tab of its own; the second doesn't replace the first.
    EXPECT_EQ(w.tabs->count(), tabsBefore + 2);
    EXPECT_FALSE(source->isModified());
    // The old file is the one thing left, so both summaries have removed their temporary files.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files), QStringList{QStringLiteral("quillmar-summary-stale.pdf")});
    QFile old(stale);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("left by an earlier run"));
}

TEST_F(CommentSummaryTest, OnlyRepliesAndHiddenMarksHaveNothingToSummarize)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The square is hidden by flag 2 and the text is a reply to it, so the page has annotations
    // but no entry. The command must then stop before it opens a tab.
    doc.pages[0].annots = {
        "<< /Subtype /Square /Rect [100 100 200 200] /NM (h) /F 2 >>",
        "<< /Subtype /Text /Rect [100 100 118 118] /NM (r) /IRT {{annot:0:0}} /Contents (reply) /F 30 >>",
    };
    openTab(doc);
    const int tabsBefore = window().tabs->count();
    const std::string said = notes([&] { window().summarizeComments(false); });
    EXPECT_NE(said.find("NOTE<<This document has no comments to summarize.>>"), std::string::npos) << said;
    EXPECT_EQ(window().tabs->count(), tabsBefore);
}

TEST_F(CommentSummaryTest, TheDialogMapsItsChoicesAndCancelKeepsThem)
{
    QWidget parent;
    // The dialog starts from these values: layout 1 has to show up as the first radio button being
    // checked.
    SummaryOptions options{1, 0, false};
    answerNextModal([](QWidget* dialog) {
        const QList<QRadioButton*> radios = dialog->findChildren<QRadioButton*>();
        ASSERT_EQ(radios.size(), 3);
        EXPECT_TRUE(radios.at(0)->isChecked());
        // The buttons are not in the order of the layout numbers: the first stands for layout 1
        // and this third one for layout 0. The index of the sort box, in contrast, is used
        // directly as the sort key.
        radios.at(2)->setChecked(true);   // "Comments only"
        dialog->findChild<QComboBox*>(QStringLiteral("sort"))->setCurrentIndex(3);
        dialog->findChild<QComboBox*>(QStringLiteral("include"))->setCurrentIndex(1);
        auto* box = dialog->findChild<QDialogButtonBox*>();
        EXPECT_EQ(box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Create summary"));
        box->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(CommentSummary::askOptions(&parent, &options));
    EXPECT_EQ(options.layout, 0);
    EXPECT_EQ(options.sortKey, 3);
    EXPECT_TRUE(options.allPages);

    answerNextModal([](QWidget* dialog) {
        // Changes a choice before cancelling, so the checks below show that the caller's options
        // still hold what the first dialog stored and not what was picked here.
        dialog->findChildren<QRadioButton*>().at(1)->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(CommentSummary::askOptions(&parent, &options));
    EXPECT_EQ(options.layout, 0);
    EXPECT_EQ(options.sortKey, 3);
}

} // namespace
