/*
 * Tests the Word writer mostly from the outside: small synthetic pages go through Writer into a
 * .docx, the package is unzipped again, and the XML is queried with xmllint. The helpers at the
 * top build blocks, pictures and pages, write runs a whole export and returns a Written, and xpath
 * and countOf question the document file it leaves in the temporary directory. That directory must
 * therefore outlive the queries. The layout tests compare twips, half-points and EMU worked out
 * from the page's points, while the package tests look at entries, numbering and compression, and
 * a few call DocxWriter directly.
 */
#include "DocxWriter.h"
#include "OfficeExport.h"
#include "PackageCheck.h"
#include "Witness.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace OfficeExport;

namespace {

// Positions and sizes are in points, with y counted down from the top of the page. The line count
// and spacing are taken as given and not checked against the text or the height, which lets a test
// claim 60 lines for a short string and so force an overflow.
TextBlock block(const QString& text, double x, double y, double width, double height, double size = 12,
                int lines = 1, double spacing = 0)
{
    TextBlock b;
    b.text = text;
    b.rect = QRectF(x, y, width, height);
    b.fontName = QStringLiteral("Helvetica");
    b.fontSize = size;
    b.color = Qt::black;
    b.lineCount = lines;
    b.lineSpacing = spacing;
    return b;
}

// The image is 40 by 30 pixels whatever the rectangle, so the size on the page comes from rect
// alone. The bytes are really encoded in the given format, and "jpeg" gets the extension "jpg",
// which differs from the one expected in the package.
PdfEngine::PlacedPicture picture(const QRectF& rect, const char* format = "png")
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    PdfEngine::PlacedPicture p;
    QBuffer buffer(&p.data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    p.ext = QLatin1String(format) == QLatin1String("png") ? QStringLiteral("png") : QStringLiteral("jpg");
    p.pixelSize = image.size();
    p.rect = rect;
    return p;
}

// A page picture with few colours (PNG) or a photograph's many (JPEG).
QImage background(bool photo, QSize size = QSize(306, 396))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The fixed seed draws the same cells on each run, so the choice between PNG and JPEG can't
    // vary from run to run.
    if (photo) {
        // Cells of random colours, large enough to survive the look at a thumbnail.
        QRandomGenerator random(7);
        for (int y = 0; y < image.height(); y += 8)
            for (int x = 0; x < image.width(); x += 8)
                painter.fillRect(x, y, 8, 8, QColor(random.bounded(256), random.bounded(256), random.bounded(256)));
    } else {
        painter.fillRect(40, 40, 100, 60, QColor(200, 60, 60));
    }
    return image;
}

// Each page gets the number 1, also in tests with several pages; their order is that of the list
// passed to write.
Page page(QSizeF size, QList<TextBlock> blocks = {}, QList<PdfEngine::PlacedPicture> pictures = {})
{
    Page p;
    p.page = 1;
    p.size = size;
    p.blocks = blocks;
    p.pictures = pictures;
    return p;
}

// The paths point into the temporary directory given to write and are of no use once it is gone.
struct Written {
    QString path;           // the package
    QString document;       // word/document.xml unpacked beside it
    QList<PackageCheck::Entry> entries;
    // These three are the writer's own counts, not counts of XML elements: two blocks sharing one
    // w:p count as two paragraphs.
    int paragraphs = 0;
    int pictures = 0;
    int exactPages = 0;
};

