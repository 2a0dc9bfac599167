#pragma once

#include <QPolygonF>
#include <QRectF>
#include <QSize>

// One object of a page that the object tool can pick: a picture, a drawing or a form XObject.
// Geometry is in top-left page points (the page as displayed, origin top left, y down). The index
// names the object among all top-level objects of the page and is valid only until the next edit
// of that page: list the objects again after every change.
struct PageObject {
    enum Kind { Picture = 1, Drawing = 2, Form = 3 };

    int page = 0;                 // 0-based page index
    int index = 0;                // position among the page's top-level objects, of every type
    int kind = 0;                 // Kind; 0 in a default record
    QRectF bounds;                // bounding box, normalised
    QPolygonF corners;            // the turned box: four corners (see PdfEngine::pageObjects)
    QSize pixelSize{-1, -1};      // a picture's pixels; -1 x -1 otherwise or when unreadable
    bool jpeg = false;            // a picture stored as a JPEG file (DCTDecode its only filter)
};
