// The menus and the global bar, the side rail, and the icons of the commands and controls.

#include "MainWindow.h"

#include "AttachmentsPanel.h"
#include "BookmarkPanel.h"
#include "CommandTable.h"
#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "HomePage.h"
#include "Icons.h"
#include "LayersPanel.h"
#include "MenuTree.h"
#include "SideRail.h"
#include "SignatureCache.h"
#include "SignaturesPanel.h"
#include "ThumbnailPanel.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <utility>

void MainWindow::buildGlobalBar()
{
    globalBar = new QToolBar(tr("Global bar"));
    globalBar->setObjectName(QStringLiteral("GlobalBar"));
    globalBar->setMovable(false);
    globalBar->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, globalBar);

    // The full menu lives in a button that never shows; "menu.open" opens it.
    menuButton = new QToolButton;
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setToolTip(tr("Menu (Alt+M)"));
    Menus::Builder builder([this](const QString& id) { return commandById(id); }, this);
    auto* full = new QMenu(this);
    builder.fill(full, Menus::fullMenu());
    menuButton->setMenu(full);
    globalBar->addWidget(menuButton)->setVisible(false);
    builder.fillMenuBar(menuBar());

    if (QAction* preferences = commandById(QStringLiteral("edit.preferences"))) {
        preferences->setMenuRole(QAction::PreferencesRole);
        preferences->setShortcuts(Commands::keys({"Ctrl+K", "Ctrl+,"}));
    }
    const struct {
        const char* id;
        QAction::MenuRole role;
    } roles[] = {
        {"help.about", QAction::AboutRole},
        {"file.quit", QAction::QuitRole},
        {"help.update", QAction::ApplicationSpecificRole},
    };
    for (const auto& entry : roles) {
        if (QAction* command = commandById(QLatin1String(entry.id)))
            command->setMenuRole(entry.role);
    }

    // The button is hidden, so the menu opens below the bar's left end (or the window's, while
    // the bar is hidden too); a popup, so the command returns at once.
    connect(addCommand(QStringLiteral("menu.open"), tr("Open menu"), Commands::keys({"Alt+M", "F10"})),
            &QAction::triggered, this, [this, full] {
                QWidget* anchor = globalBar->isVisible() ? static_cast<QWidget*>(globalBar) : this;
                full->popup(anchor->mapToGlobal(QPoint(0, globalBar->isVisible() ? globalBar->height() : 0)));
            });

    globalFind = new QLineEdit;
    globalFind->setPlaceholderText(tr("Find text or tools"));
    globalFind->setToolTip(tr("Type and press Enter to find text in the document (Ctrl+F)"));
    globalFind->setFixedWidth(280);
    connect(globalFind, &QLineEdit::returnPressed, this, [this] {
        // With the home page current (or nothing typed) the field keeps its text.
        if (!currentView() || globalFind->text().isEmpty())
            return;
        showFind(globalFind->text());
        globalFind->clear();
    });
    Menus::fillGlobalBar(globalBar, [this](const QString& id) { return commandById(id); }, globalFind);
    globalBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    menuButton->setIcon(Icons::get(QStringLiteral("menu")));
    menuButton->setText(tr("Menu"));
    menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

