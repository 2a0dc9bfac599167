/*
 * Finds the differences between two documents by the words of their pages and, on request, by
 * their renderings. compare() lets alignPages() pair the pages by a similarity score, runs
 * diffWords() on each full pair and turns every unbroken stretch of edits into one change.
 * pictureRegions() then adds areas whose pixels differ, unless words already account for them.
 * Changes land in one flat list, and each pair holds indexes into it. reportLayout() takes such
 * pairs and places their pages side by side.
 */
#include "Compare.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace Compare {

namespace {

// Every old word deleted, then every new word inserted.
QList<CompareEdit> replaceAll(int oldCount, int newCount)
{
    // diffWords() falls back on this when its search grows too long. The script is still complete
    // and valid, only not the shortest: 2 old and 3 new words give 5 entries even if some words
    // are equal.
    QList<CompareEdit> script;
    script.reserve(qsizetype(oldCount) + newCount);
    for (int i = 0; i < oldCount; ++i)
        script.append({2, i, -1});
    for (int j = 0; j < newCount; ++j)
        script.append({1, -1, j});
    return script;
}

// Passes beyond this many edits are never searched.
constexpr int kMaxPasses = 20001;

// A page's words as a bag: (interned word, count) sorted by the interned number.
using Bag = std::vector<std::pair<int, int>>;

// Pages that are to be compared must share one `interned` hash; with separate hashes equal words
// would get unrelated numbers and the bags could not be matched.
Bag bagOf(const QList<CompareWord>& words, QHash<QString, int>* interned)
{
    QHash<int, int> counts;
    for (const CompareWord& word : words) {
        auto it = interned->constFind(word.text);
        // A new word gets the hash's size before its insertion, so the numbers run 0, 1, 2 and no
        // two words share one.
        const int id = it != interned->constEnd() ? it.value() : int(interned->size());
        if (it == interned->constEnd())
            interned->insert(word.text, id);
        ++counts[id];
    }
    Bag bag;
    bag.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        bag.emplace_back(it.key(), it.value());
    // QHash iterates in no particular order, while bagSimilarity() walks both bags in step and
    // needs ascending numbers.
    std::sort(bag.begin(), bag.end());
    return bag;
}

// 2 x the shared words (each counted as often as it occurs on both pages) over all words.
double bagSimilarity(const Bag& a, int aWords, const Bag& b, int bWords)
{
    // Merge walk over two sorted bags: the side with the smaller number advances, and equal
    // numbers add the smaller count. "a a b" against "a b b" shares 1 + 1 = 2 words, so the result
    // is 2 x 2 / 6 = 0.67.
    qint64 shared = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (i->first < j->first) {
            ++i;
        } else if (j->first < i->first) {
            ++j;
        } else {
            shared += std::min(i->second, j->second);
            ++i;
            ++j;
        }
    }
    // The divisor is not zero because keySimilarity() gets here only when both pages have words.
    return 2.0 * double(shared) / double(qint64(aWords) + bWords);
}

double thumbSimilarity(const QImage& a, const QImage& b)
{
    // A neutral value: alignPages() turns 0.5 into a score of +0.2, so wordless pages without a
    // picture still tend to be paired rather than reported as deleted and inserted.
    if (a.isNull() || b.isNull())
        return 0.5;
    qint64 sum = 0;
    // Both images must be 32 x 32 with one byte per pixel, the form thumbnail() aims for; the
    // loops take that size for granted.
    for (int y = 0; y < 32; ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < 32; ++x)
            sum += std::abs(int(p[x]) - int(q[x]));
    }
    // 261120 is 32 x 32 x 255, the largest possible sum, so black against white gives 0 and equal
    // pictures give 1.
    return 1.0 - double(sum) / 261120.0;
}

QImage thumbOf(const PageData& page)
{
    return page.thumb.isNull() ? thumbnail(page.image) : page.thumb;
}

