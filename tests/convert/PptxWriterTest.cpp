/*
 * Writes small decks through the real export writer, reads the closed package back with
 * PackageCheck and compares pieces of its XML. Tests build pages from the helpers, pass them to
 * write() and look only at the Deck it returns, since the file is gone by then. Expected positions
 * are in EMU, 12700 to the point and 914400 to the inch, and are worked out from the page sizes.
 * Most checks match exact strings, so a change of attribute order in the writer breaks them even
 * when the XML means the same.
 */
#include "OfficeExport.h"
#include "PackageCheck.h"
#include "PptxWriter.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace OfficeExport;

namespace {

// The fixed colour and font matter to the checks: the colour has to come out as 336699, and
// Helvetica as the typeface Arial.
TextBlock textBlock(const QString& text, const QRectF& rect, double size = 12)
{
    TextBlock b;
    b.text = text;
    b.rect = rect;
    b.fontName = QStringLiteral("Helvetica");
    b.fontSize = size;
    b.color = QColor(0x33, 0x66, 0x99);
    return b;
}

// The filled rectangle keeps the image from counting as blank, so the page gets a picture.
QImage drawing()
{
    QImage image(200, 260, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(20, 20, 80, 60, QColor(40, 120, 60));
    return image;
}

// With drawn false the background stays a null image.
Page page(QSizeF size, QList<TextBlock> blocks = {}, bool drawn = true)
{
    Page p;
    p.size = size;
    p.blocks = blocks;
    if (drawn)
        p.background = drawing();
    return p;
}

// What remains of an export once its temporary file is deleted. The hash loses the package order,
// so order keeps the entry names as they were stored.
struct Deck {
    QHash<QString, QString> parts;
    QStringList order;
    bool finished = false;
    QString failure;
    int pictures = 0;
    int paragraphs = 0;
};

// A failed finish() does not stop the helper, so a test can look at both the flag and the failure
// text. The parts are copied out before dir goes out of scope and removes the file.
Deck write(const QList<Page>& pages)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deck.pptx"));
    Options options;
    options.kind = 2;
    const auto writer = Writer::create(options);
    EXPECT_TRUE(writer && writer->open(path, QStringLiteral("Deck")));
    for (const Page& p : pages)
        EXPECT_TRUE(writer->addPage(p));
    Deck deck;
    deck.finished = writer->finish();
    deck.failure = writer->failureText();
    deck.pictures = writer->pictures;
    deck.paragraphs = writer->paragraphs;
    // The package has to be closed before it is read back through its path.
    writer->zip.close();
    for (const PackageCheck::Entry& e : PackageCheck::readZip(path)) {
        deck.parts.insert(e.name, QString::fromUtf8(e.data));
        deck.order.append(e.name);
    }
    return deck;
}

// The pattern needs one capturing group, and only that group is returned for each match. A group
// that matches nothing gives an empty string in the list, which the paragraph checks use to see
// blank lines.
QStringList all(const QString& pattern, const QString& text)
{
    QStringList out;
    const QRegularExpression re(pattern);
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.append(it.next().captured(1));
    return out;
}

// The slide takes the first page's size, within limits, and the page picture is fitted into it.
TEST(PptxWriter, SlideSizeComesFromTheFirstPage)
{
    struct Case {
        QSizeF size;
        QString cx;
        QString cy;
        QString offset;    // the page picture's a:off
        QString extent;    // its a:ext
    };
    // 612 x 792 points times 12700 gives 7772400 x 10058400. For 50 x 40 points, one inch over 50
    // points is a scale of 1.44 and over 40 points 1.8; the smaller one fits, so the height is 40
    // * 12700 * 1.44 = 731520 and the offset (914400 - 731520) / 2 = 91440.
    const QList<Case> cases {
        {{612, 792}, "7772400", "10058400", "x=\"0\" y=\"0\"", "cx=\"7772400\" cy=\"10058400\""},
        // Under an inch each way: one inch, the page scaled up by 1.44 and centred vertically.
        {{50, 40}, "914400", "914400", "x=\"0\" y=\"91440\"", "cx=\"914400\" cy=\"731520\""},
        // No size, or a size of zero: a Letter page.
        {{-1, -1}, "7772400", "10058400", "x=\"0\" y=\"0\"", "cx=\"7772400\" cy=\"10058400\""},
        {{0, 0}, "7772400", "10058400", "x=\"0\" y=\"0\"", "cx=\"7772400\" cy=\"10058400\""},
        // Beyond 56 inches: held at 56 inches.
        {{5000, 300}, "51206400", "3810000", "", ""},
    };
    for (const Case& c : cases) {
        const Deck deck = write({page(c.size)});
        ASSERT_TRUE(deck.finished) << deck.failure.toStdString();
        const QString presentation = deck.parts.value(QStringLiteral("ppt/presentation.xml"));
        EXPECT_TRUE(presentation.contains(QStringLiteral("<p:sldSz cx=\"%1\" cy=\"%2\"/>").arg(c.cx, c.cy)))
            << presentation.toStdString();
        const QString slide = deck.parts.value(QStringLiteral("ppt/slides/slide1.xml"));
        // The case held at 56 inches leaves its offset empty and checks the slide size alone.
        if (!c.offset.isEmpty()) {
            EXPECT_TRUE(slide.contains(QStringLiteral("<a:off ") + c.offset + QStringLiteral("/><a:ext ") + c.extent))
                << slide.toStdString();
        }
    }
}

// The slide size is shared by the whole deck, so a landscape page after a portrait one has to
// shrink to fit.
TEST(PptxWriter, LaterPagesAreScaledAndCentredOnTheFirstSlide)
{
    const Deck deck = write({page({612, 792}),
                             page({792, 612}, {textBlock(QStringLiteral("wide"), QRectF(100, 100, 200, 20))})});
    ASSERT_TRUE(deck.finished);
    const QString slide = deck.parts.value(QStringLiteral("ppt/slides/slide2.xml"));
    // The width decides: 612 / 792 is about 0.7727. The scaled page fills the slide's width, so x
    // is 0, and its height of 6005945 leaves 2026227 above it.
    const double scale = std::min(10058400.0 / 7772400.0, 7772400.0 / 10058400.0);
    const double offsetY = (10058400.0 - 7772400.0 * scale) / 2;
    const qint64 height = std::llround(7772400.0 * scale);
    EXPECT_TRUE(slide.contains(QStringLiteral("<a:off x=\"0\" y=\"%1\"/><a:ext cx=\"7772400\" cy=\"%2\"/>")
                                   .arg(std::llround(offsetY))
                                   .arg(height)))
        << slide.toStdString();
    // The text box: pad max(6, 8) points; origin and extent through the same mapping.
    const qint64 x = std::llround(100 * 12700 * scale);
    const qint64 y = std::llround(100 * 12700 * scale + offsetY);
    // The pad only widens a left-aligned box: 200 + 8 points, with the origin still at 100.
    // Scaled, that is x 981364, y 3007591, width 2041236 and height 196273.
    EXPECT_TRUE(slide.contains(QStringLiteral("<a:off x=\"%1\" y=\"%2\"/><a:ext cx=\"%3\" cy=\"%4\"/>")
                                   .arg(x)
                                   .arg(y)
                                   .arg(std::llround(208 * 12700 * scale))
                                   .arg(std::llround(20 * 12700 * scale))))
        << slide.toStdString();
    // sz counts hundredths of a point, so 12 points become 927 after scaling.
    EXPECT_TRUE(slide.contains(QStringLiteral("sz=\"%1\"").arg(std::llround(scale * 1200)))) << slide.toStdString();
}

// A background of one near-white colour has to be treated like none at all: no media entry, no
// relationship and no picture shape.
TEST(PptxWriter, BlankBackgroundGivesNoPicture)
{
    Page p = page({612, 792}, {textBlock(QStringLiteral("alone"), QRectF(72, 72, 100, 14))}, false);
    // Replaces the null image with a real one, so it is the colour that is tested and not a
    // missing background.
    p.background = QImage(100, 100, QImage::Format_RGB32);
    p.background.fill(QColor(252, 252, 252));
    const Deck deck = write({p});
    ASSERT_TRUE(deck.finished);
    EXPECT_FALSE(std::any_of(deck.order.cbegin(), deck.order.cend(), [](const QString& n) { return n.startsWith(QLatin1String("ppt/media/")); }));
    EXPECT_FALSE(deck.parts.value(QStringLiteral("ppt/slides/_rels/slide1.xml.rels")).contains(QLatin1String("rId2")));
    const QString slide = deck.parts.value(QStringLiteral("ppt/slides/slide1.xml"));
    EXPECT_FALSE(slide.contains(QLatin1String("<p:pic>")));
    // Shape ids run on without a gap, so the text takes id 2 when there is no picture.
    EXPECT_EQ(all(QStringLiteral("<p:cNvPr id=\"(\\d+)\""), slide), (QStringList {"1", "2"}));
    EXPECT_EQ(deck.pictures, 0);

    // With a picture, the picture is shape 2 and the text starts at 3.
    const Deck drawn = write({page({612, 792}, {textBlock(QStringLiteral("over"), QRectF(72, 72, 100, 14))})});
    const QString withPicture = drawn.parts.value(QStringLiteral("ppt/slides/slide1.xml"));
    EXPECT_EQ(all(QStringLiteral("<p:cNvPr id=\"(\\d+)\""), withPicture), (QStringList {"1", "2", "3"}));
    EXPECT_TRUE(withPicture.contains(QLatin1String("<p:cNvPr id=\"2\" name=\"Page 1\"/>")));
    EXPECT_TRUE(drawn.parts.value(QStringLiteral("ppt/slides/_rels/slide1.xml.rels"))
                    .contains(QLatin1String("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                                            "Target=\"../media/image1.png\"")));
    // The picture is stored ahead of the slide that refers to it.
    EXPECT_EQ(drawn.order.first(), QStringLiteral("ppt/media/image1.png"));
    EXPECT_EQ(drawn.pictures, 1);
}

// Seven blocks go in and five boxes come out: the one with only blanks and the one far off the
// page are dropped. The boxes keep the order of the blocks, which the indexes below rely on.
TEST(PptxWriter, TextBoxesFollowTheBlocks)
{
    TextBlock unsized = textBlock(QStringLiteral("no size"), QRectF(100, 100, 200, 20), 0);
    TextBlock lines = textBlock(QStringLiteral("one\ntwo\nthree"), QRectF(100, 200, 200, 42));
    lines.lineCount = 3;
    // 14 points between lines should come out as 1400, in hundredths of a point.
    lines.lineSpacing = 14;
    TextBlock gap = textBlock(QStringLiteral("above\n\nbelow"), QRectF(100, 300, 200, 42));
    TextBlock spaces = textBlock(QStringLiteral("   \n "), QRectF(100, 400, 200, 20));
    TextBlock invisible = textBlock(QStringLiteral("scanned"), QRectF(100, 500, 200, 20));
    // In PDF, render mode 3 is text that is neither filled nor stroked, as in the text layer of a
    // scan. It has to stay in the slide, but fully transparent.
    invisible.renderMode = 3;
    // The leading right-to-left mark should vanish and the no-break space become a plain one.
    TextBlock rightToLeft = textBlock(QString::fromUtf16(u"\u200Fשלום\u00A0עולם"), QRectF(300, 600, 100, 20));
    rightToLeft.rtl = true;
    rightToLeft.align = 2;
    // 1e9 points would be 1.27e13 EMU, far beyond 32 bits.
    TextBlock far = textBlock(QStringLiteral("far away"), QRectF(1e9, 100, 100, 20));

    const Deck deck = write({page({612, 792}, {unsized, lines, gap, spaces, invisible, rightToLeft, far}, false)});
    ASSERT_TRUE(deck.finished);
    // The writer counts text boxes here, not a:p elements, of which these five boxes hold nine.
    EXPECT_EQ(deck.paragraphs, 5);
    const QString slide = deck.parts.value(QStringLiteral("ppt/slides/slide1.xml"));
    // The piece before the first p:sp is dropped, so boxes[0] is the first text box. The size is
    // asserted because the checks below index into the list.
    const QStringList boxes = slide.split(QStringLiteral("<p:sp>")).mid(1);
    ASSERT_EQ(boxes.size(), 5) << slide.toStdString();

    // Size 0: 11 points for the size, but the pad from 0 — 0.04 of the width.
    EXPECT_TRUE(boxes[0].contains(QLatin1String("sz=\"1100\""))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("<a:ext cx=\"%1\" cy=\"254000\"/>").arg(std::llround(208 * 12700.0))));
    EXPECT_TRUE(boxes[0].contains(QLatin1String("<p:cNvPr id=\"2\" name=\"Text 2\"/>")));
    // This block sets no line count or spacing, so the line height is left to the reader of the
    // file.
    EXPECT_FALSE(boxes[0].contains(QLatin1String("a:lnSpc")));

