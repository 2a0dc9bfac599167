/*
 * Checks how redaction marks are written into a PDF and read back, and how the small number,
 * colour and rectangle helpers behind that behave. The document tests build a PDF in memory with
 * Fixture, pass its bytes to Redactor and judge the bytes that come back. They look at the result
 * from two sides: Witness examines a copy saved in a temporary directory, and Redactor::readMarks
 * parses the same bytes again. Expected values are spelled out as literals, so a change in number
 * format, key set or corner order shows up as a failure. Rectangles are in page coordinates with y
 * pointing up, so QRectF's y is the lower edge.
 */
#include "Redactor.h"
#include "Redactor_p.h"

#include "FixtureBuilder.h"
#include "Witness.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Other tests rely on these positions: the box at y 330 to 360 covers "Lower line" at 340, and a
// /Rect from 715 to 735 covers the line at 720.
Fixture::Doc twoTextPages()
{
    Fixture::Doc doc;
    doc.pages.resize(2);
    doc.pages[0].texts = {{72, 720, QStringLiteral("Top secret plan"), 12}, {72, 340, QStringLiteral("Lower line"), 12}};
    doc.pages[1].texts = {{72, 720, QStringLiteral("Second page"), 12}};
    return doc;
}

// Returns an empty path if the file can't be opened or is written short. An existing file of the
// same name is replaced, so loops can reuse one name; the QFile is closed on return, before a
// caller hands the path on.
QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// What qpdf reads in a written file: its objects, and its /Redact annotations in file order.
struct Written {
    QJsonObject objects;
    QList<QJsonObject> redacts;

    // A reference such as "5 0 R" is looked up under the key "obj:5 0 R". A missing object or a
    // stream yields an empty QJsonObject, so a bad reference ends in a failed comparison and not
    // in a crash.
    QJsonObject value(const QString& ref) const
    {
        return objects.value(QStringLiteral("obj:") + ref).toObject().value(QStringLiteral("value")).toObject();
    }
    // Counterpart of value() for stream objects, whose dictionary and data qpdf lists under
    // "stream" instead of "value".
    QJsonObject stream(const QString& ref) const
    {
        return objects.value(QStringLiteral("obj:") + ref).toObject().value(QStringLiteral("stream")).toObject();
    }
};

