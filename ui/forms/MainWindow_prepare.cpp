// Prepare a form: the mode and its bar, drawing new fields with the ten field tools, moving and
// resizing fields, duplicating and deleting them, opening their properties (finding fields is in
// MainWindow_findFields.cpp). Every change is one undoable formBuild step.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FieldAlign.h"
#include "FieldDef.h"
#include "FormField.h"
#include "FormScripts.h"
#include "Icons.h"
#include "ModeBar.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QToolBar>
#include <QToolButton>

namespace {

// A range test like the one for fill tools: the field tools have to stay together in the
// enumeration, with FieldText first and FieldBarcode last. It decides which tools open the mode,
// are dropped on leaving it and may draw a field.
bool isFieldTool(int tool)
{
    return tool >= DocumentView::FieldText && tool <= DocumentView::FieldBarcode;
}

// Compared with the type of both FieldDef and FormField, so the two must go on using the same
// number for a radio button.
constexpr int kRadio = FieldDef::RadioButton;

// The field tools in bar order, with the prefix of the names their fields get.
struct FieldTool {
    int tool;
    // firstFreeName adds the number directly, so any space has to be part of the prefix: "Check
    // Box" gives "Check Box1".
    const char* prefix;
};

// One table serves both the bar and the names. A field tool missing here would get no button, and
// its fields would be named by a bare number.
const FieldTool kFieldTools[] = {
    {DocumentView::FieldText, "Text"},        {DocumentView::FieldCheck, "Check Box"},
    {DocumentView::FieldRadio, "Group"},      {DocumentView::FieldDropdown, "Dropdown"},
    {DocumentView::FieldList, "List Box"},    {DocumentView::FieldButton, "Button"},
    {DocumentView::FieldSignature, "Signature"}, {DocumentView::FieldDate, "Date"},
    {DocumentView::FieldImage, "Image"},      {DocumentView::FieldBarcode, "Barcode"},
};

QString namePrefix(int tool)
{
    for (const FieldTool& row : kFieldTools) {
        if (row.tool == tool)
            return QLatin1String(row.prefix);
    }
    return QString();
}

// A new field of the tool, with the defaults a person expects of it.
FieldDef newField(int tool, int page, const QRectF& rect)
{
    // A definition starts with the shared settings, and the switch changes only what differs. The
    // text, date and barcode tools leave the type at FieldDef's own default; the last two are told
    // apart by their kind.
    FieldDef def;
    def.page = page;
    def.rect = rect;
    // A widget index of -1 stands for a field that is not on the page yet; duplicateFields marks
    // its copies the same way.
    def.widget = -1;
    def.borderColor = QColor(64, 64, 64);
    const QStringList items = {QStringLiteral("Item 1"), QStringLiteral("Item 2"), QStringLiteral("Item 3")};
    switch (tool) {
    case DocumentView::FieldCheck:
        def.type = FieldDef::CheckBox;
        break;
    case DocumentView::FieldRadio:
        def.type = FieldDef::RadioButton;
        def.checkStyle = QStringLiteral("circle");
        // Right for the first button of a new group. When the button joins a group that exists,
        // addField replaces this value with a free one.
        def.exportValue = QStringLiteral("Choice1");
        break;
    case DocumentView::FieldDropdown:
        def.type = FieldDef::ComboBox;
        def.options = items;
        break;
    case DocumentView::FieldList:
        def.type = FieldDef::ListBox;
        def.options = items;
        break;
    case DocumentView::FieldButton:
        def.type = FieldDef::PushButton;
        def.label = QStringLiteral("Button");
        break;
    case DocumentView::FieldSignature:
        def.type = FieldDef::Signature;
        break;
    case DocumentView::FieldDate:
        def.kind = QStringLiteral("date");
        // The format and keystroke scripts must be made from the same pattern, or the field would
        // accept one form of date and show another.
        def.format = FormScripts::dateFormat(QStringLiteral("mm/dd/yyyy"));
        def.keystroke = FormScripts::dateKeystroke(QStringLiteral("mm/dd/yyyy"));
        break;
    case DocumentView::FieldImage:
        def.type = FieldDef::PushButton;
        def.kind = QStringLiteral("image");
        def.fillColor = QColor(244, 245, 246);
        break;
    case DocumentView::FieldBarcode:
        def.kind = QStringLiteral("barcode");
        // Nobody types into a barcode: updateBarcodes writes its value from the other fields after
        // each form edit.
        def.readOnly = true;
        // An invalid color and a zero width take back the grey border set above for every field.
        def.borderColor = QColor();
        def.borderWidth = 0;
        break;
    default:
        break;
    }
    return def;
}

// `base` followed by 1, 2, 3 … : the first that is not taken (compared case-sensitively).
QString firstFreeName(const QString& base, const QStringList& taken)
{
    // Gaps are filled: with Text1 and Text3 taken, "Text" gives Text2. The list is finite, so the
    // loop ends.
    for (int n = 1;; ++n) {
        const QString name = base + QString::number(n);
        if (!taken.contains(name, Qt::CaseSensitive))
            return name;
    }
}

// The export values of every button of the radio group `name` in the document, as the view
// lists the widgets.
QSet<QString> groupValues(DocumentView* view, const QString& name)
{
    // All pages are searched, because the buttons of one group may lie on different pages. The set
    // is empty when there is no such group.
    QSet<QString> values;
    for (int page = 0; page < view->pageCount(); ++page) {
        for (const FormField& field : view->fieldsOn(page)) {
            if (field.type == kRadio && field.name == name)
                values.insert(field.exportValue);
        }
    }
    return values;
}

// The first value `make(1)`, `make(2)` … that `taken` does not hold: buttons of one group that
// share an export value switch on and off together.
template <typename Make>
QString firstFreeValue(const QSet<QString>& taken, Make make)
{
    // The caller's function decides how a number becomes a value, so that addField can count
    // "Choice1", "Choice2" while duplicateFields appends a suffix to the original value.
    for (int n = 1;; ++n) {
        const QString value = make(n);
        if (!taken.contains(value))
            return value;
    }
}

} // namespace

