// Page objects in detail: matrices, turned boxes, fill colours, marks, path points and the facts
// of pictures, all read from one page that uses each kind of operator.

#include "FixtureBuilder.h"
#include "LayerSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace LayerTest;

namespace {

// The content below draws under a `cm` that is never restored, so every page-space value is
// moved by (10, 20).
QByteArray detailsPdf()
{
    // The placeholders {{stream:N}} count doc.streams in the order of appending: 0 is the picture
    // and 1 the outermost form. A stream put in front of these shifts the numbers, both here and
    // in the nested forms' own resources.
    Fixture::Doc doc;
    Fixture::Page p;
    p.resources = "/XObject << /Im0 {{stream:0}} /Fm0 {{stream:1}} >> /ExtGState << /GS0 << /ca 0.5 >> >> "
                  "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function "
                  "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /BBox [0 0 100 50] >> >>";
    // The order of the painting operators fixes the object numbers 0 to 12 that the four tests
    // use. The clip "re W n" paints nothing and takes no number, so the fill with f* is 6 and the
    // first picture is 7. The clip also stays in force for what follows, yet the boxes expected
    // below are not cut to it. A new painting operator belongs at the end, or the tests' indices
    // must follow.
    p.content = QByteArray(
        "1 0 0 1 10 20 cm\n"
        "/P << /MCID 3 >> BDC\n"
        "BT /F1 12 Tf 40 680 Td (Hello) Tj 0 -20 Td [(Wo) -300 (rld)] TJ ET\n"
        "EMC\n"
        "/Art BMC /Span << /MCID 7 >> BDC 0.5 g 0 0 50 40 re f EMC EMC\n"
        "1 0 0 rg 100 0 m 110 30 130 30 140 0 c 150 10 160 10 v 170 20 180 0 y S\n"
        "0 0 1 0 k 200 0 40 40 re h B*\n"
        "/DeviceRGB cs 0 1 0 sc 250 0 20 20 re b\n"
        "q /GS0 gs 0 0 1 rg 300 0 20 20 re f* Q\n"
        "300 50 20 20 re W n\n"
        "q 60 0 0 30 0 100 cm /Figure << /MCID 9 >> BDC /Im0 Do EMC Q\n"
        "q 34.641016 20 -20 34.641016 200 100 cm /Im0 Do Q\n"
        "q 20 0 0 10 400 100 cm BI /W 2 /H 2 /CS /G /BPC 8 /F /AHx ID 00ff00ff> EI Q\n"
        "/Fm0 Do\n"
        "q /Sh0 sh Q\n"
        "BT /F1 10 Tf 0.8660254 0.5 -0.5 0.8660254 300 300 Tm (Turn) Tj () Tj [-500] TJ ET\n");
    doc.pages.append(p);
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
                        "ff000000ff00>"});
    // Forms nested eight deep, each moved by (1, 1); the innermost fills a square.
    for (int i = 0; i < 8; ++i) {
        // Form i is stream i + 1, since the picture takes 0, so its child is stream i + 2. For i =
        // 0 that is stream 2; the last form, i = 7, is stream 8 and has no child to name.
        const QByteArray res = i < 7 ? "/Resources << /XObject << /Fm {{stream:" + QByteArray::number(i + 2) + "}} >> >>"
                                     : QByteArray();
        doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Form /BBox [0 0 500 500] /Matrix [1 0 0 1 1 1] " + res,
                            i < 7 ? QByteArray("/Fm Do") : QByteArray("0 0 10 10 re f")});
    }
    return Fixture::build(doc);
}

} // namespace

