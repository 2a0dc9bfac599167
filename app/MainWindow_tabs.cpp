// The tab and view services: the current tab and view, notes, switching and closing tabs, the
// wiring of every view, the status controls, full-screen and read modes, and going to a page.

#include "MainWindow.h"

#include "AllToolsPanel.h"
#include "BookmarkPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FindBar.h"
#include "LoupeWindow.h"
#include "Markers.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "ReadAloud.h"
#include "SideRail.h"
#include "SignatureCache.h"
#include "SignaturesPanel.h"
#include "ThumbnailPanel.h"

#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>

#include <algorithm>
#include <cmath>

DocumentTab* MainWindow::currentTab() const
{
    return tabs ? qobject_cast<DocumentTab*>(tabs->currentWidget()) : nullptr;
}

DocumentView* MainWindow::currentView() const
{
    DocumentTab* tab = currentTab();
    return tab ? tab->activeView : nullptr;
}

QList<DocumentView*> MainWindow::allViews() const
{
    QList<DocumentView*> views;
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        if (auto* tab = qobject_cast<DocumentTab*>(tabs->widget(i)))
            views << tab->views();
    }
    return views;
}

void MainWindow::say(const QString& text, int ms)
{
    // A note the page view shows is written to a scripted run's report by the view.
    if (DocumentView* view = currentView()) {
        view->showNote(text, ms);
        return;
    }
    if (Platform::testMode())
        Markers::write("NOTE", {text});
    statusBar()->showMessage(text, ms);
}

void MainWindow::showDocumentInPanels(DocumentTab* tab)
{
    // The panels copy what they show, so the tab may go or change its summary afterwards.
    const DocInfo* info = tab ? &tab->doc : nullptr;
    // A long document's page list waits for the pages' own sizes and labels (wholeInfoTaken), so
    // that the first page is drawn before a row is made for every page.
    if (thumbnails)
        thumbnails->setDocument(info && info->sizesKnown ? info : nullptr);
    // The panels not built yet show the current document when they are.
    if (BookmarkPanel* panel = bookmarks.built())
        panel->setDocument(info, outlineEditable(tab));
    refreshAttachments();
    if (SignaturesPanel* panel = signaturesPanel.built())
        panel->setStatuses(signatureStatuses(tab), tab != nullptr);
    refreshComments(false);
    if (rightRail && rightRail->currentPanel() == SideRail::Layers)
        refreshLayers();
}

void MainWindow::onTabChanged()
{
    DocumentTab* tab = currentTab();
    // Text left being typed in the tab that was shown is entered, not dropped.
    for (int i = 0; i < tabs->count(); ++i) {
        if (auto* other = qobject_cast<DocumentTab*>(tabs->widget(i)); other && other != tab)
            commitOpenEdits(other);
    }
    DocumentView* view = currentView();
    if (statusControls)
        statusControls->setEnabled(view != nullptr);
    if (view) {
        if (view->docInfo().id != panelDocId) {
            panelDocId = view->docInfo().id;
            showDocumentInPanels(tab);
        }
        updateActions();
        // The open find bar goes on searching for its text in the document now shown.
        if (findBar && findBar->isVisible() && findBar->text() != view->findQuery())
            runFind(findBar->text());
        syncPageBox();
        if (thumbnails)
            thumbnails->setCurrentPage(view->currentPage());
        syncZoomBox();
        updateTabTitle(tab);
        recheckModes();
        refreshMeasureInfo();
        return;
    }
    if (panelDocId != 0) {
        panelDocId = 0;
        showDocumentInPanels(nullptr);
    }
    if (findBar)
        findBar->hide();
    if (readMode || fullScreen) {
        setFullScreenMode(false);
        setReadMode(false);
    }
    updateActions();
    syncPageBox();
    refreshMeasureInfo();
    setWindowTitle(QStringLiteral("Quillmar"));
}

