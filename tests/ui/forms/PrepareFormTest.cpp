#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FieldDef.h"
#include "FormField.h"
#include "FormScripts.h"
#include "MainWindow.h"
#include "OcrJob.h"
#include "PdfEngine.h"
#include "FieldAlign.h"
#include "TabOrderDialog.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

#include <algorithm>
#include <functional>
#include <numeric>

#include <gtest/gtest.h>

// Prepare a form: the mode and its bar, drawing fields with each field tool, duplicating,
// deleting, moving and resizing fields, each one undoable step.
namespace {

using V = DocumentView;
using Sel = QList<std::pair<int, int>>;

QByteArray pdfRect(double x, double top, double w, double h)
{
    const double y = 792 - top - h;
    return "/Rect [" + QByteArray::number(x) + ' ' + QByteArray::number(y) + ' ' + QByteArray::number(x + w) + ' '
           + QByteArray::number(y + h) + ']';
}

// A text widget that is its own field, at the top-left page point (x, top), 100 x 20.
QByteArray textField(const char* name, double x, double top)
{
    return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /DA (/Helv 10 Tf 0 g) /F 4 "
           + pdfRect(x, top, 100, 20) + " >>";
}

// A text widget named `name` with the rectangle (x, top, w, h) in top-left page points; a
// nameless one without a name.
QByteArray textBox(const char* name, double x, double top, double w, double h)
{
    const QByteArray title = *name ? "/T (" + QByteArray(name) + ") " : QByteArray();
    return "<< /Subtype /Widget /FT /Tx " + title + "/DA (/Helv 10 Tf 0 g) /F 4 " + pdfRect(x, top, w, h) + " >>";
}

Fixture::Doc textsDoc(const QList<const char*>& names)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    int row = 0;
    for (const char* name : names)
        doc.pages[0].annots.append(textField(name, 50, 100 + 40 * row++));
    return doc;
}

// Radio group "Group1" with one button per export value, field 0's kids; then text "Other".
Fixture::Doc radioDoc(const QList<const char*>& values)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    QByteArray kids;
    int i = 0;
    for (const char* value : values) {
        doc.pages[0].annots.append("<< /Subtype /Widget /Parent {{field:0}} /F 4 /AS /Off " + pdfRect(50 + 30 * i, 100, 14, 14)
                                   + " /AP << /N << /" + QByteArray(value) + " {{stream:0}} /Off {{stream:0}} >> >> >>");
        kids += "{{annot:0:" + QByteArray::number(i++) + "}} ";
    }
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 14 14]", ""}};
    doc.fields = {"<< /FT /Btn /Ff 49152 /T (Group1) /V /Off /Kids [" + kids + "] >>"};
    doc.pages[0].annots.append(textField("Other", 50, 300));
    return doc;
}

class PrepareForm : public DocumentWindowTest {
protected:
    QList<FieldDef> defs(DocumentTab* tab, int page = 0) { return window().engine->fieldDefs(tab->doc.id, page); }
    // The definition of the last widget named `name`; an empty one when none is.
    FieldDef def(DocumentTab* tab, const QString& name)
    {
        FieldDef found;
        found.name = QStringLiteral("<none>");
        for (const FieldDef& d : defs(tab)) {
            if (d.name == name)
                found = d;
        }
        return found;
    }
    QStringList names(DocumentTab* tab)
    {
        QStringList out;
        for (const FieldDef& d : defs(tab))
            out << d.name;
        return out;
    }
    QString selectedName(DocumentTab* tab)
    {
        const Sel sel = tab->view->selectedFields();
        if (sel.size() != 1)
            return QStringLiteral("<%1 selected>").arg(sel.size());
        const FormField* field = tab->view->findField(sel.first().first, sel.first().second);
        return field ? field->name : QStringLiteral("<gone>");
    }
    QStringList barItems()
    {
        QStringList items;
        QToolBar* bar = window().prepareBar;
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                items << QStringLiteral("|");
            else if (auto* widget = bar->widgetForAction(action); widget && action->text().isEmpty())
                items << QStringLiteral("[%1]").arg(QString::fromLatin1(widget->metaObject()->className()));
            else
                items << action->text();
        }
        return items;
    }
    int widgetIndex(DocumentTab* tab, const QString& name)
    {
        for (const FormField& field : tab->view->fieldsOn(0)) {
            if (field.name == name)
                return field.widget;
        }
        return -1;
    }
};

