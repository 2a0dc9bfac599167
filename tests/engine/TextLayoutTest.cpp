// Lines and paragraphs built from hand-made runs: each case states where its runs stand.

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "PdfEngine_p.h"
#include "TextLayout_p.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using TextLayout::buildLines;
using TextLayout::buildParagraphs;

// An upright run of `text` from x `start` to `end` on baseline `y`.
struct RunSpec {
    QString text;
    double start = 0;
    double end = 0;
    double y = 0;
    double size = 10;
    QString font = QStringLiteral("Helvetica");
    int mode = 0;
};

PlacedRun placed(const RunSpec& s, int index)
{
    PlacedRun r;
    r.index = index;
    r.text = s.text;
    r.fontName = s.font;
    r.fontSize = s.size;
    r.size = s.size;
    r.matrix[4] = float(s.start);
    r.matrix[5] = float(s.y);
    r.start = s.start;
    r.end = s.end;
    r.baseline = s.y;
    const bool blank = s.text.trimmed().isEmpty();
    r.low = s.start;
    r.high = blank ? s.start : s.end;
    r.renderMode = s.mode;
    r.fill = QColor(Qt::black);
    r.bounds = QRectF(s.start, 792 - s.y - s.size * 0.8, s.end - s.start, s.size);
    return r;
}

QList<PlacedRun> placedRuns(const QList<RunSpec>& specs)
{
    QList<PlacedRun> runs;
    for (const RunSpec& s : specs)
        runs.append(placed(s, int(runs.size())));
    return runs;
}

QStringList lineTexts(const QList<RunSpec>& specs)
{
    QStringList texts;
    for (const TextLine& line : buildLines(placedRuns(specs)))
        texts << line.text;
    return texts;
}

QStringList paragraphTexts(const QList<PlacedRun>& runs, double cx = 306, double cy = 396)
{
    QStringList texts;
    for (const TextParagraph& p : buildParagraphs(runs, cx, cy))
        texts << p.text;
    return texts;
}

QStringList paragraphTexts(const QList<RunSpec>& specs)
{
    return paragraphTexts(placedRuns(specs));
}

const QString kA = QStringLiteral("alpha");
const QString kB = QStringLiteral("beta");

struct LinesCase {
    const char* name;
    QList<RunSpec> runs;
    QStringList lines;
};

