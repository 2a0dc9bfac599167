#include "MarkView.h"

#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

// The marking tools' gestures: one request signal each, in page points.

using V = DocumentView;

TEST(ViewMarkup, ClicksPlaceTheToolsShapes)
{
    MarkView t;
    MarkLog log(t.v());
    const struct {
        V::Tool tool;
        QString expected;   // empty: nothing is emitted
    } cases[] = {
        {V::Note, "point 5 p0 200,300 h0"},
        {V::Stamp, "point 21 p0 200,300 h0"},
        {V::AttachFile, "point 22 p0 200,300 h0"},
        {V::FillText, "point 23 p0 200,300 h0"},
        {V::FillCheck, "point 24 p0 200,300 h0"},
        {V::FillDate, "point 31 p0 200,300 h0"},
        {V::TextBox, "rect 11 p0 200,300 180x40"},
        {V::Callout, "line 12 p0 200,300 260,250"},
        {V::FieldText, "rect 32 p0 200,300 150x20"},
        {V::FieldCheck, "rect 33 p0 200,300 14x14"},
        {V::FieldRadio, "rect 34 p0 200,300 14x14"},
        {V::FieldDropdown, "rect 35 p0 200,300 120x20"},
        {V::FieldList, "rect 36 p0 200,300 120x60"},
        {V::FieldButton, "rect 37 p0 200,300 80x22"},
        {V::FieldSignature, "rect 38 p0 200,300 180x40"},
        {V::FieldDate, "rect 39 p0 200,300 100x20"},
        {V::FieldImage, "rect 40 p0 200,300 120x90"},
        {V::FieldBarcode, "rect 41 p0 200,300 100x100"},
        {V::SignatureBox, "rect 42 p0 200,300 200x50"},
        {V::Rectangle, ""},
        {V::Oval, ""},
        {V::Line, ""},
        {V::Arrow, ""},
        {V::LinkEdit, ""},
        {V::RedactMark, ""},
        {V::MeasureDistance, ""},
        {V::Pencil, ""},
        {V::Eraser, "points 20 p0 200,300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tool));
        t.v().setTool(c.tool);
        t.click(t.at(200, 300));
        EXPECT_EQ(log.take(), c.expected.isEmpty() ? QStringList() : QStringList{c.expected});
        EXPECT_FALSE(t.v().gestureActive());
    }
    // Beside every page a click starts nothing.
    t.v().setTool(V::Note);
    t.click(QPoint(5, 5));
    t.v().setTool(V::TextBox);
    t.click(QPoint(5, 5));
    EXPECT_EQ(log.take(), QStringList());
}

TEST(ViewMarkup, DragsBelowThreePointsCountAsClicks)
{
    MarkView t;
    MarkLog log(t.v());
    // Ten pixels a point, so that a drag can be a fraction of a point.
    t.v().setZoom(7.5);
    const struct {
        V::Tool tool;
        QPointF by;
        QString expected;
    } cases[] = {
        {V::Rectangle, {2, 2.9}, ""},
        {V::Rectangle, {2, 3}, "rect 13 p0 200,300 2x3"},
        {V::Oval, {3, 0}, "rect 14 p0 200,300 3x0"},
        {V::Line, {2.9, -2.9}, ""},
        {V::Arrow, {40, -30}, "line 16 p0 200,300 240,270"},
        {V::TextBox, {2, 2}, "rect 11 p0 200,300 180x40"},
        {V::TextBox, {-50, 30}, "rect 11 p0 150,300 50x30"},
        {V::Callout, {80, 20}, "line 12 p0 200,300 280,320"},
        {V::FieldCheck, {2.5, 2.5}, "rect 33 p0 200,300 14x14"},
        {V::FieldCheck, {20, 20}, "rect 33 p0 200,300 20x20"},
        {V::SignatureBox, {1, 1}, "rect 42 p0 200,300 200x50"},
        {V::LinkEdit, {2, 2}, ""},
        {V::LinkEdit, {40, 20}, "rect 43 p0 200,300 40x20"},
        {V::RedactMark, {2, 2}, ""},
        {V::RedactMark, {30, 20}, "rect 47 p0 200,300 30x20"},
        {V::MeasureDistance, {72, 0}, "line 48 p0 200,300 272,300"},
        {V::MeasureDistance, {2, 2}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tool));
        t.v().setTool(c.tool);
        t.drag(t.at(200, 300), t.at(QPointF(200, 300) + c.by));
        EXPECT_EQ(log.take(), c.expected.isEmpty() ? QStringList() : QStringList{c.expected});
    }
}

TEST(ViewMarkup, FreehandStrokes)
{
    MarkView t;
    MarkLog log(t.v());
    t.v().setTool(V::Pencil);
    t.press(t.at(100, 400));
    for (double x : {100.5, 101.0, 102.0, 102.5, 110.0})
        t.move(t.at(x, 400));
    // Points without the button held are only the preview.
    ViewHarness::hover(t.v(), t.at(150, 450));
    t.release(t.at(150, 450));
    // Whole pixels only: 100.5 rounds to 101, which is 1 point on; 102.5 to 103.
    EXPECT_EQ(log.take(), QStringList{"points 19 p0 100,400;101,400;102,400;103,400;110,400"});
}

