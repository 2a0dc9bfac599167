/*
 * Calls the AnnotBuilder functions with fixed points, rectangles and styles and checks the
 * AnnotSpec that comes back: its rect, paths, subject, contents and colours. The tests share no
 * mutable state; style() supplies the usual pen, and metrics() with lineCount() lets text heights
 * be checked whatever face is installed. scallops() and crestsInside() walk the raw elements of a
 * cloud's path, so they depend on how QPainterPath stores a cubic. Only the picture tests touch
 * the disk, inside a temporary directory that goes away with the test. Y grows downward, so the
 * top of a box is its smaller y.
 */
#include "AnnotBuilder.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

// The builders that turn a finished gesture into an annotation record. Expected text sizes come
// from the metrics of the face the font system matches (the outlines follow whatever it is).
namespace {

// The font size of 12 set here is where the factor 0.12 (12 / 100) in the text box and callout
// tests comes from. No fill is set, which the tests of unfilled and default-filled boxes rely on.
MarkStyle style(double width = 2)
{
    MarkStyle s;
    s.color = QColor(217, 48, 37);
    s.width = width;
    s.fontSize = 12;
    s.author = QStringLiteral("Ada");
    return s;
}

// These metrics are in the units of the outline font, which the tests scale by size / 100 to get
// points. A width taken from here must be scaled before it is compared with a page coordinate.
QFontMetricsF metrics(bool bold = false)
{
    return QFontMetricsF(AnnotBuilder::outlineFont(bold));
}

// The lines a text is laid out in: its height in units of one line.
int lineCount(double height, double size)
{
    const QFontMetricsF m = metrics();
    const double scale = size / 100;
    // Inverts height = scale * (ascent + descent + (n - 1) * lineSpacing): the first line adds
    // ascent and descent, each further one a line spacing. Rounding absorbs floating-point noise.
    // The metrics are those of the regular face, so a height laid out in bold does not belong
    // here.
    return int(std::lround((height / scale - m.ascent() - m.descent()) / m.lineSpacing())) + 1;
}

// The tolerance is absolute and applies to position and size separately. A failure neither stops
// the test nor names the case it came from.
void expectNear(const QRectF& a, const QRectF& b, double tolerance = 1e-6)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.width(), b.width(), tolerance);
    EXPECT_NEAR(a.height(), b.height(), tolerance);
}

TEST(AnnotBuilder, TextOutlineWrapsOnlyPastTheLimit)
{
    const QFontMetricsF m = metrics();
    const double size = 10;
    const double scale = size / 100;
    // Measured unscaled, so the cases multiply by scale to get a limit in points. In the long-word
    // case the limit is two widths of "a": the long word exceeds it alone, yet is kept whole on
    // its own line, giving 3 lines. In the paragraph case "\r\n" is one break and the empty
    // paragraph counts, giving one, two, blank and four.
    const double word = m.horizontalAdvance(QStringLiteral("alpha beta"));
    const struct {
        const char* name;
        QString text;
        double maxWidth;
        int lines;
    } cases[] = {
        {"exactly as wide stays", QStringLiteral("alpha beta"), word * scale, 1},
        {"a hair narrower breaks", QStringLiteral("alpha beta"), word * scale * 0.999, 2},
        {"a long word stands alone", QStringLiteral("a extraordinarily b"), m.horizontalAdvance(QStringLiteral("a")) * scale * 2, 3},
        {"zero never wraps", QStringLiteral("one two three four five six"), 0, 1},
        {"negative never wraps", QStringLiteral("one two three four five six"), -5, 1},
        {"line feeds make paragraphs", QStringLiteral("one\r\ntwo\n\nfour"), 0, 4},
        {"empty text is one line", QString(), 100, 1},
    };
    for (const auto& c : cases) {
        QPainterPath out;
        const double height = AnnotBuilder::textOutline(&out, c.text, QPointF(0, 0), c.maxWidth, size, false);
        EXPECT_EQ(lineCount(height, size), c.lines) << c.name;
    }
    // An empty text: no outline, one line's ascent plus descent.
    QPainterPath empty;
    // The origin (5, 5) must not show up in the result: the returned height is the text's own
    // extent, not a bottom coordinate.
    const double h = AnnotBuilder::textOutline(&empty, QString(), QPointF(5, 5), 100, size, false);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_NEAR(h, scale * (m.ascent() + m.descent()), 1e-9);
}