TEST_F(PrepareForm, TheBarAndTheModeSwitches)
{
    MainWindow& w = window();
    ASSERT_NE(w.prepareBar, nullptr);
    EXPECT_EQ(w.prepareBar->objectName(), QStringLiteral("PrepareBar"));
    EXPECT_EQ(w.prepareBar->windowTitle(), QStringLiteral("Prepare a form"));
    EXPECT_FALSE(w.prepareBar->isMovable());
    EXPECT_TRUE(w.prepareBar->isHidden());
    const QStringList expected = {"[QLabel]",     "Select text",      "|",           "Text field",   "Check box",
                                  "Radio button", "Dropdown",         "List box",    "Button",       "Signature field",
                                  "Date field",   "Image field",      "Barcode field", "|",          "[QToolButton]",
                                  "Duplicate fields", "Delete fields", "Field properties…", "Tab order…",
                                  "Find fields automatically", "[QWidget]", "Close"};
    EXPECT_EQ(barItems(), expected);

    DocumentTab* tab = openTab(textsDoc({"Text1"}));
    QAction* mode = w.commandById(QStringLiteral("prepare.toolbar"));
    ASSERT_NE(mode, nullptr);
    mode->trigger();
    EXPECT_TRUE(w.prepareBar->isVisible());
    EXPECT_TRUE(mode->isChecked());
    EXPECT_TRUE(tab->view->prepareMode());
    EXPECT_EQ(w.currentTool, int(V::Select));
    mode->trigger();
    EXPECT_FALSE(w.prepareBar->isVisible());
    EXPECT_FALSE(tab->view->prepareMode());

    // The bar's Close leaves too; leaving with a field tool returns to the select tool.
    command("field.check");
    EXPECT_TRUE(w.prepareBar->isVisible());
    EXPECT_EQ(w.currentTool, int(V::FieldCheck));
    ASSERT_NE(barClose(w.prepareBar), nullptr);
    barClose(w.prepareBar)->trigger();
    EXPECT_FALSE(w.prepareBar->isVisible());
    EXPECT_FALSE(mode->isChecked());
    EXPECT_EQ(w.currentTool, int(V::Select));
    mode->trigger();
    command("tool.hand");
    mode->trigger();
    EXPECT_EQ(w.currentTool, int(V::Hand));

    // The modes exclude each other.
    QAction* fillSign = w.commandById(QStringLiteral("fillsign.toolbar"));
    QAction* comment = w.commandById(QStringLiteral("comment.toolbar"));
    mode->trigger();
    fillSign->trigger();
    EXPECT_TRUE(w.fillSignBar->isVisible());
    EXPECT_FALSE(w.prepareBar->isVisible());
    EXPECT_FALSE(tab->view->prepareMode());
    mode->trigger();
    EXPECT_TRUE(w.prepareBar->isVisible());
    EXPECT_FALSE(w.fillSignBar->isVisible());
    comment->trigger();
    EXPECT_TRUE(w.commentBar->isVisible());
    EXPECT_FALSE(w.prepareBar->isVisible());
    mode->trigger();
    EXPECT_FALSE(w.commentBar->isVisible());
    EXPECT_TRUE(w.prepareBar->isVisible());

    // A tab opened meanwhile shows its widgets for preparing too.
    DocumentTab* second = openTab(textsDoc({"Other"}));
    EXPECT_TRUE(second->view->prepareMode());
}

TEST_F(PrepareForm, ProtectedViewRefusesTheMode)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(textsDoc({"Text1"}), true);
    ASSERT_TRUE(tab->protectedView);
    const std::string said = notes([&] { w.commandById(QStringLiteral("prepare.toolbar"))->trigger(); });
    EXPECT_NE(said.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos)
        << said;
    EXPECT_FALSE(w.prepareBar->isVisible());
    EXPECT_FALSE(w.commandById(QStringLiteral("prepare.toolbar"))->isChecked());
    EXPECT_FALSE(tab->view->prepareMode());
    // Nor does picking a field tool leave that tool picked outside the mode.
    notes([&] { w.setToolForAll(V::FieldText); });
    EXPECT_FALSE(w.prepareBar->isVisible());
    EXPECT_EQ(w.currentTool, int(V::Select));
    EXPECT_EQ(tab->view->tool(), V::Select);
}

