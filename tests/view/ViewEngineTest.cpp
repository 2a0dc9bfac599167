#include "ViewHarness.h"

#include "FixtureBuilder.h"
#include "ImageBudget.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// The view over real documents that the engine opens, renders, reads and searches.

namespace {

const QString kFox = QStringLiteral("The quick brown fox jumps over the lazy dog.");

// Six pages of lines, one of them landscape and one turned by its /Rotate.
Fixture::Doc sampleDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(6);
    for (int i = 0; i < doc.pages.size(); ++i) {
        Fixture::Page& page = doc.pages[i];
        for (int line = 0; line < 12; ++line)
            page.texts.append({.x = 72, .y = 660.0 - line * 20, .text = line % 3 == 0 ? kFox : QStringLiteral("Lorem ipsum dolor sit amet, line %1.").arg(line), .size = 12});
    }
    doc.pages[2].width = 792;
    doc.pages[2].height = 612;
    for (Fixture::Text& text : doc.pages[2].texts)
        text.y -= 180;   // within the lower page
    doc.pages[4].rotate = 90;
    return doc;
}

struct Opened {
    explicit Opened(const Fixture::Doc& doc, QSize viewport = QSize(1000, 800))
    {
        QString error;
        const QString path = dir.filePath(QStringLiteral("doc.pdf"));
        EXPECT_TRUE(Fixture::write(doc, path, &error)) << error.toStdString();
        info = engine.open(path, QByteArray());
        EXPECT_NE(info.id, 0) << info.error.toStdString();
        view = std::make_unique<DocumentView>(&engine, info);
        view->resize(viewport);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->show();
        ViewHarness::settle();
    }
    ~Opened()
    {
        view.reset();
        engine.close(info.id);
    }

    // Every page on screen has its image at the present scale.
    bool rendered() { return waitUntilRendered(*view); }

    // Answers already under way have arrived and the view asked nothing more in reply: a round in
    // which the queue stays empty and no image comes. False when it never gets there.
    bool quiet()
    {
        for (int round = 0; round < 100; ++round) {
            QSignalSpy pages(&engine, &PdfEngine::rendered);
            QSignalSpy parts(&engine, &PdfEngine::regionRendered);
            if (!QTest::qWaitFor([&] { return engine.queuedJobs() == 0; }, 30000))
                return false;
            engine.call([] { return 0; });   // the running job has ended
            QTest::qWait(200);                // its answer, and a request the view may post late
            if (pages.isEmpty() && parts.isEmpty() && engine.queuedJobs() == 0)
                return true;
        }
        return false;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    DocInfo info;
    std::unique_ptr<DocumentView> view;
};

// Dark pixels: text was drawn.
int inkIn(const QImage& image, const QRect& area)
{
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            ink += qGray(image.pixel(x, y)) < 100;
    return ink;
}

void save(DocumentView& v, const QString& name)
{
    const QString folder = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(v.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

// Pictures of the view for a person to look at, kept in the build tree: every layout, a zoom,
// a selection and find hits.
TEST(ViewEngine, Screenshots)
{
    Opened o(sampleDoc());
    DocumentView& v = *o.view;
    const struct {
        const char* name;
        DocumentView::Layout layout;
        DocumentView::Fit fit;
        bool cover;
    } layouts[] = {
        {"single-scrolling-fit-width", DocumentView::SingleScrolling, DocumentView::FitWidth, false},
        {"single-page-fit-page", DocumentView::SinglePage, DocumentView::FitPage, false},
        {"two-pages-fit-page", DocumentView::TwoPages, DocumentView::FitPage, false},
        {"two-scrolling-cover-fit-width", DocumentView::TwoScrolling, DocumentView::FitWidth, true},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        v.setLayout(l.layout);
        v.setCoverPage(l.cover);
        v.setFit(l.fit);
        v.goToPage(2);
        ASSERT_TRUE(o.rendered());
        const QImage shot = v.viewport()->grab().toImage();
        const QRect page = v.pageRects().at(v.currentPage()).translated(v.originOffset()).toRect() & shot.rect();
        EXPECT_GT(inkIn(shot, page), 50);
        save(v, QString::fromLatin1(l.name));
    }

    v.setLayout(DocumentView::SingleScrolling);
    v.setCoverPage(false);
    v.setZoom(2.0);
    v.goToPage(0);
    ASSERT_TRUE(o.rendered());
    save(v, QStringLiteral("zoom-200"));

    v.setFit(DocumentView::FitWidth);
    v.goToPage(0);
    ASSERT_TRUE(o.rendered());
    // Drag from "quick" on the first fox line to the middle of the fourth line below.
    const QTransform t = v.pageTransform(0);
    const auto onPage = [&](double x, double y) { return (t.map(QPointF(x, y)) + v.originOffset()).toPoint(); };
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, onPage(97, 792 - 660 - 4));
    QTest::mouseMove(v.viewport(), onPage(200, 792 - 600 - 4));
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, onPage(200, 792 - 600 - 4));
    ASSERT_TRUE(v.hasSelection());
    EXPECT_TRUE(v.selectedText().startsWith(QStringLiteral("quick brown fox"))) << v.selectedText().toStdString();
    EXPECT_EQ(v.selectionLines().value(0).size(), 4);
    save(v, QStringLiteral("selection"));

    QSignalSpy progress(&v, &DocumentView::findProgress);
    v.startFind(QStringLiteral("fox"), false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !progress.isEmpty() && progress.last().at(2).toBool(); }, 30000));
    EXPECT_EQ(progress.last().at(1).toInt(), 6 * 4);
    EXPECT_EQ(v.currentMatch(), std::make_pair(0, 0));
    v.findNext();
    v.findNext();
    EXPECT_EQ(v.currentMatch(), std::make_pair(0, 2));
    ASSERT_TRUE(o.rendered());
    save(v, QStringLiteral("find-hits"));
}

