// Text page and search: characters, generated spaces and line breaks, boxes, matches and rects.

#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace LayerTest;

namespace {

struct TextPageCloser {
    void operator()(FPDF_TEXTPAGE t) const { FPDFText_ClosePage(t); }
};
using TextPagePtr = std::unique_ptr<LTextPage, TextPageCloser>;

// One page with the given raw content; /F1 is Helvetica (WinAnsi).
struct OnePage {
    Loaded loaded;
    PagePtr page;
    TextPagePtr text;

    explicit OnePage(const QByteArray& content, Fixture::Doc doc = Fixture::Doc())
    {
        Fixture::Page p;
        p.content = content;
        if (doc.pages.isEmpty())
            doc.pages.append(p);
        else
            doc.pages[0].content = content;
        loaded = load(Fixture::build(doc));
        page.reset(FPDF_LoadPage(loaded.get(), 0));
        text.reset(FPDFText_LoadPage(page.get()));
    }

    // The characters as a string, generated ones marked by brackets around them.
    QString marked() const
    {
        QString out;
        for (int i = 0; i < FPDFText_CountChars(text.get()); ++i) {
            const QString c = QString(QChar(char16_t(FPDFText_GetUnicode(text.get(), i))));
            out += FPDFText_IsGenerated(text.get(), i) ? "[" + c + "]" : c;
        }
        return out.replace("\r", "\\r").replace("\n", "\\n");
    }
};

} // namespace

