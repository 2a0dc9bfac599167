#include "TextLayout_p.h"
#include "TextShaping.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// Layout analysis of a page's runs: runs that sit side by side on one baseline in one style make a
// line; lines under one another in one style, close enough and overlapping, make a paragraph.
// Positions are taken in each run's own frame, so turned text groups as upright text does.

namespace {

// A group of a baseline, or a paragraph, is compared with at most this many of the newest ones.
constexpr int kGroupLookBack = 6;
constexpr int kParagraphLookBack = 3;

// A word whose width cannot be measured: it never fits, so the break before it is a space.
constexpr double kUnmeasurable = 1e300;

bool invisible(const PlacedRun& r)
{
    return r.renderMode == TextLayout::kInvisible;
}

double leadingEdge(const PlacedRun& r)
{
    return std::min(r.low, r.start);
}

double trailingEdge(const PlacedRun& r)
{
    return std::max(r.end, r.high);
}

bool sameDirection(const PlacedRun& a, const PlacedRun& b)
{
    return std::abs(a.dirX - b.dirX) <= 0.01 && std::abs(a.dirY - b.dirY) <= 0.01;
}

bool sameStyle(const PlacedRun& a, const PlacedRun& b)
{
    return a.fontName == b.fontName && a.fill == b.fill && a.renderMode == b.renderMode && sameDirection(a, b);
}

// Run indexes sorted by `key`, ascending or descending; equal keys keep their index order, so the
// same input always gives the same order.
template <typename Key>
QList<int> sortedBy(QList<int> items, Key key, bool descending)
{
    std::stable_sort(items.begin(), items.end(), [&](int x, int y) {
        return descending ? key(x) > key(y) : key(x) < key(y);
    });
    return items;
}

// Runs whose baselines lie within a fraction of their size of one another.
struct BaselineGroup {
    QList<int> members;
    double baseline = 0;
    double largest = 0;
};

// Whether the gap before run `next` on the line of group `g` is the gutter between two columns:
// near the start of the gap, the nearest baseline groups above and below (three each way, same
// direction) show an empty strip with text on both sides of it at least as often as they show
// text across it. Between words of one column the lines around have text there.
bool gutterBefore(const QList<PlacedRun>& runs, const QList<BaselineGroup>& groups, qsizetype g,
                  const PlacedRun& next, double gap)
{
    const double at = leadingEdge(next) - std::min(0.5 * gap, 0.2 * next.size);
    int empty = 0;
    int across = 0;
    for (qsizetype h = std::max<qsizetype>(0, g - 3); h <= std::min<qsizetype>(groups.size() - 1, g + 3); ++h) {
        if (h == g || !sameDirection(runs.at(groups.at(h).members.first()), next))
            continue;
        bool left = false;
        bool right = false;
        bool crossed = false;
        for (const int k : groups.at(h).members) {
            const PlacedRun& r = runs.at(k);
            if (r.text.trimmed().isEmpty())
                continue;
            if (trailingEdge(r) < at)
                left = true;
            else if (leadingEdge(r) > at)
                right = true;
            else
                crossed = true;
        }
        if (crossed)
            ++across;
        else if (left && right)
            ++empty;
    }
    return empty > 0 && empty >= across;
}

// The width of the space of run `r`'s font at its size, scaled by its matrix's horizontal scale;
// 0 when the font has no space (TeX's fonts have none).
double spaceWidth(const PlacedRun& r)
{
    FPDF_FONT font = r.object ? FPDFTextObj_GetFont(r.object) : nullptr;
    float v = 0;
    if (!font || !FPDFFont_GetGlyphWidth(font, ' ', float(r.fontSize), &v) || !(v > 0))
        return 0;
    return double(v) * double(std::hypot(r.matrix[0], r.matrix[1]));
}

// The least gap before run `r` that stands for a space. Tightly set lines (TeX's justified
// columns) bring word gaps well under a fifth of the size, while the kerning inside a word stays
// far below the font's space: half the font's own space, or a tenth of the size where it has
// none, tells them apart as text extractors read them.
double leastSpace(const PlacedRun& r, bool rtl)
{
    if (invisible(r))
        return r.size * 0.15;
    if (rtl)
        return r.size * 0.25;
    const double space = spaceWidth(r);
    return space > 0 ? std::min(0.5 * space, 0.2 * r.size) : 0.1 * r.size;
}

// Stage 3: the line's text in reading order, with a space where two runs stand apart.
void composeLine(const QList<PlacedRun>& runs, TextLine* line)
{
    QString joined;
    for (const int k : line->runs)
        joined += runs.at(k).text;
    const bool rtl = TextShaping::isRtl(joined);
    const QList<int> order = rtl ? sortedBy(line->runs, [&](int k) { return runs.at(k).high; }, true)
                                 : sortedBy(line->runs, [&](int k) { return runs.at(k).start; }, false);
    QString text;
    double edge = 0;
    for (const int k : order) {
        const PlacedRun& r = runs.at(k);
        if (r.text.isEmpty())
            continue;
        if (!text.isEmpty()) {
            const double gap = rtl ? edge - r.high : r.start - edge;
            if (gap > leastSpace(r, rtl) && !text.endsWith(QLatin1Char(' ')) && !r.text.startsWith(QLatin1Char(' ')))
                text += QLatin1Char(' ');
        }
        const bool firstAppended = text.isEmpty();
        text += r.text;
        if (rtl)
            edge = firstAppended ? r.low : std::min(edge, r.low);
        else
            edge = firstAppended ? r.end : std::max(edge, r.end);
    }
    line->text = TextShaping::unshapeArabic(text).trimmed();
}

// The width of `word` in the font of run `r`, scaled by its matrix's horizontal scale.
double wordWidth(const PlacedRun& r, const QString& word)
{
    FPDF_FONT font = r.object ? FPDFTextObj_GetFont(r.object) : nullptr;
    if (!font)
        return kUnmeasurable;
    double sum = 0;
    for (const QChar c : word) {
        float v = 0;
        if (FPDFFont_GetGlyphWidth(font, c.unicode(), float(r.fontSize), &v))
            sum += v;
        else
            sum += r.fontSize * 0.5;
    }
    return sum * double(std::hypot(r.matrix[0], r.matrix[1]));
}

// Stage 4: the pitch of the page's invisible lines (recognised text), 0 when unknown.
double invisiblePitch(const QList<PlacedRun>& runs, const QList<TextLine>& lines)
{
    QList<int> invisibleLines;
    for (int i = 0; i < lines.size(); ++i) {
        if (invisible(runs.at(lines.at(i).runs.first())))
            invisibleLines.append(i);
    }
    invisibleLines = sortedBy(invisibleLines, [&](int i) { return lines.at(i).baseline; }, true);
    QList<double> steps;
    for (int k = 1; k < invisibleLines.size(); ++k) {
        const TextLine& a = lines.at(invisibleLines.at(k - 1));
        const TextLine& b = lines.at(invisibleLines.at(k));
        const double d = a.baseline - b.baseline;
        if (std::min(a.end, b.end) > std::max(a.start, b.start) && d > 0.5)
            steps.append(d);
    }
    if (steps.size() < 2)
        return 0;
    std::sort(steps.begin(), steps.end());
    return steps.at(steps.size() / 4);
}

// Stage 5: whether line L (first run x) may join paragraph P (representative p, lines so far).
bool joins(const QList<PlacedRun>& runs, const TextParagraph& P, const TextLine& L, double pitch)
{
    const PlacedRun& p = runs.at(P.first);
    const PlacedRun& x = runs.at(L.runs.first());
    if (!sameStyle(p, x))
        return false;
    double s = 0;
    if (invisible(p)) {
        s = std::min(p.size, x.size);
    } else {
        if (!(std::abs(p.size - x.size) < 0.1))
            return false;
        s = std::max(p.size, x.size);
    }
    const TextLine& last = P.lines.last();
    const double d = last.baseline - L.baseline;
    if (!(d > 0.3 * s) || d > (invisible(p) ? 2.4 : 1.75) * s)
        return false;
    if (invisible(p)) {
        if (pitch > 0 && d > 1.35 * pitch)
            return false;
    } else if (P.lines.size() >= 2) {
        double m = P.lines.at(0).baseline - P.lines.at(1).baseline;
        for (int k = 1; k + 1 < P.lines.size(); ++k)
            m = std::min(m, P.lines.at(k).baseline - P.lines.at(k + 1).baseline);
        if (m > 0 && d > 1.35 * m)
            return false;
    }
    return std::min(last.end, L.end) >= std::max(last.start, L.start);
}

// Stage 6: the paragraph's runs, text, direction and alignment.
void composeParagraph(const QList<PlacedRun>& runs, TextParagraph* P, double margin, double cx, double cy)
{
    const PlacedRun& p = runs.at(P->first);
    double widest = 0;
    for (const TextLine& line : P->lines)
        widest = std::max(widest, line.end - line.start);
    for (int k = 0; k < P->lines.size(); ++k) {
        const TextLine& line = P->lines.at(k);
        P->runs += line.runs;
        const QString t = line.text.simplified();
        if (t.isEmpty())
            continue;
        if (!P->text.isEmpty()) {
            QChar separator = QLatin1Char(' ');
            if (!invisible(p) && !TextShaping::isRtl(t) && k > 0) {
                const TextLine& before = P->lines.at(k - 1);
                const qsizetype space = t.indexOf(QLatin1Char(' '));
                const double w = wordWidth(runs.at(line.runs.first()), space < 0 ? t : t.left(space));
                if ((before.end - before.start) + 0.25 * p.size + w < widest - 0.1 * p.size)
                    separator = QLatin1Char('\n');
            }
            P->text += separator;
        }
        P->text += t;
    }
    P->rtl = TextShaping::isRtl(P->text);

    const PlacedRun& x = runs.at(P->lines.first().runs.first());
    const double sz = x.size;
    if (P->lines.size() == 1) {
        const double S = P->lines.first().start;
        const double E = P->lines.first().end;
        P->align = P->rtl && S > margin + sz ? 2 : 0;
        if (S > margin + 2 * sz && std::abs((S + E) / 2 - (cx * x.dirX + cy * x.dirY)) < 0.75 * sz)
            P->align = 1;
        return;
    }
    double minS = P->lines.first().start, maxS = minS;
    double minE = P->lines.first().end, maxE = minE;
    for (int k = 1; k + 1 < P->lines.size(); ++k) {
        minS = std::min(minS, P->lines.at(k).start);
        maxS = std::max(maxS, P->lines.at(k).start);
        minE = std::min(minE, P->lines.at(k).end);
        maxE = std::max(maxE, P->lines.at(k).end);
    }
    // An indented first line (left-to-right, its lines after it starting together) does not count
    // against the left edge: an indented justified paragraph is a left-aligned one.
    if (!P->rtl && P->lines.size() > 2) {
        double restMin = P->lines.at(1).start, restMax = restMin;
        for (int k = 2; k + 1 < P->lines.size(); ++k) {
            restMin = std::min(restMin, P->lines.at(k).start);
            restMax = std::max(restMax, P->lines.at(k).start);
        }
        const double indent = P->lines.first().start - restMin;
        if (restMax - restMin < 0.5 * sz && indent > 0 && indent < 6 * sz) {
            minS = restMin;
            maxS = restMax;
        }
    }
    const double dS = maxS - minS;
    const double dE = maxE - minE;
    const double h = 0.5 * sz;
    if (P->rtl) {
        P->align = dS < h && dE >= h ? 0 : 2;
    } else if (dS < h) {
        P->align = 0;
    } else if (dE < h) {
        P->align = 2;
    } else {
        const TextLine& first = P->lines.first();
        const TextLine& last = P->lines.last();
        P->align = std::abs((last.start + last.end) / 2 - (first.start + first.end) / 2) < h ? 1 : 0;
    }
}

} // namespace

