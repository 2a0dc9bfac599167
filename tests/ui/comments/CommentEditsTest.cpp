/*
 * Runs annotation edits through a real main window and document tab, then checks three things: the
 * mark names the engine reports, the length of the tab's undo stack, and the notes the window
 * gives out. Edits go in as lists through addMarks and removeMarks, or as callables through
 * annotEdit. A refused or failed edit has to leave both the names and the stack as they were. The
 * last test merges plain result values and needs no window.
 */
#include "DocumentWindowTest.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "MainWindow.h"
#include "PdfEngine.h"

#include <QUndoStack>

#include <gtest/gtest.h>

// Annotation edits with undo: lists of marks added and removed as one step, refusals, reports,
// and list edits that fail part way.
namespace {

class CommentEdits : public DocumentWindowTest {
protected:
    // Asks the engine rather than the view, so a test sees what the document holds. A mark without
    // a name of its own is listed by its place, as "#0" or "#1".
    QStringList names(DocumentTab* tab, int page)
    {
        QStringList list;
        for (const AnnotInfo& annot : window().engine->annotations(tab->doc.id, page))
            list << annot.nm;
        return list;
    }
    // The x position also goes into the text, so note(0, 50) reads "n50". Pages count from 0, and
    // the number is not checked here: a page the document lacks is refused only when the mark is
    // added.
    static AnnotSpec note(int page, double x)
    {
        MarkStyle style;
        style.color = Qt::red;
        return AnnotBuilder::note(page, QPointF(x, 100), QStringLiteral("n%1").arg(x), style);
    }
};

TEST_F(CommentEdits, ThreeMarksUndoneAndRedoneUnderTheSameNames)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(2));
    MainWindow& w = window();
    const std::string said = notes([&] {
        // The pages alternate on purpose, so one step has to cover marks on two pages: two names
        // on page 0 and one on page 1.
        EXPECT_TRUE(w.addMarks(tab, {note(0, 50), note(1, 100), note(0, 150)}, QStringLiteral("Add notes")));
    });
    EXPECT_NE(said.find("NOTE<<Add notes>>"), std::string::npos) << said;
    const QStringList first = names(tab, 0);
    const QStringList second = names(tab, 1);
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 1);
    for (const QString& name : first + second)
        EXPECT_TRUE(name.startsWith(QStringLiteral("quillmar-"))) << name.toStdString();
    // Three marks, one step: a single undo below must empty both pages.
    EXPECT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tabText(tab).endsWith(QStringLiteral(" *")), true);

    // After undo and redo only the refresh runs: no label is said again.
    const std::string quiet = notes([&] { tab->undoStack->undo(); });
    EXPECT_EQ(quiet.find("NOTE<<"), std::string::npos) << quiet;
    EXPECT_TRUE(names(tab, 0).isEmpty());
    EXPECT_TRUE(names(tab, 1).isEmpty());
    tab->undoStack->redo();
    // Equal names, not just equal counts: a later undo can find the marks again only if redo keeps
    // their names.
    EXPECT_EQ(names(tab, 0), first);
    EXPECT_EQ(names(tab, 1), second);
    tab->undoStack->undo();
    EXPECT_TRUE(names(tab, 0).isEmpty() && names(tab, 1).isEmpty());
}

TEST_F(CommentEdits, AMarkWithoutANameIsRedoneByItsNewName)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // Neither square has an /NM entry, so both can be addressed only by place, and a place shifts
    // when an earlier mark goes.
    doc.pages[0].annots << "<< /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] >>"
                        << "<< /Subtype /Square /Rect [300 300 350 350] /C [0 0 1] >>";
    DocumentTab* tab = openTab(doc);
    MainWindow& w = window();
    ASSERT_EQ(names(tab, 0), (QStringList{"#0", "#1"}));
    ASSERT_TRUE(w.removeMarks(tab, {{0, QStringLiteral("#0")}}, QStringLiteral("Delete comment")));
    EXPECT_EQ(names(tab, 0), QStringList{"#0"});   // the other one, now first
    tab->undoStack->undo();
    const QStringList back = names(tab, 0);
    // Guards the at(0) and at(1) reads that follow. The restored mark may come first or last, so
    // it is told apart by its missing "#", not by its position.
    ASSERT_EQ(back.size(), 2);
    // The deleted mark came back under a lasting name; the other one kept its place name.
    const QString renamed = back.at(0).startsWith(QLatin1Char('#')) ? back.at(1) : back.at(0);
    ASSERT_FALSE(renamed.startsWith(QLatin1Char('#'))) << back.join(' ').toStdString();
    ASSERT_FALSE(renamed.isEmpty());
    // A redo that still went by "#0" could take the blue square, which may hold that place now.
    tab->undoStack->redo();
    // The same mark goes again, by its new name: the unnamed one stays.
    EXPECT_EQ(names(tab, 0).size(), 1);
    EXPECT_FALSE(names(tab, 0).contains(renamed));
    tab->undoStack->undo();
    EXPECT_TRUE(names(tab, 0).contains(renamed));
}

