/*
 * Exercises the window's Fill & Sign mode and form commands on real documents, from the bar and
 * its settings to the annotations that end up on the page. Clicks are passed to the window's
 * fillPoint, which opens an editor in the view for text or adds a mark or date at once; a finished
 * text comes back through fillTextEdited and becomes an undo step. Results are read from the
 * engine, the undo stack, the settings and the window's own widgets. Several tests write a setting
 * before they first ask for the window, and toggles of the mode depend on the state the line
 * before left.
 */
#include "DocumentWindowTest.h"
#include "FormTestDocs.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FillTextChange.h"
#include "FixtureSigner.h"
#include "FormField.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Settings.h"

#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

// The Fill & Sign mode and its bar, the form commands, the form message bar, and Fill & Sign
// text and marks placed on the page.
namespace {

using FormDocs::calculation;
using FormDocs::text;

// Two numbers and their read-only total; with `xfa` an XFA form besides, which with `dynamic`
// only an XFA viewer can show.
Fixture::Doc formDoc(bool xfa = false, bool dynamic = false)
{
    // The values 1, 2 and 3 agree with the SUM calculation from the start. The first two fields
    // have 0 as their default value and the total has none, so a total of 0 after clearing shows
    // that it was recalculated.
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots = {text("a", "1", 0, "/DV (0)"), text("b", "2", 1, "/DV (0)"),
                           text("total", "3", 2, calculation("SUM", {"a", "b"}) + " /Ff 1")};
    if (xfa) {
        // The form entry below refers to this stream by its place in the list, so it has to stay
        // the first one.
        doc.streams = {{"", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>"}};
        doc.formExtra = "/XFA {{stream:0}}";
    }
    // NeedsRendering is what makes the form a dynamic one here. Without the XFA part it has
    // nothing to act on, so the tests pass both flags together.
    if (dynamic)
        doc.catalogExtra = "/NeedsRendering true";
    return doc;
}

// A form whose one field is a signature: the document has a form, yet there is no value to type,
// choose or clear.
Fixture::Doc signatureOnlyDoc()
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Sig /T (sig) /F 4 /Rect [300 700 400 720] >>"};
    return doc;
}

class FillSign : public DocumentWindowTest {
protected:
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        // Dates follow the default locale, so it is fixed here to make the expected text the same
        // on every machine. The setting holds for the whole process and applies to QLocale objects
        // created after this call.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    QString formBarText(DocumentTab* tab)
    {
        // Returns an empty string both without a bar and for a bar without this label, so a check
        // for text also proves that the bar is there.
        const QLabel* label = tab->formBar ? tab->formBar->findChild<QLabel*>(QStringLiteral("FormBarText")) : nullptr;
        return label ? label->text() : QString();
    }
    QString value(DocumentTab* tab, const QString& name)
    {
        for (const FormField& field : window().engine->formFields(tab->doc.id, 0)) {
            if (field.name == name)
                return field.value;
        }
        return QStringLiteral("<none>");
    }
    // Picks out Fill & Sign annotations by their subject, so other comments on the page are not
    // counted. The engine's order is kept, and the tests rely on the newest one being last.
    QList<AnnotInfo> fillMarks(DocumentTab* tab)
    {
        QList<AnnotInfo> marks;
        for (const AnnotInfo& annot : window().engine->annotations(tab->doc.id, 0)) {
            if (annot.subject == AnnotBuilder::kFillSignSubject)
                marks << annot;
        }
        return marks;
    }
    // Writes the bar as a list of texts that can be compared in one go: "|" for a separator,
    // brackets around a widget, and the plain text for a command. A widget is shown by its object
    // name, as in [FillTextSize], or by its class if it has none, as in [QLabel].
    QStringList barItems()
    {
        QStringList items;
        for (QAction* action : window().fillSignBar->actions()) {
            if (action->isSeparator())
                items << QStringLiteral("|");
            else if (auto* widget = window().fillSignBar->widgetForAction(action); widget && action->text().isEmpty())
                items << QStringLiteral("[%1]").arg(widget->objectName().isEmpty() ? QString::fromLatin1(
                                                        widget->metaObject()->className())
                                                                                      : widget->objectName());
            else
                items << action->text();
        }
        return items;
    }
};

TEST_F(FillSign, BarItemsInOrderAndItsSizeBox)
{
    MainWindow& w = window();
    ASSERT_NE(w.fillSignBar, nullptr);
    EXPECT_EQ(w.fillSignBar->objectName(), QStringLiteral("FillSignBar"));
    EXPECT_EQ(w.fillSignBar->windowTitle(), QStringLiteral("Fill & Sign"));
    // isHidden asks whether the bar itself is hidden. isVisible would also be false merely because
    // the window has not been shown.
    EXPECT_TRUE(w.fillSignBar->isHidden());
    EXPECT_FALSE(w.fillSignBar->isMovable());
    const QStringList expected = {"[QLabel]",      "Select text",   "Hand",         "|",           "Add text",
                                  "Check mark",    "Cross mark",    "Dot",          "Circle",      "Line",
                                  "Today's date",  "Add signature", "Add initials", "|",           "[FillTextSize]",
                                  "|",             "Highlight fields", "Clear form", "Flatten form…", "[QWidget]",
                                  "Close"};
    EXPECT_EQ(barItems(), expected);

    QComboBox* box = w.fillSizeBox;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->toolTip(), QStringLiteral("Size of Fill & Sign text and marks"));
    QStringList sizes;
    for (int i = 0; i < box->count(); ++i)
        sizes << box->itemText(i);
    EXPECT_EQ(sizes, (QStringList{"8 pt", "9 pt", "10 pt", "11 pt", "12 pt", "14 pt", "16 pt", "18 pt", "20 pt",
                                  "24 pt"}));
    EXPECT_EQ(box->currentText(), QStringLiteral("11 pt"));   // the setting unset
    // Picking an entry writes the setting at once as a plain number: "16 pt" is stored as 16.
    box->setCurrentIndex(box->findText(QStringLiteral("16 pt")));
    EXPECT_EQ(readSetting(Settings::kFillTextSize).toInt(), 16);
}

// A stored size that the box doesn't offer must survive being displayed. The box falls back to its
// first entry, and nothing is written until the user picks one.
TEST_F(FillSign, SizeWithoutEntryShowsTheFirstAndKeepsTheSetting)
{
    // Written before the window is asked for, so that the box is filled with this value already
    // stored.
    writeSetting(Settings::kFillTextSize, 13);
    MainWindow& w = window();
    EXPECT_EQ(w.fillSizeBox->currentText(), QStringLiteral("8 pt"));
    // If filling the box counted as a choice, the fallback to "8 pt" would have overwritten the 13
    // here.
    EXPECT_EQ(readSetting(Settings::kFillTextSize).toInt(), 13);
    // Entry 2 is the third in the list, "10 pt", so from here on the stored size is a size the box
    // has.
    w.fillSizeBox->setCurrentIndex(2);
    EXPECT_EQ(readSetting(Settings::kFillTextSize).toInt(), 10);
}

TEST_F(FillSign, CommandsWithTheirTextsAndStates)
{
    writeSetting(Settings::kHighlightFields, false);
    MainWindow& w = window();
    // The states hold for a window with no document open. A null tip means that the tooltip is not
    // checked for that command.
    const struct {
        const char* id;
        const char* text;
        const char* tip;
        bool checkable;
        bool enabledAtHome;
    } rows[] = {
        {"fillsign.toolbar", "Fill & Sign", nullptr, true, false},
        {"forms.highlight", "Highlight fields", "Show where the form's fields are", true, true},
        {"forms.clear", "Clear form", "Put every field back to its starting value", false, false},
        {"forms.flatten", "Flatten form…", "Make the filled-in fields part of the pages", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        QAction* action = w.commandById(QLatin1String(row.id));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromUtf8(row.text));
        if (row.tip) {
            EXPECT_EQ(action->toolTip(), QString::fromUtf8(row.tip));
        }
        EXPECT_EQ(action->isCheckable(), row.checkable);
        EXPECT_EQ(action->isEnabled(), row.enabledAtHome);
        EXPECT_TRUE(action->shortcuts().isEmpty());
    }
    QAction* highlight = w.commandById(QStringLiteral("forms.highlight"));
    EXPECT_FALSE(highlight->isChecked());   // from the setting
    // One trigger has to reach three places: the command's own tick, the flag shared by all views
    // and the stored setting.
    highlight->trigger();
    EXPECT_TRUE(DocumentView::s_highlightFields);
    EXPECT_TRUE(readSetting(Settings::kHighlightFields).toBool());

    // The form bar's button and the command follow each other both ways.
    DocumentTab* tab = openTab(formDoc());
    // The form bar belongs to the tab and is null for documents without one, so the bar is tested
    // before its child is looked up.
    auto* button = tab->formBar ? tab->formBar->findChild<QPushButton*>(QStringLiteral("FormBarHighlight")) : nullptr;
    ASSERT_NE(button, nullptr);
    // The bar was made after the command had been switched on, so the button must take its first
    // state from it.
    EXPECT_TRUE(button->isChecked());
    // Starting from on, the click switches button, command and shared flag off, and the trigger
    // after it switches them on again. Each side is thus seen following the other.
    button->click();
    EXPECT_FALSE(highlight->isChecked());
    EXPECT_FALSE(DocumentView::s_highlightFields);
    highlight->trigger();
    EXPECT_TRUE(button->isChecked());
}

// The mode command is a toggle, so each trigger below either enters or leaves depending on the one
// before. Adding or dropping one turns around the meaning of those after it.
TEST_F(FillSign, EnteringPicksAToolAndTheModesExcludeEachOther)
{
    MainWindow& w = window();
    DocumentTab* form = openTab(formDoc());
    QAction* mode = w.commandById(QStringLiteral("fillsign.toolbar"));
    mode->trigger();
    EXPECT_TRUE(w.fillSignBar->isVisible());
    EXPECT_TRUE(mode->isChecked());
    // The tool picked on entering depends on the current document: Select for one with fields to
    // fill, the text tool for one without.
    EXPECT_EQ(w.currentTool, int(DocumentView::Select));   // a fillable document
    mode->trigger();
    EXPECT_FALSE(w.fillSignBar->isVisible());

    // The new tab becomes the current one, so the same command now meets a document without a
    // form.
    openTab(Fixture::numberedPages(1));
    mode->trigger();
    EXPECT_EQ(w.currentTool, int(DocumentView::FillText));   // no form
    // The tool is changed inside the mode to show that any of its tools, not just the one picked
    // on entering, is given up on leaving.
    command("fill.check");
    mode->trigger();   // leaving with a Fill & Sign tool returns to the select tool
    EXPECT_EQ(w.currentTool, int(DocumentView::Select));

    command("tool.hand");
    mode->trigger();
    EXPECT_EQ(w.currentTool, int(DocumentView::FillText));   // entering picks a tool of the mode ...
    command("tool.hand");
    mode->trigger();
    EXPECT_EQ(w.currentTool, int(DocumentView::Hand));   // ... leaving keeps the hand tool

    // Picking a Fill & Sign tool enters the mode; the comment mode leaves it, and back.
    command("fill.dot");
    EXPECT_TRUE(w.fillSignBar->isVisible());
    w.commandById(QStringLiteral("comment.toolbar"))->trigger();
    EXPECT_TRUE(w.commentBar->isVisible());
    EXPECT_FALSE(w.fillSignBar->isVisible());
    EXPECT_FALSE(mode->isChecked());
    // The dot tool belongs to the mode that was just left, so it is replaced by Select, just as
    // when the mode is left by its own command.
    EXPECT_EQ(w.currentTool, int(DocumentView::Select));
    mode->trigger();
    EXPECT_TRUE(w.fillSignBar->isVisible());
    EXPECT_FALSE(w.commentBar->isVisible());
    w.tabs->setCurrentWidget(form);
    EXPECT_TRUE(mode->isEnabled());
}

// Compares three facts that need not agree: whether a bar is shown, whether the view treats the
// document as having a form, and whether the window lists it in formDocs. A dynamic XFA form has a
// bar but no usable form; a signature field alone gives a form but no bar.
TEST_F(FillSign, FormBarTellsWhatKindOfFormTheDocumentHas)
{
    MainWindow& w = window();
    DocumentTab* acro = openTab(formDoc());
    EXPECT_EQ(formBarText(acro), QStringLiteral("This document contains interactive form fields."));
    QStringList buttons;
    for (const QPushButton* button : acro->formBar->findChildren<QPushButton*>())
        buttons << button->text();
    EXPECT_EQ(buttons, (QStringList{"Highlight fields", "Clear form"}));
    EXPECT_TRUE(acro->view->hasForm());

    // The XFA part doesn't take the standard fields away, so this form can be filled like the
    // first one and differs only in the added sentence.
    DocumentTab* foreground = openTab(formDoc(true));
    EXPECT_EQ(formBarText(foreground), QStringLiteral("This document contains interactive form fields. (It is also an "
                                                      "XFA form; Quillmar fills in its standard fields.)"));
    EXPECT_TRUE(foreground->view->hasForm());

    DocumentTab* dynamic = openTab(formDoc(true, true));
    EXPECT_TRUE(formBarText(dynamic).startsWith(QStringLiteral("<b>This is a dynamic XFA form.</b> It was made with "
                                                               "Adobe's XFA form technology")))
        << formBarText(dynamic).toStdString();
    EXPECT_EQ(dynamic->formBar->objectName(), QStringLiteral("ProtectedBar"));   // the warning look
    // No highlight or clear button here, as the document has no fields that these could work on.
    EXPECT_TRUE(dynamic->formBar->findChildren<QPushButton*>().isEmpty());
    EXPECT_FALSE(dynamic->view->hasForm());
    EXPECT_FALSE(w.formDocs.contains(dynamic->doc.id));

    // The bar speaks of fields to fill and offers to clear them, which doesn't suit a lone
    // signature field. The view still has to know of the form.
    DocumentTab* signature = openTab(signatureOnlyDoc());
    EXPECT_EQ(signature->formBar, nullptr);
    EXPECT_TRUE(signature->view->hasForm());
    EXPECT_TRUE(w.formDocs.contains(signature->doc.id));

    DocumentTab* plain = openTab(Fixture::numberedPages(1));
    EXPECT_EQ(plain->formBar, nullptr);
    EXPECT_FALSE(plain->view->hasForm());
}

TEST_F(FillSign, ViewsOfAFormHandTheirFieldRequestsToTheWindow)
{
    DocumentTab* tab = openTab(formDoc());
    EXPECT_TRUE(window().fieldRequestsHandled);
    EXPECT_TRUE(tab->view->hasForm());
    EXPECT_TRUE(window().formDocs.contains(tab->doc.id));
    EXPECT_FALSE(formBarText(tab).isEmpty());

    // The split view fills the same form: it knows it has one from the start.
    tab->setSplit(true);
    // The second view is created by setSplit, so it has missed whatever the first view was told
    // when the document opened and must be given the form state itself.
    ASSERT_TRUE(tab->splitView);
    EXPECT_TRUE(tab->splitView->hasForm());
    tab->setSplit(false);

    // A document without a form: neither view has one.
    DocumentTab* plain = openTab(Fixture::numberedPages(1));
    // The opposite case guards against a split view that simply takes every document for a form.
    plain->setSplit(true);
    ASSERT_TRUE(plain->splitView);
    EXPECT_FALSE(plain->view->hasForm());
    EXPECT_FALSE(plain->splitView->hasForm());
}

TEST_F(FillSign, ClearAndUndoBringEveryValueBackAtOnce)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(formDoc());
    command("forms.clear");   // no question in test mode
    EXPECT_EQ(value(tab, QStringLiteral("a")), QStringLiteral("0"));
    EXPECT_EQ(value(tab, QStringLiteral("b")), QStringLiteral("0"));
    EXPECT_EQ(value(tab, QStringLiteral("total")), QStringLiteral("0"));   // recalculated
    // Three values changed, but they go back together: one step, and a single undo restores them
    // all.
    EXPECT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Clear form"));
    tab->undoStack->undo();
    EXPECT_EQ(value(tab, QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(value(tab, QStringLiteral("b")), QStringLiteral("2"));
    EXPECT_EQ(value(tab, QStringLiteral("total")), QStringLiteral("3"));
    // The form state follows the snapshot on the next turn.
    QTRY_VERIFY_WITH_TIMEOUT(!formBarText(tab).isEmpty(), 10000);

    // Outside test mode both commands ask first, and No changes nothing.
    InteractiveScope interactive;
    QString question;
    QString title;
    // The answer has to be set up first, because the call below doesn't return until its box has
    // been answered.
    answerNextBox(QMessageBox::No, &question, &title);
    w.clearForm();
    EXPECT_EQ(title, QStringLiteral("Clear form"));
    EXPECT_EQ(question, QStringLiteral("Clear every field in this form? You can undo this."));
    answerNextBox(QMessageBox::No, &question, &title);
    w.flattenForm();
    EXPECT_EQ(title, QStringLiteral("Flatten form"));
    EXPECT_EQ(question, QStringLiteral("Make the form's fields and Fill & Sign marks part of the pages?\n\nTheir values "
                                       "can't be changed afterward (you can still undo this until you close the "
                                       "file). Comments stay comments."));
    // The undone step still counts, so 1 means that no step was added. The values would be 0 if
    // the clearing had run in spite of the answer.
    EXPECT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(value(tab, QStringLiteral("a")), QStringLiteral("1"));
}

// A signature covers the bytes of the file, so writing the form into the pages would make it
// invalid. The command must refuse before it touches anything.
TEST_F(FillSign, FlattenRefusedForASignedDocument)
{
    QString error;
    const QByteArray signedPdf =
        Fixture::sign(Fixture::build(formDoc()), Fixture::makeSigningKey(QStringLiteral("Signer")), &error);
    ASSERT_FALSE(signedPdf.isEmpty()) << error.toStdString();
    // The signed bytes are written out as they are and opened by path. Building the document again
    // through openTab would give a file without the signature.
    const QString path = writeBytes(QStringLiteral("signed.pdf"), signedPdf);
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(path));
    DocumentTab* tab = w.currentTab();
    const std::string said = notes([&] { command("forms.flatten"); });
    EXPECT_NE(said.find("Flatten form didn't work: This document is signed. Flattening it would break the "
                        "signatures."),
              std::string::npos)
        << said;
    // Neither a step nor a changed value: the refusal leaves the document as it was opened.
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_EQ(value(tab, QStringLiteral("a")), QStringLiteral("1"));
}

// Covers the contract of commitOpenEdits: true when no edit is left open, false as soon as a view
// keeps its editor. Callers can then stop before they act on a document whose last entry was not
// taken over.
TEST_F(FillSign, CommitStopsAtAViewThatRefusesItsValue)
{
    MainWindow& w = window();
    // No tab means nothing to commit, which counts as success.
    EXPECT_TRUE(w.commitOpenEdits(nullptr));
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page());
    // The keystroke script accepts numbers only, which gives the field a reason to refuse the
    // letters entered below.
    doc.pages[0].annots = {text("amount", "1", 0,
                                "/AA << /K << /S /JavaScript /JS "
                                    + FormDocs::literal(FormScripts::numberKeystroke(2, 0, 0, QString(), false))
                                    + " >> >>")};
    DocumentTab* tab = openTab(doc);
    EXPECT_TRUE(w.commitOpenEdits(tab));
    tab->setSplit(true);
    ASSERT_NE(tab->splitView, nullptr);
    // The main view edits the number field and holds letters; the split view a Fill & Sign text.
    tab->view->setHasForm(true);
    const QList<FormField> fields = w.engine->formFields(tab->doc.id, 0);
    ASSERT_EQ(fields.size(), 1);
    tab->view->openFieldEditor(0, fields.first());
    // A single-line text field is edited in a QLineEdit. The cast is checked, since another kind
    // of field would bring another editor.
    auto* line = qobject_cast<QLineEdit*>(tab->view->fieldEditor());
    ASSERT_NE(line, nullptr);
    // setText fills the editor without key presses, so the letters get in and are judged when the
    // edit is committed.
    line->setText(QStringLiteral("letters"));
    // The last two arguments are the text to start with and the name of the annotation to change;
    // both are empty, so this begins a new text at size 11.
    tab->splitView->editFillText(0, QPointF(100, 300), 11, QString(), QString());
    ASSERT_TRUE(tab->splitView->fieldEditing());