void MainWindow::registerPrepareActions()
{
    QAction* mode = addCommand(QStringLiteral("prepare.toolbar"), tr("Prepare a form"), {});
    mode->setCheckable(true);
    documentCommands.append(mode);
    // As with Fill & Sign, the bar's state decides between entering and leaving, and
    // setPrepareMode corrects the check mark when entering is refused.
    connect(mode, &QAction::triggered, this, [this] { setPrepareMode(prepareBar && prepareBar->isHidden()); });

    QAction* properties = addCommand(QStringLiteral("prepare.properties"), tr("Field properties…"), {});
    documentCommands.append(properties);
    // The properties are those of one field: with several selected, the first in the selection is
    // shown.
    connect(properties, &QAction::triggered, this, [this] {
        DocumentView* view = currentView();
        if (view && !view->selectedFields().isEmpty())
            showFieldProperties(view->selectedFields().first().first, view->selectedFields().first().second);
    });

    QAction* duplicate = addCommand(QStringLiteral("prepare.duplicate"), tr("Duplicate fields"), {});
    documentCommands.append(duplicate);
    connect(duplicate, &QAction::triggered, this, [this] {
        if (DocumentView* view = currentView())
            duplicateFields(view->selectedFields());
    });

    QAction* remove = addCommand(QStringLiteral("prepare.delete"), tr("Delete fields"), {});
    documentCommands.append(remove);
    connect(remove, &QAction::triggered, this, [this] {
        if (DocumentView* view = currentView())
            deleteFields(view->selectedFields());
    });

    QAction* tabOrder = addCommand(QStringLiteral("prepare.tabOrder"), tr("Tab order…"), {});
    documentCommands.append(tabOrder);
    connect(tabOrder, &QAction::triggered, this, [this] { showTabOrder(); });

    QAction* find = addCommand(QStringLiteral("prepare.autoDetect"), tr("Find fields automatically"), {});
    documentCommands.append(find);
    connect(find, &QAction::triggered, this, [this] { autoDetectFields(false); });

    for (const FieldAlign::Mode& row : FieldAlign::kModes) {
        // A string of its own, which the connection below copies, so each command keeps its own
        // mode after the loop. Inside the loop it hides the action called mode above.
        const QString mode = QLatin1String(row.mode);
        // alignButton builds the same id from the same table to find the command again, so the two
        // must change together.
        QAction* align = addCommand(QStringLiteral("prepare.align.") + mode, tr(row.text), {});
        documentCommands.append(align);
        connect(align, &QAction::triggered, this, [this, mode] { alignFields(mode); });
    }
}

