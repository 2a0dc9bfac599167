/*
 * Shows one form field's settings in tabs and hands back an edited copy of its definition. The
 * constructor builds the pages that suit the field's kind and type, and turns stored scripts into
 * control states. Nothing is written to the stored definition while the dialog is open: result()
 * starts from a copy of it and overwrites what the controls cover. A control pointer that is null
 * means its page was not built, and result() then leaves those settings as they came. Flags for
 * touched and custom content decide whether stored items and scripts are kept or generated anew.
 */
#include "FieldPropertiesDialog.h"

#include "BarcodeTools.h"
#include "FormScripts.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// One combo box entry. The text is only shown and may be translated; the data is what result()
// reads back into the definition, so the two can change independently.
struct Entry {
    QString text;
    QVariant data;
};

// The entries with their values as item data.
QComboBox* comboOf(const QList<Entry>& entries)
{
    auto* combo = new QComboBox;
    for (const Entry& entry : entries)
        combo->addItem(entry.text, entry.data);
    return combo;
}

// Compares as floating point as soon as one side is a double, so a whole number 2 matches an entry
// holding 2.0. There is no tolerance: a width of 1.01 does not match 1.0 and gets an entry of its
// own in selectValue.
bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double)
        return a.toDouble() == b.toDouble();
    return a == b;
}

// Selects the entry that carries `value`. A value that no entry carries is added as an extra
// entry showing `shown` and selected, so that OK writes it back unchanged.
void selectValue(QComboBox* combo, const QVariant& value, const QString& shown)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (sameValue(combo->itemData(i), value)) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    combo->addItem(shown, value);
    combo->setCurrentIndex(combo->count() - 1);
}

// Gives the label for a number that has no entry of its own. Fifteen significant digits drop
// trailing zeros and binary rounding noise, so 2.0 reads "2" and 0.1 + 0.2 reads "0.3". The exact
// value stays in the item data.
QString numberText(double value)
{
    return QString::number(value, 'g', 15);
}

// A script argument read as a whole number: 0 when it is none or outside 32 bits; `missing` when
// the argument is absent.
int wholeArg(const FormScripts::ScriptCall& call, int i, int missing)
{
    // The range check has to come before at(), which must not be called past the end. With
    // `missing` 2, a call without arguments gives 2, while an argument "abc" gives 0.
    if (i >= call.args.size())
        return missing;
    bool ok = false;
    const int value = call.args.at(i).toInt(&ok, 10);
    return ok ? value : 0;
}

// An absent argument is read as an empty string, which does not convert, so absent and unreadable
// arguments both give 0.
double decimalArg(const FormScripts::ScriptCall& call, int i)
{
    bool ok = false;
    const double value = call.args.value(i).toDouble(&ok);
    return ok ? value : 0;
}

// An 18 x 18 swatch of the colour; an invalid colour is a struck-through empty square.
QIcon swatch(const QColor& color)
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(1, 1, 16, 16);
    if (color.isValid()) {
        painter.setPen(QColor(0, 0, 0, 90));
        painter.setBrush(color);
        painter.drawRoundedRect(square, 3, 3);
    } else {
        painter.setPen(QPen(QColor(150, 150, 150), 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(square, 3, 3);
        painter.setPen(QPen(QColor(217, 48, 37), 1.5));
        painter.drawLine(QPointF(3, 15), QPointF(15, 3));
    }
    // Painting has to end before the pixmap is copied into the icon, because a pixmap should not
    // be shared while a painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

// A note under a tab's controls, wrapped to the dialog's width.
QLabel* wrapped(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// A check box on a row of its own.
QCheckBox* checkRow(QFormLayout* form, const QString& text, bool on)
{
    auto* check = new QCheckBox(text);
    check->setChecked(on);
    form->addRow(check);
    return check;
}

// A list of names with tick boxes, ticked where `ticked` holds the name.
void fillTickList(QListWidget* list, const QList<QString>& names, const QList<QString>& ticked)
{
    for (const QString& name : names) {
        // Passing the list to the constructor appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(name, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked.contains(name) ? Qt::Checked : Qt::Unchecked);
    }
}

// The names come back in list order, not in the order they were ticked, and that order is what
// goes into barcode fields and calculations.
QList<QString> tickedNames(const QListWidget* list)
{
    QList<QString> names;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked)
            names.append(list->item(i)->text());
    }
    return names;
}

// The values serve as item data of the category combo, as its row numbers and as page numbers in
// m_categoryPages. loadFormat must therefore add entries and pages in exactly this order; a new
// category in the middle means changing all three places.
enum Category { None, Number, Percentage, Date, Time, Special, Mask };

// Suggestions only, since the combo is editable. The first pattern is also the one selected when a
// date field has no script to read a pattern from.
const char* const kDatePatterns[] = {"mm/dd/yyyy", "m/d/yyyy",   "m/d/yy",       "dd/mm/yyyy",
                                     "yyyy-mm-dd", "dd.mm.yyyy", "mmm d, yyyy",  "mmmm d, yyyy",
                                     "d-mmm-yyyy"};
const char* const kTimePatterns[] = {"h:MM tt", "HH:MM", "h:MM:ss tt", "HH:MM:ss"};

} // namespace

