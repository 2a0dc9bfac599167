// The print command: the program's own print dialog for the current document, then the sheets
// on the printer chosen in it, or a comment summary instead.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "Platform.h"
#include "PrintDialog.h"

#include <QMessageBox>
#include <QPrinter>

void MainWindow::registerPrintActions()
{
    // A view command: disabled while no document is shown. Its icon comes from the command
    // icon table.
    addViewCommand(QStringLiteral("file.print"), tr("Print…"), QKeySequence::keyBindings(QKeySequence::Print),
                   [this](DocumentView*) { showPrintDialog(); });
}

void MainWindow::showPrintDialog()
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    if (!tab || !view || !toolPermitted(QStringLiteral("print")) || !commitOpenEdits(tab))
        return;
    PrintDialog dialog(engine, tab->doc, view->currentPage(), this);
    const int result = dialog.exec();
    // The window manager may hand the focus to no window at all once the dialog is gone; the
    // window takes it back, so its keys work without a click into the document first.
    activateWindow();
    if (DocumentView* shown = currentView())
        shown->setFocus(Qt::ActiveWindowFocusReason);
    if (result == PrintDialog::Summarize) {
        summarizeComments(true);
        return;
    }
    if (result != PrintDialog::Print)
        return;
    QPrinter printer(QPrinter::HighResolution);
    // The job goes to the printer chosen in the box; the system's default only when the box is
    // empty (the system knows no printer).
    if (const QString name = dialog.printerName(); !name.isEmpty())
        printer.setPrinterName(name);
    printer.setDocName(tab->title());
    QString error;
    if (!dialog.printTo(printer, &error) && !error.isEmpty()) {
        if (Platform::testMode())
            say(error, 2500);
        else
            QMessageBox::warning(this, tr("Print"), error);
    } else if (const QString stopped = dialog.stoppedReport(); !stopped.isEmpty()) {
        say(stopped, 5000);
    }
}