TEST_F(PrepareForm, EachToolDrawsAFieldWithItsDefaults)
{
    struct Case {
        V::Tool tool;
        int type;
        const char* name;
        const char* kind;
    };
    const Case cases[] = {
        {V::FieldText, FieldDef::Text, "Text2", ""},          {V::FieldCheck, FieldDef::CheckBox, "Check Box1", ""},
        {V::FieldRadio, FieldDef::RadioButton, "Group1", ""}, {V::FieldDropdown, FieldDef::ComboBox, "Dropdown1", ""},
        {V::FieldList, FieldDef::ListBox, "List Box1", ""},   {V::FieldButton, FieldDef::PushButton, "Button1", ""},
        {V::FieldSignature, FieldDef::Signature, "Signature1", ""}, {V::FieldDate, FieldDef::Text, "Date1", "date"},
        {V::FieldImage, FieldDef::PushButton, "Image1", "image"}, {V::FieldBarcode, FieldDef::Text, "Barcode1", "barcode"},
    };
    MainWindow& w = window();
    // Text1 and Text3 exist; text1 blocks nothing.
    DocumentTab* tab = openTab(textsDoc({"Text1", "Text3", "text1"}));
    command("prepare.toolbar");
    int steps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.setToolForAll(c.tool);
        const QRectF rect(300, 100 + 60 * steps, 40, 30);
        emit tab->view->rectMarked(c.tool, 0, rect);
        ASSERT_EQ(tab->undoStack->count(), ++steps);
        EXPECT_EQ(tab->undoStack->text(steps - 1), QStringLiteral("Add field"));
        const FieldDef d = def(tab, QLatin1String(c.name));
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.kind, QLatin1String(c.kind));
        EXPECT_NEAR(d.rect.x(), rect.x(), 0.1);
        EXPECT_NEAR(d.rect.y(), rect.y(), 0.1);
        EXPECT_NEAR(d.rect.width(), rect.width(), 0.1);
        if (c.tool == V::FieldBarcode) {
            EXPECT_TRUE(d.readOnly);
            EXPECT_FALSE(d.borderColor.isValid() && d.borderWidth > 0);
        } else {
            EXPECT_EQ(d.borderColor.name(), QColor(64, 64, 64).name());
        }
        if (c.tool == V::FieldImage) {
            EXPECT_EQ(d.fillColor.name(), QColor(244, 245, 246).name());
        }
        if (c.tool == V::FieldDate) {
            EXPECT_EQ(d.format, FormScripts::dateFormat(QStringLiteral("mm/dd/yyyy")));
            EXPECT_EQ(d.keystroke, FormScripts::dateKeystroke(QStringLiteral("mm/dd/yyyy")));
        }
        if (c.tool == V::FieldDropdown || c.tool == V::FieldList) {
            EXPECT_EQ(d.options, (QList<QString>{"Item 1", "Item 2", "Item 3"}));
        }
        if (c.tool == V::FieldRadio) {
            EXPECT_EQ(d.exportValue, QStringLiteral("Choice1"));
        }
        // After success the select tool is active with the new field selected.
        EXPECT_EQ(w.currentTool, int(V::Select));
        EXPECT_EQ(selectedName(tab), QLatin1String(c.name));
    }
    // A drawing that is refused (text recognition runs on the tab) changes nothing and keeps the
    // tool and the selection.
    w.setToolForAll(V::FieldText);
    const Sel before = tab->view->selectedFields();
    // A recognition job that never started is enough to hold the tab.
    OcrJob idle(w.engine, tab->doc.id, {}, {}, {}, nullptr);
    w.ocrJobs.insert(tab, &idle);
    const std::string said = notes([&] { emit tab->view->rectMarked(V::FieldText, 0, QRectF(10, 10, 50, 20)); });
    w.ocrJobs.clear();
    EXPECT_NE(said.find("NOTE<<"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->count(), steps);
    EXPECT_EQ(w.currentTool, int(V::FieldText));
    EXPECT_EQ(tab->view->selectedFields(), before);
    // A page the document lacks is not drawn on.
    emit tab->view->rectMarked(V::FieldText, 7, QRectF(10, 10, 50, 20));
    EXPECT_EQ(tab->undoStack->count(), steps);
    // Tools of other modes are not answered here.
    w.setToolForAll(V::Select);
    emit tab->view->rectMarked(V::Crop, 0, QRectF(10, 10, 50, 20));
    EXPECT_EQ(tab->undoStack->count(), steps);
}

TEST_F(PrepareForm, RadioButtonsJoinTheSelectedGroupWithAFreeValue)
{
    MainWindow& w = window();
    // Choice2 was deleted: a joining button takes it rather than a second Choice3.
    DocumentTab* tab = openTab(radioDoc({"Choice1", "Choice3"}));
    command("prepare.toolbar");
    tab->view->selectFields({{0, 0}});
    emit tab->view->rectMarked(V::FieldRadio, 0, QRectF(200, 100, 14, 14));
    ASSERT_EQ(tab->undoStack->count(), 1);
    QStringList values;
    for (const FieldDef& d : defs(tab)) {
        if (d.name == QLatin1String("Group1"))
            values << d.exportValue;
    }
    values.sort();
    EXPECT_EQ(values, (QStringList{"Choice1", "Choice2", "Choice3"}));
    EXPECT_EQ(selectedName(tab), QStringLiteral("Group1"));

    // With a text field selected, a new group starts.
    tab->view->selectFields({{0, widgetIndex(tab, QStringLiteral("Other"))}});
    emit tab->view->rectMarked(V::FieldRadio, 0, QRectF(200, 200, 14, 14));
    EXPECT_EQ(def(tab, QStringLiteral("Group2")).exportValue, QStringLiteral("Choice1"));
    EXPECT_EQ(w.currentTool, int(V::Select));
}