TEST(TextLines, JoinRunsOnOneBaselineInOneStyle)
{
    const QList<LinesCase> cases = {
        {"baselines 3 apart", {{kA, 0, 50, 100}, {kB, 55, 90, 97}}, {"alpha beta"}},
        {"baselines 3.1 apart", {{kA, 0, 50, 100}, {kB, 55, 90, 96.9}}, {"alpha", "beta"}},
        {"invisible, 4.5 apart", {{kA, 0, 50, 100, 10, "F", 3}, {kB, 55, 90, 95.5, 10, "F", 3}}, {"alpha beta"}},
        {"invisible, 4.6 apart", {{kA, 0, 50, 100, 10, "F", 3}, {kB, 55, 90, 95.4, 10, "F", 3}}, {"alpha", "beta"}},
        {"superscript", {{kA, 0, 50, 100}, {QStringLiteral("2"), 51, 55, 104, 6}}, {"2", "alpha"}},
        {"gap of 15", {{kA, 0, 50, 100}, {kB, 65, 90, 100}}, {"alpha beta"}},
        {"gap of 15.5", {{kA, 0, 50, 100}, {kB, 65.5, 90, 100}}, {"alpha", "beta"}},
        {"invisible, gap of 16", {{kA, 0, 50, 100, 10, "F", 3}, {kB, 66, 90, 100, 10, "F", 3}}, {"alpha beta"}},
        {"invisible, gap of 16.5", {{kA, 0, 50, 100, 10, "F", 3}, {kB, 66.5, 90, 100, 10, "F", 3}}, {"alpha", "beta"}},
        {"sizes 10 and 10.25", {{kA, 0, 50, 100, 10}, {kB, 51, 90, 100, 10.25}}, {"alpha", "beta"}},
        {"sizes 10 and 10.05", {{kA, 0, 50, 100, 10}, {kB, 51, 90, 100, 10.05}}, {"alphabeta"}},
        {"overlapping runs", {{kA, 0, 50, 100}, {kB, 40, 90, 100}}, {"alphabeta"}},
        {"a bold word",
         {{QStringLiteral("one "), 0, 20, 100},
          {QStringLiteral("two"), 20, 35, 100, 10, "Helvetica-Bold"},
          {QStringLiteral(" three"), 35, 60, 100}},
         {"one", "two", "three"}},
        {"another render mode", {{kA, 0, 50, 100}, {kB, 51, 90, 100, 10, "Helvetica", 1}}, {"alpha", "beta"}},
        // Without a space of the font's own (these runs have no font), a tenth of the size: tightly
        // set lines bring word gaps down to a sixth.
        {"gap of 1", {{kA, 0, 50, 100}, {kB, 51, 90, 100}}, {"alphabeta"}},
        {"gap of 1.1", {{kA, 0, 50, 100}, {kB, 51.1, 90, 100}}, {"alpha beta"}},
        {"gap of 1.8", {{kA, 0, 50, 100}, {kB, 51.8, 90, 100}}, {"alpha beta"}},
        {"text ends with a space", {{kA + QLatin1Char(' '), 0, 50, 100}, {kB, 60, 90, 100}}, {"alpha beta"}},
        {"text begins with a space", {{kA, 0, 50, 100}, {QLatin1Char(' ') + kB, 60, 90, 100}}, {"alpha beta"}},
        {"runs out of order", {{kB, 55, 90, 100}, {kA, 0, 50, 100}}, {"alpha beta"}},
        {"outer blanks trimmed", {{QStringLiteral("  alpha"), 0, 50, 100}, {QStringLiteral("beta  "), 51, 90, 100}},
         {"alphabeta"}},
        {"empty texts still a line", {{QString(), 0, 50, 100}}, {""}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lineTexts(c.runs), c.lines);
    }
    EXPECT_TRUE(buildLines({}).isEmpty());
}

// Two columns with a gutter narrower than the gap that joins runs (12 points at size 10): each
// line stays in its column, and each column's lines make its own paragraph. Words set apart as
// wide in one column still join, as does a wide gap on a line of its own.
TEST(TextLines, ColumnsStayApart)
{
    QList<RunSpec> columns;
    const char* left[] = {"Lorem ipsum dolor sit amet, the", "first column runs down here,", "Sed diam turpis,",
                          "molestie vitae placerat a."};
    const char* right[] = {"This is a sample document with", "two columns filled with text", "standing beside the",
                           "first one on the page."};
    for (int i = 0; i < 4; ++i) {
        const double y = 700 - 12 * i;
        columns.append({QLatin1String(left[i]), 72, i == 2 ? 150.0 : 288.0, y});
        columns.append({QLatin1String(right[i]), 300, i == 3 ? 420.0 : 516.0, y});
    }
    EXPECT_EQ(lineTexts(columns), QStringList({"Lorem ipsum dolor sit amet, the", "This is a sample document with",
                                               "first column runs down here,", "two columns filled with text",
                                               "Sed diam turpis,", "standing beside the", "molestie vitae placerat a.",
                                               "first one on the page."}));
    EXPECT_EQ(paragraphTexts(columns),
              QStringList({"Lorem ipsum dolor sit amet, the first column runs down here, Sed diam turpis, molestie vitae "
                           "placerat a.",
                           "This is a sample document with two columns filled with text standing beside the first one on "
                           "the page."}));

    // One column of words placed one by one, spread wide: the gaps do not line up.
    QList<RunSpec> spread;
    const double ends[][2] = {{30, 90}, {50, 110}, {20, 80}};   // of the first and second word; 12 apart
    for (int i = 0; i < 3; ++i) {
        const double y = 500 - 12 * i;
        spread.append({QStringLiteral("word"), 0, ends[i][0], y});
        spread.append({QStringLiteral("word"), ends[i][0] + 12, ends[i][1], y});
        spread.append({QStringLiteral("word"), ends[i][1] + 12, 150, y});
    }
    for (const QString& line : lineTexts(spread))
        EXPECT_EQ(line, QStringLiteral("word word word"));
    EXPECT_EQ(lineTexts({{kA, 0, 50, 100}, {kB, 62, 90, 100}}), QStringList({"alpha beta"}));
}

