#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FieldDef.h"
#include "FormField.h"
#include "FormScripts.h"
#include "MainWindow.h"
#include "OcrJob.h"
#include "PdfEngine.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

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
                                  "Date field",   "Image field",      "Barcode field", "|",          "Duplicate fields",
                                  "Delete fields", "Field properties…", "Find fields automatically", "[QWidget]", "Close"};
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
    w.prepareBar->actions().last()->trigger();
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

} // namespace
