// Pages: displayed sizes, boxes and the page <-> device mapping.

#include "FixtureBuilder.h"
#include "LayerSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace LayerTest;

// Builds one page per case, so that page i belongs to cases[i], and checks that the size read by
// index without loading agrees with the size of the loaded page.
TEST(Pages, SizesFollowTheBoxesAndRotation)
{
    struct Case {
        const char* name;
        Fixture::Page page;
        float width;
        float height;
        // Whether the page's box can be read back, which is separate from the size: a page without
        // a media box still has a size.
        bool hasMediaBox;
        bool hasCropBox;
    };
    auto page = [](double w, double h) {
        Fixture::Page p;
        p.width = w;
        p.height = h;
        return p;
    };
    Fixture::Page cropped = page(300, 400);
    // QRectF takes x, y, width and height, so this box runs from (10, 20) to (110, 220) in page
    // space.
    cropped.cropBox = QRectF(10, 20, 100, 200);
    Fixture::Page turned90 = page(300, 400);
    turned90.rotate = 90;
    Fixture::Page turned180 = page(300, 400);
    turned180.rotate = 180;
    // Copied from `cropped`, so the 100 by 200 crop box is what gets turned, giving 200 by 100.
    Fixture::Page turned270 = cropped;
    turned270.rotate = 270;
    Fixture::Page noBox = page(300, 400);
    // The 300 by 400 given above must then have no effect: the page falls back to letter size, 612
    // by 792.
    noBox.mediaBox = false;
    Fixture::Page cropOutside = page(300, 400);
    // This box shares no area with the media box, so the size stays that of the media box, yet the
    // crop box itself can still be read.
    cropOutside.cropBox = QRectF(1000, 1000, 50, 50);
    Fixture::Page cropOverlapping = page(300, 400);
    // Spans x 200 to 400 and y -100 to 200. Cut to the media box, x 200 to 300 and y 0 to 200
    // remain, hence 100 by 200.
    cropOverlapping.cropBox = QRectF(200, -100, 200, 300);

    const Case cases[] = {
        {"media box only", page(300, 400), 300, 400, true, false},
        {"crop box", cropped, 100, 200, true, true},
        {"rotate 90", turned90, 400, 300, true, false},
        {"rotate 180", turned180, 300, 400, true, false},
        {"rotate 270 with crop box", turned270, 200, 100, true, true},
        {"no media box", noBox, 612, 792, false, false},
        {"crop box outside the media box", cropOutside, 300, 400, true, true},
        {"crop box partly outside", cropOverlapping, 100, 200, true, true},
    };
    Fixture::Doc doc;
    for (const Case& c : cases)
        doc.pages.append(c.page);
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(FPDF_GetPageCount(loaded.get()), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        FS_SIZEF size{};
        ASSERT_TRUE(FPDF_GetPageSizeByIndexF(loaded.get(), i, &size));
        EXPECT_FLOAT_EQ(size.width, c.width);
        EXPECT_FLOAT_EQ(size.height, c.height);
        PagePtr p(FPDF_LoadPage(loaded.get(), i));
        ASSERT_TRUE(p);
        EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(p.get()), c.width);
        EXPECT_FLOAT_EQ(FPDF_GetPageHeightF(p.get()), c.height);
        // The engine counts rotation in quarter turns, the fixture in degrees.
        EXPECT_EQ(FPDFPage_GetRotation(p.get()), c.page.rotate / 90);
        float l, b, r, t;
        EXPECT_EQ(bool(FPDFPage_GetMediaBox(p.get(), &l, &b, &r, &t)), c.hasMediaBox);
        EXPECT_EQ(bool(FPDFPage_GetCropBox(p.get(), &l, &b, &r, &t)), c.hasCropBox);
    }
    FS_SIZEF size;
    // The index equal to the page count and a negative index must both fail, for the size lookup
    // and for loading alike.
    EXPECT_FALSE(FPDF_GetPageSizeByIndexF(loaded.get(), int(std::size(cases)), &size));
    EXPECT_FALSE(FPDF_GetPageSizeByIndexF(loaded.get(), -1, &size));
    EXPECT_EQ(FPDF_LoadPage(loaded.get(), int(std::size(cases))), nullptr);
    EXPECT_EQ(FPDF_LoadPage(loaded.get(), -1), nullptr);
}

TEST(Pages, HandlesOfOnePageAreIndependent)
{
    Loaded loaded = load(Fixture::build(Fixture::numberedPages(2)));
    ASSERT_TRUE(loaded);
    // Raw handles, because a PagePtr would close the second page at the end of the scope and the
    // test wants it left open.
    FPDF_PAGE first = FPDF_LoadPage(loaded.get(), 0);
    FPDF_PAGE second = FPDF_LoadPage(loaded.get(), 0);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    FPDF_ClosePage(first);
    EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(second), 612);
    // `second` stays open on purpose: closing the document closes it.
}

