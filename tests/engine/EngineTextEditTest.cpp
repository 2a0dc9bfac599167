// Replacing a paragraph's text: the layout of the new lines on hand-made paragraphs, and whole
// edits on built documents, checked with pdftotext, pdffonts, pdfsig, qpdf and renders.

#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "FixtureBuilder.h"
#include "FixtureSigner.h"
#include "PdfEngine.h"
#include "TextEdit_p.h"
#include "TextEditReport.h"
#include "Witness.h"

#include <QFile>
#include <QFileInfo>
#include <QRawFont>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace EditTest;
using TextLayout::EditedLayoutPlan;

namespace {

const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kNotAsTyped = QStringLiteral("The edited text didn't come out as typed, so it was left as it was.");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- Layout on hand-made paragraphs ---------------------------------------------------------------

// A run of upright Helvetica at `size`, from x0 to x1 on `baseline`.
PlacedRun run(double x0, double x1, double baseline, const QString& text = QStringLiteral("text"),
              double size = 12, int mode = 0)
{
    PlacedRun r;
    r.text = text;
    r.fontName = QStringLiteral("Helvetica");
    r.fontSize = size;
    r.size = size;
    r.matrix[4] = float(x0);
    r.matrix[5] = float(baseline);
    r.start = r.low = x0;
    r.end = r.high = x1;
    r.baseline = baseline;
    r.renderMode = mode;
    r.fill = Qt::black;
    return r;
}

// The paragraph made of runs[0 .. lines - 1], one run a line.
TextParagraph paragraphOf(const QList<PlacedRun>& runs, int lines, int align)
{
    TextParagraph p;
    for (int i = 0; i < lines; ++i) {
        TextLine line;
        line.runs = {i};
        line.start = runs[i].start;
        line.end = runs[i].end;
        line.baseline = runs[i].baseline;
        line.text = runs[i].text;
        p.lines.append(line);
        p.runs.append(i);
    }
    p.align = align;
    p.first = 0;
    return p;
}

class LayoutTest : public OpenedDocs {
protected:
    void SetUp() override { id = openDoc(Fixture::numberedPages(1)); }
    // The plan for `text` on the letter page (box 0 0 612 792), in Helvetica, with the wrapped
    // lines' widths in text space.
    EditedLayoutPlan plan(const QList<PlacedRun>& runs, const TextParagraph& p, const QString& text, bool rtl = false,
                          QList<double>* widths = nullptr)
    {
        return PdfEngineTestAccess::onPage(engine, id, 0, [&](FPDF_PAGE page) {
            FPDF_DOCUMENT doc = PdfEngineTestAccess::onDocument(engine, id, [](FPDF_DOCUMENT d) { return d; });
            FPDF_FONT font = FPDFText_LoadStandardFont(doc, "Helvetica");
            const EditedLayoutPlan result =
                TextLayout::planEditedParagraph(page, runs, p, font, text, text.trimmed().isEmpty(), rtl);
            if (widths) {
                for (const TextLayout::EditedLine& line : result.lines)
                    widths->append(TextLayout::advanceOf(font, line.text, runs[0].fontSize));
            }
            FPDFFont_Close(font);
            return result;
        });
    }
    int id = 0;
};

TEST_F(LayoutTest, TextWrapsWithinTheLimit)
{
    const QList<PlacedRun> runs{run(72, 172, 700), run(72, 150, 686)};
    const TextParagraph p = paragraphOf(runs, 2, 0);
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        // 100 points wide: words go on while they fit.
        {QStringLiteral("one two three four five six seven"), {"one two three four", "five six seven"}},
        // A word wider than the line stays whole on a line of its own.
        {QStringLiteral("a Pneumonoultramicroscopic b"), {"a", "Pneumonoultramicroscopic", "b"}},
        // Two breaks in a row give an empty line; runs of spaces collapse.
        {QStringLiteral("first\n\n  second   word "), {"first", "", "second word"}},
        {QStringLiteral("\n"), {"", ""}},
    };
    for (const auto& c : cases) {
        QList<double> widths;
        const EditedLayoutPlan got = plan(runs, p, c.text, false, &widths);
        EXPECT_NEAR(got.limit, 100, 1e-9);
        QStringList lines;
        for (const auto& line : got.lines)
            lines.append(line.text);
        EXPECT_EQ(lines, c.lines) << c.text.toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].contains(QLatin1Char(' ')))
                continue;   // one word: never measured
            EXPECT_LE(widths[i], got.limit + 0.01) << lines[i].toStdString();
        }
    }
}

