// The marquee and dynamic zoom tools, the loupe tool's point and auto-scroll.

#include "ViewHarness.h"

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Letter pages at one pixel a point (zoom 0.75) in an 800 x 600 viewport.
struct ZoomView {
    explicit ZoomView(int pages = 3) : h(letterPages(pages), QSize(800, 600))
    {
        h.giveTexts(PageText());
        h.atPointSize();
    }
    // The viewport point over a point of the displayed page.
    QPoint at(double x, double y, int page = 0)
    {
        const QPointF p = v().pageRects().at(page).topLeft() + v().originOffset() + QPointF(x, y);
        return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mousePress(v().viewport(), Qt::LeftButton, mods, from);
        QTest::mouseMove(v().viewport(), to);
        QTest::mouseRelease(v().viewport(), Qt::LeftButton, mods, to);
    }
    DocumentView& v() { return h.view(); }
    ViewHarness h;
};

void expectNear(QPointF a, QPointF b, double tolerance)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
}

} // namespace

// Up to 5 x 5 pixels (counted inclusively) the band is a click that zooms about the press point.
TEST(ViewZoomTools, MarqueeClickZoomsAboutThePressPoint)
{
    const struct {
        const char* name;
        QPoint offset;   // release minus press
        Qt::KeyboardModifiers mods;
        double factor;
    } cases[] = {
        {"click", {0, 0}, Qt::NoModifier, 1.25},
        {"5 x 5 band", {4, -4}, Qt::NoModifier, 1.25},
        {"Control click", {0, 0}, Qt::ControlModifier, 1 / 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomView t;
        DocumentView& v = t.v();
        v.setFit(DocumentView::FitWidth);
        v.verticalScrollBar()->setValue(800);
        const double before = v.zoom();
        v.setTool(DocumentView::MarqueeZoom);
        // On the page's vertical middle line, which stays there also when the zoom narrows it.
        const QPoint press(400, 300);
        const int page = v.pageAt(QPointF(press) - v.originOffset(), true);
        const QPointF under = v.toDisplayPoint(page, press);
        t.drag(press, press + c.offset, c.mods);
        EXPECT_NEAR(v.zoom(), before * c.factor, 1e-9);
        EXPECT_EQ(v.fit(), DocumentView::FitNone);
        expectNear(v.toDisplayPoint(page, press), under, 1.0);
        EXPECT_TRUE(v.marqueeBand().isEmpty());
    }
}

// A larger band fills the viewport by its tighter side and is centred in it.
TEST(ViewZoomTools, MarqueeBandZoomsToTheBand)
{
    const struct {
        const char* name;
        QPointF from, to;   // displayed page points at zoom 0.75
        double zoom;
    } cases[] = {
        {"200 x 100, wider than the viewport's shape", {200, 300}, {399, 399}, 0.75 * 4},
        {"dragged up and left", {399, 399}, {200, 300}, 0.75 * 4},
        {"100 x 300, taller", {300, 200}, {399, 499}, 0.75 * 2},
        {"6 x 2 is a band, fitted by its width up to the cap", {300, 300}, {305, 301}, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomView t;
        DocumentView& v = t.v();
        v.setTool(DocumentView::MarqueeZoom);
        const QPoint from = t.at(c.from.x(), c.from.y());
        const QPoint to = t.at(c.to.x(), c.to.y());
        QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(v.viewport(), to);
        const QRect band = v.marqueeBand();
        EXPECT_EQ(band.topLeft(), QPoint(std::min(from.x(), to.x()), std::min(from.y(), to.y())));
        EXPECT_EQ(band.bottomRight(), QPoint(std::max(from.x(), to.x()), std::max(from.y(), to.y())));
        const QPointF centre = v.toDisplayPoint(0, band.center());
        QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, to);
        EXPECT_NEAR(v.zoom(), c.zoom, 1e-9);
        EXPECT_EQ(v.fit(), DocumentView::FitNone);
        // The band's centre now lies in the middle of the viewport.
        expectNear(v.toDisplayPoint(0, QPoint(400, 300)), centre, 2 / v.displayScale());
    }
}

TEST(ViewZoomTools, MarqueeBandIsDrawn)
{
    ZoomView t;
    DocumentView& v = t.v();
    v.setTool(DocumentView::MarqueeZoom);
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(100, 100));
    QTest::mouseMove(v.viewport(), t.at(300, 200));
    const QImage shot = v.viewport()->grab().toImage();
    const QColor inside = shot.pixelColor(t.at(200, 150) * shot.devicePixelRatio());
    // The accent shows through the white page: green above red and blue.
    EXPECT_LT(inside.red(), 255);
    EXPECT_GT(inside.green(), inside.red());
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(300, 200));
}

