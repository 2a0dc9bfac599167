// The command table: registering commands, the commands the window owns, and the current tool.

#include "MainWindow.h"

#include "AllToolsPanel.h"
#include "CommandTable.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FindBar.h"
#include "Legal.h"
#include "PaneFocusFrame.h"
#include "ReadAloud.h"
#include "SideRail.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QUndoStack>

#include <algorithm>

using Commands::keys;
using Commands::standard;

namespace {

// The tools whose gestures the window carries out so far. The commands of the others are registered
// with the features that handle their gestures, so that no tool can be picked that does nothing.
bool toolHandled(int tool)
{
    return tool <= DocumentView::AttachFile
           || (tool >= DocumentView::FillText && tool <= DocumentView::FillDate) || tool == DocumentView::SignatureBox
           || (tool >= DocumentView::FieldText && tool <= DocumentView::FieldBarcode)
           || tool == DocumentView::EditText || tool == DocumentView::LinkEdit || tool == DocumentView::EditObjects
           || tool == DocumentView::Crop;
}

} // namespace

QAction* MainWindow::addCommand(const QString& id, const QString& text, const QList<QKeySequence>& shortcuts)
{
    QAction* command = Commands::add(this, commands, id, text, shortcuts);
    // Connected before the command's own work, so that it runs first: whatever a command does
    // with the pages, it finds every page at its own size.
    connect(command, &QAction::triggered, this, [this] {
        if (DocumentTab* tab = currentTab())
            tab->ensureWholeInfo();
    });
    return command;
}

QAction* MainWindow::addViewCommand(const QString& id, const QString& text, const QList<QKeySequence>& shortcuts,
                                    std::function<void(DocumentView*)> run)
{
    QAction* command = addCommand(id, text, shortcuts);
    connect(command, &QAction::triggered, this, [this, run = std::move(run)] {
        if (DocumentView* view = currentView())
            run(view);
    });
    documentCommands.append(command);
    return command;
}

