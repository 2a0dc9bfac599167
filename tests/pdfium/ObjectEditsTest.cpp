// Editing the objects read from a page: removing, moving, recolouring, hiding text, new pictures,
// and writing the page's content again with every other object left as it was.

#include "EditSupport.h"
#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "Witness.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include <zlib.h>

using namespace LayerTest;

namespace {

// Colours are written as 0xRRGGBB without alpha, the form in which the pixel checks below compare
// them.
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kRed = 0xFF0000;
constexpr unsigned kBlue = 0x0000FF;

// The object pointer tells which text object drew the glyph. It lets a test drop the glyphs of one
// object from a list taken before that object is removed.
struct CharBox {
    QChar c;
    double left, bottom, right, top;
    FPDF_PAGEOBJECT object;
};

// The page's characters (generated ones left out) with their glyph boxes.
QList<CharBox> charBoxes(FPDF_PAGE page)
{
    QList<CharBox> boxes;
    FPDF_TEXTPAGE text = FPDFText_LoadPage(page);
    for (int i = 0; i < FPDFText_CountChars(text); ++i) {
        // Generated characters, such as spaces put into gaps, have no glyph in the content. They
        // depend on the distance between glyphs, so they could come or go when a neighbour is
        // removed.
        if (FPDFText_IsGenerated(text, i))
            continue;
        CharBox b{QChar(char16_t(FPDFText_GetUnicode(text, i))), 0, 0, 0, 0, FPDFText_GetTextObject(text, i)};
        // The call wants left, right, bottom, top, which is not the order of the fields.
        FPDFText_GetCharBox(text, i, &b.left, &b.right, &b.bottom, &b.top);
        boxes.append(b);
    }
    FPDFText_ClosePage(text);
    return boxes;
}

QString letters(const QList<CharBox>& boxes)
{
    QString s;
    for (const CharBox& b : boxes)
        s += b.c;
    return s;
}

void expectSameBoxes(const QList<CharBox>& got, const QList<CharBox>& want)
{
    // The letters are compared first because the loop indexes both lists. On a mismatch the
    // assertion leaves only this helper, and the calling test runs on.
    ASSERT_EQ(letters(got), letters(want));
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].left, want[i].left, 0.01);
        EXPECT_NEAR(got[i].bottom, want[i].bottom, 0.01);
        EXPECT_NEAR(got[i].right, want[i].right, 0.01);
        EXPECT_NEAR(got[i].top, want[i].top, 0.01);
    }
}

// A full save without its trailer's /ID, whose second part is new with every save.
QByteArray savedBody(FPDF_DOCUMENT doc)
{
    // The full save is compared byte for byte, so two equal results mean that nothing in the
    // document was written between them.
    const QByteArray bytes = save(doc, FPDF_NO_INCREMENTAL);
    return bytes.left(bytes.lastIndexOf("/ID"));
}

// Device pixel of page point (x, y) on a letter page rendered at 72 dpi.
unsigned at(const QImage& image, int x, int y)
{
    // Page y grows upwards and image rows grow downwards, so the point (150, 150) is read in row
    // 792 - 150 = 642.
    return rgb(image, x, 792 - y);
}

QByteArray onePage(const QByteArray& content, const QByteArray& resources = {})
{
    Fixture::Doc doc;
    Fixture::Page p;
    p.content = content;
    p.resources = resources;
    doc.pages.append(p);
    return Fixture::build(doc);
}

// Saves both ways, checks each file with qpdf and gives their paths (full, incremental).
QStringList saveBoth(const QTemporaryDir& dir, FPDF_DOCUMENT doc, const QString& name)
{
    // Failures are recorded without stopping, so the caller gets two paths in any case, the full
    // save first.
    QStringList paths;
    for (FPDF_DWORD flags : {FPDF_NO_INCREMENTAL, FPDF_INCREMENTAL}) {
        const QByteArray bytes = save(doc, flags);
        EXPECT_FALSE(bytes.isNull());
        const QString path = writeFile(dir, name + (flags == FPDF_INCREMENTAL ? "-inc.pdf" : "-full.pdf"), bytes);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
        paths << path;
    }
    return paths;
}

QImage rasterise(const QString& path, const QTemporaryDir& dir)
{
    // One file name serves all calls with the same directory, so the image is loaded before
    // returning and the next call may overwrite it. At 72 dpi one pixel is one point, which lets
    // the same coordinates be used as for the direct render. A failed run gives a null image.
    const QString out = dir.filePath(QStringLiteral("raster"));
    const auto r = Witness::run(QStringLiteral("pdftoppm"), {"-r", "72", "-png", "-singlefile", path, out});
    return r.exitCode == 0 ? QImage(out + ".png").convertToFormat(QImage::Format_RGB32) : QImage();
}

} // namespace

