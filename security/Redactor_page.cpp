#include "Redactor_p.h"

#include <qpdf/Pl_String.hh>

#include <algorithm>

// The page-level pieces that applying redactions and removing hidden information share.

namespace Redactor {

std::string pageContentBytes(QPDFPageObjectHelper page)
{
    std::string bytes;
    if (page.getObjectHandle().getKey("/Contents").isNull())
        return bytes;
    Pl_String sink("page content", nullptr, bytes);
    page.pipeContents(&sink);
    return bytes;
}

QRectF rectFromArray(const QPDFObjectHandle& arrayRef)
{
    QPDFObjectHandle array = arrayRef;   // qpdf's accessors are not const
    if (!array.isArray() || array.getArrayNItems() < 4)
        return QRectF(0, 0, 0, 0);
    double a[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        a[i] = item.isNumber() ? item.getNumericValue() : 0;
    }
    const double x = std::min(a[0], a[2]), y = std::min(a[1], a[3]);
    return QRectF(x, y, std::max(a[0], a[2]) - x, std::max(a[1], a[3]) - y);
}

bool overlapsAny(const QRectF& rect, const QRectF* rects, qsizetype count)
{
    const QRectF grown = rect.adjusted(-0.01, -0.01, 0.01, 0.01);
    for (qsizetype i = 0; i < count; ++i) {
        const QRectF common = grown.intersected(rects[i].normalized());
        if (common.width() > 0 && common.height() > 0)
            return true;
    }
    return false;
}

} // namespace Redactor
