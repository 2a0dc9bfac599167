// The text page: the page's glyphs as characters, with generated spaces and line breaks, and
// search over the same characters.

#include "PageModel.h"

#include <mupdf/ucdn.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <cmath>

namespace {

struct TextChar {
    int unicode = 0;
    int glyph = -1;          // index into LTextPage::glyphs; -1 for a generated character
    int line = 0;            // characters of one line share the number
    fz_point at{};           // where a generated character sits (the previous glyph's end)
};

// Layout thresholds, in ems of the glyphs involved. Callers rely on generated characters being
// there, not on exact thresholds.
constexpr float kSpaceGap = 0.25f;      // a wider gap along the baseline reads as a space, at most
constexpr float kOwnSpace = 0.5f;       // the least gap: this part of the font's own space,
constexpr float kNoOwnSpace = 0.1f;     // or this part of an em where the font has no space
constexpr float kLineShift = 0.5f;      // a baseline moved further across starts a new line
constexpr float kBackwards = 0.5f;      // a jump back further than this starts a new line
constexpr float kSameDirection = 0.9f;  // cosine between baselines still counted as one line

float dot(fz_point a, fz_point b)
{
    return a.x * b.x + a.y * b.y;
}

fz_point minus(fz_point a, fz_point b)
{
    return fz_make_point(a.x - b.x, a.y - b.y);
}

enum class Join { None, Space, LineBreak };

Join joinBetween(const Glyph& p, const Glyph& n)
{
    const float size = std::max(std::max(p.size, n.size), 1e-3f);
    if (dot(p.dir, n.dir) < kSameDirection)
        return Join::LineBreak;
    const fz_point d = minus(n.origin, p.origin);
    const float across = p.dir.x * d.y - p.dir.y * d.x;
    if (std::fabs(across) > kLineShift * size)
        return Join::LineBreak;
    if (dot(d, p.dir) < -kBackwards * size)
        return Join::LineBreak;
    // Tightly set lines (TeX's justified columns) bring word gaps well under a quarter em, while
    // the kerning inside a word stays far below the font's space.
    // The part of the gap that character spacing makes belongs to the word.
    const float gap = dot(minus(n.origin, p.end), p.dir) - p.tracking;
    const float least = p.space > 0 ? std::min(kSpaceGap * size, kOwnSpace * p.space) : kNoOwnSpace * size;
    if (gap > least && !p.blank && !n.blank)
        return Join::Space;
    return Join::None;
}

bool isSpace(int c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B);
}

// The letters an Arabic presentation form shows (a ligature several), as a web page's text often
// names its glyphs; none for any other character.
size_t arabicLetters(int c, int* letters)
{
    if (!((c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)))
        return 0;
    uint32_t decomposed[18];
    const int n = ucdn_compat_decompose(static_cast<uint32_t>(c), decomposed);
    size_t count = 0;
    for (int i = 0; i < n && i < 18; ++i) {
        if (decomposed[i] != ' ')   // an isolated mark's form is the mark after a space
            letters[count++] = static_cast<int>(decomposed[i]);
    }
    return count;
}

bool isWordChar(int c)
{
    const int category = ucdn_get_general_category(static_cast<uint32_t>(c));
    return category >= UCDN_GENERAL_CATEGORY_LL && category <= UCDN_GENERAL_CATEGORY_NO;
}

} // namespace

