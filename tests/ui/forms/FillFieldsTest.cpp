/*
 * Drives the field signals of a document view by hand and checks what comes out at the far end:
 * the field state the engine reports, the text of the undo step and the snapshots still held.
 * Control runs from the view's signal through the window to the engine, and a change that succeeds
 * is pushed on the tab's undo stack. Requests that change nothing, are refused or come from a
 * removed tab must leave that stack as it was. Blocks inside one test share a tab, so the value
 * one block leaves behind is the starting value of the next, and their order matters.
 */
#include "DocumentWindowTest.h"
#include "FormTestDocs.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "EngineTestAccess.h"
#include "FormField.h"
#include "MainWindow.h"
#include "OcrJob.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

// Filling fields from the page view on a real engine and view: each request the view sends
// becomes one undoable edit, or nothing.
namespace {

// Helpers that ask the engine and the undo stack instead of the view, so a check sees what the
// document holds and not what an editor happens to show.
class FillFields : public DocumentWindowTest {
protected:
    // The widget's live state as the engine reads it now.
    FormField field(DocumentTab* tab, int widget, int page = 0)
    {
        // The form is read again on each call, so a result taken before an edit or an undo goes
        // stale. Call this anew after every step.
        for (const FormField& f : window().engine->formFields(tab->doc.id, page)) {
            if (f.widget == widget)
                return f;
        }
        // An ASSERT can't be used in a function that returns a value, so a missing widget is
        // recorded as a failure and the test runs on with a default field. Later failures in the
        // same test may just follow from this one.
        ADD_FAILURE() << "no widget " << widget;
        return {};
    }
    QList<int> heldSnapshots(DocumentTab* tab)
    {
        // Ids of the snapshots the engine holds for this document. A step that can be undone by
        // snapshot keeps one here, so an id that stays after the step is gone means a snapshot was
        // leaked.
        return PdfEngineTestAccess::snapshotIds(*window().engine, tab->doc.id);
    }
    static QString top(DocumentTab* tab)
    {
        // The stack's index points at the next step to redo, so the last step done sits one below
        // it. After three pushes and one undo the index is 2, and text(1) names the second step.
        // With everything undone the index is 0 and the result is empty.
        const int index = tab->undoStack->index();
        return index > 0 ? tab->undoStack->text(index - 1) : QString();
    }
    // Writes a value by name as another program would, and lets the views read the form again.
    void setByName(DocumentTab* tab, const QString& name, const QString& value)
    {
        // Goes straight to the engine and past the undo stack, so no step records this write and a
        // later undo stops at the value set here. A failed ASSERT leaves this helper alone, not
        // the test that called it.
        const PdfEngine::EditResult result = window().engine->setFieldValuesQpdf(tab->doc.id, {{name, value}});
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        // No undo step will own this snapshot, so it is dropped here. Left in place, it would show
        // up in heldSnapshots.
        window().engine->dropSnapshot(tab->doc.id, result.snapshot);
        tab->view->clearFields();
    }
};

// Widgets of Fixture::formFieldsDoc by index.
constexpr int kText = 1, kAgree = 3, kPickOne = 4, kPickTwo = 5, kPickThree = 6, kCity = 7, kReadOnly = 11,
              kClear = 12, kScript = 16;

// A document of one page whose widget numbers follow the order of the list: the first annotation
// is widget 0, the second widget 1.
Fixture::Doc onePage(const QList<QByteArray>& annots)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots = annots;
    return doc;
}

