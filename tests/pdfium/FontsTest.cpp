// Fonts for new text: a TrueType file embedded whole, the standard fonts, the fonts of a page,
// the codes written for a text, glyph widths and the embedded programs read back.

#include "EditSupport.h"
#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "Witness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace LayerTest;

namespace {

// The tests read these font files from where the system installs them. A missing file reads as
// empty bytes, so the first test pins the exact size before it compares anything.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr unsigned kWhite = 0xFFFFFF;

// unique_ptr skips the deleter for a null handle, so a failed FPDFText_LoadPage needs no separate
// handling here.
struct TextPageCloser {
    void operator()(FPDF_TEXTPAGE t) const { FPDFText_ClosePage(t); }
};
using TextPagePtr = std::unique_ptr<LTextPage, TextPageCloser>;

// A file that can't be opened gives an empty array and no error of its own, so a caller notices
// only through a size or content check.
QByteArray readFile(const char* path)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Read once and shared by reference for the whole run. A test that wants damaged bytes takes a
// copy, which detaches on the first write and leaves this one whole.
const QByteArray& dejaVu()
{
    static const QByteArray bytes = readFile(kDejaVu);
    return bytes;
}

// The defaults ask for a composite (CID) TrueType font. A font loaded this way is the caller's to
// close with FPDFFont_Close, unlike the handles that pageFont returns.
FPDF_FONT loadFont(FPDF_DOCUMENT doc, const QByteArray& bytes, int type = FPDF_FONT_TRUETYPE, bool cid = true)
{
    return FPDFText_LoadFont(doc, reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()), type,
                             cid);
}

QString baseName(FPDF_FONT font)
{
    // The first call, with no buffer, only asks how many bytes the name takes; the second fills a
    // buffer of that size. Reading through constData() stops at the first NUL, so a terminator
    // counted in n does not end up in the QString.
    const size_t n = FPDFFont_GetBaseFontName(font, nullptr, 0);
    if (n == 0)
        return {};
    QByteArray name(qsizetype(n), '\0');
    FPDFFont_GetBaseFontName(font, name.data(), n);
    return QString::fromUtf8(name.constData());
}

// The object's text read through a fresh text page of `page`.
QString objectText(FPDF_PAGE page, FPDF_PAGEOBJECT obj)
{
    // A text page holds what was on the page when it was loaded. Loading a new one for each call
    // lets this see objects inserted since the last call.
    TextPagePtr textPage(FPDFText_LoadPage(page));
    return LayerTest::text([&](void* buffer, unsigned long length) {
        return FPDFTextObj_GetText(obj, textPage.get(), static_cast<FPDF_WCHAR*>(buffer), length);
    });
}

