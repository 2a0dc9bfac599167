#include "MarkView.h"

#include "Theme.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

// The objects tool (picking, moving, scaling, turning, keys, the menu request) and the crop tool.

using V = DocumentView;

namespace {

PageObject object(int index, int kind, QRectF bounds, QPolygonF corners = {})
{
    PageObject o;
    o.index = index;
    o.kind = kind;
    o.bounds = bounds;
    o.corners = corners.isEmpty() ? QPolygonF({bounds.topLeft(), bounds.topRight(), bounds.bottomRight(), bounds.bottomLeft()})
                                  : corners;
    if (kind == PageObject::Picture)
        o.pixelSize = QSize(40, 20);
    return o;
}

TextBlock block(QList<int> runs, QRectF rect)
{
    TextBlock b;
    b.runs = runs;
    b.rect = rect;
    return b;
}

// A picture 100 x 60 turned 30 degrees about (400, 500).
QPolygonF turnedBox()
{
    QTransform t;
    t.translate(400, 500);
    t.rotate(30);
    // Four corners, as the engine gives them (a polygon made from a rectangle has a fifth).
    return t.map(QPolygonF({QPointF(-50, -30), QPointF(50, -30), QPointF(50, 30), QPointF(-50, 30)}));
}

// Page 0's entries, in painting order once sorted:
//   0 paragraph, runs 0 and 1     (100, 600) 100 x 20
//   1 rule (drawing) #2           (100, 300) 300 x 0.5
//   2 picture #5                  (100, 100) 200 x 100
//   3 turned picture #7           about (400, 500)
//   4 form #9                     (350, 100) 100 x 100
//   5 paragraph, runs 3 and 10    (150, 120) 100 x 20, over the picture
struct ObjectView : MarkView {
    explicit ObjectView(int pages = 1) : MarkView(pages)
    {
        const QPolygonF turned = turnedBox();
        objects = {object(2, PageObject::Drawing, {100, 300, 300, 0.5}),
                   object(5, PageObject::Picture, {100, 100, 200, 100}),
                   object(7, PageObject::Picture, turned.boundingRect(), turned),
                   object(9, PageObject::Form, {350, 100, 100, 100})};
        blocks = {block({3, 10}, {150, 120, 100, 20}), block({0, 1}, {100, 600, 100, 20})};
        v().setObjectSource([this](int, int page) {
            ++reads[page];
            return page == 0 ? std::make_pair(objects, blocks) : std::make_pair(QList<PageObject>(), QList<TextBlock>());
        });
        v().setTool(V::EditObjects);
        connect();
    }

    void connect()
    {
        QObject::connect(&v(), &V::objectsTransformRequested, &v(), [this](int page, QList<int> parts, QTransform xf) {
            QStringList p;
            for (int i : parts)
                p << QString::number(i);
            log << QStringLiteral("xf p%1 [%2] %3,%4,%5,%6,%7,%8")
                       .arg(page)
                       .arg(p.join(QLatin1Char(',')))
                       .arg(num(xf.m11()), num(xf.m12()), num(xf.m21()), num(xf.m22()), num(xf.dx()), num(xf.dy()));
        });
        QObject::connect(&v(), &V::objectsDeleteRequested, &v(), [this](int page, QList<int> parts) {
            QStringList p;
            for (int i : parts)
                p << QString::number(i);
            log << QStringLiteral("delete p%1 [%2]").arg(page).arg(p.join(QLatin1Char(',')));
        });
        QObject::connect(&v(), &V::objectSelectionChanged, &v(), [this] { log << QStringLiteral("selection ") + selection(); });
        QObject::connect(&v(), &V::objectMenuRequested, &v(), [this] { log << QStringLiteral("menu"); });
    }