QToolButton* MainWindow::alignButton()
{
    auto* button = new QToolButton;
    button->setText(tr("Align"));
    button->setIcon(Icons::get(QStringLiteral("alignLeft")));
    button->setToolTip(tr("Align, match size or distribute the selected fields"));
    // The button has no action of its own; a click opens the menu at once.
    button->setPopupMode(QToolButton::InstantPopup);
    // The button is the menu's parent because setMenu does not take ownership; this way the menu
    // is deleted with the button.
    auto* menu = new QMenu(button);
    for (const FieldAlign::Mode& row : FieldAlign::kModes) {
        // Sizes and distributions each follow a separator.
        if (qstrcmp(row.mode, "width") == 0 || qstrcmp(row.mode, "distH") == 0)
            menu->addSeparator();
        if (QAction* command = commandById(QStringLiteral("prepare.align.") + QLatin1String(row.mode)))
            menu->addAction(command);
    }
    button->setMenu(menu);
    return button;
}

void MainWindow::buildPrepareBar()
{
    prepareBar = new QToolBar(tr("Prepare a form"));
    prepareBar->setObjectName(QStringLiteral("PrepareBar"));
    prepareBar->setMovable(false);
    prepareBar->setIconSize(QSize(20, 20));
    auto* title = new QLabel(tr("<b>Prepare a form</b>"));
    title->setContentsMargins(8, 0, 10, 0);
    prepareBar->addWidget(title);
    if (QAction* select = commandById(QStringLiteral("tool.select")))
        prepareBar->addAction(select);
    prepareBar->addSeparator();
    // Both the tools and the commands are fetched by id, so they must be registered before the bar
    // is built. One that is not found is passed over.
    for (const FieldTool& row : kFieldTools) {
        if (QAction* command = commandById(toolCommandIds.value(row.tool)))
            prepareBar->addAction(command);
    }
    prepareBar->addSeparator();
    prepareBar->addWidget(alignButton());
    // Finding fields joins the bar after the tab order.
    for (const char* id : {"prepare.duplicate", "prepare.delete", "prepare.properties", "prepare.tabOrder"}) {
        if (QAction* command = commandById(QLatin1String(id)))
            prepareBar->addAction(command);
    }
    if (QAction* find = commandById(QStringLiteral("prepare.autoDetect")))
        prepareBar->addAction(find);
    QAction* close = addModeBarClose(prepareBar, tr("Close Prepare a form and fill in the form"));
    connect(close, &QAction::triggered, this, [this] { setPrepareMode(false); });
    placeModeBar(prepareBar, close);
}

