/*
 * Drives document comparison through the main window and checks what comes out: the choices the
 * dialog offers, the printed CHANGE and NOTE lines, and the report that opens as a new current
 * tab. Each window test builds small PDFs that differ in one known way, runs the comparison inside
 * notes() to catch its text, then reads the boxes and outline from the current tab. The saved
 * report is read again with outside tools, so its annotations are checked as written to disk.
 * Document ids from the engine serve as a counter that shows which documents were opened and
 * closed on the way. The last test needs no window and checks how text is cut to a number of
 * UTF-16 units.
 */
#include "DocumentWindowTest.h"

#include "CompareDialog.h"
#include "DocumentTab.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "PdfJson.h"
#include "Witness.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

// Compare Files through the window: the dialog's lists, the comparison of open documents and of
// files, the report tab with its boxes and outline, and the report as other readers see it.
namespace {

// The text stands at the same place and size in each document built here, so two of them differ
// only in their words.
Fixture::Doc page(const QString& text)
{
    Fixture::Doc doc;
    Fixture::Page p;
    p.texts << Fixture::Text{72, 700, text, 14};
    doc.pages << p;
    return doc;
}

QStringList titles(const QList<OutlineItem>& outline)
{
    QStringList list;
    for (const OutlineItem& item : outline)
        list << item.title;
    return list;
}

class CompareFiles : public DocumentWindowTest {
protected:
    // The report's boxes of one report page.
    QList<AnnotInfo> boxes(int page) { return window().engine->annotations(window().currentTab()->doc.id, page); }
    // The id the engine gives the next document it opens (ids are never reused).
    int nextId()
    {
        // The probe uses up an id itself, so calling this moves the counter. If the probe gets 7,
        // the result is 8; a second call with nothing opened in between gets 8 for its probe and
        // returns 9.
        const DocInfo probe = window().engine->open(writePdf(QStringLiteral("probe.pdf"), page("probe")), {});
        window().engine->close(probe.id);
        return probe.id + 1;
    }
};

TEST_F(CompareFiles, Dialog)
{
    MainWindow& w = window();
    // No document: only "Choose a file…"; the launcher opens it without one.
    int oldCount = -1, newCount = -1;
    // The answer has to be set up before the call that shows the dialog.
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CompareDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        oldCount = dialog->oldBox->count();
        newCount = dialog->newBox->count();
        dialog->reject();
    });
    w.runToolTask(QStringLiteral("compare"));
    EXPECT_EQ(oldCount, 1);
    EXPECT_EQ(newCount, 1);

    DocumentTab* first = openTab(page("Alpha beta gamma"));
    // Holds copies of the dialog's state, because the checks run after the dialog has been
    // dismissed.
    struct Seen {
        QString title;
        QStringList oldItems;
        QStringList newItems;
        int oldAt = -1;
        int newAt = -1;
        bool images = false;
        QString compareText;
    };
    // The lambda passed on keeps only the pointer, so the Seen object must live until the dialog
    // has been answered.
    const auto look = [&](Seen* seen) {
        answerNextModal([seen](QWidget* modal) {
            auto* dialog = qobject_cast<CompareDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            seen->title = dialog->windowTitle();
            for (int i = 0; i < dialog->oldBox->count(); ++i)
                seen->oldItems << dialog->oldBox->itemText(i);
            for (int i = 0; i < dialog->newBox->count(); ++i)
                seen->newItems << dialog->newBox->itemText(i);
            seen->oldAt = dialog->oldBox->currentIndex();
            seen->newAt = dialog->newBox->currentIndex();
            seen->images = dialog->imagesBox->isChecked();
            seen->compareText = dialog->compareButton->text();
            dialog->reject();
        });
    };
    // One document: both lists on it.
    Seen one;
    look(&one);
    w.commandById(QStringLiteral("compare.files"))->trigger();
    EXPECT_EQ(one.title, QStringLiteral("Compare Files"));
    EXPECT_EQ(one.oldItems, (QStringList{first->title(), QStringLiteral("Choose a file…")}));
    EXPECT_EQ(one.newItems, one.oldItems);
    EXPECT_EQ(one.oldAt, 0);
    EXPECT_EQ(one.newAt, 0);
    EXPECT_TRUE(one.images);
    EXPECT_EQ(one.compareText, QStringLiteral("Compare"));

    // Two: the new list on the second, in tab order.
    DocumentTab* second = openTab(page("Alpha beta delta"));
    Seen two;
    look(&two);
    w.compareFiles();
    EXPECT_EQ(two.oldItems, (QStringList{first->title(), second->title(), QStringLiteral("Choose a file…")}));
    EXPECT_EQ(two.oldAt, 0);
    EXPECT_EQ(two.newAt, 1);

    // "Compare" with the two tabs compares them.
    answerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<CompareDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->compareButton->click();
    });
    // "gamma" against "delta" is the only differing word, and a replaced word counts as one
    // change, not as a deletion plus an insertion.
    EXPECT_EQ(notes([&] { w.compareFiles(); }).find("NOTE<<1 change found.>>") != std::string::npos, true);
    EXPECT_EQ(w.currentTab()->title(), QStringLiteral("Compare report"));

    // A cancelled file dialog: the note, and no document opened or compared.
    w.tabs->setCurrentWidget(first);
    const int tabsBefore = w.tabs->count();
    const int id = nextId();
    answerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<CompareDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // "Choose a file…" is the last entry however many documents are open. Only the old side is
        // switched to it: one missing document is enough to stop the comparison.
        dialog->oldBox->setCurrentIndex(dialog->oldBox->count() - 1);
        dialog->compareButton->click();
    });
    // With both of these empty the file dialog has no path to hand back, which stands for the user
    // cancelling it.
    w.testNextPath.clear();
    w.testPendingPaths.clear();
    EXPECT_EQ(notes([&] { w.compareFiles(); }), "NOTE<<Both documents are needed to compare.>>\n");
    EXPECT_EQ(w.tabs->count(), tabsBefore);
    // The probe of the first nextId() had id - 1. If nothing was opened since, this probe gets id
    // itself and the result is id + 1; a document opened in between would push it higher.
    EXPECT_EQ(nextId(), id + 1);
}

