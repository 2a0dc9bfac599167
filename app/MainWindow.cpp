// The window's frame: construction in its fixed order, the status controls, applying the
// preferences, the command states, closing and teardown.

#include "MainWindow.h"

#include "AllToolsPanel.h"
#include "BusyIndicator.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FindBar.h"
#include "FrameFit.h"
#include "HomePage.h"
#include "Icons.h"
#include "LoupeWindow.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "ReadAloud.h"
#include "Settings.h"
#include "SideRail.h"
#include "Theme.h"
#include "ThumbnailPanel.h"
#include "Update.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

MainWindow::MainWindow(QWidget* parent)
    : MainWindow(std::make_unique<PdfEngine>(), Building::Eager, parent)
{
}

MainWindow::MainWindow(std::unique_ptr<PdfEngine> startedEngine, QWidget* parent)
    : MainWindow(std::move(startedEngine), Building::OnFirstUse, parent)
{
}

MainWindow::MainWindow(std::unique_ptr<PdfEngine> startedEngine, Building building, QWidget* parent)
    : QMainWindow(parent)
{
    // The engine comes first: its worker runs already, and everything built below may use it.
    engine = startedEngine.release();
    engine->setParent(this);
    // A blocking call that takes more than a moment shows that the window is working.
    BusyIndicator::install(engine, this);
    // The widget style before any widget, so that each is polished once.
    Theme::installStyle();

    setWindowTitle(QStringLiteral("Quillmar"));
    setWindowIcon(Icons::appIcon());
    setAcceptDrops(true);
    // Never larger than the screen, whose edge would hide the status controls; the window
    // manager's frame counts too, once it is known.
    QSize size(1400, 900);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
    FrameFit::keepOnScreen(this);

    readAloud = new ReadAloud(this);
    connect(readAloud, &ReadAloud::status, this, [this](const QString& text) {
        if (!text.isEmpty())
            say(text, 4000);
    });
    connect(readAloud, &ReadAloud::stateChanged, this, &MainWindow::updateActions);
    tellRefusedSettings();
    // The update checker; each check connects to it for its own length (MainWindow_update.cpp).
    updater = new Update::Checker(this);
    toolsPanel = new AllToolsPanel(toolTaskIds());
    connect(toolsPanel, &AllToolsPanel::toolChosen, this, &MainWindow::runToolTask);

    tabs = new QTabWidget;
    tabs->setDocumentMode(true);
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    // The home page lays out the first text: the font configuration must have been read.
    Platform::awaitFontConfiguration();
    // In a person's start the page's contents are made by fillHome: a start that opens a file
    // does not need them before its first page.
    homePage = buildHome(building == Building::OnFirstUse);
    tabs->addTab(homePage, tr("Home"));
    homePage->installEventFilter(this);
    tabs->tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);
    tabs->tabBar()->setTabButton(0, QTabBar::LeftSide, nullptr);
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::onTabChanged);
    connect(tabs, &QTabWidget::tabCloseRequested, this, &MainWindow::closeTab);

    rightRail = buildRightRail(building);
    buildActions();
    buildGlobalBar();
    // The mode bars (comment, edit a PDF, fill & sign, prepare a form, sign, protect and redact,
    // measure) are built when they are first read, which their modes and their commands do; the
    // Comment and Edit a PDF bars are built now for the windows that look them up by name.
    prepareCommenting();
    if (building == Building::Eager) {
        buildCommentBar();
        buildEditBar();
    }
    buildFindBar();
    // Every command and bar other than those mode bars, and every place of the rail, exists from
    // here on.

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(toolsPanel);
    splitter->addWidget(tabs);
    splitter->addWidget(rightRail);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);
    splitter->setSizes({250, 900, 220});
    setCentralWidget(splitter);

    buildStatusControls();
    applyPreferences();
    onTabChanged();
}

