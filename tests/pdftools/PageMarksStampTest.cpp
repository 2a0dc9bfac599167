/*
 * Stamps headers, Bates numbers, watermarks and backgrounds onto generated PDFs and checks the
 * outcome both in the content stream and through outside tools. The usual path is an options
 * helper, then stamped(), which applies the mark, writes the file and has qpdf check it, then
 * markContent, resourceKeys, pdftotext, pdffonts, pdfimages or a rendering to look at the result.
 * Header and footer positions are in points from the top left of the page as displayed, since the
 * marks flip the y axis. The last test expects refusals, so it calls PageMarks::apply directly and
 * looks at the error and the zeroed counters.
 */
#include "MarksSupport.h"
#include "PageMarks.h"
#include "PageMarks_p.h"
#include "QpdfTools_p.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace MarksSupport;
using namespace TestSupport;

namespace {

using PageMarks::Background;
using PageMarks::Bates;
using PageMarks::HeaderFooter;
using PageMarks::Watermark;

// Leaves the kind at its default, which the tests read back as Header. Slot 0 of h and f is the
// left box and slot 1 the centred one; callers fill further slots themselves.
PageMarks::Options header(const char* h0 = "", const char* f0 = "")
{
    PageMarks::Options o;
    o.h[0] = QString::fromUtf8(h0);
    o.f[0] = QString::fromUtf8(f0);
    return o;
}

// An empty page range means all pages. The box counts through the six header and footer places; 5
// is the footer's right one.
PageMarks::Options bates(qint64 start, const char* pages = "", int box = 5)
{
    PageMarks::Options o;
    o.kind = Bates;
    o.batesStart = start;
    o.pages = QString::fromUtf8(pages);
    o.batesBox = box;
    return o;
}

PageMarks::Options watermark(const QString& text, double opacity = 0.5)
{
    PageMarks::Options o;
    o.kind = Watermark;
    o.text = text;
    o.opacity = opacity;
    return o;
}

PageMarks::Options picture(PageMarks::Kind kind, const QString& path, double opacity = 0.5)
{
    PageMarks::Options o;
    o.kind = kind;
    o.useImage = true;
    o.imagePath = path;
    o.opacity = opacity;
    return o;
}

QByteArray pages(int count)
{
    return Fixture::build(Fixture::numberedPages(count));
}

// Pages without text of their own, so every font and word in the file is the mark's.
QByteArray blankPages(int count)
{
    Fixture::Doc doc;
    doc.pages.resize(count);
    const QByteArray built = Fixture::build(doc);
    QPDF pdf;
    // QPDF reads from this buffer without copying it, so built has to outlive pdf, including the
    // final write.
    pdf.processMemoryFile("blank", built.constData(), size_t(built.size()));
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
        page.getObjectHandle().replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    return QpdfTools::writeToBytes(pdf);
}

// Stamps, writes the result as `name` in `dir` and checks it with qpdf; the path, or empty on failure.
QString stamped(const QTemporaryDir& dir, const QByteArray& pdf, const PageMarks::Options& o,
                PageMarks::Result* out = nullptr, const QString& name = QStringLiteral("stamped.pdf"))
{
    const PageMarks::Result r = PageMarks::apply(pdf, QByteArray(), o, QStringLiteral("report.pdf"));
    // The result is handed over before the failure check, so a caller can read the error even when
    // no path comes back.
    if (out)
        *out = r;
    EXPECT_FALSE(r.pdf.isEmpty()) << r.error.toStdString();
    if (r.pdf.isEmpty())
        return QString();
    const QString path = dir.filePath(name);
    EXPECT_TRUE(writeFile(path, r.pdf));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    return path;
}

QString writePng(const QTemporaryDir& dir, const QString& name, const QImage& image)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// `pdfimages -list` rows: width, height and type ("image", "smask") of each picture.
QStringList imageRows(const QString& path)
{
    const Witness::Run r = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    QStringList rows;
    // The first two lines are headings. After collapsing the padding the columns are page, number,
    // type, width and height, so a finished row reads like 3000x1500 smask.
    for (const QString& line : r.output.split(QLatin1Char('\n')).mid(2)) {
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        if (f.size() > 4)
            rows.append(f[3] + QLatin1Char('x') + f[4] + QLatin1Char(' ') + f[2]);
    }
    return rows;
}

TEST(PageMarksStamp, LaysMarksOutOnThePage)
{
    const QByteArray one = pages(1);
    struct Case {
        const char* name;
        QByteArray pdf;
        PageMarks::Options options;
        QList<QByteArray> contains;
        QList<QByteArray> absent = {};
    };
    PageMarks::Options wide = watermark(QString(60, QLatin1Char('W')));
    wide.rotation = 0;
    wide.size = 100;
    // Text wider than the page is scaled to 95% of the page width. The Ws are measured at size
    // 100, and 0.95 * 612 = 581.4 points divided by that width is the factor expected in the
    // matrix.
    const double k = 0.95 * 612 / PageMarks::lineWidth(wide.text, QStringLiteral("Helvetica"), 100);
    PageMarks::Options small = watermark(QStringLiteral("W"));
    small.rotation = 0;
    // Without a media box the page is expected to fall back to a height of 792, which shows in the
    // flip matrix.
    Fixture::Doc boxless;
    boxless.pages.append(Fixture::Page());
    boxless.pages[0].mediaBox = false;
    // The footer baseline sits 38.2 points above the displayed bottom: 792 - 38.2 = 753.8 upright,
    // 612 - 38.2 = 573.8 after a quarter turn and 400 - 38.2 = 361.8 in the 300 × 400 box. A turn
    // of 45 counts as none, and a crop box with three numbers gives way to the media box. Footers
    // grow upwards in steps of 12, so with a, an empty line and b the last line stays at 753.8 and
    // a lands two steps higher at 729.8.
    const Case cases[] = {
        {"unrotated header and footer", one, header("a\nb", "x"),
         {"q\n/Artifact << /Type /Pagination /Subtype /Header >> BDC\n1 0 0 -1 0 792 cm\n0 0 0 rg\n",
          "BT /XQF_Helvetica 10 Tf 1 0 0 -1 72 43.5 Tm (a) Tj ET\n", "1 0 0 -1 72 55.5 Tm (b)",
          "1 0 0 -1 72 753.8 Tm (x)", "EMC\nQ\n"}},
        {"turned 90", withPageKey(one, 0, "/Rotate", "90"), header("", "x"),
         {"0 1 1 0 0 0 cm\n", "1 0 0 -1 72 573.8 Tm (x)"}},
        {"turned -90", withPageKey(one, 0, "/Rotate", "-90"), header("", "x"), {"0 -1 -1 0 612 792 cm\n"}},
        {"turned 180", withPageKey(one, 0, "/Rotate", "180"), header("", "x"), {"-1 0 0 1 612 0 cm\n"}},
        {"turned 45", withPageKey(one, 0, "/Rotate", "45"), header("", "x"), {"1 0 0 -1 0 792 cm\n"}},
        {"three-number crop box", withPageKey(withPageKey(one, 0, "/MediaBox", "[0 0 300 400]"), 0, "/CropBox", "[0 0 100]"),
         header("", "x"), {"1 0 0 -1 0 400 cm\n", "72 361.8 Tm (x)"}},
        {"crop box wins", withPageKey(one, 0, "/CropBox", "[10 20 210 320]"), header("", "x"), {"1 0 0 -1 10 320 cm\n"}},
        {"no box", Fixture::build(boxless), header("", "x"), {"1 0 0 -1 0 792 cm\n"}},
        {"blank box draws nothing", one, header("   ", "a\n\nb"),
         {"72 729.8 Tm (a)", "72 753.8 Tm (b)"}, {"Tm (   )"}},
        {"opaque watermark", one, watermark(QStringLiteral("W"), 0.999), {"0 0 0 rg\n"}, {" gs\n"}},
        {"faded watermark", one, watermark(QStringLiteral("W"), 0.5), {"/XQGS50 gs\n", "/Subtype /Watermark"}},
        {"wide watermark shrinks", one, wide,
         {PageMarks::numberText(k) + " 0 0 " + PageMarks::numberText(k) + " 306 396 cm\n"}},
        {"small watermark keeps its size", one, small, {"\n1 0 0 1 306 396 cm\n"}},
        {"empty watermark", one, watermark(QString()), {"306 396 cm\n/XQGS50 gs\n0 0 0 rg\nEMC"}},
        {"background colour", one, [] {
             PageMarks::Options o;
             o.kind = Background;
             o.opacity = 1;
             return o;
         }(),
         {"/Subtype /Background >> BDC\n1 0 0 -1 0 792 cm\n1 0.9804 0.902 rg\n0 0 612 792 re f\nEMC"}},
        {"Bates in the footer right", one, bates(42),
         {"/Subtype /BatesN", "Tm (000042) Tj"}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageMarks::Result r;
        const QString path = stamped(dir, c.pdf, c.options, &r);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(r.pages, 1);
        // Only Bates numbering moves the counter: one stamped page turns 42 into 43, while the
        // other kinds hand back batesStart unchanged.
        EXPECT_EQ(r.nextNumber, c.options.kind == Bates ? c.options.batesStart + 1 : c.options.batesStart);
        const QByteArray content = markContent(path, 0, PageMarks::kindName(c.options.kind));
        for (const QByteArray& piece : c.contains)
            EXPECT_TRUE(content.contains(piece)) << piece.toStdString() << "\nin\n" << content.toStdString();
        for (const QByteArray& piece : c.absent)
            EXPECT_FALSE(content.contains(piece)) << piece.toStdString();
    }
}

TEST(PageMarksStamp, NumbersPagesAndReplacesEarlierMarks)
{
    QTemporaryDir dir;
    PageMarks::Options o = header();
    o.h[1] = QStringLiteral("Page <<page>> of <<pages>>");
    PageMarks::Result r;
    // A first stamping on every page, then one on page 2 only.
    const QString all = stamped(dir, pages(3), o, &r, QStringLiteral("all.pdf"));
    EXPECT_EQ(r.pages, 3);
    o.pages = QStringLiteral("2");
    // Stamping again replaces the kind across the document: pages 1 and 3 lose their earlier
    // header although only page 2 gets a new one. The total still counts the whole document, not
    // the one stamped page.
    const QString second = stamped(dir, readFile(all), o, &r);
    EXPECT_EQ(r.pages, 1);
    EXPECT_TRUE(markContent(second, 0, QStringLiteral("Header")).isEmpty());
    EXPECT_TRUE(markContent(second, 1, QStringLiteral("Header")).contains("(Page 2 of 3)"));
    EXPECT_TRUE(markContent(second, 2, QStringLiteral("Header")).isEmpty());
    // With its header gone the page has its own stream alone again, without the q and Q wrappers.
    EXPECT_EQ(layouts(second).value(0).labels, QStringList{QStringLiteral("own")});
    // firstNumber shifts both figures: page 2 shows 5 + 1 = 6 and the total shows 5 + 3 - 1 = 7.
    o.firstNumber = 5;
    EXPECT_TRUE(markContent(stamped(dir, readFile(all), o), 1, QStringLiteral("Header")).contains("(Page 6 of 7)"));

    // Bates numbers on pages 2-4 of 5; the box is clamped into the six places.
    const QString numbered = stamped(dir, pages(5), bates(100, "2-4"), &r);
    EXPECT_EQ(r.pages, 3);
    EXPECT_EQ(r.nextNumber, 103);
    // The index counts from 0 while the range 2-4 counts from 1, so index 1 is page 2 and carries
    // 99 + 1 = 100, padded to 000100.
    for (int page = 1; page <= 3; ++page)
        EXPECT_TRUE(markContent(numbered, page, QStringLiteral("Bates")).contains(QByteArray("(000") + QByteArray::number(99 + page) + ")"));
    EXPECT_TRUE(markContent(numbered, 0, QStringLiteral("Bates")).isEmpty());
    const auto batesMark = [&](int box) {
        return markContent(stamped(dir, pages(1), bates(7, "", box)), 0, QStringLiteral("Bates"));
    };
    EXPECT_EQ(batesMark(9), batesMark(5));
    EXPECT_EQ(batesMark(-1), batesMark(0));
    EXPECT_NE(batesMark(5), batesMark(0));
}

TEST(PageMarksStamp, OutlinesLettersTheStandardFontsLack)
{
    QTemporaryDir dir;
    PageMarks::Options o = header("", "Σελίδα");
    o.h[2] = QStringLiteral("Plain");
    PageMarks::Result r;
    const QString path = stamped(dir, blankPages(10), o, &r);
    EXPECT_EQ(r.pages, 10);
    // The line is reported once even though ten pages carry it.
    EXPECT_EQ(r.outlined, QStringList{QStringLiteral("Σελίδα")});
    // pdffonts prints two heading lines, so three lines in all mean one font.
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {path}).output;
    // Only the plain header's font; the Greek line added none.
    EXPECT_EQ(fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 3) << fonts.toStdString();
    // The three no columns are embedded, subset and Unicode map: the standard font is named in the
    // file, not embedded.
    EXPECT_TRUE(fonts.contains(QRegularExpression(QStringLiteral("Helvetica\\s+Type 1\\s+WinAnsi\\s+no\\s+no\\s+no"))))
        << fonts.toStdString();
    for (int page = 0; page < 10; ++page)
        EXPECT_EQ(resourceKeys(path, page, QStringLiteral("/Font")), QStringList{QStringLiteral("/XQF_Helvetica")});
    const QByteArray content = markContent(path, 9, QStringLiteral("Header"));
    EXPECT_TRUE(content.contains(" c\n") && content.contains("f\n"));
    // The shapes are filled on the page: dark pixels near the footer's left margin.
    const QImage image = render(path, 1, 72).convertToFormat(QImage::Format_Grayscale8);
    int dark = 0;
    for (int y = 740; y < 760; ++y)
        for (int x = 70; x < 110; ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(dark, 20);
}

TEST(PageMarksStamp, StoresPicturesAndOpacity)
{
    QTemporaryDir dir;
    QImage big(4000, 2000, QImage::Format_RGB32);
    big.fill(Qt::darkBlue);
    QImage clear = big.convertToFormat(QImage::Format_ARGB32);
    // One transparent pixel is enough to need an alpha channel, which the PDF has to store as a
    // separate soft mask.
    clear.setPixel(0, 0, qRgba(0, 0, 0, 0));
    const QString opaquePng = writePng(dir, QStringLiteral("big.png"), big);
    const QString clearPng = writePng(dir, QStringLiteral("clear.png"), clear);

    PageMarks::Result r;
    const QString plain = stamped(dir, pages(2), picture(Watermark, opaquePng), &r, QStringLiteral("w.pdf"));
    // Both sides shrink by the same factor, 4000 × 2000 to 3000 × 1500. pdfimages prints a row for
    // each page using a picture, so two rows don't mean two stored copies.
    EXPECT_EQ(imageRows(plain), QStringList({QStringLiteral("3000x1500 image"), QStringLiteral("3000x1500 image")}));
    EXPECT_EQ(resourceKeys(plain, 0, QStringLiteral("/ExtGState")), QStringList{QStringLiteral("/XQGS50")});
    const QJsonObject json = qpdfJson(plain);
    bool foundState = false;
    // The second element of qpdf's array maps object names to objects. The page is recognised by
    // its resources, and this lookup needs them to stand directly in the page dictionary;
    // foundState makes the test fail if no object matches, rather than passing with nothing
    // checked.
    for (const QJsonValue v : json.value(QStringLiteral("qpdf")).toArray().at(1).toObject()) {
        const QJsonObject page = v.toObject().value(QStringLiteral("value")).toObject();
        const QJsonObject states = page.value(QStringLiteral("/Resources")).toObject().value(QStringLiteral("/ExtGState")).toObject();
        if (states.contains(QStringLiteral("/XQGS50"))) {
            const QJsonObject gs = states.value(QStringLiteral("/XQGS50")).toObject();
            EXPECT_EQ(gs.value(QStringLiteral("/ca")).toDouble(), 0.5);
            EXPECT_EQ(gs.value(QStringLiteral("/CA")).toDouble(), 0.5);
            foundState = true;
        }
    }
    EXPECT_TRUE(foundState);
    // At opacity 1 there is no graphics state to store, so transparency comes from the soft mask
    // alone.
    const QString masked = stamped(dir, pages(1), picture(Watermark, clearPng, 1), &r, QStringLiteral("m.pdf"));
    EXPECT_EQ(imageRows(masked), QStringList({QStringLiteral("3000x1500 image"), QStringLiteral("3000x1500 smask")}));
    EXPECT_TRUE(resourceKeys(masked, 0, QStringLiteral("/ExtGState")).isEmpty());

    // A watermark picture and a background picture on one page keep their own pictures.
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage green = red;
    green.fill(Qt::green);
    // A scale of 100 makes the picture as wide as the page, 612 points, so the centred square
    // reaches from y = 90 to 702.
    PageMarks::Options back = picture(Background, writePng(dir, QStringLiteral("green.png"), green), 1);
    back.scale = 100;
    PageMarks::Options front = picture(Watermark, writePng(dir, QStringLiteral("red.png"), red), 1);
    front.rotation = 0;
    front.scale = 10;
    // The background goes in first and the watermark is stamped on that result, so the second pass
    // has to keep the first kind's picture under its own name.
    const QString both = stamped(dir, readFile(stamped(dir, blankPages(1), back, nullptr, QStringLiteral("b.pdf"))), front);
    EXPECT_EQ(resourceKeys(both, 0, QStringLiteral("/XObject")), QStringList({"/XQImg", "/XQImgBg"}));
    const QImage image = render(both).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(306, 396), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(20, 100), qRgb(0, 255, 0)); // 612 × 612 in the middle of the page
    // Row 20 is above the square's top edge at 90, so the page stays white there.
    EXPECT_EQ(image.pixel(20, 20), qRgb(255, 255, 255));

    // A black picture at half opacity on white shows as mid grey.
    QImage black(10, 10, QImage::Format_RGB32);
    black.fill(Qt::black);
    PageMarks::Options grey = picture(Watermark, writePng(dir, QStringLiteral("black.png"), black), 0.5);
    grey.rotation = 0;
    const QImage half = render(stamped(dir, blankPages(1), grey, nullptr, QStringLiteral("grey.pdf")));
    // Half of black over white is 127.5; the tolerance covers rounding in the renderer.
    EXPECT_NEAR(qGray(half.pixel(306, 396)), 128, 3);
}

// The text is real text: pdftotext finds it, and a centred header sits at the middle of the page
// as displayed whatever the page's turn.
TEST(PageMarksStamp, TextReadsBackWhereItWasPlaced)
{
    QTemporaryDir dir;
    PageMarks::Options o = header("Left words", "Footer words");
    o.h[1] = QStringLiteral("Centred");
    o.font = QStringLiteral("Times-Bold");
    const QString text = stamped(dir, blankPages(1), o, nullptr, QStringLiteral("t.pdf"));
    const QString words = Witness::pdfToText(text);
    for (const char* w : {"Left words", "Centred", "Footer words"})
        EXPECT_TRUE(words.contains(QLatin1String(w))) << w;
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {text}).output;
    EXPECT_TRUE(fonts.contains(QRegularExpression(QStringLiteral("Times-Bold\\s+Type 1\\s+WinAnsi\\s+no\\s+no\\s+no"))))
        << fonts.toStdString();
    EXPECT_EQ(fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 3);
    // The count starts at the first stamped page: page 2 of the document gets 77, not 78.
    EXPECT_TRUE(Witness::pdfToText(stamped(dir, blankPages(2), bates(77, "2"), nullptr, QStringLiteral("b.pdf")))
                    .contains(QLatin1String("000077")));

