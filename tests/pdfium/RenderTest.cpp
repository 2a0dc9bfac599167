// Rendering: where content lands, which annotations are drawn under which flags, and bitmaps.

#include "FixtureBuilder.h"
#include "HostileFixtures.h"
#include "LayerSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace LayerTest;

namespace {

constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kRed = 0xFF0000;
constexpr unsigned kBlue = 0x0000FF;

// A letter page with a red square at (100, 600)-(200, 700) in page space.
Fixture::Doc squarePage()
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.content = "1 0 0 rg 100 600 100 100 re f\n";
    doc.pages.append(page);
    return doc;
}

} // namespace

TEST(Render, ContentLandsWhereTheMappingSays)
{
    Loaded loaded = load(Fixture::build(squarePage()));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);

    const QImage upright = render(page.get(), 612, 792);
    EXPECT_EQ(rgb(upright, 150, 142), kRed);   // page (150, 650)
    EXPECT_EQ(rgb(upright, 50, 50), kWhite);
    EXPECT_EQ(rgb(upright, 250, 142), kWhite);

    const QImage turned = render(page.get(), 792, 612, 1);
    EXPECT_EQ(rgb(turned, 650, 150), kRed);    // the same point, turned clockwise
    EXPECT_EQ(rgb(turned, 150, 150), kWhite);

    // A region: the page placed at a negative start and clipped to a small bitmap.
    QImage region(200, 200, QImage::Format_RGB32);
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(200, 200, FPDFBitmap_BGRx, region.bits(), int(region.bytesPerLine()));
    ASSERT_EQ(FPDFBitmap_GetBuffer(bitmap), static_cast<void*>(region.bits())); // no copy
    FPDFBitmap_FillRect(bitmap, 0, 0, 200, 200, 0xFFFFFFFF);
    FPDF_RenderPageBitmap(bitmap, page.get(), -100, -50, 612, 792, 0, 0);
    FPDFBitmap_Destroy(bitmap);
    EXPECT_EQ(rgb(region, 50, 92), kRed);
    EXPECT_EQ(rgb(region, 50, 10), kWhite);
    EXPECT_EQ(rgb(region, 150, 92), kWhite);

    // Twice the size: the same spot at twice the coordinates.
    const QImage doubled = render(page.get(), 1224, 1584);
    EXPECT_EQ(rgb(doubled, 300, 284), kRed);
}

TEST(Render, AnnotationsFollowFlagsAndWidgetsComeOnlyFromFormDrawing)
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.annots = {
        // A: printable comment
        "<< /Subtype /Square /Rect [300 300 400 400] /F 4 /AP << /N {{stream:0}} >> >>",
        // B: hidden
        "<< /Subtype /Square /Rect [300 100 400 200] /F 6 /AP << /N {{stream:0}} >> >>",
        // C: not printable
        "<< /Subtype /Square /Rect [100 100 200 200] /F 0 /AP << /N {{stream:0}} >> >>",
        // D: a form field's widget
        "<< /Subtype /Widget /FT /Tx /T (field) /Rect [100 300 200 400] /F 4 /AP << /N {{stream:0}} >> >>",
    };
    doc.pages.append(page);
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f\n"}};
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    PagePtr p(FPDF_LoadPage(loaded.get(), 0));
    FPDF_FORMFILLINFO info{};
    info.version = 1;
    FPDF_FORMHANDLE form = FPDFDOC_InitFormFillEnvironment(loaded.get(), &info);
    ASSERT_TRUE(form);

    struct Case {
        const char* name;
        int flags;
        bool formDraw;
        unsigned a, b, c, d;
    };
    const Case cases[] = {
        {"content only", 0, false, kWhite, kWhite, kWhite, kWhite},
        {"annotations", FPDF_ANNOT | FPDF_LCD_TEXT, false, kBlue, kWhite, kBlue, kWhite},
        {"annotations for print", FPDF_ANNOT | FPDF_PRINTING, false, kBlue, kWhite, kWhite, kWhite},
        {"annotations and form", FPDF_ANNOT, true, kBlue, kWhite, kBlue, kBlue},
        {"form only", 0, true, kWhite, kWhite, kWhite, kBlue},
        {"everything for print", FPDF_ANNOT | FPDF_PRINTING, true, kBlue, kWhite, kWhite, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(p.get(), 612, 792, 0, c.flags, c.formDraw ? form : nullptr);
        EXPECT_EQ(rgb(image, 350, 442), c.a);
        EXPECT_EQ(rgb(image, 350, 642), c.b);
        EXPECT_EQ(rgb(image, 150, 642), c.c);
        EXPECT_EQ(rgb(image, 150, 442), c.d);
    }
    FPDFDOC_ExitFormFillEnvironment(form);
}