// The colours are copied into members first because buildAppearance hands their addresses to the
// colour buttons. The order of the build and load calls is the order of the tabs.
FieldPropertiesDialog::FieldPropertiesDialog(const FieldDef& def, const QList<QString>& fieldNames, QWidget* parent)
    : QDialog(parent), m_def(def), m_fieldNames(fieldNames), m_borderColor(def.borderColor),
      m_fillColor(def.fillColor), m_textColor(def.textColor)
{
    setWindowTitle(tr("%1 Properties").arg(typeName(def)));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget;
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(520, 460);

    buildGeneral();
    buildAppearance();
    buildOptions();
    const bool date = def.kind == QLatin1String("date");
    // Plain text fields get Format, Validate and Calculate; date fields get Format alone. A
    // barcode gets none of them, so its stored scripts pass through result() unchanged.
    if (def.type == FieldDef::Text && def.kind != QLatin1String("barcode")) {
        loadFormat();
        if (!date) {
            loadValidate();
            loadCalculate();
        }
    } else if (def.type != FieldDef::Text && date) {
        // A date field whose type is not Text still needs its pattern, so it gets the Format tab
        // too.
        loadFormat();
    }
}

// The kind is tested before the type because it is the narrower of the two: a text field of kind
// "date" must be called a date field, not a text field.
QString FieldPropertiesDialog::typeName(const FieldDef& def)
{
    if (def.kind == QLatin1String("date"))
        return tr("Date Field");
    if (def.kind == QLatin1String("image"))
        return tr("Image Field");
    if (def.kind == QLatin1String("barcode"))
        return tr("Barcode Field");
    switch (def.type) {
    case FieldDef::CheckBox:
        return tr("Check Box");
    case FieldDef::RadioButton:
        return tr("Radio Button");
    case FieldDef::ComboBox:
        return tr("Dropdown");
    case FieldDef::ListBox:
        return tr("List Box");
    case FieldDef::Text:
        return tr("Text Field");
    default:
        // This depends on the numbering of the types: the remaining ones up to PushButton count as
        // buttons, and those above it as signatures.
        return def.type <= FieldDef::PushButton ? tr("Button") : tr("Signature");
    }
}

// The title is compared with the text on the tab, so it has to be passed in translated form. The
// search runs backwards, so the last of several equal titles would win. When no tab matches, the
// current one stays selected.
void FieldPropertiesDialog::showTab(const QString& title)
{
    for (int i = m_tabs->count() - 1; i >= 0; --i) {
        if (m_tabs->tabText(i) == title) {
            m_tabs->setCurrentIndex(i);
            return;
        }
    }
}

// The tab widget takes ownership of the page and the page owns the layout, so callers only fill
// the returned form. Tabs appear in the order of the calls.
QFormLayout* FieldPropertiesDialog::addPage(const QString& title)
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_tabs->addTab(page, title);
    return form;
}

// Leaves out the field's own name, so that a field can't be ticked as a source of its own
// calculation or barcode.
QList<QString> FieldPropertiesDialog::otherNames() const
{
    QList<QString> names;
    for (const QString& name : m_fieldNames) {
        if (name != m_def.name)
            names.append(name);
    }
    return names;
}

// Builds a button that edits the colour behind the pointer directly. The pointer is kept by the
// click handlers, so it must stay valid as long as the button does; callers pass members of the
// dialog. With `allowNone` the result is a row holding the button and a second one that clears the
// colour, otherwise it is the button alone.
QWidget* FieldPropertiesDialog::colorButton(QColor* color, bool allowNone)
{
    auto* button = new QPushButton;
    const auto refresh = [button, color] {
        button->setIcon(swatch(*color));
        button->setText(color->isValid() ? color->name() : tr("None"));
    };
    refresh();
    connect(button, &QPushButton::clicked, this, [this, color, refresh] {
        // The picker needs a valid colour to start from, so "none" opens on black. Cancelling
        // leaves the colour as it was, including none.
        QColorDialog picker(color->isValid() ? *color : QColor(Qt::black), this);
        if (picker.exec() == QDialog::Accepted)
            *color = picker.selectedColor();
        refresh();
    });
    if (!allowNone)
        return button;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    auto* none = new QPushButton(tr("No color"));
    // An invalid QColor stands for "no color"; refresh then shows the struck-through swatch and
    // the text "None".
    connect(none, &QPushButton::clicked, this, [color, refresh] {
        *color = QColor();
        refresh();
    });
    layout->addWidget(none);
    layout->addStretch();
    return row;
}

void FieldPropertiesDialog::buildGeneral()
{
    QFormLayout* form = addPage(tr("General"));
    m_name = new QLineEdit(m_def.name);
    form->addRow(tr("Name:"), m_name);
    m_tooltip = new QLineEdit(m_def.tooltip);
    form->addRow(tr("Tooltip:"), m_tooltip);
    m_visibility = new QComboBox;
    m_visibility->addItems({tr("Visible"), tr("Hidden"), tr("Visible but doesn't print")});
    // The combo can show one state only, so hidden is tested first and wins over noPrint. result()
    // relies on the same positions: 1 is hidden, 2 is not printed.
    m_visibility->setCurrentIndex(m_def.hidden ? 1 : m_def.noPrint ? 2 : 0);
    form->addRow(tr("Form field:"), m_visibility);
    m_readOnly = checkRow(form, tr("Read only"), m_def.readOnly);
    m_required = checkRow(form, tr("Required"), m_def.required);
}

