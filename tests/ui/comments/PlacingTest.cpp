/*
 * Drives the document window through the signals the page view sends at the end of a gesture, then
 * reads back three results: the engine's annotation list, the tab's undo stack and the NOTE<<...>>
 * text gathered by notes(). Questions that would open a dialog are answered from testNextText or
 * testPendingPaths, which must be set before the signal is emitted. The note editor test instead
 * lets the real dialog open and types into it, and the last test checks the colour handed to new
 * views rather than a mark.
 */
#include "DocumentWindowTest.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

// Placing marks from the page view's gesture requests: what each tool adds, as one step.
namespace {

class Placing : public DocumentWindowTest {
protected:
    // Reads from the engine rather than the view, so the tests see what the document itself holds.
    // Pages count from 0.
    QList<AnnotInfo> annots(DocumentTab* tab, int page)
    {
        return window().engine->annotations(tab->doc.id, page);
    }
    // The view's request, as its gesture would send it.
    DocumentView* view() { return window().currentView(); }
};

TEST_F(Placing, AHighlightOverTwoPagesIsOneStep)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(3));
    // Keys are zero-based pages, so 1 and 2 are the last two of three. They are listed backwards,
    // but QMap iterates in ascending key order whatever the order of insertion.
    const QMap<int, QList<QRectF>> lines{{2, {QRectF(72, 60, 100, 14)}}, {1, {QRectF(72, 60, 80, 14)}}};
    const std::string said = notes([&] { emit view()->textMarked(DocumentView::Highlight, lines); });
    EXPECT_NE(said.find("NOTE<<Highlight text>>"), std::string::npos) << said;
    EXPECT_EQ(tab->undoStack->count(), 1);
    // ASSERT rather than EXPECT, because first() on an empty list is not allowed and the test must
    // stop before it.
    ASSERT_EQ(annots(tab, 1).size(), 1);
    ASSERT_EQ(annots(tab, 2).size(), 1);
    EXPECT_EQ(annots(tab, 1).first().subtype, 9);
    EXPECT_EQ(annots(tab, 1).first().subject, QStringLiteral("Highlight"));
    EXPECT_TRUE(annots(tab, 0).isEmpty());
    // One undo has to empty both pages, which shows that the two highlights share a single
    // command.
    tab->undoStack->undo();
    EXPECT_TRUE(annots(tab, 1).isEmpty() && annots(tab, 2).isEmpty());
}

TEST_F(Placing, ReplacedTextIsACaretWithGroupedStrikeOuts)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(5));
    MainWindow& w = window();
    // The answer to the replacement question; it has to be in place before the signal, since the
    // text is asked for while the signal is handled.
    w.testNextText = QStringLiteral("new words");
    // The rectangle where the replaced text ends: the last one listed on the highest page. Its
    // bottomRight() is (100 + 150, 200 + 14) = (250, 214), the point the caret must cover.
    const QRectF last(100, 200, 150, 14);
    const QMap<int, QList<QRectF>> lines{{3, {QRectF(72, 700, 200, 14)}},
                                         {4, {QRectF(72, 180, 200, 14), last}}};
    emit view()->textMarked(DocumentView::ReplaceText, lines);
    EXPECT_EQ(tab->undoStack->count(), 1);
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Replace text"));

    const QList<AnnotInfo> five = annots(tab, 4);
    const QList<AnnotInfo> four = annots(tab, 3);
    // Three annotations in one step: page 4 holds the caret and a strike-out, page 3 a strike-out
    // alone. The two rectangles on page 4 share one strike-out.
    ASSERT_EQ(five.size(), 2);
    ASSERT_EQ(four.size(), 1);
    // The caret comes first in its page's list, ahead of the strike-out that refers to it.
    const AnnotInfo& caret = five.at(0);
    EXPECT_EQ(caret.subject, QStringLiteral("Replace Text"));
    EXPECT_EQ(caret.contents, QStringLiteral("new words"));
    // At the bottom-right corner of the last line.
    EXPECT_TRUE(caret.rect.contains(last.bottomRight())) << caret.rect.x() << "," << caret.rect.y();
    // Both strike-outs name the same caret through its nm, including the one on the other page, so
    // the group spans pages.
    for (const AnnotInfo& strike : {five.at(1), four.at(0)}) {
        EXPECT_EQ(strike.subtype, 12);
        EXPECT_EQ(strike.inReplyTo, caret.nm);
        EXPECT_EQ(strike.replyType, QStringLiteral("Group"));
    }
    tab->undoStack->undo();
    EXPECT_TRUE(annots(tab, 3).isEmpty() && annots(tab, 4).isEmpty());
}