// Everything the alignment needs of one page, made once per page.
struct PageKey {
    // Empty for a page without words; keysOf() fills either this or `thumb`.
    Bag bag;
    int words = 0;
    QImage thumb; // only for pages without words
};

double keySimilarity(const PageKey& a, const PageKey& b)
{
    // A page with words against one without scores 0, which alignPages() never accepts as a match.
    // Thumbnails decide only when neither page has words.
    if (a.words > 0 || b.words > 0) {
        if (a.words == 0 || b.words == 0)
            return 0.0;
        return bagSimilarity(a.bag, a.words, b.bag, b.words);
    }
    return thumbSimilarity(a.thumb, b.thumb);
}

QList<PageKey> keysOf(const QList<PageData>& pages, QHash<QString, int>* interned)
{
    QList<PageKey> keys;
    keys.reserve(pages.size());
    // Building the keys up front keeps the costly work, hashing words and scaling images, to once
    // per page, although alignPages() compares every old page with every new one.
    for (const PageData& page : pages) {
        PageKey key;
        key.words = int(page.words.size());
        if (key.words > 0)
            key.bag = bagOf(page.words, interned);
        else
            key.thumb = thumbOf(page);
        keys.append(std::move(key));
    }
    return keys;
}

QString joinWords(const QList<CompareWord>& words, const QList<int>& indexes)
{
    QString text;
    for (int i : indexes) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += words.at(i).text;
    }
    return text;
}

QList<QRectF> boxesOf(const QList<CompareWord>& words, const QList<int>& indexes)
{
    QList<QRectF> boxes;
    boxes.reserve(indexes.size());
    for (int i : indexes)
        boxes.append(words.at(i).box);
    return boxes;
}

// The area of `region` under `rects`, each grown by 2 points on every side; overlaps count twice.
double areaUnder(const QRectF& region, const QList<QRectF>& rects)
{
    // Because overlaps add up, the sum can exceed the region's own area; compare() only tests
    // whether it reaches half of it.
    double area = 0;
    for (const QRectF& r : rects) {
        const double w = std::min(region.right(), r.x() + r.width() + 2) - std::max(region.left(), r.x() - 2);
        const double h = std::min(region.bottom(), r.y() + r.height() + 2) - std::max(region.top(), r.y() - 2);
        // Both sides must be tested: for a rectangle lying diagonally off the region both are
        // negative, and their product would count as area.
        if (w > 0 && h > 0)
            area += w * h;
    }
    return area;
}

} // namespace