    // The main view is asked first and refuses, and that ends the round: the split view's editor
    // is still open although nothing is wrong with its text.
    EXPECT_FALSE(w.commitOpenEdits(tab));
    EXPECT_TRUE(tab->view->fieldEditing());        // keeps its editor and says why
    EXPECT_TRUE(tab->splitView->fieldEditing());   // never asked
    // Giving up the refused value removes the obstacle, so the same call now succeeds and gets as
    // far as the split view, whose editor it closes.
    tab->view->cancelFieldEdit();
    EXPECT_TRUE(w.commitOpenEdits(tab));
    EXPECT_FALSE(tab->splitView->fieldEditing());
}

TEST_F(FillSign, TextAndMarksSitWhereTheyWereClicked)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    writeSetting(Settings::kFillTextSize, 11);
    command("fill.text");
    // The spy sees the signal as the view sends it, so the place and size can be checked before
    // the builder turns them into a rectangle.
    QSignalSpy edited(tab->view, &DocumentView::fillTextEdited);
    w.fillPoint(tab->view, DocumentView::FillText, 0, QPointF(100, 100));
    ASSERT_TRUE(tab->view->fieldEditing());
    EXPECT_EQ(tab->undoStack->count(), 0);   // nothing is added until the editor is done
    static_cast<QLineEdit*>(tab->view->fieldEditor())->setText(QStringLiteral("Jane Doe"));
    ASSERT_TRUE(tab->view->commitFieldEdit());
    ASSERT_EQ(edited.count(), 1);
    const QPointF topLeft = edited.first().at(1).toPointF();
    EXPECT_DOUBLE_EQ(topLeft.x(), 100);
    // The text's top is placed 0.65 of its size above the click, so that the click falls within
    // the line: 100 - 0.65 * 11 = 92.85. The left edge stays at the click itself.
    EXPECT_NEAR(topLeft.y(), 92.85, 1e-9);
    EXPECT_DOUBLE_EQ(edited.first().at(2).toDouble(), 11);
    QList<AnnotInfo> marks = fillMarks(tab);
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks.first().contents, QStringLiteral("Jane Doe"));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add text"));

    // A check mark at the same point is centred on it, 1.1 times the text size.
    w.fillPoint(tab->view, DocumentView::FillCheck, 0, QPointF(100, 100));
    marks = fillMarks(tab);
    ASSERT_EQ(marks.size(), 2);
    // 1.1 * 11 gives the 12.1 used here. The expected width comes from the same builder the window
    // uses, with a point of tolerance for what the engine reports back.
    const QRectF expected = AnnotBuilder::fillMark(0, QPointF(100, 100), AnnotBuilder::Check, 12.1, QString()).rect;
    EXPECT_NEAR(marks.last().rect.center().x(), 100, 1.0);
    EXPECT_NEAR(marks.last().rect.center().y(), 100, 1.0);
    EXPECT_NEAR(marks.last().rect.width(), expected.width(), 1.0);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add mark"));

    // Today's date in the locale's short format, its top where a text's would be.
    w.fillPoint(tab->view, DocumentView::FillDate, 0, QPointF(300, 200));
    marks = fillMarks(tab);
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks.last().contents, QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
    // The check above would hold in any locale. This one ties it to the US form set in SetUp,
    // without leading zeros and with a two-digit year, such as 7/4/31.
    EXPECT_EQ(marks.last().contents, QDate::currentDate().toString(QStringLiteral("M/d/yy")));
    // The same rule as for typed text, less one point of margin: 200 - 7.15 - 1 = 191.85.
    EXPECT_NEAR(marks.last().rect.top(), 200 - 0.65 * 11 - 1, 1.0);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add date"));

    // Other tools add nothing here.
    for (int tool : {int(DocumentView::FillSignature), int(DocumentView::FillInitials), int(DocumentView::Note)})
        w.fillPoint(tab->view, tool, 0, QPointF(50, 50));
    EXPECT_EQ(fillMarks(tab).size(), 3);
    // Text, mark and date make three steps. The tools tried last have added neither an annotation
    // nor an empty step.
    EXPECT_EQ(tab->undoStack->count(), 3);
}

