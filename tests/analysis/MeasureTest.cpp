/*
 * Checks the unit arithmetic, the annotations written for measurements and the scales read from
 * viewports against values worked out by hand. Documents are built in memory, handed to the
 * measure functions, and the result is inspected by other readers: qpdf in process, a JSON view of
 * the document, and external programs for stream data, text and a rendered page. Lengths are in
 * PDF points, 72 to the inch, so most expected numbers follow from that factor. The tests share no
 * state, but the annotation tests need programs such as qpdf and pdftoppm to be installed.
 */
#include "Measure.h"

#include "FixtureBuilder.h"
#include "PdfJson.h"
#include "Witness.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QPolygonF poly(std::initializer_list<QPointF> points)
{
    return QPolygonF(QList<QPointF>(points));
}

// Reads as "pageValue pageUnit on paper is realValue realUnit in reality", shown with `precision`
// decimals. The units go through fromUtf8, so tests can pass characters outside ASCII.
Measure::Scale scaleOf(double pageValue, const char* pageUnit, double realValue, const char* realUnit, int precision)
{
    Measure::Scale s;
    s.pageValue = pageValue;
    s.pageUnit = QString::fromUtf8(pageUnit);
    s.realValue = realValue;
    s.realUnit = QString::fromUtf8(realUnit);
    s.precision = precision;
    return s;
}

// Leaves the name unset, so the writer has to make one up. The default scale is one inch to one
// inch at two decimals, which turns 144 points into "2.00 in".
Measure::Spec specOf(int kind, const QPolygonF& points, const Measure::Scale& scale = Measure::Scale(), int page = 0)
{
    Measure::Spec spec;
    spec.page = page;
    spec.kind = kind;
    spec.points = points;
    spec.scale = scale;
    // The worked example expects this colour as fractions of 255: 0x2B is 43, giving 0.1686, 0x5F
    // is 95, giving 0.3725, and 0xA8 is 168, giving 0.6588. Changing it here changes the expected
    // /C and stream texts there.
    spec.color = QColor(QStringLiteral("#2B5FA8"));
    spec.author = QStringLiteral("Surveyor");
    return spec;
}

QByteArray blankPages(int count)
{
    Fixture::Doc doc;
    doc.pages.resize(count);
    return Fixture::build(doc);
}

// One blank page whose /VP is `vp` (PDF text; none when empty).
QByteArray withViewports(const std::string& vp)
{
    Fixture::Doc doc;
    doc.pages.resize(1);
    if (!vp.empty())
        doc.pages[0].extra = QByteArray("/VP ") + vp.c_str();
    return Fixture::build(doc);
}

// The decoded data of stream object `ref` ("N G R") as `qpdf --filtered-stream-data` prints it.
QString streamData(const QString& path, const QString& ref)
{
    // The --show-object option takes the object number, so "7 0 R" is cut down to "7" and the
    // generation is dropped.
    const QString number = ref.section(QLatin1Char(' '), 0, 0);
    return Witness::run(QStringLiteral("qpdf"),
                        {QStringLiteral("--show-object=") + number, QStringLiteral("--filtered-stream-data"), path})
        .output;
}

// The written file's annotation as qpdf reads it in process: `key` unparsed.
std::string annotKey(const QByteArray& bytes, int index, const char* key)
{
    // The qpdf object lives only in this function, and it reads from `bytes` without copying them.
    // The value is therefore returned as text, which stays valid once both are gone.
    QPDF pdf;
    pdf.processMemoryFile("written", bytes.constData(), size_t(bytes.size()));
    QPDFObjectHandle annots = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots");
    return annots.getArrayItem(index).getKey(key).unparse();
}

// --- Units and scales ----------------------------------------------------------------------------

TEST(MeasureUnits, UnitTableAndLists)
{
    // Unit names are case sensitive, and an unknown or empty one counts as one point. The metric
    // values come from 72 / 25.4 points to the millimetre, and a mile is 63360 inches times 72, or
    // 4561920 points.
    EXPECT_EQ(Measure::pointsPer(QStringLiteral("in")), 72);
    EXPECT_EQ(Measure::pointsPer(QStringLiteral("IN")), 1);
    EXPECT_EQ(Measure::pointsPer(QString()), 1);
    EXPECT_EQ(Measure::pointsPer(QStringLiteral("m")), 2834.645669291339);
    EXPECT_EQ(Measure::pointsPer(QStringLiteral("km")), 2834645.6692913384);
    EXPECT_EQ(Measure::pointsPer(QStringLiteral("mm")), 2.834645669291339);
    EXPECT_EQ(Measure::pointsPer(QStringLiteral("mi")), 4561920);
    EXPECT_EQ(Measure::pageUnits(), QStringList({"pt", "in", "mm", "cm"}));
    EXPECT_EQ(Measure::realUnits(), QStringList({"pt", "in", "ft", "yd", "mi", "mm", "cm", "m", "km"}));
}

