#pragma once

#include <QChar>
#include <QColor>
#include <QMetaType>
#include <QRectF>
#include <QString>

// One link annotation as it travels between the engine, the page view, the link commands and the
// link dialog. A plain value record.
//
// A link is addressed by its page and `index`, its position in the page's /Annots array counted
// over every entry (not only links); removing an entry shifts the later positions down by one.
//
// Wherever the record crosses parts of the program, `rect` and a non-negative `destTop` are in
// points of the displayed page with a top-left origin; only the copies handed to the qpdf-based
// link writer are in PDF user space.
struct LinkInfo {
    int index = -1;            // -1: the record names no link
    int page = 0;
    QRectF rect;               // the active area, normalised
    int kind = 0;              // 0 nothing, 1 a page of this document, 2 a web address, 3 another file
    int destPage = -1;         // kind 1: target page index; kind 3: page number in the other file
    double destTop = -1;       // kind 1: top of the view on the target page; negative: whole page
    QString uri;               // kind 2
    QString file;              // kind 3, as written in the link
    bool border = false;       // a visible border
    QColor color = QColor(0, 0, 255);   // border colour; only red, green and blue are stored
    double borderWidth = 1;    // points
    bool dashed = false;
    QChar highlight = QLatin1Char('I');  // shown while clicked: N none, I invert, O outline, P push
};

Q_DECLARE_METATYPE(LinkInfo)
