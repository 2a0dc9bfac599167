// Writing pages of the current document to new files: extracting chosen pages (to one file or
// one file per page, optionally deleting them afterwards) and splitting the whole document every
// n pages or at its top-level bookmarks. The document itself does not change, except through the
// deletion, which is an ordinary undoable page edit.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "PageDialogs.h"
#include "PageLists.h"
#include "PdfEngine.h"
#include "Platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>

#include <utility>

namespace {

// One file to write: the pages, in order, and where.
struct PageFile {
    QList<int> pages;
    QString path;
};

// The folder of the document's file, where the file questions start; empty for a document that
// was never saved.
QString documentFolder(const DocumentTab* tab)
{
    return tab->filePath.isEmpty() ? QString() : QFileInfo(tab->filePath).absolutePath();
}

// Writes the files in order. Refuses before writing anything when a target is open in a tab
// (its next save would silently write over the new file) and, for files that go into a chosen
// folder (`folder` not empty), asks once before replacing files already there. The first write
// that fails is reported under `label` and ends the run: files written before it stay. True when
// every file was written.
bool writePageFiles(MainWindow& window, DocumentTab* tab, const QString& label, const QList<PageFile>& files,
                           const QString& folder)
{
    for (const PageFile& file : files) {
        if (window.tabForFile(file.path)) {
            window.reportEditFailure(
                label, MainWindow::tr("It is open in another tab. Close it there first, or choose another name."));
            return false;
        }
    }
    if (!folder.isEmpty()) {
        int existing = 0;
        for (const PageFile& file : files) {
            const QFileInfo info(file.path);
            existing += info.exists() && !info.isDir() ? 1 : 0;
        }
        const QString where = QDir::toNativeSeparators(folder);
        if (existing > 0 && Platform::testMode()) {
            window.say(MainWindow::tr("Replacing %1 existing file%2 in %3").arg(existing).arg(plural(existing), where),
                       2500);
        } else if (existing > 0) {
            const QString question =
                existing == 1 ? MainWindow::tr("1 of the new files already exists in %1. Replace it?").arg(where)
                              : MainWindow::tr("%1 of the new files already exist in %2. Replace them?")
                                    .arg(existing)
                                    .arg(where);
            if (QMessageBox::question(&window, label, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
                return false;
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QStringList written;
    for (const PageFile& file : files) {
        PdfEngine::EditResult result = window.engine->writePages(tab->doc.id, file.pages, file.path);
        if (!result.ok) {
            QApplication::restoreOverrideCursor();
            // The files written before stay: the message names them.
            if (!written.isEmpty()) {
                result.error = MainWindow::tr("%1 %2 of %3 files were written before it stopped: %4.")
                                   .arg(result.error.isEmpty() ? MainWindow::tr("unknown error") : result.error)
                                   .arg(written.size())
                                   .arg(files.size())
                                   .arg(written.join(QStringLiteral(", ")));
            }
            window.refreshAfterEdit(tab, result, label);
            return false;
        }
        written << QFileInfo(file.path).fileName();
    }
    QApplication::restoreOverrideCursor();
    return true;
}

} // namespace

bool MainWindow::extractPages(const QList<int>& pages)
{
    DocumentTab* tab = currentTab();
    if (!tab || pages.isEmpty() || !toolPermitted(QStringLiteral("export")))
        return false;
    const QPointer<DocumentTab> guard(tab);
    const QString base = documentBaseName(tab->filePath, tab->title());
    ExtractOrder order;
    if (Platform::testMode()) {
        order = parseExtractOrder(std::exchange(testNextPath, QString()));
    } else {
        ExtractDialog dialog(pages, this);
        if (dialog.exec() != QDialog::Accepted || !guard)
            return true;
        order.separate = dialog.separate->isChecked();
        order.remove = dialog.remove->isChecked();
        const QString folder = documentFolder(tab);
        if (order.separate) {
            order.target = QFileDialog::getExistingDirectory(this, tr("Folder for the pages"), folder);
        } else {
            const QString name = QStringLiteral("%1 (pages %2).pdf").arg(base, pageListText(pages));
            order.target = askSavePath(tr("Save extracted pages"), folder.isEmpty() ? name : QDir(folder).filePath(name));
        }
    }
    // In a scripted run, no place was given: nothing can be written.
    if (order.target.isEmpty() || !guard)
        return guard && !Platform::testMode();

    QList<PageFile> files;
    if (order.separate) {
        for (int page : pages)
            files.append({{page}, QDir(order.target).filePath(QStringLiteral("%1 page %2.pdf").arg(base, QString::number(page + 1)))});
    } else {
        files.append({pages, order.target});
    }
    if (!writePageFiles(*this, tab, tr("Extract"), files, order.separate ? order.target : QString()))
        return false;
    const QString written = files.size() == 1 ? QDir::toNativeSeparators(files.first().path)
                                              : tr("%1 files").arg(files.size());
    say(tr("Extracted %1 page%2 to %3").arg(pages.size()).arg(plural(pages.size()), written), 2500);
    if (order.remove && guard && tab == currentTab())
        deletePages(pages);
    return true;
}

bool MainWindow::splitDocument()
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("export")))
        return false;
    const QPointer<DocumentTab> guard(tab);
    const int pageCount = int(tab->doc.pageSizes.size());
    SplitOrder order;
    if (Platform::testMode()) {
        order = parseSplitOrder(std::exchange(testNextPath, QString()));
    } else {
        SplitDialog dialog(pageCount, !tab->doc.outline.isEmpty(), this);
        if (dialog.exec() != QDialog::Accepted || !guard)
            return true;
        order.bookmarks = dialog.byBookmarks->isChecked();
        order.perFile = dialog.perFile->value();
        order.folder = QFileDialog::getExistingDirectory(this, tr("Folder for the new files"), documentFolder(tab));
    }
    if (order.folder.isEmpty() || !guard)
        return guard && !Platform::testMode();

    const QList<QList<int>> parts =
        order.bookmarks ? partsAtBookmarks(tab->doc.outline, pageCount) : partsEvery(pageCount, order.perFile);
    // A document without pages has nothing to write.
    if (parts.isEmpty())
        return true;
    const QString base = documentBaseName(tab->filePath, tab->title());
    QList<PageFile> files;
    for (qsizetype k = 0; k < parts.size(); ++k)
        files.append({parts[k], QDir(order.folder).filePath(QStringLiteral("%1 part %2.pdf").arg(base, QString::number(k + 1)))});
    if (!writePageFiles(*this, tab, tr("Split"), files, order.folder))
        return false;
    say(tr("Split into %1 files in %2").arg(files.size()).arg(QDir::toNativeSeparators(order.folder)), 2500);
    return true;
}