// A page with more hits than the engine lists says that its total is a floor.
TEST(ViewEngine, FindSaysWhenAPageHadMoreHitsThanListed)
{
    Fixture::Doc doc;
    Fixture::Page page;
    for (int line = 0; line < 60; ++line)
        page.texts.append({.x = 10, .y = 780.0 - line * 12, .text = QString(200, QLatin1Char('a')), .size = 2});
    doc.pages = {page};
    Opened o(doc);
    DocumentView& v = *o.view;
    QSignalSpy progress(&v, &DocumentView::findProgress);
    v.startFind(QStringLiteral("a"), false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !progress.isEmpty() && progress.last().at(2).toBool(); }, 30000));
    EXPECT_EQ(progress.last().at(1).toInt(), 10000);
    EXPECT_TRUE(progress.last().at(3).toBool());
    EXPECT_EQ(progress.last().at(4).toInt(), -1);
}

// Fit visible content: the zoom makes the content box as wide as the room, starting 16 pixels
// from the left edge.
TEST(ViewEngine, FitVisibleContent)
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts.append({.x = 200, .y = 500, .text = QStringLiteral("narrow block of text"), .size = 12});
    doc.pages = {page, page};
    Opened o(doc);
    DocumentView& v = *o.view;
    v.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QRectF box = o.engine.contentBox(o.info.id, 0);
    ASSERT_FALSE(box.isEmpty());
    v.setFit(DocumentView::FitVisible);
    EXPECT_NEAR(v.zoom(), (1000 - 32) / box.width() * 0.75, 1e-6);
    const QPointF left = v.pageTransform(0).map(box.topLeft()) + v.originOffset();
    EXPECT_NEAR(left.x(), 16, 1);
    EXPECT_EQ(v.visibleBox(0), box);
}