MainWindow::~MainWindow()
{
    // The calls made while the window is taken apart wait without showing it working: the window
    // would paint while it goes.
    engine->setBusyHook({});
    // First the background jobs, each waiting for the item it is on, while everything they read
    // still stands. The attachment folder goes with every copy opened from it.
    stopBackgroundJobs();
    attachmentFolder.reset();
    showDocumentInPanels(nullptr);
    // The speech stops before the window's parts go: its engine reports while it is taken apart.
    delete readAloud;
    readAloud = nullptr;

    // Nothing that dies below may reach the window any more: widgets emit while they are taken
    // apart (a tab widget announces its new current tab, a view its last page).
    QWidget* central = centralWidget();
    for (QObject* child : central->findChildren<QObject*>())
        child->disconnect(this);
    central->disconnect(this);
    delete loupe;
    loupe = nullptr;
    delete takeCentralWidget();

    // Last, once no widget is left that could queue requests: stops and joins the worker and
    // closes every document.
    delete engine;
    engine = nullptr;
}

QAction* MainWindow::commandById(const QString& id) const
{
    return commands.value(id);
}

void MainWindow::buildFindBar()
{
    findBar = new FindBar(commandById(QStringLiteral("find.matchCase")), commandById(QStringLiteral("find.wholeWords")),
                          commandById(QStringLiteral("find.highlightAll")), tabs);
    findBar->hide();
    tabs->installEventFilter(this);
    connect(findBar, &FindBar::searchChanged, this, &MainWindow::runFind);
    connect(findBar, &FindBar::next, this, [this] {
        if (DocumentView* view = currentView())
            view->findNext();
    });
    connect(findBar, &FindBar::previous, this, [this] {
        if (DocumentView* view = currentView())
            view->findPrevious();
    });
    connect(findBar, &FindBar::closed, this, &MainWindow::hideFind);
}

bool MainWindow::event(QEvent* event)
{
    // Every paint of the window but the first follows an update request; the first follows the
    // exposure of its platform window, watched from its first showing on (eventFilter).
    if (event->type() == QEvent::UpdateRequest && homePage && homePage->isVisible())
        fillHome();
    if (event->type() == QEvent::Show && windowHandle() && !m_watchingExposure) {
        m_watchingExposure = true;
        windowHandle()->installEventFilter(this);
    }
    // The window's own dialogs and notes are watched for their closing (eventFilter).
    if (event->type() == QEvent::ChildPolished) {
        if (auto* dialog = qobject_cast<QDialog*>(static_cast<QChildEvent*>(event)->child()))
            dialog->installEventFilter(this);
    }
    return QMainWindow::event(event);
}

void MainWindow::afterFirstPaint(std::function<void()> work)
{
    if (m_pastFirstPaint || !m_watchingExposure) {
        work();
        return;
    }
    if (m_afterFirstPaint.isEmpty())
        QTimer::singleShot(1000, this, &MainWindow::runAfterFirstPaint);
    m_afterFirstPaint.append(std::move(work));
}

