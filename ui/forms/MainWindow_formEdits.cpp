// Form edits: the runner that keeps calculated and barcode fields current after every do, undo and
// redo of an edit that can change field values, the structural edits that are undone through a
// snapshot of the whole document, and the two passes that bring calculated and barcode fields up
// to date from the live form.

#include "MainWindow.h"

#include "BarcodeTools.h"
#include "DocumentTab.h"
#include "FormField.h"
#include "FormScripts.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// At most this many passes over the form: fields that depend on each other in a cycle never
// settle, and the values of the last pass stay.
constexpr int kMostPasses = 5;

// Every widget of the document in page order, each page's widgets in the engine's order. Pages
// without widgets are not listed: the engine knows which pages carry one.
QList<FormField> allWidgets(PdfEngine* engine, int docId, int pageCount)
{
    QList<FormField> widgets;
    for (int page : engine->widgetPages(docId)) {
        if (page >= 0 && page < pageCount)
            widgets += engine->formFields(docId, page);
    }
    return widgets;
}

bool isButtonState(const FormField& field)
{
    return field.type == 2 || field.type == 3;
}

// What a widget contributes to a barcode: the on state of a ticked box, nothing for an unticked
// one, else the value as its keystroke script stores it.
QString barcodeValue(const FormField& field)
{
    if (isButtonState(field))
        return field.checked ? field.exportValue : QString();
    if (field.keystroke.isEmpty())
        return field.value;
    QString accepted;
    if (FormScripts::accept(field.keystroke, field.name, field.value, &accepted, nullptr))
        return accepted;
    return field.value;
}

} // namespace

PdfEngine::EditResult MainWindow::recalculate(int docId, int pageCount)
{
    PdfEngine::EditResult result;
    result.ok = true;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        const QList<FormField> widgets = allWidgets(engine, docId, pageCount);
        bool changed = false;
        for (const FormField& target : widgets) {
            if (target.type != 6 || target.calculate.isEmpty())
                continue;
            const FormScripts::Calc calc = FormScripts::calculation(target.calculate);
            if (calc.operation.isEmpty())
                continue;
            QList<double> operands;
            QSet<QString> counted;
            for (const QString& name : calc.fields) {
                const QString child = name + QLatin1Char('.');
                for (const FormField& field : widgets) {
                    if (field.name != name && !field.name.startsWith(child))
                        continue;
                    if (counted.contains(field.name))
                        continue;
                    counted.insert(field.name);
                    operands << FormScripts::operand(field.value);
                }
            }
            // The result at full precision; its format changes only what the field shows.
            const QString text = FormScripts::numberText(FormScripts::calculate(calc, operands));
            if (text == target.value)
                continue;
            const PdfEngine::EditResult write = engine->setFieldText(docId, target.page, target.widget, text, true);
            result.pages += write.pages;
            changed = true;
        }
        if (!changed)
            break;
    }
    return result;
}

PdfEngine::EditResult MainWindow::updateBarcodes(int docId, int pageCount)
{
    PdfEngine::EditResult result;
    result.ok = true;
    const QList<FormField> widgets = allWidgets(engine, docId, pageCount);
    for (const FormField& barcode : widgets) {
        if (barcode.barcode.isEmpty())
            continue;
        QList<QString> names;
        QList<QString> values;
        for (const FormField& field : widgets) {
            if (!barcode.barcodeFields.isEmpty() && !barcode.barcodeFields.contains(field.name))
                continue;
            if (!field.barcode.isEmpty() || field.type == 1 || field.type == 7 || field.name.isEmpty())
                continue;
            const qsizetype known = names.indexOf(field.name);
            if (known >= 0) {
                // The first widget of a field speaks for it; of a radio group, the one that is on.
                if (field.type == 3 && field.checked)
                    values[known] = barcodeValue(field);
                continue;
            }
            names << field.name;
            values << barcodeValue(field);
        }
        if (!barcode.barcodeFields.isEmpty()) {
            QList<QString> ordered;
            for (const QString& name : barcode.barcodeFields) {
                const qsizetype at = names.indexOf(name);
                ordered << (at >= 0 ? values.at(at) : QString());
            }
            values = ordered;
        }
        const QString separator = barcode.barcodeSep.isEmpty() ? QStringLiteral("\t") : barcode.barcodeSep;
        const QString text = BarcodeTools::data(values, separator);
        if (text == barcode.value)
            continue;
        const PdfEngine::EditResult write = engine->setBarcode(docId, barcode.page, barcode.widget, text);
        result.pages += write.pages;
        if (!write.ok) {
            result.ok = false;
            result.error = write.error;
        }
    }
    return result;
}

bool MainWindow::formEdit(DocumentTab* tab, const QString& label, EditStep run, EditStep undo, EditStep redo,
                          std::function<void()> release)
{
    if (!tab)
        return false;
    const int docId = tab->doc.id;
    const QPointer<DocumentTab> guard(tab);
    auto wrap = [this, docId, guard](EditStep step) -> EditStep {
        return [this, docId, guard, step = std::move(step)] {
            PdfEngine::EditResult result = step();
            if (result.ok && guard) {
                const int pageCount = int(result.info.pageSizes.isEmpty() ? guard->doc.pageSizes.size()
                                                                          : result.info.pageSizes.size());
                // Their own outcome never changes the edit's: a barcode that cannot be drawn
                // does not undo what the user did.
                result.pages += recalculate(docId, pageCount).pages;
                result.pages += updateBarcodes(docId, pageCount).pages;
            }
            if (result.snapshot != 0) {
                // After the stack and the views have taken the result.
                QTimer::singleShot(0, this, [this, guard] {
                    if (guard)
                        refreshFormState(guard);
                });
            }
            return result;
        };
    };
    return annotEdit(tab, label, wrap(std::move(run)), wrap(std::move(undo)), wrap(std::move(redo)),
                     std::move(release));
}

bool MainWindow::formBuild(DocumentTab* tab, const QString& label, EditStep fn)
{
    // Views address fields by page and widget index, which a structural step may renumber: each
    // run, undo and redo drops their field selection (a caller that selects the result does so
    // afterwards).
    const auto dropping = [this, tab](EditStep step) -> EditStep {
        return [this, tab, step = std::move(step)] {
            PdfEngine::EditResult result = step();
            dropFieldSelections(tab);
            return result;
        };
    };
    return snapshotEdit(tab, std::move(fn),
                        [this, tab, label, dropping](EditStep run, EditStep undo, EditStep redo,
                                                     std::function<void()> release) {
                            return formEdit(tab, label, dropping(std::move(run)), dropping(std::move(undo)),
                                            dropping(std::move(redo)), std::move(release));
                        });
}
