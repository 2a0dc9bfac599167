#pragma once

#include <QList>
#include <QString>

// A page list as typed ("1-3, 5", "7-", "-2") to 0-based page indexes, in the order pages first
// appear, each once and within 1..count. A part that is not a number counts as 0; a part that
// covers no page adds nothing.
QList<int> parsePageList(const QString& text, int count);