void MainWindow::runAfterFirstPaint()
{
    // In the order asked for; what runs now and asks again runs at once.
    m_pastFirstPaint = true;
    const QList<std::function<void()>> work = std::exchange(m_afterFirstPaint, {});
    for (const std::function<void()>& step : work)
        step();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The home page's contents are made before the first paint that shows the page, otherwise
    // right after the window's first paint: the page's least size then holds the documents'
    // column again before anyone can move the splitter. What waits for that paint runs then too
    // (afterFirstPaint).
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        m_pastFirstPaint = true;
        if (homePage->isVisible())
            fillHome();
        else
            QTimer::singleShot(0, this, &MainWindow::fillHome);
        if (!m_afterFirstPaint.isEmpty())
            QTimer::singleShot(0, this, &MainWindow::runAfterFirstPaint);
    }
    // A modal dialog or note of the window that closes gives the keys back to the page, whatever
    // had them before (the All tools list a task was chosen in, a field of a tool bar); an editor
    // inside the page keeps them. The window is not active yet: the page view takes the keys when
    // it is.
    if (event->type() == QEvent::Hide) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        DocumentView* view = currentView();
        if (dialog && dialog->parentWidget() == this && dialog->isModal() && view && view->isVisible()) {
            QWidget* keys = focusWidget();
            if (keys != view && !view->isAncestorOf(keys))
                view->setFocus(Qt::OtherFocusReason);
        }
    }

    // The find bar floats over the tab widget, so it follows its size by hand.
    if (watched == tabs && event->type() == QEvent::Resize && findBar && findBar->isVisible())
        placeFindBar();
    // The home page shows when the window does, also when files are opened right after; the
    // check waits for the events of that start, after which the page may be out of sight again.
    if (watched == homePage && event->type() == QEvent::Show && defaultAppCheckPending) {
        QTimer::singleShot(0, this, [this] {
            if (defaultAppCheckPending && homePage->isVisible())
                refreshDefaultAppBanner();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::buildStatusControls()
{
    statusControls = new QWidget;
    auto* row = new QHBoxLayout(statusControls);
    row->setContentsMargins(0, 0, 8, 0);

    pageBox = new QLineEdit;
    pageBox->setFixedWidth(70);
    pageBox->setAlignment(Qt::AlignRight);
    pageBox->setToolTip(tr("Page label or number (Ctrl+Shift+N)"));
    connect(pageBox, &QLineEdit::returnPressed, this, [this] {
        DocumentView* view = currentView();
        if (!view)
            return;
        const int page = view->pageFromLabel(pageBox->text());
        if (page >= 0)
            view->jumpToPage(page);
        syncPageBox();
        view->setFocus(Qt::OtherFocusReason);
    });

    pageCountLabel = new QLabel(QStringLiteral("/ 0"));

    zoomBox = new QComboBox;
    zoomBox->setEditable(true);
    zoomBox->setFixedWidth(110);
    zoomBox->addItems({tr("Automatic"), tr("Fit page"), tr("Fit width"), tr("Fit visible"), tr("Fit height"),
                       tr("Actual size"), QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%"),
                       QStringLiteral("125%"), QStringLiteral("150%"), QStringLiteral("200%"),
                       QStringLiteral("400%")});
    // Typed text is applied on Return and never added to the list; no completion, which would
    // turn "1" into "100%".
    zoomBox->setInsertPolicy(QComboBox::NoInsert);
    zoomBox->setCompleter(nullptr);
    auto applyZoom = [this](const QString& text) {
        DocumentView* view = currentView();
        if (!view)
            return;
        static const QHash<QString, DocumentView::Fit> fits{
            {tr("Fit page"), DocumentView::FitPage},       {tr("Fit width"), DocumentView::FitWidth},
            {tr("Automatic"), DocumentView::FitAutomatic}, {tr("Fit height"), DocumentView::FitHeight},
            {tr("Fit visible"), DocumentView::FitVisible},
        };
        if (fits.contains(text)) {
            view->setFit(fits.value(text));
        } else if (text == tr("Actual size")) {
            view->setZoom(1.0);
        } else {
            bool ok = false;
            const double percent = QString(text).remove(QLatin1Char('%')).trimmed().toDouble(&ok);
            if (ok && percent > 0)
                view->setZoom(percent / 100);
        }
        syncZoomBox();
        view->setFocus(Qt::OtherFocusReason);
    };
    connect(zoomBox, &QComboBox::textActivated, this, applyZoom);
    connect(zoomBox->lineEdit(), &QLineEdit::returnPressed, this,
            [this, applyZoom] { applyZoom(zoomBox->lineEdit()->text()); });

    row->addWidget(pageBox);
    row->addWidget(pageCountLabel);
    row->addSpacing(16);
    // The zoom buttons stand for the zoom commands and are there only when those commands are.
    auto zoomButton = [this](const QString& text, const QString& tip, const QString& id) -> QToolButton* {
        QAction* command = commandById(id);
        if (!command)
            return nullptr;
        auto* button = new QToolButton;
        button->setText(text);
        button->setToolTip(tip);
        connect(button, &QToolButton::clicked, command, &QAction::trigger);
        return button;
    };
    if (QToolButton* out = zoomButton(QStringLiteral("\u2212"), tr("Zoom out (Ctrl+-)"), QStringLiteral("zoom.out")))
        row->addWidget(out);
    row->addWidget(zoomBox);
    if (QToolButton* in = zoomButton(QStringLiteral("+"), tr("Zoom in (Ctrl+=)"), QStringLiteral("zoom.in")))
        row->addWidget(in);
    statusControls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    statusBar()->addPermanentWidget(statusControls);
}

void MainWindow::applyPreferences()
{
    Theme::apply(*qApp, Theme::modeFromString(readSetting(Settings::kTheme).toString()),
                 readSetting(Settings::kFontPercent).toInt(), readSetting(Settings::kStrongFocus).toBool());
    Icons::clearCache();
    applyIcons();
    if (readAloud)
        readAloud->applySettings();
    DocumentView::s_useLabels = readSetting(Settings::kPageLabels).toBool();
    for (DocumentView* view : allViews())
        view->viewport()->update();
    // The thumbnails of the current document are rebuilt: page labels may have been turned on or
    // off.
    if (DocumentTab* tab = currentTab(); tab && thumbnails) {
        thumbnails->setDocument(&tab->doc);
        thumbnails->setCurrentPage(tab->activeView->currentPage());
    }
    syncPageBox();
    refreshDefaultAppBanner();
}

void MainWindow::updateActions()
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    for (QAction* command : std::as_const(documentCommands))
        command->setEnabled(view != nullptr);
    if (!view)
        return;

    auto check = [this](const char* id, bool on) {
        if (QAction* command = commandById(QLatin1String(id)))
            command->setChecked(on);
    };
    auto enable = [this](const char* id, bool on) {
        if (QAction* command = commandById(QLatin1String(id)))
            command->setEnabled(on);
    };
    // Layout and tool commands are only ever checked here: their exclusive groups uncheck the
    // others.
    static const char* const layoutIds[] = {"view.singlePage", "view.singleScrolling", "view.twoPages",
                                            "view.twoScrolling"};
    const int layout = view->layout();
    check(layoutIds[layout >= 0 && layout <= 3 ? layout : 1], true);
    check("view.cover", view->coverPage());
    if (currentTool >= 0 && currentTool < toolCommandIds.size()) {
        if (QAction* command = commandById(toolCommandIds.at(currentTool)))
            command->setChecked(true);
    }
    check("view.autoScroll", view->autoScrolling());
    check("view.split", tab->splitView != nullptr);
    enable("view.enableEditing", tab->protectedView);
    check("pages.organize", tab->isOrganizing());
    updateUndoActions();
    if (readAloud)
        check("read.activate", readAloud->isActivated());
    enable("nav.back", !view->backHistory().isEmpty());
    enable("nav.forward", !view->forwardHistory().isEmpty());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A signing is writing into one of the tabs: the window closes once it has finished.
    if (signingRuns) {
        closeAfterSigning = true;
        event->ignore();
        return;
    }
    QList<DocumentTab*> closing;
    for (int i = 0; i < tabs->count(); ++i) {
        auto* tab = qobject_cast<DocumentTab*>(tabs->widget(i));
        if (!tab)
            continue;
        if (!confirmClose(tab)) {
            event->ignore();
            return;
        }
        closing << tab;
    }
    // The last page read of each file is kept as the window goes; a refusal of the store (a full
    // disk) is told while the window still stands, not after it has gone.
    QStringList refused;
    Settings::setRefusalHandler([&refused](const QString& message) { refused << message; });
    for (DocumentTab* tab : std::as_const(closing))
        rememberPage(tab);
    tellRefusedSettings();
    if (!refused.isEmpty()) {
        const QString message = refused.join(QStringLiteral("\n\n"));
        if (Platform::testMode())
            say(message, 15000);
        else
            QMessageBox::warning(this, tr("Quillmar"), message, QMessageBox::Ok);
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::tellRefusedSettings()
{
    // A setting the store could not keep is told in the window, once events run again (the write
    // may come from inside a dialog or a drag).
    Settings::setRefusalHandler([window = QPointer<MainWindow>(this)](const QString& message) {
        if (window)
            QMetaObject::invokeMethod(window, [window, message] { window->say(message, 15000); }, Qt::QueuedConnection);
    });
}