// Runs the calls in the order the writer needs: open, addPage for each page, finish. The package
// is read back only after finish, since a zip file has its directory at the end. The name becomes
// the file name, so two exports in one directory need different names.
Written write(const QTemporaryDir& dir, const QString& name, const QList<Page>& pages, bool behind = false)
{
    Written out;
    out.path = dir.filePath(name + QStringLiteral(".docx"));
    Options options;
    options.kind = 0;
    options.pictureBehindText = behind;
    const auto writer = Writer::create(options);
    EXPECT_TRUE(writer && writer->open(out.path, QStringLiteral("Test")));
    for (const Page& p : pages)
        EXPECT_TRUE(writer->addPage(p));
    EXPECT_TRUE(writer->finish()) << writer->failureText().toStdString();
    out.paragraphs = writer->paragraphs;
    out.pictures = writer->pictures;
    out.exactPages = writer->exactPages;
    out.entries = PackageCheck::readZip(out.path);
    // xmllint works on a file, so the document part is unpacked next to the package.
    out.document = dir.filePath(name + QStringLiteral("-document.xml"));
    for (const PackageCheck::Entry& e : out.entries) {
        if (e.name == QLatin1String("word/document.xml")) {
            QFile file(out.document);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(e.data);
        }
    }
    return out;
}

// The XPath's string value in the file, read by xmllint; elements and attributes are named by
// their local names as w:x, so "//w:pgSz/@w:w" works without namespace bindings.
QString xpath(const QString& file, QString expression)
{
    // A prefix is rewritten only at the start or after a slash, an opening bracket or "::". In
    // "//w:p[w:r/w:t='x']" all three names match, but an element name straight after a space, as
    // in "and w:r", would keep its prefix.
    static const QRegularExpression element(QStringLiteral("(/|^|\\[|\\(|::)(w|wp|a|pic):([A-Za-z]+)"));
    static const QRegularExpression attribute(QStringLiteral("@(w|r):([A-Za-z]+)"));
    expression.replace(attribute, QStringLiteral("@*[local-name()='\\2']"));
    expression.replace(element, QStringLiteral("\\1*[local-name()='\\3']"));
    // string() takes the first node in document order and gives an empty string when nothing
    // matches, so an absent element shows up as a mismatch and not as an error. Trimming removes
    // the line end that xmllint adds, but also blanks at the ends of the value itself.
    const Witness::Run run = Witness::run(QStringLiteral("xmllint"),
                                          {QStringLiteral("--xpath"), QStringLiteral("string(%1)").arg(expression), file});
    return run.output.trimmed();
}

QString countOf(const QString& file, const QString& expression)
{
    return xpath(file, QStringLiteral("count(%1)").arg(expression));
}