TEST(AnnotBuilder, LeadingSpacesVanishAndInnerRunsStay)
{
    QPainterPath plain;
    QPainterPath leading;
    QPainterPath inner;
    // A limit of 0 turns wrapping off, so only the treatment of spaces can make these three
    // outlines differ.
    AnnotBuilder::textOutline(&plain, QStringLiteral("ab"), QPointF(0, 0), 0, 20, false);
    AnnotBuilder::textOutline(&leading, QStringLiteral("   ab"), QPointF(0, 0), 0, 20, false);
    AnnotBuilder::textOutline(&inner, QStringLiteral("a   b"), QPointF(0, 0), 0, 20, false);
    expectNear(leading.boundingRect(), plain.boundingRect());
    EXPECT_GT(inner.boundingRect().width(), plain.boundingRect().width() + 2);
    // The origin is the top-left corner of the first line's ascent: ink lies below and right.
    QPainterPath placed;
    AnnotBuilder::textOutline(&placed, QStringLiteral("H"), QPointF(50, 70), 0, 20, false);
    EXPECT_GE(placed.boundingRect().top(), 70);
    EXPECT_GE(placed.boundingRect().left(), 50);
    // Glyph contours may overlap; with the odd-even rule the overlaps would be cut out as holes.
    EXPECT_EQ(placed.fillRule(), Qt::WindingFill);
}

TEST(AnnotBuilder, TextBoxGrowsDownwardOnly)
{
    const MarkStyle s = style(2);
    const QFontMetricsF m = metrics();
    // Height of one line at font size 12, which is also what an empty string takes up.
    const double oneLine = 0.12 * (m.ascent() + m.descent());
    // Drawn too short: grows to the text's height plus 8, top and width unchanged.
    const AnnotSpec low = AnnotBuilder::textBox(0, QRectF(100, 100, 200, 5), QString(), s);
    const QRectF box = low.paths.at(0).path.boundingRect();
    expectNear(box, QRectF(100, 100, 200, oneLine + 8));
    // With a border of 2 the record's rect lies 2 points outside the drawn box on each side, so
    // the stroke is not cut off.
    expectNear(low.rect, box.adjusted(-2, -2, 2, 2));
    // Drawn taller: keeps its height.
    const AnnotSpec tall = AnnotBuilder::textBox(0, QRectF(100, 100, 200, 300), QStringLiteral("hi"), s);
    expectNear(tall.paths.at(0).path.boundingRect(), QRectF(100, 100, 200, 300));
    EXPECT_EQ(tall.subtype, 3);
    EXPECT_EQ(tall.Subj, QStringLiteral("Text Box"));
    EXPECT_EQ(tall.DA, QStringLiteral("/Helv 12 Tf 0 0 0 rg"));
    // Path 0 is the box and path 1 the text, filled black rather than in the style's red. The box
    // has no fill because the style sets none.
    EXPECT_EQ(tall.paths.size(), 2);
    EXPECT_EQ(tall.paths.at(1).fill, QColor(Qt::black));
    EXPECT_FALSE(tall.paths.at(0).fill.isValid());
    // A box without a border is not stroked, and the text size is written without zeros.
    MarkStyle thin = s;
    thin.width = 0;
    thin.fontSize = 10.5;
    const AnnotSpec none = AnnotBuilder::textBox(0, QRectF(0, 0, 50, 50), QStringLiteral("x"), thin);
    EXPECT_FALSE(none.paths.at(0).stroke.isValid());
    // The path still has a width of 0.5 here. It is the invalid stroke colour that marks the
    // border as not drawn, so a width of zero is not the thing to look for.
    EXPECT_EQ(none.paths.at(0).width, 0.5);
    EXPECT_EQ(none.DA, QStringLiteral("/Helv 10.5 Tf 0 0 0 rg"));
}

