/*
 * Checks the pictures PdfEngine makes of PDF pages: page renders, regions, print renders, image
 * buffers and content boxes. The PDF tests build small documents with black marks at known places,
 * then compare sizes, boxes or single pixels, so a shift, a wrong turn or a missing layer shows.
 * Requested renders answer later through Answers, so answers.settle(engine) must run before
 * rendered or regions is read; renderForPrint and contentBox return their results directly. PDF
 * rectangles count y upward from the page bottom while pixels count down from the top, so expected
 * rows are 792 minus the PDF edge.
 */
#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace EngineTest;

namespace {

// The alpha byte is set in both colours because QImage::pixel reports RGB32 pixels as opaque;
// without it no comparison would match.
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

// Letter pages with a black square 72 points wide, one inch from the top-left corner (top-left
// page points 72..144 on both axes).
Fixture::Doc squarePages(int count)
{
    Fixture::Doc doc;
    for (int i = 0; i < count; ++i) {
        Fixture::Page page;
        // PDF y grows upward: the square spans 648 to 720, which on a page 792 points high is 792
        // - 720 = 72 to 792 - 648 = 144 from the top.
        page.content = "0 0 0 rg 72 648 72 72 re f\n";
        doc.pages.append(page);
    }
    return doc;
}

// Opens one document with three pages: 0 and 1 carry the square, 2 is a blank strip. Tests that
// name page 3 or 7 rely on that count.
class EngineRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fixture::Doc doc = squarePages(2);
        // Narrow and very tall, so that scale 2 asks for 200 x 28800 pixels: one side passes 16384
        // while the pixel count stays far below 2^26.
        Fixture::Page tall;
        tall.width = 100;
        tall.height = 14400;
        doc.pages.append(tall);
        path = writeFile(dir, QStringLiteral("render.pdf"), Fixture::build(doc));
        info = engine.open(path, {});
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with an
        // invalid document id.
        ASSERT_GT(info.id, 0) << info.error.toStdString();
    }

    // Members are destroyed in reverse order: answers goes before the engine it is bound to, and
    // the engine before the directory that holds its file.
    QTemporaryDir dir;
    QString path;
    PdfEngine engine;
    Answers answers{engine};
    DocInfo info;
};

