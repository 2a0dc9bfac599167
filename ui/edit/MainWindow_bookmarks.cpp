// Bookmarks edited in the side rail's panel and written into the document: each change the panel
// reports becomes one undoable edit of the outline, "New bookmark" adds one for the page in view,
// and the panel follows the document after every edit, undo and redo.

#include "MainWindow.h"

#include "BookmarkPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Platform.h"
#include "SideRail.h"

#include <QAction>
#include <QKeySequence>
#include <QTimer>

#include <utility>

namespace {

// Longest title "New bookmark" takes from the selected text, in UTF-16 units.
constexpr int kLongestTitle = 80;

} // namespace

void MainWindow::registerBookmarkActions()
{
    QAction* add = addCommand(QStringLiteral("bookmark.add"), tr("New bookmark"), {});
    // The key as written, not mapped by the command table's platform rules.
    add->setShortcut(QKeySequence::fromString(QStringLiteral("Ctrl+B"), QKeySequence::NativeText));
    connect(add, &QAction::triggered, this, &MainWindow::addBookmarkHere);
    documentCommands.append(add);

    QAction* dest = addCommand(QStringLiteral("bookmark.setDest"), tr("Set bookmark destination"), {});
    connect(dest, &QAction::triggered, this, [this] {
        if (DocumentView* view = currentView(); view && bookmarks)
            bookmarks->setDestination(view->currentPage(), view->viewTop());
    });
    documentCommands.append(dest);

    QAction* panel = addCommand(QStringLiteral("bookmark.panel"), tr("Bookmarks panel"), {});
    connect(panel, &QAction::triggered, this, [this] { showRailPanel(SideRail::Bookmarks); });
    documentCommands.append(panel);
}

void MainWindow::connectBookmarks()
{
    connect(bookmarks, &BookmarkPanel::newRequested, this, &MainWindow::addBookmarkHere);
    connect(bookmarks, &BookmarkPanel::setDestRequested, this, [this] {
        if (DocumentView* view = currentView())
            bookmarks->setDestination(view->currentPage(), view->viewTop());
    });
    // On the next turn: a rename is reported from inside the tree's own editing, and writing it
    // reloads that tree.
    connect(bookmarks, &BookmarkPanel::outlineEdited, this, [this](const QList<OutlineItem>& items, const QString& what) {
        QTimer::singleShot(0, this, [this, items, what] { writeOutline(items, what); });
    });
}

bool MainWindow::outlineEditable(const DocumentTab* tab) const
{
    // An outline not read yet is not edited: writing it would lose the bookmarks still unread.
    return tab && !tab->protectedView && !tab->doc.outlineCapped && tab->doc.sizesKnown;
}

void MainWindow::writeOutline(const QList<OutlineItem>& items, const QString& what)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    bool written = false;
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
    } else {
        PdfEngine* e = engine;
        const int docId = tab->doc.id;
        written = formBuild(tab, what, [e, docId, items] { return e->setOutline(docId, items); });
    }
    // The panel never shows an outline the document does not have.
    if (BookmarkPanel* panel = bookmarks.built(); panel && !written && tab == currentTab())
        panel->setDocument(&tab->doc, outlineEditable(tab));
}

void MainWindow::addBookmarkHere()
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    if (!tab || !view || !bookmarks)
        return;
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
        return;
    }
    if (tab->doc.outlineCapped) {
        say(tr("This document has more bookmarks than Quillmar can edit."), 4000);
        return;
    }
    QString title = view->selectedText().simplified();
    if (title.size() > kLongestTitle) {
        // Never half a character: a pair cut in two would read as garbage.
        title.truncate(title.at(kLongestTitle - 1).isHighSurrogate() ? kLongestTitle - 1 : kLongestTitle);
    }
    if (title.isEmpty()) {
        title = tr("Untitled");
        if (Platform::testMode() && !testNextText.isEmpty())
            title = std::exchange(testNextText, QString());
    }
    showRailPanel(SideRail::Bookmarks);
    bookmarks->addBookmark(title, view->currentPage(), view->viewTop());
}
