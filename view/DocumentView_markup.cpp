// The gestures of the tools that put something new on a page: clicks, drags, text sweeps,
// polylines and freehand strokes, each ending in one request signal in page points, with a live
// preview and, for measuring, snapping and a live label.

#include "DocumentView.h"
#include "DocumentView_p.h"

#include "Theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

using namespace ViewConstants;

namespace {

using Tool = DocumentView::Tool;

// Tools that collect one vertex per click. Their gesture outlives the mouse release and ends in
// finishPolygon or endGesture.
bool isPolyline(int tool)
{
    return tool == DocumentView::Polygon || tool == DocumentView::Cloud
        || tool == DocumentView::MeasurePerimeter || tool == DocumentView::MeasureArea;
}

// Tools that mark a run of text, using the view's text selection while the button is down.
bool isSweep(int tool)
{
    return tool == DocumentView::Highlight || tool == DocumentView::Underline || tool == DocumentView::StrikeOut
        || tool == DocumentView::ReplaceText || tool == DocumentView::RedactMark;
}

// A range test, so the measuring tools must stay next to each other in the Tool enum,
// MeasureDistance first and MeasureArea last.
bool snaps(int tool)
{
    return tool >= DocumentView::MeasureDistance && tool <= DocumentView::MeasureArea;
}

// The rectangle a drag tool places when it is only clicked; empty for tools that need a drag.
QSizeF clickSize(int tool)
{
    switch (tool) {
    case DocumentView::TextBox: return {180, 40};
    case DocumentView::FieldText: return {150, 20};
    case DocumentView::FieldCheck: return {14, 14};
    case DocumentView::FieldRadio: return {14, 14};
    case DocumentView::FieldDropdown: return {120, 20};
    case DocumentView::FieldList: return {120, 60};
    case DocumentView::FieldButton: return {80, 22};
    case DocumentView::FieldSignature: return {180, 40};
    case DocumentView::FieldDate: return {100, 20};
    case DocumentView::FieldImage: return {120, 90};
    case DocumentView::FieldBarcode: return {100, 100};
    case DocumentView::SignatureBox: return {200, 50};
    default: return {};
    }
}

// A callout that is only clicked points 60 points right and 50 up.
const QPointF kCalloutOffset(60, -50);
// Minimum drag, in points either way, below which a drag counts as a click.
constexpr double kMinDrag = 3;
// A freehand stroke keeps a point only this far from the last one.
constexpr double kStrokeStep = 0.8;
// Polyline vertices closer than this to the last kept one are dropped when it is finished.
constexpr double kVertexGap = 1.5;
// Height reported for an insertion caret when no character box can supply one.
constexpr double kCaretHeight = 12;
const QColor kMeasure(43, 95, 168);
const QColor kRedact(220, 30, 30);

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QPen thinPen(QColor colour, Qt::PenStyle style)
{
    return QPen(colour, 1.5, style, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

// --- Settings -----------------------------------------------------------------------------------

void DocumentView::setMarkColor(QColor color)
{
    m_markColor = color;
    viewport()->update();
}

void DocumentView::setMeasureSnap(bool on)
{
    m_measureSnap = on;
    // Snap points are cached per page; dropping them makes the next snap ask the source again.
    m_snapPoints.clear();
}

void DocumentView::setMeasureScale(double realPerPoint, QString unit, int precision)
{
    // Real units per page point: lengths are multiplied by it once, areas twice.
    m_measurePerPoint = realPerPoint;
    m_measureUnit = std::move(unit);
    m_measurePrecision = precision;
    m_snapPoints.clear();
    viewport()->update();
}

void DocumentView::setSnapSource(SnapSource source)
{
    m_snapSource = std::move(source);
    m_snapPoints.clear();
}

// Returns the nearest snap point within reach, or the given point unchanged when snapping is off
// or nothing is near. The page's points are fetched on first use and kept, even when there are
// none.
QPointF DocumentView::snapped(int page, QPointF displayPoint)
{
    if (page < 0 || !m_measureSnap)
        return displayPoint;
    auto it = m_snapPoints.find(page);
    if (it == m_snapPoints.end()) {
        QList<QPointF> points;
        if (m_snapSource && page < pageCount())
            points = m_snapSource(m_doc.id, page);
        it = m_snapPoints.insert(page, points);
    }
    // Eight pixels at the present zoom.
    double radius = 8 / std::max(displayScale(), 0.05);
    std::optional<QPointF> best;
    // The reach shrinks to the distance of each hit, so the loop ends with the nearest point, and
    // of two equally near the first wins. At a scale of 2 the reach begins at 4 points.
    for (const QPointF& point : *it) {
        const double d = distance(point, displayPoint);
        if (d < radius) {
            radius = d;
            best = point;
        }
    }
    return best.value_or(displayPoint);
}

// --- Press, move, release -----------------------------------------------------------------------

bool DocumentView::markupPress(QMouseEvent* event)
{
    // Returning true means the press is used up, even if it fell beside every page and started
    // nothing. The order of the tests matters: what no earlier branch takes becomes a drag.
    const QPoint p = viewportPoint(event->position());
    const int page = pageAt(QPointF(p) - originOffset(), false);
    const int tool = m_tool;
    // These tools are done at the press and start no gesture. The range test relies on the order
    // of the Tool enum.
    if (tool == Note || tool == Stamp || tool == AttachFile || (tool >= FillText && tool <= FillDate)) {
        // The window answers a Fill & Sign text click: it opens the text under the point for
        // editing, or begins a new one there.
        if (page >= 0)
            emit pointMarked(m_tool, page, toDisplayPoint(page, p), 0);
        return true;
    }
    if (tool == InsertText) {
        caretClick(p);
        return true;
    }
    if (isSweep(tool)) {
        bool onChar = false;
        const TextPos hit = hitText(p, &onChar, true);
        // A redaction begun off any character falls through to the drag tools and marks a
        // rectangle; the other sweep tools stay with text wherever the press lands.
        if (tool != RedactMark || onChar) {
            // Anchor and cursor start at the same place, so nothing is selected until the pointer
            // moves. When no text is found, m_selecting stays false and the press has no further
            // effect.
            m_anchorPage = m_cursorPage = hit.first;
            m_anchorChar = m_cursorChar = hit.second;
            m_selecting = hit.first >= 0;
            viewport()->update();
            return true;
        }
    }
    if (isPolyline(tool)) {
        polylineClick(p);
        return true;
    }
    // Tools in this range have their press swallowed here without a gesture.
    if (tool >= EditText && tool <= Crop)
        return true;
    // Drag tools.
    if (page < 0)
        return true;
    m_gesture.active = true;
    m_gesture.page = page;
    m_gesture.start = toDisplayPoint(page, p);
    // MeasureDistance is the only measuring tool that gets this far; the others were taken as
    // polylines above.
    if (tool == MeasureDistance)
        m_gesture.start = snapped(page, m_gesture.start);
    m_gesture.current = m_gesture.start;
    // The list begins with the press point, so a freehand stroke starts there and a mere click
    // leaves exactly one point.
    m_gesture.points = QPolygonF{m_gesture.start};
    viewport()->update();
    return true;
}

// Puts the insertion caret at the edge of a character near the click and reports it with that
// character's height. Without a usable character box the click point and kCaretHeight are used.
void DocumentView::caretClick(QPoint viewportPos)
{
    bool onChar = false;
    const TextPos hit = hitText(viewportPos, &onChar, true);
    const int page = hit.first;
    if (page < 0)
        return;
    QPointF caret = toDisplayPoint(page, viewportPos);
    double height = kCaretHeight;
    const PageTextPtr text = onChar ? textFor(page, true) : PageTextPtr();
    if (text && !text->boxes.isEmpty()) {
        const int count = int(text->boxes.size());
        // hit.second is a gap between characters, so it may equal the count. With 5 characters,
        // gap 2 takes the left edge of box 2; gap 5 has no box after it and takes the right edge
        // of box 4.
        const int k = std::min(hit.second, count - 1);
        const int j = std::max(hit.second - 1, 0);
        const QRectF& at = text->boxes.at(k);
        const QRectF& before = text->boxes.at(j);
        // A box without area can't place a caret, so the character before the gap is tried next.
        if (hasArea(at) && hit.second < count) {
            caret = at.bottomLeft();
            height = at.height();
        } else if (hasArea(before)) {
            caret = before.bottomRight();
            height = before.height();
        }
    }
    emit pointMarked(InsertText, page, caret, height);
}

void DocumentView::polylineClick(QPoint viewportPos)
{
    if (!m_gesture.active) {
        // Only the first click chooses the page; later vertices are all measured on it.
        const int page = pageAt(QPointF(viewportPos) - originOffset(), false);
        if (page < 0)
            return;
        m_gesture.active = true;
        m_gesture.page = page;
        m_gesture.points.clear();
    }
    // Later clicks may lie beside the page: they are taken as they are.
    QPointF point = toDisplayPoint(m_gesture.page, viewportPos);
    if (snaps(m_tool))
        point = snapped(m_gesture.page, point);
    m_gesture.points.append(point);
    // The preview's last segment runs to this point, so it has no length until the pointer moves.
    m_gesture.current = point;
    viewport()->update();
}

bool DocumentView::markupMove(QMouseEvent* event)
{
    // While text is being swept the move is left unhandled, so that the caller can extend the
    // selection.
    if (m_tool < Note || m_selecting)
        return false;
    const QPoint p = viewportPoint(event->position());
    if (!m_gesture.active) {
        updateCursor(p);
        return true;
    }
    const QSizeF size = pageBounds(m_gesture.page);
    QPointF c = toDisplayPoint(m_gesture.page, p);
    // Held to the page where the gesture began, however far the pointer strays. The inner max
    // keeps the upper bound from falling below zero, which std::clamp doesn't allow.
    c.setX(std::clamp(c.x(), 0.0, std::max(size.width(), 0.0)));
    c.setY(std::clamp(c.y(), 0.0, std::max(size.height(), 0.0)));
    // Snapping follows the clamping, so that the exact snap point is what gets kept.
    if (snaps(m_tool))
        c = snapped(m_gesture.page, c);
    m_gesture.current = c;
    // Freehand tools gather points only while the button is held, and skip steps under kStrokeStep
    // so a slow stroke doesn't pile up near-identical points.
    if ((m_tool == Pencil || m_tool == Eraser) && (event->buttons() & Qt::LeftButton)
        && (m_gesture.points.isEmpty() || distance(c, m_gesture.points.last()) >= kStrokeStep))
        m_gesture.points.append(c);
    viewport()->update();
    return true;
}

bool DocumentView::markupRelease(QMouseEvent*)
{
    if (m_tool < Note)
        return false;
    if (m_selecting && isSweep(m_tool)) {
        m_selecting = false;
        // The lines must be read before clearSelection, which drops what they are worked out from.
        const QMap<int, QList<QRectF>> lines = selectionLines();
        clearSelection();
        if (!lines.isEmpty())
            emit textMarked(m_tool, lines);
        return true;
    }
    // Letting go of the button doesn't end a polyline: it waits for more clicks.
    if (!m_gesture.active || isPolyline(m_tool))
        return true;
    // The gesture is ended and its values copied before any signal goes out, so a receiver that
    // repaints or cancels meets no half-finished gesture.
    m_gesture.active = false;
    const int page = m_gesture.page;
    const QPointF start = m_gesture.start;
    const QPointF current = m_gesture.current;
    const QRectF band = QRectF(start, current).normalized();
    // Either direction is enough: a level line of 5 by 0 counts as dragged, while 2 by 2 counts as
    // a click.
    const bool dragged = band.width() >= kMinDrag || band.height() >= kMinDrag;
    const QPolygonF points = m_gesture.points;
    m_gesture.points.clear();
    const Tool tool = m_tool;
    switch (tool) {
    case Callout:
        emit lineMarked(tool, page, start, dragged ? current : start + kCalloutOffset);
        break;
    case Line:
    case Arrow:
    case MeasureDistance:
        if (dragged)
            emit lineMarked(tool, page, start, current);
        break;
    case Pencil:
        // A click leaves a single point, which is no stroke, so nothing is sent; the eraser below
        // does accept a single point.
        if (points.size() >= 2)
            emit pointsMarked(tool, page, points);
        break;
    case Eraser:
        emit pointsMarked(tool, page, points);
        break;
    default: {
        // A click with TextBox places 180 x 40 with its top left corner at the click. Tools
        // without a click size, such as Rectangle, do nothing unless dragged.
        const QSizeF size = clickSize(tool);
        if (dragged)
            emit rectMarked(tool, page, band);
        else if (!size.isEmpty())
            emit rectMarked(tool, page, QRectF(start, size));
        break;
    }
    }
    viewport()->update();
    return true;
}

void DocumentView::finishPolygon()
{
    if (!m_gesture.active || !isPolyline(m_tool))
        return;
    m_gesture.active = false;
    // The first press of a double-click adds a vertex on top of the last one: dropped here.
    QPolygonF kept;
    // Each vertex is compared with the last one kept, not with its raw neighbour, so a cluster of
    // close clicks shrinks to its first point.
    for (const QPointF& point : std::as_const(m_gesture.points))
        if (kept.isEmpty() || distance(point, kept.last()) > kVertexGap)
            kept.append(point);
    // Counted after the close vertices are dropped: (0, 0), (50, 0), (50, 0.5) leaves two, enough
    // for a perimeter but not for an area, which then ends without a signal.
    const int needed = m_tool == MeasurePerimeter ? 2 : 3;
    m_gesture.points.clear();
    if (kept.size() >= needed)
        emit pointsMarked(m_tool, m_gesture.page, kept);
    viewport()->update();
}

// Abandons the gesture without a signal. The page and the start and current points keep their old
// values, so they mean something only while active is set.
void DocumentView::endGesture()
{
    m_gesture.active = false;
    m_gesture.points.clear();
    viewport()->update();
}

bool DocumentView::markupKey(QKeyEvent* event)
{
    // Without a gesture no key is used, so Escape, Backspace and Return stay free for other
    // handlers.
    if (!m_gesture.active)
        return false;
    const int key = event->key();
    if (isPolyline(m_tool)) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            finishPolygon();
            return true;
        }
        if (key == Qt::Key_Backspace) {
            if (!m_gesture.points.isEmpty())
                m_gesture.points.removeLast();
            // Taking back the only vertex ends the gesture, so the next click may start on another
            // page.
            if (m_gesture.points.isEmpty())
                m_gesture.active = false;
            viewport()->update();
            return true;
        }
    }
    if (key == Qt::Key_Escape) {
        endGesture();
        return true;
    }
    return false;
}

// --- Preview ------------------------------------------------------------------------------------

void DocumentView::paintMarkupPreview(QPainter& painter)
{
    // Drawn first and in every case, since a selection can exist without a gesture.
    paintAnnotSelection(painter);
    if (!m_gesture.active || m_gesture.page < 0 || m_gesture.page >= pageCount())
        return;
    const QTransform toLayout = pageTransform(m_gesture.page);
    // Normalized, so a drag up or to the left gives a proper rectangle as well.
    const QRectF band = toLayout.mapRect(QRectF(m_gesture.start, m_gesture.current).normalized());
    const double scale = displayScale();
    // Two page points wide, growing with the zoom, but never thinner than 1.5 pixels so it stays
    // visible when zoomed out.
    QPen mark(m_markColor, std::max(2 * scale, 1.5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(mark);
    switch (m_tool) {
    case Callout:
    case Line:
    case Arrow:
        painter.drawLine(toLayout.map(m_gesture.start), toLayout.map(m_gesture.current));
        break;
    case Oval:
        painter.drawEllipse(band);
        break;
    case TextBox:
    case Rectangle:
        painter.drawRect(band);
        break;
    case Polygon:
    case Cloud:
        // The pointer is added to a copy, so the segment that follows it never becomes a vertex by
        // itself.
        painter.drawPolyline(toLayout.map(QPolygonF(m_gesture.points) << m_gesture.current));
        break;
    case Eraser:
        painter.setPen(QPen(QColor(120, 120, 120, 160), 16 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(toLayout.map(m_gesture.points));
        break;
    case Pencil:
        painter.drawPolyline(toLayout.map(m_gesture.points));
        break;
    case RedactMark: {
        QColor fill = kRedact;
        fill.setAlpha(40);
        painter.setPen(thinPen(kRedact, Qt::SolidLine));
        painter.setBrush(fill);
        painter.drawRect(band);
        break;
    }
    case MeasureDistance:
    case MeasurePerimeter:
    case MeasureArea:
        paintMeasurement(painter, toLayout);
        break;
    default:
        // Another range over the Tool enum: tools between these two share the dashed frame, and
        // the remaining ones show no preview.
        if (m_tool >= FieldText && m_tool <= LinkEdit) {
            painter.setPen(thinPen(Theme::kAccent, Qt::DashLine));
            painter.drawRect(band);
        }
        break;
    }
    painter.restore();
}

// A distance has just its two ends; the other measuring tools use the clicked vertices plus the
// pointer, so the label already counts the segment being drawn.
QPolygonF DocumentView::measuredPoints() const
{
    QPolygonF points;
    if (m_tool == MeasureDistance)
        points << m_gesture.start << m_gesture.current;
    else
        points = QPolygonF(m_gesture.points) << m_gesture.current;
    return points;
}

// Empty unless a measuring gesture is under way.
QString DocumentView::measurementText() const
{
    if (!m_gesture.active || !snaps(m_tool))
        return {};
    const QPolygonF points = measuredPoints();
    if (m_tool == MeasureArea) {
        double twice = 0;   // the shoelace sum over the closed polygon
        for (int i = 0; i < points.size(); ++i) {
            const QPointF& a = points.at(i);
            // The modulo pairs the last point with the first, which closes the outline.
            const QPointF& b = points.at((i + 1) % points.size());
            twice += a.x() * b.y() - b.x() * a.y();
        }
        // The sum's sign depends on the drawing direction, hence the absolute value. For (0, 0),
        // (10, 0), (0, 10) it is 100, so the area is 50; at 2 units per point that makes 50 * 2 *
        // 2 = 200.
        const double area = std::abs(twice) / 2 * m_measurePerPoint * m_measurePerPoint;
        return QStringLiteral("%1 sq %2").arg(area, 0, 'f', m_measurePrecision).arg(m_measureUnit);
    }
    double length = 0;
    // The path stays open, with no side back to the start: (0, 0), (3, 4), (3, 10) gives 5 + 6 =
    // 11.
    for (int i = 1; i < points.size(); ++i)
        length += distance(points.at(i - 1), points.at(i));
    return QStringLiteral("%1 %2").arg(length * m_measurePerPoint, 0, 'f', m_measurePrecision).arg(m_measureUnit);
}

void DocumentView::paintMeasurement(QPainter& painter, const QTransform& toLayout)
{
    QColor fill = kMeasure;
    // Only an area is tinted; with alpha 0 the brush leaves no trace for the other tools.
    fill.setAlpha(m_tool == MeasureArea ? 40 : 0);
    painter.setPen(thinPen(kMeasure, Qt::SolidLine));
    painter.setBrush(fill);
    // From here on everything is in content pixels, so the label and the dot keep their size at
    // any zoom.
    const QPolygonF mapped = toLayout.map(measuredPoints());
    if (m_tool == MeasureArea)
        painter.drawPolygon(mapped, Qt::OddEvenFill);
    else
        painter.drawPolyline(mapped);

    const QString text = measurementText();
    const QPointF c = toLayout.map(m_gesture.current);
    const QFontMetricsF metrics(painter.font());
    // The label sits to the upper right of the pointer: its top is the text height plus 10 above
    // it and the box is 4 taller than the text, so its lower edge ends 6 pixels above the point
    // and doesn't cover it.
    const QRectF box(c.x() + 12, c.y() - 10 - metrics.height(), metrics.horizontalAdvance(text) + 10,
                     metrics.height() + 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRoundedRect(box, 3, 3);
    painter.setPen(kMeasure);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.setBrush(kMeasure);
    painter.drawEllipse(QRectF(c.x() - 3, c.y() - 3, 6, 6));
}
