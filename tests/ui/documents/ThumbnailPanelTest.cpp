#include "../../engine/EngineTestUtil.h"

#include "DocumentView.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "PagePictures.h"
#include "ThumbnailPanel.h"

#include <QApplication>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using EngineTest::Gate;

// A summary written by hand: the panel reads only sizes, labels and the id.
DocInfo summary(const QList<QSizeF>& sizes, const QList<QString>& labels = {}, int id = 4242)
{
    DocInfo info;
    info.id = id;
    info.pageSizes = sizes;
    info.pageLabels = labels;
    return info;
}

QRgb centrePixel(const QListWidgetItem* item)
{
    const QList<QSize> sizes = item->icon().availableSizes();
    if (sizes.isEmpty())
        return 0;
    const QImage image = item->icon().pixmap(sizes.first()).toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

// Whether the thumbnail shows dark marks (the "Page N" text near the page's top left).
bool hasInk(const QListWidgetItem* item)
{
    const QList<QSize> sizes = item->icon().availableSizes();
    if (sizes.isEmpty())
        return false;
    const QImage image = item->icon().pixmap(sizes.first()).toImage();
    for (int y = 0; y < image.height() / 4; ++y) {
        for (int x = 0; x < image.width() / 2; ++x) {
            if (qGray(image.pixel(x, y)) < 160)
                return true;
        }
    }
    return false;
}

class Thumbnails : public ::testing::Test {
protected:
    DocInfo open(const Fixture::Doc& doc)
    {
        const QString path = dir.filePath(QStringLiteral("doc%1.pdf").arg(++files));
        EXPECT_TRUE(Fixture::write(doc, path));
        DocInfo info = engine.open(path, {});
        EXPECT_NE(info.id, 0) << info.error.toStdString();
        return info;
    }
    // The pages this panel has queued, each with its priority and ticket.
    QList<PdfEngine::Job> queued(const ThumbnailPanel& panel) const
    {
        QList<PdfEngine::Job> jobs;
        for (const PdfEngine::Job& job : engine.queuedJobList()) {
            if (job.owner == panel.owner())
                jobs << job;
        }
        return jobs;
    }
    static QList<int> pagesOf(const QList<PdfEngine::Job>& jobs)
    {
        QList<int> pages;
        for (const PdfEngine::Job& job : jobs)
            pages << job.page;
        std::sort(pages.begin(), pages.end());
        return pages;
    }
    // The rows in sight: from the first that reaches below the viewport's top 4 pixels to the
    // last that begins above its bottom 5.
    static std::pair<int, int> rowsInSight(ThumbnailPanel& panel)
    {
        int first = -1;
        int last = -1;
        const int bottom = panel.viewport()->height() - 5;
        for (int i = 0; i < panel.count(); ++i) {
            const QRect row = panel.visualItemRect(panel.item(i));
            if (first < 0 && row.bottom() >= 4)
                first = i;
            if (row.top() <= bottom)
                last = i;
        }
        return {first, last};
    }
    static void expectRange(const QList<PdfEngine::Job>& jobs, ThumbnailPanel& panel)
    {
        const auto [first, last] = rowsInSight(panel);
        ASSERT_GE(first, 0);
        const int from = std::max(first - 2, 0);
        const int to = std::min(last + 2, panel.count() - 1);
        QList<int> expected;
        for (int i = from; i <= to; ++i)
            expected << i;
        EXPECT_EQ(pagesOf(jobs), expected);
        for (const PdfEngine::Job& job : jobs) {
            EXPECT_EQ(job.priority, ThumbnailPanel::kPriorityBase + job.page - from) << job.page;
            EXPECT_EQ(job.scale, panel.scaleFor(job.page));
            EXPECT_EQ(job.rotation, 0);
        }
    }

    QTemporaryDir dir;
    int files = 0;
    PdfEngine engine;
};

} // namespace

