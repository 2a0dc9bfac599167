/*
 * Checks how font dictionaries become the metrics the redactor measures text with: code lengths,
 * writing direction, glyph widths and the height of the glyph box. The first three tests parse
 * small PDF dictionaries, read them into FontMetrics and compare the answers of codeLengths and
 * glyphWidth with tables of expected values, malformed entries included. The last test writes real
 * PDFs and takes its expected widths from pdftotext, so it needs that program to run.
 */
#include "Redactor_p.h"

#include "FixtureBuilder.h"
#include "Witness.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Redactor::FontMetrics;

// The text is parsed without a QPDF, so it can hold direct objects only. A font that needs a
// stream is put together in its own test.
FontMetrics fontOf(const char* dictionary)
{
    return Redactor::readFontMetrics(QPDFObjectHandle::parse(dictionary));
}

std::vector<int> lengths(const FontMetrics& m, const std::string& bytes)
{
    return Redactor::codeLengths(m, bytes);
}

TEST(RedactFonts, CodeLengthsAndWritingDirection)
{
    const struct {
        const char* font;
        // A std::string with an explicit length where the bytes hold zeros, since a plain literal
        // would end at the first one. "\x40" "B" is split because the hex escape would otherwise
        // take in the B.
        std::string bytes;
        // The lengths add up to the size of the input: a code cut off at the end still counts the
        // bytes that are left, so no byte goes unmeasured.
        std::vector<int> lengths;
        bool vertical;
    } cases[] = {
        {"<< /Subtype /Type1 /BaseFont /Helvetica >>", "AB\x81", {1, 1, 1}, false},
        {"<< /Subtype /Type0 /Encoding /Identity-H >>", std::string("\0A\0B", 4), {2, 2}, false},
        {"<< /Subtype /Type0 /Encoding /Identity-V >>", std::string("\0A\0B", 4), {2, 2}, true},
        {"<< /Subtype /Type0 /Encoding /90ms-RKSJ-H >>", "A\x81\x40" "B", {1, 2, 1}, false},
        {"<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H >>", "A\x81\x40" "B", {2, 2}, false},
        {"<< /Subtype /Type0 /Encoding /UniJIS-UCS2-V >>", "A\x81\x40", {2, 1}, true},   // cut at the end
        {"<< /Subtype /Type0 >>", "ABC", {2, 1}, false},
        // UTF-16: a surrogate pair is one code of four bytes.
        {"<< /Subtype /Type0 /Encoding /UniGB-UTF16-V >>", std::string("\0A\xD8\x3D\xDE\x00\x7F\x16", 8), {2, 4, 2}, true},
    };
    for (const auto& c : cases) {
        const FontMetrics m = fontOf(c.font);
        EXPECT_EQ(lengths(m, c.bytes), c.lengths) << c.font;
        EXPECT_EQ(m.vertical, c.vertical) << c.font;
    }
}

TEST(RedactFonts, EmbeddedCMapAndCidWidths)
{
    // Owns the CMap stream made below, so it has to outlive the font that refers to it.
    QPDF pdf;
    pdf.emptyPDF();
    // Codes have one byte from 00 to 80 and two from 8140 to 9FFC. The CID range starts at 633, so
    // 8140 is CID 633 and 8141 is CID 634.
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /WMode 1 def\n"
        "2 begincodespacerange\n<00> <80>\n<8140> <9FFC>\nendcodespacerange\n"
        "1 begincidrange\n<8140> <817E> 633\nendcidrange\n"
        "1 begincidchar\n<41> 34\nendcidchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    // /W mixes both forms: "1 [500 600]" lists widths for CIDs 1 and 2, while "10 20 250" gives
    // one width to CIDs 10 through 20. The broken entry comes last.
    QPDFObjectHandle font = QPDFObjectHandle::parse(
        "<< /Subtype /Type0 /DescendantFonts [<< /DW 900 /W [1 [500 600] 10 20 250 634 [777] 34 (x) 35] >>] >>");
    font.replaceKey("/Encoding", pdf.newStream(cmap));
    const FontMetrics m = Redactor::readFontMetrics(font);
    EXPECT_TRUE(m.composite);
    // Here the direction can come only from /WMode 1 inside the stream, as there is no encoding
    // name ending in -V.
    EXPECT_TRUE(m.vertical);
    EXPECT_FALSE(m.identity);
    EXPECT_EQ(lengths(m, "\x41\x81\x40"), (std::vector<int>{1, 2}));
    EXPECT_EQ(lengths(m, "\xA0\x41"), (std::vector<int>{1, 1}));   // in no range: one byte
    const struct {
        unsigned code;
        double width;
    } widths[] = {
        {0x8141, 777},   // CID 634
        {0x8140, 900},   // CID 633, no entry: /DW
        {0x41, 900},     // CID 34: its entry "34 (x) 35" is not read as a width
        {1, 500}, {2, 600}, {3, 900}, {10, 250}, {20, 250}, {21, 900},   // codes outside the ranges are CIDs
    };
    for (const auto& c : widths)
        EXPECT_EQ(Redactor::glyphWidth(m, c.code), c.width) << std::hex << c.code;

    // Without /DW a CID that /W leaves out is 1000 wide.
    const FontMetrics plain = fontOf("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /W [3 [10]] >>] >>");
    EXPECT_EQ(Redactor::glyphWidth(plain, 3), 10);
    EXPECT_EQ(Redactor::glyphWidth(plain, 4), 1000);
}