// V[k] is the furthest x reached so far on diagonal k, where x counts old words used and y = x - k
// new ones. Pass d extends every path by one edit and then follows equal words for free; the first
// pass to reach (n, m) gives the smallest number of edits. The script is read back from the saved
// copies of V. Old "a b" against new "a c" ends in pass 2 with: same a, delete b, insert c.
QList<CompareEdit> diffWords(const QList<QString>& oldWords, const QList<QString>& newWords,
                             qint64 traceBudget)
{
    const int n = int(oldWords.size());
    const int m = int(newWords.size());
    if (n + m == 0)
        return {};

    // V over the diagonals k = x - y from -(n + m + 1) to n + m + 1.
    const int offset = n + m + 1;
    // The zeros matter: pass 0 reads V[1] and so starts at x = 0 without a special case.
    std::vector<int> v(std::size_t(2) * offset + 1, 0);
    int* V = v.data() + offset;

    // The trace keeps, before pass d >= 1, only the diagonals -(d - 1) .. d - 1 of V: those are all
    // that pass d and its backtracking read. Its copy for pass d starts at (d - 1)^2, so d passes
    // hold d^2 entries.
    const qint64 budgetEntries = std::max<qint64>(0, traceBudget / qint64(sizeof(int)));
    std::vector<int> trace;

    int d = 0;
    for (;; ++d) {
        if (d >= 1) {
            const qint64 needed = qint64(d) * d;
            // With the default 64 MiB and 4-byte ints the budget is 16,777,216 entries, which is
            // 4,096 squared: pass 4,096 still fits and pass 4,097 gives up.
            if (needed > budgetEntries)
                return replaceAll(n, m);
            // Capacity is doubled by hand so that it can be capped at the budget; insert() left to
            // itself could allocate beyond it.
            if (std::size_t(needed) > trace.capacity())
                trace.reserve(std::size_t(std::min<qint64>(budgetEntries, std::max<qint64>(needed, 2 * qint64(trace.capacity())))));
            // The copy must be taken before the pass writes to V. The end pointer is exclusive, so
            // 2d - 1 entries are added.
            trace.insert(trace.end(), V - (d - 1), V + d);
        }
        bool done = false;
        // After d edits a path can only be on a diagonal of d's parity. Steps of 2 therefore leave
        // the neighbours k - 1 and k + 1 holding the previous pass's values while this pass
        // writes.
        for (int k = -d; k <= d; k += 2) {
            // Coming from k + 1 is an insertion (x stays), coming from k - 1 a deletion (x grows
            // by 1). The further path wins and a tie goes to the deletion; at the outer diagonals
            // only one neighbour exists.
            int x = (k == -d || (k != d && V[k - 1] < V[k + 1])) ? V[k + 1] : V[k - 1] + 1;
            int y = x - k;
            // An edit can carry x or y past the end of its list, so the bounds have to be tested
            // before the words are read.
            while (x < n && y < m && oldWords.at(x) == newWords.at(y)) {
                ++x;
                ++y;
            }
            V[k] = x;
            if (x >= n && y >= m) {
                done = true;
                break;
            }
        }
        if (done)
            break;
        // With the default budget the trace limit strikes first. This bound matters only for a
        // caller's larger budget, at about 1.6 GB of trace.
        if (d >= kMaxPasses)
            return replaceAll(n, m);
    }

    QList<CompareEdit> script;
    script.reserve(qsizetype(std::max(n, m)) + d);
    int x = n;
    int y = m;
    for (int pass = d; pass >= 1; --pass) {
        // Points at diagonal 0 inside the copy for this pass, so negative diagonals index
        // backwards from it. For pass 3 the copy starts at entry 4 and diagonal 0 is entry 6.
        const int* vd = trace.data() + std::size_t(pass - 1) * (pass - 1) + (pass - 1);
        const int k = x - y;
        // This must repeat the forward loop's choice exactly, ties included, or the walk would
        // leave the path that was found.
        const int prev = (k == -pass || (k != pass && vd[k - 1] < vd[k + 1])) ? k + 1 : k - 1;
        const int prevX = vd[prev];
        const int prevY = prevX - prev;
        // In the forward pass the equal words came after the edit, so going backwards they are
        // taken off first.
        while (prevX < x && prevY < y) {
            --x;
            --y;
            script.append({0, x, y});
        }
        // With the equal words gone, an unchanged x means the edit used up a new word only.
        if (prevX == x)
            script.append({1, -1, y - 1});
        else
            script.append({2, x - 1, -1});
        x = prevX;
        y = prevY;
    }
    // What remains is the run of equal words from pass 0; for identical lists it is the whole
    // script.
    while (x >= 1 && y >= 1) {
        --x;
        --y;
        script.append({0, x, y});
    }
    std::reverse(script.begin(), script.end());
    return script;
}