TEST_F(PrepareForm, DuplicatesGetFreeNamesAndRadioCopiesFreeValues)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(textsDoc({"Text1", "Text2", "Name", "123", "Name1x"}));
    command("prepare.toolbar");
    const auto index = [&](const char* name) { return widgetIndex(tab, QLatin1String(name)); };
    const QRectF text1 = def(tab, QStringLiteral("Text1")).rect;

    w.duplicateFields({{0, index("Text1")}});
    EXPECT_EQ(tab->undoStack->text(0), QStringLiteral("Duplicate fields"));
    const FieldDef copy = def(tab, QStringLiteral("Text3"));
    EXPECT_NEAR(copy.rect.x(), text1.x() + 12, 0.1);
    EXPECT_NEAR(copy.rect.y(), text1.y() + 12, 0.1);
    EXPECT_EQ(selectedName(tab), QStringLiteral("Text3"));

    // Two copies in one run get two names: Name1 and Name2; 123 gives 1.
    w.duplicateFields({{0, index("Name")}, {0, index("Name")}, {0, index("123")}});
    EXPECT_EQ(tab->undoStack->count(), 2);
    const QStringList all = names(tab);
    for (const char* name : {"Name1", "Name2", "1"})
        EXPECT_TRUE(all.contains(QLatin1String(name))) << name << all.join(u',').toStdString();

    // formFieldNames lists each name once and no empty one.
    const QStringList listed = w.formFieldNames(tab);
    EXPECT_EQ(listed.size(), QSet<QString>(listed.begin(), listed.end()).size());
    EXPECT_FALSE(listed.contains(QString()));
    EXPECT_EQ(listed.first(), QStringLiteral("Text1"));
}

TEST_F(PrepareForm, RadioCopiesJoinTheGroupUnchecked)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(radioDoc({"Yes"}));
    command("prepare.toolbar");
    const QRectF source = defs(tab).first().rect;
    w.duplicateFields({{0, 0}});
    FieldDef copy = def(tab, QStringLiteral("Group1"));
    EXPECT_EQ(copy.exportValue, QStringLiteral("Yes_2"));
    EXPECT_FALSE(copy.checked);
    EXPECT_NEAR(copy.rect.x(), source.x() + 12, 0.1);
    EXPECT_NEAR(copy.rect.y(), source.y() + 12, 0.1);
    const Sel sel = tab->view->selectedFields();
    ASSERT_EQ(sel.size(), 1);
    EXPECT_EQ(tab->view->findField(0, sel.first().second)->exportValue, QStringLiteral("Yes_2"));
    // A second copy of the first button does not take Yes_2 again.
    w.duplicateFields({{0, 0}});
    copy = def(tab, QStringLiteral("Group1"));
    EXPECT_EQ(copy.exportValue, QStringLiteral("Yes_3"));
    // formFieldNames lists the group's name once.
    EXPECT_EQ(w.formFieldNames(tab), (QStringList{"Group1", "Other"}));
}

TEST_F(PrepareForm, MovesDeletesAndUndoDropTheSelection)
{
    DocumentTab* tab = openTab(textsDoc({"a", "b", "c", "d"}));
    command("prepare.toolbar");
    const QList<FieldDef> before = defs(tab);
    QList<V::FieldPlace> places;
    for (int i = 0; i < 3; ++i)
        places.append({0, before.at(i).widget, before.at(i).rect.translated(200, 10)});
    emit tab->view->fieldsPlaced(places);
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->text(0), QStringLiteral("Move fields"));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(def(tab, before.at(i).name).rect.x(), before.at(i).rect.x() + 200, 0.1) << i;
    EXPECT_NEAR(def(tab, QStringLiteral("d")).rect.x(), before.at(3).rect.x(), 0.1);

    // Undo puts all three back and the view forgets what it had selected.
    tab->view->selectFields({{0, before.at(3).widget}});
    tab->undoStack->undo();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(def(tab, before.at(i).name).rect.x(), before.at(i).rect.x(), 0.1) << i;
    EXPECT_TRUE(tab->view->selectedFields().isEmpty());

    emit tab->view->fieldsPlaced({{0, before.at(0).widget, QRectF(10, 10, 30, 30)}});
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), QStringLiteral("Move field"));

    // The view's delete and duplicate requests reach their handlers with the view's list.
    emit tab->view->fieldsDuplicateRequested({{0, before.at(3).widget}});
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), QStringLiteral("Duplicate fields"));
    EXPECT_TRUE(names(tab).contains(QStringLiteral("d1")));
    emit tab->view->fieldsDeleteRequested({{0, widgetIndex(tab, QStringLiteral("d1"))}});
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), QStringLiteral("Delete field"));
    EXPECT_FALSE(names(tab).contains(QStringLiteral("d1")));
    tab->view->selectFields({{0, widgetIndex(tab, QStringLiteral("a"))},
                             {0, widgetIndex(tab, QStringLiteral("b"))},
                             {0, widgetIndex(tab, QStringLiteral("c"))}});
    command("prepare.delete");
    EXPECT_EQ(tab->undoStack->text(tab->undoStack->index() - 1), QStringLiteral("Delete fields"));
    EXPECT_EQ(names(tab), (QStringList{"d"}));
    EXPECT_TRUE(tab->view->selectedFields().isEmpty());
}


