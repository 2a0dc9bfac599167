/*
 * Runs the organizer inside a whole document window and checks that its requests reach the
 * window's page commands. A test opens a tab, switches it to organizing, then uses the bar, a key
 * or the mouse, and looks at written files, labels, focus or the current page.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "OrganizeView.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>

#include <gtest/gtest.h>

// The organizer's bar, keys and double clicks run the window's page commands.
namespace {

class OrganizerWiring : public DocumentWindowTest {
protected:
    // The bar's action of that text; for the Insert menu's button, the action that holds it.
    QAction* barAction(DocumentTab* tab, const QString& text)
    {
        auto* bar = tab->organizer->findChild<QToolBar*>(QStringLiteral("OrganizeBar"));
        for (QAction* action : tab->organizer->findChildren<QAction*>()) {
            // The Insert button is a widget on the bar, and its text is on the button, not on the
            // action holding it. Without the bar the search goes by action text alone.
            const auto* button = bar ? qobject_cast<QToolButton*>(bar->widgetForAction(action)) : nullptr;
            if (action->text() == text || (button && button->text() == text))
                return action;
        }
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }
};

TEST_F(OrganizerWiring, EveryBarCommandShowsAndRunsWithTheOrganizersPages)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(5));
    MainWindow& w = window();
    w.setOrganizing(true);
    for (const char* text : {"Insert", "Rotate left", "Rotate right", "Delete", "Extract…", "Replace…", "Split…",
                             "Page labels…", "Close"}) {
        SCOPED_TRACE(text);
        QAction* action = barAction(tab, QString::fromUtf8(text));
        ASSERT_TRUE(action);
        EXPECT_TRUE(action->isVisible());
    }

    tab->organizer->selectPages({1, 3});
    const QString extracted = dir.filePath(QStringLiteral("chosen.pdf"));
    // Set before the trigger, because the command takes its target from here.
    w.testNextPath = extracted;
    barAction(tab, QStringLiteral("Extract…"))->trigger();
    EXPECT_EQ(Witness::pageTexts(extracted), QStringList({"Page 2", "Page 4"}));

    const QString folder = dir.filePath(QStringLiteral("parts"));
    QDir().mkpath(folder);
    // The part before the bar is the number of pages per file: 5 pages by 3 make two files, 1-3
    // and 4-5. The selection plays no part.
    w.testNextPath = QStringLiteral("3|") + folder;
    barAction(tab, QStringLiteral("Split…"))->trigger();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);

    EXPECT_NE(notes([&] { barAction(tab, QStringLiteral("Page labels…"))->trigger(); }).find("NOTE<<Label pages 2-4>>"),
              std::string::npos);
    // Labels cover the whole span from the first to the last selected page, so the unselected page
    // 3 gets one too. Numbering starts at 1 on page 2, and page 5 outside the span goes back to
    // its own number.
    EXPECT_EQ(tab->doc.pageLabels, (QList<QString>{"1", "1", "2", "3", "5"}));
}

TEST_F(OrganizerWiring, EscapeCloseAndTheCommandReturnToThePageView)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(3));
    MainWindow& w = window();
    w.show();
    QAction* organize = w.commandById(QStringLiteral("pages.organize"));
    const std::function<void()> leaves[] = {
        [&] { QTest::keyClick(tab->organizer->grid, Qt::Key_Escape); },
        [&] { barAction(tab, QStringLiteral("Close"))->trigger(); },
        [&] { organize->trigger(); },
    };
    for (const auto& leave : leaves) {
        // The command is a toggle: here it enters the organizer, and the third way out triggers it
        // again to leave.
        organize->trigger();
        ASSERT_TRUE(tab->isOrganizing());
        EXPECT_TRUE(organize->isChecked());
        // Focus starts in the grid, so finding it in the page view afterwards shows that leaving
        // moved it.
        tab->organizer->grid->setFocus();
        leave();
        EXPECT_FALSE(tab->isOrganizing());
        EXPECT_FALSE(organize->isChecked());
        EXPECT_TRUE(tab->activeView->hasFocus());
    }
}

TEST_F(OrganizerWiring, DoubleClickingAThumbnailShowsItsPageAndBackReturns)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(9));
    MainWindow& w = window();
    w.show();
    // Gives the history a place to return to that differs from the first page.
    tab->activeView->goToPage(1);
    w.setOrganizing(true);
    OrganizeGrid* grid = tab->organizer->grid;
    // Pending layout has to run before the scroll, and again before the item's rectangle is read,
    // or the click could miss the thumbnail.
    QApplication::processEvents();
    grid->scrollToItem(grid->item(6));
    QApplication::processEvents();
    const QPoint seventh = grid->visualItemRect(grid->item(6)).center();
    ASSERT_EQ(grid->itemAt(seventh), grid->item(6));
    // A double click as the mouse makes it: a click, then the second press.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, seventh);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, seventh);
    EXPECT_FALSE(tab->isOrganizing());
    EXPECT_EQ(tab->activeView->currentPage(), 6);
    command("nav.back");
    EXPECT_EQ(tab->activeView->currentPage(), 1);
}

} // namespace