TEST_F(CompareFiles, OpenDocuments)
{
    MainWindow& w = window();
    // A document against itself.
    DocumentTab* same = openTab(page("Alpha beta gamma delta"));
    // The arguments are id and path of the old document, id and path of the new one, and whether
    // pictures are compared. The whole output is matched here, so an extra CHANGE line would fail
    // the test too.
    EXPECT_EQ(notes([&] { w.runCompare(same->doc.id, {}, same->doc.id, {}, true); }),
              "COMPARE<<pairs=1|changes=0|replaced=0|inserted=0|deleted=0|graphics=0|pagesInserted=0|pagesDeleted=0>>\n"
              "NOTE<<No differences were found.>>\n");
    DocumentTab* report = w.currentTab();
    ASSERT_NE(report, same);
    EXPECT_EQ(report->title(), QStringLiteral("Compare report"));
    EXPECT_EQ(titles(report->doc.outline), QStringList{QStringLiteral("Summary")});
    EXPECT_EQ(report->undoStack->count(), 0);
    EXPECT_EQ(w.tabs->tabText(w.tabs->currentIndex()).startsWith(QLatin1String("Compare report")), true);

    // A replaced word: a blue box on each half of the pair's page.
    DocumentTab* changed = openTab(page("Alpha beta omega delta"));
    const std::string said = notes([&] { w.runCompare(same->doc.id, {}, changed->doc.id, {}, true); });
    EXPECT_NE(said.find("CHANGE<<Replaced|1|1|gamma|omega>>\n"), std::string::npos) << said;
    // Report pages count from 0 here. Page 0 is the summary, so the first pair of pages is page 1.
    const QList<AnnotInfo> replaced = boxes(1);
    ASSERT_EQ(replaced.size(), 2);
    // The old page is drawn on the left half and the new one on the right. This value is reused
    // for the later reports in this test, which works only while their pages keep the same size.
    const double half = w.currentTab()->doc.pageSizes.value(1).width() / 2;
    EXPECT_LT(replaced[0].rect.right(), half);
    EXPECT_GT(replaced[1].rect.left(), half);
    for (const AnnotInfo& box : replaced) {
        EXPECT_EQ(box.subtype, 5);
        EXPECT_EQ(box.contents, QStringLiteral("Replaced: \"omega\" was \"gamma\""));
        EXPECT_EQ(box.author, QStringLiteral("Quillmar Compare"));
        EXPECT_EQ(box.subject, QStringLiteral("Compare: Replaced"));
        EXPECT_EQ(box.color.rgb(), QColor(0x2B, 0x5F, 0xA8).rgb());
    }
    EXPECT_EQ(titles(w.currentTab()->doc.outline),
              (QStringList{QStringLiteral("Summary"), QStringLiteral("Old page 1 / new page 1: 1 change(s)")}));

    // An inserted page 2: one green box over the right half.
    Fixture::Doc twoPages = page("Alpha beta gamma delta");
    // The second page has no partner in the old document, so the report gets a pair with "-" on
    // the old side.
    twoPages.pages << page("A whole new page").pages[0];
    DocumentTab* longer = openTab(twoPages);
    notes([&] { w.runCompare(same->doc.id, {}, longer->doc.id, {}, true); });
    // The unchanged first pair still takes up report page 1, but gets no outline entry and no
    // boxes. The inserted page is therefore on report page 2.
    EXPECT_EQ(titles(w.currentTab()->doc.outline),
              (QStringList{QStringLiteral("Summary"), QStringLiteral("Old page - / new page 2: 1 change(s)")}));
    EXPECT_TRUE(boxes(1).isEmpty());
    const QList<AnnotInfo> inserted = boxes(2);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0].color.rgb(), QColor(0x1E, 0x8E, 0x4A).rgb());
    // The box covers the whole half and may start right at the middle, so one unit of slack is
    // allowed.
    EXPECT_GE(inserted[0].rect.left(), half - 1);
    EXPECT_EQ(inserted[0].subject, QStringLiteral("Compare: Page inserted"));

    // A picture change: orange boxes on both halves.
    Fixture::Doc drawn = page("Alpha beta gamma delta");
    // Draws a filled blue square of 120 by 120 and leaves the words as they were, so only the
    // picture comparison can find a difference.
    drawn.pages[0].content = "0 0 1 rg 300 300 120 120 re f\n";
    DocumentTab* picture = openTab(drawn);
    notes([&] { w.runCompare(same->doc.id, {}, picture->doc.id, {}, true); });
    const QList<AnnotInfo> graphics = boxes(1);
    ASSERT_EQ(graphics.size(), 2);
    EXPECT_LT(graphics[0].rect.right(), half);
    EXPECT_GT(graphics[1].rect.left(), half);
    for (const AnnotInfo& box : graphics) {
        EXPECT_EQ(box.color.rgb(), QColor(0xF3, 0x8C, 0x1E).rgb());
        EXPECT_EQ(box.subject, QStringLiteral("Compare: Images and graphics"));
    }
    // Without pictures it is no change.
    EXPECT_NE(notes([&] { w.runCompare(same->doc.id, {}, picture->doc.id, {}, false); })
                  .find("NOTE<<No differences were found.>>"),
              std::string::npos);
}

