#pragma once

#include <QImage>
#include <QString>

class QImageReader;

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
// *error (when not null), *frame untouched, when the file or that frame can't be read, or with the
// sentence of `Decode::fits` when the frame is over the bound.
bool readFrame(const QString& path, int index, Frame* frame, QString* error);

// The picture file `bytes` made into a file of `format`, "png" or "jpg" (a JPEG at quality 95,
// a picture with alpha laid on white first, since JPEG has none); its pixels as they were read,
// never turned by an orientation tag. Empty, with the reason in *error (when not null), when the
// bytes are no picture this can read, the picture is over the bound of `Decode`, or the format is
// neither.
QByteArray recode(const QByteArray& bytes, const QString& format, QString* error);

// The most memory the pixels of one decoded picture may take (1024 MB: a 16000 x 16000 scan in
// colour). Qt's reader refuses smaller ones on its own; reads through `Decode` take up to this.
constexpr int kMostPictureMegabytes = 1024;

// One read of a picture within the bound: false with "The picture is too large: %1 x %2 pixels
// need more than 1024 MB of memory." in *error (when not null) when the size the reader announces
// needs more; otherwise Qt's reader takes pictures up to the bound while this object lives.
class Decode {
public:
    Decode();
    ~Decode();
    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;

    static bool fits(QImageReader& reader, QString* error);
};

// Test seam: the bound in MB (0 or less: kMostPictureMegabytes), for a fuzzer that keeps its
// runs small.
void setMostPictureMegabytesForTest(int megabytes);

} // namespace WicImage
