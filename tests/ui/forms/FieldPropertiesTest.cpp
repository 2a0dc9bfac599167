/*
 * Drives a properties dialog and the window that applies its result, using real widgets rather
 * than a mock. Most tests follow one path: build a definition from a common text field, construct
 * the dialog with it and a list of field names, act on controls found by their visible labels, and
 * compare what result() returns. Table-driven cases each construct a dialog of their own, so no
 * control state passes from one case to the next. The last group opens a small generated form in a
 * window and applies definitions through it, reading them back from the engine after apply, undo
 * and redo. Because controls are looked up by text, the labels here have to match the dialog's
 * wording exactly.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FieldDef.h"
#include "FieldPropertiesDialog.h"
#include "FormField.h"
#include "FormScripts.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QUndoStack>

#include <functional>

#include <gtest/gtest.h>

// The field properties dialog: what each type and kind shows, that an untouched definition
// comes back as it went in, what each control writes, the form scripts of the Format, Validate
// and Calculate tabs, and applying the result in the window as one undoable step.
namespace {

// Decodes as UTF-8, so labels and table entries held as const char* may contain characters such as
// the euro sign.
QString s(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// An invalid colour stands for "no colour" and needs a text of its own, since name() would print
// it like black. The ARGB form keeps two colours apart that differ only in alpha.
QString colorText(const QColor& c)
{
    return c.isValid() ? c.name(QColor::HexArgb) : QStringLiteral("none");
}

// Every member, one per line: two definitions are equal exactly when their dumps are.
QString dump(const FieldDef& d)
{
    QStringList out;
    const auto add = [&out](const char* key, const QString& value) { out << QLatin1String(key) + u'=' + value; };
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    // The element count tells lists apart that join to the same text: an empty list gives " (0)"
    // and a list with one empty string " (1)", and {"a|b"} ends in "(1)" where {"a", "b"} ends in
    // "(2)".
    const auto list = [](const QList<QString>& l) { return l.join(u'|') + QStringLiteral(" (%1)").arg(l.size()); };
    add("type", QString::number(d.type));
    add("kind", d.kind);
    add("name", d.name);
    add("page", QString::number(d.page));
    add("widget", QString::number(d.widget));
    add("rect", QStringLiteral("%1,%2,%3,%4").arg(d.rect.x()).arg(d.rect.y()).arg(d.rect.width()).arg(d.rect.height()));
    add("tooltip", d.tooltip);
    add("required", flag(d.required));
    add("readOnly", flag(d.readOnly));
    add("hidden", flag(d.hidden));
    add("noPrint", flag(d.noPrint));
    add("fontSize", QString::number(d.fontSize));
    // Colours go through colorText, so an unset colour and an opaque black one give different
    // lines.
    add("textColor", colorText(d.textColor));
    add("borderColor", colorText(d.borderColor));
    add("fillColor", colorText(d.fillColor));
    add("borderWidth", QString::number(d.borderWidth));
    add("borderStyle", d.borderStyle);
    add("alignment", QString::number(d.alignment));
    add("multiline", flag(d.multiline));
    add("password", flag(d.password));
    add("comb", flag(d.comb));
    add("doNotScroll", flag(d.doNotScroll));
    add("doNotSpellCheck", flag(d.doNotSpellCheck));
    add("maxLen", QString::number(d.maxLen));
    add("options", list(d.options));
    add("optionExports", list(d.optionExports));
    add("editable", flag(d.editable));
    add("multiSelect", flag(d.multiSelect));
    add("sort", flag(d.sort));
    add("value", d.value);
    add("defaultValue", d.defaultValue);
    add("exportValue", d.exportValue);
    add("checkStyle", d.checkStyle);
    add("checked", flag(d.checked));
    add("label", d.label);
    add("action", d.action);
    add("barcode", d.barcode);
    add("barcodeFields", list(d.barcodeFields));
    add("barcodeSep", d.barcodeSep);
    add("format", d.format);
    add("keystroke", d.keystroke);
    add("validate", d.validate);
    add("calculate", d.calculate);
    return out.join(u'\n');
}

// The control of the form row labelled `label` (a QFormLayout row's label is the field's buddy).
template <typename T>
T* row(const QWidget& dialog, const QString& label)
{
    // findChildren searches the whole widget tree, so a row is found whichever tab is current. The
    // first label that has this text and a buddy decides: if its buddy is not a T, the result is
    // null and later labels with the same text are not tried.
    for (QLabel* candidate : dialog.findChildren<QLabel*>()) {
        if (candidate->text() == label && candidate->buddy())
            return qobject_cast<T*>(candidate->buddy());
    }
    return nullptr;
}

// The first descendant of type T whose text() equals `text` exactly, or null. It serves check
// boxes, buttons and labels alike, and a null result is also used to show that a note is absent.
template <typename T>
T* titled(const QWidget& dialog, const QString& text)
{
    for (T* candidate : dialog.findChildren<T*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Callers use the result without a null check, so a check box renamed in the dialog has to be
// renamed here too.
QCheckBox* box(const QWidget& dialog, const char* text)
{
    return titled<QCheckBox>(dialog, s(text));
}

QComboBox* combo(const QWidget& dialog, const char* label)
{
    return row<QComboBox>(dialog, s(label));
}

QLineEdit* edit(const QWidget& dialog, const char* label)
{
    return row<QLineEdit>(dialog, s(label));
}

// Picks an entry as a user would, by its exact, case-sensitive text. A failed ASSERT returns from
// this helper only, so the calling test goes on after the failure. setCurrentIndex emits no change
// signal when the entry is already the current one, which matters where a test wants to choose
// "None" from "None".
void choose(QComboBox* c, const char* text)
{
    ASSERT_NE(c, nullptr) << text;
    const int i = c->findText(s(text));
    ASSERT_GE(i, 0) << text;
    c->setCurrentIndex(i);
}

// The titles from left to right, so comparisons check the order of the tabs as well as their
// presence. A dialog without a tab widget gives an empty list.
QStringList tabTitles(const QWidget& dialog)
{
    QStringList titles;
    if (auto* tabs = dialog.findChild<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
    }
    return titles;
}

// The number box of the "Limit of" row.
QSpinBox* limitBox(const QWidget& dialog)
{
    // The check box is the caption of this row, so there is no buddy label for row() to find. The
    // number box is reached through the parent that both share.
    return box(dialog, "Limit of")->parentWidget()->findChild<QSpinBox*>();
}

// The loop condition tests the pointer, so a list that was not found yields an empty result and a
// readable mismatch instead of a crash.
QStringList listItems(QListWidget* list)
{
    QStringList items;
    for (int i = 0; list && i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

// The field names handed to each dialog. "Total" is the name textDef() uses, so a dialog has to
// leave out its own field: its lists then show A, B and Other at rows 0, 1 and 2, and the row
// numbers in the tests rely on that.
const QStringList kNames = {"A", "B", "Total", "Other"};

// The common starting point: a text field named like an entry of kNames. Members not set here keep
// FieldDef's defaults, and several tests depend on those, for example on there being no limit, no
// scripts and no fill colour.
FieldDef textDef()
{
    FieldDef d;
    d.name = QStringLiteral("Total");
    d.page = 0;
    d.widget = 3;
    d.rect = QRectF(50, 60, 150, 20);
    return d;
}

// --- What each type shows, and the round trip ---------------------------------------------------

struct TypeCase {
    // Goes into the trace and into the picture file names, so two cases with the same id would
    // overwrite each other's pictures.
    const char* id;
    const char* title;
    // The expected tabs in order. The test also visits them one by one and expects to end on the
    // last.
    QStringList tabs;
    std::function<void(FieldDef&)> setup;
};

// One definition for each kind of dialog, filled with values that are easy to lose on the way
// through the controls. Setup runs on top of textDef(), so it states only what differs from a
// plain text field.
QList<TypeCase> typeCases()
{
    // The tabs that begin the list in each case; the further ones are appended in the order they
    // must appear.
    const QStringList basic = {"General", "Appearance", "Options"};
    return {
        {"text", "Text Field Properties", basic + QStringList{"Format", "Validate", "Calculate"},
         [](FieldDef& d) {
             d.tooltip = QStringLiteral("The sum");
             d.required = true;
             d.noPrint = true;
             d.fontSize = 13;                     // in no list entry
             d.borderWidth = 1.4;                 // between the entries
             d.borderStyle = QStringLiteral("D");
             d.borderColor = QColor(10, 20, 30);
             d.fillColor = QColor(250, 240, 230);
             d.textColor = QColor(200, 0, 0);
             d.alignment = 2;
             d.multiline = true;
             d.password = true;
             d.doNotScroll = true;
             d.doNotSpellCheck = true;
             d.maxLen = 20000;                    // above the box's usual range
             d.comb = true;
             d.value = QStringLiteral("12");
             d.defaultValue = QStringLiteral("0");
             // The format and keystroke scripts get the same arguments, since the dialog shows one
             // set of number controls for the pair and writes both from it.
             d.format = FormScripts::numberFormat(2, 1, 2, s("\u20ac"), false);
             d.keystroke = FormScripts::numberKeystroke(2, 1, 2, s("\u20ac"), false);
             // All four tabs with scripts are filled at once, so a round trip that drops or
             // rewrites one of them shows up as a single differing line in the dump.
             d.validate = FormScripts::rangeValidate(true, 0.5, true, 100);
             d.calculate = FormScripts::simpleCalculate(QStringLiteral("SUM"), {QStringLiteral("A"), QStringLiteral("B")});
         }},
        // Scripts of another program's making stay as they are.
        {"text-custom", "Text Field Properties", basic + QStringList{"Format", "Validate", "Calculate"},
         [](FieldDef& d) {
             // This style and the alignment of 7 have to come back unchanged as well, although
             // nobody touches their controls.
             d.borderStyle = QStringLiteral("Q");
             d.alignment = 7;
             d.format = QStringLiteral("event.value = util.printf('%.2f', event.value);");
             d.keystroke = QStringLiteral("if (!event.willCommit) event.rc = true;");
             d.validate = QStringLiteral("event.rc = event.value != 13;");
             d.calculate = QStringLiteral("event.value = this.getField('A').value * 2;");
         }},
        {"date", "Date Field Properties", basic + QStringList{"Format"},
         [](FieldDef& d) {
             // The type stays that of a text field; the kind alone changes the title and takes
             // away the Validate and Calculate tabs.
             d.kind = QStringLiteral("date");
             d.format = FormScripts::dateFormat(QStringLiteral("dd.mm.yyyy"));
             d.keystroke = FormScripts::dateKeystroke(QStringLiteral("dd.mm.yyyy"));
             d.validate = QStringLiteral("kept();");   // no Validate tab: passes through
         }},
        {"barcode", "Barcode Field Properties", basic,
         [](FieldDef& d) {
             d.kind = QStringLiteral("barcode");
             d.readOnly = true;
             // An invalid colour and a zero width must survive as such, and not return as black or
             // as the thinnest entry.
             d.borderColor = QColor();
             d.borderWidth = 0;
             d.barcode = QStringLiteral("PDF417");
             d.barcodeFields = {QStringLiteral("A"), QStringLiteral("Other")};
             d.barcodeSep = QStringLiteral("\n");
             // As with the date field's validation, there is no tab for this script here, so it
             // has to be carried through unseen.
             d.calculate = QStringLiteral("kept();");
         }},
        {"barcode-unknown", "Barcode Field Properties", basic,
         [](FieldDef& d) {
             d.kind = QStringLiteral("barcode");
             // This symbology and the separator below must come back as they are, not fall back to
             // an entry of their combo boxes.
             d.barcode = QStringLiteral("Aztec");
             d.barcodeSep = QStringLiteral(";");
         }},
        {"dropdown", "Dropdown Properties", basic,
         [](FieldDef& d) {
             d.type = FieldDef::ComboBox;
             d.options = {QStringLiteral("One"), QStringLiteral("Two")};
             d.optionExports = {QStringLiteral("1"), QStringLiteral("2")};
             // This is the export value of "Two", not its shown text. Untouched it has to stay
             // "2"; the text "Two" is written only once the list has been changed, as a case of
             // ControlsWriteTheirMembers shows.
             d.value = QStringLiteral("2");
             d.defaultValue = QStringLiteral("1");
             d.editable = true;
             d.sort = true;
         }},
        {"list", "List Box Properties", basic,
         [](FieldDef& d) {
             d.type = FieldDef::ListBox;
             d.options = {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
             // Two selected values joined in one string. Both must survive while the list is
             // untouched, even though changing a tick cuts the value down to one entry. There are
             // no export values here, and none may be added by opening the dialog.
             d.value = QStringLiteral("Red") + FormScripts::kListSeparator + QStringLiteral("Blue");
             d.multiSelect = true;
         }},
        {"check", "Check Box Properties", basic,
         [](FieldDef& d) {
             d.type = FieldDef::CheckBox;
             d.exportValue = QStringLiteral("On");
             d.checkStyle = QStringLiteral("heart");   // no entry has it
             d.checked = true;
         }},
        {"radio", "Radio Button Properties", basic,
         [](FieldDef& d) {
             d.type = FieldDef::RadioButton;
             d.exportValue = QStringLiteral("Choice2");
             d.checkStyle = QStringLiteral("star");
         }},
        {"button", "Button Properties", basic + QStringList{"Actions"},
         [](FieldDef& d) {
             d.type = FieldDef::PushButton;
             // A plain push button gets the Actions tab, where its action is chosen.
             d.label = QStringLiteral("Start over");
             d.action = QStringLiteral("reset");
         }},
        {"button-unknown", "Button Properties", basic + QStringList{"Actions"},
         [](FieldDef& d) {
             d.type = FieldDef::PushButton;
             // An action other than the "reset" of the case before, which must not be replaced by
             // an entry of the combo box.
             d.action = QStringLiteral("submit");
         }},
        {"image", "Image Field Properties", basic,
         [](FieldDef& d) {
             // A push button by type, but the kind decides the title and removes the Actions tab.
             // The action below therefore has no control and must pass through.
             d.type = FieldDef::PushButton;
             d.kind = QStringLiteral("image");
             d.fillColor = QColor(244, 245, 246);
             d.action = QStringLiteral("kept");
         }},
        {"signature", "Signature Properties", basic, [](FieldDef& d) { d.type = FieldDef::Signature; }},
        {"date-button", "Date Field Properties", basic + QStringList{"Actions", "Format"},
         [](FieldDef& d) {
             // Type and kind both contribute: the push button brings Actions, the date kind brings
             // the title and the Format tab, in that order.
             d.type = FieldDef::PushButton;
             d.kind = QStringLiteral("date");
             d.format = FormScripts::dateFormat(QStringLiteral("m/d/yy"));
             d.keystroke = FormScripts::dateKeystroke(QStringLiteral("m/d/yy"));
         }},
    };
}

// Checks title, tabs and round trip for each case, then shows the dialog and saves a picture of
// each tab. result() is read before anything is clicked, so a difference comes from loading the
// controls or from writing them back, not from an edit.
TEST(FieldProperties, EachTypeShowsItsTabsAndComesBackUntouched)
{
    // QPixmap::save does not create directories, so without this the picture checks below would
    // fail on a fresh build.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    for (const TypeCase& c : typeCases()) {
        SCOPED_TRACE(c.id);
        FieldDef def = textDef();
        c.setup(def);
        FieldPropertiesDialog dialog(def, kNames);
        EXPECT_EQ(dialog.windowTitle(), s(c.title));
        EXPECT_EQ(tabTitles(dialog), c.tabs);
        // Comparing dumps instead of members makes a failure print the line that changed.
        EXPECT_EQ(dump(dialog.result()), dump(def));

        // Each tab as a person sees it.
        dialog.show();
        for (const QString& tab : c.tabs) {
            // Tabs are chosen by title; the next line confirms that the switch took place, so that
            // a picture cannot silently show another tab.
            dialog.showTab(tab);
            EXPECT_EQ(dialog.findChild<QTabWidget*>()->tabText(dialog.findChild<QTabWidget*>()->currentIndex()), tab);
            const QString path = QStringLiteral(QM_TEST_OUTPUT "/fieldprops-%1-%2.png").arg(QLatin1String(c.id), tab);
            EXPECT_TRUE(dialog.grab().save(path)) << path.toStdString();
        }
        // An unknown title has to leave the current tab alone, which after the loop is the last
        // one of the case.
        dialog.showTab(QStringLiteral("Nothing"));
        EXPECT_EQ(dialog.findChild<QTabWidget*>()->tabText(dialog.findChild<QTabWidget*>()->currentIndex()),
                  c.tabs.last());
        dialog.hide();
    }
}

// Loads one definition whose values lie outside the offered entries and one whose values are among
// them. The first must show the stored values themselves, not the nearest entry; the second must
// not gain extra entries.
TEST(FieldProperties, ValuesNoEntryNamesShowAsTheirOwnEntry)
{
    FieldDef def = textDef();
    def.fontSize = 13;
    def.borderWidth = 1.4;
    def.maxLen = 20000;
    FieldPropertiesDialog dialog(def, kNames);
    EXPECT_EQ(combo(dialog, "Font size:")->currentText(), QStringLiteral("13"));
    EXPECT_EQ(combo(dialog, "Line thickness:")->currentText(), QStringLiteral("1.4"));
    // The number box has to widen its range for a large stored limit; a spin box would otherwise
    // clamp the value, and the clamped one would be written back.
    EXPECT_EQ(limitBox(dialog)->value(), 20000);

    def.fontSize = 12;
    def.borderWidth = 2;
    FieldPropertiesDialog listed(def, kNames);
    EXPECT_EQ(combo(listed, "Font size:")->currentText(), QStringLiteral("12"));
    // Thirteen is the size of the plain list. An entry added for 12, which the list already has,
    // would make it fourteen.
    EXPECT_EQ(combo(listed, "Font size:")->count(), 13);
    EXPECT_EQ(combo(listed, "Line thickness:")->currentText(), QStringLiteral("Medium"));
    // Thin, Medium and Thick only: a width of exactly 2 is Medium and needs no entry of its own,
    // unlike the 1.4 above.
    EXPECT_EQ(combo(listed, "Line thickness:")->count(), 3);
}

// --- What the controls write ---------------------------------------------------------------------

struct EditCase {
    // Shown as the trace of a failing case.
    const char* what;
    // May be left empty, in which case the plain text field is used. The other two functions are
    // called without a check and have to be set.
    std::function<void(FieldDef&)> setup;
    // Works on the open dialog and may also check what it shows before changing it.
    std::function<void(FieldPropertiesDialog&)> act;
    // Receives the result read after act, and looks only at the members the case is about.
    std::function<void(const FieldDef&)> check;
};

// Each case sets up a definition, operates controls and checks the members that should follow. The
// cases fix the conversions between control and member: trimming, negated flags, entry text
// against stored value, and what one control does to the members of another.
TEST(FieldProperties, ControlsWriteTheirMembers)
{
    const EditCase cases[] = {
        {"a blank name keeps the old one", {}, [](FieldPropertiesDialog& d) { edit(d, "Name:")->setText(s("   ")); },
         [](const FieldDef& r) { EXPECT_EQ(r.name, QStringLiteral("Total")); }},
        {"a padded name is trimmed", {}, [](FieldPropertiesDialog& d) { edit(d, "Name:")->setText(s("  Sum 2 ")); },
         [](const FieldDef& r) { EXPECT_EQ(r.name, QStringLiteral("Sum 2")); }},
        {"the tooltip is written as typed", {},
         [](FieldPropertiesDialog& d) { edit(d, "Tooltip:")->setText(s(" tip ")); },
         [](const FieldDef& r) { EXPECT_EQ(r.tooltip, QStringLiteral(" tip ")); }},
        {"Thin", [](FieldDef& d) { d.borderWidth = 1.4; },
         [](FieldPropertiesDialog& d) { choose(combo(d, "Line thickness:"), "Thin"); },
         [](const FieldDef& r) { EXPECT_EQ(r.borderWidth, 1); }},
        {"Medium", [](FieldDef& d) { d.borderWidth = 1.4; },
         [](FieldPropertiesDialog& d) { choose(combo(d, "Line thickness:"), "Medium"); },
         [](const FieldDef& r) { EXPECT_EQ(r.borderWidth, 2); }},
        {"Thick", [](FieldDef& d) { d.borderWidth = 1.4; },
         [](FieldPropertiesDialog& d) { choose(combo(d, "Line thickness:"), "Thick"); },
         [](const FieldDef& r) { EXPECT_EQ(r.borderWidth, 3); }},
        {"Auto font size", [](FieldDef& d) { d.fontSize = 13; },
         [](FieldPropertiesDialog& d) { choose(combo(d, "Font size:"), "Auto"); },
         [](const FieldDef& r) { EXPECT_EQ(r.fontSize, 0); }},
        {"underline style", {}, [](FieldPropertiesDialog& d) { choose(combo(d, "Line style:"), "Underline"); },
         [](const FieldDef& r) { EXPECT_EQ(r.borderStyle, QStringLiteral("U")); }},
        {"hidden and not printed shows Hidden",
         [](FieldDef& d) {
             // Both flags are set but the combo box has a single choice, so Hidden wins. The case
             // only looks at the control, and still the result drops noPrint: this pair of flags
             // is written back in a simpler form even without an edit.
             d.hidden = true;
             d.noPrint = true;
         },
         [](FieldPropertiesDialog& d) { EXPECT_EQ(combo(d, "Form field:")->currentText(), QStringLiteral("Hidden")); },
         [](const FieldDef& r) {
             EXPECT_TRUE(r.hidden);
             EXPECT_FALSE(r.noPrint);
         }},
        {"visible but not printed", {},
         [](FieldPropertiesDialog& d) { choose(combo(d, "Form field:"), "Visible but doesn't print"); },
         [](const FieldDef& r) {
             // The one combo box writes both flags, so each choice has to set one and clear the
             // other.
             EXPECT_FALSE(r.hidden);
             EXPECT_TRUE(r.noPrint);
         }},
        {"no limit, so no comb",
         [](FieldDef& d) {
             d.maxLen = 8;
             d.comb = true;
         },
         [](FieldPropertiesDialog& d) {
             // The stored limit shows before the box is unticked. Unticking must write 0 and not
             // the 8 still in the number box, and it takes the comb with it, because a comb
             // divides the field by the limit.
             EXPECT_EQ(limitBox(d)->value(), 8);
             box(d, "Limit of")->setChecked(false);
         },
         [](const FieldDef& r) {
             EXPECT_EQ(r.maxLen, 0);
             EXPECT_FALSE(r.comb);
         }},
        {"a limit and its comb", {},
         [](FieldPropertiesDialog& d) {
             EXPECT_EQ(limitBox(d)->value(), 10);   // shown when there is no limit
             // Ticking the box without touching the number makes the 10 on display the real limit,
             // and the comb can then use it.
             box(d, "Limit of")->setChecked(true);
             box(d, "Comb of characters (one per box; uses the limit)")->setChecked(true);
         },
         [](const FieldDef& r) {
             EXPECT_EQ(r.maxLen, 10);
             EXPECT_TRUE(r.comb);
         }},
        {"scrolling and spelling are written negated", {},
         [](FieldPropertiesDialog& d) {
             // The boxes ask positively while the members say "do not", so an unticked box has to
             // write true.
             box(d, "Scroll long text")->setChecked(false);
             box(d, "Check spelling")->setChecked(false);
             choose(combo(d, "Alignment:"), "Center");
         },
         [](const FieldDef& r) {
             EXPECT_TRUE(r.doNotScroll);
             EXPECT_TRUE(r.doNotSpellCheck);
             EXPECT_EQ(r.alignment, 1);
         }},
        {"a blanked export value writes Yes", [](FieldDef& d) { d.type = FieldDef::CheckBox; },
         [](FieldPropertiesDialog& d) { edit(d, "Export value:")->setText(s("  ")); },
         [](const FieldDef& r) { EXPECT_EQ(r.exportValue, QStringLiteral("Yes")); }},
        {"a radio choice is trimmed", [](FieldDef& d) { d.type = FieldDef::RadioButton; },
         [](FieldPropertiesDialog& d) {
             // The choice loses its surrounding blanks on the way out, whereas the style is stored
             // as a lower-case word and not as the entry's text.
             edit(d, "Radio button choice:")->setText(s(" North "));
             choose(combo(d, "Button style:"), "Diamond");
         },
         [](const FieldDef& r) {
             EXPECT_EQ(r.exportValue, QStringLiteral("North"));
             EXPECT_EQ(r.checkStyle, QStringLiteral("diamond"));
         }},
        {"an unknown check style until another is chosen",
         [](FieldDef& d) {
             d.type = FieldDef::CheckBox;
             d.checkStyle = QStringLiteral("heart");
         },
         [](FieldPropertiesDialog& d) {
             QComboBox* style = combo(d, "Check box style:");
             // The unknown style is offered as an extra entry, so the user sees what is stored.
             // Choosing another entry replaces it.
             EXPECT_EQ(style->currentText(), QStringLiteral("heart"));
             choose(style, "Cross");
         },
         [](const FieldDef& r) { EXPECT_EQ(r.checkStyle, QStringLiteral("cross")); }},
        {"several ticked entries keep the first",
         [](FieldDef& d) {
             d.type = FieldDef::ListBox;
             d.options = {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
             // One export value short on purpose. When the list is written back, the missing one
             // is filled with the entry's own text, so "Blue" appears as the third.
             d.optionExports = {QStringLiteral("r"), QStringLiteral("g")};
         },
         [](FieldPropertiesDialog& d) {
             auto* items = row<QListWidget>(d, s("Items (tick = selected):"));
             // Blue is ticked before Green, yet Green is kept: the order in the list counts, not
             // the order of clicking.
             items->item(2)->setCheckState(Qt::Checked);
             items->item(1)->setCheckState(Qt::Checked);
         },
         [](const FieldDef& r) {
             // The value is written as the entry's text, "Green", and not as its export value "g".
             // The default value follows it.
             EXPECT_EQ(r.value, QStringLiteral("Green"));
             EXPECT_EQ(r.defaultValue, QStringLiteral("Green"));
             EXPECT_EQ(r.options, (QList<QString>{"Red", "Green", "Blue"}));
             EXPECT_EQ(r.optionExports, (QList<QString>{"r", "g", "Blue"}));
         }},
        {"a value naming an export value ticks its entry",
         [](FieldDef& d) {
             d.type = FieldDef::ComboBox;
             d.options = {QStringLiteral("One"), QStringLiteral("Two")};
             d.optionExports = {QStringLiteral("1"), QStringLiteral("2")};
             d.value = QStringLiteral("2");
         },
         [](FieldPropertiesDialog& d) {
             auto* items = row<QListWidget>(d, s("Items (tick = selected):"));
             // The stored "2" matches the export value of the second entry, not its text, and
             // still has to tick that entry.
             EXPECT_EQ(items->item(0)->checkState(), Qt::Unchecked);
             EXPECT_EQ(items->item(1)->checkState(), Qt::Checked);
             // Moving an entry counts as a change: the list is written from the entries.
             items->setCurrentRow(1);
             // The first click moves "Two" from row 1 to row 0 and the selection goes with it, so
             // the second click acts on the same entry at the top and must change nothing.
             titled<QPushButton>(d, s("Up"))->click();
             titled<QPushButton>(d, s("Up"))->click();   // already first: stays
         },
         [](const FieldDef& r) {
             EXPECT_EQ(r.options, (QList<QString>{"Two", "One"}));
             // The export values travel with their entries, and the tick does too, which is why
             // the value now reads "Two".
             EXPECT_EQ(r.optionExports, (QList<QString>{"2", "1"}));
             EXPECT_EQ(r.value, QStringLiteral("Two"));
         }},
        {"every value of a multiple selection is ticked; the first is kept",
         [](FieldDef& d) {
             d.type = FieldDef::ListBox;
             d.options = {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
             d.value = QStringLiteral("Green") + FormScripts::kListSeparator + QStringLiteral("Blue");
         },
         [](FieldPropertiesDialog& d) {
             auto* items = row<QListWidget>(d, s("Items (tick = selected):"));
             // Only the entries named in the joined value may be ticked when it is loaded; Red is
             // not one of them.
             EXPECT_EQ(items->item(0)->checkState(), Qt::Unchecked);
             EXPECT_EQ(items->item(1)->checkState(), Qt::Checked);
             EXPECT_EQ(items->item(2)->checkState(), Qt::Checked);
             // Red is above the two ticked entries, so it becomes the first and the only value
             // that is kept.
             items->item(0)->setCheckState(Qt::Checked);
         },
         [](const FieldDef& r) {
             EXPECT_EQ(r.value, QStringLiteral("Red"));
             EXPECT_EQ(r.defaultValue, QStringLiteral("Red"));
         }},
        {"added items, deleted and moved",
         [](FieldDef& d) {
             d.type = FieldDef::ComboBox;
             d.options = {QStringLiteral("Item 1")};
         },
         [](FieldPropertiesDialog& d) {
             // Starting from "Item 1", the steps give Item 1, Apples, Pears after adding, then
             // Apples, Item 1, Pears after Down, and Apples, Item 1 after Delete. The blanks
             // around "Apples" are trimmed.
             edit(d, "Item:")->setText(s("  Apples "));
             titled<QPushButton>(d, s("Add"))->click();
             // Adding clears the entry box, so the next item can be typed at once and a second
             // click does not add the same text again.
             EXPECT_TRUE(edit(d, "Item:")->text().isEmpty());
             edit(d, "Item:")->setText(s("Pears"));
             edit(d, "Export value:")->setText(s(" P "));
             titled<QPushButton>(d, s("Add"))->click();
             edit(d, "Item:")->setText(s("   "));
             edit(d, "Export value:")->setText(s("blank"));
             titled<QPushButton>(d, s("Add"))->click();   // only blanks: not added
             auto* items = row<QListWidget>(d, s("Items (tick = selected):"));
             items->setCurrentRow(0);
             titled<QPushButton>(d, s("Down"))->click();
             // The selection follows the moved entry, so repeated clicks on Down keep moving the
             // same one.
             EXPECT_EQ(items->currentRow(), 1);
             items->setCurrentRow(2);
             titled<QPushButton>(d, s("Delete"))->click();
         },
         [](const FieldDef& r) {
             EXPECT_EQ(r.options, (QList<QString>{"Apples", "Item 1"}));
             // Both entries have no export value of their own, so their texts are used; the "P"
             // went away with Pears.
             EXPECT_EQ(r.optionExports, (QList<QString>{"Apples", "Item 1"}));
             // Nothing was ticked, so adding and moving entries must not select one.
             EXPECT_TRUE(r.value.isEmpty());
             EXPECT_TRUE(r.defaultValue.isEmpty());
         }},
        {"a button's label and action", [](FieldDef& d) { d.type = FieldDef::PushButton; },
         [](FieldPropertiesDialog& d) {
             // Unlike names and export values, a label keeps its trailing blank.
             edit(d, "Label:")->setText(s("Clear "));
             choose(combo(d, "When clicked:"), "Reset the form");
         },
         [](const FieldDef& r) {
             EXPECT_EQ(r.label, QStringLiteral("Clear "));
             EXPECT_EQ(r.action, QStringLiteral("reset"));
         }},
        {"barcode settings",
         [](FieldDef& d) {
             d.kind = QStringLiteral("barcode");
             // The stored list names the field itself. "Total" cannot appear in the dialog's list,
             // so it is gone once the list is written again.
             d.barcodeFields = {QStringLiteral("Total"), QStringLiteral("B")};
         },
         [](FieldPropertiesDialog& d) {
             auto* fields = d.findChild<QListWidget*>();
             // Never the field itself.
             EXPECT_EQ(listItems(fields), (QStringList{"A", "B", "Other"}));
             // "B" was stored and has to be ticked on loading; together with the Other ticked
             // next, it makes up the expected result.
             EXPECT_EQ(fields->item(1)->checkState(), Qt::Checked);
             fields->item(2)->setCheckState(Qt::Checked);
             choose(combo(d, "Symbology:"), "Data Matrix");
             choose(combo(d, "Between values:"), "Comma");
         },
         [](const FieldDef& r) {
             EXPECT_EQ(r.barcodeFields, (QList<QString>{"B", "Other"}));
             // The entry reads "Data Matrix" with a blank, but the stored name has none.
             EXPECT_EQ(r.barcode, QStringLiteral("DataMatrix"));
             EXPECT_EQ(r.barcodeSep, QStringLiteral(","));
         }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        FieldDef def = textDef();
        // Calling an empty std::function throws, so cases without a setup have to skip it.
        if (c.setup)
            c.setup(def);
        FieldPropertiesDialog dialog(def, kNames);
        c.act(dialog);
        c.check(dialog.result());
    }
}

// A colour button carries the colour's name as its text and a swatch as its icon. The test finds
// the border's button by its red, presses the "No color" beside it and expects text, member and
// swatch to follow.
TEST(FieldProperties, ColorButtonsShowTheColorAndNoColor)
{
    FieldDef def = textDef();
    def.borderColor = QColor(255, 0, 0);
    FieldPropertiesDialog dialog(def, kNames);
    // The pointer is kept because the button's text is about to change, and a later search for
    // "#ff0000" would no longer find it.
    QPushButton* border = titled<QPushButton>(dialog, QStringLiteral("#ff0000"));
    ASSERT_NE(border, nullptr);
    EXPECT_FALSE(border->icon().isNull());
    EXPECT_NE(titled<QPushButton>(dialog, QStringLiteral("#000000")), nullptr);   // the text colour
    // Border and fill have "No color"; the text colour has none. The fill shows "None".
    int noColor = 0;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        noColor += button->text() == QLatin1String("No color") ? 1 : 0;
    EXPECT_EQ(noColor, 2);
    EXPECT_NE(titled<QPushButton>(dialog, QStringLiteral("None")), nullptr);

    // "No color" of the border row: the button beside the border's colour button.
    QWidget* borderRow = border->parentWidget();
    // The search stays within the border's row; pressing the fill's "No color" as well would hide
    // a button wired to the wrong colour.
    for (QPushButton* button : borderRow->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("No color"))
            button->click();
    }
    EXPECT_EQ(border->text(), QStringLiteral("None"));
    EXPECT_FALSE(dialog.result().borderColor.isValid());
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    // Saving fails for an empty pixmap, so this also checks that the swatch for no colour has
    // something drawn in it.
    EXPECT_TRUE(border->icon().pixmap(18, 18).save(QStringLiteral(QM_TEST_OUTPUT "/fieldprops-swatch-none.png")));
}

// --- Format, Validate and Calculate ---------------------------------------------------------------

struct FormatCase {
    const char* what;
    std::function<void(FieldPropertiesDialog&)> act;
    // The exact scripts expected in the result. An empty string means that the earlier script must
    // have been removed.
    const char* format;
    const char* keystroke;
};

// Each case starts from a field with time scripts, so leaving either old script in place fails the
// comparison. The expected strings are written out in full instead of being built with
// FormScripts, which checks the script texts themselves.
TEST(FieldProperties, EachCategoryWritesItsScripts)
{
    const FormatCase cases[] = {
        {"number",
         [](FieldPropertiesDialog& d) {
             // Only the currency is set; the other arguments show the start values of the number
             // page: two decimals, first separator style, first negative style and the symbol in
             // front.
             choose(combo(d, "Format category:"), "Number");
             row<QLineEdit>(d, s("Currency symbol:"))->setText(s("$"));
         },
         R"(AFNumber_Format(2, 0, 0, 0, "$", true);)", R"(AFNumber_Keystroke(2, 0, 0, 0, "$", true);)"},
        {"number with its settings",
         [](FieldPropertiesDialog& d) {
             choose(combo(d, "Format category:"), "Number");
             row<QSpinBox>(d, s("Decimal places:"))->setValue(0);
             // The combo boxes write their index: "1.234,56" gives the 2 and "Red parentheses" the
             // 3. The leading blank in " kr" is part of the symbol and must not be trimmed.
             choose(combo(d, "Separator style:"), "1.234,56");
             choose(combo(d, "Negative numbers:"), "Red parentheses");
             row<QLineEdit>(d, s("Currency symbol:"))->setText(s(" kr"));
             box(d, "Symbol before the number")->setChecked(false);
         },
         R"(AFNumber_Format(0, 2, 3, 0, " kr", false);)", R"(AFNumber_Keystroke(0, 2, 3, 0, " kr", false);)"},
        {"percentage from the untouched number page",
         [](FieldPropertiesDialog& d) { choose(combo(d, "Format category:"), "Percentage"); }, "AFPercent_Format(2, 0);",
         "AFPercent_Keystroke(2, 0);"},
        {"percentage from the number page",
         [](FieldPropertiesDialog& d) {
             // The number controls are set while the category is still Time. Percentage reads the
             // same decimals and separator controls, hence the two ones in its script; it has no
             // use for the currency or the negative style.
             row<QSpinBox>(d, s("Decimal places:"))->setValue(1);
             choose(combo(d, "Separator style:"), "1234.56");
             choose(combo(d, "Format category:"), "Percentage");
         },
         "AFPercent_Format(1, 1);", "AFPercent_Keystroke(1, 1);"},
        {"date",
         [](FieldPropertiesDialog& d) {
             choose(combo(d, "Format category:"), "Date");
             combo(d, "Date pattern:")->setCurrentText(s("yyyy-mm-dd"));
         },
         R"(AFDate_FormatEx("yyyy-mm-dd");)", R"(AFDate_KeystrokeEx("yyyy-mm-dd");)"},
        {"time",
         [](FieldPropertiesDialog& d) {
             choose(combo(d, "Format category:"), "Time");
             combo(d, "Time pattern:")->setCurrentText(s("HH:MM"));
         },
         R"(AFTime_FormatEx("HH:MM");)", R"(AFTime_KeystrokeEx("HH:MM");)"},
        {"special",
         [](FieldPropertiesDialog& d) {
             choose(combo(d, "Format category:"), "Special");
             // The entry's index is the script's argument, so the phone number gives 2.
             choose(combo(d, "Special:"), "Phone number");
         },
         "AFSpecial_Format(2);", "AFSpecial_Keystroke(2);"},
        {"mask",
         [](FieldPropertiesDialog& d) {
             choose(combo(d, "Format category:"), "Mask (Special: arbitrary)");
             // A mask restricts typing only: it writes a keystroke script and leaves the format
             // script empty.
             row<QLineEdit>(d, s("Mask:"))->setText(s("999-AAA"));
         },
         "", R"(AFSpecial_KeystrokeEx("999-AAA");)"},
        {"an empty mask writes nothing",
         [](FieldPropertiesDialog& d) { choose(combo(d, "Format category:"), "Mask (Special: arbitrary)"); }, "", ""},
        {"none", [](FieldPropertiesDialog& d) { choose(combo(d, "Format category:"), "None"); }, "", ""},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        FieldDef def = textDef();
        // Replaced in each case, also by "None" and by a mask without text, where both scripts
        // have to end up empty.
        def.format = FormScripts::timeFormat(QStringLiteral("h:MM tt"));
        def.keystroke = FormScripts::timeKeystroke(QStringLiteral("h:MM tt"));
        FieldPropertiesDialog dialog(def, kNames);
        c.act(dialog);
        const FieldDef r = dialog.result();
        EXPECT_EQ(r.format, s(c.format));
        EXPECT_EQ(r.keystroke, s(c.keystroke));
        // Choosing Date also turns the plain text field into a date field; the other categories
        // leave the kind empty. The QByteArray makes this a comparison of texts, where two const
        // char* would compare addresses.
        EXPECT_EQ(r.kind, QLatin1String(QByteArray(c.what) == "date" ? "date" : ""));
    }
}

// The stored scripts and kind, then what the controls must show after loading them. The number
// columns are checked in each case, including those of other categories.
struct LoadCase {
    const char* format;
    const char* keystroke;
    const char* kind;
    const char* category;
    // Number page: decimals, separator index, negative index, currency, symbol before.
    int decimals;
    // An index outside the list is pulled to its nearest end: a stored 7 shows the last entry, 3.
    int sep;
    // Limited in the same way, so a stored -1 shows entry 0.
    int neg;
    const char* currency;
    bool prepend;
    const char* other;   // the date or time pattern, the mask or the special entry shown
};

// Covers loading only; nothing is edited or written. The cases show which script is read when both
// exist, how missing, unreadable and out-of-range arguments are treated, and what happens to
// scripts that are not recognised.
TEST(FieldProperties, StoredScriptsLoadIntoTheControls)
{
    // A missing argument and an unreadable one differ: AFNumber_Format() keeps the start value of
    // 2 decimals, while "x" is read as 0, as is a separator too large for an integer. Twelve
    // decimals are cut to 10. Where both scripts exist, the format script decides, so the percent
    // keystroke beside a number format is ignored.
    const LoadCase cases[] = {
        // Rule 1, the keystroke script read when there is no format script.
        {"", R"(AFNumber_Keystroke(1, 7, -1, 0, "€");)", "", "Number", 1, 3, 0, "€", true, ""},
        {R"(AFNumber_Format(12, 1, 2, 0, "$", false);)", "AFPercent_Keystroke(1, 1);", "", "Number", 10, 1, 2, "$",
         false, ""},
        {R"(AFNumber_Format(x, 99999999999, 1, 0, "", maybe);)", "", "", "Number", 0, 0, 1, "", true, ""},
        {"AFNumber_Format();", "", "", "Number", 2, 0, 0, "", true, ""},
        // Rule 2: the other Number controls keep their start values.
        {"AFPercent_Format(3, 2);", "", "", "Percentage", 3, 2, 0, "", true, ""},
        // Rules 3 and 4: the first argument, whatever it holds.
        {"AFDate_FormatEx(5);", "", "", "Date", 2, 0, 0, "", true, "5"},
        {"AFDate_FormatEx();", "", "", "Date", 2, 0, 0, "", true, "mm/dd/yyyy"},
        {"AFTime_Format(1);", "", "", "Time", 2, 0, 0, "", true, "1"},
        {"AFTime_FormatEx();", "", "", "Time", 2, 0, 0, "", true, "h:MM tt"},
        // Rules 5 and 6.
        {"", R"(AFSpecial_KeystrokeEx("99-AA");)", "", "Mask (Special: arbitrary)", 2, 0, 0, "", true, "99-AA"},
        {"AFSpecial_Format(9);", "", "", "Special", 2, 0, 0, "", true, "Social Security number"},
        {"AFSpecial_Keystroke(-2);", "", "", "Special", 2, 0, 0, "", true, "ZIP code"},
        // Rule 7.
        {"custom();", "", "date", "Date", 2, 0, 0, "", true, "mm/dd/yyyy"},
        {"custom();", "", "", "None", 2, 0, 0, "", true, ""},
        {"", "", "", "None", 2, 0, 0, "", true, ""},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " / " + c.keystroke);
        FieldDef def = textDef();
        def.format = s(c.format);
        def.keystroke = s(c.keystroke);
        def.kind = s(c.kind);
        FieldPropertiesDialog dialog(def, kNames);
        EXPECT_EQ(combo(dialog, "Format category:")->currentText(), s(c.category));
        // The number controls exist whichever category is shown, so a script of another category
        // must leave them at 2, 0, 0, no currency and the symbol in front. Percentage is the
        // exception, because it loads its decimals and separator into them.
        EXPECT_EQ(row<QSpinBox>(dialog, s("Decimal places:"))->value(), c.decimals);
        EXPECT_EQ(combo(dialog, "Separator style:")->currentIndex(), c.sep);
        EXPECT_EQ(combo(dialog, "Negative numbers:")->currentIndex(), c.neg);
        EXPECT_EQ(row<QLineEdit>(dialog, s("Currency symbol:"))->text(), s(c.currency));
        EXPECT_EQ(box(dialog, "Symbol before the number")->isChecked(), c.prepend);
        const QString category = s(c.category);
        // Stays empty for Number, Percentage and None, which have no further control. A null
        // QString compares equal to the empty text in the table.
        QString other;
        if (category == QLatin1String("Date"))
            other = combo(dialog, "Date pattern:")->currentText();
        else if (category == QLatin1String("Time"))
            other = combo(dialog, "Time pattern:")->currentText();
        else if (category.startsWith(QLatin1String("Mask")))
            other = row<QLineEdit>(dialog, s("Mask:"))->text();
        else if (category == QLatin1String("Special"))
            other = combo(dialog, "Special:")->currentText();
        EXPECT_EQ(other, s(c.other));
    }
}

// Three matters beside the plain conversions: how the category changes the field's kind, how an
// argument that is no string is written back, and how special characters in a currency are escaped
// and read again.
TEST(FieldProperties, FormatKindsAndOddTexts)
{
    // A date field switched to Number loses its kind; a text field switched to Date gains it.
    FieldDef date = textDef();
    date.kind = QStringLiteral("date");
    date.format = FormScripts::dateFormat(QStringLiteral("mm/dd/yyyy"));
    FieldPropertiesDialog toNumber(date, kNames);
    choose(combo(toNumber, "Format category:"), "Number");
    EXPECT_TRUE(toNumber.result().kind.isEmpty());
    FieldDef toDate = textDef();
    FieldPropertiesDialog dated(toDate, kNames);
    choose(combo(dated, "Format category:"), "Date");
    EXPECT_EQ(dated.result().kind, QStringLiteral("date"));
    FieldDef otherKind = textDef();
    otherKind.kind = QStringLiteral("custom");   // kinds other than "date" are left alone
    FieldPropertiesDialog kept(otherKind, kNames);
    choose(combo(kept, "Format category:"), "Date");
    // Going through Date and on to Time passes both the step that would set the kind and the one
    // that would clear it; "custom" must survive them.
    choose(combo(kept, "Format category:"), "Time");
    EXPECT_EQ(kept.result().kind, QStringLiteral("custom"));

    // A date script whose argument is no pattern is written back inside the date call.
    FieldDef odd = textDef();
    odd.format = QStringLiteral("AFDate_FormatEx(5);");
    FieldPropertiesDialog oddDialog(odd, kNames);
    // Nothing was edited, yet the script changes: a recognised script is written again from the
    // controls, where the 5 has become the text "5". It also makes this a date field, although the
    // stored kind was empty.
    EXPECT_EQ(oddDialog.result().format, QStringLiteral(R"(AFDate_FormatEx("5");)"));
    EXPECT_EQ(oddDialog.result().kind, QStringLiteral("date"));

    // A currency with a quote, a backslash and line breaks is escaped and loads back unchanged.
    const QString currency = s("a\"b\\c\nd\re") + QChar(0x2028) + QChar(0x2029);
    FieldPropertiesDialog write(textDef(), kNames);
    choose(combo(write, "Format category:"), "Number");
    row<QLineEdit>(write, s("Currency symbol:"))->setText(currency);
    const FieldDef written = write.result();
    // In the raw string the backslashes are literal characters, so this is the escaped script text
    // and not the currency itself.
    EXPECT_EQ(written.format, s(R"(AFNumber_Format(2, 0, 0, 0, "a\"b\\c\nd\re\u2028\u2029", true);)"));
    FieldPropertiesDialog reread(written, kNames);
    EXPECT_EQ(row<QLineEdit>(reread, s("Currency symbol:"))->text(), currency);
    // Loading the written definition and writing it once more must give the same text; escaping
    // twice would add backslashes each time.
    EXPECT_EQ(dump(reread.result()), dump(written));
}

// Scripts the dialog cannot express as settings show as "None", an unticked range or a note. That
// display must not be mistaken for a choice: the script is kept until the user changes a control
// of its own tab.
TEST(FieldProperties, ScriptsNoSettingDescribesStayUntilReplaced)
{
    FieldDef def = textDef();
    def.format = QStringLiteral("custom_format();");
    def.keystroke = QStringLiteral("custom_keys();");
    def.validate = QStringLiteral("custom_check();");
    def.calculate = QStringLiteral("custom_sum();");

    // Renaming only: every script stays.
    FieldPropertiesDialog rename(def, kNames);
    EXPECT_EQ(combo(rename, "Format category:")->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(box(rename, "Value must be at least")->isChecked());
    EXPECT_NE(titled<QLabel>(rename, s("This field has a custom calculation script, which Quillmar doesn't run.")),
              nullptr);
    // An edit on another tab, so that the dialog does have something to write while the scripts
    // stay.
    edit(rename, "Name:")->setText(QStringLiteral("Renamed"));
    FieldDef kept = def;
    kept.name = QStringLiteral("Renamed");
    EXPECT_EQ(dump(rename.result()), dump(kept));

    // Choosing a category (None too, after another), ticking a range box or choosing a
    // calculation replaces them.
    FieldPropertiesDialog replace(def, kNames);
    // "None" is already the current entry, and choosing it directly would signal no change. The
    // detour through Special makes it a real choice, after which both scripts must be gone.
    choose(combo(replace, "Format category:"), "Special");
    choose(combo(replace, "Format category:"), "None");
    box(replace, "Value must be at most")->setChecked(true);
    // The number boxes come in the order minimum, maximum, so index 1 belongs to the box ticked
    // above.
    replace.findChildren<QDoubleSpinBox*>().at(1)->setValue(100);
    choose(combo(replace, "The value is:"), "Maximum of");
    // The last list in the dialog is that of the Calculate tab, and its row 0 is "A".
    replace.findChildren<QListWidget*>().last()->item(0)->setCheckState(Qt::Checked);
    const FieldDef r = replace.result();
    EXPECT_TRUE(r.format.isEmpty());
    EXPECT_TRUE(r.keystroke.isEmpty());
    // The custom check is replaced as a whole. The unticked lower limit is written as false with
    // the 0 its number box shows.
    EXPECT_EQ(r.validate, QStringLiteral("AFRange_Validate(false, 0, true, 100);"));
    EXPECT_EQ(r.calculate, QStringLiteral(R"(AFSimple_Calculate("MAX", new Array ("A"));)"));

    // A custom date script on a date field stays too, until a setting of the page is changed.
    FieldDef date = def;
    date.kind = QStringLiteral("date");
    FieldPropertiesDialog untouchedDate(date, kNames);
    // A date field shows the Date category without any choice having been made, so the category
    // alone is no reason to replace the script.
    EXPECT_EQ(untouchedDate.result().format, def.format);
    FieldPropertiesDialog patterned(date, kNames);
    combo(patterned, "Date pattern:")->setCurrentText(QStringLiteral("d-mmm-yyyy"));
    EXPECT_EQ(patterned.result().format, QStringLiteral(R"(AFDate_FormatEx("d-mmm-yyyy");)"));
}

// A calculation another program wrote in its simplified notation ("A + B" between markers, then the
// script made from it) is not computed here: the tab says so and asks for a standard calculation.
TEST(FieldProperties, CalculationNotesTellWhatIsNotComputed)
{
    const QString custom = s("This field has a custom calculation script, which Quillmar doesn't run.");
    const QString simplified = s("This field's calculation is written in simplified field notation, which Quillmar "
                                 "doesn't compute. Choose a standard calculation above so that the field is calculated.");
    struct Case {
        const char* stored;
        // Empty when neither note may appear.
        QString note;
    };
    const Case cases[] = {
        {R"(/** BVCALC A + B EVCALC **/ event.value = AFMakeNumber(getField("A").value) + AFMakeNumber(getField("B").value);)",
         simplified},
        {"event.value = this.getField('A').value * 2;", custom},
        {R"(AFSimple_Calculate("SUM", new Array ("A", "B"));)", QString()},
        {"", QString()},
    };
    // Both notes are looked up in each case, so a wrong note beside the right one fails as well.
    // With an empty expected note, neither comparison holds and both labels have to be absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        FieldDef def = textDef();
        def.calculate = s(c.stored);
        FieldPropertiesDialog dialog(def, kNames);
        for (const QString& note : {custom, simplified})
            EXPECT_EQ(titled<QLabel>(dialog, note) != nullptr, note == c.note) << note.toStdString();
        EXPECT_EQ(dialog.result().calculate, def.calculate);
    }
}