// The text tool on a Fill & Sign text opens that text for editing, at its place and size, and the
// change replaces it: no second text on top of it. Beside it the tool begins a new text.
TEST_F(FillSign, TheTextToolOnATextEditsIt)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    DocumentView* view = tab->view;
    writeSetting(Settings::kFillTextSize, 11);
    // Size 14 differs from the 11 in the settings, so an edit that wrongly took the tool's size
    // would show in the height compared below.
    w.fillTextEdited(view, 0, QPointF(100, 100), 14, QStringLiteral("Jane"), QString());
    ASSERT_EQ(fillMarks(tab).size(), 1);
    const AnnotInfo text = fillMarks(tab).first();
    command("fill.text");
    // A click on the middle of the text is surely inside its rectangle, which is what makes the
    // tool open that text and not a new one.
    w.fillPoint(view, DocumentView::FillText, 0, text.rect.center());
    ASSERT_TRUE(view->fieldEditing());
    EXPECT_EQ(view->editorText(), QStringLiteral("Jane"));
    auto* line = qobject_cast<QLineEdit*>(view->fieldEditor());
    ASSERT_TRUE(line);
    line->setText(QStringLiteral("Jane Roe"));
    ASSERT_TRUE(view->commitFieldEdit());
    const QList<AnnotInfo> marks = fillMarks(tab);
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks.first().contents, QStringLiteral("Jane Roe"));
    // The replacement keeps the annotation's name. Later edits and undo steps find the text by
    // that name and would lose it otherwise.
    EXPECT_EQ(marks.first().nm, text.nm);
    EXPECT_NEAR(marks.first().rect.top(), text.rect.top(), 0.5);
    EXPECT_NEAR(marks.first().rect.height(), text.rect.height(), 0.5) << "the text keeps its size, not the tool's";
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Change text"));

    // This point is well away from the text, so the editor opens empty. Cancelling it must leave
    // the page with the one text.
    w.fillPoint(view, DocumentView::FillText, 0, QPointF(300, 300));
    ASSERT_TRUE(view->fieldEditing());
    EXPECT_EQ(view->editorText(), QString());
    view->cancelFieldEdit();
    EXPECT_EQ(fillMarks(tab).size(), 1);
}

