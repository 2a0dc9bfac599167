#include "DocumentWindowTest.h"

#include "AttachmentsPanel.h"
#include "BookmarkPanel.h"
#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "HomePage.h"
#include "LayersPanel.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "SideRail.h"
#include "SignatureCache.h"
#include "SignaturesPanel.h"
#include "ThumbnailPanel.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>
#include <string>
#include <vector>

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

namespace {

// Two pages with a bookmark, an attached file, a note, a layer and a signature: something for
// every side panel to show.
QByteArray everyPanelPdf()
{
    Fixture::Doc doc = outlinedDoc();
    doc.pages.resize(2);
    doc.outline = {Fixture::OutlineItem{QStringLiteral("Intro"), 1, {}, true}};
    doc.attachments = {{QStringLiteral("notes.txt"), QStringLiteral("The notes"), QByteArray("some notes\n")}};
    doc.pages[0].annots = {"<< /Subtype /Text /Rect [100 600 120 620] /T (Ann) /Contents (Check the total) >>"};
    doc.objects = {"<< /Type /OCG /Name (Base layer) >>"};
    doc.catalogExtra = "/OCProperties << /OCGs [{{object:0}}] /D << /Order [{{object:0}}] >> >>";
    doc.pages[1].resources = "/Properties << /A {{object:0}} >>";
    doc.pages[1].content = "/OC /A BDC 1 0 0 rg 100 500 100 100 re f EMC\n";
    QString error;
    const QByteArray pdf = Fixture::sign(Fixture::build(doc), Fixture::makeSigningKey(QStringLiteral("Ann Signer")), &error);
    EXPECT_FALSE(pdf.isEmpty()) << error.toStdString();
    return pdf;
}

// What a panel shows: each widget's kind and whether it shows, and the text, state and entries
// of its labels, buttons, fields, trees and lists, a line each.
std::string panelLines(QWidget* panel)
{
    QStringList lines;
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        QString line = QLatin1String(widget->metaObject()->className()) + QLatin1Char(' ')
                       + (widget->isVisibleTo(panel) ? QLatin1String("shown") : QLatin1String("hidden"))
                       + (widget->isEnabled() ? QString() : QStringLiteral(" disabled"));
        if (auto* label = qobject_cast<QLabel*>(widget))
            line += QLatin1Char(' ') + label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            line += QLatin1Char(' ') + button->text() + (button->isChecked() ? QStringLiteral(" checked") : QString());
        if (auto* field = qobject_cast<QLineEdit*>(widget))
            line += QLatin1Char(' ') + field->text();
        lines << line;
        if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
            for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                QStringList columns;
                for (int c = 0; c < (*it)->columnCount(); ++c)
                    columns << (*it)->text(c) << QString::number((*it)->checkState(c));
                lines << QStringLiteral("  item ") + columns.join(QLatin1Char('|'));
            }
        }
        if (auto* list = qobject_cast<QListWidget*>(widget)) {
            for (int i = 0; i < list->count(); ++i)
                lines << QStringLiteral("  entry ") + list->item(i)->text();
        }
    }
    return lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// A person's start leaves the Attachments, Comments and Layers panels to be built when first