// Joins the characters of a new text page one by one. fromUcs4 turns a code point above U+FFFF
// into a surrogate pair, so the result compares directly with QString literals.
QString pageText(FPDF_PAGE page)
{
    TextPagePtr textPage(FPDFText_LoadPage(page));
    QString out;
    for (int i = 0; i < FPDFText_CountChars(textPage.get()); ++i) {
        const char32_t c = FPDFText_GetUnicode(textPage.get(), i);
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Gives a text object with its baseline origin at (x, y), or null when the object can't be
// created. The object is on no page yet: the caller either inserts it, which hands it to the page,
// or destroys it.
FPDF_PAGEOBJECT newText(FPDF_DOCUMENT doc, FPDF_FONT font, const QString& text, double x, double y, float size = 12)
{
    FPDF_PAGEOBJECT obj = FPDFPageObj_CreateTextObj(doc, font, size);
    if (!obj)
        return nullptr;
    // No length is passed: utf16() ends with a NUL, which marks the end of the text. The result is
    // not checked here, so tests look at the text that comes back.
    FPDFText_SetText(obj, reinterpret_cast<FPDF_WIDESTRING>(text.utf16()));
    // The new object starts with the identity matrix, so this translation alone decides its place.
    FPDFPageObj_Transform(obj, 1, 0, 0, 1, x, y);
    return obj;
}

// A page whose content uses four fonts of its own, one text object each, in this order:
//  0 /TT  a simple TrueType subset, WinAnsi, its /Widths giving "A" 700;
//  1 /T1  Times-Roman with /Differences (1 eacute, 2 ccedilla, 65 Eth: "A" has no code);
//  2 /T0  a composite /Identity-H font whose ToUnicode knows only A, B, C and Omega;
//  3 /MR  Helvetica with /MacRomanEncoding and no ToUnicode.
QByteArray pageFontsDoc()
{
    const QByteArray sans = dejaVu();
    const QByteArray mono = readFile(kDejaVuMono);
    QRawFont raw(mono, 12);
    // In the composite font a code is a CID (/Identity-H) and a CID is a glyph id (/CIDToGIDMap
    // /Identity). The ids found here therefore serve both as codes in the ToUnicode map and as the
    // string in the page content.
    const QList<quint32> gids = raw.glyphIndexesForString(QStringLiteral("ABCΩ"));
    QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Q-UCS def /CMapType 2 def\n"
                      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n4 beginbfchar\n";
    // Must keep the order of the string given to glyphIndexesForString, since the loop pairs ids
    // and letters by index. Each pair becomes one line of four-digit hex, "A" giving <its glyph
    // id> <0041>. The bound of 4 matches "4 beginbfchar" and leaves out the array's closing NUL.
    const char16_t letters[] = u"ABCΩ";
    for (int i = 0; i < 4; ++i)
        cmap += QStringLiteral("<%1> <%2>\n").arg(gids.value(i), 4, 16, QLatin1Char('0')).arg(unsigned(letters[i]), 4, 16, QLatin1Char('0')).toLatin1();
    cmap += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";

    // One width for each code from 32 to 255, as /FirstChar and /LastChar promise. "A" gets 700
    // where the font program itself has 684, so a test can tell which of the two a width came
    // from.
    QByteArray widths = "[";
    for (int c = 32; c <= 255; ++c)
        widths += c == 'A' ? "700 " : "600 ";
    widths += "]";

    Fixture::Doc doc;
    // The order matters: the dictionaries below refer to these by position, with stream 0 the sans
    // program, 1 the ToUnicode map and 2 the mono program.
    doc.streams.append({"/Length1 " + QByteArray::number(sans.size()), sans});
    doc.streams.append({QByteArray(), cmap});
    doc.streams.append({"/Length1 " + QByteArray::number(mono.size()), mono});
    // Objects are numbered by their place in this list: 0 the TrueType font and 1 its descriptor,
    // 2 Times-Roman, 3 the composite font, 4 its descendant and 5 that one's descriptor, 6
    // Helvetica. An entry added in the middle shifts the {{object:n}} references here and in the
    // page's resources.
    doc.objects << "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /FirstChar 32 /LastChar 255 /Widths "
                       + widths + " /Encoding /WinAnsiEncoding /FontDescriptor {{object:1}} >>"
                << "<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232]"
                   " /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 {{stream:0}} >>"
                << "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Type /Encoding /BaseEncoding"
                   " /WinAnsiEncoding /Differences [1 /eacute /ccedilla 65 /Eth] >> >>"
                << "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSansMono /Encoding /Identity-H"
                   " /DescendantFonts [{{object:4}}] /ToUnicode {{stream:1}} >>"
                << "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSansMono /CIDToGIDMap /Identity"
                   " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                   " /FontDescriptor {{object:5}} /DW 602 >>"
                << "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 5 /FontBBox [-558 -375 718 1042]"
                   " /ItalicAngle 0 /Ascent 760 /Descent -240 /CapHeight 729 /StemV 80 /FontFile2 {{stream:2}} >>"
                << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding >>";
    Fixture::Page page;
    page.resources = "/Font << /TT {{object:0}} /T1 {{object:2}} /T0 {{object:3}} /MR {{object:6}} >>";
    // Each BT ... ET makes one text object, and pageFont finds a font by that object's index, so
    // the order must stay. The text starts at x 300, apart from the lines a test adds at x 40. The
    // composite font shows its "A" by glyph id, padded to the four hex digits of a two-byte code.
    page.content = "BT /TT 10 Tf 300 700 Td (Hi) Tj ET BT /T1 10 Tf 300 680 Td (Hi) Tj ET "
                   "BT /T0 10 Tf 300 660 Td <" + QByteArray::number(gids.value(0), 16).rightJustified(4, '0')
                   + "> Tj ET BT /MR 10 Tf 300 640 Td (Hi) Tj ET\n";
    doc.pages.append(page);
    doc.compress = true;
    return Fixture::build(doc);
}

// Takes the index of a page object, not a resource name. The handle belongs to the page's font, so
// the tests use it while the page is open and don't close it.
FPDF_FONT pageFont(FPDF_PAGE page, int index)
{
    return FPDFTextObj_GetFont(FPDFPage_GetObject(page, index));
}

// The width /W gives a CID, 0 when it gives none.
double cidWidth(const QJsonArray& w, int cid)
{
    // /W mixes two forms: a first CID with an array of widths, or a first and last CID with one
    // width for all. With [36 [684 686]] CID 37 gives 686, the entry at 37 - 36; with [10 20 600]
    // CID 15 gives 600. The step is 2 entries for the first form and 3 for the second.
    for (int i = 0; i + 1 < w.size();) {
        const int first = w.at(i).toInt();
        if (w.at(i + 1).isArray()) {
            const QJsonArray list = w.at(i + 1).toArray();
            if (cid >= first && cid < first + list.size())
                return list.at(cid - first).toDouble();
            i += 2;
        } else {
            // A range at the end without its width stops the walk, and the CID counts as having
            // none.
            if (i + 2 >= w.size())
                break;
            if (cid >= first && cid <= w.at(i + 1).toInt())
                return w.at(i + 2).toDouble();
            i += 3;
        }
    }
    return 0;
}

// qpdf's JSON writes a reference as "12 0 R" and files the object under "obj:12 0 R". A value that
// is no string makes the bare key "obj:", which finds nothing.
QString objectKey(const QJsonValue& ref)
{
    return QStringLiteral("obj:") + ref.toString();
}

} // namespace

TEST(Fonts, ATrueTypeFileIsEmbeddedWholeUnderItsPostScriptName)
{
    // The widths expected further down belong to this build of the font. Stopping here tells a
    // missing or different font file apart from a fault in embedding.
    ASSERT_EQ(dejaVu().size(), 759720);
    DocPtr doc(FPDF_CreateNewDocument());
    // Declared after the document, so it is destroyed first: a page has to be closed before its
    // document.
    PagePtr page(FPDFPage_New(doc.get(), 0, 612, 792));
    FPDF_FONT font = loadFont(doc.get(), dejaVu());
    ASSERT_TRUE(font);
    EXPECT_EQ(baseName(font), QStringLiteral("DejaVuSans"));
    EXPECT_EQ(FPDFFont_GetIsEmbedded(font), 1);
    size_t length = 0;
    // Without a buffer the call reports only the length, which then sizes the buffer for the
    // second call.
    ASSERT_TRUE(FPDFFont_GetFontData(font, nullptr, 0, &length));
    EXPECT_EQ(length, size_t(dejaVu().size()));
    QByteArray program(qsizetype(length), '\0');
    ASSERT_TRUE(FPDFFont_GetFontData(font, reinterpret_cast<uint8_t*>(program.data()), length, &length));
    EXPECT_EQ(program, dejaVu());
    FPDFPage_InsertObject(page.get(), newText(doc.get(), font, QStringLiteral("Hello"), 72, 700));
    // Until this runs, the inserted object exists only in memory and the saved page's content
    // would lack it.
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    FPDFFont_Close(font);

    QTemporaryDir dir;
    const QString path = writeFile(dir, "embedded.pdf", save(doc.get(), FPDF_NO_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {path}).output;
    // The last columns of pdffonts say embedded, not a subset and with a ToUnicode map. The
    // newline before the name rules out a subset prefix such as "ABCDEF+".
    static const QRegularExpression line(QStringLiteral(R"(\nDejaVuSans +CID TrueType +Identity-H +yes +no +yes )"));
    EXPECT_TRUE(line.match(fonts).hasMatch()) << qPrintable(fonts);

    // The descendant: glyph ids are CIDs, the program is the whole file, /W has its advances.
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    QJsonObject descendant;
    // The document has one loaded font, so one dictionary of this subtype is expected. Finding
    // none leaves the object empty, and the assertion below stops the test.
    for (const QJsonValue& value : objects) {
        if (value.toObject().value(QLatin1String("/Subtype")).toString() == QLatin1String("/CIDFontType2"))
            descendant = value.toObject();
    }
    ASSERT_FALSE(descendant.isEmpty());
    EXPECT_EQ(descendant.value(QLatin1String("/BaseFont")).toString(), QStringLiteral("/DejaVuSans"));
    // The entry may be left out, since Identity is its default in PDF.
    const QJsonValue map = descendant.value(QLatin1String("/CIDToGIDMap"));
    EXPECT_TRUE(map.isUndefined() || map.toString() == QLatin1String("/Identity")) << qPrintable(map.toString());
    const QJsonObject descriptor = objects.value(objectKey(descendant.value(QLatin1String("/FontDescriptor")))).toObject();
    EXPECT_EQ(descriptor.value(QLatin1String("/FontName")).toString(), QStringLiteral("/DejaVuSans"));
    const QString fileRef = descriptor.value(QLatin1String("/FontFile2")).toString();
    // Cuts "12 0 R" down to "12", the object number that --show-object takes.
    const QString objectNumber = fileRef.section(QLatin1Char(' '), 0, 0);
    const QString embeddedPath = dir.filePath(QStringLiteral("program.ttf"));
    {
        QProcess qpdf;
        // Standard output goes straight to a file, so the decoded program arrives as raw bytes and
        // can be compared with the font file.
        qpdf.setStandardOutputFile(embeddedPath);
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + objectNumber,
                                            QStringLiteral("--filtered-stream-data"), path});
        ASSERT_TRUE(qpdf.waitForFinished());
    }
    EXPECT_EQ(readFile(embeddedPath.toUtf8().constData()), dejaVu());
    EXPECT_EQ(Witness::run(QStringLiteral("cmp"), {embeddedPath, QString::fromUtf8(kDejaVu)}).exitCode, 0);

    // /W may be an array in place or a reference to one. The JSON shows a reference as a string,
    // which is looked up first.
    QJsonValue w = descendant.value(QLatin1String("/W"));
    if (w.isString())
        w = objects.value(objectKey(w));
    const QJsonArray widths = w.toArray();
    EXPECT_EQ(cidWidth(widths, 36), 684); // "A"
    // Hinting is off and design metrics are asked for, so that advances are not rounded to whole
    // pixels. At a size equal to the em, an advance is in font units: with 2048 units, 1024
    // becomes 1024 * 1000 / 2048 = 500 in the thousandths that /W uses. The tolerance of 1 takes
    // up rounding.
    QRawFont raw(dejaVu(), 2048, QFont::PreferNoHinting);
    const QList<quint32> gids = raw.glyphIndexesForString(QStringLiteral("AΩж€ g"));
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(gids, QRawFont::UseDesignMetrics);
    for (int i = 0; i < gids.size(); ++i)
        EXPECT_NEAR(cidWidth(widths, int(gids[i])), advances[i].x() * 1000 / raw.unitsPerEm(), 1) << gids[i];
}