// A copy over many unread pages gathers their texts from the engine in the background.
TEST(ViewEngine, LargeCopyCompletes)
{
    Opened o(Fixture::numberedPages(40));
    DocumentView& v = *o.view;
    v.selectAll();
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(v.copySelection());
    EXPECT_TRUE(v.copying());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.copying(); }, 60000));
    const QString copied = QGuiApplication::clipboard()->text();
    // The text layer's CR LF line ends are copied as line feeds.
    EXPECT_FALSE(copied.contains(QLatin1Char('\r')));
    const QStringList pages = copied.split(QLatin1Char('\n'));
    ASSERT_EQ(pages.size(), 40);
    EXPECT_EQ(pages.first().trimmed(), QStringLiteral("Page 1"));
    EXPECT_EQ(pages.last().trimmed(), QStringLiteral("Page 40"));
    EXPECT_EQ(v.pageTextForReading(6).trimmed(), QStringLiteral("Page 7"));
}

// Lines of a page's text layer end in CR LF; the clipboard gets line feeds only.
TEST(ViewEngine, CopiedLinesEndInLineFeeds)
{
    Fixture::Doc doc;
    for (int i = 0; i < 2; ++i) {
        Fixture::Page page;
        page.texts = {{72, 720, QStringLiteral("First line %1").arg(i + 1), 12},
                      {72, 700, QStringLiteral("Second line %1").arg(i + 1), 12}};
        doc.pages.append(page);
    }
    Opened o(doc);
    DocumentView& v = *o.view;
    v.selectAll();
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(v.copySelection());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.copying(); }, 20000));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_FALSE(copied.contains(QLatin1Char('\r'))) << copied.toStdString();
    EXPECT_EQ(copied.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({"First line 1", "Second line 1", "First line 2", "Second line 2"}))
        << copied.toStdString();
}

TEST(ViewEngine, DoubleClickSelectsARealWord)
{
    Opened o(sampleDoc());
    DocumentView& v = *o.view;
    v.setFit(DocumentView::FitWidth);
    v.goToPage(0);
    const QTransform t = v.pageTransform(0);
    // "quick" starts near 72 + width of "The " at 12 points.
    const QPoint at = (t.map(QPointF(105, 792 - 660 - 4)) + v.originOffset()).toPoint();
    QTest::mouseDClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(v.selectedText(), QStringLiteral("quick"));
}

// A page image the worker finished before the view's paint is drawn in that paint, before its
// answer arrives; one the view has since refused (its page changed, the view turned or zoomed) or
// whose document closed is never drawn.
TEST(ViewEngine, FinishedImageIsPaintedByThePaintThatWantsIt)
{
    const struct {
        const char* name;
        std::function<void(DocumentView&, PdfEngine&, int docId)> change;
        bool painted;
        bool viewTold;
    } cases[] = {
        {"nothing changed", [](DocumentView&, PdfEngine&, int) {}, true, true},
        {"the page changed", [](DocumentView& v, PdfEngine&, int) { v.pagesChanged({0}); }, false, true},
        {"the view turned", [](DocumentView& v, PdfEngine&, int) { v.rotateView(1); }, false, true},
        {"the view zoomed", [](DocumentView& v, PdfEngine&, int) { v.setZoom(v.zoom() * 1.25); }, false, true},
        {"the document closed", [](DocumentView&, PdfEngine& e, int docId) { e.close(docId); }, false, false},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.pdf"));
    ASSERT_TRUE(Fixture::write(sampleDoc(), path));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfEngine engine;
        const DocInfo info = engine.open(path, QByteArray());
        ASSERT_NE(info.id, 0);
        // The view's first pass is queued while the worker is held; released, the worker renders
        // page 1 while this thread runs no events, so its answer waits in the queue.
        auto gate = std::make_optional<EngineTest::Gate>(engine);
        DocumentView v(&engine, info);
        v.resize(1000, 800);
        v.setAttribute(Qt::WA_DontShowOnScreen);
        v.show();
        ViewHarness::settle();
        ASSERT_TRUE(engine.queuedJobs() > 0);
        QSemaphore firstPage;
        const QMetaObject::Connection watch = QObject::connect(
            &engine, &PdfEngine::rendered, &engine,
            [&firstPage](int, int page) {
                if (page == 0)
                    firstPage.release();
            },
            Qt::DirectConnection);
        gate.reset();
        const bool finished = firstPage.tryAcquire(1, 30000);
        QObject::disconnect(watch);
        ASSERT_TRUE(finished);
        ASSERT_EQ(v.cachedImage(0), nullptr) << "the answer came already";
        c.change(v, engine, info.id);

        const QImage shot = v.viewport()->grab().toImage();
        const QRect page0 = v.pageRects().at(0).translated(v.originOffset()).toAlignedRect() & shot.rect();
        if (c.painted) {
            EXPECT_GT(inkIn(shot, page0), 50);
            ASSERT_NE(v.cachedImage(0), nullptr);
            EXPECT_EQ(v.cachedImage(0)->scale, v.renderScale());
        } else {
            EXPECT_EQ(inkIn(shot, page0), 0);
            EXPECT_EQ(v.cachedImage(0), nullptr);
        }
        // The answer itself, when it comes, changes nothing of that (the worker held, so that no
        // later pass answers meanwhile). The view is not told of a close: its window goes with it.
        gate.emplace(engine);
        ViewHarness::settle();
        if (c.viewTold) {
            EXPECT_EQ(v.cachedImage(0) != nullptr, c.painted);
        }
    }
}