QImage thumbnail(const QImage& image)
{
    if (image.isNull())
        return {};
    // Ignoring the aspect ratio makes every page fill the same 32 x 32 grid, so pages of different
    // shapes can be compared byte by byte.
    return image.convertToFormat(QImage::Format_Grayscale8)
        .scaled(32, 32, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

double similarity(const PageData& oldPage, const PageData& newPage)
{
    QHash<QString, int> interned;
    const QList<PageKey> keys = keysOf({oldPage, newPage}, &interned);
    return keySimilarity(keys.at(0), keys.at(1));
}

// Global alignment by dynamic programming: score[i * width + j] is the best score for the first i
// old and first j new pages, and `dir` records the step that led there. Walking `dir` back from
// the last cell yields the pairs. Time and memory grow with the product of the two page counts.
QList<std::pair<int, int>> alignPages(const QList<PageData>& oldPages, const QList<PageData>& newPages)
{
    enum : std::uint8_t { Match, Deleted, Inserted };
    QHash<QString, int> interned;
    const QList<PageKey> oldKeys = keysOf(oldPages, &interned);
    const QList<PageKey> newKeys = keysOf(newPages, &interned);
    const int rows = int(oldPages.size());
    const int cols = int(newPages.size());
    const std::size_t width = std::size_t(cols) + 1;
    std::vector<double> score((std::size_t(rows) + 1) * width, 0.0);
    std::vector<std::uint8_t> dir(score.size(), Match);
    for (int i = 1; i <= rows; ++i) {
        // Along the borders one side has no pages left, so each page of the other costs 0.25.
        score[i * width] = -0.25 * i;
        dir[i * width] = Deleted;
    }
    for (int j = 1; j <= cols; ++j) {
        score[j] = -0.25 * j;
        dir[j] = Inserted;
    }
    for (int i = 1; i <= rows; ++i) {
        for (int j = 1; j <= cols; ++j) {
            const double s = keySimilarity(oldKeys.at(i - 1), newKeys.at(j - 1));
            // Similarity 0.9 scores +0.6 and 0.2 scores -0.1, still better than the -0.5 for a
            // deletion plus an insertion. Below 0.15 the -1 always loses to that -0.5, so such
            // pages are never paired.
            const double match = score[(i - 1) * width + (j - 1)] + (s >= 0.15 ? s - 0.3 : -1.0);
            const double deleted = score[(i - 1) * width + j] - 0.25;
            const double inserted = score[i * width + (j - 1)] - 0.25;
            double& cell = score[i * width + j];
            // Ties prefer a match, then a deletion. As the path is read backwards, a deletion
            // chosen at a tie ends up behind the insertion: one old and one unlike new page give
            // (-1, 0), then (0, -1).
            if (match >= deleted && match >= inserted) {
                cell = match;
                dir[i * width + j] = Match;
            } else if (deleted >= inserted) {
                cell = deleted;
                dir[i * width + j] = Deleted;
            } else {
                cell = inserted;
                dir[i * width + j] = Inserted;
            }
        }
    }

    QList<std::pair<int, int>> pairs;
    pairs.reserve(qsizetype(rows) + cols);
    int i = rows;
    int j = cols;
    while (i > 0 || j > 0) {
        const std::uint8_t step = i == 0 ? std::uint8_t(Inserted) : j == 0 ? std::uint8_t(Deleted) : dir[i * width + j];
        if (step == Match) {
            pairs.append({i - 1, j - 1});
            --i;
            --j;
        } else if (step == Deleted) {
            pairs.append({i - 1, -1});
            --i;
        } else {
            pairs.append({-1, j - 1});
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

QList<QRectF> mergeWordBoxes(const QList<QRectF>& boxes)
{
    // Each box is tried only against the latest rectangle, so the boxes must come in reading order
    // for a line to be joined.
    QList<QRectF> merged;
    for (const QRectF& box : boxes) {
        if (box.width() <= 0 || box.height() <= 0)
            continue;
        if (!merged.isEmpty()) {
            QRectF& last = merged.last();
            const double overlap = std::min(box.bottom(), last.bottom()) - std::max(box.top(), last.top());
            // A box joins when it overlaps the rectangle by more than half the smaller height,
            // starts no more than 1 point left of its start, and leaves a gap under three times
            // its own height. With 10-point boxes a gap of 25 joins and one of 30 starts a new
            // rectangle.
            if (overlap > 0.5 * std::min(box.height(), last.height()) && box.left() >= last.left() - 1
                && box.left() - last.right() < 3 * box.height()) {
                last = last.united(box);
                continue;
            }
        }
        merged.append(box);
    }
    // Growing comes last, so that the extra point does not influence the joining tests.
    for (QRectF& rect : merged)
        rect.adjust(-1, -1, 1, 1);
    return merged;
}

QList<QRectF> pictureRegions(const QImage& oldImage, const QImage& newImage)
{
    if (oldImage.isNull() || newImage.isNull())
        return {};
    const int w = std::min(oldImage.width(), newImage.width());
    const int h = std::min(oldImage.height(), newImage.height());
    if (w <= 0 || h <= 0)
        return {};
    // Rounded up so that leftover pixels at the right and bottom edges get a cell too: 10 pixels
    // make 3 cells.
    const int cw = (w + 3) / 4;
    const int ch = (h + 3) / 4;
    std::vector<std::uint8_t> set(std::size_t(cw) * ch, 0);
    // The loop below reads scan lines as QRgb, which needs 32 bits per pixel.
    const QImage a = oldImage.convertToFormat(QImage::Format_RGB32);
    const QImage b = newImage.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        std::uint8_t* row = set.data() + std::size_t(y / 4) * cw;
        for (int x = 0; x < w; ++x) {
            // One strong difference settles a cell, so its remaining pixels are skipped.
            if (p[x] == q[x] || row[x / 4])
                continue;
            const int d = std::max({std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                    std::abs(qRed(p[x]) - qRed(q[x]))});
            if (d > 48)
                row[x / 4] = 1;
        }
    }

    QList<QRectF> regions;
    std::vector<std::uint8_t> seen(set.size(), 0);
    std::vector<std::pair<int, int>> stack;
    for (int row = 0; row < ch; ++row) {
        for (int col = 0; col < cw; ++col) {
            const std::size_t at = std::size_t(row) * cw + col;
            if (!set[at] || seen[at])
                continue;
            // Cells are marked when pushed, not when popped; otherwise a cell with several marked
            // neighbours would be stacked and counted more than once.
            seen[at] = 1;
            stack.assign(1, {col, row});
            int cells = 0;
            int firstCol = col, lastCol = col, firstRow = row, lastRow = row;
            // Flood fill over the eight neighbours that tracks the bounding box. The explicit
            // stack keeps a region covering the whole page from causing deep recursion.
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                ++cells;
                firstCol = std::min(firstCol, cx);
                lastCol = std::max(lastCol, cx);
                firstRow = std::min(firstRow, cy);
                lastRow = std::max(lastRow, cy);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx;
                        const int ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= cw || ny >= ch)
                            continue;
                        const std::size_t next = std::size_t(ny) * cw + nx;
                        if (set[next] && !seen[next]) {
                            seen[next] = 1;
                            stack.emplace_back(nx, ny);
                        }
                    }
                }
            }
            if (cells < 2)
                continue;
            // Cells become pixels (times 4) and then points (divided by 50/72), so one cell is
            // 5.76 points wide. Columns 2 to 3 start at 11.52 and are 11.52 wide. A partial edge
            // cell counts in full, so a region can reach slightly past the page.
            regions.append(QRectF(4.0 * firstCol / kRenderScale, 4.0 * firstRow / kRenderScale,
                                  (4.0 * (lastCol - firstCol) + 4) / kRenderScale,
                                  (4.0 * (lastRow - firstRow) + 4) / kRenderScale));
        }
    }
    return regions;
}