TEST(AnnotBuilder, CalloutSidesAndClamp)
{
    const MarkStyle s = style(1);
    const QFontMetricsF m = metrics();
    // One line of text at size 12 plus 8 points of padding; "Note" fits on one line of the
    // 170-point box.
    const double height = 0.12 * (m.ascent() + m.descent()) + 8;
    const QSizeF letter(612, 792);
    // The box extends from the point away from the anchor, and the leader leaves the middle of the
    // side facing the anchor. For the pulled-back case, 560 + 170 = 730 passes the page width of
    // 612, so the left edge becomes 612 - 2 - 170 = 440. The box then spans 440 to 610 and the
    // anchor's x of 500 falls within it, so the leader starts from the top middle, 440 + 85 = 525.
    // An anchor level with the left edge counts as within too, as the case with both x at 300
    // shows.
    const struct {
        const char* name;
        QPointF anchor;
        QPointF point;
        QSizeF page;
        QRectF box;
        QPointF leaderStart;
    } cases[] = {
        {"right and below", {100, 100}, {200, 300}, letter, {200, 300, 170, height}, {200, 300 + height / 2}},
        {"left and above: bottom-right corner at the point", {300, 300}, {250, 200}, letter,
         {80, 200 - height, 170, height}, {250, 200 - height / 2}},
        {"pulled back from the right edge", {500, 100}, {560, 300}, letter, {440, 300, 170, height},
         {525, 300}},
        {"above the box: leader from its top", {300, 100}, {300, 300}, letter, {300, 300, 170, height},
         {385, 300}},
        {"below the top edge is 2", {100, 50}, {200, -40}, letter, {200, 2, 170, height}, {200, 2 + height / 2}},
        {"a 0 x 0 page pulls nothing", {500, 100}, {560, 300}, QSizeF(0, 0), {560, 300, 170, height},
         {560, 300 + height / 2}},
    };
    for (const auto& c : cases) {
        const AnnotSpec spec = AnnotBuilder::callout(0, c.anchor, c.point, QStringLiteral("Note"), s, c.page);
        // Must stop the test on a mismatch, since paths 0 (the box) and 1 (the leader) are indexed
        // below.
        ASSERT_EQ(spec.paths.size(), 4) << c.name;
        expectNear(spec.paths.at(0).path.boundingRect(), c.box);
        const QPainterPath& leader = spec.paths.at(1).path;
        EXPECT_NEAR(leader.elementAt(0).x, c.leaderStart.x(), 1e-6) << c.name;
        EXPECT_NEAR(leader.elementAt(0).y, c.leaderStart.y(), 1e-6) << c.name;
        EXPECT_NEAR(leader.elementAt(1).x, c.anchor.x(), 1e-6) << c.name;
        // Unlike textBox(), callout() leaves rect empty, so its extent can be read only from the
        // paths.
        EXPECT_TRUE(spec.rect.isEmpty()) << c.name;
    }
    // Without a fill the box is white.
    const AnnotSpec plain = AnnotBuilder::callout(0, {0, 0}, {10, 10}, QStringLiteral("x"), s, letter);
    // The same style leaves a plain text box unfilled; the white default belongs to callouts.
    EXPECT_EQ(plain.paths.at(0).fill, QColor(Qt::white));
    EXPECT_EQ(plain.Subj, QStringLiteral("Callout"));
}

// Whether the scallop's crest lies inside the ring: the middle of each cubic, tested against the
// ring polygon.
int crestsInside(const AnnotSpec& cloud)
{
    const QPolygonF ring = cloud.ink.first();
    const QPainterPath& path = cloud.paths.first().path;
    int inside = 0;
    // Element 0 is the move to the start, and each cubic then takes three elements: two control
    // points and the end point. This stride holds only while the path is one move followed by
    // nothing but cubics; the bound on i + 2 keeps the last read in range.
    for (int i = 1; i + 2 < path.elementCount(); i += 3) {
        const QPointF c1(path.elementAt(i).x, path.elementAt(i).y);
        const QPointF c2(path.elementAt(i + 1).x, path.elementAt(i + 1).y);
        const QPointF p1(path.elementAt(i + 2).x, path.elementAt(i + 2).y);
        // The first cubic starts at the ring's first point; later ones start at the previous
        // cubic's end point, one element back.
        const QPointF p0 = i == 1 ? ring.first() : QPointF(path.elementAt(i - 1).x, path.elementAt(i - 1).y);
        // The cubic evaluated at t = 0.5, where the weights are 1/8, 3/8, 3/8 and 1/8.
        const QPointF mid = (p0 + 3 * c1 + 3 * c2 + p1) / 8;
        inside += ring.containsPoint(mid, Qt::OddEvenFill) ? 1 : 0;
    }
    return inside;
}

