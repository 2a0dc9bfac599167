// The window's documents: adding, titling and closing document tabs, and the page organizer.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "OrganizeView.h"
#include "Platform.h"

#include <QAction>
#include <QMessageBox>
#include <QTabWidget>
#include <QUndoStack>

DocumentTab* MainWindow::addDocumentTab(const DocInfo& info, bool protectedView)
{
    auto* tab = new DocumentTab(engine, info, protectedView);
    // Connections that touch the window's shared commands and panels act only for the tab in
    // front, so a background tab never changes them.
    connect(tab, &DocumentTab::protectionChanged, this, [this, tab] {
        if (tab == currentTab())
            updateActions();
    });
    connect(tab, &DocumentTab::viewAdded, this, &MainWindow::connectView);
    connect(tab, &DocumentTab::activeViewChanged, this, [this, tab] {
        if (tab == currentTab())
            onTabChanged();
    });
    connect(tab, &DocumentTab::titleChanged, this, [this, tab] { updateTabTitle(tab); });
    connect(tab->undoStack, &QUndoStack::indexChanged, this, [this, tab] {
        if (tab == currentTab())
            updateUndoActions();
    });
    connectView(tab->view);
    connectOrganizer(tab);
    // The form state and the signature check of a new tab join here when forms and signing
    // exist.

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
    undo->setEnabled(stack->canUndo());
    redo->setEnabled(stack->canRedo());
    undo->setText(stack->canUndo() ? tr("Undo %1").arg(stack->undoText()) : tr("Undo"));
    redo->setText(stack->canRedo() ? tr("Redo %1").arg(stack->redoText()) : tr("Redo"));
    updateTabTitle(tab);
}

bool MainWindow::confirmClose(DocumentTab* tab)
{
    if (!tab || !tab->isModified())
        return true;
    if (Platform::testMode()) {
        say(tr("Unsaved changes in %1: asked Save / Don't Save / Cancel").arg(tab->title()), 2500);
        return false;
    }
    tabs->setCurrentWidget(tab);
    // Saving joins this question (as its default answer) once documents can be saved; until
    // then the changes can only be discarded or the closing cancelled.
    const auto answer = QMessageBox::question(
        this, tr("Quillmar"), tr("Do you want to save the changes to %1 before closing?").arg(tab->title()),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Discard;
}

void MainWindow::setOrganizing(bool on)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    tab->setOrganizing(on);
    if (!on)
        tab->activeView->setFocus(Qt::OtherFocusReason);
    updateActions();
}

void MainWindow::connectOrganizer(DocumentTab* tab)
{
    OrganizeView* organizer = tab->organizer;
    // The page commands (rotate, delete, move, insert, extract, replace, split, labels) are
    // connected here as they are built; the organizer offers only what is connected.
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
