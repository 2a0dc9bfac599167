#include "ImageResolution.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

namespace ImageResolution {
namespace {

// A bounds-checked view of the file. Offsets come from the file, so every check is done in 64
// bits and written so that it cannot overflow.
struct Bytes {
    const unsigned char* data;
    std::uint64_t size;
    bool little = false;  // byte order of the multi-byte numbers (TIFF says which)

    bool has(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size && length <= size - offset;
    }
    std::uint64_t number(std::uint64_t offset, int length) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < length; ++i) {
            const int at = little ? length - 1 - i : i;
            value = (value << 8) | data[offset + std::uint64_t(at)];
        }
        return value;
    }
    std::uint64_t u16(std::uint64_t offset) const { return number(offset, 2); }
    std::uint64_t u32(std::uint64_t offset) const { return number(offset, 4); }
    std::uint64_t u64(std::uint64_t offset) const { return number(offset, 8); }
    bool startsWith(std::uint64_t offset, const char* text, std::uint64_t length) const
    {
        return has(offset, length) && std::memcmp(data + offset, text, length) == 0;
    }
};

Dpi valid(double x, double y)
{
    if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y))
        return {};
    return {x, y};
}

// Writers store a resolution in dots per metre or per centimetre as a whole number, rounded or
// cut (150 dpi as 5906 or 5905 per metre). Where the nearest whole number of dots per inch stores
// that way and lies within 0.1 % of the exact value, the file meant it: 150, not 149.987.
double wholeInches(double perUnit, double unitsPerInch)
{
    const double dpi = perUnit * unitsPerInch;
    const double whole = std::round(dpi);
    const double stored = whole / unitsPerInch;
    if (whole > 0 && (std::round(stored) == perUnit || std::floor(stored) == perUnit)
        && std::abs(whole - dpi) <= whole * 0.001)
        return whole;
    return dpi;
}

Dpi png(const Bytes& b)
{
    std::uint64_t at = 8;
    while (b.has(at, 8)) {
        const std::uint64_t length = b.u32(at);
        if (b.startsWith(at + 4, "pHYs", 4)) {
            if (length < 9 || !b.has(at + 8, 9) || b.data[at + 16] != 1)
                return {};
            return valid(wholeInches(double(b.u32(at + 8)), 0.0254),
                         wholeInches(double(b.u32(at + 12)), 0.0254));
        }
        // pHYs must come before the image data.
        if (b.startsWith(at + 4, "IDAT", 4) || b.startsWith(at + 4, "IEND", 4))
            return {};
        at += 12 + length;  // length is at most 2^32 - 1: no overflow
    }
    return {};
}

Dpi tiff(Bytes b, int frame, Place* place);

// More pages than any real file has; bounds the walk over a crafted chain.
constexpr std::size_t kMaxDirectories = 65536;

Dpi jpeg(const Bytes& b)
{
    Dpi jfif;
    Dpi exif;
    bool sawJfif = false;
    bool sawExif = false;
    std::uint64_t at = 2;
    while (b.has(at, 2) && b.data[at] == 0xFF) {
        const unsigned marker = b.data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9 || !b.has(at + 2, 2))  // image data or the end
            break;
        const std::uint64_t length = b.u16(at + 2);
        if (length < 2 || !b.has(at + 2, length))
            break;
        const std::uint64_t body = at + 4;
        const std::uint64_t bodyLength = length - 2;
        if (marker == 0xE0 && !sawJfif && bodyLength >= 14 && b.startsWith(body, "JFIF\0", 5)) {
            sawJfif = true;
            const unsigned units = b.data[body + 7];
            const double x = double(b.u16(body + 8));
            const double y = double(b.u16(body + 10));
            if (units == 1)
                jfif = valid(x, y);
            else if (units == 2)
                jfif = valid(wholeInches(x, 2.54), wholeInches(y, 2.54));
            // units 0: an aspect ratio only
        } else if (marker == 0xE1 && !sawExif && bodyLength >= 6 && b.startsWith(body, "Exif\0\0", 6)) {
            sawExif = true;
            exif = tiff(Bytes{b.data + body + 6, bodyLength - 6}, 0, nullptr);
        }
        at += 2 + length;
    }
    return jfif.x > 0 ? jfif : exif;
}