// shown; their places keep their buttons, and each panel, first shown after the document was
// opened and another tab came and went, shows what a panel built with the window shows. The rail
// keeps the width it has with every panel built.
TEST_F(PanelsWindow, APersonsStartBuildsTheHiddenPanelsWhenFirstShown)
{
    struct Place {
        SideRail::Panel index;
        std::string seen;   // a text the panel shows for the document
        bool later;         // built when first shown; the widest panels are built with the window
        std::function<QWidget*(const MainWindow&)> built;
    };
    const Place places[] = {
        {SideRail::Bookmarks, "Intro", false, [](const MainWindow& w) -> QWidget* { return w.bookmarks.built(); }},
        {SideRail::Attachments, "notes.txt", true, [](const MainWindow& w) -> QWidget* { return w.attachmentsPanel.built(); }},
        {SideRail::Comments, "Check the total", true, [](const MainWindow& w) -> QWidget* { return w.commentsPanel.built(); }},
        {SideRail::Layers, "Base layer", true, [](const MainWindow& w) -> QWidget* { return w.layersPanel.built(); }},
        {SideRail::Signatures, "Ann Signer", false, [](const MainWindow& w) -> QWidget* { return w.signaturesPanel.built(); }},
    };
    const QString path = writeBytes(QStringLiteral("every-panel.pdf"), everyPanelPdf());
    const QString other = writePdf(QStringLiteral("other.pdf"), Fixture::numberedPages(1));
    // Opens the file, then another, and comes back to the first once its signature was read.
    auto openBoth = [&](MainWindow& w) {
        ASSERT_TRUE(w.openFile(path));
        DocumentTab* tab = w.currentTab();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.signatureCache && w.signatureCache->entries.contains(tab); }, 10000));
        ASSERT_TRUE(w.openFile(other));
        w.tabs->setCurrentWidget(tab);
    };

    // The widths of the tools, the documents and the rail.
    // Read once the layout has settled: the answers of the worker (thumbnails, outline) that
    // arrive meanwhile may still move the splitter.
    auto widths = [](const MainWindow& w) {
        const auto* splitter = qobject_cast<QSplitter*>(w.rightRail->parentWidget());
        QList<int> sizes;
        // Still moving after the wait, the last reading is compared.
        static_cast<void>(QTest::qWaitFor([&] {
            QCoreApplication::processEvents();
            const QList<int> now = splitter->sizes();
            const bool settled = now == sizes;
            sizes = now;
            return settled;
        }, 2000));
        return std::vector<int>(sizes.begin(), sizes.end());
    };

    // The first window of a process is built before the theme's style sheet is set, and its
    // widgets are measured otherwise than those of a later window: both windows compared here
    // come after one.
    made = std::make_unique<MainWindow>();
    made.reset();

    // Both windows are shown at one size wider than the least the window takes: at its least size
    // (the offscreen screen is narrower) the splitter's columns are all at their least widths or
    // not, by which of the worker's answers came before the first layout.
    auto show = [this](std::unique_ptr<MainWindow> window) {
        made = std::move(window);
        made->resize(made->minimumSizeHint().width() + 200, 850);
        made->show();
        made->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(made.get()));
        // The home page in front shows the default-app offer once xdg-mime has answered, which
        // can widen the documents' column: the widths are read after that answer.
        const bool offered = !Platform::isDefaultPdfApp();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return made->homePage->isBuilt() && made->homePage->banner->isHidden() != offered; }, 20000));
        return made.get();
    };

    QHash<int, std::string> eager;
    QHash<int, std::vector<int>> eagerWidths;
    std::vector<int> eagerStart;
    {
        MainWindow& w = *show(std::make_unique<MainWindow>());
        eagerStart = widths(w);
        openBoth(w);
        for (const Place& place : places) {
            ASSERT_TRUE(place.built(w)) << place.index;
            w.showRailPanel(place.index);
            eager.insert(place.index, panelLines(place.built(w)));
            eagerWidths.insert(place.index, widths(w));
            EXPECT_NE(eager.value(place.index).find(place.seen), std::string::npos) << place.index;
        }
        made.reset();
    }

    MainWindow& w = *show(std::make_unique<MainWindow>(std::make_unique<PdfEngine>()));
    ASSERT_TRUE(w.thumbnails);
    EXPECT_EQ(widths(w), eagerStart);
    for (const Place& place : places) {
        EXPECT_EQ(place.built(w) == nullptr, place.later) << place.index;
        QAction* button = w.rightRail->actions.at(place.index);
        EXPECT_TRUE(w.rightRail->bar->widgetForAction(button)->isVisible()) << place.index;
    }
    openBoth(w);
    for (const Place& place : places) {
        EXPECT_EQ(place.built(w) == nullptr, place.later) << place.index;
        w.showRailPanel(place.index);
        QWidget* panel = place.built(w);
        ASSERT_TRUE(panel) << place.index;
        EXPECT_TRUE(panel->isVisible()) << place.index;
        EXPECT_EQ(panelLines(panel), eager.value(place.index)) << place.index;
        EXPECT_EQ(widths(w), eagerWidths.value(place.index)) << place.index;
    }
}
