#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

// The resolution a picture file states in its header, read by the program itself because QImage
// always carries some resolution, also when the file gives none. Knows PNG (pHYs), JPEG (JFIF
// density, else the EXIF resolution tags), TIFF and BigTIFF (tags 282, 283 and 296 of the
// frame's directory) and BMP (pixels per metre).
//
// The readers take untrusted bytes: every read is bounds-checked, directory chains are followed
// a bounded number of steps and never around a loop, and damage anywhere gives "none".
namespace ImageResolution {

struct Dpi {
    double x = 0;  // dots per inch; both 0 when the file states no physical resolution
    double y = 0;
};

// The resolution of frame `frame` of the file whose bytes are data[0, size).
Dpi read(const unsigned char* data, std::size_t size, int frame);

// Where the last walk through a TIFF's chain of frames stopped: a later frame's walk goes on from
// there rather than from the first frame, so reading every frame in turn walks the chain once.
struct Place {
    int frame = -1;               // -1: nowhere yet
    std::uint64_t directory = 0;
    std::set<std::uint64_t> seen;   // the directories walked before it, for loops in the chain
};
// As `read`, for the same bytes each time: `place` (may be null) is where a walk may begin and
// gets where this one ended.
Dpi read(const unsigned char* data, std::size_t size, int frame, Place* place);

} // namespace ImageResolution
