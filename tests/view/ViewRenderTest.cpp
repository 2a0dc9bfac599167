#include "ViewHarness.h"

#include "Theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QImage shot(DocumentView& v)
{
    return v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor over(QColor base, QColor paint)
{
    const double a = paint.alphaF();
    return QColor::fromRgbF(paint.redF() * a + base.redF() * (1 - a), paint.greenF() * a + base.greenF() * (1 - a),
                            paint.blueF() * a + base.blueF() * (1 - a));
}

// Within rounding of the blend.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2;
}

quint64 renderTicket(ViewHarness& h)
{
    const auto jobs = h.requests(h.view().renderOwner());
    return jobs.isEmpty() ? 0 : jobs.first().ticket;
}

} // namespace

// One pass asks for the rows on screen plus one each way, nearest the viewport's middle first,
// and for nothing further away.
TEST(ViewRender, PassAsksForVisiblePagesByDistanceFromTheMiddle)
{
    ViewHarness h(letterPages(20), QSize(800, 600));
    DocumentView& v = h.view();
    v.setZoom(0.75);   // rows every 804 pixels from y 16
    v.verticalScrollBar()->setValue(3000);
    ViewHarness::settle();

    // Rows 3 and 4 meet y 3000..3600; one more each way.
    const QList<PdfEngine::Job> jobs = h.requests(v.renderOwner());
    ASSERT_EQ(h.requestedPages(v.renderOwner()), (QList<int>{2, 3, 4, 5}));
    const QList<int> priorities{1280, 476, 328, 1132};   // |page middle - 3300|
    for (int i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].page);
        EXPECT_EQ(jobs[i].priority, priorities[i]);
        EXPECT_EQ(jobs[i].scale, v.renderScale());
        EXPECT_EQ(jobs[i].rotation, 0);
        EXPECT_EQ(jobs[i].docId, ViewHarness::kDocId);
        EXPECT_EQ(jobs[i].ticket, jobs[0].ticket);
    }
}

TEST(ViewRender, ManyScrollsInOneTurnMakeOnePass)
{
    ViewHarness h(letterPages(50), QSize(800, 600));
    DocumentView& v = h.view();
    h.atPointSize();
    const quint64 before = renderTicket(h);
    // A paint while images are missing asks for another pass: keep painting out of this.
    v.viewport()->setUpdatesEnabled(false);
    for (int i = 0; i < 10; ++i)
        v.verticalScrollBar()->setValue(v.verticalScrollBar()->value() + 40);
    ViewHarness::settle();
    // The earlier pass's jobs are gone and the new ones all carry the next ticket.
    const QList<PdfEngine::Job> jobs = h.requests(v.renderOwner());
    ASSERT_FALSE(jobs.isEmpty());
    for (const auto& job : jobs)
        EXPECT_EQ(job.ticket, before + 1);
}

// Paged layouts prepare the next row, then the previous one, after everything on screen.
TEST(ViewRender, PagedLayoutsPrepareTheNeighbourRows)
{
    ViewHarness h(letterPages(9), QSize(800, 600));
    DocumentView& v = h.view();
    v.setLayout(DocumentView::TwoPages);
    v.goToPage(4);   // rows (0 1) (2 3) (4 5) (6 7) (8)
    ViewHarness::settle();
    QMap<int, int> priority;
    for (const auto& job : h.requests(v.renderOwner()))
        priority[job.page] = job.priority;
    EXPECT_EQ(priority.keys(), (QList<int>{2, 3, 4, 5, 6, 7}));
    EXPECT_LT(priority[4], 500000);
    EXPECT_LT(priority[5], 500000);
    EXPECT_GE(priority[6], 500000);
    EXPECT_LT(priority[6], priority[2]);
    EXPECT_EQ(priority[2] - priority[6], 1);   // the same distance, one step behind
}