SideRail* MainWindow::buildRightRail(Building building)
{
    auto* rail = new SideRail;
    // The panels' builders put them into this rail.
    rightRail = rail;
    thumbnails = new ThumbnailPanel(engine);
    rail->setPanel(SideRail::Pages, thumbnails);
    // The other places are held for their panels, which are built when first shown or read (or
    // with the window, see the constructor).
    const std::pair<int, void (MainWindow::*)()> later[] = {
        {SideRail::Bookmarks, &MainWindow::buildBookmarksPanel},
        {SideRail::Attachments, &MainWindow::buildAttachmentsPanel},
        {SideRail::Comments, &MainWindow::buildCommentsPanel},
        {SideRail::Layers, &MainWindow::buildLayersPanel},
        {SideRail::Signatures, &MainWindow::buildSignaturesPanel},
    };
    for (const auto& [index, build] : later)
        rail->holdPlace(index, [this, build] { (this->*build)(); });
    // The other side panels are built when their places are first shown or they are first read;
    // now for the windows that look them up. The rail is as wide as its widest panel: the Bookmarks
    // and Signatures panels, the widest, are built now in every window, so that the rail keeps
    // its width when the others come.
    for (const auto& [index, build] : later) {
        if (building == Building::Eager || index == SideRail::Bookmarks || index == SideRail::Signatures)
            rail->panel(index);
    }

    connect(thumbnails, &ThumbnailPanel::pageActivated, this, &MainWindow::showPanelPage);
    // The rail's width while it last showed a panel, given back to the documents while it shows
    // none.
    auto openWidth = std::make_shared<int>(0);
    connect(rail, &SideRail::panelShown, this, [this, rail, openWidth](int index) {
        // The comments and layers panels reload as they come into view; a hidden Comments panel
        // is marked out of date.
        refreshComments(false);
        if (index == SideRail::Layers)
            refreshLayers();
        if (auto* splitter = qobject_cast<QSplitter*>(rail->parentWidget())) {
            const QList<int> sizes = splitter->sizes();
            const int tabsAt = splitter->indexOf(tabs);
            const int railAt = splitter->indexOf(rail);
            QList<int> next = SideRail::widenedSizes(sizes, tabsAt, railAt, index);
            if (tabsAt >= 0 && railAt >= 0) {
                // Without a panel the rail is its buttons alone; a panel shown again has the
                // width the rail had before, as far as the documents keep 400 pixels.
                const int buttons = rail->minimumSizeHint().width();
                if (index < 0 && next[railAt] > buttons) {
                    *openWidth = next[railAt];
                    next[tabsAt] += next[railAt] - buttons;
                    next[railAt] = buttons;
                } else if (index >= 0 && next[railAt] < *openWidth) {
                    const int extra = std::min(*openWidth - next[railAt], next[tabsAt] - 400);
                    if (extra > 0) {
                        next[tabsAt] -= extra;
                        next[railAt] += extra;
                    }
                }
            }
            if (!std::ranges::equal(next, sizes))
                splitter->setSizes(next);
        }
        if (QAction* pagePanels = commandById(QStringLiteral("view.pagePanels")))
            pagePanels->setChecked(index >= 0);
    });
    rail->showPanel(SideRail::Pages);
    // A rail without panels has no buttons either: it takes no room.
    rail->setVisible(rail->hasPanels());
    return rail;
}

void MainWindow::showPanelPage(int page)
{
    // A page chosen in a panel is shown in the current view, as a jump that "nav.back" returns
    // from.
    if (DocumentView* view = currentView())
        view->jumpToPage(page);
}

void MainWindow::buildBookmarksPanel()
{
    DocumentTab* tab = currentTab();
    auto* panel = new BookmarkPanel;
    bookmarks = panel;
    rightRail->setPanel(SideRail::Bookmarks, panel);
    connect(panel, &BookmarkPanel::pageActivated, this, &MainWindow::showPanelPage);
    connectBookmarks();
    panel->setDocument(tab ? &tab->doc : nullptr, outlineEditable(tab));
}

void MainWindow::buildAttachmentsPanel()
{
    auto* panel = new AttachmentsPanel;
    attachmentsPanel = panel;
    rightRail->setPanel(SideRail::Attachments, panel);
    connect(panel, &AttachmentsPanel::openRequested, this, &MainWindow::openAttachment);
    connect(panel, &AttachmentsPanel::saveRequested, this, &MainWindow::saveAttachment);
    // The list refreshAttachments keeps for the current tab.
    panel->setAttachments(attachmentList, currentTab() != nullptr);
}

void MainWindow::buildCommentsPanel()
{
    // Filled as it comes into view (refreshComments).
    auto* panel = new CommentsPanel;
    commentsPanel = panel;
    commentsDocId = 0;
    rightRail->setPanel(SideRail::Comments, panel);
    connectCommentsPanel();
}

void MainWindow::buildLayersPanel()
{
    // Filled as it comes into view (refreshLayers).
    auto* panel = new LayersPanel;
    layersPanel = panel;
    rightRail->setPanel(SideRail::Layers, panel);
    connectLayersPanel();
}

void MainWindow::buildSignaturesPanel()
{
    DocumentTab* tab = currentTab();
    auto* panel = new SignaturesPanel;
    signaturesPanel = panel;
    rightRail->setPanel(SideRail::Signatures, panel);
    connectSignaturesPanel();
    panel->setStatuses(signatureStatuses(tab), tab != nullptr);
}

void MainWindow::showRailPanel(int index)
{
    if (rightRail)
        rightRail->showPanel(index);
}

void MainWindow::applyIcons()
{
    const QHash<QString, QString>& table = Icons::commandIcons();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (QAction* command = commandById(it.key()))
            command->setIcon(Icons::get(it.value()));
    }
    if (rightRail)
        rightRail->applyIcons();
    // A panel built later draws its icons in the colour of its day.
    if (bookmarks.built())
        bookmarks.built()->applyIcons();
    if (attachmentsPanel.built())
        attachmentsPanel.built()->applyIcons();
    for (QToolButton* button : findChildren<QToolButton*>()) {
        if (button->menu() && button->text() == QLatin1String("Menu"))
            button->setIcon(Icons::get(QStringLiteral("menu")));
    }
    if (homePage)
        homePage->applyIcons();
}
