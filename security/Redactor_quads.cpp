// Marks turned with the text they cover: a mark is a quadrilateral, and an upright one is its
// rectangle. What lies under a turned mark is judged against its four corners, not against the
// upright rectangle around them, which also covers what lies beside the text.

#include "Redactor_p.h"

#include <algorithm>
#include <cmath>

namespace Redactor {

namespace {

double cross(const QPointF& a, const QPointF& b)
{
    return a.x() * b.y() - a.y() * b.x();
}

// Twice the signed area: positive when the corners run counter-clockwise (y up).
double signedArea2(const QPolygonF& polygon)
{
    double sum = 0;
    for (qsizetype i = 0; i < polygon.size(); ++i)
        sum += cross(polygon[i], polygon[(i + 1) % polygon.size()]);
    return sum;
}

bool finitePoints(const QPolygonF& polygon)
{
    return std::all_of(polygon.begin(), polygon.end(),
                       [](const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); });
}

// Whether the corners, taken in order, go round a convex area above zero.
bool convex(const QPolygonF& polygon)
{
    const qsizetype n = polygon.size();
    if (n < 3 || !finitePoints(polygon))
        return false;
    int sign = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF a = polygon[(i + 1) % n] - polygon[i];
        const QPointF b = polygon[(i + 2) % n] - polygon[(i + 1) % n];
        const double turn = cross(a, b);
        if (turn == 0)
            continue;
        const int s = turn > 0 ? 1 : -1;
        if (sign != 0 && s != sign)
            return false;
        sign = s;
    }
    return sign != 0;
}

// The projections of `polygon` on `axis` lie in [low, high].
void project(const QPolygonF& polygon, const QPointF& axis, double& low, double& high)
{
    low = high = QPointF::dotProduct(polygon[0], axis);
    for (const QPointF& p : polygon) {
        const double v = QPointF::dotProduct(p, axis);
        low = std::min(low, v);
        high = std::max(high, v);
    }
}

// Whether one edge of `edges` separates the two convex polygons (their projections on its normal
// overlap by no more than a touch).
bool separatedByAnEdgeOf(const QPolygonF& edges, const QPolygonF& a, const QPolygonF& b)
{
    for (qsizetype i = 0; i < edges.size(); ++i) {
        const QPointF e = edges[(i + 1) % edges.size()] - edges[i];
        const QPointF axis(-e.y(), e.x());
        if (axis.isNull())
            continue;
        double aLow, aHigh, bLow, bHigh;
        project(a, axis, aLow, aHigh);
        project(b, axis, bLow, bHigh);
        if (aHigh <= bLow || bHigh <= aLow)
            return true;
    }
    return false;
}

} // namespace

bool isTurned(const QPolygonF& quad)
{
    if (quad.size() != 4)
        return false;
    for (qsizetype i = 0; i < 4; ++i) {
        const QPointF e = quad[(i + 1) % 4] - quad[i];
        const double dx = std::abs(e.x()), dy = std::abs(e.y());
        if (std::min(dx, dy) > 1e-3 * std::max(dx, dy))
            return true;
    }
    return false;
}

QPolygonF rectQuad(const QRectF& rect)
{
    const QRectF r = rect.normalized();
    return QPolygonF({QPointF(r.left(), r.top()), QPointF(r.right(), r.top()), QPointF(r.right(), r.bottom()),
                      QPointF(r.left(), r.bottom())});
}

QPolygonF convexQuad(const QPolygonF& corners)
{
    if (corners.size() != 4 || !finitePoints(corners))
        return {};
    if (convex(corners))
        return corners;
    // Corners listed in another order (a zigzag, say): taken round their centre.
    const QPointF centre = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
    QPolygonF sorted = corners;
    std::sort(sorted.begin(), sorted.end(), [&](const QPointF& a, const QPointF& b) {
        return std::atan2(a.y() - centre.y(), a.x() - centre.x()) < std::atan2(b.y() - centre.y(), b.x() - centre.x());
    });
    return convex(sorted) ? sorted : QPolygonF();
}

bool convexOverlap(const QPolygonF& a, const QPolygonF& b)
{
    if (a.size() < 3 || b.size() < 3)
        return false;
    return !separatedByAnEdgeOf(a, a, b) && !separatedByAnEdgeOf(b, a, b);
}