TEST_F(LayoutTest, TheWidthComesFromTheParagraphAndItsSurroundings)
{
    const struct {
        const char* name;
        QList<PlacedRun> runs;
        int lines;
        int align;
        double limit;
    } cases[] = {
        // Left, 72 from the box's left edge, nothing further right: up to 72 short of the right.
        {"left alone", {run(72, 200, 700)}, 1, 0, 612 - 72 - 72},
        // Other text reaching past that margin: the text's right edge.
        {"left, text further right", {run(72, 200, 700), run(300, 580, 600)}, 1, 0, 580 - 72},
        // Centred: twice the distance to the nearer text edge (300 - 100 here).
        {"centre", {run(250, 350, 700), run(100, 560, 600)}, 1, 1, 400},
        // Right-aligned, ending 72 short of the right edge: a left margin of 72.
        {"right alone", {run(400, 540, 700)}, 1, 2, 540 - 72},
        {"right, text further left", {run(400, 540, 700), run(30, 200, 600)}, 1, 2, 540 - 30},
        // Several lines: the widest, and never below four times the size.
        {"widest", {run(72, 172, 700), run(72, 222, 686)}, 2, 0, 150},
        {"four sizes", {run(72, 80, 700), run(72, 90, 686)}, 2, 0, 48},
    };
    for (const auto& c : cases) {
        const EditedLayoutPlan got = plan(c.runs, paragraphOf(c.runs, c.lines, c.align), QStringLiteral("x"));
        EXPECT_NEAR(got.limit, c.limit, 1e-6) << c.name;
    }
}

TEST_F(LayoutTest, LinesStandWhereTheOldOnesStood)
{
    // A left paragraph with an indented second line: each old line keeps its own start, a third
    // goes one average spacing below at the leftmost start.
    const QList<PlacedRun> runs{run(72, 400, 700), run(90, 400, 686)};
    const EditedLayoutPlan left = plan(runs, paragraphOf(runs, 2, 0), QStringLiteral("a\nb\nc"));
    ASSERT_EQ(left.lines.size(), 3);
    EXPECT_NEAR(left.spacing, 14, 1e-9);
    const double xs[] = {72, 90, 72}, ys[] = {700, 686, 672};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(left.lines[i].matrix[4], xs[i], 1e-3) << i;
        EXPECT_NEAR(left.lines[i].matrix[5], ys[i], 1e-3) << i;
        EXPECT_EQ(left.lines[i].matrix[0], 1.0f);
    }
    // An empty line still has its place.
    const EditedLayoutPlan empty = plan(runs, paragraphOf(runs, 2, 0), QStringLiteral("a\n\nc"));
    ASSERT_EQ(empty.lines.size(), 3);
    EXPECT_TRUE(empty.lines[1].text.isEmpty());
    EXPECT_NEAR(empty.lines[1].matrix[5], 686, 1e-3);

    // One old line: 1.2 times the size apart.
    const QList<PlacedRun> one{run(72, 200, 700)};
    EXPECT_NEAR(plan(one, paragraphOf(one, 1, 0), QStringLiteral("a\nb")).lines[1].matrix[5], 700 - 14.4, 1e-3);

    // Centred and right-aligned lines, by their measured width (Helvetica "ab": 11.34 at 12).
    const QList<PlacedRun> wide{run(100, 300, 700), run(120, 280, 686)};
    const double ab = 0.556 * 12 * 2;
    EXPECT_NEAR(plan(wide, paragraphOf(wide, 2, 1), QStringLiteral("ab")).lines[0].matrix[4], 200 - ab / 2, 1e-3);
    EXPECT_NEAR(plan(wide, paragraphOf(wide, 2, 2), QStringLiteral("ab")).lines[0].matrix[4], 300 - ab, 1e-3);

    // A right-to-left line is written in visual order and centred on the paragraph's centre
    // (Hebrew letters Helvetica cannot measure count half the size each).
    const EditedLayoutPlan rtl = plan(wide, paragraphOf(wide, 2, 1), QStringLiteral("אבג"), true);
    ASSERT_EQ(rtl.lines.size(), 1);
    EXPECT_EQ(rtl.lines[0].text, QStringLiteral("אבג"));
    EXPECT_EQ(rtl.lines[0].visual, QStringLiteral("גבא"));
    EXPECT_NEAR(rtl.lines[0].matrix[4], 200 - 3 * 6 / 2.0, 1e-3);

    // Blank text: no lines.
    EXPECT_TRUE(plan(wide, paragraphOf(wide, 2, 0), QStringLiteral("  ")).lines.isEmpty());
}