TEST(TextLines, RightToLeftLinesReadByTheirBoxes)
{
    const QString first = QString::fromUtf16(u"\u05D0\u05D1");
    const QString second = QString::fromUtf16(u"\u05D2\u05D3");
    // The run standing right is read first; the gap between the boxes is 10, above 0.25 x 10.
    const QList<RunSpec> apart = {{second, 50, 80, 100}, {first, 90, 130, 100}};
    const QList<TextLine> lines = buildLines(placedRuns(apart));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().text, first + QLatin1Char(' ') + second);
    // Leading-edge order for the line's own list.
    EXPECT_EQ(lines.first().runs, (QList<int>{0, 1}));
    // Boxes 2 apart: no space.
    EXPECT_EQ(lineTexts({{second, 50, 80, 100}, {first, 82, 110, 100}}), QStringList{first + second});
    // Presentation forms read as letters.
    EXPECT_EQ(lineTexts({{QString::fromUtf16(u"\uFEFB\uFE91"), 0, 20, 100}}),
              QStringList{QString::fromUtf16(u"\u0644\u0627\u0628")});
}

// Paragraph cases: lines of size 10, from x 72 to 300 unless given.
RunSpec line(const QString& text, double y, double start = 72, double end = 300, QString font = "Helvetica",
             int mode = 0)
{
    return {text, start, end, y, 10, font, mode};
}

struct ParagraphCase {
    const char* name;
    QList<RunSpec> runs;
    QStringList paragraphs;
};

TEST(TextParagraphs, JoinLinesCloseUnderOneAnother)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c");
    const QString d = QStringLiteral("d"), e = QStringLiteral("e");
    const QList<ParagraphCase> cases = {
        {"12 apart", {line(a, 700), line(b, 688)}, {"a b"}},
        {"18 apart", {line(a, 700), line(b, 682)}, {"a", "b"}},
        {"17 after two lines 12 apart", {line(a, 700), line(b, 688), line(c, 671)}, {"a b", "c"}},
        {"16 after two lines 12 apart", {line(a, 700), line(b, 688), line(c, 672)}, {"a b c"}},
        {"a second column", {line(a, 700, 72, 250), line(b, 700, 320, 540), line(c, 688, 72, 250), line(d, 688, 320, 540)},
         {"a c", "b d"}},
        {"touching extents", {line(a, 700, 72, 200), line(b, 688, 200, 300)}, {"a b"}},
        {"another font", {line(a, 700), line(b, 688, 72, 300, "Times-Roman")}, {"a", "b"}},
        // Three paragraphs in other fonts come between: the fourth one back is not tried.
        {"two paragraphs between",
         {line(a, 700), line(b, 697, 72, 300, "F2"), line(c, 694, 72, 300, "F3"), line(d, 688)},
         {"a d", "b", "c"}},
        {"three paragraphs between",
         {line(a, 700), line(b, 697, 72, 300, "F2"), line(c, 694, 72, 300, "F3"), line(e, 691, 72, 300, "F4"),
          line(d, 688)},
         {"a", "b", "c", "e", "d"}},
        {"invisible, 24 apart", {line(a, 700, 72, 300, "F", 3), line(b, 676, 72, 300, "F", 3)}, {"a b"}},
        {"invisible, 24.5 apart", {line(a, 700, 72, 300, "F", 3), line(b, 675.5, 72, 300, "F", 3)}, {"a", "b"}},
        // The pitch of the invisible lines is 14: a step of 20 is above 1.35 x 14.
        {"invisible, beyond the pitch",
         {line(a, 700, 72, 300, "F", 3), line(b, 686, 72, 300, "F", 3), line(c, 672, 72, 300, "F", 3),
          line(d, 652, 72, 300, "F", 3)},
         {"a b c", "d"}},
        // Invisible lines never break with "\n", however short.
        {"invisible, a short line", {line(a, 700, 72, 300, "F", 3), line(b, 688, 72, 100, "F", 3), line(c, 676, 72, 300, "F", 3)},
         {"a b c"}},
        {"only blanks", {line(QStringLiteral("  "), 700)}, {""}},
    };
    for (const ParagraphCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        EXPECT_EQ(paragraphTexts(pc.runs), pc.paragraphs);
    }
}

