/*
 * Exercises the measuring tools from page drawing to saved annotation. Snap points come from the
 * drawn paths, a scale comes from the page's viewport or from the caller, and specOn joins both
 * into the specs that addMeasurements writes as one edit. The results are read back from the saved
 * bytes with PdfJson and other readers, so the engine does not vouch for itself. Points given to
 * and returned by the engine count down from the displayed page's top left, so y = 100 in the file
 * of a letter page is 692 here.
 */
#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "PdfJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace EngineTest;
using namespace EditTest;

namespace {

class MeasureFront : public OpenedDocs {
protected:
    // The annotation subtypes of each page of the open document, as qpdf reads the file.
    QStringList annotsPerPage(int id)
    {
        return Witness::marks(savedCopy(engine, id, dir, QStringLiteral("look%1.pdf").arg(++looked))).annotsPerPage;
    }

    // Numbers the copies annotsPerPage saves, so that a second look at the same document does not
    // write over the first.
    int looked = 0;
};

Measure::Spec specOn(int page, int kind, const QPolygonF& points, const Measure::Scale& scale = Measure::Scale())
{
    // Kind 0 is written as a /Line and kind 2 as a /Polygon. A scale left out is a default
    // Measure::Scale.
    Measure::Spec spec;
    spec.page = page;
    spec.kind = kind;
    spec.points = points;
    spec.scale = scale;
    spec.color = Qt::red;
    spec.author = QStringLiteral("Surveyor");
    return spec;
}

QPolygonF poly(std::initializer_list<QPointF> points)
{
    return QPolygonF(QList<QPointF>(points));
}

// The points in the order given, each once.
QList<QPointF> distinct(const QList<QPointF>& points)
{
    // Compares with a distance and not with ==, so a path that returns to its start counts that
    // corner once. The first of equal points stays, which keeps the drawing order. The work grows
    // with the square of the list, so this suits short lists.
    QList<QPointF> out;
    for (const QPointF& p : points) {
        if (std::none_of(out.begin(), out.end(), [&](const QPointF& q) { return QLineF(p, q).length() < 1e-6; }))
            out.append(p);
    }
    return out;
}

void expectNear(const QList<QPointF>& got, const QList<QPointF>& want, const char* what)
{
    // ASSERT_EQ leaves this function only, not the test that called it. A caller that goes on to
    // index the list must check its size again, as KnownScalesEndToEnd does.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x(), want[i].x(), 1.0 / 16) << what << " point " << i;
        EXPECT_NEAR(got[i].y(), want[i].y(), 1.0 / 16) << what << " point " << i;
    }
}

// A line of 100 points at y = 100 and one of 144 points at y = 300 (PDF space), on a letter page.
Fixture::Page linePage()
{
    Fixture::Page page;
    page.content = "0 0 1 RG 1 w 100 100 m 200 100 l S 100 300 m 244 300 l S\n";
    return page;
}