// Loads a stored range script into the two ticks and two numbers and writes it back unedited. A
// recognised script is written anew from the controls, so odd arguments come out in a regular
// form.
TEST(FieldProperties, RangeChecks)
{
    struct Case {
        const char* stored;
        bool min;
        double minValue;
        bool max;
        double maxValue;
        // Empty when neither limit is ticked: a range without limits checks nothing, and so its
        // script is removed.
        const char* written;
    };
    // The unreadable "abc" becomes 0, and the arguments after it are missing and count as false
    // and 0. The 1e15 is cut to 1e12, the number box's limit, and written in full digits, not with
    // an exponent. "TRUE" and 1 tick nothing, although their numbers still load.
    const Case cases[] = {
        {"AFRange_Validate(true, 0.5, true, 100);", true, 0.5, true, 100, "AFRange_Validate(true, 0.5, true, 100);"},
        {"AFRange_Validate(false, 3, true, -2.25);", false, 3, true, -2.25, "AFRange_Validate(false, 3, true, -2.25);"},
        {"AFRange_Validate(true, abc);", true, 0, false, 0, "AFRange_Validate(true, 0, false, 0);"},
        {"AFRange_Validate(TRUE, 1, 1, 2);", false, 1, false, 2, ""},   // only "true" ticks
        {"AFRange_Validate(true, 1e15, true, -1e15);", true, 1e12, true, -1e12,
         "AFRange_Validate(true, 1000000000000, true, -1000000000000);"},
        {"", false, 0, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        FieldDef def = textDef();
        def.validate = s(c.stored);
        FieldPropertiesDialog dialog(def, kNames);
        const QList<QDoubleSpinBox*> numbers = dialog.findChildren<QDoubleSpinBox*>();
        // An ASSERT, because at() below would abort on a shorter list.
        ASSERT_EQ(numbers.size(), 2);
        EXPECT_EQ(box(dialog, "Value must be at least")->isChecked(), c.min);
        EXPECT_DOUBLE_EQ(numbers.at(0)->value(), c.minValue);
        EXPECT_EQ(box(dialog, "Value must be at most")->isChecked(), c.max);
        EXPECT_DOUBLE_EQ(numbers.at(1)->value(), c.maxValue);
        EXPECT_EQ(dialog.result().validate, s(c.written));
    }
}

// Covers the operation and the ticked fields of the Calculate tab, from loading a script to
// writing one. An operation needs at least one field to be written, and the fields are written in
// list order, whatever order they were stored or ticked in.
TEST(FieldProperties, Calculations)
{
    struct Case {
        const char* what;
        QString stored;
        // Empty for cases that only load the script and write it back.
        std::function<void(FieldPropertiesDialog&)> act;
        QString written;
    };
    // The last list in the dialog is the one with the fields to calculate from. The cases capture
    // this lambda by reference, so it has to be declared before them and outlive them.
    const auto fields = [](FieldPropertiesDialog& d) { return d.findChildren<QListWidget*>().last(); };
    // In the untouched cases the field's own name is dropped from the stored fields: {"Total",
    // "Other"} leaves Other, and {"Total"} alone leaves nothing, so the script goes. A custom
    // script is kept while "Not calculated" merely shows, but is lost as soon as an operation is
    // chosen, even one without fields.
    const Case cases[] = {
        {"an operation without fields removes the script", FormScripts::simpleCalculate("SUM", {"A"}),
         [&](FieldPropertiesDialog& d) { fields(d)->item(0)->setCheckState(Qt::Unchecked); }, QString()},
        {"a lower-case operation is written upper-case", QStringLiteral(R"(AFSimple_Calculate("avg", new Array ("B", "A"));)"),
         [](FieldPropertiesDialog& d) { EXPECT_EQ(combo(d, "The value is:")->currentText(), QStringLiteral("Average of")); },
         FormScripts::simpleCalculate("AVG", {"A", "B"})},
        {"the field itself loses its place", FormScripts::simpleCalculate("PRD", {"Total", "Other"}), {},
         FormScripts::simpleCalculate("PRD", {"Other"})},
        {"the field alone: removed", FormScripts::simpleCalculate("MIN", {"Total"}), {}, QString()},
        {"a custom script survives Not calculated", QStringLiteral("custom();"), {}, QStringLiteral("custom();")},
        {"a custom script goes with an operation that has no fields", QStringLiteral("custom();"),
         [](FieldPropertiesDialog& d) { choose(combo(d, "The value is:"), "Sum (+) of"); }, QString()},
        {"Not calculated removes a simple calculation", FormScripts::simpleCalculate("SUM", {"A"}),
         [](FieldPropertiesDialog& d) { choose(combo(d, "The value is:"), "Not calculated"); }, QString()},
        {"a new calculation", QString(),
         [&](FieldPropertiesDialog& d) {
             choose(combo(d, "The value is:"), "Product (x) of");
             // Other is ticked before B, and the script still names B first.
             fields(d)->item(2)->setCheckState(Qt::Checked);
             fields(d)->item(1)->setCheckState(Qt::Checked);
         },
         FormScripts::simpleCalculate("PRD", {"B", "Other"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FieldDef def = textDef();
        def.calculate = c.stored;
        FieldPropertiesDialog dialog(def, kNames);
        EXPECT_EQ(listItems(fields(dialog)), (QStringList{"A", "B", "Other"}));
        if (c.act)
            c.act(dialog);
        EXPECT_EQ(dialog.result().calculate, c.written);
    }
}

// --- Applying in the window ----------------------------------------------------------------------

QByteArray pdfText(const char* name, int row)
{
    // PDF coordinates grow upwards, so later rows get smaller values: row 0 spans 700 to 720 and
    // row 2 spans 620 to 640. The fields are 20 high and 40 apart and do not overlap.
    const int top = 700 - 40 * row;
    return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /DA (/Helv 10 Tf 0 g) /F 4 /Rect [50 "
           + QByteArray::number(top) + " 200 " + QByteArray::number(top + 20) + "] >>";
}

// Adds a two-page form and two lookups to the window fixture. The tests drive the window and then
// ask the engine for the definitions, so they check what reached the document and not what a
// dialog held.
class FieldPropertiesWindow : public DocumentWindowTest {
protected:
    DocumentTab* openForm()
    {
        Fixture::Doc doc = Fixture::numberedPages(2);
        doc.pages[0].annots = {pdfText("A", 0), pdfText("B", 1), pdfText("Total", 2)};
        // One field is on the second page, so that the name check can be tested across pages.
        doc.pages[1].annots = {pdfText("Other", 0)};
        DocumentTab* tab = openTab(doc);
        // Runs the toolbar command before a test touches the fields, so each test starts from the
        // same state of the window.
        command("prepare.toolbar");
        return tab;
    }
    // Reads the definitions from the engine again on each call, so the result reflects the latest
    // apply, undo or redo. A missing field is reported and an empty definition returned, because a
    // fatal assertion cannot be used in a function that returns a value.
    FieldDef defNamed(DocumentTab* tab, const QString& name, int page = 0)
    {
        for (const FieldDef& d : window().engine->fieldDefs(tab->doc.id, page)) {
            if (d.name == name)
                return d;
        }
        ADD_FAILURE() << "no field " << name.toStdString();
        return FieldDef();
    }
    // The name of the one selected field. Other situations give a text in angle brackets, which
    // shows up in the failure message and matches none of the names used here.
    QString selectedName(DocumentTab* tab)
    {
        const QList<std::pair<int, int>> sel = tab->view->selectedFields();
        if (sel.size() != 1)
            return QStringLiteral("<%1 selected>").arg(sel.size());
        const FormField* field = tab->view->findField(sel.first().first, sel.first().second);
        return field ? field->name : QStringLiteral("<gone>");
    }
};

// Changes several members at once and expects one undo step, not one for each member. The field is
// looked up by its new name after applying and by its old one after undoing, so the rename is
// checked along the way.
TEST_F(FieldPropertiesWindow, ApplyingIsOneUndoableStepAndSelectsTheField)
{
    MainWindow& w = window();
    DocumentTab* tab = openForm();
    const FieldDef before = defNamed(tab, QStringLiteral("Total"));
    FieldDef changed = before;
    changed.name = QStringLiteral("Sum");
    changed.tooltip = QStringLiteral("The sum of A and B");
    changed.calculate = FormScripts::simpleCalculate(QStringLiteral("SUM"), {QStringLiteral("A"), QStringLiteral("B")});
    changed.format = FormScripts::numberFormat(2, 0, 0, QStringLiteral("$"), true);
    changed.keystroke = FormScripts::numberKeystroke(2, 0, 0, QStringLiteral("$"), true);
    changed.borderColor = QColor(0, 0, 255);
    w.applyFieldDef(tab, changed);
    // An ASSERT, since the next line reads the text of step 0.
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->text(0), QStringLiteral("Change field properties"));
    const FieldDef after = defNamed(tab, QStringLiteral("Sum"));
    EXPECT_EQ(after.tooltip, changed.tooltip);
    EXPECT_EQ(after.calculate, changed.calculate);
    EXPECT_EQ(after.format, changed.format);
    EXPECT_EQ(after.borderColor.name(), QStringLiteral("#0000ff"));
    // The selection has to find the field again under its new name after the document changed.
    EXPECT_EQ(selectedName(tab), QStringLiteral("Sum"));

    tab->undoStack->undo();
    // Undo must bring back the name, the tooltip and the missing calculation together.
    const FieldDef undone = defNamed(tab, QStringLiteral("Total"));
    EXPECT_EQ(undone.tooltip, before.tooltip);
    EXPECT_TRUE(undone.calculate.isEmpty());
    tab->undoStack->redo();
    EXPECT_EQ(defNamed(tab, QStringLiteral("Sum")).tooltip, changed.tooltip);

    // Its own name again is no clash.
    FieldDef same = defNamed(tab, QStringLiteral("Sum"));
    same.tooltip = QStringLiteral("again");
    // notes() runs the function and returns the messages shown meanwhile. The name check has to
    // leave out the field being edited; otherwise a change to its tooltip alone would be refused.
    EXPECT_EQ(notes([&] { w.applyFieldDef(tab, same); }).find("Another field"), std::string::npos);
    EXPECT_EQ(tab->undoStack->count(), 2);
}

// A name another field holds is refused with a message, and the other changes in the same
// definition are refused with it.
TEST_F(FieldPropertiesWindow, AnotherFieldsNameIsRefused)
{
    MainWindow& w = window();
    DocumentTab* tab = openForm();
    for (const char* taken : {"A", "Other"}) {   // on this page and on another
        SCOPED_TRACE(taken);
        // Read afresh for each name, so the second round does not start from the changed copy of
        // the first.
        FieldDef def = defNamed(tab, QStringLiteral("Total"));
        def.name = QLatin1String(taken);
        def.tooltip = QStringLiteral("dropped");
        const std::string said = notes([&] { w.applyFieldDef(tab, def); });
        EXPECT_NE(said.find(QStringLiteral("Another field is already called “%1”. Fields with the same name always "
                                           "share one value, so choose a different name.")
                                .arg(QLatin1String(taken))
                                .toStdString()),
                  std::string::npos)
            << said;
        EXPECT_EQ(tab->undoStack->count(), 0);
        // The tooltip was changed together with the name; finding it empty shows that nothing was
        // applied in part.
        EXPECT_TRUE(defNamed(tab, QStringLiteral("Total")).tooltip.isEmpty());
    }
}

// Tries both ways to the dialog, the command for the selected field and the view's request for a
// given widget, and then cancels a dialog that is really open.
TEST_F(FieldPropertiesWindow, TheCommandAndTheViewOpenTheDialogAndCancelChangesNothing)
{
    MainWindow& w = window();
    DocumentTab* tab = openForm();
    // The widget number within page 0, which the selection, the view's signal and the window's
    // method take together with the page.
    const int total = defNamed(tab, QStringLiteral("Total")).widget;

    // Without a selection the command does nothing.
    tab->view->selectFields({});
    command("prepare.properties");
    EXPECT_EQ(tab->undoStack->count(), 0);

    // In test mode the dialog is taken as it stands: one step that keeps the field as it was.
    tab->view->selectFields({{0, total}});
    command("prepare.properties");
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->text(0), QStringLiteral("Change field properties"));
    EXPECT_EQ(selectedName(tab), QStringLiteral("Total"));
    emit tab->view->fieldPropertiesRequested(0, total);
    // The request names the field itself, and accepting the dialog adds a second step in the same
    // way as the command did.
    EXPECT_EQ(tab->undoStack->count(), 2);
    emit tab->view->fieldPropertiesRequested(0, 99);   // no such widget: no dialog
    EXPECT_EQ(tab->undoStack->count(), 2);

    // A person's Cancel: the document and the undo stack stay as they were.
    const QString before = dump(defNamed(tab, QStringLiteral("Total")));
    // With test mode off, the dialog opens and waits for an answer, so something has to close it
    // from within its own event loop.
    Platform::setTestMode(false);
    QString title;
    QTimer canceller;
    // Fires repeatedly until a modal dialog is there, since the dialog may take longer than one
    // interval to appear.
    QObject::connect(&canceller, &QTimer::timeout, &w, [&title, &canceller] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped first, so that the timer cannot fire again for a dialog that is already being
        // closed.
        canceller.stop();
        title = dialog->windowTitle();
        // An edit before the rejection; without it, the unchanged document would not show that
        // Cancel discards anything.
        edit(*dialog, "Tooltip:")->setText(QStringLiteral("not kept"));
        dialog->reject();
    });
    // Has to start before the next call, which does not return until the dialog is closed.
    canceller.start(20);
    w.showFieldProperties(0, total);
    // Restored before the checks, so that a failure among them cannot leave later tests waiting at
    // an open dialog.
    Platform::setTestMode(true);
    // The title stays empty if no dialog came up, so this also confirms that the cancelling took
    // place.
    EXPECT_EQ(title, QStringLiteral("Text Field Properties"));
    EXPECT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(dump(defNamed(tab, QStringLiteral("Total"))), before);
}

} // namespace