TEST(ViewMarkup, DragsStopAtThePageEdge)
{
    MarkView t;
    MarkLog log(t.v());
    t.v().setTool(V::Rectangle);
    t.press(t.at(500, 700));
    t.move(t.at(700, 850));
    EXPECT_EQ(t.v().gesturePoints().size(), 1);
    t.release(t.at(700, 850));
    t.v().setTool(V::Line);
    t.drag(t.at(100, 100), t.at(-40, -30));
    EXPECT_EQ(log.take(), QStringList({"rect 13 p0 500,700 112x92", "line 15 p0 100,100 0,0"}));
}

TEST(ViewMarkup, Polylines)
{
    MarkView t;
    MarkLog log(t.v());
    V& v = t.v();
    const QPoint a = t.at(100, 100), b = t.at(200, 100), c = t.at(200, 200);

    // Two vertices make no polygon, but the gesture ends all the same.
    v.setTool(V::Polygon);
    t.click(a);
    t.click(b);
    EXPECT_TRUE(v.gestureActive());
    t.key(Qt::Key_Return);
    EXPECT_FALSE(v.gestureActive());
    EXPECT_EQ(log.take(), QStringList());

    // A perimeter needs two.
    v.setTool(V::MeasurePerimeter);
    t.click(a);
    t.click(b);
    t.key(Qt::Key_Enter);
    EXPECT_EQ(log.take(), QStringList{"points 49 p0 100,100;200,100"});

    // The double-click's own press adds no second vertex on the last one; a later vertex may lie
    // beside the page.
    v.setTool(V::Cloud);
    t.click(a);
    t.click(b);
    t.click(t.at(-20, 200));
    t.click(c);
    t.doubleClick(c);
    EXPECT_EQ(log.take(), QStringList{"points 18 p0 100,100;200,100;-20,200;200,200"});
    EXPECT_FALSE(v.gestureActive());

    // Backspace drops the last vertex, and the gesture with the only one; Escape drops it whole.
    v.setTool(V::MeasureArea);
    t.click(a);
    t.click(b);
    t.key(Qt::Key_Backspace);
    EXPECT_EQ(v.gesturePoints(), QPolygonF({QPointF(100, 100)}));
    t.key(Qt::Key_Backspace);
    EXPECT_FALSE(v.gestureActive());
    t.click(a);
    t.click(b);
    t.click(c);
    t.key(Qt::Key_Escape);
    EXPECT_FALSE(v.gestureActive());
    t.key(Qt::Key_Return);
    // A change of tool drops one too.
    t.click(a);
    t.click(b);
    t.click(c);
    v.setTool(V::Polygon);
    EXPECT_FALSE(v.gestureActive());
    v.finishPolygon();
    EXPECT_EQ(log.take(), QStringList());

    // Moves show the next side without a button held; the release between clicks changes nothing.
    t.click(a);
    ViewHarness::hover(v, t.at(150, 150));
    EXPECT_TRUE(v.gestureActive());
    EXPECT_EQ(v.gesturePoints().size(), 1);
}