// Showing a string moves the text position, so the string after the removed one starts where the
// removed one ended. The rewritten content has to keep that advance, along with the other state
// the removed operator changed.
TEST(ObjectEdits, RemovedTextLeavesTheOtherGlyphsInPlace)
{
    // The quote operators do more than show text: ' moves down a line by the leading of 14, and
    // the double quote also sets word spacing 3 and character spacing 1, which still hold for
    // "Gamma". In the TJ case the second Tz wins, so advances and gaps are stretched to 150
    // percent. The last case halves everything through cm.
    struct Case {
        const char* name;
        QByteArray content;
    };
    // Three text objects in one BT; the middle one goes.
    const Case cases[] = {
        {"Tj", "BT /F1 12 Tf 72 700 Td (Alpha ) Tj (Beta ) Tj (Gamma) Tj ET"},
        {"quote", "BT /F1 12 Tf 14 TL 72 700 Td (Alpha) Tj (Beta) ' (Gamma) ' ET"},
        {"double quote", "BT /F1 12 Tf 14 TL 72 700 Td (Alpha) Tj 3 1 (Beta) \" (Gamma) Tj ET"},
        {"TJ", "BT /F1 12 Tf 2 Tz 150 Tz 72 700 Td [(Alpha) -300] TJ [(Be) -120 (ta) -300] TJ [(Gam) 50 (ma)] TJ ET"},
        {"under cm", "0.5 0 0 0.5 100 100 cm BT /F1 24 Tf 1 0 0 1 10 20 Tm (Alpha ) Tj (Beta ) Tj (Gamma) Tj ET"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(onePage(c.content));
        PagePtr page(FPDF_LoadPage(loaded.get(), 0));
        // Index 1 is the middle string only if each string has become an object of its own.
        ASSERT_EQ(FPDFPage_CountObjects(page.get()), 3);
        FPDF_PAGEOBJECT middle = FPDFPage_GetObject(page.get(), 1);
        // The wanted boxes are taken while all three strings are on the page, then the middle
        // one's glyphs are dropped by pointer. Positions measured after the removal would prove
        // nothing.
        QList<CharBox> want = charBoxes(page.get());
        want.removeIf([&](const CharBox& b) { return b.object == middle; });
        ASSERT_TRUE(FPDFPage_RemoveObject(page.get(), middle));
        EXPECT_EQ(FPDFPage_CountObjects(page.get()), 2);
        expectSameBoxes(charBoxes(page.get()), want); // in memory, before writing
        ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
        // The removed object stays valid outside the page until it is destroyed, here after the
        // content has been written. The boxes are then read again without it.
        FPDFPageObj_Destroy(middle);
        expectSameBoxes(charBoxes(page.get()), want);
        for (const QString& path : saveBoth(dir, loaded.get(), "removed")) {
            SCOPED_TRACE(qPrintable(path));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            Loaded again = load(file.readAll());
            PagePtr reread(FPDF_LoadPage(again.get(), 0));
            // Each saved file is loaded anew, so the glyph positions now come from the written
            // operators and no longer from the edited objects in memory.
            EXPECT_EQ(FPDFPage_CountObjects(reread.get()), 2);
            expectSameBoxes(charBoxes(reread.get()), want);
            // A separate reader extracts the text as well, so the result does not rest on the
            // library reading its own output.
            const QString text = Witness::pdfToText(path).simplified();
            EXPECT_TRUE(text.contains("Alpha") && text.contains("Gamma")) << qPrintable(text);
            EXPECT_FALSE(text.contains("Beta")) << qPrintable(text);
        }
    }
}

// W takes effect once its path has been painted, so the first square is both a red object and the
// clip for what comes after. Removing the object must take away the red paint and keep the clip.
TEST(ObjectEdits, RemovedPathKeepsItsClip)
{
    // The red square sets the clip that keeps the blue page fill inside it.
    Loaded loaded = load(onePage("100 100 100 100 re W 1 0 0 rg f 0 0 1 rg 0 0 612 792 re f"));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), 2);
    ASSERT_TRUE(FPDFPage_RemoveObject(page.get(), FPDFPage_GetObject(page.get(), 0)));
    // The clip covers 100 to 200 both ways. The point (150, 150) inside is blue, while (50, 50)
    // and (300, 300) would turn blue too if the clip went away with the square. The same check
    // runs before and after the content is written and on both saved files.
    auto check = [](const QImage& image) {
        EXPECT_EQ(at(image, 150, 150), kBlue);
        EXPECT_EQ(at(image, 50, 50), kWhite);
        EXPECT_EQ(at(image, 300, 300), kWhite);
    };
    check(render(page.get(), 612, 792));
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    check(render(page.get(), 612, 792));
    QTemporaryDir dir;
    for (const QString& path : saveBoth(dir, loaded.get(), "clip"))
        check(rasterise(path, dir));
}