TEST_F(CommentEdits, ProtectedViewRefusesAndLeavesTheStack)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1), true);
    MainWindow& w = window();
    // Starts as true, so the check below passes only if addMarks really returned false.
    bool done = true;
    const std::string said = notes([&] { done = w.addMarks(tab, {note(0, 50)}, QStringLiteral("Add note")); });
    EXPECT_FALSE(done);
    EXPECT_NE(said.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("NOTE<<Add note>>"), std::string::npos);
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(names(tab, 0).isEmpty());
}

TEST_F(CommentEdits, AnEmptyErrorReadsUnknownError)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    MainWindow& w = window();
    // A default result counts as failed and carries no error text, which is the case that needs
    // the substitute wording.
    auto failing = [] { return PdfEngine::EditResult(); };
    const std::string said =
        notes([&] { EXPECT_FALSE(w.annotEdit(tab, QStringLiteral("Add note"), failing, failing, failing)); });
    EXPECT_NE(said.find("NOTE<<Add note didn't work: unknown error>>"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->count(), 0);

    // Outside test mode the same report is a message box titled "Quillmar".
    QString text;
    QString title;
    {
        InteractiveScope interactive;
        // Set up before the report is made, because the box is answered while refreshAfterAnnot
        // runs; its text and title are kept for the checks below.
        answerNextBox(QMessageBox::Ok, &text, &title);
        w.refreshAfterAnnot(tab, PdfEngine::EditResult(), QStringLiteral("Add note"));
    }
    EXPECT_EQ(title, QStringLiteral("Quillmar"));
    EXPECT_EQ(text, QStringLiteral("Add note didn't work: unknown error"));
}

// A list edit that fails part way leaves the document as it was and no step behind (the marks
// handled before the failure are taken back), and says why.
TEST_F(CommentEdits, AListEditThatFailsPartWayIsTakenBack)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots << "<< /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /NM (keep) >>";
    DocumentTab* tab = openTab(doc);
    MainWindow& w = window();
    const std::string added = notes([&] {
        // Page 5 does not exist in a document with pages 0 and 1. It stands last, so two notes are
        // already in when the edit fails.
        EXPECT_FALSE(w.addMarks(tab, {note(0, 50), note(1, 100), note(5, 150)}, QStringLiteral("Add notes")));
    });
    EXPECT_NE(added.find("NOTE<<Add notes didn't work: That page does not exist.>>"), std::string::npos) << added;
    EXPECT_EQ(names(tab, 0), QStringList{"keep"});
    EXPECT_TRUE(names(tab, 1).isEmpty());
    EXPECT_EQ(tab->undoStack->count(), 0);

    const std::string removed = notes([&] {
        // The first entry can be removed and the second names no mark, so "keep" has to be
        // restored under its own name.
        EXPECT_FALSE(w.removeMarks(tab, {{0, QStringLiteral("keep")}, {1, QStringLiteral("nothing")}},
                                   QStringLiteral("Delete comments")));
    });
    EXPECT_NE(removed.find("NOTE<<Delete comments didn't work: That comment is not on the page any more.>>"),
              std::string::npos)
        << removed;
    EXPECT_EQ(names(tab, 0), QStringList{"keep"});
    EXPECT_EQ(tab->undoStack->count(), 0);
}

TEST(MergeResults, StopsAtTheFirstFailure)
{
    PdfEngine::EditResult a;
    a.ok = true;
    a.pages = {1};
    a.created = {QStringLiteral("x")};
    PdfEngine::EditResult b;
    b.error = QStringLiteral("broken");
    b.pages = {2};
    PdfEngine::EditResult c;
    c.ok = true;
    c.pages = {3};
    // The failing result still gives its pages and its error, but nothing after it counts: pages 1
    // and 2 are merged, and page 3 is left out although c succeeded.
    const PdfEngine::EditResult merged = MainWindow::mergeResults({a, b, c});
    EXPECT_FALSE(merged.ok);
    EXPECT_EQ(merged.error, QStringLiteral("broken"));
    EXPECT_EQ(merged.pages, (QList<int>{1, 2}));
    EXPECT_EQ(merged.created, QList<QString>{"x"});
    // An empty list has no failure in it and so merges to a success.
    const PdfEngine::EditResult none = MainWindow::mergeResults({});
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.pages.isEmpty());
}

} // namespace
