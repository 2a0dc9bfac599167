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

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace {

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

// Whether the widget is the field `name` or one of its children.
bool isNamed(const FormField& field, const QString& name)
{
    return field.name == name
           || (field.name.size() > name.size() && field.name.startsWith(name) && field.name.at(name.size()) == u'.');
}

// The indexes of the widgets that give the calculation its operands: for each name of its list,
// the field of that name and its children, each field once (by its first widget) however many
// widgets show it. A name listed twice counts twice, as the form's own scripts count it.
QList<qsizetype> operandWidgets(const FormScripts::Calc& calc, const QList<FormField>& widgets)
{
    QList<qsizetype> operands;
    for (const QString& name : calc.fields) {
        QSet<QString> counted;
        for (qsizetype i = 0; i < widgets.size(); ++i) {
            const FormField& field = widgets.at(i);
            if (!isNamed(field, name) || counted.contains(field.name))
                continue;
            counted.insert(field.name);
            operands.append(i);
        }
    }
    return operands;
}

// A calculated text widget of a form, and the widgets its calculation reads.
struct Calculated {
    qsizetype widget = 0;         // index into the widget list
    FormScripts::Calc calc;       // empty operation: a script this program does not run
    QList<qsizetype> reads;
};

// The calculated text widgets in the order the document calculates them: the fields its
// calculation order (/CO) lists, in that order, then the others in page and widget order.
QList<Calculated> calculatedWidgets(const QList<FormField>& widgets)
{
    QList<Calculated> calculated;
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        const FormField& field = widgets.at(i);
        if (field.type != 6 || field.calculate.isEmpty())
            continue;
        Calculated c{i, FormScripts::calculation(field.calculate), {}};
        c.reads = operandWidgets(c.calc, widgets);
        calculated.append(std::move(c));
    }
    const auto rank = [&widgets](const Calculated& c) {
        const int order = widgets.at(c.widget).calculationOrder;
        return order >= 0 ? order : std::numeric_limits<int>::max();
    };
    std::stable_sort(calculated.begin(), calculated.end(),
                     [&rank](const Calculated& a, const Calculated& b) { return rank(a) < rank(b); });
    return calculated;
}

// The names of the calculated fields left as they are: those worked out by a script this program
// does not run, and every calculation that takes an operand from one of them, however indirectly.
// In calculation order.
QList<QString> scriptCalculated(const QList<FormField>& widgets, const QList<Calculated>& calculated)
{
    QList<QString> left;
    QSet<QString> known;
    for (const Calculated& c : calculated) {
        const QString& name = widgets.at(c.widget).name;
        if (c.calc.operation.isEmpty() && !known.contains(name)) {
            left.append(name);
            known.insert(name);
        }
    }
    // Each round adds at least one field or ends: at most one round a calculated field.
    for (qsizetype round = 0; round < calculated.size() && !left.isEmpty(); ++round) {
        bool grown = false;
        for (const Calculated& c : calculated) {
            const QString& name = widgets.at(c.widget).name;
            if (known.contains(name))
                continue;
            if (std::any_of(c.reads.cbegin(), c.reads.cend(),
                            [&](qsizetype i) { return known.contains(widgets.at(i).name); })) {
                left.append(name);
                known.insert(name);
                grown = true;
            }
        }
        if (!grown)
            break;
    }
    return left;
}

} // namespace

PdfEngine::EditResult MainWindow::recalculate(int docId, int pageCount, QList<QString>* unsettled)
{
    PdfEngine::EditResult result;
    result.ok = true;
    if (unsettled)
        unsettled->clear();
    // Read once: every write below is mirrored into the list, so a calculation later in the order
    // sees the values written before it in the same pass.
    QList<FormField> widgets = allWidgets(engine, docId, pageCount);
    const QList<Calculated> calculated = calculatedWidgets(widgets);
    const QList<QString> left = scriptCalculated(widgets, calculated);
    QList<const Calculated*> run;
    for (const Calculated& c : calculated) {
        if (!c.calc.operation.isEmpty() && !left.contains(widgets.at(c.widget).name))
            run.append(&c);
    }
    // In the document's order one pass settles every chain whose order follows its operands; in
    // any other order each pass carries a change at least one link further, so as many passes as
    // there are calculations settle any chain, and one more shows that it has. A change in that
    // last pass means fields calculated from each other in a cycle, which never settle.
    QSet<qsizetype> failed;
    const qsizetype mostPasses = run.size() + 1;
    for (qsizetype pass = 0; pass < mostPasses; ++pass) {
        QList<QString> changed;
        for (const Calculated* c : run) {
            if (failed.contains(c->widget))
                continue;
            const FormField& target = widgets.at(c->widget);
            QList<double> operands;
            // The list keeps its order while values change: the widgets read are known.
            for (qsizetype i : c->reads)
                operands << FormScripts::operand(widgets.at(i).value);
            // The result at full precision; its format changes only what the field shows.
            const QString text = FormScripts::numberText(FormScripts::calculate(c->calc, operands));
            if (text == target.value)
                continue;
            const PdfEngine::EditResult write = engine->setFieldText(docId, target.page, target.widget, text, true);
            result.pages += write.pages;
            if (!write.ok) {
                // Not tried again: a field that refuses its value is no reason for another pass.
                failed.insert(c->widget);
                continue;
            }
            const QString name = target.name;
            for (FormField& widget : widgets) {
                if (widget.name == name)
                    widget.value = text;
            }
            if (!changed.contains(name))
                changed.append(name);
        }
        if (changed.isEmpty())
            break;
        if (pass + 1 == mostPasses && unsettled)
            *unsettled = changed;
    }
    return result;
}

QString MainWindow::scriptCalculationNote(int docId, int pageCount)
{
    const QList<FormField> widgets = allWidgets(engine, docId, pageCount);
    const QList<QString> left = scriptCalculated(widgets, calculatedWidgets(widgets));
    if (left.isEmpty())
        return QString();
    return tr("The total of %1 is worked out by a script that Quillmar doesn't run.").arg(left.join(QStringLiteral(", ")));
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
                QList<QString> unsettled;
                result.pages += recalculate(docId, pageCount, &unsettled).pages;
                if (!unsettled.isEmpty())
                    say(tr("The fields %1 are calculated from each other, so their values never settle.")
                            .arg(unsettled.join(QStringLiteral(", "))),
                        4000);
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