// Only object 2 is changed. The text, the green rectangle, the second picture drawn from the same
// XObject and the red line must keep both their index and their look.
TEST(ObjectEdits, MovingOnePictureLeavesEverythingElse)
{
    Fixture::Doc doc;
    Fixture::Page p;
    p.resources = "/XObject << /Im0 {{stream:0}} >>";
    p.content = "q 1 0 0 1 5 5 cm BT /F1 18 Tf 72 700 Td (Around the pictures) Tj ET "
                "0 0.5 0 rg 60 300 200 100 re f "
                "q 100 0 0 100 300 300 cm /Im0 Do Q "
                "q 100 0 0 100 80 500 cm /Im0 Do Q "
                "1 0 0 RG 4 w 300 500 m 500 600 l S Q";
    doc.pages.append(p);
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
                        "ff0000 0000ff 00ff00 ffff00>"});
    Loaded loaded = load(Fixture::build(doc));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), 5);
    QTemporaryDir dir;
    // The reference is saved before the edit and drawn by the same program as the later files, so
    // that differences in smoothing between two renderers cannot show up in the comparison.
    const QString beforePath = writeFile(dir, "before.pdf", save(loaded.get(), FPDF_NO_INCREMENTAL));
    const QImage before = rasterise(beforePath, dir);
    ASSERT_FALSE(before.isNull());

    FPDF_PAGEOBJECT picture = FPDFPage_GetObject(page.get(), 2);
    // The transform is added after the picture's present matrix, in page space: 305 + 150 = 455
    // across and 305 + 50 = 355 up.
    FPDFPageObj_Transform(picture, 1, 0, 0, 1, 150, 50);
    float l, b, r, t;
    ASSERT_TRUE(FPDFPageObj_GetBounds(picture, &l, &b, &r, &t));
    EXPECT_NEAR(l, 455, 0.01); // (300, 300) under the page's (5, 5), then moved
    EXPECT_NEAR(b, 355, 0.01);
    for (int i = 0; i < 5; ++i) // no index changes
        EXPECT_EQ(FPDFPageObj_GetType(FPDFPage_GetObject(page.get(), i)),
                  (std::array{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH}[size_t(i)]));
    EXPECT_EQ(FPDFPage_GetObject(page.get(), 2), picture);
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));

    // Everything outside the picture's old and new places is as it was, pixel for pixel.
    auto masked = [](QImage image) {
        // The rectangles are given by their upper edge in image rows: the old picture ends at y =
        // 405, so it starts in row 387, and the new one at 455, so in row 337. Two extra pixels on
        // each side cover smoothed edges.
        for (const QRect& box : {QRect(305, 792 - 405, 100, 100), QRect(455, 792 - 455, 100, 100)})
            for (int y = box.top() - 2; y <= box.bottom() + 2; ++y)
                for (int x = box.left() - 2; x <= box.right() + 2; ++x)
                    image.setPixel(x, y, 0xFF000000);
        return image;
    };
    for (const QString& path : saveBoth(dir, loaded.get(), "moved")) {
        SCOPED_TRACE(qPrintable(path));
        const QImage after = rasterise(path, dir);
        ASSERT_EQ(after.size(), before.size());
        const QString a = dir.filePath("a.png"), bpath = dir.filePath("b.png");
        masked(before).save(a);
        masked(after).save(bpath);
        // The AE metric counts the pixels that differ. Only the first word is compared, as a
        // second figure in brackets may follow it.
        const auto diff = Witness::run(QStringLiteral("compare"), {"-metric", "AE", a, bpath, dir.filePath("d.png")});
        EXPECT_EQ(diff.output.trimmed().section(' ', 0, 0), QStringLiteral("0")) << qPrintable(diff.output);
        // The picture is at its new place: its top-left pixel is red.
        EXPECT_EQ(rgb(after, 460, 792 - 450), kRed);
        // The point (310, 310) lies in the old place, 305 to 405, and shows bare paper again.
        EXPECT_EQ(rgb(after, 310, 792 - 310), kWhite);
    }
}