// Once the pages on screen have their images, an idle view asks for nothing more: at a zoom
// where a whole page image no longer pays (the view shows parts of pages), and where the image
// budget cannot hold the rows rendered ahead of the screen.
TEST(ViewEngine, IdleViewStopsRendering)
{
    const struct {
        const char* name;
        DocumentView::Layout layout;
        double zoom;
        qint64 budget;
    } cases[] = {
        {"one page a row at 1000 percent", DocumentView::SingleScrolling, 10.0, ImageBudget::kDefaultBytes},
        {"two pages a row at 1000 percent", DocumentView::TwoScrolling, 10.0, ImageBudget::kDefaultBytes},
        {"one page a row, a budget for the screen alone", DocumentView::SingleScrolling, 1.5, 20 << 20},
        {"two pages a row, a budget for the screen alone", DocumentView::TwoScrolling, 1.0, 18 << 20},
    };
    Fixture::Doc doc = Fixture::numberedPages(6);
    for (Fixture::Page& page : doc.pages)
        page.texts.append({.x = 72, .y = 700, .text = kFox, .size = 12});
    Opened o(doc, QSize(900, 700));
    DocumentView& v = *o.view;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBudget::shared().setLimit(c.budget);
        v.setLayout(c.layout);
        v.setZoom(c.zoom);
        // A corner where pages meet in the middle of the screen.
        const QRectF second = v.pageRects().at(c.layout == DocumentView::TwoScrolling ? 3 : 1);
        v.horizontalScrollBar()->setValue(int(second.left()) - v.viewport()->width() / 2);
        v.verticalScrollBar()->setValue(int(second.top()) - v.viewport()->height() / 2);
        ASSERT_TRUE(o.rendered());
        ASSERT_TRUE(o.quiet());

        QSignalSpy pages(&o.engine, &PdfEngine::rendered);
        QSignalSpy parts(&o.engine, &PdfEngine::regionRendered);
        for (int i = 0; i < 20; ++i) {
            v.viewport()->repaint();
            QTest::qWait(50);
        }
        EXPECT_EQ(pages.size() + parts.size(), 0);
        EXPECT_LE(ImageBudget::shared().used(), c.budget);
        EXPECT_TRUE(o.rendered());
        // Pages on screen show their images: ink where the pages meet, white paper around it.
        const QImage shot = v.viewport()->grab().toImage();
        int white = 0;
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7)
                white += shot.pixel(x, y) == qRgb(255, 255, 255);
        EXPECT_GT(white, 100);
        if (c.zoom == 10.0) {
            EXPECT_LE(ImageBudget::shared().used(), qint64(64) << 20) << "memory follows the zoom";
        }
    }
    ImageBudget::shared().setLimit(ImageBudget::kDefaultBytes);
    save(v, QStringLiteral("idle-at-high-zoom"));
}
