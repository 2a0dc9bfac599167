// The comment mark builders: text outlines, notes, text marks, carets, text boxes, callouts,
// shapes, lines and arrows, polygons and clouds, pencil strokes, file attachments, and moving a
// record from one rectangle to another.

#include "AnnotBuilder.h"

#include <QFontMetricsF>
#include <QStringList>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// The common start of every comment mark.
AnnotSpec started(int subtype, int page, const MarkStyle& style, const QString& subject)
{
    // Rectangle, contents and drawn paths are left for each builder to add; what a builder doesn't
    // set keeps the AnnotSpec default.
    AnnotSpec spec;
    spec.subtype = subtype;
    spec.page = page;
    spec.color = style.color;
    spec.borderWidth = style.width;
    spec.T = style.author;
    spec.Subj = subject;
    return spec;
}

AnnotPath item(const QPainterPath& path, const QColor& fill, const QColor& stroke, double width)
{
    // Callers pass a default QColor() for whichever of fill and stroke isn't wanted.
    return AnnotPath{path, fill, stroke, width};
}

QPainterPath rectPath(const QRectF& rect)
{
    QPainterPath path;
    path.addRect(rect);
    return path;
}

QPainterPath segment(QPointF a, QPointF b)
{
    QPainterPath path(a);
    path.lineTo(b);
    return path;
}

// The default appearance text of the program's text marks: the size with up to six significant
// digits and no trailing zeros.
QString defaultAppearance(double size)
{
    // Size 12 gives "/Helv 12 Tf 0 0 0 rg" and 10.5 keeps its fraction. The colour is fixed at
    // black, which matches the black glyphs textBox and callout draw.
    return QStringLiteral("/Helv %1 Tf 0 0 0 rg").arg(QString::number(size, 'g', 6));
}

// A closed barb pointing at `tip` from the direction of `from`.
QPainterPath arrowHead(QPointF tip, QPointF from, double width)
{
    // The angle runs from `from` towards `tip`. If the two points coincide atan2 gives 0, so the
    // barb still has a shape and points right.
    const double a = std::atan2(tip.y() - from.y(), tip.x() - from.x());
    // The barb grows with the line so that it stays visible beyond a thick stroke: width 2 gives 9
    // + 5 = 14.
    const double length = 9 + 2.5 * width;
    QPainterPath path(tip);
    // Both back corners lie `length` behind the tip, 0.42 radians (about 24 degrees) to either
    // side of the shaft.
    path.lineTo(tip - length * QPointF(std::cos(a - 0.42), std::sin(a - 0.42)));
    path.lineTo(tip - length * QPointF(std::cos(a + 0.42), std::sin(a + 0.42)));
    path.closeSubpath();
    return path;
}

