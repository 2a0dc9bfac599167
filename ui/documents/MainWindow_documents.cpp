// The window's documents: adding and titling document tabs, the undoable page-edit runner, and
// the page organizer.

#include "MainWindow.h"

#include "BookmarkPanel.h"
#include "DocumentTab.h"
#include "ThumbnailPanel.h"
#include "DocumentView.h"
#include "EditCommand.h"
#include "OrganizeView.h"
#include "Platform.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QUndoStack>

DocumentTab* MainWindow::addDocumentTab(const DocInfo& info, bool protectedView)
{
    auto* tab = new DocumentTab(engine, info, protectedView);
    // Connections that touch the window's shared commands and panels act only for the tab in
    // front, so a background tab never changes them.
    connect(tab, &DocumentTab::protectionChanged, this, [this, tab] {
        if (tab == currentTab()) {
            updateActions();
            // Enabling editing makes the bookmarks editable too.
            if (BookmarkPanel* panel = bookmarks.built())
                panel->setDocument(&tab->doc, outlineEditable(tab));
        }
    });
    connect(engine, &PdfEngine::documentNote, tab, [this, tab](int docId, const QString& text) {
        if (docId == tab->doc.id && tab == currentTab())
            say(text, 8000);
    });
    connect(tab, &DocumentTab::viewAdded, this, &MainWindow::connectView);
    connect(tab, &DocumentTab::activeViewChanged, this, [this, tab] {
        if (tab == currentTab())
            onTabChanged();
    });
    connect(tab, &DocumentTab::titleChanged, this, [this, tab] { updateTabTitle(tab); });
    connect(tab, &DocumentTab::wholeInfoTaken, this, [this, tab] {
        if (tab != currentTab())
            return;
        if (thumbnails) {
            thumbnails->setDocument(&tab->doc);
            thumbnails->setCurrentPage(tab->activeView->currentPage());
        }
        // The outline comes with the rest of a long document's summary.
        if (BookmarkPanel* panel = bookmarks.built())
            panel->setDocument(&tab->doc, outlineEditable(tab));
        syncPageBox();
    });
    connect(tab->undoStack, &QUndoStack::indexChanged, this, [this, tab] {
        if (tab == currentTab())
            updateUndoActions();
    });
    connectView(tab->view);
    connectOrganizer(tab);
    refreshFormState(tab);
    // The new tab's signatures are checked once the window has settled; not at all when the tab
    // is gone by then.
    QTimer::singleShot(0, this, [this, guard = QPointer<DocumentTab>(tab)] {
        if (guard && tabs->indexOf(guard) >= 0)
            refreshSignatures(guard, false);
    });

    const int index = tabs->addTab(tab, tab->title());
    tabs->setTabToolTip(index, info.path);
    updateTabTitle(tab);
    return tab;
}

void MainWindow::updateTabTitle(DocumentTab* tab)
{
    const int index = tabs->indexOf(tab);
    if (index < 0)
        return;
    const QString mark = tab->isModified() ? QStringLiteral(" *") : QString();
    tabs->setTabText(index, tab->title() + mark);
    tabs->setTabToolTip(index, tab->filePath.isEmpty() ? tr("Not saved yet") : tab->filePath);
    if (tab == currentTab())
        setWindowTitle(tr("%1%2 - Quillmar").arg(tab->title(), mark));
}

void MainWindow::updateUndoActions()
{
    QAction* undo = commandById(QStringLiteral("edit.undo"));
    QAction* redo = commandById(QStringLiteral("edit.redo"));
    if (!undo || !redo)
        return;
    DocumentTab* tab = currentTab();
    if (!tab) {
        undo->setEnabled(false);
        redo->setEnabled(false);
        undo->setText(tr("Undo"));
        redo->setText(tr("Redo"));
        return;
    }
    const QUndoStack* stack = tab->undoStack;
    const bool recognizing = ocrBusy(tab, false);
    undo->setEnabled(stack->canUndo() && !recognizing);
    redo->setEnabled(stack->canRedo() && !recognizing);
    undo->setText(stack->canUndo() ? tr("Undo %1").arg(stack->undoText()) : tr("Undo"));
    redo->setText(stack->canRedo() ? tr("Redo %1").arg(stack->redoText()) : tr("Redo"));
    updateTabTitle(tab);
}

void MainWindow::setOrganizing(bool on)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    if (on && !tab->isOrganizing() && !toolPermitted(QStringLiteral("organize"))) {
        updateActions();
        return;
    }
    // The organizer has a bar of its own; no mode's tools work on its thumbnails.
    if (on)
        leaveOtherModes(nullptr);
    tab->setOrganizing(on);
    if (!on)
        tab->activeView->setFocus(Qt::OtherFocusReason);
    updateActions();
}