// The square is a control: it changes colour together with the text but stays visible when the
// text is hidden, in memory and in both files.
TEST(ObjectEdits, TextMovedRecolouredAndHidden)
{
    Loaded loaded = load(onePage("BT /F1 40 Tf 72 600 Td (Moved) Tj ET 0 0 1 rg 300 100 100 100 re f"));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    FPDF_PAGEOBJECT text = FPDFPage_GetObject(page.get(), 0);
    FPDF_PAGEOBJECT square = FPDFPage_GetObject(page.get(), 1);
    // Setting a matrix replaces the old one instead of adding to it, so the text lands at (100,
    // 300) exactly, without its earlier (72, 600).
    const FS_MATRIX m{1, 0, 0, 1, 100, 300};
    ASSERT_TRUE(FPDFPageObj_SetMatrix(text, &m));
    ASSERT_TRUE(FPDFPageObj_SetFillColor(text, 255, 0, 0, 255));
    ASSERT_TRUE(FPDFPageObj_SetFillColor(square, 255, 0, 0, 255));
    // A component above 255 is refused, and the square keeps the red set just before, as the later
    // pixel and colour checks show.
    EXPECT_FALSE(FPDFPageObj_SetFillColor(square, 256, 0, 0, 255));
    FS_MATRIX read{};
    ASSERT_TRUE(FPDFPageObj_GetMatrix(text, &read));
    EXPECT_FLOAT_EQ(read.e, 100);
    EXPECT_FLOAT_EQ(read.f, 300);

    // Only pixels of exactly the given colour count, from x = 72 to 259 and from y0 up to but not
    // including y1. Smoothed edge pixels are left out, so the visible text is asked for more than
    // 100 pixels and not for an exact number.
    auto inked = [](const QImage& image, int y0, int y1, unsigned colour) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 72; x < 260; ++x)
                n += at(image, x, y) == colour;
        return n;
    };
    // Drawn at once: red at the new place, nothing at the old one, the square red.
    QImage image = render(page.get(), 612, 792);
    EXPECT_GT(inked(image, 300, 330, kRed), 100);
    // The 0 here is black, the text's colour before the edit, so leftovers at the old place would
    // be found.
    EXPECT_EQ(inked(image, 600, 630, 0), 0);
    EXPECT_EQ(at(image, 350, 150), kRed);
    // Render mode 3: the text leaves the render.
    ASSERT_TRUE(FPDFTextObj_SetTextRenderMode(text, FPDF_TEXTRENDERMODE_INVISIBLE));
    // Render modes run from 0 to 7. The refused 8 must leave the invisible mode in place, which
    // the next check reads back.
    EXPECT_FALSE(FPDFTextObj_SetTextRenderMode(text, 8));
    EXPECT_EQ(FPDFTextObj_GetTextRenderMode(text), FPDF_TEXTRENDERMODE_INVISIBLE);
    image = render(page.get(), 612, 792);
    // The same strip held over 100 red pixels a moment ago, so a count of zero now comes from the
    // render mode and not from looking in the wrong place.
    EXPECT_EQ(inked(image, 300, 330, kRed), 0);
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    // Writing the content keeps the page's objects: pointers fetched earlier still name the same
    // ones.
    EXPECT_EQ(FPDFPage_GetObject(page.get(), 0), text);

    QTemporaryDir dir;
    for (const QString& path : saveBoth(dir, loaded.get(), "text")) {
        SCOPED_TRACE(qPrintable(path));
        // Invisible text is still text to a reader that extracts it; only the drawing goes.
        EXPECT_TRUE(Witness::pdfToText(path).contains("Moved"));
        const QImage raster = rasterise(path, dir);
        EXPECT_EQ(inked(raster, 300, 330, kRed) + inked(raster, 600, 630, 0), 0);
        EXPECT_EQ(rgb(raster, 350, 792 - 150), kRed);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        Loaded again = load(file.readAll());
        PagePtr reread(FPDF_LoadPage(again.get(), 0));
        ASSERT_EQ(FPDFPage_CountObjects(reread.get()), 2);
        FPDF_PAGEOBJECT t = FPDFPage_GetObject(reread.get(), 0);
        EXPECT_EQ(FPDFTextObj_GetTextRenderMode(t), FPDF_TEXTRENDERMODE_INVISIBLE);
        // The new position was set on the object, so it must come back from the written operators
        // as the text's matrix.
        ASSERT_TRUE(FPDFPageObj_GetMatrix(t, &read));
        EXPECT_NEAR(read.e, 100, 1e-3);
        EXPECT_NEAR(read.f, 300, 1e-3);
        unsigned r, g, b, a;
        ASSERT_TRUE(FPDFPageObj_GetFillColor(FPDFPage_GetObject(reread.get(), 1), &r, &g, &b, &a));
        EXPECT_EQ(std::vector<unsigned>({r, g, b, a}), std::vector<unsigned>({255, 0, 0, 255}));
    }
}

