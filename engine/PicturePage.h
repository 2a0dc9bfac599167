#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>

// One picture on its way to a page of its own (PdfEngine::addPicturePage).
struct PicturePage {
    // The whole JPEG file when the picture goes into the PDF as it is; empty otherwise.
    QByteArray jpeg;
    // The decoded pixels when the picture is not kept as JPEG; null for a kept JPEG.
    QImage image;
    // The picture's size in pixels; a negative side means the size of `image`.
    QSize size{-1, -1};
    // For a kept JPEG, the orientation stored in the file as QImageIOHandler transformations
    // (1 mirror left to right, 2 flip top to bottom, 4 turn 90 degrees clockwise, or-ed); 0 for
    // pixels, which are already upright.
    int transform = 0;
    double dpiX = 0;   // dots per inch; 0 when unknown
    double dpiY = 0;
};

// How a picture page is sized.
struct PicturePageOptions {
    // True: the page takes the paper's size (turned like the picture) and the picture is fitted
    // on it; false: the page takes the picture's own size.
    bool fit = true;
    QSizeF paper{612, 792};   // points; a paper without a positive side places the picture at its own size
    double margin = 18;       // points kept free around a picture that has to be shrunk to fit
};
