#pragma once

#include <QList>
#include <QPointF>

// Reading order for boxes on a page: bands first, then order within a band.
//
// Each key is (band coordinate, order coordinate) of one box: for rows, the box's vertical centre
// and the x it is ordered by; for columns the two swapped. The keys are sorted by the band
// coordinate; a key joins the band of the one before it while their band coordinates differ by at
// most `tolerance` (so a slow drift can chain a long band, as a slightly slanted row does). Each
// band is then ordered by the order coordinate, and the bands follow one another from the smallest
// band coordinate. Unlike a comparison that treats "within tolerance" as equal, this is a total
// order, so it is safe to sort with.
//
// Returns the indexes of `keys` in that order; ties keep the given order.
QList<int> orderInBands(const QList<QPointF>& keys, double tolerance);
