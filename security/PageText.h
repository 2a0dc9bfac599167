#pragma once

#include <QList>
#include <QMetaType>
#include <QPolygonF>
#include <QRectF>

#include <memory>

// The text of one page as the PDF library's text layer sees it, one entry per character in the
// library's text order. Indexes are the library's character indexes, so a search hit and a
// selection share them.
struct PageText {
    QList<char32_t> text;         // one Unicode code point per character (not UTF-16 units)
    QList<QRectF> boxes;          // same index: loose box in top-left page points; empty (all zero)
                                  // for a character the library generated or cannot place
    // Same index, for a character turned on the page: its loose box turned with it (the start and
    // end of its lower side, the end and start of its upper side, as the text runs). Shorter than
    // `boxes`, or an empty entry, where a character is upright.
    QList<QPolygonF> quads;
};

// Built once on the engine's worker and only read afterwards, so any thread may hold it.
using PageTextPtr = std::shared_ptr<const PageText>;

// One search hit on a page.
struct FindMatch {
    int index = 0;                // character index of the first character
    int count = 0;                // number of characters
    QList<QRectF> rects;          // top-left page points, one per line segment, at most 64
};

Q_DECLARE_METATYPE(PageTextPtr)
