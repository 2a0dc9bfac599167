#pragma once

#include <QList>
#include <QPointF>
#include <QPolygonF>

// The geometry of the pencil eraser: which parts of a pencil mark's strokes an eraser stroke
// leaves. Page points throughout; no state.
namespace PencilEraser {

// The stroke with points put in between: for consecutive points a and b, with n the segment's
// length times `perPoint` truncated, the n - 1 points a + (b - a) * k / n (k = 1 … n - 1) when n
// is at least 2. The given points all stay, in order.
QPolygonF densified(const QPolygonF& stroke, double perPoint);

// The smallest distance from `p` to the eraser stroke: to any of its segments (the foot of the
// perpendicular kept on the segment; a segment of no length counts as its first point), or to its
// only point. Infinite for an empty stroke.
double distanceTo(QPointF p, const QPolygonF& eraser);

// What is left of the strokes outside `radius` of the (dense) eraser stroke: each stroke made
// dense at two points per point, cut where it comes within the radius; pieces of fewer than two
// points are dropped. Pieces keep their stroke's direction and the strokes' order.
QList<QPolygonF> pieces(const QList<QPolygonF>& strokes, const QPolygonF& eraser, double radius);

} // namespace PencilEraser