TEST(TextPage, CharactersAndGeneratedSpacesAndBreaks)
{
    struct Case {
        const char* name;
        QByteArray content;
        QString text;
    };
    const Case cases[] = {
        {"words placed apart", "BT /F1 12 Tf 72 700 Td (Hello) Tj 40 0 Td (World) Tj ET", "Hello[ ]World"},
        {"a real space", "BT /F1 12 Tf 72 700 Td (Hello World) Tj ET", "Hello World"},
        {"words placed apart after a space", "BT /F1 12 Tf 72 700 Td (Hello ) Tj 40 0 Td (World) Tj ET", "Hello World"},
        {"two lines", "BT /F1 12 Tf 72 700 Td (One) Tj 0 -20 Td (Two) Tj ET", "One[\\r][\\n]Two"},
        {"a wide gap in TJ", "BT /F1 12 Tf 72 700 Td [(Hel) -2000 (lo)] TJ ET", "Hel[ ]lo"},
        {"kerning in TJ", "BT /F1 12 Tf 72 700 Td [(W) 80 (A) -30 (VE)] TJ ET", "WAVE"},
        {"invisible text", "BT 3 Tr /F1 12 Tf 72 700 Td (Hidden) Tj ET", "Hidden"},
        {"text run backwards", "BT /F1 12 Tf 300 700 Td (Right) Tj -200 0 Td (Left) Tj ET", "Right[\\r][\\n]Left"},
        {"rotated lines", "BT /F1 12 Tf 0 1 -1 0 300 300 Tm (Up) Tj 1 0 0 1 100 100 Tm (Flat) Tj ET", "Up[\\r][\\n]Flat"},
        {"no text", "0 0 1 rg 10 10 50 50 re f", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnePage page(c.content);
        ASSERT_TRUE(page.text);
        EXPECT_EQ(page.marked(), c.text);
    }
}

TEST(TextPage, BoxesAndObjectsOfRealAndGeneratedCharacters)
{
    OnePage page("BT /F1 12 Tf 72 700 Td (Hello) Tj 40 0 Td (World) Tj ET");
    FPDF_TEXTPAGE text = page.text.get();
    ASSERT_EQ(FPDFText_CountChars(text), 11);

    // "H": starts at the text origin; the loose box spans Helvetica's descent to ascent.
    FS_RECTF loose;
    ASSERT_TRUE(FPDFText_GetLooseCharBox(text, 0, &loose));
    EXPECT_NEAR(loose.left, 72, 0.01);
    EXPECT_NEAR(loose.right, 72 + 0.722 * 12, 0.01);
    EXPECT_LT(loose.bottom, 699);
    EXPECT_GT(loose.top, 708);
    double l, r, b, t;
    ASSERT_TRUE(FPDFText_GetCharBox(text, 0, &l, &r, &b, &t));
    EXPECT_GE(l, 72 - 0.5);
    EXPECT_LE(r, loose.right + 0.5);
    EXPECT_NEAR(b, 700, 0.5); // "H" sits on the baseline
    EXPECT_GT(t, 707);

    // The generated space: no loose box, no object, a zero-sized glyph box.
    EXPECT_EQ(FPDFText_IsGenerated(text, 5), 1);
    EXPECT_FALSE(FPDFText_GetLooseCharBox(text, 5, &loose));
    EXPECT_EQ(FPDFText_GetTextObject(text, 5), nullptr);
    ASSERT_TRUE(FPDFText_GetCharBox(text, 5, &l, &r, &b, &t));
    EXPECT_EQ(l, r);
    EXPECT_EQ(b, t);

    // Each word is its own text object, the page's first and second.
    EXPECT_EQ(FPDFText_GetTextObject(text, 0), FPDFPage_GetObject(page.page.get(), 0));
    EXPECT_EQ(FPDFText_GetTextObject(text, 6), FPDFPage_GetObject(page.page.get(), 1));
    EXPECT_EQ(FPDFText_IsGenerated(text, 11), -1);
    EXPECT_EQ(FPDFText_GetUnicode(text, 11), 0u);
}

namespace {

// What a text page tells of each character: code, generated flag, glyph box and loose box.
QList<QList<double>> charDetails(FPDF_TEXTPAGE text)
{
    QList<QList<double>> out;
    for (int i = 0; i < FPDFText_CountChars(text); ++i) {
        double l = 0, r = 0, b = 0, t = 0;
        FS_RECTF loose{};
        const bool tight = FPDFText_GetCharBox(text, i, &l, &r, &b, &t);
        const bool hasLoose = FPDFText_GetLooseCharBox(text, i, &loose);
        out.append({double(FPDFText_GetUnicode(text, i)), double(FPDFText_IsGenerated(text, i)), double(tight), l, r, b,
                    t, double(hasLoose), loose.left, loose.right, loose.bottom, loose.top});
    }
    return out;
}

} // namespace

TEST(TextPage, ReadBeforeThePageObjectsAsAfterThem)
{
    // A page's first text is read without its paths and images; it must be the text the page's
    // objects give, with the same text objects behind the characters.
    struct Case {
        const char* name;
        QByteArray content;
        int chars;
    };
    const Case cases[] = {
        {"paths, a clip and text between them",
         "0 0 1 rg 10 10 50 50 re f BT /F1 12 Tf 72 700 Td (Hello) Tj ET q 0 0 300 300 re W n 10 10 m 100 100 l "
         "200 10 150 150 30 30 c 40 40 50 50 v 60 60 70 70 y h S BT /F1 12 Tf 72 100 Td (Clipped) Tj ET Q 5 5 m 9 9 l n "
         "BT /F1 12 Tf 72 680 Td [(Wor) -3000 (ld)] TJ ET",
         22},
        {"pictures, a shading and a form with text and paths",
         QByteArray("q 20 0 0 10 300 400 cm /Im0 Do Q q 20 0 0 10 300 300 cm BI /W 2 /H 2 /CS /G /BPC 8 ID ")
             + QByteArray("\x00\xff\xff\x00", 4)
             + " EI Q BT /F1 12 Tf 72 700 Td (Before) Tj ET q 0 0 100 100 re W n /Sh0 sh Q /Fm0 Do "
               "BT /F1 12 Tf 72 600 Td (After) Tj ET",
         21},
        {"text objects that show nothing", "BT /F1 12 Tf 72 700 Td () Tj [-200] TJ (A) Tj [() 300] TJ (B) Tj ET", 2},
        {"no text", "10 10 50 50 re f 0 0 m 5 5 l S", 0},
    };
    Fixture::Doc doc;
    Fixture::Page p;
    p.resources = "/XObject << /Fm0 {{stream:0}} /Im0 {{stream:1}} >> /Shading << /Sh0 << /ShadingType 2 "
                  "/ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] "
                  "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>";
    doc.pages.append(p);
    doc.streams = {
        {"/Type /XObject /Subtype /Form /BBox [0 0 200 50] /Matrix [1 0 0 1 100 500] "
         "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
         "0 0 1 rg 5 5 10 10 re f BT /F1 12 Tf 10 10 Td (Inside) Tj ET 20 20 m 30 30 l S"},
        {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnePage page(c.content, doc);
        ASSERT_TRUE(page.text);
        const QList<QList<double>> first = charDetails(page.text.get());
        EXPECT_EQ(first.size(), c.chars);
        ASSERT_GE(FPDFPage_CountObjects(page.page.get()), 1);
        const TextPagePtr after(FPDFText_LoadPage(page.page.get()));
        ASSERT_TRUE(after);
        EXPECT_EQ(charDetails(after.get()), first);
        for (int i = 0; i < int(first.size()); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(FPDFText_GetTextObject(page.text.get(), i), FPDFText_GetTextObject(after.get(), i));
            EXPECT_EQ(FPDFText_GetTextObject(page.text.get(), i) == nullptr, FPDFText_IsGenerated(after.get(), i) == 1);
        }
    }
}

TEST(TextPage, ObjectsAreTheOnesTheTextWasReadWith)
{
    const QByteArray content = "BT /F1 12 Tf 72 700 Td (Hello) Tj 40 0 Td (World) Tj ET";
    // Read before the page's objects, which are then edited: the characters keep the objects
    // they were read with, as a text page read after the objects does.
    {
        OnePage page(content);
        FPDF_PAGEOBJECT hello = FPDFPage_GetObject(page.page.get(), 0);
        FPDF_PAGEOBJECT world = FPDFPage_GetObject(page.page.get(), 1);
        ASSERT_TRUE(hello);
        ASSERT_TRUE(world);
        ASSERT_TRUE(FPDFPage_RemoveObject(page.page.get(), hello));
        EXPECT_EQ(FPDFText_GetTextObject(page.text.get(), 0), hello);
        EXPECT_EQ(FPDFText_GetTextObject(page.text.get(), 6), world);
        const TextPagePtr now(FPDFText_LoadPage(page.page.get()));
        EXPECT_EQ(FPDFText_CountChars(now.get()), 5);
        EXPECT_EQ(FPDFText_GetTextObject(now.get(), 0), world);
        FPDFPageObj_Destroy(hello);
    }
    // An object asked for first builds the objects; the text of an object reads through either.
    {
        OnePage page(content);
        FPDF_PAGEOBJECT world = FPDFText_GetTextObject(page.text.get(), 6);
        ASSERT_TRUE(world);
        EXPECT_EQ(world, FPDFPage_GetObject(page.page.get(), 1));
        EXPECT_EQ(text([&](void* buffer, unsigned long length) {
                      return FPDFTextObj_GetText(world, page.text.get(), static_cast<FPDF_WCHAR*>(buffer), length);
                  }),
                  "World");
    }
    // Its page closed before any object was asked for: the characters stay, the objects are none.
    {
        OnePage page(content);
        page.page.reset();
        EXPECT_EQ(FPDFText_CountChars(page.text.get()), 11);
        EXPECT_EQ(FPDFText_GetTextObject(page.text.get(), 0), nullptr);
    }
}

TEST(TextPage, FormTextAndLigaturesCount)
{
    Fixture::Doc doc;
    Fixture::Page p;
    p.resources = "/XObject << /Fm0 {{stream:0}} >> /Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                  "/ToUnicode {{stream:1}} >> >>";
    doc.pages.append(p);
    doc.streams = {
        {"/Type /XObject /Subtype /Form /BBox [0 0 200 50] /Matrix [1 0 0 1 100 500] "
         "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
         "BT /F1 12 Tf 10 10 Td (Inside) Tj ET"},
        {"", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Lig def /CMapType 2 def\n"
             "1 begincodespacerange <00> <FF> endcodespacerange\n"
             "1 beginbfchar <41> <00660069> endbfchar\n"
             "endcmap CMapName currentdict /CMap defineresource pop end end"},
    };
    OnePage page("BT /F2 12 Tf 72 700 Td (A) Tj ET /Fm0 Do", doc);
    FPDF_TEXTPAGE text = page.text.get();
    EXPECT_EQ(page.marked(), "fi[\\r][\\n]Inside");

    // The ligature's two characters share the glyph's box.
    FS_RECTF first, second;
    ASSERT_TRUE(FPDFText_GetLooseCharBox(text, 0, &first));
    ASSERT_TRUE(FPDFText_GetLooseCharBox(text, 1, &second));
    EXPECT_EQ(first.left, second.left);
    EXPECT_EQ(first.right, second.right);

    // Form text: in page space, and its object is the form's child.
    FS_RECTF inside;
    ASSERT_TRUE(FPDFText_GetLooseCharBox(text, 4, &inside));
    EXPECT_NEAR(inside.left, 110, 0.01);
    FPDF_PAGEOBJECT form = FPDFPage_GetObject(page.page.get(), 1);
    ASSERT_EQ(FPDFPageObj_GetType(form), FPDF_PAGEOBJ_FORM);
    EXPECT_EQ(FPDFText_GetTextObject(text, 4), FPDFFormObj_GetObject(form, 0));
}

TEST(Search, CaseWholeWordsCountsAndRects)
{
    OnePage page("BT /F1 12 Tf 72 700 Td (Hello World) Tj 0 -20 Td (hello worldwide) Tj 0 -20 Td (HELLO) Tj ET");
    FPDF_TEXTPAGE text = page.text.get();
    ASSERT_EQ(page.marked(), "Hello World[\\r][\\n]hello worldwide[\\r][\\n]HELLO");

    struct Match {
        int index;
        int count;
        int rects;
    };
    struct Case {
        const char* name;
        const char16_t* query;
        unsigned long flags;
        QList<Match> matches;
    };
    const Case cases[] = {
        {"any case", u"hello", 0, {{0, 5, 1}, {13, 5, 1}, {30, 5, 1}}},
        {"matching case", u"hello", FPDF_MATCHCASE, {{13, 5, 1}}},
        {"inside words", u"world", 0, {{6, 5, 1}, {19, 5, 1}}},
        {"whole words", u"world", FPDF_MATCHWHOLEWORD, {{6, 5, 1}}},
        {"across a line break", u"world hello", 0, {{6, 12, 2}}},
        {"case and whole word", u"HELLO", FPDF_MATCHCASE | FPDF_MATCHWHOLEWORD, {{30, 5, 1}}},
        {"not there", u"goodbye", 0, {}},
        {"empty", u"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FPDF_SCHHANDLE search = FPDFText_FindStart(text, reinterpret_cast<FPDF_WIDESTRING>(c.query), c.flags, 0);
        ASSERT_TRUE(search);
        QList<Match> found;
        while (FPDFText_FindNext(search) && found.size() < 10) {
            const int index = FPDFText_GetSchResultIndex(search);
            const int count = FPDFText_GetSchCount(search);
            found.append({index, count, FPDFText_CountRects(text, index, count)});
        }
        FPDFText_FindClose(search);
        ASSERT_EQ(found.size(), c.matches.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].index, c.matches[i].index);
            EXPECT_EQ(found[i].count, c.matches[i].count);
            EXPECT_EQ(found[i].rects, c.matches[i].rects);
        }
    }

    // The rectangle of one word covers its characters' loose boxes.
    ASSERT_EQ(FPDFText_CountRects(text, 6, 5), 1);
    double l, t, r, b;
    ASSERT_TRUE(FPDFText_GetRect(text, 0, &l, &t, &r, &b));
    FS_RECTF w, d;
    FPDFText_GetLooseCharBox(text, 6, &w);
    FPDFText_GetLooseCharBox(text, 10, &d);
    EXPECT_FLOAT_EQ(float(l), w.left);
    EXPECT_FLOAT_EQ(float(r), d.right);
    EXPECT_GT(t, b);
    EXPECT_FALSE(FPDFText_GetRect(text, 1, &l, &t, &r, &b));
    EXPECT_EQ(FPDFText_CountRects(text, 0, -1), 3);
}

TEST(Search, ATextPageOutlivesItsPage)
{
    // The engine's search keeps text pages after closing their pages: what it reads of them
    // (characters, boxes, hits and their rectangles) must come out the same afterwards.
    OnePage page("BT /F1 12 Tf 72 700 Td (Hello World) Tj 0 -20 Td (hello worldwide) Tj ET");
    FPDF_TEXTPAGE text = page.text.get();
    struct Read {
        QString marked;
        QList<QList<double>> boxes;
        QList<QList<double>> hits;   // index, count, then each rectangle's left, top, right, bottom
    };
    auto read = [&] {
        Read r;
        r.marked = page.marked();
        for (int i = 0; i < FPDFText_CountChars(text); ++i) {
            double l = 0, rt = 0, b = 0, t = 0;
            FS_RECTF loose{};
            const bool tight = FPDFText_GetCharBox(text, i, &l, &rt, &b, &t);
            const bool hasLoose = FPDFText_GetLooseCharBox(text, i, &loose);
            r.boxes.append({double(tight), l, rt, b, t, double(hasLoose), loose.left, loose.top, loose.right, loose.bottom});
        }
        FPDF_SCHHANDLE search = FPDFText_FindStart(text, reinterpret_cast<FPDF_WIDESTRING>(u"world hello"), 0, 0);
        while (search && FPDFText_FindNext(search)) {
            const int index = FPDFText_GetSchResultIndex(search);
            const int count = FPDFText_GetSchCount(search);
            QList<double> hit{double(index), double(count)};
            for (int k = 0, n = FPDFText_CountRects(text, index, count); k < n; ++k) {
                double l = 0, t = 0, rt = 0, b = 0;
                FPDFText_GetRect(text, k, &l, &t, &rt, &b);
                hit << l << t << rt << b;
            }
            r.hits.append(hit);
        }
        FPDFText_FindClose(search);
        return r;
    };
    const Read open = read();
    ASSERT_EQ(open.hits.size(), 1);
    ASSERT_EQ(open.hits[0].size(), 2 + 2 * 4);   // one hit over two lines
    page.page.reset();
    const Read closed = read();
    EXPECT_EQ(closed.marked, open.marked);
    EXPECT_EQ(closed.boxes, open.boxes);
    EXPECT_EQ(closed.hits, open.hits);
}

// LibreOffice draws right-to-left lines glyph after glyph from the left. The text page reads
// Hebrew and Arabic in the order they are read (as pdftotext does), and the English lines
// between them stay as they are; also the text of each object.
TEST(TextPage, RightToLeftLinesReadInReadingOrder)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("rtl.fodt"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document xmlns:office=\"urn:oasis:names:tc:"
                       "opendocument:xmlns:office:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                       "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" xmlns:fo=\"urn:oasis:names:tc:"
                       "opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.3\" office:mimetype=\"application/"
                       "vnd.oasis.opendocument.text\"><office:automatic-styles><style:style style:name=\"P1\" "
                       "style:family=\"paragraph\"><style:paragraph-properties style:writing-mode=\"rl-tb\" "
                       "fo:text-align=\"end\"/></style:style></office:automatic-styles><office:body><office:text>"
                       "<text:p text:style-name=\"P1\">שלום עולם</text:p><text:p>Hello world in English</text:p>"
                       "<text:p text:style-name=\"P1\">مرحبا بالعالم</text:p><text:p>Second English line</text:p>"
                       "</office:text></office:body></office:document>")
                       .toUtf8());
    }
    const QString profile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo-profile"))).toString();
    ASSERT_EQ(Witness::run(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=") + profile,
                                                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                                                       QStringLiteral("pdf"), QStringLiteral("--outdir"), dir.path(), source})
                  .exitCode,
              0);
    const QString pdf = dir.filePath(QStringLiteral("rtl.pdf"));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Loaded loaded = load(file.readAll());
    PagePtr page(FPDF_LoadPage(loaded.get(), 0));
    TextPagePtr text(FPDFText_LoadPage(page.get()));
    QString all;
    for (int i = 0; i < FPDFText_CountChars(text.get()); ++i) {
        const char32_t c = FPDFText_GetUnicode(text.get(), i);
        all += QString::fromUcs4(&c, 1);
    }
    const QStringList lines = all.split(QStringLiteral("\r\n"));
    const QStringList expected{QStringLiteral("שלום עולם"), QStringLiteral("Hello world in English"),
                               QStringLiteral("مرحبا بالعالم"), QStringLiteral("Second English line")};
    EXPECT_EQ(lines, expected) << all.toStdString();
    // pdftotext reads the same lines (it marks the right-to-left ones with embedding marks).
    QString poppler = Witness::pdfToText(pdf);
    poppler.remove(QChar(0x202B)).remove(QChar(0x202C));
    for (const QString& line : expected)
        EXPECT_TRUE(poppler.contains(line)) << line.toStdString() << " in " << poppler.toStdString();
    // Each text object's own text.
    QStringList objects;
    for (int i = 0; i < FPDFPage_CountObjects(page.get()); ++i) {
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(page.get(), i);
        if (FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT)
            continue;
        std::vector<unsigned short> buffer(256);
        const unsigned long n = FPDFTextObj_GetText(object, text.get(), buffer.data(), buffer.size() * 2);
        objects << QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), qsizetype(n / 2) - 1);
    }
    EXPECT_TRUE(objects.contains(QStringLiteral("שלום עולם"))) << objects.join(u'|').toStdString();
    EXPECT_TRUE(objects.contains(QStringLiteral("مرحبا بالعالم"))) << objects.join(u'|').toStdString();
}

