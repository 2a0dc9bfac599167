// The "Prepare" family of script steps: selecting fields by name, drawing a field's box as a field
// tool would, changing the selected field's properties, aligning fields, setting the tab order,
// listing the selection and every field definition, and picturing the properties and tab-order
// dialogs. Drawing, moving and resizing fields by mouse uses the field-tool commands with the
// generic "click:" and "drag:".

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FieldPropertiesDialog.h"
#include "FormScripts.h"
#include "Markers.h"
#include "TabOrderDialog.h"
#include "TestDriver.h"

#include <QCoreApplication>
#include <QPixmap>

namespace {

// The definition of the widget (page, index); false when the page has none with that index.
bool fieldDefOf(PdfEngine* engine, int docId, std::pair<int, int> widget, FieldDef* out)
{
    bool found = false;
    for (const FieldDef& def : engine->fieldDefs(docId, widget.first)) {
        if (def.widget == widget.second) {
            *out = def;
            found = true;
        }
    }
    return found;
}

// A widget reference "name#n" as the name and how many widgets of that name to skip; the last
// "#" separates them unless it is the first character.
std::pair<QString, int> widgetRef(const QString& ref)
{
    const qsizetype hash = ref.lastIndexOf(u'#');
    if (hash <= 0)
        return {ref, 0};
    return {ref.left(hash), ref.mid(hash + 1).toInt()};
}

// The (page, widget index) of the widget of that name after skipping `skip` of them, over the
// pages in order; page -1 when there is none.
std::pair<int, int> nthWidget(DocumentView* view, const QString& name, int skip)
{
    for (int page = 0; page < view->pageCount(); ++page) {
        for (const FormField& field : view->fieldsOn(page)) {
            if (field.name == name && skip-- == 0)
                return {page, field.widget};
        }
    }
    return {-1, -1};
}

QColor colorOrNone(const QString& value)
{
    return value == QLatin1String("none") ? QColor() : QColor::fromString(value);
}

// The format and keystroke scripts of "kind:arguments"; an unknown kind leaves both empty.
void applyFormat(FieldDef* def, const QString& value)
{
    def->format.clear();
    def->keystroke.clear();
    const qsizetype colon = value.indexOf(u':');
    const QString kind = value.left(colon);
    const QString args = colon < 0 ? QString() : value.mid(colon + 1);
    const QStringList a = args.split(u',');
    const auto number = [&a](int i) { return a.value(i).toInt(); };
    if (kind == QLatin1String("number")) {
        const bool prepend = a.value(4) != QLatin1String("0");
        def->format = FormScripts::numberFormat(number(0), number(1), number(2), a.value(3), prepend);
        def->keystroke = FormScripts::numberKeystroke(number(0), number(1), number(2), a.value(3), prepend);
    } else if (kind == QLatin1String("percent")) {
        def->format = FormScripts::percentFormat(number(0), number(1));
        def->keystroke = FormScripts::percentKeystroke(number(0), number(1));
    } else if (kind == QLatin1String("date")) {
        def->format = FormScripts::dateFormat(args);
        def->keystroke = FormScripts::dateKeystroke(args);
        def->kind = QStringLiteral("date");
    } else if (kind == QLatin1String("special")) {
        def->format = FormScripts::specialFormat(args.toInt());
        def->keystroke = FormScripts::specialKeystroke(args.toInt());
    } else if (kind == QLatin1String("mask")) {
        def->keystroke = FormScripts::maskKeystroke(args);
    }
}

// One "key=value" property of "fieldprops:"; unknown keys change nothing.
void applyProperty(FieldDef* def, const QString& key, const QString& value)
{
    const bool flag = value == QLatin1String("1");
    const QStringList listed = value.split(u'|');
    if (key == QLatin1String("name"))
        def->name = value;
    else if (key == QLatin1String("tooltip"))
        def->tooltip = value;
    else if (key == QLatin1String("hidden"))
        def->hidden = flag;
    else if (key == QLatin1String("required"))
        def->required = flag;
    else if (key == QLatin1String("readonly"))
        def->readOnly = flag;
    else if (key == QLatin1String("multiline"))
        def->multiline = flag;
    else if (key == QLatin1String("comb"))
        def->comb = flag;
    else if (key == QLatin1String("multiselect"))
        def->multiSelect = flag;
    else if (key == QLatin1String("editable"))
        def->editable = flag;
    else if (key == QLatin1String("maxlen"))
        def->maxLen = value.toInt();
    else if (key == QLatin1String("fontsize"))
        def->fontSize = value.toDouble();
    else if (key == QLatin1String("textcolor"))
        def->textColor = QColor::fromString(value);
    else if (key == QLatin1String("fill"))
        def->fillColor = colorOrNone(value);
    else if (key == QLatin1String("border"))
        def->borderColor = colorOrNone(value);
    else if (key == QLatin1String("borderwidth"))
        def->borderWidth = value.toDouble();
    else if (key == QLatin1String("borderstyle"))
        def->borderStyle = value;
    else if (key == QLatin1String("align"))
        def->alignment = value.toInt();
    else if (key == QLatin1String("options")) {
        def->options = listed;
        def->optionExports.clear();
    } else if (key == QLatin1String("export"))
        def->exportValue = value;
    else if (key == QLatin1String("default"))
        def->defaultValue = value;
    else if (key == QLatin1String("caption"))
        def->label = value;
    else if (key == QLatin1String("action"))
        def->action = value;
    else if (key == QLatin1String("checkstyle"))
        def->checkStyle = value;
    else if (key == QLatin1String("symbology"))
        def->barcode = value;
    else if (key == QLatin1String("encode"))
        def->barcodeFields = value.isEmpty() ? QStringList() : listed;
    else if (key == QLatin1String("sep"))
        def->barcodeSep = value == QLatin1String("newline") ? QStringLiteral("\n")
                          : value == QLatin1String("tab")   ? QStringLiteral("\t")
                                                            : value;
    else if (key == QLatin1String("calc")) {
        const qsizetype colon = value.indexOf(u':');
        def->calculate = value == QLatin1String("none") || colon < 0
                             ? QString()
                             : FormScripts::simpleCalculate(value.left(colon), value.mid(colon + 1).split(u'|'));
    } else if (key == QLatin1String("validate")) {
        const qsizetype colon = value.indexOf(u':');
        const QStringList bounds = value.mid(colon + 1).split(u',');
        const QString min = bounds.value(0);
        const QString max = bounds.value(1);
        def->validate = value == QLatin1String("none") || colon < 0
                            ? QString()
                            : FormScripts::rangeValidate(!min.isEmpty(), min.toDouble(), !max.isEmpty(), max.toDouble());
    } else if (key == QLatin1String("format")) {
        applyFormat(def, value);
    }
}

} // namespace