void FieldPropertiesDialog::buildAppearance()
{
    QFormLayout* form = addPage(tr("Appearance"));
    form->addRow(tr("Border color:"), colorButton(&m_borderColor, true));
    form->addRow(tr("Fill color:"), colorButton(&m_fillColor, true));
    m_borderWidth = comboOf({{tr("Thin"), 1.0}, {tr("Medium"), 2.0}, {tr("Thick"), 3.0}});
    // A width such as 1.5 matches none of the three names, so it becomes a fourth entry "1.5" and
    // survives OK.
    selectValue(m_borderWidth, m_def.borderWidth, numberText(m_def.borderWidth));
    form->addRow(tr("Line thickness:"), m_borderWidth);
    m_borderStyle = comboOf({{tr("Solid"), QStringLiteral("S")},
                             {tr("Dashed"), QStringLiteral("D")},
                             {tr("Beveled"), QStringLiteral("B")},
                             {tr("Inset"), QStringLiteral("I")},
                             {tr("Underline"), QStringLiteral("U")}});
    selectValue(m_borderStyle, m_def.borderStyle, m_def.borderStyle);
    form->addRow(tr("Line style:"), m_borderStyle);
    QList<Entry> sizes = {{tr("Auto"), 0.0}};
    for (int size : {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24})
        sizes.append({QString::number(size), double(size)});
    m_fontSize = comboOf(sizes);
    selectValue(m_fontSize, m_def.fontSize, numberText(m_def.fontSize));
    form->addRow(tr("Font size:"), m_fontSize);
    // Text has to have some colour, so this button comes without the "No color" choice.
    form->addRow(tr("Text color:"), colorButton(&m_textColor, false));
    form->addRow(new QLabel(tr("Text uses Helvetica, a font every PDF app has.")));
}

void FieldPropertiesDialog::buildOptions()
{
    QFormLayout* form = addPage(tr("Options"));
    // The barcode kind is tested before the types, since a barcode may also be a text field and
    // would otherwise get the text options. Each branch creates only its own controls, and
    // result() tells from them which settings to write.
    if (m_def.kind == QLatin1String("barcode")) {
        buildBarcodeOptions(form);
    } else if (m_def.type == FieldDef::Text) {
        buildTextOptions(form);
    } else if (m_def.type == FieldDef::ComboBox || m_def.type == FieldDef::ListBox) {
        buildChoiceOptions(form);
    } else if (m_def.type == FieldDef::CheckBox || m_def.type == FieldDef::RadioButton) {
        buildCheckOptions(form);
    } else if (m_def.type <= FieldDef::PushButton) {
        if (m_def.kind == QLatin1String("image")) {
            form->addRow(wrapped(tr("An image field: whoever fills in the form clicks it to choose a picture.")));
            // Returning here leaves m_caption and m_action unset, so result() keeps the image
            // field's stored label and action.
            return;
        }
        m_caption = new QLineEdit(m_def.label);
        form->addRow(tr("Label:"), m_caption);

        QFormLayout* actions = addPage(tr("Actions"));
        m_action = comboOf({{tr("None"), QString()}, {tr("Reset the form"), QStringLiteral("reset")}});
        selectValue(m_action, m_def.action, m_def.action);
        actions->addRow(tr("When clicked:"), m_action);
        actions->addRow(wrapped(tr("Quillmar never runs scripts, so buttons offer actions that don't need one.")));
    } else {
        form->addRow(wrapped(tr("A signature field: click it (outside Prepare a form) to sign it with a digital ID.")));
    }
}

// Fills the Options tab of a barcode. result() takes m_symbology as the sign that all three
// controls here exist, so they must be created together.
void FieldPropertiesDialog::buildBarcodeOptions(QFormLayout* form)
{
    QList<Entry> symbologies;
    for (const QString& id : BarcodeTools::kSymbologies)
        symbologies.append({BarcodeTools::label(id), id});
    m_symbology = comboOf(symbologies);
    selectValue(m_symbology, m_def.barcode, m_def.barcode);
    form->addRow(tr("Symbology:"), m_symbology);
    m_barcodeFields = new QListWidget;
    m_barcodeFields->setMinimumHeight(140);
    fillTickList(m_barcodeFields, otherNames(), m_def.barcodeFields);
    form->addRow(tr("Encode these fields\n(none ticked = all):"), m_barcodeFields);
    m_separator = comboOf({{tr("Tab"), QStringLiteral("\t")},
                           {tr("Comma"), QStringLiteral(",")},
                           {tr("New line"), QStringLiteral("\n")}});
    // A separator outside the three choices is shown in quotation marks, so that ";" or a space
    // can be seen in the list; an empty one is named in words.
    selectValue(m_separator, m_def.barcodeSep,
                m_def.barcodeSep.isEmpty() ? tr("(nothing)") : QStringLiteral("“%1”").arg(m_def.barcodeSep));
    form->addRow(tr("Between values:"), m_separator);
    form->addRow(new QLabel(tr("The barcode is drawn again whenever one of these fields changes.")));
}

