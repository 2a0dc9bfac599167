/*
 * Exercises the page organizer's grid alone: selecting, moving, thumbnail sizes, captions,
 * rendering and the bar. The view changes no document itself; it emits requests with page lists,
 * and since no test here carries them out, the grid keeps its pages and selection between steps.
 * Most tests feed it a made-up summary, and one opens a real file to see thumbnails arrive from
 * the engine. Page numbers in the calls count from 0, those in captions from 1.
 */
#include "DocumentView.h"
#include "FixtureBuilder.h"
#include "OrganizeView.h"
#include "PdfEngine.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// An organizer of a document of `sizes` that no engine ever opened: enough for the grid, the
// selection and the requests, which only read the summary.
DocInfo summary(const QList<QSizeF>& sizes, int id = 99)
{
    // The id is not 0, so the summary passes for an opened document; the tests for late answers
    // rely on it being 99.
    DocInfo info;
    info.id = id;
    info.pageSizes = sizes;
    return info;
}

DocInfo letterPages(int count)
{
    return summary(QList<QSizeF>(count, QSizeF(612, 792)));
}

class Organizer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed size and a shown window give the grid a real visible part, which decides the
        // thumbnails it asks for.
        view.resize(900, 700);
        view.show();
    }
    PdfEngine engine;
    // Declared after the engine, so that the view is destroyed first.
    OrganizeView view{&engine};
};

TEST_F(Organizer, MovesGatherTheSelectionIntoOneBlock)
{
    view.setDocument(letterPages(6));
    QSignalSpy spy(&view, &OrganizeView::reorderRequested);
    // An order lists, for each new place, the old index of the page that goes there. Moving {1, 4}
    // by one takes both out, leaving 0, 2, 3, 5; one page stood before the block, so it now goes
    // in after two: 0, 2, 1, 4, 3, 5, with the moved pages at 2 and 3.
    struct Case {
        const char* name;
        QList<int> selected;
        std::function<void()> act;
        QList<int> order;        // empty: nothing emitted
        QList<int> selectAfter;
    };
    // A move beyond either end stops there: -9 puts the block at the front. When the result equals
    // the present order, as for {4, 5} moved right, no request goes out. A drop names a page and a
    // side of it: right of page 2 is the gap before page 3, and with page 0 taken out the block
    // lands at index 2.
    const Case cases[] = {
        {"one right", {1, 4}, [&] { view.moveSelectionBy(1); }, {0, 2, 1, 4, 3, 5}, {2, 3}},
        {"to the front", {3, 5}, [&] { view.moveSelectionBy(-9); }, {3, 5, 0, 1, 2, 4}, {0, 1}},
        {"already last", {4, 5}, [&] { view.moveSelectionBy(1); }, {}, {}},
        {"drop right of page 2", {0}, [&] { view.dropAt(2, true); }, {1, 2, 0, 3, 4, 5}, {2}},
        {"drop on its own place", {2}, [&] { view.dropAt(2, false); }, {}, {}},
        {"drop before the first", {4}, [&] { view.dropAt(0, false); }, {4, 0, 1, 2, 3, 5}, {0}},
        {"nothing selected", {}, [&] { view.moveSelectionBy(1); view.dropAt(3, true); }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The six pages stay as they were after a request, so every case starts from the same
        // order.
        spy.clear();
        view.selectPages(c.selected);
        c.act();
        if (c.order.isEmpty()) {
            EXPECT_TRUE(spy.isEmpty());
            continue;
        }
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy.at(0).at(0).value<QList<int>>(), c.order);
        EXPECT_EQ(spy.at(0).at(1).value<QList<int>>(), c.selectAfter);
    }
    view.selectPages({1, 4});
    // A place past the end counts as the end: the four remaining pages come first, then the block.
    EXPECT_EQ(view.orderForMove(99), (QList<int>{0, 2, 3, 5, 1, 4}));
    // New pages go in behind the last selected page, here 4 + 1.
    EXPECT_EQ(view.insertPosition(), 5);
}