TEST_F(Placing, TextQuestionsDecideWhatIsAdded)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    MainWindow& w = window();
    // A blank text box is not added; spaces around a word are kept.
    w.testNextText = QStringLiteral("   ");
    emit view()->rectMarked(DocumentView::TextBox, 0, QRectF(100, 100, 180, 40));
    // A refused mark leaves no empty step on the undo stack either.
    EXPECT_EQ(tab->undoStack->count(), 0);
    w.testNextText = QStringLiteral("  word  ");
    // The same rectangle as before, so the text alone decides the different outcome.
    emit view()->rectMarked(DocumentView::TextBox, 0, QRectF(100, 100, 180, 40));
    ASSERT_EQ(annots(tab, 0).size(), 1);
    EXPECT_EQ(annots(tab, 0).first().contents, QStringLiteral("  word  "));
    // An empty sticky note is still added; an empty insertion is not.
    emit view()->pointMarked(DocumentView::Note, 0, QPointF(300, 300), 0);
    // No answer was set for this note: the one given for the text box is used up by a single
    // question, and the next question gets empty text.
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add sticky note"));
    emit view()->pointMarked(DocumentView::InsertText, 0, QPointF(300, 400), 12);
    // Two steps, the text box and the sticky note. The insertion between them and this check added
    // none.
    EXPECT_EQ(tab->undoStack->count(), 2);
    // A callout's text is asked; a callout of blanks is not added.
    w.testNextText = QStringLiteral("\n ");
    // The answer is a line break and a space, so whitespace other than plain spaces counts as
    // blank too.
    emit view()->lineMarked(DocumentView::Callout, 0, QPointF(100, 500), QPointF(200, 450));
    EXPECT_EQ(tab->undoStack->count(), 2);
    w.testNextText = QStringLiteral("Look here");
    emit view()->lineMarked(DocumentView::Callout, 0, QPointF(100, 500), QPointF(200, 450));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Add callout"));
    // A measuring line is not a comment: the measure bar records it as a measurement.
    emit view()->lineMarked(DocumentView::MeasureDistance, 0, QPointF(100, 500), QPointF(200, 450));
    // Only the start of the label is fixed here; the full label is printed if the check fails.
    EXPECT_TRUE(tab->undoStack->undoText().startsWith(QStringLiteral("Distance: "))) << tab->undoStack->undoText().toStdString();
}

// The note editor is finished from the keyboard: Return starts a new line, Tab leaves the text
// for the buttons, and Ctrl+Return confirms the note as typed.
TEST_F(Placing, TheNoteEditorIsFinishedFromTheKeyboard)
{
    MainWindow& w = window();
    // While this is in scope askText opens its dialog instead of taking the answer from
    // testNextText.
    InteractiveScope asking;
    QString typedInto;
    // Has to be registered before askText, which does not return until the dialog closes; the
    // lambda runs while that call is waiting.
    answerNextModal([&](QWidget* dialog) {
        auto* editor = dialog->findChild<QPlainTextEdit*>();
        ASSERT_NE(editor, nullptr);
        typedInto = dialog->windowTitle();
        // The keys go to the dialog's own focus, whether or not the busy test display has made it
        // the active window yet.
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("Check the total"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("again"));
        QTest::keyClick(editor, Qt::Key_Tab);
        // focusWidget() of the dialog reports the focus within that dialog, so it does not depend
        // on which window is active.
        QWidget* focused = dialog->focusWidget();
        ASSERT_NE(focused, nullptr);
        // If the editor kept the focus, Tab would have been typed into the note instead of moving
        // on.
        EXPECT_NE(focused, editor);
        // The shortcut is sent to the widget Tab reached, so confirming must work from outside the
        // editor as well.
        QTest::keyClick(focused, Qt::Key_Return, Qt::ControlModifier);
        // Not confirmed: the test goes on without the note.
        if (dialog->isVisible())
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    });
    // Starts as false, so the true expected below can only have been set by askText.
    bool ok = false;
    const QString note = w.askText(QStringLiteral("Sticky note"), QStringLiteral("Comment:"), QString(), &ok);
    EXPECT_EQ(typedInto, QStringLiteral("Sticky note"));
    EXPECT_TRUE(ok);
    // The single line break is the Return pressed between the two phrases; neither Tab nor
    // Ctrl+Return leaves a character behind.
    EXPECT_EQ(note, QStringLiteral("Check the total\nagain"));
}