// The same texts are read back three ways: from the objects in memory, from the page parsed again
// after its content is written, and by pdftotext from the saved file. Characters a font can't
// write are expected to drop out and leave the rest in order.
TEST(Fonts, TextReadsBackAsTypedInEveryKindOfFont)
{
    struct Case {
        const char* name;
        int font;              // -1: DejaVu Sans loaded; else the index of the page's font
        QString typed;
        QString readBack;
    };
    // The order counts: the width comparison after the loop takes objects[1], the text with a
    // letter the font lacks.
    const Case cases[] = {
        {"loaded, every script", -1, QStringLiteral("Ωμέγα Привет ä € 😀"), QStringLiteral("Ωμέγα Привет ä € 😀")},
        {"loaded, a letter it lacks", -1, QStringLiteral("A中B"), QStringLiteral("AB")},
        {"WinAnsi TrueType subset", 0, QStringLiteral("Grüße ж"), QStringLiteral("Grüße ")},
        {"Type1 with Differences", 1, QStringLiteral("éçÐA"), QStringLiteral("éçÐ")},
        {"composite with ToUnicode", 2, QStringLiteral("ABΩCD"), QStringLiteral("ABΩC")},
        {"simple font without ToUnicode", 3, QStringLiteral("café ж"), QStringLiteral("café ")},
        // A space the font has no glyph for is a gap of a third of an em between the words, which
        // every reader reads as a space; at either end it moves nothing and goes.
        {"composite without a space", 2, QStringLiteral(" AB CΩ A "), QStringLiteral("AB CΩ A")},
    };
    Loaded loaded = load(pageFontsDoc());
    ASSERT_TRUE(loaded);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    // Inserted objects go to the end of the page, so indexes 0 to 3 keep naming the page's own
    // fonts while the loop adds more.
    ASSERT_EQ(FPDFPage_CountObjects(page.get()), 4);
    FPDF_FONT dejaVuFont = loadFont(loaded.get(), dejaVu());
    ASSERT_TRUE(dejaVuFont);
    QList<FPDF_PAGEOBJECT> objects;
    double y = 740;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FPDF_FONT font = c.font < 0 ? dejaVuFont : pageFont(page.get(), c.font);
        ASSERT_TRUE(font);
        // y drops by 30 before each use, so the lines stand at 710, 680 and so on down to 530,
        // each on its own line for the readers.
        FPDF_PAGEOBJECT obj = newText(loaded.get(), font, c.typed, 40, y -= 30);
        ASSERT_TRUE(obj);
        float l, b, r, t;
        EXPECT_TRUE(FPDFPageObj_GetBounds(obj, &l, &b, &r, &t)); // before it is on a page
        EXPECT_NEAR(l, 40, 2);
        FPDFPage_InsertObject(page.get(), obj);
        EXPECT_EQ(objectText(page.get(), obj), c.readBack);
        objects.append(obj);
    }
    // A letter the font lacks is not drawn: the text is as wide as without it.
    FPDF_PAGEOBJECT plain = newText(loaded.get(), dejaVuFont, QStringLiteral("AB"), 40, 710);
    float l1, b1, r1, t1, l2, b2, r2, t2;
    ASSERT_TRUE(FPDFPageObj_GetBounds(plain, &l1, &b1, &r1, &t1));
    // "A中B" must be exactly as wide as "AB", which shows that the missing letter leaves neither a
    // box nor a gap.
    ASSERT_TRUE(FPDFPageObj_GetBounds(objects[1], &l2, &b2, &r2, &t2));
    EXPECT_NEAR(r2 - l2, r1 - l1, 0.01);
    // This object was never inserted, so no page owns it and the test must free it.
    FPDFPageObj_Destroy(plain);
    FPDFFont_Close(dejaVuFont);

    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    // Loading the page a second time parses the content just generated, so this reads the written
    // codes and not the objects in memory. The first page stays open because `objects` still
    // points into it.
    PagePtr fresh(FPDF_LoadPage(loaded.get(), 0));
    const QString reread = pageText(fresh.get());
    QTemporaryDir dir;
    const QString path = writeFile(dir, "fonts.pdf", save(loaded.get(), FPDF_NO_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    const QString extracted = Witness::pdfToText(path);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(objectText(page.get(), objects[i]), cases[i].readBack);
        EXPECT_TRUE(reread.contains(cases[i].readBack)) << qPrintable(reread);
        // Trimmed because a text extractor need not keep a space at the end of a line: "Grüße " is
        // looked for as "Grüße".
        EXPECT_TRUE(extracted.contains(cases[i].readBack.trimmed())) << qPrintable(extracted);
    }
    EXPECT_FALSE(extracted.contains(QStringLiteral("中")));
    // No expected text contains this letter, not even the Russian word of the first case, so
    // finding it would mean a dropped letter was written after all.
    EXPECT_FALSE(extracted.contains(QStringLiteral("ж")));
}