// Every worked example and edge case of the page layout, read back from word/document.xml.
TEST(DocxLayout, PagesReadBackWithXPath)
{
    // The members after the pages have defaults, so a row may stop early. A paragraph count of -1
    // means it isn't checked, whereas exactPages is compared in every row: leaving it out demands
    // that no page falls back to exact frames.
    struct Case {
        const char* name;
        QList<Page> pages;
        bool behind = false;
        QList<std::pair<QString, QString>> expect;   // XPath -> string value
        int paragraphs = -1;
        int exactPages = 0;
    };

    // A twip is a twentieth of a point, so the page is 612 * 20 = 12240 wide. The block starts 72
    // * 20 = 1440 from the top and the left, which the output splits into a margin of 1400 plus 40
    // before the paragraph, and a margin of 1420 plus an indent of 20. The line spacing of 14
    // points becomes 280, the size of 12 points 24 half-points. Each break has a run of its own,
    // which makes "two" the third run.
    const Page example = page({612, 792}, {block(QStringLiteral("one\ntwo\nthree"), 72, 72, 468, 40, 12, 3, 14)});

    Page scan = page({612, 792}, {block(QStringLiteral("recognised words"), 72, 72, 200, 12)},
                     {picture(QRectF(0, 0, 612, 792)), picture(QRectF(72, 300, 100, 80))});
    // Render mode 3 is invisible text in PDF, such as recognised words under a scan. Such a page
    // must get no anchored background even though the option asks for one and a background is
    // there; one of its two pictures stays inline.
    scan.blocks[0].renderMode = 3;
    scan.background = background(false);

    // The anchored background covers the whole page in EMU, 12700 to the point: 612 * 12700 =
    // 7772400 and 792 * 12700 = 10058400. The placed picture must then not appear inline as well.
    Page drawn = page({612, 792}, {block(QStringLiteral("caption"), 72, 72, 200, 12)}, {picture(QRectF(72, 300, 100, 80))});
    drawn.background = background(false);
    Page white = drawn;
    // A background that is white all over gets no anchor, and the placed picture goes inline as it
    // does without the option.
    white.background = QImage(306, 396, QImage::Format_RGB32);
    white.background.fill(Qt::white);

    // The blocks share a line and leave a gap, so they become one paragraph with a right tab at
    // the second block's right edge: (400 + 140) * 20 = 10800, less the left margin of 1420, gives
    // 9380. The tab has its own run, so "42.00" is the third.
    const QList<TextBlock> twoOnALine {block(QStringLiteral("Total"), 72, 100, 100, 12),
                                       block(QStringLiteral("42.00"), 400, 100, 140, 12)};
    // The first block reaches to 272 and the second starts at 200, so no tab could set them side
    // by side; each gets its own paragraph.
    const QList<TextBlock> overlapping {block(QStringLiteral("first"), 72, 100, 200, 12),
                                        block(QStringLiteral("second"), 200, 100, 200, 12)};

    // From the end of the first block at 86 to 2500 is a gap of 2414 points or 48280 twips, which
    // is cut to the cap of 31680.
    Page tall = page({612, 3000}, {block(QStringLiteral("top"), 72, 72, 468, 14),
                                   block(QStringLiteral("far below"), 72, 2500, 100, 14)});
    // The right margin is (612 - 590) * 20 = 440 less 20, so 420, and the text is 12240 - 1420 -
    // 420 = 10400 wide. The second block's indent would be 11200 - 1420 = 9780, but 720 twips must
    // remain for its text, hence 9680.
    const Page indent = page({612, 792}, {block(QStringLiteral("wide"), 72, 72, 468, 14),
                                          block(QStringLiteral("beyond"), 560, 100, 30, 14)});

    // In a w:bidi paragraph "left" and "right" in w:jc mean the leading and the trailing side, so
    // the values come out swapped: the block with align 2 is expected as "left" and this one, with
    // align not set, as "right". A centred block stays "center".
    TextBlock rtl = block(QStringLiteral("שלום עולם"), 100, 72, 300, 14);
    rtl.rtl = true;
    TextBlock rtlRight = block(QStringLiteral("ימין"), 300, 120, 100, 14);
    rtlRight.rtl = true;
    rtlRight.align = 2;
    TextBlock centred = block(QStringLiteral("centre"), 200, 160, 100, 14);
    centred.rtl = true;
    centred.align = 1;

    // 60 lines of 14 points need 840, more than the 792 of the page, so the page falls back to
    // frames. There are two framed paragraphs and a third, empty one with an exact line of only 20
    // twips, which the writer's paragraph count of 2 leaves out. The frame is 6240 twips or 312
    // points wide, 12 more than the block.
    TextBlock overflowing = block(QStringLiteral("many lines"), 72, 72, 300, 40, 12, 60, 14);
    Page exact = page({612, 792}, {overflowing, block(QStringLiteral("another"), 72, 200, 100, 12)});

    // Sizes are written in half-points within bounds: 0 falls back to 22 (11 points), 2000 is cut
    // from 4000 to 3276, and 0.7 gives 2, as 1.4 would be below the smallest size.
    TextBlock size0 = block(QStringLiteral("a"), 72, 72, 10, 12, 0);
    TextBlock size2000 = block(QStringLiteral("b"), 72, 72, 10, 12, 2000);
    TextBlock size07 = block(QStringLiteral("c"), 72, 72, 10, 12, 0.7);

    // Word keeps a section's properties in its last paragraph, except for the last section, whose
    // properties close the body. Pages one and two thus carry theirs in their own paragraph, with
    // widths of 600 * 20 = 12000 and 700 * 20 = 14000, and the second is landscape because it is
    // wider than high.
    Page first = page({600, 800}, {block(QStringLiteral("page one"), 72, 72, 200, 12)});
    Page second = page({700, 500}, {block(QStringLiteral("page two"), 72, 72, 200, 12)});
    Page third = page({612, 792}, {block(QStringLiteral("page three"), 72, 72, 200, 12)});

    // In "picture scaled" a picture 600 points wide is shrunk to 6629400 / 12700 = 522 points, a
    // factor of 0.87 that also takes its height from 100 to 87; an empty rectangle becomes 1 by 1
    // point. An empty page still needs a paragraph, and pages with sizes of 0 or -1 are written as
    // 612 by 792. A line feed inside a row of blocks turns into a space, as a break would tear the
    // row apart.
    const QList<Case> cases {
        {"example", {example}, false,
         {{"//w:pgSz/@w:w", "12240"}, {"//w:pgSz/@w:h", "15840"}, {"count(//w:pgSz/@w:orient)", "0"},
          {"//w:pgMar/@w:top", "1400"}, {"//w:pgMar/@w:right", "1420"}, {"//w:pgMar/@w:bottom", "1440"},
          {"//w:pgMar/@w:left", "1420"}, {"//w:pgMar/@w:header", "0"},
          {"//w:p/w:pPr/w:spacing/@w:before", "40"}, {"//w:p/w:pPr/w:spacing/@w:line", "280"},
          {"//w:p/w:pPr/w:spacing/@w:lineRule", "atLeast"},
          {"//w:p/w:pPr/w:ind/@w:left", "20"}, {"//w:p/w:pPr/w:ind/@w:right", "0"},
          {"//w:p/w:pPr/w:jc/@w:val", "left"}, {"//w:r[1]/w:rPr/w:sz/@w:val", "24"},
          {"//w:r[1]/w:rPr/w:szCs/@w:val", "24"}, {"count(//w:br)", "2"}, {"//w:r[3]/w:t", "two"},
          {"//w:sectPr/w:type/@w:val", "nextPage"}},
         1},
        {"empty page", {page({612, 792})}, false,
         {{"count(//w:body/w:p)", "1"}, {"count(//w:body/w:p/w:pPr/*)", "0"}, {"//w:pgMar/@w:top", "1440"},
          {"//w:pgMar/@w:left", "1440"}, {"//w:pgMar/@w:bottom", "1440"}, {"//w:pgSz/@w:w", "12240"}},
         0},
        {"landscape page", {page({792, 612})}, false,
         {{"//w:pgSz/@w:w", "15840"}, {"//w:pgSz/@w:h", "12240"}, {"//w:pgSz/@w:orient", "landscape"}}},
        {"page without a size", {page({-1, -1}), page({0, 0})}, false,
         {{"count(//w:pgSz[@w:w='12240' and @w:h='15840'])", "2"}, {"count(//w:pgMar[@w:top='1440'])", "2"}}},
        {"invisible text", {scan}, true,
         {{"count(//wp:anchor)", "0"}, {"count(//wp:inline)", "1"}, {"//wp:inline/wp:docPr/@id", "1"}}},
        {"behind text", {drawn}, true, {{"count(//wp:anchor)", "1"}, {"count(//wp:inline)", "0"},
                                        {"//wp:anchor/@behindDoc", "1"}, {"//wp:anchor/wp:extent/@cx", "7772400"},
                                        {"//wp:anchor/wp:extent/@cy", "10058400"}}},
        {"behind text over white", {white}, true, {{"count(//wp:anchor)", "0"}, {"count(//wp:inline)", "1"}}},
        {"two blocks on one line", {page({612, 792}, twoOnALine)}, false,
         {{"count(//w:body/w:p)", "1"}, {"//w:tabs/w:tab/@w:val", "right"}, {"//w:tabs/w:tab/@w:pos", "9380"},
          {"count(//w:r/w:tab)", "1"}, {"//w:r[1]/w:t", "Total"}, {"//w:r[3]/w:t", "42.00"},
          {"//w:ind/@w:right", "0"}},
         2},
        {"overlapping blocks", {page({612, 792}, overlapping)}, false, {{"count(//w:body/w:p)", "2"}, {"count(//w:tabs)", "0"}}, 2},
        {"spacing cap", {tall}, false, {{"//w:body/w:p[2]/w:pPr/w:spacing/@w:before", "31680"}}},
        {"indent cap", {indent}, false,
         {{"//w:pgMar/@w:right", "420"}, {"//w:body/w:p[2]/w:pPr/w:ind/@w:left", "9680"}}},
        {"picture scaled", {page({612, 792}, {}, {picture(QRectF(72, 100, 600, 100)), picture(QRectF(72, 300, 0, 0))})}, false,
         {{"//w:body/w:p[1]//wp:extent/@cx", "6629400"}, {"//w:body/w:p[1]//wp:extent/@cy", "1104900"},
          {"//w:body/w:p[1]//a:ext/@cx", "6629400"},
          {"//w:body/w:p[2]//wp:extent/@cx", "12700"}, {"//w:body/w:p[2]//wp:extent/@cy", "12700"},
          {"//w:body/w:p[2]//pic:cNvPr/@name", "image2.png"}, {"//w:body/w:p[2]//a:blip/@r:embed", "rIdImg2"}}},
        {"font size 0", {page({612, 792}, {size0})}, false, {{"//w:rPr/w:sz/@w:val", "22"}}},
        // So large that it can't flow: a frame.
        {"font size 2000", {page({612, 792}, {size2000})}, false, {{"//w:rPr/w:sz/@w:val", "3276"}, {"count(//w:framePr)", "1"}}, 1, 1},
        {"font size 0.7", {page({612, 792}, {size07})}, false, {{"//w:rPr/w:sz/@w:val", "2"}}},
        {"special characters", {page({612, 792}, {block(QString::fromUtf16(u"a\u00A0b\u200Ec\u200Fd\uFEFFe\uFFFEf"), 72, 72, 100, 12)})},
         false, {{"//w:t", "a bcdef"}}},
        {"line feed in a row member", {page({612, 792}, {block(QStringLiteral("x\ny"), 72, 100, 100, 12),
                                                         block(QStringLiteral("z"), 300, 100, 50, 12)})},
         false, {{"count(//w:br)", "0"}, {"//w:r[1]/w:t", "x y"}}},
        {"right to left", {page({612, 792}, {rtl, rtlRight, centred})}, false,
         {{"count(//w:pPr/w:bidi)", "3"}, {"count(//w:rPr/w:rtl)", "3"},
          {"//w:body/w:p[1]/w:pPr/w:ind/@w:right", "20"}, {"//w:body/w:p[1]/w:pPr/w:ind/@w:left", "1216"},
          {"//w:body/w:p[1]/w:pPr/w:jc/@w:val", "right"}, {"//w:body/w:p[2]/w:pPr/w:jc/@w:val", "left"},
          {"//w:body/w:p[3]/w:pPr/w:jc/@w:val", "center"}}},
        {"exact layout", {exact}, false,
         {{"count(//w:framePr)", "2"}, {"count(//w:body/w:p)", "3"}, {"//w:body/w:p[3]/w:pPr/w:spacing/@w:line", "20"},
          {"//w:body/w:p[3]/w:pPr/w:spacing/@w:lineRule", "exact"}, {"count(//w:body/w:p[3]/w:r)", "0"},
          {"//w:body/w:p[1]/w:pPr/w:framePr/@w:x", "1440"}, {"//w:body/w:p[1]/w:pPr/w:framePr/@w:hAnchor", "page"},
          {"//w:body/w:p[1]/w:pPr/w:framePr/@w:w", "6240"}},
         2, 1},
        {"three pages", {first, second, third}, false,
         {{"count(//w:sectPr)", "3"}, {"count(//w:body/w:sectPr)", "1"},
          {"//w:p[w:r/w:t='page one']/w:pPr/w:sectPr/w:pgSz/@w:w", "12000"},
          {"//w:p[w:r/w:t='page two']/w:pPr/w:sectPr/w:pgSz/@w:w", "14000"},
          {"//w:p[w:r/w:t='page two']/w:pPr/w:sectPr/w:pgSz/@w:orient", "landscape"},
          {"//w:body/w:sectPr/w:pgSz/@w:w", "12240"}, {"name(//w:body/*[last()])", "w:sectPr"}},
         3},
    };

    QTemporaryDir dir;
    for (const Case& c : cases) {
        // The rows share one directory, so their names must differ, also after the blanks are
        // replaced.
        const Written w = write(dir, QString::fromLatin1(c.name).replace(u' ', u'-'), c.pages, c.behind);
        for (const auto& [expression, value] : c.expect) {
            EXPECT_EQ(xpath(w.document, expression), value) << c.name << ": " << expression.toStdString();
        }
        if (c.paragraphs >= 0) {
            EXPECT_EQ(w.paragraphs, c.paragraphs) << c.name;
        }
        EXPECT_EQ(w.exactPages, c.exactPages) << c.name;
    }
}