TEST_F(Organizer, ThumbnailSizesFollowThePages)
{
    // The height keeps the page's proportions: 160 * 792 / 612 = 207. It is held between 24 and
    // 480 at this width: the tall page would need 80000 and the wide one 0.32.
    struct Case {
        const char* name;
        QSizeF page;
        int height;   // at the default width of 160
    };
    const Case cases[] = {
        {"letter", {612, 792}, 207},
        {"zero width counts as one point", {0, 100}, 480},
        {"very tall", {10, 5000}, 480},
        {"very wide", {5000, 10}, 24},
    };
    QList<QSizeF> sizes;
    for (const Case& c : cases)
        sizes << c.page;
    view.setDocument(summary(sizes));
    ASSERT_EQ(view.thumbWidth(), 160);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The cell is larger than its picture, by 20 pixels across and 34 down, which leaves room
        // for the caption.
        EXPECT_EQ(view.grid->item(i)->sizeHint(), QSize(180, cases[i].height + 34));
        EXPECT_EQ(view.grid->item(i)->text(), QString::number(i + 1));
    }
    EXPECT_EQ(view.countLabel->text(), QStringLiteral("4 pages   "));
    // Page 7 does not exist among four pages and is dropped, so the count says 2.
    view.selectPages({1, 3, 7});
    EXPECT_EQ(view.selectedPages(), (QList<int>{1, 3}));
    EXPECT_EQ(view.countLabel->text(), QStringLiteral("2 of 4 pages selected   "));

    view.setDocument(letterPages(0));
    EXPECT_EQ(view.grid->count(), 0);
    EXPECT_EQ(view.countLabel->text(), QStringLiteral("0 pages   "));
    // With no pages and no selection the only place to insert is the start.
    EXPECT_EQ(view.insertPosition(), 0);
}

TEST_F(Organizer, PagesOfOneSizeShareOnePlaceholder)
{
    view.setDocument(summary({{612, 792}, {612, 792}, {792, 612}, {612, 792}}));
    // Pixmaps that share their data have the same cache key, so equal keys mean one picture and
    // not two that look alike.
    auto key = [&](int row) { return view.grid->item(row)->icon().pixmap(QSize(160, 240)).cacheKey(); };
    EXPECT_EQ(key(0), key(1));
    // Row 3 shares with row 0 across a page of another size, so the sharing goes by size and not
    // by neighbour. A turned page counts as another size.
    EXPECT_EQ(key(0), key(3));
    EXPECT_NE(key(0), key(2));
}

TEST_F(Organizer, LabelsCaptionThePagesWhileTheyAreShown)
{
    DocInfo info = letterPages(3);
    // The empty label in the middle falls back to the page's number.
    info.pageLabels = {QStringLiteral("i"), QString(), QStringLiteral("A-1")};
    // The switch is static and outlives this test, so its value is put back at the end. The checks
    // in between are EXPECTs, which do not return early and skip that.
    const bool before = DocumentView::s_useLabels;
    DocumentView::s_useLabels = true;
    view.setDocument(info);
    EXPECT_EQ(view.grid->item(0)->text(), QStringLiteral("i"));
    EXPECT_EQ(view.grid->item(1)->text(), QStringLiteral("2"));
    EXPECT_EQ(view.grid->item(2)->text(), QStringLiteral("A-1"));
    DocumentView::s_useLabels = false;
    // Changing the switch does not touch captions already made; the rebuild writes them anew.
    view.rebuild();
    EXPECT_EQ(view.grid->item(0)->text(), QStringLiteral("1"));
    DocumentView::s_useLabels = before;
}