TEST_F(LayoutTest, InvisibleLinesCoverTheOldSpan)
{
    for (const QString& text : {QStringLiteral("ab"), QStringLiteral("a much longer line of recognised words")}) {
        const QList<PlacedRun> runs{run(100, 300, 700, QStringLiteral("old"), 12, 3)};
        QList<double> widths;
        const EditedLayoutPlan got = plan(runs, paragraphOf(runs, 1, 1), text, false, &widths);
        ASSERT_EQ(got.lines.size(), 1) << text.toStdString();
        const float* m = got.lines[0].matrix;
        EXPECT_NEAR(m[4], 100, 1e-3);
        EXPECT_NEAR(m[5], 700, 1e-3);
        // The drawn width, size x scale x advance in text space, is the old span.
        EXPECT_NEAR(m[0] * widths[0], 200, 1e-3) << text.toStdString();
        EXPECT_EQ(m[1], 0.0f);
        EXPECT_EQ(m[3], 1.0f);
    }
}

TEST_F(LayoutTest, OnlyAddedLinesThatReallyOverlapCount)
{
    // Pictures stand in for the text objects: the check reads only their boxes.
    const auto overlap = [&](double gap, int oldCount) {
        return PdfEngineTestAccess::onDocument(engine, id, [&](FPDF_DOCUMENT doc) {
            auto box = [doc](double x, double y, double w, double h) {
                FPDF_PAGEOBJECT o = FPDFPageObj_NewImageObj(doc);
                const FS_MATRIX m{float(w), 0, 0, float(h), float(x), float(y)};
                FPDFPageObj_SetMatrix(o, &m);
                return o;
            };
            FPDF_PAGEOBJECT below = box(100, 600, 100, 10);
            FPDF_PAGEOBJECT mine = box(100, 700, 100, 10);
            // The added line's box reaches `gap` points into the run below.
            FPDF_PAGEOBJECT added = box(100, 610 - gap, 100, 10);
            QList<PlacedRun> runs{run(100, 200, 702), run(100, 200, 602)};
            runs[0].object = mine;
            runs[1].object = below;
            const bool found = TextLayout::addedLinesOverlap(runs, paragraphOf(runs, 1, 0), {mine, added}, oldCount);
            for (FPDF_PAGEOBJECT o : {below, mine, added})
                FPDFPageObj_Destroy(o);
            return found;
        });
    };
    EXPECT_FALSE(overlap(2, 1));
    EXPECT_TRUE(overlap(3, 1));
    // The same box replacing an old line is never checked.
    EXPECT_FALSE(overlap(3, 2));
}

TEST(CompareForm, TypedAndReadTextsMeetInOneForm)
{
    EXPECT_EQ(TextLayout::normalizeForCompare(QStringLiteral("  ﬁne\u200B  text\t\n")), QStringLiteral("fine text"));
    EXPECT_EQ(TextLayout::normalizeForCompare(QStringLiteral("\uFEE3\uFEE4")),
              TextLayout::normalizeForCompare(QStringLiteral("\u0645\u0645")));
}

} // namespace