// A block drawn a billion points off the page is left out: it doesn't show in the PDF, and its
// twips would not fit the element. So is one the engine couldn't place (a null rectangle).
TEST(DocxLayout, BlocksAndPicturesOffThePageAreLeftOut)
{
    QTemporaryDir dir;
    // The positions fail in different ways: too far right, too far up, not a number, and no size
    // at all. NaN is the tricky one, since every ordering comparison with it is false and a check
    // that asks only "is it outside?" would let it through.
    const Page p = page({612, 792},
                        {block(QStringLiteral("visible"), 72, 72, 200, 12), block(QStringLiteral("far away"), 1e9, 72, 200, 12),
                         block(QStringLiteral("not a number"), std::nan(""), 72, 200, 12),
                         block(QStringLiteral("above"), 72, -1e12, 200, 12),
                         block(QStringLiteral("nowhere"), 0, 0, 0, 0)},
                        {picture(QRectF(1e9, 1e9, 100, 100))});
    const Written w = write(dir, QStringLiteral("off"), {p});
    EXPECT_EQ(countOf(w.document, QStringLiteral("//w:body/w:p")), QStringLiteral("1"));
    EXPECT_EQ(xpath(w.document, QStringLiteral("//w:t")), QStringLiteral("visible"));
    EXPECT_EQ(countOf(w.document, QStringLiteral("//w:drawing")), QStringLiteral("0"));
    // Seven is the count of a package without media, so the picture's data must not be packed
    // either.
    EXPECT_EQ(w.entries.size(), 7);
    EXPECT_EQ(w.paragraphs, 1);
}