// Once made, a text page reads nothing of its page: its characters, boxes and search stay usable
// after the page is closed (the engine's search keeps text pages that way). Only the objects
// FPDFText_GetTextObject hands out belong to the page and go with it.
//
// A page without a model yet has its text read by a scan that makes no paths and images (a
// ruled page's text costs no more than a plain one's). Such a text page knows each glyph's
// object only as its place among the page's text objects in content order, and takes the objects
// from the model when the model is built: on the first object asked for, or earlier when
// something else builds it, before any edit can change it. A text page whose page closed first
// has no objects.
struct LTextPage {
    LPage* page = nullptr;       // null once a scanned text page's page closed
    std::vector<Glyph> glyphs;   // the page's glyphs as they are now drawn
    std::vector<int> unicode;
    std::vector<TextChar> chars;
    std::vector<fz_rect> rects;  // the last FPDFText_CountRects result
    // The first and last character of each object, made on the first FPDFTextObj_GetText, so that
    // reading every object of a page stays linear in its characters.
    std::unordered_map<const LObj*, std::pair<size_t, size_t>> spans;
    bool spansMade = false;
    // Scanned and waiting for the model: per glyph, its text object's place among the page's
    // text objects (the glyphs' `obj` are null meanwhile).
    bool scanned = false;
    std::vector<int> objectPlaces;
    bool cut = false;       // the page's content was read only up to its bound
    bool stopped = false;   // cut by a stop rather than by a bound: another reading may get it all
};

struct LSearch {
    LTextPage* text = nullptr;
    std::vector<int> query;      // code points, folded when the case does not matter
    bool matchCase = false;
    bool wholeWord = false;
    int next = 0;                // where the next search starts
    int index = -1;
    int count = 0;

    int fold(int c) const { return matchCase ? c : fz_tolower(c); }

    // The end of a match starting at `start`, or -1.
    int matchAt(int start) const
    {
        const auto& chars = text->chars;
        const int n = static_cast<int>(chars.size());
        int p = start;
        size_t q = 0;
        while (q < query.size()) {
            if (isSpace(query[q])) {
                while (q < query.size() && isSpace(query[q]))
                    ++q;
                if (p >= n || !isSpace(chars[static_cast<size_t>(p)].unicode))
                    return -1;
                while (p < n && isSpace(chars[static_cast<size_t>(p)].unicode))
                    ++p;
                continue;
            }
            if (p >= n)
                return -1;
            const int c = chars[static_cast<size_t>(p)].unicode;
            int letters[18];
            if (const size_t count = arabicLetters(c, letters)) {
                // A presentation form matches the letters it shows, all of them.
                if (q + count > query.size()
                    || !std::equal(letters, letters + count, query.begin() + static_cast<std::ptrdiff_t>(q)))
                    return -1;
                ++p;
                q += count;
                continue;
            }
            if (fold(c) != query[q])
                return -1;
            ++p;
            ++q;
        }
        return p;
    }

    bool wordBounded(int start, int end) const
    {
        const auto& chars = text->chars;
        if (start > 0 && isWordChar(chars[static_cast<size_t>(start - 1)].unicode))
            return false;
        if (static_cast<size_t>(end) < chars.size() && isWordChar(chars[static_cast<size_t>(end)].unicode))
            return false;
        return true;
    }
};