    EXPECT_EQ(boxes[1].count(QLatin1String("<a:p>")), 3);
    EXPECT_EQ(boxes[1].count(QLatin1String("<a:lnSpc><a:spcPts val=\"1400\"/></a:lnSpc>")), 3);
    EXPECT_EQ(all(QStringLiteral("<a:t>([^<]*)</a:t>"), boxes[1]), (QStringList {"one", "two", "three"}));

    // The blank line keeps a paragraph of its own, with empty text, so the gap stays visible.
    EXPECT_EQ(all(QStringLiteral("<a:t>([^<]*)</a:t>"), boxes[2]), (QStringList {"above", "", "below"}));

    EXPECT_TRUE(boxes[3].contains(QLatin1String("<a:srgbClr val=\"336699\"><a:alpha val=\"0\"/></a:srgbClr>")));

    EXPECT_TRUE(boxes[4].contains(QLatin1String("<a:pPr algn=\"r\" rtl=\"1\"/>"))) << boxes[4].toStdString();
    EXPECT_EQ(all(QStringLiteral("<a:t>([^<]*)</a:t>"), boxes[4]), (QStringList {QString::fromUtf16(u"שלום עולם")}));
    // Right-aligned: moved left by the whole pad, max(6, 4) points.
    EXPECT_TRUE(boxes[4].contains(QStringLiteral("<a:off x=\"%1\" y=\"%2\"/>").arg(std::llround(294 * 12700.0)).arg(600 * 12700)));
    // The whole run is compared, which also shows that visible text carries no alpha. The cs
    // typeface is the one used for complex scripts such as Hebrew.
    EXPECT_TRUE(boxes[4].contains(QLatin1String("<a:rPr lang=\"en-US\" sz=\"1200\" b=\"0\" i=\"0\" dirty=\"0\">"
                                                "<a:solidFill><a:srgbClr val=\"336699\"/></a:solidFill>"
                                                "<a:latin typeface=\"Arial\"/><a:cs typeface=\"Arial\"/></a:rPr>")))
        << boxes[4].toStdString();
    EXPECT_FALSE(slide.contains(QLatin1String("far away")));
}