TEST_F(EngineRender, PageImageSizes)
{
    struct Case {
        const char* name;
        int page;
        double scale;
        int rotation;       // as requested
        QSize size;
        int reportedRotation;
    };
    // The fourth row asks for 12240 x 15840, about 193.9 million pixels. Both sides are under
    // 16384, so only the area limit acts: the factor is sqrt(67108864 / 193881600), about 0.5883,
    // which gives 7201 x 9319. In the third row 6 & 3 = 2, a half turn, so width and height keep
    // their places. The fifth row keeps its 200 pixel width and loses height alone, so its
    // proportions change.
    const Case cases[] = {
        {"letter at 2", 0, 2.0, 0, QSize(1224, 1584), 0},
        {"letter at 2, a quarter turn", 0, 2.0, 1, QSize(1584, 1224), 1},
        {"rotation keeps its low two bits", 0, 1.0, 6, QSize(612, 792), 2},
        {"over 2^26 pixels shrinks in proportion", 0, 20.0, 0, QSize(7201, 9319), 0},
        {"a side over 16384 is squeezed alone", 2, 2.0, 0, QSize(200, 16384), 0},
        {"scale 0 gives one pixel", 0, 0.0, 0, QSize(1, 1), 0},
    };
    quint64 ticket = 0;
    // Tickets count from 1 in the order of the cases. The check below pairs answer i with case i
    // and ticket i + 1, so it also fails if equal requests are answered out of order.
    for (const Case& c : cases)
        engine.requestRender(info.id, c.page, c.scale, 0, 1, ++ticket, c.rotation);
    answers.settle(engine);
    // Fatal on purpose: the loop uses the answer's index to read cases, and a surplus answer would
    // read past the array.
    ASSERT_EQ(answers.rendered.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < answers.rendered.size(); ++i) {
        const Case& c = cases[i];
        const Answers::Image& got = answers.rendered[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(got.image.size(), c.size);
        EXPECT_EQ(got.image.format(), QImage::Format_RGB32);
        EXPECT_EQ(got.scale, c.scale);   // the requested scale, also when the image was reduced
        EXPECT_EQ(got.rotation, c.reportedRotation);
        EXPECT_EQ(got.ticket, quint64(i + 1));
        EXPECT_EQ(got.docId, info.id);
        EXPECT_EQ(got.page, c.page);
    }
}

TEST_F(EngineRender, PixelsFollowRotation)
{
    engine.requestRender(info.id, 0, 2.0, 0, 1, 1, 0);
    engine.requestRender(info.id, 0, 2.0, 0, 1, 1, 1);
    answers.settle(engine);
    ASSERT_EQ(answers.rendered.size(), 2);
    const QImage& upright = answers.rendered[0].image;
    // At scale 2 the square covers pixels 144 to 288 on both axes, so (200, 200) is inside it and
    // (50, 50) is in the margin.
    EXPECT_EQ(upright.pixel(200, 200), kBlack);
    EXPECT_EQ(upright.pixel(50, 50), kWhite);
    EXPECT_EQ(upright.pixel(1000, 1500), kWhite);
    // A quarter turn clockwise moves the top-left square to the top-right corner.
    const QImage& turned = answers.rendered[1].image;
    // The turned image is 1584 wide, and a row y of the upright page becomes column 1584 - y: rows
    // 144 to 288 land in columns 1296 to 1440, which include 1370. The old place (200, 200) must
    // be white again.
    EXPECT_EQ(turned.pixel(1370, 200), kBlack);
    EXPECT_EQ(turned.pixel(200, 200), kWhite);
}

TEST_F(EngineRender, NoSignalForWhatCannotRender)
{
    engine.requestRender(info.id, 3, 1.0, 0, 1, 1, 0);      // past the end
    engine.requestRender(info.id, -1, 1.0, 0, 1, 2, 0);
    engine.requestRender(info.id + 50, 0, 1.0, 0, 1, 3, 0); // no such document
    engine.requestRegion(info.id, 0, 1.0, 0, QRect(700, 900, 50, 50), 1, 4);   // off the page
    // At scale 30 the page is 612 * 30 = 18360 pixels wide, so clipping to the page cannot bring
    // the 17000 wide rectangle under the limit.
    engine.requestRegion(info.id, 0, 30.0, 0, QRect(0, 0, 17000, 10), 1, 5);   // too wide
    // The region itself is tiny; what rules it out is the page at this scale, 612 * 20000 =
    // 12240000 pixels wide.
    engine.requestRegion(info.id, 0, 20000.0, 0, QRect(0, 0, 10, 10), 1, 6);   // page too large
    engine.requestRegion(info.id, 7, 1.0, 0, QRect(0, 0, 10, 10), 1, 7);
    answers.settle(engine);
    // Settling first matters: the lists would also be empty if the requests had simply not been
    // worked off yet.
    EXPECT_TRUE(answers.rendered.isEmpty());
    EXPECT_TRUE(answers.regions.isEmpty());
}

TEST_F(EngineRender, RegionIsClippedToThePageAndMatchesTheWholePage)
{
    engine.requestRender(info.id, 0, 2.0, 0, 1, 1, 1);
    // Half outside the page on the right; rotated, so the page image is 1584 x 1224.
    engine.requestRegion(info.id, 0, 2.0, 1, QRect(1200, 100, 600, 300), 9, 2);
    answers.settle(engine);
    ASSERT_EQ(answers.rendered.size(), 1);
    ASSERT_EQ(answers.regions.size(), 1);
    const Answers::Image& region = answers.regions[0];
    EXPECT_EQ(region.owner, 9u);
    EXPECT_EQ(region.ticket, 2u);
    // The rectangle reaches to column 1800, but the image ends at 1584, leaving 1584 - 1200 = 384
    // columns. Rows 100 to 400 fit whole, so the height stays 300.
    ASSERT_EQ(region.image.size(), QSize(384, 300));
    const QImage expected = answers.rendered[0].image.copy(QRect(1200, 100, 384, 300));
    EXPECT_EQ(region.image.pixel(170, 100), kBlack);   // page pixel (1370, 200)
    // Compares the whole region with the same cut from the page render, so both paths must agree
    // on offset, rotation and edge pixels.
    EXPECT_EQ(region.image, expected);
}

TEST_F(EngineRender, RegionRunsBeforePageRenders)
{
    {
        // Both requests have to be waiting together for their order to mean anything. The gate's
        // own block ends before settle, so the queue can run by then.
        Gate gate(engine);
        engine.requestRender(info.id, 0, 0.5, 0, 1, 1, 0);
        engine.requestRegion(info.id, 0, 1.0, 0, QRect(0, 0, 10, 10), 1, 1);
    }
    answers.settle(engine);
    // The page render was asked for first, so this order can come only from the region being
    // preferred, not from the order of arrival.
    EXPECT_EQ(answers.sequence, (QStringList{"region", "rendered"}));
}

TEST_F(EngineRender, MergedRequestRendersOnceWithTheFirstTicket)
{
    {
        Gate gate(engine);
        // The first two requests agree in document, page, scale, owner and rotation. They differ
        // in the fourth argument (50 and 5) and in the ticket (10 and 11), and neither difference
        // keeps them apart.
        engine.requestRender(info.id, 1, 1.0, 50, 4, 10, 0);
        engine.requestRender(info.id, 1, 1.0, 5, 4, 11, 0);
        engine.requestRender(info.id, 1, 1.0, 5, 4, 11, 1);   // another rotation: its own job
        // Counted while the gate still holds the jobs: three requests, two jobs.
        EXPECT_EQ(engine.queuedJobs(), 2u);
    }
    answers.settle(engine);
    ASSERT_EQ(answers.rendered.size(), 2);
    // The merged job answers with ticket 10, not 11, so an owner that repeats a request under a
    // newer ticket must expect the older one back.
    EXPECT_EQ(answers.rendered[0].ticket, 10u);
    EXPECT_EQ(answers.rendered[0].rotation, 0);
    EXPECT_EQ(answers.rendered[1].rotation, 1);
}

TEST_F(EngineRender, CloseDropsQueuedRendersOfThatDocument)
{
    {
        Gate gate(engine);
        engine.requestRender(info.id, 0, 1.0, 0, 1, 1, 0);
        engine.requestRender(info.id, 1, 1.0, 0, 1, 1, 0);
        // Closing has to happen inside the gate's block, while both renders are still queued; a
        // render that has already finished does answer after a close, as FinishedRenders below
        // shows.
        engine.close(info.id);
    }
    answers.settle(engine);
    EXPECT_TRUE(answers.rendered.isEmpty());
}

// The worker keeps the images of an owner that asked for them until that owner takes them or
// settles their answers; others' renders, and those of a closed document, are not kept.
TEST_F(EngineRender, FinishedRendersWaitForTheirOwner)
{
    const quint64 keeper = 7;
    const quint64 other = 8;
    engine.keepFinishedRenders(keeper, true);
    engine.requestRender(info.id, 0, 1.0, 0, keeper, 3, 0);
    engine.requestRender(info.id, 1, 1.0, 0, keeper, 3, 0);
    engine.requestRender(info.id, 0, 1.0, 0, other, 3, 0);
    drain(engine);   // the answers wait in the event queue

    // Each row changes one thing in the lookup that would find keeper's page 0 image, so a hit
    // means that field is not compared. The last row asks for ticket 4 or later while the kept
    // image has ticket 3.
    const struct {
        const char* name;
        quint64 owner;
        int docId;
        double scale;
        int rotation;
        quint64 minTicket;
    } misses[] = {
        {"an owner that did not ask", other, info.id, 1.0, 0, 0},
        {"another document", keeper, info.id + 1, 1.0, 0, 0},
        {"another scale", keeper, info.id, 2.0, 0, 0},
        {"another turn", keeper, info.id, 1.0, 1, 0},
        {"an answer from before the owner's reset", keeper, info.id, 1.0, 0, 4},
    };
    for (const auto& m : misses) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(engine.takeFinishedRender(m.owner, m.docId, 0, m.scale, m.rotation, m.minTicket).isNull());
    }
    // Ticket 3 satisfies a minimum of 3, so the bound is inclusive. That the image is still here
    // also shows that the failed lookups above removed nothing.
    const QImage image = engine.takeFinishedRender(keeper, info.id, 0, 1.0, 0, 3);
    ASSERT_EQ(image.size(), QSize(612, 792));
    EXPECT_EQ(image.pixel(100, 100), kBlack);
    EXPECT_TRUE(engine.takeFinishedRender(keeper, info.id, 0, 1.0, 0, 3).isNull()) << "taken twice";
    // The answer of a taken image is to be ignored; any other is the owner's to use.
    EXPECT_FALSE(engine.settleRendered(keeper, info.id, 0, 1.0, 0, 3));
    // The same call now gives true: the mark left by taking the image covers one answer and is
    // used up by the first settleRendered.
    EXPECT_TRUE(engine.settleRendered(keeper, info.id, 0, 1.0, 0, 3));
    // Page 1 was never taken, so its answer is the owner's to use. Settling it also drops the kept
    // image, which the next line checks.
    EXPECT_TRUE(engine.settleRendered(keeper, info.id, 1, 1.0, 0, 3));
    EXPECT_TRUE(engine.takeFinishedRender(keeper, info.id, 1, 1.0, 0, 3).isNull()) << "kept after its answer";

    // An owner that stops keeping, and a document that closes, leave nothing behind.
    engine.requestRender(info.id, 0, 1.0, 0, keeper, 4, 0);
    drain(engine);
    engine.keepFinishedRenders(keeper, false);
    EXPECT_TRUE(engine.takeFinishedRender(keeper, info.id, 0, 1.0, 0, 0).isNull());
    // Keeping is switched on again so that the next miss can be blamed on close alone. Both
    // lookups pass a minimum ticket of 0, which rules out the ticket as the cause.
    engine.keepFinishedRenders(keeper, true);
    engine.requestRender(info.id, 0, 1.0, 0, keeper, 5, 0);
    drain(engine);
    engine.close(info.id);
    EXPECT_TRUE(engine.takeFinishedRender(keeper, info.id, 0, 1.0, 0, 0).isNull());

    answers.settle(engine);
    // Three renders at the start and one before each of the last two lookups. Taking, dropping or
    // closing affects the kept image, not the signal.
    EXPECT_EQ(answers.rendered.size(), 5) << "every render still answers";
}