void MainWindow::connectOrganizer(DocumentTab* tab)
{
    OrganizeView* organizer = tab->organizer;
    // The organizer offers only the commands that are connected.
    connect(organizer, &OrganizeView::rotateRequested, this, &MainWindow::rotatePages);
    connect(organizer, &OrganizeView::deleteRequested, this, &MainWindow::deletePages);
    connect(organizer, &OrganizeView::reorderRequested, this, &MainWindow::reorderPages);
    connect(organizer, &OrganizeView::insertBlankRequested, this, &MainWindow::insertBlankPage);
    connect(organizer, &OrganizeView::insertFileRequested, this, &MainWindow::insertPagesFromFile);
    connect(organizer, &OrganizeView::insertClipboardRequested, this, &MainWindow::insertFromClipboard);
    connect(organizer, &OrganizeView::extractRequested, this, &MainWindow::extractPages);
    connect(organizer, &OrganizeView::replaceRequested, this, &MainWindow::replacePages);
    connect(organizer, &OrganizeView::splitRequested, this, &MainWindow::splitDocument);
    connect(organizer, &OrganizeView::labelsRequested, this, &MainWindow::editPageLabels);
    connect(organizer, &OrganizeView::closeRequested, this, [this] {
        if (DocumentTab* current = currentTab()) {
            current->setOrganizing(false);
            current->activeView->setFocus(Qt::OtherFocusReason);
            updateActions();
        }
    });
    connect(organizer, &OrganizeView::pageOpened, this, [this, tab](int page) {
        tab->setOrganizing(false);
        tab->activeView->jumpToPage(page);
        updateActions();
    });
}

DocumentTab* MainWindow::tabForFile(const QString& path, const DocumentTab* except) const
{
    // Every tab is looked at: tabs can be moved, the home page too.
    const QFileInfo file(path);
    for (int i = 0; i < tabs->count(); ++i) {
        auto* tab = qobject_cast<DocumentTab*>(tabs->widget(i));
        if (tab && tab != except && tab != reloadingTab && !tab->filePath.isEmpty() && QFileInfo(tab->filePath) == file)
            return tab;
    }
    return nullptr;
}

bool MainWindow::ocrBusy(DocumentTab* tab, bool say)
{
    if (!tab || !ocrJobs.contains(tab))
        return false;
    if (say)
        this->say(tr("Recognizing text: wait until it is done, or stop it (bottom right)."), 4000);
    return true;
}

bool MainWindow::editsRefused(DocumentTab* tab)
{
    if (ocrBusy(tab, true))
        return true;
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
        return true;
    }
    return false;
}

bool MainWindow::pageEdit(DocumentTab* tab, const QString& label, const EditStep& run, EditStep undo, EditStep redo,
                          std::function<void()> release)
{
    if (!tab || editsRefused(tab) || !signedEditAllowed(tab, SignedEdit::Page))
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const PdfEngine::EditResult result = run();
    QApplication::restoreOverrideCursor();

    refreshAfterEdit(tab, result, label);
    if (!result.ok)
        return false;
    recordEdit(tab, label, std::move(undo), std::move(redo), &MainWindow::refreshAfterEdit, std::move(release));
    return true;
}

void MainWindow::recordEdit(DocumentTab* tab, const QString& label, EditStep undo, EditStep redo, Refresh refresh,
                            std::function<void()> release)
{
    const QPointer<DocumentTab> guard(tab);
    auto done = [this, guard, refresh](const PdfEngine::EditResult& stepResult, const QString& text) {
        if (guard)
            (this->*refresh)(guard, stepResult, text);
    };
    EditCommand::push(tab->undoStack, label, std::move(undo), std::move(redo), done, std::move(release));
    say(label, 2500);
}

void MainWindow::reportEditFailure(const QString& label, const QString& error)
{
    const QString message = tr("%1 didn't work: %2").arg(label, error.isEmpty() ? tr("unknown error") : error);
    if (Platform::testMode())
        say(message, 2500);
    else
        QMessageBox::warning(this, tr("Quillmar"), message, QMessageBox::Ok);
}

void MainWindow::refreshAfterEdit(DocumentTab* tab, const PdfEngine::EditResult& result, const QString& label)
{
    if (!result.ok) {
        reportEditFailure(label, result.error);
        if (result.info.id == 0) {
            // A step that failed has just left the undo stack without moving its index; the
            // Undo and Redo commands follow.
            if (tab == currentTab())
                updateUndoActions();
            return;
        }
    }
    if (result.info.id == 0)
        return;
    // The engine may have changed part of the document also when the edit failed.
    tab->applyInfo(result.info);
    if (tab == currentTab()) {
        // The Comments panel reads the whole document again, and the Layers panel (a snapshot
        // restored may have brought other layers back) is refilled.
        commentsDocId = 0;
        showDocumentInPanels(tab);
        if (thumbnails)
            thumbnails->setCurrentPage(tab->activeView->currentPage());
        syncPageBox();
        updateActions();
        updateUndoActions();
    }
    updateTabTitle(tab);
}
