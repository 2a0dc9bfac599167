#pragma once

#include <QList>
#include <QString>

#include <optional>

// Page lists of the page commands: 0-based page indexes.

// The pages as the user reads them, 1-based, with runs of consecutive pages joined: 0, 1, 2, 4
// gives "1-3, 5". The list is taken in its own order (4, 0, 1 gives "5, 1-2").
QString pageListText(const QList<int>& pages);

// The order that undoes `order` (entry i is the index of the page that goes to position i):
// inverse[order[i]] = i. Nothing when `order` is not a permutation of 0 .. size - 1.
std::optional<QList<int>> inverseOrder(const QList<int>& order);
