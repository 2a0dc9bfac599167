// Page objects, read side: order, types, bounds, forms and the fonts of text objects.

#include "FixtureBuilder.h"
#include "LayerSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace LayerTest;

namespace {

// The name is read in two calls: the first passes no buffer and only asks for the length, the
// second fills a buffer of that size. The length counts the terminating zero, so the result is
// built from constData(), which stops at that zero and keeps it out of the QString.
QString baseFont(FPDF_FONT font)
{
    const size_t length = FPDFFont_GetBaseFontName(font, nullptr, 0);
    QByteArray name(qsizetype(length), '\0');
    FPDFFont_GetBaseFontName(font, name.data(), length);
    return QString::fromLatin1(name.constData());
}

} // namespace

TEST(PageObjects, TypesAndBoundsInContentOrder)
{
    Fixture::Doc doc;
    Fixture::Page p;
    // The shading has no /BBox on purpose: the last expected row depends on it.
    p.resources = "/XObject << /Fm0 {{stream:0}} >> /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB "
                  "/Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>";
    // Each line paints one object, in the order of `expected`, except "30 30 m 40 40 l W n", which
    // only sets a clip and must not be counted. That clip has no q/Q around it, so it still holds
    // for the shading. The image data is given with its length because it starts with a zero byte,
    // which would end a plain C string at once.
    p.content = QByteArray("BT /F1 12 Tf 72 700 Td (Text) Tj ET\n"
                           "q 2 w 100 100 50 50 re S Q\n"
                           "0 0 1 rg 10 10 m 20 10 l 20 20 l f\n"
                           "q 20 0 0 10 300 400 cm BI /W 2 /H 2 /CS /G /BPC 8 ID ")
                + QByteArray("\x00\xff\xff\x00", 4) + " EI Q\n"
                "q 1 0 0 1 50 60 cm /Fm0 Do Q\n"
                "30 30 m 40 40 l W n\n"
                "q 0 0 100 100 re W n /Sh0 sh Q\n";
    doc.pages.append(p);
    // The children cover 5 to 30 on both axes. /Matrix doubles that to 10 to 60, and the cm before
    // Do adds (50, 60), which gives the box 60, 70, 110, 120 expected for the form.
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 0 0]",
                    "0 0 1 rg 5 5 10 10 re f 1 0 0 rg 20 20 10 10 re f"}};
    Loaded loaded = load(Fixture::build(doc));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(page);

    struct Expect {
        int type;
        float left, bottom, right, top;
        // Text needs a wide tolerance because its box comes from the font's metrics, while the
        // other boxes follow from numbers in the content.
        float tolerance;
    };
    // A stroke adds half its width on each side, so the 100 to 150 square drawn 2 wide reaches
    // from 99 to 151. The shading's box is the whole page although two clips are in force, so
    // these bounds take no account of clipping.
    const Expect expected[] = {
        {FPDF_PAGEOBJ_TEXT, 72, 697, 96, 711, 3},        // the font's descent to ascent
        {FPDF_PAGEOBJ_PATH, 99, 99, 151, 151, 0.01f},     // stroked 2 wide
        {FPDF_PAGEOBJ_PATH, 10, 10, 20, 20, 0.01f},
        {FPDF_PAGEOBJ_IMAGE, 300, 400, 320, 410, 0.01f},
        {FPDF_PAGEOBJ_FORM, 60, 70, 110, 120, 0.01f},    // children at 2x, moved by (50, 60)
        {FPDF_PAGEOBJ_SHADING, 0, 0, 612, 792, 0.01f},   // no /BBox: the page stands in
    };
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        SCOPED_TRACE(i);
        FPDF_PAGEOBJECT o = FPDFPage_GetObject(page.get(), i);
        ASSERT_TRUE(o);
        EXPECT_EQ(FPDFPageObj_GetType(o), expected[i].type);
        float l, b, r, t;
        ASSERT_TRUE(FPDFPageObj_GetBounds(o, &l, &b, &r, &t));
        EXPECT_NEAR(l, expected[i].left, expected[i].tolerance);
        EXPECT_NEAR(b, expected[i].bottom, expected[i].tolerance);
        EXPECT_NEAR(r, expected[i].right, expected[i].tolerance);
        EXPECT_NEAR(t, expected[i].top, expected[i].tolerance);
    }
    EXPECT_EQ(FPDFPage_GetObject(page.get(), int(std::size(expected))), nullptr);

    // The form's children, with boxes in the form's own space.
    FPDF_PAGEOBJECT form = FPDFPage_GetObject(page.get(), 4);
    // The second child is 20 to 30 here, not the 90 to 110 it covers across the page: neither the
    // form's matrix nor the page's cm is applied.
    ASSERT_EQ(FPDFFormObj_CountObjects(form), 2);
    float l, b, r, t;
    ASSERT_TRUE(FPDFPageObj_GetBounds(FPDFFormObj_GetObject(form, 1), &l, &b, &r, &t));
    EXPECT_NEAR(l, 20, 0.01);
    EXPECT_NEAR(t, 30, 0.01);
    EXPECT_EQ(FPDFFormObj_GetObject(form, 2), nullptr);
    // Object 0 is text. The count for an object that is no form is -1, which keeps it apart from a
    // form without children.
    EXPECT_EQ(FPDFFormObj_CountObjects(FPDFPage_GetObject(page.get(), 0)), -1);
}