// Fills the Options tab of a text field. m_alignment stands for the whole group in result(), which
// reads all the other controls here once that one exists.
void FieldPropertiesDialog::buildTextOptions(QFormLayout* form)
{
    m_alignment = comboOf({{tr("Left"), 0}, {tr("Center"), 1}, {tr("Right"), 2}});
    selectValue(m_alignment, m_def.alignment, QString::number(m_def.alignment));
    form->addRow(tr("Alignment:"), m_alignment);
    m_defaultValue = new QLineEdit(m_def.defaultValue);
    form->addRow(tr("Default value:"), m_defaultValue);
    m_multiline = checkRow(form, tr("Multi-line"), m_def.multiline);
    // The definition stores this and the spelling setting as negatives, while the boxes ask the
    // positive question. Both are turned round here and turned back in result().
    m_scroll = checkRow(form, tr("Scroll long text"), !m_def.doNotScroll);
    m_password = checkRow(form, tr("Password (shows dots)"), m_def.password);
    m_spellCheck = checkRow(form, tr("Check spelling"), !m_def.doNotSpellCheck);

    auto* limitRow = new QWidget;
    auto* limitLayout = new QHBoxLayout(limitRow);
    limitLayout->setContentsMargins(0, 0, 0, 0);
    m_limit = new QCheckBox(tr("Limit of"));
    m_limit->setChecked(m_def.maxLen > 0);
    m_maxLen = new QSpinBox;
    // A stored limit above the usual range stays as it is.
    m_maxLen->setRange(1, std::max(10000, m_def.maxLen));
    // The value is set after the range, because a spin box cuts a value to the range it has at
    // that moment, by default 0 to 99. A field without a limit shows 10 beside an unticked box,
    // which gives a usable start if the user ticks it.
    m_maxLen->setValue(m_def.maxLen < 1 ? 10 : m_def.maxLen);
    limitLayout->addWidget(m_limit);
    limitLayout->addWidget(m_maxLen);
    limitLayout->addWidget(new QLabel(tr("characters")));
    limitLayout->addStretch();
    form->addRow(limitRow);
    m_comb = checkRow(form, tr("Comb of characters (one per box; uses the limit)"), m_def.comb);
}

// Builds the item editor of dropdowns and list boxes. Each list item shows its text, carries its
// export value under Qt::UserRole and uses its tick for the selection. All edits stay in the list
// widget until writeChoices reads it, and each kind of edit sets m_itemsTouched.
void FieldPropertiesDialog::buildChoiceOptions(QFormLayout* form)
{
    m_itemText = new QLineEdit;
    form->addRow(tr("Item:"), m_itemText);
    m_itemExport = new QLineEdit;
    m_itemExport->setPlaceholderText(tr("(same as the item)"));
    form->addRow(tr("Export value:"), m_itemExport);

    auto* buttonRow = new QWidget;
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* add = new QPushButton(tr("Add"));
    auto* remove = new QPushButton(tr("Delete"));
    auto* up = new QPushButton(tr("Up"));
    auto* down = new QPushButton(tr("Down"));
    for (QPushButton* button : {add, remove, up, down})
        buttons->addWidget(button);
    buttons->addStretch();
    form->addRow(buttonRow);

    m_items = new QListWidget;
    m_items->setMinimumHeight(110);
    // A list box's several selected values are joined with the list separator.
    const QList<QString> chosen = m_def.value.split(FormScripts::kListSeparator);
    for (qsizetype i = 0; i < m_def.options.size(); ++i) {
        const QString& text = m_def.options.at(i);
        // The list of export values may be shorter than the options. value() then gives an empty
        // string instead of failing, and the item's text serves as its export value. With three
        // options and one export value, items two and three export their own text.
        const QString stored = m_def.optionExports.value(i);
        const QString exported = i < m_def.optionExports.size() ? stored : text;
        auto* item = new QListWidgetItem(text, m_items);
        item->setData(Qt::UserRole, exported);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A selection may be stored as text or as export value, so both are tried. The length
        // check matters: splitting an empty selection gives one empty string, and a missing export
        // value is empty as well, so without the check such items would be ticked though nothing
        // is selected.
        const bool ticked = chosen.contains(text) || (i < m_def.optionExports.size() && chosen.contains(stored));
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    form->addRow(tr("Items (tick = selected):"), m_items);
    // Connected only after the list is filled, because setting the data and ticks above would
    // otherwise count as edits by the user. Later it catches ticking and unticking; adding,
    // deleting and moving don't emit this signal and set the flag themselves.
    connect(m_items, &QListWidget::itemChanged, this, [this] { m_itemsTouched = true; });

    connect(add, &QPushButton::clicked, this, [this] {
        // Blank text adds nothing. An export value left blank takes the item's text, as the
        // placeholder promises.
        const QString text = m_itemText->text().trimmed();
        if (text.isEmpty())
            return;
        const QString exported = m_itemExport->text().trimmed();
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, exported.isEmpty() ? text : exported);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        m_items->addItem(item);
        m_itemText->clear();
        m_itemExport->clear();
        m_itemsTouched = true;
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = m_items->currentItem()) {
            // Deleting an item also takes it out of its list, so no takeItem() is needed.
            delete item;
            m_itemsTouched = true;
        }
    });
    const auto move = [this](int by) {
        const int row = m_items->currentRow();
        const int to = row + by;
        // Without a current row, or at either end of the list, the move does nothing. The check
        // uses the count from before the item is taken out.
        if (row < 0 || to < 0 || to >= m_items->count())
            return;
        QListWidgetItem* item = m_items->takeItem(row);
        // The target row needs no correction after the removal. Moving A down in A, B, C leaves B,
        // C, and inserting at row 1 gives B, A, C.
        m_items->insertItem(to, item);
        m_items->setCurrentRow(to);
        m_itemsTouched = true;
    };
    connect(up, &QPushButton::clicked, this, [move] { move(-1); });
    connect(down, &QPushButton::clicked, this, [move] { move(1); });

    // Only one of the two boxes is created, so the setting that does not apply to this type keeps
    // its stored value in result().
    if (m_def.type == FieldDef::ComboBox)
        m_editable = checkRow(form, tr("Allow typing other text"), m_def.editable);
    else
        m_multiSelect = checkRow(form, tr("Multiple selection"), m_def.multiSelect);
    m_sort = checkRow(form, tr("Sort items"), m_def.sort);
}