// Matrices and boxes are compared in page space for the top-level objects, then the walk goes down
// through the forms, where the values are relative to the enclosing form.
TEST(ObjectDetails, KindsMatricesAndBoxes)
{
    Loaded loaded = load(detailsPdf());
    ASSERT_TRUE(loaded);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);

    // Empty strings and bare moves make no text objects.
    struct Expect {
        int type;
        // The six matrix values run a to f, with the offset in e and f. The box below is left,
        // bottom, right, top with y growing upwards.
        FS_MATRIX m;
        float l, b, r, t;
    };
    const float tol = 0.01f;
    // The offsets add the unrestored (10, 20): "Hello" at 40 680 gives 50, 700. A stroke one unit
    // wide adds 0.5 on each side, so the curves from x = 110 to 190 give 109.5 to 190.5. The
    // turned picture reaches 210 + 34.641 on the right and 210 - 20 on the left. The form's square
    // is moved by (1, 1) eight times, so its left edge is 10 + 8 = 18.
    const Expect expected[] = {
        {FPDF_PAGEOBJ_TEXT, {1, 0, 0, 1, 50, 700}, 50, 697, 78, 711},
        {FPDF_PAGEOBJ_TEXT, {1, 0, 0, 1, 50, 680}, 50, 677, 85, 691},
        {FPDF_PAGEOBJ_PATH, {1, 0, 0, 1, 10, 20}, 10, 20, 60, 60},
        {FPDF_PAGEOBJ_PATH, {1, 0, 0, 1, 10, 20}, 109.5f, 19.5f, 190.5f, 50.5f}, // control points count
        {FPDF_PAGEOBJ_PATH, {1, 0, 0, 1, 10, 20}, 209.5f, 19.5f, 250.5f, 60.5f},
        {FPDF_PAGEOBJ_PATH, {1, 0, 0, 1, 10, 20}, 259.5f, 19.5f, 280.5f, 40.5f},
        {FPDF_PAGEOBJ_PATH, {1, 0, 0, 1, 10, 20}, 310, 20, 330, 40},
        {FPDF_PAGEOBJ_IMAGE, {60, 0, 0, 30, 10, 120}, 10, 120, 70, 150},
        {FPDF_PAGEOBJ_IMAGE, {34.641016f, 20, -20, 34.641016f, 210, 120}, 190, 120, 244.641f, 174.641f},
        {FPDF_PAGEOBJ_IMAGE, {20, 0, 0, 10, 410, 120}, 410, 120, 430, 130},
        {FPDF_PAGEOBJ_FORM, {1, 0, 0, 1, 11, 21}, 18, 28, 28, 38}, // the form's /Matrix included
        {FPDF_PAGEOBJ_SHADING, {1, 0, 0, 1, 10, 20}, 10, 20, 110, 70},
        {FPDF_PAGEOBJ_TEXT, {0.8660254f, 0.5f, -0.5f, 0.8660254f, 310, 320}, 304.6f, 317.4f, 329.3f, 339.6f},
    };
    // The loop indexes the page and the table together, so a differing count must stop the test
    // here.
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        SCOPED_TRACE(i);
        FPDF_PAGEOBJECT o = FPDFPage_GetObject(page.get(), i);
        const Expect& e = expected[i];
        EXPECT_EQ(FPDFPageObj_GetType(o), e.type);
        FS_MATRIX m;
        ASSERT_TRUE(FPDFPageObj_GetMatrix(o, &m));
        EXPECT_NEAR(m.a, e.m.a, 1e-4);
        EXPECT_NEAR(m.b, e.m.b, 1e-4);
        EXPECT_NEAR(m.c, e.m.c, 1e-4);
        EXPECT_NEAR(m.d, e.m.d, 1e-4);
        EXPECT_NEAR(m.e, e.m.e, 1e-3);
        EXPECT_NEAR(m.f, e.m.f, 1e-3);
        float l, b, r, t;
        // These boxes are upright even for turned objects: they enclose all four corners, which is
        // why picture 8 is wider than its own sides would suggest.
        ASSERT_TRUE(FPDFPageObj_GetBounds(o, &l, &b, &r, &t));
        // Text boxes depend on the font's metrics: checked loosely here, exactly below.
        const float slack = e.type == FPDF_PAGEOBJ_TEXT ? 4 : tol;
        EXPECT_NEAR(l, e.l, slack);
        EXPECT_NEAR(b, e.b, slack);
        EXPECT_NEAR(r, e.r, slack);
        EXPECT_NEAR(t, e.t, slack);
    }

    // Turned boxes: a text object and a picture turned by 30 degrees; nothing for paths.
    FS_QUADPOINTSF q;
    ASSERT_TRUE(FPDFPageObj_GetRotatedBounds(FPDFPage_GetObject(page.get(), 8), &q));
    // The corners start at the picture's origin and go round: along the first axis, to the
    // opposite corner, then the end of the second axis. From (210, 120), adding (34.641, 20) gives
    // (244.641, 140), and adding (-20, 34.641) to that gives (224.641, 174.641).
    const float corners[] = {210, 120, 244.641f, 140, 224.641f, 174.641f, 190, 154.641f};
    const float got[] = {q.x1, q.y1, q.x2, q.y2, q.x3, q.y3, q.x4, q.y4};
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(got[k], corners[k], 1e-3) << k;
    ASSERT_TRUE(FPDFPageObj_GetRotatedBounds(FPDFPage_GetObject(page.get(), 12), &q));
    // From corner 1 to corner 2 runs the baseline direction, so its angle is that of the text
    // matrix. From corner 1 to corner 4 is the upward side, a right angle further on: 30 + 90 =
    // 120.
    const double angle = std::atan2(q.y2 - q.y1, q.x2 - q.x1) * 180 / M_PI;
    EXPECT_NEAR(angle, 30, 0.01);
    EXPECT_NEAR(std::atan2(q.y4 - q.y1, q.x4 - q.x1) * 180 / M_PI, 120, 0.01);
    // "Turn" in 10 pt Helvetica is about 21 points long, and its quad lies inside its box.
    EXPECT_NEAR(std::hypot(q.x2 - q.x1, q.y2 - q.y1), 21, 2);
    float l, b, r, t;
    FPDFPageObj_GetBounds(FPDFPage_GetObject(page.get(), 12), &l, &b, &r, &t);
    // The first pair spells out its type so that the braced pairs after it can take the same one.
    for (auto [x, y] : {std::pair{q.x1, q.y1}, {q.x2, q.y2}, {q.x3, q.y3}, {q.x4, q.y4}}) {
        EXPECT_GE(x, l - tol);
        EXPECT_LE(x, r + tol);
        EXPECT_GE(y, b - tol);
        EXPECT_LE(y, t + tol);
    }
    // The form has no turned box either, although its matrix is as readable as a picture's.
    EXPECT_FALSE(FPDFPageObj_GetRotatedBounds(FPDFPage_GetObject(page.get(), 2), &q));
    EXPECT_FALSE(FPDFPageObj_GetRotatedBounds(FPDFPage_GetObject(page.get(), 10), &q));
    EXPECT_FALSE(FPDFPageObj_GetRotatedBounds(nullptr, &q));

    // Forms nested eight deep: each child's matrix is in its form's space.
    FPDF_PAGEOBJECT form = FPDFPage_GetObject(page.get(), 10);
    // Object 10 is the outermost form, so seven steps lead to the eighth. The offset stays (1, 1)
    // at each depth; sums such as (12, 22) would mean that the parents' matrices had been mixed
    // in.
    for (int depth = 1; depth < 8; ++depth) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(FPDFFormObj_CountObjects(form), 1);
        form = FPDFFormObj_GetObject(form, 0);
        ASSERT_EQ(FPDFPageObj_GetType(form), FPDF_PAGEOBJ_FORM);
        FS_MATRIX m;
        ASSERT_TRUE(FPDFPageObj_GetMatrix(form, &m));
        EXPECT_NEAR(m.e, 1, 1e-4);
        EXPECT_NEAR(m.f, 1, 1e-4);
    }
    ASSERT_EQ(FPDFFormObj_CountObjects(form), 1);
    FPDF_PAGEOBJECT square = FPDFFormObj_GetObject(form, 0);
    EXPECT_EQ(FPDFPageObj_GetType(square), FPDF_PAGEOBJ_PATH);
    // The square reads 0 to 10 here, while the box of form 10 on the page starts at 18: a nested
    // object's bounds leave out the matrices of the forms around it.
    ASSERT_TRUE(FPDFPageObj_GetBounds(square, &l, &b, &r, &t));
    EXPECT_NEAR(l, 0, tol);
    EXPECT_NEAR(t, 10, tol);
}