Result compare(const QList<PageData>& oldPages, const QList<PageData>& newPages, bool images,
               const PairImages& renderPair)
{
    Result result;
    const QList<std::pair<int, int>> alignment = alignPages(oldPages, newPages);
    for (const auto& [oldIndex, newIndex] : alignment) {
        ComparePagePair pair;
        pair.oldPage = oldIndex;
        pair.newPage = newIndex;
        // The index this pair will have: each turn of the loop appends exactly one pair, after its
        // changes are made.
        const int p = int(result.pairs.size());
        // Sets the pair and page numbers on a change and records its index before appending it. It
        // writes to the local `pair`, so it must not be called once that has been moved into the
        // result.
        auto add = [&](CompareChange change) {
            change.pair = p;
            change.oldPage = oldIndex;
            change.newPage = newIndex;
            pair.changes.append(int(result.changes.size()));
            result.changes.append(std::move(change));
        };

        if (oldIndex < 0 || newIndex < 0) {
            const bool deleted = oldIndex >= 0;
            const PageData& page = deleted ? oldPages.at(oldIndex) : newPages.at(newIndex);
            QList<int> first;
            // The text of a whole-page change is limited to the page's first 40 words.
            for (int i = 0; i < std::min<qsizetype>(40, page.words.size()); ++i)
                first.append(i);
            const QRectF whole(0, 0, page.size.width(), page.size.height());
            const QString text = joinWords(page.words, first);
            CompareChange change;
            change.kind = deleted ? 5 : 4;
            (deleted ? change.oldRects : change.newRects).append(whole);
            (deleted ? change.oldText : change.newText) = text;
            add(std::move(change));
            ++(deleted ? result.pagesDeleted : result.pagesInserted);
            result.pairs.append(std::move(pair));
            continue;
        }

        const PageData& oldPage = oldPages.at(oldIndex);
        const PageData& newPage = newPages.at(newIndex);
        QList<QString> oldTexts, newTexts;
        oldTexts.reserve(oldPage.words.size());
        newTexts.reserve(newPage.words.size());
        for (const CompareWord& word : oldPage.words)
            oldTexts.append(word.text);
        for (const CompareWord& word : newPage.words)
            newTexts.append(word.text);
        const QList<CompareEdit> script = diffWords(oldTexts, newTexts);

        QList<QRectF> oldChangeRects, newChangeRects;
        for (qsizetype at = 0; at < script.size();) {
            if (script.at(at).op == 0) {
                ++at;
                continue;
            }
            QList<int> deletedWords, insertedWords;
            // Collects everything up to the next unchanged word. Two deletions followed by one
            // insertion become a single change of kind 2, which adds 1 to `replaced` and nothing
            // to the two word counters.
            for (; at < script.size() && script.at(at).op != 0; ++at) {
                if (script.at(at).op == 2)
                    deletedWords.append(script.at(at).oldIndex);
                else
                    insertedWords.append(script.at(at).newIndex);
            }
            CompareChange change;
            change.kind = !deletedWords.isEmpty() && !insertedWords.isEmpty() ? 2 : deletedWords.isEmpty() ? 0 : 1;
            change.oldRects = mergeWordBoxes(boxesOf(oldPage.words, deletedWords));
            change.newRects = mergeWordBoxes(boxesOf(newPage.words, insertedWords));
            change.oldText = joinWords(oldPage.words, deletedWords);
            change.newText = joinWords(newPage.words, insertedWords);
            if (change.kind == 0)
                result.insertedWords += int(insertedWords.size());
            else if (change.kind == 1)
                result.deletedWords += int(deletedWords.size());
            else
                ++result.replaced;
            // Kept for the picture check below, where a region that a word change already covers
            // must not be reported again.
            oldChangeRects += change.oldRects;
            newChangeRects += change.newRects;
            add(std::move(change));
        }

        if (images) {
            QImage oldImage = oldPage.image;
            QImage newImage = newPage.image;
            // When given, the callback replaces both stored images. If either one is null,
            // pictureRegions() finds nothing and the pair simply gets no picture changes.
            if (renderPair)
                std::tie(oldImage, newImage) = renderPair(oldIndex, newIndex);
            const QList<QRectF> regions = pictureRegions(oldImage, newImage);
            if (!regions.isEmpty()) {
                QList<QRectF> wordBoxes;
                wordBoxes.reserve(oldPage.words.size() + newPage.words.size());
                for (const CompareWord& word : oldPage.words)
                    wordBoxes.append(word.box);
                for (const CompareWord& word : newPage.words)
                    wordBoxes.append(word.box);
                for (const QRectF& region : regions) {
                    const double half = 0.5 * region.width() * region.height();
                    // A region is dropped when changed old words, changed new words or the words
                    // of both pages together cover at least half of it. In the last sum a word
                    // standing in the same place on both pages counts twice.
                    if (areaUnder(region, oldChangeRects) >= half || areaUnder(region, newChangeRects) >= half
                        || areaUnder(region, wordBoxes) >= half)
                        continue;
                    CompareChange change;
                    change.kind = 3;
                    // Both renderings are compared from their top-left corners at one scale, so
                    // the same rectangle applies to both pages.
                    change.oldRects = {region};
                    change.newRects = {region};
                    add(std::move(change));
                    ++result.imagesAndGraphics;
                }
            }
        }
        result.pairs.append(std::move(pair));
    }
    return result;
}

