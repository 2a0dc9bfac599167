#include "DocumentWindowTest.h"
#include "FormTestDocs.h"

#include "BarcodeTools.h"
#include "DocumentTab.h"
#include "EngineTestAccess.h"
#include "FormField.h"
#include "MainWindow.h"
#include "PdfEngine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

// Recalculating calculated and barcode fields on a real engine, and the form edits that keep them
// current after every do, undo and redo.
namespace {

using FormDocs::calculation;
using FormDocs::text;

class FormEdits : public DocumentWindowTest {
protected:
    // The field's value as the engine reads it now; the first widget of that name.
    QString value(DocumentTab* tab, const QString& name)
    {
        for (int page = 0; page < tab->doc.pageSizes.size(); ++page) {
            for (const FormField& field : window().engine->formFields(tab->doc.id, page)) {
                if (field.name == name)
                    return field.value;
            }
        }
        return QStringLiteral("<none>");
    }
    // The widget index of the named field on page 0.
    int widget(DocumentTab* tab, const QString& name)
    {
        for (const FormField& field : window().engine->formFields(tab->doc.id, 0)) {
            if (field.name == name)
                return field.widget;
        }
        return -1;
    }
    PdfEngine::EditResult recalculate(DocumentTab* tab)
    {
        return window().recalculate(tab->doc.id, int(tab->doc.pageSizes.size()));
    }
    static Fixture::Doc onePage(const QList<QByteArray>& annots)
    {
        Fixture::Doc doc;
        doc.pages.append(Fixture::Page());
        doc.pages[0].annots = annots;
        return doc;
    }
};

TEST_F(FormEdits, CalculationsReadNumbersAsPeopleWriteThem)
{
    const struct {
        const char* op;
        QString first;
        QString second;
        QString total;
    } cases[] = {
        {"SUM", "4", "letters", "4"},          // a value without a number counts as 0
        {"SUM", "1,5", "1.5", "3"},            // either decimal separator
        {"SUM", "1,234", "", "1234"},          // a thousands separator
        {"PRD", "2", "letters", "0"},          // ... and still is an operand
        {"AVG", "2", "", "1"},
        {"MIN", "-3", "7", "-3"},
        {"MAX", "0.1", "0.2", "0.2"},
        {"SUM", "0.1", "0.2", "0.3"},          // fifteen significant digits, shortest form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.first.toStdString() + " " + c.second.toStdString());
        DocumentTab* tab = openTab(onePage({text("first", c.first, 0), text("second", c.second, 1),
                                            text("total", QString(), 2, calculation(c.op, {"first", "second"}))}));
        recalculate(tab);
        EXPECT_EQ(value(tab, QStringLiteral("total")), c.total);
    }
}

TEST_F(FormEdits, ParentNameAddsEachChildOnce)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    // "p" has the children "p.x" (2) and "p.y" (3), the latter shown by two widgets.
    doc.fields = {"<< /T (p) /Kids [{{annot:0:0}} {{field:1}}] >>",
                  "<< /FT /Tx /T (y) /V (3) /Parent {{field:0}} /Kids [{{annot:0:1}} {{annot:0:2}}] >>"};
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Tx /T (x) /V (2) /Parent {{field:0}} /F 4 /Rect [50 700 150 720] >>",
        "<< /Subtype /Widget /Parent {{field:1}} /F 4 /Rect [50 650 150 670] >>",
        "<< /Subtype /Widget /Parent {{field:1}} /F 4 /Rect [200 650 300 670] >>",
        text("total", QString(), 5, calculation("SUM", {"p"})),
        text("pxlike", "100", 6),   // begins with "p" but is no child
    };
    DocumentTab* tab = openTab(doc);
    recalculate(tab);
    EXPECT_EQ(value(tab, QStringLiteral("total")), QStringLiteral("5"));
}

