#pragma once

#include <QList>
#include <QSizeF>
#include <QString>

// One bookmark of a document's outline.
struct OutlineItem {
    QString title;
    int page = -1;                // 0-based target page; -1 when it has none
    QList<OutlineItem> children;
    QList<int> path;              // index among its siblings at every level, from the top, as read
    bool open = false;            // shown expanded
    bool targetChanged = false;   // set by the bookmark editor when the user gives it a new target
    double top = -1;              // target top in top-left page points; -1: the whole page
};

// The summary of an open document as the user interface sees it.
//
// `error` is empty on success. Otherwise it is a sentence for the user or one of two markers
// that are never shown: "password" (ask for the password and open again) and "certificate"
// (the file is protected for certificate holders by this program's own handler).
struct DocInfo {
    int id = 0;                   // 0: the open failed; ids are never reused within a run
    QString path;
    QString error;
    QList<QSizeF> pageSizes;      // points; an unreadable or empty page counts as 612 x 792
    QList<OutlineItem> outline;
    QList<QString> pageLabels;    // one per page, or empty when no page has a label
};