// Placeholder sizes follow the page's proportions within 20..348 pixels; the render scale gives
// the thumbnail's width in device pixels.
TEST_F(Thumbnails, PlaceholdersFollowThePageShape)
{
    const double ratio = qApp->devicePixelRatio();
    const struct {
        const char* name;
        QSizeF page;
        int height;
        double scale;
    } cases[] = {
        {"letter", {612, 792}, 150, 116 * ratio / 612},
        {"very wide", {5000, 100}, 20, 116 * ratio / 5000},
        {"very tall", {100, 5000}, 348, 116 * ratio / 100},
        {"no size", {0, 0}, 150, 116 * ratio / 612},
        {"no height", {300, 0}, 150, 116 * ratio / 612},
        {"under one point wide", {0.5, 0.75}, 87, 116 * ratio / 1},
        {"absurdly tall", {1, 1e300}, 348, 116 * ratio / 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThumbnailPanel panel(&engine);
        const DocInfo info = summary({c.page});
        panel.setDocument(&info);
        ASSERT_EQ(panel.count(), 1);
        EXPECT_EQ(panel.item(0)->icon().availableSizes(), QList<QSize>{QSize(116, c.height)});
        EXPECT_EQ(panel.item(0)->sizeHint(), QSize(132, c.height + 28));
        EXPECT_EQ(panel.item(0)->textAlignment(), int(Qt::AlignHCenter));
        EXPECT_EQ(centrePixel(panel.item(0)), qRgb(255, 255, 255));
        EXPECT_DOUBLE_EQ(panel.scaleFor(0), c.scale);
        EXPECT_EQ(ThumbnailPanel::placeholderHeight(c.page), c.height);
    }
}

// Rows are named by their labels while the preference is on; a page without one keeps its number.
TEST_F(Thumbnails, RowsShowLabelsOrNumbers)
{
    const bool before = DocumentView::s_useLabels;
    const struct {
        bool useLabels;
        QList<QString> labels;
        QStringList texts;
    } cases[] = {
        {true, {"i", "", "A-3"}, {"i", "2", "A-3"}},
        {false, {"i", "", "A-3"}, {"1", "2", "3"}},
        {true, {}, {"1", "2", "3"}},
        {true, {"x"}, {"x", "2", "3"}},   // fewer labels than pages
    };
    for (const auto& c : cases) {
        DocumentView::s_useLabels = c.useLabels;
        ThumbnailPanel panel(&engine);
        const DocInfo info = summary({{612, 792}, {612, 792}, {612, 792}}, c.labels);
        panel.setDocument(&info);
        QStringList texts;
        for (int i = 0; i < panel.count(); ++i)
            texts << panel.item(i)->text();
        EXPECT_EQ(texts, c.texts);
    }
    DocumentView::s_useLabels = before;
}

// Marking a page is silent; a click on a thumbnail reports its page.
TEST_F(Thumbnails, ClicksReportPagesAndMarkingIsSilent)
{
    ThumbnailPanel panel(&engine);
    const DocInfo info = summary(QList<QSizeF>(6, QSizeF(612, 792)));
    panel.setDocument(&info);
    panel.resize(200, 400);
    panel.show();
    QSignalSpy activated(&panel, &ThumbnailPanel::pageActivated);
    QSignalSpy rowChanged(&panel, &QListWidget::currentRowChanged);

    panel.setCurrentPage(5);
    EXPECT_EQ(panel.currentRow(), 5);
    EXPECT_TRUE(panel.viewport()->rect().intersects(panel.visualItemRect(panel.item(5))));
    for (int outside : {-1, 6, 100}) {
        panel.setCurrentPage(outside);
        EXPECT_EQ(panel.currentRow(), 5) << outside;
    }
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(rowChanged.count(), 0);

    panel.setCurrentPage(1);
    QTest::mouseClick(panel.viewport(), Qt::LeftButton, {}, panel.visualItemRect(panel.item(1)).center());
    ASSERT_GE(activated.count(), 1);
    EXPECT_EQ(activated.last().at(0).toInt(), 1);
    panel.setDocument(nullptr);
    EXPECT_EQ(panel.count(), 0);
    EXPECT_EQ(panel.docId(), 0);
}

// On a long document only the rows in sight and two on each side are asked for, after the page
// views' requests; a scroll drops what the earlier pass still had queued.
TEST_F(Thumbnails, RequestsCoverTheRowsInSight)
{
    const DocInfo info = open(Fixture::numberedPages(2000));
    ASSERT_EQ(info.pageSizes.size(), 2000);
    auto panel = std::make_unique<ThumbnailPanel>(&engine);
    panel->resize(200, 700);
    Gate gate(engine);

    // Hidden: nothing is asked for.
    panel->setDocument(&info);
    QTest::qWait(20);
    EXPECT_TRUE(queued(*panel).isEmpty());

    panel->show();
    QTest::qWait(20);
    const QList<PdfEngine::Job> first = queued(*panel);
    expectRange(first, *panel);
    EXPECT_LT(first.size(), 12);

    panel->scrollToItem(panel->item(1200), QAbstractItemView::PositionAtTop);
    QTest::qWait(20);
    const QList<PdfEngine::Job> later = queued(*panel);
    expectRange(later, *panel);
    EXPECT_EQ(pagesOf(later).first(), 1198);
    for (const PdfEngine::Job& job : later)
        EXPECT_GT(job.ticket, first.first().ticket);

    // Wherever the scroll stops (also with the spacing between two rows at the top or bottom
    // edge) and however wide the panel is (its rows keep their width at its left).
    const int top = panel->verticalScrollBar()->value();
    for (int width : {200, 520}) {
        panel->resize(width, 700);
        for (int offset = 0; offset < 190; offset += 3) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << offset);
            panel->verticalScrollBar()->setValue(top + offset);
            expectRange(queued(*panel), *panel);
        }
    }

    panel->hide();
    const QList<int> hiddenFrom = pagesOf(queued(*panel));
    panel->scrollToItem(panel->item(10), QAbstractItemView::PositionAtTop);
    QTest::qWait(20);
    EXPECT_EQ(pagesOf(queued(*panel)), hiddenFrom);

    panel.reset();
    EXPECT_TRUE(std::none_of(engine.queuedJobList().begin(), engine.queuedJobList().end(),
                             [](const PdfEngine::Job& job) { return job.isRender; }));
}