QSizeF layoutSize(QSizeF size)
{
    // Written as !(x > 0) so that NaN is caught as well. A default QSizeF is -1 x -1 and thus also
    // counts as Letter.
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        return QSizeF(612, 792);
    return size;
}

ReportLayout reportLayout(const QList<PageData>& oldPages, const QList<PageData>& newPages,
                          const QList<ComparePagePair>& pairs)
{
    ReportLayout layout;
    double width = 0;
    double height = 0;
    for (const QList<PageData>* pages : {&oldPages, &newPages}) {
        for (const PageData& page : *pages) {
            const QSizeF size = layoutSize(page.size);
            width = std::max(width, size.width());
            height = std::max(height, size.height());
        }
    }
    // layoutSize() returns only positive sizes, so the width is still 0 only when neither document
    // has a page.
    if (width <= 0) {
        width = 612;
        height = 792;
    }
    layout.half = QSizeF(width, height);
    for (const ComparePagePair& pair : pairs) {
        // The pairs must come from these same page lists, as their indexes are used directly.
        const QSizeF oldSize = pair.oldPage >= 0 ? oldPages.at(pair.oldPage).size : QSizeF();
        const QSizeF newSize = pair.newPage >= 0 ? newPages.at(pair.newPage).size : QSizeF();
        const QSizeF left = layoutSize(pair.oldPage >= 0 ? oldSize : newSize);
        const QSizeF right = layoutSize(pair.newPage >= 0 ? newSize : oldSize);
        layout.sizes.append({left, right});
        // The smaller ratio makes the page fit both ways, and small pages are enlarged. A 400 x
        // 400 page in a 600 x 800 half gets 1.5 and is moved down by (800 - 600) / 2 = 100; on the
        // right side 600 is added to x.
        const double t = std::min(width / left.width(), height / left.height());
        const double u = std::min(width / right.width(), height / right.height());
        layout.transforms.append(
            {QTransform(t, 0, 0, t, (width - t * left.width()) / 2, (height - t * left.height()) / 2),
             QTransform(u, 0, 0, u, width + (width - u * right.width()) / 2, (height - u * right.height()) / 2)});
    }
    return layout;
}

QString kindName(int kind)
{
    // The numbers are those compare() stores in CompareChange::kind, so a new kind needs a case
    // here or it shows an empty name.
    switch (kind) {
    case 0: return QStringLiteral("Inserted");
    case 1: return QStringLiteral("Deleted");
    case 2: return QStringLiteral("Replaced");
    case 3: return QStringLiteral("Images and graphics");
    case 4: return QStringLiteral("Page inserted");
    case 5: return QStringLiteral("Page deleted");
    default: return QString();
    }
}

} // namespace Compare
