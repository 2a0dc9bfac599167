/*
 * These tests drive the main window's document tabs: titles, closing, the split view and the page
 * organizer. Each takes the window from window(), opens PDFs written into its own folder and
 * checks the window's widgets and views directly. A bare QUndoCommand pushed on a tab's stack
 * makes it modified without touching a page. The home page holds tab index 0, so the first
 * document sits at index 1. Closing a modified tab shows a real question only while an
 * InteractiveScope lives; otherwise it is refused with a printed note.
 */
#include "WindowTestSupport.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "OrganizeView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QUndoStack>

namespace {

using WindowTabs = WindowTest;

TEST_F(WindowTabs, TitlesMarkUnsavedChanges)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    DocumentTab* tab = w.currentTab();
    const int index = w.tabs->indexOf(tab);
    EXPECT_EQ(w.tabs->tabText(index), QStringLiteral("a.pdf"));
    EXPECT_EQ(w.tabs->tabToolTip(index), tab->filePath);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("a.pdf - Quillmar"));

    // The push moves the stack from its clean index 0 to 1, which sets the mark; the undo returns
    // it to 0, so the mark must go again.
    tab->undoStack->push(new QUndoCommand(QStringLiteral("Rotate 1 page")));
    EXPECT_EQ(w.tabs->tabText(index), QStringLiteral("a.pdf *"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("a.pdf * - Quillmar"));
    tab->undoStack->undo();
    EXPECT_EQ(w.tabs->tabText(index), QStringLiteral("a.pdf"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("a.pdf - Quillmar"));

    // A tab changing in the background leaves the window title alone.
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(1))));
    // The index taken earlier still finds a.pdf, because the tab of b.pdf was added behind it.
    tab->undoStack->push(new QUndoCommand(QStringLiteral("Delete page 2")));
    EXPECT_EQ(w.tabs->tabText(index), QStringLiteral("a.pdf *"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("b.pdf - Quillmar"));
}

TEST_F(WindowTabs, ClosingTheLastTabReturnsToTheHomePage)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(3))));
    // Home, a.pdf and b.pdf make three tabs. Closing b.pdf, the current one, leaves two and brings
    // a.pdf forward, so the page count must go from 3 to 2.
    w.closeTab(w.tabs->currentIndex());
    EXPECT_EQ(w.tabs->count(), 2);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("a.pdf - Quillmar"));
    EXPECT_EQ(w.pageCountLabel->text(), QStringLiteral("/ 2"));
    w.closeTab(0);   // the home page never closes
    EXPECT_EQ(w.tabs->count(), 2);
    w.closeTab(1);
    EXPECT_EQ(w.tabs->count(), 1);
    EXPECT_EQ(w.currentTab(), nullptr);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmar"));
    EXPECT_EQ(w.pageCountLabel->text(), QStringLiteral("/ 0"));
    EXPECT_EQ(w.panelDocId, 0);
}

TEST_F(WindowTabs, AModifiedTabIsClosedOnlyAfterTheQuestion)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    DocumentTab* tab = w.currentTab();
    tab->undoStack->push(new QUndoCommand(QStringLiteral("Rotate 1 page")));

    // A scripted run never closes a modified tab; it says what it would have asked.
    testing::internal::CaptureStdout();
    w.closeTab(1);
    EXPECT_EQ(w.tabs->count(), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "NOTE<<Unsaved changes in a.pdf: asked Save / Don't Save / Cancel>>"),
              std::string::npos);

    const InteractiveScope interactive;
    // The home page goes in front first, so that the later check of currentTab() proves that
    // closeTab() brings forward the tab it asks about.
    w.tabs->setCurrentIndex(0);
    QString question;
    // Set up before closeTab(), which blocks in the question's event loop until the answer has
    // clicked a button. The ASSERT inside leaves only the lambda, not the test.
    answerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        question = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    w.closeTab(1);
    EXPECT_EQ(question, QStringLiteral("Do you want to save the changes to a.pdf before closing?"));
    EXPECT_EQ(w.tabs->count(), 2);
    EXPECT_EQ(w.currentTab(), tab);   // asked with the tab in front

    // The earlier answer was used up by the first question, so the second needs its own. Discard
    // lets the tab go unsaved.
    answerNextModal([](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Discard)->click(); });
    w.closeTab(1);
    EXPECT_EQ(w.tabs->count(), 1);
}