// The align and size modes against the reference (selected first) and the distributions, as
// rectangles (x, y, w, h) in top-left page points.
TEST(FieldAlignModes, MoveAndSizeAgainstTheFirstAndSpaceCentresEvenly)
{
    const QRectF a(100, 50, 80, 20);
    const QRectF b(300, 120, 40, 30);
    struct Case {
        const char* mode;
        QList<QRectF> given;
        QList<QRectF> expected;
    };
    const Case cases[] = {
        {"right", {a, b}, {a, {140, 120, 40, 30}}},
        {"left", {a, b}, {a, {100, 120, 40, 30}}},
        {"hcenter", {a, b}, {a, {120, 120, 40, 30}}},
        {"top", {a, b}, {a, {300, 50, 40, 30}}},
        {"bottom", {a, b}, {a, {300, 40, 40, 30}}},
        {"vcenter", {a, b}, {a, {300, 45, 40, 30}}},
        {"width", {a, b}, {a, {300, 120, 80, 30}}},
        {"height", {a, b}, {a, {300, 120, 40, 20}}},
        // Sizes keep each top-left corner.
        {"size", {a, b}, {a, {300, 120, 80, 20}}},
        // The reference is the first given, not the leftmost.
        {"left", {b, a}, {b, {300, 50, 80, 20}}},
        // Only the middle one moves, whatever the order given.
        {"distH", {{100, 0, 10, 10}, {0, 5, 10, 10}, {10, 9, 10, 10}},
         {{100, 0, 10, 10}, {0, 5, 10, 10}, {50, 9, 10, 10}}},
        // Centres evenly spaced (10, 110, 210), not the gaps.
        {"distH", {{0, 0, 20, 10}, {30, 0, 60, 10}, {200, 0, 20, 10}},
         {{0, 0, 20, 10}, {80, 0, 60, 10}, {200, 0, 20, 10}}},
        {"distV", {{0, 0, 10, 10}, {0, 30, 10, 50}, {0, 200, 10, 10}},
         {{0, 0, 10, 10}, {0, 80, 10, 50}, {0, 200, 10, 10}}},
        {"distV", {a, b}, {a, b}},
        {"Left", {a, b}, {a, b}},
        {"left", {b}, {b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(FieldAlign::aligned(c.given, QLatin1String(c.mode)), c.expected);
    }
}

TEST_F(PrepareForm, AlignsTheSelectionOnTheFirstFieldsPageAsOneStep)
{
    MainWindow& w = window();
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots = {textBox("P", 50, 100, 60, 20)};
    doc.pages[1].annots = {textBox("A", 100, 100, 80, 20), textBox("B", 300, 200, 40, 30)};
    DocumentTab* tab = openTab(doc);
    command("prepare.toolbar");
    const QRectF p = defs(tab, 0).at(0).rect;
    const QRectF b = defs(tab, 1).at(1).rect;

    // A page-1 field selected first: fewer than two on its page, nothing happens.
    const Sel fromOne = {{0, 0}, {1, 0}, {1, 1}};
    tab->view->selectFields(fromOne);
    std::string said = notes([&] { w.alignFields(QStringLiteral("left")); });
    EXPECT_EQ(said.find("NOTE<<"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->count(), 0);

    // B first: A takes B's x; the page-1 field stays; the whole selection is kept.
    const Sel fromB = {{1, 1}, {0, 0}, {1, 0}};
    tab->view->selectFields(fromB);
    w.alignFields(QStringLiteral("left"));
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->text(0), QStringLiteral("Align fields"));
    EXPECT_NEAR(defs(tab, 1).at(0).rect.x(), b.x(), 0.01);
    EXPECT_NEAR(defs(tab, 1).at(0).rect.y(), 100, 0.01);
    EXPECT_EQ(defs(tab, 0).at(0).rect, p);
    EXPECT_EQ(tab->view->selectedFields(), fromB);

    // Two fields distributed move nothing but still make a step; the command does the same.
    command("prepare.align.distV");
    EXPECT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(tab->undoStack->text(1), QStringLiteral("Align fields"));
    EXPECT_NEAR(defs(tab, 1).at(0).rect.x(), b.x(), 0.01);
    command("prepare.align.size");
    EXPECT_EQ(defs(tab, 1).at(0).rect, QRectF(b.x(), 100, b.width(), b.height()));
    tab->undoStack->undo();
    EXPECT_NEAR(defs(tab, 1).at(0).rect.width(), 80, 0.01);

    // One field: a note, no step.
    tab->view->selectFields({{1, 0}});
    said = notes([&] { command("prepare.align.right"); });
    EXPECT_NE(said.find("NOTE<<Select two or more fields first (Ctrl+click).>>"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->index(), 2);

    // The bar's Align button lists the eleven commands in three groups.
    QToolButton* align = nullptr;
    for (QToolButton* button : w.prepareBar->findChildren<QToolButton*>()) {
        if (button->text() == QLatin1String("Align"))
            align = button;
    }
    ASSERT_NE(align, nullptr);
    EXPECT_EQ(align->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(align->toolTip(), QStringLiteral("Align, match size or distribute the selected fields"));
    QStringList entries;
    for (QAction* action : align->menu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries.join(u'/'), QStringLiteral("Align left/Align right/Align top/Align bottom/Center horizontally/"
                                                 "Center vertically/-/Match width/Match height/Match width and height/"
                                                 "-/Distribute horizontally/Distribute vertically"));
}

namespace {

FormField widgetAt(const char* name, int widget, double cx, double cy)
{
    FormField field;
    field.name = QLatin1String(name);
    field.widget = widget;
    field.rect = QRectF(cx - 20, cy - 5, 40, 10);
    return field;
}

QStringList rowsOf(const QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

// Answers the next modal dialog: OK or Cancel.
void answerNextDialog(bool accept)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, accept] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            accept ? dialog->accept() : dialog->reject();
            timer->deleteLater();
        }
    });
    timer->start();
}

} // namespace