    // The selected entries as list numbers.
    QString selection()
    {
        QStringList parts;
        const QList<V::ObjectRef>& list = v().objectsOn(0);
        for (const V::ObjectRef& ref : v().selectedObjects())
            for (int i = 0; i < list.size(); ++i)
                if (list.at(i).path == ref.path)
                    parts << QString::number(i);
        return parts.join(QLatin1Char(','));
    }
    QStringList take()
    {
        const QStringList out = log;
        log.clear();
        return out;
    }
    void rightPress(QPoint p)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(p), QPointF(v().viewport()->mapToGlobal(p)), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(v().viewport(), &event);
    }

    QList<PageObject> objects;
    QList<TextBlock> blocks;
    QHash<int, int> reads;
    QStringList log;
};

} // namespace

TEST(ViewObjects, EntriesFollowThePaintingOrderAndHitsFindTheTopOne)
{
    ObjectView t;
    V& v = t.v();
    const QList<V::ObjectRef>& list = v.objectsOn(0);
    ASSERT_EQ(list.size(), 6);
    const QList<QList<int>> paths = {{0, 1}, {2}, {5}, {7}, {9}, {3, 10}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list.at(i).path, paths.at(i)) << i;
    EXPECT_EQ(list.at(0).kind, 4);
    EXPECT_EQ(list.at(0).pixelSize, QSize(-1, -1));
    EXPECT_EQ(list.at(2).pixelSize, QSize(40, 20));
    EXPECT_TRUE(v.objectsOn(5).isEmpty());   // outside the document
    v.objectsOn(0);
    EXPECT_EQ(t.reads.value(0), 1);          // read once

    const struct {
        QPointF at;
        int hit;
    } cases[] = {
        {{200, 302.5}, 1},     // a 0.5-pt rule within 3 px below it
        {{200, 297.5}, 1},     // and above
        {{200, 304}, -1},      // not further
        {{120, 110}, 2},       // the picture
        {{160, 125}, 5},       // the paragraph over it: the later entry
        {{400, 500}, 3},       // the turned picture's middle
        {{348, 448}, -1},      // a corner of its box, outside its outline
        {{351, 101}, 4},
        {{600, 50}, -1},
    };
    for (const auto& c : cases) {
        int page = -2;
        EXPECT_EQ(v.objectAt(t.at(c.at), &page), c.hit) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(page, 0);
    }
}

TEST(ViewObjects, SelectionByClickBandControlAndSelectAll)
{
    ObjectView t;
    V& v = t.v();
    // Select All: pictures, forms and paragraphs, no drawings.
    v.selectAllObjects();
    EXPECT_EQ(t.selection(), "0,2,3,4,5");
    EXPECT_EQ(v.selectedObjectParts(), QList<int>({0, 1, 5, 7, 9, 3, 10}));
    EXPECT_EQ(t.take(), QStringList({"selection 0,2,3,4,5"}));

    const struct {
        QPointF from;
        QPointF to;
        QString selected;
    } bands[] = {
        {{90, 290}, {420, 310}, "1"},          // encloses the rule
        {{150, 290}, {420, 310}, ""},          // crosses it only
        {{90, 90}, {360, 130}, "2,4,5"},       // touches picture, form and paragraph
        {{90, 90}, {92, 92}, ""},              // too small: no band, the click cleared
    };
    for (const auto& b : bands) {
        t.drag(t.at(b.from), t.at(b.to));
        EXPECT_EQ(t.selection(), b.selected) << b.selected.toStdString();
    }

    // Ctrl+click toggles; a plain press on a selected object keeps the selection and moves it.
    t.click(t.at(120, 110));
    EXPECT_EQ(t.selection(), "2");
    t.press(t.at(400, 150), Qt::ControlModifier);
    t.release(t.at(400, 150), Qt::ControlModifier);
    EXPECT_EQ(t.selection(), "2,4");
    t.take();
    t.drag(t.at(120, 110), t.at(140, 110));
    EXPECT_EQ(t.take(), QStringList({"xf p0 [5,9] 1,0,0,1,20,0"}));
    EXPECT_EQ(t.selection(), "2,4");
    t.press(t.at(120, 110), Qt::ControlModifier);
    t.release(t.at(120, 110), Qt::ControlModifier);
    EXPECT_EQ(t.selection(), "4");
}

