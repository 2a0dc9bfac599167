#include "MarkView.h"

#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

// Picking, dragging, resizing, nudging and deleting annotations with the select tool.

using V = DocumentView;

namespace {

enum { kText = 1, kFreeText = 3, kSquare = 5, kHighlight = 9, kStamp = 13 };

struct AnnotView : MarkView {
    AnnotView() : MarkView(2)
    {
        AnnotInfo reply = annot("reply", kText, {400, 100, 20, 20});
        reply.inReplyTo = "note";
        reply.replyType = "R";
        AnnotInfo group = annot("group", kSquare, {400, 200, 30, 30});
        group.inReplyTo = "sq";
        group.replyType = "Group";
        AnnotInfo hidden = annot("hidden", kSquare, {400, 400, 30, 30});
        hidden.flags = 2;
        AnnotInfo callout = annot("callout", kFreeText, {450, 600, 100, 50});
        callout.subject = "Callout";
        annots[0] = {annot("sq", kSquare, {100, 100, 50, 40}),
                     annot("sq2", kSquare, {130, 120, 50, 40}),
                     annot("hl", kHighlight, {100, 300, 100, 12}),
                     annot("note", kText, {300, 100, 20, 20}),
                     annot("stamp", kStamp, {300, 300, 100, 50}),
                     reply,
                     group,
                     hidden,
                     annot("wide", kSquare, {100, 500, 100, 10}),
                     annot("tall", kSquare, {250, 500, 10, 100}),
                     annot("tiny", kSquare, {300, 500, 10, 10}),
                     callout};
    }
    AnnotInfo find(const QString& name)
    {
        for (const AnnotInfo& a : annots.value(0))
            if (a.nm == name)
                return a;
        return {};
    }
    // Drags handle `handle` of the selected annotation by (dx, dy) points.
    void dragHandle(int handle, QPointF by, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const QPoint from = v().selectedHandlePos(handle);
        const QPoint to = from + QPoint(int(by.x()), int(by.y()));
        press(from, mods);
        move(from + (to - from) / 2, mods);
        move(to, mods);
        release(to, mods);
    }
};

QString transform(const QList<QVariant>& args)
{
    return QStringLiteral("p%1 %2 %3 -> %4")
        .arg(args.at(0).toInt())
        .arg(args.at(1).toString(), rectText(args.at(2).toRectF()), rectText(args.at(3).toRectF()));
}

} // namespace

TEST(ViewAnnot, ListLeavesOutHiddenAndReplies)
{
    AnnotView t;
    QStringList names;
    for (const AnnotInfo& a : t.v().annotsOn(0))
        names << a.nm;
    EXPECT_EQ(names, QStringList({"sq", "sq2", "hl", "note", "stamp", "group", "wide", "tall", "tiny", "callout"}));
    EXPECT_TRUE(t.v().annotsOn(1).isEmpty());
    EXPECT_TRUE(t.v().annotsOn(5).isEmpty());
    EXPECT_EQ(t.annotCalls.value(5), 0);
}

TEST(ViewAnnot, PressPicksTheAnnotationOnTop)
{
    AnnotView t;
    QSignalSpy clicked(&t.v(), &V::annotClicked);
    const struct {
        QPointF at;
        QString expected;
    } cases[] = {
        {{98.5, 120}, "sq"},      // 1.5 points outside
        {{97.5, 120}, ""},        // 2.5 points outside
        {{125, 98.5}, "sq"},
        {{140, 130}, "sq2"},      // both: the later one
        {{410, 110}, ""},         // a reply
        {{415, 215}, "group"},    // a grouped mark
        {{415, 415}, ""},         // hidden
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(pointText(c.at).toStdString());
        clicked.clear();
        // Fractions of a point need more pixels: four a point.
        t.v().setZoom(3);
        int page = -1;
        EXPECT_EQ(t.v().annotAt(t.at(c.at), &page), c.expected);
        EXPECT_EQ(page, c.expected.isEmpty() ? -1 : 0);
        t.click(t.at(c.at));
        EXPECT_EQ(t.v().selectedAnnot(), c.expected);
        ASSERT_EQ(clicked.count(), c.expected.isEmpty() ? 0 : 1);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(clicked.at(0), QList<QVariant>({0, c.expected}));
        }
    }
}