bool nearlyEqual(double a, double b)
{
    // A relative tolerance shrinks with the values, so against zero it would reject every other
    // number; a fixed 1e-12 is used there instead.
    if (a == 0 || b == 0)
        return std::abs(a - b) <= 1e-12;
    return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

bool samePoint(QPointF a, QPointF b)
{
    return nearlyEqual(a.x(), b.x()) && nearlyEqual(a.y(), b.y());
}

// A chain of scallops along the closed ring, each bulging to the ring's inner side.
QPainterPath cloudPath(const QPolygonF& ring, double width)
{
    // The ring must already repeat its first point at the end, as polygon() arranges, because both
    // loops walk neighbouring pairs and would otherwise miss the closing edge.
    const qsizetype n = ring.size();
    // Shoelace sum, twice the signed area; its sign tells which way round the ring runs. The
    // square (0,0), (100,0), (100,100), (0,100) gives +20000, so side is -1 and the first edge's
    // normal becomes (0, 1), into the square. The reversed ring gives the same side.
    double sum = 0;
    for (qsizetype i = 0; i + 1 < n; ++i)
        sum += ring.at(i).x() * ring.at(i + 1).y() - ring.at(i).y() * ring.at(i + 1).x();
    const double side = sum > 0 ? -1 : 1;
    const double scallop = std::max(4 * width, 8.0);
    QPainterPath path;
    // ring.first() below needs at least one point.
    if (n == 0)
        return path;
    path.moveTo(ring.first());
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF a = ring.at(i);
        const QPointF d = ring.at(i + 1) - a;
        const double length = std::hypot(d.x(), d.y());
        // Whole scallops are fitted to each edge, so its corners stay on the path. At width 1 the
        // target is 8, and an edge of 100 gets round(12.5) = 13 of them; an edge shorter than half
        // a scallop still gets one.
        const int k = std::max(int(std::round(length / scallop)), 1);
        // The lower bound on the divisor keeps repeated points, whose edge has length 0, from
        // dividing by zero.
        const QPointF normal = side * QPointF(d.y(), -d.x()) / std::max(length, 1e-6);
        const QPointF offset = normal * (0.55 * length / k);
        for (int j = 0; j < k; ++j) {
            // Both control points are pushed out by the same offset while the curve ends on the
            // edge at p1, where the next scallop starts, so the chain has no gaps.
            const QPointF p0 = a + d * (double(j) / k);
            const QPointF p1 = a + d * (double(j + 1) / k);
            path.cubicTo(p0 + offset, p1 + offset, p1);
        }
    }
    path.closeSubpath();
    return path;
}

} // namespace

QFont AnnotBuilder::outlineFont(bool bold)
{
    QFont font;
    // The face matched when the first family is missing decides outlines and line breaks.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    // Text is measured and outlined at this fixed size, and textOutline scales the result by size
    // / 100. The two numbers must change together.
    font.setPixelSize(100);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

double AnnotBuilder::textOutline(QPainterPath* out, const QString& text, QPointF origin, double maxWidth,
                                 double size, bool bold)
{
    const QFont font = outlineFont(bold);
    const QFontMetricsF metrics(font);
    const double scale = size / 100;
    // The width limit is converted to the font's 100 pixel scale: 162 at size 12 becomes 162 /
    // 0.12 = 1350. A zero or negative maxWidth turns wrapping off, leaving just the text's own
    // line breaks.
    const double limit = maxWidth > 0 && scale > 0 ? maxWidth / scale : 1e9;

    QStringList lines;
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Empty parts are kept, so blank lines take up height, and empty text still yields one line.
    // The height formula at the end relies on there being at least one.
    for (const QString& paragraph : normalised.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            // Spaces at the start of a paragraph vanish, because an empty `current` is replaced by
            // the next word; repeated spaces between words survive as empty words.
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            // A word wider than the limit is not split: it goes on a line of its own and runs over
            // the width.
            if (!current.isEmpty() && metrics.horizontalAdvance(candidate) > limit) {
                lines << current;
                current = word;
            } else {
                current = candidate;
            }
        }
        lines << current;
    }

    QPainterPath glyphs;
    // With the default odd-even rule, overlapping contours within the text would cut holes in each
    // other.
    glyphs.setFillRule(Qt::WindingFill);
    // addText takes the baseline, so starting at the ascent makes `origin` the top left corner of
    // the text block.
    for (qsizetype i = 0; i < lines.size(); ++i)
        glyphs.addText(0, metrics.ascent() + double(i) * metrics.lineSpacing(), font, lines.at(i));
    QTransform place;
    // QTransform applies the later call first: glyphs are scaled about (0, 0) and then moved, so
    // the origin itself isn't scaled.
    place.translate(origin.x(), origin.y());
    place.scale(scale, scale);
    QPainterPath placed = place.map(glyphs);
    placed.setFillRule(Qt::WindingFill);
    if (out)
        *out = placed;
    // The height is returned even when `out` is null, so a caller can just measure. Line spacing
    // counts between lines and not after the last one.
    return scale * (metrics.ascent() + double(lines.size() - 1) * metrics.lineSpacing() + metrics.descent());
}

