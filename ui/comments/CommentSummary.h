#pragma once

#include "AnnotSpec.h"
#include "DocInfo.h"
#include "SummaryOptions.h"

#include <QList>
#include <QMap>
#include <QString>

class PdfEngine;
class QWidget;

// One top-level comment of a page as the comment summary shows it.
struct SummaryEntry {
    AnnotInfo info;
    QList<AnnotInfo> replies;   // plain replies, oldest first by modification date
    QString status;             // the last review state set on it; empty for none or "None"
    int number = 0;             // 1-based place on its page in position order
};

// The comment summary: a new PDF that shows each page with its comments beside it joined by
// connector lines, or the pages with numbered markers followed by their comments, or the comments
// alone. Stateless operations; GUI thread (fonts and painting).
namespace CommentSummary {

// One page's visible top-level comments with their replies and review status, in position order
// (top to bottom; tops within 4 points of a band's first read left to right), numbered from 1.
QList<SummaryEntry> pageEntries(const QList<AnnotInfo>& annots);
// Stable reorder by sortKeyText; the numbers stay with their entries.
void sortEntries(QList<SummaryEntry>& entries, int sortKey);
// The text sortEntries compares: empty (0 position), the author in lower case (1), the
// modification date in ISO 8601 form or empty when unreadable (2), the type name in lower case (3).
QString sortKeyText(const AnnotInfo& info, int sortKey);

// Writes the summary of the document's `comments` (by 0-based page) to `path`; page images come
// from the engine's print renderer, one page at a time. False with "Couldn't write the summary
// file." in *error (may be null) when the file could not be written whole.
bool write(PdfEngine* engine, const DocInfo& doc, const QString& title, const QMap<int, QList<AnnotInfo>>& comments,
           const SummaryOptions& options, const QString& path, QString* error);

// The modal options dialog; true when confirmed, and only then are the choices written back.
bool askOptions(QWidget* parent, SummaryOptions* options);

} // namespace CommentSummary