TEST(ViewAnnot, WhatMovesAndWhatResizes)
{
    const struct {
        int subtype;
        QString subject;
        bool moves;
        bool resizes;
    } cases[] = {
        {1, "", true, false},  {2, "", false, false},  {3, "", true, true},   {3, "Callout", true, false},
        {4, "", true, true},   {5, "", true, true},    {6, "", true, true},   {7, "", true, true},
        {8, "", true, true},   {9, "", false, false},  {10, "", false, false}, {11, "", false, false},
        {12, "", false, false}, {13, "", true, true},  {13, "Replace Text", true, false},
        {14, "Inserted Text", true, false}, {14, "", true, false}, {15, "", true, true},
        {17, "", true, false}, {20, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtype);
        AnnotInfo a = annot("x", c.subtype, {0, 0, 10, 10});
        a.subject = c.subject;
        EXPECT_EQ(V::canMoveAnnot(a), c.moves);
        EXPECT_EQ(V::canResizeAnnot(a), c.resizes);
    }
}

TEST(ViewAnnot, DragsMoveWhatMayMove)
{
    AnnotView t;
    V& v = t.v();
    QSignalSpy moved(&v, &V::annotTransformRequested);
    QSignalSpy clicked(&v, &V::annotClicked);

    // A highlight is picked but stays.
    t.drag(t.at(150, 305), t.at(180, 345));
    EXPECT_EQ(v.selectedAnnot(), "hl");
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(moved.count(), 0);

    // A note moves, and shows no handles: its corner is for moving.
    t.click(t.at(310, 110));
    ViewHarness::hover(v, t.at(300, 100));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::SizeAllCursor);
    t.drag(t.at(300, 100), t.at(320, 130));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(transform(moved.takeFirst()), "p0 note 300,100 20x20 -> 320,130 20x20");

    // A 2-pixel wiggle does nothing and keeps the selection.
    t.press(t.at(310, 110));
    t.move(t.at(311, 111));
    t.release(t.at(311, 111));
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(v.selectedAnnot(), "note");

    // Moves stop at the page edge.
    t.drag(t.at(310, 110), t.at(-200, 110));
    t.drag(t.at(110, 110), t.at(110, 2000));
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(transform(moved.at(0)), "p0 note 300,100 20x20 -> 0,100 20x20");
    EXPECT_EQ(transform(moved.at(1)), "p0 sq 100,100 50x40 -> 100,752 50x40");

    // A press beside every annotation drops the selection.
    t.click(t.at(500, 50));
    EXPECT_EQ(v.selectedAnnot(), QString());
}