struct AlignCase {
    const char* name;
    QList<RunSpec> runs;
    int align;
};

TEST(TextParagraphs, Alignment)
{
    const QString t = QStringLiteral("text");
    const QString h = QString::fromUtf16(u"\u05D0\u05D1\u05D2");
    // A line far below at x 72 sets the page margin in every case.
    const RunSpec margin = line(QStringLiteral("margin"), 100, 72, 300, "Margin");
    const QList<AlignCase> cases = {
        {"one line at the margin", {line(t, 700), margin}, 0},
        {"one line centred", {line(t, 700, 256, 356), margin}, 1},
        {"one line off centre", {line(t, 700, 300, 356), margin}, 0},
        {"one centred line near the margin", {line(t, 700, 80, 532), margin}, 0},
        {"one right-to-left line off the margin", {line(h, 700, 400, 540), margin}, 2},
        {"one right-to-left line at the margin", {line(h, 700, 72, 540), margin}, 0},
        // Only lines but the last count for the edges: one line before it aligns both.
        {"two lines", {line(t, 700, 200, 540), line(t, 688, 400, 540), margin}, 0},
        {"ragged starts, aligned ends", {line(t, 700, 100, 540), line(t, 688, 150, 540.4), line(t, 676, 300, 540), margin}, 2},
        {"centred lines", {line(t, 700, 100, 500), line(t, 688, 150, 450), line(t, 676, 200, 400), margin}, 1},
        {"ragged both", {line(t, 700, 100, 500), line(t, 688, 150, 400), line(t, 676, 300, 540), margin}, 0},
        {"aligned starts", {line(t, 700, 72, 500), line(t, 688, 72.4, 400), line(t, 676, 72, 300), margin}, 0},
        {"right-to-left, two lines", {line(h, 700, 72, 540), line(h, 688, 300, 540), margin}, 2},
        {"right-to-left, aligned starts and ragged ends",
         {line(h, 700, 72, 540), line(h, 688, 72, 400), line(h, 676, 72, 300), margin}, 0},
        {"right-to-left, both aligned", {line(h, 700, 72, 540), line(h, 688, 72, 540), line(h, 676, 72, 300), margin}, 2},
        // A first line indented (by less than six times the size) counts for the right edge only:
        // an indented justified paragraph is left-aligned, as is an indented ragged one.
        {"indented first line, justified",
         {line(t, 700, 87, 540), line(t, 688, 72, 540.2), line(t, 676, 72.3, 540), line(t, 664, 72, 300), margin}, 0},
        {"indented first line, ragged ends",
         {line(t, 700, 87, 500), line(t, 688, 72, 540), line(t, 676, 72, 420), line(t, 664, 72, 300), margin}, 0},
        {"first line far in, the others justified",
         {line(t, 700, 140, 540), line(t, 688, 72, 540), line(t, 676, 72, 540), line(t, 664, 72, 300), margin}, 2},
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TextParagraph> paragraphs = buildParagraphs(placedRuns(c.runs), 306, 396);
        ASSERT_GE(paragraphs.size(), 1);
        EXPECT_EQ(paragraphs.first().align, c.align);
    }
}