TEST(MeasureUnits, ValueTextsUnderScales)
{
    const QPolygonF square = poly({{0, 0}, {72, 0}, {72, 72}, {0, 72}});
    struct Case {
        const char* what;
        Measure::Scale scale;
        int kind;
        double value;
        const char* text;
    };
    // A distance is multiplied by the real units per point, an area by their square. With 1 in =
    // 10 ft, 36 points give 36 * 10 / 72 = 5.0 ft, and 5184 square points give 5184 * (10 / 72)^2
    // = 100.0 sq ft. With 1 cm = 1 m, a centimetre is 28.3465 points, so 100 points read 3.53 m.
    const Case cases[] = {
        {"default distance", Measure::Scale(), 0, 144, "2.00 in"},
        {"default area", Measure::Scale(), 2, Measure::area(square), "1.00 sq in"},
        {"1 in = 10 ft distance", scaleOf(1, "in", 10, "ft", 1), 0, 36, "5.0 ft"},
        {"1 in = 10 ft area", scaleOf(1, "in", 10, "ft", 1), 2, 72 * 72, "100.0 sq ft"},
        {"page value 0 reads points", scaleOf(0, "in", 5, "ft", 2), 0, 10, "10.00 ft"},
        {"unknown page unit counts as points", scaleOf(1, "xx", 2, "ft", 2), 0, 3, "6.00 ft"},
        {"precision 0", scaleOf(1, "in", 1, "in", 0), 0, 144, "2 in"},
        {"unknown kind reads as a distance", Measure::Scale(), 3, 144, "2.00 in"},
        {"1:100 metric", scaleOf(1, "cm", 1, "m", 2), 0, 100, "3.53 m"},
        {"negative value", Measure::Scale(), 0, -36, "-0.50 in"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Measure::valueText(c.kind, c.value, c.scale), QString::fromUtf8(c.text)) << c.what;

    EXPECT_DOUBLE_EQ(Measure::Scale().realPerPoint(), 1.0 / 72);
    // A page value of zero or less cannot be divided by meaningfully, so the factor falls back to
    // 1 and the points themselves are taken as real units.
    EXPECT_EQ(scaleOf(0, "in", 5, "ft", 2).realPerPoint(), 1);
    EXPECT_EQ(scaleOf(-2, "in", 5, "ft", 2).realPerPoint(), 1);
}

TEST(MeasureUnits, LabelsAndCalibration)
{
    EXPECT_EQ(Measure::Scale().label(), QStringLiteral("1 in = 1 in"));
    // Label numbers carry six significant digits, so a large value turns into exponent form while
    // 0.25 stays as it is.
    EXPECT_EQ(scaleOf(0.25, "cm", 1234567, "m", 2).label(), QStringLiteral("0.25 cm = 1.23457e+06 m"));

    // A drawn line of no length gives nothing to divide by; the result falls back to one real unit
    // per inch and ignores the 10 that was asked for.
    const Measure::Scale zero = Measure::Scale::calibrated(0, 10, QStringLiteral("ft"), 2);
    EXPECT_EQ(zero.label(), QStringLiteral("1 in = 1 ft"));
    // 144 points are 2 inches on the page, so 10 ft over that line makes 5 ft for each inch.
    const Measure::Scale five = Measure::Scale::calibrated(144, 10, QStringLiteral("ft"), 3);
    EXPECT_EQ(five.label(), QStringLiteral("1 in = 5 ft"));
    EXPECT_EQ(five.precision, 3);
    EXPECT_FALSE(five.fromDocument);
    // The calibrated scale reads the drawn line back as the length it was given.
    EXPECT_EQ(Measure::valueText(0, 144, five), QStringLiteral("10.000 ft"));
}

TEST(MeasureUnits, LengthsAreasAndKinds)
{
    EXPECT_EQ(Measure::length(poly({{5, 5}})), 0);
    // The segments are 5 and 4 points long. The path is not closed, which would add 3 more and
    // give 12.
    EXPECT_EQ(Measure::length(poly({{0, 0}, {3, 4}, {3, 0}})), 9);
    // Half of 72 * 72 is 2592. The next line runs through the corners the other way round and must
    // give the same, since the sign of the winding is dropped.
    EXPECT_EQ(Measure::area(poly({{0, 0}, {72, 0}, {0, 72}})), 2592);
    EXPECT_EQ(Measure::area(poly({{0, 72}, {72, 0}, {0, 0}})), 2592);
    EXPECT_EQ(Measure::area(poly({{0, 0}, {72, 0}})), 0);
    EXPECT_EQ(Measure::area(QPolygonF()), 0);
    // A bow tie: its two signed halves cancel.
    EXPECT_EQ(Measure::area(poly({{0, 0}, {10, 10}, {10, 0}, {0, 10}})), 0);
    EXPECT_EQ(Measure::kindName(0), QStringLiteral("Distance"));
    EXPECT_EQ(Measure::kindName(1), QStringLiteral("Perimeter"));
    EXPECT_EQ(Measure::kindName(2), QStringLiteral("Area"));
    EXPECT_EQ(Measure::kindName(3), QString());
}

TEST(MeasureUnits, WriterTexts)
{
    // Numbers are rounded to four decimals and lose their trailing zeros, and a tiny negative
    // value must come out as "0" without a minus sign. Literals escape parentheses and backslashes
    // with a backslash; a character that fits in one Latin-1 byte is written as that byte, and one
    // that does not becomes a question mark.
    EXPECT_EQ(Measure::measureNumber(0.5), QStringLiteral("0.5"));
    EXPECT_EQ(Measure::measureNumber(2), QStringLiteral("2"));
    EXPECT_EQ(Measure::measureNumber(1.0 / 72), QStringLiteral("0.0139"));
    EXPECT_EQ(Measure::measureNumber(155.492), QStringLiteral("155.492"));
    EXPECT_EQ(Measure::measureNumber(-0.00001), QStringLiteral("0"));
    EXPECT_EQ(Measure::measureLiteral(QStringLiteral("a(b)c\\d")), QByteArray("(a\\(b\\)c\\\\d)"));
    EXPECT_EQ(Measure::measureLiteral(QStringLiteral("\u00e9\u0141")), QByteArray("(\xe9?)"));
}

// --- Measurement annotations ---------------------------------------------------------------------

// A reader that computes from the written scale gets the value shown: the /X conversion factor
// times the measured length, at the scale's decimals, is the annotation's value text.
TEST(MeasureAnnotations, TheWrittenFactorReproducesTheShownValue)
{
    // These cases need a factor with more digits than four decimals give. At 1:50 the factor is
    // 0.0176389 and 5 m are about 283.46 points; with 0.0176 a reader would compute 4.99 m. At 1 m
    // = 1 m the factor 0.000352778 would be rounded to 0.0004, and 15 m would read as 17.01 m.
    const struct {
        Measure::Scale scale;
        double points;   // the measured length
    } cases[] = {
        {scaleOf(1, "cm", 0.5, "m", 2), 5.0 / 0.0176388889},   // 1:50 in metres: 5.00 m
        {scaleOf(1, "cm", 0.5, "m", 2), 16.0 / 0.0176388889},
        {scaleOf(1, "m", 1, "m", 2), 15.0 / 0.000352777778},   // a factor below one thousandth
        {scaleOf(1, "mm", 1, "mm", 1), 1000.0},
        {scaleOf(1, "in", 10, "ft", 3), 1234.0},
        {Measure::Scale(), 144.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale.label().toStdString());
        const QByteArray written = Measure::addAnnotations(
            blankPages(1), {}, {specOf(0, poly({{100, 100}, {100 + c.points, 100}}), c.scale)}, nullptr, nullptr);
        ASSERT_FALSE(written.isEmpty());
        // The annotation's dictionary is parsed again from its text, without a document behind it,
        // so this works only while /Measure is written in place with no references inside.
        QPDFObjectHandle measure = QPDFObjectHandle::parse(annotKey(written, 0, "/Measure"));
        const double factor = measure.getKey("/X").getArrayItem(0).getKey("/C").getNumericValue();
        const std::string shown = QPDFObjectHandle::parse(annotKey(written, 0, "/Contents")).getUTF8Value();
        const QString computed = QString::number(factor * c.points, 'f', c.scale.precision) + u' ' + c.scale.realUnit;
        EXPECT_EQ(computed.toStdString(), shown) << "factor " << factor;
    }
}

TEST(MeasureAnnotations, TheWorkedDistanceExample)
{
    QList<QString> names;
    QString error;
    // The line is 144 points long, so at the default scale it measures 2.00 in, and its middle,
    // where the caption is centred, lies at x = 172.
    const QByteArray written =
        Measure::addAnnotations(blankPages(1), {}, {specOf(0, poly({{100, 100}, {244, 100}}))}, &names, &error);
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names[0].startsWith(QLatin1String("quillmar-measure-")));

    const PdfJson json(written);
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    const QJsonObject annot = json.annot(0, 0);
    // The rectangle is the line's bounds grown by 6 points on each side, then stretched to take in
    // the caption. The top would be 106, but the caption box starts at y = 102 and is 13 high, so
    // it becomes 115.
    EXPECT_EQ(json.key(annot, "/Rect"), QStringLiteral("[94 94 250 115]"));
    EXPECT_EQ(json.key(annot, "/Subtype"), QStringLiteral("/Line"));
    EXPECT_EQ(json.key(annot, "/IT"), QStringLiteral("/LineDimension"));
    EXPECT_EQ(json.key(annot, "/L"), QStringLiteral("[100 100 244 100]"));
    EXPECT_EQ(json.key(annot, "/LE"), QStringLiteral("[/OpenArrow /OpenArrow]"));
    EXPECT_EQ(json.key(annot, "/Cap"), QStringLiteral("true"));
    EXPECT_EQ(json.key(annot, "/Subj"), QStringLiteral("u:Distance Measurement"));
    EXPECT_EQ(json.key(annot, "/Contents"), QStringLiteral("u:2.00 in"));
    EXPECT_EQ(json.key(annot, "/NM"), QStringLiteral("u:") + names[0]);
    EXPECT_EQ(json.key(annot, "/T"), QStringLiteral("u:Surveyor"));
    EXPECT_EQ(json.key(annot, "/C"), QStringLiteral("[0.1686 0.3725 0.6588]"));
    EXPECT_EQ(json.key(annot, "/BS"), QStringLiteral("<< /S /S /W 1 >>"));
    EXPECT_EQ(json.key(annot, "/F"), QStringLiteral("4"));
    EXPECT_EQ(json.key(annot, "/P"), QStringLiteral("P0"));
    // The modification time holds the current moment, so only its form can be checked: fourteen
    // digits and a Z for UTC.
    EXPECT_TRUE(json.key(annot, "/M").contains(QRegularExpression(QStringLiteral("^u:D:\\d{14}Z$"))))
        << json.key(annot, "/M").toStdString();
    // The JSON helper answers "-" for a key that is not there, so this list states which optional
    // keys the writer leaves out.
    for (const char* absent : {"/CreationDate", "/CA", "/IC", "/LL", "/LLE", "/LLO", "/Vertices"})
        EXPECT_EQ(json.key(annot, absent), QStringLiteral("-")) << absent;

    // Both sides pass through qpdf's unparse, so spacing and key order cannot make them differ. /X
    // carries the conversion from points, 1 / 72 in six significant digits; /D and /A then have
    // the factor 1 because they start from the unit /X has already produced. A /D of 100 inside a
    // number format stands for two decimals.
    EXPECT_EQ(annotKey(written, 0, "/Measure"),
              QPDFObjectHandle::parse("<< /Type /Measure /Subtype /RL /R (1 in = 1 in) /X [ << /Type /NumberFormat /U (in) "
                                      "/C 0.0138889 /D 100 /RD (.) >> ] /D [ << /Type /NumberFormat /U (in) /C 1 /D 100 >> ] "
                                      "/A [ << /Type /NumberFormat /U (sq in) /C 1 /D 100 >> ] /O [0 0] >>")
                  .unparse());

    const QJsonObject ap = json.dict(annot.value(QStringLiteral("/AP")));
    const QJsonObject form = json.dict(ap.value(QStringLiteral("/N")));
    EXPECT_EQ(json.key(form, "/BBox"), QStringLiteral("[94 94 250 115]"));
    EXPECT_EQ(json.key(form, "/Subtype"), QStringLiteral("/Form"));
    EXPECT_EQ(json.key(form, "/Matrix"), QStringLiteral("-"));
    EXPECT_EQ(json.key(form, "/Resources"),
              QStringLiteral("<< /Font << /Helv << /BaseFont /Helvetica /Encoding /WinAnsiEncoding /Subtype /Type1 "
                             "/Type /Font >> >> >>"));
    // The order matters, since later drawing covers earlier: the line, a cross reaching 3 points
    // each way at both ends, the white box, then the caption. Letters are counted as 0.5 em,
    // digits as 0.556, and point and blank as 0.278, so "2.00 in" is 9 * 3.224 = 29.016 wide. With
    // 2 points of padding on either side the box is 33.016 wide and starts at 172 - 16.508 =
    // 155.492.
    EXPECT_EQ(streamData(json.path, ap.value(QStringLiteral("/N")).toString()),
              QStringLiteral("0.1686 0.3725 0.6588 RG 1 w\n"
                             "100 100 m\n"
                             "244 100 l\n"
                             "S\n"
                             "97 100 m 103 100 l 100 97 m 100 103 l S\n"
                             "241 100 m 247 100 l 244 97 m 244 103 l S\n"
                             "1 g 155.492 102 33.016 13 re f\n"
                             "BT /Helv 9 Tf 0.1686 0.3725 0.6588 rg 157.492 105 Td (2.00 in) Tj ET\n"));

    // What a reader shows: the value as text, and the line, its crosses and the caption drawn.
    EXPECT_TRUE(Witness::pdfToText(json.path).contains(QLatin1String("2.00 in")));
    QTemporaryDir dir;
    // At 72 dots per inch one pixel is one point, so page coordinates can be used directly to look
    // up pixels.
    Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                              QStringLiteral("-singlefile"), json.path, dir.filePath(QStringLiteral("p"))});
    const QImage shown(dir.filePath(QStringLiteral("p.png")));
    ASSERT_FALSE(shown.isNull());
    // Image rows count from the top and PDF y from the bottom, hence 792, the page height, minus
    // y. Full ink has blue 125 above red, so the margin of 40 accepts an antialiased pixel that is
    // about a third covered and rejects white, grey and black.
    auto bluish = [&](int x, int pdfY) {
        const QColor c = shown.pixelColor(x, 792 - pdfY);
        return c.blue() > c.red() + 40;
    };
    int lineHits = 0;
    // At x = 130 there is only the line, clear of the cross that ends at 103 and the caption box
    // that begins at 155. A few rows are tried because renderers place a thin line slightly
    // differently.
    for (int y = 98; y <= 102; ++y)
        lineHits += bluish(130, y) ? 1 : 0;
    EXPECT_GT(lineHits, 0) << "the line";
    // Two points above the line only the upright stroke of the cross can leave ink, so the line
    // itself cannot satisfy this check.
    EXPECT_TRUE(bluish(100, 102) || bluish(101, 102) || bluish(99, 102)) << "the cross at the start";
    int captionInk = 0;
    // This area lies within the white caption box and above the line, so the coloured pixels
    // counted here come from the letters.
    for (int x = 157; x < 188; ++x)
        for (int y = 104; y < 114; ++y)
            captionInk += bluish(x, y) ? 1 : 0;
    EXPECT_GT(captionInk, 10) << "the caption";
}