TEST_F(FillFields, EachGestureIsOneStepThatUndoes)
{
    MainWindow& w = window();
    {
        SCOPED_TRACE("typing into an empty text field");
        DocumentTab* tab = openTab(onePage({FormDocs::text("name", QString(), 0)}));
        // The arguments are the page, the widget, the value before and the value after. Undo is
        // checked against that earlier value, here an empty string.
        emit tab->view->fieldTextEdited(0, 0, QString(), QStringLiteral("Jane"));
        EXPECT_EQ(field(tab, 0).value, QStringLiteral("Jane"));
        EXPECT_EQ(top(tab), QStringLiteral("Fill in field"));
        tab->undoStack->undo();
        EXPECT_EQ(field(tab, 0).value, QString());
        tab->undoStack->redo();
        EXPECT_EQ(field(tab, 0).value, QStringLiteral("Jane"));
    }
    // One tab serves all the blocks below. Most undo what they did; those that don't hand their
    // value on, so a block that is moved or left out changes what the next one starts from.
    DocumentTab* tab = openTab(Fixture::formFieldsDoc());
    DocumentView* view = tab->view;
    {
        SCOPED_TRACE("unticking a ticked box");
        emit view->fieldCheckRequested(0, kAgree, false);
        EXPECT_FALSE(field(tab, kAgree).checked);
        EXPECT_EQ(top(tab), QStringLiteral("Uncheck"));
        tab->undoStack->undo();
        EXPECT_TRUE(field(tab, kAgree).checked);
    }
    {
        SCOPED_TRACE("a radio button that is on already");
        // Pressing the button that is on would write the value the group has already. A step for
        // it would be an undo that does nothing visible, so the count must stay the same.
        const int steps = tab->undoStack->count();
        emit view->fieldCheckRequested(0, kPickTwo, true);
        EXPECT_EQ(tab->undoStack->count(), steps);
    }
    {
        SCOPED_TRACE("another button of a group with one on");
        // The group is one field with several widgets: switching the third button on switches the
        // second off in the same step. Undo has to put both back, so both are checked each way.
        emit view->fieldCheckRequested(0, kPickThree, true);
        EXPECT_TRUE(field(tab, kPickThree).checked);
        EXPECT_FALSE(field(tab, kPickTwo).checked);
        EXPECT_EQ(top(tab), QStringLiteral("Choose option"));
        tab->undoStack->undo();
        EXPECT_TRUE(field(tab, kPickTwo).checked);
        EXPECT_FALSE(field(tab, kPickThree).checked);
    }
    {
        SCOPED_TRACE("a button of a group with none on");
        // Undoing the block above left the second button on, and a click can't bring the group to
        // a state with none on. The value is therefore written by name, which sets every button of
        // the group off at once.
        setByName(tab, QStringLiteral("pick"), QStringLiteral("Off"));
        emit view->fieldCheckRequested(0, kPickOne, true);
        EXPECT_TRUE(field(tab, kPickOne).checked);
        tab->undoStack->undo();
        for (int widget : {kPickOne, kPickTwo, kPickThree})
            EXPECT_FALSE(field(tab, widget).checked) << widget;
        // The group's value must be back at Off as well. Unticked widgets alone would not show
        // that the field's own value was restored.
        EXPECT_EQ(field(tab, kPickOne).value, QStringLiteral("Off"));
    }
    {
        SCOPED_TRACE("a value that is no item of an editable combo box, over an item");
        // The request below names item 0 as the old choice, so the field has to start there for
        // the undo to be checked against a true earlier state.
        ASSERT_EQ(field(tab, kCity).selected, QList<int>{0});
        // After page and widget come the old choice and text, then the new choice and text. A
        // typed value has an empty new choice and carries its text; a chosen item carries its
        // index and leaves the text empty.
        emit view->fieldChoiceEdited(0, kCity, {0}, QStringLiteral("Paris"), {}, QStringLiteral("Lyon"));
        EXPECT_EQ(top(tab), QStringLiteral("Type in list"));
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Lyon"));
        EXPECT_TRUE(field(tab, kCity).selected.isEmpty());
        tab->undoStack->undo();
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Paris"));
        EXPECT_EQ(field(tab, kCity).selected, QList<int>{0});
    }
    {
        SCOPED_TRACE("... and over an earlier typed value");
        // The undo above brought Paris back. Writing Nice outside the stack gives a starting value
        // that no list item stands for, so the undo below has to restore it as text and can't do
        // it by an item's index.
        setByName(tab, QStringLiteral("city"), QStringLiteral("Nice"));
        emit view->fieldChoiceEdited(0, kCity, {}, QStringLiteral("Nice"), {}, QStringLiteral("Oslo"));
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Oslo"));
        tab->undoStack->undo();
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Nice"));
        // The redo is left in place on purpose: Oslo is the old value that the next two blocks
        // pass in their requests.
        tab->undoStack->redo();
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Oslo"));
    }
    {
        SCOPED_TRACE("choosing an item");
        // The request gives index 1 and no text, so the value Rome has to be looked up in the
        // field's list of options.
        emit view->fieldChoiceEdited(0, kCity, {}, QStringLiteral("Oslo"), {1}, QString());
        EXPECT_EQ(top(tab), QStringLiteral("Choose from list"));
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Rome"));
        tab->undoStack->undo();
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Oslo"));
    }
    {
        // Choosing writes the item's place in the list beside the value; a value typed then is
        // the one the field holds, and the item is no longer chosen.
        SCOPED_TRACE("a value typed after an item was chosen");
        // Two steps go on the stack here, from Oslo to Rome by choice and from Rome to Lyon by
        // typing. The two undos at the end of the block take them back one by one.
        emit view->fieldChoiceEdited(0, kCity, {}, QStringLiteral("Oslo"), {1}, QString());
        ASSERT_EQ(field(tab, kCity).selected, QList<int>{1});
        emit view->fieldChoiceEdited(0, kCity, {1}, QStringLiteral("Rome"), {}, QStringLiteral("Lyon"));
        EXPECT_EQ(top(tab), QStringLiteral("Type in list"));
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Lyon"));
        EXPECT_TRUE(field(tab, kCity).selected.isEmpty());
        // Saved, the field holds the typed value alone: no item of the list is marked chosen.
        const QString saved = dir.filePath(QStringLiteral("typed-after-choice.pdf"));
        // The file is saved and read by a separate tool, since the engine's own reading of the
        // field could hide an entry that is still in the file.
        ASSERT_TRUE(window().engine->save(tab->doc.id, saved, false).ok);
        QJsonObject city;
        for (const QJsonValue& object : Witness::qpdfObjectValues(saved)) {
            // qpdf's JSON puts "u:" before text strings, hence the prefix on the name here and on
            // the value below. If no object matches, city stays empty and the check of /V fails,
            // so a missing field can't pass as one without /I.
            if (object.toObject().value(QStringLiteral("/T")).toString() == QLatin1String("u:city"))
                city = object.toObject();
        }
        EXPECT_EQ(city.value(QStringLiteral("/V")).toString(), QStringLiteral("u:Lyon"));
        EXPECT_FALSE(city.contains(QStringLiteral("/I"))) << QJsonDocument(city).toJson().toStdString();
        // The first undo takes back only the typing, so the choice is whole again: the value Rome
        // together with index 1. The second returns the field to Oslo.
        tab->undoStack->undo();
        EXPECT_EQ(field(tab, kCity).value, QStringLiteral("Rome"));
        EXPECT_EQ(field(tab, kCity).selected, QList<int>{1});
        tab->undoStack->undo();
    }
    {
        SCOPED_TRACE("a read-only text field");
        const int steps = tab->undoStack->count();
        const std::string said = notes([&] {
            emit view->fieldTextEdited(0, kReadOnly, QStringLiteral("fixed"), QStringLiteral("changed"));
        });
        EXPECT_NE(said.find("NOTE<<Fill in field didn't work: This field is read-only.>>"), std::string::npos) << said;
        EXPECT_EQ(tab->undoStack->count(), steps);
        EXPECT_EQ(field(tab, kReadOnly).value, QStringLiteral("fixed"));
    }
    (void)w;
}

