#include "MarkView.h"

#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

// Following links with the select and hand tools, editing them with the link tool, and the
// destinations links and bookmarks point at.

using V = DocumentView;

namespace {

struct LinkView : MarkView {
    explicit LinkView(int pages = 2, QSize viewport = QSize(800, 900)) : MarkView(pages, viewport)
    {
        LinkInfo toPage = link(3, 1, {100, 100, 100, 20});
        toPage.destPage = 4;
        LinkInfo web = link(5, 2, {100, 200, 100, 20});
        web.uri = "https://example.org/a?b=1";
        LinkInfo file = link(6, 3, {100, 300, 100, 20});
        file.file = "other folder/notes.pdf";
        LinkInfo over = link(8, 1, {150, 100, 100, 20});
        over.destPage = 1;
        links[0] = {toPage, web, file, link(7, 0, {100, 400, 100, 20}), over,
                    link(9, 1, {300, 765, 100, 20})};
    }
};

QString moveText(const QList<QVariant>& args)
{
    return QStringLiteral("p%1 #%2 %3").arg(args.at(0).toInt()).arg(args.at(1).toInt()).arg(rectText(args.at(2).toRectF()));
}

} // namespace

TEST(ViewLinks, PointerShowsWhereALinkGoes)
{
    LinkView t;
    V& v = t.v();
    const struct {
        QPointF at;
        QString tip;
    } cases[] = {
        {{110, 110}, "Go to page 5"},
        {{100, 100}, "Go to page 5"},     // edges belong to the link
        {{170, 110}, "Go to page 2"},     // overlapping: the later one
        {{110, 210}, "https://example.org/a?b=1"},
        {{110, 310}, "Open other folder/notes.pdf"},
        {{110, 410}, "A link Quillmar doesn't follow"},
    };
    for (V::Tool tool : {V::Select, V::Hand}) {
        v.setTool(tool);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.tip.toStdString());
            ViewHarness::hover(v, t.at(c.at));
            EXPECT_EQ(v.viewport()->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_EQ(v.viewport()->toolTip(), c.tip);
        }
        ViewHarness::hover(v, t.at(300, 150));
        EXPECT_EQ(v.viewport()->cursor().shape(), Qt::OpenHandCursor);
    }
    v.setTool(V::Select);
    ViewHarness::hover(v, t.at(300, 150));
    EXPECT_EQ(v.viewport()->toolTip(), QString());

    // Preparing a form, links are neither shown nor followed.
    QSignalSpy followed(&v, &V::linkActivated);
    // In prepare mode the pointer is over form widgets, which the view reads from the engine:
    // the held worker must answer (nothing, for this document it does not know).
    t.h.release();
    v.setPrepareMode(true);
    ViewHarness::hover(v, t.at(110, 110));
    EXPECT_NE(v.viewport()->cursor().shape(), Qt::PointingHandCursor);
    t.click(t.at(110, 110));
    EXPECT_EQ(followed.count(), 0);
    v.setPrepareMode(false);
    // Prepare mode leaves the has-form flag on; this document has no form for the held engine to
    // read.
    v.setHasForm(false);
    t.click(t.at(110, 110));
    EXPECT_EQ(followed.count(), 1);
}

TEST(ViewLinks, AClickFollows)
{
    LinkView t;
    V& v = t.v();
    QSignalSpy followed(&v, &V::linkActivated);
    QSignalSpy selection(&v, &V::selectionChanged);
    const struct {
        QPointF press;
        QPointF release;
        bool follows;
    } cases[] = {
        {{110, 210}, {113, 212}, true},    // 5 pixels
        {{110, 210}, {114, 213}, false},   // 7 pixels
        {{110, 210}, {110, 196}, false},   // off the link
        {{195, 110}, {199, 110}, true},
        {{145, 110}, {150, 110}, false},   // released over the later, overlapping link
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(pointText(c.press).toStdString() + " to " + pointText(c.release).toStdString());
        followed.clear();
        t.press(t.at(c.press));
        t.move(t.at(c.release));
        t.release(t.at(c.release));
        EXPECT_EQ(followed.count(), c.follows ? 1 : 0);
    }
    EXPECT_EQ(selection.count(), 0);

    followed.clear();
    t.click(t.at(110, 210));
    ASSERT_EQ(followed.count(), 1);
    const LinkInfo got = followed.at(0).at(0).value<LinkInfo>();
    EXPECT_EQ(got.index, 5);
    EXPECT_EQ(got.page, 0);
    EXPECT_EQ(got.kind, 2);
    EXPECT_EQ(got.uri, "https://example.org/a?b=1");
    EXPECT_EQ(got.rect, QRectF(100, 200, 100, 20));
}

