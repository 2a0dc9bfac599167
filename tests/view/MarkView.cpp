/*
 * Records a view's request signals as lines of text, so that a test can compare strings instead of
 * unpacking signal arguments. The constructor of the log connects one lambda per signal; each
 * builds its line from the shared number, point and rectangle formatters and appends it to the
 * same list. Two small builders make annotation and link records for the lists a test feeds to the
 * view.
 */
#include "MarkView.h"

QString num(double v)
{
    const double rounded = std::round(v * 100) / 100;
    // Rounding -0.001 gives negative zero, which equals 0 and so is replaced by plain 0.0;
    // otherwise the text would be "-0". The 'g' format drops trailing zeros: 12.50 prints as
    // "12.5".
    return QString::number(rounded == 0 ? 0.0 : rounded, 'g', 10);
}

QString pointText(QPointF p)
{
    return num(p.x()) + QLatin1Char(',') + num(p.y());
}

QString rectText(const QRectF& r)
{
    return pointText(r.topLeft()) + QLatin1Char(' ') + num(r.width()) + QLatin1Char('x') + num(r.height());
}

MarkLog::MarkLog(DocumentView& view)
{
    const auto head = [](const char* kind, DocumentView::Tool tool, int page) {
        return QStringLiteral("%1 %2 p%3 ").arg(QLatin1String(kind)).arg(int(tool)).arg(page);
    };
    // The lambda copies the local head helper, which is gone once the constructor returns.
    connect(&view, &DocumentView::pointMarked, this, [this, head](DocumentView::Tool tool, int page, QPointF at, double h) {
        lines << head("point", tool, page) + pointText(at) + QStringLiteral(" h") + num(h);
    });
    connect(&view, &DocumentView::rectMarked, this, [this, head](DocumentView::Tool tool, int page, QRectF rect) {
        lines << head("rect", tool, page) + rectText(rect);
    });
    connect(&view, &DocumentView::lineMarked, this, [this, head](DocumentView::Tool tool, int page, QPointF a, QPointF b) {
        lines << head("line", tool, page) + pointText(a) + QLatin1Char(' ') + pointText(b);
    });
    connect(&view, &DocumentView::pointsMarked, this, [this, head](DocumentView::Tool tool, int page, QPolygonF points) {
        QStringList parts;
        for (const QPointF& p : points)
            parts << pointText(p);
        lines << head("points", tool, page) + parts.join(QLatin1Char(';'));
    });
    connect(&view, &DocumentView::textMarked, this, [this](DocumentView::Tool tool, QMap<int, QList<QRectF>> pages) {
        QStringList parts;
        // QMap iterates in ascending key order, so the line lists pages in order however they were
        // inserted.
        for (auto it = pages.cbegin(); it != pages.cend(); ++it)
            for (const QRectF& r : it.value())
                parts << QStringLiteral("p%1:").arg(it.key()) + rectText(r);
        lines << QStringLiteral("text %1 ").arg(int(tool)) + parts.join(QLatin1Char(';'));
    });
}

AnnotInfo annot(const QString& name, int subtype, QRectF rect)
{
    AnnotInfo a;
    a.nm = name;
    a.subtype = subtype;
    a.rect = rect;
    return a;
}

LinkInfo link(int index, int kind, QRectF rect)
{
    LinkInfo l;
    l.index = index;
    l.kind = kind;
    l.rect = rect;
    return l;
}
