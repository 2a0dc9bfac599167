/*
 * Drives a DocumentView with synthetic mouse and key events and checks what the active tool makes
 * of them: cursor, panning, text selection, scrolling and page turns. ToolView sets up pages that
 * carry one known line of text at one pixel a point, so at() can turn a page point into a viewport
 * point and the x alone tells which character is hit. Signal spies count how often the view
 * reports a change, not only that it does. Each test builds its own view, so no selection or
 * scroll position carries over.
 */
#include "ViewHarness.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One page at one pixel a point with the words "ab cd  ef" from (100, 100), characters 10 x 12.
struct ToolView {
    explicit ToolView(int pages = 1, QSize viewport = QSize(800, 900))
        : h(letterPages(pages), viewport)
    {
        // A character starts at x = 100 + 10 * index: c is index 3 at 130, the three spaces are 5
        // to 7 from 150, and the line ends at 200. The x values in the tests count on this.
        h.giveTexts(textLines({QStringLiteral("ab cd   ef")}, 100, 100, 10, 12));
        h.atPointSize();
    }
    QPoint at(double x, double y, int page = 0)
    {
        // Page coordinates are added unscaled, so this holds only at one pixel a point. The result
        // depends on the scroll position: take the point after scrolling, not before.
        const QPointF p = h.view().pageRects().at(page).topLeft() + h.view().originOffset() + QPointF(x, y);
        return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    }
    DocumentView& v() { return h.view(); }
    ViewHarness h;
};

} // namespace

TEST(ViewTools, SettingTheToolReportsOnlyChanges)
{
    ToolView t;
    QSignalSpy tools(&t.v(), &DocumentView::toolChanged);
    t.v().selectAll();
    // A new view already has Select, so this is no change and must not be reported.
    t.v().setTool(DocumentView::Select);
    EXPECT_EQ(tools.count(), 0);
    t.v().setTool(DocumentView::Highlight);
    t.v().setTool(DocumentView::Highlight);
    ASSERT_EQ(tools.count(), 1);
    EXPECT_EQ(tools.at(0).at(0).value<DocumentView::Tool>(), DocumentView::Highlight);
    // Switching to a marking tool keeps the text that was selected before.
    EXPECT_TRUE(t.v().hasSelection());
    // The numbers themselves are pinned: adding or moving an enumerator so that these shift fails
    // here.
    EXPECT_EQ(int(DocumentView::MeasureArea), 50);
    EXPECT_EQ(int(DocumentView::FillText), 23);
    EXPECT_EQ(int(DocumentView::FieldText), 32);
    EXPECT_EQ(int(DocumentView::SignatureBox), 42);
}

TEST(ViewTools, CursorFollowsTheTool)
{
    ToolView t;
    // (105, 105) lies on the first character, (300, 400) on bare page. Select changes its cursor
    // between the two, while Underline and ReplaceText keep the beam away from text as well.
    const struct {
        DocumentView::Tool tool;
        QPointF at;
        Qt::CursorShape shape;
    } cases[] = {
        {DocumentView::Select, {105, 105}, Qt::IBeamCursor},
        {DocumentView::Select, {300, 400}, Qt::OpenHandCursor},
        {DocumentView::Hand, {105, 105}, Qt::OpenHandCursor},
        {DocumentView::MarqueeZoom, {105, 105}, Qt::CrossCursor},
        {DocumentView::DynamicZoom, {105, 105}, Qt::SizeVerCursor},
        {DocumentView::Loupe, {105, 105}, Qt::CrossCursor},
        {DocumentView::Underline, {300, 400}, Qt::IBeamCursor},
        {DocumentView::ReplaceText, {300, 400}, Qt::IBeamCursor},
        {DocumentView::TextBox, {105, 105}, Qt::CrossCursor},
        {DocumentView::MeasureArea, {105, 105}, Qt::CrossCursor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tool));
        t.v().setTool(c.tool);
        // The pointer has to move before the cursor is read, since the shape for Select depends on
        // what lies under it.
        ViewHarness::hover(t.v(), t.at(c.at.x(), c.at.y()));
        EXPECT_EQ(t.v().viewport()->cursor().shape(), c.shape);
    }
}

