#pragma once

#include <QImage>
#include <QString>

// Decodes picture files, multi-page ones included, frame by frame through Qt's image plugins
// (TIFF and WebP come with qt6-image-formats-plugins). Any thread.
namespace WicImage {

struct Frame {
    // Format_Grayscale8 for gray pictures without alpha, Format_ARGB32 (not premultiplied) for
    // pictures with alpha, Format_RGB32 otherwise.
    QImage image;
    double dpiX = 0;  // as the file states it; 0 when it states none
    double dpiY = 0;
};

// The number of frames (pages) of the picture file; 0 with "Linux can't read this picture." in
// *error (when not null) when it can't be read as a picture.
int frameCount(const QString& path, QString* error);

// Decodes frame `index` (0-based) into *frame. False with "Linux can't read this picture." in
// *error (when not null), *frame untouched, when the file or that frame can't be read.
bool readFrame(const QString& path, int index, Frame* frame, QString* error);

} // namespace WicImage