TEST(Fonts, GlyphWidthsComeFromTheFontsWidths)
{
    Loaded loaded = load(pageFontsDoc());
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    FPDF_FONT sans = loadFont(loaded.get(), dejaVu());
    FPDF_FONT helvetica = FPDFText_LoadStandardFont(loaded.get(), "Helvetica");
    ASSERT_TRUE(sans && helvetica);
    struct Case {
        const char* name;
        FPDF_FONT font;
        char16_t unit;
        bool known;
        float width;
    };
    // Widths are for size 10, so a width in thousandths of an em is divided by 100: 684 gives
    // 6.84, and the 700 that the page's /Widths states gives 7.0 instead of the program's 6.84.
    // The last four rows are characters the font has no code for, where only the false result is
    // checked.
    const Case cases[] = {
        {"DejaVu A", sans, u'A', true, 6.84f},
        {"Helvetica A", helvetica, u'A', true, 6.67f},
        {"subset /Widths", pageFont(page.get(), 0), u'A', true, 7.0f},
        {"Differences", pageFont(page.get(), 1), u'é', true, 4.44f},
        {"DejaVu lacks it", sans, u'中', false, 0},
        {"WinAnsi lacks it", helvetica, u'ж', false, 0},
        {"redefined by Differences", pageFont(page.get(), 1), u'A', false, 0},
        {"half a surrogate pair", sans, 0xD83D, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float width = -1;
        EXPECT_EQ(bool(FPDFFont_GetGlyphWidth(c.font, c.unit, 10, &width)), c.known);
        if (c.known) {
            EXPECT_NEAR(width, c.width, 0.006);
        }
    }
    EXPECT_FALSE(FPDFFont_GetGlyphWidth(nullptr, 'A', 10, nullptr));
    // Only the two fonts loaded here are closed; those from pageFont belong to the page.
    FPDFFont_Close(sans);
    FPDFFont_Close(helvetica);
}

TEST(Fonts, StandardFontsAreNamedNotEmbedded)
{
    const char* const names[] = {"Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Helvetica",
                                 "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique", "Times-Roman",
                                 "Times-Bold", "Times-BoldItalic", "Times-Italic", "Symbol", "ZapfDingbats"};
    DocPtr doc(FPDF_CreateNewDocument());
    PagePtr page(FPDFPage_New(doc.get(), 0, 612, 792));
    double y = 760;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        FPDF_FONT font = FPDFText_LoadStandardFont(doc.get(), name);
        ASSERT_TRUE(font);
        EXPECT_EQ(baseName(font), QString::fromLatin1(name));
        EXPECT_EQ(FPDFFont_GetIsEmbedded(font), 0);
        // Starts at 1 but is not looked at afterwards: the point is that a font without an
        // embedded program has no data to give.
        size_t length = 1;
        EXPECT_FALSE(FPDFFont_GetFontData(font, nullptr, 0, &length));
        // Symbol encodes by its own glyph names. (ZapfDingbats' names, a1 to a191, name no
        // characters: its codes read back as themselves.)
        const QString typed = QString::fromLatin1(name) == QLatin1String("Symbol") ? QStringLiteral("Σ+1")
                                                                                   : QStringLiteral("Abc");
        FPDF_PAGEOBJECT obj = newText(doc.get(), font, typed, 72, y -= 20);
        FPDFPage_InsertObject(page.get(), obj);
        EXPECT_EQ(objectText(page.get(), obj), typed);
        // Closed before the content is generated below. The text object on the page keeps the font
        // in use.
        FPDFFont_Close(font);
    }
    // One dictionary with the objects of FPDFPageObj_NewTextObj.
    FPDF_PAGEOBJECT plain = FPDFPageObj_NewTextObj(doc.get(), "Helvetica", 12);
    FPDFText_SetText(plain, reinterpret_cast<FPDF_WIDESTRING>(u"Plain"));
    FPDFPageObj_Transform(plain, 1, 0, 0, 1, 300, 700);
    FPDFPage_InsertObject(page.get(), plain);
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    // Only the exact names are accepted: common substitutes, the empty string and a different case
    // all give null.
    for (const char* name : {"Arial", "Helvetica-Narrow", "", "helvetica"})
        EXPECT_EQ(FPDFText_LoadStandardFont(doc.get(), name), nullptr) << name;
    EXPECT_EQ(FPDFText_LoadStandardFont(doc.get(), nullptr), nullptr);
    EXPECT_EQ(FPDFText_LoadStandardFont(nullptr, "Helvetica"), nullptr);

    QTemporaryDir dir;
    const QString path = writeFile(dir, "standard.pdf", save(doc.get(), FPDF_NO_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {path}).output;
    for (const char* name : names) {
        // The spaces required after the name keep "Helvetica" from matching "Helvetica-Bold". The
        // three "no" columns are embedded, subset and ToUnicode. A count of exactly 1 also shows
        // that the object made by FPDFPageObj_NewTextObj brought no second Helvetica.
        const QRegularExpression line(QStringLiteral("\\n%1 +Type 1 +\\S+ +no +no +no ").arg(QLatin1String(name)));
        EXPECT_EQ(fonts.count(line), 1) << name << "\n" << qPrintable(fonts);
    }
    int winAnsi = 0;
    for (const QJsonValue& value : Witness::qpdfObjectValues(path)) {
        const QJsonObject dict = value.toObject();
        if (dict.value(QLatin1String("/Type")).toString() != QLatin1String("/Font"))
            continue;
        const QString base = dict.value(QLatin1String("/BaseFont")).toString();
        const bool symbolic = base == QLatin1String("/Symbol") || base == QLatin1String("/ZapfDingbats");
        // Symbol and ZapfDingbats keep their built-in encoding, so the entry must be absent, which
        // reads as an empty string.
        EXPECT_EQ(dict.value(QLatin1String("/Encoding")).toString(), symbolic ? QString() : QStringLiteral("/WinAnsiEncoding"))
            << qPrintable(base);
        winAnsi += !symbolic;
    }
    // The fourteen fonts less the two symbolic ones. A duplicate dictionary would raise the count.
    EXPECT_EQ(winAnsi, 12);
    EXPECT_TRUE(Witness::pdfToText(path).contains(QLatin1String("Plain")));
}

TEST(Fonts, NewTextObjectsTakeMatrixColourAndRenderMode)
{
    DocPtr doc(FPDF_CreateNewDocument());
    DocPtr other(FPDF_CreateNewDocument());
    PagePtr page(FPDFPage_New(doc.get(), 0, 612, 792));
    FPDF_FONT font = loadFont(doc.get(), dejaVu());
    FPDF_FONT foreign = FPDFText_LoadStandardFont(other.get(), "Helvetica");
    ASSERT_TRUE(font && foreign);
    // Each call has one bad argument: no document, no font, a font of another document, a size of
    // zero. All must give null.
    EXPECT_EQ(FPDFPageObj_CreateTextObj(nullptr, font, 12), nullptr);
    EXPECT_EQ(FPDFPageObj_CreateTextObj(doc.get(), nullptr, 12), nullptr);
    EXPECT_EQ(FPDFPageObj_CreateTextObj(doc.get(), foreign, 12), nullptr);
    EXPECT_EQ(FPDFPageObj_CreateTextObj(doc.get(), font, 0), nullptr);

    FPDF_PAGEOBJECT red = FPDFPageObj_CreateTextObj(doc.get(), font, 40);
    ASSERT_TRUE(red);
    FS_MATRIX m{};
    ASSERT_TRUE(FPDFPageObj_GetMatrix(red, &m));
    EXPECT_TRUE(m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0);
    float size = 0;
    ASSERT_TRUE(FPDFTextObj_GetFontSize(red, &size));
    EXPECT_EQ(size, 40);
    // Full blocks fill their cell, so one sampled pixel is enough to tell whether the text was
    // drawn and in which colour.
    ASSERT_TRUE(FPDFText_SetText(red, reinterpret_cast<FPDF_WIDESTRING>(u"███")));
    const FS_MATRIX place{1, 0, 0, 1, 100, 600};
    ASSERT_TRUE(FPDFPageObj_SetMatrix(red, &place));
    ASSERT_TRUE(FPDFPageObj_SetFillColor(red, 255, 0, 0, 255));
    FPDFPage_InsertObject(page.get(), red);
    // Invisible text draws nothing but reads back.
    FPDF_PAGEOBJECT hidden = newText(doc.get(), font, QStringLiteral("███"), 100, 400, 40);
    ASSERT_TRUE(FPDFTextObj_SetTextRenderMode(hidden, FPDF_TEXTRENDERMODE_INVISIBLE));
    FPDFPage_InsertObject(page.get(), hidden);
    FPDFFont_Close(font); // before the content is written: the objects keep their font
    FPDFFont_Close(foreign);
    ASSERT_TRUE(FPDFPage_GenerateContent(page.get()));
    EXPECT_EQ(objectText(page.get(), hidden), QStringLiteral("███"));

    QTemporaryDir dir;
    const QString path = writeFile(dir, "placed.pdf", save(doc.get(), FPDF_NO_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    const QString prefix = dir.filePath(QStringLiteral("placed"));
    // At 72 dpi a point is a pixel, so page coordinates map to the image by turning y over: 792 -
    // y. With -singlefile the output is the prefix plus ".png", without a page number.
    ASSERT_EQ(Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"),
                                                        QStringLiteral("-png"), QStringLiteral("-singlefile"), path, prefix})
                  .exitCode,
              0);
    const QImage image(prefix + QStringLiteral(".png"));
    ASSERT_EQ(image.size(), QSize(612, 792));
    // The blocks stand on the baseline at (100, 600): red just above it, white below and before.
    EXPECT_EQ(rgb(image, 110, 792 - 610) & 0xF0F0F0, 0xF00000u);
    EXPECT_EQ(rgb(image, 90, 792 - 610), kWhite);
    EXPECT_EQ(rgb(image, 110, 792 - 560), kWhite);
    EXPECT_EQ(rgb(image, 110, 792 - 410), kWhite); // the invisible text
}

TEST(Fonts, HandlesOfPagesAndOtherPages)
{
    // A font found on the second page writes text on the first, which lists it under a free name.
    Fixture::Doc fixture = Fixture::numberedPages(2);
    fixture.pages[0].texts.clear();
    fixture.pages[0].resources = "/Font << /F1 {{object:0}} >>";  // taken by another font
    fixture.objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";
    Loaded loaded = load(Fixture::build(fixture));
    ASSERT_TRUE(loaded);
    PagePtr first(FPDF_LoadPage(loaded.get(), 0));
    PagePtr second(FPDF_LoadPage(loaded.get(), 1));
    FPDF_FONT borrowed = FPDFTextObj_GetFont(FPDFPage_GetObject(second.get(), 0));
    ASSERT_TRUE(borrowed);
    const QString name = baseName(borrowed);
    FPDFFont_Close(borrowed); // a page's font: nothing happens
    // The handle must still be the same and still answer, so the call above neither freed nor
    // replaced the page's font.
    EXPECT_EQ(FPDFTextObj_GetFont(FPDFPage_GetObject(second.get(), 0)), borrowed);
    EXPECT_EQ(baseName(borrowed), name);
    FPDFPage_InsertObject(first.get(), newText(loaded.get(), borrowed, QStringLiteral("Borrowed"), 72, 700));
    ASSERT_TRUE(FPDFPage_GenerateContent(first.get()));
    // The page the font came from is closed before saving, so the first page's written content and
    // resources must stand without it.
    second.reset();

    QTemporaryDir dir;
    const QString path = writeFile(dir, "borrowed.pdf", save(loaded.get(), FPDF_INCREMENTAL));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);
    EXPECT_TRUE(Witness::pdfToText(path, 1).contains(QLatin1String("Borrowed")));
    // Limited to page 1, where both fonts must be listed: had the new one taken the name /F1,
    // Courier would be gone from the page.
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                    QStringLiteral("-l"), QStringLiteral("1"), path})
                              .output;
    EXPECT_TRUE(fonts.contains(name) && fonts.contains(QLatin1String("Courier"))) << qPrintable(fonts);
}