TEST_F(MeasureFront, KnownScalesEndToEnd)
{
    Fixture::Doc doc;
    // The pages have the same drawing; just the second gets a viewport with a scale, so
    // drawingScale must fail on page 0 and succeed on page 1.
    doc.pages = {linePage(), linePage()};
    // 0.0352778 m to the point: the drawing is at 1:100 in metres.
    doc.pages[1].extra = "/VP [ << /Type /Viewport /BBox [0 0 612 792] /Name (Plan) /Measure << /Type /Measure "
                         "/Subtype /RL /R (1 cm = 1 m) /X [ << /Type /NumberFormat /U (m) /C 0.0352778 >> ] >> >> ]";
    const int id = openDoc(doc);

    // The line ends, as a measuring click snaps to them.
    const QList<QPointF> snaps = engine.snapPoints(id, 0);
    expectNear(snaps, {{100, 692}, {200, 692}, {100, 492}, {244, 492}}, "line ends");
    ASSERT_EQ(snaps.size(), 4);

    Measure::Scale none;
    // A marker value: when no scale is found, the caller's object must be left as it was.
    none.realUnit = QStringLiteral("untouched");
    EXPECT_FALSE(engine.drawingScale(id, 0, {150, 692}, &none));
    EXPECT_EQ(none.realUnit, QStringLiteral("untouched"));
    Measure::Scale drawing;
    ASSERT_TRUE(engine.drawingScale(id, 1, {150, 692}, &drawing));
    EXPECT_TRUE(drawing.fromDocument);
    // 0.0352778 m to the point times 72 points to the inch is 2.54 m.
    EXPECT_EQ(drawing.label(), QStringLiteral("1 in = 2.54 m"));
    EXPECT_FALSE(engine.drawingScale(id + 100, 1, {150, 692}, &drawing));
    EXPECT_FALSE(engine.drawingScale(id, 2, {150, 692}, &drawing));

    // One centimetre on the page stands for one metre. The line of 100 points is 100 / 72 * 2.54 =
    // 3.53 cm long, so it reads 3.53 m, the same as under the document's own scale.
    Measure::Scale metric;
    metric.pageUnit = QStringLiteral("cm");
    metric.realUnit = QStringLiteral("m");
    // States that 144 points are 10 ft. That is two inches on the page, hence the label 1 in = 5
    // ft.
    const Measure::Scale calibrated = Measure::Scale::calibrated(144, 10, QStringLiteral("ft"), 2);
    const PdfEngine::EditResult r = engine.addMeasurements(
        id, {specOn(0, 0, poly({snaps[0], snaps[1]}), metric), specOn(1, 0, poly({snaps[0], snaps[1]}), drawing),
             specOn(0, 0, poly({snaps[2], snaps[3]}), calibrated)});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.created.size(), 3);

    const QString saved = savedCopy(engine, id, dir, QStringLiteral("measured.pdf"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const PdfJson json(file.readAll());
    ASSERT_TRUE(json.checked) << json.report.toStdString();
    const QJsonObject metricAnnot = json.annot(0, 0);
    EXPECT_EQ(json.key(metricAnnot, "/Contents"), QStringLiteral("u:3.53 m"));
    // Top-left page points went back to PDF space.
    EXPECT_EQ(json.key(metricAnnot, "/L"), QStringLiteral("[100 100 200 100]"));
    const QJsonObject drawingAnnot = json.annot(1, 0);
    EXPECT_EQ(json.key(drawingAnnot, "/Contents"), QStringLiteral("u:3.53 m"));
    EXPECT_EQ(json.key(json.dict(drawingAnnot.value(QStringLiteral("/Measure"))), "/R"), QStringLiteral("u:1 in = 2.54 m"));
    // The third spec is the second one on page 0, so it sits at annotation index 1 there, while
    // its name is created[2]: names follow the order of the specs, not the page.
    const QJsonObject feetAnnot = json.annot(0, 1);
    EXPECT_EQ(json.key(feetAnnot, "/Contents"), QStringLiteral("u:10.00 ft"));
    EXPECT_EQ(json.key(json.dict(feetAnnot.value(QStringLiteral("/Measure"))), "/R"), QStringLiteral("u:1 in = 5 ft"));
    EXPECT_EQ(json.key(feetAnnot, "/NM"), QStringLiteral("u:") + r.created[2]);

    // A reader prints the values drawn on the pages.
    const QStringList texts = pageTexts(saved);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains(QLatin1String("3.53 m"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains(QLatin1String("10.00 ft"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].contains(QLatin1String("3.53 m"))) << texts[1].toStdString();
}

TEST_F(MeasureFront, SnapPointsOfDrawings)
{
    auto page = [](const QByteArray& content, int rotate = 0) {
        Fixture::Page p;
        p.content = content;
        p.rotate = rotate;
        return p;
    };
    // Forms nested `depth` deep, the innermost drawing a line from (1, 2) to (3, 2).
    auto nested = [](int depth, Fixture::Doc& doc) {
        // Stream k refers to stream k + 1 and the page to stream 0, so the Doc passed in must not
        // hold streams yet. The last one gets no resources of its own and draws the line.
        for (int k = 0; k < depth; ++k) {
            const QByteArray inner = k + 1 < depth ? "/XObject << /F {{stream:" + QByteArray::number(k + 1) + "}} >>" : "";
            doc.streams.append({"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + inner + " >>",
                                k + 1 < depth ? "/F Do\n" : "1 2 m 3 2 l S\n"});
        }
        Fixture::Page p;
        p.content = "/F Do\n";
        p.resources = "/XObject << /F {{stream:0}} >>";
        return p;
    };
    QByteArray manyLines = "0 0 m\n";
    // Rows of 600 points keep the whole path on the page: x runs from 0 to 599 and y from 0 to 49.
    for (int i = 1; i < 30000; ++i)
        manyLines += QByteArray::number(i % 600) + ' ' + QByteArray::number(i / 600) + " l\n";
    manyLines += "S\n";

    struct Case {
        const char* what;
        Fixture::Doc doc;
        QList<QPointF> want; // distinct points, in order
        // At -1 the points are compared with want. Any other value checks just the number of
        // points and leaves want unread.
        qsizetype count = -1; // all points, when checked
    };
    Fixture::Doc rect, turned, circle, textAndPicture, formed, eight, nine, many;
    rect.pages = {page("10 20 100 50 re S\n")};
    turned.pages = {page("10 20 100 50 re S\n", 90)};
    // Four curves that meet at the circle's outermost points. Just the point where the path starts
    // and closes is expected, at 792 - 100 = 692: ends of curves are not offered for snapping.
    circle.pages = {page("100 100 m 100 127.6 122.4 150 150 150 c 177.6 150 200 127.6 200 100 c "
                         "200 72.4 177.6 50 150 50 c 122.4 50 100 72.4 100 100 c S\n")};
    textAndPicture.pages = {page("q 20 0 0 20 300 300 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x10\x80\xf0\x40 EI Q\n")};
    textAndPicture.pages[0].texts = {{72, 700, QStringLiteral("No corners here"), 12}};
    formed.pages = {page("q 2 0 0 2 0 0 cm 10 10 m 20 10 l S Q q 1 0 0 1 0 100 cm /G Do Q\n")};
    formed.pages[0].resources = "/XObject << /G {{stream:0}} >>";
    formed.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 100 0]", "0 0 m 5 0 l S\n"}};
    // Eight nested forms are still followed and nine are not: the deeper line is left out without
    // an error.
    eight.pages = {nested(8, eight)};
    nine.pages = {nested(9, nine)};
    many.pages = {page(manyLines)};
    const Case cases[] = {
        {"a rectangle", rect, {{10, 772}, {110, 772}, {110, 722}, {10, 722}}},
        // Turned a quarter clockwise: PDF (x, y) shows at (y, x).
        {"a rectangle on a turned page", turned, {{20, 10}, {20, 110}, {70, 110}, {70, 10}}},
        {"a circle of curves", circle, {{100, 692}}},
        {"text and a picture", textAndPicture, {}},
        {"transformed and in a form", formed, {{20, 772}, {40, 772}, {100, 692}, {105, 692}}},
        {"a line 8 forms deep", eight, {{1, 790}, {3, 790}}},
        {"a line 9 forms deep", nine, {}},
        {"30,000 segments", many, {}, 20000},
    };
    for (const Case& c : cases) {
        const int id = openDoc(c.doc);
        const QList<QPointF> points = engine.snapPoints(id, 0);
        if (c.count >= 0) {
            EXPECT_EQ(points.size(), c.count) << c.what;
            // The many-lines case stops here; distinct() would compare its 20,000 points pair by
            // pair.
            continue;
        }
        expectNear(distinct(points), c.want, c.what);
        EXPECT_TRUE(engine.snapPoints(id, 1).isEmpty()) << c.what;
    }
    EXPECT_TRUE(engine.snapPoints(9999, 0).isEmpty());
}

TEST_F(MeasureFront, WritingIsOneUndoableEdit)
{
    Fixture::Doc doc;
    doc.pages = {linePage(), linePage()};
    const int id = openDoc(doc);
    const QPolygonF line = poly({{100, 692}, {200, 692}});
    const QPolygonF square = poly({{100, 100}, {172, 100}, {172, 172}, {100, 172}});

    // Three of the five can't be written: pages -1 and 2 are not in a two-page document, and a
    // single point makes no line. They are skipped and the other two still go in.
    PdfEngine::EditResult r = engine.addMeasurements(
        id, {specOn(-1, 0, line), specOn(1, 2, square), specOn(0, 0, poly({{5, 5}})), specOn(2, 0, line), specOn(0, 0, line)});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.snapshot, 0);
    // The pages come in ascending order although the spec for page 1 stood first. created keeps
    // the order of the specs, so created[0] is the polygon on page 1.
    EXPECT_EQ(r.pages, QList<int>({0, 1}));
    ASSERT_EQ(r.created.size(), 2);
    EXPECT_EQ(annotsPerPage(id), QStringList({"/Line", "/Polygon"}));
    const PdfJson json(currentFile(engine, id));
    EXPECT_EQ(json.key(json.annot(1, 0), "/NM"), QStringLiteral("u:") + r.created[0]);
    EXPECT_EQ(json.key(json.annot(0, 0), "/NM"), QStringLiteral("u:") + r.created[1]);

    r = engine.restoreSnapshot(id, r.snapshot);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(annotsPerPage(id), QStringList({"", ""}));

    // Every spec skipped: still an edit, naming nothing.
    r = engine.addMeasurements(id, {specOn(5, 0, line)});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.created.isEmpty());

    // Unlike a skipped spec, an unknown document is a failure.
    r = engine.addMeasurements(id + 100, {specOn(0, 0, line)});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.created.isEmpty());
    EXPECT_EQ(annotsPerPage(id), QStringList({"", ""}));
}

TEST_F(MeasureFront, AFailedWriteNamesNothing)
{
    Fixture::Doc doc;
    doc.pages = {linePage()};
    doc.userPassword = QStringLiteral("open sesame");
    const int id = openDoc(doc);
    // The writer reads the bytes with the password it is given: wrong, the bytes are unreadable.
    PdfEngineTestAccess::setPassword(engine, id, "wrong");
    const PdfEngine::EditResult r = engine.addMeasurements(id, {specOn(0, 0, poly({{100, 692}, {200, 692}}))});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("Couldn't add the measurement."));
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_TRUE(r.created.isEmpty());
    EXPECT_TRUE(lastLogLine(QStringLiteral("forms.log")).startsWith(QLatin1String("add the measurement: document")))
        << lastLogLine(QStringLiteral("forms.log")).toStdString();
    // With the right password back, the page can be read again and shows that the failed write
    // left no annotation behind.
    PdfEngineTestAccess::setPassword(engine, id, "open sesame");
    EXPECT_TRUE(engine.annotations(id, 0).isEmpty());
    // The drawing scale is no failure to report: the document just has none.
    EXPECT_FALSE(engine.drawingScale(id, 0, {1, 1}, nullptr));
}

} // namespace