namespace {

// The characters of the text page's glyphs, with the spaces and line breaks put between them.
void makeChars(LTextPage* text)
{
    // Every character of the glyphs, and room for the spaces and line breaks put between them.
    text->chars.reserve(text->unicode.size() + text->glyphs.size() / 4 + 16);
    const Glyph* previous = nullptr;
    int line = 0;
    for (size_t i = 0; i < text->glyphs.size(); ++i) {
        const Glyph& g = text->glyphs[i];
        if (previous) {
            switch (joinBetween(*previous, g)) {
            case Join::LineBreak:
                text->chars.push_back(TextChar{'\r', -1, line, previous->end});
                text->chars.push_back(TextChar{'\n', -1, line, previous->end});
                ++line;
                break;
            case Join::Space:
                text->chars.push_back(TextChar{' ', -1, line, previous->end});
                break;
            case Join::None:
                break;
            }
        }
        // A ligature's characters share its glyph, and so its box.
        for (int k = 0; k < g.unicodeCount; ++k)
            text->chars.push_back(TextChar{text->unicode[static_cast<size_t>(g.unicodeFirst + k)], int(i), line, g.origin});
        previous = &g;
    }
}

// -1 for a right-to-left letter, 1 for a left-to-right one, 0 for anything else.
int strongDirection(int c)
{
    const int bidi = ucdn_get_bidi_class(static_cast<uint32_t>(c));
    if (bidi == UCDN_BIDI_CLASS_R || bidi == UCDN_BIDI_CLASS_AL)
        return -1;
    return bidi == UCDN_BIDI_CLASS_L ? 1 : 0;
}

// Digits and what goes with them inside a number (separators, signs, percent).
bool inNumber(int c)
{
    const int bidi = ucdn_get_bidi_class(static_cast<uint32_t>(c));
    return bidi == UCDN_BIDI_CLASS_EN || bidi == UCDN_BIDI_CLASS_AN || bidi == UCDN_BIDI_CLASS_CS
        || bidi == UCDN_BIDI_CLASS_ES || bidi == UCDN_BIDI_CLASS_ET;
}

// Reverses, between `from` and `to`, every stretch of characters for which `together` holds
// (each taken with its neighbour), putting each back in its own order after a reversal.
template <typename Together>
void keepTogether(std::vector<TextChar>& chars, size_t from, size_t to, Together together)
{
    for (size_t k = from; k < to;) {
        size_t m = k + 1;
        while (m < to && together(chars[m - 1], chars[m]))
            ++m;
        std::reverse(chars.begin() + static_cast<std::ptrdiff_t>(k), chars.begin() + static_cast<std::ptrdiff_t>(m));
        k = m;
    }
}

// Which object draws a glyph: its place among the page's text objects while a scanned text page
// waits for the model.
std::intptr_t objectOf(const LTextPage* text, int glyph)
{
    return text->scanned ? static_cast<std::intptr_t>(text->objectPlaces[static_cast<size_t>(glyph)])
                         : reinterpret_cast<std::intptr_t>(text->glyphs[static_cast<size_t>(glyph)].obj);
}

// Past the last glyph character of the stretch that begins with the glyph character at `from`:
// within one line, the characters of one object and of the objects after it while each glyph
// starts ahead of the one before (Qt and Chromium draw a line glyph after glyph, often each in an
// object of its own), with the spaces put between them.
size_t stretchEnd(const LTextPage* text, size_t from)
{
    const auto& chars = text->chars;
    size_t last = from;
    for (size_t k = from + 1; k < chars.size(); ++k) {
        const TextChar& c = chars[k];
        if (c.glyph < 0) {
            if (c.unicode == ' ')
                continue;
            break;
        }
        const TextChar& p = chars[last];
        if (c.line != p.line)
            break;
        if (c.glyph != p.glyph && objectOf(text, c.glyph) != objectOf(text, p.glyph)) {
            const Glyph& a = text->glyphs[static_cast<size_t>(p.glyph)];
            const Glyph& b = text->glyphs[static_cast<size_t>(c.glyph)];
            if (dot(minus(b.origin, a.origin), a.dir) <= 0)
                break;
        }
        last = k;
    }
    return last + 1;
}

// Whether the stretch's glyphs from `from` to `to` (its first and last glyph characters) are
// drawn from the left.
bool drawnFromTheLeft(const LTextPage* text, size_t from, size_t to)
{
    const TextChar& a = text->chars[from];
    const TextChar& b = text->chars[to - 1];
    if (a.glyph < 0 || b.glyph < 0 || a.glyph == b.glyph)
        return false;
    const Glyph& first = text->glyphs[static_cast<size_t>(a.glyph)];
    const Glyph& last = text->glyphs[static_cast<size_t>(b.glyph)];
    return dot(minus(last.origin, first.origin), first.dir) > 0;
}

// Puts the characters from `from` to `to`, as they are seen from the left, in the order they are
// read from the right. Runs of left-to-right words (with a number after them), numbers, the
// characters of one glyph (a ligature) and a letter with the marks after it keep their own order.
void readFromTheRight(std::vector<TextChar>& chars, size_t from, size_t to)
{
    std::vector<std::pair<size_t, size_t>> units;
    for (size_t k = from; k < to;) {
        size_t m = k + 1;
        if (strongDirection(chars[k].unicode) > 0) {
            size_t last = k;
            for (size_t n = k + 1; n < to && strongDirection(chars[n].unicode) >= 0; ++n) {
                if (strongDirection(chars[n].unicode) > 0 || inNumber(chars[n].unicode))
                    last = n;
            }
            m = last + 1;
        } else if (inNumber(chars[k].unicode)) {
            while (m < to && inNumber(chars[m].unicode))
                ++m;
        }
        while (m < to
               && ((chars[m].glyph >= 0 && chars[m].glyph == chars[m - 1].glyph)
                   || ucdn_get_bidi_class(static_cast<uint32_t>(chars[m].unicode)) == UCDN_BIDI_CLASS_NSM))
            ++m;
        units.emplace_back(k, m);
        k = m;
    }
    std::vector<TextChar> read;
    read.reserve(to - from);
    for (auto u = units.rbegin(); u != units.rend(); ++u)
        read.insert(read.end(), chars.begin() + static_cast<std::ptrdiff_t>(u->first),
                    chars.begin() + static_cast<std::ptrdiff_t>(u->second));
    std::copy(read.begin(), read.end(), chars.begin() + static_cast<std::ptrdiff_t>(from));
}

// Within a line drawn from the left, each part from a right-to-left letter to the last one before
// a left-to-right letter is put in reading order: the characters of one glyph (a ligature), a
// number's digits, and marks after their letter keep their own order.
void readRightToLeftParts(LTextPage* text, size_t from, size_t to)
{
    auto& chars = text->chars;
    size_t i = from;
    while (i < to) {
        if (chars[i].glyph < 0 || strongDirection(chars[i].unicode) >= 0) {
            ++i;
            continue;
        }
        size_t end = i + 1;   // past the part's last right-to-left letter
        for (size_t k = i + 1; k < to; ++k) {
            const int direction = strongDirection(chars[k].unicode);
            if (direction > 0)
                break;
            if (direction < 0)
                end = k + 1;
        }
        if (drawnFromTheLeft(text, i, end)) {
            // Spaces drawn at either end of the part, with no left-to-right letter beyond them in
            // the stretch, turn with it: the space after a word read last is seen first.
            const auto blank = [&](size_t k) {
                return chars[k].glyph >= 0 && ucdn_get_bidi_class(static_cast<uint32_t>(chars[k].unicode)) == UCDN_BIDI_CLASS_WS;
            };
            const auto opens = [&](size_t k, bool before) {   // no left-to-right letter of the stretch there
                if (before ? k == from : k >= to)
                    return true;
                const TextChar& c = chars[before ? k - 1 : k];
                return c.glyph < 0 || strongDirection(c.unicode) <= 0;
            };
            size_t start = i;
            while (start > from && blank(start - 1))
                --start;
            if (!opens(start, true))
                start = i;
            size_t stop = end;
            while (stop < to && blank(stop))
                ++stop;
            if (!opens(stop, false))
                stop = end;
            i = start;
            end = stop;
            std::reverse(chars.begin() + static_cast<std::ptrdiff_t>(i), chars.begin() + static_cast<std::ptrdiff_t>(end));
            keepTogether(chars, i, end, [](const TextChar& a, const TextChar& b) {
                return (a.glyph >= 0 && a.glyph == b.glyph) || (inNumber(a.unicode) && inNumber(b.unicode));
            });
            // A mark drawn after its letter now stands before it.
            keepTogether(chars, i, end, [](const TextChar& a, const TextChar&) {
                return ucdn_get_bidi_class(static_cast<uint32_t>(a.unicode)) == UCDN_BIDI_CLASS_NSM;
            });
        }
        i = end;
    }
}

// Some producers draw right-to-left text glyph after glyph from the left, so its characters come
// in the order they are seen, the reverse of the order they are read: LibreOffice each run of one
// direction as an object, Qt and Chromium a whole line. Each stretch of a line drawn forward is
// put in reading order. One that begins and ends with right-to-left letters is right-to-left
// text, read from its right end with its left-to-right words and numbers in their own order; in
// any other, only its right-to-left parts turn. Text drawn from the right comes in reading order
// already and stays.
void putInReadingOrder(LTextPage* text)
{
    auto& chars = text->chars;
    size_t from = 0;
    while (from < chars.size()) {
        if (chars[from].glyph < 0) {
            ++from;
            continue;
        }
        const size_t to = stretchEnd(text, from);
        int first = 0;
        int last = 0;
        for (size_t k = from; k < to; ++k) {
            if (const int direction = strongDirection(chars[k].unicode)) {
                first = first ? first : direction;
                last = direction;
            }
        }
        if (first < 0 && last < 0) {
            if (drawnFromTheLeft(text, from, to))
                readFromTheRight(chars, from, to);
        } else if (first > 0 || last > 0) {
            readRightToLeftParts(text, from, to);
        }
        from = to;
    }
}

// The text of a page that has a model: the glyphs it now draws, edits included.
LTextPage* modelText(fz_context* ctx, LPage* page, PageModel* model)
{
    auto* text = new LTextPage;
    text->page = page;
    text->cut = model->overBudget;
    text->stopped = model->stopped;
    Layer::currentGlyphs(ctx, page, model, &text->glyphs, &text->unicode);
    makeChars(text);
    putInReadingOrder(text);
    return text;
}

// The text of a page without a model, from a scan of its content.
LTextPage* scannedText(fz_context* ctx, LPage* page)
{
    PageModel* scan = Layer::scanText(ctx, page);
    auto* text = new LTextPage;
    text->page = page;
    text->scanned = true;
    text->cut = scan->overBudget;
    text->stopped = scan->stopped;
    std::unordered_map<const LObj*, int> places;
    for (const auto& o : scan->objects) {
        if (o->type == FPDF_PAGEOBJ_TEXT)
            places.emplace(o.get(), static_cast<int>(places.size()));
    }
    text->glyphs.swap(scan->glyphs);
    text->unicode.swap(scan->unicode);
    text->objectPlaces.reserve(text->glyphs.size());
    for (Glyph& g : text->glyphs) {
        const auto place = places.find(g.obj);
        text->objectPlaces.push_back(place == places.end() ? -1 : place->second);
        g.obj = nullptr;
    }
    Layer::freeModel(ctx, scan);
    page->scannedText.push_back(text);
    makeChars(text);
    putInReadingOrder(text);
    return text;
}

// Gives a scanned text page the objects of its glyphs, building the page's model for them; no
// objects once its page is closed.
void needObjects(LTextPage* text)
{
    if (!text->scanned || !text->page)
        return;
    if (fz_context* ctx = Layer::ctx())
        Layer::model(ctx, text->page); // hands the objects over (bindTextPages)
}

const TextChar* charAt(FPDF_TEXTPAGE text, int index)
{
    if (!text || index < 0 || static_cast<size_t>(index) >= text->chars.size())
        return nullptr;
    return &text->chars[static_cast<size_t>(index)];
}

const Glyph* glyphOf(FPDF_TEXTPAGE text, const TextChar* c)
{
    return c && c->glyph >= 0 ? &text->glyphs[static_cast<size_t>(c->glyph)] : nullptr;
}

} // namespace