// A reset button that chooses other options of a list without changing how many are chosen, nor
// the value read first (a list's value is its first chosen option).
Fixture::Doc listResetDoc()
{
    // Options 0 and 1 (en, fr) are chosen, and the reset goes to 0 and 2 (en, de). Both states
    // have two chosen options and en as the first, so only comparing the indexes themselves shows
    // a change. The list is widget 0, the button widget 1.
    return onePage({
        "<< /Subtype /Widget /FT /Ch /Ff 2097152 /T (langs) /Opt [(en) (fr) (de)] /V [(en) (fr)] /I [0 1] "
        "/DV [(en) (de)] /DA (/Helv 9 Tf 0 g) /F 4 /Rect [50 600 250 700] >>",
        "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (reset) /F 4 /Rect [300 600 400 620] "
        "/A << /S /ResetForm /Fields [(langs)] >> >>",
    });
}

// A button may change many fields or none, so its step rests on a snapshot of the document. The
// test follows that snapshot through a press without effect, a refusal, undo, redo and removal
// from the stack. The first two blocks must leave no step, since the third starts from untouched
// values.
TEST_F(FillFields, ButtonsAreRecordedOnlyWhenAValueChanged)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::formFieldsDoc());
    DocumentView* view = tab->view;
    {
        SCOPED_TRACE("a button that only runs a script");
        const std::string said = notes([&] { emit view->fieldButtonPressed(0, kScript); });
        EXPECT_NE(said.find("NOTE<<This button runs a script. Quillmar doesn't run form scripts.>>"), std::string::npos)
            << said;
        EXPECT_EQ(tab->undoStack->count(), 0);
        // A press that changed nothing must not leave a snapshot behind either: no step exists
        // that could release it later.
        EXPECT_TRUE(heldSnapshots(tab).isEmpty());
    }
    {
        SCOPED_TRACE("refused while text recognition runs");
        // A recognition job that never started is enough to hold the tab.
        OcrJob idle(w.engine, tab->doc.id, {}, {}, {}, nullptr);
        // The map holds a pointer to a local object. It has to be emptied before the block ends,
        // or the window would keep a pointer to a job that no longer exists.
        w.ocrJobs.insert(tab, &idle);
        const std::string said = notes([&] { emit view->fieldButtonPressed(0, kClear); });
        w.ocrJobs.clear();
        EXPECT_NE(said.find("NOTE<<Recognizing text: wait until it is done, or stop it (bottom right).>>"),
                  std::string::npos)
            << said;
        EXPECT_EQ(tab->undoStack->count(), 0);
        // The box is still ticked, so the refusal came before the reset ran and not after it.
        EXPECT_TRUE(field(tab, kAgree).checked);
        EXPECT_TRUE(heldSnapshots(tab).isEmpty());
    }
    {
        SCOPED_TRACE("a reset button");
        emit view->fieldButtonPressed(0, kClear);
        EXPECT_EQ(top(tab), QStringLiteral("Press button"));
        EXPECT_FALSE(field(tab, kAgree).checked);
        EXPECT_EQ(field(tab, kText).value, QString());
        // One snapshot for one step, however many fields the reset touched.
        EXPECT_EQ(heldSnapshots(tab).size(), 1);
        tab->undoStack->undo();
        EXPECT_TRUE(field(tab, kAgree).checked);
        EXPECT_EQ(field(tab, kText).value, QStringLiteral("hello"));
        EXPECT_TRUE(heldSnapshots(tab).isEmpty()) << "the undo consumed its snapshot";
        tab->undoStack->redo();
        EXPECT_FALSE(field(tab, kAgree).checked);
        EXPECT_EQ(heldSnapshots(tab).size(), 1) << "redo takes a fresh snapshot";
        // The step lets go of its snapshot once it leaves the stack, not when the document closes.
        tab->undoStack->clear();
        EXPECT_TRUE(heldSnapshots(tab).isEmpty());
    }
    {
        SCOPED_TRACE("a button that changes which options are chosen, not how many");
        // A second tab gives the list a document of its own, so the checks on its undo stack
        // aren't mixed with the steps of the first.
        DocumentTab* lists = openTab(listResetDoc());
        ASSERT_EQ(field(lists, 0).selected, (QList<int>{0, 1}));
        emit lists->view->fieldButtonPressed(0, 1);
        EXPECT_EQ(field(lists, 0).selected, (QList<int>{0, 2}));
        EXPECT_EQ(top(lists), QStringLiteral("Press button"));
        lists->undoStack->undo();
        EXPECT_EQ(field(lists, 0).selected, (QList<int>{0, 1}));
    }
}