void MainWindow::closeTab(int index)
{
    auto* tab = qobject_cast<DocumentTab*>(tabs->widget(index));
    if (!tab)
        return;
    // The tab a signing writes into closes once the signing has finished.
    if (signingRuns && tab == signingTab) {
        tabsToCloseAfterSigning.append(tab);
        return;
    }
    // A running text recognition is stopped first; the tab closes once it has ended.
    if (ocrJobs.contains(tab)) {
        if (!Platform::testMode() &&
            QMessageBox::question(this, tr("Quillmar"),
                                  tr("Text is still being recognized in %1. Stop it and close?").arg(tab->title()),
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        if (!tabsToCloseAfterOcr.contains(tab))
            tabsToCloseAfterOcr.append(tab);
        cancelOcr(tab);
        return;
    }
    if (!confirmClose(tab))
        return;
    const int docId = tab->doc.id;
    if (docId == panelDocId) {
        showDocumentInPanels(nullptr);
        panelDocId = 0;
    }
    if (loupe && loupeView && (loupeView == tab->view || loupeView == tab->splitView))
        loupe->close();
    // Reading stops with the tab that holds the current view.
    if (readAloud && tab == currentTab())
        readAloud->stop();
    rememberPage(tab);
    tabs->removeTab(tabs->indexOf(tab));
    if (signatureCache)
        signatureCache->entries.remove(tab);
    // A later tab at the same address must not measure with this one's scale.
    tabScales.remove(tab);
    // A tab made later at the same address must never get this document's redaction terms.
    redactTerms.remove(tab);
    delete tab;
    engine->close(docId);
    onTabChanged();
}

void MainWindow::connectView(DocumentView* view)
{
    connect(view, &DocumentView::currentPageChanged, this, [this, view](int page) {
        if (view != currentView())
            return;
        syncPageBox();
        if (thumbnails)
            thumbnails->setCurrentPage(page);
    });
    connect(view, &DocumentView::zoomChanged, this, [this, view] {
        if (view == currentView())
            syncZoomBox();
    });
    connect(view, &DocumentView::viewChanged, this, [this, view] {
        if (view == currentView())
            updateActions();
    });
    connect(view, &DocumentView::autoScrollChanged, this, [this, view] {
        if (view == currentView())
            updateActions();
    });
    connect(view, &DocumentView::findProgress, this,
            [this, view](int current, int total, bool finished, bool cut, int searchedChars) {
        if (view == currentView() && findBar)
            findBar->setStatus(current, total, finished, cut, searchedChars);
    });
    connect(view, &DocumentView::loupeAt, this,
            [this, view](int page, QPointF center) { showLoupe(view, page, center); });
    if (QAction* highlight = commandById(QStringLiteral("find.highlightAll")))
        view->setHighlightAll(highlight->isChecked());
    view->setTool(DocumentView::Tool(currentTool));
    connectMarkup(view);
    connectFillSign(view);
    connectForms(view);
    connectSign(view);
    connectPrepare(view);
    connectRedact(view);
    connectMeasure(view);
    connectLinks(view);
    connectObjects(view);
    connectTextEdit(view);
}

void MainWindow::syncPageBox()
{
    if (!pageBox)
        return;
    DocumentView* view = currentView();
    if (!view) {
        pageBox->clear();
        pageCountLabel->setText(QStringLiteral("/ 0"));
        return;
    }
    const int count = view->pageCount();
    pageBox->setText(view->pageLabel(view->currentPage()));
    if (DocumentView::s_useLabels && !view->docInfo().pageLabels.isEmpty())
        pageCountLabel->setText(tr("(%1 of %2)").arg(view->currentPage() + 1).arg(count));
    else
        pageCountLabel->setText(QStringLiteral("/ %1").arg(count));
}

void MainWindow::syncZoomBox()
{
    DocumentView* view = currentView();
    if (!view || !zoomBox)
        return;
    QString text;
    switch (view->fit()) {
    case DocumentView::FitWidth:
        text = tr("Fit width");
        break;
    case DocumentView::FitHeight:
        text = tr("Fit height");
        break;
    case DocumentView::FitPage:
        text = tr("Fit page");
        break;
    case DocumentView::FitVisible:
        text = tr("Fit visible");
        break;
    case DocumentView::FitAutomatic:
        text = tr("Automatic");
        break;
    case DocumentView::FitNone:
        text = QStringLiteral("%1%").arg(std::lround(view->zoom() * 100));
        break;
    }
    zoomBox->setEditText(text);
}

void MainWindow::applyChrome()
{
    const bool hidden = readMode || fullScreen;
    globalBar->setVisible(!hidden);
    // The all-tools panel comes back only while its command asks for it.
    const QAction* toolsCommand = commandById(QStringLiteral("view.toolsPanel"));
    toolsPanel->setVisible(!hidden && toolsCommand && toolsCommand->isChecked());
    tabs->tabBar()->setVisible(!hidden);
    // A rail without panels takes no room at all.
    rightRail->setVisible(!hidden && rightRail->hasPanels());
    statusBar()->setVisible(!fullScreen);
    if (QAction* command = commandById(QStringLiteral("view.readMode")))
        command->setChecked(readMode);
    if (QAction* command = commandById(QStringLiteral("view.leaveMode")))
        command->setEnabled(hidden);
    if (DocumentView* view = currentView())
        view->setFocus(Qt::OtherFocusReason);
}

void MainWindow::setReadMode(bool on)
{
    if (on == readMode && !fullScreen)
        return;
    readMode = on;
    applyChrome();
}

void MainWindow::setFullScreenMode(bool on)
{
    if (on == fullScreen)
        return;
    fullScreen = on;
    if (on) {
        wasMaximized = isMaximized();
        showFullScreen();
    } else if (wasMaximized) {
        showMaximized();
    } else {
        showNormal();
    }
    if (QAction* command = commandById(QStringLiteral("view.fullScreen")))
        command->setChecked(on);
    applyChrome();
    if (on) {
        if (DocumentView* view = currentView())
            view->setFit(DocumentView::FitPage);
    }
}

void MainWindow::goToPageDialog()
{
    // The dialogs run their own event loops, in which the view could go away.
    const QPointer<DocumentView> view = currentView();
    if (!view)
        return;
    const bool labels = DocumentView::s_useLabels && !view->docInfo().pageLabels.isEmpty();
    const QString prompt = labels ? tr("Page label or number (1 to %1):") : tr("Page (1 to %1):");
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Go to page"), prompt.arg(view->pageCount()),
                                               QLineEdit::Normal, view->pageLabel(view->currentPage()), &ok);
    if (!view)
        return;
    if (ok) {
        const int page = view->pageFromLabel(text);
        if (page < 0)
            QMessageBox::information(this, tr("Go to page"), tr("There is no page \"%1\" in this file.").arg(text),
                                     QMessageBox::Ok);
        else
            view->jumpToPage(page);
    }
    if (view)
        view->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showFind(const QString& query)
{
    DocumentView* view = currentView();
    if (!view || !findBar)
        return;
    const bool wasVisible = findBar->isVisible();
    if (!query.isEmpty()) {
        findBar->setText(query);
    } else if (!wasVisible) {
        // A short one-line selection is what the user most likely wants to find.
        const QString selected = view->selectedText().trimmed();
        if (!selected.isEmpty() && selected.size() <= 80 && !selected.contains(QLatin1Char('\n'))
            && !selected.contains(QLatin1Char('\r')))
            findBar->setText(selected);
    }
    placeFindBar();
    findBar->activate();
    if (!query.isEmpty() || (!wasVisible && !findBar->text().isEmpty()))
        findBar->searchNow();
}

void MainWindow::runFind(const QString& query)
{
    DocumentView* view = currentView();
    if (!view)
        return;
    const QAction* matchCase = commandById(QStringLiteral("find.matchCase"));
    const QAction* wholeWords = commandById(QStringLiteral("find.wholeWords"));
    view->startFind(query, matchCase && matchCase->isChecked(), wholeWords && wholeWords->isChecked());
}

void MainWindow::hideFind()
{
    if (findBar)
        findBar->hide();
    if (DocumentView* view = currentView()) {
        view->clearFind();
        view->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::placeFindBar()
{
    if (!findBar)
        return;
    const int room = tabs->width() - 40;
    findBar->fitWidth(room);
    const QSize hint = findBar->sizeHint();
    const int width = std::min(hint.width(), room);
    const int top = tabs->tabBar()->isVisible() ? tabs->tabBar()->height() + 10 : 10;
    findBar->setGeometry(tabs->width() - width - 28, top, width, hint.height());
}

void MainWindow::showLoupe(DocumentView* view, int page, QPointF center)
{
    if (!loupe) {
        loupe = new LoupeWindow(engine, this);
        // The frame goes to whichever view the magnifier shows at the time.
        connect(loupe, &LoupeWindow::areaChanged, this, [this](int areaPage, QRectF area) {
            if (loupeView)
                loupeView->setLoupeArea(areaPage, area);
        });
        connect(loupe, &LoupeWindow::closed, this, [this] {
            if (loupeView)
                loupeView->setLoupeArea(-1, QRectF());
        });
    }
    if (loupeView && loupeView != view)
        loupeView->setLoupeArea(-1, QRectF());
    loupeView = view;
    if (loupe->isHidden()) {
        loupe->show();
        loupe->move(mapToGlobal(QPoint(width() - loupe->width() - 260, 120)));
    }
    loupe->setTarget(view->docInfo().id, page, view->pageSize(page), view->rotation(), center);
}