AnnotSpec AnnotBuilder::note(int page, QPointF point, const QString& contents, const MarkStyle& style)
{
    AnnotSpec spec = started(1, page, style, QStringLiteral("Sticky Note"));
    spec.rect = QRectF(point, QSizeF(20, 20));
    spec.Contents = contents;
    spec.flags = 28;   // Print, NoZoom, NoRotate
    return spec;
}

AnnotSpec AnnotBuilder::textMarkup(int subtype, int page, const QList<QRectF>& rects, const MarkStyle& style,
                                   const QString& subject, const QString& contents)
{
    // The mark's place is given by the quads alone, one for each rectangle passed in; no rect or
    // drawn path is set here.
    AnnotSpec spec = started(subtype, page, style, subject);
    spec.quads = rects;
    spec.Contents = contents;
    return spec;
}

namespace {

// The inserted-text mark's size for a line `lineHeight` high; the mark is that plus 2 high.
constexpr double kCaretShare = 0.45;
// Lines lower than 6 / 0.45, about 13.3, all get this size.
constexpr double kSmallestCaret = 6;

double caretSize(double lineHeight)
{
    return std::max(kCaretShare * lineHeight, kSmallestCaret);
}

} // namespace

AnnotSpec AnnotBuilder::insertMark(int page, QPointF point, double lineHeight, const QString& contents,
                                   const MarkStyle& style)
{
    // The subtype is the same as note()'s; the type label and the subject tell the two apart.
    AnnotSpec spec = started(1, page, style, QStringLiteral("Inserted Text"));
    spec.typeLabel = QStringLiteral("Caret");
    const double s = caretSize(lineHeight);
    const double w = 0.8 * s;
    const double x = point.x();
    const double y = point.y();
    QPainterPath caret(QPointF(x - w, y + 0.45 * s));
    caret.lineTo(x, y - 0.55 * s);
    caret.lineTo(x + w, y + 0.45 * s);
    caret.lineTo(x, y + 0.1 * s);
    caret.closeSubpath();
    spec.paths << item(caret, style.color, QColor(), 0.5);
    // The margin of 1 on each side is the "plus 2" in the mark's height.
    spec.rect = caret.boundingRect().adjusted(-1, -1, 1, 1);
    spec.Contents = contents;
    return spec;
}

AnnotSpec AnnotBuilder::insertMarkOver(int page, QRectF rect, const QString& contents, const MarkStyle& style)
{
    // insertMark's geometry backwards: the mark is s + 2 high and ends 0.45 s + 1 below its point.
    const double s = std::max(rect.height() - 2, kSmallestCaret);
    // A rectangle 11 high gives s = 9 and line height 20, which insertMark turns back into a mark
    // 11 high. The bottom edge and horizontal centre are kept, the width follows from s, and a
    // rectangle lower than 8 yields a mark 8 high.
    return insertMark(page, QPointF(rect.center().x(), rect.bottom() - 1 - 0.45 * s), s / kCaretShare, contents, style);
}

AnnotSpec AnnotBuilder::textBox(int page, QRectF rect, const QString& text, const MarkStyle& style)
{
    AnnotSpec spec = started(3, page, style, QStringLiteral("Text Box"));
    QPainterPath glyphs;
    // The text is inset by 4 on each side, hence 8 off the width here and 8 on the height below.
    const double height = textOutline(&glyphs, text, rect.topLeft() + QPointF(4, 4), rect.width() - 8,
                                      style.fontSize, false);
    // The box grows downwards to hold the text and doesn't shrink: text 40 high in a rectangle 30
    // high makes it 48.
    QRectF box = rect;
    if (box.height() < height + 8)
        box.setHeight(height + 8);
    spec.paths << item(rectPath(box), style.fill, style.width > 0 ? style.color : QColor(),
                       std::max(style.width, 0.5));
    spec.paths << item(glyphs, Qt::black, QColor(), 0);
    // The border is centred on the box edge and so reaches outside it; the rectangle is widened to
    // take it in.
    spec.rect = box.adjusted(-style.width, -style.width, style.width, style.width);
    spec.Contents = text;
    spec.DA = defaultAppearance(style.fontSize);
    return spec;
}

