/*
 * Edits pages through the window's commands and compares the document with a model of what it
 * should contain. Each edit goes to the engine and puts a step on the tab's undo stack; the tests
 * then write the engine's pages to a new file and read that back with outside tools, so the result
 * does not rest on the engine's own account. Beyond long undo chains they cover notes, selection,
 * refused edits, an undo that fails and the question before deleting.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "OrganizeView.h"
#include "PageLists.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QSet>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

using Page = Witness::NumberedPage;

// Each entry pairs the number printed on a page, from 1, with its rotation. The printed number
// stays with the page when it moves, which is how a changed order is recognised.
QList<Page> unrotated(int count)
{
    QList<Page> pages;
    for (int n = 1; n <= count; ++n)
        pages.append({n, 0});
    return pages;
}

class PageEdits : public DocumentWindowTest {
protected:
    DocumentTab* open(int pages, bool protectedView = false)
    {
        return openTab(Fixture::numberedPages(pages), protectedView);
    }

    // The document as it stands, written out to a file of its own and read back by other tools.
    QList<Page> pagesNow(DocumentTab* tab)
    {
        QList<int> all;
        // The count comes from the engine and not from the tab, so a tab that lags behind cannot
        // hide pages.
        for (int i = 0; i < window().engine->info(tab->doc.id).pageSizes.size(); ++i)
            all << i;
        // A new name for each call keeps an earlier copy from being read in place of this one.
        const QString copy = dir.filePath(QStringLiteral("copy%1.pdf").arg(++files));
        const PdfEngine::EditResult written = window().engine->writePages(tab->doc.id, all, copy);
        EXPECT_TRUE(written.ok) << written.error.toStdString();
        EXPECT_TRUE(Witness::qpdfCheck(copy));
        return Witness::numberedPages(copy);
    }

    int files = 0;
};

TEST(PageListText, JoinsRunsInTheListsOwnOrder)
{
    struct Case {
        QList<int> pages;
        const char* text;
    };
    // Pages join into a run only while each is one above the last, so 3, 2, 1 stays apart as 4, 3,
    // 2. The list is not sorted first.
    const Case cases[] = {
        {{0, 1, 2, 4}, "1-3, 5"}, {{4, 0, 1}, "5, 1-2"}, {{}, ""}, {{6}, "7"}, {{3, 2, 1}, "4, 3, 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageListText(c.pages), QLatin1String(c.text)) << c.text;
}

TEST(PageOrder, OnlyAPermutationHasAnInverse)
{
    // The inverse tells where each page went: the order puts page 2 at place 0, so entry 2 of the
    // inverse is 0. An empty order is its own inverse.
    EXPECT_EQ(inverseOrder({2, 0, 1}), (QList<int>{1, 2, 0}));
    EXPECT_EQ(inverseOrder({}), QList<int>{});
    // A repeated page, one past the end and a negative one each give no value.
    for (const QList<int>& order : {QList<int>{0, 0, 1}, QList<int>{0, 3, 1}, QList<int>{-1, 0}})
        EXPECT_FALSE(inverseOrder(order).has_value());
}

// Turning, deleting and moving pages, each undone and redone in a long chain; after every step
// the document, written out and read by pdftotext and pdfinfo, is what the history says.
TEST_F(PageEdits, LongChainsOfEditsUndoAndRedoExactly)
{
    DocumentTab* tab = open(6);
    MainWindow& w = window();
    OrganizeView* organizer = tab->organizer;

    // The model of the history: states[n] is what the document holds after n edits, and at is the
    // present position. Undo and redo move at; a new edit adds a state.
    QList<QList<Page>> states{unrotated(6)};
    int at = 0;
    auto edited = [&](const std::function<void(QList<Page>&)>& change) {
        // A new edit after an undo throws away the states that could have been redone, just as the
        // undo stack does with its steps.
        states.resize(at + 1);
        QList<Page> next = states[at];
        change(next);
        states.append(next);
        ++at;
    };
    auto select = [&](const QList<int>& pages) {
        // In the organizer, page commands act on its selection. The first step runs before any
        // switch to it and so turns the current page.
        w.setOrganizing(true);
        organizer->selectPages(pages);
    };

    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<void()> expect;
    };
    // In printed numbers, the chain goes from 1-6 to 1, 3, 4, 6 by the deletion and to 3, 4, 1, 6
    // by the move. Later steps undo back to two edits and branch off there with another deletion,
    // which replaces the old deletion and move.
    const Step steps[] = {
        {"turn the current page right", [&] { command("pages.rotateCw"); },
         [&] { edited([](QList<Page>& p) { p[0].rotation = 90; }); }},
        {"turn two selected pages left",
         [&] {
             select({2, 3});
             command("pages.rotateCcw");
         },
         [&] { edited([](QList<Page>& p) { p[2].rotation = p[3].rotation = 270; }); }},
        {"delete two scattered pages",
         [&] {
             select({1, 4});
             command("pages.delete");
         },
         [&] {
             edited([](QList<Page>& p) {
                 // The higher index goes first; the other way round, removing 1 would shift the
                 // page meant by 4.
                 p.removeAt(4);
                 p.removeAt(1);
             });
         }},
        {"move the first page two places on",
         [&] {
             select({0});
             organizer->moveSelectionBy(2);
         },
         [&] { edited([](QList<Page>& p) { p.move(0, 2); }); }},
        {"undo the move", [&] { command("edit.undo"); }, [&] { --at; }},
        {"undo the deletion", [&] { command("edit.undo"); }, [&] { --at; }},
        {"redo the deletion", [&] { command("edit.redo"); }, [&] { ++at; }},
        {"undo the deletion again", [&] { command("edit.undo"); }, [&] { --at; }},
        {"redo the deletion again", [&] { command("edit.redo"); }, [&] { ++at; }},
        {"redo the move", [&] { command("edit.redo"); }, [&] { ++at; }},
        {"undo everything", [&] { for (int i = 0; i < 4; ++i) command("edit.undo"); }, [&] { at = 0; }},
        {"redo everything", [&] { for (int i = 0; i < 4; ++i) command("edit.redo"); }, [&] { at = 4; }},
        {"undo two", [&] { command("edit.undo"); command("edit.undo"); }, [&] { at = 2; }},
        {"delete the last page instead",
         [&] {
             select({5});
             command("pages.delete");
         },
         [&] { edited([](QList<Page>& p) { p.removeLast(); }); }},
        {"undo it", [&] { command("edit.undo"); }, [&] { --at; }},
        {"undo the rest", [&] { command("edit.undo"); command("edit.undo"); }, [&] { at = 0; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The real edit runs first and the model follows, then both are compared. The stack must
        // agree in position and in length: four edits make five states, so its count is one less.
        step.act();
        step.expect();
        EXPECT_EQ(pagesNow(tab), states[at]);
        EXPECT_EQ(tab->doc.pageSizes.size(), states[at].size());
        EXPECT_EQ(tab->undoStack->index(), at);
        EXPECT_EQ(tab->undoStack->count(), states.size() - 1);
        if (tab->isOrganizing()) {
            EXPECT_EQ(organizer->grid->count(), states[at].size());
        }
    }
    // Back where it started: nothing to save.
    EXPECT_FALSE(tab->isModified());
    EXPECT_EQ(tabText(tab), QStringLiteral("doc1.pdf"));

    // Two steps on, saved in place: the file itself reads the same.
    command("edit.redo");
    command("edit.redo");
    command("file.save");
    // Two redone steps are the two rotations, which the branch left in place as states[2].
    EXPECT_EQ(Witness::numberedPages(tab->filePath), states[2]);
    EXPECT_FALSE(tab->isModified());
}

TEST_F(PageEdits, LabelsNotesAndTheOrganizerSelectionFollowEachEdit)
{
    DocumentTab* tab = open(6);
    MainWindow& w = window();
    w.setOrganizing(true);
    tab->organizer->selectPages({1, 2});
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* note;
        QList<int> selectedAfter;
    };
    // The cases build on each other. Moving {1, 2} by one selects {2, 3}; after deleting those two
    // of six pages, the selection sits on the pages that took their places, and undoing leaves the
    // same places selected.
    const Case cases[] = {
        {"rotate", [&] { command("pages.rotateCw"); }, "NOTE<<Rotate 2 pages>>", {1, 2}},
        {"move", [&] { tab->organizer->moveSelectionBy(1); }, "NOTE<<Move 2 pages>>", {2, 3}},
        {"delete", [&] { command("pages.delete"); }, "NOTE<<Delete 2 pages>>", {2, 3}},
        {"undo", [&] { command("edit.undo"); }, "", {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty note is found in any text, so the undo row checks the selection alone.
        EXPECT_NE(notes(c.act).find(c.note), std::string::npos);
        EXPECT_EQ(tab->organizer->selectedPages(), c.selectedAfter);
    }
    // After the undo, the move is the next step to take back and the deletion the next to repeat.
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Move 2 pages"));
    EXPECT_EQ(tab->undoStack->redoText(), QStringLiteral("Delete 2 pages"));

    // With the page view in front, a command acts on the current page only, whatever the
    // organizer still has selected.
    w.setOrganizing(false);
    tab->activeView->goToPage(4);
    // The organizer still has pages 2 and 3 selected, but while it is out of view they must not be
    // the target.
    EXPECT_EQ(w.targetPages(tab), QList<int>{4});
    EXPECT_NE(notes([&] { command("pages.rotateCw"); }).find("NOTE<<Rotate 1 page>>"), std::string::npos);
}

TEST_F(PageEdits, RefusedAndFailedEditsChangeNothing)
{
    DocumentTab* tab = open(3);
    MainWindow& w = window();
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* note;
    };
    // Page 7 is dropped from the list as the document has three pages, which leaves nothing to
    // delete. The last order is a proper permutation, but of two pages instead of three.
    const Case cases[] = {
        {"every page", [&] { w.deletePages({0, 1, 2}); }, "NOTE<<Delete 3 pages didn't work: A PDF must keep at least one page.>>"},
        {"no page left after cleaning", [&] { w.deletePages({7}); }, "NOTE<<Delete 1 page didn't work: No pages to delete.>>"},
        {"not a permutation", [&] { w.reorderPages({0, 0, 1}, {1}); }, "NOTE<<Move 1 page didn't work: Invalid page order.>>"},
        {"an index past the end", [&] { w.reorderPages({0, 1, 9}, {2}); }, "NOTE<<Move 1 page didn't work: Invalid page order.>>"},
        {"another page count", [&] { w.reorderPages({1, 0}, {0}); }, "NOTE<<Move 1 page didn't work: Invalid page order.>>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(notes(c.act).find(c.note), std::string::npos);
        // A refused edit must not leave a step behind, or undo would later take back something
        // that never happened.
        EXPECT_EQ(tab->undoStack->count(), 0);
        EXPECT_EQ(pagesNow(tab), unrotated(3));
    }

    // Protected View refuses before anything runs.
    DocumentTab* guarded = open(2, true);
    const std::string said = notes([&] { command("pages.rotateCw"); });
    EXPECT_NE(said.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos);
    // The refusal is the whole message: no note of a rotation, neither done nor failed.
    EXPECT_EQ(said.find("Rotate"), std::string::npos);
    EXPECT_EQ(guarded->undoStack->count(), 0);
    EXPECT_EQ(pagesNow(guarded), unrotated(2));
    // The same command then works on the same tab, so the refusal came from the view's protection
    // and nothing else.
    guarded->enableEditing();
    command("pages.rotateCw");
    EXPECT_EQ(pagesNow(guarded), (QList<Page>{{1, 90}, {2, 0}}));
}

// An undo that fails (the document was changed behind the stack's back) leaves the edit in
// place; the step leaves the history, so a redo can never apply it a second time.
TEST_F(PageEdits, AFailedUndoLeavesTheHistory)
{
    DocumentTab* tab = open(4);
    MainWindow& w = window();
    command("pages.rotateCw");
    w.setOrganizing(true);
    tab->organizer->selectPages({3});
    // Moving by -3 takes the last page to the front: 4, 1, 2, 3.
    tab->organizer->moveSelectionBy(-3);
    const QList<Page> moved{{4, 0}, {1, 90}, {2, 0}, {3, 0}};
    ASSERT_EQ(pagesNow(tab), moved);

    // Now the move's inverse no longer fits the document.
    ASSERT_TRUE(w.engine->deletePages(tab->doc.id, {3}).ok);
    // The engine has lost a page without the stack knowing. The inverse of the move still lists
    // four pages and the document has three, so the engine turns it down.
    command("edit.undo");
    // Told once the stack has settled.
    QTRY_COMPARE(tab->activeView->noteLabel()->text(), QStringLiteral("Undo Move 1 page didn't work: Invalid page order."));
    // The move's step is gone and the rotation remains, so the next undo takes back the rotation.
    EXPECT_EQ(tab->undoStack->count(), 1);
    EXPECT_FALSE(tab->undoStack->canRedo());
    // Just the page removed directly is missing; the failed undo left the moved order alone.
    EXPECT_EQ(pagesNow(tab), moved.first(3));
    EXPECT_FALSE(w.commandById(QStringLiteral("edit.redo"))->isEnabled());
    EXPECT_EQ(w.commandById(QStringLiteral("edit.undo"))->text(), QStringLiteral("Undo Rotate 1 page"));
}

TEST_F(PageEdits, DeletingAsksFirstOutsideScriptedRuns)
{
    DocumentTab* tab = open(8);
    MainWindow& w = window();
    // While this object lives, the window behaves as with a user in front of it and asks before
    // deleting.
    const InteractiveScope interactive;
    struct Case {
        QList<int> pages;
        QMessageBox::StandardButton answer;
        const char* question;
        int pagesLeft;
    };
    // Both cases use the same document: No leaves all 8 pages, then Yes takes one away. The
    // question counts pages from 1 and joins runs.
    const Case cases[] = {
        {{0, 1, 2, 4}, QMessageBox::No, "Delete pages 1-3, 5? You can undo this with Ctrl+Z.", 8},
        {{6}, QMessageBox::Yes, "Delete page 7? You can undo this with Ctrl+Z.", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        QString asked;
        QString title;
        // The answer is arranged beforehand, because deletePages opens the question and waits for
        // it before returning.
        answerNextBox(c.answer, &asked, &title);
        w.deletePages(c.pages);
        EXPECT_EQ(asked, QLatin1String(c.question));
        EXPECT_EQ(title, QStringLiteral("Delete pages"));
        EXPECT_EQ(tab->doc.pageSizes.size(), c.pagesLeft);
    }
    // Only the confirmed deletion became a step; the declined one left no trace in the history.
    EXPECT_EQ(tab->undoStack->count(), 1);
}

} // namespace