// Sorting by rows and by columns, with the 6-point tolerance taken as bands.
TEST(TabOrderSort, RowsAndColumnsInBands)
{
    // Three on one line within 4 points (listed out of order), a fourth 30 points lower at the
    // left margin.
    const QList<FormField> line = {widgetAt("c", 0, 300, 100), widgetAt("a", 1, 100, 103), widgetAt("b", 2, 200, 104),
                                   widgetAt("d", 3, 40, 134)};
    // Exactly 6 points apart vertically: one row, ordered by x.
    const QList<FormField> six = {widgetAt("right", 0, 200, 100), widgetAt("left", 1, 100, 106)};
    // Centres 5 points apart in turn: a comparison with a tolerance would go round in a circle.
    const QList<FormField> chain = {widgetAt("p", 0, 2, 0), widgetAt("q", 1, 1, 5), widgetAt("r", 2, 0, 10)};
    struct Case {
        const char* what;
        QList<FormField> fields;
        bool byRows;
        QList<int> expected;
    };
    const Case cases[] = {
        {"rows", line, true, {1, 2, 0, 3}},
        {"columns", line, false, {3, 1, 2, 0}},
        {"six apart", six, true, {1, 0}},
        {"chain by rows", chain, true, {2, 1, 0}},
        {"chain by columns", chain, false, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TabOrderDialog::sorted(c.fields, c.byRows), c.expected);
    }
    // A long chain of 5-point steps up and down: every field once.
    QList<FormField> zigzag;
    for (int i = 0; i < 200; ++i)
        zigzag.append(widgetAt("z", i, (i * 37) % 101, 5.0 * (i % 7) + (i / 7) * 5.5));
    for (bool byRows : {true, false}) {
        QList<int> order = TabOrderDialog::sorted(zigzag, byRows);
        std::sort(order.begin(), order.end());
        QList<int> all(200);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(order, all);
    }
}

TEST(TabOrderDialogTest, MovesRowsByHandAndSortsFromTheGivenOrder)
{
    FormField nameless = widgetAt("", 4, 50, 300);
    const QList<FormField> fields = {widgetAt("c", 0, 300, 100), widgetAt("a", 1, 100, 100), widgetAt("b", 2, 200, 100),
                                     widgetAt("d", 3, 40, 134), nameless};
    TabOrderDialog dialog(fields);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tab order"));
    EXPECT_EQ(dialog.size(), QSize(380, 420));
    auto* list = dialog.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    QHash<QString, QPushButton*> buttons;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        buttons.insert(button->text(), button);
    for (const char* text : {"Up", "Down", "By rows", "By columns"})
        ASSERT_TRUE(buttons.contains(QLatin1String(text))) << text;

    EXPECT_EQ(rowsOf(list), (QStringList{"c", "a", "b", "d", "(no name)"}));
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_EQ(dialog.order(), (QList<int>{0, 1, 2, 3, 4}));
    // No current row: nothing moves; Up on the first and Down on the last neither.
    buttons["Up"]->click();
    buttons["Down"]->click();
    list->setCurrentRow(0);
    buttons["Up"]->click();
    list->setCurrentRow(4);
    buttons["Down"]->click();
    EXPECT_EQ(dialog.order(), (QList<int>{0, 1, 2, 3, 4}));
    // Down moves the row and keeps it current.
    list->setCurrentRow(0);
    buttons["Down"]->click();
    EXPECT_EQ(list->currentRow(), 1);
    buttons["Up"]->click();
    buttons["Up"]->click();
    EXPECT_EQ(dialog.order(), (QList<int>{0, 1, 2, 3, 4}));
    list->setCurrentRow(3);
    buttons["Up"]->click();
    EXPECT_EQ(dialog.order(), (QList<int>{0, 1, 3, 2, 4}));
    // A sort starts from the given order: the hand move is gone.
    buttons["By columns"]->click();
    EXPECT_EQ(dialog.order(), (QList<int>{3, 4, 1, 2, 0}));
    EXPECT_EQ(list->currentRow(), -1);
    buttons["By rows"]->click();
    EXPECT_EQ(rowsOf(list), (QStringList{"a", "b", "c", "d", "(no name)"}));
}