// Fill colours come from the graphics state in force when the object was painted, and marks from
// the marked-content sequences open at that point. Both are read by the object's index on the
// page.
TEST(ObjectDetails, FillColoursAndMarks)
{
    Loaded loaded = load(detailsPdf());
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    struct Expect {
        int index;
        unsigned r, g, b, a;
    };
    // Object 3 is only stroked and still reports the red fill that was set. For k, the values 0 0
    // 1 0 are full yellow without black, which becomes red and green at 255 and blue at 0.
    const Expect colours[] = {
        {0, 0, 0, 0, 255},       // the initial black
        {2, 128, 128, 128, 255}, // g 0.5
        {3, 255, 0, 0, 255},     // rg
        {4, 255, 255, 0, 255},   // k: yellow
        {5, 0, 255, 0, 255},     // cs / sc
        {6, 0, 0, 255, 128},     // ca 0.5 from /GS0
        {12, 0, 255, 0, 255},    // after the q ... Q, the sc colour again
    };
    for (const Expect& e : colours) {
        SCOPED_TRACE(e.index);
        // The start value 9 is further from 0, 128 and 255 than the tolerances allow, so a
        // component the call leaves unwritten makes the check fail.
        unsigned r = 9, g = 9, b = 9, a = 9;
        ASSERT_TRUE(FPDFPageObj_GetFillColor(FPDFPage_GetObject(page.get(), e.index), &r, &g, &b, &a));
        EXPECT_NEAR(r, e.r, 2);
        EXPECT_NEAR(g, e.g, 2);
        EXPECT_NEAR(b, e.b, 2);
        EXPECT_NEAR(a, e.a, 1); // 127.5 rounds either way
    }

    // Names are read in two calls, the first with no buffer to learn the size. The size is in
    // bytes of UTF-16 and includes the terminator: "P" needs 4 bytes, and 4 / 2 - 1 gives its one
    // character.
    auto markNames = [](FPDF_PAGEOBJECT o) {
        QStringList names;
        for (int i = 0; i < FPDFPageObj_CountMarks(o); ++i) {
            FPDF_PAGEOBJECTMARK mark = FPDFPageObj_GetMark(o, static_cast<unsigned long>(i));
            unsigned long needed = 0;
            EXPECT_TRUE(FPDFPageObjMark_GetName(mark, nullptr, 0, &needed));
            QByteArray buffer(qsizetype(needed), '\0');
            FPDFPageObjMark_GetName(mark, buffer.data(), needed, &needed);
            names << QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.constData()), qsizetype(needed / 2 - 1));
        }
        return names;
    };
    EXPECT_EQ(markNames(FPDFPage_GetObject(page.get(), 0)), QStringList{"P"});
    EXPECT_EQ(markNames(FPDFPage_GetObject(page.get(), 1)), QStringList{"P"});
    // Nested marks are listed from the outermost inwards. Both end before object 3, whose list is
    // therefore empty.
    EXPECT_EQ(markNames(FPDFPage_GetObject(page.get(), 2)), (QStringList{"Art", "Span"}));
    EXPECT_EQ(markNames(FPDFPage_GetObject(page.get(), 3)), QStringList{});
    // Object 2 has marks 0 and 1, so index 2 is the first one past the end.
    EXPECT_EQ(FPDFPageObj_GetMark(FPDFPage_GetObject(page.get(), 2), 2), nullptr);
    EXPECT_EQ(FPDFPageObj_CountMarks(nullptr), -1);

    // The shading paints by its own function: no fill colour to tell.
    unsigned r, g, b, a;
    FPDFPageObj_GetFillColor(FPDFPage_GetObject(page.get(), 11), &r, &g, &b, &a); // any answer
    EXPECT_FALSE(FPDFPageObj_GetFillColor(nullptr, &r, &g, &b, &a));
}

