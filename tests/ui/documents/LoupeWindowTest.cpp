/*
 * Sets a magnifier window over one page of a real two-page PDF and checks what it shows, reports
 * and ignores. A target or a zoom change makes the visible window work out an area in page points
 * and announce it, and the engine's picture for it comes back later under a ticket. The tests
 * share one fixture, and each shows the window before expecting an area, because a hidden one
 * reports none.
 */
#include "FixtureBuilder.h"
#include "LoupeWindow.h"
#include "PdfEngine.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class Loupe : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on doc.id. An
    // id of 0 is how a failed open shows itself.
    void SetUp() override
    {
        const QString path = dir.filePath(QStringLiteral("doc.pdf"));
        ASSERT_TRUE(Fixture::write(Fixture::numberedPages(2), path));
        doc = engine.open(path, {});
        ASSERT_NE(doc.id, 0) << doc.error.toStdString();
    }
    // Finds the picture by its minimum size, as the label is not reached by name. A changed
    // minimum makes this return null.
    QLabel* pictureLabel()
    {
        for (QLabel* label : loupe.findChildren<QLabel*>())
            if (label->minimumSize() == QSize(360, 240))
                return label;
        return nullptr;
    }
    // Screen pixels per page point, at 96 pixels and 72 points to the inch: 400 % gives 4 * 96 /
    // 72 = 5.33.
    double scale() const { return loupe.zoomPercent() / 100.0 * 96 / 72; }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // loupe goes before the engine it points to, and the engine before the folder its file lies
    // in.
    QTemporaryDir dir;
    PdfEngine engine;
    DocInfo doc;
    LoupeWindow loupe{&engine, nullptr};
};

} // namespace

TEST_F(Loupe, KeysStepTheMagnification)
{
    const struct {
        Qt::Key key;
        // Each step multiplies or divides by 1.25 and drops the fraction: 1906 * 1.25 = 2382.5
        // becomes 2382, and 256 / 1.25 = 204.8 becomes 204. The ends hold at 3200 and 100, so one
        // more key press there changes nothing.
        QList<int> steps;
    } cases[] = {
        {Qt::Key_Plus, {500, 625, 781, 976, 1220, 1525, 1906, 2382, 2977, 3200, 3200}},
        {Qt::Key_Equal, {500, 625}},
        {Qt::Key_Minus, {320, 256, 204, 163, 130, 104, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.key));
        loupe.setZoomPercent(400);
        for (int expected : c.steps) {
            QTest::keyClick(&loupe, c.key);
            EXPECT_EQ(loupe.zoomPercent(), expected);
        }
    }
    EXPECT_EQ(loupe.windowTitle(), QStringLiteral("Loupe"));
    EXPECT_TRUE(loupe.windowFlags() & Qt::Tool);
}

