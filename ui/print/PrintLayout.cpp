/*
 * Turns print options into plain geometry. pages() resolves the requested range to 0-based page
 * indices, and that list feeds both landscapeFor(), which decides how the paper is turned, and
 * sheets(), which places the pages as rectangles in points. The area handed to sheets() must
 * already reflect the orientation, because the several-per-sheet grid depends on whether it is
 * wider than high. Nothing is remembered between calls, so equal input gives equal sides.
 */
#include "PrintLayout.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace PrintLayout {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PrintLayout", text);
}

QSizeF sizeOf(const QList<QSizeF>& sizes, int page)
{
    return page >= 0 && page < sizes.size() ? sizes.at(page) : QSizeF(612, 792);
}

// A page reference: a page label (ignoring case, the first such page) or a number 1..count.
// -1 when it is neither.
int reference(const QString& text, int count, const QList<QString>& labels)
{
    // Labels win over numbers: with the labels i, ii, 1, 2 the text "1" gives index 2, not 0.
    // Empty labels are skipped, and labels past the page count can't match.
    const QString t = text.trimmed();
    for (int i = 0; i < labels.size() && i < count; ++i) {
        if (!labels.at(i).isEmpty() && labels.at(i).compare(t, Qt::CaseInsensitive) == 0)
            return i;
    }
    bool ok = false;
    const int n = t.toInt(&ok, 10);
    return ok && n >= 1 && n <= count ? n - 1 : -1;
}

// A page placed at scale s with its centre at `centre`.
QRectF centred(const QSizeF& page, double s, QPointF centre)
{
    return {centre.x() - s * page.width() / 2, centre.y() - s * page.height() / 2, s * page.width(), s * page.height()};
}

// Scale of a page fitted into a box; it may enlarge. A page without area takes scale 1.
double fitScale(const QSizeF& page, const QSizeF& box)
{
    if (page.width() <= 0 || page.height() <= 0)
        return 1;
    // The tighter direction decides: a 612 x 792 page in a 576 x 756 box gets min(0.941, 0.955) =
    // 0.941.
    return std::min(box.width() / page.width(), box.height() / page.height());
}

} // namespace

QList<int> pages(const PrintOptions& options, int pageCount, int currentPage, const QList<QString>& labels)
{
    QList<int> result;
    if (pageCount < 1)
        return result;
    // The clamp keeps an out-of-range current page from producing an invalid index.
    if (options.range == 1)
        return {std::clamp(currentPage, 0, pageCount - 1)};
    if (options.range == 0) {
        for (int i = 0; i < pageCount; ++i)
            result.append(i);
        return result;
    }
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    const QStringList entries = options.pages.split(separators, Qt::SkipEmptyParts);
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        // The search starts at the second character, so a leading dash never splits an entry: "-3"
        // is looked up whole, fails as a number unless it is a label, and empties the result.
        const qsizetype dash = entry.size() > 1 ? entry.indexOf(QLatin1Char('-'), 1) : -1;
        // An entry that is itself a reference, such as a page labelled "A-1", is taken as one page
        // before any split into a range.
        if (dash > 0 && reference(entry, pageCount, labels) < 0) {
            const int start = reference(entry.left(dash), pageCount, labels);
            const QString endText = entry.mid(dash + 1).trimmed();
            // An open end runs to the last page: "8-" in a 10-page document gives the indices 7,
            // 8, 9.
            const int end = endText.isEmpty() ? pageCount - 1 : reference(endText, pageCount, labels);
            // One bad entry discards the whole list, including pages already collected, so a
            // typing error can't print part of what was asked.
            if (start < 0 || end < 0)
                return {};
            // Ranges may run backwards: "5-3" gives 4, 3, 2. The end test comes after the append,
            // so both ends are included and "4-4" gives one page.
            const int step = end >= start ? 1 : -1;
            for (int p = start;; p += step) {
                result.append(p);
                if (p == end)
                    break;
            }
            continue;
        }
        const int page = reference(entry, pageCount, labels);
        if (page < 0)
            return {};
        result.append(page);
    }
    return result;
}

bool landscapeFor(const PrintOptions& options, const QList<QSizeF>& pageSizes, const QList<int>& pages)
{
    // An explicit choice comes first. Otherwise booklets, 2-up and 6-up have fixed answers, and
    // the remaining sizings follow the first page to print, where a square page stays portrait.
    if (options.orientation == 1)
        return false;
    if (options.orientation == 2)
        return true;
    if (options.sizing == 4)
        return true;
    if (options.sizing == 3)
        return options.perSheet == 2 || options.perSheet == 6;
    if (pages.isEmpty() || pages.first() < 0 || pages.first() >= pageSizes.size())
        return false;
    const QSizeF first = pageSizes.at(pages.first());
    return first.width() > first.height();
}