TEST(ViewMarkup, SnapRadiusIsEightPixels)
{
    MarkView t;
    V& v = t.v();
    t.snaps[0] = {QPointF(300, 300), QPointF(300, 305)};
    const struct {
        double zoom;
        QPointF at;
        QPointF expected;
    } cases[] = {
        // Six points at 100 percent.
        {1.0, {305.9, 300}, {300, 300}},
        {1.0, {306.1, 300}, {306.1, 300}},
        {1.0, {300, 293.9}, {300, 293.9}},
        {1.0, {300, 294.1}, {300, 300}},
        {1.0, {300, 303}, {300, 305}},     // the nearer of two
        {1.0, {300, 302.5}, {300, 300}},   // a tie: the first listed
        // Seventy-five points at the smallest zoom.
        {0.08, {300, 225.1}, {300, 300}},
        {0.08, {300, 224.9}, {300, 224.9}},
        {0.08, {374.9, 300}, {300, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("zoom %1 at %2").arg(c.zoom).arg(pointText(c.at)).toStdString());
        v.setZoom(c.zoom);
        EXPECT_EQ(pointText(v.snapped(0, c.at)), pointText(c.expected));
    }
    EXPECT_EQ(t.snapCalls.value(0), 1);
    v.setMeasureSnap(false);
    EXPECT_EQ(v.snapped(0, QPointF(300, 301)), QPointF(300, 301));
    v.setMeasureSnap(true);
    EXPECT_EQ(v.snapped(-1, QPointF(300, 301)), QPointF(300, 301));
    EXPECT_EQ(v.snapped(0, QPointF(300, 301)), QPointF(300, 300));
    EXPECT_EQ(t.snapCalls.value(0), 2);
    v.setMeasureScale(1.0 / 72, QStringLiteral("in"), 2);
    v.snapped(0, QPointF(300, 301));
    EXPECT_EQ(t.snapCalls.value(0), 3);
    // A page the document does not have is never asked for.
    EXPECT_EQ(v.snapped(7, QPointF(1, 1)), QPointF(1, 1));
    EXPECT_EQ(t.snapCalls.value(7), 0);
}

// Document changes drop the snap points of the pages they touch, so measuring never snaps to the
// corners of content that was moved or deleted.
TEST(ViewMarkup, EditsDropTheSnapPointsOfTheirPages)
{
    MarkView t(2);
    V& v = t.v();
    t.snaps[0] = {QPointF(300, 300)};
    t.snaps[1] = {QPointF(100, 100)};
    v.setZoom(1.0);
    EXPECT_EQ(v.snapped(0, QPointF(302, 300)), QPointF(300, 300));
    EXPECT_EQ(v.snapped(1, QPointF(102, 100)), QPointF(100, 100));
    t.snaps[0] = {QPointF(400, 400)};   // the shape was moved
    v.pagesChanged({0});
    EXPECT_EQ(v.snapped(0, QPointF(302, 300)), QPointF(302, 300));
    EXPECT_EQ(v.snapped(0, QPointF(401, 400)), QPointF(400, 400));
    EXPECT_EQ(v.snapped(1, QPointF(102, 100)), QPointF(100, 100));
    EXPECT_EQ(t.snapCalls.value(0), 2);
    EXPECT_EQ(t.snapCalls.value(1), 1);
    t.snaps[1].clear();
    v.setDocInfo(docWithPages(letterPages(2)));
    EXPECT_EQ(v.snapped(1, QPointF(102, 100)), QPointF(102, 100));
    EXPECT_EQ(t.snapCalls.value(1), 2);
}

TEST(ViewMarkup, MeasuringSnapsAndLabels)
{
    MarkView t;
    V& v = t.v();
    t.snaps[0] = {QPointF(100, 100)};
    // A 72-point distance, its start snapped.
    v.setTool(V::MeasureDistance);
    t.press(t.at(102, 101));
    t.move(t.at(172, 100));
    EXPECT_EQ(v.measurementText(), QStringLiteral("1.00 in"));
    t.release(t.at(172, 100));
    EXPECT_EQ(v.measurementText(), QString());

    // A 72 x 72 area, then a scale of its own.
    v.setTool(V::MeasureArea);
    for (QPointF p : {QPointF(100, 100), QPointF(172, 100), QPointF(172, 172)})
        t.click(t.at(p));
    ViewHarness::hover(v, t.at(100, 172));
    EXPECT_EQ(v.measurementText(), QStringLiteral("1.00 sq in"));
    v.setMeasureScale(0.5, QStringLiteral("m"), 1);
    EXPECT_EQ(v.measurementText(), QStringLiteral("1296.0 sq m"));

    // A perimeter counts the sides so far and the one to the pointer.
    v.setTool(V::MeasurePerimeter);
    v.setMeasureScale(1.0 / 72, QStringLiteral("in"), 2);
    t.click(t.at(100, 100));
    t.click(t.at(172, 100));
    ViewHarness::hover(v, t.at(172, 136));
    EXPECT_EQ(v.measurementText(), QStringLiteral("1.50 in"));
}

TEST(ViewMarkup, CaretClicks)
{
    MarkView t(2);
    // Characters 10 wide and 14 high from (100, 100); page 1 has no text at all.
    t.h.giveText(0, textLines({QStringLiteral("ab cd")}, 100, 100, 10, 14));
    t.h.giveText(1, PageText());
    MarkLog log(t.v());
    t.v().setTool(V::InsertText);
    t.click(t.at(104, 106));   // on "a": before it
    t.click(t.at(116, 106));   // right half of "b": before the space
    t.click(t.at(149, 106));   // right half of the last character: after it
    t.click(t.at(300, 500));   // away from the text
    t.click(t.at(300, 500, 1));
    EXPECT_EQ(log.take(), QStringList({"point 9 p0 100,114 h14", "point 9 p0 120,114 h14",
                                       "point 9 p0 150,114 h14", "point 9 p0 300,500 h12",
                                       "point 9 p1 300,500 h12"}));
}

TEST(ViewMarkup, TextSweeps)
{
    MarkView t;
    MarkLog log(t.v());
    V& v = t.v();
    // Over "ab": the line's rectangle, and no selection left behind.
    v.setTool(V::Highlight);
    t.drag(t.at(101, 105), t.at(119, 105));
    EXPECT_EQ(log.take(), QStringList{"text 6 p0:100,100 20x12"});
    EXPECT_FALSE(v.hasSelection());

    // Over no character.
    t.drag(t.at(300, 400), t.at(350, 450));
    EXPECT_EQ(log.take(), QStringList());
    EXPECT_FALSE(v.hasSelection());

    // The redaction tool sweeps from a character and draws a box beside the text.
    v.setTool(V::RedactMark);
    t.drag(t.at(121, 105), t.at(149, 105));
    t.drag(t.at(300, 400), t.at(340, 430));
    EXPECT_EQ(log.take(), QStringList({"text 47 p0:120,100 30x12", "rect 47 p0 300,400 40x30"}));
    EXPECT_FALSE(v.hasSelection());
}