// Switches the bar and every view together, then settles the tool. Entering can be refused, which
// leaves the bar hidden and the check mark off; prepareToolChanged relies on that to see whether
// the mode began.
void MainWindow::setPrepareMode(bool on)
{
    if (!prepareBar)
        return;
    QAction* toggle = commandById(QStringLiteral("prepare.toolbar"));
    DocumentTab* tab = currentTab();
    // Worked out before the bar is shown, because afterward a first entry could not be told from a
    // repeated call. The automatic search for fields further down runs only on a real entry.
    const bool entering = on && prepareBar->isHidden();
    if (entering) {
        // Without a tab, entering is always refused. So wherever entering is still true below, tab
        // is known not to be null, and the field search may use it.
        bool refused = !tab;
        if (tab && tab->protectedView) {
            say(tr("This file is in Protected View. Choose Enable editing first."), 4000);
            refused = true;
        } else if (tab && !toolPermitted(QStringLiteral("prepareform"))) {
            refused = true;
        }
        // The click has already checked the command, so the mark is taken back here before
        // anything else has changed.
        if (refused) {
            if (toggle)
                toggle->setChecked(false);
            return;
        }
    }
    // Done only after every refusal has been ruled out, so that a refused entry does not close the
    // mode the user was in.
    if (on)
        leaveOtherModes(prepareBar);
    prepareBar->setVisible(on);
    if (toggle)
        toggle->setChecked(on);
    for (DocumentView* view : allViews())
        view->setPrepareMode(on);
    if (on) {
        // A field tool picked to enter the mode stays picked.
        if (!isFieldTool(currentTool))
            setToolForAll(DocumentView::Select);
        // A form without fields yet: propose the ones its boxes and lines call for.
        if (entering && !engine->hasFormFields(tab->doc.id))
            autoDetectFields(true);
        return;
    }
    // A field tool left active would go on drawing fields outside the mode.
    if (isFieldTool(currentTool))
        setToolForAll(DocumentView::Select);
    // The message bar and the form state of every document tab are worked out again, since fields
    // may have been added or deleted in the mode. Tabs that hold something other than a document
    // are skipped by the cast.
    for (int i = 0; i < tabs->count(); ++i) {
        if (auto* documentTab = qobject_cast<DocumentTab*>(tabs->widget(i)))
            refreshFormState(documentTab);
    }
}

// Picking a field tool from anywhere opens the mode. The fallback to Select cannot call for the
// mode again, since Select is not a field tool and returns at the first test.
void MainWindow::prepareToolChanged(int tool)
{
    if (!isFieldTool(tool) || !prepareBar || !prepareBar->isHidden())
        return;
    setPrepareMode(true);
    // Refused (no document, Protected View): no field tool is left picked outside the mode.
    if (prepareBar->isHidden())
        setToolForAll(DocumentView::Select);
}

// The names in page order, each once, however many widgets share it. They come from the engine
// rather than a view, and widgets without a name are left out. Callers use the list to keep new
// names unique in the whole document.
QStringList MainWindow::formFieldNames(DocumentTab* tab) const
{
    QStringList names;
    if (!tab)
        return names;
    // The set only makes the test for repeats quick; the list keeps the order.
    QSet<QString> seen;
    const int pages = int(tab->doc.pageSizes.size());
    for (int page = 0; page < pages; ++page) {
        for (const FormField& field : engine->formFields(tab->doc.id, page)) {
            if (field.name.isEmpty() || seen.contains(field.name))
                continue;
            seen.insert(field.name);
            names.append(field.name);
        }
    }
    return names;
}

// Widgets can share a name, as the buttons of a radio group do. Callers that have just added a
// field pass true for the last match on the page; false stops at the first. When nothing matches,
// the selection stays as it was.
void MainWindow::selectFieldByName(int page, const QString& name, bool last)
{
    DocumentView* view = currentView();
    if (!view)
        return;
    int found = -1;
    for (const FormField& field : view->fieldsOn(page)) {
        if (field.name != name)
            continue;
        found = field.widget;
        if (!last)
            break;
    }
    if (found >= 0)
        view->selectFields({{page, found}});
}

// Run by formBuild after each do, undo and redo, when a stored index may point at a different
// widget. That is why code that wants a selection sets it after formBuild has returned.
void MainWindow::dropFieldSelections(DocumentTab* tab)
{
    if (!tab)
        return;
    for (DocumentView* view : tab->views()) {
        if (!view->selectedFields().isEmpty())
            view->selectFields({});
    }
}