// The engine maps top-left page points to a device area of 16 times the page size at rotation 0
// and back; each device point must come back unchanged, on every page rotation.
TEST(Pages, DeviceMappingRoundTripsAt16TimesOnRotatedPages)
{
    Fixture::Doc doc;
    for (int rotate : {0, 90, 180, 270}) {
        Fixture::Page p;
        // Fractional sizes keep the scale from being a round number: the crop box's 500.1 by 700.3
        // becomes 8001 by 11204 pixels once the product with 16 is cut to an int.
        p.width = 595.3;
        p.height = 841.9;
        p.cropBox = QRectF(12.25, 30.5, 500.1, 700.3);
        p.rotate = rotate;
        doc.pages.append(p);
    }
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i * 90);
        PagePtr page(FPDF_LoadPage(loaded.get(), i));
        ASSERT_TRUE(page);
        // The page's width and height are the displayed ones, so they are already swapped for 90
        // and 270 degrees.
        const int w = int(FPDF_GetPageWidthF(page.get()) * 16);
        const int h = int(FPDF_GetPageHeightF(page.get()) * 16);
        // The area keeps its shape for odd extra turns, so the page is stretched unevenly there;
        // the round trip must hold even so.
        for (int extra = 0; extra < 4; ++extra) {
            // The large steps take a sample, as the full grid would be about 90 million points for
            // each turn. Starting at -3 and -5 includes points outside the area.
            for (int dx = -3; dx <= w + 3; dx += 997) {
                for (int dy = -5; dy <= h + 5; dy += 1013) {
                    double px = 0, py = 0;
                    ASSERT_TRUE(FPDF_DeviceToPage(page.get(), 0, 0, w, h, extra, dx, dy, &px, &py));
                    int bx = 0, by = 0;
                    ASSERT_TRUE(FPDF_PageToDevice(page.get(), 0, 0, w, h, extra, px, py, &bx, &by));
                    EXPECT_EQ(bx, dx);
                    EXPECT_EQ(by, dy);
                }
            }
        }
    }
}

TEST(Pages, DeviceMappingPutsTheDisplayedTopLeftCornerFirst)
{
    // The two rotations add up: 90 degrees and three more quarter turns make a full circle, so
    // that case lands on (10, 220) like the upright page, and 270 with two more equals 90.
    struct Case {
        int rotate;      // /Rotate of the page
        int extra;       // further quarter turns asked for
        double px, py;   // the page point that lands on the device area's top-left corner
    };
    // Page box (10, 20)-(110, 220).
    const Case cases[] = {
        {0, 0, 10, 220}, {90, 0, 10, 20}, {180, 0, 110, 20}, {270, 0, 110, 220},
        {0, 1, 10, 20},  {90, 3, 10, 220}, {270, 2, 10, 20},
    };
    Fixture::Doc doc;
    for (const Case& c : cases) {
        Fixture::Page p;
        p.cropBox = QRectF(10, 20, 100, 200);
        p.rotate = c.rotate;
        doc.pages.append(p);
    }
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " + " << c.extra);
        PagePtr page(FPDF_LoadPage(loaded.get(), i));
        double px, py;
        // The area starts at (5, 7) and that same device point is asked for, so the start must be
        // subtracted before scaling. At the corner the area's size has no influence on the result.
        ASSERT_TRUE(FPDF_DeviceToPage(page.get(), 5, 7, 300, 400, c.extra, 5, 7, &px, &py));
        EXPECT_NEAR(px, c.px, 1e-9);
        EXPECT_NEAR(py, c.py, 1e-9);
    }
}

TEST(Pages, DeviceMappingRoundsHalvesAwayFromZero)
{
    Fixture::Doc doc;
    Fixture::Page p;
    p.width = 128;
    p.height = 128;
    doc.pages.append(p);
    Loaded loaded = load(Fixture::build(doc));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    // Two device pixels per point, so x 0.25 and 0.75 land exactly on halves.
    const struct {
        // Left edge of the device area; a negative one brings the results below zero, where the
        // rounding direction shows.
        int start;
        double x;
        // The start is added before rounding: -256 + 0.5 is -255.5 and goes to -256, -256 + 1.5 is
        // -254.5 and goes to -255. Rounding halves upwards would give -255 and -254.
        int device;
    } cases[] = {{0, 0.25, 1}, {0, 0.75, 2}, {-256, 0.25, -256}, {-256, 0.75, -255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.x);
        int dx = 0, dy = 0;
        // A page y of 128 is the top edge of the page, which is device y 0.
        ASSERT_TRUE(FPDF_PageToDevice(page.get(), c.start, 0, 256, 256, 0, c.x, 128, &dx, &dy));
        EXPECT_EQ(dx, c.device);
        EXPECT_EQ(dy, 0);
    }
}