TEST(Render, BitmapsOfEveryFormat)
{
    Loaded loaded = load(Fixture::build(squarePage()));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    struct Case {
        int format;
        int bytesPerPixel;
        std::vector<unsigned char> white;
        std::vector<unsigned char> red;
    };
    const Case cases[] = {
        {FPDFBitmap_Gray, 1, {255}, {76}},
        {FPDFBitmap_BGR, 3, {255, 255, 255}, {0, 0, 255}},
        {FPDFBitmap_BGRx, 4, {255, 255, 255, 255}, {0, 0, 255, 255}},
        {FPDFBitmap_BGRA, 4, {255, 255, 255, 255}, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(306, 396, c.format, nullptr, 0);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(FPDFBitmap_GetFormat(bitmap), c.format);
        EXPECT_EQ(FPDFBitmap_GetWidth(bitmap), 306);
        EXPECT_EQ(FPDFBitmap_GetHeight(bitmap), 396);
        EXPECT_GE(FPDFBitmap_GetStride(bitmap), 306 * c.bytesPerPixel);
        EXPECT_TRUE(FPDFBitmap_FillRect(bitmap, 0, 0, 306, 396, 0xFFFFFFFF));
        FPDF_RenderPageBitmap(bitmap, page.get(), 0, 0, 306, 396, 0, 0);
        auto* pixels = static_cast<unsigned char*>(FPDFBitmap_GetBuffer(bitmap));
        const int stride = FPDFBitmap_GetStride(bitmap);
        auto at = [&](int x, int y) {
            const unsigned char* p = pixels + y * stride + x * c.bytesPerPixel;
            return std::vector<unsigned char>(p, p + c.bytesPerPixel);
        };
        EXPECT_EQ(at(75, 71), c.red);
        EXPECT_EQ(at(10, 10), c.white);
        FPDFBitmap_Destroy(bitmap);
    }
    // BGRx memory whose fourth bytes the caller left at 0 (all of them, or only a row's last
    // pixel, of an odd width) draws exactly as memory filled through the library.
    {
        constexpr int w = 305;
        constexpr int h = 396;
        const auto draw = [&](const std::function<void(unsigned char*, int)>& prepare) {
            std::vector<unsigned char> memory(size_t(w) * 4 * h);
            FPDF_BITMAP bgrx = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRx, memory.data(), w * 4);
            prepare(memory.data(), w * 4);
            FPDF_RenderPageBitmap(bgrx, page.get(), 0, 0, 306, 396, 0, 0);
            FPDFBitmap_Destroy(bgrx);
            return memory;
        };
        const std::vector<unsigned char> viaFill = draw([&](unsigned char* memory, int stride) {
            FPDF_BITMAP b = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRx, memory, stride);
            FPDFBitmap_FillRect(b, 0, 0, w, h, 0xFFFFFFFF);
            FPDFBitmap_Destroy(b);
        });
        const std::vector<unsigned char> clearAlpha = draw([&](unsigned char* memory, int stride) {
            for (int i = 0; i < stride * h; ++i)
                memory[i] = i % 4 == 3 ? 0 : 255;
        });
        const std::vector<unsigned char> lastClear = draw([&](unsigned char* memory, int stride) {
            std::fill(memory, memory + size_t(stride) * h, 255);
            memory[size_t(stride) * 7 + 4 * (w - 1) + 3] = 0;
        });
        EXPECT_EQ(viaFill[size_t(71) * w * 4 + 75 * 4 + 2], 255); // the red square
        EXPECT_TRUE(clearAlpha == viaFill);
        EXPECT_TRUE(lastClear == viaFill);
    }
    // A fill clipped to the bitmap, and a transparent BGRA fill.
    FPDF_BITMAP bitmap = FPDFBitmap_Create(4, 4, 1);
    EXPECT_EQ(FPDFBitmap_GetFormat(bitmap), FPDFBitmap_BGRA);
    EXPECT_TRUE(FPDFBitmap_FillRect(bitmap, -10, -10, 100, 100, 0x00000000));
    EXPECT_TRUE(FPDFBitmap_FillRect(bitmap, 2, 2, 100, 100, 0x80102030));
    auto* pixels = static_cast<unsigned char*>(FPDFBitmap_GetBuffer(bitmap));
    const int stride = FPDFBitmap_GetStride(bitmap);
    EXPECT_EQ(pixels[3 * stride + 3 * 4 + 0], 0x30);
    EXPECT_EQ(pixels[3 * stride + 3 * 4 + 3], 0x80);
    EXPECT_EQ(pixels[1 * stride + 1 * 4 + 3], 0x00);
    FPDFBitmap_Destroy(bitmap);
    // A fill inside a BGR bitmap: the pixels of its area and none beside it.
    bitmap = FPDFBitmap_CreateEx(9, 4, FPDFBitmap_BGR, nullptr, 0);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(FPDFBitmap_FillRect(bitmap, 0, 0, 9, 4, 0xFF000000));
    EXPECT_TRUE(FPDFBitmap_FillRect(bitmap, 1, 1, 7, 2, 0xFF102030));
    pixels = static_cast<unsigned char*>(FPDFBitmap_GetBuffer(bitmap));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
            const unsigned char* p = pixels + y * FPDFBitmap_GetStride(bitmap) + 3 * x;
            const bool inside = x >= 1 && x < 8 && y >= 1 && y < 3;
            const std::vector<unsigned char> expected =
                inside ? std::vector<unsigned char>{0x30, 0x20, 0x10} : std::vector<unsigned char>{0, 0, 0};
            EXPECT_EQ(std::vector<unsigned char>(p, p + 3), expected) << x << ", " << y;
        }
    }
    FPDFBitmap_Destroy(bitmap);
    unsigned char memory[10 * 8];
    EXPECT_EQ(FPDFBitmap_CreateEx(10, 10, FPDFBitmap_BGRx, memory, 8), nullptr); // stride too small
    EXPECT_EQ(FPDFBitmap_Create(0, 10, 0), nullptr);
}