// The CRC of a PNG chunk (type and data).
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // The cast matters where char is signed: a byte such as 0xFF would otherwise widen to all
        // ones and flip the upper 24 bits as well.
        crc ^= quint8(byte);
        // One bit per round, lowest first. The term 0u - (crc & 1u) is all ones when the low bit
        // is set and zero otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Counts one per cubic: the second control point and the end point are stored as
// CurveToDataElement and so are not counted.
int scallops(const AnnotSpec& cloud)
{
    int curves = 0;
    const QPainterPath& path = cloud.paths.first().path;
    for (int i = 0; i < path.elementCount(); ++i)
        curves += path.elementAt(i).type == QPainterPath::CurveToElement ? 1 : 0;
    return curves;
}

TEST(AnnotBuilder, CloudScallopsLieInsideForEitherOrientation)
{
    const MarkStyle s = style(2);   // scallop length 8
    const QPolygonF clockwise{{100, 100}, {200, 100}, {200, 200}, {100, 200}};
    QPolygonF counter = clockwise;
    std::reverse(counter.begin(), counter.end());
    // The same square in both directions. A bulge always put on the same side of the direction of
    // travel would pass for one ring and turn outward for the other.
    for (const QPolygonF& ring : {clockwise, counter}) {
        const AnnotSpec cloud = AnnotBuilder::polygon(0, ring, true, s);
        EXPECT_EQ(cloud.Subj, QStringLiteral("Cloud"));
        EXPECT_EQ(cloud.typeLabel, QStringLiteral("Polygon"));
        EXPECT_EQ(cloud.subtype, 15);
        // 100 / 8 = 12.5 rounds to 13 scallops an edge.
        EXPECT_EQ(scallops(cloud), 4 * 13);
        EXPECT_EQ(crestsInside(cloud), 4 * 13);
    }
    // An edge shorter than 1.5 scallops carries one; a repeated point gives one degenerate
    // scallop and finite numbers.
    const AnnotSpec small = AnnotBuilder::polygon(0, QPolygonF{{0, 0}, {11, 0}, {11, 11}}, true, s);
    // 11 / 8 = 1.375 rounds to 1, and the closing diagonal of 15.56 / 8 = 1.94 rounds to 2. The
    // closing edge is scalloped although the ring was given open.
    EXPECT_EQ(scallops(small), 1 + 1 + 2);   // edges 11, 11 and 15.6 long
    const AnnotSpec repeated = AnnotBuilder::polygon(0, QPolygonF{{0, 0}, {0, 0}, {10, 0}, {10, 10}}, true, s);
    // The zero-length edge's scallop has all its points on one spot, which the path keeps as
    // nothing: the other edges carry 1, 1 and 2.
    EXPECT_EQ(scallops(repeated), 1 + 1 + 2);
    const QPainterPath& path = repeated.paths.first().path;
    for (int i = 0; i < path.elementCount(); ++i)
        EXPECT_TRUE(std::isfinite(path.elementAt(i).x) && std::isfinite(path.elementAt(i).y));
}

TEST(AnnotBuilder, PolygonRingIsClosedOnce)
{
    const MarkStyle s = style();
    const AnnotSpec open = AnnotBuilder::polygon(0, QPolygonF{{0, 0}, {10, 0}, {10, 10}}, false, s);
    EXPECT_EQ(open.ink.first().size(), 4);
    EXPECT_EQ(open.ink.first().last(), QPointF(0, 0));
    // The last point is 1e-14 away from the first and counts as the same point. An exact
    // comparison would append a fifth point and leave a tiny extra edge.
    const AnnotSpec closed = AnnotBuilder::polygon(0, QPolygonF{{0, 0}, {10, 0}, {10, 10}, {0, 1e-14}}, false, s);
    EXPECT_EQ(closed.ink.first().size(), 4);
    EXPECT_EQ(closed.Subj, QStringLiteral("Polygon"));
}

