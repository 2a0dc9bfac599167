/*
 * Checks how DocumentView chooses its zoom and which page and point it keeps in view when the
 * zoom, size, layout, rotation or document info changes. Most expectations are worked out from the
 * layout's geometry: zoom 0.75 is one pixel a point, margins are 16 pixels on each side and gaps
 * between pages 12. The tests change the view through its setters, scroll bars or wheel events,
 * then compare the zoom, the current page, or the page point under a fixed viewport point before
 * and after. Jump history, page labels and paging by wheel are covered too.
 */
#include "ViewHarness.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Sends one wheel turn to the viewport, 120 being a full notch, and returns whether the view took
// it.
bool wheel(DocumentView& v, QPoint at, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent e(QPointF(at), QPointF(v.viewport()->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    // Qt events start out accepted. Without clearing the flag the result would be true even for a
    // wheel event that nothing handled.
    e.setAccepted(false);
    QCoreApplication::sendEvent(v.viewport(), &e);
    return e.isAccepted();
}

// The page point under a viewport point.
QPointF pagePoint(DocumentView& v, int page, QPoint at)
{
    return v.toDisplayPoint(page, at);
}

} // namespace

TEST(ViewZoom, StepsAreClampedAndOnlyRealChangesAreReported)
{
    ViewHarness h(letterPages(3), QSize(800, 600));
    DocumentView& v = h.view();
    QSignalSpy zoomed(&v, &DocumentView::zoomChanged);
    v.setZoom(60);
    // An explicit zoom replaces whatever fit was in force.
    EXPECT_EQ(v.fit(), DocumentView::FitNone);
    v.zoomIn();
    // One step from 60 ends at the upper limit, 64.
    EXPECT_DOUBLE_EQ(v.zoom(), 64);
    // Cleared so that the count below covers only the step made at the limit, which changes
    // nothing and must be silent.
    zoomed.clear();
    v.zoomIn();
    EXPECT_EQ(zoomed.count(), 0);
    v.setZoom(0.01);
    // 0.01 is raised to the lower limit, 0.08, and stepping out from there stays put.
    EXPECT_DOUBLE_EQ(v.zoom(), 0.08);
    v.zoomOut();
    EXPECT_DOUBLE_EQ(v.zoom(), 0.08);
    v.setZoom(1.0);
    v.zoomIn();
    EXPECT_DOUBLE_EQ(v.zoom(), 1.25);
    v.zoomOut();
    EXPECT_DOUBLE_EQ(v.zoom(), 1.0);
}

// Each fit's zoom for a viewport of a given size.
TEST(ViewZoom, FitModes)
{
    const struct {
        const char* name;
        QSize viewport;
        DocumentView::Layout layout;
        DocumentView::Fit fit;
        // The space is the viewport less 32 pixels of margins, divided by the page size in points,
        // times 0.75. For 1000 x 700, the width gives 968 / 612 * 0.75 = 1.19 and the height 668 /
        // 792 * 0.75 = 0.63, so FitPage takes the height. Two pages side by side also lose the 12
        // pixel gap.
        double zoom;
        // The narrow viewport has 60 - 32 = 28 pixels left, which the fit raises to 50. That case
        // needs a page 40 points wide: with 612 the result, 0.06, would fall under the lowest
        // zoom, 0.08, and the limit would hide the 50.
        double pageWidth = 612;
    } cases[] = {
        {"automatic below the cap", {1000, 700}, DocumentView::SingleScrolling, DocumentView::FitAutomatic, 968.0 / 612 * 0.75},
        {"automatic capped at 1.5", {2000, 700}, DocumentView::SingleScrolling, DocumentView::FitAutomatic, 1.5},
        {"width", {2000, 700}, DocumentView::SingleScrolling, DocumentView::FitWidth, 1968.0 / 612 * 0.75},
        {"height", {1000, 700}, DocumentView::SingleScrolling, DocumentView::FitHeight, 668.0 / 792 * 0.75},
        {"page: the smaller", {1000, 700}, DocumentView::SingleScrolling, DocumentView::FitPage, 668.0 / 792 * 0.75},
        {"page: the smaller, wide page room", {400, 2000}, DocumentView::SinglePage, DocumentView::FitPage, 368.0 / 612 * 0.75},
        {"two pages wide", {1000, 700}, DocumentView::TwoScrolling, DocumentView::FitWidth, (968.0 - 12) / (2 * 612) * 0.75},
        {"a viewport narrower than 82 pixels", {60, 700}, DocumentView::SingleScrolling, DocumentView::FitWidth, 50.0 / 40 * 0.75, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewHarness h(QList<QSizeF>(4, QSizeF(c.pageWidth, 792)), c.viewport);
        DocumentView& v = h.view();
        v.setLayout(c.layout);
        v.setFit(c.fit);
        EXPECT_NEAR(v.zoom(), c.zoom, 1e-9);
    }
}

TEST(ViewZoom, FitIsKeptAndReportedEvenWhenUnchanged)
{
    ViewHarness h(letterPages(4), QSize(1000, 700));
    DocumentView& v = h.view();
    v.setFit(DocumentView::FitWidth);
    QSignalSpy zoomed(&v, &DocumentView::zoomChanged);
    v.setFit(DocumentView::FitWidth);
    // Setting the same fit again leaves the zoom as it was but is still reported, unlike a zoom
    // step that changes nothing.
    ASSERT_EQ(zoomed.count(), 1);
    EXPECT_DOUBLE_EQ(zoomed.at(0).at(0).toDouble(), v.zoom());
    // A resize applies the fit again, keeping the top edge.
    v.verticalScrollBar()->setValue(1500);
    const int page = v.currentPage();
    // 500 is the middle of the 1000 pixel wide viewport, as 600 is after the resize. Only y is
    // compared.
    const QPointF top = pagePoint(v, page, QPoint(500, 0));
    v.resize(1200, 700);
    ViewHarness::settle();
    // The fit is worked out again for the new width: 1200 - 32 = 1168.
    EXPECT_NEAR(v.zoom(), 1168.0 / 612 * 0.75, 1e-9);
    // Margins and gaps do not grow with the zoom, so the top stays within a few points.
    EXPECT_EQ(v.currentPage(), page);
    EXPECT_NEAR(pagePoint(v, page, QPoint(600, 0)).y(), top.y(), 10);
}

TEST(ViewZoom, ZoomKeepsTheMiddleOrThePointer)
{
    ViewHarness h(letterPages(6), QSize(800, 600));
    DocumentView& v = h.view();
    v.setZoom(2);
    v.verticalScrollBar()->setValue(2500);
    v.horizontalScrollBar()->setValue(300);
    const QPoint middle(400, 300);
    // pageAt() takes a point of the scrolled content, so the origin offset is taken off the
    // viewport point first.
    const int page = v.pageAt(QPointF(middle) - v.originOffset(), true);
    const QPointF before = pagePoint(v, page, middle);
    v.zoomIn();
    const QPointF after = pagePoint(v, page, middle);
    // Scroll values are whole pixels: within a pixel's worth of points.
    EXPECT_NEAR(after.x(), before.x(), 1);
    EXPECT_NEAR(after.y(), before.y(), 1);

    // Control and the wheel zoom by 1.1 a notch about the pointer, and end the fit.
    v.setFit(DocumentView::FitWidth);
    const double fitted = v.zoom();
    // Well away from the centre (400, 300): a zoom about the middle would shift a point 150 pixels
    // off by 15 pixels, far more than the one point allowed below.
    const QPoint pointer(250, 450);
    // The page is settled before the zoom and used for both readings, so the two points share one
    // coordinate system.
    const int under = v.pageAt(QPointF(pointer) - v.originOffset(), true);
    const QPointF held = pagePoint(v, under, pointer);
    EXPECT_TRUE(wheel(v, pointer, 120, Qt::ControlModifier));
    EXPECT_EQ(v.fit(), DocumentView::FitNone);
    EXPECT_NEAR(v.zoom(), fitted * 1.1, 1e-9);
    const QPointF now = pagePoint(v, under, pointer);
    EXPECT_NEAR(now.x(), held.x(), 1);
    EXPECT_NEAR(now.y(), held.y(), 1);
}

TEST(ViewZoom, CurrentPageFollowsTheUpperThird)
{
    ViewHarness h(letterPages(5), QSize(800, 600));
    DocumentView& v = h.view();
    v.setZoom(0.75);   // rows 804 apart from y 16
    QSignalSpy current(&v, &DocumentView::currentPageChanged);
    // The current page is read a third of the way down, at scroll value + 600 / 3. Here that is
    // 820, where row 1 begins (16 + 804), and page 0 still counts; one pixel further page 1 takes
    // over.
    v.verticalScrollBar()->setValue(620);   // row 0 ends (808) 12 pixels above y 820
    EXPECT_EQ(v.currentPage(), 0);
    v.verticalScrollBar()->setValue(621);
    EXPECT_EQ(v.currentPage(), 1);
    // Two scroll moves but one signal, as only the second changed the page.
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current.at(0).at(0).toInt(), 1);

    v.goToPage(3);
    // The row is shown with its 16 pixel margin above it.
    EXPECT_EQ(v.verticalScrollBar()->value(), int(v.rows().at(3).top - 16));
    EXPECT_EQ(v.currentPage(), 3);
    // A page past the end goes to the last one.
    v.goToPage(99);
    EXPECT_EQ(v.currentPage(), 4);
}

TEST(ViewZoom, HistoryOfJumps)
{
    ViewHarness h(letterPages(200), QSize(800, 600));
    DocumentView& v = h.view();
    QSignalSpy changed(&v, &DocumentView::viewChanged);
    // A jump to the page already shown leaves no history and sends no signal.
    v.jumpToPage(0);
    EXPECT_TRUE(v.backHistory().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    v.jumpToPage(10);
    v.jumpToPage(20);
    v.goBack();
    v.goBack();
    EXPECT_EQ(v.currentPage(), 0);
    v.goForward();
    EXPECT_EQ(v.currentPage(), 10);
    // Going back twice put 20 and then 10 on the forward list; going forward took 10 off again.
    EXPECT_EQ(v.forwardHistory(), QList<int>{20});
    v.jumpToPage(30);
    // A new jump drops the pages that could still be gone forward to.
    EXPECT_TRUE(v.forwardHistory().isEmpty());
    // Three jumps, two steps back and one forward; the jump to page 0 at the start did not count.
    EXPECT_EQ(changed.count(), 6);

    // The back list holds 0 and 10 here. These jumps, to pages 41 to 141, add 30 and then 41 to
    // 140, 103 entries in all, so the limit of 100 drops the oldest three: 0, 10 and 30.
    for (int i = 1; i <= 101; ++i)
        v.jumpToPage(i + 40);
    EXPECT_EQ(v.backHistory().size(), 100);
    EXPECT_EQ(v.backHistory().last(), 140);
    EXPECT_EQ(v.backHistory().first(), 41);
}

TEST(ViewZoom, TwoPageRowsGoToTheirFirstPage)
{
    ViewHarness h(letterPages(6), QSize(800, 600));
    DocumentView& v = h.view();
    v.setLayout(DocumentView::TwoScrolling);
    v.goToPage(3);
    // Rows are (0 1) (2 3) (4 5), so asking for page 3 makes 2 current, and next and previous move
    // by whole rows.
    EXPECT_EQ(v.currentPage(), 2);
    v.nextPage();
    EXPECT_EQ(v.currentPage(), 4);
    v.previousPage();
    v.previousPage();
    EXPECT_EQ(v.currentPage(), 0);
    v.previousPage();
    EXPECT_EQ(v.currentPage(), 0);
}

TEST(ViewZoom, WheelInPagedLayouts)
{
    ViewHarness h(letterPages(3), QSize(800, 600));
    DocumentView& v = h.view();
    v.setLayout(DocumentView::SinglePage);
    v.setZoom(1.0);   // a page taller than the viewport
    ASSERT_GT(v.verticalScrollBar()->maximum(), 0);

    // At the bottom of a middle row, three small notches down show the next row at its top.
    v.goToPage(1);
    v.verticalScrollBar()->setValue(v.verticalScrollBar()->maximum());
    EXPECT_TRUE(wheel(v, QPoint(400, 300), -40));
    EXPECT_TRUE(wheel(v, QPoint(400, 300), -40));
    // 80 of the 120 units of a notch have gathered, so the page stays, yet both events were taken.
    EXPECT_EQ(v.currentPage(), 1);
    EXPECT_TRUE(wheel(v, QPoint(400, 300), -40));
    EXPECT_EQ(v.currentPage(), 2);
    EXPECT_EQ(v.verticalScrollBar()->value(), 0);

    // At the bottom of the last row the wheel is taken and nothing moves.
    v.verticalScrollBar()->setValue(v.verticalScrollBar()->maximum());
    // Kept to show that five full notches down neither move the last page nor turn it.
    const int bottom = v.verticalScrollBar()->value();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(wheel(v, QPoint(400, 300), -120));
    EXPECT_EQ(v.currentPage(), 2);
    EXPECT_EQ(v.verticalScrollBar()->value(), bottom);

    // A notch up away from the edge scrolls and starts the count again; up at the top goes to
    // the previous row, shown from its bottom.
    EXPECT_TRUE(wheel(v, QPoint(400, 300), 120));
    EXPECT_LT(v.verticalScrollBar()->value(), bottom);
    v.verticalScrollBar()->setValue(0);
    EXPECT_TRUE(wheel(v, QPoint(400, 300), 120));
    EXPECT_EQ(v.currentPage(), 1);
    EXPECT_EQ(v.verticalScrollBar()->value(), v.verticalScrollBar()->maximum());
}

TEST(ViewZoom, PageLabels)
{
    ViewHarness h(letterPages(4), QSize(800, 600));
    DocumentView& v = h.view();
    DocInfo info = v.docInfo();
    // Labels and page numbers disagree on purpose: "1" is the label of the third page.
    info.pageLabels = {QStringLiteral("i"), QStringLiteral("ii"), QStringLiteral("1"), QStringLiteral("2")};
    v.setDocInfo(info);
    const struct {
        const char* text;
        // Spaces around the text and its case are ignored, and a label wins over a page number:
        // "1" gives index 2. Text that is no label is read as a number counted from 1, so "3"
        // gives index 2 as well, while "0" and "5" lie outside the four pages.
        int page;
    } cases[] = {{" II ", 1}, {"3", 2}, {"1", 2}, {"0", -1}, {"", -1}, {"5", -1}, {"iv", -1}, {"4", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(v.pageFromLabel(QString::fromLatin1(c.text)), c.page);
    }
    EXPECT_EQ(v.pageLabel(1), QStringLiteral("ii"));

    // With labels off only page numbers count, so "1" is now the first page and "ii" finds
    // nothing.
    DocumentView::s_useLabels = false;
    EXPECT_EQ(v.pageFromLabel(QStringLiteral("1")), 0);
    EXPECT_EQ(v.pageFromLabel(QStringLiteral("ii")), -1);
    EXPECT_EQ(v.pageLabel(1), QStringLiteral("2"));
    // The switch is static and shared by all views, so it has to be put back for later tests. The
    // checks above are EXPECTs, which carry on after a failure; an ASSERT would return before this
    // line.
    DocumentView::s_useLabels = true;
}

TEST(ViewZoom, LayoutAndTurnKeepThePage)
{
    ViewHarness h(letterPages(9), QSize(800, 600));
    DocumentView& v = h.view();
    v.goToPage(5);
    QSignalSpy changed(&v, &DocumentView::viewChanged);
    v.setLayout(DocumentView::TwoPages);   // rows (0 1) (2 3) (4 5) ...: the row's first page
    EXPECT_EQ(v.currentPage(), 4);
    v.setLayout(DocumentView::TwoPages);
    v.setCoverPage(true);                  // rows (0) (1 2) (3 4) ...
    // Page 4 was current, and with a cover its row starts at page 3.
    EXPECT_EQ(v.currentPage(), 3);
    v.rotateView(1);
    EXPECT_EQ(v.currentPage(), 3);
    // One signal each for the layout, the cover page and the rotation; setting TwoPages a second
    // time sent none.
    EXPECT_EQ(changed.count(), 3);

    DocumentView other(&h.engine(), v.docInfo());
    other.resize(800, 600);
    // Layout, cover, rotation and page all come over from the other view.
    other.copyViewFrom(&v);
    EXPECT_EQ(other.layout(), DocumentView::TwoPages);
    EXPECT_TRUE(other.coverPage());
    EXPECT_EQ(other.rotation(), 1);
    EXPECT_EQ(other.currentPage(), 3);

    DocumentView fresh(&h.engine(), v.docInfo());
    fresh.resize(800, 600);
    fresh.setInitialView(DocumentView::FitNone, 100, DocumentView::TwoScrolling);
    // The initial zoom is held to the same limit as setZoom(): 100 becomes 64.
    EXPECT_DOUBLE_EQ(fresh.zoom(), 64);
    EXPECT_EQ(fresh.layout(), DocumentView::TwoScrolling);
    // Nine pages in pairs without a cover make four full rows and one with a single page.
    EXPECT_EQ(fresh.rows().size(), 5);
}

// A new DocInfo (after an edit) keeps the fit of the document's own pages.
TEST(ViewZoom, FitSurvivesANewDocInfo)
{
    const QList<QSizeF> a4(5, QSizeF(595, 842));
    ViewHarness h(a4, QSize(1000, 700));
    DocumentView& v = h.view();
    v.setFit(DocumentView::FitWidth);
    // Any page but the first, so that a view sent back to the start would be noticed.
    v.goToPage(3);
    const double fitted = v.zoom();
    EXPECT_NEAR(fitted, 968.0 / 595 * 0.75, 1e-9);
    v.setDocInfo(docWithPages(a4));
    EXPECT_NEAR(v.zoom(), fitted, 1e-9);
    EXPECT_EQ(v.currentPage(), 3);
    v.setFit(DocumentView::FitHeight);
    v.setDocInfo(docWithPages(a4));
    // The fit in force is what survives, not the zoom number: after the change to FitHeight the
    // new info gives the height's zoom.
    EXPECT_NEAR(v.zoom(), 668.0 / 842 * 0.75, 1e-9);
}