namespace {

// The text size a default appearance sets with Tf; 0 when it sets none.
double appearanceSize(const QStringList& tokens)
{
    // The search runs backwards so that the last Tf wins, as it would when the operators are
    // carried out in order. Stopping at 1 guarantees an operand before it; one that isn't a number
    // reads as 0.
    for (qsizetype i = tokens.size() - 1; i >= 1; --i) {
        if (tokens.at(i) == QLatin1String("Tf"))
            return tokens.at(i - 1).toDouble();
    }
    return 0;
}

// The fill colour a default appearance sets last with g, rg or k; black when it sets none.
QColor appearanceColor(const QStringList& tokens)
{
    auto part = [&](qsizetype i) { return std::clamp(tokens.at(i).toDouble(), 0.0, 1.0); };
    // Whichever of the three operators comes last decides. One with too few tokens before it is
    // passed over, and the upper case stroke operators don't match. "0 0 1 rg" reads the three
    // tokens before rg and gives blue.
    for (qsizetype i = tokens.size() - 1; i >= 1; --i) {
        const QString& op = tokens.at(i);
        if (op == QLatin1String("g"))
            return QColor::fromRgbF(float(part(i - 1)), float(part(i - 1)), float(part(i - 1)));
        if (op == QLatin1String("rg") && i >= 3)
            return QColor::fromRgbF(float(part(i - 3)), float(part(i - 2)), float(part(i - 1)));
        if (op == QLatin1String("k") && i >= 4)
            return QColor::fromCmykF(float(part(i - 4)), float(part(i - 3)), float(part(i - 2)), float(part(i - 1)));
    }
    return Qt::black;
}

} // namespace