TEST(AnnotBuilder, ShapesLinesAndMarks)
{
    const MarkStyle s = style(4);
    // A reversed drag gives the same record.
    const AnnotSpec forward = AnnotBuilder::rectangle(1, QRectF(QPointF(10, 20), QPointF(110, 70)), s);
    const AnnotSpec back = AnnotBuilder::rectangle(1, QRectF(QPointF(110, 70), QPointF(10, 20)), s);
    EXPECT_EQ(forward.rect, back.rect);
    // The normalised rectangle (10, 20, 100, 50) grown by half the stroke width of 4 on each side:
    // 10 - 2 = 8 and 100 + 4 = 104.
    EXPECT_EQ(forward.rect, QRectF(8, 18, 104, 54));
    EXPECT_EQ(AnnotBuilder::oval(1, QRectF(110, 70, -100, -50), s).rect, forward.rect);
    // A null rectangle still yields an oval record instead of being refused.
    EXPECT_EQ(AnnotBuilder::oval(1, QRectF(), s).subtype, 6);

    const AnnotSpec arrow = AnnotBuilder::line(0, {10, 10}, {110, 10}, true, s);
    EXPECT_EQ(arrow.Subj, QStringLiteral("Arrow"));
    EXPECT_EQ(arrow.typeLabel, QStringLiteral("Line"));
    ASSERT_EQ(arrow.paths.size(), 2);
    EXPECT_EQ(arrow.paths.at(1).path.elementAt(0).x, 110);   // the head sits on the end point
    EXPECT_EQ(arrow.paths.at(0).width, 4);
    MarkStyle hair = s;
    hair.width = 0.2;
    EXPECT_EQ(AnnotBuilder::line(0, {0, 0}, {5, 5}, false, hair).paths.size(), 1);
    // A thin line keeps its 0.2 width; the 0.5 seen on a borderless text box does not apply to
    // lines.
    EXPECT_EQ(AnnotBuilder::line(0, {0, 0}, {5, 5}, false, hair).paths.at(0).width, 0.2);

    const AnnotSpec note = AnnotBuilder::note(2, {30, 40}, QString(), s);
    EXPECT_EQ(note.rect, QRectF(30, 40, 20, 20));
    EXPECT_EQ(note.flags, 28);
    EXPECT_EQ(note.T, QStringLiteral("Ada"));
    // The builder fills in the author but leaves NM and M empty, so code that needs them has to
    // set them on the record.
    EXPECT_TRUE(note.NM.isEmpty() && note.M.isEmpty());

    const AnnotSpec caret = AnnotBuilder::insertMark(0, {100, 100}, 20, QStringLiteral("x"), s);
    EXPECT_EQ(caret.typeLabel, QStringLiteral("Caret"));
    EXPECT_EQ(caret.subtype, 1);
    // s = 9, w = 7.2: from (92.8, 104.05) to (107.2, 95.05) and back.
    expectNear(caret.rect, QRectF(92.8 - 1, 95.05 - 1, 14.4 + 2, 9 + 2));
    // 0.45 * 2 would give a mark only 0.9 high, so a minimum height of 6 takes over: half the
    // width is 0.8 * 6 = 4.8, and the bottom lies 0.45 * 6 = 2.7 below the point, which puts the
    // top at -3.3.
    const AnnotSpec tiny = AnnotBuilder::insertMark(0, {0, 0}, 2, QString(), s);
    expectNear(tiny.paths.first().path.boundingRect(), QRectF(-4.8, -3.3, 9.6, 6));

    const AnnotSpec clip = AnnotBuilder::fileAttachment(0, {50, 60}, QStringLiteral("a.txt"), "abc", s);
    EXPECT_EQ(clip.subtype, 17);
    EXPECT_EQ(clip.rect, QRectF(50, 60, 14, 20));
    EXPECT_EQ(clip.Contents, QStringLiteral("a.txt"));
    EXPECT_EQ(clip.fileData, QByteArray("abc"));
    // The clip is drawn with its own pen of 1.6, not the style's 4.
    EXPECT_EQ(clip.paths.first().width, 1.6);

    const AnnotSpec ink = AnnotBuilder::pencil(0, QPolygonF{{0, 0}, {1, 1}}, s);
    EXPECT_EQ(ink.Subj, QStringLiteral("Pencil"));
    // A pencil stroke is kept only as ink points, so anything looking for its shape in paths finds
    // none.
    EXPECT_TRUE(ink.paths.isEmpty());
}

