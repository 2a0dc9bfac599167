#include "PrintSteps.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FileWrite.h"
#include "MainWindow.h"
#include "Markers.h"
#include "PrintDialog.h"
#include "TestDriver.h"

#include <QFile>
#include <QPageSize>
#include <QPrinter>

#include <memory>

namespace TestDriver {

namespace {

// Whether `bytes` end as a whole PDF file does: "%%EOF" after a "startxref" whose offset leads to
// the file's cross-reference table. A file the disk cut short does not.
bool wholePdf(const QByteArray& bytes)
{
    const qsizetype start = bytes.lastIndexOf("startxref");
    if (start < 0 || !bytes.trimmed().endsWith("%%EOF"))
        return false;
    bool number = false;
    const qsizetype offset = bytes.mid(start + 9, 24).split('%').first().trimmed().toLongLong(&number);
    return number && offset > 0 && bytes.mid(offset, 4) == "xref";
}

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
    }
    // The printer writes its file unchecked, so it prints into a file of its own beside the
    // output; only a whole file goes on to the output, through the checked writes.
    const bool toFile = !output.startsWith(QLatin1String("printer="));
    const QString printed = toFile ? FileWrite::tempFileFor(output) : QString();
    if (toFile) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
    }
    printer.setPageSize(QPageSize(QPageSize::A4));
    bool ok = dialog->printTo(printer, nullptr);
    if (toFile) {
        QFile file(printed);
        const QByteArray bytes = ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();
        QFile::remove(printed);
        const QString failure = !ok ? QString() : wholePdf(bytes) ? FileWrite::writeFile(output, bytes) : FileWrite::diskRefused();
        if (!failure.isEmpty()) {
            ok = false;
            w.say(QStringLiteral("Couldn't print to %1: %2").arg(output, failure), 2500);
        }
    }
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
