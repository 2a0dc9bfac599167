/*
 * Turns page label ranges into label texts and recomputes the ranges when pages are deleted,
 * inserted, reordered or given a section of their own. A range runs from its first page to the
 * start of the next one, so code that needs those ends sorts the list with normalized() first.
 * Deleting and inserting only shift first pages, while afterReorder() and withSection() go through
 * expand() to one Triple per page, change those, and let compress() rebuild the ranges. Page
 * indexes are 0-based and no state is kept between calls.
 */
#include "PageLabels.h"

#include <algorithm>
#include <limits>

namespace PageLabels {
namespace {

// Bounds the length of generated labels: at this limit roman() gives 100 letters and letters()
// gives 3847.
constexpr int kLongestNumber = 100000;

// A page's label split into its parts; labels of neighbouring pages are compared by these.
struct Triple {
    // Style 0 means the label is the prefix alone; compress() then ignores the number.
    char style = 'D';
    QString prefix;
    int number = 1;
};

// start + offset without overflow: a /St near INT_MAX on a long document must not wrap around.
int numberAt(int start, qint64 offset)
{
    const qint64 n = qint64(start) + offset;
    return int(std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString roman(int n)
{
    static const struct {
        int value;
        const char* text;
    } kPairs[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},   {1, "i"}};
    // Zero and negative numbers come out as "i". The subtractive pairs sit in descending order
    // among the others, so the greedy loop turns 1994 into m, cm, xc, iv.
    int m = std::clamp(n, 1, kLongestNumber);
    QString out;
    for (const auto& pair : kPairs) {
        while (m >= pair.value) {
            out += QLatin1String(pair.text);
            m -= pair.value;
        }
    }
    return out;
}

QString letters(int n)
{
    // The letter repeats instead of counting in base 26: 26 is "z", 27 is "aa" and 28 is "bb".
    const int k = std::clamp(n, 1, kLongestNumber) - 1;
    return QString(k / 26 + 1, QChar(u'a' + k % 26));
}

// One triple per page: decimal page numbers, overwritten by each range of the normalized list.
QList<Triple> expand(const QList<LabelRange>& ranges, int pageCount)
{
    QList<Triple> pages;
    pages.reserve(std::max(pageCount, 0));
    for (int p = 0; p < pageCount; ++p)
        pages.append(Triple{'D', QString(), p + 1});
    const QList<LabelRange> sorted = normalized(ranges, pageCount);
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const LabelRange& r = sorted[i];
        const int end = i + 1 < sorted.size() ? sorted[i + 1].firstPage : pageCount;
        for (int p = std::max(r.firstPage, 0); p < std::min(end, pageCount); ++p)
            pages[p] = Triple{r.style, r.prefix, numberAt(r.start, qint64(p) - r.firstPage)};
    }
    return pages;
}

// The shortest range list giving these labels; it always starts at page 0.
QList<LabelRange> compress(const QList<Triple>& pages)
{
    QList<LabelRange> ranges;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const Triple& t = pages[p];
        if (p > 0) {
            const Triple& prev = pages[p - 1];
            // A page continues the range when its number is one above the previous page's, so i,
            // ii, 1, 2 gives ranges at pages 0 and 2. The sum is 64-bit because numberAt() can
            // saturate at the int maximum.
            if (t.style == prev.style && t.prefix == prev.prefix
                && (t.style == 0 || qint64(t.number) == qint64(prev.number) + 1))
                continue;
        }
        ranges.append(LabelRange{int(p), t.style, t.prefix, t.number < 2 ? 1 : t.number});
    }
    return ranges;
}

} // namespace

QString format(char style, int n)
{
    switch (style) {
    case 'D':
        return QString::number(n);
    case 'r':
        return roman(n);
    case 'R':
        return roman(n).toUpper();
    case 'a':
        return letters(n);
    case 'A':
        return letters(n).toUpper();
    default:
        return QString();
    }
}

QList<QString> labelsFor(const QList<LabelRange>& ranges, int pageCount)
{
    // No ranges means no labels at all, not a list of decimal numbers.
    if (ranges.isEmpty())
        return {};
    const QList<LabelRange> sorted = normalized(ranges, pageCount);
    QList<QString> labels;
    labels.reserve(std::max(pageCount, 0));
    qsizetype next = 0; // index of the first range that begins after the current page
    for (int p = 0; p < pageCount; ++p) {
        while (next < sorted.size() && sorted[next].firstPage <= p)
            ++next;
        // Pages ahead of the first range show their plain decimal number, as in expand().
        if (next == 0) {
            labels.append(QString::number(p + 1));
        } else {
            const LabelRange& r = sorted[next - 1];
            labels.append(r.prefix + format(r.style, numberAt(r.start, qint64(p) - r.firstPage)));
        }
    }
    return labels;
}