    PageMarks::Options centred = header();
    centred.h[1] = QStringLiteral("MIDDLE");
    for (int turn : {0, 90, 180, 270}) {
        SCOPED_TRACE(turn);
        const QString path = stamped(dir, withPageKey(blankPages(1), 0, "/Rotate", QByteArray::number(turn).constData()),
                                     centred, nullptr, QStringLiteral("turn.pdf"));
        const Witness::Run r = Witness::run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
        // The -bbox output gives each word's box on the displayed page with y growing downwards;
        // xMin, yMin, xMax and yMax land in captures 1 to 4.
        const QRegularExpressionMatch m = QRegularExpression(
            QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">MIDDLE"))
                                              .match(r.output);
        ASSERT_TRUE(m.hasMatch()) << r.output.toStdString();
        // A quarter turn swaps the sides, so at 90 and 270 the middle is at 792 / 2 = 396 instead
        // of 306.
        const double width = turn % 180 ? 792 : 612;
        EXPECT_NEAR((m.captured(1).toDouble() + m.captured(3).toDouble()) / 2, width / 2, 1);
        EXPECT_LT(m.captured(2).toDouble(), 60);
    }
}

// Values from stored settings or a script are outside input.
TEST(PageMarksStamp, HostileValuesStampSafely)
{
    QTemporaryDir dir;
    const QRegularExpression longNumber(QStringLiteral("\\d{13,}"));
    // Besides a font name with text after it these are raw operators, nothing at all and a name
    // broken by a newline. Each must fall back to Helvetica before it reaches the content or the
    // resources.
    for (const char* font : {"Helvetica /Encoding 1 0 R", "X) Tj ET 0 0 m", "", "Courier\n/Foo"}) {
        SCOPED_TRACE(font);
        PageMarks::Options o = header("Injected");
        o.font = QString::fromUtf8(font);
        const QString path = stamped(dir, blankPages(1), o);
        const QByteArray content = markContent(path, 0, QStringLiteral("Header"));
        EXPECT_TRUE(content.contains("BT /XQF_Helvetica 10 Tf")) << content.toStdString();
        EXPECT_FALSE(content.contains("Foo") || content.contains("0 0 m") || content.contains("Encoding"));
        EXPECT_EQ(resourceKeys(path, 0, QStringLiteral("/Font")), QStringList{QStringLiteral("/XQF_Helvetica")});
        const QString fonts = Witness::run(QStringLiteral("pdffonts"), {path}).output;
        EXPECT_TRUE(fonts.contains(QRegularExpression(QStringLiteral("\\nHelvetica\\s+Type 1\\s+WinAnsi"))));
        EXPECT_EQ(fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 3);
    }
    {
        PageMarks::Options o = header("Hi");
        // The size is limited to 400, and the margins come down to finite values that still let
        // pdftotext find the text.
        o.size = 1e308;
        o.mt = -1e308;
        o.ml = std::numeric_limits<double>::infinity();
        const QString path = stamped(dir, blankPages(1), o);
        const QByteArray content = markContent(path, 0, QStringLiteral("Header"));
        EXPECT_TRUE(content.contains(" 400 Tf")) << content.toStdString();
        EXPECT_FALSE(content.contains("inf") || content.contains("nan"));
        EXPECT_FALSE(QString::fromLatin1(content).contains(longNumber));
        EXPECT_TRUE(Witness::pdfToText(path).contains(QLatin1String("Hi")));
    }
    {
        PageMarks::Options o = watermark(QStringLiteral("W"));
        o.size = -1e308;
        o.rotation = 1e308;
        o.offsetX = 1e300;
        // An opacity far above 1 counts as opaque, so no graphics state appears in the content.
        o.opacity = 1e9;
        const QByteArray content = markContent(stamped(dir, blankPages(1), o), 0, QStringLiteral("Watermark"));
        EXPECT_FALSE(content.contains(" gs\n"));
        EXPECT_FALSE(QString::fromLatin1(content).contains(longNumber)) << content.toStdString();
    }
    {
        PageMarks::Options o = header();
        o.h[1] = QStringLiteral("Page <<page>> of <<pages>>");
        // The largest 32-bit int: page 2 needs one more and the total two more, so both sums have
        // to be done in a wider type.
        o.firstNumber = 2147483647;
        o.pages = QStringLiteral("2");
        EXPECT_TRUE(markContent(stamped(dir, blankPages(3), o), 1, QStringLiteral("Header"))
                        .contains("(Page 2147483648 of 2147483649)"));
    }
    {
        // 2^63 - 1024 is exact as a double, so it also survives the settings' JSON form.
        const qint64 start = std::numeric_limits<qint64>::max() - 1023;
        const QByteArray many = blankPages(1024);
        // With 1023 pages the last number is 2^63 - 2 and the next is 2^63 - 1, the largest
        // qint64. One more page would push the next number past that, so the run over all 1024
        // pages is refused as a whole.
        PageMarks::Result r = PageMarks::apply(many, QByteArray(), bates(start, "1-1023"), QString());
        EXPECT_FALSE(r.pdf.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.nextNumber, std::numeric_limits<qint64>::max());
        r = PageMarks::apply(many, QByteArray(), bates(start), QString());
        EXPECT_TRUE(r.pdf.isEmpty());
        EXPECT_EQ(r.error, QStringLiteral("The Bates numbers would be too large."));
        EXPECT_EQ(r.pages, 0);
    }
}