TEST(ViewLinks, LinkToolSelectsMovesAndDraws)
{
    LinkView t;
    V& v = t.v();
    MarkLog log(v);
    QSignalSpy moved(&v, &V::linkMoveRequested);
    v.setTool(V::LinkEdit);

    // A small drag on empty space draws nothing; a larger one asks for a new link.
    t.drag(t.at(400, 500), t.at(402, 502));
    t.drag(t.at(400, 500), t.at(440, 520));
    EXPECT_EQ(log.take(), QStringList{"rect 43 p0 400,500 40x20"});
    EXPECT_EQ(v.selectedLink(), std::make_pair(-1, -1));

    // A press selects; two pixels are no move, twenty are.
    t.drag(t.at(110, 310), t.at(112, 310));
    EXPECT_EQ(v.selectedLink(), std::make_pair(0, 6));
    EXPECT_EQ(moved.count(), 0);
    ViewHarness::hover(v, t.at(120, 310));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::SizeAllCursor);
    ViewHarness::hover(v, t.at(120, 210));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::PointingHandCursor);
    ViewHarness::hover(v, v.linkHandlePos(0, 6, 3));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::SizeHorCursor);
    ViewHarness::hover(v, t.at(500, 600));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::CrossCursor);

    t.drag(t.at(110, 310), t.at(130, 310));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moveText(moved.takeFirst()), "p0 #6 120,300 100x20");

    // Resized from a handle, held at six points and inside the page.
    t.drag(v.linkHandlePos(0, 6, 3), t.at(20, 310));
    t.drag(v.linkHandlePos(0, 6, 1), t.at(150, -50));
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moveText(moved.at(0)), "p0 #6 100,300 6x20");
    EXPECT_EQ(moveText(moved.at(1)), "p0 #6 100,0 100x320");
    EXPECT_EQ(log.take(), QStringList());

    // Handle positions; the centre past the eighth; none for a link the page lacks.
    EXPECT_EQ(v.linkHandlePos(0, 6, 4), t.at(200, 320));
    EXPECT_EQ(v.linkHandlePos(0, 6, 8), t.at(150, 310));
    EXPECT_EQ(v.linkHandlePos(0, 42, 0), QPoint(-1, -1));
    EXPECT_EQ(v.linkHandlePos(1, 6, 0), QPoint(-1, -1));

    // A press on empty space deselects and draws.
    t.drag(t.at(400, 600), t.at(420, 630));
    EXPECT_EQ(v.selectedLink(), std::make_pair(-1, -1));
    EXPECT_EQ(log.take(), QStringList{"rect 43 p0 400,600 20x30"});

    // The selection outlives a tool change and a page change, but not a new document.
    v.selectLink(0, 5);
    v.setTool(V::Select);
    v.pagesChanged({0});
    EXPECT_EQ(v.selectedLink(), std::make_pair(0, 5));
    v.setDocInfo(docWithPages(letterPages(2)));
    EXPECT_EQ(v.selectedLink(), std::make_pair(-1, -1));
}

TEST(ViewLinks, LinkToolKeysAndDoubleClick)
{
    LinkView t;
    V& v = t.v();
    QSignalSpy moved(&v, &V::linkMoveRequested);
    QSignalSpy deleted(&v, &V::linkDeleteRequested);
    QSignalSpy properties(&v, &V::linkPropertiesRequested);
    v.setTool(V::LinkEdit);

    t.doubleClick(t.at(110, 210));
    ASSERT_EQ(properties.count(), 1);
    EXPECT_EQ(properties.takeFirst(), QList<QVariant>({0, 5}));
    EXPECT_EQ(v.selectedLink(), std::make_pair(0, 5));
    t.key(Qt::Key_Return);
    EXPECT_EQ(properties.count(), 1);

    t.key(Qt::Key_Down, Qt::ShiftModifier);
    t.key(Qt::Key_Left);
    v.selectLink(0, 9);   // 7 points above the bottom edge
    t.key(Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_EQ(moved.count(), 3);
    EXPECT_EQ(moveText(moved.at(0)), "p0 #5 100,210 100x20");
    EXPECT_EQ(moveText(moved.at(1)), "p0 #5 99,200 100x20");
    EXPECT_EQ(moveText(moved.at(2)), "p0 #9 300,772 100x20");

    // Delete once; a second Delete goes on to the view.
    t.key(Qt::Key_Delete);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0), QList<QVariant>({0, 9}));
    EXPECT_EQ(v.selectedLink(), std::make_pair(-1, -1));
    t.key(Qt::Key_Delete);
    EXPECT_EQ(deleted.count(), 1);

    // An arrow for a link the page no longer lists goes on to the view: it scrolls.
    v.selectLink(0, 42);
    const int before = v.verticalScrollBar()->value();
    t.key(Qt::Key_Down);
    EXPECT_EQ(moved.count(), 3);
    EXPECT_GT(v.verticalScrollBar()->value(), before);
}

TEST(ViewLinks, DestinationsAndTheTopOfTheView)
{
    LinkView t(3, QSize(800, 600));
    V& v = t.v();
    v.jumpToView(2, 100);
    const int fromElsewhere = v.verticalScrollBar()->value();
    EXPECT_EQ(v.currentPage(), 2);
    v.verticalScrollBar()->setValue(fromElsewhere - 50);
    v.jumpToView(2, 100);
    EXPECT_EQ(v.verticalScrollBar()->value(), fromElsewhere);
    // The top stands 8 pixels lower than a page's top edge at its standard position.
    EXPECT_EQ(t.at(0, 100, 2).y(), 16 + 8);

    v.jumpToView(2, -1);
    const int standard = v.verticalScrollBar()->value();
    v.goToPage(0);
    v.goToPage(2);
    EXPECT_EQ(v.verticalScrollBar()->value(), standard);
    EXPECT_EQ(v.backHistory().size(), 1);

    // 200 points of the current page above the viewport; then its top edge below the viewport's.
    v.goToPage(1);
    v.verticalScrollBar()->setValue(v.verticalScrollBar()->value() + 16 + 200);
    EXPECT_EQ(v.currentPage(), 1);
    EXPECT_DOUBLE_EQ(v.viewTop(), 200);
    v.verticalScrollBar()->setValue(0);
    EXPECT_EQ(v.currentPage(), 0);
    EXPECT_DOUBLE_EQ(v.viewTop(), 0);
}