// Images are kept by scale: a zoom keeps the old ones (painted stretched) until the new scale's
// arrive; an answer at the old scale that comes late is refused.
TEST(ViewRender, ImagesAreCachedByScale)
{
    ViewHarness h(letterPages(3), QSize(800, 900));
    DocumentView& v = h.view();
    h.atPointSize();
    h.answerRenders(Qt::red);
    ASSERT_NE(v.cachedImage(0), nullptr);
    EXPECT_EQ(v.cachedImage(0)->scale, v.renderScale());

    v.verticalScrollBar()->setValue(1);
    ViewHarness::settle();
    EXPECT_TRUE(h.requests(v.renderOwner()).isEmpty()) << "cached pages asked for again";

    const double oldScale = v.renderScale();
    v.zoomIn();
    ViewHarness::settle();
    const QList<PdfEngine::Job> jobs = h.requests(v.renderOwner());
    ASSERT_FALSE(jobs.isEmpty());
    for (const auto& job : jobs)
        EXPECT_DOUBLE_EQ(job.scale, oldScale * 1.25);
    ASSERT_NE(v.cachedImage(0), nullptr);
    EXPECT_EQ(v.cachedImage(0)->scale, oldScale);
    // The stretched old image, not a blank sheet.
    const QRectF page0 = v.pageRects().at(0).translated(v.originOffset());
    EXPECT_EQ(shot(v).pixelColor(page0.center().toPoint()), QColor(Qt::red));

    h.render(0, oldScale, 0, jobs.first().ticket, Qt::blue);
    EXPECT_EQ(v.cachedImage(0)->image.pixelColor(1, 1), QColor(Qt::red));
    h.render(0, v.renderScale(), 0, jobs.first().ticket, Qt::green);
    EXPECT_EQ(v.cachedImage(0)->scale, v.renderScale());
    EXPECT_EQ(v.cachedImage(0)->image.pixelColor(1, 1), QColor(Qt::green));
}

// Which answers a view takes.
TEST(ViewRender, StaleAnswersAreRefused)
{
    ViewHarness h(letterPages(8), QSize(800, 900));
    DocumentView& v = h.view();
    h.atPointSize();
    v.verticalScrollBar()->setValue(5);   // a later pass
    ViewHarness::settle();
    const quint64 second = renderTicket(h);
    const quint64 first = second - 1;
    const double scale = v.renderScale();
    const int id = ViewHarness::kDocId;

    const struct {
        const char* name;
        int docId;
        quintptr owner;
        quint64 ticket;
        double scale;
        int rotation;
        bool taken;
    } cases[] = {
        {"current pass", id, v.renderOwner(), second, scale, 0, true},
        {"previous pass, same scale and turn", id, v.renderOwner(), first, scale, 0, true},
        {"another document", id + 1, v.renderOwner(), second, scale, 0, false},
        {"another owner", id, v.textOwner(), second, scale, 0, false},
        {"another scale", id, v.renderOwner(), second, scale * 1.25, 0, false},
        {"another turn", id, v.renderOwner(), second, scale, 1, false},
    };
    int page = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::green);
        emit h.engine().rendered(c.docId, page, c.scale, c.rotation, c.owner, c.ticket, image);
        EXPECT_EQ(v.cachedImage(page) != nullptr, c.taken);
        ++page;
    }

    // Answers to requests made before the page changed are refused, though scale and turn fit.
    v.pagesChanged({7});
    h.render(7, scale, 0, second);
    EXPECT_EQ(v.cachedImage(7), nullptr);
}

TEST(ViewRender, TurningRefusesImagesOfTheOldTurn)
{
    ViewHarness h(letterPages(2), QSize(800, 900));
    DocumentView& v = h.view();
    h.atPointSize();
    h.answerRenders();
    ASSERT_NE(v.cachedImage(0), nullptr);
    v.rotateView(1);
    v.rotateView(1);
    v.rotateView(-1);
    EXPECT_EQ(v.rotation(), 1);
    EXPECT_EQ(v.cachedImage(0), nullptr);
    ViewHarness::settle();
    const QList<PdfEngine::Job> jobs = h.requests(v.renderOwner());
    ASSERT_EQ(h.requestedPages(v.renderOwner()), (QList<int>{0, 1}));
    EXPECT_EQ(jobs.first().rotation, 1);
    h.render(0, v.renderScale(), 0, jobs.first().ticket);
    EXPECT_EQ(v.cachedImage(0), nullptr);
    h.render(0, v.renderScale(), 1, jobs.first().ticket);
    EXPECT_NE(v.cachedImage(0), nullptr);
}

