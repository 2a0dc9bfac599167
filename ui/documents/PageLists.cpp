#include "PageLists.h"

#include <QStringList>

QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

QString pageListText(const QList<int>& pages)
{
    QStringList pieces;
    for (qsizetype i = 0; i < pages.size();) {
        qsizetype end = i;
        while (end + 1 < pages.size() && pages[end + 1] == pages[end] + 1)
            ++end;
        pieces << (end == i ? QString::number(pages[i] + 1)
                            : QStringLiteral("%1-%2").arg(pages[i] + 1).arg(pages[end] + 1));
        i = end + 1;
    }
    return pieces.join(QStringLiteral(", "));
}

std::optional<QList<int>> inverseOrder(const QList<int>& order)
{
    const qsizetype n = order.size();
    QList<int> inverse(n, -1);
    for (qsizetype i = 0; i < n; ++i) {
        const int page = order[i];
        // An index outside the list, or one that comes twice, would leave some page without a
        // place (or write past the end).
        if (page < 0 || page >= n || inverse[page] != -1)
            return std::nullopt;
        inverse[page] = int(i);
    }
    return inverse;
}

SourcePages splitSourcePath(const QString& text)
{
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return {text, QString()};
    return {text.left(bar), text.mid(bar + 1)};
}