// Check boxes and radio buttons share the same controls and the same stored members; only the
// labels and the note about groups differ.
void FieldPropertiesDialog::buildCheckOptions(QFormLayout* form)
{
    const bool radio = m_def.type == FieldDef::RadioButton;
    m_checkStyle = comboOf({{tr("Check"), QStringLiteral("check")},
                            {tr("Circle"), QStringLiteral("circle")},
                            {tr("Cross"), QStringLiteral("cross")},
                            {tr("Diamond"), QStringLiteral("diamond")},
                            {tr("Square"), QStringLiteral("square")},
                            {tr("Star"), QStringLiteral("star")}});
    selectValue(m_checkStyle, m_def.checkStyle, m_def.checkStyle);
    form->addRow(radio ? tr("Button style:") : tr("Check box style:"), m_checkStyle);
    m_exportValue = new QLineEdit(m_def.exportValue);
    form->addRow(radio ? tr("Radio button choice:") : tr("Export value:"), m_exportValue);
    m_checked = checkRow(form, tr("Checked by default"), m_def.checked);
    if (radio)
        form->addRow(wrapped(tr("Radio buttons with the same name are one group: choosing one clears the others.")));
}

// Builds the Format tab and sets it from the stored scripts. The work goes in three steps whose
// order matters: create the controls, load them, and only then connect the signals that mark the
// format as touched.
void FieldPropertiesDialog::loadFormat()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* top = new QFormLayout;
    m_category = comboOf({{tr("None"), None},
                          {tr("Number"), Number},
                          {tr("Percentage"), Percentage},
                          {tr("Date"), Date},
                          {tr("Time"), Time},
                          {tr("Special"), Special},
                          {tr("Mask (Special: arbitrary)"), Mask}});
    top->addRow(tr("Format category:"), m_category);
    layout->addLayout(top);
    m_categoryPages = new QStackedWidget;
    layout->addWidget(m_categoryPages);
    layout->addStretch();

    // Each call appends one page to the stack, so the calls below must follow the order of
    // Category: None, Number, Percentage, Date, Time, Special, Mask.
    const auto settingsPage = [this] {
        auto* settings = new QWidget;
        auto* form = new QFormLayout(settings);
        form->setContentsMargins(0, 0, 0, 0);
        m_categoryPages->addWidget(settings);
        return form;
    };

    settingsPage()->addRow(wrapped(tr("The value is shown as it was typed.")));

    QFormLayout* number = settingsPage();
    m_decimals = new QSpinBox;
    m_decimals->setRange(0, 10);
    m_decimals->setValue(2);
    number->addRow(tr("Decimal places:"), m_decimals);
    // The row number itself is written into the script as the separator style and read back from
    // it, so these rows can't be reordered or sorted. The same holds for the negative styles and
    // the special formats below.
    m_sepStyle = new QComboBox;
    m_sepStyle->addItems({QStringLiteral("1,234.56"), QStringLiteral("1234.56"), QStringLiteral("1.234,56"),
                          QStringLiteral("1234,56")});
    number->addRow(tr("Separator style:"), m_sepStyle);
    m_negStyle = new QComboBox;
    m_negStyle->addItems({tr("Minus sign (-1,234.01)"), tr("Red text"), tr("Parentheses (1,234.01)"),
                          tr("Red parentheses")});
    number->addRow(tr("Negative numbers:"), m_negStyle);
    m_currency = new QLineEdit;
    m_currency->setPlaceholderText(tr("$, €, £ or none"));
    number->addRow(tr("Currency symbol:"), m_currency);
    m_prepend = checkRow(number, tr("Symbol before the number"), true);

    // Percentage has no controls of its own: loading and writing both use m_decimals and
    // m_sepStyle from the Number page.
    settingsPage()->addRow(wrapped(tr("Uses the decimal places and separator style of Number.")));

    QFormLayout* date = settingsPage();
    m_datePattern = new QComboBox;
    m_datePattern->setEditable(true);
    for (const char* pattern : kDatePatterns)
        m_datePattern->addItem(QLatin1String(pattern));
    date->addRow(tr("Date pattern:"), m_datePattern);
    date->addRow(wrapped(tr("m month, d day, yy/yyyy year; mmm/mmmm month name.")));

    QFormLayout* time = settingsPage();
    m_timePattern = new QComboBox;
    m_timePattern->setEditable(true);
    for (const char* pattern : kTimePatterns)
        m_timePattern->addItem(QLatin1String(pattern));
    time->addRow(tr("Time pattern:"), m_timePattern);

    QFormLayout* special = settingsPage();
    m_special = new QComboBox;
    m_special->addItems({tr("ZIP code"), tr("ZIP code + 4"), tr("Phone number"), tr("Social Security number")});
    special->addRow(tr("Special:"), m_special);

    QFormLayout* mask = settingsPage();
    m_mask = new QLineEdit;
    m_mask->setPlaceholderText(tr("e.g. 999-AAA-9999"));
    mask->addRow(tr("Mask:"), m_mask);
    mask->addRow(wrapped(tr("9 a digit, A a letter, O a letter or digit, X anything; other characters stay as they are.")));

    connect(m_category, &QComboBox::currentIndexChanged, m_categoryPages, &QStackedWidget::setCurrentIndex);

    // Loading: the format script, else the keystroke script.
    const QString script = m_def.format.isEmpty() ? m_def.keystroke : m_def.format;
    const FormScripts::ScriptCall call = FormScripts::parse(script);
    const QString& name = call.name;
    // Keeps a style number within the four rows of the combo: an absent argument gives 0 and a 7
    // becomes 3.
    const auto clamped = [&call](int i) { return std::clamp(wholeArg(call, i, 0), 0, 3); };
    int category = None;
    if (name == QLatin1String("AFNumber_Format") || name == QLatin1String("AFNumber_Keystroke")) {
        category = Number;
        m_decimals->setValue(wholeArg(call, 0, 2));
        m_sepStyle->setCurrentIndex(clamped(1));
        m_negStyle->setCurrentIndex(clamped(2));
        // The argument at index 3 is not read; the symbol is at 4 and its position at 5. Anything
        // but "false" there, even a missing argument, puts the symbol before the number.
        m_currency->setText(call.args.value(4));
        m_prepend->setChecked(call.args.value(5) != QLatin1String("false"));
    } else if (name.startsWith(QLatin1String("AFPercent"))) {
        category = Percentage;
        m_decimals->setValue(wholeArg(call, 0, 2));
        m_sepStyle->setCurrentIndex(clamped(1));
    } else if (name.startsWith(QLatin1String("AFDate"))) {
        category = Date;
        m_datePattern->setCurrentText(call.args.isEmpty() ? QStringLiteral("mm/dd/yyyy") : call.args.first());
    } else if (name.startsWith(QLatin1String("AFTime"))) {
        category = Time;
        m_timePattern->setCurrentText(call.args.isEmpty() ? QStringLiteral("h:MM tt") : call.args.first());
    } else if (name == QLatin1String("AFSpecial_KeystrokeEx")) {
        category = Mask;
        m_mask->setText(call.args.value(0));
    } else if (name == QLatin1String("AFSpecial_Format") || name == QLatin1String("AFSpecial_Keystroke")) {
        category = Special;
        m_special->setCurrentIndex(clamped(0));
    } else {
        // A date field without a readable script still opens on the Date page, so OK gives it a
        // date format instead of turning it into a plain text field.
        category = m_def.kind == QLatin1String("date") ? Date : None;
        // A script of another program's making stays until the user chooses a format.
        m_formatCustom = !script.trimmed().isEmpty();
    }
    m_category->setCurrentIndex(category);
    m_categoryPages->setCurrentIndex(category);

    // Connected after loading, so that filling the controls does not look like a choice by the
    // user. A setting added to this tab needs a connection here too, or changing it alone would
    // not replace a custom script.
    const auto touched = [this] { m_formatTouched = true; };
    connect(m_category, &QComboBox::currentIndexChanged, this, touched);
    connect(m_decimals, &QSpinBox::valueChanged, this, touched);
    connect(m_sepStyle, &QComboBox::currentIndexChanged, this, touched);
    connect(m_negStyle, &QComboBox::currentIndexChanged, this, touched);
    connect(m_currency, &QLineEdit::textChanged, this, touched);
    connect(m_prepend, &QCheckBox::toggled, this, touched);
    connect(m_datePattern, &QComboBox::currentTextChanged, this, touched);
    connect(m_timePattern, &QComboBox::currentTextChanged, this, touched);
    connect(m_special, &QComboBox::currentIndexChanged, this, touched);
    connect(m_mask, &QLineEdit::textChanged, this, touched);

    m_tabs->addTab(page, tr("Format"));
}