TEST_F(Placing, ShapesLinesAndStrokesNameTheirSteps)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    DocumentView* v = view();
    const QPolygonF points{{100, 100}, {200, 120}, {150, 200}};
    // One row for each tool: the undo label expected, the signal to emit, and the subtype and
    // subject of the resulting annotation. Five rows share subtype 15, so there the subject is
    // what tells the tools apart.
    const struct {
        const char* label;
        std::function<void()> act;
        int subtype;
        const char* subject;
    } cases[] = {
        {"Add rectangle", [&] { emit v->rectMarked(DocumentView::Rectangle, 0, QRectF(50, 50, 80, 40)); }, 5,
         "Rectangle"},
        {"Add oval", [&] { emit v->rectMarked(DocumentView::Oval, 0, QRectF(50, 50, 80, 40)); }, 6, "Oval"},
        {"Add line", [&] { emit v->lineMarked(DocumentView::Line, 0, {10, 10}, {90, 90}); }, 15, "Line"},
        {"Add arrow", [&] { emit v->lineMarked(DocumentView::Arrow, 0, {10, 10}, {90, 90}); }, 15, "Arrow"},
        {"Add polygon", [&] { emit v->pointsMarked(DocumentView::Polygon, 0, points); }, 15, "Polygon"},
        {"Add cloud", [&] { emit v->pointsMarked(DocumentView::Cloud, 0, points); }, 15, "Cloud"},
        {"Draw with pencil", [&] { emit v->pointsMarked(DocumentView::Pencil, 0, points); }, 15, "Pencil"},
    };
    int count = 0;
    // Nothing is undone between rows, so the marks pile up on page 0: after row n the list holds n
    // entries and the newest is last.
    for (const auto& c : cases) {
        c.act();
        ++count;
        EXPECT_EQ(tab->undoStack->undoText(), QLatin1String(c.label));
        const QList<AnnotInfo> list = annots(tab, 0);
        ASSERT_EQ(list.size(), count) << c.label;
        EXPECT_EQ(list.last().subtype, c.subtype) << c.label;
        EXPECT_EQ(list.last().subject, QLatin1String(c.subject)) << c.label;
    }
    // An eraser stroke goes to the pencil eraser: along the pencil's own points it erases it.
    emit v->pointsMarked(DocumentView::Eraser, 0, points);
    // Erasing is a step of its own on top of the seven marks, making eight; it does not take the
    // pencil's step off the stack.
    EXPECT_EQ(tab->undoStack->count(), count + 1);
    EXPECT_EQ(tab->undoStack->undoText(), QLatin1String("Erase"));
}