// Path points are in the path's own space: the square starts at (0, 0) although its box on the
// page starts at (10, 20). The matrix has to be applied to get page positions.
TEST(ObjectDetails, PathsAsPoints)
{
    Loaded loaded = load(detailsPdf());
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    struct Point {
        int type;
        float x, y;
        // The close flag sits on the last point of a closed subpath; it is not a segment of its
        // own.
        bool close;
    };
    const int M = FPDF_SEGMENT_MOVETO, L = FPDF_SEGMENT_LINETO, C = FPDF_SEGMENT_BEZIERTO;
    struct Expect {
        int index;
        int fill;
        bool stroke;
        std::vector<Point> points;
    };
    // A rectangle becomes five points: the move, three lines, and a line back to the start that
    // carries the close flag. The h after rectangle 4 and the closing b on rectangle 5 add no
    // further point.
    const std::vector<Point> square = {{M, 0, 0, false}, {L, 50, 0, false}, {L, 50, 40, false}, {L, 0, 40, false},
                                       {L, 0, 0, true}};
    // Curves come as three points each, two controls and the end. The v operator takes the current
    // point, (140, 0), as its first control, and y uses its end, (180, 0), as the second control
    // too, hence the repeated points. The starred operators B* and f* fill by the even-odd rule, f
    // and b by nonzero winding, and S does not fill.
    const Expect paths[] = {
        {2, FPDF_FILLMODE_WINDING, false, square},
        {3, FPDF_FILLMODE_NONE, true,
         {{M, 100, 0, false}, {C, 110, 30, false}, {C, 130, 30, false}, {C, 140, 0, false},     // c
          {C, 140, 0, false}, {C, 150, 10, false}, {C, 160, 10, false},                         // v
          {C, 170, 20, false}, {C, 180, 0, false}, {C, 180, 0, false}}},                        // y
        {4, FPDF_FILLMODE_ALTERNATE, true,
         {{M, 200, 0, false}, {L, 240, 0, false}, {L, 240, 40, false}, {L, 200, 40, false}, {L, 200, 0, true}}},
        {5, FPDF_FILLMODE_WINDING, true,
         {{M, 250, 0, false}, {L, 270, 0, false}, {L, 270, 20, false}, {L, 250, 20, false}, {L, 250, 0, true}}},
        {6, FPDF_FILLMODE_ALTERNATE, false,
         {{M, 300, 0, false}, {L, 320, 0, false}, {L, 320, 20, false}, {L, 300, 20, false}, {L, 300, 0, true}}},
    };
    for (const Expect& e : paths) {
        SCOPED_TRACE(e.index);
        FPDF_PAGEOBJECT o = FPDFPage_GetObject(page.get(), e.index);
        int fill = -1;
        FPDF_BOOL stroke = -1;
        ASSERT_TRUE(FPDFPath_GetDrawMode(o, &fill, &stroke));
        EXPECT_EQ(fill, e.fill);
        EXPECT_EQ(bool(stroke), e.stroke);
        // The count must match before the points are read, as the loop runs over the expected
        // list.
        ASSERT_EQ(FPDFPath_CountSegments(o), int(e.points.size()));
        for (int k = 0; k < int(e.points.size()); ++k) {
            SCOPED_TRACE(k);
            FPDF_PATHSEGMENT s = FPDFPath_GetPathSegment(o, k);
            float x = -1, y = -1;
            ASSERT_TRUE(FPDFPathSegment_GetPoint(s, &x, &y));
            EXPECT_EQ(FPDFPathSegment_GetType(s), e.points[size_t(k)].type);
            EXPECT_NEAR(x, e.points[size_t(k)].x, 1e-4);
            EXPECT_NEAR(y, e.points[size_t(k)].y, 1e-4);
            EXPECT_EQ(bool(FPDFPathSegment_GetClose(s)), e.points[size_t(k)].close);
        }
        EXPECT_EQ(FPDFPath_GetPathSegment(o, int(e.points.size())), nullptr);
    }
    int fill;
    FPDF_BOOL stroke;
    // Path calls on other kinds of object fail in their own ways: false for the draw mode of a
    // text, -1 for the segment count of a picture, and the unknown type for a null segment.
    EXPECT_FALSE(FPDFPath_GetDrawMode(FPDFPage_GetObject(page.get(), 0), &fill, &stroke));
    EXPECT_EQ(FPDFPath_CountSegments(FPDFPage_GetObject(page.get(), 7)), -1);
    EXPECT_EQ(FPDFPathSegment_GetType(nullptr), FPDF_SEGMENT_UNKNOWN);
}