// Builds the Validate tab and reads a stored range check back into it. Only the AFRange_Validate
// call is understood; other scripts are remembered as custom, so that writeScripts can keep them.
void FieldPropertiesDialog::loadValidate()
{
    QFormLayout* form = addPage(tr("Validate"));
    const auto numberBox = [] {
        auto* box = new QDoubleSpinBox;
        // A new box allows only 0 to 99.99 with two decimals, so the limits must be widened before
        // a stored bound is loaded.
        box->setRange(-1e12, 1e12);
        box->setDecimals(4);
        box->setValue(0);
        return box;
    };
    m_hasMin = new QCheckBox(tr("Value must be at least"));
    m_min = numberBox();
    form->addRow(m_hasMin, m_min);
    m_hasMax = new QCheckBox(tr("Value must be at most"));
    m_max = numberBox();
    form->addRow(m_hasMax, m_max);
    form->addRow(wrapped(tr("A value outside the range is refused with a message, like in Acrobat.")));

    const FormScripts::ScriptCall call = FormScripts::parse(m_def.validate);
    if (call.name == QLatin1String("AFRange_Validate")) {
        // The arguments come in pairs of switch and bound. With true, 0, false, 100 the minimum is
        // ticked at 0, and the maximum stays unticked while its box shows 100.
        m_hasMin->setChecked(call.args.value(0) == QLatin1String("true"));
        m_min->setValue(decimalArg(call, 1));
        m_hasMax->setChecked(call.args.value(2) == QLatin1String("true"));
        m_max->setValue(decimalArg(call, 3));
    } else {
        // Another program's check stays unless the user sets a range.
        m_validateCustom = !m_def.validate.trimmed().isEmpty();
    }
}