TEST(AnnotBuilder, TransformedMovesAndScales)
{
    // With a width of 0 the rect equals the drawn rectangle, which keeps the numbers below free of
    // a stroke margin.
    AnnotSpec spec = AnnotBuilder::rectangle(0, QRectF(10, 10, 100, 50), style(0));
    spec.ink = {QPolygonF{{10, 10}, {110, 60}}};
    const AnnotSpec scaled = AnnotBuilder::transformed(spec, QRectF(10, 10, 100, 50), QRectF(20, 30, 200, 100));
    EXPECT_EQ(scaled.rect, QRectF(20, 30, 200, 100));
    // Both scales are 2: x is 20 + (110 - 10) * 2 = 220 and y is 30 + (60 - 10) * 2 = 130. The
    // border width stays as it was, so resizing does not thicken the line.
    EXPECT_EQ(scaled.ink.first().last(), QPointF(220, 130));
    EXPECT_EQ(scaled.borderWidth, spec.borderWidth);
    // Narrower than 0.01 point: horizontal scale 1, only moved.
    const AnnotSpec thin = AnnotBuilder::transformed(spec, QRectF(10, 10, 0.005, 50), QRectF(30, 10, 50, 50));
    EXPECT_EQ(thin.rect, QRectF(30, 10, 100, 50));
    // An empty rect stays empty; a kept appearance moves with the matrix.
    AnnotSpec kept;
    kept.AP = QStringLiteral("0 0 m 1 1 l S");
    const AnnotSpec moved = AnnotBuilder::transformed(kept, QRectF(0, 0, 10, 10), QRectF(5, 5, 20, 20));
    EXPECT_TRUE(moved.rect.isEmpty());
    // The appearance text is not rewritten; the matrix carries the change: 5 + 10 * 2 = 25.
    EXPECT_EQ(moved.matrix.map(QPointF(10, 10)), QPointF(25, 25));
}

TEST(AnnotBuilder, StampsAreCentredAndNamed)
{
    const QList<StampDef> standard = AnnotBuilder::builtInStamps();
    ASSERT_EQ(standard.size(), 12);
    EXPECT_EQ(standard.first().id, QStringLiteral("approved"));
    EXPECT_EQ(standard.at(10).text, QStringLiteral("PRELIMINARY RESULTS"));
    ASSERT_EQ(AnnotBuilder::dynamicStamps().size(), 5);
    QList<StampDef> changed = AnnotBuilder::builtInStamps();
    // Editing a returned list must not reach the built-in definitions, so a fresh call has to give
    // the original text again.
    changed[0].text = QStringLiteral("X");
    EXPECT_EQ(AnnotBuilder::builtInStamps().first().text, QStringLiteral("APPROVED"));

    MarkStyle s = style();
    const AnnotSpec stamp = AnnotBuilder::stamp(0, {300, 400}, standard.at(3), s, QDateTime::currentDateTime());
    EXPECT_EQ(stamp.subtype, 13);
    EXPECT_EQ(stamp.Subj, QStringLiteral("Stamp"));
    EXPECT_EQ(stamp.Contents, QStringLiteral("FINAL"));
    EXPECT_EQ(stamp.color, QColor(30, 142, 74));
    EXPECT_NEAR(stamp.rect.center().x(), 300, 1e-9);
    EXPECT_NEAR(stamp.rect.center().y(), 400, 1e-9);
    EXPECT_EQ(stamp.paths.size(), 3);

    s.author.clear();
    const QDateTime when(QDate(2026, 3, 5), QTime(15, 7));
    const AnnotSpec dynamic = AnnotBuilder::stamp(0, {300, 400}, AnnotBuilder::dynamicStamps().at(1), s, when);
    EXPECT_EQ(dynamic.Subj, QStringLiteral("Dynamic Stamp"));
    // Only the part before the date and time is compared, which keeps the test independent of how
    // they are written. A cleared author shows as "(no name)".
    EXPECT_TRUE(dynamic.Contents.startsWith(QStringLiteral("REVIEWED - By (no name) at "))) << dynamic.Contents.toStdString();
    EXPECT_EQ(dynamic.paths.size(), 4);
    // The box is wide enough for the longer dynamic line, still centred on the click.
    const QRectF second = dynamic.paths.at(3).path.boundingRect();
    // Path 3 is the second line, the one a standard stamp with its 3 paths lacks. Both box and
    // line are centred on 300, so a difference above 24 leaves more than 12 points on either side.
    EXPECT_GT(dynamic.rect.width(), second.width() + 24);
    EXPECT_NEAR(dynamic.rect.center().x(), 300, 1e-9);
    EXPECT_NEAR(second.center().x(), 300, 1e-6);
}