// Two cases in which a request must not reach the document: a tab in Protected View and a tab
// taken out of the window. They differ in what the user is told, and Protected View itself differs
// by request: a button press passes silently, a tick is answered with a note.
TEST_F(FillFields, ProtectedViewAndClosedTabs)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::formFieldsDoc(), true);
    std::string said = notes([&] { emit tab->view->fieldButtonPressed(0, kClear); });
    EXPECT_EQ(said, std::string()) << "a press is ignored without a note";
    EXPECT_TRUE(field(tab, kAgree).checked);
    said = notes([&] { emit tab->view->fieldCheckRequested(0, kAgree, false); });
    EXPECT_NE(said.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos)
        << said;
    EXPECT_TRUE(field(tab, kAgree).checked);
    EXPECT_EQ(tab->undoStack->count(), 0);

    // A view whose tab has left the window: its requests reach no document.
    DocumentTab* gone = openTab(Fixture::formFieldsDoc());
    // QTabWidget's removeTab takes the page out without deleting it, so the tab and its view are
    // still valid and can go on sending signals. The document stays open in the engine too, which
    // lets the checks below read its fields.
    w.tabs->removeTab(w.tabs->indexOf(gone));
    said = notes([&] {
        emit gone->view->fieldTextEdited(0, kText, QStringLiteral("hello"), QStringLiteral("bye"));
        emit gone->view->fieldCheckRequested(0, kAgree, false);
        emit gone->view->fieldChoiceEdited(0, kCity, {0}, QStringLiteral("Paris"), {1}, QString());
        emit gone->view->fieldButtonPressed(0, kClear);
    });
    EXPECT_EQ(said, std::string());
    EXPECT_EQ(gone->undoStack->count(), 0);
    EXPECT_EQ(field(gone, kText).value, QStringLiteral("hello"));
    EXPECT_TRUE(field(gone, kAgree).checked);
    EXPECT_EQ(field(gone, kCity).value, QStringLiteral("Paris"));
    EXPECT_TRUE(heldSnapshots(gone).isEmpty());
}

