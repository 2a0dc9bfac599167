// Bitmaps over the library's or the caller's pixel memory.

#include "Layer_p.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Zero marks a format that is not supported, and FPDFBitmap_CreateEx refuses to make a bitmap for
// it.
int bytesPerPixel(int format)
{
    switch (format) {
    case FPDFBitmap_Gray: return 1;
    case FPDFBitmap_BGR: return 3;
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA: return 4;
    default: return 0;
    }
}

} // namespace

extern "C" {

FPDF_EXPORT FPDF_BITMAP FPDF_CALLCONV FPDFBitmap_CreateEx(int width, int height, int format,
                                                         void* first_scan, int stride)
{
    const int bpp = bytesPerPixel(format);
    if (width <= 0 || height <= 0 || !bpp)
        return nullptr;
    // Computed in 64 bits because the product can exceed int: a width of 600,000,000 at 4 bytes
    // needs 2,400,000,000, which is then rejected.
    const long long minStride = static_cast<long long>(width) * bpp;
    if (minStride > std::numeric_limits<int>::max())
        return nullptr;
    auto* bitmap = new LBitmap;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->format = format;
    if (first_scan) {
        // Rows in the caller's memory must hold at least width pixels, so a zero or negative
        // stride is refused as well. The stride is ignored when no memory is passed.
        if (stride < minStride) {
            delete bitmap;
            return nullptr;
        }
        bitmap->stride = stride;
        // The memory stays the caller's: it must outlive the bitmap, and FPDFBitmap_Destroy does
        // not free it.
        bitmap->buffer = static_cast<unsigned char*>(first_scan);
    } else {
        // Rows padded to four bytes, as PDFium does when it allocates.
        bitmap->stride = static_cast<int>((minStride + 3) / 4 * 4);
        // Ten BGR pixels take 30 bytes, padded to a stride of 32, so five rows need 160 bytes. The
        // pixels are not initialised; callers fill them before reading.
        const size_t size = static_cast<size_t>(bitmap->stride) * static_cast<size_t>(height);
        bitmap->buffer = static_cast<unsigned char*>(std::malloc(size));
        if (!bitmap->buffer) {
            delete bitmap;
            return nullptr;
        }
        bitmap->owned = true;
    }
    return bitmap;
}

FPDF_EXPORT FPDF_BITMAP FPDF_CALLCONV FPDFBitmap_Create(int width, int height, int alpha)
{
    return FPDFBitmap_CreateEx(width, height, alpha ? FPDFBitmap_BGRA : FPDFBitmap_BGRx, nullptr, 0);
}

FPDF_EXPORT void FPDF_CALLCONV FPDFBitmap_Destroy(FPDF_BITMAP bitmap)
{
    if (!bitmap)
        return;
    // Pairs with the malloc in FPDFBitmap_CreateEx, while the bitmap structure itself is deleted
    // in both cases.
    if (bitmap->owned)
        std::free(bitmap->buffer);
    delete bitmap;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top,
                                                       int width, int height, FPDF_DWORD color)
{
    if (!bitmap)
        return false;
    // The rectangle is clipped to the bitmap, with the sums in 64 bits so that left + width cannot
    // overflow. On a bitmap 10 wide, left -5 and width 20 give columns 0 to 9. An empty result
    // counts as success.
    const long long x0 = std::max(0, left);
    const long long y0 = std::max(0, top);
    const long long x1 = std::min<long long>(bitmap->width, static_cast<long long>(left) + width);
    const long long y1 = std::min<long long>(bitmap->height, static_cast<long long>(top) + height);
    if (x0 >= x1 || y0 >= y1)
        return true;
    const unsigned char a = (color >> 24) & 0xFF;
    const unsigned char r = (color >> 16) & 0xFF;
    const unsigned char g = (color >> 8) & 0xFF;
    const unsigned char b = color & 0xFF;
    // The colour arrives as 0xAARRGGBB and is stored in the order blue, green, red, fourth byte.
    unsigned char pixel[4] = {b, g, r, 0xFF};
    int bpp = 4;
    switch (bitmap->format) {
    case FPDFBitmap_Gray:
        // The usual luma weights of the colour, as a single byte.
        pixel[0] = static_cast<unsigned char>((r * 299 + g * 587 + b * 114 + 500) / 1000);
        // Adding 500 rounds to nearest: pure green gives 149,685, which becomes 150 instead of
        // 149.
        bpp = 1;
        break;
    case FPDFBitmap_BGR: bpp = 3; break;
    // Alpha is written as given, so the fill replaces pixels and does not blend with them.
    case FPDFBitmap_BGRA: pixel[3] = a; break;
    default: break; // BGRx keeps its fourth byte opaque, which drawing relies on
    }
    // The first row's span is filled by doubling what is already written, the others are copies of
    // it: a few block copies instead of a store per pixel.
    const auto span = [&](long long y) { return bitmap->buffer + y * bitmap->stride + x0 * bpp; };
    unsigned char* first = span(y0);
    const size_t bytes = static_cast<size_t>(x1 - x0) * static_cast<size_t>(bpp);
    std::memcpy(first, pixel, static_cast<size_t>(bpp));
    for (size_t done = static_cast<size_t>(bpp); done < bytes;) {
        // Never more than what is already written, so source and target do not overlap, as memcpy
        // requires. For 40 bytes at 4 per pixel, done goes 4, 8, 16, 32, 40.
        const size_t n = std::min(done, bytes - done);
        std::memcpy(first + done, first, n);
        done += n;
    }
    for (long long y = y0 + 1; y < y1; ++y)
        std::memcpy(span(y), first, bytes);
    return true;
}

FPDF_EXPORT void* FPDF_CALLCONV FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap)
{
    return bitmap ? bitmap->buffer : nullptr;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetWidth(FPDF_BITMAP bitmap)
{
    return bitmap ? bitmap->width : 0;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetHeight(FPDF_BITMAP bitmap)
{
    return bitmap ? bitmap->height : 0;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetStride(FPDF_BITMAP bitmap)
{
    // Rows must be stepped by this value, since it can be larger than width times bytes per pixel.
    return bitmap ? bitmap->stride : 0;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFBitmap_GetFormat(FPDF_BITMAP bitmap)
{
    return bitmap ? bitmap->format : FPDFBitmap_Unknown;
}

} // extern "C"