TEST_F(Organizer, OnlyCurrentAnswersBecomeThumbnails)
{
    view.setDocument(letterPages(3));
    // Tickets from before this one belong to an earlier build of the grid. Later ones are welcome,
    // as the last case shows with current + 5.
    const quint64 current = view.resetTicket;
    const quintptr self = quintptr(&view);
    QImage red(40, 52, QImage::Format_RGB32);
    red.fill(Qt::red);
    struct Case {
        const char* name;
        int docId;
        int page;
        quintptr owner;
        quint64 ticket;
        bool taken;
    };
    const Case cases[] = {
        {"another owner", 99, 0, self + 1, current, false},
        {"another document", 98, 0, self, current, false},
        {"an earlier rebuild", 99, 0, self, current - 1, false},
        {"no such page", 99, 3, self, current, false},
        {"current", 99, 1, self, current + 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.onRendered(c.docId, c.page, 1.0, 0, c.owner, c.ticket, red);
        // Page 3 has no entry to look at, so that case checks the last page instead. The accepted
        // answer is for page 1, which none of the refused ones named.
        const int page = std::min(c.page, 2);
        EXPECT_EQ(view.rendered.at(page) == 1, c.taken);
    }
}

TEST_F(Organizer, VisibleThumbnailsAreRenderedByTheEngine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.pdf"));
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(60), path));
    const DocInfo info = engine.open(path, {});
    ASSERT_NE(info.id, 0);
    view.setDocument(info);
    QTRY_VERIFY_WITH_TIMEOUT(view.rendered.at(0) == 1, 10000);
    // Only pages in and near the visible part are asked for.
    QTRY_VERIFY_WITH_TIMEOUT(engine.queuedJobs() == 0, 10000);
    // Checked once the queue is empty, so 0 means the page was never asked for, not that it is
    // still waiting.
    EXPECT_EQ(view.rendered.at(59), 0);
    view.grid->scrollToItem(view.grid->item(59));
    QTRY_VERIFY_WITH_TIMEOUT(view.rendered.at(59) == 1, 10000);
}

TEST_F(Organizer, KeysAndTheBarAskForChanges)
{
    view.setDocument(letterPages(4));
    QSignalSpy deletes(&view, &OrganizeView::deleteRequested);
    QSignalSpy closes(&view, &OrganizeView::closeRequested);
    QSignalSpy opens(&view, &OrganizeView::pageOpened);
    QSignalSpy moves(&view, &OrganizeView::reorderRequested);

    // Without a selection the Delete key must ask for nothing.
    view.grid->clearSelection();
    QTest::keyClick(view.grid, Qt::Key_Delete);
    EXPECT_TRUE(deletes.isEmpty());
    view.selectPages({2});
    QTest::keyClick(view.grid, Qt::Key_Delete);
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.at(0).at(0).value<QList<int>>(), QList<int>{2});
    QTest::keyClick(view.grid, Qt::Key_Right, Qt::ControlModifier);
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves.at(0).at(0).value<QList<int>>(), (QList<int>{0, 1, 3, 2}));
    QTest::keyClick(view.grid, Qt::Key_Return);
    ASSERT_EQ(opens.size(), 1);
    // The move was a request that nobody carried out, so page 2 is still the selected one.
    EXPECT_EQ(opens.at(0).at(0).toInt(), 2);
    QTest::keyClick(view.grid, Qt::Key_Escape);
    EXPECT_EQ(closes.size(), 1);
}

TEST_F(Organizer, OffersOnlyThePageCommandsSomethingActsOn)
{
    // A missing action is reported as a failure of its own, since the returned false would
    // otherwise satisfy an EXPECT_FALSE.
    auto visible = [&](const QString& text) {
        for (QAction* action : view.findChildren<QAction*>()) {
            if (action->text() == text)
                return action->isVisible();
        }
        ADD_FAILURE() << "no action " << text.toStdString();
        return false;
    };
    // Hiding and showing brings a fresh show event, after which the bar is compared with the
    // signals connected at that time.
    view.hide();
    view.show();
    EXPECT_FALSE(visible(QStringLiteral("Rotate left")));
    EXPECT_FALSE(visible(QStringLiteral("Delete")));
    EXPECT_TRUE(visible(QStringLiteral("Close")));

    // The empty handlers do nothing; being connected is what brings the commands up. Inserting
    // from a file and deleting have no receiver and stay hidden.
    QObject::connect(&view, &OrganizeView::rotateRequested, &view, [](QList<int>, int) {});
    QObject::connect(&view, &OrganizeView::insertBlankRequested, &view, [](int) {});
    view.hide();
    view.show();
    EXPECT_TRUE(visible(QStringLiteral("Rotate left")));
    EXPECT_TRUE(visible(QStringLiteral("Rotate right")));
    EXPECT_TRUE(visible(QStringLiteral("Blank page")));
    EXPECT_FALSE(visible(QStringLiteral("From file…")));
    EXPECT_FALSE(visible(QStringLiteral("Delete")));

    view.setDocument(letterPages(3));
    QSignalSpy rotations(&view, &OrganizeView::rotateRequested);
    for (QAction* action : view.findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Rotate right"))
            action->trigger();
    }
    EXPECT_TRUE(rotations.isEmpty());   // nothing selected
}

} // namespace
