/*
 * Turns typed page ranges into page indexes: each comma-separated part gives a first and a last
 * number, and pages not yet seen are appended.
 */
#include "RedactPageList.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace {

int pageNumber(const QString& piece)
{
    bool ok = false;
    const int n = piece.trimmed().toInt(&ok, 10);
    return ok ? n : 0;
}

} // namespace

QList<int> parsePageList(const QString& text, int count)
{
    QList<int> pages;
    QSet<int> seen;   // a long document's "1-5000" stays quick
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList pieces = part.trimmed().split(QLatin1Char('-'));
        const int from = pageNumber(pieces.value(0));
        const int to = pieces.size() >= 2 ? pageNumber(pieces[1]) : from;
        // For "7-" the ends are 7 and 0, so the larger keeps page 7; for "-2" the loop starts at
        // 1. The count bounds it.
        const int last = std::min(std::max(from, to), count);
        for (int page = std::max(from, 1); page <= last; ++page) {
            if (!seen.contains(page - 1)) {
                seen.insert(page - 1);
                pages << page - 1;
            }
        }
    }
    return pages;
}