TEST(ViewRender, ChangedPagesAloneAreAskedForAgain)
{
    ViewHarness h(letterPages(8), QSize(800, 2500));
    DocumentView& v = h.view();
    h.atPointSize();
    h.answerRenders();
    ViewHarness::settle();
    ASSERT_TRUE(h.requests(v.renderOwner()).isEmpty());
    v.pagesChanged({3});
    ViewHarness::settle();
    EXPECT_EQ(h.requestedPages(v.renderOwner()), QList<int>{3});
    EXPECT_NE(v.cachedImage(2), nullptr);
    EXPECT_NE(v.cachedImage(4), nullptr);
}

// An image dearer than the whole cache (512 MiB) is not kept, and the page is asked for again.
TEST(ViewRender, AnImageLargerThanTheCacheIsNotKept)
{
    ViewHarness h(letterPages(1), QSize(800, 900));
    DocumentView& v = h.view();
    h.atPointSize();
    h.answerRenders();
    ASSERT_NE(v.cachedImage(0), nullptr);
    v.setZoom(0.75 * 1.25);
    ViewHarness::settle();
    const quint64 ticket = renderTicket(h);
    {
        QImage huge(11600, 11600, QImage::Format_RGB32);   // 538 MB
        ASSERT_FALSE(huge.isNull());
        emit h.engine().rendered(ViewHarness::kDocId, 0, v.renderScale(), 0, v.renderOwner(), ticket, huge);
    }
    EXPECT_EQ(v.cachedImage(0), nullptr);
    v.verticalScrollBar()->setValue(1);
    ViewHarness::settle();
    EXPECT_EQ(h.requestedPages(v.renderOwner()), QList<int>{0});
}

// The text cache keeps up to 401 pages; the next arrival starts it again.
TEST(ViewRender, TextCacheStartsAgainPastFourHundredPages)
{
    ViewHarness h(letterPages(500), QSize(800, 600));
    DocumentView& v = h.view();
    const PageText text = textLines({QStringLiteral("x")});
    for (int page = 0; page <= 400; ++page)
        h.giveText(page, text);
    int cached = 0;
    for (int page = 0; page < 500; ++page)
        cached += v.textFor(page, false) != nullptr;
    EXPECT_EQ(cached, 401);
    h.giveText(401, text);
    EXPECT_EQ(v.textFor(0, false), nullptr);
    EXPECT_NE(v.textFor(401, false), nullptr);
}

TEST(ViewRender, TextsOfVisibleRowsAreAskedForOnce)
{
    ViewHarness h(letterPages(20), QSize(800, 600));
    DocumentView& v = h.view();
    v.setZoom(0.75);
    v.verticalScrollBar()->setValue(3000);
    ViewHarness::settle();
    QMap<int, int> priority;
    quint64 ticket = 0;
    for (const auto& job : h.requests(v.textOwner())) {
        priority[job.page] = job.priority;
        ticket = job.ticket;
    }
    // Rows 2..5 with the page before at 0 of them (earlier passes asked for pages 0..1 already).
    ASSERT_TRUE(priority.contains(5));
    EXPECT_EQ(priority[5], 400000 + 3);
    ASSERT_TRUE(priority.contains(2));
    EXPECT_EQ(priority[2], 400000);

    // Pending pages are not asked for again; an answer below the ticket is refused.
    v.verticalScrollBar()->setValue(3001);
    ViewHarness::settle();
    EXPECT_EQ(h.requests(v.textOwner()).size(), priority.size());
    v.pagesChanged({});
    emit h.engine().textReady(ViewHarness::kDocId, 3, v.textOwner(), ticket,
                              std::make_shared<const PageText>(textLines({QStringLiteral("old")})));
    EXPECT_EQ(v.textFor(3, false), nullptr);
}