TEST(ViewAnnot, HandlesShowBySizeOnScreen)
{
    AnnotView t;
    V& v = t.v();
    const struct {
        QString name;
        QList<int> shown;
    } cases[] = {
        {"sq", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"wide", {3, 7}},
        {"tall", {1, 5}},
        {"tiny", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(v.shownHandles(0, t.find(c.name).rect), c.shown);
    }
    // Turned a quarter, a wide rectangle is tall on screen.
    v.rotateView(1);
    EXPECT_EQ(v.shownHandles(0, t.find("wide").rect), QList<int>({1, 5}));
    v.rotateView(-1);

    // A tiny square has positions for its handles but cannot be resized from them: it moves.
    QSignalSpy moved(&v, &V::annotTransformRequested);
    v.selectAnnot(0, "tiny");
    EXPECT_EQ(v.selectedHandlePos(4), t.at(310, 510));
    t.drag(t.at(310, 510), t.at(330, 530));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(transform(moved.at(0)), "p0 tiny 300,500 10x10 -> 320,520 10x10");
    EXPECT_EQ(v.selectedHandlePos(8), QPoint(-1, -1));
    v.selectAnnot(0, QString());
    EXPECT_EQ(v.selectedHandlePos(0), QPoint(-1, -1));
}

TEST(ViewAnnot, Resizing)
{
    AnnotView t;
    V& v = t.v();
    QSignalSpy moved(&v, &V::annotTransformRequested);
    const struct {
        QString name;
        int handle;
        QPointF by;
        Qt::KeyboardModifiers mods;
        QString expected;
    } cases[] = {
        // Past the other edge: six points wide at the left edge.
        {"sq", 3, {-60, 0}, Qt::NoModifier, "100,100 6x40"},
        {"sq", 7, {70, 0}, Qt::NoModifier, "144,100 6x40"},
        {"sq", 1, {0, -20}, Qt::NoModifier, "100,80 50x60"},
        {"sq", 4, {50, 10}, Qt::NoModifier, "100,100 100x50"},
        {"sq", 4, {50, 10}, Qt::ShiftModifier, "100,100 100x80"},
        // A stamp keeps its proportions without Shift, from the corner that stays.
        {"stamp", 4, {50, 10}, Qt::NoModifier, "300,300 150x75"},
        {"stamp", 0, {-20, 0}, Qt::NoModifier, "280,290 120x60"},
        // ... and no further than the page.
        {"stamp", 4, {400, 0}, Qt::NoModifier, "300,300 312x156"},
        // Edges stop at the page edge.
        {"sq", 0, {-300, -300}, Qt::NoModifier, "0,0 150x140"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 handle %2").arg(c.name).arg(c.handle).toStdString());
        moved.clear();
        v.selectAnnot(0, c.name);
        t.dragHandle(c.handle, c.by, c.mods);
        ASSERT_EQ(moved.count(), 1);
        EXPECT_EQ(rectText(moved.at(0).at(3).toRectF()), c.expected);
        EXPECT_EQ(moved.at(0).at(2).toRectF(), t.find(c.name).rect);
        EXPECT_EQ(v.selectedAnnot(), c.name);
    }
    // A handle let go where it was taken asks for nothing.
    moved.clear();
    v.selectAnnot(0, "sq");
    t.dragHandle(4, {0, 0});
    EXPECT_EQ(moved.count(), 0);
    // A callout's box is moved, never resized.
    v.selectAnnot(0, "callout");
    ViewHarness::hover(v, v.selectedHandlePos(4));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::SizeAllCursor);
}

TEST(ViewAnnot, HandleCursorsFollowTheTurn)
{
    AnnotView t;
    V& v = t.v();
    v.selectAnnot(0, "sq");
    const Qt::CursorShape upright[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                       Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};
    for (int turn = 0; turn < 4; ++turn) {
        for (int handle = 0; handle < 8; ++handle) {
            SCOPED_TRACE(QStringLiteral("turn %1 handle %2").arg(turn).arg(handle).toStdString());
            ViewHarness::hover(v, v.selectedHandlePos(handle));
            // Under a quarter turn the handle shows where the next-but-one handle would.
            EXPECT_EQ(v.viewport()->cursor().shape(), upright[turn % 2 ? (handle + 2) % 8 : handle]);
        }
        v.rotateView(1);
    }
    // Over the selected annotation: moving; over another: a pointing hand.
    ViewHarness::hover(v, t.at(125, 110));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::SizeAllCursor);
    ViewHarness::hover(v, t.at(320, 320));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::PointingHandCursor);
}

TEST(ViewAnnot, KeysNudgeDeleteAndDeselect)
{
    AnnotView t;
    V& v = t.v();
    QSignalSpy moved(&v, &V::annotTransformRequested);
    QSignalSpy deleted(&v, &V::annotDeleteRequested);
    v.selectAnnot(0, "sq");
    t.key(Qt::Key_Right, Qt::ShiftModifier);
    t.key(Qt::Key_Up);
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(transform(moved.at(0)), "p0 sq 100,100 50x40 -> 110,100 50x40");
    EXPECT_EQ(transform(moved.at(1)), "p0 sq 100,100 50x40 -> 100,99 50x40");

    // Turned a quarter, Right still moves it right on screen.
    moved.clear();
    v.rotateView(1);
    t.key(Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(moved.count(), 1);
    const QTransform toScreen = v.pageTransform(0);
    const QPointF shift = toScreen.mapRect(moved.at(0).at(3).toRectF()).center()
                        - toScreen.mapRect(moved.at(0).at(2).toRectF()).center();
    EXPECT_NEAR(shift.x(), 10 * v.displayScale(), 1e-9);
    EXPECT_NEAR(shift.y(), 0, 1e-9);
    v.rotateView(-1);

    // At the page edge the key is taken and nothing is asked.
    moved.clear();
    const int before = v.verticalScrollBar()->value();
    v.selectAnnot(0, "note");
    t.annots[0][3].rect.moveTop(0);
    v.pagesChanged({0});
    v.selectAnnot(0, "note");
    t.key(Qt::Key_Up);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(v.verticalScrollBar()->value(), before);

    // A highlight is not nudged: the arrow scrolls.
    v.selectAnnot(0, "hl");
    t.key(Qt::Key_Down);
    EXPECT_EQ(moved.count(), 0);

    t.key(Qt::Key_Delete);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0), QList<QVariant>({0, QStringLiteral("hl")}));
    t.key(Qt::Key_Escape);
    EXPECT_EQ(v.selectedAnnot(), QString());
    t.key(Qt::Key_Backspace);
    EXPECT_EQ(deleted.count(), 1);
}