TEST_F(Placing, StampsNameTheStampAndRefuseAnUnreadablePicture)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    MainWindow& w = window();
    // The stamp is looked up by its id, final, while the note and undo label show its name, FINAL.
    // Without a match no stamp would be chosen and the check on the note would fail.
    for (const StampDef& stamp : AnnotBuilder::builtInStamps()) {
        if (stamp.id == QLatin1String("final"))
            w.chooseStamp(stamp);
    }
    const std::string said = notes([&] { emit view()->pointMarked(DocumentView::Stamp, 0, QPointF(300, 300), 0); });
    EXPECT_NE(said.find("NOTE<<Add stamp FINAL>>"), std::string::npos) << said;
    ASSERT_EQ(annots(tab, 0).size(), 1);
    EXPECT_EQ(annots(tab, 0).first().subtype, 13);

    // A custom stamp whose picture became unreadable places nothing.
    const QString picture = writeBytes(QStringLiteral("badge.png"), "no longer a picture");
    // The id is the prefix custom: followed by the picture's path, and the path is given again as
    // the last field.
    w.chooseStamp(StampDef{QStringLiteral("custom:") + picture, QStringLiteral("badge"), QColor(), false, picture});
    const std::string refused =
        notes([&] { emit view()->pointMarked(DocumentView::Stamp, 0, QPointF(300, 300), 0); });
    // The message names the file without its folder, not the stamp, whose name is just badge.
    EXPECT_NE(refused.find("NOTE<<Couldn't read badge.png.>>"), std::string::npos) << refused;
    // The one step is the FINAL stamp placed earlier.
    EXPECT_EQ(tab->undoStack->count(), 1);
}

TEST_F(Placing, AttachmentsUpTo200MiB)
{
    DocumentTab* tab = openTab(Fixture::numberedPages(1));
    MainWindow& w = window();
    // Sparse files: the size is set, no block is written.
    const QString exact = dir.filePath(QStringLiteral("exact.bin"));
    const QString over = dir.filePath(QStringLiteral("over.bin"));
    // 200 x 1024 x 1024 = 209715200 bytes, and the second file is one byte longer. The pair pins
    // the limit as inclusive.
    for (const auto& [path, size] : {std::pair{exact, qint64(209715200)}, std::pair{over, qint64(209715201)}}) {
        // Each pass has its own QFile, whose destructor closes it before the file is attached.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
    }
    // Stands in for the file chooser: the next attachment takes its path from here.
    w.testPendingPaths = {over};
    const std::string refused =
        notes([&] { emit view()->pointMarked(DocumentView::AttachFile, 0, QPointF(100, 100), 0); });
    EXPECT_NE(refused.find("NOTE<<Couldn't read over.bin (files up to 200 MB can be attached).>>"),
              std::string::npos)
        << refused;
    EXPECT_EQ(tab->undoStack->count(), 0);

    w.testPendingPaths = {exact};
    const std::string said =
        notes([&] { emit view()->pointMarked(DocumentView::AttachFile, 0, QPointF(100, 100), 0); });
    EXPECT_NE(said.find("NOTE<<Attach exact.bin>>"), std::string::npos) << said;
    ASSERT_EQ(annots(tab, 0).size(), 1);
    QString name;
    // Reads the attachment back through the engine by the annotation's nm, so the whole content
    // must have been stored, not just a reference to the path. The file name comes back through
    // the last argument.
    EXPECT_EQ(w.engine->annotFile(tab->doc.id, 0, annots(tab, 0).first().nm, &name).size(), 209715200);
    EXPECT_EQ(name, QStringLiteral("exact.bin"));

    // A file that is gone says the same.
    w.testPendingPaths = {dir.filePath(QStringLiteral("gone.bin"))};
    const std::string gone = notes([&] { emit view()->pointMarked(DocumentView::AttachFile, 0, QPointF(1, 1), 0); });
    EXPECT_NE(gone.find("NOTE<<Couldn't read gone.bin (files up to 200 MB can be attached).>>"), std::string::npos);
}

TEST_F(Placing, ANewViewTakesTheCurrentToolsColour)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    // The tool is chosen before the second tab exists, so that tab's view cannot have heard of the
    // change and must be given the colour when it is created.
    command("mark.pencil");
    DocumentTab* second = openTab(Fixture::numberedPages(1));
    EXPECT_EQ(second->view->markColor(), QColor(43, 95, 168));
    // Splitting creates another view later still, which has to pick up the same colour.
    second->setSplit(true);
    ASSERT_NE(second->splitView, nullptr);
    EXPECT_EQ(second->splitView->markColor(), QColor(43, 95, 168));
    // Opening a tab and splitting it must leave the chosen tool alone. currentTool is a plain int,
    // hence the cast.
    EXPECT_EQ(w.currentTool, int(DocumentView::Pencil));
}

} // namespace
