/*
 * Checks page marks in two layers. The dialog is built alone from an options value, its controls
 * are changed, and options() is read back; then the window runs the commands, judged by its notes,
 * the undo labels and the text outside tools find in saved copies. Settings go in a circle:
 * options fill the dialog, the dialog returns them, applyPageMarks stamps them, and a later update
 * reads them from the document. In test mode the commands stamp at once with starting values, so
 * tests that need the real dialogs open an InteractiveScope and arrange the answers first.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "MainWindow.h"
#include "PageMarkDialog.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Page marks from the window: the page-mark dialog (its look per kind, reading back, refusals),
// the twelve commands, and stamping, updating and removing marks as undoable edits.
namespace {

using PageMarks::Background;
using PageMarks::Bates;
using PageMarks::HeaderFooter;
using PageMarks::Watermark;

// Compared as a whole string, so a change to the dialog's fault style has to be repeated here.
const char* const kFault = "border: 1px solid #D93025;";

QStringList groupTitles(const PageMarkDialog& dialog)
{
    // Walks the dialog's top layout, so the titles come in layout order. Items without a widget,
    // such as nested layouts and spacers, give null, which the cast passes on and the loop skips.
    QStringList titles;
    for (int i = 0; i < dialog.layout()->count(); ++i) {
        if (auto* group = qobject_cast<QGroupBox*>(dialog.layout()->itemAt(i)->widget()))
            titles << group->title();
    }
    return titles;
}

QString hintOf(const PageMarkDialog& dialog)
{
    // The label is recognised by its style, compared to the letter. The first match wins, and an
    // empty string means that the dialog has no such label.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->styleSheet() == QLatin1String("color: palette(placeholder-text);"))
            return label->text();
    }
    return QString();
}

// The inch boxes of a dialog in the order they were made.
QList<QDoubleSpinBox*> inchBoxes(const PageMarkDialog& dialog)
{
    // The suffix tells these boxes from other number boxes. Tests index into the list, for a
    // header 1 is mb and 2 is ml, for a watermark 0 is offsetX, so moving a box in the dialog
    // shifts what those numbers mean.
    QList<QDoubleSpinBox*> boxes;
    for (QDoubleSpinBox* box : dialog.findChildren<QDoubleSpinBox*>()) {
        if (box->suffix() == QLatin1String(" in"))
            boxes << box;
    }
    return boxes;
}

QPushButton* buttonNamed(const PageMarkDialog& dialog, const QString& text)
{
    // The text must match exactly. The result is null when no button has it, and the callers pass
    // it straight on to a click, so a reworded button needs the same change in the tests.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

PageMarks::Options kindOf(PageMarks::Kind kind)
{
    // Everything but the kind stays at its default, which lets a test change one field and know
    // the rest.
    PageMarks::Options o;
    o.kind = kind;
    return o;
}

// Text as pdftotext gives it in reading order, without white space: a turned watermark comes out
// a few letters to a line.
QString compactText(const QString& path)
{
    // Since blanks are gone, this suits one-word marks such as DRAFT. Lines like "Page 2 of 3"
    // have to be looked for in pdfToText's output.
    return Witness::run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")})
        .output.remove(QRegularExpression(QStringLiteral("\\s")));
}

// Shared by the three kinds that write text; a background has a hint of its own.
const QString kTextHint = QStringLiteral(
    "Text uses the standard PDF fonts, so it stays searchable. Letters they don't have (outside Western European) "
    "are drawn as shapes instead, and Quillmar tells you.");

} // namespace

// --- The dialog -------------------------------------------------------------------------------

TEST(PageMarkDialogLook, TitlesGroupsNamesAndHints)
{
    struct Case {
        PageMarks::Kind kind;
        bool update;
        QString title;
        QStringList groups;
        QStringList names;   // object names the kind shows; the others of the list must be missing
        QString hint;
    };
    const QStringList allNames = {"MarkFont", "MarkBox0", "MarkBox1", "MarkBox2", "MarkBox3", "MarkBox4", "MarkBox5",
                                  "DateFormat", "BatesPrefix", "WatermarkText", "MarkPages"};
    // The update flag changes the title and nothing else listed here: the two header rows have the
    // same groups, names and hint, and so do the two watermark rows.
    const QList<Case> cases = {
        {HeaderFooter, false, "Add Header & Footer", {"Font", "Margins", "Text", "Pages"},
         {"MarkFont", "MarkBox0", "MarkBox1", "MarkBox2", "MarkBox3", "MarkBox4", "MarkBox5", "DateFormat", "MarkPages"},
         kTextHint},
        {HeaderFooter, true, "Update Header & Footer", {"Font", "Margins", "Text", "Pages"},
         {"MarkFont", "MarkBox0", "MarkBox1", "MarkBox2", "MarkBox3", "MarkBox4", "MarkBox5", "DateFormat", "MarkPages"},
         kTextHint},
        {Watermark, true, "Update Watermark", {"Source", "Font", "Appearance and position", "Pages"},
         {"MarkFont", "WatermarkText", "MarkPages"}, kTextHint},
        {Watermark, false, "Add Watermark", {"Source", "Font", "Appearance and position", "Pages"},
         {"MarkFont", "WatermarkText", "MarkPages"}, kTextHint},
        {Background, false, "Add Background", {"Source", "Appearance and position", "Pages"}, {"MarkPages"},
         "A background goes behind everything on the page."},
        {Bates, false, "Add Bates Numbering", {"Font", "Margins", "Bates number", "Pages"},
         {"MarkFont", "BatesPrefix", "MarkPages"}, kTextHint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        PageMarkDialog dialog(c.kind, kindOf(c.kind), c.update, 3);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(groupTitles(dialog), c.groups);
        // Comparing presence with membership checks both ways: a control that is missing fails,
        // and so does one that doesn't belong, such as BatesPrefix in a watermark dialog.
        for (const QString& name : allNames)
            EXPECT_EQ(dialog.findChild<QWidget*>(name) != nullptr, c.names.contains(name)) << name.toStdString();
        EXPECT_EQ(hintOf(dialog), c.hint);
        if (c.kind == HeaderFooter) {
            EXPECT_EQ(dialog.width(), 760);
        }
        // Background has no font box and skips this. A box missing from another kind has already
        // failed in the loop over the names.
        if (auto* font = dialog.findChild<QComboBox*>(QStringLiteral("MarkFont"))) {
            QStringList shown;
            for (int i = 0; i < font->count(); ++i)
                shown << font->itemText(i);
            EXPECT_EQ(shown, QStringList({"Helvetica", "Helvetica Bold", "Times", "Times Bold", "Courier", "Courier Bold"}));
        }
    }
}

// Each field comes from its control; what the kind shows no control for comes back as given.
TEST(PageMarkDialogLook, ReadsEachFieldFromItsControlAndKeepsTheRest)
{
    // Nearly every field gets a value of its own that isn't simply left at the default, so a field
    // that is dropped or swapped with another on the way through the dialog shows up in the
    // comparison.
    PageMarks::Options given;
    given.kind = Background;
    given.font = QStringLiteral("Courier-Bold");
    given.size = 33;
    given.color = QColor(1, 2, 3);
    given.h = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    given.f = {QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")};
    given.mt = 11;
    given.mb = 12;
    given.ml = 13;
    given.mr = 14;
    given.batesPrefix = QStringLiteral("X");
    given.batesSuffix = QStringLiteral("Y");
    given.batesDigits = 9;
    given.batesStart = 42;
    given.batesBox = 2;
    given.text = QStringLiteral("kept");
    given.rotation = 12;
    given.behind = true;
    given.fill = QColor(10, 20, 30);
    given.useImage = false;
    given.scale = 70;
    given.opacity = 0.8;
    given.pages = QStringLiteral(" 1-2 ");
    {
        PageMarkDialog background(Background, given, false, 3);
        // Fonts, header texts, margins and Bates fields have no control in a background dialog,
        // yet must survive it unchanged. The one expected difference is the page range, which
        // loses its outer blanks.
        PageMarks::Options expected = given;
        expected.pages = QStringLiteral("1-2");
        EXPECT_EQ(background.options(), expected);
    }

    // A header and footer takes its fields from the controls: the boxes as typed, untrimmed.
    PageMarkDialog header(HeaderFooter, kindOf(HeaderFooter), false, 3);
    // MarkBox0 to MarkBox2 fill h and MarkBox3 to MarkBox5 fill f, so box 5 is read back as f[2].
    // The blanks round "left" must stay, unlike those of a page range.
    header.findChild<QLineEdit*>(QStringLiteral("MarkBox0"))->setText(QStringLiteral(" left "));
    header.findChild<QLineEdit*>(QStringLiteral("MarkBox5"))->setText(QStringLiteral("<<file>>"));
    // Index 3 is shown as "Times Bold" but returned as "Times-Bold": the list shows a readable
    // name and the options hold the font's PDF name.
    header.findChild<QComboBox*>(QStringLiteral("MarkFont"))->setCurrentIndex(3);
    // Inches become points on the way out: 1.5 * 72 = 108.
    inchBoxes(header).at(1)->setValue(1.5);
    header.findChild<QLineEdit*>(QStringLiteral("MarkPages"))->setText(QStringLiteral("2"));
    const PageMarks::Options o = header.options();
    EXPECT_EQ(o.kind, HeaderFooter);
    EXPECT_EQ(o.h[0], " left ");
    EXPECT_EQ(o.f[2], "<<file>>");
    EXPECT_EQ(o.font, "Times-Bold");
    EXPECT_DOUBLE_EQ(o.mb, 108);
    EXPECT_EQ(o.pages, "2");
    // Fields of the other kinds stay as they were given.
    EXPECT_EQ(o.text, PageMarks::Options().text);
    EXPECT_EQ(o.fill, PageMarks::Options().fill);
}

TEST(PageMarkDialogLook, RangesAndPicturesAreCheckedOnOk)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Opening a named pipe for reading waits until somebody writes to it, so a check that tried to
    // open this path would hang the test. The dialog has to judge it by the type of file.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    {
        // The inner block closes the file, so its contents are on disk before a dialog looks. They
        // are no picture at all, and the case that uses them is still accepted: OK checks that
        // there is a file, not what it holds.
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not looked at here");
    }
    struct Case {
        const char* name;
        PageMarks::Kind kind;
        QString range;
        bool picture;          // "Picture" chosen
        QString path;
        const char* faultField;   // null: accepted
    };
    // The dialog is told of 3 pages, which puts 4-9 outside. A picture path counts only while a
    // picture is chosen, so the same missing file passes in one row and fails in the next. The
    // last field names the control at fault, or is null when the dialog should close.
    const QList<Case> cases = {
        {"page 0", Watermark, "0", false, "", "MarkPages"},
        {"backwards range", Watermark, "5-3", false, "", "MarkPages"},
        {"beyond the document", HeaderFooter, "4-9", false, "", "MarkPages"},
        {"empty range is every page", Bates, "", false, "", nullptr},
        {"missing picture while Text is chosen", Watermark, "", false, "/no/such/picture.png", nullptr},
        {"missing picture", Watermark, "1", true, "/no/such/picture.png", "picture"},
        {"folder as picture", Background, "", true, dir.path(), "picture"},
        {"pipe as picture", Watermark, "", true, fifo, "picture"},
        {"picture file", Background, "2-3", true, picture, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageMarks::Options o = kindOf(c.kind);
        o.pages = c.range;
        o.useImage = c.picture;
        o.imagePath = c.path;
        PageMarkDialog dialog(c.kind, o, false, 3);
        dialog.show();
        dialog.activateWindow();
        // Keyboard focus goes to the active window, so without this wait the focus check at the
        // end could fail although the dialog did its part.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.accept();
        QLineEdit* pages = dialog.findChild<QLineEdit*>(QStringLiteral("MarkPages"));
        QLineEdit* path = nullptr;
        // The path field is found by the text it was given. Cases without a path are left out,
        // because an empty path would match any empty field.
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
            if (!c.path.isEmpty() && edit->text() == c.path)
                path = edit;
        }
        if (!c.faultField) {
            // Acceptance shows twice: in the result, and in the dialog having closed itself.
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_FALSE(dialog.isVisible());
            continue;
        }
        // A fault keeps the dialog open, marks the field in question and moves the cursor there.
        // For the picture cases that field is the one found by its path above.
        QLineEdit* fault = QLatin1String(c.faultField) == QLatin1String("MarkPages") ? pages : path;
        ASSERT_TRUE(fault);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(fault->styleSheet(), kFault);
        // Waits, since a focus change may need the event loop to run before hasFocus() reports it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return fault->hasFocus(); }));
    }
}

TEST(PageMarkDialogLook, ShownAndReturnedValues)
{
    // Margins and offsets in inches, clamped where the box ends.
    PageMarks::Options header = kindOf(HeaderFooter);
    // 900 points are 12.5 in, past the end of the box at 10 in, so 10.00 in is shown and 720
    // points come back.
    header.ml = 900;
    // A font that isn't in the list falls back to Helvetica, both in the box and in the returned
    // options.
    header.font = QStringLiteral("Comic");
    header.dateFormat = QStringLiteral("M/d/yyyy");
    {
        PageMarkDialog dialog(HeaderFooter, header, false, 1000000);
        EXPECT_EQ(inchBoxes(dialog).at(2)->text(), "10.00 in");
        EXPECT_DOUBLE_EQ(dialog.options().ml, 720);
        EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("MarkFont"))->currentText(), "Helvetica");
        EXPECT_EQ(dialog.options().font, "Helvetica");
        // The format can be typed freely; it comes back as entered, although it isn't the one the
        // dialog started with.
        dialog.findChild<QComboBox*>(QStringLiteral("DateFormat"))->setEditText(QStringLiteral("dd.MM.yyyy HH"));
        EXPECT_EQ(dialog.options().dateFormat, "dd.MM.yyyy HH");
        // A million pages shows that the number is written out in full, without separators or an
        // exponent.
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("MarkPages"))->placeholderText(),
                  "All 1000000 pages, or for example 1-3, 6");
    }

    PageMarks::Options watermark = kindOf(Watermark);
    watermark.offsetX = 36;
    watermark.opacity = 0.35;
    {
        PageMarkDialog dialog(Watermark, watermark, false, 3);
        // 36 points are half an inch.
        EXPECT_EQ(inchBoxes(dialog).at(0)->text(), "0.50 in");
        // value(0) gives null for an empty list where at(0) would fail, and the assertion below
        // turns that into a readable failure.
        QSpinBox* opacity = dialog.findChildren<QSpinBox*>().value(0);
        ASSERT_TRUE(opacity);
        EXPECT_EQ(opacity->text(), "35 %");
        EXPECT_DOUBLE_EQ(dialog.options().opacity, 0.35);
        QComboBox* rotation = nullptr;
        // Being editable is what sets the rotation box apart from the other combo boxes here, such
        // as the one for the font.
        for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
            if (box->isEditable())
                rotation = box;
        }
        ASSERT_TRUE(rotation);
        EXPECT_EQ(rotation->currentText(), "45");
        // Anything but a finite number turns nothing.
        const QList<std::pair<QString, double>> turns = {
            {"abc", 0}, {"nan", 0}, {"inf", 0}, {"-inf", 0}, {"1e999", 0}, {"30", 30}, {" 22.5 ", 22.5}};
        for (const auto& [typed, degrees] : turns) {
            rotation->setEditText(typed);
            EXPECT_DOUBLE_EQ(dialog.options().rotation, degrees) << typed.toStdString();
        }
    }
    // The opacity box ends at 1 %, so an opacity of 0 is raised and comes back as 0.01. A rotation
    // given with a fraction isn't rounded.
    watermark.opacity = 0;
    watermark.rotation = 22.5;
    {
        PageMarkDialog dialog(Watermark, watermark, false, 3);
        EXPECT_EQ(dialog.findChildren<QSpinBox*>().value(0)->text(), "1 %");
        EXPECT_DOUBLE_EQ(dialog.options().opacity, 0.01);
        EXPECT_DOUBLE_EQ(dialog.options().rotation, 22.5);
    }

    PageMarks::Options bates = kindOf(Bates);
    // Below the box's lowest value, so 3 digits are shown and returned.
    bates.batesDigits = 1;
    {
        PageMarkDialog dialog(Bates, bates, false, 3);
        EXPECT_EQ(dialog.findChildren<QSpinBox*>().value(0)->value(), 3);
        EXPECT_EQ(dialog.options().batesDigits, 3);
        // The example label is rich text, so the ampersand has to appear there as &amp;. With 4
        // digits and a start of 7 the number is padded to 0007.
        dialog.findChild<QLineEdit*>(QStringLiteral("BatesPrefix"))->setText(QStringLiteral("A&B"));
        dialog.findChildren<QSpinBox*>().value(0)->setValue(4);
        QDoubleSpinBox* start = nullptr;
        // The start number sits in a QDoubleSpinBox without decimals, which tells it from the inch
        // boxes with their two.
        for (QDoubleSpinBox* box : dialog.findChildren<QDoubleSpinBox*>()) {
            if (box->decimals() == 0)
                start = box;
        }
        ASSERT_TRUE(start);
        start->setValue(7);
        bool shown = false;
        // One label with exactly this text is enough, wherever it sits in the dialog.
        for (QLabel* label : dialog.findChildren<QLabel*>())
            shown = shown || label->text() == QLatin1String("For example: <b>A&amp;B0007</b>");
        EXPECT_TRUE(shown);
        EXPECT_EQ(dialog.options().batesStart, 7);
    }
}

// The token buttons write into the box that last had the cursor, the centre footer before any.
TEST(PageMarkDialogLook, TokensGoWhereTheCursorWas)
{
    PageMarkDialog dialog(HeaderFooter, kindOf(HeaderFooter), false, 3);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* centre = dialog.findChild<QLineEdit*>(QStringLiteral("MarkBox4"));
    auto* left = dialog.findChild<QLineEdit*>(QStringLiteral("MarkBox0"));
    // No box has been used yet, so the token goes to MarkBox4, the default target.
    QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Insert page number")), Qt::LeftButton);
    EXPECT_EQ(centre->text(), "<<page>>");
    // Goes in at the cursor, which stands behind the first token, and so adds to the text instead
    // of replacing it.
    QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Insert \"Page 1 of n\"")), Qt::LeftButton);
    EXPECT_EQ(centre->text(), "<<page>>Page <<page>> of <<pages>>");

    left->setText(QStringLiteral("ab"));
    // The box is neither clicked nor given focus; setting its text and cursor is enough to make it
    // the new target. With the cursor at 1, the token lands between the a and the b.
    left->setCursorPosition(1);
    QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Insert date")), Qt::LeftButton);
    EXPECT_EQ(left->text(), "a<<date>>b");
    // A selection is replaced.
    left->setSelection(0, 1);
    // The selection covers the a alone, so the date token and the b stay. The centre box must
    // still hold what the first two clicks wrote there.
    dialog.insertToken(QStringLiteral("<<file>>"));
    EXPECT_EQ(left->text(), "<<file>><<date>>b");
    EXPECT_EQ(centre->text(), "<<page>>Page <<page>> of <<pages>>");
}

// --- The window ---------------------------------------------------------------------------------

namespace {

// Adds saving under a given name and reading labels and notes to the window fixture, which is what
// the tests below judge a stamping by.
class PageMarkWindow : public DocumentWindowTest {
protected:
    QString savedCopy(DocumentTab* tab, const QString& name)
    {
        // saveTab takes the target from testNextPath, so this comes first. A failed save is
        // recorded and the test goes on.
        const QString path = dir.filePath(name);
        window().testNextPath = path;
        EXPECT_TRUE(window().saveTab(tab, true));
        return path;
    }
    // The label of the last applied step. On an empty stack the index is -1, for which QUndoStack
    // returns an empty text.
    QString lastLabel(DocumentTab* tab) { return tab->undoStack->text(tab->undoStack->index() - 1); }
    static bool said(const std::string& out, const QString& note)
    {
        // The closing marks are part of the search, so a note must match from its first to its
        // last character: "Remove watermark" isn't found in a note that goes on after those words.
        return out.find((QStringLiteral("NOTE<<") + note + QStringLiteral(">>")).toStdString()) != std::string::npos;
    }
};

} // namespace

TEST_F(PageMarkWindow, CommandsNeedADocumentAndShowTheirAmpersand)
{
    MainWindow& w = window();
    const char* const ids[] = {"marks.header.add", "marks.header.update", "marks.header.remove",
                               "marks.watermark.add", "marks.watermark.update", "marks.watermark.remove",
                               "marks.background.add", "marks.background.update", "marks.background.remove",
                               "marks.bates.add", "marks.bates.update", "marks.bates.remove"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(w.commandById(QLatin1String(id)));
        // With no document open there is nothing to mark, so the twelve start disabled. Being in
        // documentCommands is checked too, and opening a tab below enables them.
        EXPECT_FALSE(w.commandById(QLatin1String(id))->isEnabled());
        EXPECT_TRUE(w.documentCommands.contains(w.commandById(QLatin1String(id))));
    }
    openTab(Fixture::numberedPages(1));
    for (const char* id : ids)
        EXPECT_TRUE(w.commandById(QLatin1String(id))->isEnabled()) << id;

    // iconText() is the action's text without its mnemonic marks: "&&" leaves one "&", while a
    // single "&" would vanish from the words read below.
    QMenu menu;
    menu.addAction(w.commandById(QStringLiteral("marks.header.add")));
    menu.addAction(w.commandById(QStringLiteral("marks.bates.update")));
    // What the menu shows: the doubled ampersand is one visible ampersand, no mnemonic.
    EXPECT_EQ(menu.actions().at(0)->iconText(), "Add header & footer…");
    EXPECT_EQ(menu.actions().at(1)->iconText(), "Update bates numbering…");
}

TEST_F(PageMarkWindow, UpdateNeedsAMarkAndRemoveNeedsOne)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(3));
    const int steps = tab->undoStack->count();
    // An update without a mark must not turn into an add, so the test looks for the refusal, for
    // no note starting with "Add", and for no dialog under the window.
    std::string out = notes([&] { command("marks.watermark.update"); });
    EXPECT_TRUE(said(out, "There is nothing to update: add one first.")) << out;
    EXPECT_EQ(out.find("NOTE<<Add"), std::string::npos) << out;
    EXPECT_TRUE(w.findChildren<PageMarkDialog*>().isEmpty());

    out = notes([&] { command("marks.background.remove"); });
    EXPECT_TRUE(said(out, "There is nothing to remove: Quillmar didn't find one in this document.")) << out;
    EXPECT_EQ(tab->undoStack->count(), steps);

    // Pages outside the document: the engine's words, and no step.
    PageMarks::Options far;
    far.kind = Watermark;
    far.text = QStringLiteral("DRAFT");
    far.pages = QStringLiteral("9");
    // The document has 3 pages and page 9 is asked for. The call returns false, and the note puts
    // the name of the action in front of the engine's reason.
    out = notes([&] { EXPECT_FALSE(w.applyPageMarks(tab, far)); });
    EXPECT_TRUE(said(out, "Add watermark didn't work: Those pages aren't in the document.")) << out;
    EXPECT_EQ(tab->undoStack->count(), steps);
}

TEST_F(PageMarkWindow, ProtectedViewRefuses)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(2), true);
    ASSERT_TRUE(tab->protectedView);
    // Calls the dialog directly and not through its command, so the refusal is seen to come from
    // pageMarkDialog itself. No step may reach the undo stack.
    const std::string out = notes([&] { window().pageMarkDialog(Watermark, false); });
    EXPECT_TRUE(said(out, "This file is in Protected View. Choose Enable editing first.")) << out;
    EXPECT_EQ(tab->undoStack->count(), 0);
}

// In test mode each add command stamps its kind's starting values at once.
TEST_F(PageMarkWindow, StartingValuesOfEachKind)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(3));
    struct Case {
        const char* command;
        PageMarks::Kind kind;
        const char* summary;
        // Runs on options read back from the document after stamping, so it tests the storing of
        // the settings along with the starting values.
        std::function<void(const PageMarks::Options&)> check;
    };
    const QList<Case> cases = {
        {"marks.header.add", HeaderFooter, "Add header & footer: 3 pages.",
         [](const PageMarks::Options& o) { EXPECT_EQ(o.f[1], "Page <<page>> of <<pages>>"); }},
        {"marks.watermark.add", Watermark, "Add watermark: 3 pages.",
         [](const PageMarks::Options& o) {
             EXPECT_EQ(o.text, "DRAFT");
             EXPECT_DOUBLE_EQ(o.size, 72);
             EXPECT_EQ(o.color, QColor(192, 57, 43));
             EXPECT_DOUBLE_EQ(o.opacity, 0.35);
         }},
        {"marks.background.add", Background, "Add background: 3 pages.",
         [](const PageMarks::Options& o) {
             EXPECT_DOUBLE_EQ(o.opacity, 1);
             EXPECT_DOUBLE_EQ(o.scale, 100);
         }},
        {"marks.bates.add", Bates, "Add Bates numbers: 3 pages. 000001 to 000003.",
         [](const PageMarks::Options& o) { EXPECT_DOUBLE_EQ(o.size, 9); }},
    };
    // The kinds are added one after another to the same document, so the copy saved afterwards
    // must carry all four at once.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string out = notes([&] { command(c.command); });
        EXPECT_TRUE(said(out, QString::fromUtf8(c.summary))) << out;
        // The undo label is the note up to its first colon: "Add Bates numbers: 3 pages. 000001 to
        // 000003." gives "Add Bates numbers".
        EXPECT_EQ(lastLabel(tab), QString::fromUtf8(c.summary).section(QLatin1Char(':'), 0, 0));
        PageMarks::Options back;
        ASSERT_TRUE(w.engine->pageMarkOptions(tab->doc.id, c.kind, &back));
        c.check(back);
    }
    const QString path = savedCopy(tab, QStringLiteral("all.pdf"));
    const QString text = Witness::pdfToText(path);
    for (const char* line : {"Page 1 of 3", "Page 2 of 3", "Page 3 of 3", "000001", "000003"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
    // One DRAFT per page. The watermark is turned, so it is counted in the text without white
    // space.
    EXPECT_EQ(compactText(path).count(QStringLiteral("DRAFT")), 3);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();

    // Adding again where the kind is present stamps over it, labelled as an update.
    const std::string out = notes([&] { command("marks.watermark.add"); });
    EXPECT_TRUE(said(out, "Update watermark: 3 pages.")) << out;
}

TEST_F(PageMarkWindow, SummariesCountPagesAndBatesNumbers)
{
    MainWindow& w = window();
    DocumentTab* one = openTab(Fixture::numberedPages(1));
    std::string out = notes([&] { command("marks.watermark.add"); });
    EXPECT_TRUE(said(out, "Add watermark: 1 page.")) << out;

    DocumentTab* twelve = openTab(Fixture::numberedPages(12));
    PageMarks::Options bates;
    bates.kind = Bates;
    bates.batesPrefix = QStringLiteral("P");
    // The numbers run from the start value, one per page: with a start of 1, six digits and 12
    // pages the last is P000012. The prefix stands in front of both ends of the range.
    out = notes([&] { EXPECT_TRUE(w.applyPageMarks(twelve, bates)); });
    EXPECT_TRUE(said(out, "Add Bates numbers: 12 pages. P000001 to P000012.")) << out;
    EXPECT_NE(one, twelve);
}

TEST_F(PageMarkWindow, LettersOutsideTheStandardFontsGiveTheShapesNotice)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(2));
    PageMarks::Options greek;
    greek.kind = Watermark;
    // Nine characters with the blank, then 150 omegas, none of them in Helvetica's standard
    // character set: 159 in all, more than the notice quotes.
    greek.text = QStringLiteral("ΚΑΛΗΜΕΡΑ ") + QString(150, QChar(0x03A9));
    const std::string out = notes([&] { EXPECT_TRUE(w.applyPageMarks(tab, greek)); });
    // The notice quotes the first 120 characters, here the nine and 111 omegas. Drawing the text
    // as shapes isn't a failure, so applyPageMarks returns true.
    const QString lines = greek.text.left(120);
    const QString expected =
        QStringLiteral("Add watermark: 2 pages. Some of the text has letters the standard PDF font Helvetica doesn't have "
                       "(%1). Quillmar drew that text as shapes using the matching Linux font instead, so it looks right "
                       "but can't be searched or copied.")
            .arg(lines);
    EXPECT_TRUE(said(out, expected)) << out;
}

// Undo takes the stamping back and redo stamps again, as the saved files show.
TEST_F(PageMarkWindow, UndoAndRedoRestoreAndStampAgain)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(3));
    notes([&] { command("marks.header.add"); });
    notes([&] { command("marks.watermark.add"); });
    // The third step on the stack, after the header and the watermark. Removing one kind must
    // leave the other, so the header's lines are still looked for in the saved file.
    notes([&] { command("marks.watermark.remove"); });
    EXPECT_EQ(lastLabel(tab), "Remove watermark");
    const QString removed = savedCopy(tab, QStringLiteral("removed.pdf"));
    EXPECT_FALSE(compactText(removed).contains(QLatin1String("DRAFT")));
    EXPECT_TRUE(Witness::pdfToText(removed).contains(QLatin1String("Page 2 of 3")));

    // Going back one step at a time: this brings the watermark back on all 3 pages, the second
    // undo takes it away as if never added, and the third takes the header's text too.
    tab->undoStack->undo();
    EXPECT_EQ(compactText(savedCopy(tab, QStringLiteral("undo1.pdf"))).count(QStringLiteral("DRAFT")), 3);
    tab->undoStack->undo();
    EXPECT_FALSE(compactText(savedCopy(tab, QStringLiteral("undo2.pdf"))).contains(QLatin1String("DRAFT")));
    tab->undoStack->undo();
    EXPECT_FALSE(Witness::pdfToText(savedCopy(tab, QStringLiteral("undo3.pdf"))).contains(QLatin1String("of 3")));
    // Two redos stamp the header and then the watermark but stop short of the removal, so both
    // kinds must be present again.
    tab->undoStack->redo();
    tab->undoStack->redo();
    const QString again = savedCopy(tab, QStringLiteral("redo.pdf"));
    EXPECT_EQ(compactText(again).count(QStringLiteral("DRAFT")), 3);
    EXPECT_TRUE(Witness::pdfToText(again).contains(QLatin1String("Page 3 of 3")));
    EXPECT_EQ(w.engine->pageMarkKinds(tab->doc.id), QList<PageMarks::Kind>({HeaderFooter, Watermark}));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(again, &report)) << report.toStdString();
}

// Settings a mark carries that can't be parsed: said so, and the dialog starts from the defaults.
TEST_F(PageMarkWindow, UnreadableStoredSettingsAreSaid)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(2));
    notes([&] { command("marks.watermark.add"); });
    QFile file(savedCopy(tab, QStringLiteral("marked.pdf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // The same length keeps every offset of the file right.
    const QRegularExpression settings(QStringLiteral("/QuillmarMarkSettings\\s*\\(([^)]*)\\)"));
    // Latin-1 turns each byte into one character, so positions in the matched text are also
    // positions in the bytes. The matches refer to this copy, which the replacements below don't
    // touch.
    QRegularExpressionMatchIterator it = settings.globalMatch(QString::fromLatin1(bytes));
    int replaced = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // An opened bracket that is never closed can't be parsed. leftJustified pads with blanks
        // but doesn't cut, so the length is kept as long as the settings have at least five
        // characters.
        bytes.replace(m.capturedStart(1), m.capturedLength(1), QByteArray("[oops").leftJustified(m.capturedLength(1), ' '));
        ++replaced;
    }
    // Without a match the file would be intact and the rest of the test would prove nothing. The
    // settings are found only if they stand in the file as plain bytes.
    ASSERT_GT(replaced, 0);
    const QString path = writeBytes(QStringLiteral("broken.pdf"), bytes);
    ASSERT_TRUE(window().openFile(path));
    const std::string out = notes([&] { command("marks.watermark.update"); });
    EXPECT_TRUE(said(out, "The stored settings of this mark couldn't be read; the dialog starts from the defaults."))
        << out;
    // Settings that can't be read don't stop the update: it goes on with the defaults and still
    // covers both pages.
    EXPECT_TRUE(said(out, "Update watermark: 2 pages.")) << out;
}

// Outside test mode: the dialog runs, and adding over a mark asks first.
TEST_F(PageMarkWindow, DialogsAndTheReplaceQuestion)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(3));
    {
        InteractiveScope asking;
        QString title;
        QString centre;
        // Runs while pageMarkDialog waits for its dialog, so the title and the text have to be
        // copied out here; after the call the dialog can no longer be asked.
        answerNextModal([&](QWidget* modal) {
            title = modal->windowTitle();
            centre = modal->findChild<QLineEdit*>(QStringLiteral("MarkBox4"))->text();
            static_cast<QDialog*>(modal)->accept();
        });
        w.pageMarkDialog(HeaderFooter, false);
        EXPECT_EQ(title, "Add Header & Footer");
        EXPECT_EQ(centre, "Page <<page>> of <<pages>>");
        EXPECT_EQ(lastLabel(tab), "Add header & footer");
    }
    // The scope above has ended, so test mode is back and this stamps without a dialog.
    notes([&] { command("marks.watermark.add"); });
    const int steps = tab->undoStack->count();
    {
        InteractiveScope asking;
        QString question;
        QString title;
        // Called to add, but the document has a watermark, so the question comes first and its box
        // already bears the update title. Answering No must leave the undo stack as it was.
        answerNextBox(QMessageBox::No, &question, &title);
        w.pageMarkDialog(Watermark, false);
        EXPECT_EQ(question, "This document already has one. Replace it?");
        EXPECT_EQ(title, "Update Watermark");
        EXPECT_EQ(tab->undoStack->count(), steps);

        QString shown;
        // Two modal windows follow each other here and one answer serves one window. The answer
        // for the mark dialog is therefore arranged inside the first, once the question has been
        // answered with Yes.
        answerNextModal([&](QWidget* box) {
            static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
            answerNextModal([&](QWidget* modal) {
                auto* text = modal->findChild<QPlainTextEdit*>(QStringLiteral("WatermarkText"));
                shown = text->toPlainText();
                text->setPlainText(QStringLiteral("FINAL"));
                static_cast<QDialog*>(modal)->accept();
            });
        });
        w.pageMarkDialog(Watermark, false);
        EXPECT_EQ(shown, "DRAFT");
        EXPECT_EQ(lastLabel(tab), "Update watermark");
    }
    const QString text = compactText(savedCopy(tab, QStringLiteral("final.pdf")));
    // Replacing takes the old mark out and doesn't draw over it: each of the 3 pages has the new
    // word and none the old.
    EXPECT_EQ(text.count(QStringLiteral("FINAL")), 3);
    EXPECT_FALSE(text.contains(QLatin1String("DRAFT")));
}

// A grab of each kind's dialog, kept with the test output for a person to look at.
TEST_F(PageMarkWindow, DialogGrabsOfEachKind)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(3));
#ifdef QM_TEST_OUTPUT
    // A build that defines QM_TEST_OUTPUT keeps the pictures there; otherwise they go to the
    // fixture's own folder.
    const QString into = QStringLiteral(QM_TEST_OUTPUT);
#else
    const QString into = dir.path();
#endif
    ASSERT_TRUE(QDir().mkpath(into));
    const QList<std::pair<PageMarks::Kind, QString>> kinds = {
        {HeaderFooter, "markdialog-header.png"}, {Watermark, "markdialog-watermark.png"},
        {Background, "markdialog-background.png"}, {Bates, "markdialog-bates.png"}};
    for (const auto& [kind, name] : kinds) {
        const QString path = QDir(into).filePath(name);
        // A picture left by an earlier run would let the check pass without a new one being
        // written.
        QFile::remove(path);
        w.testMarkDialogShotPath = path;
        notes([&] { w.pageMarkDialog(kind, false); });
        // The window clears the path once it has used it, so one setting gives one picture and
        // later dialogs aren't caught by it.
        EXPECT_TRUE(w.testMarkDialogShotPath.isEmpty());
        QImage shot(path);
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        if (kind == HeaderFooter) {
            EXPECT_EQ(shot.width(), 760 * int(shot.devicePixelRatio()));
        }
    }
}

// The page-mark steps of scripted runs: stamping settings as given, listing, removing.
TEST_F(PageMarkWindow, ScriptSteps)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(3));
    std::string out = notes([&] {
        // Fields missing from the JSON needn't be given. The range "2" means page 2, so the
        // summary speaks of 1 page and not of 2.
        EXPECT_TRUE(w.runTestStep(QStringLiteral(R"(pagemark:{"kind":"Watermark","text":"SECRET","pages":"2"})")));
    });
    EXPECT_TRUE(said(out, "Add watermark: 1 page.")) << out;
    out = notes([&] { EXPECT_TRUE(w.runTestStep(QStringLiteral("pagemarks"))); });
    // The listing gives a kind, a bar and the settings as JSON. Kind and text are looked for
    // separately, so the order of the fields doesn't matter.
    EXPECT_NE(out.find("MARK<<Watermark|{"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("text":"SECRET")"), std::string::npos) << out;
    out = notes([&] { EXPECT_TRUE(w.runTestStep(QStringLiteral("pagemarkremove:Watermark"))); });
    EXPECT_TRUE(said(out, "Remove watermark")) << out;
    out = notes([&] { EXPECT_TRUE(w.runTestStep(QStringLiteral("pagemarks"))); });
    // With its only mark removed, the document lists nothing, though the step itself still
    // succeeds.
    EXPECT_EQ(out.find("MARK<<"), std::string::npos) << out;
}