// Goes through the whole object table and not through a page's /Annots, so a redaction annotation
// that no page refers to would be counted too. Streams have no "value" and drop out by themselves.
Written inspect(const QString& path)
{
    Written w;
    w.objects = Witness::qpdfObjects(path);
    for (auto it = w.objects.begin(); it != w.objects.end(); ++it) {
        const QJsonObject value = it.value().toObject().value(QStringLiteral("value")).toObject();
        if (value.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Redact"))
            w.redacts.append(value);
    }
    return w;
}

// A missing key or a non-array gives an empty list, the same as an empty array. Where that
// difference matters, as with /IC, the comparison of the key lists has to catch it.
QList<double> numbers(const QJsonValue& array)
{
    QList<double> out;
    for (const QJsonValue& v : array.toArray())
        out.append(v.toDouble());
    return out;
}

// Name, comment, corners and look stay at their defaults; callers change them on the returned
// copy.
Redactor::Mark markOn(int page, const QList<QRectF>& rects)
{
    Redactor::Mark mark;
    mark.page = page;
    mark.rects = rects;
    return mark;
}

// Keys expected on any mark, whatever its look. /IC belongs here because a mark without fill still
// carries it, as an empty array.
const QStringList kBaseKeys{"/AP", "/C", "/F", "/IC", "/M", "/NM", "/P", "/QuadPoints", "/Rect", "/Subj", "/Subtype", "/Type"};
// Expected together, and only when the mark has overlay text.
const QStringList kOverlayKeys{"/DA", "/OverlayText", "/Q", "/Repeat"};

// One mark and what its annotation must contain. The expectations are compared exactly, so the
// coordinates in the cases are chosen to survive the rounding done on writing.
struct WrittenCase {
    const char* what;
    Redactor::Mark mark;
    QStringList extraKeys;
    // Left, bottom, right, top of the box around all rectangles of the mark.
    QList<double> rect;
    // Eight numbers per rectangle: upper left, upper right, lower left, lower right. For x 100, y
    // 200, 50 wide and 20 high that is 100 220, 150 220, 100 200, 150 200.
    QList<double> quads;
    // Empty means no fill.
    QList<double> ic;
    QString da;                 // "u:..." as qpdf shows it; empty: no /DA
    // Drawn relative to the lower left corner of /Rect. The 1 point line is moved in by half its
    // width to stay inside the rectangle: 50 by 20 becomes 0.5 0.5 49 19.
    QByteArray appearance;
};

QList<WrittenCase> writtenCases()
{
    QList<WrittenCase> cases;
    {
        WrittenCase c{"the default look", markOn(0, {QRectF(100, 200, 50, 20)}), {}, {100, 200, 150, 220},
                      {100, 220, 150, 220, 100, 200, 150, 200}, {0, 0, 0}, {},
                      "1 0 0 RG 1 w\n0.5 0.5 49 19 re S\n"};
        cases.append(c);
    }
    {
        WrittenCase c{"overlay text with the default text look, no fill and a comment",
                      markOn(0, {QRectF(10.25, 20.125, 30, 5)}), kOverlayKeys + QStringList{"/Contents"},
                      {10.25, 20.125, 40.25, 25.125}, {10.25, 25.125, 40.25, 25.125, 10.25, 20.125, 40.25, 20.125},
                      {}, QStringLiteral("u:/Helv 0 Tf 1 1 1 rg"), "1 0 0 RG 1 w\n0.5 0.5 29 4 re S\n"};
        // An invalid QColor stands for "no fill", which is different from black, the default.
        c.mark.look.fill = QColor();
        c.mark.look.overlayText = QStringLiteral("WITHHELD");
        c.mark.contents = QStringLiteral("per counsel");
        cases.append(c);
    }
    {
        WrittenCase c{"overlay text with its own colour and size", markOn(1, {QRectF(0, 0, 612, 792)}), kOverlayKeys,
                      {0, 0, 612, 792}, {0, 792, 612, 792, 0, 0, 612, 0}, {0, 0, 0},
                      QStringLiteral("u:/Helv 7.5 Tf 0 0.5 1 rg"), "1 0 0 RG 1 w\n0.5 0.5 611 791 re S\n"};
        c.mark.look.overlayText = QStringLiteral("X");
        // The written 0.5 depends on rounding: QColor keeps 16 bits per channel, so 0.5 is really
        // 32768/65535, about 0.500008.
        c.mark.look.textColor = QColor::fromRgbF(0, 0.5f, 1);
        c.mark.look.fontSize = 7.5;
        c.mark.look.repeat = true;
        c.mark.look.align = 2;
        cases.append(c);
    }
    {
        WrittenCase c{"a changed look without overlay text writes none of the text keys",
                      markOn(0, {QRectF(300, 400, 10, 10)}), {}, {300, 400, 310, 410},
                      {300, 410, 310, 410, 300, 400, 310, 400}, {0.5, 0.25, 1}, {},
                      "1 0 0 RG 1 w\n0.5 0.5 9 9 re S\n"};
        c.mark.look.fill = QColor::fromRgbF(0.5f, 0.25f, 1);
        // From here on the settings concern text that isn't there; with extraKeys empty, none of
        // them may leave a key in the annotation.
        c.mark.look.textColor = Qt::red;
        c.mark.look.fontSize = 9;
        c.mark.look.repeat = true;
        c.mark.look.align = 2;
        cases.append(c);
    }
    {
        // The box around all three is 72 600 300 712, and the outlines are placed from its corner:
        // 100 - 72 + 0.5 = 28.5 and 700 - 600 + 0.5 = 100.5. The second is 0.6 wide, and 0.6 - 1
        // would be negative, so its outline gets width 0.
        WrittenCase c{"three rectangles, one narrower than a point",
                      markOn(0, {QRectF(100, 700, 200, 12), QRectF(100, 686, 0.6, 12), QRectF(72, 600, 40, 10)}), {},
                      {72, 600, 300, 712},
                      {100, 712, 300, 712, 100, 700, 300, 700, 100, 698, 100.6, 698, 100, 686, 100.6, 686,
                       72, 610, 112, 610, 72, 600, 112, 600},
                      {0, 0, 0}, {},
                      "1 0 0 RG 1 w\n28.5 100.5 199 11 re S\n28.5 86.5 0 11 re S\n0.5 0.5 39 9 re S\n"};
        cases.append(c);
    }
    return cases;
}

// Writes one mark per case and compares the complete annotation dictionary and its appearance
// stream with the table, as qpdf sees them in the saved file.
TEST(Redactor, AnnotationsAsWritten)
{
    QTemporaryDir dir;
    const QByteArray input = Fixture::build(twoTextPages());
    // The "u:" in these patterns is how qpdf's JSON marks a text string; it isn't part of the
    // stored name or date.
    const QRegularExpression generated(QStringLiteral("^u:quillmar-redact-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QRegularExpression date(QStringLiteral("^u:D:\\d{14}Z$"));
    for (const WrittenCase& c : writtenCases()) {
        SCOPED_TRACE(c.what);
        QString error;
        QList<QString> names;
        const QByteArray out = Redactor::addMarks(input, {}, {c.mark}, &names, &error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        const QString path = writeTemp(dir, QStringLiteral("written.pdf"), out);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        const Written w = inspect(path);
        // One mark gives one annotation, also in the case with three rectangles.
        ASSERT_EQ(w.redacts.size(), 1);
        const QJsonObject a = w.redacts[0];

        QStringList keys = a.keys();
        QStringList expected = kBaseKeys + c.extraKeys;
        keys.sort();
        expected.sort();
        // Comparing the full sorted lists also catches a key that shouldn't be there, which
        // lookups of single keys would miss.
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(a.value("/Type").toString(), "/Annot");
        // 4 is the Print flag, so the mark shows up on paper too.
        EXPECT_EQ(a.value("/F").toInt(), 4);
        EXPECT_EQ(numbers(a.value("/C")), (QList<double>{1, 0, 0}));
        EXPECT_EQ(a.value("/Subj").toString(), "u:Redact");
        EXPECT_TRUE(generated.match(a.value("/NM").toString()).hasMatch()) << a.value("/NM").toString().toStdString();
        ASSERT_EQ(names.size(), 1);
        EXPECT_EQ(QStringLiteral("u:") + names[0], a.value("/NM").toString());
        EXPECT_TRUE(date.match(a.value("/M").toString()).hasMatch()) << a.value("/M").toString().toStdString();
        // /P is a reference; resolving it proves that it points at a page and not just that the
        // key exists.
        EXPECT_EQ(w.value(a.value("/P").toString()).value("/Type").toString(), "/Page");
        EXPECT_EQ(numbers(a.value("/Rect")), c.rect);
        EXPECT_EQ(numbers(a.value("/QuadPoints")), c.quads);
        EXPECT_EQ(numbers(a.value("/IC")), c.ic);
        // An absent /DA reads as an empty string, which is what the cases without overlay text
        // expect.
        EXPECT_EQ(a.value("/DA").toString(), c.da);
        if (!c.mark.look.overlayText.isEmpty()) {
            EXPECT_EQ(a.value("/OverlayText").toString(), QStringLiteral("u:") + c.mark.look.overlayText);
            EXPECT_EQ(a.value("/Repeat").toBool(), c.mark.look.repeat);
            EXPECT_EQ(a.value("/Q").toInt(), c.mark.look.align);
        }
        if (!c.mark.contents.isEmpty()) {
            EXPECT_EQ(a.value("/Contents").toString(), QStringLiteral("u:") + c.mark.contents);
        }

        const QJsonObject ap = a.value("/AP").toObject();
        ASSERT_EQ(ap.keys(), QStringList{"/N"});
        const QJsonObject stream = w.stream(ap.value("/N").toString());
        const QJsonObject dict = stream.value("dict").toObject();
        EXPECT_EQ(dict.value("/Type").toString(), "/XObject");
        EXPECT_EQ(dict.value("/Subtype").toString(), "/Form");
        // The form's box starts at 0 0 and has the size of /Rect. With equal sizes and no /Matrix,
        // a viewer only shifts the appearance into place without scaling it.
        EXPECT_EQ(numbers(dict.value("/BBox")),
                  (QList<double>{0, 0, c.rect[2] - c.rect[0], c.rect[3] - c.rect[1]}));
        // The appearance only strokes paths. Overlay text isn't drawn in it even when set, so no
        // font resource is needed.
        EXPECT_FALSE(dict.contains("/Resources"));
        EXPECT_FALSE(dict.contains("/Matrix"));
        // qpdf's JSON holds stream data as base64.
        EXPECT_EQ(QByteArray::fromBase64(stream.value("data").toString().toLatin1()), c.appearance);
    }
}

// Of the eight marks, four can be placed. The rest are left out without failing the call: a page
// number outside the document, no rectangles, or no rectangle with finite numbers.
TEST(Redactor, NamesAndMarksThatCannotBePlaced)
{
    QTemporaryDir dir;
    const QByteArray input = Fixture::build(twoTextPages());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Redactor::Mark named = markOn(1, {QRectF(10, 10, 10, 10)});
    // The é checks that a name outside ASCII survives writing and reading.
    named.name = QStringLiteral("kept name é");
    const QList<Redactor::Mark> marks{
        markOn(-1, {QRectF(10, 10, 10, 10)}),
        markOn(0, {QRectF(10, 10, 10, 10)}),
        markOn(2, {QRectF(10, 10, 10, 10)}),              // one past the last page
        named,
        markOn(0, {}),
        markOn(0, {QRectF(20, 20, 10, 10)}),
        markOn(0, {QRectF(nan, 20, 10, 10), QRectF(20, 20, inf, 10)}),
        markOn(0, {QRectF(30, 40, 10, 10), QRectF(5, 5, 10, -inf)}),
    };
    QList<QString> names;
    QString error;
    const QByteArray out = Redactor::addMarks(input, {}, marks, &names, &error);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    // The names belong to the placed marks in the order given, so they don't line up with the
    // indexes of the input list: names[1] is the fourth mark, names[3] the last.
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names[1], named.name);
    EXPECT_NE(names[0], names[2]);
    EXPECT_NE(names[2], names[3]);
    for (int i : {0, 2, 3}) {
        // The prefix has 16 characters and the UUID without braces 36.
        EXPECT_EQ(names[i].size(), 52);
        EXPECT_TRUE(names[i].startsWith(QLatin1String("quillmar-redact-")));
    }
    const QString path = writeTemp(dir, QStringLiteral("skips.pdf"), out);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    // PDF has no notation for these values; a number formatted from one would leave such a word in
    // the file.
    EXPECT_FALSE(out.contains("nan") || out.contains("inf"));

    const QList<Redactor::Mark> read = Redactor::readMarks(out, {}, &error);
    ASSERT_EQ(read.size(), 4);
    // Reading goes page by page, so the order differs from names: the three marks on page 0 come
    // first and the named one on page 1 last.
    EXPECT_EQ(read[0].page, 0);
    EXPECT_EQ(read[0].name, names[0]);
    EXPECT_EQ(read[1].name, names[2]);
    EXPECT_EQ(read[2].rects, (QList<QRectF>{QRectF(30, 40, 10, 10)}));
    EXPECT_EQ(read[3].page, 1);
    EXPECT_EQ(read[3].name, named.name);

    // The list still holds the names of the first call. Without marks the call must still return a
    // document, because empty bytes mean failure.
    names.clear();
    const QByteArray none = Redactor::addMarks(input, {}, {}, &names, &error);
    EXPECT_FALSE(none.isEmpty());
    EXPECT_TRUE(names.isEmpty());
    EXPECT_TRUE(Redactor::readMarks(none, {}, &error).isEmpty());
}

// A mark only announces a redaction. Checks that the text can still be extracted, and by rendering
// the page that the outlines lie inside their rectangles with nothing filled.
TEST(Redactor, MarkingRemovesNothingAndOutlinesEachRectangle)
{
    QTemporaryDir dir;
    const QByteArray input = Fixture::build(twoTextPages());
    const QString before = writeTemp(dir, QStringLiteral("before.pdf"), input);
    // Over "Lower line" and a blank area.
    const QRectF box(60, 330, 200, 30);
    // Callers that need neither the names nor the error text may pass null for both.
    const QByteArray out = Redactor::addMarks(input, {}, {markOn(0, {box, QRectF(300, 500, 100, 50)})}, nullptr, nullptr);
    const QString after = writeTemp(dir, QStringLiteral("after.pdf"), out);
    EXPECT_EQ(Witness::pdfToText(after), Witness::pdfToText(before));
    EXPECT_TRUE(Witness::pdfToText(after).contains(QLatin1String("Lower line")));

    // At 144 dpi a point is two pixels, so the page of 612 by 792 points becomes 1224 by 1584.
    // With -singlefile the output is named page.png, without a page number.
    const Witness::Run r = Witness::run(QStringLiteral("pdftoppm"),
                                        {"-r", "144", "-png", "-f", "1", "-l", "1", "-singlefile", after,
                                         dir.filePath(QStringLiteral("page"))});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    ASSERT_EQ(page.size(), QSize(1224, 1584));
    // Image rows count from the top and page coordinates from the bottom: the point 350, 525 is
    // pixel 700, 534.
    auto at = [&page](double x, double y) { return page.pixelColor(int(x * 2), int((792 - y) * 2)); };
    // Leaves room for antialiasing at the edges of the line.
    auto red = [](const QColor& c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; };
    for (const QRectF& r : {box, QRectF(300, 500, 100, 50)}) {
        const double midY = r.y() + r.height() / 2, midX = r.x() + r.width() / 2;
        // Half a point inside the edge is the middle of the 1 point line.
        EXPECT_TRUE(red(at(r.left() + 0.5, midY)));
        EXPECT_TRUE(red(at(r.right() - 0.5, midY)));
        EXPECT_TRUE(red(at(midX, r.y() + 0.5)));
        EXPECT_TRUE(red(at(midX, r.y() + r.height() - 0.5)));
        EXPECT_FALSE(red(at(r.left() - 1.5, midY)));     // outside: the line lies inside
        EXPECT_FALSE(red(at(r.right() + 1.5, midY)));
    }
    EXPECT_EQ(at(350, 525), QColor(Qt::white));          // nothing is filled
}

// Writes two marks and reads them again, then reads annotations that Redactor didn't write.
TEST(Redactor, MarksReadBack)
{
    Redactor::Mark first = markOn(0, {QRectF(10.1234, 20.5, 30.25, 40), QRectF(100, 100, 5, 5)});
    first.name = QStringLiteral("first");
    first.contents = QStringLiteral("Bemerkung ü");
    first.look.overlayText = QStringLiteral("Entfernt – §5");
    first.look.fill = QColor::fromRgbF(0.2f, 0.4f, 0.6f);
    first.look.textColor = Qt::red;
    first.look.fontSize = 14;
    first.look.repeat = true;
    first.look.align = 0;
    Redactor::Mark second = markOn(1, {QRectF(0, 0, 612, 792)});
    second.look.fill = QColor();
    QList<QString> names;
    QString error;
    const QByteArray out = Redactor::addMarks(Fixture::build(twoTextPages()), {}, {first, second}, &names, &error);
    const QList<Redactor::Mark> read = Redactor::readMarks(out, {}, &error);
    ASSERT_EQ(read.size(), 2) << error.toStdString();
    EXPECT_EQ(read[0].page, 0);
    ASSERT_EQ(read[0].rects.size(), 2);
    // Coordinates are stored with three decimals, so 10.1234 comes back as 10.123. The width gets
    // a wider tolerance because both edges are rounded on their own.
    EXPECT_NEAR(read[0].rects[0].x(), 10.123, 1e-9);
    EXPECT_NEAR(read[0].rects[0].width(), 30.25, 1e-3);
    EXPECT_EQ(read[0].rects[1], QRectF(100, 100, 5, 5));
    EXPECT_EQ(read[0].name, first.name);
    EXPECT_EQ(read[0].contents, first.contents);
    EXPECT_EQ(read[0].look.overlayText, first.look.overlayText);
    EXPECT_NEAR(read[0].look.fill.redF(), 0.2, 1e-4);
    EXPECT_NEAR(read[0].look.fill.blueF(), 0.6, 1e-4);
    // Only the fill and the text are read; the rest of the look comes back as the defaults.
    const Redactor::Look defaults;
    EXPECT_EQ(read[0].look.textColor, defaults.textColor);
    EXPECT_EQ(read[0].look.fontSize, defaults.fontSize);
    EXPECT_EQ(read[0].look.repeat, defaults.repeat);
    EXPECT_EQ(read[0].look.align, defaults.align);
    EXPECT_EQ(read[1].page, 1);
    // The second mark was given no name, so the generated one must come back.
    EXPECT_EQ(read[1].name, names[1]);
    // No fill is kept as such and doesn't turn into the default black.
    EXPECT_FALSE(read[1].look.fill.isValid());

    // Marks another program wrote, among other annotations.
    Fixture::Doc other = twoTextPages();
    // The first /Rect lists its corners swapped and must come back as x 100, y 250, 100 wide, 50
    // high. The square is passed over. The last has no /Rect at all and still counts as a mark,
    // with an empty rectangle.
    other.pages[0].annots = {"<< /Subtype /Redact /Rect [200 300 100 250] >>",
                             "<< /Subtype /Square /Rect [0 0 10 10] >>",
                             "<< /Subtype /Redact /NM (bare) >>"};
    const QList<Redactor::Mark> foreign = Redactor::readMarks(Fixture::build(other), {}, &error);
    ASSERT_EQ(foreign.size(), 2);
    EXPECT_EQ(foreign[0].rects, (QList<QRectF>{QRectF(100, 250, 100, 50)}));
    // Without /IC the fill is the default black; only an empty array means no fill.
    EXPECT_EQ(foreign[0].look.fill, QColor(Qt::black));
    EXPECT_EQ(foreign[1].rects, (QList<QRectF>{QRectF(0, 0, 0, 0)}));
    EXPECT_EQ(foreign[1].name, QStringLiteral("bare"));
}

// A mark turned with its text keeps its corners: /QuadPoints hold them (upper start, upper end,
// lower start, lower end of the text), /Rect and the rectangles read back their bounding box. A
// mark whose corners are not all usable is written from its rectangles; corners another program
// listed in another order read back as the same quadrilateral.
TEST(Redactor, TurnedMarksKeepTheirCorners)
{
    // A 50 by 10 rectangle turned along the direction 40, 30. Its corners are listed round the
    // outline: lower start, lower end, upper end, upper start.
    const QPolygonF turned({QPointF(100, 100), QPointF(140, 130), QPointF(134, 138), QPointF(94, 108)});
    // The first rectangle is left empty on purpose: the corners at the same index count, and the
    // empty one must not pull /Rect down to 0 0.
    Redactor::Mark mark = markOn(0, {QRectF(), QRectF(10, 10, 20, 5)});
    mark.quads = {turned, Redactor::rectQuad(QRectF(10, 10, 20, 5))};
    Redactor::Mark broken = markOn(0, {QRectF(300, 300, 10, 10)});
    // One NaN corner makes the corners unusable, so this mark has to be written from its
    // rectangle.
    broken.quads = {QPolygonF({QPointF(300, 300), QPointF(qQNaN(), 305), QPointF(305, 310), QPointF(298, 310)})};
    QString error;
    const QByteArray out = Redactor::addMarks(Fixture::build(twoTextPages()), {}, {mark, broken}, nullptr, &error);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    QPDF pdf;
    // Opened with qpdf directly because readMarks would hide the stored order of the numbers.
    Redactor::loadDocument(pdf, out, {});
    QPDFObjectHandle annots = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle().getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 2);
    // The outline order is rearranged on writing: upper start 94 108, upper end 134 138, lower
    // start 100 100, lower end 140 130.
    EXPECT_EQ(annots.getArrayItem(0).getKey("/QuadPoints").unparse(),
              "[ 94 108 134 138 100 100 140 130 10 15 30 15 10 10 30 10 ]");
    EXPECT_EQ(annots.getArrayItem(0).getKey("/Rect").unparse(), "[ 10 10 140 138 ]");
    EXPECT_EQ(annots.getArrayItem(1).getKey("/QuadPoints").unparse(), "[ 300 310 310 310 300 300 310 300 ]");

    const QList<Redactor::Mark> read = Redactor::readMarks(out, {}, &error);
    ASSERT_EQ(read.size(), 2) << error.toStdString();
    // The box around the turned corners runs from 94 to 140 and from 100 to 138, hence 46 by 38.
    EXPECT_EQ(read[0].rects, (QList<QRectF>{QRectF(94, 100, 46, 38), QRectF(10, 10, 20, 5)}));
    ASSERT_EQ(read[0].quads.size(), 2);
    EXPECT_EQ(read[0].quads[0], turned);
    // The list keeps one entry per rectangle, so the upright one is present too but isn't reported
    // as turned.
    EXPECT_FALSE(Redactor::isTurned(read[0].quads[1]));
    // With nothing turned in the mark, no corners are handed back and the rectangles say it all.
    EXPECT_TRUE(read[1].quads.isEmpty());

    Fixture::Doc other = twoTextPages();
    // These corners go round the outline instead of upper pair, lower pair. Taken in the usual
    // order they would join up into a crossed shape.
    other.pages[0].annots = {"<< /Subtype /Redact /QuadPoints [100 100 140 130 134 138 94 108] >>"};
    const QList<Redactor::Mark> foreign = Redactor::readMarks(Fixture::build(other), {}, &error);
    ASSERT_EQ(foreign.size(), 1);
    ASSERT_EQ(foreign[0].quads.size(), 1);
    // The starting corner isn't prescribed, so only membership is checked. The point 117, 119 is
    // the average of the four corners and must lie inside.
    for (const QPointF& corner : turned)
        EXPECT_TRUE(foreign[0].quads[0].contains(corner));
    EXPECT_TRUE(foreign[0].quads[0].containsPoint(QPointF(117, 119), Qt::OddEvenFill));
}

// A document that can't be opened gives an empty result and an error text from both addMarks and
// readMarks, and no names.
TEST(Redactor, WrongPasswordAndDamagedBytes)
{
    Fixture::Doc locked = twoTextPages();
    locked.userPassword = QStringLiteral("right");
    const QByteArray encrypted = Fixture::build(locked);
    const QList<Redactor::Mark> marks{markOn(0, {QRectF(10, 10, 10, 10)})};

    const struct {
        const char* what;
        QByteArray bytes;
        QByteArray password;
    } cases[] = {
        {"wrong password", encrypted, "wrong"},
        {"no password", encrypted, {}},
        {"not a PDF", QByteArray("this is no PDF at all\n").repeated(20), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<QString> names;
        QString error;
        EXPECT_TRUE(Redactor::addMarks(c.bytes, c.password, marks, &names, &error).isEmpty());
        EXPECT_TRUE(error.startsWith(QLatin1String("document"))) << error.toStdString();
        EXPECT_TRUE(names.isEmpty());
        // Otherwise the text left by addMarks would satisfy the check on readMarks.
        error.clear();
        // An empty list alone could also mean a document without marks; the error text tells the
        // two apart.
        EXPECT_TRUE(Redactor::readMarks(c.bytes, c.password, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    // The right password marks and keeps the encryption.
    QString error;
    const QByteArray out = Redactor::addMarks(encrypted, "right", marks, nullptr, &error);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    EXPECT_TRUE(Redactor::readMarks(out, {}, &error).isEmpty());
    EXPECT_EQ(Redactor::readMarks(out, "right", &error).size(), 1);
}

// A few kilobytes whose object stream inflates to two million nulls: every object would be parsed
// and written one by one for many seconds. Refused at once with a sentence; a file with a modest
// object stream of the same shape still takes its marks (read back by qpdf).
TEST(Redactor, ObjectStreamsThatInflateAreRefused)
{
    const QList<Redactor::Mark> marks{markOn(0, {QRectF(10, 10, 10, 10)})};
    const QByteArray hostile = Fixture::inflatingObjectStream(2000000);
    // Makes sure that the input is small, so the refusal must come from what the stream expands to
    // and not from the file's size.
    ASSERT_LT(hostile.size(), 64 * 1024);
    QString error;
    EXPECT_TRUE(Redactor::addMarks(hostile, {}, marks, nullptr, &error).isEmpty());
    EXPECT_TRUE(error.startsWith(QLatin1String("The file can't be changed: one of its object streams expands from ")))
        << error.toStdString();

    error.clear();
    const QByteArray modest = Redactor::addMarks(Fixture::inflatingObjectStream(1000), {}, marks, nullptr, &error);
    ASSERT_FALSE(modest.isEmpty()) << error.toStdString();
    EXPECT_EQ(Redactor::readMarks(modest, {}, &error).size(), 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("modest.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(modest);
    // Flushes the buffered bytes before qpdfCheck opens the file by its path.
    file.close();
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
}

// A page without content keeps an empty content stream without a filter, and some files lack /Size
// in their trailer (a reader rebuilds the cross-reference table): what marking, applying and
// removing hidden information write reads cleanly in every reader.
TEST(Redactor, AnEmptyStreamAndATrailerWithoutSizeStayReadable)
{
    Fixture::Doc doc = twoTextPages();
    doc.pages[1] = Fixture::Page{};
    // Lies over "Top secret plan", so that applying has a mark to carry out.
    doc.pages[0].annots = {"<< /Subtype /Redact /Rect [70 715 200 735] >>"};
    const QByteArray withSize = Fixture::build(doc);
    // If Fixture ever wrote something for a page without text, the test would pass without testing
    // the empty stream.
    ASSERT_TRUE(withSize.contains("/Length 0")) << "the second page's content stream is empty";
    const QByteArray withoutSize = Fixture::withoutTrailerSize(withSize);
    ASSERT_FALSE(withoutSize.isEmpty());
    const QList<Redactor::Mark> marks{markOn(0, {QRectF(70, 330, 100, 20)})};
    // Brings the three operations to one signature so that each runs on both inputs; only the
    // first uses the marks above.
    const std::function<QByteArray(const QByteArray&, QString*)> routes[] = {
        [&](const QByteArray& in, QString* error) { return Redactor::addMarks(in, {}, marks, nullptr, error); },
        [](const QByteArray& in, QString* error) { return Redactor::apply(in, {}, {}, nullptr, error); },
        [](const QByteArray& in, QString* error) { return Redactor::sanitize(in, {}, {}, nullptr, error); },
    };
    const char* routeNames[] = {"marking", "applying", "removing hidden information"};
    QTemporaryDir dir;
    for (int route = 0; route < 3; ++route) {
        for (const QByteArray& in : {withSize, withoutSize}) {
            SCOPED_TRACE(std::string(routeNames[route]) + (in == withSize ? "" : ", no /Size"));
            QString error;
            const QByteArray out = routes[route](in, &error);
            ASSERT_FALSE(out.isEmpty()) << error.toStdString();
            const QString path = writeTemp(dir, QStringLiteral("written.pdf"), out);
            ASSERT_FALSE(path.isEmpty());
            QString report;
            EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
            // The page without text must still be there.
            EXPECT_EQ(Witness::pageTexts(path).size(), 2);
        }
    }
}

// Tables for the helpers that turn numbers, colours, rectangles and strings into PDF syntax and
// back.
TEST(Redactor, SharedHelpers)
{
    const struct {
        double value;
        const char* text;
    } numberCases[] = {{12.5, "12.5"}, {612, "612"},      {0.00004, "0"}, {-0.00004, "0"}, {-0.00001, "0"},
                       {1.0 / 3, "0.3333"}, {100, "100"}, {0.5, "0.5"},   {-2.25, "-2.25"}, {1e6, "1000000"}};
    for (const auto& c : numberCases)
        EXPECT_EQ(Redactor::pdfNumber(c.value), c.text) << c.value;
    EXPECT_EQ(Redactor::fillColorOperator(Qt::white), "1 1 1 rg");
    EXPECT_EQ(Redactor::fillColorOperator(QColor::fromRgbF(0, 0.5f, 0.25f)), "0 0.5 0.25 rg");

    const QColor fallback = QColor::fromRgbF(0.1f, 0.2f, 0.3f);
    const struct {
        const char* array;
        QColor expected;
    } colorCases[] = {
        {"/DeviceRGB", fallback},
        {"[]", QColor()},
        {"[0.5]", QColor::fromRgbF(0.5f, 0.5f, 0.5f)},
        {"[1 0]", fallback},
        {"[1 0.5 0]", QColor::fromRgbF(1, 0.5f, 0)},
        {"[0 0 0 1]", QColor::fromRgbF(0, 0, 0)},
        {"[0 1 0.5 0.5]", QColor::fromRgbF(0.5f, 0, 0.25f)},
        {"[1 1 1 1 1]", fallback},
        {"[2 -1 (x)]", QColor::fromRgbF(1, 0, 0)},       // clamped; a non-number counts as 0
    };
    for (const auto& c : colorCases) {
        const QColor got = Redactor::colorValue(QPDFObjectHandle::parse(c.array), fallback);
        EXPECT_EQ(got.isValid(), c.expected.isValid()) << c.array;
        // An invalid colour has no channels worth comparing.
        if (c.expected.isValid()) {
            EXPECT_NEAR(got.redF(), c.expected.redF(), 1e-4) << c.array;
            EXPECT_NEAR(got.greenF(), c.expected.greenF(), 1e-4) << c.array;
            EXPECT_NEAR(got.blueF(), c.expected.blueF(), 1e-4) << c.array;
            EXPECT_EQ(got.alphaF(), 1.0) << c.array;
        }
    }

    const struct {
        const char* annotation;
        QList<QRectF> rects;
    } rectCases[] = {
        {"<< /QuadPoints [1 9 5 9 1 2 5 2 7 7 7 7] /Rect [0 0 100 100] >>", {QRectF(1, 2, 4, 7)}},
        {"<< /QuadPoints [5 2 1 9 1 2 5 9 0 0 1 0 0 1 1 1] >>", {QRectF(1, 2, 4, 7), QRectF(0, 0, 1, 1)}},
        {"<< /QuadPoints [1 2 3] /Rect [200 300 100 250] >>", {QRectF(100, 250, 100, 50)}},
        {"<< /Rect [10 20 30 (x) 99] >>", {QRectF(10, 0, 20, 20)}},
        {"<< /Rect [1 2 3] >>", {QRectF(0, 0, 0, 0)}},
        {"<< >>", {QRectF(0, 0, 0, 0)}},
    };
    for (const auto& c : rectCases)
        EXPECT_EQ(Redactor::annotRects(QPDFObjectHandle::parse(c.annotation)), c.rects) << c.annotation;

    EXPECT_EQ(Redactor::textValue(QPDFObjectHandle::parse("(plain)")), QStringLiteral("plain"));
    // The leading FEFF marks UTF-16 text; a value that isn't a string, like the name below, gives
    // empty text.
    EXPECT_EQ(Redactor::textValue(QPDFObjectHandle::parse("<FEFF00E9>")), QStringLiteral("é"));
    EXPECT_EQ(Redactor::textValue(QPDFObjectHandle::parse("/Name")), QString());
}

} // namespace

namespace {

// Covers reading a rectangle from an array, the overlap test and the joining of a page's content
// streams.
TEST(Redactor, PageHelpers)
{
    const struct {
        const char* array;
        QRectF rect;
    } arrays[] = {
        {"[100 200 50 20]", QRectF(50, 20, 50, 180)},
        {"[1 2 3]", QRectF(0, 0, 0, 0)},
        {"/Box", QRectF(0, 0, 0, 0)},
        {"[(a) 2 3 4 5]", QRectF(0, 2, 3, 2)},
    };
    for (const auto& c : arrays)
        EXPECT_EQ(Redactor::rectFromArray(QPDFObjectHandle::parse(c.array)), c.rect) << c.array;

    const QList<QRectF> marks{QRectF(100, 100, 50, 50), QRectF(300, 300, 10, 10)};
    const struct {
        QRectF rect;
        bool over;
    } overlaps[] = {
        {QRectF(150, 100, 20, 20), true},        // shares the right edge
        {QRectF(120, 80, 10, 20), true},         // shares the lower edge
        {QRectF(150.02, 100, 20, 20), false},    // 0.02 away
        {QRectF(305, 305, 1, 1), true},
        {QRectF(0, 0, 10, 10), false},
    };
    for (const auto& c : overlaps)
        EXPECT_EQ(Redactor::overlapsAny(c.rect, marks.constData(), marks.size()), c.over)
            << c.rect.x() << "," << c.rect.y();
    // The count decides and not the pointer: with 0 the list is empty even though the first mark
    // would match.
    EXPECT_FALSE(Redactor::overlapsAny(QRectF(100, 100, 5, 5), marks.constData(), 0));

    // Content: none, one stream, and an array of streams joined.
    Fixture::Doc doc;
    doc.pages.resize(3);
    doc.pages[1].content = "0 0 m 10 10 l S";
    // qpdf reads the bytes while it works: they must outlive `pdf`.
    const QByteArray bytes = Fixture::build(doc);
    QPDF pdf;
    Redactor::loadDocument(pdf, bytes, {});
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    // A page built without text still has an empty stream, so the key is removed to get a page
    // with no content at all. This changes only the document in memory.
    pages[0].getObjectHandle().removeKey("/Contents");
    EXPECT_EQ(Redactor::pageContentBytes(pages[0]), "");
    EXPECT_NE(Redactor::pageContentBytes(pages[1]).find("0 0 m 10 10 l S"), std::string::npos);
    QPDFObjectHandle parts = QPDFObjectHandle::newArray();
    for (const QPDFObjectHandle& stream : {pdf.newStream("1 0 0 rg"), pdf.newStream("0 0 5 5 re f")})
        parts.appendItem(stream);
    pages[2].getObjectHandle().replaceKey("/Contents", parts);
    // The parts are joined with a newline; without it "rg" and the following "0" would run
    // together into one token.
    EXPECT_EQ(Redactor::pageContentBytes(pages[2]), "1 0 0 rg\n0 0 5 5 re f");
}

} // namespace
