// Combining files into a new document in a tab of its own.

#include "MainWindow.h"

#include "CombineDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "PdfEngine.h"
#include "Platform.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include <utility>

namespace {

// Imports every page of the open document `source` as the engine holds it, unsaved edits
// included: the engine writes them to a file in a private folder, which goes again once read.
PdfEngine::EditResult importHeldDocument(PdfEngine* engine, int target, int source, int at)
{
    PdfEngine::EditResult result;
    // The copy would be written without the document's security.
    if (!engine->securityChangeAllowed(source)) {
        result.error = MainWindow::restrictedPagesReason();
        return result;
    }
    const QTemporaryDir folder;
    if (!folder.isValid()) {
        result.error = QObject::tr("There is no room for a temporary copy.");
        return result;
    }
    QList<int> pages;
    for (int i = 0; i < engine->info(source).pageSizes.size(); ++i)
        pages << i;
    const QString copy = folder.filePath(QStringLiteral("document.pdf"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    result = engine->writePages(source, pages, copy);
    if (result.ok)
        result = engine->importPages(target, copy, QByteArray(), QString(), at);
    QApplication::restoreOverrideCursor();
    return result;
}

} // namespace

bool MainWindow::combineFiles()
{
    QList<CombineDialog::Input> inputs;
    if (Platform::testMode()) {
        for (const QString& path : std::exchange(testPendingPaths, QList<QString>()))
            inputs.append({path, 0});
    } else {
        CombineDialog dialog([this] { return askOpenPaths(tr("Add files"), true); }, this);
        if (DocumentTab* tab = currentTab(); tab && !tab->filePath.isEmpty())
            dialog.addRow(tab->title(), {tab->filePath, tab->doc.id}, false);
        if (dialog.exec() != QDialog::Accepted)
            return true;
        inputs = dialog.inputs();
    }
    // In a scripted run, no file was given: there is nothing to combine.
    if (inputs.isEmpty())
        return !Platform::testMode();

    const int combined = engine->createDocument();
    if (combined == 0)
        return false;
    int position = 0;
    for (const CombineDialog::Input& input : std::as_const(inputs)) {
        // A document that is still open (it may have been closed while the dialog showed) is
        // read as its tab holds it.
        const bool held = input.docId != 0 && engine->info(input.docId).id != 0;
        const PdfEngine::EditResult added = held ? importHeldDocument(engine, combined, input.docId, position)
                                                 : importWithPassword(combined, input.path, QString(), position, nullptr);
        if (!added.ok) {
            // No empty document is left behind.
            engine->close(combined);
            const QString message = tr("Couldn't add %1: %2")
                                        .arg(QFileInfo(input.path).fileName(),
                                             added.error.isEmpty() ? tr("unknown error") : added.error);
            if (Platform::testMode())
                say(message, 2500);
            else
                QMessageBox::warning(this, tr("Combine files"), message, QMessageBox::Ok);
            return false;
        }
        position += added.number;
    }

    DocInfo info = engine->info(combined);
    info.path.clear();
    DocumentTab* tab = addDocumentTab(info, false);
    // One count for every new unsaved document the window opened (created, combined, printed).
    ++newDocumentCount;
    tab->displayName = tr("Combined %1").arg(newDocumentCount);
    updateTabTitle(tab);
    tabs->setCurrentWidget(tab);
    tab->activeView->setFocus(Qt::OtherFocusReason);
    say(tr("Combined %1 files into %2 pages. Save it with Ctrl+S.").arg(inputs.size()).arg(info.pageSizes.size()),
        4000);
    return true;
}
