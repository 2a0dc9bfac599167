#include "OfficeExport.h"

#include <algorithm>
#include <cmath>

// Tables are found from geometry alone: rows from the words' vertical centres, columns from the
// vertical strips that no word of a run of table rows covers.

namespace OfficeExport {

namespace {

// A block wider than this (seven times the largest page a PDF may have) comes from words placed
// far off the page; its coverage profile would take one count per point, so it is written as
// lines of text instead.
constexpr double kWidestBlock = 100000;

double centreY(const Word& w) { return w.box.y() + w.box.height() / 2; }
double centreX(const Word& w) { return w.box.x() + w.box.width() / 2; }
double rightOf(const Word& w) { return w.box.x() + w.box.width(); }

using Row = QList<Word>;

bool isTableRow(const Row& row)
{
    for (qsizetype i = 1; i < row.size(); ++i) {
        const double gap = row[i].box.x() - rightOf(row[i - 1]);
        if (gap > 0.9 * std::max(row[i - 1].box.height(), row[i].box.height()))
            return true;
    }
    return false;
}

// 1 for a word whose first letter of a strong direction reads left to right, -1 right to left,
// 0 for one without (numbers, punctuation).
int directionOf(const Word& w)
{
    for (const QChar c : w.text) {
        switch (c.direction()) {
        case QChar::DirL:
            return 1;
        case QChar::DirR:
        case QChar::DirAL:
            return -1;
        default:
            break;
        }
    }
    return 0;
}

// A row's words (left to right on the page) in the order they are read, as the text layer of a
// Word or PowerPoint file holds them: a right-to-left line from its right end, a run of words of
// the other direction inside a line (with the numbers and signs between its words) in its own.
// A line reads right to left when its strong words begin on the right with a right-to-left one,
// and, where its two ends disagree, when more of its words read so.
Row inReadingOrder(const Row& row)
{
    QList<int> directions;
    int left = 0, right = 0, count = 0;
    for (const Word& w : row) {
        directions.append(directionOf(w));
        count += directions.last();
        if (directions.last() != 0) {
            right = directions.last();
            if (left == 0)
                left = directions.last();
        }
    }
    if (!directions.contains(-1))
        return row;
    const bool rtl = right == -1 && (left == -1 || count < 0);
    Row order = row;
    if (rtl) {
        std::reverse(order.begin(), order.end());
        std::reverse(directions.begin(), directions.end());
    }
    const int other = rtl ? 1 : -1;
    for (qsizetype i = 0; i < order.size();) {
        if (directions[i] != other) {
            ++i;
            continue;
        }
        // The run ends at its last word of the other direction before one of the line's own.
        qsizetype end = i + 1;
        for (qsizetype j = i + 1; j < order.size() && directions[j] != -other; ++j) {
            if (directions[j] == other)
                end = j + 1;
        }
        std::reverse(order.begin() + i, order.begin() + end);
        i = end;
    }
    return order;
}

QString joined(const Row& row)
{
    QStringList texts;
    for (const Word& w : inReadingOrder(row))
        texts.append(w.text);
    return texts.join(u' ');
}

void widen(QMap<int, double>& widths, int column, double width)
{
    auto it = widths.find(column);
    if (it == widths.end())
        widths.insert(column, width);
    else
        it.value() = std::max(it.value(), width);
}

// Appends one output row per row of the block.
void addBlock(const QList<Row>& block, QList<QMap<int, QString>>& out, QMap<int, double>& widths)
{
    double g = block.first().first().box.x();
    double h = rightOf(block.first().first());
    for (const Row& row : block) {
        for (const Word& w : row) {
            g = std::min(g, w.box.x());
            h = std::max(h, rightOf(w));
        }
    }
    if (!(h - g <= kWidestBlock)) {
        for (const Row& row : block) {
            out.append({{0, joined(row)}});
            widen(widths, 0, 0);
        }
        return;
    }

    // Words of negative width can leave h left of g.
    const double span = std::ceil(h - g);
    const qsizetype n = span > 0 ? static_cast<qsizetype>(span) : 0;
    // Each word adds 1 over its span: marked at both ends, summed once.
    QList<int> coverage(n + 2, 0);
    for (const Row& row : block) {
        for (const Word& w : row) {
            const double s = std::trunc(w.box.x() - g);
            const double e = std::trunc(rightOf(w) - g);
            if (s > e || e < 0 || s > double(n))
                continue;
            const qsizetype from = s < 0 ? 0 : static_cast<qsizetype>(s);
            const qsizetype to = e > double(n) ? n : static_cast<qsizetype>(e);
            ++coverage[from];
            --coverage[to + 1];
        }
    }
    for (qsizetype p = 1; p <= n; ++p)
        coverage[p] += coverage[p - 1];

    // From ten rows on, a word per ten rows may cross a gutter without hiding it.
    const int threshold = static_cast<int>(block.size() / 10);
    QList<double> bounds;
    for (qsizetype p = 0; p <= n;) {
        if (coverage[p] > threshold) {
            ++p;
            continue;
        }
        qsizetype length = 0;
        while (p + length <= n && coverage[p + length] <= threshold)
            ++length;
        if (p + length > n)
            break;  // open space right of the block is no gutter
        if (p >= 1 && length >= 3)
            bounds.append(g + double(p) + double(length) / 2);
        p += length;
    }

    const auto rawColumn = [&bounds](const Word& w) {
        return static_cast<int>(std::upper_bound(bounds.cbegin(), bounds.cend(), centreX(w)) - bounds.cbegin());
    };
    const qsizetype rawCount = bounds.size() + 1;
    QList<bool> hasWords(rawCount, false);
    QList<double> lefts(rawCount, 0), rights(rawCount, 0);
    QList<QList<int>> rowsOf(rawCount);  // the block rows with words in each raw column
    for (int r = 0; r < int(block.size()); ++r) {
        for (const Word& w : block[r]) {
            const int c = rawColumn(w);
            if (!hasWords[c]) {
                hasWords[c] = true;
                lefts[c] = w.box.x();
                rights[c] = rightOf(w);
            } else {
                lefts[c] = std::min(lefts[c], w.box.x());
                rights[c] = std::max(rights[c], rightOf(w));
            }
            if (rowsOf[c].isEmpty() || rowsOf[c].last() != r)
                rowsOf[c].append(r);
        }
    }

    // Neighbouring raw columns that never share a row and stand close together are one column
    // whose cells were written at different indents. The merged column being built is kept as
    // its rows (marked with its number), whether it has words, and its rightmost edge.
    QList<int> merged(rawCount, 0);
    QList<int> rowMark(block.size(), -1);
    bool mHasWords = hasWords[0];
    double right = rights[0];
    for (const int r : rowsOf[0])
        rowMark[r] = 0;
    for (qsizetype l = 1; l < rawCount; ++l) {
        const int m = merged[l - 1];
        const bool shared = std::any_of(rowsOf[l].cbegin(), rowsOf[l].cend(), [&](int r) { return rowMark[r] == m; });
        const bool join = !shared && hasWords[l] && mHasWords && lefts[l] < right + 72;
        merged[l] = join ? m : m + 1;
        if (!join) {
            mHasWords = false;
            right = 0;
        }
        if (hasWords[l]) {
            right = mHasWords ? std::max(right, rights[l]) : rights[l];
            mHasWords = true;
        }
        for (const int r : rowsOf[l])
            rowMark[r] = merged[l];
    }

    QList<double> edges {g};
    edges.append(bounds);
    edges.append(h);
    for (qsizetype k = 0; k < rawCount; ++k)
        widen(widths, merged[k], edges[k + 1] - edges[k]);

    for (const Row& row : block) {
        QMap<int, QString> cells;
        for (const Word& w : inReadingOrder(row)) {
            QString& cell = cells[merged[rawColumn(w)]];
            if (!cell.isEmpty())
                cell += u' ';
            cell += w.text;
        }
        out.append(cells);
    }
}

} // namespace

QList<QMap<int, QString>> tableOf(const QList<Word>& words, QList<double>* widths)
{
    // A box that is not a finite rectangle has no place on the page.
    QList<Word> sorted;
    for (const Word& w : words) {
        if (std::isfinite(w.box.x()) && std::isfinite(w.box.y()) && std::isfinite(w.box.width())
            && std::isfinite(w.box.height()))
            sorted.append(w);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Word& a, const Word& b) { return centreY(a) < centreY(b); });