TEST(TextPage, ReplacementTextAndPatternCellsReadAsTextToolsRead)
{
    // Glyphs in a section with replacement text read as that text, spread over their places; the
    // text of a tiling pattern's cell reads where a fill shows a copy of it, once per copy. The page
    // reads the same before its objects are made and after.
    struct Case {
        const char* name;
        QByteArray content;
        const char* text;
    };
    const Case cases[] = {
        {"replacement text longer than the glyphs",
         "/Span << /ActualText (Vexmoor) >> BDC BT /F1 12 Tf 72 700 Td (Qzq) Tj ET EMC", "Vexmoor"},
        {"replacement text shorter than the glyphs",
         "/Span << /ActualText (Ab) >> BDC BT /F1 12 Tf 72 700 Td (Qzqzq) Tj ET EMC", "Ab"},
        {"nested sections take the outer text",
         "/Span << /ActualText (Outer) >> BDC /Span << /ActualText (In) >> BDC BT /F1 12 Tf 72 700 Td (Qz) Tj EMC "
         "(q) Tj ET EMC BT /F1 12 Tf 72 600 Td (After) Tj ET",
         "Outer\\r\\nAfter"},
        {"a fill showing one copy of a cell", "/Pattern cs /P1 scn 72 400 200 40 re f", "Cell"},
        {"a fill showing two copies", "/Pattern cs /P1 scn 0 400 400 40 re f", "Cell Cell"},
        {"a fill that misses the cell's text", "/Pattern cs /P1 scn 0 430 400 10 re f", ""},
        {"a clip is no fill", "/Pattern cs /P1 scn 72 400 200 40 re W n", ""},
    };
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.pages[0].resources = "/Pattern << /P1 {{stream:0}} >>";
    doc.streams = {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 40] /XStep 200 "
                    "/YStep 40 /Resources << /Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                    "BT /H 12 Tf 10 14 Td (Cell) Tj ET"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnePage page(c.content, doc);
        ASSERT_TRUE(page.text);
        EXPECT_EQ(page.marked().remove(QLatin1Char('[')).remove(QLatin1Char(']')), QLatin1String(c.text));
        const QList<QList<double>> first = charDetails(page.text.get());
        FPDFPage_CountObjects(page.page.get());
        const TextPagePtr after(FPDFText_LoadPage(page.page.get()));
        ASSERT_TRUE(after);
        EXPECT_EQ(charDetails(after.get()), first);
    }
}