double AnnotBuilder::appearanceTextSize(const QString& da)
{
    return appearanceSize(da.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

QList<AnnotPath> AnnotBuilder::textBoxLook(QRectF rect, const QString& text, const QString& da, double borderWidth,
                                           const QColor& border, const QColor& fill)
{
    // simplified() turns tabs and line breaks into single spaces, so they separate tokens too.
    const QStringList tokens = da.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    double size = appearanceSize(tokens);
    // Written as a negated range so that NaN also falls back to 12, along with missing, negative
    // and huge sizes.
    if (!(size > 0 && size <= 1000))
        size = 12;
    const double width = std::max(borderWidth, 0.0);
    // Unlike textBox, the border stays inside the rectangle: insetting by half the width puts the
    // stroke's outer edge on `rect`.
    const QRectF box = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QList<AnnotPath> look;
    if (fill.isValid() || (width > 0 && border.isValid()))
        look << item(rectPath(box), fill, width > 0 ? border : QColor(), width);
    // Text starts 2 inside the border's inner edge. With `rect` 100 wide and a border of 2, the
    // box is 98 and the text gets 98 - 2 - 4 = 92. The height isn't checked, so long text can run
    // past the bottom.
    QPainterPath glyphs;
    textOutline(&glyphs, text, box.topLeft() + QPointF(width / 2 + 2, width / 2 + 2), box.width() - width - 4, size,
                false);
    look << item(glyphs, appearanceColor(tokens), QColor(), 0);
    return look;
}

AnnotSpec AnnotBuilder::callout(int page, QPointF anchor, QPointF boxPoint, const QString& text,
                                const MarkStyle& style, QSizeF pageSize)
{
    AnnotSpec spec = started(3, page, style, QStringLiteral("Callout"));
    QPainterPath glyphs;
    // The text is laid out at (0, 0) first, since the box can't be placed until its height is
    // known. The width 162 is the box's 170 less 4 on each side.
    const double t = textOutline(&glyphs, text, QPointF(0, 0), 162, style.fontSize, false);
    const double height = t + 8;
    // The box extends from boxPoint away from the anchor: with the anchor at 300 and boxPoint at
    // 200 it covers 30 to 200.
    double x = boxPoint.x() < anchor.x() ? boxPoint.x() - 170 : boxPoint.x();
    double y = boxPoint.y() < anchor.y() ? boxPoint.y() - height : boxPoint.y();
    const double pageWidth = pageSize.width();
    const double pageHeight = pageSize.height();
    // The box is kept 2 inside the page, so on a page 600 wide x is at most 428. If the page is
    // too small for that, the left and top margins win. An empty page size skips the step.
    if (pageWidth > 0 && pageHeight > 0) {
        x = x < 2 ? 2 : std::min(x, std::max(pageWidth - 172, 2.0));
        y = y < 2 ? 2 : std::min(y, std::max(pageHeight - height - 2, 2.0));
    }
    const QRectF box(x, y, 170, height);
    glyphs.translate(box.x() + 4, box.y() + 4);

    // The leader leaves from the middle of the side facing the anchor. Left and right are tested
    // first and so win for a diagonal anchor; an anchor inside the box falls through to the bottom
    // edge.
    QPointF start;
    if (anchor.x() < box.left())
        start = QPointF(box.left(), box.center().y());
    else if (anchor.x() > box.right())
        start = QPointF(box.right(), box.center().y());
    else if (anchor.y() < box.top())
        start = QPointF(box.center().x(), box.top());
    else
        start = QPointF(box.center().x(), box.bottom());

    const double width = std::max(style.width, 0.5);
    spec.paths << item(rectPath(box), style.fill.isValid() ? style.fill : QColor(Qt::white), style.color, width);
    spec.paths << item(segment(start, anchor), QColor(), style.color, width);
    spec.paths << item(arrowHead(anchor, start, style.width), style.color, QColor(), 0);
    spec.paths << item(glyphs, Qt::black, QColor(), 0);
    spec.Contents = text;
    spec.DA = defaultAppearance(style.fontSize);
    return spec;
}

AnnotSpec AnnotBuilder::rectangle(int page, QRectF rect, const MarkStyle& style)
{
    AnnotSpec spec = started(5, page, style, QStringLiteral("Rectangle"));
    const double half = style.width / 2;
    // Normalising accepts a rectangle dragged in any direction. Half the border is added outside,
    // so 100 by 50 with width 2 becomes 102 by 52.
    spec.rect = rect.normalized().adjusted(-half, -half, half, half);
    spec.interiorColor = style.fill;
    return spec;
}

AnnotSpec AnnotBuilder::oval(int page, QRectF rect, const MarkStyle& style)
{
    AnnotSpec spec = rectangle(page, rect, style);
    spec.subtype = 6;
    spec.Subj = QStringLiteral("Oval");
    return spec;
}

AnnotSpec AnnotBuilder::line(int page, QPointF start, QPointF end, bool arrow, const MarkStyle& style)
{
    AnnotSpec spec = started(15, page, style, arrow ? QStringLiteral("Arrow") : QStringLiteral("Line"));
    // Lines, polygons and pencil strokes share subtype 15; this label sets a line or an arrow
    // apart.
    spec.typeLabel = QStringLiteral("Line");
    spec.ink << QPolygonF{start, end};
    spec.paths << item(segment(start, end), QColor(), style.color, style.width);
    if (arrow)
        spec.paths << item(arrowHead(end, start, style.width), style.color, QColor(), 0);
    return spec;
}

AnnotSpec AnnotBuilder::polygon(int page, const QPolygonF& points, bool cloud, const MarkStyle& style)
{
    AnnotSpec spec = started(15, page, style, cloud ? QStringLiteral("Cloud") : QStringLiteral("Polygon"));
    spec.typeLabel = QStringLiteral("Polygon");
    // The first point is repeated unless the ring is already closed, so a triangle is stored as
    // four points. cloudPath depends on this.
    QPolygonF ring = points;
    if (!ring.isEmpty() && !samePoint(ring.first(), ring.last()))
        ring << ring.first();
    spec.ink << ring;
    QPainterPath path;
    if (cloud) {
        path = cloudPath(ring, style.width);
    } else {
        path.addPolygon(ring);
        path.closeSubpath();
    }
    spec.paths << item(path, style.fill, style.color, style.width);
    return spec;
}

AnnotSpec AnnotBuilder::pencil(int page, const QPolygonF& stroke, const MarkStyle& style)
{
    AnnotSpec spec = started(15, page, style, QStringLiteral("Pencil"));
    // The points are kept as drawn, with neither a path nor a type label.
    spec.ink << stroke;
    return spec;
}

AnnotSpec AnnotBuilder::fileAttachment(int page, QPointF point, const QString& fileName, const QByteArray& bytes,
                                       const MarkStyle& style)
{
    AnnotSpec spec = started(17, page, style, QStringLiteral("File Attachment"));
    spec.rect = QRectF(point, QSizeF(14, 20));
    spec.fileName = fileName;
    spec.fileData = bytes;
    spec.Contents = fileName;
    const double x = point.x();
    const double y = point.y();
    // One open stroke: down the long side, round the bottom, up and over the top, then down and
    // round the inner loop. It stays within the 14 by 20 rectangle, and its 1.6 width ignores the
    // style's.
    QPainterPath clip(QPointF(x + 10, y + 5));
    clip.lineTo(x + 10, y + 15);
    clip.cubicTo(x + 10, y + 19.5, x + 3, y + 19.5, x + 3, y + 15);
    clip.lineTo(x + 3, y + 4);
    clip.cubicTo(x + 3, y + 0.5, x + 8, y + 0.5, x + 8, y + 4);
    clip.lineTo(x + 8, y + 14);
    clip.cubicTo(x + 8, y + 16, x + 5.5, y + 16, x + 5.5, y + 14);
    clip.lineTo(x + 5.5, y + 6);
    spec.paths << item(clip, QColor(), style.color, 1.6);
    return spec;
}

AnnotSpec AnnotBuilder::transformed(const AnnotSpec& spec, QRectF from, QRectF to)
{
    AnnotSpec result = spec;
    // A flat side, such as the height of a horizontal line, can't be scaled; it keeps factor 1 and
    // is just moved, which also avoids dividing by zero.
    const double sx = from.width() > 0.01 ? to.width() / from.width() : 1;
    const double sy = from.height() > 0.01 ? to.height() / from.height() : 1;
    // Products of QTransform apply from left to right: corner to zero, scale, then to the new
    // corner. From (10,10) sized 20 by 20 to (50,10) sized 40 by 20, the point (20,20) becomes
    // (70,20).
    const QTransform map = QTransform::fromTranslate(-from.x(), -from.y()) * QTransform::fromScale(sx, sy)
                         * QTransform::fromTranslate(to.x(), to.y());
    // Builders such as line and callout leave the rectangle unset; an empty one is left alone
    // rather than given a position.
    if (result.rect.width() > 0 && result.rect.height() > 0)
        result.rect = map.mapRect(result.rect);
    for (QRectF& quad : result.quads)
        quad = map.mapRect(quad);
    for (QPolygonF& stroke : result.ink)
        stroke = map.map(stroke);
    for (QPointF& vertex : result.vertices)
        vertex = map.map(vertex);
    // Just the geometry is mapped, so stroke widths stay as they were.
    for (AnnotPath& drawn : result.paths)
        drawn.path = map.map(drawn.path);
    // An appearance kept in AP isn't redrawn; the move is added after its existing matrix. Where
    // there are drawn paths, they have already been mapped above.
    if (result.paths.isEmpty() && !result.AP.isEmpty())
        result.matrix = result.matrix * map;
    return result;
}
