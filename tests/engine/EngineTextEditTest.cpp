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

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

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
        return PdfEngineTestAccess::onDocument(engine, id, [&](FPDF_DOCUMENT doc) {
            FPDF_PAGE page = FPDF_LoadPage(doc, 0);
            FPDF_FONT font = FPDFText_LoadStandardFont(doc, "Helvetica");
            const EditedLayoutPlan result =
                TextLayout::planEditedParagraph(page, runs, p, font, text, text.trimmed().isEmpty(), rtl);
            if (widths) {
                for (const TextLayout::EditedLine& line : result.lines)
                    widths->append(TextLayout::advanceOf(font, line.text, runs[0].fontSize));
            }
            FPDFFont_Close(font);
            FPDF_ClosePage(page);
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
        // Blank text makes no lines at all.
        {QStringLiteral("\n"), {}},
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

    // Centred and right-aligned lines, by their measured width (Helvetica "ab": 13.344 at 12).
    const QList<PlacedRun> wide{run(100, 300, 700), run(120, 280, 686)};
    const double ab = 0.556 * 12 * 2;
    EXPECT_NEAR(plan(wide, paragraphOf(wide, 2, 1), QStringLiteral("ab")).lines[0].matrix[4], 200 - ab / 2, 1e-3);
    EXPECT_NEAR(plan(wide, paragraphOf(wide, 2, 2), QStringLiteral("ab")).lines[0].matrix[4], 300 - ab, 1e-3);

    // A right-to-left line is written in visual order and centred on the paragraph's centre.
    QList<double> rtlWidth;
    const EditedLayoutPlan rtl = plan(wide, paragraphOf(wide, 2, 1), QStringLiteral("אבג"), true, &rtlWidth);
    ASSERT_EQ(rtl.lines.size(), 1);
    EXPECT_EQ(rtl.lines[0].text, QStringLiteral("אבג"));
    EXPECT_EQ(rtl.lines[0].visual, QStringLiteral("גבא"));
    EXPECT_NEAR(rtl.lines[0].matrix[4], 200 - rtlWidth[0] / 2, 1e-3);

    // Blank text: no lines.
    EXPECT_TRUE(plan(wide, paragraphOf(wide, 2, 0), QStringLiteral("  ")).lines.isEmpty());
}

TEST_F(LayoutTest, InvisibleLinesCoverTheOldSpan)
{
    for (const QString& text : {QStringLiteral("ab"), QStringLiteral("a longer line of words")}) {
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
    // The same word three times: the added line's box reaches `gap` points into the box of the
    // run below.
    const auto overlap = [&](double gap, int oldCount) {
        return PdfEngineTestAccess::onDocument(engine, id, [&](FPDF_DOCUMENT doc) {
            FPDF_FONT font = FPDFText_LoadStandardFont(doc, "Helvetica");
            auto word = [&](double y) {
                FPDF_PAGEOBJECT o = FPDFPageObj_CreateTextObj(doc, font, 12);
                FPDFText_SetText(o, reinterpret_cast<FPDF_WIDESTRING>(u"Hg"));
                const FS_MATRIX m{1, 0, 0, 1, 100, float(y)};
                FPDFPageObj_SetMatrix(o, &m);
                return o;
            };
            FPDF_PAGEOBJECT below = word(600);
            float l = 0, b = 0, r = 0, t = 0;
            FPDFPageObj_GetBounds(below, &l, &b, &r, &t);
            FPDF_PAGEOBJECT mine = word(700);
            FPDF_PAGEOBJECT added = word(600 + (double(t) - b) - gap);
            QList<PlacedRun> runs{run(100, 200, 700), run(100, 200, 600)};
            runs[0].object = mine;
            runs[1].object = below;
            const bool found = t - b > 5 && TextLayout::addedLinesOverlap(runs, paragraphOf(runs, 1, 0), {mine, added}, oldCount);
            for (FPDF_PAGEOBJECT o : {below, mine, added})
                FPDFPageObj_Destroy(o);
            FPDFFont_Close(font);
            return found;
        });
    };
    EXPECT_FALSE(overlap(2, 1));
    EXPECT_TRUE(overlap(3, 1));
    // The same line replacing an old one is never checked.
    EXPECT_FALSE(overlap(3, 2));
}

TEST(CompareForm, TypedAndReadTextsMeetInOneForm)
{
    EXPECT_EQ(TextLayout::normalizeForCompare(QStringLiteral("  ﬁne\u200B  text\t\n")), QStringLiteral("fine text"));
    EXPECT_EQ(TextLayout::normalizeForCompare(QStringLiteral("\uFEE3\uFEE4")),
              TextLayout::normalizeForCompare(QStringLiteral("\u0645\u0645")));
}

// ---- Whole edits ------------------------------------------------------------------------------

// A fixture page: a two-line paragraph in font /F9 (`font` is its dictionary), a line far below
// in Helvetica, and a heading above.
Fixture::Doc paragraphDoc(const QByteArray& font, const QByteArray& line1, const QByteArray& line2,
                          const QByteArray& fontFile = QByteArray())
{
    Fixture::Doc doc;
    doc.pages.append(Fixture::Page{});
    Fixture::Page& page = doc.pages[0];
    page.texts = {{72, 740, QStringLiteral("Heading stays"), 12}, {72, 400, QStringLiteral("Footer line stays"), 12}};
    if (!fontFile.isEmpty())
        doc.streams.append({"/Length1 " + QByteArray::number(fontFile.size()), fontFile});
    doc.objects << font;
    page.resources = "/Font << /F9 {{object:0}} >>";
    page.content = "BT /F9 12 Tf 72 700 Td (" + line1 + ") Tj ET\nBT /F9 12 Tf 72 686 Td (" + line2 + ") Tj ET\n";
    return doc;
}

const QByteArray kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

QByteArray embeddedFont(const QByteArray& baseFont)
{
    return "<< /Type /Font /Subtype /TrueType /BaseFont /" + baseFont +
           " /FirstChar 32 /LastChar 126 /Encoding /WinAnsiEncoding /FontDescriptor"
           " << /Type /FontDescriptor /FontName /" + baseFont +
           " /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 760 /Descent -240"
           " /CapHeight 729 /StemV 80 /FontFile2 {{stream:0}} >> >>";
}

// The table `tag` of a TrueType file: its offset (0 when missing).
quint32 tableOffset(const QByteArray& font, const char* tag)
{
    const int count = qFromBigEndian<quint16>(font.constData() + 4);
    for (int k = 0; k < count; ++k) {
        const char* entry = font.constData() + 12 + 16 * k;
        if (QByteArray(entry, 4) == tag)
            return qFromBigEndian<quint32>(entry + 8);
    }
    return 0;
}

// How many pixels differ between two renders once the band from `top` to `bottom` (top-left
// points at 72 dpi) is painted white in both, as ImageMagick's compare counts them.
long differingPixels(QImage a, QImage b, int top, int bottom, const QString& stem)
{
    for (QImage* image : {&a, &b}) {
        QPainter painter(image);
        painter.fillRect(QRect(0, top, image->width(), bottom - top), Qt::white);
    }
    const QString left = stem + QStringLiteral("-a.png"), right = stem + QStringLiteral("-b.png");
    if (!a.save(left) || !b.save(right))
        return -1;
    const Witness::Run run = Witness::run(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), left, right,
                                                                      QStringLiteral("null:")});
    bool ok = false;
    const long count = run.output.trimmed().split(QLatin1Char(' ')).value(0).toLong(&ok);
    return ok ? count : -1;
}