// Beside the text, the select tool pans and drops the selection with one signal.
TEST(ViewTools, PressBesideTheTextPans)
{
    ToolView t(3, QSize(800, 600));
    DocumentView& v = t.v();
    v.verticalScrollBar()->setValue(100);
    v.selectAll();
    QSignalSpy selection(&v, &DocumentView::selectionChanged);
    const QPoint press = t.at(400, 500);
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, press);
    EXPECT_TRUE(v.panning());
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::ClosedHandCursor);
    EXPECT_FALSE(v.hasSelection());
    ASSERT_EQ(selection.count(), 1);
    EXPECT_FALSE(selection.at(0).at(0).toBool());

    QTest::mouseMove(v.viewport(), press - QPoint(0, 60));
    // The page follows the hand: dragging 60 pixels up adds 60 to the scroll value, 100 to 160.
    EXPECT_EQ(v.verticalScrollBar()->value(), 160);
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, press - QPoint(0, 60));
    EXPECT_FALSE(v.panning());
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::OpenHandCursor);
    // The one signal came with the press; the drag and the release add none.
    EXPECT_EQ(selection.count(), 1);

    // The middle button starts nothing; the hand tool pans anywhere.
    QTest::mousePress(v.viewport(), Qt::MiddleButton, Qt::NoModifier, press);
    EXPECT_FALSE(v.panning());
    QTest::mouseRelease(v.viewport(), Qt::MiddleButton, Qt::NoModifier, press);
    v.setTool(DocumentView::Hand);
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(105, 105));
    EXPECT_TRUE(v.panning());
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(105, 105));
}

TEST(ViewTools, DragShiftClickAndRelease)
{
    ToolView t;
    DocumentView& v = t.v();
    QSignalSpy selection(&v, &DocumentView::selectionChanged);
    QSignalSpy selectedAt(&v, &DocumentView::textSelectedAt);

    // Shift with no selection yet is a plain press.
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.at(112, 105));
    QTest::mouseMove(v.viewport(), t.at(148, 105));
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.at(148, 105));
    // A point goes to the nearer edge of its character: 112 is in the left half of b, position 1,
    // and 148 in the right half of d, position 5, so characters 1 to 4 are selected.
    EXPECT_EQ(v.selectedText(), QStringLiteral("b cd"));
    ASSERT_EQ(selection.count(), 1);
    EXPECT_TRUE(selection.at(0).at(0).toBool());
    ASSERT_EQ(selectedAt.count(), 1);
    EXPECT_EQ(selectedAt.at(0).at(0).toPoint(), t.at(148, 105));

    // Shift-click moves the selection's far end.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::ShiftModifier, t.at(198, 105));
    // 198 is in the right half of f, position 10. The other end stays at position 1, where the
    // first press put it.
    EXPECT_EQ(v.selectedText(), QStringLiteral("b cd   ef"));

    // A click on a character without Shift drops it and starts again (empty, so no textSelectedAt).
    selectedAt.clear();
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(105, 105));
    EXPECT_FALSE(v.hasSelection());
    EXPECT_EQ(selectedAt.count(), 0);
    EXPECT_FALSE(selection.last().at(0).toBool());

    // Tools that mark do not touch the text selection.
    v.selectAll();
    v.setTool(DocumentView::Rectangle);
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(105, 105));
    EXPECT_TRUE(v.hasSelection());
}

TEST(ViewTools, DraggingPastTheBottomScrolls)
{
    ToolView t(3, QSize(800, 600));
    DocumentView& v = t.v();
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(105, 105));
    QTest::mouseMove(v.viewport(), QPoint(300, 650));
    // The viewport is 600 high, so y 650 is 50 past its bottom and this one move scrolls by those
    // 50.
    EXPECT_EQ(v.verticalScrollBar()->value(), 50);
    QTest::mouseMove(v.viewport(), QPoint(300, -20));
    // 20 above the top scrolls back by 20: 50 - 20 = 30.
    EXPECT_EQ(v.verticalScrollBar()->value(), 30);
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, -20));
}