// Opening the writer works without pages; it is finish() that refuses.
TEST(PptxWriter, ZeroPagesFail)
{
    const Deck deck = write({});
    EXPECT_FALSE(deck.finished);
    EXPECT_EQ(deck.failure, QStringLiteral("There were no pages to export."));
}

// The middle page has no picture, to show how the numbering copes with a gap.
TEST(PptxWriter, PresentationPartsListEverySlide)
{
    const Deck deck = write({page({612, 792}), page({612, 792}, {}, false), page({612, 792})});
    ASSERT_TRUE(deck.finished) << deck.failure.toStdString();
    // Pictures are numbered by page, not counted, so the third page has image3 and there is no
    // image2. The parts that list the slides come after all of them, once their number is known.
    EXPECT_EQ(deck.order,
              (QStringList {"ppt/media/image1.png", "ppt/slides/slide1.xml", "ppt/slides/_rels/slide1.xml.rels",
                            "ppt/slides/slide2.xml", "ppt/slides/_rels/slide2.xml.rels", "ppt/media/image3.png",
                            "ppt/slides/slide3.xml", "ppt/slides/_rels/slide3.xml.rels", "[Content_Types].xml",
                            "_rels/.rels", "docProps/core.xml", "docProps/app.xml", "ppt/presentation.xml",
                            "ppt/_rels/presentation.xml.rels", "ppt/slideMasters/slideMaster1.xml",
                            "ppt/slideMasters/_rels/slideMaster1.xml.rels", "ppt/slideLayouts/slideLayout1.xml",
                            "ppt/slideLayouts/_rels/slideLayout1.xml.rels", "ppt/theme/theme1.xml"}));
    const QString presentation = deck.parts.value(QStringLiteral("ppt/presentation.xml"));
    // 256 is the lowest slide id the format allows.
    EXPECT_EQ(all(QStringLiteral("<p:sldId id=\"(\\d+)\""), presentation), (QStringList {"256", "257", "258"}));
    EXPECT_EQ(all(QStringLiteral("<p:sldId id=\"\\d+\" r:id=\"(\\w+)\""), presentation), (QStringList {"rIdS1", "rIdS2", "rIdS3"}));
    const QString rels = deck.parts.value(QStringLiteral("ppt/_rels/presentation.xml.rels"));
    EXPECT_EQ(all(QStringLiteral("Id=\"(rIdS\\d)\"[^>]*Target=\"slides/slide\\d.xml\""), rels),
              (QStringList {"rIdS1", "rIdS2", "rIdS3"}));
    const QString types = deck.parts.value(QStringLiteral("[Content_Types].xml"));
    // The pattern takes in everything under /ppt/, so this also shows that pictures get no
    // override of their own.
    EXPECT_EQ(all(QStringLiteral("PartName=\"(/ppt/[^\"]*)\""), types),
              (QStringList {"/ppt/presentation.xml", "/ppt/slideMasters/slideMaster1.xml", "/ppt/slideLayouts/slideLayout1.xml",
                            "/ppt/theme/theme1.xml", "/ppt/slides/slide1.xml", "/ppt/slides/slide2.xml", "/ppt/slides/slide3.xml"}));
    EXPECT_TRUE(deck.parts.value(QStringLiteral("ppt/slideMasters/slideMaster1.xml"))
                    .contains(QLatin1String("<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
                                            "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" "
                                            "accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>")));
    EXPECT_TRUE(deck.parts.value(QStringLiteral("ppt/slideLayouts/slideLayout1.xml")).contains(QLatin1String("type=\"blank\" preserve=\"1\"")));
}

TEST(PptxWriter, ThemeColoursAreTheOfficeOnes)
{
    const Deck deck = write({page({612, 792})});
    const QString theme = deck.parts.value(QStringLiteral("ppt/theme/theme1.xml"));
    // The dot does not match a newline, so the scheme has to be on one line; otherwise the capture
    // is empty and the comparison fails.
    const QRegularExpression scheme(QStringLiteral("<a:clrScheme name=\"Office\">(.*)</a:clrScheme>"));
    const QString colours = scheme.match(theme).captured(1);
    EXPECT_EQ(colours,
              QStringLiteral("<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                             "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
                             "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>"
                             "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>"
                             "<a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3><a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4>"
                             "<a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5><a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6>"
                             "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink><a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink>"));
    EXPECT_TRUE(theme.startsWith(QLatin1String(kXmlDeclaration)));
    // The format asks for at least three line styles in a theme. Here they are all alike, 6350 EMU
    // or half a point wide.
    EXPECT_EQ(theme.count(QLatin1String("<a:ln w=\"6350\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>")), 3);
}

} // namespace