TEST(MeasureAnnotations, AreaAndPerimeter)
{
    const QPolygonF square = poly({{100, 100}, {172, 100}, {172, 172}, {100, 172}});
    // The first leg is 30 across and 40 up, thus 50 long, and the second is 60. A closing segment
    // would add about 104.4 points and turn the expected 1.53 in into 2.98 in.
    const QPolygonF open = poly({{100, 100}, {130, 140}, {130, 200}});
    QList<QString> names;
    QString error;
    const QByteArray written = Measure::addAnnotations(blankPages(1), {}, {specOf(2, square), specOf(1, open)}, &names, &error);
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    const PdfJson json(written);
    ASSERT_TRUE(json.checked) << json.report.toStdString();

    const QJsonObject area = json.annot(0, 0);
    EXPECT_EQ(json.key(area, "/Subtype"), QStringLiteral("/Polygon"));
    EXPECT_EQ(json.key(area, "/IT"), QStringLiteral("/PolygonDimension"));
    EXPECT_EQ(json.key(area, "/Subj"), QStringLiteral("u:Area Measurement"));
    EXPECT_EQ(json.key(area, "/Contents"), QStringLiteral("u:1.00 sq in"));
    EXPECT_EQ(json.key(area, "/Vertices"), QStringLiteral("[100 100 172 100 172 172 100 172]"));
    for (const char* lineOnly : {"/LE", "/Cap", "/L"})
        EXPECT_EQ(json.key(area, lineOnly), QStringLiteral("-")) << lineOnly;
    const QString areaContent = streamData(json.path, json.dict(area.value(QStringLiteral("/AP"))).value(QStringLiteral("/N")).toString());
    // In a content stream the operator `s` closes the path before stroking it and `S` leaves it
    // open. The area needs the first and the perimeter below the second, so the two checks tell
    // them apart by case.
    EXPECT_TRUE(areaContent.contains(QLatin1String("100 172 l\ns\n"))) << areaContent.toStdString();
    // "1.00 sq in": three digits, a point, two blanks and four letters; the box is centred on
    // x = 136, its bottom at 138.
    const double w = 9 * (3 * 0.556 + 3 * 0.278 + 4 * 0.5);
    // The stream ends in a line break, so the last section is empty, the one before it is the
    // caption text and the third from the end is the box: "1 g x y w h re f", eight parts with x,
    // y, w and h at 2 to 5.
    const QString box = areaContent.section(QLatin1Char('\n'), -3, -3);
    const QStringList parts = box.split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 8) << box.toStdString();
    EXPECT_NEAR(parts[2].toDouble() + parts[4].toDouble() / 2, 136, 0.001) << box.toStdString();
    EXPECT_EQ(parts[3], QStringLiteral("138"));
    EXPECT_NEAR(parts[4].toDouble(), w + 4, 0.001);

    const QJsonObject perimeter = json.annot(0, 1);
    EXPECT_EQ(json.key(perimeter, "/Subtype"), QStringLiteral("/PolyLine"));
    EXPECT_EQ(json.key(perimeter, "/IT"), QStringLiteral("/PolyLineDimension"));
    EXPECT_EQ(json.key(perimeter, "/Subj"), QStringLiteral("u:Perimeter Measurement"));
    // 50 + 60 points, no closing segment.
    EXPECT_EQ(json.key(perimeter, "/Contents"), QStringLiteral("u:1.53 in"));
    for (const char* lineOnly : {"/LE", "/Cap", "/L"})
        EXPECT_EQ(json.key(perimeter, lineOnly), QStringLiteral("-")) << lineOnly;
    const QString perimeterContent =
        streamData(json.path, json.dict(perimeter.value(QStringLiteral("/AP"))).value(QStringLiteral("/N")).toString());
    EXPECT_TRUE(perimeterContent.contains(QLatin1String("130 200 l\nS\n"))) << perimeterContent.toStdString();
    EXPECT_FALSE(perimeterContent.contains(QLatin1String("\ns\n")));
}