// Builds the Calculate tab. A recognised calculation sets the operation and ticks its fields. A
// script that isn't recognised leaves "Not calculated" selected and adds a note explaining why.
void FieldPropertiesDialog::loadCalculate()
{
    QFormLayout* form = addPage(tr("Calculate"));
    m_operation = comboOf({{tr("Not calculated"), QString()},
                           {tr("Sum (+) of"), QStringLiteral("SUM")},
                           {tr("Product (x) of"), QStringLiteral("PRD")},
                           {tr("Average of"), QStringLiteral("AVG")},
                           {tr("Minimum of"), QStringLiteral("MIN")},
                           {tr("Maximum of"), QStringLiteral("MAX")}});
    form->addRow(tr("The value is:"), m_operation);
    m_calcFields = new QListWidget;
    form->addRow(tr("Fields:"), m_calcFields);
    form->addRow(new QLabel(tr("Calculated again whenever one of these fields changes.")));

    const FormScripts::Calc calc = FormScripts::calculation(m_def.calculate);
    // findData gives -1 for an operation the combo does not list; max turns that into row 0, "Not
    // calculated".
    m_operation->setCurrentIndex(std::max(0, m_operation->findData(calc.operation)));
    fillTickList(m_calcFields, otherNames(), calc.fields);
    // The notes below are only for a script that is present but not recognised.
    if (m_def.calculate.isEmpty() || !calc.operation.isEmpty())
        return;
    // Other programs mark a calculation typed in their simplified notation ("A + B") with BVCALC
    // and EVCALC around it; it is not computed here, so the person is asked for one that is.
    static const QRegularExpression simplifiedNotation(QStringLiteral("\\bBVCALC\\b.*\\bEVCALC\\b"),
                                                       QRegularExpression::DotMatchesEverythingOption);
    if (simplifiedNotation.match(m_def.calculate).hasMatch())
        form->addRow(wrapped(tr("This field's calculation is written in simplified field notation, which Quillmar "
                                "doesn't compute. Choose a standard calculation above so that the field is calculated.")));
    else
        form->addRow(wrapped(tr("This field has a custom calculation script, which Quillmar doesn't run.")));
}

// Collects the edited definition without changing the dialog, so it can be called more than once.
// Members that no control covers keep their stored values, because the copy of m_def is the
// starting point.
FieldDef FieldPropertiesDialog::result() const
{
    FieldDef def = m_def;
    const QString name = m_name->text().trimmed();
    // A blank name is ignored and the field keeps the one it had.
    if (!name.isEmpty())
        def.name = name;
    def.tooltip = m_tooltip->text();
    def.hidden = m_visibility->currentIndex() == 1;
    def.noPrint = m_visibility->currentIndex() == 2;
    def.readOnly = m_readOnly->isChecked();
    def.required = m_required->isChecked();

    def.borderColor = m_borderColor;
    def.fillColor = m_fillColor;
    def.textColor = m_textColor;
    def.borderWidth = m_borderWidth->currentData().toDouble();
    def.borderStyle = m_borderStyle->currentData().toString();
    def.fontSize = m_fontSize->currentData().toDouble();

    if (m_symbology) {
        def.barcode = m_symbology->currentData().toString();
        def.barcodeFields = tickedNames(m_barcodeFields);
        def.barcodeSep = m_separator->currentData().toString();
    }
    // Only text fields have these controls; the pointer tests in the rest of this function work
    // the same way.
    if (m_alignment) {
        def.alignment = m_alignment->currentData().toInt();
        def.defaultValue = m_defaultValue->text();
        def.multiline = m_multiline->isChecked();
        def.doNotScroll = !m_scroll->isChecked();
        def.password = m_password->isChecked();
        def.doNotSpellCheck = !m_spellCheck->isChecked();
        // Zero means no limit, matching the test for a positive length when the tab is built. A
        // comb divides the field by its limit, so it is dropped when there is none, even if its
        // box is ticked.
        def.maxLen = m_limit->isChecked() ? m_maxLen->value() : 0;
        def.comb = def.maxLen > 0 && m_comb->isChecked();
    }
    if (m_items)
        writeChoices(&def);
    if (m_editable)
        def.editable = m_editable->isChecked();
    if (m_multiSelect)
        def.multiSelect = m_multiSelect->isChecked();
    if (m_sort)
        def.sort = m_sort->isChecked();
    if (m_checkStyle) {
        def.checkStyle = m_checkStyle->currentData().toString();
        const QString exported = m_exportValue->text().trimmed();
        // A check box or radio button needs a name for its ticked state, so a blank one falls back
        // to "Yes".
        def.exportValue = exported.isEmpty() ? QStringLiteral("Yes") : exported;
        def.checked = m_checked->isChecked();
    }
    if (m_caption)
        def.label = m_caption->text();
    if (m_action)
        def.action = m_action->currentData().toString();
    // The scripts come last and work on the copy, which at this point still holds the stored
    // scripts and kind that writeScripts compares against.
    writeScripts(&def);
    return def;
}