TEST(ObjectDetails, PicturesAndText)
{
    Loaded loaded = load(detailsPdf());
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);
    // The first call returns the length with its terminating zero, and the second must return the
    // same. For "ASCIIHexDecode" that is 15 bytes; the conversion stops at the zero.
    auto filters = [](FPDF_PAGEOBJECT o) {
        QStringList names;
        for (int i = 0; i < FPDFImageObj_GetImageFilterCount(o); ++i) {
            const unsigned long n = FPDFImageObj_GetImageFilter(o, i, nullptr, 0);
            QByteArray buffer(qsizetype(n), '\0');
            EXPECT_EQ(FPDFImageObj_GetImageFilter(o, i, buffer.data(), n), n);
            names << QString::fromLatin1(buffer.constData());
        }
        return names;
    };
    // Raw data is the stream before its filters run, so the hexadecimal digits and the closing >
    // are part of it.
    auto raw = [](FPDF_PAGEOBJECT o) {
        QByteArray data(qsizetype(FPDFImageObj_GetImageDataRaw(o, nullptr, 0)), '\0');
        FPDFImageObj_GetImageDataRaw(o, data.data(), static_cast<unsigned long>(data.size()));
        return data;
    };
    struct Expect {
        int index;
        unsigned w, h;
        QStringList filters;
        QByteArray raw;
        unsigned bits;
        int space;
        float hdpi, vdpi;
        int mcid;
    };
    // Resolution is pixels over the drawn size in inches. Picture 7 has 2 pixels across 60 points:
    // 2 / 60 * 72 = 2.4. Picture 9 has 2 pixels across 20 points and 2 down 10 points, giving 7.2
    // and 14.4. Three components of 8 bits make 24 bits per pixel. The inline picture keeps its
    // filter's short name as written, and -1 stands for no marked-content number.
    const Expect pictures[] = {
        {7, 2, 1, {"ASCIIHexDecode"}, "ff000000ff00>", 24, FPDF_COLORSPACE_DEVICERGB, 2.4f, 2.4f, 9},
        {9, 2, 2, {"AHx"}, "00ff00ff>", 8, FPDF_COLORSPACE_DEVICEGRAY, 7.2f, 14.4f, -1},
    };
    for (const Expect& e : pictures) {
        SCOPED_TRACE(e.index);
        FPDF_PAGEOBJECT o = FPDFPage_GetObject(page.get(), e.index);
        unsigned w = 0, h = 0;
        ASSERT_TRUE(FPDFImageObj_GetImagePixelSize(o, &w, &h));
        EXPECT_EQ(w, e.w);
        EXPECT_EQ(h, e.h);
        EXPECT_EQ(filters(o), e.filters);
        EXPECT_EQ(raw(o), e.raw);
        FPDF_IMAGEOBJ_METADATA meta{};
        ASSERT_TRUE(FPDFImageObj_GetImageMetadata(o, page.get(), &meta));
        EXPECT_EQ(meta.width, e.w);
        EXPECT_EQ(meta.bits_per_pixel, e.bits);
        EXPECT_EQ(meta.colorspace, e.space);
        EXPECT_NEAR(meta.horizontal_dpi, e.hdpi, 0.01);
        EXPECT_NEAR(meta.vertical_dpi, e.vdpi, 0.01);
        EXPECT_EQ(meta.marked_content_id, e.mcid);
    }
    unsigned w, h;
    EXPECT_FALSE(FPDFImageObj_GetImagePixelSize(FPDFPage_GetObject(page.get(), 0), &w, &h));
    EXPECT_EQ(FPDFImageObj_GetImageFilterCount(FPDFPage_GetObject(page.get(), 2)), -1);
    // Picture 7 has a single filter, so index 1 is past the end and yields length 0.
    EXPECT_EQ(FPDFImageObj_GetImageFilter(FPDFPage_GetObject(page.get(), 7), 1, nullptr, 0), 0u);
    FPDF_IMAGEOBJ_METADATA meta{};
    // Without the page the call still succeeds, but the bits per pixel stay at 0, so a caller who
    // needs them has to pass the page.
    ASSERT_TRUE(FPDFImageObj_GetImageMetadata(FPDFPage_GetObject(page.get(), 7), nullptr, &meta));
    EXPECT_EQ(meta.bits_per_pixel, 0u);

    // Text objects: their characters through the text page, and their render mode.
    FPDF_TEXTPAGE textPage = FPDFText_LoadPage(page.get());
    // An object's characters are found through the text page, which must be open for these calls
    // and is closed before the page itself goes.
    auto objectText = [&](int index) {
        return text([&](void* buffer, unsigned long length) {
            return FPDFTextObj_GetText(FPDFPage_GetObject(page.get(), index), textPage,
                                       static_cast<FPDF_WCHAR*>(buffer), length);
        });
    };
    EXPECT_EQ(objectText(0), "Hello");
    EXPECT_EQ(objectText(1), "Wo rld"); // the TJ gap reads as a space
    EXPECT_EQ(objectText(12), "Turn");
    // A missing text page and an object that is not text both give length 0, not even a
    // terminator.
    EXPECT_EQ(FPDFTextObj_GetText(FPDFPage_GetObject(page.get(), 0), nullptr, nullptr, 0), 0u);
    EXPECT_EQ(FPDFTextObj_GetText(FPDFPage_GetObject(page.get(), 2), textPage, nullptr, 0), 0u);
    FPDFText_ClosePage(textPage);
    EXPECT_EQ(FPDFTextObj_GetTextRenderMode(FPDFPage_GetObject(page.get(), 0)), FPDF_TEXTRENDERMODE_FILL);
    EXPECT_EQ(FPDFTextObj_GetTextRenderMode(FPDFPage_GetObject(page.get(), 2)), FPDF_TEXTRENDERMODE_UNKNOWN);
}