TEST(MeasureAnnotations, SkippedSpecsNamesAndExistingAnnotations)
{
    Fixture::Doc doc;
    doc.pages.resize(2);
    doc.pages[1].annots = {"<< /Subtype /Square /Rect [10 10 20 20] /NM (kept) >>"};
    const QPolygonF line = poly({{100, 100}, {200, 100}});
    Measure::Spec named = specOf(0, line, Measure::Scale(), 1);
    named.name = QStringLiteral("my-own");
    QList<QString> names;
    QString error;
    // Of the seven specs, four are skipped without failing the call: pages -1 and 2 do not exist
    // in a document of two pages, one perimeter has a single point, and one point holds a NaN. An
    // area with just two points is still accepted.
    const QByteArray written = Measure::addAnnotations(
        Fixture::build(doc), {},
        {specOf(0, line, {}, -1), specOf(0, line), specOf(0, line, {}, 2), specOf(1, poly({{5, 5}})), named,
         specOf(0, poly({{qQNaN(), 1}, {2, 2}})), specOf(2, line)},
        &names, &error);
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    // Names are returned for the written specs only, in their order, so indexes do not match the
    // list passed in: names[1] belongs to the fifth spec and names[2] to the seventh.
    ASSERT_EQ(names.size(), 3);
    EXPECT_NE(names[0], names[2]);
    EXPECT_TRUE(names[2].startsWith(QLatin1String("quillmar-measure-")));
    EXPECT_TRUE(names[2].contains(QRegularExpression(
        QStringLiteral("^quillmar-measure-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))));
    EXPECT_EQ(names[1], QStringLiteral("my-own"));
    const PdfJson json(written);
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    EXPECT_EQ(json.annots(0).size(), 2);
    // The annotation that was already on the page stays first, with its own name, and the new one
    // is appended after it.
    ASSERT_EQ(json.annots(1).size(), 2);
    EXPECT_EQ(json.key(json.annot(1, 0), "/NM"), QStringLiteral("u:kept"));
    EXPECT_EQ(json.key(json.annot(1, 1), "/NM"), QStringLiteral("u:my-own"));

    // No spec at all still gives the whole document back.
    EXPECT_FALSE(Measure::addAnnotations(blankPages(1), {}, {}, nullptr, &error).isEmpty());
}

TEST(MeasureAnnotations, UnitTextsAndPrecision)
{
    // The unit mixes a letter outside Latin-1 with parentheses and a backslash, so one text
    // exercises both the replacement and the escaping. The line is 72 points long and gives
    // exactly 3 units with no decimals.
    Measure::Scale odd = scaleOf(1, "in", 3, "\u0141(a)\\", 0);
    Measure::Scale fine = scaleOf(1, "in", 1, "in", 4);
    QList<QString> names;
    QString error;
    const QByteArray written = Measure::addAnnotations(
        blankPages(1), {}, {specOf(0, poly({{0, 0}, {72, 0}}), odd), specOf(0, poly({{0, 0}, {72, 0}}), fine)}, &names,
        &error);
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    const PdfJson json(written);
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    // /Contents keeps the unit's real characters, while the /Measure strings and the drawn caption
    // below have the first letter replaced by a question mark.
    EXPECT_EQ(json.key(json.annot(0, 0), "/Contents"), QStringLiteral("u:3 \u0141(a)\\"));
    const std::string measure = annotKey(written, 0, "/Measure");
    EXPECT_NE(measure.find("/R (1 in = 3 ?\\(a\\)\\\\)"), std::string::npos) << measure;
    EXPECT_NE(measure.find("/U (?\\(a\\)\\\\)"), std::string::npos) << measure;
    EXPECT_NE(measure.find("/U (sq ?\\(a\\)\\\\)"), std::string::npos) << measure;
    // The precision appears as a power of ten, 1 for no decimals and 10000 for four, once in each
    // of the three number formats. The blank after the digit keeps "/D 1" from also matching "/D
    // 10000".
    EXPECT_EQ(QString::fromStdString(measure).count(QStringLiteral("/D 1 ")), 3) << measure;
    const QString content =
        streamData(json.path, json.dict(json.annot(0, 0).value(QStringLiteral("/AP"))).value(QStringLiteral("/N")).toString());
    EXPECT_TRUE(content.contains(QLatin1String("(3 ?\\(a\\)\\\\) Tj"))) << content.toStdString();

    const std::string precise = annotKey(written, 1, "/Measure");
    EXPECT_EQ(QString::fromStdString(precise).count(QStringLiteral("/D 10000 ")), 3) << precise;
    EXPECT_EQ(json.key(json.annot(0, 1), "/Contents"), QStringLiteral("u:1.0000 in"));
}

TEST(MeasureAnnotations, UnreadableDocumentsFail)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QByteArray password;
    };
    Fixture::Doc locked;
    locked.pages.resize(1);
    locked.userPassword = QStringLiteral("secret");
    const QByteArray lockedBytes = Fixture::build(locked);
    const Case cases[] = {
        {"damaged bytes", QByteArray("%PDF-1.7\nthis is not a document"), {}},
        {"no bytes", QByteArray(), {}},
        {"wrong password", lockedBytes, "wrong"},
        {"no password", lockedBytes, {}},
    };
    // Failure is reported alike for damage and for a missing or wrong password: the writer returns
    // no bytes and fills in an error text, and the scale reader returns false.
    for (const Case& c : cases) {
        QList<QString> names;
        QString error;
        EXPECT_TRUE(Measure::addAnnotations(c.bytes, c.password, {specOf(0, poly({{0, 0}, {9, 9}}))}, &names, &error)
                        .isEmpty())
            << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        Measure::Scale scale;
        EXPECT_FALSE(Measure::viewportScale(c.bytes, c.password, 0, {1, 1}, &scale)) << c.what;
    }
    // With the password the locked document takes the measurement.
    QString error;
    EXPECT_FALSE(
        Measure::addAnnotations(lockedBytes, "secret", {specOf(0, poly({{0, 0}, {9, 9}}))}, nullptr, &error).isEmpty())
        << error.toStdString();
}

// A blank page keeps an empty content stream without a filter, and some files lack /Size in their
// trailer (a reader rebuilds the cross-reference table): the measured copy reads cleanly in every
// reader, plain or encrypted.
TEST(MeasureAnnotations, AnEmptyStreamAndATrailerWithoutSizeStayReadable)
{
    Fixture::Doc locked;
    locked.pages.resize(1);
    locked.userPassword = QStringLiteral("secret");
    const QByteArray blank = blankPages(1);
    // Guards the fixture: if blank pages came with content, the cases below would no longer cover
    // an empty stream.
    ASSERT_TRUE(blank.contains("/Length 0")) << "a blank page's content stream is empty";
    const struct {
        const char* what;
        QByteArray bytes;
        QByteArray password;
    } cases[] = {
        {"empty content stream", blank, {}},
        {"no /Size", Fixture::withoutTrailerSize(blank), {}},
        {"encrypted", Fixture::build(locked), "secret"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        QString error;
        const QByteArray written =
            Measure::addAnnotations(c.bytes, c.password, {specOf(0, poly({{100, 100}, {244, 100}}))}, nullptr, &error);
        ASSERT_FALSE(written.isEmpty()) << error.toStdString();
        const QString path = dir.filePath(QStringLiteral("measured.pdf"));
        QFile file(path);
        // The path is the same for each case, so the file is truncated first; a short write must
        // stop the test rather than look like a damaged document.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(written) == written.size());
        // Closing flushes the buffered bytes to disk, which has to happen before the file is read
        // by its path.
        file.close();
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(path, &report, QString::fromLatin1(c.password))) << report.toStdString();
    }
}

// --- Viewports -----------------------------------------------------------------------------------

TEST(MeasureViewports, WhichViewportGivesTheScale)
{
    auto vp = [](const char* box, const char* measure) {
        return std::string("<< /Type /Viewport ") + box + " /Measure " + measure + " >>";
    };
    // /C is real units per point, and the scale is read back as the amount per inch: 0.0138889 *
    // 72 is 1 ft and 0.0352778 * 72 is 2.54 m, after rounding to the label's six digits.
    const char* ft = "<< /Type /Measure /Subtype /RL /X [ << /U (ft) /C 0.0138889 >> ] >>";
    const char* m = "<< /Type /Measure /Subtype /RL /X [ << /U (m) /C 0.0352778 >> ] >>";
    struct Case {
        const char* what;
        std::string vp; // empty: no /VP at all
        QPointF at;
        const char* label; // nullptr: no scale
    };
    // The box includes its edges and its corners may come in either order. Viewports are tried
    // from the last to the first, and one that misses the point or has no usable factor is passed
    // over, so an earlier one can still answer. Only /Subtype /RL with a positive /C counts; a
    // unit that is not a string is replaced by "units" instead of being refused.
    const Case cases[] = {
        {"no /VP", "", {10, 10}, nullptr},
        {"an empty /VP", "[]", {10, 10}, nullptr},
        {"/VP not an array", vp("", ft), {10, 10}, nullptr},
        {"no /BBox covers the page", "[" + vp("", ft) + "]", {500, 700}, "1 in = 1 ft"},
        {"inside the box", "[" + vp("/BBox [0 0 100 100]", ft) + "]", {50, 50}, "1 in = 1 ft"},
        {"outside the box", "[" + vp("/BBox [0 0 100 100]", ft) + "]", {150, 50}, nullptr},
        {"on the edge", "[" + vp("/BBox [100 100 0 0]", ft) + "]", {100, 0}, "1 in = 1 ft"},
        {"a short /BBox does not restrict", "[" + vp("/BBox [0 0 1]", ft) + "]", {300, 300}, "1 in = 1 ft"},
        {"a box item that is no number counts as 0", "[" + vp("/BBox [/a 0 100 100]", ft) + "]", {0, 50}, "1 in = 1 ft"},
        {"overlap: the later wins", "[" + vp("/BBox [0 0 100 100]", ft) + vp("/BBox [50 50 200 200]", m) + "]", {75, 75},
         "1 in = 2.54 m"},
        {"outside the later: the earlier", "[" + vp("/BBox [0 0 100 100]", ft) + vp("/BBox [50 50 200 200]", m) + "]",
         {25, 25}, "1 in = 1 ft"},
        {"no /Subtype", "[" + vp("", "<< /X [ << /U (ft) /C 0.0138889 >> ] >>") + "]", {1, 1}, nullptr},
        {"/Subtype /GEO", "[" + vp("", "<< /Subtype /GEO /X [ << /U (ft) /C 0.0138889 >> ] >>") + "]", {1, 1}, nullptr},
        {"no /C", "[" + vp("", "<< /Subtype /RL /X [ << /U (ft) >> ] >>") + "]", {1, 1}, nullptr},
        {"/C 0", "[" + vp("", "<< /Subtype /RL /X [ << /U (ft) /C 0 >> ] >>") + "]", {1, 1}, nullptr},
        {"/C negative", "[" + vp("", "<< /Subtype /RL /X [ << /U (ft) /C -0.5 >> ] >>") + "]", {1, 1}, nullptr},
        {"/C 0 passed over for the one below",
         "[" + vp("", ft) + vp("", "<< /Subtype /RL /X [ << /U (m) /C 0 >> ] >>") + "]", {1, 1}, "1 in = 1 ft"},
        {"/X empty", "[" + vp("", "<< /Subtype /RL /X [] >>") + "]", {1, 1}, nullptr},
        {"/X item no dictionary", "[" + vp("", "<< /Subtype /RL /X [ 5 ] >>") + "]", {1, 1}, nullptr},
        {"/Measure missing", "[<< /Type /Viewport >>]", {1, 1}, nullptr},
        {"/U as a name", "[" + vp("", "<< /Subtype /RL /X [ << /U /ft /C 0.0138889 >> ] >>") + "]", {1, 1}, "1 in = 1 units"},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = withViewports(c.vp);
        ASSERT_FALSE(bytes.isEmpty()) << c.what;
        Measure::Scale scale;
        // A marker to show that a failed lookup leaves the caller's record alone.
        scale.realUnit = QStringLiteral("untouched");
        const bool found = Measure::viewportScale(bytes, {}, 0, c.at, &scale);
        EXPECT_EQ(found, c.label != nullptr) << c.what;
        if (c.label) {
            EXPECT_EQ(scale.label(), QString::fromUtf8(c.label)) << c.what;
            EXPECT_TRUE(scale.fromDocument) << c.what;
            EXPECT_EQ(scale.precision, 2) << c.what;
        } else {
            EXPECT_EQ(scale.realUnit, QStringLiteral("untouched")) << c.what;
        }
    }
    const QByteArray one = withViewports("[" + vp("", ft) + "]");
    // The page index is checked at both ends, and the record pointer may be null, in which case
    // the return value alone tells whether a scale applies.
    EXPECT_FALSE(Measure::viewportScale(one, {}, 1, {1, 1}, nullptr)) << "a page the document does not have";
    EXPECT_FALSE(Measure::viewportScale(one, {}, -1, {1, 1}, nullptr));
    EXPECT_TRUE(Measure::viewportScale(one, {}, 0, {1, 1}, nullptr)) << "no record asked for";
}

} // namespace