TEST(AnnotBuilder, PictureStampSizes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        QSize pixels;
        QSizeF points;
    } cases[] = {{{400, 100}, {200, 50}}, {{100, 100}, {75, 75}}, {{200, 40}, {150, 30}}};
    // A pixel is 0.75 point and the width stops at 200 points with the proportions kept: 200 x 40
    // gives 150 x 30, while 400 x 100 would be 300 x 75 and is reduced to 200 x 50.
    for (const auto& c : cases) {
        // Saved as PNG under a misleading suffix: the format is read from the content.
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(c.pixels.width()));
        QImage image(c.pixels, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(path, "PNG"));
        const StampDef def{QStringLiteral("custom:") + path, QStringLiteral("Logo"), QColor(), false, path};
        const AnnotSpec spec = AnnotBuilder::stamp(0, {100, 100}, def, style(), QDateTime());
        EXPECT_EQ(spec.rect.size(), c.points);
        EXPECT_EQ(spec.rect.center(), QPointF(100, 100));
        EXPECT_FALSE(spec.image.isNull());
        EXPECT_FALSE(spec.color.isValid());
        EXPECT_EQ(spec.Subj, QStringLiteral("Custom Stamp"));
    }
    const QString missing = dir.filePath(QStringLiteral("gone.png"));
    const AnnotSpec gone = AnnotBuilder::stamp(0, {100, 100}, {QString(), QStringLiteral("Gone"), QColor(), false, missing},
                                               style(), QDateTime());
    EXPECT_TRUE(gone.image.isNull());
    // A picture that cannot be read still gives a stamp record, with a fixed size of 120 x 60 and
    // no image.
    EXPECT_EQ(gone.rect.size(), QSizeF(120, 60));
    EXPECT_EQ(gone.Subj, QStringLiteral("Custom Stamp"));
}

TEST(AnnotBuilder, PicturesAreReadWithinTheReaderLimit)
{
    // Qt's own limit is what protects every read of a stamp picture.
    EXPECT_EQ(QImageReader::allocationLimit(), 128);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A PNG header that claims 30000 x 30000 pixels: 3.4 GB once decoded, so never decoded.
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    // Starting from a valid PNG means that the claimed size is the only thing wrong with the
    // altered file.
    QImage small(8, 8, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(huge, "PNG"));
    ASSERT_TRUE(small.save(dir.filePath(QStringLiteral("small.png")), "PNG"));
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // IHDR width and height at bytes 16..23, and the chunk's CRC after its 13 data bytes.
    const char dims[8] = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30};
    bytes.replace(16, 8, QByteArray(dims, 8));
    // The checksum covers the 4 type bytes at 12 and the 13 data bytes, 17 in all, and is stored
    // at 29. With a stale one the reader could reject the file as damaged, and the test would pass
    // without the size limit being reached.
    const quint32 crc = crc32(bytes.mid(12, 17));
    const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    bytes.replace(29, 4, QByteArray(crcBytes, 4));
    // readAll() left the position at the end; without the seek the altered bytes would be appended
    // and the original header would stay. The length is unchanged, so the write replaces the whole
    // file.
    file.seek(0);
    file.write(bytes);
    file.close();
    EXPECT_TRUE(AnnotBuilder::readPicture(huge).isNull());
    EXPECT_TRUE(AnnotBuilder::readPicture(dir.filePath(QStringLiteral("none.png"))).isNull());
    // Shows that the null results above come from those files and not from a reader that refuses
    // everything.
    EXPECT_FALSE(AnnotBuilder::readPicture(dir.filePath(QStringLiteral("small.png"))).isNull());
    // A named pipe nobody writes to, picked as a picture, gives nothing at once.
    const QString pipe = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so a regression here
    // would show as a test that hangs rather than one that fails.
    EXPECT_TRUE(AnnotBuilder::readPicture(pipe).isNull());
}