TEST_F(FormEdits, GrandTotalSettlesAndCyclesStop)
{
    // The grand total comes first in the page, so it needs the subtotals of the first pass.
    DocumentTab* tab = openTab(onePage({
        text("grand", QString(), 0, calculation("SUM", {"sub1", "sub2"}) + " /Ff 1"),
        text("sub1", QString(), 1, calculation("SUM", {"a", "b"}) + " /Ff 1"),
        text("sub2", QString(), 2, calculation("SUM", {"c"}) + " /Ff 1"),
        text("a", "1", 3), text("b", "2", 4), text("c", "4", 5),
    }));
    recalculate(tab);
    // Read-only totals are written too.
    EXPECT_EQ(value(tab, QStringLiteral("sub1")), QStringLiteral("3"));
    EXPECT_EQ(value(tab, QStringLiteral("sub2")), QStringLiteral("4"));
    EXPECT_EQ(value(tab, QStringLiteral("grand")), QStringLiteral("7"));
    // Settled: another run writes nothing.
    EXPECT_TRUE(recalculate(tab).pages.isEmpty());

    // "x" adds one to "y", and "y" copies "x": they never settle. Two calculations settle in two
    // passes, so the third ends it and names both.
    DocumentTab* cycle = openTab(onePage({text("x", QString(), 0, calculation("SUM", {"y", "one"})),
                                          text("y", QString(), 1, calculation("SUM", {"x"})), text("one", "1", 2)}));
    QList<QString> unsettled;
    EXPECT_TRUE(window().recalculate(cycle->doc.id, 1, &unsettled).ok);
    EXPECT_EQ(value(cycle, QStringLiteral("x")), QStringLiteral("3"));
    EXPECT_EQ(value(cycle, QStringLiteral("y")), QStringLiteral("3"));
    EXPECT_EQ(unsettled, (QList<QString>{QStringLiteral("x"), QStringLiteral("y")}));
    // A settled form names none.
    EXPECT_TRUE(window().recalculate(tab->doc.id, 1, &unsettled).ok);
    EXPECT_TRUE(unsettled.isEmpty());
}

// Radio and check-box widgets with their on appearance.
Fixture::Doc barcodeDoc()
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 2 2 16 16 re f"},
                   {"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""}};
    doc.fields = {"<< /FT /Btn /Ff 49152 /T (r) /V /two /Kids [{{annot:0:3}} {{annot:0:4}}] >>"};
    auto box = [](const QByteArray& head, const char* state, const char* as, int x) {
        return "<< /Subtype /Widget " + head + " /F 4 /AS /" + as + " /Rect [" + QByteArray::number(x) + " 500 "
               + QByteArray::number(x + 20) + " 520] /AP << /N << /" + state
               + " {{stream:0}} /Off {{stream:1}} >> >> >>";
    };
    const QByteArray barcode = "/QuillmarKind /barcode /QuillmarBarcode /QRCode";
    doc.pages[0].annots = {
        text("name", "Ann", 0),
        "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (go) /F 4 /Rect [300 700 400 720] >>",
        "<< /Subtype /Widget /FT /Sig /T (sig) /F 4 /Rect [300 650 400 670] >>",
        box("/Parent {{field:0}}", "one", "Off", 100),
        box("/Parent {{field:0}}", "two", "two", 130),
        box("/FT /Btn /T (cb) /V /Off", "Yes", "Off", 160),
        text("all", QString(), 8, barcode),
        text("listed", QString(), 12, barcode + " /QuillmarBarcodeFields (name\\037r\\037nothere) /QuillmarBarcodeSep (|)"),
    };
    return doc;
}

TEST_F(FormEdits, BarcodesEncodeTheirFieldsAndAreWrittenOnlyWhenChanged)
{
    DocumentTab* tab = openTab(barcodeDoc());
    const int docId = tab->doc.id;
    const PdfEngine::EditResult first = window().updateBarcodes(docId, 1);
    EXPECT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_FALSE(first.pages.isEmpty());
    // Without a list: every named field but buttons, signatures and barcodes, in document order;
    // the radio group's checked button, the unchecked box empty.
    EXPECT_EQ(value(tab, QStringLiteral("all")), QStringLiteral("Ann\ttwo\t"));
    // With a list: its order, a missing field as an empty value.
    EXPECT_EQ(value(tab, QStringLiteral("listed")), QStringLiteral("Ann|two|"));

    const PdfEngine::EditResult again = window().updateBarcodes(docId, 1);
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.pages.isEmpty());
}

