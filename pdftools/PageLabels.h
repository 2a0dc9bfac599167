#pragma once

#include <QList>
#include <QString>

// One page-label range: the pages from `firstPage` up to the next range's first page are labelled
// `prefix` followed by the number start, start + 1, ... in `style`.
struct LabelRange {
    int firstPage = 0;   // 0-based index of the range's first page
    char style = 'D';    // 'D' decimal, 'R'/'r' Roman, 'A'/'a' letters; 0 (or anything else): prefix only
    QString prefix;
    int start = 1;       // number of the range's first page, at least 1 in a file

    friend bool operator==(const LabelRange&, const LabelRange&) = default;
};

// Stateless arithmetic on page-label range lists. Nothing here touches a document.
namespace PageLabels {

// `n` in `style`: decimal as it is; for Roman numerals and letters a number below 1 counts as 1 and
// one above 100000 as 100000, so a hostile /St cannot make a label unboundedly long. Any other
// style gives an empty text.
QString format(char style, int n);

// The label of each of `pageCount` pages, or an empty list when `ranges` is empty (no labels).
// Pages before the first range get their 1-based page number.
QList<QString> labelsFor(const QList<LabelRange>& ranges, int pageCount);

// Stable-sorted by first page, without ranges outside 0 .. max(pageCount, 1) - 1; of ranges that
// share a first page the last one given stays, in the place of the first.
QList<LabelRange> normalized(QList<LabelRange> ranges, int pageCount);

// The ranges once the pages `deleted` (0-based, of `pageCount` pages before the deletion) are gone.
// The surviving pages of a range keep numbering on from its start without gaps.
QList<LabelRange> afterDelete(const QList<LabelRange>& ranges, const QList<int>& deleted, int pageCount);

// The ranges once `count` pages were inserted before page `at`. Pages inserted at the front take the
// first range's first numbers; pages inserted at the start of a later range join the one before it.
QList<LabelRange> afterInsert(const QList<LabelRange>& ranges, int at, int count);

// The ranges after reordering: order[j] is the former index of the page now at j. Every page keeps
// its label; the ranges are rebuilt around the new order.
QList<LabelRange> afterReorder(const QList<LabelRange>& ranges, const QList<int>& order);

// The shortest range list in which pages first..last (clamped into the document) are labelled as
// `section` says (its firstPage unused) and every other page keeps its label. Pages of a document
// without ranges count as decimal 1..pageCount. Empty for a document without pages.
QList<LabelRange> withSection(const QList<LabelRange>& ranges, int first, int last, const LabelRange& section,
                              int pageCount);

} // namespace PageLabels
