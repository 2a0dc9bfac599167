#include "ViewHarness.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Everything a reader can do to a document, none of which may crash on a small one.
void exercise(ViewHarness& h)
{
    DocumentView& v = h.view();
    v.resize(500, 300);
    v.resize(900, 700);
    ViewHarness::settle();
    for (auto layout : {DocumentView::SinglePage, DocumentView::TwoPages, DocumentView::TwoScrolling,
                        DocumentView::SingleScrolling}) {
        v.setLayout(layout);
        v.setCoverPage(!v.coverPage());
        for (auto fit : {DocumentView::FitWidth, DocumentView::FitHeight, DocumentView::FitPage,
                         DocumentView::FitAutomatic, DocumentView::FitNone})
            v.setFit(fit);
        v.zoomIn();
        v.rotateView(1);
        v.nextPage();
        v.previousPage();
        v.jumpToPage(5);
        v.goBack();
        v.goForward();
        for (int key : {Qt::Key_Space, Qt::Key_PageUp, Qt::Key_Down, Qt::Key_Up, Qt::Key_Left,
                        Qt::Key_Right, Qt::Key_Home, Qt::Key_End})
            QTest::keyClick(&v, Qt::Key(key));
        v.verticalScrollBar()->setValue(10000);
        ViewHarness::settle();
        (void)v.grab();
    }
    v.selectAll();
    v.clearSelection();
    v.startFind(QStringLiteral("x"), false, false);
    v.findNext();
    v.clearFind();
}

} // namespace

// A document without pages or with one page shows, scrolls and navigates; replacing the document
// by an empty one, and the empty one by a real one, keeps working (the page to come back to is
// then outside the new document, or -1).
TEST(ViewGeometry, EmptyAndOnePageDocumentsShowAndScroll)
{
    ViewHarness empty({}, QSize(800, 600), false);
    EXPECT_EQ(empty.view().contentSize(), QSizeF(32, 16));
    EXPECT_EQ(empty.view().visibleRows(1), std::make_pair(0, -1));
    EXPECT_EQ(empty.view().pageAt(QPointF(20, 10), true), -1);
    exercise(empty);
    EXPECT_TRUE(empty.view().backHistory().isEmpty());

    ViewHarness h(letterPages(3), QSize(800, 600), false);
    h.view().goToPage(2);
    h.view().setDocInfo(docWithPages({}));
    EXPECT_EQ(h.view().contentSize().height(), 16);
    exercise(h);
    h.view().setDocInfo(docWithPages(letterPages(1)));
    EXPECT_EQ(h.view().currentPage(), 0);
    EXPECT_EQ(h.view().rows().size(), 1);
    exercise(h);
    h.view().setDocInfo(docWithPages(letterPages(4)));
    EXPECT_EQ(h.view().currentPage(), 0);
    exercise(h);
}

// The view's own geometry on top of the layout model: zoom, rotation, scroll bars and origin.
TEST(ViewGeometry, ContentScrollBarsAndOrigin)
{
    ViewHarness h({QSizeF(612, 792), QSizeF(300, 400)}, QSize(1000, 600));
    DocumentView& v = h.view();
    v.setZoom(0.75);   // one logical pixel a point
    EXPECT_EQ(v.pageRects(), (QList<QRectF>{{16, 16, 612, 792}, {172, 820, 300, 400}}));
    EXPECT_EQ(v.contentSize(), QSizeF(644, 1236));
    // Narrower than the viewport: centred, no horizontal scrolling.
    EXPECT_DOUBLE_EQ(v.originOffset().x(), (1000 - 644) / 2.0);
    EXPECT_EQ(v.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(v.verticalScrollBar()->maximum(), 1236 - 600);
    EXPECT_EQ(v.verticalScrollBar()->pageStep(), 600);
    EXPECT_EQ(v.verticalScrollBar()->singleStep(), 40);
    EXPECT_EQ(v.horizontalScrollBar()->pageStep(), 1000);

    v.setZoom(1.5);   // two pixels a point: 1256 wide
    EXPECT_EQ(v.horizontalScrollBar()->maximum(), 1256 - 1000);
    v.horizontalScrollBar()->setValue(100);
    v.verticalScrollBar()->setValue(70);
    EXPECT_EQ(v.originOffset(), QPointF(-100, -70));

    v.rotateView(1);
    EXPECT_EQ(v.pageSize(0), QSizeF(792, 612));
    EXPECT_EQ(v.rowSize(1), QSizeF(400, 300));
    EXPECT_EQ(v.pageRects().at(0).size(), QSizeF(1584, 1224));
    EXPECT_EQ(v.pageSize(7), QSizeF(792, 612));   // outside: the default page, turned
    EXPECT_EQ(v.pageTransform(7).map(QPointF(0, 0)), QPointF(1584, 0));   // no page corner
    h.release();   // the content box is a blocking call
    EXPECT_EQ(v.visibleBox(1), QRectF(0, 0, 400, 300));   // no content box: the whole page
}

TEST(ViewGeometry, PagedLayoutsShowOneRowAtTheTop)
{
    ViewHarness h(letterPages(5), QSize(900, 700));
    DocumentView& v = h.view();
    v.setZoom(0.75);
    v.setLayout(DocumentView::TwoPages);
    v.goToPage(3);
    EXPECT_EQ(v.currentRow(), 1);
    EXPECT_EQ(v.currentPage(), 2);
    for (const auto& row : v.rows())
        EXPECT_EQ(row.top, 16);
    EXPECT_EQ(v.contentSize().height(), 792 + 32);
    EXPECT_EQ(v.visibleRows(1), std::make_pair(1, 1));
    // Only the current row is under a point.
    EXPECT_EQ(v.pageAt(QPointF(100, 100), false), 2);
}