TEST_F(FormEdits, ChangingANumberUpdatesItsTotalInTheSameStep)
{
    DocumentTab* tab = openTab(onePage({text("a", "1", 0), text("b", "2", 1),
                                        text("total", "3", 2, calculation("SUM", {"a", "b"}))}));
    MainWindow& w = window();
    PdfEngine* e = w.engine;
    const int docId = tab->doc.id;
    const int a = widget(tab, QStringLiteral("a"));
    auto set = [e, docId, a](const QString& v) {
        return [e, docId, a, v] { return e->setFieldText(docId, 0, a, v, false); };
    };
    ASSERT_TRUE(w.formEdit(tab, QStringLiteral("Fill in field"), set("10"), set("1"), set("10")));
    EXPECT_EQ(value(tab, QStringLiteral("total")), QStringLiteral("12"));
    EXPECT_EQ(tab->undoStack->count(), 1);
    tab->undoStack->undo();
    EXPECT_EQ(value(tab, QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(value(tab, QStringLiteral("total")), QStringLiteral("3"));
    tab->undoStack->redo();
    EXPECT_EQ(value(tab, QStringLiteral("total")), QStringLiteral("12"));

    // A result without page sizes: the tab's page count serves.
    auto bare = [e, docId, a] {
        PdfEngine::EditResult result = e->setFieldText(docId, 0, a, QStringLiteral("20"), false);
        result.info = DocInfo();
        return result;
    };
    ASSERT_TRUE(w.formEdit(tab, QStringLiteral("Fill in field"), bare, set("10"), bare));
    EXPECT_EQ(value(tab, QStringLiteral("total")), QStringLiteral("22"));

    // A barcode that cannot be written does not fail the edit: a value too long for any QR code.
    DocumentTab* big = openTab(onePage({text("long", QString(), 0),
                                        text("code", QString(), 4,
                                             "/QuillmarKind /barcode /QuillmarBarcode /QRCode "
                                             "/QuillmarBarcodeFields (long)")}));
    const int bigId = big->doc.id;
    const int longWidget = widget(big, QStringLiteral("long"));
    auto fill = [e, bigId, longWidget] {
        return e->setFieldText(bigId, 0, longWidget, QString(8000, QLatin1Char('x')), false);
    };
    QString why;
    ASSERT_TRUE(BarcodeTools::encode(QStringLiteral("QRCode"), QString(8000, QLatin1Char('x')), &why).isEmpty());
    EXPECT_TRUE(w.formEdit(big, QStringLiteral("Fill in field"), fill, fill, fill));
    EXPECT_EQ(value(big, QStringLiteral("code")).size(), 8000) << "the barcode was written, and failed";
    EXPECT_EQ(big->undoStack->count(), 1);
}

TEST_F(FormEdits, StructuralEditsUndoThroughSnapshotsThatGoWithTheirCommands)
{
    DocumentTab* tab = openTab(onePage({text("a", "1", 0), text("b", "2", 1)}));
    MainWindow& w = window();
    PdfEngine* e = w.engine;
    const int docId = tab->doc.id;
    auto names = [&] {
        QStringList list;
        for (const FormField& field : e->formFields(docId, 0))
            list << field.name;
        return list;
    };
    auto held = [&] { return PdfEngineTestAccess::snapshotIds(*e, docId); };
    const int b = widget(tab, QStringLiteral("b"));
    auto remove = [e, docId, b] { return e->deleteFields(docId, {{0, b}}); };

    ASSERT_TRUE(w.formBuild(tab, QStringLiteral("Delete field"), remove));
    EXPECT_EQ(names(), QStringList{"a"});
    const QList<int> first = held();
    ASSERT_EQ(first.size(), 1);
    tab->undoStack->undo();
    EXPECT_EQ(names(), (QStringList{"a", "b"}));
    EXPECT_TRUE(held().isEmpty()) << "the undo consumed its snapshot";
    tab->undoStack->redo();
    EXPECT_EQ(names(), QStringList{"a"});
    const QList<int> second = held();
    ASSERT_EQ(second.size(), 1);
    EXPECT_GT(second.first(), first.first());
    tab->undoStack->undo();
    EXPECT_EQ(names(), (QStringList{"a", "b"}));
    EXPECT_TRUE(held().isEmpty());

    // A new edit takes the undone step off the stack: it had nothing left to let go of.
    auto set = [e, docId] { return e->setFieldText(docId, 0, 0, QStringLiteral("9"), false); };
    ASSERT_TRUE(w.formEdit(tab, QStringLiteral("Fill in field"), set, set, set));
    EXPECT_EQ(tab->undoStack->count(), 1);

    // A step that is done holds its snapshot until its command goes: the stack's limit, a new
    // edit over its undo, or the tab closing drop it, not the end of the session.
    ASSERT_TRUE(w.formBuild(tab, QStringLiteral("Delete field"), remove));
    EXPECT_EQ(held().size(), 1);
    tab->undoStack->clear();
    EXPECT_TRUE(held().isEmpty());
}

TEST_F(FormEdits, RefreshPostedForAClosedTabDoesNothing)
{
    DocumentTab* tab = openTab(onePage({text("a", "1", 0)}));
    MainWindow& w = window();
    PdfEngine* e = w.engine;
    const int docId = tab->doc.id;
    ASSERT_TRUE(w.formBuild(tab, QStringLiteral("Clear form"), [e, docId] { return e->clearForm(docId); }));
    // The refresh is posted; the tab closes before it runs (its changes count as saved).
    const QPointer<DocumentTab> guard(tab);
    tab->undoStack->setClean();
    w.closeTab(w.tabs->indexOf(tab));
    ASSERT_TRUE(guard.isNull());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.currentTab(), nullptr);
    EXPECT_FALSE(w.formEdit(nullptr, QStringLiteral("x"), {}, {}, {}));
    EXPECT_FALSE(w.formBuild(nullptr, QStringLiteral("x"), {}));
}

} // namespace
