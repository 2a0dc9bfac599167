// The text of pages as runs and paragraphs, read from small documents and, for the paragraphs,
// checked against what poppler's pdftotext reads from the same file.

#include "EngineTestAccess.h"
#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace EngineTest;

namespace {

// Small PDFs are built from hand-written content streams, so positions, sizes and object numbers
// are known in advance and the expected values can be worked out on paper. Each test writes its
// PDF into a temporary directory, opens it in an engine and uses the returned id to ask for runs
// or blocks. Access helpers reach the placed runs and the paragraphs found again, which carry
// unturned page coordinates and run indexes. Expected indexes follow the order of painting, so
// moving a piece of page content changes them.
const QByteArray kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
// Maps code 0x41 ("A") to U+1F600, outside the Basic Multilingual Plane.
const QByteArray kToUnicode =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Smile def "
    "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <D83DDE00> endbfchar "
    "endcmap CMapName currentdict /CMap defineresource pop end end";
const QByteArray kHelveticaBold = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";

// Each call makes one text object with a single Tj. BT resets the text matrix, so x and y are page
// points from the bottom left, whatever was drawn before. The string goes in unescaped, so it must
// hold no unbalanced parenthesis or stray backslash.
QByteArray text(const char* font, double size, double x, double y, const QByteArray& s)
{
    return "BT /" + QByteArray(font) + ' ' + QByteArray::number(size) + " Tf " + QByteArray::number(x) + ' ' +
           QByteArray::number(y) + " Td (" + s + ") Tj ET\n";
}

// A page laid out as people write: two columns, a bold word in a sentence, a superscript, text in a
// form XObject (which gives no run), an invisible layer; and a turned page.
Fixture::Doc layoutDoc()
{
    Fixture::Doc doc;
    doc.objects = {kHelvetica, kHelveticaBold};
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 {{object:0}} >> >>",
                    text("F1", 10, 72, 480, "Formtext stays inside")}};
    Fixture::Page page;
    // The number in a placeholder is a position in doc.objects or doc.streams, so reordering those
    // lists changes which font a name selects.
    page.resources = "/Font << /F1 {{object:0}} /F2 {{object:1}} >> /XObject << /Fm1 {{stream:0}} >>";
    // The two columns share the baselines 720 and 708, so only the gap between x 72 and x 330
    // keeps them apart. The sentence at 640 is one BT with three Tj: the position moves on after
    // each, so the parts join without coordinates of their own. The superscript sits 6 above its
    // neighbour's baseline. The hidden text comes last because Tr 3 outlives ET and would hide
    // what followed.
    page.content = text("F1", 10, 72, 720, "The first column holds a") + text("F1", 10, 72, 708, "paragraph of three lines") +
                   text("F1", 10, 72, 696, "that ends right here.") + text("F1", 10, 330, 720, "The second column has") +
                   text("F1", 10, 330, 708, "its own paragraph too.") +
                   "BT /F1 10 Tf 72 640 Td (This sentence has a ) Tj /F2 10 Tf (bold) Tj /F1 10 Tf ( word inside.) Tj ET\n" +
                   text("F1", 12, 72, 600, "Footnote mark") + text("F1", 7, 165, 606, "1") +
                   "q /Fm1 Do Q\n"
                   "BT 3 Tr /F1 10 Tf 72 400 Td (hidden layer words) Tj ET\n"
                   "BT 3 Tr /F1 10 Tf 72 388 Td (under the page) Tj ET\n";
    doc.pages.append(page);
    Fixture::Page turned;
    // Only the page's rotation differs; the content keeps unturned coordinates, which lets a test
    // compare it with an upright copy.
    turned.rotate = 90;
    turned.resources = "/Font << /F1 {{object:0}} >>";
    turned.content = text("F1", 10, 72, 500, "Turned page text") + text("F1", 10, 72, 488, "reads the same way");
    doc.pages.append(turned);
    doc.pages.append(Fixture::Page{}); // no text
    return doc;
}