// What happens depends on the text and the name together: text without a name adds, text with a
// name changes, an empty text with a name deletes, and blanks without a name do nothing.
TEST_F(FillSign, TextsChangeAndGoAsOneStepEach)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    DocumentView* view = tab->view;
    // Only spaces: nothing.
    w.fillTextEdited(view, 0, QPointF(100, 100), 11, QStringLiteral("   "), QString());
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(fillMarks(tab).isEmpty());

    w.fillTextEdited(view, 0, QPointF(100, 100), 11, QStringLiteral("first"), QString());
    ASSERT_EQ(fillMarks(tab).size(), 1);
    // The engine's name for the new annotation; the calls below pass it to say which text they
    // mean.
    const QString name = fillMarks(tab).first().nm;

    // A change is one step that keeps the name.
    w.fillTextEdited(view, 0, QPointF(100, 100), 11, QStringLiteral("second"), name);
    // Adding and changing make two steps, although a change takes the old annotation away and puts
    // a new one in its place.
    EXPECT_EQ(tab->undoStack->count(), 2);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Change text"));
    ASSERT_EQ(fillMarks(tab).size(), 1);
    EXPECT_EQ(fillMarks(tab).first().nm, name);
    EXPECT_EQ(fillMarks(tab).first().contents, QStringLiteral("second"));
    tab->undoStack->undo();
    ASSERT_EQ(fillMarks(tab).size(), 1);
    // Undo must restore the name along with the contents. The redo after it looks for the text
    // under this name and would fail on a new one.
    EXPECT_EQ(fillMarks(tab).first().nm, name);
    EXPECT_EQ(fillMarks(tab).first().contents, QStringLiteral("first"));
    tab->undoStack->redo();
    EXPECT_EQ(fillMarks(tab).first().contents, QStringLiteral("second"));

    // Emptied: "Delete text", and undo brings it back.
    w.fillTextEdited(view, 0, QPointF(100, 100), 11, QString(), name);
    EXPECT_TRUE(fillMarks(tab).isEmpty());
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Delete text"));
    tab->undoStack->undo();
    ASSERT_EQ(fillMarks(tab).size(), 1);
    EXPECT_EQ(fillMarks(tab).first().contents, QStringLiteral("second"));

    // A text that is gone: the removal's reason, and no step.
    const int steps = tab->undoStack->count();
    const std::string said = notes(
        [&] { w.fillTextEdited(view, 0, QPointF(100, 100), 11, QStringLiteral("third"), QStringLiteral("gone")); });
    EXPECT_NE(said.find("Change text didn't work: That comment is not on the page any more."), std::string::npos)
        << said;
    EXPECT_EQ(tab->undoStack->count(), steps);
}

