// Saving and closing documents, and the file questions the page commands share.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "Settings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QUndoStack>

#include <utility>

namespace {

const QLatin1String kLastDirKey("lastDir");

} // namespace

bool MainWindow::saveTab(DocumentTab* tab, bool saveAs)
{
    // Text still being typed in a field or a paragraph is part of what is saved; a value the
    // field refuses stops the save.
    if (!tab || ocrBusy(tab, true) || !commitOpenEdits(tab))
        return false;
    if (tab->protectedView) {
        say(tr("This file is in Protected View. Choose Enable editing before saving."), 4000);
        return false;
    }

    QString target = tab->filePath;
    if (saveAs || target.isEmpty()) {
        const QString suggested = !tab->filePath.isEmpty()
            ? tab->filePath
            : QDir(QSettings().value(kLastDirKey).toString()).filePath(tab->title() + QStringLiteral(".pdf"));
        target = askSavePath(saveAs ? tr("Save As") : tr("Save"), suggested);
        if (target.isEmpty())
            return false;
    }
    auto fail = [this](const QString& path, const QString& reason) {
        const QString message = tr("Couldn't save %1.\n\n%2").arg(QFileInfo(path).fileName(), reason);
        if (Platform::testMode())
            say(message, 2500);
        else
            QMessageBox::warning(this, tr("Save"), message, QMessageBox::Ok);
        return false;
    };
    // Writing over a file that another tab shows would pull it from under that tab's document.
    if (tabForFile(target, tab))
        return fail(target, tr("It is open in another tab. Close it there first, or choose another name."));

    // A document that lacks pages its file lists is saved without them only when the person
    // agrees: the saved file would be taken for the whole document.
    if (tab->doc.pagesUnread > 0) {
        const QString question = PdfEngine::kPagesUnreadNote.arg(tab->doc.pagesUnread)
                                 + tr(" Saving writes the document without them. Save anyway?");
        if (Platform::testMode()) {
            say(question, 2500);
            return false;
        }
        if (QMessageBox::question(this, tr("Save"), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return false;
    }
    // Only a plain Save of the file the document came from may append an update to it.
    const bool incremental = !saveAs && !tab->filePath.isEmpty() && QFileInfo(target) == QFileInfo(tab->filePath);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PdfEngine::EditResult result = engine->save(tab->doc.id, target, incremental);
    QApplication::restoreOverrideCursor();

    if (!result.ok && result.error == PdfEngine::kSignaturesWouldBreak) {
        // The signatures are those of the file the document came from, whatever the new name.
        const QString question = PdfEngine::kSignaturesQuestion.arg(
            QFileInfo(tab->filePath.isEmpty() ? target : tab->filePath).fileName());
        if (Platform::testMode()) {
            say(question, 2500);
            return false;
        }
        if (QMessageBox::question(this, tr("Save"), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return false;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        result = engine->save(tab->doc.id, target, incremental, true);
        QApplication::restoreOverrideCursor();
    }
    const bool replaced = !result.ok && result.error == PdfEngine::kFileReplaced;
    if (replaced || (!result.ok && result.error == PdfEngine::kFileChanged)) {
        const QString name = QFileInfo(tab->filePath).fileName();
        // Changed in place, the file no longer holds the parts of this copy not read yet: no copy
        // of it can be written, under any name. Replaced, the copy is whole and can go elsewhere
        // or over the other program's version.
        const QString note = replaced
            ? tr("%1 was replaced or changed by another program after it was opened. Saving now would overwrite "
                 "the other program's version.")
                  .arg(name)
            : tr("%1 was changed by another program after it was opened, so this copy can't be saved: parts of it "
                 "not read yet would come from the other program's version.")
                  .arg(name);
        if (Platform::testMode()) {
            say(tr("Couldn't save %1.\n\n%2").arg(QFileInfo(target).fileName(), note), 2500);
            return false;
        }
        QMessageBox box(QMessageBox::Warning, tr("Save"), note, QMessageBox::Cancel, this);
        QPushButton* elsewhere = replaced ? box.addButton(tr("Save As…"), QMessageBox::AcceptRole) : nullptr;
        QPushButton* overwrite = replaced ? box.addButton(tr("Overwrite"), QMessageBox::DestructiveRole) : nullptr;
        QPushButton* reload = box.addButton(tr("Reload"), QMessageBox::ResetRole);
        box.setInformativeText(tr("Reload opens the other program's version in this tab; your unsaved changes "
                                  "are then lost."));
        box.setDefaultButton(elsewhere ? elsewhere : qobject_cast<QPushButton*>(box.button(QMessageBox::Cancel)));
        box.exec();
        if (box.clickedButton() == reload) {
            reloadTab(tab);   // the tab is gone when it reloaded; nothing was saved either way
            return false;
        }
        if (elsewhere && box.clickedButton() == elsewhere)
            return saveTab(tab, true);
        if (!overwrite || box.clickedButton() != overwrite)
            return false;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        result = engine->save(tab->doc.id, target, incremental, false, true);
        QApplication::restoreOverrideCursor();
    }
    if (!result.ok && result.error == PdfEngine::kFileReadOnly) {
        const QString name = QFileInfo(target).fileName();
        const QString note = tr("%1 is read-only, so it was not replaced. Save it under another name with Save As.")
                                 .arg(name);
        if (Platform::testMode()) {
            say(tr("Couldn't save %1.\n\n%2").arg(name, note), 2500);
            return false;
        }
        QMessageBox box(QMessageBox::Warning, tr("Save"), tr("Couldn't save %1.\n\n%2").arg(name, note),
                        QMessageBox::Cancel, this);
        QPushButton* elsewhere = box.addButton(tr("Save As…"), QMessageBox::AcceptRole);
        box.setDefaultButton(elsewhere);
        box.exec();
        return box.clickedButton() == elsewhere && saveTab(tab, true);
    }
    if (!result.ok)
        return fail(target, result.error.isEmpty() ? tr("unknown error") : result.error);

    // Page labels that the file could not take (a signed file whose update could not carry them)
    // are still only in the engine: the tab stays modified so that they are not lost at close.
    const bool labelsSaved = !engine->labelsPending(tab->doc.id);
    tab->setFilePath(target);
    // The history stays: undoing after a save makes the document modified again.
    if (labelsSaved) {
        tab->undoStack->setClean();
        tab->changedOutsideHistory = false;
    }
    tab->applyInfo(result.info);
    if (tab == currentTab()) {
        // The panels load the saved document again.
        panelDocId = 0;
        onTabChanged();
    }
    Settings::Changes().set(kLastDirKey, QFileInfo(target).absolutePath()).commit();
    addRecent(target);
    updateTabTitle(tab);
    // Signatures shown for the tab are shown as the saved file has them now.
    const QStringList broken = refreshSignaturesAfterSave(tab);
    if (!broken.isEmpty())
        say(tr("Saved %1. The saved file no longer keeps these signatures valid: %2.")
                .arg(QDir::toNativeSeparators(target), broken.join(QStringLiteral(", "))),
            6000);
    else if (labelsSaved)
        say(tr("Saved %1").arg(QDir::toNativeSeparators(target)), 2500);
    else
        say(tr("Saved %1, but the page labels were not saved.").arg(QDir::toNativeSeparators(target)), 4000);
    return true;
}

bool MainWindow::reloadTab(DocumentTab* tab)
{
    const int index = tabs->indexOf(tab);
    if (index < 0 || tab->filePath.isEmpty() || (signingRuns && tab == signingTab) || ocrJobs.contains(tab))
        return false;
    // The file is opened anew before the tab goes: when it no longer opens, the tab keeps its
    // document and its changes.
    reloadingTab = tab;
    const bool opened = openFile(tab->filePath);
    reloadingTab = nullptr;
    DocumentTab* fresh = currentTab();
    if (!opened || !fresh || fresh == tab)
        return false;
    // The person chose to give the changes up.
    tab->undoStack->clear();
    tab->changedOutsideHistory = false;
    closeTab(tabs->indexOf(tab));
    tabs->tabBar()->moveTab(tabs->indexOf(fresh), index);
    tabs->setCurrentWidget(fresh);
    return true;
}

bool MainWindow::confirmClose(DocumentTab* tab)
{
    // What is being typed counts as a change the question is about.
    if (tab && !commitOpenEdits(tab))
        return false;
    if (!tab || !tab->isModified())
        return true;
    if (Platform::testMode()) {
        say(tr("Unsaved changes in %1: asked Save / Don't Save / Cancel").arg(tab->title()), 2500);
        return false;
    }
    tabs->setCurrentWidget(tab);
    const auto answer = QMessageBox::question(
        this, tr("Quillmar"), tr("Do you want to save the changes to %1 before closing?").arg(tab->title()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return saveTab(tab, false);
    return answer == QMessageBox::Discard;
}

QString MainWindow::askSavePath(const QString& caption, const QString& suggested)
{
    if (Platform::testMode())
        return std::exchange(testNextPath, QString());
    QString start = suggested;
    for (;;) {
        QString path = QFileDialog::getSaveFileName(this, caption, start, tr("PDF files (*.pdf)"));
        if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
            return path;
        path += QStringLiteral(".pdf");
        if (!QFileInfo::exists(path))
            return path;
        // The dialog asked about replacing the name as typed; the name completed here is another
        // file, which may exist.
        const auto answer = QMessageBox::question(
            this, caption, tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes)
            return path;
        start = path;
    }
}

QStringList MainWindow::askOpenPaths(const QString& caption, bool multiple)
{
    if (Platform::testMode())
        return std::exchange(testPendingPaths, QList<QString>());
    const QString folder = QSettings().value(kLastDirKey).toString();
    const QString filter = tr("PDF files (*.pdf);;All files (*)");
    if (multiple)
        return QFileDialog::getOpenFileNames(this, caption, folder, filter);
    const QString path = QFileDialog::getOpenFileName(this, caption, folder, filter);
    return path.isEmpty() ? QStringList() : QStringList{path};
}

QByteArray MainWindow::askPassword(const QString& path)
{
    if (Platform::testMode())
        return {};
    bool ok = false;
    const QString password = QInputDialog::getText(
        this, tr("Password required"), tr("%1 is protected. Enter its password:").arg(QFileInfo(path).fileName()),
        QLineEdit::Password, QString(), &ok);
    return ok ? password.toUtf8() : QByteArray();
}
