#pragma once

#include <QByteArray>
#include <QList>

// The Windows icon container as the program uses it: a 6-byte header (reserved, type 1 = icon,
// image count), a 16-byte directory entry per image (width, height, colours, reserved, planes,
// bits per pixel, byte count, offset; 0 in the width byte means 256) and the images themselves,
// which here are always PNG files. All numbers are little-endian.
namespace IcoFile {

struct Image {
    int width = 0;      // pixels; the images are square
    QByteArray data;    // the image file as stored (PNG)
};

// The images the directory lists, in directory order. Data that is not an icon file gives none;
// the directory is read only as far as its entries lie wholly inside the data, and an image whose
// bytes run past the end is left out. The image bytes are not checked.
QList<Image> images(const QByteArray& ico);

// An icon file holding the given square PNG images of 1 to 256 pixels, 32 bits per pixel, in the
// order given.
QByteArray write(const QList<Image>& images);

} // namespace IcoFile