TEST(Fonts, DamagedFontFilesGiveNull)
{
    QByteArray noPostScriptName = dejaVu();
    {
        // Every PostScript name record (name id 6) becomes another name id.
        auto* d = reinterpret_cast<unsigned char*>(noPostScriptName.data());
        // Font files store numbers with the high byte first. Nothing checks the index, so this
        // needs the whole font file.
        auto be16 = [d](int at) { return d[at] << 8 | d[at + 1]; };
        const int tables = be16(4);
        for (int i = 0; i < tables; ++i) {
            // The directory starts after the 12-byte header with 16 bytes for each table, so entry
            // 3 is at 12 + 48 = 60. The table's offset is the 32-bit number 8 bytes into the
            // entry, read as two halves.
            const int entry = 12 + 16 * i;
            if (std::memcmp(d + entry, "name", 4) != 0)
                continue;
            const int table = be16(entry + 8) << 16 | be16(entry + 10);
            for (int r = 0, n = be16(table + 2); r < n; ++r) {
                // Records follow the name table's 6-byte header, 12 bytes each, with the name id
                // at byte 6. For id 6 the high byte is 0, so writing the low byte alone makes it
                // 200.
                const int record = table + 6 + 12 * r;
                if (be16(record + 6) == 6)
                    d[record + 7] = 200;
            }
        }
    }
    // Only the four-byte tag changes here and in the next copy; the tables stay whole. A refusal
    // therefore comes from the kind of file the tag announces.
    QByteArray collection = dejaVu();
    collection.replace(0, 4, "ttcf");
    QByteArray cff = dejaVu();
    cff.replace(0, 4, "OTTO");
    QByteArray garbage(4096, '\0');
    // A fixed pattern, so every run sees the same bytes: i = 8 gives 7919, of which the cast keeps
    // 0xEF.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) >> 3);
    // A valid TrueType version goes in front, so the file can't be refused by its tag alone. The
    // length is given because the literal contains NULs.
    garbage.replace(0, 4, QByteArray("\0\1\0\0", 4));
    struct Case {
        const char* name;
        QByteArray bytes;
        int type;
        bool cid;
        const char* baseName;   // null: no font
    };
    // The cuts fall in different places: 12 bytes are just the header, 100 end halfway through the
    // sixth directory entry, and the last cut keeps the directory but loses the final 1000 bytes.
    // One document serves all cases, so a refused font must not disturb the next.
    const Case cases[] = {
        {"whole", dejaVu(), FPDF_FONT_TRUETYPE, true, "DejaVuSans"},
        {"without a PostScript name", noPostScriptName, FPDF_FONT_TRUETYPE, true, "DejaVuSans"},
        {"as a simple font", dejaVu(), FPDF_FONT_TRUETYPE, false, nullptr},
        {"as Type 1", dejaVu(), FPDF_FONT_TYPE1, true, nullptr},
        {"empty", QByteArray(), FPDF_FONT_TRUETYPE, true, nullptr},
        {"header only", dejaVu().left(12), FPDF_FONT_TRUETYPE, true, nullptr},
        {"cut in the directory", dejaVu().left(100), FPDF_FONT_TRUETYPE, true, nullptr},
        {"cut short", dejaVu().left(dejaVu().size() - 1000), FPDF_FONT_TRUETYPE, true, nullptr},
        {"a collection", collection, FPDF_FONT_TRUETYPE, true, nullptr},
        {"CFF outlines", cff, FPDF_FONT_TRUETYPE, true, nullptr},
        {"garbage", garbage, FPDF_FONT_TRUETYPE, true, nullptr},
    };
    DocPtr doc(FPDF_CreateNewDocument());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FPDF_FONT font = loadFont(doc.get(), c.bytes, c.type, c.cid);
        EXPECT_EQ(bool(font), c.baseName != nullptr);
        if (font) {
            EXPECT_EQ(baseName(font), QString::fromLatin1(c.baseName));
            FPDFFont_Close(font);
        }
    }
    EXPECT_EQ(FPDFText_LoadFont(doc.get(), nullptr, 100, FPDF_FONT_TRUETYPE, true), nullptr);
    EXPECT_EQ(loadFont(nullptr, dejaVu()), nullptr);
    size_t length = 0;
    EXPECT_FALSE(FPDFFont_GetFontData(nullptr, nullptr, 0, &length));
    FPDFFont_Close(nullptr);
    // A font left open is freed with its document.
    EXPECT_TRUE(loadFont(doc.get(), dejaVu()));
}