TEST(ViewRender, TextForReading)
{
    const struct {
        const char* name;
        std::u32string chars;
        QString expected;
    } cases[] = {
        {"tab and line feed between letters", U"A\t\nB", QStringLiteral("A B")},
        {"leading break and doubled spaces", U"\r  A  B ", QStringLiteral(" A B ")},
        {"controls and byte-order marks dropped", U"A\x01\uFEFF\uFFFEB", QStringLiteral("AB")},
        {"beyond the basic plane", U"A\U0001D11E", QStringLiteral("A") + QString::fromUcs4(U"\U0001D11E", 1)},
    };
    ViewHarness h(letterPages(1), QSize(800, 600));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageText text;
        for (char32_t ch : c.chars) {
            text.text.append(ch);
            text.boxes.append(QRectF());
        }
        h.giveText(0, text);
        EXPECT_EQ(h.view().pageTextForReading(0), c.expected);
    }
}

// A page whose image has not come is a white sheet with a shadow on the canvas.
TEST(ViewPaint, SheetShadowCanvasAndStretchedImages)
{
    ViewHarness h(letterPages(1), QSize(800, 900));
    DocumentView& v = h.view();
    h.atPointSize();
    const QImage img = shot(v);
    const QRect page = v.pageRects().at(0).translated(v.originOffset()).toRect();
    EXPECT_EQ(img.pixelColor(page.center()), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(5, 5), Theme::canvas());
    const QColor shadow = over(Theme::canvas(), QColor(0, 0, 0, 70));
    EXPECT_TRUE(near(img.pixelColor(page.right() + 2, page.center().y()), shadow));
    EXPECT_TRUE(near(img.pixelColor(page.center().x(), page.bottom() + 3), shadow));
    EXPECT_EQ(img.pixelColor(page.right() + 3, page.center().y()), Theme::canvas());
    EXPECT_EQ(h.requestedPages(v.renderOwner()), QList<int>{0});
}

// Find hits and the selection over them, in their colours; a hit box is grown by one pixel.
TEST(ViewPaint, FindHitsAndSelection)
{
    ViewHarness h(letterPages(1), QSize(800, 900));
    DocumentView& v = h.view();
    h.atPointSize();
    h.answerRenders(Qt::white);
    // Two words on one line; each character 10 x 12.
    h.giveText(0, textLines({QStringLiteral("ab cd")}, 100, 100, 10, 12));
    v.startFind(QStringLiteral("x"), false, false);
    const auto finds = h.requests(v.findOwner());
    ASSERT_EQ(finds.size(), 1);
    const QList<FindMatch> hits{{0, 1, {QRectF(100, 100, 10, 12)}}, {3, 1, {QRectF(130, 100, 10, 12)}}};
    emit h.engine().findDone(ViewHarness::kDocId, 0, v.findOwner(), finds[0].ticket, hits);
    ASSERT_EQ(v.currentMatch(), std::make_pair(0, 0));

    // Pixel (x, y) of the page at one pixel a point; the page's corner is on whole pixels.
    const QPoint o = (v.pageRects().at(0).topLeft() + v.originOffset()).toPoint();
    const auto at = [&](const QImage& img, int x, int y) { return img.pixelColor(o + QPoint(x, y)); };
    const QColor yellow = over(Qt::white, QColor(255, 214, 0, 90));
    const QColor orange = over(Qt::white, QColor(255, 140, 0, 130));
    QColor selection = Theme::kAccent;
    selection.setAlpha(90);
    const QColor green = over(Qt::white, selection);

    // The hit is selected: the selection covers it, the other hit is yellow, grown by a pixel.
    QImage img = shot(v);
    EXPECT_TRUE(near(at(img, 105, 106), green));
    EXPECT_TRUE(near(at(img, 135, 106), yellow));
    EXPECT_TRUE(near(at(img, 129, 106), yellow));
    EXPECT_TRUE(near(at(img, 140, 112), yellow));
    EXPECT_EQ(at(img, 128, 106), QColor(Qt::white));
    EXPECT_EQ(at(img, 141, 106), QColor(Qt::white));
    EXPECT_EQ(at(img, 135, 113), QColor(Qt::white));

    v.clearSelection();
    img = shot(v);
    EXPECT_TRUE(near(at(img, 105, 106), orange));

    v.setHighlightAll(false);
    img = shot(v);
    EXPECT_EQ(at(img, 105, 106), QColor(Qt::white));
    EXPECT_EQ(at(img, 135, 106), QColor(Qt::white));
}