namespace TextLayout {

QList<TextLine> buildLines(const QList<PlacedRun>& runs)
{
    QList<TextLine> lines;
    if (runs.isEmpty())
        return lines;

    // Stage 1: baseline groups, the highest baseline first.
    using Group = BaselineGroup;
    QList<int> all(runs.size());
    std::iota(all.begin(), all.end(), 0);
    const QList<int> byBaseline = sortedBy(all, [&](int k) { return runs.at(k).baseline; }, true);
    QList<Group> groups;
    for (const int k : byBaseline) {
        const PlacedRun& r = runs.at(k);
        const double t = invisible(r) ? 0.45 : 0.3;
        bool placed = false;
        for (qsizetype g = groups.size() - 1; g >= 0 && g >= groups.size() - kGroupLookBack; --g) {
            Group& group = groups[g];
            if (!sameDirection(runs.at(group.members.first()), r))
                continue;
            if (std::abs(group.baseline - r.baseline) <= std::max(group.largest, r.size) * t) {
                group.members.append(k);
                group.largest = std::max(group.largest, r.size);
                placed = true;
                break;
            }
        }
        if (!placed)
            groups.append(Group{{k}, r.baseline, r.size});
    }

    // Stage 2: lines within each group, by leading edge; a line never crosses a column gutter.
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const Group& group = groups.at(g);
        const QList<int> members = sortedBy(group.members, [&](int k) { return leadingEdge(runs.at(k)); }, false);
        TextLine line;
        bool open = false;
        for (const int k : members) {
            const PlacedRun& r = runs.at(k);
            if (open) {
                const PlacedRun& f = runs.at(line.runs.first());
                const double gap = leadingEdge(r) - line.end;
                const double larger = std::max(f.size, r.size);
                const bool fits = invisible(f) ? gap <= larger * 1.6
                                               : std::abs(f.size - r.size) < 0.1 && gap <= larger * 1.5;
                if (sameStyle(f, r) && fits && (gap <= 0.5 * larger || !gutterBefore(runs, groups, g, r, gap))) {
                    line.runs.append(k);
                    line.end = std::max({line.end, r.end, r.high});
                    continue;
                }
                lines.append(line);
            }
            line = TextLine{{k}, leadingEdge(r), trailingEdge(r), r.baseline, QString()};
            open = true;
        }
        if (open)
            lines.append(line);
    }