TEST(Fonts, AProbeOfLettersLeavesTheDocumentAsItWas)
{
    // What the paragraph editor asks of a font of the page: which letters come back.
    const QByteArray original = pageFontsDoc();
    Loaded loaded = load(original);
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    FPDF_PAGEOBJECT probe = FPDFPageObj_CreateTextObj(loaded.get(), pageFont(page.get(), 2), 10);
    // The composite font's ToUnicode knows neither "ж" nor "D", so of these four letters only "AΩ"
    // should come back.
    ASSERT_TRUE(FPDFText_SetText(probe, reinterpret_cast<FPDF_WIDESTRING>(u"AΩжD")));
    FPDFPage_InsertObject(page.get(), probe);
    EXPECT_EQ(FPDFPage_CountObjects(page.get()), 5);
    EXPECT_EQ(objectText(page.get(), probe), QStringLiteral("AΩ"));
    ASSERT_TRUE(FPDFPage_RemoveObject(page.get(), probe));
    // Removing an object hands it back to the caller, so it has to be freed here.
    FPDFPageObj_Destroy(probe);
    EXPECT_EQ(FPDFPage_CountObjects(page.get()), 4);
    EXPECT_FALSE(pageText(page.get()).contains(QStringLiteral("AΩ")));
    EXPECT_TRUE(FPDFPage_GenerateContent(page.get())); // nothing to write
    // An incremental save appends whatever changed. Getting the original back byte for byte shows
    // that inserting and removing the probe left nothing marked as changed.
    EXPECT_EQ(save(loaded.get(), FPDF_INCREMENTAL), original);
}