void MainWindow::buildActions()
{
    Commands::installKeyRules(this);
    // Files and tabs.
    connect(addCommand(QStringLiteral("file.open"), tr("Open…"), standard(QKeySequence::Open)), &QAction::triggered,
            this, &MainWindow::openDialog);
    QAction* close = addCommand(QStringLiteral("file.close"), tr("Close tab"), standard(QKeySequence::Close));
    documentCommands.append(close);
    connect(close, &QAction::triggered, this, [this] {
        // The home page, always at index 0, is never closed.
        if (const int index = tabs->currentIndex(); index > 0)
            closeTab(index);
    });
    // Quitting is closing the window, so every tab is asked about its unsaved changes first and
    // one refusal keeps the program running; only then does the application end.
    connect(addCommand(QStringLiteral("file.quit"), tr("Exit"), keys({"Ctrl+Q"})), &QAction::triggered, this,
            [this] {
                if (this->close())
                    QCoreApplication::quit();
            });
    connect(addCommand(QStringLiteral("tab.next"), tr("Next tab"), keys({"Ctrl+Tab"})), &QAction::triggered, this,
            [this] { tabs->setCurrentIndex((tabs->currentIndex() + 1) % tabs->count()); });
    connect(addCommand(QStringLiteral("tab.previous"), tr("Previous tab"), keys({"Ctrl+Shift+Tab"})),
            &QAction::triggered, this,
            [this] { tabs->setCurrentIndex((tabs->currentIndex() + tabs->count() - 1) % tabs->count()); });
    connect(addCommand(QStringLiteral("tab.home"), tr("Home"), {}), &QAction::triggered, this,
            [this] { tabs->setCurrentIndex(0); });

    // Zoom and turning the view.
    // Ctrl and "+" zooms in on every layout: "Ctrl++" where "+" is a key of its own, and on
    // layouts where "+" is Shift and "=" that press matches "Ctrl++" as well as "Ctrl+=". So no
    // other command may own Ctrl+Shift+= (turning the view has the bracket keys). The keypad's
    // plus is a key of its own.
    addViewCommand(QStringLiteral("zoom.in"), tr("Zoom in"), keys({"Ctrl+=", "Ctrl++", "Ctrl+Num++"}),
                   [](DocumentView* view) { view->zoomIn(); });
    addViewCommand(QStringLiteral("zoom.out"), tr("Zoom out"), keys({"Ctrl+-"}),
                   [](DocumentView* view) { view->zoomOut(); });
    const struct {
        const char* id;
        const char* text;
        const char* shortcut;
        DocumentView::Fit fit;   // FitNone: actual size
    } zooms[] = {
        {"zoom.fitPage", "Fit page", "Ctrl+0", DocumentView::FitPage},
        {"zoom.actual", "Actual size", "Ctrl+1", DocumentView::FitNone},
        {"zoom.fitWidth", "Fit width", "Ctrl+2", DocumentView::FitWidth},
        {"zoom.automatic", "Automatic", "", DocumentView::FitAutomatic},
        {"zoom.fitVisible", "Fit visible", "Ctrl+3", DocumentView::FitVisible},
        {"zoom.fitHeight", "Fit height", "Ctrl+Alt+H", DocumentView::FitHeight},
    };
    for (const auto& zoom : zooms) {
        addViewCommand(QString::fromLatin1(zoom.id), tr(zoom.text), keys({zoom.shortcut}),
                       [fit = zoom.fit](DocumentView* view) {
                           if (fit == DocumentView::FitNone)
                               view->setZoom(1.0);
                           else
                               view->setFit(fit);
                       });
    }
    addViewCommand(QStringLiteral("view.rotateCw"), tr("Rotate clockwise"), keys({"Ctrl+]"}),
                   [](DocumentView* view) { view->rotateView(1); });
    addViewCommand(QStringLiteral("view.rotateCcw"), tr("Rotate counterclockwise"), keys({"Ctrl+["}),
                   [](DocumentView* view) { view->rotateView(-1); });

    // Page layouts.
    auto* layouts = new QActionGroup(this);
    for (const Commands::LayoutCommand& row : Commands::kLayoutCommands) {
        const auto layout = DocumentView::Layout(row.layout);
        QAction* command = addViewCommand(QString::fromLatin1(row.id), QString::fromLatin1(row.text),
                                          keys({row.shortcut}),
                                          [layout](DocumentView* view) { view->setLayout(layout); });
        command->setCheckable(true);
        layouts->addAction(command);
    }

    // Cover page and navigation.
    addViewCommand(QStringLiteral("view.cover"), tr("Show cover page alone"), keys({"Ctrl+Alt+C"}),
                   [](DocumentView* view) { view->setCoverPage(!view->coverPage()); })
        ->setCheckable(true);
    addViewCommand(QStringLiteral("nav.next"), tr("Next page"), keys({"Ctrl+PgDown"}),
                   [](DocumentView* view) { view->nextPage(); });
    addViewCommand(QStringLiteral("nav.previous"), tr("Previous page"), keys({"Ctrl+PgUp"}),
                   [](DocumentView* view) { view->previousPage(); });
    addViewCommand(QStringLiteral("nav.first"), tr("First page"), keys({"Ctrl+Shift+PgUp"}),
                   [](DocumentView* view) { view->jumpToPage(0); });
    addViewCommand(QStringLiteral("nav.last"), tr("Last page"), keys({"Ctrl+Shift+PgDown"}),
                   [](DocumentView* view) { view->jumpToPage(view->pageCount() - 1); });
    addViewCommand(QStringLiteral("nav.goto"), tr("Go to page…"), keys({"Ctrl+Shift+N"}),
                   [this](DocumentView*) { goToPageDialog(); });
    addViewCommand(QStringLiteral("nav.back"), tr("Previous view"), keys({"Alt+Left"}),
                   [](DocumentView* view) { view->goBack(); });
    addViewCommand(QStringLiteral("nav.forward"), tr("Next view"), keys({"Alt+Right"}),
                   [](DocumentView* view) { view->goForward(); });

    // Window modes, panels and focus.
    QAction* read = addCommand(QStringLiteral("view.readMode"), tr("Read mode"), keys({"Ctrl+H"}));
    read->setCheckable(true);
    documentCommands.append(read);
    connect(read, &QAction::triggered, this, &MainWindow::setReadMode);
    QAction* full = addCommand(QStringLiteral("view.fullScreen"), tr("Full screen"), keys({"Ctrl+L"}));
    full->setCheckable(true);
    documentCommands.append(full);
    connect(full, &QAction::triggered, this, &MainWindow::setFullScreenMode);
    QAction* leave = addCommand(QStringLiteral("view.leaveMode"), tr("Leave read mode / full screen"), keys({"Esc"}));
    leave->setEnabled(false);
    connect(leave, &QAction::triggered, this, [this] {
        setFullScreenMode(false);
        setReadMode(false);
    });
    QAction* toolsCommand = addCommand(QStringLiteral("view.toolsPanel"), tr("All tools"), keys({"Shift+F4"}));
    toolsCommand->setCheckable(true);
    toolsCommand->setChecked(true);
    connect(toolsCommand, &QAction::toggled, toolsPanel, &QWidget::setVisible);
    if (rightRail && rightRail->hasPlace(SideRail::Pages)) {
        QAction* pagePanels = addCommand(QStringLiteral("view.pagePanels"), tr("Page panels"), keys({"F4"}));
        pagePanels->setCheckable(true);
        pagePanels->setChecked(true);
        connect(pagePanels, &QAction::triggered, this, [this](bool on) { showRailPanel(on ? SideRail::Pages : -1); });
    }

    // Selection and find. The permission gate of protected documents is asked before copying
    // once there is one.
    addViewCommand(QStringLiteral("edit.copy"), tr("Copy"), standard(QKeySequence::Copy), [this](DocumentView* view) {
        if (toolPermitted(QStringLiteral("copy")))
            view->copySelection();
    });
    addViewCommand(QStringLiteral("edit.selectAll"), tr("Select all"), standard(QKeySequence::SelectAll),
                   [](DocumentView* view) { view->selectAll(); });
    addViewCommand(QStringLiteral("edit.find"), tr("Find…"), standard(QKeySequence::Find),
                   [this](DocumentView*) { showFind(QString()); });
    // Stepping needs an open bar with hits; otherwise the keys open the bar.
    const auto findStep = [this](DocumentView* view, int direction) {
        const bool hits = std::any_of(view->findMatches().begin(), view->findMatches().end(),
                                      [](const QList<FindMatch>& page) { return !page.isEmpty(); });
        if (findBar && findBar->isVisible() && hits) {
            if (direction > 0)
                view->findNext();
            else
                view->findPrevious();
        } else {
            showFind(QString());
        }
    };
    addViewCommand(QStringLiteral("edit.findNext"), tr("Find next"), keys({"F3", "Ctrl+G"}),
                   [findStep](DocumentView* view) { findStep(view, 1); });
    addViewCommand(QStringLiteral("edit.findPrevious"), tr("Find previous"), keys({"Shift+F3", "Ctrl+Shift+G"}),
                   [findStep](DocumentView* view) { findStep(view, -1); });

    // The find options live in the find bar's menu and the Edit menu; they answer no key, so
    // they are kept out of the window's own actions, and need no document.
    for (const Commands::FindOption& row : Commands::kFindOptions) {
        auto* option = new QAction(QString::fromLatin1(row.text), this);
        option->setObjectName(QString::fromLatin1(row.id));
        option->setCheckable(true);
        option->setChecked(row.checked);
        commands.insert(option->objectName(), option);
    }
    connect(commandById(QStringLiteral("find.highlightAll")), &QAction::toggled, this, [this](bool on) {
        for (DocumentView* view : allViews())
            view->setHighlightAll(on);
    });

    // The tools, one command per tool number, in one exclusive group.
    auto* tools = new QActionGroup(this);
    for (int tool = 0; tool < int(std::size(Commands::kToolCommands)); ++tool) {
        const Commands::ToolCommand& row = Commands::kToolCommands[tool];
        toolCommandIds.append(QString::fromLatin1(row.id));
        if (!toolHandled(tool))
            continue;
        QAction* command = addViewCommand(QString::fromLatin1(row.id), QString::fromLatin1(row.text),
                                          keys({row.shortcut}), [this, tool](DocumentView*) {
                                              // An editing tool brings the Edit a PDF bar.
                                              if (tool >= DocumentView::LinkEdit && tool <= DocumentView::Crop
                                                  && editBar && editBar->isHidden())
                                                  setEditMode(true);
                                              setToolForAll(tool);
                                          });
        command->setCheckable(true);
        tools->addAction(command);
    }

    // Here the other areas register their commands, in this order as each is built: forms,
    // preparing forms, signing, protect and redact, measure and compare, editing, page objects,
    // export, text recognition, creating PDFs.
    registerFormActions();
    registerPrepareActions();
    registerEditActions();
    registerBookmarkActions();
    registerPageMarkActions();
    registerSignActions();
    registerProtectActions();
    registerMeasureActions();
    registerObjectActions();
    registerExportActions();
    registerOcrActions();
    registerCreateActions();

    // The remaining view and window commands.
    // The comment mode: the Comment bar shown or hidden.
    QAction* commenting = addCommand(QStringLiteral("comment.toolbar"), tr("Comment tools"), {});
    commenting->setCheckable(true);
    connect(commenting, &QAction::triggered, this,
            [this] { setCommentMode(commentBar && commentBar->isHidden()); });
    // The zoom tools in turn: marquee, dynamic, loupe, and from any other tool the marquee.
    addViewCommand(QStringLiteral("tool.cycleZoom"), tr("Next zoom tool"), keys({"Shift+Z"}), [this](DocumentView*) {
        const bool zoomTool = currentTool == DocumentView::MarqueeZoom || currentTool == DocumentView::DynamicZoom;
        setToolForAll(zoomTool ? currentTool + 1 : int(DocumentView::MarqueeZoom));
    });
    addViewCommand(QStringLiteral("view.autoScroll"), tr("Auto-scroll"), keys({"Ctrl+Shift+H"}),
                   [](DocumentView* view) { view->setAutoScroll(!view->autoScrolling()); })
        ->setCheckable(true);
    QAction* split = addViewCommand(QStringLiteral("view.split"), tr("Split"), keys({"Ctrl+Alt+S"}),
                                    [this](DocumentView*) {
                                        if (DocumentTab* tab = currentTab())
                                            tab->setSplit(tab->splitView == nullptr);
                                        updateActions();
                                    });
    split->setCheckable(true);
    registerPrintActions();
    addViewCommand(QStringLiteral("file.properties"), tr("Document properties…"), keys({"Ctrl+D"}),
                   [this](DocumentView*) { showProperties(0); });
    if (rightRail && rightRail->hasPlace(SideRail::Attachments)) {
        addViewCommand(QStringLiteral("view.attachments"), tr("Attachments"), {},
                       [this](DocumentView*) { showRailPanel(SideRail::Attachments); });
    }
    addViewCommand(QStringLiteral("view.enableEditing"), tr("Enable editing (leave Protected View)"),
                   keys({"Ctrl+Alt+E"}), [this](DocumentView*) {
                       if (DocumentTab* tab = currentTab())
                           tab->enableEditing();
                   });
    connect(addCommand(QStringLiteral("edit.preferences"), tr("Preferences…"), keys({"Ctrl+K"})),
            &QAction::triggered, this, [this] { showPreferences(QString()); });
    connect(addCommand(QStringLiteral("file.makeDefault"), tr("Make Quillmar the default PDF app…"), {}),
            &QAction::triggered, this, &MainWindow::makeDefaultApp);
    connect(addCommand(QStringLiteral("file.pdfService"), tr("“Open in Quillmar” in the Print dialog…"), {}),
            &QAction::triggered, this, &MainWindow::offerPdfService);

    // Read aloud.
    QAction* reading = addCommand(QStringLiteral("read.activate"), tr("Activate Read Aloud"), keys({"Ctrl+Shift+Y"}));
    reading->setCheckable(true);
    connect(reading, &QAction::triggered, this, [this](bool on) { readAloud->setActivated(on); });
    addViewCommand(QStringLiteral("read.page"), tr("Read this page only"), keys({"Ctrl+Shift+V"}),
                   [this](DocumentView* view) { readAloud->readPage(view, false); });
    addViewCommand(QStringLiteral("read.toEnd"), tr("Read to end of document"), keys({"Ctrl+Shift+B"}),
                   [this](DocumentView* view) { readAloud->readPage(view, true); });
    connect(addCommand(QStringLiteral("read.pause"), tr("Pause / resume"), keys({"Ctrl+Shift+C"})),
            &QAction::triggered, readAloud, &ReadAloud::pauseOrResume);
    connect(addCommand(QStringLiteral("read.stop"), tr("Stop"), keys({"Ctrl+Shift+E"})), &QAction::triggered,
            readAloud, &ReadAloud::stop);
    addViewCommand(QStringLiteral("file.save"), tr("Save"), standard(QKeySequence::Save),
                   [this](DocumentView*) { countRefusal(saveTab(currentTab(), false)); });
    addViewCommand(QStringLiteral("file.saveAs"), tr("Save As…"), keys({"Ctrl+Shift+S"}),
                   [this](DocumentView*) { countRefusal(saveTab(currentTab(), true)); });
    connect(addCommand(QStringLiteral("edit.undo"), tr("Undo"), standard(QKeySequence::Undo)), &QAction::triggered,
            this, [this] {
                // While text is recognized the job writes into the document: its history waits.
                if (DocumentTab* tab = currentTab(); tab && !ocrBusy(tab, true))
                    tab->undoStack->undo();
            });
    connect(addCommand(QStringLiteral("edit.redo"), tr("Redo"), keys({"Ctrl+Y", "Ctrl+Shift+Z"})),
            &QAction::triggered, this, [this] {
                if (DocumentTab* tab = currentTab(); tab && !ocrBusy(tab, true))
                    tab->undoStack->redo();
            });
    connect(addCommand(QStringLiteral("file.combine"), tr("Combine files…"), {}), &QAction::triggered, this,
            [this] { countRefusal(combineFiles()); });

    // Pages. The inserts go after the target pages.
    addViewCommand(QStringLiteral("pages.organize"), tr("Organize pages"), keys({"Ctrl+Alt+O"}),
                   [this](DocumentView*) {
                       if (DocumentTab* tab = currentTab())
                           setOrganizing(!tab->isOrganizing());
                   })
        ->setCheckable(true);
    addViewCommand(QStringLiteral("pages.rotateCw"), tr("Rotate pages clockwise"), keys({"Ctrl+Shift+R"}),
                   [this](DocumentView*) { rotatePages(targetPages(currentTab()), 1); });
    addViewCommand(QStringLiteral("pages.rotateCcw"), tr("Rotate pages counterclockwise"), keys({"Ctrl+Shift+L"}),
                   [this](DocumentView*) { rotatePages(targetPages(currentTab()), -1); });
    addViewCommand(QStringLiteral("pages.delete"), tr("Delete pages…"), keys({"Ctrl+Shift+D"}),
                   [this](DocumentView*) { deletePages(targetPages(currentTab())); });
    addViewCommand(QStringLiteral("pages.insertFile"), tr("Insert pages from file…"), keys({"Ctrl+Shift+I"}),
                   [this](DocumentView*) { insertPagesFromFile(insertionIndex(currentTab())); });
    addViewCommand(QStringLiteral("pages.insertBlank"), tr("Insert blank page"), {},
                   [this](DocumentView*) { insertBlankPage(insertionIndex(currentTab())); });
    addViewCommand(QStringLiteral("pages.insertClipboard"), tr("Insert page from clipboard"), {},
                   [this](DocumentView*) { insertFromClipboard(insertionIndex(currentTab())); });
    addViewCommand(QStringLiteral("pages.extract"), tr("Extract pages…"), keys({"Ctrl+Shift+X"}),
                   [this](DocumentView*) { countRefusal(extractPages(targetPages(currentTab()))); });
    addViewCommand(QStringLiteral("pages.replace"), tr("Replace pages…"), {},
                   [this](DocumentView*) { replacePages(targetPages(currentTab())); });
    addViewCommand(QStringLiteral("pages.split"), tr("Split document…"), {},
                   [this](DocumentView*) { countRefusal(splitDocument()); });
    addViewCommand(QStringLiteral("pages.labels"), tr("Page labels…"), {},
                   [this](DocumentView*) { editPageLabels(targetPages(currentTab())); });

    // Help and focus.
    connect(addCommand(QStringLiteral("help.update"), tr("Check for updates…"), {}), &QAction::triggered, this,
            [this] { checkForUpdates(false, 0); });
    connect(addCommand(QStringLiteral("help.legal"), tr("Terms of Use and Privacy Policy"), {}), &QAction::triggered,
            this, [this] { LegalDialog(LegalDialog::View, 0, this).exec(); });
    connect(addCommand(QStringLiteral("view.nextPane"), tr("Next pane"), keys({"F6"})), &QAction::triggered, this,
            [this] { cyclePaneFocus(1); });
    connect(addCommand(QStringLiteral("view.previousPane"), tr("Previous pane"), keys({"Shift+F6"})),
            &QAction::triggered, this, [this] { cyclePaneFocus(-1); });
    connect(addCommand(QStringLiteral("help.about"), tr("About Quillmar"), {}), &QAction::triggered, this,
            [this] { AboutDialog(this).exec(); });
}