TEST_F(CompareFiles, FilesByPath)
{
    MainWindow& w = window();
    const QString oldPath = writePdf(QStringLiteral("old.pdf"), page("Alpha beta gamma delta"));
    Fixture::Doc locked = page("Alpha beta omega delta");
    locked.userPassword = QStringLiteral("s3cret");
    const QString lockedPath = writePdf(QStringLiteral("locked.pdf"), locked);

    // A file open in a tab is opened a second time and closed again; the tab is untouched.
    ASSERT_TRUE(w.openFile(oldPath));
    DocumentTab* tab = w.currentTab();
    const int tabId = tab->doc.id;
    const int first = nextId();
    // An id of 0 means that the side is given by its path.
    notes([&] { w.runCompare(0, oldPath, 0, oldPath, true); });
    EXPECT_EQ(w.currentTab()->title(), QStringLiteral("Compare report"));
    // The two copies take the ids first and first + 1, so the report gets first + 2. With first =
    // 8 the copies are 8 and 9 and the report is 10.
    EXPECT_EQ(w.currentTab()->doc.id, first + 2);
    // Both opened copies are closed, the tab's document is not.
    EXPECT_EQ(w.engine->info(first).id, 0);
    EXPECT_EQ(w.engine->info(first + 1).id, 0);
    EXPECT_EQ(w.engine->info(tabId).id, tabId);
    EXPECT_EQ(tab->doc.id, tabId);
    EXPECT_FALSE(tab->undoStack->canUndo());

    // A password file: not opened outside test mode's password, which opens it.
    qunsetenv("QUILLMAR_TEST_PASSWORD");
    EXPECT_EQ(notes([&] { w.runCompare(0, oldPath, 0, lockedPath, true); }),
              "NOTE<<Both documents are needed to compare.>>\n");
    qputenv("QUILLMAR_TEST_PASSWORD", "s3cret");
    EXPECT_NE(notes([&] { w.runCompare(0, oldPath, 0, lockedPath, true); }).find("CHANGE<<Replaced|1|1|gamma|omega>>"),
              std::string::npos);
    qunsetenv("QUILLMAR_TEST_PASSWORD");
    {
        // Outside test mode no password is ever used.
        InteractiveScope asking;
        // The same correct password that worked just above, so the mode is the only thing that
        // differs. An unchanged tab count shows that no report was made.
        qputenv("QUILLMAR_TEST_PASSWORD", "s3cret");
        const int tabs = w.tabs->count();
        w.runCompare(0, oldPath, 0, lockedPath, true);
        EXPECT_EQ(w.tabs->count(), tabs);
        qunsetenv("QUILLMAR_TEST_PASSWORD");
    }
    // A missing file and an empty path are the same note.
    EXPECT_EQ(notes([&] { w.runCompare(0, oldPath, 0, dir.filePath(QStringLiteral("none.pdf")), true); }),
              "NOTE<<Both documents are needed to compare.>>\n");
    // With id 0 and no path, the new side names no document at all.
    EXPECT_EQ(notes([&] { w.runCompare(0, oldPath, 0, QString(), true); }),
              "NOTE<<Both documents are needed to compare.>>\n");
}