// Each pair is a page and the index of a widget on that page. All of them go in one step, so one
// undo brings them all back.
void MainWindow::deleteFields(const QList<std::pair<int, int>>& fields)
{
    DocumentTab* tab = currentTab();
    if (!tab || fields.isEmpty())
        return;
    if (DocumentView* view = currentView())
        view->selectFields({});
    const QString label = fields.size() == 1 ? tr("Delete field") : tr("Delete fields");
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    formBuild(tab, label, [e, docId, fields] { return e->deleteFields(docId, fields); });
}

// Copies keep every property but their place, their identity and whatever has to be unique: the
// export value for a radio button, the name for any other field. All copies are added as one step.
void MainWindow::duplicateFields(const QList<std::pair<int, int>>& fields)
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    if (!tab || !view || fields.isEmpty())
        return;
    QStringList names = formFieldNames(tab);
    // Each page's definitions are read from the engine once, however many of its fields are
    // copied.
    QHash<int, QList<FieldDef>> defsByPage;
    // Export values each radio group has, with those the copies of this run take.
    QHash<QString, QSet<QString>> groups;
    QList<FieldDef> copies;
    for (const auto& [page, index] : fields) {
        if (!defsByPage.contains(page))
            defsByPage.insert(page, engine->fieldDefs(tab->doc.id, page));
        for (const FieldDef& def : defsByPage.value(page)) {
            if (def.widget != index)
                continue;
            FieldDef copy = def;
            // Shifted by 12 along both axes, so the copy does not lie exactly over its original.
            copy.rect.translate(12, 12);
            if (copy.type == kRadio) {
                // The copy joins the group, unchecked, with an export value of its own.
                if (!groups.contains(copy.name))
                    groups.insert(copy.name, groupValues(view, copy.name));
                // A reference, so a value inserted below counts for the next copy of the same
                // group in this run.
                QSet<QString>& taken = groups[copy.name];
                // The suffix starts at 2: copying "Choice1" tries "Choice1_2" first, and if a
                // button already has that, "Choice1_3".
                const QString base = def.exportValue;
                copy.exportValue =
                    firstFreeValue(taken, [&](int n) { return base + QLatin1Char('_') + QString::number(n + 1); });
                taken.insert(copy.exportValue);
                copy.checked = false;
            } else {
                // The number at the end is dropped before counting: with Text1 to Text3 in use, a
                // copy of Text3 becomes Text4, while "Name" becomes Name1. A name made of digits
                // alone leaves an empty base, so its copy is named by a number only.
                static const QRegularExpression digits(QStringLiteral("\\d+$"));
                copy.name = firstFreeName(QString(def.name).remove(digits), names);
                // Without this, two fields copied together could be given the same name.
                names.append(copy.name);
            }
            copy.widget = -1;
            copies.append(copy);
            break;
        }
    }
    // Reached with nothing when no pair matched a widget; no empty step is put on the undo stack.
    if (copies.isEmpty())
        return;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    if (formBuild(tab, tr("Duplicate fields"), [e, docId, copies] { return e->addFields(docId, copies); }))
        selectFieldByName(copies.first().page, copies.first().name, true);
}