// One directory entry's first value as a number (SHORT, LONG or RATIONAL); 0 when unusable.
double tiffValue(const Bytes& b, std::uint64_t entry, bool big)
{
    const std::uint64_t type = b.u16(entry + 2);
    const std::uint64_t count = big ? b.u64(entry + 4) : b.u32(entry + 4);
    const std::uint64_t field = entry + (big ? 12 : 8);
    const std::uint64_t inlineSize = big ? 8 : 4;
    std::uint64_t typeSize = 0;
    switch (type) {
    case 3: typeSize = 2; break;   // SHORT
    case 4: typeSize = 4; break;   // LONG
    case 5: typeSize = 8; break;   // RATIONAL
    default: return 0;
    }
    if (count == 0)
        return 0;
    // The values sit in the entry itself when all of them fit there, else at the offset given;
    // an entry whose values run past the end of the file is damaged.
    std::uint64_t at = field;
    if (count > inlineSize / typeSize) {
        at = big ? b.u64(field) : b.u32(field);
        if (count > b.size / typeSize || !b.has(at, count * typeSize))
            return 0;
    }
    if (type == 3)
        return double(b.u16(at));
    if (type == 4)
        return double(b.u32(at));
    const std::uint64_t denominator = b.u32(at + 4);
    return denominator == 0 ? 0 : double(b.u32(at)) / double(denominator);
}

Dpi tiff(Bytes b, int frame, Place* place)
{
    if (!b.has(0, 8) || frame < 0)
        return {};
    if (b.startsWith(0, "II", 2))
        b.little = true;
    else if (!b.startsWith(0, "MM", 2))
        return {};
    const std::uint64_t magic = b.u16(2);
    const bool big = magic == 43;
    if (!big && magic != 42)
        return {};
    if (big && (!b.has(0, 16) || b.u16(4) != 8 || b.u16(6) != 0))
        return {};
    const std::uint64_t entrySize = big ? 20 : 12;
    const std::uint64_t countSize = big ? 8 : 2;
    const std::uint64_t offsetSize = big ? 8 : 4;

    std::uint64_t directory = big ? b.u64(8) : b.u32(4);
    int start = 0;
    std::set<std::uint64_t> seen;
    if (place && place->frame >= 0 && place->frame <= frame) {
        start = place->frame;
        directory = place->directory;
        seen = std::move(place->seen);
    }
    if (place)
        *place = Place();   // until this walk reaches its frame
    for (int index = start;; ++index) {
        // A chain that loops back, or leaves the file, ends the walk.
        if (directory == 0 || !b.has(directory, countSize) || !seen.insert(directory).second
            || seen.size() > kMaxDirectories)
            return {};
        const std::uint64_t count = big ? b.u64(directory) : b.u16(directory);
        const std::uint64_t first = directory + countSize;
        if (count > (b.size - first) / entrySize || !b.has(first + count * entrySize, offsetSize))
            return {};
        if (index < frame) {
            directory = b.number(first + count * entrySize, int(offsetSize));
            continue;
        }
        if (place) {
            seen.erase(directory);   // the next walk begins here and counts it again
            *place = Place{index, directory, std::move(seen)};
        }
        double x = 0, y = 0, unit = 2;  // inches unless the directory says otherwise
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t entry = first + i * entrySize;
            switch (b.u16(entry)) {
            case 282: x = tiffValue(b, entry, big); break;
            case 283: y = tiffValue(b, entry, big); break;
            case 296: unit = tiffValue(b, entry, big); break;
            default: break;
            }
        }
        if (unit == 2)
            return valid(x, y);
        if (unit == 3)
            return valid(x * 2.54, y * 2.54);
        return {};  // 1: no absolute unit
    }
}

Dpi bmp(const Bytes& b)
{
    if (!b.has(14, 4))
        return {};
    Bytes le = b;
    le.little = true;
    if (le.u32(14) < 40 || !le.has(14, 40))
        return {};
    const auto perMetre = [&le](std::uint64_t at) {
        const auto value = std::int32_t(std::uint32_t(le.u32(at)));
        return value > 0 ? wholeInches(double(value), 0.0254) : 0.0;
    };
    return valid(perMetre(38), perMetre(42));
}

} // namespace

Dpi read(const unsigned char* data, std::size_t size, int frame)
{
    return read(data, size, frame, nullptr);
}

Dpi read(const unsigned char* data, std::size_t size, int frame, Place* place)
{
    if (!data)
        return {};
    const Bytes b{data, size};
    if (b.startsWith(0, "\x89PNG\r\n\x1a\n", 8))
        return png(b);
    if (b.startsWith(0, "\xFF\xD8", 2))
        return jpeg(b);
    if (b.startsWith(0, "II", 2) || b.startsWith(0, "MM", 2))
        return tiff(b, frame, place);
    if (b.startsWith(0, "BM", 2))
        return bmp(b);
    return {};
}

} // namespace ImageResolution