extern "C" {

FPDF_EXPORT FPDF_TEXTPAGE FPDF_CALLCONV FPDFText_LoadPage(FPDF_PAGE page)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page)
        return nullptr;
    // With a model, its objects as they are now (edits not yet written included).
    if (page->model)
        return modelText(ctx, page, page->model);
    return scannedText(ctx, page);
}

FPDF_EXPORT void FPDF_CALLCONV FPDFText_ClosePage(FPDF_TEXTPAGE text_page)
{
    if (text_page && text_page->scanned && text_page->page)
        std::erase(text_page->page->scannedText, text_page);
    delete text_page;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_IsCut(FPDF_TEXTPAGE text_page)
{
    return text_page && text_page->cut;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_IsStopped(FPDF_TEXTPAGE text_page)
{
    return text_page && text_page->stopped;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFText_CountChars(FPDF_TEXTPAGE text_page)
{
    return text_page ? static_cast<int>(text_page->chars.size()) : -1;
}

FPDF_EXPORT unsigned int FPDF_CALLCONV FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index)
{
    const TextChar* c = charAt(text_page, index);
    return c ? static_cast<unsigned int>(c->unicode) : 0;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFText_IsGenerated(FPDF_TEXTPAGE text_page, int index)
{
    const TextChar* c = charAt(text_page, index);
    return c ? (c->glyph < 0 ? 1 : 0) : -1;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetCharBox(FPDF_TEXTPAGE text_page, int index, double* left,
                                                       double* right, double* bottom, double* top)
{
    const TextChar* c = charAt(text_page, index);
    if (!c || !left || !right || !bottom || !top)
        return false;
    const Glyph* g = glyphOf(text_page, c);
    const fz_rect box = g ? g->tight : fz_make_rect(c->at.x, c->at.y, c->at.x, c->at.y);
    *left = box.x0;
    *right = box.x1;
    *bottom = box.y0;
    *top = box.y1;
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index,
                                                            FS_RECTF* rect)
{
    const Glyph* g = glyphOf(text_page, charAt(text_page, index));
    if (!g || !rect)
        return false;
    rect->left = g->loose.x0;
    rect->right = g->loose.x1;
    rect->bottom = g->loose.y0;
    rect->top = g->loose.y1;
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetLooseCharQuad(FPDF_TEXTPAGE text_page, int index,
                                                             FS_QUADPOINTSF* quad)
{
    const Glyph* g = glyphOf(text_page, charAt(text_page, index));
    if (!g || !quad)
        return false;
    const fz_point* c = g->looseCorners;
    *quad = FS_QUADPOINTSF{c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y};
    return true;
}

FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFText_GetTextObject(FPDF_TEXTPAGE text_page, int index)
{
    if (text_page)
        needObjects(text_page);
    const Glyph* g = glyphOf(text_page, charAt(text_page, index));
    return g ? g->obj : nullptr;
}

FPDF_EXPORT FPDF_SCHHANDLE FPDF_CALLCONV FPDFText_FindStart(FPDF_TEXTPAGE text_page, FPDF_WIDESTRING findwhat,
                                                           unsigned long flags, int start_index)
{
    if (!text_page || !findwhat)
        return nullptr;
    auto* search = new LSearch;
    search->text = text_page;
    search->matchCase = flags & FPDF_MATCHCASE;
    search->wholeWord = flags & FPDF_MATCHWHOLEWORD;
    search->next = std::max(0, start_index);
    for (const unsigned short* p = findwhat; *p; ++p) {
        int c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        search->query.push_back(search->fold(c));
    }
    // Surrounding white space would only make matches fail at the page's edges.
    while (!search->query.empty() && isSpace(search->query.back()))
        search->query.pop_back();
    auto first = std::find_if(search->query.begin(), search->query.end(), [](int c) { return !isSpace(c); });
    search->query.erase(search->query.begin(), first);
    return search;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_FindNext(FPDF_SCHHANDLE handle)
{
    if (!handle || handle->query.empty())
        return false;
    const int n = static_cast<int>(handle->text->chars.size());
    for (int i = handle->next; i < n; ++i) {
        const int end = handle->matchAt(i);
        if (end < 0 || (handle->wholeWord && !handle->wordBounded(i, end)))
            continue;
        handle->index = i;
        handle->count = end - i;
        handle->next = end;
        return true;
    }
    handle->next = n;
    return false;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle)
{
    return handle ? handle->index : -1;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFText_GetSchCount(FPDF_SCHHANDLE handle)
{
    return handle ? handle->count : 0;
}

FPDF_EXPORT void FPDF_CALLCONV FPDFText_FindClose(FPDF_SCHHANDLE handle)
{
    delete handle;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count)
{
    if (!text_page)
        return 0;
    text_page->rects.clear();
    const int n = static_cast<int>(text_page->chars.size());
    if (start_index < 0 || start_index >= n)
        return 0;
    const int end = count < 0 ? n : static_cast<int>(std::min<long long>(n, static_cast<long long>(start_index) + count));
    int line = -1;
    for (int i = start_index; i < end; ++i) {
        const TextChar& c = text_page->chars[static_cast<size_t>(i)];
        const Glyph* g = glyphOf(text_page, &c);
        if (!g)
            continue;
        if (c.line != line || text_page->rects.empty()) {
            text_page->rects.push_back(g->loose);
            line = c.line;
        } else {
            text_page->rects.back() = fz_union_rect(text_page->rects.back(), g->loose);
        }
    }
    return static_cast<int>(text_page->rects.size());
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left,
                                                    double* top, double* right, double* bottom)
{
    if (!text_page || rect_index < 0 || static_cast<size_t>(rect_index) >= text_page->rects.size() || !left
        || !top || !right || !bottom)
        return false;
    const fz_rect& r = text_page->rects[static_cast<size_t>(rect_index)];
    *left = r.x0;
    *top = r.y1;
    *right = r.x1;
    *bottom = r.y0;
    return true;
}

} // extern "C"

extern "C" {

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFTextObj_GetText(FPDF_PAGEOBJECT text_object, FPDF_TEXTPAGE text_page,
                                                           FPDF_WCHAR* buffer, unsigned long length)
{
    if (!text_object || !text_page || text_object->type != FPDF_PAGEOBJ_TEXT)
        return 0;
    needObjects(text_page);
    // The object's characters, and the spaces generated between two of them.
    std::u16string out;
    const auto& chars = text_page->chars;
    if (!text_page->spansMade) {
        for (size_t i = 0; i < chars.size(); ++i) {
            if (const Glyph* g = glyphOf(text_page, &chars[i])) {
                auto [it, added] = text_page->spans.try_emplace(g->obj, i, i);
                if (!added)
                    it->second.second = i;
            }
        }
        text_page->spansMade = true;
    }
    const auto span = text_page->spans.find(text_object);
    if (span == text_page->spans.end())
        return Layer::putUtf16(out, buffer, length);
    int last = -1; // the last character of the object taken
    for (size_t i = span->second.first; i <= span->second.second; ++i) {
        const Glyph* g = glyphOf(text_page, &chars[i]);
        if (!g || g->obj != text_object)
            continue;
        if (last >= 0) {
            for (size_t k = static_cast<size_t>(last) + 1; k < i; ++k) {
                if (chars[k].glyph < 0 && chars[k].unicode == ' ')
                    out.push_back(u' ');
            }
        }
        const int c = chars[i].unicode;
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        last = static_cast<int>(i);
    }
    return Layer::putUtf16(out, buffer, length);
}

} // extern "C"

namespace Layer {

void bindTextPages(fz_context*, LPage* page)
{
    if (page->scannedText.empty() || !page->model)
        return;
    // The scan made the same text objects as the model, in the same order.
    std::vector<LObj*> texts;
    for (const auto& o : page->model->objects) {
        if (o->type == FPDF_PAGEOBJ_TEXT)
            texts.push_back(o.get());
    }
    for (LTextPage* text : page->scannedText) {
        for (size_t i = 0; i < text->glyphs.size(); ++i) {
            const int place = text->objectPlaces[i];
            text->glyphs[i].obj = place >= 0 && static_cast<size_t>(place) < texts.size()
                                      ? texts[static_cast<size_t>(place)]
                                      : nullptr;
        }
        text->objectPlaces = {};
        text->scanned = false;
    }
    page->scannedText.clear();
}

void forgetTextPages(LPage* page)
{
    for (LTextPage* text : page->scannedText)
        text->page = nullptr;
    page->scannedText.clear();
}

} // namespace Layer
