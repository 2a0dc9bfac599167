// New text and image objects appended to a page and written into its content.

#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "EditSupport.h"
#include "Witness.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace LayerTest;

namespace {

constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kRed = 0xFF0000;
constexpr unsigned kBlue = 0x0000FF;

struct TextPageCloser {
    void operator()(FPDF_TEXTPAGE t) const { FPDFText_ClosePage(t); }
};
using TextPagePtr = std::unique_ptr<LTextPage, TextPageCloser>;

// Each code is narrowed to one UTF-16 unit, which holds for the texts used here but would cut a
// character beyond U+FFFF.
QString pageText(FPDF_PAGE page)
{
    TextPagePtr text(FPDFText_LoadPage(page));
    QString out;
    for (int i = 0; i < FPDFText_CountChars(text.get()); ++i)
        out += QChar(char16_t(FPDFText_GetUnicode(text.get(), i)));
    return out;
}

// Returns an object that no page owns yet: the caller has to insert or destroy it. The matrix only
// shifts, so the baseline starts at (x, y) and the size stays 11.
FPDF_PAGEOBJECT textObject(FPDF_DOCUMENT doc, const QString& text, double x, double y)
{
    FPDF_PAGEOBJECT obj = FPDFPageObj_NewTextObj(doc, "Helvetica", 11);
    FPDFText_SetText(obj, reinterpret_cast<FPDF_WIDESTRING>(text.utf16()));
    FPDFPageObj_Transform(obj, 1, 0, 0, 1, x, y);
    return obj;
}

// A one-pixel image of `argb` (format `format`), placed over the square (x, y, size).
FPDF_PAGEOBJECT imageObject(FPDF_DOCUMENT doc, int format, unsigned argb, double x, double y, double size)
{
    // Splits the value into bytes from the lowest up, which is the B, G, R, A order of the bitmap
    // formats: 0x00FF0000 becomes 00 00 FF 00, pure red.
    unsigned char pixel[4] = {static_cast<unsigned char>(argb), static_cast<unsigned char>(argb >> 8),
                              static_cast<unsigned char>(argb >> 16), static_cast<unsigned char>(argb >> 24)};
    if (format == FPDFBitmap_Gray)
        pixel[0] = static_cast<unsigned char>(argb);
    // The bitmap lies over the local array and both are gone when this function returns. The tests
    // render the image later, so they depend on the object holding the pixels itself after
    // SetBitmap.
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(1, 1, format, pixel, 4);
    FPDF_PAGEOBJECT obj = FPDFPageObj_NewImageObj(doc);
    const bool set = FPDFImageObj_SetBitmap(nullptr, 0, obj, bitmap);
    FPDFBitmap_Destroy(bitmap);
    // Nothing owns the object yet, so it is freed here; the caller sees null.
    if (!set) {
        FPDFPageObj_Destroy(obj);
        return nullptr;
    }
    // An image fills the unit square, so scaling by `size` and shifting by (x, y) gives the wanted
    // place: (100, 100, 50) covers 100 to 150 both ways.
    FPDFPageObj_Transform(obj, size, 0, 0, size, x, y);
    return obj;
}

// Device pixel of page point (x, y) on a letter page rendered at 72 dpi.
unsigned at(const QImage& image, int x, int y)
{
    // Page y grows upwards and image rows grow downwards: point y 125 is row 667.
    return rgb(image, x, 792 - y);
}

} // namespace