// Turns a drawn rectangle into a field, adds it as one step and selects it. A radio button drawn
// while another one is selected joins that button's group; any other field gets a new name.
void MainWindow::addField(DocumentView* view, int tool, int page, QRectF rect)
{
    DocumentTab* tab = currentTab();
    if (!isFieldTool(tool) || !view || !tab || page < 0 || page >= int(tab->doc.pageSizes.size()))
        return;
    FieldDef def = newField(tool, page, rect);
    const QStringList names = formFieldNames(tab);
    bool joined = false;
    if (tool == DocumentView::FieldRadio && !view->selectedFields().isEmpty()) {
        // Only the first selected field is looked at. If it is not a radio button, the new button
        // starts a group of its own.
        const auto [selPage, selIndex] = view->selectedFields().first();
        for (const FormField& field : view->fieldsOn(selPage)) {
            if (field.widget != selIndex || field.type != kRadio)
                continue;
            // Another button of the selected button's group, with a value no button has.
            def.name = field.name;
            // With Choice1 and Choice2 in the group, the new button gets Choice3.
            def.exportValue = firstFreeValue(groupValues(view, field.name),
                                             [](int n) { return QStringLiteral("Choice%1").arg(n); });
            joined = true;
            break;
        }
    }
    if (!joined)
        def.name = firstFreeName(namePrefix(tool), names);
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // When the step fails, the field tool stays picked and nothing is selected.
    if (!formBuild(tab, tr("Add field"), [e, docId, def] { return e->addFields(docId, {def}); }))
        return;
    setToolForAll(DocumentView::Select);
    // Selects the last widget of that name on the page, because a button that joined a group
    // shares its name with the others.
    selectFieldByName(page, def.name, true);
}

// Moves and resizes alike: the rectangle at each position belongs to the widget at the same
// position. Lists of different lengths are turned down as a whole rather than matched in part.
void MainWindow::placeFields(const QList<std::pair<int, int>>& widgets, const QList<QRectF>& rects)
{
    DocumentTab* tab = currentTab();
    if (!tab || widgets.isEmpty() || widgets.size() != rects.size())
        return;
    QHash<int, QList<FieldDef>> defsByPage;
    QList<FieldDef> changes;
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        const auto [page, index] = widgets.at(i);
        if (!defsByPage.contains(page))
            defsByPage.insert(page, engine->fieldDefs(tab->doc.id, page));
        for (const FieldDef& def : defsByPage.value(page)) {
            if (def.widget != index)
                continue;
            // The full definition is copied and only the rectangle replaced, so updateFields gets
            // the field's other properties as they were.
            FieldDef moved = def;
            moved.rect = rects.at(i);
            changes.append(moved);
        }
    }
    const QString label = widgets.size() == 1 ? tr("Move field") : tr("Move fields");
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // The widgets keep their places in the pages' lists, so the moved ones stay selected.
    if (formBuild(tab, label, [e, docId, changes] { return e->updateFields(docId, changes); }))
        if (DocumentView* view = currentView())
            view->selectFields(widgets);
}

// Ties a view's requests to the edits above. It has to be called for each view, or drawing,
// dragging and deleting fields there would have no effect.
void MainWindow::connectPrepare(DocumentView* view)
{
    connect(view, &DocumentView::rectMarked, this,
            [this, guard = QPointer<DocumentView>(view)](DocumentView::Tool tool, int page, QRectF rect) {
                // The signal carries the tool it was drawn with, and rectangles of other tools are
                // ignored here.
                if (isFieldTool(tool) && guard)
                    addField(guard, tool, page, rect);
            });
    // Splits each place into the two parallel lists that placeFields expects, adding to both in
    // the same turn so that they stay equally long.
    connect(view, &DocumentView::fieldsPlaced, this, [this](const QList<DocumentView::FieldPlace>& places) {
        QList<std::pair<int, int>> widgets;
        QList<QRectF> rects;
        for (const DocumentView::FieldPlace& place : places) {
            widgets.append({place.page, place.index});
            rects.append(place.rect);
        }
        placeFields(widgets, rects);
    });
    connect(view, &DocumentView::fieldsDeleteRequested, this,
            [this](const QList<std::pair<int, int>>& widgets) { deleteFields(widgets); });
    connect(view, &DocumentView::fieldsDuplicateRequested, this,
            [this](const QList<std::pair<int, int>>& widgets) { duplicateFields(widgets); });
    connect(view, &DocumentView::fieldPropertiesRequested, this,
            [this](int page, int index) { showFieldProperties(page, index); });
    // A view connected while the mode is on has missed setPrepareMode's round over all views, so
    // it is switched here. Whether the bar has been built is tested before its visibility.
    if (prepareBar.built() && prepareBar->isVisible())
        view->setPrepareMode(true);
}
