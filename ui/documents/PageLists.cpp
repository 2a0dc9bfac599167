/*
 * Helpers for the page commands: they write page lists as text, check and invert page orders, cut
 * a document into parts and take apart the text form of extract and split orders. They keep no
 * state between calls, and page indexes are 0-based except in text meant for reading.
 */
#include "PageLists.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// Only neighbours that rise by exactly one are joined, in the order given: 0, 1, 2, 6 becomes
// "1-3, 7", while 2, 1 becomes "3, 2".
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

// Turns "which old page is at position i" into "where did old page i go": 2, 0, 1 becomes 1, 2, 0.
// An empty order is valid and gives an empty list.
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

QString documentBaseName(const QString& filePath, const QString& title)
{
    QString name = filePath.isEmpty() ? title : QFileInfo(filePath).fileName();
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('-');
    }
    // Without separators left, this only takes off the last suffix. Leading dots would hide the
    // new files.
    name = QFileInfo(name).completeBaseName();
    // A file called ".pdf" has nothing left after its suffix is removed, so it ends up as
    // "Document".
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("Document") : name;
}

QList<QList<int>> partsEvery(int pageCount, int perFile)
{
    // A step below 1 would keep the loop from advancing. Seven pages by 3 give parts of 3, 3 and
    // 1.
    perFile = std::max(perFile, 1);
    QList<QList<int>> parts;
    for (int first = 0; first < pageCount; first += perFile) {
        QList<int> part;
        for (int page = first; page < std::min(first + perFile, pageCount); ++page)
            part << page;
        parts << part;
    }
    return parts;
}

QList<QList<int>> partsAtBookmarks(const QList<OutlineItem>& outline, int pageCount)
{
    if (pageCount < 1)
        return {};
    // Starting with 0 keeps the pages before the first bookmark in a part of their own. With 6
    // pages, bookmarks at 4, 2, 4 and -1 give the starts 0, 2, 4. Removing duplicates, which needs
    // the sorting, avoids empty parts.
    QList<int> starts{0};
    for (const OutlineItem& item : outline) {
        if (item.page >= 0 && item.page < pageCount)
            starts << item.page;
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    QList<QList<int>> parts;
    for (qsizetype k = 0; k < starts.size(); ++k) {
        const int end = k + 1 < starts.size() ? starts[k + 1] : pageCount;
        QList<int> part;
        for (int page = starts[k]; page < end; ++page)
            part << page;
        parts << part;
    }
    return parts;
}

ExtractOrder parseExtractOrder(QString text)
{
    ExtractOrder order;
    const QLatin1String separate("[separate]");
    const QLatin1String remove("[delete]");
    // Both markers are looked up before they are cut out; what remains is the target.
    order.separate = text.contains(separate);
    order.remove = text.contains(remove);
    text.remove(separate);
    text.remove(remove);
    order.target = text;
    return order;
}

SplitOrder parseSplitOrder(const QString& text)
{
    SplitOrder order;
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    const QString mode = bar < 0 ? text : text.left(bar);
    if (bar >= 0)
        order.folder = text.mid(bar + 1);
    order.bookmarks = mode == QLatin1String("bookmarks");
    bool ok = false;
    const int count = mode.toInt(&ok);
    // Text that is no number, or a number below 2, means one page per file. This includes
    // "bookmarks", where the other flag is set.
    order.perFile = ok && count >= 2 ? count : 1;
    return order;
}