TEST_F(PrepareForm, TabOrderDialogListsARadioGroupAsOneRowPerButton)
{
    DocumentTab* tab = openTab(radioDoc({"One", "Two", "Three"}));
    TabOrderDialog dialog(window().engine->formFields(tab->doc.id, 0));
    EXPECT_EQ(rowsOf(dialog.findChild<QListWidget*>()), (QStringList{"Group1", "Group1", "Group1", "Other"}));
}

TEST_F(PrepareForm, TabOrderIsOneStepAndTabFollowsIt)
{
    MainWindow& w = window();
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots = {textBox("c", 300, 100, 80, 20), textBox("a", 100, 100, 80, 20), textBox("b", 200, 100, 80, 20)};
    DocumentTab* tab = openTab(doc);
    const auto pageNames = [&](int page) {
        QStringList out;
        for (const FormField& field : w.engine->formFields(tab->doc.id, page))
            out << field.name;
        return out;
    };

    // The scripted order on the first page.
    bool handled = false;
    EXPECT_TRUE(w.runPrepareTestStep(QStringLiteral("taborder:1,,2,0"), &handled));
    EXPECT_TRUE(handled);
    EXPECT_TRUE(w.pendingTabOrder.isEmpty());
    ASSERT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->text(0), QStringLiteral("Tab order"));
    EXPECT_EQ(pageNames(0), (QStringList{"a", "b", "c"}));

    // Accepted unchanged: still a step; cancelled: none.
    answerNextDialog(true);
    command("prepare.tabOrder");
    EXPECT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(tab->undoStack->text(1), QStringLiteral("Tab order"));
    answerNextDialog(false);
    command("prepare.tabOrder");
    EXPECT_EQ(tab->undoStack->count(), 2);
    tab->undoStack->undo();
    tab->undoStack->undo();
    EXPECT_EQ(pageNames(0), (QStringList{"c", "a", "b"}));
    tab->undoStack->redo();
    EXPECT_EQ(pageNames(0), (QStringList{"a", "b", "c"}));

    // Tab walks the page in the new order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->view->fieldsOn(0).value(0).name == QLatin1String("a"); }, 10000));
    ASSERT_TRUE(tab->view->focusField(0, 0));
    for (const char* next : {"b", "c"}) {
        QWidget* target = tab->view->fieldEditor() ? tab->view->fieldEditor() : tab->view;
        QTest::keyClick(target, Qt::Key_Tab);
        const FormField* focused = tab->view->findField(0, tab->view->fieldFocus().second);
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->name, QLatin1String(next));
    }

    // A page without fields: a note, and the indexes stay pending.
    tab->view->goToPage(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->view->currentPage() == 1; }, 10000));
    const std::string said = notes([&] { w.runPrepareTestStep(QStringLiteral("taborder:0"), &handled); });
    EXPECT_NE(said.find("NOTE<<This page has no fields.>>"), std::string::npos) << said;
    EXPECT_EQ(w.pendingTabOrder, QList<int>{0});
    EXPECT_EQ(tab->undoStack->index(), 1);
}