// Replacing the pixels must not disturb where and how large a picture is drawn, nor its place
// among the objects, whether it comes from a shared resource or is written inline.
TEST(ObjectEdits, NewPictureKeepsTheObjectsPlace)
{
    Fixture::Doc doc;
    Fixture::Page p;
    p.resources = "/XObject << /Im0 {{stream:0}} >>";
    p.content = "q 100 0 0 50 100 100 cm /Im0 Do Q q 40 0 0 40 400 400 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q "
                "0 0 1 rg 300 100 50 50 re f";
    doc.pages.append(p);
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                        "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
                        "0000>"});
    Loaded loaded = load(Fixture::build(doc));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), 3);
    // 3 x 5 red pixels into the XObject picture, 1 x 1 blue into the inline one.
    std::vector<uint32_t> red(15, 0xFFFF0000), blue(1, 0xFF0000FF);
    for (auto [index, pixels, w, h] : {std::tuple{0, &red, 3, 5}, std::tuple{1, &blue, 1, 1}}) {
        // The bitmap works directly on the vector's memory, so the vector has to outlive it. A row
        // is w pixels of 4 bytes: 12 bytes for the picture 3 pixels wide.
        FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRx, pixels->data(), w * 4);
        EXPECT_TRUE(FPDFImageObj_SetBitmap(nullptr, 0, FPDFPage_GetObject(page.get(), index), bitmap));
        // The bitmap is destroyed before the pictures are measured, read back and drawn, so they
        // must not depend on it.
        FPDFBitmap_Destroy(bitmap);
    }
    // The pixel size goes from 2 x 1 to 3 x 5, while the picture is still drawn 100 by 50 points
    // from (100, 100). The point (150, 125) is therefore its middle.
    unsigned w = 0, h = 0;
    ASSERT_TRUE(FPDFImageObj_GetImagePixelSize(FPDFPage_GetObject(page.get(), 0), &w, &h));
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 5u);
    FPDF_BITMAP pixels = FPDFImageObj_GetBitmap(FPDFPage_GetObject(page.get(), 0));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(FPDFBitmap_GetWidth(pixels), 3);
    // The mask drops the fourth byte, which carries no colour in this format.
    EXPECT_EQ(static_cast<const uint32_t*>(FPDFBitmap_GetBuffer(pixels))[0] & 0xFFFFFF, kRed);
    FPDFBitmap_Destroy(pixels);
    QImage image = render(page.get(), 612, 792);
    EXPECT_EQ(at(image, 150, 125), kRed);
    EXPECT_EQ(at(image, 420, 420), kBlue);
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    // Writing the page does not move the former inline picture: index 1 is still a picture,
    // between the first one and the square.
    EXPECT_EQ(FPDFPageObj_GetType(FPDFPage_GetObject(page.get(), 1)), FPDF_PAGEOBJ_IMAGE);
    QTemporaryDir dir;
    for (const QString& path : saveBoth(dir, loaded.get(), "picture")) {
        SCOPED_TRACE(qPrintable(path));
        const QString list = Witness::run(QStringLiteral("pdfimages"), {"-list", path}).output;
        // The pattern reads the listing's columns: page 1, number 0, kind image, width 3, height
        // 5. It shows that the new pixels are in the file itself.
        EXPECT_TRUE(list.contains(QRegularExpression(R"(\n\s*1\s+0\s+image\s+3\s+5\s)"))) << qPrintable(list);
        const QImage raster = rasterise(path, dir);
        EXPECT_EQ(rgb(raster, 150, 792 - 125), kRed);
        EXPECT_EQ(rgb(raster, 420, 792 - 420), kBlue);
        // The blue square was not edited and lies at 300 to 350 across, so it checks that its
        // neighbours' new content left it alone.
        EXPECT_EQ(rgb(raster, 320, 792 - 120), kBlue);
    }
}