// Splitting on any whitespace makes a line break equal to a space, so differing line layout does
// not count as a difference.
QStringList words(const QString& s)
{
    return s.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Whether `part` appears in `whole` in order (not necessarily together).
bool inOrder(const QStringList& part, const QStringList& whole)
{
    qsizetype at = 0;
    for (const QString& w : part) {
        // The search resumes after the last match, so a repeated word needs its own occurrence:
        // {a, a} is not found in {a, b}. An empty part is always in order.
        at = whole.indexOf(w, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

// GoogleTest makes a new fixture object for each test, so tests can reuse a file name such as
// layout.pdf without sharing a directory or an engine.
class EngineTextRuns : public ::testing::Test {
protected:
    int open(const Fixture::Doc& doc, const QString& name)
    {
        // The path is kept as a member so that pdftotext can read the very file the engine opened;
        // a second call replaces it.
        path = writeFile(dir, name, Fixture::build(doc));
        const DocInfo info = engine.open(path, {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }

    // Declared before the engine and so destroyed after it: the files stay on disk as long as the
    // engine lives.
    QTemporaryDir dir;
    PdfEngine engine;
    QString path;
};

TEST_F(EngineTextRuns, BlocksHoldPopplersWords)
{
    const int id = open(layoutDoc(), QStringLiteral("layout.pdf"));
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        // pdftotext counts pages from 1, the engine from 0. Equal -f and -l limit it to one page,
        // -raw keeps content stream order, and "-" sends the text to standard output.
        const Witness::Run poppler = Witness::run(
            QStringLiteral("pdftotext"), {QStringLiteral("-raw"), QStringLiteral("-f"), QString::number(page + 1),
                                          QStringLiteral("-l"), QString::number(page + 1), path, QStringLiteral("-")});
        ASSERT_EQ(poppler.exitCode, 0) << poppler.output.toStdString();
        // Removing the form's words takes one occurrence of each and does nothing on the turned
        // page, which lacks them. "inside." in the bold sentence keeps its full stop, so it is a
        // different word and stays.
        QStringList expected = words(poppler.output);
        // Poppler reads the text of the form too; runs leave form XObjects out.
        for (const QString& w : words(QStringLiteral("Formtext stays inside")))
            expected.removeOne(w);

        const QList<TextBlock> blocks = engine.textBlocks(id, page);
        QStringList got;
        for (const TextBlock& b : blocks) {
            // Must run while expected is still in poppler's order, before the sort below. It
            // checks word order within a block, not the order of the blocks.
            EXPECT_TRUE(inOrder(words(b.text), expected)) << b.text.toStdString();
            got += words(b.text);
        }
        // Blocks may come in another order than poppler's words, so both lists are sorted.
        // Equality then still catches a word lost, added or doubled.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        // The same page read again gives the same blocks.
        EXPECT_EQ(engine.textBlocks(id, page), blocks);
    }

    QStringList texts;
    for (const TextBlock& b : engine.textBlocks(id, 0))
        texts << b.text;
    // Blocks run down the page, not in painting order: "1" on baseline 606 precedes "Footnote
    // mark" on 600, though it is painted later. A change of font splits the sentence into three
    // blocks.
    EXPECT_EQ(texts, (QStringList{"The first column holds a paragraph of three lines that ends right here.",
                                  "The second column has its own paragraph too.", "This sentence has a", "bold",
                                  "word inside.", "1", "Footnote mark", "hidden layer words under the page"}));
    const QList<TextBlock> blocks = engine.textBlocks(id, 0);
    EXPECT_EQ(blocks.at(2).fontName, QStringLiteral("Helvetica"));
    EXPECT_EQ(blocks.at(3).fontName, QStringLiteral("Helvetica-Bold"));
    EXPECT_EQ(blocks.at(0).lineCount, 3);
    // The baselines 720, 708 and 696 lie 12 apart.
    EXPECT_DOUBLE_EQ(blocks.at(0).lineSpacing, 12);
    EXPECT_EQ(blocks.at(7).renderMode, 3);
    EXPECT_EQ(blocks.at(0).color, QColor(Qt::black));
    // The first paragraph's runs are the page's first three objects.
    EXPECT_EQ(blocks.at(0).runs, (QList<int>{0, 1, 2}));
    EXPECT_NEAR(blocks.at(0).rect.left(), 72, 1);
    // Block rectangles are measured from the top of the 792 point page: the baseline is 72 down,
    // and a size of 10 puts the top near 62. The tolerance leaves room for the font's real ascent.
    EXPECT_NEAR(blocks.at(0).rect.top(), 792 - 720 - 10, 4);
}

TEST_F(EngineTextRuns, AParagraphEditFindsItsBlockAgain)
{
    const int id = open(layoutDoc(), QStringLiteral("layout.pdf"));
    const QList<std::pair<QList<int>, QString>> again = PdfEngineTestAccess::paragraphsAgain(engine, id, 0);
    for (const TextBlock& block : engine.textBlocks(id, 0)) {
        SCOPED_TRACE(block.text.toStdString());
        int found = 0;
        // An entry counts when both its run indexes and its text agree. Exactly one match means
        // the block was neither lost nor found twice.
        for (const auto& [indexes, text] : again)
            found += indexes == block.runs && text == block.text;
        EXPECT_EQ(found, 1);
    }
}

TEST_F(EngineTextRuns, RunsCarryTheirObjectsFacts)
{
    Fixture::Doc doc;
    doc.objects = {kHelvetica,
                   "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica /Encoding /WinAnsiEncoding >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDE+ /Encoding /WinAnsiEncoding >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helv+Subset /Encoding /WinAnsiEncoding >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode {{stream:0}} >>"};
    doc.streams = {{"", kToUnicode}};
    Fixture::Page page;
    page.resources = "/Font << /F1 {{object:0}} /F3 {{object:1}} /F4 {{object:2}} /F5 {{object:3}} /F6 {{object:4}} >>";
    // Indexes count page objects, not runs, so the path takes 0 and the text with no scale uses up
    // 2. The "Wide" text lands at 360 x 0.2 = 72 and 1500 x 0.4 = 600. The last line changes the
    // render mode and colour for whatever follows, so it stays last.
    page.content = "0 0 m 10 10 l S\n" +                                  // 0: a path
                   text("F1", 10, 72, 700, "Hello") +                     // 1
                   "BT /F1 10 Tf 0 0 0 0 72 650 Tm (Gone) Tj ET\n"         // 2: no scale, no run
                   "q 0.2 0 0 0.4 0 0 cm BT /F1 10 Tf 360 1500 Td (Wide) Tj ET Q\n" + // 3
                   text("F1", 10, 72, 550, "   ") +                       // 4: spaces only
                   text("F3", 10, 72, 500, "Sub") + text("F4", 10, 72, 480, "Tag") + // 5, 6
                   text("F5", 10, 72, 460, "Plus") +                      // 7
                   "BT /F6 10 Tf 72 440 Td (A) Tj ET\n"                     // 8: U+1F600, which no font code gives
                   "BT /F1 10 Tf 1 0 0 1 72 420 Tm 3 Tr 1 0 0 rg (Red) Tj ET\n"; // 9
    doc.pages.append(page);
    const int id = open(doc, QStringLiteral("facts.pdf"));

    const QList<TextRun> runs = engine.textRuns(id, 0);
    QList<int> indexes;
    for (const TextRun& r : runs)
        indexes << r.index;
    // List positions and object indexes differ from here on: position 0 is object 1, and position
    // k from 1 upwards is object k + 2, so runs.at(3) is object 5, "Sub".
    EXPECT_EQ(indexes, (QList<int>{1, 3, 4, 5, 6, 7, 8, 9}));
    // Stops the test on a wrong count, since the at() calls below would go out of range.
    ASSERT_EQ(runs.size(), 8);
    EXPECT_EQ(runs.at(0).text, QStringLiteral("Hello"));
    EXPECT_EQ(runs.at(0).fontName, QStringLiteral("Helvetica"));
    EXPECT_FALSE(runs.at(0).embedded);
    EXPECT_DOUBLE_EQ(runs.at(0).fontSize, 10);
    EXPECT_EQ(runs.at(0).matrix, QTransform(1, 0, 0, 1, 72, 700));
    EXPECT_EQ(runs.at(0).fill, QColor(Qt::black));
    EXPECT_EQ(runs.at(0).renderMode, 0);
    EXPECT_NEAR(runs.at(0).bounds.left(), 72, 0.5);
    // The baseline is 92 from the top. The range 91.5 to 97.5 accepts a box that ends at the
    // letters or one that includes the font's descent.
    EXPECT_NEAR(runs.at(0).bounds.bottom(), 792 - 700 + 2.5, 3);

    // Size 10 under a horizontal scale of 2 and a vertical scale of 3.
    EXPECT_NEAR(runs.at(1).fontSize, 4, 1e-4) << "0.4 x 10";
    // The subset rule: six letters, "+", a name; not "+" elsewhere, not seven letters ending in "+".
    EXPECT_TRUE(runs.at(3).subset);
    EXPECT_EQ(runs.at(3).fontName, QStringLiteral("ABCDEF+Helvetica"));
    EXPECT_FALSE(runs.at(4).subset);
    EXPECT_EQ(runs.at(4).fontName, QStringLiteral("ABCDE+"));
    EXPECT_FALSE(runs.at(5).subset);
    EXPECT_EQ(runs.at(7).renderMode, 3);
    // The fill colour is reported even though render mode 3 paints nothing.
    EXPECT_EQ(runs.at(7).fill, QColor(255, 0, 0));

    const QList<PlacedRun> placed = PdfEngineTestAccess::placedRuns(engine, id, 0);
    ASSERT_EQ(placed.size(), 8);
    // Helvetica widths: H 722, e 556, l 222, o 556 (AFM), 22.78 at size 10.
    EXPECT_NEAR(placed.at(0).end - placed.at(0).start, 22.78, 1e-3);
    EXPECT_DOUBLE_EQ(placed.at(0).start, 72);
    // Placed runs keep PDF coordinates, with y growing upwards, unlike the bounds above, which are
    // measured from the top.
    EXPECT_DOUBLE_EQ(placed.at(0).baseline, 700);
    // "Wide" (W 944, i 222, d 556, e 556: 22.78 at size 10) along a horizontal scale of 0.2.
    EXPECT_NEAR(placed.at(1).end - placed.at(1).start, 0.2 * 22.78, 1e-3);
    // Here fontSize is the plain Tf operand, while the same run's TextRun::fontSize is 4, scaled
    // by the matrix.
    EXPECT_DOUBLE_EQ(placed.at(1).fontSize, 10);
    // Three spaces: no extent, but their advance (278 each).
    EXPECT_DOUBLE_EQ(placed.at(2).low, placed.at(2).start);
    EXPECT_DOUBLE_EQ(placed.at(2).high, placed.at(2).start);
    // 3 x 278 / 1000 x 10 = 8.34.
    EXPECT_NEAR(placed.at(2).end - placed.at(2).start, 8.34, 1e-3);
    // A letter the font cannot encode counts half the size for each of its code units (two here).
    EXPECT_EQ(placed.at(6).text, QString::fromUcs4(U"\U0001F600"));
    // U+1F600 is a surrogate pair in UTF-16, so 2 x 0.5 x 10 = 10.
    EXPECT_NEAR(placed.at(6).end - placed.at(6).start, 10, 1e-6);

    // Without a text page the runs stay, with empty texts.
    const QList<PlacedRun> bare = PdfEngineTestAccess::placedRuns(engine, id, 0, false);
    ASSERT_EQ(bare.size(), 8);
    for (const PlacedRun& r : bare) {
        EXPECT_TRUE(r.text.isEmpty());
        // With no text there is nothing to advance over, so the run shrinks to its starting point.
        EXPECT_EQ(r.end, r.start);
    }
}

TEST_F(EngineTextRuns, ScalesMultiplyTheSize)
{
    Fixture::Doc doc;
    doc.objects = {kHelvetica};
    Fixture::Page page;
    page.resources = "/Font << /F1 {{object:0}} >>";
    // Unequal scales show which one each value uses: the size follows the vertical one, 10 x 3 =
    // 30, and the advance the horizontal one, 2 x 22.78 = 45.56.
    page.content = "BT /F1 10 Tf 2 0 0 3 72 600 Tm (Wide) Tj ET\n";
    doc.pages.append(page);
    const int id = open(doc, QStringLiteral("scaled.pdf"));
    const QList<TextRun> runs = engine.textRuns(id, 0);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_NEAR(runs.first().fontSize, 30, 1e-4);
    EXPECT_EQ(runs.first().matrix, QTransform(2, 0, 0, 3, 72, 600));
    const QList<PlacedRun> placed = PdfEngineTestAccess::placedRuns(engine, id, 0);
    ASSERT_EQ(placed.size(), 1);
    EXPECT_NEAR(placed.first().end - placed.first().start, 2 * 22.78, 1e-3);
    EXPECT_NEAR(placed.first().size, 30, 1e-4);
}

TEST_F(EngineTextRuns, ATurnedPageGivesDisplayedBoundsAndTheUnturnedMatrix)
{
    const int id = open(layoutDoc(), QStringLiteral("layout.pdf"));
    Fixture::Doc upright = layoutDoc();
    // The copy differs in rotation alone, so any difference between the two results comes from the
    // turn. It gets its own file name, which leaves the first document's file untouched.
    upright.pages[1].rotate = 0;
    const QString uprightPath = writeFile(dir, QStringLiteral("upright.pdf"), Fixture::build(upright));
    const int uprightId = engine.open(uprightPath, {}).id;
    const QList<TextRun> turned = engine.textRuns(id, 1);
    const QList<TextRun> plain = engine.textRuns(uprightId, 1);
    ASSERT_EQ(turned.size(), 2);
    ASSERT_EQ(plain.size(), 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(turned.at(k).matrix, plain.at(k).matrix);
        // A quarter turn clockwise: the page's y runs left to right, its x top to bottom.
        const QRectF b = plain.at(k).bounds;
        // A point (x, y) measured from the top left moves to (792 - y, x), so the old bottom edge
        // becomes the left one and width and height swap. The baseline at 500 is 292 from the top
        // and ends up at x = 500.
        const QRectF expected(792 - b.bottom(), b.left(), b.height(), b.width());
        EXPECT_NEAR(turned.at(k).bounds.left(), expected.left(), 0.1);
        EXPECT_NEAR(turned.at(k).bounds.top(), expected.top(), 0.1);
        EXPECT_NEAR(turned.at(k).bounds.width(), expected.width(), 0.1);
        EXPECT_NEAR(turned.at(k).bounds.height(), expected.height(), 0.1);
    }
    const QList<PlacedRun> placed = PdfEngineTestAccess::placedRuns(engine, id, 1);
    ASSERT_EQ(placed.size(), 2);
    // Placed runs ignore the page's rotation: these are the Td operands as written.
    EXPECT_DOUBLE_EQ(placed.first().start, 72);
    EXPECT_DOUBLE_EQ(placed.first().baseline, 500);
}

TEST_F(EngineTextRuns, NothingToReadGivesEmptyLists)
{
    const int id = open(layoutDoc(), QStringLiteral("layout.pdf"));
    // An id that was never opened gives an empty list rather than a failure.
    EXPECT_TRUE(engine.textRuns(id + 100, 0).isEmpty());
    EXPECT_TRUE(engine.textBlocks(id + 100, 0).isEmpty());
    // The document has pages 0 to 2, so 3 is just past the end and -1 just before the start.
    EXPECT_TRUE(engine.textRuns(id, 3).isEmpty());
    EXPECT_TRUE(engine.textBlocks(id, -1).isEmpty());
    // A valid page without text gives the same empty result as a bad id or page number, so callers
    // cannot tell these cases apart by the list.
    EXPECT_TRUE(engine.textRuns(id, 2).isEmpty());
    EXPECT_TRUE(engine.textBlocks(id, 2).isEmpty());
}

} // namespace