// Checks the same text through the layer's own reader and renderer and then through outside tools
// on the saved file, so that an error shared by the layer's writer and reader still shows.
TEST(NewObjects, TextIsWrittenInTheStandardFontAndReadsBack)
{
    DocPtr doc(FPDF_CreateNewDocument());
    PagePtr page(FPDFPage_New(doc.get(), 0, 612, 792));
    // ж has no WinAnsi code and is left out; ü and € have one.
    FPDF_PAGEOBJECT obj = textObject(doc.get(), QStringLiteral("Grüße €ж!"), 72, 700);
    ASSERT_TRUE(obj);
    FPDFPage_InsertObject(page.get(), obj);
    FPDFPage_InsertObject(page.get(), textObject(doc.get(), QStringLiteral("Second line"), 72, 686));
    // Inserting only attaches the objects to the page; this call writes them into its content.
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));

    const QString text = pageText(page.get());
    // Only the two ends are compared, which leaves open what the reader puts between the lines.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Grüße €!"))) << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Second line"))) << qPrintable(text);
    TextPagePtr textPage(FPDFText_LoadPage(page.get()));
    FS_RECTF box{};
    // The first character starts at x 72, and its box must straddle the baseline at y 700.
    ASSERT_TRUE(FPDFText_GetLooseCharBox(textPage.get(), 0, &box));
    EXPECT_NEAR(box.left, 72, 0.5);
    EXPECT_LT(box.bottom, 700);
    EXPECT_GT(box.top, 700);
    const QImage image = render(page.get(), 612, 792);
    bool inked = false;
    // Looks along a row 3 points above the baseline, across the first letter. Smoothed edges have
    // no fixed colour, so anything but white counts as ink.
    for (int x = 72; x < 90; ++x)
        inked |= at(image, x, 703) != kWhite;
    EXPECT_TRUE(inked);

    QTemporaryDir dir;
    const QString path = writeFile(dir, "text.pdf", save(doc.get(), FPDF_NO_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    const QString extracted = Witness::pdfToText(path);
    EXPECT_TRUE(extracted.contains(QStringLiteral("Grüße €!"))) << qPrintable(extracted);
    EXPECT_TRUE(extracted.contains(QStringLiteral("Second line")));
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {path}).output;
    EXPECT_TRUE(fonts.contains(QLatin1String("Helvetica"))) << qPrintable(fonts);
    EXPECT_EQ(fonts.count(QLatin1String("Helvetica")), 1);  // both objects share one font
    EXPECT_FALSE(fonts.contains(QLatin1String(" yes ")));    // not embedded

    // Symbol and ZapfDingbats are refused although PDF counts them among its standard fonts, so
    // callers have to handle null for them as for an unknown name.
    for (const char* font : {"Arial", "Symbol", "ZapfDingbats", ""})
        EXPECT_EQ(FPDFPageObj_NewTextObj(doc.get(), font, 11), nullptr) << font;
    EXPECT_EQ(FPDFPageObj_NewTextObj(doc.get(), "Times-Bold", 0), nullptr);
}

// Draws one pixel enlarged to 50 points in each format and compares its middle and both sides.
TEST(NewObjects, ImagesShowTheirPixels)
{
    struct Case {
        const char* name;
        int format;
        unsigned argb;
        unsigned shown;
    };
    // The top byte matters only in BGRA. 0x000000FF shows as solid blue in BGRx although that byte
    // is 0, while 0x00FF0000, red in BGR, leaves the white paper in BGRA because its alpha is 0.
    const Case cases[] = {
        {"gray", FPDFBitmap_Gray, 0x00000080, 0x808080},
        {"BGR", FPDFBitmap_BGR, 0x00FF0000, kRed},
        {"BGRx", FPDFBitmap_BGRx, 0x000000FF, kBlue},
        {"BGRA, opaque", FPDFBitmap_BGRA, 0xFF00FF00, 0x00FF00},
        {"BGRA, transparent", FPDFBitmap_BGRA, 0x00FF0000, kWhite},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocPtr doc(FPDF_CreateNewDocument());
        PagePtr page(FPDFPage_New(doc.get(), 0, 612, 792));
        FPDF_PAGEOBJECT obj = imageObject(doc.get(), c.format, c.argb, 100, 100, 50);
        ASSERT_TRUE(obj);
        float l, b, r, t;
        // The bounds come in the order left, bottom, right, top; the top is 100 + 50.
        ASSERT_TRUE(FPDFPageObj_GetBounds(obj, &l, &b, &r, &t));
        EXPECT_FLOAT_EQ(l, 100);
        EXPECT_FLOAT_EQ(t, 150);
        FPDFPage_InsertObject(page.get(), obj);
        ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
        const QImage image = render(page.get(), 612, 792);
        // The centre of the square, then a point 5 points outside its left edge and one 5 points
        // outside its right edge.
        EXPECT_EQ(at(image, 125, 125), c.shown);
        EXPECT_EQ(at(image, 95, 125), kWhite);
        EXPECT_EQ(at(image, 155, 125), kWhite);

        const QString path = writeFile(dir, "image.pdf", save(doc.get(), FPDF_NO_INCREMENTAL));
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
        const QString list = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path}).output;
        // Both BGRA cases expect a soft mask, the opaque one too; the other formats must not get
        // one.
        EXPECT_EQ(list.contains(QLatin1String("smask")), c.format == FPDFBitmap_BGRA) << qPrintable(list);
    }
}

