// The bound of a page run: an annotation's appearance counts with the page's content, a run
// stopped part way through a single text operator (a TJ of millions of letters) ends soon after
// the stop, having shown a small part of them, and a single draw that would paint for minutes is
// left out.

#include "ContentWork.h"
#include "HostileFixtures.h"
#include "LayerSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include <functional>
#include <thread>

using namespace LayerTest;

namespace {

unsigned long long contentDecoded()
{
    unsigned long long bytes = 0;
    FPDF_GetContentWork(&bytes, nullptr);
    return bytes;
}

// An appearance that inflates past the bound is not run: the page's own content is drawn, the
// appearance's square is not, and the run decoded no more than the bound.
TEST(RunBudget, AnAppearancePastTheBoundIsNotRun)
{
    Loaded loaded = load(Fixture::appearanceBomb(300));
    ASSERT_TRUE(loaded);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    const unsigned long long before = contentDecoded();
    const QImage image = render(page.get(), 300, 300, 0, FPDF_ANNOT);
    EXPECT_LE(contentDecoded() - before, 256ULL << 20);
    EXPECT_EQ(rgb(image, 100, 200), 0xFF0000u);
    EXPECT_EQ(rgb(image, 200, 100), 0xFFFFFFu);
}

// A stop ends a run part way; a text read so is told from one cut by the bound on glyphs, which
// the whole run of this page reaches.
TEST(RunBudget, AStopEndsAHugeTextShowPartWay)
{
    Loaded loaded = load(Fixture::hugeTextShow(4 << 20));
    ASSERT_TRUE(loaded);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    struct Read {
        bool cut = false;
        bool stopped = false;
    } read;
    struct Case {
        const char* what;
        std::function<void()> run;
        bool readsText;
    };
    const Case cases[] = {
        {"drawing", [&page] { render(page.get(), 300, 300); }, false},
        {"reading the text",
         [&page, &read] {
             FPDF_TEXTPAGE text = FPDFText_LoadPage(page.get());
             read = {FPDFText_IsCut(text) != 0, FPDFText_IsStopped(text) != 0};
             FPDFText_ClosePage(text);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned long long before = Fixture::glyphsShown();
        c.run();
        const unsigned long long whole = Fixture::glyphsShown() - before;
        ASSERT_GE(whole, 1000000ULL);
        EXPECT_EQ(read.cut, c.readsText);
        EXPECT_FALSE(read.stopped);

        const unsigned long long start = Fixture::glyphsShown();
        std::thread runner(c.run);
        while (Fixture::glyphsShown() == start)
            std::this_thread::yield();
        FPDF_StopPageRuns();
        runner.join();
        FPDF_ResumePageRuns();
        EXPECT_LT(Fixture::glyphsShown() - start, whole / 2);
        EXPECT_EQ(read.cut, c.readsText);
        EXPECT_EQ(read.stopped, c.readsText);
    }
}

// A mesh of millions of patches or vertices, or a pattern of millions of cells a side, is left out
// with the rest of the page drawn around it; the same draw of a sensible size is painted.
TEST(RunBudget, ADrawPastTheBoundIsLeftOut)
{
    struct Case {
        const char* what;
        Fixture::HeavyDraw draw;
        int heavy;
        int sensible;
        int kind;   // what the page says it left out
    };
    const Case cases[] = {
        {"Coons patches", Fixture::HeavyDraw::CoonsPatches, 5000000, 100, FPDF_LEFTOUT_SHADING},
        {"free-form vertices", Fixture::HeavyDraw::FreeFormVertices, 6000000, 300, FPDF_LEFTOUT_SHADING},
        {"tiny tile step", Fixture::HeavyDraw::TinyTileStep, 1, 1000, FPDF_LEFTOUT_PATTERN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool heavy : {true, false}) {
            Loaded loaded = load(Fixture::heavyDraw(c.draw, heavy ? c.heavy : c.sensible));
            ASSERT_TRUE(loaded);
            PagePtr page(FPDF_LoadPage(loaded.get(), 0));
            ASSERT_TRUE(page);
            const unsigned long long before = FPDF_GetDrawsLeftOut();
            const QImage image = render(page.get(), 300, 300);
            EXPECT_EQ(FPDF_GetDrawsLeftOut() - before, heavy ? 1u : 0u);
            for (int kind = 0; kind < FPDF_LEFTOUT_KINDS; ++kind)
                EXPECT_EQ(FPDF_GetPageLeftOut(page.get(), kind), heavy && kind == c.kind ? 1u : 0u) << kind;
            EXPECT_EQ(rgb(image, 100, 200), 0xFF0000u);
            EXPECT_EQ(rgb(image, 200, 100), 0x0000FFu);
            EXPECT_EQ(rgb(image, 225, 250) == 0xFFFFFFu, heavy);
        }
    }
}

// A picture whose declared size no reader affords, or that has none, is left out and counted by
// its kind, and the page goes on to draw what follows it; a content longer than is read counts as
// cut, what follows the cut not drawn.
TEST(RunBudget, APictureOrContentLeftOutIsCountedByItsKind)
{
    struct Case {
        const char* what;
        QByteArray pdf;
        int kind;
        bool restDrawn;
    };
    const Case cases[] = {
        {"JPEG frame 60000 x 60000", Fixture::hugePicture(Fixture::HugePicture::JpegFrame), FPDF_LEFTOUT_LARGE_PICTURE,
         true},
        {"progressive JPEG frame 30000 x 30000", Fixture::hugePicture(Fixture::HugePicture::ProgressiveJpegFrame),
         FPDF_LEFTOUT_LARGE_PICTURE, true},
        {"JBIG2 100000 x 100000", Fixture::hugePicture(Fixture::HugePicture::Jbig2), FPDF_LEFTOUT_LARGE_PICTURE, true},
        {"CCITT mask 100000 x 100000", Fixture::hugePicture(Fixture::HugePicture::CcittMask),
         FPDF_LEFTOUT_LARGE_PICTURE, true},
        {"width 0", Fixture::hugePicture(Fixture::HugePicture::NoWidth), FPDF_LEFTOUT_UNREADABLE_PICTURE, true},
        {"content of 300 MiB", Fixture::flateBomb(300), FPDF_LEFTOUT_CONTENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded = load(c.pdf);
        ASSERT_TRUE(loaded);
        PagePtr page(FPDF_LoadPage(loaded.get(), 0));
        ASSERT_TRUE(page);
        const QImage image = render(page.get(), 300, 300);
        for (int kind = 0; kind < FPDF_LEFTOUT_KINDS; ++kind)
            EXPECT_EQ(FPDF_GetPageLeftOut(page.get(), kind), kind == c.kind ? 1u : 0u) << kind;
        EXPECT_EQ(rgb(image, 100, 200), 0xFF0000u);
        EXPECT_EQ(rgb(image, 200, 100), c.restDrawn ? 0x0000FFu : 0xFFFFFFu);
    }
}

// A mesh of patches that each cover the whole shaded area, costly enough that one paint of it takes
// MuPDF a second or more, painted sixty times over (two fit the draw bound, the rest are left out). It is
// painted as MuPDF's own drawing of the page paints it (mutool draw, within a step of colour), and
// a stop while it paints ends the run soon after: the mesh is painted a part at a time, with a
// look at the stop between parts.
TEST(RunBudget, ACostlyMeshIsPaintedAsMuPdfPaintsItAndAStopEndsItSoon)
{
    const QByteArray pdf = Fixture::heavyDraw(Fixture::HeavyDraw::CoonsPatches, 3000, 60);
    Loaded loaded = load(pdf);
    ASSERT_TRUE(loaded);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    const unsigned long long before = FPDF_GetDrawsLeftOut();
    const QImage image = render(page.get(), 600, 600).convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(FPDF_GetDrawsLeftOut() - before, 1u);
    EXPECT_EQ(rgb(image, 200, 400), 0xFF0000u);
    EXPECT_EQ(rgb(image, 400, 200), 0x0000FFu);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // MuPDF's drawing of the mesh painted once: the sixty paints of one opaque mesh show as one.
    const QByteArray once = Fixture::heavyDraw(Fixture::HeavyDraw::CoonsPatches, 3000);
    const QString path = dir.filePath(QStringLiteral("mesh.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(once) == once.size());
    file.close();
    const QString drawn = dir.filePath(QStringLiteral("mesh.png"));
    QProcess mutool;
    mutool.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                             QStringLiteral("144"), QStringLiteral("-o"), drawn, path});
    ASSERT_TRUE(mutool.waitForFinished(300000) && mutool.exitCode() == 0);
    const QImage reference = QImage(drawn).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.size(), image.size());
    // The shaded area, 160,10 to 290,140 in points from the bottom left, less two pixels at its
    // edges.
    int worst = 0;
    for (int y = 322; y < 578; ++y) {
        for (int x = 322; x < 578; ++x) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    }
    EXPECT_LE(worst, 2);

    // One paint of a larger mesh, most of its run's time: stopped well into it.
    Loaded single = load(Fixture::heavyDraw(Fixture::HeavyDraw::CoonsPatches, 5000));
    ASSERT_TRUE(single);
    PagePtr painted(FPDF_LoadPage(single.get(), 0));
    ASSERT_TRUE(painted);
    QElapsedTimer whole;
    whole.start();
    render(painted.get(), 600, 600);
    const qint64 wholeMs = whole.elapsed();
    std::atomic<bool> done = false;
    std::thread runner([&] {
        render(painted.get(), 600, 600);
        done = true;
    });
    // Well into the run, where the meshes paint.
    std::this_thread::sleep_for(std::chrono::milliseconds(wholeMs * 6 / 10));
    QElapsedTimer clock;
    clock.start();
    FPDF_StopPageRuns();
    while (!done && clock.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const qint64 stopped = clock.elapsed();
    runner.join();
    FPDF_ResumePageRuns();
    EXPECT_LT(stopped, 250) << "the run went on " << stopped << " ms after the stop, of " << wholeMs << " ms";
}

} // namespace