// Page images of a few MiB and up live in memory of their own, which goes with the last copy of the
// image: each one must read and write whole, detach on a write to a copy, and outlive the image
// it was copied from.
TEST(EnginePageImage, LargeAndSmallImagesBehaveAlike)
{
    // At four bytes a pixel these take about 39 KiB, 7.4 MiB, 2.8 MiB and 2.5 MiB, so small and
    // large buffers both occur, with an odd width and a very wide, flat shape among them.
    const QSize sizes[] = {QSize(100, 100), QSize(1224, 1584), QSize(723, 1001), QSize(16384, 40)};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        QImage image = newPageImage(size);
        ASSERT_EQ(image.size(), size);
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        EXPECT_EQ(image.bytesPerLine(), qsizetype(size.width()) * 4);
        image.fill(kBlack);
        // The last pixel is the end of the buffer, so writing and reading it proves that the
        // memory reaches the full size.
        const QPoint last(size.width() - 1, size.height() - 1);
        image.setPixel(last, kWhite);
        // QImage copies share pixels until one is written. The write to copy must detach it,
        // leaving the black first pixel of image untouched.
        QImage copy = image;
        copy.setPixel(0, 0, kWhite);
        EXPECT_EQ(image.pixel(0, 0), kBlack);
        const QImage shared = image;
        // Drops the original handle while shared still uses the same pixels; freeing the buffer
        // here would break the reads that follow.
        image = QImage();
        EXPECT_EQ(shared.pixel(last), kWhite);
        EXPECT_EQ(shared.pixel(0, 0), kBlack);
        EXPECT_EQ(copy.pixel(last), kWhite);
    }
    // An empty size gives a null image, also when just one side is zero.
    EXPECT_TRUE(newPageImage(QSize()).isNull());
    EXPECT_TRUE(newPageImage(QSize(0, 10)).isNull());
}

