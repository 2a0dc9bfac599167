#pragma once

#include "DocInfo.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QString>

// What the page thumbnails of the organizer and the side rail share.

// The grey of the line round every page thumbnail.
constexpr QRgb kPageEdge = 0xff9aa0a6;

// A page's thumbnail picture with its edge drawn (normal and selected look alike).
QIcon pageIcon(QImage picture);

// A white picture, `width` x `height` pixels, that stands for a page thumbnail not rendered yet
// (normal and selected look alike). `cache` keeps one per height, so every page of that height
// shares it: a picture per page would cost gigabytes for a document of ten thousand pages.
QIcon placeholderIcon(QHash<int, QIcon>& cache, int width, int height);

// The caption under a page's thumbnail: its label while page labels are shown and the page has
// one, else its 1-based number.
QString pageCaption(const DocInfo& doc, int page);