// The form-preparation steps of scripted runs, each against the window's own state.
TEST_F(PrepareForm, PrepareStepsDrawSelectEditAndList)
{
    MainWindow& w = window();
    Fixture::Doc doc = radioDoc({"One", "Two", "Three"});
    // A script of another program with line breaks of each kind.
    doc.pages[0].annots.append("<< /Subtype /Widget /FT /Tx /T (Odd) /DA (/Helv 10 Tf 0 g) /F 4 " + pdfRect(300, 300, 80, 20)
                               + " /AA << /F << /S /JavaScript /JS (a\\r\\nb\\rc\\nd) >> >> >>");
    DocumentTab* tab = openTab(doc);
    command("prepare.toolbar");
    const auto step = [&](const QString& text) {
        bool handled = false;
        const bool ok = w.runPrepareTestStep(text, &handled);
        EXPECT_TRUE(handled) << text.toStdString();
        return ok;
    };
    const auto out = [&](const QString& text) { return notes([&] { step(text); }); };

    EXPECT_EQ(out("selected"), "SELECTED<<>>\n");
    // Selecting by name: the first widgets of a name in order, a number after the last "#".
    EXPECT_TRUE(step("fieldselect:Group1,Group1#1,Nothing"));
    EXPECT_EQ(out("selected"), "SELECTED<<0:0 0:1>>\n");
    EXPECT_FALSE(step("fieldselect:Nothing,Group1#5"));
    EXPECT_EQ(tab->view->selectedFields(), (Sel{{0, 0}, {0, 1}}));

    // A box drawn with a field tool; an unknown tool or three numbers draw nothing.
    QSignalSpy marked(tab->view, &V::rectMarked);
    EXPECT_FALSE(step("fieldrect:mark.nothing|0|72,72,200,24"));
    EXPECT_FALSE(step("fieldrect:field.text|0|72,72,200"));
    EXPECT_EQ(marked.size(), 0);
    EXPECT_TRUE(step("fieldrect:field.text|0|72,72,200,24"));
    ASSERT_EQ(marked.size(), 1);
    EXPECT_EQ(def(tab, QStringLiteral("Text1")).rect, QRectF(72, 72, 200, 24));

    // Properties, case by case, on Text1 (selected after it was drawn).
    struct Case {
        const char* props;
        std::function<void(const FieldDef&)> check;
    };
    const Case cases[] = {
        {"format=number:2,0,0,\u20ac,1",
         [](const FieldDef& d) {
             EXPECT_EQ(d.format, QStringLiteral("AFNumber_Format(2, 0, 0, 0, \"\u20ac\", true);"));
             EXPECT_EQ(d.keystroke, FormScripts::numberKeystroke(2, 0, 0, QStringLiteral("\u20ac"), true));
         }},
        {"format=date:dd.mm.yyyy",
         [](const FieldDef& d) {
             EXPECT_EQ(d.kind, QStringLiteral("date"));
             EXPECT_EQ(d.format, FormScripts::dateFormat(QStringLiteral("dd.mm.yyyy")));
         }},
        {"format=strange:1",
         [](const FieldDef& d) {
             EXPECT_TRUE(d.format.isEmpty());
             EXPECT_TRUE(d.keystroke.isEmpty());
         }},
        {"validate=x:,100;calc=SUM:A|B",
         [](const FieldDef& d) {
             EXPECT_EQ(d.validate, QStringLiteral("AFRange_Validate(false, 0, true, 100);"));
             EXPECT_FALSE(d.calculate.isEmpty());
         }},
        {"calc=none", [](const FieldDef& d) { EXPECT_TRUE(d.calculate.isEmpty()); }},
        {"sep=tab;encode=",
         [](const FieldDef& d) {
             EXPECT_EQ(d.barcodeSep, QStringLiteral("\t"));
             EXPECT_TRUE(d.barcodeFields.isEmpty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props);
        EXPECT_TRUE(step(QStringLiteral("fieldprops:") + QString::fromUtf8(c.props)));
        c.check(def(tab, QStringLiteral("Text1")));
    }
    // A taken name is refused by a note; the step still succeeds.
    std::string said;
    said = notes([&] { EXPECT_TRUE(step("fieldprops:name=Other")); });
    EXPECT_NE(said.find("NOTE<<Another field is already called"), std::string::npos) << said;
    EXPECT_EQ(def(tab, QStringLiteral("Text1")).rect, QRectF(72, 72, 200, 24));

    // Aligning through the step; the pictures of both dialogs.
    EXPECT_TRUE(step("fieldselect:Other,Text1"));
    EXPECT_TRUE(step("align:left"));
    EXPECT_NEAR(def(tab, QStringLiteral("Text1")).rect.x(), 50, 0.01);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(step("propshot:" + dir.filePath("props.png") + "|Format"));
    EXPECT_TRUE(step("tabshot:" + dir.filePath("tabs.png")));
    EXPECT_FALSE(QImage(dir.filePath("props.png")).isNull());
    const QImage tabs(dir.filePath("tabs.png"));
    EXPECT_GE(tabs.width(), 380);
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    tabs.save(QStringLiteral(QM_TEST_OUTPUT "/tab-order-dialog.png"));

    // One line per widget; a line break in a name or a script never splits one.
    EXPECT_TRUE(step("fieldselect:Text1"));
    EXPECT_TRUE(step("fieldprops:name=Two\nlines"));
    const std::string listed = out("prepfields");
    EXPECT_NE(listed.find("PREP<<0|0|3||Group1|50,100,14,14|||>>\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("PREP<<0|4|6||Odd|300,300,80,20|a\\nb\\nc\\nd||>>\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("|6|date|Two\\nlines|50,72,200,24|"), std::string::npos) << listed;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 6) << listed;
}

TEST_F(PrepareForm, PrepareStepsOnAFormlessDocument)
{
    window();
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    ASSERT_NE(tab, nullptr);
    bool handled = false;
    std::string said = notes([&] { EXPECT_TRUE(window().runPrepareTestStep(QStringLiteral("prepfields"), &handled)); });
    EXPECT_EQ(said, "");
    EXPECT_FALSE(window().runPrepareTestStep(QStringLiteral("fieldprops:name=x"), &handled));
    EXPECT_FALSE(window().runPrepareTestStep(QStringLiteral("fieldselect:x"), &handled));
    EXPECT_TRUE(handled);
    EXPECT_FALSE(window().runPrepareTestStep(QStringLiteral("notastep"), &handled));
    EXPECT_FALSE(handled);
}

} // namespace