// A tint transform whose procedures nest deeper than is read (MuPDF's reading recurses once per
// level) is refused when its page loads: it gives zeros (black), the rest of the page is drawn, and
// the document counts it. A real program's few levels are run as written (green).
TEST(Render, CalculatorFunctionsNestedTooDeepAreRefused)
{
    constexpr unsigned kGreen = 0x00FF00;
    constexpr unsigned kBlack = 0x000000;
    struct Case {
        int depth;
        unsigned tint;
        unsigned long refused;
    };
    // `depth` procedures within the program's own: 256 levels in all are read.
    for (const Case& c : {Case{3, kGreen, 0}, Case{255, kGreen, 0}, Case{256, kBlack, 1}, Case{100000, kBlack, 1}}) {
        SCOPED_TRACE(c.depth);
        const Loaded doc = load(Fixture::deepTintFunction(c.depth));
        ASSERT_TRUE(doc);
        // Loaded twice: the refusal holds for every load of the page and is counted once.
        for (int load = 0; load < 2; ++load) {
            PagePtr page(FPDF_LoadPage(doc.get(), 0));
            ASSERT_TRUE(page);
            const QImage image = render(page.get(), 300, 300);
            EXPECT_EQ(rgb(image, 100, 200), kRed);
            EXPECT_EQ(rgb(image, 200, 100), c.tint);
        }
        EXPECT_EQ(FPDF_GetTooDeepCount(doc.get()), c.refused);
    }
}