    // Stage 3: text and reading order.
    for (TextLine& line : lines)
        composeLine(runs, &line);
    return lines;
}

QList<TextParagraph> buildParagraphs(const QList<PlacedRun>& runs, double cx, double cy)
{
    QList<TextParagraph> paragraphs;
    const QList<TextLine> lines = buildLines(runs);
    if (lines.isEmpty())
        return paragraphs;

    // Stage 4.
    double margin = lines.first().start;
    for (const TextLine& line : lines)
        margin = std::min(margin, line.start);
    const double pitch = invisiblePitch(runs, lines);

    // Stage 5: the highest line first; each line tries the three newest paragraphs.
    QList<int> all(lines.size());
    std::iota(all.begin(), all.end(), 0);
    const QList<int> order = sortedBy(all, [&](int i) { return lines.at(i).baseline; }, true);
    for (const int i : order) {
        const TextLine& L = lines.at(i);
        bool placed = false;
        for (qsizetype c = paragraphs.size() - 1; c >= 0 && c >= paragraphs.size() - kParagraphLookBack; --c) {
            if (joins(runs, paragraphs.at(c), L, pitch)) {
                paragraphs[c].lines.append(L);
                placed = true;
                break;
            }
        }
        if (!placed) {
            TextParagraph P;
            P.lines.append(L);
            P.first = L.runs.first();
            paragraphs.append(P);
        }
    }

    // Stage 6.
    for (TextParagraph& P : paragraphs)
        composeParagraph(runs, &P, margin, cx, cy);
    return paragraphs;
}

} // namespace TextLayout