    QList<Row> rows;
    double centreSum = 0;
    double smallest = 0;
    for (const Word& w : sorted) {
        if (!rows.isEmpty()) {
            const double mean = centreSum / double(rows.last().size());
            if (std::abs(centreY(w) - mean) < 0.5 * std::min(w.box.height(), smallest)) {
                rows.last().append(w);
                centreSum += centreY(w);
                smallest = std::min(smallest, w.box.height());
                continue;
            }
        }
        rows.append({w});
        centreSum = centreY(w);
        smallest = w.box.height();
    }
    for (Row& row : rows)
        std::stable_sort(row.begin(), row.end(), [](const Word& a, const Word& b) { return a.box.x() < b.box.x(); });

    QList<QMap<int, QString>> out;
    QMap<int, double> widthTable;
    for (qsizetype i = 0; i < rows.size();) {
        if (!isTableRow(rows[i])) {
            out.append({{0, joined(rows[i])}});
            widen(widthTable, 0, 0);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < rows.size() && isTableRow(rows[end]))
            ++end;
        addBlock(rows.mid(i, end - i), out, widthTable);
        i = end;
    }

    if (widths) {
        widths->clear();
        for (auto it = widthTable.cbegin(); it != widthTable.cend(); ++it) {
            while (widths->size() <= it.key())
                widths->append(0);
            (*widths)[it.key()] = std::max(it.value(), 40.0);
        }
    }
    return out;
}

} // namespace OfficeExport