TEST(ViewObjects, DragsMoveScaleAndTurn)
{
    ObjectView t;
    V& v = t.v();
    v.selectObjectAt(0, 2);   // the picture (100, 100) 200 x 100
    t.take();

    // Under 4 px nothing is emitted.
    t.press(t.at(120, 110));
    t.move(t.at(122, 111));
    t.release(t.at(122, 111));
    EXPECT_TRUE(t.take().isEmpty());

    // While the move is held, the drag state reads the pointer's translation in page points.
    t.press(t.at(120, 110));
    t.move(t.at(135, 120));
    t.move(t.at(150, 130));
    EXPECT_EQ(v.objectDragState(), "drag=2 handle=-1 xf=1.00,0.00,0.00,1.00,30.0,20.0");
    t.release(t.at(150, 130));
    EXPECT_EQ(t.take(), QStringList({"xf p0 [5] 1,0,0,1,30,20"}));
    EXPECT_EQ(v.objectDragState(), "drag=0 handle=-1 xf=1.00,0.00,0.00,1.00,0.0,0.0");

    const struct {
        int handle;
        QPoint by;
        Qt::KeyboardModifiers mods;
        QString request;
    } drags[] = {
        // Shift on the right middle scales both ways about the left middle.
        {3, {100, 0}, Qt::ShiftModifier, "xf p0 [5] 1.5,0,0,1.5,-50,-75"},
        // Past the left edge the width stops at 2 points.
        {3, {-300, 0}, Qt::NoModifier, "xf p0 [5] 0.01,0,0,1,99,0"},
        // A left handle dragged past the right edge keeps 2 points too.
        {7, {400, 0}, Qt::NoModifier, "xf p0 [5] 0.01,0,0,1,297,0"},
        // The top-left corner pulled out 50 x 20: the bottom right stays.
        {0, {-50, -20}, Qt::NoModifier, "xf p0 [5] 1.25,0,0,1.2,-75,-40"},
    };
    for (const auto& d : drags) {
        const QPoint from = v.objectHandlePos(d.handle);
        EXPECT_EQ(v.objHandleAt(from), d.handle);
        t.drag(from, from + d.by, d.mods);
        EXPECT_EQ(t.take(), QStringList({d.request})) << d.handle;
    }

    // Turning with Shift snaps to 15 degrees: a pointer 20 degrees round the centre turns 15.
    const QPoint turn = v.objectHandlePos(9);
    EXPECT_EQ(turn, t.at(200, 78));
    EXPECT_EQ(v.objHandleAt(turn), 9);
    const QPoint to = t.at(200 + 72 * std::sin(20 * M_PI / 180), 150 - 72 * std::cos(20 * M_PI / 180));
    t.drag(turn, to, Qt::ShiftModifier);
    const QTransform expected =
        QTransform::fromTranslate(-200, -150) * QTransform().rotate(15) * QTransform::fromTranslate(200, 150);
    EXPECT_EQ(t.take(), QStringList({QStringLiteral("xf p0 [5] %1,%2,%3,%4,%5,%6")
                                         .arg(num(expected.m11()), num(expected.m12()), num(expected.m21()),
                                              num(expected.m22()), num(expected.dx()), num(expected.dy()))}));
}