class TextEditTest : public OpenedDocs {
protected:
    struct Block {
        QList<int> runs;
        QString text;
    };
    // The paragraph whose text starts with `start`.
    Block block(int docId, const QString& start)
    {
        for (const TextBlock& b : engine.textBlocks(docId, 0)) {
            if (b.text.startsWith(start))
                return {b.runs, b.text};
        }
        ADD_FAILURE() << "no paragraph " << start.toStdString();
        return {};
    }
    QString save(int docId, const QString& name)
    {
        const QString out = dir.filePath(name);
        const PdfEngine::EditResult saved = engine.save(docId, out, false);
        EXPECT_TRUE(saved.ok) << saved.error.toStdString();
        return out;
    }
    static QString fonts(const QString& path) { return Witness::run(QStringLiteral("pdffonts"), {path}).output; }
    // The file at `path` opened and its paragraph that starts with `start` typed over with
    // `typed`: the document's id, 0 when either failed.
    int editedFile(const QString& path, const QString& start, const QString& typed, TextEditReport* report)
    {
        const DocInfo info = engine.open(path, {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        const Block b = block(info.id, start);
        const PdfEngine::EditResult r = engine.editTextBlock(info.id, 0, b.runs, b.text, typed, report);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return info.id > 0 && r.ok ? info.id : 0;
    }
    // The page's text lines as pdftotext lays them out, blank ones dropped, trimmed.
    static QStringList lines(const QString& path)
    {
        QStringList out;
        for (const QString& l : Witness::pdfToText(path, 1).split(QLatin1Char('\n'))) {
            if (!l.trimmed().isEmpty())
                out.append(l.simplified());
        }
        return out;
    }
};

TEST_F(TextEditTest, FontsAreKeptOrReplaced)
{
    const QByteArray dejavu = readAll(kDejaVu);
    ASSERT_FALSE(dejavu.isEmpty());
    // DejaVu standing in for a Garamond subset whose "x" has no outline.
    QByteArray noX = dejavu;
    {
        const QRawFont raw(noX, 12);
        const quint32 glyph = raw.glyphIndexesForString(QStringLiteral("x")).value(0);
        const quint32 head = tableOffset(noX, "head");
        const bool longLoca = qFromBigEndian<qint16>(noX.constData() + head + 50) == 1;
        const quint32 loca = tableOffset(noX, "loca");
        const quint32 at = longLoca ? qFromBigEndian<quint32>(noX.constData() + loca + 4 * glyph)
                                    : 2 * quint32(qFromBigEndian<quint16>(noX.constData() + loca + 2 * glyph));
        qToBigEndian<qint16>(0, noX.data() + tableOffset(noX, "glyf") + at);
    }
    const struct {
        const char* name;
        Fixture::Doc doc;
        QString typed;
        bool changed;
        QString original;
        QString used;
        QString reason;
        bool embeds;
    } cases[] = {
        {"kept", paragraphDoc(kHelvetica, "First line of the", "paragraph here."), QStringLiteral("New words, all WinAnsi: éü"),
         false, QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), QString(), false},
        {"ArialMT subset", paragraphDoc("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+ArialMT /Encoding /WinAnsiEncoding >>",
                                        "First line of the", "paragraph here."),
         QStringLiteral("Ohm Ω sign"), true, QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
         QStringLiteral("the document only holds the letters it already used from Arial, and Ω wasn't among them"), true},
        {"Garamond", paragraphDoc(embeddedFont("ABCDEF+Garamond"), "First line of the", "paragraph here.", noX),
         QStringLiteral("six boxes"), true, QStringLiteral("Garamond"), QStringLiteral("Times-Roman"),
         QStringLiteral("the document only holds the letters it already used from Garamond, and x wasn't among them, "
                        "and Linux doesn't have Garamond to embed instead"),
         false},
        // Arabic never takes a standard font: the Arial stand-in has every letter.
        {"Arabic", paragraphDoc(kHelvetica, "First line of the", "paragraph here."), QStringLiteral("مرحبا بالعالم"), true,
         QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans"), QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openDoc(c.doc);
        const QString beforeFile = save(id, QStringLiteral("before.pdf"));
        const QImage before = renderPage(beforeFile, 1, dir.filePath(QStringLiteral("before")));
        const Block b = block(id, QStringLiteral("First line"));
        const int undoId = PdfEngineTestAccess::nextUndoId(engine, id);
        TextEditReport report;
        const PdfEngine::EditResult r = engine.editTextBlock(id, 0, b.runs, b.text, c.typed, &report);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.snapshot, undoId);
        EXPECT_EQ(PdfEngineTestAccess::nextUndoId(engine, id), undoId + 1);
        EXPECT_EQ(r.pages, QList<int>{0});
        EXPECT_EQ(report.fontChanged, c.changed);
        EXPECT_EQ(report.originalFont, c.original);
        EXPECT_EQ(report.usedFont, c.used);
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(report.reason, c.reason);
        }
        EXPECT_EQ(report.addedBytes > 0, c.embeds);
        EXPECT_EQ(report.subsetOnSave, c.embeds);
        EXPECT_FALSE(report.overlapsBelow);

        const QString out = save(id, QStringLiteral("%1.pdf").arg(QString::fromLatin1(c.name).split(QLatin1Char(' ')).first()));
        EXPECT_TRUE(Witness::qpdfCheck(out));
        // Outside the paragraph and the band below it, where lines were added, nothing changed
        // (the heading above and the footer at 400 stay).
        const QImage after = renderPage(out, 1, dir.filePath(QStringLiteral("after")));
        EXPECT_LE(differingPixels(before, after, 792 - 716, 792 - 420, dir.filePath(QStringLiteral("masked"))), 20);
        const QString text = Witness::pdfToText(out, 1);
        EXPECT_FALSE(text.contains(QStringLiteral("paragraph here"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Heading stays")));
        EXPECT_TRUE(text.contains(QStringLiteral("Footer line stays")));
        const QString f = fonts(out);
        if (c.embeds) {
            // Subset at the save: a six-letter tag, embedded and subset.
            const QRegularExpression subset(QStringLiteral(R"(^[A-Z]{6}\+%1\s.*yes\s+yes\s+yes)")
                                                .arg(QString(c.used).remove(QLatin1Char(' '))),
                                            QRegularExpression::MultilineOption);
            EXPECT_TRUE(subset.match(f).hasMatch()) << f.toStdString();
        } else if (!c.changed) {
            // No new font.
            EXPECT_EQ(f.count(QLatin1Char('\n')), fonts(beforeFile).count(QLatin1Char('\n'))) << f.toStdString();
        } else {
            EXPECT_TRUE(f.contains(QStringLiteral("Times-Roman"))) << f.toStdString();
        }
        if (QLatin1String(c.name) != QLatin1String("Arabic")) {
            EXPECT_TRUE(text.simplified().contains(c.typed.simplified())) << text.toStdString();
        }
    }
}

TEST_F(TextEditTest, ASubsetTheProgramSavedTakesTheWholeFontAgain)
{
    const QString liberation =
        Witness::run(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"), QStringLiteral("Liberation Sans")})
            .output.trimmed();
    ASSERT_TRUE(liberation.endsWith(QLatin1String(".ttf"))) << liberation.toStdString();
    const int first = openDoc(paragraphDoc(kHelvetica, "First line of the", "paragraph here."));
    Block b = block(first, QStringLiteral("First line"));
    ASSERT_TRUE(engine.editTextBlock(first, 0, b.runs, b.text, QStringLiteral("Small omega ω here"), nullptr).ok);
    const QString subsetFile = save(first, QStringLiteral("subset.pdf"));
    ASSERT_TRUE(fonts(subsetFile).contains(QStringLiteral("+LiberationSans"))) << fonts(subsetFile).toStdString();

    const DocInfo again = engine.open(subsetFile, {});
    ASSERT_GT(again.id, 0);
    b = block(again.id, QStringLiteral("Small omega"));
    TextEditReport report;
    const PdfEngine::EditResult r = engine.editTextBlock(again.id, 0, b.runs, b.text, QStringLiteral("Small Ω here"), &report);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(report.fontChanged);
    EXPECT_EQ(report.missingLetters, QStringLiteral("Ω"));
    EXPECT_EQ(report.originalFont, QStringLiteral("Liberation Sans"));
    EXPECT_EQ(report.usedFont, report.originalFont);
    EXPECT_EQ(report.reason, QStringLiteral("the document only holds the letters it already used from Liberation Sans, "
                                            "and Ω wasn't among them"));
    EXPECT_EQ(report.addedBytes, QFileInfo(liberation).size());
    EXPECT_FALSE(report.alreadyEmbedded);
    EXPECT_TRUE(report.subsetOnSave);
    const QString out = save(again.id, QStringLiteral("again.pdf"));
    EXPECT_TRUE(Witness::pdfToText(out, 1).contains(QStringLiteral("Small Ω here")));
    EXPECT_TRUE(Witness::qpdfCheck(out));
}

TEST_F(TextEditTest, ASignedFileKeepsItsSignatureAndTheWholeFont)
{
    const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Tester"));
    QString error;
    const QByteArray signedPdf =
        Fixture::sign(Fixture::build(paragraphDoc(kHelvetica, "First line of the", "paragraph here.")), key, &error);
    ASSERT_FALSE(signedPdf.isEmpty()) << error.toStdString();
    const QString path = EngineTest::writeFile(dir, QStringLiteral("signed.pdf"), signedPdf);
    TextEditReport report;
    const int id = editedFile(path, QStringLiteral("First line"), QStringLiteral("Ω signed"), &report);
    ASSERT_GT(id, 0);
    EXPECT_EQ(report.usedFont, QStringLiteral("Liberation Sans"));
    EXPECT_FALSE(report.subsetOnSave);
    const QString out = dir.filePath(QStringLiteral("signed-out.pdf"));
    ASSERT_TRUE(engine.save(id, out, false).ok);
    EXPECT_TRUE(Witness::run(QStringLiteral("pdfsig"), {out}).output.contains(QStringLiteral("Signature is Valid.")));
    static const QRegularExpression whole(QStringLiteral(R"(^LiberationSans\s.*yes\s+no\s+yes)"),
                                          QRegularExpression::MultilineOption);
    EXPECT_TRUE(whole.match(fonts(out)).hasMatch()) << fonts(out).toStdString();
    EXPECT_TRUE(Witness::pdfToText(out, 1).contains(QStringLiteral("Ω signed")));
}

TEST_F(TextEditTest, LinesBreaksBlanksAndUndo)
{
    const int id = openDoc(paragraphDoc(kHelvetica, "First line of the", "paragraph here."));
    const QString original = save(id, QStringLiteral("original.pdf"));
    const Block b = block(id, QStringLiteral("First line"));

    // CR LF and a lone CR become one break each; a tab disappears.
    const PdfEngine::EditResult breaks = engine.editTextBlock(id, 0, b.runs, b.text, QStringLiteral("one\r\ntwo\rthr\tee"), nullptr);
    ASSERT_TRUE(breaks.ok) << breaks.error.toStdString();
    QStringList texts;
    for (const PlacedRun& r : PdfEngineTestAccess::placedRuns(engine, id, 0))
        texts.append(r.text);
    EXPECT_TRUE(texts.contains(QStringLiteral("one")) && texts.contains(QStringLiteral("two")) && texts.contains(QStringLiteral("three")))
        << texts.join(QLatin1Char('|')).toStdString();
    const QString edited = save(id, QStringLiteral("edited.pdf"));
    QStringList expected = lines(original);
    expected.removeAll(QStringLiteral("First line of the"));
    expected.removeAll(QStringLiteral("paragraph here."));
    QStringList got = lines(edited);
    for (const char* line : {"one", "two", "three"})
        EXPECT_EQ(got.removeAll(QLatin1String(line)), 1) << line;
    EXPECT_EQ(got, expected);

    // Undo gives the page back; the same call redoes the edit.
    ASSERT_TRUE(engine.restoreSnapshot(id, breaks.snapshot).ok);
    const Block back = block(id, QStringLiteral("First line"));
    EXPECT_EQ(back.text, b.text);
    EXPECT_EQ(back.runs, b.runs);
    const PdfEngine::EditResult redo = engine.editTextBlock(id, 0, b.runs, b.text, QStringLiteral("one\r\ntwo\rthr\tee"), nullptr);
    ASSERT_TRUE(redo.ok) << redo.error.toStdString();
    EXPECT_EQ(lines(save(id, QStringLiteral("redone.pdf"))), lines(edited));

    // Blank text removes the paragraph, with a snapshot.
    const Block three = block(id, QStringLiteral("one"));
    const PdfEngine::EditResult blank = engine.editTextBlock(id, 0, three.runs, three.text, QStringLiteral(" \n "), nullptr);
    ASSERT_TRUE(blank.ok) << blank.error.toStdString();
    EXPECT_GT(blank.snapshot, redo.snapshot);
    EXPECT_EQ(lines(save(id, QStringLiteral("blank.pdf"))), expected);
}

TEST_F(TextEditTest, AddedLinesThatRunIntoTheTextBelowAreReported)
{
    Fixture::Doc doc = paragraphDoc(kHelvetica, "First line of the", "paragraph here.");
    doc.pages[0].texts[1].y = 658;   // two line spacings below the paragraph
    const int id = openDoc(doc);
    const Block b = block(id, QStringLiteral("First line"));
    TextEditReport report;
    ASSERT_TRUE(engine.editTextBlock(id, 0, b.runs, b.text, QStringLiteral("a\nb"), &report).ok);
    EXPECT_FALSE(report.overlapsBelow);
    const Block two = block(id, QStringLiteral("a"));
    ASSERT_TRUE(engine.editTextBlock(id, 0, two.runs, two.text, QStringLiteral("Across the\nwhole\nFooter line"), &report).ok);
    EXPECT_TRUE(report.overlapsBelow);
}

TEST_F(TextEditTest, FailuresLeaveTheDocumentAsItWas)
{
    // A copy of DejaVu Sans whose licence forbids embedding, offered for every Arial.
    QByteArray restricted = readAll(kDejaVu);
    qToBigEndian<quint16>(0x0002, restricted.data() + tableOffset(restricted, "OS/2") + 8);
    const QString restrictedPath = EngineTest::writeFile(dir, QStringLiteral("restricted.ttf"), restricted);

    enum Fault { NoFont, Changed, ReadBack, NoReload };
    const struct {
        const char* name;
        Fault fault;
        QString typed;
        bool reportCopied;
    } cases[] = {
        {"no font", NoFont, QStringLiteral("中文"), true},
        {"text changed", Changed, QStringLiteral("new"), false},
        {"read back differs", ReadBack, QStringLiteral("ABC new"), true},
        {"cannot put back", NoReload, QStringLiteral("ABC new"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openDoc(paragraphDoc(kHelvetica, "First line of the", "paragraph here."));
        const Block b = block(id, QStringLiteral("First line"));
        const QList<int> snapshots = PdfEngineTestAccess::snapshotIds(engine, id);
        const int undoId = PdfEngineTestAccess::nextUndoId(engine, id);
        QString seen = b.text;
        if (c.fault == NoFont) {
            PdfEngineTestAccess::lookUpFontsWith(engine, [&](const QString& name) {
                return name.startsWith(QLatin1String("Arial")) ? restrictedPath : QString();
            });
        } else if (c.fault == Changed) {
            seen += QStringLiteral(" ");
        } else {
            PdfEngineTestAccess::probeReadBack(engine, [](int line, QString* read) {
                if (line == 0)
                    read->replace(QLatin1Char('A'), QLatin1Char('B'));
            });
        }
        if (c.fault == NoReload) {
            PdfEngineTestAccess::probeBytes(engine, [](const QString& stage, QByteArray* bytes) {
                if (stage == QLatin1String("text edit rollback"))
                    *bytes = "not a PDF";
            });
        }
        const QString editLog = lastLogLine(QStringLiteral("edit.log"));
        TextEditReport report;
        report.originalFont = QStringLiteral("untouched");
        const PdfEngine::EditResult r = engine.editTextBlock(id, 0, b.runs, seen, c.typed, &report);
        PdfEngineTestAccess::lookUpFontsWith(engine, {});
        PdfEngineTestAccess::probeReadBack(engine, {});
        PdfEngineTestAccess::probeBytes(engine, {});

        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.snapshot, 0);
        EXPECT_EQ(PdfEngineTestAccess::snapshotIds(engine, id), snapshots);
        EXPECT_EQ(PdfEngineTestAccess::nextUndoId(engine, id), undoId);
        EXPECT_EQ(report.originalFont == QLatin1String("untouched"), !c.reportCopied);
        switch (c.fault) {
        case NoFont:
            EXPECT_TRUE(r.error.startsWith(QStringLiteral(
                "No font can show 中文 here: neither Helvetica in the document nor a font in Linux that may be "
                "embedded. The text was left as it was. Skipped ")))
                << r.error.toStdString();
            EXPECT_EQ(report.skipped.size(), 1);
            EXPECT_TRUE(report.usedFont.isEmpty());
            EXPECT_TRUE(report.fontChanged);
            break;
        case Changed:
            EXPECT_EQ(r.error, QStringLiteral("The text changed on the page; try again."));
            break;
        case ReadBack:
            EXPECT_EQ(r.error, kNotAsTyped);
            EXPECT_EQ(lastLogLine(QStringLiteral("edit.log")),
                      QStringLiteral("read back differs: [BBC new] vs [ABC new] (0: 0042 vs 0041)"));
            break;
        case NoReload:
            EXPECT_EQ(r.error, QStringLiteral("The edited text didn't come out as typed, and the page couldn't be put "
                                              "back as it was. Close the document without saving to keep the file as "
                                              "it is."));
            EXPECT_NE(lastLogLine(QStringLiteral("edit.log")), editLog);
            break;
        }
        if (c.fault != NoReload) {
            // The page is as it was.
            const Block after = block(id, QStringLiteral("First line"));
            EXPECT_EQ(after.text, b.text);
            EXPECT_EQ(after.runs, b.runs);
        }
    }
}

TEST(ReadBackLog, AtMostFourDifferencesAreLogged)
{
    // Seen through the edit: one read-back with five differing positions.
    QTemporaryDir dir;
    PdfEngine engine;
    const QString path = EngineTest::writeFile(dir, QStringLiteral("doc.pdf"),
                                               Fixture::build(paragraphDoc(kHelvetica, "First line of the", "paragraph here.")));
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0);
    QList<int> runs;
    QString text;
    for (const TextBlock& b : engine.textBlocks(info.id, 0)) {
        if (b.text.startsWith(QLatin1String("First")))
            runs = b.runs, text = b.text;
    }
    PdfEngineTestAccess::probeReadBack(engine, [](int, QString* read) { *read = QStringLiteral("zzzzzzz"); });
    const PdfEngine::EditResult r = engine.editTextBlock(info.id, 0, runs, text, QStringLiteral("abc"), nullptr);
    EXPECT_EQ(r.error, kNotAsTyped);
    EXPECT_EQ(lastLogLine(QStringLiteral("edit.log")),
              QStringLiteral("read back differs: [zzzzzzz] vs [abc] (0: 007a vs 0061; 1: 007a vs 0062; 2: 007a vs 0063; "
                             "3: 007a vs 0000)"));
}

} // namespace

// A page pdflatex set in two tight columns (tests/fixtures/tight-columns.tex): its word gaps go
// well under a fifth of the type size. A one-word edit keeps every other word apart, in the
// paragraph as read and in the file written.
TEST_F(TextEditTest, TightlySetWordsStayApartThroughAnEdit)
{
    const QString path = EngineTest::writeFile(dir, QStringLiteral("tight.pdf"), [] {
        QFile f(QStringLiteral(QM_FIXTURE_DIR "/tight-columns.pdf"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    const QString phrase = QStringLiteral("augue quis sagittis posuere, turpis lacus congue quam, in hendrerit risus");
    auto simplified = [](const QString& text) { return text.simplified(); };
    ASSERT_TRUE(simplified(Witness::pdfToText(path, 1)).contains(phrase));

    Block b;
    QStringList seen;
    for (const TextBlock& t : engine.textBlocks(info.id, 0)) {
        seen << t.text.left(40);
        if (t.text.contains(QStringLiteral("luctus nibh at")))
            b = {t.runs, t.text};
    }
    ASSERT_FALSE(b.runs.isEmpty()) << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(simplified(b.text).contains(phrase)) << b.text.toStdString();
    QString typed = b.text;
    typed.replace(QStringLiteral("luctus nibh at"), QStringLiteral("luctus nubes at"));
    const PdfEngine::EditResult r = engine.editTextBlock(info.id, 0, b.runs, b.text, typed, nullptr);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QString saved = simplified(Witness::pdfToText(save(info.id, QStringLiteral("tight-edited.pdf")), 1));
    EXPECT_TRUE(saved.contains(phrase)) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("Vestibulum luctus nubes at lectus."))) << saved.toStdString();
}

namespace {

// Each word pdftotext finds on the file's first page with its box, in reading order.
QList<std::pair<QString, QRectF>> wordBoxes(const QString& path)
{
    const QString html = Witness::run(QStringLiteral("pdftotext"),
                                      {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                       QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")})
                             .output;
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<std::pair<QString, QRectF>> out;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return out;
}

} // namespace

// A scan with its recognised words laid over it, each stretched to its box, as this program's
// recognition writes them and as Tesseract does (one text block a line, each word moved to its
// place and scaled to its width): a one-word edit leaves every other word on the line recognition
// found it on, each over the stretch of the page recognition gave it.
TEST_F(TextEditTest, RecognisedWordsStayOverThePicture)
{
    const QStringList first{"Last", "year", "two", "new", "warehouses", "opened", "in", "March,", "and", "customer"};
    const QStringList second{"markets", "grew", "by", "ten", "percent", "across", "the", "region."};
    // Gaps and widths as a scan gives them: uneven.
    auto width = [](qsizetype i, const QString& w) { return (5.5 + double(i % 3)) * double(w.size()); };
    auto gap = [](qsizetype i) { return 3 + double((i * 7) % 11); };
    auto line = [&](double top, const QStringList& words) {
        QList<OcrWordBox> boxes;
        double x = 72;
        for (qsizetype i = 0; i < words.size(); ++i) {
            boxes.append({words.at(i), QRectF(x, top, width(i, words.at(i)), 12)});
            x += width(i, words.at(i)) + gap(i);
        }
        return boxes;
    };
    // Tesseract's text block of one line: the words in invisible text, each placed by Td and
    // scaled by Tz to its width (Helvetica at 12 here: 0.6 of the size a letter on average).
    auto block12 = [&](double baseline, const QStringList& words) {
        QByteArray out = "BT 3 Tr /OcrF 12 Tf 1 0 0 1 72 " + QByteArray::number(baseline) + " Tm ";
        double previous = 0;
        double x = 0;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const double scale = 100 * width(i, words.at(i)) / (7.2 * double(words.at(i).size()));
            out += QByteArray::number(x - previous) + " 0 Td " + QByteArray::number(scale, 'f', 2) + " Tz ("
                   + words.at(i).toLatin1() + ") Tj ";
            previous = x;
            x += width(i, words.at(i)) + gap(i);
        }
        return out + "ET\n";
    };
    for (const bool tesseract : {false, true}) {
        SCOPED_TRACE(tesseract ? "Tesseract's layer" : "this program's layer");
        Fixture::Doc scan = Fixture::pictureDoc(612, 792);
        if (tesseract) {
            scan.pages[0].resources += "/Font << /OcrF << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
            scan.pages[0].content += block12(792 - 110, first) + block12(792 - 126, second);
        }
        const int id = openDoc(scan);
        if (!tesseract) {
            ASSERT_TRUE(engine.addOcrText(id, 0, {line(100, first), line(116, second)}, false, nullptr).ok);
        }
        const QString before = save(id, QStringLiteral("scan%1.pdf").arg(tesseract));
        const QStringList read = lines(before);
        ASSERT_EQ(read, QStringList({first.join(' '), second.join(' ')}));
        const QList<std::pair<QString, QRectF>> boxesBefore = wordBoxes(before);
        ASSERT_EQ(boxesBefore.size(), first.size() + second.size());

        const Block b = block(id, QStringLiteral("Last year"));
        QString typed = b.text;
        typed.replace(QStringLiteral("two new"), QStringLiteral("three new"));
        const PdfEngine::EditResult r = engine.editTextBlock(id, 0, b.runs, b.text, typed, nullptr);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        QStringList edited = first;
        edited[2] = QStringLiteral("three");
        const QString after = save(id, QStringLiteral("scan-edited%1.pdf").arg(tesseract));
        EXPECT_EQ(lines(after), QStringList({edited.join(' '), second.join(' ')}));
        const QList<std::pair<QString, QRectF>> boxesAfter = wordBoxes(after);
        ASSERT_EQ(boxesAfter.size(), boxesBefore.size());
        for (qsizetype i = 0; i < boxesBefore.size(); ++i) {
            if (i == 2) {
                EXPECT_EQ(boxesAfter.at(i).first, QStringLiteral("three"));
                continue;
            }
            const QRectF was = boxesBefore.at(i).second;
            const QRectF now = boxesAfter.at(i).second;
            EXPECT_EQ(boxesAfter.at(i).first, boxesBefore.at(i).first);
            EXPECT_TRUE(std::abs(was.left() - now.left()) <= 1 && std::abs(was.right() - now.right()) <= 1
                        && std::abs(was.top() - now.top()) <= 1 && std::abs(was.bottom() - now.bottom()) <= 1)
                << boxesBefore.at(i).first.toStdString() << " was " << was.left() << ".." << was.right() << " now "
                << now.left() << ".." << now.right();
        }
        engine.close(id);
    }
}

namespace {

// The font lists of the pages after the first, of page 1's forms, of its fields' appearances and
// of the form's default resources, as "where: names", in the file at `path`.
QStringList sharedFontLists(const QString& path)
{
    QStringList out;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toUtf8().constData());
    const auto names = [](QPDFObjectHandle resources) {
        QStringList keys;
        QPDFObjectHandle fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
        if (fonts.isDictionary()) {
            for (const std::string& key : fonts.getKeys())
                keys << QString::fromStdString(key);
        }
        return keys.join(QLatin1Char(' '));
    };
    out << QStringLiteral("fields: ") + names(pdf.getRoot().getKey("/AcroForm").getKey("/DR"));
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t i = 1; i < pages.size(); ++i)
        out << QStringLiteral("page %1: ").arg(i + 1) + names(pages.at(i).getAttribute("/Resources", false));
    QPDFObjectHandle page = pages.at(0).getObjectHandle();
    QPDFObjectHandle forms = page.getKey("/Resources").getKey("/XObject");
    if (forms.isDictionary()) {
        for (const std::string& key : forms.getKeys())
            out << QString::fromStdString(key) + QStringLiteral(": ")
                       + names(forms.getKey(key).getDict().getKey("/Resources"));
    }
    QPDFObjectHandle annots = page.getKey("/Annots");
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle normal = annots.getArrayItem(i).getKey("/AP").getKey("/N");
        if (normal.isStream())
            out << QStringLiteral("appearance %1: ").arg(i) + names(normal.getDict().getKey("/Resources"));
    }
    return out;
}

} // namespace

// A line of a LibreOffice file typed over with letters its subset font lacks: the installed
// Liberation font of the same style stands in, and, as the edit's report promises, only the
// letters the document uses are kept when it is saved, with Save As and with Save. The file stays
// under twice its size and names the font as a subset. LibreOffice gives its pages, the forms they
// draw and the form's fields one resource dictionary and one font list
// (tests/fixtures/lo-shape.fodt: a half-transparent shape; lo-form.fodt: form fields;
// tagged-pages.fodt: three pages): the font the edit adds is the page's alone, and the shared
// ones stay as they were.
TEST_F(TextEditTest, AnOfficeFilesLineEditedInAnInstalledFontKeepsASubsetOfIt)
{
    const struct {
        const char* file;
        const char* start;
        const char* typed;
        const char* usedFont;
        const char* font;   // its PostScript name
        bool twice;         // held to twice its size
    } cases[] = {
        {"bold-line.pdf", "Bold words", "Quick zebra jumps", "Liberation Sans Bold", "LiberationSans-Bold", true},
        {"lo-shape.pdf", "Bold words", "Quick zebra jumps", "Liberation Sans Bold", "LiberationSans-Bold", true},
        {"lo-shape.pdf", "A plain line", "A quick zebra jumps below.", "Liberation Sans", "LiberationSans", true},
        {"lo-form.pdf", "Name", "Your quick zebra", "Liberation Serif", "LiberationSerif", false},
        {"tagged-pages.pdf", "First page", "Quick zebra jumps", "Liberation Sans", "LiberationSans", false},
    };
    for (const auto& c : cases) {
        const QByteArray original = [&] {
            QFile f(QStringLiteral(QM_FIXTURE_DIR "/") + QLatin1String(c.file));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        ASSERT_FALSE(original.isEmpty()) << c.file;
        const QString font = QString::fromLatin1(c.font);
        const QString before = EngineTest::writeFile(dir, QStringLiteral("before.pdf"), original);
        const QStringList shared = sharedFontLists(before);
        for (const bool overItself : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + ", " + c.start + (overItself ? ", Save" : ", Save As"));
            const QString path = EngineTest::writeFile(dir, QStringLiteral("office%1.pdf").arg(overItself), original);
            TextEditReport report;
            const int id = editedFile(path, QString::fromLatin1(c.start), QString::fromLatin1(c.typed), &report);
            ASSERT_GT(id, 0);
            EXPECT_EQ(report.usedFont, QLatin1String(c.usedFont));
            EXPECT_TRUE(report.subsetOnSave);
            const QString out = overItself ? path : dir.filePath(QStringLiteral("office-saved.pdf"));
            ASSERT_TRUE(engine.save(id, out, overItself).ok);
            engine.close(id);
            // Under twice its size; the smallest files, smaller than the widths and the character
            // map that come with any font of so many glyphs (some 12 KB), by what they grew alone.
            // The whole font would add some 200 KB.
            if (c.twice) {
                EXPECT_LT(QFileInfo(out).size(), 2 * original.size());
            }
            EXPECT_LT(QFileInfo(out).size() - original.size(), 16 << 10);
            const QString f = fonts(out);
            const QRegularExpression whole(QStringLiteral(R"(^%1\s)").arg(QRegularExpression::escape(font)),
                                           QRegularExpression::MultilineOption);
            EXPECT_FALSE(whole.match(f).hasMatch()) << f.toStdString();
            EXPECT_TRUE(f.contains(QLatin1Char('+') + font + QLatin1Char(' '))) << f.toStdString();
            EXPECT_TRUE(Witness::pdfToText(out, 1).contains(QLatin1String(c.typed)));
            // The lists the page shares with its forms, its fields and other pages are unchanged.
            EXPECT_EQ(sharedFontLists(out), shared);
        }
    }
}

// A line in a Type 3 font, as Ghostscript and pdflatex write them (no /BaseFont), typed over with
// letters the font has no glyph for: the edit's report names the font as the file does (its
// /Name), or says it has none, never with an empty name.
TEST_F(TextEditTest, ATypeThreeFontIsNamedAsTheFileNamesIt)
{
    const QByteArray glyphs = "<< /Type /Font /Subtype /Type3 %1 /FontBBox [0 0 600 700] /FontMatrix [0.001 0 0 0.001 0 0] "
                              "/CharProcs << /a {{stream:0}} /b {{stream:0}} /c {{stream:0}} /space {{stream:0}} >> "
                              "/Encoding << /Type /Encoding /Differences [32 /space 97 /a /b /c] >> /FirstChar 32 /LastChar 99 "
                              "/Widths [500 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
                              "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 600 600 600] /Resources << >> >>";
    const struct {
        const char* name;
        QByteArray entry;
        QString original;
        QString reason;
    } cases[] = {
        {"named", "/Name /F7", QStringLiteral("F7"), QStringLiteral("F7 can't show QDwy, and Linux doesn't have F7 to embed instead")},
        {"no name", "", QStringLiteral("the document's unnamed font"), QStringLiteral("the document's unnamed font can't show QDwy")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc = paragraphDoc(QString::fromLatin1(glyphs).arg(QString::fromLatin1(c.entry)).toLatin1(), "abc cab", "bca");
        doc.streams = {{"", "600 0 0 0 600 700 d1 0 0 600 700 re f\n"}};
        const int id = openDoc(doc);
        const Block b = block(id, QStringLiteral("abc"));
        TextEditReport report;
        const PdfEngine::EditResult r = engine.editTextBlock(id, 0, b.runs, b.text, QStringLiteral("abc QDwy"), &report);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_TRUE(report.fontChanged);
        EXPECT_EQ(report.missingLetters, QStringLiteral("QDwy"));
        EXPECT_EQ(report.originalFont, c.original);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_FALSE(report.usedFont.isEmpty());
    }
}