QList<Sheet> sheets(const PrintOptions& options, const QList<int>& pages, const QList<QSizeF>& pageSizes,
                    const QSizeF& area)
{
    QList<Sheet> result;
    if (pages.isEmpty())
        return result;
    const double W = area.width();
    const double H = area.height();

    switch (options.sizing) {
    case 0:
    case 1:
    case 2: {
        for (int i = 0; i < pages.size(); ++i) {
            const QSizeF page = sizeOf(pageSizes, pages.at(i));
            double s = 1;
            // Actual size keeps scale 1, so a large page may overhang the area; shrinking caps the
            // fit at 1, so small pages are never enlarged.
            if (options.sizing == 0)
                s = fitScale(page, area);
            else if (options.sizing == 2)
                s = std::min(1.0, fitScale(page, area));
            result.append({{{pages.at(i), centred(page, s, {W / 2, H / 2})}}, tr("Sheet %1").arg(i + 1)});
        }
        break;
    }
    case 3: {
        // The 4 x 4 grid serves 16 pages per sheet and any value the switch doesn't list.
        int columns = 4, rows = 4;
        const bool wide = W > H;
        switch (options.perSheet) {
        case 2: columns = wide ? 2 : 1; rows = wide ? 1 : 2; break;
        case 4: columns = 2; rows = 2; break;
        case 6: columns = wide ? 3 : 2; rows = wide ? 2 : 3; break;
        case 9: columns = 3; rows = 3; break;
        default: break;
        }
        constexpr double gutter = 6;
        // Gutters lie only between cells: three columns on a width of 756 are (756 - 12) / 3 = 248
        // wide, which puts the middle column's centre at 124 + 254 = 378, half the width.
        const double cw = (W - gutter * (columns - 1)) / columns;
        const double ch = (H - gutter * (rows - 1)) / rows;
        const int perSheet = columns * rows;
        for (int first = 0; first < pages.size(); first += perSheet) {
            Sheet sheet;
            sheet.label = tr("Sheet %1").arg(first / perSheet + 1);
            // Cells fill row by row; a last sheet with too few pages simply has fewer cells,
            // without blank ones.
            for (int i = 0; i < perSheet && first + i < pages.size(); ++i) {
                const int column = i % columns;
                const int row = i / columns;
                const QSizeF page = sizeOf(pageSizes, pages.at(first + i));
                const double s = fitScale(page, {cw, ch});
                sheet.cells.append({pages.at(first + i),
                                    centred(page, s, {cw / 2 + (cw + gutter) * column, ch / 2 + (ch + gutter) * row})});
            }
            result.append(sheet);
        }
        break;
    }
    case 4: {
        const int n = int(pages.size());
        // A folded sheet carries four pages, so the count rounds up to a multiple of four: 6 pages
        // take 8 positions.
        const int N = (n + 3) / 4 * 4;
        // Taking 8 points off each dimension leaves at least 4 points clear on each side of a page
        // centred in its half.
        const QSizeF half(W / 2 - 8, H - 8);
        auto cell = [&](int position, bool left) -> Cell {
            if (position >= n)
                return {-1, left ? QRectF(0, 0, W / 2, H) : QRectF(W / 2, 0, W / 2, H)};
            const QSizeF page = sizeOf(pageSizes, pages.at(position));
            return {pages.at(position), centred(page, fitScale(page, half), {left ? W / 4 : 3 * W / 4, H / 2})};
        };
        for (int k = 0; k < N / 4; ++k) {
            // Pairs run from the outside of the folded stack inwards. With 8 positions the sides
            // read 8|1, 2|7, 6|3, 4|5 in page numbers; with 6 pages, 7 and 8 are blank. Each back
            // must directly follow its front.
            result.append({{cell(N - 1 - 2 * k, true), cell(2 * k, false)}, tr("Front %1").arg(k + 1)});
            result.append({{cell(2 * k + 1, true), cell(N - 2 - 2 * k, false)}, tr("Back %1").arg(k + 1)});
        }
        break;
    }
    case 5: {
        const double s = std::clamp(options.tileScale, 10, 2000) / 100.0;
        const double o = std::clamp(options.overlap, 0.0, 50.0) * 72 / 25.4;
        // The step from tile to tile is the area less the overlap; the floor of 1 keeps the
        // divisions below valid when the overlap exceeds the area.
        const double sx = std::max(W - o, 1.0);
        const double sy = std::max(H - o, 1.0);
        for (int page : pages) {
            const QSizeF size = sizeOf(pageSizes, page);
            // The tile counts are bounded: a page too large for a sheet count in the millions is
            // not a poster anyone prints.
            const double wantColumns = std::ceil((s * size.width() - o) / sx - 1e-9);
            // n tiles cover n steps plus one overlap. At 200% with 10 mm (28.35 points) overlap, a
            // 612-point width on a 576-point area needs (1224 - 28.35) / 547.65 = 2.18, so 3
            // columns. The 1e-9 stops rounding noise from adding a tile.
            const double wantRows = std::ceil((s * size.height() - o) / sy - 1e-9);
            // Clamping before the conversion matters, since a double outside int's range can't be
            // converted validly.
            const int columns = int(std::clamp(wantColumns, 1.0, 1000.0));
            const int rows = int(std::clamp(wantRows, 1.0, 1000.0));
            const int tiles = columns * rows;
            int number = 0;
            for (int row = 0; row < rows; ++row) {
                for (int column = 0; column < columns; ++column) {
                    ++number;
                    // Each tile gets the whole scaled page, shifted left and up by its steps; what
                    // falls inside the printable area is that tile's piece.
                    result.append({{{page, QRectF(-column * sx, -row * sy, s * size.width(), s * size.height())}},
                                   tr("Page %1, tile %2 of %3").arg(page + 1).arg(number).arg(tiles)});
                }
            }
        }
        break;
    }
    default:
        break;
    }
    return result;
}

} // namespace PrintLayout
