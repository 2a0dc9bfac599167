#pragma once

#include "OutlineItem.h"

#include <QList>
#include <QSizeF>
#include <QString>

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
    // The outline was read only in part: it has more bookmarks or levels than are read. Such an
    // outline is not edited, since writing the part read would lose the rest.
    bool outlineCapped = false;
    QList<QString> pageLabels;    // one per page, or empty when no page has a label
    // The library could not read the file as it is; it is shown as qpdf rebuilt it, and a save
    // writes it whole.
    bool repaired = false;
    // False when a long document was opened for its first page alone: the page count and the
    // first page's size are read, every other page stands at the first page's size, and there are
    // no outline nor labels yet. The engine reads the rest after the first page is drawn (PdfEngine::infoCompleted)
    // or when asked (PdfEngine::completeInfo).
    bool sizesKnown = true;
    // Entries of the document's page tree that refer to objects that could not be read: pages it
    // lists but lacks. A save writes the document without them, so the window asks first.
    int pagesUnread = 0;
};
