#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <functional>
#include <utility>

// One word of a page: its characters and the union of their boxes (page points, top-left origin).
struct CompareWord {
    QString text;
    QRectF box;
};

// One entry of a word edit script.
struct CompareEdit {
    int op = 0;        // 0 same in both lists, 1 inserted (new list only), 2 deleted (old list only)
    int oldIndex = -1; // -1 for op 1
    int newIndex = -1; // -1 for op 2

    bool operator==(const CompareEdit&) const = default;
};

// Two aligned pages: an old and a new page index, either -1 when that side has no page.
struct ComparePagePair {
    int oldPage = -1;
    int newPage = -1;
    QList<int> changes; // indexes into Compare::Result::changes, in the order they were made
};

// One change a reader should see. Rectangles are in page points with a top-left origin.
struct CompareChange {
    int kind = 0; // see Compare::kindName
    int pair = 0;
    int oldPage = -1;
    int newPage = -1;
    QList<QRectF> oldRects;
    QList<QRectF> newRects;
    QString oldText;
    QString newText;
};

// Comparing two documents by their words and by their looks. Pure functions without state; they
// run on the document engine's worker thread and cannot fail.
namespace Compare {

// What the comparison knows of one page.
struct PageData {
    QList<CompareWord> words;
    // The page at 50/72 pixel per point on white (RGB32); null when pictures were not asked for,
    // the page failed to render, or only the thumbnail is kept.
    QImage image;
    QSizeF size;
    // The 32 x 32 grey thumbnail that the page alignment compares (see thumbnail()). When null it
    // is made from `image`; a caller that keeps only the thumbnail sets it and leaves `image` null.
    QImage thumb;
};

// The pixels per point of the renderings the comparison reads.
inline constexpr double kRenderScale = 50.0 / 72.0;

// The comparison of two documents.
struct Result {
    QList<ComparePagePair> pairs;
    QList<CompareChange> changes;
    int insertedWords = 0;     // words in changes of kind 0
    int deletedWords = 0;      // words in changes of kind 1
    int replaced = 0;          // changes of kind 2
    int imagesAndGraphics = 0; // changes of kind 3
    int pagesInserted = 0;     // changes of kind 4
    int pagesDeleted = 0;      // changes of kind 5
};

// The memory the word diff may spend on its trace of diagonals. Past it the diff gives up and
// returns the script that deletes every old word and then inserts every new one.
inline constexpr qint64 kDiffTraceBudget = qint64(64) << 20;

// The shortest edit script from the old to the new word list (Myers' greedy algorithm), in
// forward order; within a stretch of edits the deletions come first. Case-sensitive, exact.
// Scripts longer than the trace budget allows (about 4,096 edits with the default budget), and
// any of more than 20,001 edits, give the delete-all-then-insert-all script instead.
QList<CompareEdit> diffWords(const QList<QString>& oldWords, const QList<QString>& newWords,
                             qint64 traceBudget = kDiffTraceBudget);

// The 32 x 32 grey picture two wordless pages are compared by; null for a null image.
QImage thumbnail(const QImage& image);

// How alike two pages are, 0 to 1: by their words when either has words, else by their thumbnails
// (0.5 when either has none).
double similarity(const PageData& oldPage, const PageData& newPage);

// Which old page goes with which new page: pairs (old, new) in document order, -1 for a page
// without a partner; every page index of each side occurs once, in increasing order.
QList<std::pair<int, int>> alignPages(const QList<PageData>& oldPages, const QList<PageData>& newPages);

// Word boxes as one rectangle per stretch of a line, each grown by 1 point on every side; boxes
// without area are skipped.
QList<QRectF> mergeWordBoxes(const QList<QRectF>& boxes);

// The regions (page points) where two renderings at kRenderScale differ, over their common
// top-left area: 4 x 4 pixel cells differing by more than 48 in a colour byte, joined through
// their sides and corners; single cells are left out.
QList<QRectF> pictureRegions(const QImage& oldImage, const QImage& newImage);

// Supplies the two renderings of an aligned pair when the pages' records do not hold them, so that
// a caller need not keep every page's rendering for the whole comparison.
using PairImages = std::function<std::pair<QImage, QImage>(int oldPage, int newPage)>;

// The whole comparison: aligned pairs, word changes, whole pages inserted or deleted and, when
// `images` is true, regions that look different although no word changed there. The renderings
// come from the records' `image`, or from `renderPair` when it is given.
Result compare(const QList<PageData>& oldPages, const QList<PageData>& newPages, bool images,
               const PairImages& renderPair = {});

// Where the pages of each aligned pair stand on the report's side-by-side pages.
struct ReportLayout {
    // W x H: the largest page width and the largest page height over both documents; each report
    // page is 2W x H. Letter when there are no pages.
    QSizeF half;
    // Per pair, the size the left and the right page are laid out with: the pair's old and new
    // page, a missing page taking its partner's size. A page whose size is unknown or empty
    // counts as a Letter page (612 x 792).
    QList<std::pair<QSizeF, QSizeF>> sizes;
    // Per pair, the transforms from the old and the new page's top-left points to the report
    // page's: each page scaled to fit its W x H half and centred in it.
    QList<std::pair<QTransform, QTransform>> transforms;
};

// The size a page counts with in the report: Letter when `size` is empty or not finite.
QSizeF layoutSize(QSizeF size);

ReportLayout reportLayout(const QList<PageData>& oldPages, const QList<PageData>& newPages,
                          const QList<ComparePagePair>& pairs);

// "Inserted", "Deleted", "Replaced", "Images and graphics", "Page inserted", "Page deleted" for
// kinds 0 to 5; empty for any other value.
QString kindName(int kind);

} // namespace Compare