TEST(DocxPackage, NoPageGivesTheSevenEntries)
{
    QTemporaryDir dir;
    const Written w = write(dir, QStringLiteral("none"), {});
    QStringList names;
    for (const PackageCheck::Entry& e : w.entries) {
        names.append(e.name);
        // Method 8 is deflate in the zip format.
        EXPECT_EQ(e.method, 8) << e.name.toStdString();
    }
    // The order is checked as well as the names; the content types come first.
    EXPECT_EQ(names, (QStringList {"[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
                                   "word/document.xml", "word/styles.xml", "word/_rels/document.xml.rels"}));
    // With no page there is not even a section at the end of the body.
    EXPECT_EQ(countOf(w.document, QStringLiteral("//w:body/*")), QStringLiteral("0"));
    for (const PackageCheck::Entry& e : w.entries) {
        const QString text = QString::fromUtf8(e.data);
        EXPECT_TRUE(text.startsWith(QLatin1String(kXmlDeclaration))) << e.name.toStdString();
        if (e.name == QLatin1String("word/_rels/document.xml.rels")) {
            // The trailing blank keeps the enclosing Relationships element out of the count.
            EXPECT_EQ(text.count(QLatin1String("<Relationship ")), 1);
            EXPECT_TRUE(text.contains(QLatin1String("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"")));
        }
    }
}

TEST(DocxPackage, PictureNumbersRunAcrossPagesAndAreNeverReused)
{
    // Page 1: a picture written by a flow that is then dropped for exact frames (number 1 used
    // up), the frames' background (number 2). Page 2: its picture is the third.
    Page overflowing = page({612, 792}, {block(QStringLiteral("long"), 72, 72, 300, 40, 12, 80, 14)},
                            {picture(QRectF(72, 400, 100, 80))});
    overflowing.background = background(false);
    const Page second = page({612, 792}, {block(QStringLiteral("text"), 72, 72, 100, 12)}, {picture(QRectF(72, 200, 100, 80), "jpeg")});

    QTemporaryDir dir;
    const Written w = write(dir, QStringLiteral("numbers"), {overflowing, second});
    QStringList media;
    for (const PackageCheck::Entry& e : w.entries) {
        if (e.name.startsWith(QLatin1String("word/media/")))
            media.append(e.name);
    }
    // The dropped flow's image1.png stays in the package, as an entry already written isn't taken
    // back. The third picture was given as "jpg" and is stored as "jpeg".
    EXPECT_EQ(media, (QStringList {"word/media/image1.png", "word/media/image2.png", "word/media/image3.jpeg"}));
    EXPECT_EQ(xpath(w.document, QStringLiteral("//wp:inline/wp:docPr/@id")), QStringLiteral("3"));
    EXPECT_EQ(xpath(w.document, QStringLiteral("//wp:inline/wp:docPr/@name")), QStringLiteral("Picture 3"));
    EXPECT_EQ(xpath(w.document, QStringLiteral("//wp:inline//a:blip/@r:embed")), QStringLiteral("rIdImg3"));
    // The 2 is the picture's number, not the page's: this background belongs to page 1.
    EXPECT_EQ(xpath(w.document, QStringLiteral("//wp:anchor/wp:docPr/@name")), QStringLiteral("Page 2"));
    EXPECT_EQ(w.pictures, 2);  // the background and the second page's picture
    EXPECT_EQ(w.exactPages, 1);

    // A failed write uses its number up too.
    DocxWriter unopened(false);
    const DocxWriter::PicturePart failed = unopened.writePicture(QByteArray("x"), QStringLiteral("png"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.number, 1);
    EXPECT_TRUE(unopened.relationships.isEmpty());
    EXPECT_EQ(unopened.writePicture(QByteArray("x"), QStringLiteral("png")).number, 2);
}

TEST(DocxPackage, JpegBackgroundsAreStoredAndPngOnesDeflated)
{
    QTemporaryDir dir;
    for (const bool photo : {true, false}) {
        Page p = page({612, 792}, {block(QStringLiteral("over the picture"), 72, 72, 200, 12)});
        p.background = background(photo);
        const QString name = photo ? QStringLiteral("photo") : QStringLiteral("drawing");
        const Written w = write(dir, name, {p}, true);
        const Witness::Run info = Witness::run(QStringLiteral("zipinfo"), {w.path});
        ASSERT_EQ(info.exitCode, 0) << info.output.toStdString();
        const QString entry = photo ? QStringLiteral("word/media/image1.jpeg") : QStringLiteral("word/media/image1.png");
        // Guards against a loop that passes because no line of the listing names the entry.
        bool found = false;
        for (const QString& line : info.output.split(u'\n')) {
            if (!line.endsWith(entry))
                continue;
            found = true;
            // zipinfo shows "stor" for stored and "defN" for normally deflated entries. JPEG data
            // is compressed already, so deflating it again would gain next to nothing.
            EXPECT_TRUE(line.contains(photo ? QLatin1String(" stor ") : QLatin1String(" defN "))) << line.toStdString();
        }
        EXPECT_TRUE(found) << info.output.toStdString();
        EXPECT_EQ(xpath(w.document, QStringLiteral("//wp:anchor/wp:extent/@cx")), QStringLiteral("7772400"));
        EXPECT_EQ(xpath(w.document, QStringLiteral("//wp:anchor/wp:extent/@cy")), QStringLiteral("10058400"));
    }
}

// Typeset text hands over ligatures as single characters (U+FB00 to U+FB06); the document gets
// their letters, so that search and spelling see words.
TEST(DocxPackage, LigaturesAreWrittenAsTheirLetters)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = QStringLiteral("The \uFB01rst \uFB02oor o\uFB03ce, a\uFB00ord, ba\uFB04e, \uFB06ep, \uFB05op");
    const Written out = write(dir, QStringLiteral("ligatures"), {page(QSizeF(612, 792), {block(text, 72, 72, 400, 14)})});
    QFile file(out.document);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString document = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(document.contains(QStringLiteral("The first floor office, afford, baffle, step, stop"))) << document.toStdString();
    for (char16_t c = 0xFB00; c <= 0xFB06; ++c)
        EXPECT_FALSE(document.contains(QChar(c))) << int(c);
}

TEST(DocxPackage, RunPropertiesDefaultToBlackAndElevenPoints)
{
    DocxWriter writer(false);
    // Size 0 and the invalid colour below stand for values the engine couldn't supply.
    TextBlock b = block(QStringLiteral("x"), 0, 0, 10, 10, 0);
    b.color = QColor();
    // Bold and italic are expected although the test sets them nowhere but in this name.
    b.fontName = QStringLiteral("ABCDEF+Helvetica-BoldOblique");
    int halfPoints = 0;
    const QString rPr = writer.runProperties(b, &halfPoints);
    EXPECT_EQ(halfPoints, 22);
    // The elements are compared as one string because the schema fixes their order within w:rPr;
    // for the same reason w:rtl must come last below.
    EXPECT_TRUE(rPr.contains(QLatin1String("<w:color w:val=\"000000\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>")))
        << rPr.toStdString();
    EXPECT_TRUE(rPr.contains(QLatin1String("<w:b/><w:bCs/><w:i/><w:iCs/>"))) << rPr.toStdString();
    EXPECT_FALSE(rPr.contains(QLatin1String("<w:rtl/>")));
    b.rtl = true;
    EXPECT_TRUE(writer.runProperties(b).endsWith(QLatin1String("<w:rtl/></w:rPr>")));
}

TEST(DocxPackage, LineHeightsMeasureEachFontOnce)
{
    QHash<QString, double> cache;
    int measured = 0;
    // The fake returns the height at size 100 and counts its calls. "Loose" gives 150 / 100 * 10 =
    // 15, while "Tight" would give 10 and is raised to the minimum of 1.17 times the size, 11.7.
    const auto measure = [&measured](const QString& family, bool, bool) {
        ++measured;
        return family == QLatin1String("Tight") ? 100.0 : 150.0;
    };
    EXPECT_DOUBLE_EQ(DocxWriter::lineHeightFrom(QStringLiteral("Tight"), false, false, 10, cache, measure), 11.7);
    EXPECT_DOUBLE_EQ(DocxWriter::lineHeightFrom(QStringLiteral("Tight"), false, false, 20, cache, measure), 23.4);
    // The second size made no new call: the cache holds a value that doesn't depend on the size.
    EXPECT_EQ(measured, 1);
    EXPECT_DOUBLE_EQ(DocxWriter::lineHeightFrom(QStringLiteral("Loose"), true, false, 10, cache, measure), 15);
    EXPECT_DOUBLE_EQ(DocxWriter::lineHeightFrom(QStringLiteral("Loose"), false, true, 10, cache, measure), 15);
    // Bold and italic are measured apart, one call for each, and the two digits in the key tell
    // them apart: "10" is bold, "01" italic.
    EXPECT_EQ(measured, 3);
    EXPECT_TRUE(cache.contains(QStringLiteral("Loose|10")));
    EXPECT_TRUE(cache.contains(QStringLiteral("Loose|01")));
    // The real fonts: never below 1.17 times the size.
    EXPECT_GE(DocxWriter::lineHeightFor(QStringLiteral("Arial"), false, false, 10), 11.7);
}

} // namespace