// Rebuilds the options from the list widget. Both lists are emptied and filled together, so the
// export value at an index belongs to the option at the same index, and each item now has one.
void FieldPropertiesDialog::writeChoices(FieldDef* def) const
{
    // Items the user left alone keep their stored texts, export values and selection.
    if (!m_itemsTouched)
        return;
    def->options.clear();
    def->optionExports.clear();
    QString chosen;
    bool found = false;
    for (int i = 0; i < m_items->count(); ++i) {
        const QListWidgetItem* item = m_items->item(i);
        def->options.append(item->text());
        def->optionExports.append(item->data(Qt::UserRole).toString());
        if (!found && item->checkState() == Qt::Checked) {
            chosen = item->text();
            found = true;
        }
    }
    def->defaultValue = chosen;
    def->value = chosen;
}

// Turns the Format, Validate and Calculate tabs back into scripts. Each part runs only if its tab
// was built, and each has its own rule for keeping a script the dialog could not read.
void FieldPropertiesDialog::writeScripts(FieldDef* def) const
{
    // Only a custom script with an untouched Format tab is kept. In every other case both scripts
    // are cleared first, so switching from Number to None leaves none behind.
    if (m_category && !(m_formatCustom && !m_formatTouched)) {
        def->format.clear();
        def->keystroke.clear();
        const int category = m_category->currentData().toInt();
        const int decimals = m_decimals->value();
        const int sepStyle = m_sepStyle->currentIndex();
        switch (category) {
        case Number:
            // Both scripts are built from the same settings, so that what may be typed agrees with
            // how it is shown.
            def->format = FormScripts::numberFormat(decimals, sepStyle, m_negStyle->currentIndex(), m_currency->text(),
                                                    m_prepend->isChecked());
            def->keystroke = FormScripts::numberKeystroke(decimals, sepStyle, m_negStyle->currentIndex(),
                                                          m_currency->text(), m_prepend->isChecked());
            break;
        case Percentage:
            def->format = FormScripts::percentFormat(decimals, sepStyle);
            def->keystroke = FormScripts::percentKeystroke(decimals, sepStyle);
            break;
        case Date:
            def->format = FormScripts::dateFormat(m_datePattern->currentText());
            def->keystroke = FormScripts::dateKeystroke(m_datePattern->currentText());
            break;
        case Time:
            def->format = FormScripts::timeFormat(m_timePattern->currentText());
            def->keystroke = FormScripts::timeKeystroke(m_timePattern->currentText());
            break;
        case Special:
            def->format = FormScripts::specialFormat(m_special->currentIndex());
            def->keystroke = FormScripts::specialKeystroke(m_special->currentIndex());
            break;
        case Mask:
            // A mask only restricts typing and has no format script. An empty mask leaves both
            // scripts empty, and the field opens as None next time.
            if (!m_mask->text().isEmpty())
                def->keystroke = FormScripts::maskKeystroke(m_mask->text());
            break;
        default:
            break;
        }
        // The kind follows the chosen category, because the dialog's title and tabs depend on it.
        // A text field set to Date opens as a date field next time, and one taken off Date loses
        // that kind; other kinds are not touched.
        if (category == Date)
            def->kind = QStringLiteral("date");
        else if (def->kind == QLatin1String("date"))
            def->kind.clear();
    }

    if (m_hasMin) {
        const bool ranged = m_hasMin->isChecked() || m_hasMax->isChecked();
        // A range set by the user replaces whatever was stored. With both boxes unticked, a range
        // script is removed but a custom check is kept.
        if (ranged)
            def->validate = FormScripts::rangeValidate(m_hasMin->isChecked(), m_min->value(), m_hasMax->isChecked(),
                                                       m_max->value());
        else if (!m_validateCustom)
            def->validate.clear();
    }

    if (m_operation) {
        const QString operation = m_operation->currentData().toString();
        const QList<QString> names = tickedNames(m_calcFields);
        // An operation needs at least one ticked field. Choosing Sum with nothing ticked writes no
        // script and clears the stored one.
        if (!operation.isEmpty() && !names.isEmpty())
            def->calculate = FormScripts::simpleCalculate(operation, names);
        else if (!(operation.isEmpty() && !def->calculate.isEmpty()
                   && FormScripts::calculation(def->calculate).operation.isEmpty()))
            def->calculate.clear();
    }
}
