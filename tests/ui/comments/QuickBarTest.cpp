/*
 * Checks the quick bar at two levels. The first three tests put a bare QuickBar on a plain widget
 * and cover its geometry, its buttons and the mouse handling of its handle. The others use the
 * whole document window with selected text, where the view's textSelectedAt signal brings the bar
 * up and quickAction carries out the action a button names. Results are read from the clipboard,
 * the selection, the undo stack and the engine's annotations.
 */
#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "QuickBar.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QUndoStack>

#include <gtest/gtest.h>

// The quick bar over a finished text selection: where it shows, its buttons, its actions on the
// selection, when it hides, and dragging it by its handle.
namespace {

// The bar is centred on the point, with its bottom edge 14 above it, or its top edge 18 below it
// when there is no room above. It keeps 4 from the left and right edges.
TEST(QuickBarPlacement, AboveThePointBelowItNearTheTopAndInsideTheEdges)
{
    QWidget area;
    area.resize(800, 600);
    QuickBar bar(&area);
    EXPECT_TRUE(bar.isHidden());
    const QSize size = bar.sizeHint();

    bar.showNear({400, 10});
    // The area is never shown, and a child of a hidden parent is not visible even after show().
    // isHidden() on the next line reports the bar's own state regardless of the parent.
    EXPECT_TRUE(bar.isVisible() || !area.isVisible());
    EXPECT_FALSE(bar.isHidden());
    EXPECT_EQ(bar.y(), 10 + 18) << "no room above: below the point";
    EXPECT_EQ(bar.x(), 400 - size.width() / 2);

    bar.showNear({400, 500});
    // The bottom edge lies at 500 - 14 = 486.
    EXPECT_EQ(bar.y() + bar.height(), 500 - 14) << "above the point";

    bar.showNear({799, 300});
    // Centred on 799 the bar would run past the right edge, so it is pushed back until its right
    // side is at 796.
    EXPECT_EQ(bar.x() + bar.width(), 800 - 4);
    bar.showNear({0, 599});
    // The same on the left: centring on 0 would give a negative x, so it stops at 4.
    EXPECT_EQ(bar.x(), 4);
    EXPECT_EQ(bar.y() + bar.height(), 599 - 14);
}

TEST(QuickBarLook, SharesTheFindBarsLookAndOffersSixActions)
{
    QWidget area;
    QuickBar bar(&area);
    // The shared look hangs on this object name, so renaming it on one bar would separate the two.
    EXPECT_EQ(bar.objectName(), QStringLiteral("FindBar"));
    EXPECT_EQ(bar.handle->toolTip(), QStringLiteral("Drag to move"));
    QStringList tips;
    QStringList chosen;
    QObject::connect(&bar, &QuickBar::chosen, [&](const QString& action) { chosen << action; });
    // findChildren returns the buttons in child order, so the two lists compared below also fix
    // the order of the buttons. The drag handle is not among them.
    for (QToolButton* button : bar.findChildren<QToolButton*>()) {
        tips << button->toolTip();
        EXPECT_FALSE(button->icon().isNull()) << button->toolTip().toStdString();
        EXPECT_EQ(button->iconSize(), QSize(18, 18));
        // Shown again on each pass, because the click of the pass before has hidden it.
        bar.showNear({100, 100});
        button->click();
        EXPECT_TRUE(bar.isHidden()) << "a click hides the bar";
    }
    EXPECT_EQ(tips, (QStringList{"Highlight text (U)", "Underline text", "Strike through text", "Replace text",
                                 "Highlight and add a note", "Copy (Ctrl+C)"}));
    // Listed in the same order as the tips, so each tip is matched with the action its button
    // sends.
    EXPECT_EQ(chosen, (QStringList{"highlight", "underline", "strikeout", "replace", "note", "copy"}));
}

TEST(QuickBarDrag, TheHandleDragsTheBarAndAClickLeavesItInPlace)
{
    QWidget area;
    area.resize(800, 600);
    QuickBar bar(&area);
    area.show();
    bar.showNear({400, 300});
    const QPoint start = bar.pos();
    // Sends a mouse event straight to the handle. As in Qt's own events, a move has no button that
    // caused it, and the buttons held down are passed separately.
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(local), QPointF(bar.handle->mapToGlobal(local)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(bar.handle, &event);
    };
    // A press and release without moving leaves it where it is.
    send(QEvent::MouseButtonPress, {3, 3}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {3, 3}, Qt::NoButton);
    EXPECT_EQ(bar.pos(), start);
    EXPECT_FALSE(bar.dragging);

    // The handle moves with the bar, so each move is sent where the handle is then.
    send(QEvent::MouseButtonPress, {3, 3}, Qt::LeftButton);
    EXPECT_TRUE(bar.dragging);
    // Taken before the move, since the handle travels with the bar and mapToGlobal would give
    // another point afterwards.
    const QPoint global = bar.handle->mapToGlobal(QPoint(3, 3));
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), QPointF(global + QPoint(30, -20)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar.handle, &move);
    // The bar shifts by exactly the pointer's global movement, 30 right and 20 up.
    EXPECT_EQ(bar.pos(), start + QPoint(30, -20));
    // The local position is (3, 3) again because the handle has followed the pointer.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(global + QPoint(30, -20)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar.handle, &release);
    EXPECT_FALSE(bar.dragging);
    // A move without a press does not drag.
    QMouseEvent hover(QEvent::MouseMove, QPointF(3, 3), QPointF(global + QPoint(90, 90)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar.handle, &hover);
    // Had the drag outlived the release, this move would have carried the bar further.
    EXPECT_EQ(bar.pos(), start + QPoint(30, -20));
}

class QuickActions : public DocumentWindowTest {
protected:
    // Opens one page with a known phrase and selects everything, so the tests start with a
    // selection for the actions to work on.
    DocumentTab* openText()
    {
        Fixture::Doc doc = Fixture::numberedPages(1);
        doc.pages[0].texts << Fixture::Text{72, 650, QStringLiteral("Words to mark on the page"), 20};
        DocumentTab* tab = openTab(doc);
        view()->selectAll();
        return tab;
    }
    DocumentView* view() { return window().currentView(); }
    int annotCount(DocumentTab* tab) { return int(window().engine->annotations(tab->doc.id, 0).size()); }
};

TEST_F(QuickActions, TheBarShowsAtTheEndOfASelectionAndHidesWithItOrAToolChange)
{
    openText();
    MainWindow& w = window();
    ASSERT_TRUE(w.quickBar);
    EXPECT_EQ(w.quickBar->parentWidget(), w.tabs);
    const QPoint end(200, 200);
    emit view()->textSelectedAt(end);
    EXPECT_FALSE(w.quickBar->isHidden());
    // The bar is a child of the tab widget while the signal gives a point in the view's viewport,
    // so the point must be mapped before the positions can be compared.
    const QPoint inTabs = view()->viewport()->mapTo(w.tabs, end);
    EXPECT_EQ(w.quickBar->x(), inTabs.x() - w.quickBar->width() / 2);

    view()->clearSelection();
    EXPECT_TRUE(w.quickBar->isHidden()) << "an emptied selection hides it";

    // Brought up again first; otherwise the check below would pass on a bar that was already
    // hidden.
    emit view()->textSelectedAt(end);
    w.setToolForAll(w.currentTool);
    EXPECT_TRUE(w.quickBar->isHidden()) << "switching the tool, even to the same one, hides it";
}

TEST_F(QuickActions, MarksClearTheSelectionWhileCopyAndACancelledNoteKeepIt)
{
    DocumentTab* tab = openText();
    MainWindow& w = window();
    // Emptied first, so that text left over from earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    w.quickAction(QStringLiteral("copy"));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("Words to mark"))) << "copied";
    EXPECT_TRUE(view()->hasSelection());
    // Copying changes nothing in the document, so it adds no undo step.
    EXPECT_EQ(tab->undoStack->count(), 0);

    {
        // Outside test mode the note is asked for; cancelling it keeps the selection.
        InteractiveScope asking;
        answerNextModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        w.quickAction(QStringLiteral("note"));
    }
    EXPECT_TRUE(view()->hasSelection());
    EXPECT_EQ(tab->undoStack->count(), 0);

    // The interactive scope has ended with its block, so the question is answered from here again.
    w.testNextText = QStringLiteral("Look at this");
    w.quickAction(QStringLiteral("note"));
    EXPECT_FALSE(view()->hasSelection());
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Highlight text with a note"));
    // The newest annotation is last in the list. One highlight carries the note as its contents,
    // rather than a separate note being added.
    const AnnotInfo noted = w.engine->annotations(tab->doc.id, 0).last();
    EXPECT_EQ(noted.subtype, 9);
    EXPECT_EQ(noted.contents, QStringLiteral("Look at this"));

    const struct {
        const char* action;
        int subtype;
        const char* label;
    } cases[] = {{"highlight", 9, "Highlight text"}, {"underline", 10, "Underline text"},
                 {"strikeout", 12, "Strike through text"}};
    for (const auto& c : cases) {
        // Each mark clears the selection, so every pass has to make a new one.
        view()->selectAll();
        w.quickAction(QLatin1String(c.action));
        EXPECT_FALSE(view()->hasSelection()) << c.action;
        EXPECT_EQ(tab->undoStack->undoText(), QLatin1String(c.label));
        EXPECT_EQ(w.engine->annotations(tab->doc.id, 0).last().subtype, c.subtype) << c.action;
    }
    // Without a selection the marks do nothing.
    const int before = annotCount(tab);
    w.quickAction(QStringLiteral("highlight"));
    EXPECT_EQ(annotCount(tab), before);

    // Cancelling the replacement leaves the selection cleared and adds nothing.
    view()->selectAll();
    {
        InteractiveScope asking;
        // Registered before the action, which waits in the dialog until this rejects it.
        answerNextModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        w.quickAction(QStringLiteral("replace"));
    }
    // Unlike a cancelled note, a cancelled replacement does not keep the selection, so the next
    // attempt must select again.
    EXPECT_FALSE(view()->hasSelection());
    EXPECT_EQ(annotCount(tab), before);
    view()->selectAll();
    w.testNextText = QStringLiteral("other words");
    w.quickAction(QStringLiteral("replace"));
    EXPECT_EQ(tab->undoStack->undoText(), QStringLiteral("Replace text"));
}

} // namespace
