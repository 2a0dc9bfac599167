#include "PageModel.h"

#include "fpdf.h"

#include <cmath>
#include <cstring>

// Inline pictures MuPDF cannot load (a side of 0 or less, or one longer than a picture may be): its
// interpreter then reads on inside the picture's bytes and loses the rest of the content. Such
// pictures are cut out of the content, each from its BI to its EI, so that what follows is read.

namespace Layer {
namespace {

// The longest side of a picture that is drawn (as SizeGuard refuses pictures).
constexpr double kMostInlineSide = 65536;

bool isWhite(unsigned char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isDelimiter(unsigned char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr && c != 0;
}

struct Lexer {
    const unsigned char* data;
    size_t length;
    size_t at = 0;

    // The next token's start and end; false at the end. Strings, comments and dictionaries'
    // brackets are read whole.
    bool next(size_t& start, size_t& end)
    {
        while (at < length) {
            if (isWhite(data[at])) {
                ++at;
            } else if (data[at] == '%') {
                while (at < length && data[at] != '\n' && data[at] != '\r')
                    ++at;
            } else {
                break;
            }
        }
        if (at >= length)
            return false;
        start = at;
        const unsigned char c = data[at];
        if (c == '(') {
            int depth = 0;
            for (; at < length; ++at) {
                if (data[at] == '\\') {
                    ++at;
                } else if (data[at] == '(') {
                    ++depth;
                } else if (data[at] == ')' && --depth == 0) {
                    ++at;
                    break;
                }
            }
        } else if (c == '<' && at + 1 < length && data[at + 1] == '<') {
            at += 2;
        } else if (c == '>' && at + 1 < length && data[at + 1] == '>') {
            at += 2;
        } else if (c == '<') {
            while (at < length && data[at] != '>')
                ++at;
            at = std::min(at + 1, length);
        } else if (c == '/') {
            ++at;
            while (at < length && !isWhite(data[at]) && !isDelimiter(data[at]))
                ++at;
        } else if (isDelimiter(c)) {
            ++at;
        } else {
            while (at < length && !isWhite(data[at]) && !isDelimiter(data[at]))
                ++at;
        }
        end = at;
        return true;
    }

    bool is(size_t start, size_t end, const char* word) const
    {
        const size_t n = std::strlen(word);
        return end - start == n && std::memcmp(data + start, word, n) == 0;
    }
};

// Where the EI after a picture's data (which starts at `from`) ends: an "EI" between white space (or
// the content's end); `length` when there is none.
size_t endOfPicture(const unsigned char* data, size_t length, size_t from)
{
    for (size_t i = from; i + 1 < length; ++i) {
        if (data[i] != 'E' || data[i + 1] != 'I')
            continue;
        const bool before = i == 0 || isWhite(data[i - 1]);
        const bool after = i + 2 >= length || isWhite(data[i + 2]) || isDelimiter(data[i + 2]);
        if (before && after)
            return i + 2;
    }
    return length;
}

double numberAt(const unsigned char* data, size_t start, size_t end)
{
    const std::string text(reinterpret_cast<const char*>(data + start), end - start);
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    return stop && *stop == 0 && std::isfinite(value) ? value : 0;
}

} // namespace

std::string withoutUnreadableInlinePictures(const unsigned char* data, size_t length, std::vector<int>& kinds)
{
    std::string out;
    size_t copied = 0;   // the content up to here is in `out`
    Lexer lexer{data, length};
    size_t start = 0, end = 0;
    while (lexer.next(start, end)) {
        if (!lexer.is(start, end, "BI"))
            continue;
        const size_t begin = start;
        double width = 0, height = 0;
        size_t keyStart = 0, keyEnd = 0;
        bool haveKey = false;
        while (lexer.next(start, end) && !lexer.is(start, end, "ID")) {
            if (haveKey && (lexer.is(keyStart, keyEnd, "/W") || lexer.is(keyStart, keyEnd, "/Width")))
                width = numberAt(data, start, end);
            else if (haveKey && (lexer.is(keyStart, keyEnd, "/H") || lexer.is(keyStart, keyEnd, "/Height")))
                height = numberAt(data, start, end);
            haveKey = !haveKey && data[start] == '/';
            keyStart = start;
            keyEnd = end;
        }
        if (!lexer.is(start, end, "ID"))
            break;
        // One white-space byte after ID, then the picture's bytes up to its EI.
        const size_t pictureEnd = endOfPicture(data, length, std::min(end + 1, length));
        lexer.at = pictureEnd;
        const bool unreadable = !(width >= 1) || !(height >= 1);
        const bool large = width > kMostInlineSide || height > kMostInlineSide;
        if (!unreadable && !large)
            continue;
        kinds.push_back(unreadable ? FPDF_LEFTOUT_UNREADABLE_PICTURE : FPDF_LEFTOUT_LARGE_PICTURE);
        out.append(reinterpret_cast<const char*>(data + copied), begin - copied);
        out += ' ';
        copied = pictureEnd;
    }
    if (kinds.empty())
        return {};
    out.append(reinterpret_cast<const char*>(data + copied), length - copied);
    return out;
}

} // namespace Layer