// An inserted object's matrix is meant in page space. The content before it ends with a move, a
// scaling and two unclosed q, so the written page must shield the new object from all of them.
TEST(ObjectEdits, InsertedObjectsIgnoreStateTheContentLeavesOpen)
{
    // A cm and two q left open; one object of the content is removed, so the page is written anew.
    Loaded loaded = load(onePage("1 0 0 1 200 200 cm q q 2 0 0 2 0 0 cm 0 0 1 rg 0 0 10 10 re f 0 1 0 rg 20 0 10 10 re f"));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(FPDFPage_RemoveObject(page.get(), FPDFPage_GetObject(page.get(), 1)));
    FPDF_PAGEOBJECT picture = FPDFPageObj_NewImageObj(loaded.get());
    uint32_t pixel = 0xFFFF0000;
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(1, 1, FPDFBitmap_BGRx, &pixel, 4);
    ASSERT_TRUE(FPDFImageObj_SetBitmap(nullptr, 0, picture, bitmap));
    FPDFBitmap_Destroy(bitmap);
    // The matrix stretches the picture's unit square to 20 by 20 points from (50, 50). If the open
    // state leaked in, the corner would land at 200 + 2 * 50 = 300 and the point (60, 60) would
    // stay white.
    ASSERT_TRUE(FPDFImageObj_SetMatrix(picture, 20, 0, 0, 20, 50, 50));
    FPDFPage_InsertObject(page.get(), picture);
    EXPECT_EQ(FPDFPage_CountObjects(page.get()), 2);
    EXPECT_EQ(FPDFPage_GetObject(page.get(), 1), picture); // the last index
    // The blue square covers 200 + 2 * 0 to 200 + 2 * 10, that is 200 to 220, so its own state
    // must survive. The removed green one covered 240 to 260, where (250, 210) is now white.
    auto check = [](const QImage& image) {
        EXPECT_EQ(at(image, 60, 60), kRed);
        EXPECT_EQ(at(image, 210, 210), kBlue);
        EXPECT_EQ(at(image, 250, 210), kWhite);
    };
    check(render(page.get(), 612, 792));
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    check(render(page.get(), 612, 792));
    QTemporaryDir dir;
    for (const QString& path : saveBoth(dir, loaded.get(), "open"))
        check(rasterise(path, dir));
}