TEST(AnnotBuilder, FillAndSignMarks)
{
    // A narrow letter still gets a rect at least the size plus 3 wide.
    const AnnotSpec text = AnnotBuilder::fillText(0, {100, 100}, QStringLiteral("i"), 20, QStringLiteral("Ada"));
    EXPECT_GE(text.rect.width(), 23);
    // The rect starts 1 point outside the click position.
    EXPECT_EQ(text.rect.topLeft(), QPointF(99, 99));
    EXPECT_EQ(text.Subj, AnnotBuilder::kFillSignSubject);
    EXPECT_EQ(text.Subj, QStringLiteral("Fill & Sign"));
    EXPECT_EQ(text.DA, QStringLiteral("/Helv 20 Tf 0 0 0 rg"));
    const AnnotSpec lines = AnnotBuilder::fillText(0, {0, 0}, QStringLiteral("a\nb"), 10, QString());
    // The 2 taken off is the 1-point margin above and below, which lineCount() does not know
    // about.
    EXPECT_EQ(lineCount(lines.rect.height() - 2, 10), 2);

    // Only the 3:1 proportions of the picture matter; its pixels are never set or compared.
    QImage picture(600, 200, QImage::Format_RGB32);
    const struct {
        QImage picture;
        double height;
        QSizeF size;
    } signatures[] = {
        {picture, 40, {120, 40}},
        {picture, 100, {260, 260.0 / 3}},
        {QImage(), 30, {90, 30}},
    };
    for (const auto& c : signatures) {
        // The height asked for gives way when the width would pass 260: a height of 100 would need
        // 300, so the signature becomes 260 wide and 260 / 3 high. Without a picture the same 3:1
        // shape is used, and the record carries no image.
        const AnnotSpec sig = AnnotBuilder::fillSignature(0, {200, 200}, c.picture, c.height, false, QString());
        EXPECT_NEAR(sig.rect.width(), c.size.width(), 1e-9);
        EXPECT_NEAR(sig.rect.height(), c.size.height(), 1e-9);
        EXPECT_EQ(sig.rect.center(), QPointF(200, 200));
        EXPECT_EQ(sig.image.isNull(), c.picture.isNull());
        EXPECT_EQ(sig.Contents, QStringLiteral("Signature"));
    }
    EXPECT_EQ(AnnotBuilder::fillSignature(0, {}, picture, 10, true, QString()).Contents, QStringLiteral("Initials"));

    // The stroke width is a ninth of the mark's size: 9 gives 1 and 27 gives 3.
    EXPECT_EQ(AnnotBuilder::fillMark(0, {50, 50}, AnnotBuilder::Check, 9, QString()).paths.first().width, 1);
    EXPECT_EQ(AnnotBuilder::fillMark(0, {50, 50}, AnnotBuilder::Check, 27, QString()).paths.first().width, 3);
    EXPECT_EQ(AnnotBuilder::fillMark(0, {50, 50}, AnnotBuilder::Check, 27, QString()).borderWidth, 3);
    const AnnotSpec dot = AnnotBuilder::fillMark(0, {50, 50}, AnnotBuilder::Dot, 18, QString());
    // A dot is filled and not stroked, a circle the reverse; the invalid colour is what switches
    // each off.
    EXPECT_TRUE(dot.paths.first().fill.isValid());
    EXPECT_FALSE(dot.paths.first().stroke.isValid());
    const AnnotSpec circle = AnnotBuilder::fillMark(0, {50, 50}, AnnotBuilder::Circle, 18, QString());
    EXPECT_FALSE(circle.paths.first().fill.isValid());
    EXPECT_TRUE(circle.paths.first().stroke.isValid());
    EXPECT_EQ(circle.Contents, QStringLiteral("Circle"));
    const AnnotSpec line = AnnotBuilder::fillMark(0, {50, 50}, AnnotBuilder::Line, 10, QString());
    // Three times the size long, grown by 1 + the width each side.
    EXPECT_NEAR(line.rect.width(), 30 + 2 * (1 + 10.0 / 9), 1e-9);
}

} // namespace