// Follows a JPEG into an existing document and out again through pdfimages, where it has to be
// byte for byte the file that went in.
TEST(NewObjects, JpegBytesAreEmbeddedUnchanged)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    // A gradient, so the picture has real content; the largest values, 39 * 6 = 234 and 29 * 8 =
    // 232, stay within a byte.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            picture.setPixel(x, y, qRgb(x * 6, y * 8, 128));
    MemoryFile jpeg;
    QBuffer buffer(&jpeg.bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPG", 80));
    buffer.close();

    // Into an existing file, saved both ways.
    const QByteArray original = Fixture::build(Fixture::numberedPages(1));
    Loaded loaded = load(original);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    FPDF_PAGEOBJECT obj = FPDFPageObj_NewImageObj(loaded.get());
    // The access structure reads from `jpeg`, which therefore has to stay alive and unchanged
    // while it is in use.
    FPDF_FILEACCESS access = jpeg.access();
    ASSERT_TRUE(FPDFImageObj_LoadJpegFileInline(nullptr, 0, obj, &access));
    // 40 by 30 pixels on 40 by 30 points, so (320, 315) below is the middle of the picture.
    FPDFPageObj_Transform(obj, 40, 0, 0, 30, 300, 300);
    FPDFPage_InsertObject(page.get(), obj);
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    const QImage image = render(page.get(), 612, 792);
    EXPECT_NE(at(image, 320, 315), kWhite);

    QTemporaryDir dir;
    // The same open document is saved twice, so the first save must leave it fit for the second.
    // The flag goes into the file names to keep the results apart.
    for (const FPDF_DWORD flags : {FPDF_INCREMENTAL, FPDF_NO_INCREMENTAL}) {
        SCOPED_TRACE(flags);
        const QByteArray saved = save(loaded.get(), flags);
        const QString path = writeFile(dir, QStringLiteral("jpeg%1.pdf").arg(flags), saved);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
        const QString prefix = dir.filePath(QStringLiteral("extracted%1").arg(flags));
        // With -all, pdfimages writes a JPEG stream out as it is stored instead of decoding it,
        // which makes the comparison of bytes meaningful. Its numbering starts at 000.
        ASSERT_EQ(Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), path, prefix}).exitCode, 0);
        QFile extracted(prefix + QStringLiteral("-000.jpg"));
        ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
        EXPECT_EQ(extracted.readAll(), jpeg.bytes);
        // The page's earlier content has to survive next to the picture.
        EXPECT_TRUE(Witness::pdfToText(path).contains(QLatin1String("Page 1")));
    }

    // Not a JPEG: refused, and the object stays empty.
    MemoryFile png;
    QBuffer pngBuffer(&png.bytes);
    pngBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&pngBuffer, "PNG"));
    FPDF_FILEACCESS pngAccess = png.access();
    // One object serves both refusals; it never reaches a page, so the test has to destroy it.
    FPDF_PAGEOBJECT empty = FPDFPageObj_NewImageObj(loaded.get());
    EXPECT_FALSE(FPDFImageObj_LoadJpegFileInline(nullptr, 0, empty, &pngAccess));
    // Begins like a JPEG but stops before the picture data, so a check of the first bytes alone
    // would let it through.
    MemoryFile cut{jpeg.bytes.left(20)};
    FPDF_FILEACCESS cutAccess = cut.access();
    EXPECT_FALSE(FPDFImageObj_LoadJpegFileInline(nullptr, 0, empty, &cutAccess));
    FPDFPageObj_Destroy(empty);
}