// Each pixel dragged up zooms in by 1 %, each pixel down zooms out; the zoom stays in range.
TEST(ViewZoomTools, DynamicZoomFollowsTheVerticalDrag)
{
    const struct {
        const char* name;
        int dy;   // pointer travel, down positive
        double zoom;
    } cases[] = {
        {"100 up", -100, 0.75 * std::pow(1.01, 100)},
        {"100 down", 100, 0.75 / std::pow(1.01, 100)},
        {"sideways only", 0, 0.75},
        {"far down stops at the least zoom", 400, 0.08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomView t;
        DocumentView& v = t.v();
        v.setTool(DocumentView::DynamicZoom);
        const QPoint press(400, 300 - c.dy / 2);
        QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, press);
        QTest::mouseMove(v.viewport(), press + QPoint(30, c.dy / 2));
        QTest::mouseMove(v.viewport(), press + QPoint(50, c.dy));
        QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, press + QPoint(50, c.dy));
        EXPECT_NEAR(v.zoom(), c.zoom, 1e-9);
        // After the release a move changes nothing.
        ViewHarness::hover(v, press);
        EXPECT_NEAR(v.zoom(), c.zoom, 1e-9);
    }
    ZoomView t;
    t.v().setTool(DocumentView::DynamicZoom);
    t.drag(QPoint(400, 599), QPoint(400, 0));
    EXPECT_NEAR(t.v().zoom(), 64, 1e-9);
}

TEST(ViewZoomTools, LoupePressesAndDrags)
{
    ZoomView t;
    DocumentView& v = t.v();
    v.setTool(DocumentView::Loupe);
    QSignalSpy loupe(&v, &DocumentView::loupeAt);
    const auto last = [&] { return std::pair(loupe.last().at(0).toInt(), loupe.last().at(1).toPointF()); };

    v.verticalScrollBar()->setValue(300);   // the top of page 1 in sight
    // Beside every page nothing is reported, and a drag from there reports nothing either.
    t.drag(QPoint(2, 300), QPoint(300, 300));
    EXPECT_EQ(loupe.count(), 0);

    // Before the magnifier answers, a drag only reports its press.
    t.drag(t.at(100, 450), t.at(120, 470));
    ASSERT_EQ(loupe.count(), 1);
    EXPECT_EQ(last(), std::pair(0, QPointF(100, 450)));

    // A press inside the shown area grabs it where it is; moves report its new centre on that
    // page, also over the next page.
    v.setLoupeArea(0, QRectF(80, 430, 40, 40));
    loupe.clear();
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(110, 440));
    EXPECT_EQ(loupe.count(), 0);
    QTest::mouseMove(v.viewport(), t.at(120, 460));
    ASSERT_EQ(loupe.count(), 1);
    EXPECT_EQ(last(), std::pair(0, QPointF(110, 470)));
    QTest::mouseMove(v.viewport(), t.at(120, 20, 1));
    const double pageStep = v.pageRects().at(1).top() - v.pageRects().at(0).top();
    EXPECT_EQ(last(), std::pair(0, QPointF(110, pageStep + 30)));
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(120, 20, 1));

    // A press outside it centres it on the press point, here on another page.
    loupe.clear();
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(300, 30, 1));
    ASSERT_EQ(loupe.count(), 1);
    EXPECT_EQ(last(), std::pair(1, QPointF(300, 30)));
}

// The point is in the page as turned on screen, where the frame of the shown area is drawn too.
TEST(ViewZoomTools, LoupePointKeepsTheViewsTurn)
{
    ZoomView t;
    DocumentView& v = t.v();
    v.rotateView(1);
    v.setTool(DocumentView::Loupe);
    QSignalSpy loupe(&v, &DocumentView::loupeAt);
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(500, 100));
    ASSERT_EQ(loupe.count(), 1);
    const QPointF q = loupe.last().at(1).toPointF();
    expectNear(q, QPointF(500, 100) / v.displayScale(), 0.01);
    v.setLoupeArea(0, QRectF(q - QPointF(20, 10), QSizeF(40, 20)));
    expectNear(v.loupeContentRect().center() + v.originOffset(), t.at(500, 100), 0.6);
}