TEST(ViewObjects, KeysAndTheRightButton)
{
    ObjectView t;
    V& v = t.v();
    // Without a selection the arrows are the view's own.
    t.key(Qt::Key_Left);
    EXPECT_TRUE(t.take().isEmpty());
    v.selectObjectAt(0, 4);
    t.take();
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        QString request;
    } keys[] = {
        {Qt::Key_Left, Qt::NoModifier, "xf p0 [9] 1,0,0,1,-1,0"},
        {Qt::Key_Right, Qt::NoModifier, "xf p0 [9] 1,0,0,1,1,0"},
        {Qt::Key_Up, Qt::NoModifier, "xf p0 [9] 1,0,0,1,0,-1"},
        {Qt::Key_Down, Qt::ShiftModifier, "xf p0 [9] 1,0,0,1,0,10"},
        {Qt::Key_Delete, Qt::NoModifier, "delete p0 [9]"},
        {Qt::Key_Escape, Qt::NoModifier, "selection "},
    };
    for (const auto& k : keys) {
        t.key(k.key, k.mods);
        EXPECT_EQ(t.take(), QStringList({k.request})) << k.request.toStdString();
    }

    // A right press on empty space changes nothing; on an unselected object it selects it and
    // then asks for the menu; on a member of the selection it keeps the selection.
    t.rightPress(t.at(600, 50));
    EXPECT_TRUE(t.take().isEmpty());
    t.rightPress(t.at(400, 150));
    EXPECT_EQ(t.take(), QStringList({"selection 4", "menu"}));
    v.selectAllObjects();
    t.take();
    t.rightPress(t.at(400, 150));
    EXPECT_EQ(t.take(), QStringList({"menu"}));
}

TEST(ViewObjects, SelectAllKeyBelongsToTheObjectsTool)
{
    ObjectView t;
    V& v = t.v();
    // The window's text Select All, on the same keys.
    QAction selectText(&v);
    selectText.setShortcut(QKeySequence::SelectAll);
    selectText.setShortcutContext(Qt::WindowShortcut);
    QObject::connect(&selectText, &QAction::triggered, &v, &V::selectAll);
    v.addAction(&selectText);
    // In a window of its own that becomes active, as the main window is; the harness keeps owning
    // the view.
    QWidget host;
    struct Detach {
        V& view;
        ~Detach() { view.setParent(nullptr); }
    } detach{v};
    v.setParent(&host);
    host.resize(800, 600);
    host.show();
    v.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    v.setFocus();

    QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(t.selection(), "0,2,3,4,5");
    EXPECT_FALSE(v.hasSelection());

    v.setTool(V::Select);
    EXPECT_EQ(t.selection(), "");
    QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(v.hasSelection());
}

TEST(ViewObjects, AChangedPageDropsTheSelection)
{
    ObjectView t;
    V& v = t.v();
    v.selectObjectAt(0, 2);
    t.take();
    // An edit elsewhere keeps it.
    v.pagesChanged({3});
    EXPECT_EQ(t.selection(), "2");
    EXPECT_TRUE(t.take().isEmpty());
    // Its own page changed: the indexes may name other objects now.
    t.objects.removeAt(0);
    v.pagesChanged({0});
    EXPECT_EQ(v.objectSelectionPage(), -1);
    EXPECT_TRUE(v.selectedObjectParts().isEmpty());
    EXPECT_EQ(t.take(), QStringList({"selection "}));
    EXPECT_EQ(v.objectsOn(0).size(), 5);
    // Another tool clears it too.
    v.selectObjectAt(0, 1);
    t.take();
    v.setTool(V::Hand);
    EXPECT_EQ(t.take(), QStringList({"selection "}));
}

