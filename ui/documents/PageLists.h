#pragma once

#include "DocInfo.h"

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

// The name new files of a document begin with: the file name of `filePath` without its last
// suffix, or of `title` for a document that has no file yet. Path separators and control
// characters become "-", so the name never leads out of the folder it is written to (titles of
// printed documents come from another program). Leading dots go, so the files are not hidden; a
// name that is then empty becomes "Document".
QString documentBaseName(const QString& filePath, const QString& title);

// The parts of a split, each a run of consecutive 0-based pages. Every `perFile` pages (below 1
// counts as 1), the last part holding the rest:
QList<QList<int>> partsEvery(int pageCount, int perFile);
// At the top-level bookmarks: a part begins at each target page within the document (each page
// once) and at page 0; children do not count.
QList<QList<int>> partsAtBookmarks(const QList<OutlineItem>& outline, int pageCount);

// What a scripted run queues for extracting: "[separate]" (one file per page) and "[delete]"
// (delete the pages afterwards), found case-sensitively anywhere and taken out; the rest is the
// target, a folder with "[separate]", else the file.
struct ExtractOrder {
    QString target;
    bool separate = false;
    bool remove = false;
};
ExtractOrder parseExtractOrder(QString text);

// What a scripted run queues for splitting: "bookmarks" or a number of pages per file, "|", the
// folder. A count that is no number or below 2 counts as 1; without "|" there is no folder.
struct SplitOrder {
    bool bookmarks = false;
    int perFile = 1;
    QString folder;
};
SplitOrder parseSplitOrder(const QString& text);