TEST(ViewZoomTools, AutoScrollKeysAndNotes)
{
    ZoomView t;
    DocumentView& v = t.v();
    QSignalSpy changed(&v, &DocumentView::autoScrollChanged);
    const auto note = [&] { return v.noteLabel() ? v.noteLabel()->text() : QString(); };

    v.setAutoScroll(false);   // never started: nothing
    EXPECT_EQ(changed.count(), 0);
    v.setAutoScroll(true);
    v.setAutoScroll(true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    EXPECT_TRUE(v.autoScrolling());
    EXPECT_EQ(note(),
              QStringLiteral("Auto-scroll down, speed 3   ·   ↓/↑ or 0–9: speed   ·   −: reverse   ·   Esc: stop"));

    const int value = v.verticalScrollBar()->value();
    const struct {
        Qt::Key key;
        int speed;
        int direction;
    } steps[] = {
        {Qt::Key_Down, 4, 1},  {Qt::Key_Up, 3, 1},    {Qt::Key_9, 9, 1},     {Qt::Key_Down, 9, 1},
        {Qt::Key_Minus, 9, -1}, {Qt::Key_Up, 9, -1},  {Qt::Key_Down, 8, -1}, {Qt::Key_0, 0, -1},
        {Qt::Key_Down, 0, -1}, {Qt::Key_Up, 1, -1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(QTest::toString(QKeySequence(s.key)));
        QTest::keyClick(&v, s.key);
        EXPECT_EQ(v.autoScrollSpeed(), s.speed);
        EXPECT_EQ(v.autoScrollDirection(), s.direction);
    }
    // Up and Down changed the speed, not the place.
    EXPECT_EQ(v.verticalScrollBar()->value(), value);
    EXPECT_EQ(note(),
              QStringLiteral("Auto-scroll up, speed 1   ·   ↑/↓ or 0–9: speed   ·   −: reverse   ·   Esc: stop"));

    // Left and Right turn to the neighbouring row and leave the note as it is.
    QTest::keyClick(&v, Qt::Key_Right);
    EXPECT_EQ(v.currentPage(), 1);
    QTest::keyClick(&v, Qt::Key_Left);
    EXPECT_EQ(v.currentPage(), 0);
    QTest::keyClick(&v, Qt::Key_Left);
    EXPECT_EQ(v.currentPage(), 0);
    EXPECT_TRUE(note().startsWith(QStringLiteral("Auto-scroll up, speed 1")));

    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_FALSE(v.autoScrolling());
    ASSERT_EQ(changed.count(), 2);
    EXPECT_FALSE(changed.at(1).at(0).toBool());
    EXPECT_EQ(note(), QStringLiteral("Auto-scroll off"));

    // Started again it keeps the speed and the direction; once stopped, Up scrolls again.
    v.setAutoScroll(true);
    EXPECT_EQ(v.autoScrollSpeed(), 1);
    EXPECT_EQ(v.autoScrollDirection(), -1);
    v.setAutoScroll(false);
    v.verticalScrollBar()->setValue(100);
    QTest::keyClick(&v, Qt::Key_Up);
    EXPECT_LT(v.verticalScrollBar()->value(), 100);
}

// A scrolling layout stops at the end of the document; a paged one turns to the next row.
TEST(ViewZoomTools, AutoScrollAtTheEnd)
{
    const struct {
        const char* name;
        DocumentView::Layout layout;
        int direction;
        int startPage;
        QList<int> pagesShown;   // pages it turns to on the way
        int endPage;
    } cases[] = {
        {"scrolling, down", DocumentView::SingleScrolling, 1, 2, {}, 2},
        {"paged, down", DocumentView::SinglePage, 1, 0, {1, 2}, 2},
        {"paged, up", DocumentView::SinglePage, -1, 2, {1, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomView t;
        DocumentView& v = t.v();
        v.setLayout(c.layout);
        v.setFit(DocumentView::FitPage);   // a paged row has no room to scroll
        v.goToPage(c.startPage);
        QScrollBar* bar = v.verticalScrollBar();
        bar->setValue(c.direction > 0 ? bar->maximum() : bar->minimum());
        QSignalSpy pages(&v, &DocumentView::currentPageChanged);
        QSignalSpy changed(&v, &DocumentView::autoScrollChanged);
        v.setAutoScroll(true);
        if (c.direction < 0)
            QTest::keyClick(&v, Qt::Key_Minus);
        QTest::keyClick(&v, Qt::Key_9);
        QTRY_VERIFY(!v.autoScrolling());
        ASSERT_EQ(changed.count(), 2);
        EXPECT_FALSE(changed.at(1).at(0).toBool());
        EXPECT_EQ(v.noteLabel()->text(), QStringLiteral("Auto-scroll off"));
        QList<int> shown;
        for (const QList<QVariant>& p : pages)
            shown.append(p.at(0).toInt());
        EXPECT_EQ(shown, c.pagesShown);
        EXPECT_EQ(v.currentPage(), c.endPage);
    }
}

// At speed 0 it keeps running in place, even at the end where any travel would stop it.
TEST(ViewZoomTools, AutoScrollAtSpeedZeroKeepsRunning)
{
    ZoomView t;
    DocumentView& v = t.v();
    QScrollBar* bar = v.verticalScrollBar();
    bar->setValue(bar->maximum());
    v.setAutoScroll(true);
    QTest::keyClick(&v, Qt::Key_0);
    QTimer* timer = nullptr;
    for (QTimer* child : v.findChildren<QTimer*>())
        if (child->isActive() && child->interval() == 16)
            timer = child;
    ASSERT_NE(timer, nullptr);
    QSignalSpy ticks(timer, &QTimer::timeout);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ticks.wait());
    EXPECT_TRUE(v.autoScrolling());
    EXPECT_EQ(bar->value(), bar->maximum());
    v.setAutoScroll(false);
}
