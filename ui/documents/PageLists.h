#pragma once

#include <QList>
#include <QString>

#include <optional>

// Page lists of the page commands: 0-based page indexes.

// "s" for any count but exactly one, so that 0 and 2 pages read "pages" and one reads "page".
QString plural(qsizetype count);

// The pages as the user reads them, 1-based, with runs of consecutive pages joined: 0, 1, 2, 4
// gives "1-3, 5". The list is taken in its own order (4, 0, 1 gives "5, 1-2").
QString pageListText(const QList<int>& pages);

// The order that undoes `order` (entry i is the index of the page that goes to position i):
// inverse[order[i]] = i. Nothing when `order` is not a permutation of 0 .. size - 1.
std::optional<QList<int>> inverseOrder(const QList<int>& order);

// A source file as the insert and replace commands take it: "file.pdf|2-3" names the file before
// the first "|" and the page range (1-based, "1-3,5") after it; without "|" the range is empty,
// which means every page.
struct SourcePages {
    QString path;
    QString range;
};
SourcePages splitSourcePath(const QString& text);
