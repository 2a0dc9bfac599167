#include "PrintSteps.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "Markers.h"
#include "PrintDialog.h"
#include "TestDriver.h"

#include <QPageSize>
#include <QPrinter>

#include <memory>

namespace TestDriver {

namespace {

// A print dialog for the current document, not shown, with the options of the test syntax.
PrintDialog* dialogFor(MainWindow& w, const QString& options)
{
    DocumentTab* tab = w.currentTab();
    DocumentView* view = w.currentView();
    if (!tab || !view)
        return nullptr;
    auto* dialog = new PrintDialog(w.engine, tab->doc, view->currentPage(), &w);
    dialog->setOptions(PrintDialog::parseTestOptions(options));
    return dialog;
}

} // namespace

bool printStep(MainWindow& w, const QString& argument)
{
    const QStringList f = fields(argument);
    if (f.size() != 2 || !w.currentView())
        return false;
    std::unique_ptr<PrintDialog> dialog(dialogFor(w, f.at(0)));
    if (!dialog)
        return false;
    QPrinter printer(QPrinter::HighResolution);
    const QString output = f.at(1);
    if (output.startsWith(QLatin1String("printer="))) {
        printer.setPrinterName(output.mid(8));
        printer.setDocName(w.currentTab()->title());
    } else {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(output);
    }
    printer.setPageSize(QPageSize(QPageSize::A4));
    const bool ok = dialog->printTo(printer, nullptr);
    Markers::write("PRINTED", {QStringLiteral("%1 sheets, ok=%2").arg(dialog->sheetCount()).arg(ok ? 1 : 0)});
    return ok;
}

bool printShotStep(MainWindow& w, const QString& argument)
{
    const QStringList f = fields(argument);
    if (f.size() < 2)
        return false;
    PrintDialog* dialog = dialogFor(w, f.at(0));
    if (!dialog)
        return false;
    if (f.size() >= 4)
        dialog->setPrinterName(f.at(3));
    if (f.size() >= 3)
        dialog->showSheet(parseInt(f.at(2)));
    return saveWidgetShot(dialog, f.at(1));
}

} // namespace TestDriver
