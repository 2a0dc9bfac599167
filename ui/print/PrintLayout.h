#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

// What the print dialog asks for: which pages, how they lie on the paper and what of the page
// prints. Filled by PrintDialog; read by PrintLayout and by printing.
struct PrintOptions {
    int range = 0;             // 0 all pages, 1 the current page, 2 the pages listed in `pages`
    QString pages;             // page list text: "1-3, 5, 8-", labels allowed
    int sizing = 0;            // 0 fit, 1 actual size, 2 shrink oversized, 3 several per sheet, 4 booklet, 5 poster
    int perSheet = 2;          // pages per sheet for sizing 3: 2, 4, 6, 9 or 16
    int tileScale = 100;       // poster scale in percent
    double overlap = 10;       // overlap of poster tiles in millimetres
    int orientation = 0;       // 0 automatic, 1 portrait, 2 landscape
    bool annots = true;        // print comments with the pages
    bool stampsOnly = false;   // of the comments, only stamps (links and form widgets always)
    bool fieldsOnly = false;   // only the form fields, without the page content
    int copies = 1;
};

// Print layout: the pages to print and, for every side of paper, which page goes where at what
// size. Pure geometry on page sizes in points, so the preview and the printing share it and the
// preview shows exactly what prints. Page sizes are indexed by page; a page beyond the list counts
// as 612 x 792. The printable area is the paper less its margins, in points.
namespace PrintLayout {

struct Cell {
    int page = -1;   // 0-based page, or -1 for a blank place that prints nothing
    QRectF rect;     // points, from the top-left corner of the printable area; may reach outside it
};

struct Sheet {
    QList<Cell> cells;
    QString label;   // names the side in the preview: "Sheet 3", "Front 1", "Page 2, tile 4 of 9"
};

// The 0-based pages to print, in print order; empty when nothing valid was asked for. A page
// reference matches a page label first (ignoring case), then a number 1..pageCount.
QList<int> pages(const PrintOptions& options, int pageCount, int currentPage, const QList<QString>& labels);

// Whether the paper is turned to landscape.
bool landscapeFor(const PrintOptions& options, const QList<QSizeF>& pageSizes, const QList<int>& pages);

// The sides of paper in print order.
QList<Sheet> sheets(const PrintOptions& options, const QList<int>& pages, const QList<QSizeF>& pageSizes,
                    const QSizeF& area);

} // namespace PrintLayout