// A CMYK JPEG as ImageMagick (like Photoshop) writes it stores its values inverted under Adobe's
// marker; placed on a page it shows the colours of its source, in poppler's rendering, as an RGB
// JPEG of the same source does.
TEST(NewObjects, CmykJpegsShowTheColoursOfTheirSource)
{
    // The tool is an optional part of the machine, so its absence skips the test instead of
    // failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Four blocks of colour, 2 by 2.
    const QColor blocks[4] = {QColor(220, 30, 30), QColor(30, 160, 60), QColor(40, 60, 200), QColor(128, 128, 128)};
    QImage source(80, 60, QImage::Format_RGB32);
    // Integer division picks the block: pixel (50, 40) gives 1 * 2 + 1 = 3, the gray one at the
    // bottom right.
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x)
            source.setPixelColor(x, y, blocks[(y / 30) * 2 + x / 40]);
    }
    const QString png = dir.filePath(QStringLiteral("source.png"));
    ASSERT_TRUE(source.save(png));
    struct Case {
        const char* name;
        QStringList options;
    };
    // The RGB file goes through the same steps as a control: if it fails too, the fault is in
    // placing or sampling and not in the handling of CMYK.
    const Case cases[] = {
        {"ImageMagick CMYK", {QStringLiteral("-colorspace"), QStringLiteral("CMYK")}},
        {"RGB", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString jpegPath = dir.filePath(QLatin1String(c.name) + QStringLiteral(".jpg"));
        ASSERT_EQ(Witness::run(QStringLiteral("convert"),
                               QStringList{png} + c.options + QStringList{QStringLiteral("-quality"), QStringLiteral("95"), jpegPath})
                      .exitCode,
                  0);
        MemoryFile jpeg;
        {
            QFile file(jpegPath);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            jpeg.bytes = file.readAll();
        }
        DocPtr doc(FPDF_CreateNewDocument());
        PagePtr page(FPDFPage_New(doc.get(), 0, 612, 792));
        FPDF_PAGEOBJECT obj = FPDFPageObj_NewImageObj(doc.get());
        FPDF_FILEACCESS access = jpeg.access();
        ASSERT_TRUE(FPDFImageObj_LoadJpegFileInline(nullptr, 0, obj, &access));
        // The picture covers x 100 to 500 and y 400 to 700, so its top edge is row 792 - 700 = 92
        // of the rendering.
        FPDFPageObj_Transform(obj, 400, 0, 0, 300, 100, 400);   // 5 points a pixel
        FPDFPage_InsertObject(page.get(), obj);
        ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
        const QString path = writeFile(dir, QLatin1String(c.name) + QStringLiteral(".pdf"), save(doc.get(), FPDF_NO_INCREMENTAL));
        const QString prefix = dir.filePath(QLatin1String(c.name));
        // At 72 dpi a pixel is a point, hence the expected size of 612 by 792. With -singlefile
        // the output is the prefix plus .png, without a page number.
        ASSERT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                                                            QStringLiteral("-singlefile"), path, prefix})
                      .exitCode,
                  0);
        const QImage shown(prefix + QStringLiteral(".png"));
        ASSERT_EQ(shown.size(), QSize(612, 792));
        // CMYK and RGB don't convert into each other exactly (ImageMagick's way there and poppler's
        // way back differ by up to about 90 over the three channels); a negative is off by 250 and more.
        for (int i = 0; i < 4; ++i) {
            // The middle of block i: 20 and 15 source pixels in from its corner.
            const QColor seen = shown.pixelColor(100 + ((i % 2) * 40 + 20) * 5, 792 - 700 + ((i / 2) * 30 + 15) * 5);
            // For block 3 the pixel just read is x = 100 + (40 + 20) * 5 = 400, y = 92 + (30 + 15)
            // * 5 = 317.
            const QColor& want = blocks[i];
            // The red block (220, 30, 30) shown as a negative would be (35, 225, 225), off by 185
            // + 195 + 195 = 575, far above the limit.
            EXPECT_LE(std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green())
                          + std::abs(seen.blue() - want.blue()),
                      150)
                << "block " << i << " shows " << qPrintable(seen.name()) << " for " << qPrintable(want.name());
        }
    }
}

// New content runs after the old in the same stream of operators, so it would inherit whatever
// matrix the old part leaves behind. GenerateContent has to shield it without moving the old
// drawing.
TEST(NewObjects, OldContentCannotMoveTheNewObjects)
{
    struct Case {
        const char* name;
        QByteArray content;
    };
    // Each content leaves a shift in force at its end, in a different way.
    const Case cases[] = {
        {"bare cm", "1 0 0 1 200 200 cm 0 0 1 rg 0 0 10 10 re f"},
        {"stray Q before the cm", "q Q Q 1 0 0 1 200 200 cm 0 0 1 rg 0 0 10 10 re f"},
        {"qs left open", "q 1 0 0 1 200 200 cm q 0 0 1 rg 0 0 10 10 re f"},
        {"Q inside strings and inline images",
         "BT /F1 12 Tf 300 50 Td (Q Q) Tj ET BI /W 1 /H 1 /BPC 8 /CS /G ID Q EI 1 0 0 1 200 200 cm 0 0 1 rg 0 0 10 10 re f"},
    };
    QTemporaryDir dir;
    // A single q before and Q after the old content is not enough. The second case has one Q too
    // many, which would use up such a q early; the third leaves two q open, so one Q would not get
    // back to the start. In the last, three letters Q sit in a string and in image data and must
    // not be counted as operators.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc fixture;
        Fixture::Page p;
        p.content = c.content;
        fixture.pages.append(p);
        Loaded loaded = load(Fixture::build(fixture));
        PagePtr page(FPDF_LoadPage(loaded.get(), 0));
        // Red, covering 50 to 70 both ways; the shift of 200 would carry it to 250 to 270.
        FPDFPage_InsertObject(page.get(), imageObject(loaded.get(), FPDFBitmap_BGRx, 0xFF0000, 50, 50, 20));
        ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
        const QImage image = render(page.get(), 612, 792);
        EXPECT_EQ(at(image, 60, 60), kRed);
        // The middle of the place where the image would land if the old shift still applied.
        EXPECT_EQ(at(image, 260, 260), kWhite);
        EXPECT_EQ(at(image, 205, 205), kBlue);  // the old content is where it was
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, "wrapped.pdf", save(loaded.get(), FPDF_INCREMENTAL)), &report))
            << qPrintable(report);
    }
}

