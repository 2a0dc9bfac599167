#include "RedactAcceptance.h"
#include "Redactor_p.h"

#include "FixtureBuilder.h"
#include "Witness.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The content filter on content strings, with fonts given as dictionaries.

namespace {

using Redactor::PageJob;
using Redactor::PageStats;

// Helvetica from the standard table (A 667, B 667, C 722), Courier (600 each), a font whose every
// glyph is one font size wide, and two vertical Type 0 fonts: /V with the default vertical metrics,
// /V2 whose codes advance half the size down (/DW2) and code 0x42 twice the size (/W2).
const char* const kFonts = "<< /Font << /F1 << /Subtype /Type1 /BaseFont /Helvetica >>"
                           " /F2 << /Subtype /Type1 /BaseFont /Courier >>"
                           " /F3 << /Subtype /Type1 /BaseFont /Square /FirstChar 32 /LastChar 90 /Widths ["
                           "1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 "
                           "1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 "
                           "1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 "
                           "1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000] >>"
                           " /V << /Subtype /Type0 /Encoding /Identity-V >>"
                           " /V2 << /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /Subtype /CIDFontType2"
                           " /DW2 [880 -500] /W2 [66 [-2000 500 880]] >>] >> >> >>";

struct Filtered {
    bool changed = false;
    std::string out = "untouched";
    PageStats stats;
};

Filtered filter(const std::string& content, const PageJob& job, const char* resources = kFonts)
{
    QPDF pdf;
    pdf.emptyPDF();
    Redactor::FilterContext context;
    context.pdf = &pdf;
    context.job = &job;
    Filtered result;
    context.stats = &result.stats;
    std::set<QPDFObjGen> forms;
    result.changed = Redactor::filterContent(context, content, QPDFObjectHandle::parse(resources),
                                             Redactor::GraphicsState(), result.out, 0, &forms);
    return result;
}

PageJob marks(const QList<QRectF>& rects)
{
    PageJob job;
    job.redact = true;
    job.rects = rects;
    return job;
}

// "(ABC) Tj" at (100, 100) in 10-point Helvetica: A from 100 to 106.67, B to 113.34, C to 120.56;
// every glyph box reaches from 98 to 108.
const std::string kAbc = "BT /F1 10 Tf 100 100 Td (ABC) Tj ET";

TEST(RedactFilter, RemovedCharactersLeaveTheirAdvance)
{
    const QRectF overA(101, 95, 3, 20), overB(108, 95, 3, 20), overC(115, 95, 3, 20);
    const struct {
        const char* what;
        std::string content;
        QList<QRectF> rects;
        std::string out;
        int glyphs;
    } cases[] = {
        {"middle", kAbc, {overB}, "BT /F1 10 Tf 100 100 Td [<41> -667 <43>] TJ ET", 1},
        {"first", kAbc, {overA}, "BT /F1 10 Tf 100 100 Td [ -667 <4243>] TJ ET", 1},
        {"last", kAbc, {overC}, "BT /F1 10 Tf 100 100 Td [<4142> -722 ] TJ ET", 1},
        {"all", kAbc, {QRectF(90, 90, 40, 30)}, "BT /F1 10 Tf 100 100 Td [ -2056 ] TJ ET", 3},
        {"hex string", "BT /F1 10 Tf 100 100 Td <414243> Tj ET", {overB},
         "BT /F1 10 Tf 100 100 Td [<41> -667 <43>] TJ ET", 1},
        {"TJ numbers merge with the advance", "BT /F1 10 Tf 100 100 Td [(A) -100 (B) 50 (C)] TJ ET",
         {QRectF(109, 95, 3, 20)}, "BT /F1 10 Tf 100 100 Td [<41> -717 <43>] TJ ET", 1},
        // C is drawn back over B: a mark on B's centre misses C's.
        {"a merged zero is left out", "BT /F1 10 Tf 100 100 Td [(A) (B) 667 (C)] TJ ET", {QRectF(109.9, 103, 0.2, 1)},
         "BT /F1 10 Tf 100 100 Td [<41><43>] TJ ET", 1},
        {"single quote", "BT /F1 10 Tf 12 TL 100 112 Td (ABC) ' ET", {overB},
         "BT /F1 10 Tf 12 TL 100 112 Td T* [<41> -667 <43>] TJ ET", 1},
        {"double quote", "BT /F1 10 Tf 12 TL 100 112 Td 2 1 (ABC) \" ET", {QRectF(110, 95, 3, 20)},
         "BT /F1 10 Tf 12 TL 100 112 Td 2 Tw 1 Tc T* [<41> -767 <43>] TJ ET", 1},
        {"word spacing only for the code 32", "BT /F1 10 Tf 5 Tw 100 100 Td (A B) Tj ET", {QRectF(106, 95, 8, 20)},
         "BT /F1 10 Tf 5 Tw 100 100 Td [<41> -778 <42>] TJ ET", 1},
        {"an advance beyond a PDF integer stays a real", "BT /F3 10 Tf 4294967296 Tw 100 100 Td (A B) Tj ET",
         {QRectF(112, 95, 6, 20)}, "BT /F3 10 Tf 4294967296 Tw 100 100 Td [<41> -429496730600.0 <42>] TJ ET", 1},
        {"horizontal scaling", "BT /F1 10 Tf 50 Tz 100 100 Td (ABC) Tj ET", {QRectF(104, 95, 2, 20)},
         "BT /F1 10 Tf 50 Tz 100 100 Td [<41> -667 <43>] TJ ET", 1},
        {"text matrix and cm", "2 0 0 2 0 0 cm BT /F1 5 Tf 1 0 0 1 50 50 Tm (ABC) Tj ET", {overB},
         "2 0 0 2 0 0 cm BT /F1 5 Tf 1 0 0 1 50 50 Tm [<41> -667 <43>] TJ ET", 1},
        {"q and Q restore the matrix", "q 1 0 0 1 300 0 cm Q " + kAbc, {overB},
         "q 1 0 0 1 300 0 cm Q BT /F1 10 Tf 100 100 Td [<41> -667 <43>] TJ ET", 1},
        {"Q without q keeps the state", "1 0 0 1 -300 0 cm Q EMC BT /F1 10 Tf 400 100 Td (ABC) Tj ET", {overB},
         "1 0 0 1 -300 0 cm Q EMC BT /F1 10 Tf 400 100 Td [<41> -667 <43>] TJ ET", 1},
        {"a missing font is measured on the defaults", "BT /Nope 10 Tf 100 100 Td (ABC) Tj ET",
         {QRectF(106, 95, 3, 20)}, "BT /Nope 10 Tf 100 100 Td [<41> -500 <43>] TJ ET", 1},
        {"rise", "BT /F1 10 Tf 30 Ts 100 100 Td (ABC) Tj ET", {QRectF(108, 128, 3, 10)},
         "BT /F1 10 Tf 30 Ts 100 100 Td [<41> -667 <43>] TJ ET", 1},
        {"rise puts the text away from the mark", "BT /F1 10 Tf 30 Ts 100 100 Td (ABC) Tj ET", {overB}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Filtered f = filter(c.content, marks(c.rects));
        EXPECT_EQ(f.changed, !c.out.empty());
        EXPECT_EQ(f.out, c.out.empty() ? "untouched" : c.out);
        EXPECT_EQ(f.stats.glyphs, c.glyphs);
    }
}

// Where a glyph box ends: 30 % of it under a mark removes it, 29 % keeps it unless the mark holds
// its centre.
TEST(RedactFilter, GlyphBoxesAgainstMarks)
{
    // /F3: every glyph 10 wide at 10 points; "(AB)" at 100: A 100..110, B 110..120, y 98..108.
    const std::string square = "BT /F3 10 Tf 100 100 Td (AB) Tj ET";
    // /V at 10 points: a box 10 wide centred on the pen, from the pen 10 down; the second code's
    // pen is 10 lower. Pen at (100, 100): box 95..105 by 90..100.
    const std::string vertical = "BT /V 10 Tf 100 100 Td <00410042> Tj ET";
    const std::string verticalHalf = "BT /V 10 Tf 50 Tz 100 100 Td <00410042> Tj ET";
    const struct {
        const char* what;
        std::string content;
        QRectF mark;
        std::string out;
    } cases[] = {
        {"30 % under the right edge", square, QRectF(0, 90, 113, 30), "BT /F3 10 Tf 100 100 Td [ -2000 ] TJ ET"},
        {"29 % under the right edge", square, QRectF(0, 90, 112.9, 30), "BT /F3 10 Tf 100 100 Td [ -1000 <42>] TJ ET"},
        {"30 % under the left edge", square, QRectF(117, 90, 50, 30), "BT /F3 10 Tf 100 100 Td [<41> -1000 ] TJ ET"},
        {"29 % under the left edge", square, QRectF(117.1, 90, 50, 30), ""},
        {"a small mark on the centre", square, QRectF(114.5, 102.5, 1, 1), "BT /F3 10 Tf 100 100 Td [<41> -1000 ] TJ ET"},
        {"a shared edge", square, QRectF(120, 90, 10, 30), ""},
        {"vertical: the box reaches down", vertical, QRectF(95, 92, 10, 8), "BT /V 10 Tf 100 100 Td [ 1000 <0042>] TJ ET"},
        {"vertical: nothing above the pen", vertical, QRectF(90, 100, 20, 20), ""},
        {"vertical: the second code is 10 lower", vertical, QRectF(99, 84, 2, 2), "BT /V 10 Tf 100 100 Td [<0041> 1000 ] TJ ET"},
        {"vertical: width follows the scaling", vertical, QRectF(102, 80, 10, 30),
         "BT /V 10 Tf 100 100 Td [ 2000 ] TJ ET"},
        {"vertical: half as wide at 50 %", verticalHalf, QRectF(102, 80, 10, 30), ""},
        // /V2: A from 100 down to 95, B from 95 down to 75.
        {"vertical metrics: the default advance", "BT /V2 10 Tf 100 100 Td <00410042> Tj ET", QRectF(99, 96, 2, 2),
         "BT /V2 10 Tf 100 100 Td [ 500 <0042>] TJ ET"},
        {"vertical metrics: a glyph's own advance", "BT /V2 10 Tf 100 100 Td <00410042> Tj ET", QRectF(99, 84, 2, 2),
         "BT /V2 10 Tf 100 100 Td [<0041> 2000 ] TJ ET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Filtered f = filter(c.content, marks({c.mark}));
        EXPECT_EQ(f.changed, !c.out.empty());
        EXPECT_EQ(f.out, c.out.empty() ? "untouched" : c.out);
    }
}

// A mark turned 45 degrees over the B of "ABC" in 10-point Courier (A from 100 to 106, B to 112,
// C to 118): its upright bounding box covers much of A and C and a square above A, which the
// turned band itself leaves alone; a square on the band goes with B.
TEST(RedactFilter, ATurnedMarkRemovesWhatLiesUnderItsQuadrilateral)
{
    const QPointF centre(109, 103), along(0.7071, 0.7071), up(-0.7071, 0.7071);
    const QPolygonF band({centre - 6 * along - 2 * up, centre + 6 * along - 2 * up, centre + 6 * along + 2 * up,
                          centre - 6 * along + 2 * up});
    const std::string content = "BT /F2 10 Tf 100 100 Td (ABC) Tj ET\n104 106 2 2 re f\n108 102 2 2 re f\n";
    const struct {
        const char* what;
        QList<QPolygonF> quads;
        int glyphs;
        int shapes;
    } cases[] = {{"turned", {band}, 1, 1}, {"its bounding box", {}, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageJob job = marks({band.boundingRect()});
        job.quads = c.quads;
        const Filtered f = filter(content, job);
        EXPECT_TRUE(f.changed);
        EXPECT_EQ(f.stats.glyphs, c.glyphs) << f.out;
        EXPECT_EQ(f.stats.shapes, c.shapes) << f.out;
    }
    PageJob job = marks({band.boundingRect()});
    job.quads = {band};
    EXPECT_EQ(filter(content, job).out, "BT /F2 10 Tf 100 100 Td [<41> -600 <43>] TJ ET\n104 106 2 2 re f\n");
}

TEST(RedactFilter, HiddenTextAndCropBox)
{
    // "(ABC)": A from 100 to 106.67, B to 113.34, C to 120.56, 98 to 108 high.
    const struct {
        const char* what;
        int mode;
        bool removeHidden;
        QRectF crop;
        int removed;
    } cases[] = {
        {"mode 3, asked", 3, true, QRectF(), 3},
        {"mode 3, not asked", 3, false, QRectF(), 0},
        {"mode 7 is never hidden text", 7, true, QRectF(), 0},
        {"mode 0", 0, true, QRectF(), 0},
        {"wholly outside the crop box", 0, false, QRectF(300, 300, 100, 100), 3},
        {"one glyph wholly outside", 0, false, QRectF(110, 0, 100, 200), 1},
        {"all partly inside", 0, false, QRectF(105, 0, 10, 200), 0},
        {"within 0.5 of the crop box", 0, false, QRectF(0, 108.4, 200, 100), 0},
        {"0.6 away from the crop box", 0, false, QRectF(0, 108.6, 200, 100), 3},
        {"an empty crop box is none", 0, false, QRectF(300, 300, 0, 100), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageJob job;
        job.removeHiddenText = c.removeHidden;
        job.cropBox = c.crop;
        const std::string content = "BT /F1 10 Tf " + std::to_string(c.mode) + " Tr 100 100 Td (ABC) Tj ET";
        const Filtered f = filter(content, job);
        EXPECT_EQ(f.changed, c.removed > 0);
        EXPECT_EQ(f.stats.glyphs, c.removed);
    }
    // Hidden text away from the marks stays when marks apply: they are the only reason then.
    PageJob job = marks({QRectF(0, 0, 10, 10)});
    EXPECT_FALSE(filter("BT /F1 10 Tf 3 Tr 100 100 Td (ABC) Tj ET", job).changed);
}

TEST(RedactFilter, HiddenLayersGoWholeWithTheirSections)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle hidden = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Off) >>"));
    QPDFObjectHandle shown = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (On) >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse(kFonts);
    QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/L1", hidden);
    properties.replaceKey("/L2", shown);
    resources.replaceKey("/Properties", properties);

    PageJob job;
    job.hiddenLayers.insert(hidden.getObjGen());
    const std::string content = "q\n/OC /L1 BDC\nBT /F1 10 Tf 100 100 Td (ABC) Tj ET\n/Span << /MCID 1 >> BDC 0 0 5 5 re f\n"
                                "/X BMC EMC\nBI /W 1 /H 1 /BPC 8 /CS /G ID \x7f EI\nEMC EMC\n"
                                "EMC\n/OC /L2 BDC (kept) Tj EMC\nQ\n";
    Redactor::FilterContext context;
    context.pdf = &pdf;
    context.job = &job;
    PageStats stats;
    context.stats = &stats;
    std::set<QPDFObjGen> forms;
    std::string out;
    ASSERT_TRUE(Redactor::filterContent(context, content, resources, Redactor::GraphicsState(), out, 0, &forms));
    EXPECT_EQ(out, "q\nEMC\n/OC /L2 BDC (kept) Tj EMC\nQ\n");
    EXPECT_EQ(stats.layerBlocks, 1);
    EXPECT_EQ(stats.glyphs, 0);
    EXPECT_EQ(stats.inlineImages, 0);

    // Without hidden groups the same content stays as it is.
    PageJob none;
    context.job = &none;
    out = "untouched";
    EXPECT_FALSE(Redactor::filterContent(context, content, resources, Redactor::GraphicsState(), out, 0, &forms));
    EXPECT_EQ(out, "untouched");
}

// /ActualText, /Alt and /E leave a property list that holds one of the words, and every list of a
// section that lost a character, whatever they say.
TEST(RedactFilter, ReplacementTextsOfMarkedSections)
{
    const char* resources = "<< /Font << /F1 << /Subtype /Type1 /BaseFont /Helvetica >> >>"
                            " /Properties << /P1 << /MCID 3 /ActualText (Bob) /Lang (en) >> /P2 << /MCID 4 >> >> >>";
    const std::string bob = "BT /F1 10 Tf 100 100 Td (Bob) Tj ET";
    const QRectF overBob(95, 95, 30, 20);
    const struct {
        const char* what;
        std::string content;
        QStringList words;
        QList<QRectF> rects;
        std::string out;
        int scrubbed;
    } cases[] = {
        {"a word in /ActualText", "/Span << /ActualText (Invoice 4711) >> BDC (x) Tj EMC", {"invoice"}, {},
         "/Span << >> BDC (x) Tj EMC", 1},
        {"in /Alt and /E, other keys kept", "/Figure << /Alt (see INVOICE) /E (inv) /MCID 2 >> BDC EMC",
         {"", "Invoice"}, {}, "/Figure << /MCID 2 >> BDC EMC", 1},
        {"no word held", "/Span << /ActualText (Receipt) >> BDC (x) Tj EMC", {"invoice"}, {}, "", 0},
        {"a named list is not searched for words", "/Span /P1 BDC EMC", {"bob"}, {}, "", 0},
        {"a section that lost a character", "/Span << /ActualText (Bob) >> BDC " + bob + " EMC", {}, {overBob},
         "/Span << >> BDC BT /F1 10 Tf 100 100 Td [ -1779 ] TJ ET EMC", 1},
        {"a named list is written inline, its /MCID kept", "/Span /P1 BDC\n" + bob + "\nEMC", {}, {overBob},
         "/Span << /Lang (en) /MCID 3 >> BDC\nBT /F1 10 Tf 100 100 Td [ -1779 ] TJ ET\nEMC", 1},
        {"the outer section of a nested one", "/Span << /E (Bob) >> BDC /P /P2 BDC " + bob + " EMC EMC", {},
         {overBob}, "/Span << >> BDC /P /P2 BDC BT /F1 10 Tf 100 100 Td [ -1779 ] TJ ET EMC EMC", 1},
        {"a section left open", "/Span << /Alt (Bob) >> BDC " + bob, {}, {overBob},
         "/Span << >> BDC BT /F1 10 Tf 100 100 Td [ -1779 ] TJ ET", 1},
        {"a section that lost nothing", "/Span << /ActualText (Bob) >> BDC " + bob + " EMC " + bob, {},
         {QRectF(95, 300, 30, 20)}, "", 0},
        {"a section before the removal", "/Span << /ActualText (Bob) >> BDC EMC " + bob, {}, {overBob},
         "/Span << /ActualText (Bob) >> BDC EMC BT /F1 10 Tf 100 100 Td [ -1779 ] TJ ET", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageJob job = marks(c.rects);
        job.words = c.words;
        const Filtered f = filter(c.content, job, resources);
        EXPECT_EQ(f.changed, !c.out.empty());
        EXPECT_EQ(f.out, c.out.empty() ? "untouched" : c.out);
        EXPECT_EQ(f.stats.scrubbed, c.scrubbed);
    }
}

// Content qpdf cannot read: left out under marks, kept with a note when only hidden information
// is removed.
TEST(RedactFilter, UnreadableContent)
{
    const struct {
        const char* what;
        std::string content;
        const char* message;
    } cases[] = {
        {"an unterminated array", "BT /F1 12 Tf 1 0 0 1 10 10 Td [(Hidden) 12 (Secret) TJ ET BT /F1 12 Tf (After) Tj ET",
         "parse error while reading object"},
        {"an unterminated string", "BT /F1 12 Tf (Secret Tj ET", "EOF while reading token"},
        {"an unterminated dictionary", "/Span << /ActualText (Secret) BDC", "parse error while reading object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Filtered redacted = filter(c.content, marks({QRectF(0, 0, 1, 1)}));
        EXPECT_TRUE(redacted.changed);
        EXPECT_EQ(redacted.out, "");
        ASSERT_EQ(redacted.stats.notes.size(), 1);
        EXPECT_TRUE(redacted.stats.notes[0].startsWith(QStringLiteral("A drawing couldn't be read (")));
        EXPECT_TRUE(redacted.stats.notes[0].contains(QLatin1String(c.message))) << redacted.stats.notes[0].toStdString();
        EXPECT_TRUE(redacted.stats.notes[0].endsWith(QStringLiteral("); it was left out.")));

        PageJob removal;
        removal.removeHiddenText = true;
        removal.cropBox = QRectF(0, 0, 1, 1);
        const Filtered kept = filter(c.content, removal);
        EXPECT_FALSE(kept.changed);
        EXPECT_EQ(kept.out, "untouched");
        ASSERT_EQ(kept.stats.notes.size(), 1);
        EXPECT_TRUE(kept.stats.notes[0].endsWith(QStringLiteral("); it was kept as it was.")));
    }
    // Empty content is readable and unchanged.
    const Filtered empty = filter("", marks({QRectF(0, 0, 1, 1)}));
    EXPECT_FALSE(empty.changed);
    EXPECT_TRUE(empty.stats.notes.isEmpty());
}

// A stray delimiter between two lines is read past, as qpdf, poppler and MuPDF read past it with a
// warning: the line under the mark goes, its neighbours stay, and the stray token is blanked out.
// (It once made the whole content unreadable, and so dropped every line under any mark.)
TEST(RedactFilter, AStrayTokenIsReadPast)
{
    const std::string above = "BT /F1 10 Tf 100 200 Td (Above) Tj ET\n";
    const std::string below = "\nBT /F1 10 Tf 100 100 Td (Below) Tj ET";
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    };
    for (const char* stray : {")", "]", ">>", "}", "{"}) {
        SCOPED_TRACE(stray);
        const std::string content = above + stray + "\nBT /F1 10 Tf 100 150 Td (ABC) Tj ET" + below;
        const Filtered f = filter(content, marks({QRectF(95, 145, 40, 20)}));
        EXPECT_TRUE(f.changed);
        EXPECT_TRUE(f.stats.notes.isEmpty()) << f.stats.notes.value(0).toStdString();
        EXPECT_NE(f.out.find("(Above) Tj"), std::string::npos) << f.out;
        EXPECT_NE(f.out.find("(Below) Tj"), std::string::npos) << f.out;
        EXPECT_EQ(f.out.find("ABC"), std::string::npos) << f.out;
        EXPECT_EQ(f.out.find("<41"), std::string::npos) << f.out;
        // Blanked out: the delimiters left pair up.
        EXPECT_EQ(count(f.out, "("), count(f.out, ")")) << f.out;
        EXPECT_EQ(count(f.out, "["), count(f.out, "]")) << f.out;
        EXPECT_EQ(count(f.out, ">>") + count(f.out, "{") + count(f.out, "}"), 0u) << f.out;
    }
    // Away from any mark nothing changes, the stray token included.
    const std::string kept = above + ")" + below;
    const Filtered untouched = filter(kept, marks({QRectF(400, 400, 10, 10)}));
    EXPECT_FALSE(untouched.changed);
    EXPECT_EQ(untouched.out, "untouched");
}

// Everything outside the replaced operation stays byte for byte: white space, comments, line
// ends, operators the filter does not know, inline image data and trailing operands.
TEST(RedactFilter, KeptContentIsCopiedByteForByte)
{
    const std::string before = "%comment\r\nq 0.5 g\t1 0 0 1 0 0 cm\n"
                               "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\xff EI\n"
                               "/Tag MP /Tag << /A [1 2] >> DP BX foo EX 0 0 10 10 re W n\n"
                               "BT\r/F1 10 Tf 100 100 Td\n  ";
    const std::string after = "  % after\nET Q 1 2";
    const std::string content = before + "(ABC) Tj" + after;

    const Filtered unchanged = filter(content, marks({QRectF(400, 400, 10, 10)}));
    EXPECT_FALSE(unchanged.changed);
    EXPECT_EQ(unchanged.out, "untouched");

    const Filtered f = filter(content, marks({QRectF(108, 95, 3, 20)}));
    EXPECT_TRUE(f.changed);
    EXPECT_EQ(f.out, before + "[<41> -667 <43>] TJ" + after);
}

TEST(RedactFilter, NameOf)
{
    EXPECT_EQ(Redactor::nameOf(QPDFObjectHandle::parse("/F1")), "/F1");
    EXPECT_EQ(Redactor::nameOf(QPDFObjectHandle::parse("(F1)")), "");
    EXPECT_EQ(Redactor::nameOf(QPDFObjectHandle::newNull()), "");
    EXPECT_EQ(Redactor::nameOf(QPDFObjectHandle()), "");
}

} // namespace

// One page through the per-page driver, checked with independent tools: the words under the marks,
// as each font encodes them, are gone from the written file for every tool that could read them
// before, and the words around them have not moved.

namespace {

// Type 3 codes 1 to 9 draw S e c r t space K p h.
const char* const kType3Names = "S e c r t space K p h";

// The bytes of a needle are as qpdf's QDF output writes the string: printable text as a literal
// string, anything else as lower-case hexadecimal.
struct Line {
    const char* font;        // resource name
    QByteArray show;         // the text-showing operation
    std::string before;      // the codes ahead of the needle in the string
    std::string needle;      // the needle's codes
    double extra;            // TJ movement inside the needle (points)
    Witness::Needle find;
};

QList<Line> needleLines()
{
    const std::string t3 = std::string("\x07\x02\x02\x08\x06", 5);
    return {
        {"/H", "(Keep Hadley here) Tj", "Keep ", "Hadley", 0, {"Hadley", "Hadley"}},
        {"/H", "<4B65657020576578666F726420686572652E> Tj", "Keep ", "Wexford", 0, {"Wexford", "Wexford"}},
        {"/H", "[(Keep Qui) 20 (nton here)] TJ", "Keep ", "Quinton", -0.24, {"Quinton", "Qui) 20 (nton"}},
        {"/Z", "<004B0065006500700020005A00650070006800790072002000680065007200650021> Tj",
         std::string("\0K\0e\0e\0p\0 ", 10), std::string("\0Z\0e\0p\0h\0y\0r", 12), 0,
         {"Zephyr", "005a00650070006800790072"}},
        {"/T3", "<07020208060102030402050609020402> Tj", t3, std::string("\x01\x02\x03\x04\x02\x05", 6), 0,
         {"Secret", "010203040205"}},
        {"/H", "3 Tr (Keep Okafor here) Tj", "Keep ", "Okafor", 0, {"Okafor", "Okafor"}},
    };
}

Fixture::Doc needleDoc(const QList<Line>& lines)
{
    Fixture::Doc doc;
    doc.pages.resize(1);
    Fixture::Page& page = doc.pages[0];
    page.resources = "/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> " +
                     RedactAcceptance::addNeedleFonts(doc, kType3Names) + " >>";
    double y = 700;
    for (const Line& line : lines) {
        page.content += "BT " + QByteArray(line.font) + " 12 Tf 72 " + QByteArray::number(y) + " Td " + line.show +
                        " ET\n";
        y -= 50;
    }
    return doc;
}

struct Word {
    QString text;
    QRectF box;
};

QList<Word> words(const QString& path)
{
    const Witness::Run r = Witness::run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<Word> list;
    for (auto it = word.globalMatch(r.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        list.append({m.captured(5), QRectF(x0, y0, m.captured(3).toDouble() - x0, m.captured(4).toDouble() - y0)});
    }
    return list;
}

double span(const Redactor::FontMetrics& metrics, const std::string& codes, double size)
{
    double width = 0;
    size_t p = 0;
    for (int length : Redactor::codeLengths(metrics, codes)) {
        unsigned value = 0;
        for (int i = 0; i < length; ++i)
            value = value << 8 | static_cast<unsigned char>(codes[p + size_t(i)]);
        p += size_t(length);
        width += Redactor::glyphWidth(metrics, value) * metrics.glyphScaleX * size;
    }
    return width;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The words pdftotext places in `path`, without the needles.
QList<Word> keptWords(const QString& path, const QList<Witness::Needle>& needles)
{
    QList<Word> kept;
    for (const Word& w : words(path)) {
        if (!std::any_of(needles.begin(), needles.end(), [&](const Witness::Needle& n) { return n.text == w.text; }))
            kept.append(w);
    }
    return kept;
}

// The checks after filtering: the written file passes qpdf --check, no tool finds a needle, and
// every other word has the box it had.
void expectNeedlesGone(const QString& inPath, const QString& outPath, const QList<Witness::Needle>& needles,
                       qsizetype keptCount)
{
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(outPath, &report)) << report.toStdString();
    const QList<QStringList> after = Witness::needleFinders(outPath, needles);
    for (qsizetype i = 0; i < needles.size(); ++i)
        EXPECT_TRUE(after[i].isEmpty()) << needles[i].text.toStdString() << " still found by "
                                        << after[i].join(QStringLiteral(", ")).toStdString();
    // pdftotext may order the words differently once the line between them has gone.
    auto byPlace = [](const Word& a, const Word& b) {
        return std::make_pair(a.box.top(), a.box.left()) < std::make_pair(b.box.top(), b.box.left());
    };
    QList<Word> kept = keptWords(inPath, needles);
    QList<Word> written = words(outPath);
    std::sort(kept.begin(), kept.end(), byPlace);
    std::sort(written.begin(), written.end(), byPlace);
    ASSERT_EQ(kept.size(), keptCount);
    ASSERT_EQ(written.size(), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i].text.toStdString() + " " + std::to_string(i));
        EXPECT_EQ(written[i].text, kept[i].text);
        EXPECT_NEAR(written[i].box.left(), kept[i].box.left(), 0.01);
        EXPECT_NEAR(written[i].box.top(), kept[i].box.top(), 0.01);
        EXPECT_NEAR(written[i].box.right(), kept[i].box.right(), 0.01);
        EXPECT_NEAR(written[i].box.bottom(), kept[i].box.bottom(), 0.01);
    }
}

TEST(RedactFilter, NeedlesLeaveTheFileForEveryTool)
{
    QTemporaryDir dir;
    const QList<Line> lines = needleLines();
    QString error;
    const QByteArray input = Fixture::build(needleDoc(lines), &error);
    ASSERT_FALSE(input.isEmpty()) << error.toStdString();
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeFile(inPath, input));
    QList<Witness::Needle> needles;
    for (const Line& line : lines)
        needles.append(line.find);
    const QList<QStringList> before = Witness::needleFinders(inPath, needles);
    for (qsizetype i = 0; i < needles.size(); ++i)
        EXPECT_EQ(before[i].join(QStringLiteral(", ")).toStdString(), "pdftotext, pdftotext -raw, mutool, qpdf")
            << needles[i].text.toStdString() << " in the input";

    QPDF pdf;
    Redactor::loadDocument(pdf, input, {});
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    QPDFObjectHandle fonts = page.getObjectHandle().getKey("/Resources").getKey("/Font");
    Redactor::PageJob job;
    job.redact = true;
    double y = 700;
    for (const Line& line : lines) {
        const Redactor::FontMetrics metrics = Redactor::readFontMetrics(fonts.getKey(line.font));
        const double x0 = 72 + span(metrics, line.before, 12);
        double x1 = x0 + span(metrics, line.needle, 12) + line.extra;
        if (line.find.text == QLatin1String("Hadley"))   // on into "here": 29 % of its "h"
            x1 += span(metrics, " ", 12) + 0.29 * span(metrics, "h", 12);
        job.rects.append(QRectF(x0, y - 5, x1 - x0, 20));
        y -= 50;
    }
    Redactor::PageStats stats;
    Redactor::redactPageContent(pdf, page, job, &stats);
    EXPECT_EQ(stats.glyphs, 6 + 1 + 7 + 7 + 6 + 6 + 6);
    EXPECT_TRUE(stats.notes.isEmpty());
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(outPath, Redactor::writeDocument(pdf)));
    // "Keep" and "here" on every line; the "here" whose "h" is 29 % under the mark's edge too.
    expectNeedlesGone(inPath, outPath, needles, 12);
}

// Removing hidden information through the same driver: invisible text, text outside the crop box
// and a section on a hidden layer leave the file; a page whose content does not change keeps its
// content stream.
TEST(RedactFilter, HiddenInformationLeavesTheFile)
{
    QTemporaryDir dir;
    Fixture::Doc doc;
    doc.pages.resize(2);
    doc.objects.append("<< /Type /OCG /Name (Notes) >>");
    doc.catalogExtra = "/OCProperties << /OCGs [{{object:0}}] /D << /OFF [{{object:0}}] >> >>";
    Fixture::Page& page = doc.pages[0];
    page.cropBox = QRectF(0, 300, 612, 492);
    page.resources = "/Properties << /L1 {{object:0}} >>";
    page.content = "BT /F1 12 Tf 72 700 Td (Shown ) Tj 3 Tr (Quorvath) Tj 0 Tr ( shown) Tj ET\n"
                   "/OC /L1 BDC BT /F1 12 Tf 72 650 Td (Brindlemoor) Tj ET EMC\n"
                   "BT /F1 12 Tf 72 600 Td (Inside) Tj 0 -400 Td (Faraway) Tj ET\n";
    doc.pages[1].texts = {{72, 700, QStringLiteral("Second"), 12}};
    QString error;
    const QByteArray input = Fixture::build(doc, &error);
    ASSERT_FALSE(input.isEmpty()) << error.toStdString();
    const QString inPath = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(writeFile(inPath, input));
    const QList<Witness::Needle> needles{
        {"Quorvath", "Quorvath"}, {"Brindlemoor", "Brindlemoor"}, {"Faraway", "Faraway"}};
    const QList<QStringList> before = Witness::needleFinders(inPath, needles);
    EXPECT_EQ(before[0].join(QStringLiteral(", ")).toStdString(), "pdftotext, pdftotext -raw, mutool, qpdf");
    EXPECT_EQ(before[1].join(QStringLiteral(", ")).toStdString(), "qpdf");   // no tool prints a hidden layer
    EXPECT_TRUE(before[2].contains(QStringLiteral("qpdf")));

    QPDF pdf;
    Redactor::loadDocument(pdf, input, {});
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    Redactor::PageJob job;
    job.removeHiddenText = true;
    job.cropBox = QRectF(0, 300, 612, 492);
    job.hiddenLayers.insert(pdf.getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayItem(0).getObjGen());
    Redactor::PageStats stats;
    Redactor::redactPageContent(pdf, pages[0], job, &stats);
    const QPDFObjGen secondContent = pages[1].getObjectHandle().getKey("/Contents").getObjGen();
    Redactor::redactPageContent(pdf, pages[1], job, &stats);
    EXPECT_EQ(pages[1].getObjectHandle().getKey("/Contents").getObjGen(), secondContent);
    EXPECT_EQ(stats.glyphs, 8 + 7);
    EXPECT_EQ(stats.layerBlocks, 1);
    const QString outPath = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(outPath, Redactor::writeDocument(pdf)));
    expectNeedlesGone(inPath, outPath, needles, 4);   // Shown, shown, Inside, Second
}

} // namespace