TEST(ViewAnnot, DoubleClickOpensAndToolChangeDeselects)
{
    AnnotView t;
    V& v = t.v();
    QSignalSpy opened(&v, &V::annotActivated);
    t.doubleClick(t.at(320, 320));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0), QList<QVariant>({0, QStringLiteral("stamp")}));
    v.selectAll();
    v.setTool(V::Hand);
    EXPECT_EQ(v.selectedAnnot(), QString());
    EXPECT_TRUE(v.hasSelection());
    // A press on an annotation drops the text selection.
    v.setTool(V::Select);
    t.click(t.at(320, 320));
    EXPECT_FALSE(v.hasSelection());
    // Other tools pick nothing.
    v.selectAnnot(0, QString());
    v.setTool(V::Hand);
    t.click(t.at(320, 320));
    EXPECT_EQ(v.selectedAnnot(), QString());
}

// A selection held by a "#n" name goes with any change of its page: after a removal the name
// stands for another annotation. One held by its own name stays while the name does.
TEST(ViewAnnot, PageChangesKeepOnlyNamedSelections)
{
    AnnotView t;
    V& v = t.v();
    t.annots[0][0].nm = "#0";
    t.annots[0][1].nm = "#1";

    v.selectAnnot(0, "#1");
    v.pagesChanged({1});
    EXPECT_EQ(v.selectedAnnot(), "#1");
    // "#0" is removed; the page still lists a "#1", the annotation that was "#2".
    t.annots[0].removeFirst();
    t.annots[0][0].nm = "#0";
    t.annots[0][1].nm = "#1";
    v.pagesChanged({0});
    EXPECT_EQ(v.selectedAnnot(), QString());

    v.selectAnnot(0, "stamp");
    v.pagesChanged({0});
    EXPECT_EQ(v.selectedAnnot(), "stamp");
    t.annots[0].removeIf([](const AnnotInfo& a) { return a.nm == "stamp"; });
    v.pagesChanged({0});
    EXPECT_EQ(v.selectedAnnot(), QString());

    v.selectAnnot(0, "note");
    v.setDocInfo(docWithPages(letterPages(2)));
    EXPECT_EQ(v.selectedAnnot(), QString());
}

// Hovering and painting read the page's list once; an edit of the page reads it once more.
TEST(ViewAnnot, ListsAreReadOncePerPageUntilItChanges)
{
    AnnotView t;
    V& v = t.v();
    t.links[0] = {link(0, 1, {100, 700, 50, 20})};
    v.selectAnnot(0, "sq");
    for (int i = 0; i < 5; ++i) {
        ViewHarness::hover(v, t.at(100 + 10 * i, 110));
        v.viewport()->grab();
    }
    v.setTool(V::LinkEdit);
    v.viewport()->grab();
    ViewHarness::hover(v, t.at(120, 710));
    v.setTool(V::Select);
    EXPECT_EQ(t.annotCalls.value(0), 1);
    EXPECT_EQ(t.linkCalls.value(0), 1);

    v.pagesChanged({0});
    v.viewport()->grab();
    ViewHarness::hover(v, t.at(120, 110));
    ViewHarness::hover(v, t.at(120, 710));
    EXPECT_EQ(t.annotCalls.value(0), 2);
    EXPECT_EQ(t.linkCalls.value(0), 2);
    v.pagesChanged({1});
    ViewHarness::hover(v, t.at(130, 110));
    EXPECT_EQ(t.annotCalls.value(0), 2);
}

TEST(ViewAnnot, ShowAnnotGoesToItAndSelects)
{
    MarkView t(5, QSize(800, 600));
    V& v = t.v();
    t.annots[3] = {annot("far", kSquare, {100, 600, 50, 40})};
    QSignalSpy changed(&v, &V::viewChanged);
    v.showAnnot(3, "far");
    EXPECT_EQ(v.selectedAnnot(), "far");
    EXPECT_EQ(v.currentPage(), 3);
    const QRectF box = v.pageTransform(3).mapRect(QRectF(100, 600, 50, 40));
    EXPECT_EQ(v.verticalScrollBar()->value(), int(box.center().y() - 300));
    EXPECT_GE(changed.count(), 1);
    v.showAnnot(9, "far");
    EXPECT_EQ(v.currentPage(), 3);
}