// A change removes the old text before it adds the new one, so a failure in between could lose the
// text. The test forces the second half to fail and expects the first to be taken back.
TEST_F(FillSign, ChangeWhoseAddFailsPutsTheOldTextBack)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    w.fillTextEdited(tab->view, 0, QPointF(100, 100), 11, QStringLiteral("kept"), QString());
    const QString name = fillMarks(tab).first().nm;
    AnnotSpec broken = AnnotBuilder::fillText(0, QPointF(100, 100), QStringLiteral("new"), 11, QString());
    // The name is the one of the text being replaced, as in a real change, so that the bad page is
    // the one thing wrong with this request.
    broken.NM = name;
    broken.page = 7;   // a page the document does not have: the add fails
    AnnotSpec old;
    const PdfEngine::EditResult result = FillTextChange::replace(w.engine, tab->doc.id, 0, name, broken, &old);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("That page does not exist."));
    ASSERT_EQ(fillMarks(tab).size(), 1);
    EXPECT_EQ(fillMarks(tab).first().nm, name);
    EXPECT_EQ(fillMarks(tab).first().contents, QStringLiteral("kept"));
    // The result fails and still names pages, because the old text was taken off and put back in
    // the meantime.
    EXPECT_FALSE(result.pages.isEmpty());
}

