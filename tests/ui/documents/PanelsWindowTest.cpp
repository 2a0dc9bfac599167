#include "DocumentWindowTest.h"

#include "BookmarkPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "SideRail.h"
#include "ThumbnailPanel.h"

#include <QAction>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

// Six pages with two top-level bookmarks, the second with a child.
Fixture::Doc outlinedDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(6);
    Fixture::OutlineItem intro{QStringLiteral("Intro"), 0, {}, true};
    Fixture::OutlineItem detail{QStringLiteral("Detail"), 4, {}, true};
    Fixture::OutlineItem part{QStringLiteral("Part two"), 3, {detail}, true};
    doc.outline = {intro, part};
    return doc;
}

class PanelsWindow : public DocumentWindowTest {
protected:
    DocumentTab* open(const Fixture::Doc& doc, bool protectedView = false) { return openTab(doc, protectedView); }
    QTreeWidgetItem* bookmark(const QString& title)
    {
        const QList<QTreeWidgetItem*> found =
            window().bookmarks->tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
};

} // namespace

// The Pages and Bookmarks places have their buttons; "view.pagePanels" shows and hides the
// Pages place, whichever place was shown before.
TEST_F(PanelsWindow, RailShowsPagesAndBookmarks)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.thumbnails && w.bookmarks);
    EXPECT_TRUE(w.rightRail->isVisible());
    for (const char* name : {"rail.pages", "rail.bookmark"}) {
        QAction* button = w.rightRail->findChild<QAction*>(QLatin1String(name));
        ASSERT_TRUE(button) << name;
        EXPECT_TRUE(w.rightRail->bar->widgetForAction(button)->isVisible()) << name;
    }
    EXPECT_EQ(w.rightRail->currentPanel(), int(SideRail::Pages));
    EXPECT_TRUE(w.thumbnails->isVisible());

    QAction* pagePanels = w.commandById(QStringLiteral("view.pagePanels"));
    ASSERT_TRUE(pagePanels);
    EXPECT_TRUE(pagePanels->isChecked());
    pagePanels->trigger();
    EXPECT_FALSE(pagePanels->isChecked());
    EXPECT_FALSE(w.rightRail->stack->isVisible());
    EXPECT_TRUE(w.rightRail->bar->isVisible());

    w.rightRail->actions.at(SideRail::Bookmarks)->trigger();
    EXPECT_TRUE(w.bookmarks->isVisible());
    EXPECT_TRUE(pagePanels->isChecked());
    pagePanels->trigger();
    pagePanels->trigger();
    EXPECT_EQ(w.rightRail->currentPanel(), int(SideRail::Pages));
    EXPECT_TRUE(w.thumbnails->isVisible());
}

// A bookmark or a thumbnail shows its page in the current view, and "nav.back" returns.
TEST_F(PanelsWindow, PanelsShowPagesInTheView)
{
    MainWindow& w = window();
    DocumentTab* tab = open(outlinedDoc());
    DocumentView* view = tab->activeView;
    ASSERT_EQ(w.thumbnails->count(), 6);
    EXPECT_EQ(w.thumbnails->currentRow(), 0);

    w.showRailPanel(SideRail::Bookmarks);
    ASSERT_TRUE(bookmark("Detail"));
    // Outside Protected View an outline read whole can be edited.
    EXPECT_TRUE(w.bookmarks->isEditable());
    QTreeWidget* tree = w.bookmarks->tree;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(bookmark("Part two")).center());
    EXPECT_EQ(view->currentPage(), 3);
    // The thumbnails follow the view's page.
    EXPECT_EQ(w.thumbnails->currentRow(), 3);
    command("nav.back");
    EXPECT_EQ(view->currentPage(), 0);

    w.showRailPanel(SideRail::Pages);
    QListWidgetItem* five = w.thumbnails->item(4);
    w.thumbnails->scrollToItem(five);
    QTest::mouseClick(w.thumbnails->viewport(), Qt::LeftButton, {}, w.thumbnails->visualItemRect(five).center());
    EXPECT_EQ(view->currentPage(), 4);
    EXPECT_EQ(w.thumbnails->currentRow(), 4);
    command("nav.back");
    EXPECT_EQ(view->currentPage(), 0);
    EXPECT_EQ(w.thumbnails->currentRow(), 0);
}