// A ToUnicode entry may give one code a whole word (a ligature, a logo's name); entries of more
// than eight UTF-16 units read whole, from single entries and from ranges of either form, pairs
// of surrogates as one character; shorter ones read as before.
TEST(TextPage, LongMapEntriesReadWhole)
{
    const QByteArray word = "005600650078006D006F006F0072006C0061006E0064";   // Vexmoorland
    const struct {
        const char* name;
        QByteArray entries;
        std::u32string text;   // of codes 1 and 2 shown one after the other
    } cases[] = {
        {"single entries", "2 beginbfchar <01> <" + word + "> <02> <004B> endbfchar",
         U"VexmoorlandK"},
        {"a range with a string", "1 beginbfrange <01> <02> <" + word + "> endbfrange", U"VexmoorlandVexmoorlane"},
        {"a range with an array", "1 beginbfrange <01> <02> [<" + word + "> <004B004B>] endbfrange", U"VexmoorlandKK"},
        {"surrogates in a long entry",
         "1 beginbfchar <01> <D835DC00" + word + "> endbfchar 1 beginbfchar <02> (\\000K) endbfchar",
         U"\U0001D400VexmoorlandK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc;
        doc.pages.resize(1);
        doc.objects = {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 600 700] /FontMatrix [0.001 0 0 0.001 0 0] "
                       "/CharProcs << /g1 {{stream:0}} /g2 {{stream:0}} >> /Encoding << /Type /Encoding /Differences "
                       "[1 /g1 /g2] >> /FirstChar 1 /LastChar 2 /Widths [600 600] /ToUnicode {{stream:1}} "
                       "/Resources << >> >>"};
        doc.streams = {{"", "600 0 0 0 600 700 d1 0 0 600 700 re f\n"},
                       {"", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T3Map def "
                            "1 begincodespacerange <01> <02> endcodespacerange " + c.entries
                            + " endcmap CMapName currentdict /CMap defineresource pop end end\n"}};
        doc.pages[0].resources = "/Font << /T3 {{object:0}} >>";
        OnePage page("BT /T3 12 Tf 100 700 Td <0102> Tj ET", doc);
        ASSERT_TRUE(page.text);
        std::u32string read;
        for (int i = 0; i < FPDFText_CountChars(page.text.get()); ++i)
            read += char32_t(FPDFText_GetUnicode(page.text.get(), i));
        EXPECT_EQ(read, c.text);
    }
}