// Generates twice through one page handle: the second round must add "Omega" without writing
// "Alpha" again.
TEST(NewObjects, EachGenerationWritesOnlyWhatIsNew)
{
    Loaded loaded = load(Fixture::build(Fixture::numberedPages(1)));
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    EXPECT_TRUE(FPDFPage_GenerateContent(page.get()));  // nothing inserted: nothing to do
    FPDFPage_InsertObject(page.get(), textObject(loaded.get(), QStringLiteral("Alpha"), 72, 500));
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    FPDFPage_InsertObject(page.get(), textObject(loaded.get(), QStringLiteral("Omega"), 72, 400));
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));

    QTemporaryDir dir;
    const QString path = writeFile(dir, "twice.pdf", save(loaded.get(), FPDF_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    const QString text = Witness::pdfToText(path);
    // Exact counts matter here: an object written twice would lie on itself and look right in a
    // rendering, yet be counted 2.
    EXPECT_EQ(text.count(QLatin1String("Alpha")), 1);
    EXPECT_EQ(text.count(QLatin1String("Omega")), 1);
    EXPECT_EQ(text.count(QLatin1String("Page 1")), 1);

    // A fresh handle of the page reads all three texts.
    PagePtr again(FPDF_LoadPage(loaded.get(), 0));
    // The new handle has none of the inserted objects, so what it reads comes from the content of
    // the page in the document.
    const QString read = pageText(again.get());
    EXPECT_TRUE(read.contains(QLatin1String("Page 1")) && read.contains(QLatin1String("Alpha"))
                && read.contains(QLatin1String("Omega")))
        << qPrintable(read);
}

// Insertion hands an object to the page, but only if the page accepts it; after a refusal the
// caller still owns it and has to destroy it.
TEST(NewObjects, OwnershipPassesToThePage)
{
    Loaded one = load(Fixture::build(Fixture::numberedPages(1)));
    Loaded other = load(Fixture::build(Fixture::numberedPages(1)));
    PagePtr page(FPDF_LoadPage(one.get(), 0));
    PagePtr foreign(FPDF_LoadPage(other.get(), 0));

    FPDF_PAGEOBJECT kept = textObject(one.get(), QStringLiteral("kept"), 10, 10);
    FPDFPage_InsertObject(page.get(), kept);
    FPDFPageObj_Destroy(kept);                    // the page owns it now: no effect
    FPDFPage_InsertObject(page.get(), kept);      // already inserted: no effect
    FPDF_PAGEOBJECT stranger = textObject(one.get(), QStringLiteral("stranger"), 10, 30);
    FPDFPage_InsertObject(foreign.get(), stranger);  // another document's page refuses it
    // Succeeds because the refused object left nothing to write.
    ASSERT_TRUE(FPDFPage_GenerateContent(foreign.get()));
    FPDFPageObj_Destroy(stranger);
    // An object that was never offered to a page can be destroyed straight away, even without a
    // picture.
    FPDFPageObj_Destroy(FPDFPageObj_NewImageObj(one.get()));
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    EXPECT_TRUE(pageText(page.get()).contains(QLatin1String("kept")));
    EXPECT_FALSE(pageText(foreign.get()).contains(QLatin1String("stranger")));
    // Null objects are answered with false, not with a crash.
    EXPECT_FALSE(FPDFText_SetText(nullptr, reinterpret_cast<FPDF_WIDESTRING>(u"x")));
    EXPECT_FALSE(FPDFImageObj_SetBitmap(nullptr, 0, nullptr, nullptr));
}