TEST(EngineRenderForms, WidgetsAreDrawnWithThePage)
{
    // A text field whose appearance fills its rectangle black.
    Fixture::Doc doc;
    Fixture::Page page;
    // The rectangle covers x 100 to 200 and, from the top, y 792 - 700 = 92 to 792 - 600 = 192.
    // Its appearance is entry 0 of doc.streams.
    page.annots = {"<< /Subtype /Widget /FT /Tx /T (name) /Rect [100 600 200 700] /F 4 "
                   "/AP << /N {{stream:0}} >> >>"};
    doc.pages.append(page);
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 0 rg 0 0 100 100 re f"}};
    QTemporaryDir dir;
    PdfEngine engine;
    Answers answers(engine);
    const DocInfo info = engine.open(writeFile(dir, QStringLiteral("form.pdf"), Fixture::build(doc)), {});
    ASSERT_GT(info.id, 0);
    engine.requestRender(info.id, 0, 1.0, 0, 1, 1, 0);
    engine.requestRegion(info.id, 0, 1.0, 0, QRect(100, 50, 200, 200), 1, 1);
    answers.settle(engine);
    ASSERT_EQ(answers.rendered.size(), 1);
    ASSERT_EQ(answers.regions.size(), 1);
    // Top-left page points (150, 142) lie inside the widget.
    EXPECT_EQ(answers.rendered[0].image.pixel(150, 142), kBlack);
    EXPECT_EQ(answers.rendered[0].image.pixel(50, 142), kWhite);
    // The region starts at (100, 50), so its pixel (50, 92) is page pixel (150, 142), the point
    // checked in the whole page above.
    EXPECT_EQ(answers.regions[0].image.pixel(50, 92), kBlack);
}

} // namespace

