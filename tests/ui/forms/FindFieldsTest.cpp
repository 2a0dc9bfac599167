#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "FieldDef.h"
#include "FlatForm.h"
#include "FormScripts.h"
#include "MainWindow.h"
#include "PdfEngine.h"

#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

// Finding fields automatically: the proposals of the engine named after their labels (or
// numbered), signature and date fields where the labels say so, added as one undoable step when
// Prepare a form is entered on a document without fields or the command runs.
namespace {

using namespace FlatForm;

QByteArray widget(const char* name, double x)
{
    return "<< /Subtype /Widget /FT /Tx /T (" + QByteArray(name) + ") /DA (/Helv 10 Tf 0 g) /F 4 /Rect [" +
           QByteArray::number(x) + " 20 " + QByteArray::number(x + 80) + " 40] >>";
}

const char* kFound2 = "NOTE<<Quillmar found 2 fields. Check their names and places, then close Prepare a form to "
                      "fill it in.>>";

class FindFields : public DocumentWindowTest {
protected:
    // Every field of the tab's pages as "page|name|type|kind", in page and widget order.
    QStringList fields(DocumentTab* tab)
    {
        QStringList out;
        for (int page = 0; page < int(tab->doc.pageSizes.size()); ++page) {
            for (const FieldDef& d : window().engine->fieldDefs(tab->doc.id, page))
                out << QStringLiteral("%1|%2|%3|%4").arg(page).arg(d.name).arg(d.type).arg(d.kind);
        }
        return out;
    }
    FieldDef field(DocumentTab* tab, int page, const QString& name)
    {
        for (const FieldDef& d : window().engine->fieldDefs(tab->doc.id, page)) {
            if (d.name == name)
                return d;
        }
        return FieldDef();
    }
};

// Labels as the engine reads them give the names and kinds; names already taken get numbers.
TEST_F(FindFields, LabelsNameTheFieldsAndChooseTheirKinds)
{
    Fixture::Page page = blankPage();
    line(page, 200, 100, 150);
    label(page, 100, 98, QStringLiteral("Date (mm/dd/yyyy)"));
    box(page, {200, 150, 200, 12});
    label(page, 60, 160, QStringLiteral("Signature of applicant"));
    line(page, 200, 220, 150);
    label(page, 100, 218, QStringLiteral("Designer"));
    line(page, 200, 260, 150);
    label(page, 100, 258, QStringLiteral("Update"));
    line(page, 200, 300, 150);
    label(page, 100, 298, QStringLiteral("Name:"));
    line(page, 200, 340, 150);
    label(page, 100, 338, QStringLiteral("Name"));
    line(page, 200, 380, 150);
    page.annots = {widget("Name", 300), widget("Text1", 400)};
    Fixture::Doc doc;
    doc.pages = {page};
    DocumentTab* tab = openTab(doc);
    ASSERT_NE(tab, nullptr);

    // The document has fields: entering the mode finds nothing by itself.
    EXPECT_EQ(notes([&] { command("prepare.toolbar"); }).find("NOTE<<"), std::string::npos);
    const int steps = tab->undoStack->count();
    const std::string said = notes([&] { command("prepare.autoDetect"); });
    EXPECT_NE(said.find("NOTE<<Quillmar found 7 fields."), std::string::npos) << said;
    ASSERT_EQ(tab->undoStack->count(), steps + 1);
    EXPECT_EQ(tab->undoStack->text(steps), QStringLiteral("Find fields"));

    const QStringList expected = {"0|Name|6|",      "0|Text1|6|",  "0|Date mm dd yyyy|6|date",
                                  "0|Signature of applicant|7|", "0|Designer|6|", "0|Update|6|",
                                  "0|Name 2|6|",    "0|Name 3|6|", "0|Text1 2|6|"};
    EXPECT_EQ(fields(tab), expected);

    const FieldDef date = field(tab, 0, QStringLiteral("Date mm dd yyyy"));
    EXPECT_EQ(date.format, FormScripts::dateFormat(QStringLiteral("mm/dd/yyyy")));
    EXPECT_EQ(date.keystroke, FormScripts::dateKeystroke(QStringLiteral("mm/dd/yyyy")));
    // The signature field grew upwards to 30 points over the 9-point inside of its box.
    const FieldDef signature = field(tab, 0, QStringLiteral("Signature of applicant"));
    EXPECT_NEAR(signature.rect.bottom(), 160.5, 0.07);
    EXPECT_NEAR(signature.rect.height(), 30, 0.07);
    for (const char* name : {"Designer", "Name 2", "Text1 2"}) {
        const FieldDef d = field(tab, 0, QLatin1String(name));
        EXPECT_EQ(d.borderWidth, 0) << name;
        EXPECT_FALSE(d.borderColor.isValid()) << name;
    }

    // One step: undo takes every found field away.
    command("edit.undo");
    EXPECT_EQ(fields(tab), QStringList({"0|Name|6|", "0|Text1|6|"}));
}

// Unlabelled proposals are numbered per kind across the pages, in reading order.
TEST_F(FindFields, EnteringTheModeOnAFormlessDocumentFindsItsFields)
{
    Fixture::Doc doc;
    doc.pages = {blankPage(), blankPage(), blankPage()};
    box(doc.pages[0], {300, 100, 10, 10});
    box(doc.pages[0], {100, 100, 10, 10});
    line(doc.pages[0], 100, 200, 150);
    box(doc.pages[2], {100, 100, 10, 10});
    DocumentTab* tab = openTab(doc);
    ASSERT_NE(tab, nullptr);
    const std::string said = notes([&] { command("prepare.toolbar"); });
    EXPECT_NE(said.find("NOTE<<Quillmar found 4 fields."), std::string::npos) << said;
    EXPECT_EQ(fields(tab), QStringList({"0|Check Box1|2|", "0|Check Box2|2|", "0|Text1|6|", "2|Check Box3|2|"}));
    EXPECT_EQ(field(tab, 0, QStringLiteral("Check Box1")).rect.x(), 100);
    EXPECT_EQ(field(tab, 0, QStringLiteral("Check Box1")).checkStyle, QStringLiteral("check"));
    EXPECT_EQ(field(tab, 2, QStringLiteral("Check Box3")).rect, QRectF(100, 100, 10, 10));
}

// Boxes and lines that already carry a field are not proposed again (the engine's rendering leaves
// the widgets out): a field placed by hand keeps its box, and a second run adds nothing.
TEST_F(FindFields, FieldsAlreadyThereAreNotProposedAgain)
{
    Fixture::Page page = blankPage();
    box(page, {100, 100, 10, 10});
    label(page, 114, 108, QStringLiteral("Agree"));
    box(page, {200, 150, 200, 12});
    label(page, 60, 160, QStringLiteral("Signature of applicant"));
    line(page, 200, 220, 150);
    label(page, 100, 218, QStringLiteral("Date"));
    box(page, {300, 752, 80, 20});   // the field Name lies over it
    page.annots = {widget("Name", 300)};
    Fixture::Doc doc;
    doc.pages = {page};
    DocumentTab* tab = openTab(doc);
    ASSERT_NE(tab, nullptr);

    const std::string first = notes([&] { command("prepare.autoDetect"); });
    EXPECT_NE(first.find("NOTE<<Quillmar found 3 fields."), std::string::npos) << first;
    const QStringList found = {"0|Name|6|", "0|Agree|2|", "0|Signature of applicant|7|", "0|Date|6|date"};
    EXPECT_EQ(fields(tab), found);

    // The signature field grew over its box and the others match theirs: nothing is left to add.
    const int steps = tab->undoStack->count();
    const std::string second = notes([&] { command("prepare.autoDetect"); });
    EXPECT_NE(second.find("NOTE<<No more fields were found.>>"), std::string::npos) << second;
    EXPECT_EQ(second.find("Quillmar found"), std::string::npos) << second;
    EXPECT_EQ(tab->undoStack->count(), steps);
    EXPECT_EQ(fields(tab), found);

    // Undone, the boxes are free again and are found as before.
    command("edit.undo");
    EXPECT_EQ(fields(tab), QStringList({"0|Name|6|"}));
    EXPECT_NE(notes([&] { command("prepare.autoDetect"); }).find("NOTE<<Quillmar found 3 fields."), std::string::npos);
    EXPECT_EQ(fields(tab), found);
}

TEST_F(FindFields, OnlyTheFirstHundredPagesAreSearched)
{
    Fixture::Doc doc;
    for (int i = 0; i < 200; ++i)
        doc.pages.append(blankPage());
    box(doc.pages[99], {100, 100, 100, 20});
    box(doc.pages[100], {100, 100, 100, 20});
    DocumentTab* tab = openTab(doc);
    ASSERT_NE(tab, nullptr);
    command("prepare.toolbar");
    EXPECT_EQ(fields(tab), QStringList({"99|Text1|6|"}));
}

TEST_F(FindFields, TheNotesSayWhatWasFound)
{
    MainWindow& w = window();
    Fixture::Doc empty;
    empty.pages = {blankPage()};
    DocumentTab* tab = openTab(empty);
    ASSERT_NE(tab, nullptr);
    const int steps = tab->undoStack->count();
    EXPECT_NE(notes([&] { command("prepare.toolbar"); })
                  .find("NOTE<<No fields were found. Add fields with the tools above.>>"),
              std::string::npos);
    EXPECT_NE(notes([&] { command("prepare.autoDetect"); }).find("NOTE<<No more fields were found.>>"),
              std::string::npos);
    EXPECT_EQ(tab->undoStack->count(), steps);
    command("prepare.toolbar");

    Fixture::Doc flat;
    flat.pages = {blankPage()};
    box(flat.pages[0], {100, 100, 100, 20});
    box(flat.pages[0], {100, 200, 10, 10});
    ASSERT_NE(openTab(flat), nullptr);
    EXPECT_NE(notes([&] { command("prepare.toolbar"); }).find(kFound2), std::string::npos);
    command("prepare.toolbar");

    // The add is refused (Protected View): only that is said, no fields are announced.
    DocumentTab* guarded = openTab(flat, true);
    ASSERT_NE(guarded, nullptr);
    const std::string refused = notes([&] { w.autoDetectFields(false); });
    EXPECT_NE(refused.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("Quillmar found"), std::string::npos) << refused;
    EXPECT_EQ(guarded->undoStack->count(), 0);
}

} // namespace