// Edits live in the page's objects, and renders and text pages see them at once. The document's
// content changes only when the page's content is generated, which the byte comparison of two full
// saves shows.
TEST(ObjectEdits, EditsShowAtOnceAndWriteNothingUntilGenerated)
{
    Fixture::Doc doc;
    Fixture::Page p;
    p.resources = "/XObject << /Fm0 {{stream:0}} >>";
    p.content = "BT /F1 24 Tf 72 700 Td (Keep) Tj ET BT /F1 24 Tf 72 600 Td (Gone) Tj ET 0 0 1 rg 300 300 50 50 re f /Fm0 Do";
    doc.pages.append(p);
    doc.streams.append(Fixture::Stream{"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font "
                        "/Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                        "BT /F1 24 Tf 72 400 Td (Inner) Tj ET"});
    Loaded loaded = load(Fixture::build(doc));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), 4);
    // (A new text object brings its font dictionary along as soon as it is made.)
    FPDF_PAGEOBJECT added = FPDFPageObj_NewTextObj(loaded.get(), "Helvetica", 24);
    // This snapshot is taken before the first edit and after the new text object is made; the
    // other way round, the font's dictionary alone would make the later comparison fail.
    const QByteArray unchanged = savedBody(loaded.get());

    FPDF_PAGEOBJECT keep = FPDFPage_GetObject(page.get(), 0);
    FPDF_PAGEOBJECT gone = FPDFPage_GetObject(page.get(), 1);
    FPDF_PAGEOBJECT square = FPDFPage_GetObject(page.get(), 2);
    FPDF_PAGEOBJECT form = FPDFPage_GetObject(page.get(), 3);
    FPDF_PAGEOBJECT inner = FPDFFormObj_GetObject(form, 0);
    ASSERT_TRUE(FPDFPage_RemoveObject(page.get(), gone));
    // A second removal fails because the object has already left the page. The inner text fails
    // because it belongs to the form's list and not to the page's.
    EXPECT_FALSE(FPDFPage_RemoveObject(page.get(), gone));   // not on the page any more
    EXPECT_FALSE(FPDFPage_RemoveObject(page.get(), inner));  // nested
    FPDFPageObj_Transform(square, 1, 0, 0, 1, 100, 0);
    ASSERT_TRUE(FPDFTextObj_SetTextRenderMode(inner, FPDF_TEXTRENDERMODE_INVISIBLE));
    FPDFText_SetText(added, reinterpret_cast<FPDF_WIDESTRING>(u"Added"));
    FPDFPageObj_Transform(added, 1, 0, 0, 1, 72, 200);
    FPDFPage_InsertObject(page.get(), added);
    // One object went and one came, so the count is 4 again. The objects behind the gap moved down
    // by one, and the new one is last.
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), 4);
    EXPECT_EQ(FPDFPage_GetObject(page.get(), 0), keep);
    EXPECT_EQ(FPDFPage_GetObject(page.get(), 1), square);
    EXPECT_EQ(FPDFPage_GetObject(page.get(), 2), form);
    EXPECT_EQ(FPDFPage_GetObject(page.get(), 3), added);

    // A fresh text page: the removal and the insertion; hidden text still counts.
    auto pageText = [&]() {
        // The text page is built from the page as it is at that moment, so it has to be loaded
        // again for each reading. Line breaks between the strings become single spaces through
        // simplified().
        FPDF_TEXTPAGE text = FPDFText_LoadPage(page.get());
        QString s;
        for (int i = 0; i < FPDFText_CountChars(text); ++i)
            s += QChar(char16_t(FPDFText_GetUnicode(text, i)));
        FPDFText_ClosePage(text);
        return s.simplified();
    };
    EXPECT_EQ(pageText(), QStringLiteral("Keep Inner Added"));
    // Any pixel that is not white counts, so smoothed edges are included. The strips used below
    // start at a baseline and reach 20 points up.
    auto inkIn = [](const QImage& image, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 72; x < 200; ++x)
                n += at(image, x, y) != kWhite;
        return n;
    };
    const QImage image = render(page.get(), 612, 792);
    EXPECT_GT(inkIn(image, 700, 720), 0);   // Keep
    EXPECT_EQ(inkIn(image, 600, 620), 0);   // Gone
    EXPECT_EQ(inkIn(image, 400, 420), 0);   // Inner, invisible in this render
    EXPECT_GT(inkIn(image, 200, 220), 0);   // Added
    // The square moved from 300 to 400 across, so (325, 325) has to be bare and (425, 325) blue.
    EXPECT_EQ(at(image, 325, 325), kWhite);
    EXPECT_EQ(at(image, 425, 325), kBlue);
    // Nothing is written yet.
    EXPECT_EQ(savedBody(loaded.get()), unchanged);

    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    FPDFPageObj_Destroy(gone);
    EXPECT_EQ(FPDFPage_GetObject(page.get(), 3), added);
    // The removed object is gone for good by now, and the page in memory must still read the same
    // after being written.
    EXPECT_EQ(pageText(), QStringLiteral("Keep Inner Added"));
    QTemporaryDir dir;
    for (const QString& path : saveBoth(dir, loaded.get(), "memory")) {
        SCOPED_TRACE(qPrintable(path));
        // Forms are not written: the inner text is drawn again by other readers.
        EXPECT_EQ(Witness::pdfToText(path).simplified(), QStringLiteral("Keep Inner Added"));
        const QImage raster = rasterise(path, dir);
        EXPECT_EQ(rgb(raster, 425, 792 - 325), kBlue);
        EXPECT_EQ(rgb(raster, 325, 792 - 325), kWhite);
    }
}