// Pictures of a pass before the latest setDocument or refreshPages are ignored; one of an earlier
// scroll pass of the same document is shown; another owner's or document's never.
TEST_F(Thumbnails, PicturesAreTakenByTicket)
{
    const DocInfo info = open(Fixture::numberedPages(8));
    ThumbnailPanel panel(&engine);
    panel.resize(200, 900);
    panel.show();
    QImage red(116, 150, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QRgb white = qRgb(255, 255, 255);
    auto deliver = [&](int doc, int page, quintptr owner, quint64 ticket) {
        emit engine.rendered(doc, page, panel.scaleFor(page), 0, owner, ticket, red);
    };
    quint64 pass1 = 0;
    {
        Gate gate(engine);
        panel.setDocument(&info);
        QTest::qWait(20);
        ASSERT_FALSE(queued(panel).isEmpty());
        pass1 = queued(panel).first().ticket;
        panel.requestVisible();   // as a scroll does
        ASSERT_FALSE(queued(panel).isEmpty());
        EXPECT_GT(queued(panel).first().ticket, pass1);
        // Nothing renders for real: the test hands the pictures in itself.
        engine.dropStale(panel.owner(), ~quint64(0));
    }

    deliver(info.id, 0, panel.owner(), pass1);
    EXPECT_EQ(centrePixel(panel.item(0)), qRgb(255, 0, 0));

    const struct {
        const char* name;
        int doc;
        quintptr owner;
    } strangers[] = {{"another owner", info.id, panel.owner() + 1}, {"another document", info.id + 1, panel.owner()}};
    for (const auto& s : strangers) {
        deliver(s.doc, 1, s.owner, pass1 + 100);
        EXPECT_EQ(centrePixel(panel.item(1)), white) << s.name;
    }
    deliver(info.id, 99, panel.owner(), pass1 + 100);   // no such row

    {
        Gate gate(engine);
        panel.refreshPages({2, 50});
        const quint64 refreshed = queued(panel).first().ticket;
        engine.dropStale(panel.owner(), ~quint64(0));
        deliver(info.id, 2, panel.owner(), pass1);
        EXPECT_EQ(centrePixel(panel.item(2)), white);
        deliver(info.id, 2, panel.owner(), refreshed);
        EXPECT_EQ(centrePixel(panel.item(2)), qRgb(255, 0, 0));
        // The page that arrived before stays shown until its new picture comes.
        EXPECT_EQ(centrePixel(panel.item(0)), qRgb(255, 0, 0));

        panel.setDocument(&info);
        deliver(info.id, 3, panel.owner(), refreshed);
        EXPECT_EQ(centrePixel(panel.item(3)), white);
        EXPECT_EQ(centrePixel(panel.item(0)), white);
    }
}

// The real road: the engine's pictures replace the placeholders of the rows in sight.
TEST_F(Thumbnails, RenderedPagesReplaceThePlaceholders)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    for (Fixture::Page& page : doc.pages)
        page.content = "0 0 0 rg 0 0 612 792 re f";
    const DocInfo info = open(doc);
    ThumbnailPanel panel(&engine);
    panel.resize(200, 700);
    panel.show();
    panel.setDocument(&info);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(EngineTest::waitFor([&] { return centrePixel(panel.item(i)) == qRgb(0, 0, 0); })) << i;
    EXPECT_EQ(panel.item(0)->icon().availableSizes().first().width(), qRound(116 * panel.devicePixelRatioF()));
}