TEST_F(CompareFiles, SavedReport)
{
    MainWindow& w = window();
    Fixture::Doc oldDoc = page("Alpha beta gamma delta");
    Fixture::Doc newDoc = page("Alpha beta omega delta");
    newDoc.pages << page("A whole new page").pages[0];
    DocumentTab* a = openTab(oldDoc);
    DocumentTab* b = openTab(newDoc);
    notes([&] { w.runCompare(a->doc.id, {}, b->doc.id, {}, true); });
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    // The report is the current tab after the comparison, so its document is the one saved.
    const PdfEngine::EditResult saved = w.engine->save(w.currentTab()->doc.id, path, false);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    // One summary page, the pair 1/1 and the inserted page 2 make three.
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")), QStringLiteral("3"));
    // This reader counts pages from 1, unlike boxes() and the JSON checks below, so 1 is the
    // summary.
    const QString summary = Witness::pdfToText(path, 1);
    EXPECT_TRUE(summary.contains(QLatin1String("Compare report")) && summary.contains(QLatin1String("Replaced text: 1")))
        << summary.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const PdfJson json(file.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    struct Want {
        int page;
        const char* subject;
        const char* color;
    };
    // The colours are the report's RGB bytes divided by 255: 0x2B is 43, and 43 / 255 = 0.168627.
    // Pages count from 0 with the summary as page 0.
    const Want wants[] = {{1, "u:Compare: Replaced", "[0.168627 0.372549 0.658824]"},
                          {2, "u:Compare: Page inserted", "[0.117647 0.556863 0.290196]"}};
    for (const Want& want : wants) {
        SCOPED_TRACE(want.subject);
        // Without this, a page with no annotations would skip the loop below and pass unchecked.
        ASSERT_GE(json.annots(want.page).size(), 1);
        for (int i = 0; i < json.annots(want.page).size(); ++i) {
            const QJsonObject box = json.annot(want.page, i);
            EXPECT_EQ(json.key(box, "/Subtype"), QStringLiteral("/Square"));
            EXPECT_EQ(json.key(box, "/T"), QStringLiteral("u:Quillmar Compare"));
            EXPECT_EQ(json.key(box, "/Subj"), QLatin1String(want.subject));
            // Takes off the square brackets and splits at the spaces, which leaves three numbers
            // as text.
            const QStringList color = json.key(box, "/C").mid(1).chopped(1).split(QLatin1Char(' '));
            const QStringList wanted = QString::fromLatin1(want.color).mid(1).chopped(1).split(QLatin1Char(' '));
            // Guards the indexing below, which would run past the end of a shorter list.
            ASSERT_EQ(color.size(), 3);
            // The tolerance is below one step of an 8-bit channel (1 / 255, about 0.0039), so
            // rounding in the file passes but a colour one step off does not.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(color[c].toDouble(), wanted[c].toDouble(), 0.003);
            // /IC would be the fill colour. The boxes must have none, or they would cover the page
            // content beneath them.
            EXPECT_EQ(json.key(box, "/IC"), QStringLiteral("-"));
            // Flag value 4 is the Print bit, so the boxes also appear on paper.
            EXPECT_EQ(json.key(box, "/F"), QStringLiteral("4"));
            // PDF allows the line width in /Border or in /W of the /BS dictionary. Joining both
            // texts accepts either form.
            const QString border = json.key(box, "/Border") + json.key(json.dict(box.value(QStringLiteral("/BS"))), "/W");
            EXPECT_TRUE(border.contains(QLatin1String("1.5"))) << border.toStdString();
        }
    }
    QStringList outline;
    for (const QJsonValue item : json.json.value(QStringLiteral("outlines")).toArray())
        outline << item.toObject().value(QStringLiteral("title")).toString();
    EXPECT_EQ(outline, (QStringList{QStringLiteral("Summary"), QStringLiteral("Old page 1 / new page 1: 1 change(s)"),
                                    QStringLiteral("Old page - / new page 2: 1 change(s)")}));
}

TEST(CompareText, CutsBeforeASurrogatePair)
{
    // This character lies outside the 16-bit range, so it takes two UTF-16 units in a QString.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    struct Case {
        QString text;
        int units;
        QString want;
    };
    // A limit of 3 on "ab" plus the clef falls between the clef's two units, so the whole clef is
    // dropped and 2 units remain; a limit of 4 keeps it. A limit beyond the length returns the
    // text unchanged, and 0 gives an empty string, which compares equal to QString().
    const Case cases[] = {
        {QStringLiteral("abc"), 60, QStringLiteral("abc")},
        {QStringLiteral("abcdef"), 3, QStringLiteral("abc")},
        {QStringLiteral("ab") + clef, 3, QStringLiteral("ab")},
        {QStringLiteral("ab") + clef, 4, QStringLiteral("ab") + clef},
        {QStringLiteral("ab") + clef + QStringLiteral("c"), 4, QStringLiteral("ab") + clef},
        {QStringLiteral("abc"), 0, QString()},
    };
    for (const Case& c : cases) {
        const QString got = MainWindow::leftUnits(c.text, c.units);
        EXPECT_EQ(got, c.want);
        // Always whole characters: it survives a round trip through UTF-8.
        EXPECT_EQ(QString::fromUtf8(got.toUtf8()), got);
    }
}

} // namespace