TEST(PageMarksStamp, RefusesBadPagesAndPictures)
{
    QTemporaryDir dir;
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here.
    const QString fifo = dir.filePath(QStringLiteral("fifo.png"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // A valid PNG whose header declares 30,000 × 30,000 pixels.
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::white);
    QByteArray png = readFile(writePng(dir, QStringLiteral("tiny.png"), tiny));
    // PNG stores integers with the high byte first. Width is at offset 16, height at 20, and the
    // checksum at 29 covers bytes 12 to 28, the chunk type and its 13 data bytes.
    const auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char(v >> (24 - 8 * i));
    };
    put32(16, 30000);
    put32(20, 30000);
    // Recomputes the CRC-32 so that the header stays valid and a checksum mismatch can't be what
    // gets the picture refused. The term 0 - (crc & 1) is all ones or all zeros and applies the
    // polynomial only when the low bit is set.
    quint32 crc = 0xFFFFFFFF;
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(png[i]);
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    put32(29, ~crc);
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    ASSERT_TRUE(writeFile(huge, png));

    const struct {
        const char* name;
        PageMarks::Options options;
        const char* error;
    } cases[] = {
        {"page beyond the end", [] { PageMarks::Options o; o.pages = QStringLiteral("7"); return o; }(),
         "Those pages aren't in the document."},
        {"bad range", [] { PageMarks::Options o; o.pages = QStringLiteral("x"); return o; }(),
         "Those pages aren't in the document."},
        {"FIFO", picture(Watermark, fifo), "The picture couldn't be read."},
        {"huge PNG", picture(Background, huge), "The picture couldn't be read."},
        {"folder", picture(Background, dir.path()), "The picture couldn't be read."},
        {"missing file", picture(Watermark, dir.filePath(QStringLiteral("none.png"))), "The picture couldn't be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const PageMarks::Result r = PageMarks::apply(pages(5), QByteArray(), c.options, QString());
        EXPECT_LT(timer.elapsed(), 60000);   // a hang (a FIFO never ends), not a slow machine
        // A refusal leaves no partial result: no bytes, and both counters at 0.
        EXPECT_TRUE(r.pdf.isEmpty());
        EXPECT_EQ(r.error.toStdString(), c.error);
        EXPECT_EQ(r.pages, 0);
        EXPECT_EQ(r.nextNumber, 0);
    }
    const PageMarks::Result broken = PageMarks::apply("%PDF-1.7\nnot really", QByteArray(), PageMarks::Options(), QString());
    EXPECT_TRUE(broken.pdf.isEmpty());
    EXPECT_FALSE(broken.error.isEmpty());
    // The failure is also the last line of qpdf.log, with the same text the caller gets.
    EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")), QStringLiteral("page marks failed: ") + broken.error);
}

} // namespace