QList<LabelRange> normalized(QList<LabelRange> ranges, int pageCount)
{
    // The sort must be stable, so that ranges sharing a first page stay in input order and the
    // last one given wins below.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const LabelRange& a, const LabelRange& b) { return a.firstPage < b.firstPage; });
    // At least 1, so a range at page 0 survives even when the page count is 0.
    const int limit = std::max(pageCount, 1);
    QList<LabelRange> out;
    out.reserve(ranges.size());
    for (const LabelRange& r : std::as_const(ranges)) {
        if (r.firstPage < 0 || r.firstPage >= limit)
            continue;
        if (!out.isEmpty() && out.last().firstPage == r.firstPage)
            out.last() = r; // the later one of a shared first page wins
        else
            out.append(r);
    }
    return out;
}

QList<LabelRange> afterDelete(const QList<LabelRange>& ranges, const QList<int>& deleted, int pageCount)
{
    // Only indexes of real pages count, each once, whatever the caller passed.
    QList<int> gone;
    for (int p : deleted) {
        if (p >= 0 && p < pageCount)
            gone.append(p);
    }
    // The lookups below need sorted indexes, and duplicates would inflate both goneBefore() and
    // the new page count.
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    const auto isGone = [&](int p) { return std::binary_search(gone.cbegin(), gone.cend(), p); };
    const auto goneBefore = [&](int p) { return int(std::lower_bound(gone.cbegin(), gone.cend(), p) - gone.cbegin()); };

    const QList<LabelRange> sorted = normalized(ranges, pageCount);
    QList<LabelRange> kept;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const int end = i + 1 < sorted.size() ? sorted[i + 1].firstPage : pageCount;
        int p = sorted[i].firstPage;
        // A range whose first page is deleted moves to its first surviving page but keeps its
        // start number. If a range starts at page 4 with number 1 and page 4 goes, old page 5
        // becomes page 4 and is now numbered 1.
        while (p < end && isGone(p))
            ++p;
        if (p >= end)
            continue; // no page of this range survives
        LabelRange r = sorted[i];
        r.firstPage = p - goneBefore(p);
        kept.append(r);
    }
    return normalized(kept, pageCount - int(gone.size()));
}

QList<LabelRange> afterInsert(const QList<LabelRange>& ranges, int at, int count)
{
    QList<LabelRange> out = ranges;
    for (LabelRange& r : out) {
        // A range starting exactly at the insertion point moves back, so the new pages continue
        // the range before it. At page 0 there is none before, so the range there stays and takes
        // them in.
        if (r.firstPage >= at && !(at == 0 && r.firstPage == 0))
            r.firstPage += count;
    }
    return out;
}

QList<LabelRange> afterReorder(const QList<LabelRange>& ranges, const QList<int>& order)
{
    const int n = int(order.size());
    const QList<Triple> before = expand(ranges, n);
    QList<Triple> after;
    after.reserve(n);
    // Each item is the old index of the page now at that position. An index outside the old pages
    // gets the decimal label 1.
    for (int old : order)
        after.append(old >= 0 && old < n ? before[old] : Triple{'D', QString(), 1});
    return compress(after);
}

QList<LabelRange> withSection(const QList<LabelRange>& ranges, int first, int last, const LabelRange& section,
                              int pageCount)
{
    // The clamps below need a non-empty interval, which requires at least one page.
    if (pageCount < 1)
        return {};
    QList<Triple> pages = expand(ranges, pageCount);
    first = std::clamp(first, 0, pageCount - 1);
    last = std::clamp(last, first, pageCount - 1);
    // Pages after the section keep their old numbers: with ten decimal pages and a roman section
    // on pages 0 to 3, compress() adds a decimal range at page 4 starting at 5.
    for (int p = first; p <= last; ++p)
        pages[p] = Triple{section.style, section.prefix, numberAt(section.start, qint64(p) - first)};
    return compress(pages);
}

} // namespace PageLabels