TEST_F(WindowTabs, ClosingTheWindowStopsAtTheFirstRefusal)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    w.currentTab()->undoStack->push(new QUndoCommand(QStringLiteral("one")));
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(2))));
    w.currentTab()->undoStack->push(new QUndoCommand(QStringLiteral("two")));

    // No InteractiveScope lives here, so the first modified tab refuses. A note for a.pdf and none
    // for b.pdf, the tab in front, shows that the tabs are asked in their order and that one
    // refusal ends the round.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(w.close());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unsaved changes in a.pdf"), std::string::npos);
    EXPECT_EQ(out.find("Unsaved changes in b.pdf"), std::string::npos);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(WindowTabs, SplitViewAddsAWiredSecondView)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(6))));
    DocumentTab* tab = w.currentTab();
    // goToPage() counts from 0 and the page box from 1, so page 2 shows as 3 and page 4 as 5.
    // Moving before the split shows that the new view starts at the first one's page.
    tab->view->goToPage(2);
    tab->setSplit(true);
    ASSERT_NE(tab->splitView, nullptr);
    EXPECT_EQ(w.allViews(), (QList<DocumentView*>{tab->view, tab->splitView}));
    EXPECT_EQ(w.currentView(), tab->splitView);
    EXPECT_EQ(tab->splitView->currentPage(), 2);

    // The second view is wired like the first: it drives the page box while it is current.
    tab->splitView->goToPage(4);
    EXPECT_EQ(w.pageBox->text(), QStringLiteral("5"));
    tab->view->setFocus();
    EXPECT_EQ(w.currentView(), tab->view);
    EXPECT_EQ(w.pageBox->text(), QStringLiteral("3"));

    // The second view takes the focus before it is removed, so the window has to fall back from a
    // current view that is going away to the first view, still at page 2.
    tab->splitView->setFocus();
    tab->setSplit(false);
    EXPECT_EQ(tab->splitView, nullptr);
    EXPECT_EQ(w.currentView(), tab->view);
    EXPECT_EQ(w.allViews(), QList<DocumentView*>{tab->view});
    EXPECT_EQ(w.pageBox->text(), QStringLiteral("3"));
}

TEST_F(WindowTabs, OrganizerShowsThumbnailsAndReturnsToAPage)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(8))));
    DocumentTab* tab = w.currentTab();
    w.setOrganizing(true);
    ASSERT_TRUE(tab->isOrganizing());
    OrganizeView* organizer = tab->organizer;
    EXPECT_EQ(organizer->grid->count(), 8);
    EXPECT_EQ(organizer->selectedPages(), QList<int>{0});
    // Thumbnails arrive after the grid is filled; waiting for the first one keeps the pixel check
    // below from depending on timing.
    QTRY_VERIFY_WITH_TIMEOUT(organizer->rendered.at(0) == 1, 10000);
    const QImage thumbnail = organizer->grid->item(0)->icon().pixmap(organizer->grid->iconSize()).toImage();
    EXPECT_FALSE(thumbnail.isNull());
    // A rendered thumbnail shows the page's text, so it is no longer all white.
    bool ink = false;
    // Both loops test ink, so the first pixel darker than mid-grey ends the whole scan.
    for (int y = 0; y < thumbnail.height() && !ink; ++y)
        for (int x = 0; x < thumbnail.width() && !ink; ++x)
            ink = qGray(thumbnail.pixel(x, y)) < 128;
    EXPECT_TRUE(ink);

    // Emitted by hand in place of a user opening the seventh thumbnail. The view must land on page
    // 6 and keep page 0, where it was, as the newest step back.
    emit organizer->pageOpened(6);
    EXPECT_FALSE(tab->isOrganizing());
    EXPECT_EQ(tab->activeView->currentPage(), 6);
    EXPECT_EQ(tab->activeView->backHistory().value(tab->activeView->backHistory().size() - 1), 0);

    w.setOrganizing(true);
    QTest::keyClick(organizer->grid, Qt::Key_Escape);
    EXPECT_FALSE(tab->isOrganizing());
}

} // namespace