// A push button that shows a picture: /MK /TP 1.
Fixture::Doc imageFieldDoc()
{
    return onePage({"<< /Subtype /Widget /FT /Btn /Ff 65536 /T (photo) /F 4 /Rect [100 500 300 700] "
                    "/MK << /TP 1 /BG [0.9 0.9 0.9] >> >>"});
}

TEST_F(FillFields, ImageFieldsTakeAPicture)
{
    // The last check reads the saved file with pdfimages. The lookup comes first, so that a
    // machine without the tool skips the test before a document is opened.
    if (QStandardPaths::findExecutable(QStringLiteral("pdfimages")).isEmpty())
        GTEST_SKIP() << "pdfimages is not installed (scripts/setup installs it)";
    MainWindow& w = window();
    DocumentTab* tab = openTab(imageFieldDoc());
    DocumentView* view = tab->view;

    // Cancelled: nothing asked of the engine, nothing said.
    w.testNextPath.clear();
    EXPECT_EQ(notes([&] { emit view->fieldButtonPressed(0, 0); }), std::string());
    EXPECT_EQ(tab->undoStack->count(), 0);

    // The name ends in .png but the content is plain text, so the picture has to be refused for
    // what is in it and not for its name.
    const QString notPicture = writeBytes(QStringLiteral("notes.png"), "just some words");
    w.testNextPath = notPicture;
    std::string said = notes([&] { emit view->fieldButtonPressed(0, 0); });
    EXPECT_NE(said.find("NOTE<<That picture couldn't be read.>>"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(w.testNextPath.isEmpty()) << "the answer is used once";

    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 200));
    const QString picturePath = dir.filePath(QStringLiteral("blue.png"));
    ASSERT_TRUE(picture.save(picturePath));
    w.testNextPath = picturePath;
    emit view->fieldButtonPressed(0, 0);
    EXPECT_EQ(top(tab), QStringLiteral("Add picture"));

    const QString copy = dir.filePath(QStringLiteral("copy.pdf"));
    // The same setting answers the save dialog. The path given for the picture has been used up by
    // then, so it must be set again.
    w.testNextPath = copy;
    ASSERT_TRUE(w.saveTab(tab, true));
    const Witness::Run listed = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), copy});
    ASSERT_EQ(listed.exitCode, 0) << listed.output.toStdString();
    // Two header lines, then one line a picture: "page num type width height ...".
    QStringList images;
    // The columns are padded with runs of spaces; simplified() makes each run one space so that
    // they can be split. A line "1 0 image 64 48 ..." gives "64x48".
    for (const QString& line : listed.output.split(QLatin1Char('\n')).mid(2)) {
        const QStringList columns = line.simplified().split(QLatin1Char(' '));
        // The output ends in a line break, so the last piece of the split is empty and has too few
        // columns; the size check comes first to keep at() in range. The type check passes over
        // lines such as soft masks, which pdfimages lists as well.
        if (columns.size() > 4 && columns.at(2) == QLatin1String("image"))
            images << columns.at(3) + QLatin1Char('x') + columns.at(4);
    }
    EXPECT_EQ(images.size(), 1) << listed.output.toStdString();
}

} // namespace