// Two kinds of content need care when a page is written: a stream that another page draws from
// too, and one whose end is lost. The first must be left for the other page, the second must not
// be replaced by what could be read of it.
TEST(ObjectEdits, SharedAndDamagedContentStaySafe)
{
    const QByteArray font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    const QByteArray content = "BT /F1 24 Tf 72 700 Td (First) Tj ET BT /F1 24 Tf 72 600 Td (Second) Tj ET "
                               "0 0 1 rg 300 300 50 50 re f";
    // Two pages drawn by one content stream.
    const QByteArray shared = Fixture::raw({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + font + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + font + " >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
    Loaded loaded = load(shared);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    ASSERT_TRUE(FPDFPage_RemoveObject(page.get(), FPDFPage_GetObject(page.get(), 1)));
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    QTemporaryDir dir;
    for (const QString& path : saveBoth(dir, loaded.get(), "shared")) {
        SCOPED_TRACE(qPrintable(path));
        EXPECT_FALSE(Witness::pdfToText(path, 1).contains("Second"));
        EXPECT_TRUE(Witness::pdfToText(path, 2).contains("Second"));
        // Object 5 is the stream both pages started with. Its decoded bytes must equal the
        // original in both saves, which a rewrite in place for page 1 would break.
        const QString page2 = Witness::run("qpdf", {"--show-object=5", "--filtered-stream-data", path}).output;
        EXPECT_EQ(page2.toLatin1(), content);
    }

    // A compressed stream cut short (after a flush point, so that the part read ends between two
    // operators): what the damage took cannot be replayed.
    QByteArray cut(4096, '\0');
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    // zlib declares its input pointer as not const, though deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(cut.data());
    z.avail_out = uInt(cut.size());
    // A full flush writes out everything given so far but no final block. Closing right after
    // leaves a stream that decodes to the operators and then lacks its end and checksum.
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    cut.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    const QByteArray damaged = Fixture::raw({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + font + " >>",
        "<< /Length " + QByteArray::number(cut.size()) + " /Filter /FlateDecode >>\nstream\n" + cut + "\nendstream",
    });
    Loaded broken = load(damaged);
    PagePtr brokenPage(FPDF_LoadPage(broken.get(), 0));
    ASSERT_GE(FPDFPage_CountObjects(brokenPage.get()), 1);
    // The bytes are kept before the edit, so the refused write can be shown to have changed
    // nothing in the document, not even partly.
    const QByteArray before = savedBody(broken.get());
    ASSERT_TRUE(FPDFPage_RemoveObject(brokenPage.get(), FPDFPage_GetObject(brokenPage.get(), 0)));
    // The removal works in memory, but writing it would need the whole stream replayed, so
    // generating the content returns false.
    EXPECT_FALSE(FPDFPage_GenerateContent(brokenPage.get()));
    EXPECT_EQ(savedBody(broken.get()), before);

    // Inserting alone still works there: the damaged stream is kept and drawn after.
    PagePtr other(FPDF_LoadPage(broken.get(), 0));
    FPDF_PAGEOBJECT added = FPDFPageObj_NewTextObj(broken.get(), "Helvetica", 12);
    FPDFText_SetText(added, reinterpret_cast<FPDF_WIDESTRING>(u"Note"));
    FPDFPage_InsertObject(other.get(), added);
    EXPECT_TRUE(FPDFPage_GenerateContent(other.get()));
    const QString path = writeFile(dir, "damaged.pdf", save(broken.get(), FPDF_NO_INCREMENTAL));
    EXPECT_TRUE(Witness::pdfToText(path).contains("Note"));

}

TEST(ObjectEdits, NullsAndForeignObjects)
{
    Loaded loaded = load(onePage("0 0 1 rg 10 10 50 50 re f"));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    // The second document has the same content, so a refusal there depends on which page the
    // object belongs to and not on what it looks like.
    Loaded other = load(onePage("0 0 1 rg 10 10 50 50 re f"));
    PagePtr otherPage(FPDF_LoadPage(other.get(), 0));
    FPDF_PAGEOBJECT square = FPDFPage_GetObject(page.get(), 0);
    const FS_MATRIX m{1, 0, 0, 1, 0, 0};
    EXPECT_FALSE(FPDFPage_RemoveObject(nullptr, square));
    EXPECT_FALSE(FPDFPage_RemoveObject(page.get(), nullptr));
    // The refused removals must leave the square on its own page, or the real removal further down
    // would fail.
    EXPECT_FALSE(FPDFPage_RemoveObject(otherPage.get(), square));
    EXPECT_FALSE(FPDFPageObj_SetMatrix(nullptr, &m));
    EXPECT_FALSE(FPDFPageObj_SetMatrix(square, nullptr));
    EXPECT_FALSE(FPDFPageObj_SetFillColor(nullptr, 0, 0, 0, 0));
    // The square is a path, so calls meant for text and for pictures turn it down.
    EXPECT_FALSE(FPDFTextObj_SetTextRenderMode(square, 0));
    EXPECT_FALSE(FPDFImageObj_SetMatrix(square, 1, 0, 0, 1, 0, 0));
    EXPECT_FALSE(FPDFPage_GenerateContent(nullptr));
    // This call returns nothing to check; the test only needs it to come back when given null.
    FPDFPageObj_Transform(nullptr, 1, 0, 0, 1, 0, 0);
    // A removed object read from the content cannot go back in; destroying it is harmless.
    ASSERT_TRUE(FPDFPage_RemoveObject(page.get(), square));
    FPDFPage_InsertObject(page.get(), square);
    // The refused insertion leaves the page empty, and the square stays with the test, which
    // destroys it next.
    EXPECT_EQ(FPDFPage_CountObjects(page.get()), 0);
    FPDFPageObj_Destroy(square);
    // A page without a single object can still be written.
    EXPECT_TRUE(FPDFPage_GenerateContent(page.get()));
}