namespace {

// A fixture file of tests/fixtures, loaded with its first page and text page.
struct FixturePage {
    Loaded loaded;
    PagePtr page;
    TextPagePtr text;

    explicit FixturePage(const char* name)
    {
        QFile file(QStringLiteral(QM_FIXTURE_DIR "/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            return;
        loaded = load(file.readAll());
        page.reset(FPDF_LoadPage(loaded.get(), 0));
        text.reset(FPDFText_LoadPage(page.get()));
    }

    // The characters the page shows, generated ones left out.
    QString shown() const
    {
        QString out;
        for (int i = 0; i < FPDFText_CountChars(text.get()); ++i) {
            if (FPDFText_IsGenerated(text.get(), i) == 1)
                continue;
            const char32_t c = char32_t(FPDFText_GetUnicode(text.get(), i));
            out += QString::fromUcs4(&c, 1);
        }
        return out;
    }
};

} // namespace

// Text in a font that is not embedded, written through the predefined Unicode CMaps of the
// Chinese, Japanese and Korean character collections (as mutool create writes it), reads as the
// characters its codes are, across and down the page, each glyph boxed where it is drawn, and the
// layer writes the same codes back.
TEST(TextPage, PredefinedUnicodeCMapsReadTheirOwnCharacters)
{
    for (const Fixture::CjkPage& c : Fixture::kCjkPredefinedPages) {
        SCOPED_TRACE(c.file);
        FixturePage page(c.file);
        ASSERT_TRUE(page.text);
        const QString expected = QString::fromUtf8(c.text);
        EXPECT_EQ(page.shown(), expected);
        // Each glyph's ink (the font standing in for the one not embedded is a large CJK font)
        // lies within its own loose box, not over its neighbours'.
        for (int i = 0; i < FPDFText_CountChars(page.text.get()); ++i) {
            double l = 0, r = 0, b = 0, t = 0;
            FS_RECTF loose{};
            if (FPDFText_IsGenerated(page.text.get(), i) == 1)
                continue;
            ASSERT_TRUE(FPDFText_GetCharBox(page.text.get(), i, &l, &r, &b, &t));
            ASSERT_TRUE(FPDFText_GetLooseCharBox(page.text.get(), i, &loose));
            EXPECT_TRUE(l >= loose.left - 1 && r <= loose.right + 1 && b >= loose.bottom - 1 && t <= loose.top + 1)
                << i << ": " << l << " " << r << " " << b << " " << t << " in " << loose.left << " " << loose.right
                << " " << loose.bottom << " " << loose.top;
        }
        // Search finds the word in the middle, by the characters the page reads.
        const QString word = expected.mid(4, 2);
        FPDF_SCHHANDLE find = FPDFText_FindStart(page.text.get(), reinterpret_cast<FPDF_WIDESTRING>(word.utf16()), 0, 0);
        ASSERT_NE(find, nullptr);
        EXPECT_TRUE(FPDFText_FindNext(find));
        EXPECT_EQ(FPDFText_GetSchCount(find), 2);
        FPDFText_FindClose(find);
        // The font encodes the characters back into the codes it shows them with.
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(page.page.get(), 0);
        ASSERT_NE(object, nullptr);
        FPDF_FONT font = FPDFTextObj_GetFont(object);
        ASSERT_NE(font, nullptr);
        float width = 0;
        EXPECT_TRUE(FPDFFont_GetGlyphWidth(font, expected.at(0).unicode(), 12, &width));
        EXPECT_NEAR(std::fabs(width), 12, 0.01);   // down a column: the vertical advance
    }
}

// A column in an embedded font written with Identity-V: each character's loose box, which find
// and selection use, lies on the glyph the page draws for it (its tight box), not one below.
TEST(TextPage, VerticalGlyphsAreBoxedWhereTheyAreDrawn)
{
    FixturePage page("vertical-column.pdf");
    ASSERT_TRUE(page.text);
    EXPECT_EQ(page.shown(), QString::fromUtf8("合同编号机密项目结束保留"));
    const int n = FPDFText_CountChars(page.text.get());
    int glyphs = 0;
    double lastTop = 1e9;
    for (int i = 0; i < n; ++i) {
        if (FPDFText_IsGenerated(page.text.get(), i) == 1)
            continue;
        SCOPED_TRACE(i);
        ++glyphs;
        double l = 0, r = 0, b = 0, t = 0;
        FS_RECTF loose{};
        ASSERT_TRUE(FPDFText_GetCharBox(page.text.get(), i, &l, &r, &b, &t));
        ASSERT_TRUE(FPDFText_GetLooseCharBox(page.text.get(), i, &loose));
        const double cx = (l + r) / 2, cy = (b + t) / 2;
        EXPECT_GE(cx, loose.left);
        EXPECT_LE(cx, loose.right);
        EXPECT_GE(cy, loose.bottom);
        EXPECT_LE(cy, loose.top);
        // One 14-point step down the column from the pen at y 220.
        EXPECT_NEAR(loose.top, 220 - 14 * (glyphs - 1), 0.1);
        EXPECT_NEAR(loose.top - loose.bottom, 14, 0.1);
        EXPECT_LT(loose.top, lastTop);
        lastTop = loose.top;
    }
    EXPECT_EQ(glyphs, 12);
}