void MainWindow::setToolForAll(int tool)
{
    // Picking a tool that would change a restricted document is refused; the tool stays.
    if (const QString gate = toolModeGate(tool); !gate.isEmpty() && tool != currentTool && !toolPermitted(gate)) {
        updateActions();
        return;
    }
    currentTool = tool;
    commentToolChanged(tool);
    fillToolChanged(tool);
    prepareToolChanged(tool);
    // A mode that refused to start has put the tool back meanwhile.
    for (DocumentView* view : allViews()) {
        view->setTool(DocumentView::Tool(currentTool));
        view->viewport()->update();
    }
    updateActions();
}

void MainWindow::cyclePaneFocus(int step)
{
    // The all-tools panel, when it shows, is the first pane.
    QList<QWidget*> panes;
    if (toolsPanel && toolsPanel->isVisible())
        panes << toolsPanel;
    if (QWidget* page = tabs->currentWidget())
        panes << page;
    if (rightRail && rightRail->stack->isVisible() && rightRail->stack->currentWidget())
        panes << rightRail->stack->currentWidget();
    if (panes.isEmpty())
        return;
    const QWidget* focus = QApplication::focusWidget();
    int current = 0;
    for (int i = 0; i < panes.size(); ++i) {
        if (focus && (focus == panes.at(i) || panes.at(i)->isAncestorOf(focus)))
            current = i;
    }
    const int n = int(panes.size());
    QWidget* pane = panes.at((n + current + step) % n);
    pane->setFocus(Qt::ShortcutFocusReason);
    // The keys go to the pane's focus proxy (the page view of a document tab): that is framed.
    QWidget* target = pane;
    while (target->focusProxy())
        target = target->focusProxy();
    if (!paneFrame)
        paneFrame = new PaneFocusFrame(this);
    paneFrame->showAround(target);
}