TEST(ViewObjects, ShotsOfADragAndOfASelection)
{
    ObjectView t;
    V& v = t.v();
    t.h.answerRenders(QColor(40, 90, 200));
    v.selectObjectAt(0, 2);
    QImage still = v.viewport()->grab().toImage();
    // A handle: white square framed in the darkened accent at the top-left corner.
    const QPoint corner = t.at(100, 100);
    EXPECT_EQ(QColor(still.pixel(corner + QPoint(2, 2))), QColor(Qt::white));
    // The turning handle's line above the top middle, in the darkened accent.
    const QColor page(40, 90, 200);
    bool line = false;
    for (int dx = -1; dx <= 1; ++dx)
        line = line || QColor(still.pixel(t.at(200, 90) + QPoint(dx, 0))) != page;
    EXPECT_TRUE(line);
    t.press(t.at(120, 110));
    t.move(t.at(170, 130));
    t.move(t.at(220, 160));
    QImage held = v.viewport()->grab().toImage();
    // The page image's pixels drawn at the moved place (here over the washed old place), the
    // rest of the old place washed white.
    const QColor moved(held.pixel(t.at(250, 175)));
    EXPECT_LT(moved.red(), 100) << "moved pixels";
    const QColor left(held.pixel(t.at(110, 105)));
    EXPECT_GT(left.red(), 150) << "old place";
    t.release(t.at(220, 160));
    const QString dir = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    still.save(dir + QStringLiteral("/objects-selection.png"));
    held.save(dir + QStringLiteral("/objects-held-drag.png"));
}

// --- Crop tool --------------------------------------------------------------------------------

TEST(ViewCrop, DragsAskForARectangleInsideThePage)
{
    MarkView t(2);
    V& v = t.v();
    v.setTool(V::Crop);
    QList<QString> asked;
    QObject::connect(&v, &V::cropRequested, &v, [&asked](int page, QRectF r) {
        asked << QStringLiteral("p%1 ").arg(page) + rectText(r);
    });
    t.click(t.at(100, 100));
    EXPECT_TRUE(asked.isEmpty());
    t.drag(t.at(100, 100), t.at(300, 103));
    EXPECT_TRUE(asked.isEmpty());   // 3 points high
    t.drag(t.at(100, 100), t.at(300, 400));
    EXPECT_EQ(asked.takeFirst(), "p0 100,100 200x300");
    // Past the corner: held at the page's edge.
    t.drag(t.at(500, 700), t.at(900, 1200));
    EXPECT_EQ(asked.takeFirst(), "p0 500,700 112x92");
    // In the gap between the pages nothing starts.
    const QPoint gap = (t.at(300, 792, 0) + t.at(300, 0, 1)) / 2;
    ASSERT_EQ(v.pageAt(QPointF(gap) - v.originOffset(), false), -1);
    t.drag(gap, gap + QPoint(100, 100));
    EXPECT_TRUE(asked.isEmpty());
}

TEST(ViewCrop, UnderFourPointsAsksNothingAtAnyZoom)
{
    MarkView t(1);
    V& v = t.v();
    v.setZoom(7.5);   // ten pixels a point
    v.setTool(V::Crop);
    int asked = 0;
    QObject::connect(&v, &V::cropRequested, &v, [&asked] { ++asked; });
    const QPoint from = t.at(100, 100);
    t.drag(from, from + QPoint(39, 300));
    t.drag(from, from + QPoint(300, 39));
    EXPECT_EQ(asked, 0);
    t.drag(from, from + QPoint(40, 40));
    EXPECT_EQ(asked, 1);
}

TEST(ViewCrop, ShadingCoversTheCropPageOnly)
{
    MarkView t(2, QSize(800, 1700));
    V& v = t.v();
    t.h.answerRenders(Qt::white);
    v.setTool(V::Crop);
    t.press(t.at(100, 100));
    t.move(t.at(300, 400));
    const QImage shot = v.viewport()->grab().toImage();
    t.release(t.at(300, 400));
    EXPECT_EQ(QColor(shot.pixel(t.at(200, 200))), QColor(Qt::white));    // kept
    EXPECT_LT(QColor(shot.pixel(t.at(500, 600))).red(), 200);             // cut away
    EXPECT_EQ(QColor(shot.pixel(t.at(500, 300, 1))), QColor(Qt::white));  // the other page
    const QString dir = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    shot.save(dir + QStringLiteral("/crop-drag.png"));
}