TEST(RedactFonts, SimpleFontWidthsAndGlyphBoxes)
{
    // Each width equals its own code, so a result shows which entry was read.
    std::string many = "<< /Subtype /TrueType /FirstChar 0 /Widths [";
    for (int i = 0; i < 300; ++i)
        many += std::to_string(i) + ' ';
    many += "] >>";
    const struct {
        std::string font;
        unsigned code;
        // In thousandths of the font size. An entry of /Widths that is not a number counts as 0,
        // as for 'B' below, but a code past the end of the array gets the fallback of 500, as for
        // 'C'.
        double width;
    } widths[] = {
        // A bold font is measured as the bold standard font.
        {"<< /Subtype /TrueType /BaseFont /Arial-BoldMT >>", 'A', 722},
        {"<< /Subtype /TrueType /BaseFont /Arial-BoldMT >>", '@', 975},
        {"<< /Subtype /TrueType /BaseFont /Arial >>", 'A', 667},
        // Beyond ASCII by the encoding's glyph names, its differences over them.
        {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 0xc9, 667},
        {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /StandardEncoding >>", 0xe1, 1000},
        {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /V /m] >> >>", 2, 833},
        {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
         "/Differences [65 /W] >> >>", 'A', 944},
        {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /nosuchglyph] >> >>", 1, 500},
        {"<< /Subtype /Type1 /BaseFont /ABCDEF+Times-BoldItalic /Encoding /WinAnsiEncoding >>", 0x80, 500},
        {"<< /Subtype /TrueType /BaseFont /Arial-BoldMT >>", 200, 500},
        {"<< /Subtype /TrueType /BaseFont /Arial-BoldMT /FontDescriptor << /MissingWidth 333 >> >>", 200, 333},
        {"<< /Subtype /Type1 /BaseFont /Courier-Bold >>", 'i', 600},
        {"<< /Subtype /Type1 /BaseFont /Courier >>", 200, 600},
        {"<< /Subtype /Type1 /BaseFont /Times-Roman >>", 'm', 778},
        {"<< /Subtype /Type1 /BaseFont /times >>", 'm', 833},           // the names respect case
        {"<< /Subtype /Type1 /FirstChar 65 /Widths [700 (x)] >>", 'A', 700},
        {"<< /Subtype /Type1 /FirstChar 65 /Widths [700 (x)] >>", 'B', 0},
        {"<< /Subtype /Type1 /FirstChar 65 /Widths [700 (x)] >>", 'C', 500},
        {many, 255, 255},
        {many, 256, 500},                                               // only 256 widths are read
        {"(not a font)", 'A', 500},
    };
    for (const auto& c : widths)
        EXPECT_EQ(Redactor::glyphWidth(Redactor::readFontMetrics(QPDFObjectHandle::parse(c.font)), c.code), c.width)
            << c.font.substr(0, 80) << " code " << c.code;

    // Descriptor values are divided by 1000 and kept from getting too small: an ascent of 500 is
    // raised to 0.7 and a descent of -100 is lowered to -0.15. A box whose bottom lies above the
    // baseline leaves the default descent of -0.2.
    const struct {
        const char* descriptor;
        double ascent;
        double descent;
    } boxes[] = {
        {"<< /Ascent 500 /Descent -100 >>", 0.7, -0.15},
        {"<< /Ascent 900 /Descent -250 >>", 0.9, -0.25},
        {"<< /FontBBox [-100 -300 1000 950] >>", 0.95, -0.3},
        {"<< /FontBBox [0 100 1000 950] >>", 0.95, -0.2},
        {"<< >>", 0.8, -0.2},
    };
    for (const auto& c : boxes) {
        // A fresh object for each row, so that a value the descriptor lacks shows the default and
        // not the row before.
        FontMetrics m;
        Redactor::readFontDescriptor(QPDFObjectHandle::parse(c.descriptor), m);
        EXPECT_DOUBLE_EQ(m.ascent, c.ascent) << c.descriptor;
        EXPECT_DOUBLE_EQ(m.descent, c.descent) << c.descriptor;
    }
    // A null font still gives usable metrics, those of a simple font with default width and
    // height.
    const FontMetrics missing = Redactor::readFontMetrics(QPDFObjectHandle::newNull());
    EXPECT_FALSE(missing.composite);
    EXPECT_EQ(Redactor::glyphWidth(missing, 'A'), 500);
    EXPECT_EQ(missing.ascent, 0.8);
    EXPECT_EQ(missing.descent, -0.2);

    // Type 3 glyph space is scaled by the font's own matrix: 50 * 0.01 is a width of 0.5, and the
    // box from -20 to 120 becomes -0.2 to 1.2.
    const FontMetrics type3 = fontOf("<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 65 /Widths [50] "
                                     "/FontBBox [0 -20 100 120] >>");
    EXPECT_TRUE(type3.type3);
    EXPECT_DOUBLE_EQ(Redactor::glyphWidth(type3, 'A') * type3.glyphScaleX, 0.5);
    EXPECT_DOUBLE_EQ(type3.ascent, 1.2);
    EXPECT_DOUBLE_EQ(type3.descent, -0.2);
    // A matrix with a zero or unreadable scale would flatten every glyph to nothing, so both
    // scales fall back to 0.001.
    const FontMetrics flat = fontOf("<< /Subtype /Type3 /FontMatrix [0 0 0 (x) 0 0] /Widths [50] >>");
    EXPECT_EQ(flat.glyphScaleX, 0.001);
    EXPECT_EQ(flat.glyphScaleY, 0.001);

    // Numbers after the sixth are ignored, an element that is not a number reads as 0, and an
    // array that is too short gives the identity.
    EXPECT_EQ(Redactor::matrixFromArray(QPDFObjectHandle::parse("[1 2 3 4 5 6 7]")), QTransform(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(Redactor::matrixFromArray(QPDFObjectHandle::parse("[(a) 2 3 4 5 6]")), QTransform(0, 2, 3, 4, 5, 6));
    EXPECT_EQ(Redactor::matrixFromArray(QPDFObjectHandle::parse("[1 2 3 4 5]")), QTransform());
}

// The standard widths against the metrics poppler uses for the same base fonts: every printable
// character of WinAnsi on its own line, measured by `pdftotext -bbox`.
TEST(RedactFonts, StandardWidthsAgreeWithPoppler)
{
    QTemporaryDir dir;
    QList<int> codes;
    for (int code = 33; code <= 255; ++code) {
        // Undefined, or no word of its own: the no-break space and the soft hyphen.
        if (code != 127 && code != 129 && code != 141 && code != 143 && code != 144 && code != 157 && code != 160
            && code != 173)
            codes.append(code);
    }
    for (const char* base : {"Helvetica", "Helvetica-Bold", "Times-Roman", "Times-Bold", "Times-Italic",
                             "Times-BoldItalic"}) {
        SCOPED_TRACE(base);
        Fixture::Doc doc;
        doc.pages.resize(1);
        // Tall enough for all 215 codes at 20 units a line: the last baseline is 4490 - 20 * 214 =
        // 210.
        doc.pages[0].height = 4500;
        doc.pages[0].resources = QByteArray("/Font << /W << /Type /Font /Subtype /Type1 /BaseFont /") + base +
                                 " /Encoding /WinAnsiEncoding >> >>";
        for (qsizetype i = 0; i < codes.size(); ++i) {
            QByteArray ch(1, char(codes[i]));
            // These three have a meaning inside a PDF literal string and must be escaped to be
            // drawn.
            if (ch == "(" || ch == ")" || ch == "\\")
                ch.prepend('\\');
            doc.pages[0].content += "BT /W 10 Tf 50 " + QByteArray::number(4490 - 20 * i) + " Td (" + ch + ") Tj ET\n";
        }
        const QString path = dir.filePath(QString::fromLatin1(base) + ".pdf");
        ASSERT_TRUE(Fixture::write(doc, path));
        const Witness::Run r = Witness::run(QStringLiteral("pdftotext"), {"-bbox", path, "-"});
        ASSERT_EQ(r.exitCode, 0);
        const QRegularExpression word(QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)")re"));
        QList<double> measured;
        for (auto it = word.globalMatch(r.output); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // At size 10 a glyph of width 667 spans 6.67 units, so the factor of 100 brings it
            // back to thousandths.
            measured.append((m.captured(2).toDouble() - m.captured(1).toDouble()) * 100);
        }
        // Measurements are matched to codes by position alone, so one missing or extra word would
        // shift all that follow. Stopping here also keeps the loop below within the list.
        ASSERT_EQ(measured.size(), codes.size());
        // Has to describe the same font and encoding as the resources written to the page above.
        const FontMetrics metrics = fontOf(
            QByteArray("<< /Subtype /Type1 /BaseFont /").append(base).append(" /Encoding /WinAnsiEncoding >>").constData());
        for (qsizetype i = 0; i < codes.size(); ++i)
            EXPECT_NEAR(Redactor::glyphWidth(metrics, unsigned(codes[i])), measured[i], 0.01) << "code " << codes[i];
    }
}

} // namespace