// Double-click selects a word, a lone non-word character, or nothing beside the text.
TEST(ViewTools, DoubleClickSelectsAWord)
{
    // 151 is on the first space but directly after d, so the word before it is taken. 161 is on
    // the space at index 6, with a space on either side, so that space alone is selected.
    const struct {
        const char* name;
        double x;
        const char* selected;
    } cases[] = {
        {"inside a word", 133, "cd"},
        {"the space right after a word", 151, "cd"},
        {"the middle one of three spaces", 161, " "},
        {"the first letter", 101, "ab"},
        {"beside the text", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case: a selection left from the case before could hide a
        // double-click that selects nothing.
        ToolView t;
        QTest::mouseDClick(t.v().viewport(), Qt::LeftButton, Qt::NoModifier, t.at(c.x, 105));
        EXPECT_EQ(t.v().selectedText(), QString::fromLatin1(c.selected));
    }
    ToolView t;
    t.v().setTool(DocumentView::Hand);
    QTest::mouseDClick(t.v().viewport(), Qt::LeftButton, Qt::NoModifier, t.at(133, 105));
    EXPECT_FALSE(t.v().hasSelection());
}

TEST(ViewTools, KeysInPagedLayouts)
{
    ToolView t(4, QSize(800, 600));
    DocumentView& v = t.v();
    v.setLayout(DocumentView::SinglePage);
    v.setZoom(1.5);   // pages taller and wider than the viewport
    v.goToPage(0);
    QScrollBar* vbar = v.verticalScrollBar();
    QScrollBar* hbar = v.horizontalScrollBar();

    // At the top of the first row nothing moves backwards.
    for (auto [key, mods] : {std::pair{Qt::Key_Up, Qt::NoModifier}, std::pair{Qt::Key_PageUp, Qt::NoModifier},
                             std::pair{Qt::Key_Space, Qt::ShiftModifier}}) {
        QTest::keyClick(&v, key, mods);
        EXPECT_EQ(v.currentPage(), 0);
        EXPECT_EQ(vbar->value(), 0);
    }
    // Space moves by the viewport's height, 600, and Down by 40 more, unless the scroll range ends
    // sooner.
    QTest::keyClick(&v, Qt::Key_Space);
    EXPECT_EQ(vbar->value(), 600);
    QTest::keyClick(&v, Qt::Key_Down);
    EXPECT_EQ(vbar->value(), std::min(640, vbar->maximum()));
    // From the end of the range Down turns to the next page at its top, and Page Up from there
    // comes back to the end of the page before.
    vbar->setValue(vbar->maximum());
    QTest::keyClick(&v, Qt::Key_Down);
    EXPECT_EQ(v.currentPage(), 1);
    EXPECT_EQ(vbar->value(), 0);
    QTest::keyClick(&v, Qt::Key_PageUp);
    EXPECT_EQ(v.currentPage(), 0);
    EXPECT_EQ(vbar->value(), vbar->maximum());

    // Left and Right scroll a wide page to its edge before they turn it.
    ASSERT_GT(hbar->maximum(), 0);
    // Ten pixels short of the edge: the first Right only uses up the rest, the second turns the
    // page.
    hbar->setValue(hbar->maximum() - 10);
    QTest::keyClick(&v, Qt::Key_Right);
    EXPECT_EQ(hbar->value(), hbar->maximum());
    EXPECT_EQ(v.currentPage(), 0);
    QTest::keyClick(&v, Qt::Key_Right);
    EXPECT_EQ(v.currentPage(), 1);
    hbar->setValue(0);
    QTest::keyClick(&v, Qt::Key_Left);
    EXPECT_EQ(v.currentPage(), 0);

    QTest::keyClick(&v, Qt::Key_End);
    EXPECT_EQ(v.currentPage(), 3);
    QTest::keyClick(&v, Qt::Key_Home);
    EXPECT_EQ(v.currentPage(), 0);
    // End left page 0 and Home left page 3, and both are recorded. The page turns made above with
    // Down, Page Up, Left and Right have added nothing.
    EXPECT_EQ(v.backHistory(), (QList<int>{0, 3}));
}

TEST(ViewTools, FocusIsReported)
{
    ToolView t;
    QSignalSpy focused(&t.v(), &DocumentView::focused);
    // Sent straight to the view, so the test does not depend on the window being active.
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(&t.v(), &in);
    EXPECT_EQ(focused.count(), 1);
}