TEST(PageObjects, FontsOfTextObjects)
{
    // /F2 needs a real font program to embed, so the test is skipped where this file is not
    // installed.
    QFile ttf(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (!ttf.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "DejaVu Sans is not installed";
    const QByteArray program = ttf.readAll();

    Fixture::Doc doc;
    Fixture::Page p;
    p.resources = "/Font << /F2 << /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /FirstChar 32 "
                  "/LastChar 126 /Encoding /WinAnsiEncoding /FontDescriptor << /Type /FontDescriptor "
                  "/FontName /ABCDEF+DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
                  "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 {{stream:0}} >> >> >>";
    // One BT/ET block with three Tj operators must give three text objects. The last returns to
    // /F1 at another size, for the handle comparison at the end.
    p.content = "BT /F1 12 Tf 72 700 Td (Plain) Tj /F2 9.5 Tf 0 -20 Td (Embedded) Tj /F1 8 Tf 0 -20 Td (Again) Tj ET";
    doc.pages.append(p);
    // /Length1 is the size of the uncompressed TrueType program, which the PDF format asks for
    // with /FontFile2.
    doc.streams = {{"/Length1 " + QByteArray::number(program.size()), program}};
    Loaded loaded = load(Fixture::build(doc));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), 3);

    struct Expect {
        QString name;
        int embedded;
        float size;
    };
    // The subset prefix "ABCDEF+" stays part of the name. Size belongs to the text object and not
    // to the font: Helvetica appears with both 12 and 8.
    const Expect expected[] = {{"Helvetica", 0, 12}, {"ABCDEF+DejaVuSans", 1, 9.5f}, {"Helvetica", 0, 8}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        FPDF_PAGEOBJECT o = FPDFPage_GetObject(page.get(), i);
        FPDF_FONT font = FPDFTextObj_GetFont(o);
        ASSERT_TRUE(font);
        EXPECT_EQ(baseFont(font), expected[i].name);
        EXPECT_EQ(FPDFFont_GetIsEmbedded(font), expected[i].embedded);
        float size = 0;
        ASSERT_TRUE(FPDFTextObj_GetFontSize(o, &size));
        EXPECT_FLOAT_EQ(size, expected[i].size);
    }
    // One font, one handle.
    EXPECT_EQ(FPDFTextObj_GetFont(FPDFPage_GetObject(page.get(), 0)), FPDFTextObj_GetFont(FPDFPage_GetObject(page.get(), 2)));
    // A null font gives length 0 and an embedded state of -1, distinct from the 0 of a font that
    // is not embedded.
    EXPECT_EQ(FPDFFont_GetBaseFontName(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(FPDFFont_GetIsEmbedded(nullptr), -1);
}