namespace {

// Areas of the print fixture, in top-left points: each mark fills one 50-point square.
struct PrintMarks {
    QPoint content{75, 75};       // drawn by the page content
    QPoint comment{175, 75};      // a Square annotation
    QPoint hiddenComment{275, 75};// a Square annotation that is hidden already
    QPoint stamp{375, 75};        // a Stamp annotation
    QPoint widget{475, 75};       // a form widget
};

// Builds a 50-point annotation whose top lies 792 - 742 = 50 points down, so its centre is at
// (left + 25, 75), the points of PrintMarks. In PDF annotation flags 4 means print and 2 hidden,
// hence 6 for the hidden comment. A Widget also gets a field type and name, which make it a form
// field.
QByteArray markAnnot(const char* subtype, int left, int flags)
{
    return "<< /Subtype /" + QByteArray(subtype) + " /Rect [" + QByteArray::number(left) + " 692 "
           + QByteArray::number(left + 50) + " 742] /F " + QByteArray::number(flags)
           + " /AP << /N {{stream:0}} >>" + (qstrcmp(subtype, "Widget") == 0 ? " /FT /Tx /T (f)" : "")
           + " >>";
}

TEST(EngineRenderForPrint, ModesDrawWhatTheyPromiseAndLeaveFlagsAlone)
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.content = "0 0 0 rg 50 692 50 50 re f\n";
    page.annots = {markAnnot("Square", 150, 4), markAnnot("Square", 250, 6), markAnnot("Stamp", 350, 4),
                   markAnnot("Widget", 450, 4)};
    doc.pages.append(page);
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "0 0 0 rg 0 0 50 50 re f"}};
    QTemporaryDir dir;
    PdfEngine engine;
    const DocInfo info = engine.open(writeFile(dir, QStringLiteral("print.pdf"), Fixture::build(doc)), {});
    ASSERT_GT(info.id, 0);

    struct Case {
        const char* name;
        bool annotations, stampsOnly, forms, formsOnly;
        bool content, comment, stamp, widget;
    };
    // The first four flags go to renderForPrint, the last four say which marks must be black.
    // stampsOnly narrows annotations rather than replacing it, so the third row sets both.
    const Case cases[] = {
        {"document and markups", true, false, true, false, true, true, true, true},
        {"document", false, false, true, false, true, false, false, true},
        {"document and stamps", true, true, true, false, true, false, true, true},
        {"form fields only", false, false, true, true, false, false, false, true},
        // After the stamps-only render every comment has its own flags again.
        {"document and markups again", true, false, true, false, true, true, true, true},
    };
    const PrintMarks at;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = engine.renderForPrint(info.id, 0, 1.0, c.annotations, c.stampsOnly, c.forms, c.formsOnly);
        ASSERT_EQ(image.size(), QSize(612, 792));
        EXPECT_EQ(image.pixel(at.content) == kBlack, c.content);
        EXPECT_EQ(image.pixel(at.comment) == kBlack, c.comment);
        EXPECT_EQ(image.pixel(at.stamp) == kBlack, c.stamp);
        EXPECT_EQ(image.pixel(at.widget) == kBlack, c.widget);
        // The hidden annotation must stay away in every mode, also after the stamps-only render:
        // flags are put back as they were, not simply cleared.
        EXPECT_EQ(image.pixel(at.hiddenComment), kWhite);
        // A spot without marks, to show that the paper is white even when the page content is left
        // out.
        EXPECT_EQ(image.pixel(575, 400), kWhite);
    }
    EXPECT_TRUE(engine.renderForPrint(info.id, 1, 1.0, true, false, true, false).isNull());
    EXPECT_TRUE(engine.renderForPrint(info.id + 1, 0, 1.0, true, false, true, false).isNull());
}

