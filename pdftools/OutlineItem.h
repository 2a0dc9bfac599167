#pragma once

#include <QList>
#include <QString>

// One bookmark of a document's outline, as the engine reads it and the outline writer takes it.
struct OutlineItem {
    QString title;
    int page = -1;                // 0-based target page; -1 when it has none
    QList<OutlineItem> children;
    QList<int> path;              // index among its siblings at every level, from the top, as read
    bool open = false;            // shown expanded
    bool targetChanged = false;   // set by the bookmark editor when the user gives it a new target
    double top = -1;              // target top in top-left page points; -1: the whole page
};
