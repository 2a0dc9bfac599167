#pragma once

#include <QRectF>
#include <QString>

// One word that text recognition found on a page: its text, and its box in points of the displayed
// page with the origin at the top-left corner. A recognised line is a QList<OcrWordBox>.
struct OcrWordBox {
    QString text;
    QRectF box;
};