double convexOverlapArea(const QPolygonF& subject, const QPolygonF& clip)
{
    if (subject.size() < 3 || clip.size() < 3)
        return 0;
    // Sutherland-Hodgman: `subject` cut by each edge of the convex `clip`, taken counter-clockwise.
    QPolygonF edges = clip;
    if (signedArea2(edges) < 0)
        std::reverse(edges.begin(), edges.end());
    QPolygonF out = subject;
    for (qsizetype i = 0; i < edges.size() && !out.isEmpty(); ++i) {
        const QPointF a = edges[i], b = edges[(i + 1) % edges.size()];
        auto inside = [&](const QPointF& p) { return cross(b - a, p - a) >= 0; };
        const QPolygonF in = out;
        out.clear();
        for (qsizetype k = 0; k < in.size(); ++k) {
            const QPointF p = in[k], q = in[(k + 1) % in.size()];
            const bool pIn = inside(p), qIn = inside(q);
            if (pIn)
                out.append(p);
            if (pIn != qIn) {
                const double dp = cross(b - a, p - a), dq = cross(b - a, q - a);
                out.append(p + (q - p) * (dp / (dp - dq)));
            }
        }
    }
    return out.size() < 3 ? 0 : std::abs(signedArea2(out)) / 2;
}

const QPolygonF* turnedMark(const PageJob& job, qsizetype index)
{
    if (index < 0 || index >= job.quads.size())
        return nullptr;
    const QPolygonF& quad = job.quads[index];
    return isTurned(quad) ? &quad : nullptr;
}

bool insideMarks(const QPointF& point, const QList<QRectF>& marks, const QList<QPolygonF>& quads)
{
    for (qsizetype i = 0; i < marks.size(); ++i) {
        if (i < quads.size() && isTurned(quads[i]) ? quads[i].containsPoint(point, Qt::OddEvenFill)
                                                   : marks[i].normalized().contains(point))
            return true;
    }
    return false;
}

bool overlapsMarks(const QRectF& rect, const PageJob& job)
{
    const QRectF grown = rect.adjusted(-0.01, -0.01, 0.01, 0.01);
    for (qsizetype i = 0; i < job.rects.size(); ++i) {
        const QRectF common = grown.intersected(job.rects[i].normalized());
        if (!(common.width() > 0 && common.height() > 0))
            continue;
        const QPolygonF* quad = turnedMark(job, i);
        if (!quad || convexOverlap(rectQuad(grown), *quad))
            return true;
    }
    return false;
}

QList<QPolygonF> annotQuads(const QPDFObjectHandle& annotationRef)
{
    QPDFObjectHandle annotation = annotationRef;
    QList<QPolygonF> quads;
    QPDFObjectHandle points = annotation.getKey("/QuadPoints");
    if (!points.isArray())
        return quads;
    const int count = points.getArrayNItems();
    bool anyTurned = false;
    for (int start = 0; start + 7 < count; start += 8) {
        auto at = [&](int i) {
            QPDFObjectHandle item = points.getArrayItem(start + i);
            return item.isNumber() ? item.getNumericValue() : 0.0;
        };
        // Upper-left, upper-right, lower-left, lower-right: taken round from the lower left.
        const QPolygonF corners({QPointF(at(4), at(5)), QPointF(at(6), at(7)), QPointF(at(2), at(3)), QPointF(at(0), at(1))});
        const QPolygonF quad = convexQuad(corners);
        // A turned group whose corners go round no area is marked by its bounding box.
        if (isTurned(quad)) {
            quads.append(quad);
            anyTurned = true;
        } else {
            quads.append(QPolygonF());
        }
    }
    if (!anyTurned)
        quads.clear();
    return quads;
}

QPolygonF growQuad(const QPolygonF& quad, double by)
{
    if (quad.size() != 4)
        return quad;
    // Along the bottom edge and up the start edge, each side moved out by `by`.
    QPointF along = quad[1] - quad[0], up = quad[3] - quad[0];
    const double alongLength = std::hypot(along.x(), along.y()), upLength = std::hypot(up.x(), up.y());
    if (!(alongLength > 0) || !(upLength > 0))
        return quad;
    along *= by / alongLength;
    up *= by / upLength;
    return QPolygonF({quad[0] - along - up, quad[1] + along - up, quad[2] + along + up, quad[3] - along + up});
}

} // namespace Redactor