TEST(EngineContentBox, ContentClippedToThePageOrTheWholePage)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page{});                        // empty
    Fixture::Page half;
    half.content = "0 0 0 rg -50 700 100 50 re f\n";          // half off the left edge
    doc.pages.append(half);
    Fixture::Page two;
    two.content = "0 0 0 rg 100 600 10 10 re f 300 200 20 30 re f\n";
    doc.pages.append(two);
    Fixture::Page outside;
    outside.content = "0 0 0 rg 700 100 50 50 re f\n";        // wholly off the page
    doc.pages.append(outside);
    QTemporaryDir dir;
    PdfEngine engine;
    const DocInfo info = engine.open(writeFile(dir, QStringLiteral("box.pdf"), Fixture::build(doc)), {});
    ASSERT_GT(info.id, 0);
    const QRectF page(0, 0, 612, 792);
    EXPECT_EQ(engine.contentBox(info.id, 0), page);
    // The rectangle runs from x -50 to 50 and is cut at 0, leaving a width of 50. Its top is 792 -
    // 750 = 42.
    EXPECT_EQ(engine.contentBox(info.id, 1), QRectF(0, 42, 50, 50));
    // One box around both marks: x from 100 to 320, y from 792 - 610 = 182 to 792 - 200 = 592, so
    // 220 wide and 410 high.
    EXPECT_EQ(engine.contentBox(info.id, 2), QRectF(100, 182, 220, 410));
    EXPECT_EQ(engine.contentBox(info.id, 3), page);
    // A missing page or document gives a null rectangle, which callers can tell from an empty
    // page, whose box is the whole page.
    EXPECT_EQ(engine.contentBox(info.id, 4), QRectF());
    EXPECT_EQ(engine.contentBox(info.id + 1, 0), QRectF());
}

} // namespace