bool MainWindow::runPrepareTestStep(const QString& step, bool* handled)
{
    *handled = true;
    DocumentView* view = currentView();
    // "fieldprops:key=value;key=value…": changes the first selected widget's definition and
    // applies it as the properties dialog does.
    const QLatin1String fieldProps("fieldprops:");
    if (step.startsWith(fieldProps)) {
        DocumentTab* tab = currentTab();
        if (!view || !tab || view->selectedFields().isEmpty())
            return false;
        FieldDef def;
        fieldDefOf(engine, tab->doc.id, view->selectedFields().first(), &def);
        for (const QString& property : step.mid(fieldProps.size()).split(u';', Qt::SkipEmptyParts)) {
            const qsizetype eq = property.indexOf(u'=');
            applyProperty(&def, property.left(eq), eq < 0 ? QString() : property.mid(eq + 1));
        }
        applyFieldDef(tab, def);
        return true;
    }
    // "propshot:path|tab": a picture of the properties dialog of the first selected widget,
    // turned to that tab when one is named.
    const QLatin1String propShot("propshot:");
    if (step.startsWith(propShot)) {
        DocumentTab* tab = currentTab();
        const QStringList f = TestDriver::fields(step.mid(propShot.size()));
        FieldDef def;
        if (!view || !tab || view->selectedFields().isEmpty()
            || !fieldDefOf(engine, tab->doc.id, view->selectedFields().first(), &def))
            return false;
        auto* dialog = new FieldPropertiesDialog(def, formFieldNames(tab), this);
        if (f.size() > 1)
            dialog->showTab(TestDriver::field(f, 1));
        dialog->show();
        QCoreApplication::processEvents();
        const bool saved = dialog->grab(dialog->rect()).save(TestDriver::field(f, 0));
        dialog->deleteLater();
        return saved;
    }
    // "fieldselect:ref,ref…": selects the widgets named (a name, or a name, "#" and which
    // widget of that name counting from 0 over the pages in order); nothing found keeps the old
    // selection and fails.
    const QLatin1String fieldSelect("fieldselect:");
    if (step.startsWith(fieldSelect)) {
        if (!view || !currentTab())
            return false;
        QList<std::pair<int, int>> selection;
        for (const QString& ref : step.mid(fieldSelect.size()).split(u',')) {
            const auto [name, skip] = widgetRef(ref);
            if (const auto found = nthWidget(view, name, skip); found.first >= 0)
                selection.append(found);
        }
        if (selection.isEmpty())
            return false;
        view->selectFields(selection);
        view->setFocus(Qt::OtherFocusReason);
        return true;
    }
    // "taborder:i,j…": the widget indexes of the current page in their new tab order, applied
    // by the tab-order command; they stay pending when that finds no fields.
    const QLatin1String tabOrder("taborder:");
    if (step.startsWith(tabOrder)) {
        for (const QString& index : step.mid(tabOrder.size()).split(u',', Qt::SkipEmptyParts))
            pendingTabOrder.append(index.toInt());
        showTabOrder();
        return true;
    }
    // "tabshot:path": a picture of the tab-order dialog of the view's current page.
    const QLatin1String tabShot("tabshot:");
    if (step.startsWith(tabShot)) {
        DocumentTab* tab = currentTab();
        if (!view || !tab)
            return false;
        return TestDriver::saveWidgetShot(new TabOrderDialog(engine->formFields(tab->doc.id, view->currentPage()), this),
                                          step.mid(tabShot.size()));
    }
    // "fieldrect:tool id|page|x,y,w,h": the view reports that box as drawn with that tool.
    const QLatin1String fieldRect("fieldrect:");
    if (step.startsWith(fieldRect)) {
        const QStringList f = TestDriver::fields(step.mid(fieldRect.size()));
        const int tool = int(toolCommandIds.indexOf(TestDriver::field(f, 0)));
        const QStringList numbers = TestDriver::field(f, 2).split(u',');
        if (!view || tool < 0 || numbers.size() != 4)
            return false;
        const QRectF rect(numbers.at(0).toDouble(), numbers.at(1).toDouble(), numbers.at(2).toDouble(),
                          numbers.at(3).toDouble());
        emit view->rectMarked(DocumentView::Tool(tool), TestDriver::field(f, 1).toInt(), rect);
        return true;
    }
    // "align:mode": aligns, sizes or distributes the selected fields.
    const QLatin1String align("align:");
    if (step.startsWith(align)) {
        alignFields(step.mid(align.size()));
        return true;
    }
    // "selected": SELECTED<<page:index page:index…>>, in selection order.
    if (step == QLatin1String("selected")) {
        QStringList items;
        if (view) {
            for (const auto& [page, index] : view->selectedFields())
                items << QStringLiteral("%1:%2").arg(page).arg(index);
        }
        Markers::write("SELECTED", {items.join(u' ')});
        return true;
    }
    // "prepfields": PREP<<page|widget|type|kind|name|x,y,w,h|format|validate|calculate>> for
    // every widget definition of every page.
    if (step == QLatin1String("prepfields")) {
        DocumentTab* tab = currentTab();
        if (!tab)
            return false;
        const int pages = int(tab->doc.pageSizes.size());
        for (int page = 0; page < pages; ++page) {
            for (const FieldDef& def : engine->fieldDefs(tab->doc.id, page)) {
                const QRectF& r = def.rect;
                const QString rect = QString::asprintf("%.0f,%.0f,%.0f,%.0f", r.x(), r.y(), r.width(), r.height());
                // The writer puts each line end of a name or script as one backslash and n.
                Markers::write("PREP", {QString::number(page), QString::number(def.widget), QString::number(def.type),
                                        def.kind, def.name, rect, def.format, def.validate, def.calculate});
            }
        }
        fflush(stdout);
        return true;
    }
    *handled = false;
    return false;
}