// The area keeps to the page, or centres the page when it is wider than it.
TEST_F(Loupe, AreaStaysOnThePage)
{
    loupe.show();
    QLabel* label = pictureLabel();
    ASSERT_TRUE(label);
    QSignalSpy areas(&loupe, &LoupeWindow::areaChanged);
    const QSizeF letter(612, 792);
    const struct {
        const char* name;
        QSizeF page;
        int percent;
        QPointF center;
        std::function<void(const QRectF&, QSizeF)> check;
    } cases[] = {
        {"near the top-left corner", letter, 400, {10, 10},
         [](const QRectF& a, QSizeF) { EXPECT_EQ(a.topLeft(), QPointF(0, 0)); }},
        {"near the bottom-right corner", letter, 400, {600, 780},
         [](const QRectF& a, QSizeF p) {
             EXPECT_DOUBLE_EQ(a.right(), p.width());
             EXPECT_DOUBLE_EQ(a.bottom(), p.height());
         }},
        {"in the middle", letter, 400, {300, 400},
         [](const QRectF& a, QSizeF) { EXPECT_EQ(a.center(), QPointF(300, 400)); }},
        {"wider than a small page", {50, 40}, 100, {25, 20},
         [](const QRectF& a, QSizeF p) {
             // At 100 % the label's 360 pixels cover 270 points, far more than the page's 50, so
             // the left edge falls at 25 - 135 = -110 or further out.
             EXPECT_LT(a.x(), 0);
             EXPECT_DOUBLE_EQ(a.center().x(), p.width() / 2);
             EXPECT_DOUBLE_EQ(a.center().y(), p.height() / 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loupe.setZoomPercent(c.percent);
        // The zoom change may already have announced an area for the previous target; clearing
        // here leaves exactly the one from setTarget.
        areas.clear();
        loupe.setTarget(doc.id, 1, c.page, 0, c.center);
        ASSERT_EQ(areas.count(), 1);
        EXPECT_EQ(areas.at(0).at(0).toInt(), 1);
        const QRectF area = areas.at(0).at(1).toRectF();
        EXPECT_DOUBLE_EQ(area.width(), label->width() / scale());
        EXPECT_DOUBLE_EQ(area.height(), label->height() / scale());
        c.check(area, c.page);
        // A change of magnification pivots on the point as kept on the page.
        EXPECT_EQ(loupe.center(), area.center());
    }

    // At 400 % a 360 x 240 picture covers 67.5 x 45 points; a larger window shows more.
    loupe.setZoomPercent(400);
    loupe.resize(loupe.minimumSizeHint());
    ASSERT_EQ(label->size(), QSize(360, 240));
    EXPECT_EQ(areas.last().at(1).toRectF().size(), QSizeF(67.5, 45));
    loupe.resize(800, 600);
    EXPECT_GT(areas.last().at(1).toRectF().width(), 67.5);
}

TEST_F(Loupe, ShowsOnlyTheLatestAnswer)
{
    loupe.show();
    loupe.setTarget(doc.id, 0, QSizeF(612, 792), 0, QPointF(100, 64));
    QTRY_VERIFY(!loupe.picture().isNull());
    // The piece fills the label, in device pixels.
    EXPECT_EQ(loupe.picture().size(), pictureLabel()->size() * loupe.devicePixelRatioF());

    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    // An answer is matched on four values: document, page, owner (the window's address as a
    // number) and ticket. Each row below spoils one of them.
    const quintptr self = quintptr(&loupe);
    const quint64 ticket = loupe.ticket();
    const struct {
        const char* name;
        int docId, page;
        quintptr owner;
        quint64 ticket;
    } stale[] = {
        {"an older ticket", doc.id, 0, self, ticket - 1},
        {"another owner", doc.id, 0, self + 1, ticket},
        {"another document", doc.id + 1, 0, self, ticket},
        {"another page", doc.id, 1, self, ticket},
    };
    for (const auto& s : stale) {
        SCOPED_TRACE(s.name);
        loupe.onRegion(s.docId, s.page, s.owner, s.ticket, red);
        // The 40 x 40 size gives the red image away, as the label is never that small.
        EXPECT_NE(loupe.picture().size(), red.size());
    }
    loupe.onRegion(doc.id, 0, self, ticket, red);
    EXPECT_EQ(loupe.picture().size(), red.size());
}

TEST_F(Loupe, HiddenOrClosedItRequestsNothing)
{
    QSignalSpy areas(&loupe, &LoupeWindow::areaChanged);
    QSignalSpy closed(&loupe, &LoupeWindow::closed);
    loupe.setTarget(doc.id, 0, QSizeF(612, 792), 0, QPointF(100, 64));
    EXPECT_EQ(areas.count(), 0);
    // No ticket has been drawn yet, so nothing went to the engine either.
    EXPECT_EQ(loupe.ticket(), 0u);
    loupe.show();
    loupe.setZoomPercent(500);
    // Showing and zooming may each announce the area, hence at least one.
    EXPECT_GE(areas.count(), 1);

    loupe.close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(loupe.page(), -1);
    EXPECT_FALSE(loupe.isVisible());
    // Closing dropped the target, so a window shown again has nothing to magnify until the next
    // setTarget.
    loupe.show();
    areas.clear();
    loupe.setZoomPercent(600);
    EXPECT_EQ(areas.count(), 0);
    QTest::keyClick(&loupe, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 2);
}