TEST_F(FillSign, ProtectedViewRefusesEveryTool)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(1), true);
    // Makes sure that the tab really is in Protected View. Otherwise the loop would fail for a
    // reason that has nothing to do with the tools.
    ASSERT_TRUE(tab->protectedView);
    for (int tool : {DocumentView::FillText, DocumentView::FillCheck, DocumentView::FillCross, DocumentView::FillDot,
                     DocumentView::FillCircle, DocumentView::FillLine, DocumentView::FillDate}) {
        SCOPED_TRACE(tool);
        const std::string said = notes([&] { w.fillPoint(tab->view, tool, 0, QPointF(100, 100)); });
        EXPECT_NE(said.find("NOTE<<This file is in Protected View. Choose Enable editing first.>>"), std::string::npos)
            << said;
        // The text tool is turned down at the click, before an editor opens, so nobody types a
        // text that can't be kept.
        EXPECT_FALSE(tab->view->fieldEditing());
    }
    EXPECT_EQ(tab->undoStack->count(), 0);
    EXPECT_TRUE(fillMarks(tab).isEmpty());
}

TEST_F(FillSign, ShotsOfTheBars)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(formDoc());
    command("fillsign.toolbar");
    // Saving a picture doesn't create its folder, so it is made first; mkpath also succeeds if the
    // folder exists.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    // Waits until both bars are on screen, so that they are grabbed as laid out in the window. The
    // bar pointer is tested first because the tab may not have it yet. The pictures are for
    // looking at: the test only checks that they could be written.
    QTRY_VERIFY_WITH_TIMEOUT(w.fillSignBar->isVisible() && tab->formBar && tab->formBar->isVisible(), 10000);
    EXPECT_TRUE(w.fillSignBar->grab().save(QStringLiteral(QM_TEST_OUTPUT "/fillsign-bar.png")));
    EXPECT_TRUE(tab->formBar->grab().save(QStringLiteral(QM_TEST_OUTPUT "/form-bar.png")));
}

} // namespace