TEST(ViewPaint, LoupeFrameOnlyOnVisibleRows)
{
    ViewHarness h(letterPages(4), QSize(800, 900));
    DocumentView& v = h.view();
    h.atPointSize();
    h.answerRenders();
    const QImage plain = shot(v);
    v.setLoupeArea(3, QRectF(10, 10, 100, 100));   // row 3 is far below
    EXPECT_EQ(shot(v), plain);
    v.setLoupeArea(0, QRectF(10, 10, 100, 100));
    const QRectF frame = v.loupeContentRect().translated(v.originOffset());
    EXPECT_EQ(frame, QRectF(v.pageRects().at(0).topLeft() + v.originOffset() + QPointF(10, 10), QSizeF(100, 100)));
    EXPECT_TRUE(near(shot(v).pixelColor(frame.topLeft().toPoint() + QPoint(50, 0)), Theme::kAccent));
    v.setLoupeArea(-1, QRectF());
    EXPECT_EQ(shot(v), plain);
}

TEST(ViewPaint, NoteStaysCentredAboveTheBottom)
{
    ViewHarness h(letterPages(1), QSize(800, 600));
    DocumentView& v = h.view();
    v.showNote(QStringLiteral("Copying text… 0%"), 0);
    QLabel* note = v.noteLabel();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->objectName(), QStringLiteral("ViewNote"));
    EXPECT_TRUE(note->isVisible());
    auto* timer = v.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    const auto placed = [&] {
        const QRect vp = v.viewport()->geometry();
        return note->pos() == QPoint((vp.left() + vp.right()) / 2 - note->width() / 2, vp.bottom() - note->height() - 16);
    };
    EXPECT_TRUE(placed());
    v.resize(500, 400);
    ViewHarness::settle();
    EXPECT_TRUE(placed());

    v.showNote(QStringLiteral("Copied 10 characters"), 2000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 2000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !note->isVisible(); }, 10000));
}

// Taking over another view's turn drops the images of the old one, which would otherwise stay
// cached at an unchanged scale and never be asked for again.
TEST(ViewRender, CopyingAnotherTurnRendersAgain)
{
    ViewHarness h(letterPages(2), QSize(800, 900));
    DocumentView& v = h.view();
    h.atPointSize();
    h.answerRenders();
    ASSERT_NE(v.cachedImage(0), nullptr);
    DocumentView other(&h.engine(), v.docInfo());
    other.setZoom(0.75);
    other.rotateView(1);
    v.copyViewFrom(&other);
    EXPECT_EQ(v.cachedImage(0), nullptr);
    ViewHarness::settle();
    const QList<PdfEngine::Job> jobs = h.requests(v.renderOwner());
    ASSERT_FALSE(jobs.isEmpty());
    EXPECT_EQ(jobs.first().rotation, 1);
}

// The strong focus frame of the style sheet leaves the page view alone: a focus change must not
// shrink its viewport, which would lay the pages out and render them again.
TEST(ViewRender, FocusChangesLeaveTheViewportAlone)
{
    ViewHarness h(letterPages(3), QSize(800, 900));
    DocumentView& v = h.view();
    v.setFit(DocumentView::FitWidth);
    ViewHarness::settle();
    h.answerRenders(Qt::red);
    Theme::apply(*qApp, Theme::Dark, 100, true);
    auto* field = new QLineEdit(&v);
    field->move(10, 10);
    field->show();
    // Shown for real: focus moves only inside an active window.
    v.hide();
    v.setAttribute(Qt::WA_DontShowOnScreen, false);
    v.show();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    ViewHarness::settle();
    const QSize before = v.viewport()->size();
    QSignalSpy zoom(&v, &DocumentView::zoomChanged);
    for (QWidget* focus : {static_cast<QWidget*>(&v), static_cast<QWidget*>(field), static_cast<QWidget*>(&v)}) {
        focus->setFocus();
        ViewHarness::settle();
        EXPECT_EQ(QApplication::focusWidget(), focus);
        EXPECT_EQ(v.viewport()->size(), before);
        EXPECT_TRUE(h.requests(v.renderOwner()).isEmpty()) << "rendered again";
    }
    EXPECT_TRUE(zoom.isEmpty());
    Theme::apply(*qApp, Theme::Dark, 100, false);
}