TEST(TextParagraphs, BlocksTakeTheirFirstRunAndSpacing)
{
    // The first line's first run in leading-edge order is the representative; the blank run joins
    // the paragraph's runs but not its rectangle.
    QList<RunSpec> specs = {line(QStringLiteral("world"), 700, 150, 300), line(QStringLiteral("hello"), 700, 72, 140),
                            line(QStringLiteral("   "), 688, 72, 90), line(QStringLiteral("again"), 688, 95, 300),
                            line(QStringLiteral("end"), 676)};
    QList<PlacedRun> runs = placedRuns(specs);
    runs[1].size = 10.04;
    runs[2].bounds = QRectF(0, 0, 600, 600);
    const QList<TextParagraph> paragraphs = buildParagraphs(runs, 306, 396);
    ASSERT_EQ(paragraphs.size(), 1);
    const TextBlock block = TextLayout::toTextBlock(runs, paragraphs.first(), 4);
    EXPECT_EQ(block.page, 4);
    EXPECT_EQ(block.text, QStringLiteral("hello world again end"));
    EXPECT_EQ(block.runs, (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(block.fontSize, 10.04);
    EXPECT_EQ(block.lineCount, 3);
    EXPECT_DOUBLE_EQ(block.lineSpacing, 12);
    QRectF expected;
    for (int k : {0, 1, 3, 4})
        expected |= runs.at(k).bounds;
    EXPECT_EQ(block.rect, expected);

    const QList<TextParagraph> one = buildParagraphs(placedRuns({line(QStringLiteral("solo"), 700)}), 306, 396);
    const TextBlock single = TextLayout::toTextBlock(placedRuns({line(QStringLiteral("solo"), 700)}), one.first(), 0);
    EXPECT_EQ(single.lineCount, 1);
    EXPECT_EQ(single.lineSpacing, 0);

    // The same runs always give the same paragraphs.
    const QList<TextParagraph> again = buildParagraphs(runs, 306, 396);
    EXPECT_EQ(TextLayout::toTextBlock(runs, again.first(), 4), block);
}

// A line that ends short, by more than a quarter of the size plus the next line's first word, ends
// with a line break. The word is measured in the font of the run's object: here a Helvetica text
// object of a small document, loaded on the engine's worker.
TEST(TextParagraphs, AShortLineEndsInALineBreak)
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page{});
    doc.pages[0].texts = {{72, 700, QStringLiteral("x"), 10}};
    const QByteArray bytes = Fixture::build(doc);
    PdfEngine engine;
    const QStringList texts = engine.call([&] {
        QStringList out;
        FPDF_DOCUMENT pdf = FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()), nullptr);
        FPDF_PAGE page = pdf ? FPDF_LoadPage(pdf, 0) : nullptr;
        FPDF_PAGEOBJECT object = page ? FPDFPage_GetObject(page, 0) : nullptr;
        if (!object || !FPDFTextObj_GetFont(object)) {
            if (page)
                FPDF_ClosePage(page);
            if (pdf)
                FPDF_CloseDocument(pdf);
            return out;
        }
        // "Next" in Helvetica 10 is 20.56 wide: the second line, 20 wide, is short by more than
        // 2.5 + 20.56 below the widest (228) less 1.
        const QList<RunSpec> specs = {line(QStringLiteral("The quick brown fox jumps"), 700),
                                      line(QStringLiteral("over"), 688, 72, 92), line(QStringLiteral("Next words here"), 676),
                                      line(QStringLiteral("and more"), 664, 72, 260)};
        QList<PlacedRun> runs = placedRuns(specs);
        for (PlacedRun& r : runs)
            r.object = object;
        out += paragraphTexts(runs);
        // A longer second line: 208 + 2.5 + 20.56 is no longer below 227, so "Next" would not have
        // fitted after it.
        runs[1].end = runs[1].high = 280;
        out += paragraphTexts(runs);
        runs[1].end = runs[1].high = 92;
        // Without a font the word cannot be measured: every break is a space.
        for (PlacedRun& r : runs)
            r.object = nullptr;
        out += paragraphTexts(runs);
        FPDF_ClosePage(page);
        FPDF_CloseDocument(pdf);
        return out;
    });
    EXPECT_EQ(texts, (QStringList{QStringLiteral("The quick brown fox jumps over\nNext words here and more"),
                                  QStringLiteral("The quick brown fox jumps over Next words here and more"),
                                  QStringLiteral("The quick brown fox jumps over Next words here and more")}));
}

} // namespace