// A white page on the light panel shows its edge: a grey line round the placeholder and round the
// picture that replaces it, which keeps its own colour inside.
TEST_F(Thumbnails, AWhitePageShowsItsEdge)
{
    const DocInfo info = open(Fixture::numberedPages(2));
    ThumbnailPanel panel(&engine);
    panel.resize(200, 700);
    panel.show();
    {
        Gate gate(engine);
        panel.setDocument(&info);
        engine.dropStale(panel.owner(), ~quint64(0));
    }
    const auto corner = [](const QListWidgetItem* item) {
        const QImage image = item->icon().pixmap(item->icon().availableSizes().value(0)).toImage();
        return image.isNull() ? QRgb(0) : image.pixel(0, image.height() / 2);
    };
    EXPECT_EQ(corner(panel.item(1)), kPageEdge);
    EXPECT_EQ(centrePixel(panel.item(1)), qRgb(255, 255, 255));
    QImage white(116, 150, QImage::Format_RGB32);
    white.fill(Qt::white);
    emit engine.rendered(info.id, 0, panel.scaleFor(0), 0, panel.owner(), ~quint64(0) >> 1, white);
    EXPECT_EQ(corner(panel.item(0)), kPageEdge);
    EXPECT_EQ(centrePixel(panel.item(0)), qRgb(255, 255, 255));
}

// A summary the panel shows may go away: the panel keeps its own copy.
TEST_F(Thumbnails, OutlivesTheSummaryItShows)
{
    const DocInfo opened = open(Fixture::numberedPages(4));
    ThumbnailPanel panel(&engine);
    panel.resize(200, 700);
    panel.show();
    auto held = std::make_unique<DocInfo>(opened);
    panel.setDocument(held.get());
    held.reset();
    panel.verticalScrollBar()->setValue(panel.verticalScrollBar()->maximum());
    panel.refreshPages({0, 1, 2, 3});
    EXPECT_DOUBLE_EQ(panel.scaleFor(3), 116 * panel.devicePixelRatioF() / 612);
    EXPECT_TRUE(EngineTest::waitFor([&] { return hasInk(panel.item(3)); }));
    EXPECT_EQ(panel.docId(), opened.id);
}

// Ten thousand placeholders share one picture per size rather than one each.
TEST_F(Thumbnails, PlaceholdersShareOnePicturePerSize)
{
    QList<QSizeF> sizes;
    for (int i = 0; i < 10000; ++i)
        sizes << (i % 3 == 2 ? QSizeF(792, 612) : QSizeF(612, 792));
    const DocInfo info = summary(sizes);
    ThumbnailPanel panel(&engine);
    panel.setDocument(&info);
    ASSERT_EQ(panel.count(), 10000);
    QSet<qint64> keys[2];
    for (int i = 0; i < panel.count(); ++i) {
        const QIcon icon = panel.item(i)->icon();
        const QSize size = icon.availableSizes().first();
        keys[i % 3 == 2] << icon.pixmap(size).cacheKey();
    }
    EXPECT_EQ(keys[0].size(), 1);
    EXPECT_EQ(keys[1].size(), 1);
    EXPECT_NE(*keys[0].begin(), *keys[1].begin());
}