// After a page edit the thumbnails show the new page count with the current page marked, and
// undo brings the page back; the rows in sight get real pictures.
TEST_F(PanelsWindow, ThumbnailsFollowPageEdits)
{
    MainWindow& w = window();
    DocumentTab* tab = open(Fixture::numberedPages(5));
    tab->activeView->jumpToPage(3);
    command("pages.delete");
    EXPECT_EQ(w.thumbnails->count(), 4);
    EXPECT_EQ(w.thumbnails->currentRow(), tab->activeView->currentPage());
    EXPECT_EQ(w.thumbnails->docId(), tab->doc.id);
    command("edit.undo");
    EXPECT_EQ(w.thumbnails->count(), 5);
    EXPECT_EQ(w.thumbnails->currentRow(), tab->activeView->currentPage());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage picture = w.thumbnails->item(0)->icon().pixmap(QSize(116, 150)).toImage();
            // "Page 1" is drawn near the top left of the page.
            for (int y = 0; y < picture.height() / 4; ++y)
                for (int x = 0; x < picture.width() / 2; ++x)
                    if (qGray(picture.pixel(x, y)) < 160)
                        return true;
            return false;
        },
        20000));
}

// The panels take a document only when the current tab shows another one; closing the last tab
// empties them.
TEST_F(PanelsWindow, PanelsFollowTheCurrentDocument)
{
    MainWindow& w = window();
    DocumentTab* first = open(outlinedDoc());
    DocumentTab* second = open(Fixture::numberedPages(2));
    EXPECT_EQ(w.panelDocId, second->doc.id);
    EXPECT_EQ(w.thumbnails->count(), 2);
    ASSERT_TRUE(w.bookmarks->placeholderItem());
    EXPECT_EQ(w.bookmarks->placeholderItem()->text(0),
              "No bookmarks yet. New bookmark (Ctrl+B) adds one for the page you see.");

    QSignalSpy resets(w.thumbnails->model(), &QAbstractItemModel::modelReset);
    w.tabs->setCurrentWidget(first);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(w.thumbnails->docId(), first->doc.id);
    EXPECT_EQ(w.thumbnails->count(), 6);
    EXPECT_TRUE(bookmark("Detail"));

    // The same document again (a split view of it taking the focus) reloads nothing.
    command("view.split");
    w.onTabChanged();
    EXPECT_EQ(resets.count(), 1);

    w.closeTab(w.tabs->indexOf(second));
    EXPECT_EQ(w.thumbnails->docId(), first->doc.id);
    w.closeTab(w.tabs->indexOf(first));
    EXPECT_EQ(w.panelDocId, 0);
    EXPECT_EQ(w.thumbnails->count(), 0);
    EXPECT_EQ(w.thumbnails->docId(), 0);
    EXPECT_EQ(w.bookmarks->tree->topLevelItemCount(), 0);
    // Nothing is left asked for the closed documents.
    QTest::qWait(50);
    for (const PdfEngine::Job& job : w.engine->queuedJobList())
        EXPECT_NE(job.owner, w.thumbnails->owner());
}

// In Protected View the bookmarks cannot be edited.
TEST_F(PanelsWindow, ProtectedViewKeepsBookmarksReadOnly)
{
    MainWindow& w = window();
    DocumentTab* tab = open(outlinedDoc(), true);
    ASSERT_TRUE(tab->protectedView);
    EXPECT_EQ(w.panelDocId, tab->doc.id);
    ASSERT_TRUE(bookmark("Intro"));
    EXPECT_FALSE(w.bookmarks->isEditable());
    EXPECT_FALSE(w.bookmarks->newButton->isEnabled());
    EXPECT_FALSE(bookmark("Intro")->flags() & Qt::ItemIsEditable);
}
