#include "RowOrder.h"

#include <algorithm>
#include <cmath>

QList<int> orderInBands(const QList<QPointF>& given, double tolerance)
{
    // A coordinate that is not a number would break the sort's ordering; it counts as 0.
    QList<QPointF> keys = given;
    for (QPointF& k : keys)
        k = QPointF(std::isnan(k.x()) ? 0.0 : k.x(), std::isnan(k.y()) ? 0.0 : k.y());
    QList<int> order(keys.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keys[a].x() < keys[b].x(); });
    // Walk the sorted keys and order each band as it closes.
    qsizetype start = 0;
    for (qsizetype i = 1; i <= order.size(); ++i) {
        const bool closes = i == order.size()
            || !(std::abs(keys[order[i]].x() - keys[order[i - 1]].x()) <= tolerance);
        if (!closes)
            continue;
        std::stable_sort(order.begin() + start, order.begin() + i,
                         [&](int a, int b) { return keys[a].y() < keys[b].y(); });
        start = i;
    }
    return order;
}
