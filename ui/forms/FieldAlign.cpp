/*
 * Moves or resizes a list of rectangles according to a mode word. aligned() works on a copy, so
 * the caller's list is untouched and the result keeps its order and count. The two distribution
 * modes are handed to distribute(), which needs the whole set at once, while every other mode
 * treats each rectangle on its own against the first one.
 */
#include "FieldAlign.h"

#include <algorithm>

namespace FieldAlign {

namespace {

// Spaces the centres of the rectangles along one axis evenly between the outermost two.
void distribute(QList<QRectF>* rects, bool horizontal)
{
    const auto centre = [horizontal](const QRectF& r) {
        return horizontal ? r.x() + r.width() / 2 : r.y() + r.height() / 2;
    };
    // Sorting indices instead of rectangles lets each result land in its own slot, and equal
    // centres keep their list order.
    QList<int> order(rects->size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return centre(rects->at(a)) < centre(rects->at(b)); });
    const qsizetype n = order.size();
    if (n < 3)
        return;
    const double first = centre(rects->at(order.first()));
    const double last = centre(rects->at(order.last()));
    // The outermost two are skipped. With centres 10, 20 and 50, the middle one gets 10 + 40 * 1 /
    // 2 = 30.
    for (qsizetype i = 1; i + 1 < n; ++i) {
        QRectF& r = (*rects)[order.at(i)];
        const double target = first + (last - first) * double(i) / double(n - 1);
        if (horizontal)
            r.moveLeft(target - r.width() / 2);
        else
            r.moveTop(target - r.height() / 2);
    }
}

} // namespace

QList<QRectF> aligned(const QList<QRectF>& rects, const QString& mode)
{
    QList<QRectF> out = rects;
    if (out.size() < 2)
        return out;
    if (mode == QLatin1String("distH") || mode == QLatin1String("distV")) {
        distribute(&out, mode == QLatin1String("distH"));
        return out;
    }
    // The reference changes nothing about itself when the loop reaches it.
    const QRectF ref = rects.first();
    const QPointF c = ref.center();
    for (QRectF& r : out) {
        if (mode == QLatin1String("left"))
            r.moveLeft(ref.x());
        else if (mode == QLatin1String("right"))
            r.moveLeft(ref.x() + ref.width() - r.width());
        else if (mode == QLatin1String("top"))
            r.moveTop(ref.y());
        else if (mode == QLatin1String("bottom"))
            r.moveTop(ref.y() + ref.height() - r.height());
        else if (mode == QLatin1String("hcenter"))
            r.moveLeft(c.x() - r.width() / 2);
        else if (mode == QLatin1String("vcenter"))
            r.moveTop(c.y() - r.height() / 2);
        else if (mode == QLatin1String("width"))
            r.setWidth(ref.width());
        else if (mode == QLatin1String("height"))
            r.setHeight(ref.height());
        else if (mode == QLatin1String("size"))
            r.setSize(ref.size());
    }
    return out;
}

} // namespace FieldAlign
