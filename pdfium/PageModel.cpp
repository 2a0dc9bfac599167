// Builds the page model from the content stream with our own content processor: MuPDF parses
// the operators and loads fonts, images and shadings; we keep the state that decides where
// things land (graphics and text state) and record one object per painting operator.
//
// The callbacks below run inside MuPDF's interpreter, which may longjmp through them: their
// locals are plain values, and everything with a destructor lives in the heap-allocated Builder.

#include "PageModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>

namespace {

constexpr int kMaxFormDepth = 16;
// Bounds on one page's model, which are also bounds on its memory: a path object with its points
// takes over a kilobyte, so a page of millions of tiny paths would take gigabytes. Objects beyond
// them (forms drawn many times over included) are left out; such a page cannot be rewritten.
constexpr size_t kMaxObjects = 500'000;
constexpr size_t kMaxGlyphs = 2'000'000;   // as many characters as a page's text holds

struct GState {
    fz_matrix ctm = fz_identity;
    float lineWidth = 1;
    float charSpace = 0;
    float wordSpace = 0;
    float scale = 1;    // Tz / 100
    float leading = 0;
    float rise = 0;
    LFont* font = nullptr;
    float size = 0;
    int render = 0;
    fz_colorspace* fillSpace = nullptr;  // borrowed from Builder::spaces; null = DeviceGray
    float fill[3] = {0, 0, 0};
    float fillAlpha = 1;
    bool fillPattern = false;
    pdf_pattern* tiling = nullptr;       // the tiling pattern filling, kept by Builder::patterns
};

// The state of one content stream being read (the page's, or a form's inside it).
struct Stream {
    LObj* form = nullptr;             // the form object whose content this is; null for the page
    pdf_obj* resources = nullptr;
    fz_matrix base = fz_identity;     // page space of the form's own space
    size_t gstateBase = 0;            // a Q never pops below this
    int ops = 0;                      // painting operators seen so far
    pdf_obj* contents = nullptr;      // the content read (the page's /Contents or the form)
    // The inline images of the content as written (filters and data), read on the first BI.
    ContentScan* inlines = nullptr;
    size_t nextInline = 0;
};

struct Builder {
    pdf_document* doc = nullptr;
    PageModel* model = nullptr;
    fz_rect pageBox{};
    std::vector<GState> gstates{GState{}};
    std::vector<Stream> streams;
    std::vector<LMark> marks;
    std::vector<fz_colorspace*> spaces;  // kept, dropped with the builder
    // Each font's own space in ems (spaceOf), as first read.
    std::vector<std::pair<const pdf_font_desc*, float>> fontSpaces;
    // Glyph boxes in glyph space read from outlines, for fonts MuPDF boxes only as a whole.
    std::map<std::pair<const fz_font*, int>, fz_rect> outlineBoxes;
    fz_path* path = nullptr;          // the path under construction
    std::vector<LSegment> segments;   // the same path as PDFium lists its points
    fz_point current{};               // the current point and the start of its subpath
    fz_point subpathStart{};
    fz_matrix tm = fz_identity;
    fz_matrix tlm = fz_identity;
    // A scan for the text alone: text and form objects are made as in the model, paths are only
    // counted, images and shadings not even read.
    bool textOnly = false;
    bool pathOpen = false;            // textOnly: a path is under construction
    size_t skipped = 0;               // textOnly: paths and inline images the model would have made
    // The outermost marked-content section with an /ActualText open now: its text, the depth of
    // `marks` with it open, and its first glyph. The glyphs it draws read as that text.
    std::vector<int> actualText;
    size_t actualDepth = 0;           // 0: none open
    size_t actualFirst = 0;
    std::vector<pdf_pattern*> patterns;   // kept, dropped with the builder
    fz_rect pathBox = fz_empty_rect;      // textOnly: the path under construction, page space
    int patternDepth = 0;                 // cells read inside cells up to here
    // Whether each pattern cell (by its content) shows text, once read; copies of cells read so far.
    std::vector<std::pair<pdf_obj*, bool>> cellsWithText;
    int cellCopies = 0;
};

struct Processor {
    pdf_processor super;
    Builder* builder;
};

Builder* builderOf(pdf_processor* proc)
{
    return reinterpret_cast<Processor*>(proc)->builder;
}

GState& gs(Builder* b)
{
    return b->gstates.back();
}

bool overBudget(Builder* b)
{
    const bool over =
        b->model->objects.size() + b->skipped >= kMaxObjects || b->model->glyphs.size() >= kMaxGlyphs;
    if (over)
        b->model->overBudget = true;
    return over;
}

// Ends the reading once the page is over budget: what follows would make nothing, and a page of
// millions of operators would still be read to its end.
void stopWhenOverBudget(fz_context* ctx, Builder* b)
{
    if (overBudget(b))
        fz_throw(ctx, FZ_ERROR_ABORT, "the page has more objects than are read");
    Layer::checkRun(ctx);
}

LObj* newObject(Builder* b, int type)
{
    Stream& stream = b->streams.back();
    b->model->objects.push_back(std::make_unique<LObj>());
    LObj* o = b->model->objects.back().get();
    o->type = type;
    o->parent = stream.form;
    o->ctm = o->drawnCtm = gs(b).ctm;
    o->inModel = true;
    o->op = stream.ops++;
    o->marks = b->marks;
    const GState& g = gs(b);
    std::copy(g.fill, g.fill + 3, o->fill);
    o->fillAlpha = g.fillAlpha;
    o->fillPattern = g.fillPattern;
    if (stream.form) {
        stream.form->children.push_back(o);
    } else {
        b->model->top.push_back(o);
        b->model->drawn.push_back(o);
    }
    return o;
}

void setBounds(Builder* b, LObj* o, fz_rect bounds)
{
    o->bounds = bounds;
    // Nested objects also report their box in the form's space. Boxes are transformed as boxes,
    // which is exact for the usual unrotated forms.
    const Stream& stream = b->streams.back();
    o->localBounds = stream.form ? fz_transform_rect(bounds, fz_invert_matrix(stream.base)) : bounds;
}

fz_rect unite(fz_rect a, fz_rect b)
{
    if (fz_is_empty_rect(a))
        return b;
    if (fz_is_empty_rect(b))
        return a;
    return fz_union_rect(a, b);
}

} // namespace

namespace Layer {
// The text of a pattern cell's content drawn at `ctm` (cell space to page space).
PageModel* scanCell(fz_context* ctx, pdf_document* doc, fz_rect box, pdf_obj* resources, pdf_obj* contents,
                    fz_matrix ctm, int patternDepth);
namespace {
void takeGlyph(const PageModel* from, const Glyph& g, LObj* obj, std::vector<Glyph>* glyphs, std::vector<int>* unicode);
} // namespace
} // namespace Layer

namespace {

// ---- Tiling patterns ----------------------------------------------------------------------------

constexpr int kMostCellCopies = 64;   // copies of cells read for one page
constexpr int kMostCellPlaces = 4096; // places of copies looked at for one fill
constexpr int kMostCellDepth = 2;     // cells inside cells

// Whether the cell of `pattern` shows any text; each cell is read once for this (a drawing hatched
// in a thousand places reads its pattern once).
bool cellShowsText(fz_context* ctx, Builder* b, pdf_pattern* pattern)
{
    for (const auto& [contents, shows] : b->cellsWithText) {
        if (contents == pattern->contents)
            return shows;
    }
    PageModel* alone = Layer::scanCell(ctx, b->doc, b->pageBox, pattern->resources, pattern->contents, fz_identity,
                                       b->patternDepth + 1);
    const bool shows = !alone->glyphs.empty();
    Layer::freeModel(ctx, alone);
    b->cellsWithText.emplace_back(pattern->contents, shows);
    return shows;
}

// The text of a tiling pattern's cell where a fill over `area` (page space) shows it: the glyphs
// of each copy whose box lies in the area join the page's glyphs without an object, as text tools
// read them there. Not part of the page's objects: the cell belongs to the pattern.
void readCellText(fz_context* ctx, Builder* b, pdf_pattern* pattern, fz_rect area)
{
    area = fz_intersect_rect(area, b->pageBox);
    if (b->patternDepth >= kMostCellDepth || fz_is_empty_rect(area) || fz_is_infinite_rect(area) || !pattern->contents
        || pattern->xstep == 0 || pattern->ystep == 0 || fz_is_empty_rect(pattern->bbox)
        || b->cellCopies >= kMostCellCopies || !cellShowsText(ctx, b, pattern))
        return;
    const fz_matrix toPage = fz_concat(pattern->matrix, b->streams.back().base);
    const fz_rect r = fz_transform_rect(area, fz_invert_matrix(toPage));
    const float xstep = std::fabs(pattern->xstep), ystep = std::fabs(pattern->ystep);
    const fz_rect& cell = pattern->bbox;
    const double x0 = std::floor((r.x0 - cell.x1) / xstep), x1 = std::ceil((r.x1 - cell.x0) / xstep);
    const double y0 = std::floor((r.y0 - cell.y1) / ystep), y1 = std::ceil((r.y1 - cell.y0) / ystep);
    // Whole numbers of steps only, so that each one moves on (NaN fails too).
    if (!(std::fabs(x0) < 1e9 && std::fabs(x1) < 1e9 && std::fabs(y0) < 1e9 && std::fabs(y1) < 1e9))
        return;
    int places = 0;
    for (double y = y0; y <= y1 && b->cellCopies < kMostCellCopies && places < kMostCellPlaces; ++y) {
        for (double x = x0; x <= x1 && b->cellCopies < kMostCellCopies && ++places <= kMostCellPlaces; ++x) {
            const fz_matrix at = fz_concat(fz_translate(float(x * xstep), float(y * ystep)), toPage);
            if (fz_is_empty_rect(fz_intersect_rect(fz_transform_rect(cell, at), area)))
                continue;
            ++b->cellCopies;
            PageModel* alone = Layer::scanCell(ctx, b->doc, b->pageBox, pattern->resources, pattern->contents, at,
                                               b->patternDepth + 1);
            std::vector<Glyph>& glyphs = b->model->glyphs;
            for (const Glyph& g : alone->glyphs) {
                if (glyphs.size() >= kMaxGlyphs) {
                    b->model->overBudget = true;
                    break;
                }
                const fz_point centre = fz_make_point((g.loose.x0 + g.loose.x1) / 2, (g.loose.y0 + g.loose.y1) / 2);
                if (!fz_is_point_inside_rect(centre, area) || !fz_is_point_inside_rect(centre, fz_transform_rect(cell, at)))
                    continue;
                Layer::takeGlyph(alone, g, nullptr, &glyphs, &b->model->unicode);
            }
            Layer::freeModel(ctx, alone);
        }
    }
}

// A fill with a tiling pattern over `area`, in page space.
void filledWithPattern(fz_context* ctx, Builder* b, fz_rect area)
{
    if (gs(b).fillPattern && gs(b).tiling)
        readCellText(ctx, b, gs(b).tiling, area);
}

// ---- Paths --------------------------------------------------------------------------------------

fz_path* currentPath(fz_context* ctx, Builder* b)
{
    if (!b->path)
        b->path = fz_new_path(ctx);
    return b->path;
}

void dropPath(fz_context* ctx, Builder* b)
{
    fz_path* path = b->path;
    b->path = nullptr;
    b->pathOpen = false;
    b->segments.clear();
    fz_drop_path(ctx, path);
}

void addSegment(Builder* b, float x, float y, int type)
{
    b->segments.push_back(LSegment{x, y, type, false});
    b->current = fz_make_point(x, y);
    if (type == FPDF_SEGMENT_MOVETO)
        b->subpathStart = b->current;
}

// textOnly: a point of the path under construction.
void pathPoint(Builder* b, float x, float y)
{
    const fz_point at = fz_transform_point_xy(x, y, gs(b).ctm);
    b->pathBox = b->pathOpen ? fz_include_point_in_rect(b->pathBox, at) : fz_make_rect(at.x, at.y, at.x, at.y);
    b->pathOpen = true;
}

void closeSegment(Builder* b)
{
    if (!b->segments.empty())
        b->segments.back().close = true;
    b->current = b->subpathStart;
}

void paint(fz_context* ctx, pdf_processor* proc, bool close, int fillMode, bool stroke)
{
    Builder* b = builderOf(proc);
    stopWhenOverBudget(ctx, b);
    if (b->textOnly) {
        // Counted where the model makes an object, so that both stop at the same budget.
        if (b->pathOpen && !overBudget(b) && (fillMode || stroke)) {
            ++b->skipped;
            ++b->streams.back().ops;
        }
        if (b->pathOpen && fillMode)
            filledWithPattern(ctx, b, b->pathBox);
        b->pathOpen = false;
        b->pathBox = fz_empty_rect;
        return;
    }
    if (!b->path || overBudget(b)) {
        dropPath(ctx, b);
        return;
    }
    if (close) {
        fz_closepath(ctx, b->path);
        closeSegment(b);
    }
    if (!fillMode && !stroke) { // `n`: a clip or nothing, no object
        dropPath(ctx, b);
        return;
    }
    LObj* o = newObject(b, FPDF_PAGEOBJ_PATH);
    o->path = b->path; // ownership moves to the object
    b->path = nullptr;
    o->segments.swap(b->segments);
    b->segments.clear();
    o->fillMode = fillMode;
    o->stroke = stroke;
    // MuPDF's stroked bound allows for the longest miter everywhere; PDFium-like boxes grow by
    // half the line width, which is exact for straight and right-angled outlines.
    fz_rect box = fz_bound_path(ctx, o->path, nullptr, o->ctm);
    if (fillMode)
        filledWithPattern(ctx, b, box);
    if (stroke) {
        const float half = std::fabs(gs(b).lineWidth) / 2 * fz_matrix_expansion(o->ctm);
        box = fz_make_rect(box.x0 - half, box.y0 - half, box.x1 + half, box.y1 + half);
    }
    setBounds(b, o, box);
}

// ---- Colours -------------------------------------------------------------------------------------

void setFill(fz_context* ctx, Builder* b, fz_colorspace* space, const float* values)
{
    GState& g = gs(b);
    g.fillPattern = false;
    if (!space || fz_colorspace_n(ctx, space) < 1) {
        g.fill[0] = g.fill[1] = g.fill[2] = values[0];
        return;
    }
    float rgb[FZ_MAX_COLORS] = {};
    fz_convert_color(ctx, space, values, fz_device_rgb(ctx), rgb, nullptr, fz_default_color_params);
    for (int i = 0; i < 3; ++i)
        g.fill[i] = std::clamp(rgb[i], 0.0f, 1.0f);
}

void setFillSpace(fz_context* ctx, Builder* b, fz_colorspace* space)
{
    GState& g = gs(b);
    if (!space) { // a pattern space
        g.fillSpace = nullptr;
        g.fillPattern = true;
        return;
    }
    b->spaces.push_back(fz_keep_colorspace(ctx, space));
    g.fillSpace = space;
    // Each space starts at its initial colour: black, and index 0 for an indexed one.
    float initial[FZ_MAX_COLORS] = {};
    if (fz_colorspace_type(ctx, space) == FZ_COLORSPACE_CMYK)
        initial[3] = 1;
    setFill(ctx, b, space, initial);
}

// ---- Text ---------------------------------------------------------------------------------------

// The most bytes of a ToUnicode map read for its long entries, the most codes they give, and the
// most characters one code reads as (the text buffers of a glyph hold 256).
constexpr size_t kMostMapBytes = size_t(4) << 20;
constexpr size_t kMostLongCodes = 65536;
constexpr size_t kMostGlyphText = 256;

// One token of a CMap: a string's bytes, an array's bracket, or a keyword (operators, numbers and
// names alike; dictionaries are read past).
struct MapToken {
    enum Kind { End, String, Open, Close, Word } kind = End;
    std::string text;
};

bool isMapSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isMapDelimiter(char c)
{
    return isMapSpace(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}'
        || c == '/' || c == '%';
}

int hexValue(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (!std::isxdigit(u))
        return -1;
    return std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10;
}

MapToken nextMapToken(const char*& p, const char* end)
{
    MapToken t;
    while (p < end) {
        if (isMapSpace(*p)) {
            ++p;
        } else if (*p == '%') {
            while (p < end && *p != '\n' && *p != '\r')
                ++p;
        } else {
            break;
        }
    }
    if (p >= end)
        return t;
    const char c = *p++;
    if (c == '[' || c == ']') {
        t.kind = c == '[' ? MapToken::Open : MapToken::Close;
    } else if (c == '<' && p < end && *p == '<') {
        ++p;
        t.kind = MapToken::Word;
    } else if (c == '<') {
        t.kind = MapToken::String;
        int high = -1;
        for (; p < end && *p != '>'; ++p) {
            const int v = hexValue(*p);
            if (v < 0)
                continue;
            if (high < 0) {
                high = v;
            } else {
                t.text += char(high << 4 | v);
                high = -1;
            }
        }
        if (high >= 0)
            t.text += char(high << 4);
        if (p < end)
            ++p;
    } else if (c == '(') {
        t.kind = MapToken::String;
        int depth = 1;
        while (p < end) {
            char d = *p++;
            if (d == '\\' && p < end) {
                d = *p++;
                switch (d) {
                case 'n': t.text += '\n'; break;
                case 'r': t.text += '\r'; break;
                case 't': t.text += '\t'; break;
                case 'b': t.text += '\b'; break;
                case 'f': t.text += '\f'; break;
                default:
                    if (d >= '0' && d <= '7') {
                        int v = d - '0';
                        for (int k = 0; k < 2 && p < end && *p >= '0' && *p <= '7'; ++k)
                            v = v * 8 + (*p++ - '0');
                        t.text += char(v & 0xff);
                    } else if (d != '\n' && d != '\r') {
                        t.text += d;
                    }
                }
                continue;
            }
            if (d == '(')
                ++depth;
            if (d == ')' && --depth == 0)
                break;
            t.text += d;
        }
    } else {
        t.kind = MapToken::Word;
        const char* start = p - 1;
        while (p < end && !isMapDelimiter(*p))
            ++p;
        t.text.assign(start, size_t(p - start));
    }
    return t;
}

unsigned codeOf(const std::string& bytes)
{
    unsigned code = 0;
    for (size_t i = 0; i < bytes.size() && i < 4; ++i)
        code = code << 8 | static_cast<unsigned char>(bytes[i]);
    return code;
}

// The characters of UTF-16BE units, pairs of surrogates joined.
std::vector<int> unitsToText(const std::vector<unsigned>& units)
{
    std::vector<int> text;
    for (size_t i = 0; i < units.size() && text.size() < kMostGlyphText; ++i) {
        const unsigned u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            text.push_back(int(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        } else {
            text.push_back(int(u));
        }
    }
    return text;
}

std::vector<unsigned> unitsOf(const std::string& bytes)
{
    std::vector<unsigned> units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(unsigned(static_cast<unsigned char>(bytes[i])) << 8 | static_cast<unsigned char>(bytes[i + 1]));
    return units;
}

// The entries of a ToUnicode map (`bfchar` pairs, `bfrange` triples with a string or an array)
// that give more UTF-16 units than MuPDF keeps for one code. Plain code: nothing here throws a
// MuPDF error.
void readLongEntries(const char* p, const char* end, std::map<unsigned, std::vector<int>>& entries)
{
    enum { None, Chars, Ranges } mode = None;
    std::vector<std::string> args;
    auto add = [&](unsigned code, const std::vector<unsigned>& units) {
        if (units.size() > PDF_MRANGE_CAP && entries.size() < kMostLongCodes)
            entries[code] = unitsToText(units);
    };
    while (entries.size() < kMostLongCodes) {
        MapToken t = nextMapToken(p, end);
        if (t.kind == MapToken::End)
            return;
        if (t.kind == MapToken::Word) {
            if (t.text == "beginbfchar")
                mode = Chars;
            else if (t.text == "beginbfrange")
                mode = Ranges;
            else if (t.text.rfind("end", 0) == 0)
                mode = None;
            args.clear();
            continue;
        }
        if (mode == None)
            continue;
        if (t.kind == MapToken::Open) {
            // A range's array: one string for each code from its low end.
            if (mode != Ranges || args.size() != 2) {
                args.clear();
                continue;
            }
            unsigned code = codeOf(args[0]);
            const unsigned high = codeOf(args[1]);
            for (MapToken item = nextMapToken(p, end); item.kind == MapToken::String; item = nextMapToken(p, end)) {
                if (code <= high)
                    add(code++, unitsOf(item.text));
            }
            args.clear();
            continue;
        }
        if (t.kind != MapToken::String) {
            args.clear();
            continue;
        }
        args.push_back(std::move(t.text));
        if (mode == Chars && args.size() == 2) {
            add(codeOf(args[0]), unitsOf(args[1]));
            args.clear();
        } else if (mode == Ranges && args.size() == 3) {
            const unsigned low = codeOf(args[0]), high = codeOf(args[1]);
            std::vector<unsigned> units = unitsOf(args[2]);
            // Each code after the first reads with its last unit that much further on.
            if (units.size() > PDF_MRANGE_CAP && high >= low && high - low < kMostLongCodes) {
                for (unsigned code = low; code <= high && entries.size() < kMostLongCodes; ++code) {
                    add(code, units);
                    ++units.back();
                }
            }
            args.clear();
        }
    }
}

// The long entries of the font's ToUnicode map, read from at most kMostMapBytes of it. May not
// throw: a map that cannot be read gives none.
void readLongText(fz_context* ctx, LFont* font)
{
    pdf_obj* map = pdf_dict_get(ctx, font->dict, PDF_NAME(ToUnicode));
    if (!pdf_is_stream(ctx, map))
        return;
    fz_stream* stream = nullptr;
    fz_buffer* bytes = nullptr;
    fz_var(stream);
    fz_var(bytes);
    fz_try(ctx)
    {
        bytes = fz_new_buffer(ctx, 4096);
        stream = pdf_open_stream(ctx, map);
        unsigned char chunk[4096];
        size_t n = 0;
        while (fz_buffer_storage(ctx, bytes, nullptr) < kMostMapBytes
               && (n = fz_read(ctx, stream, chunk, sizeof chunk)) > 0)
            fz_append_data(ctx, bytes, chunk, n);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, bytes);
        bytes = nullptr;
    }
    if (!bytes)
        return;
    unsigned char* data = nullptr;
    const size_t length = fz_buffer_storage(ctx, bytes, &data);
    const char* text = reinterpret_cast<const char*>(data);
    readLongEntries(text, text + length, font->longText);
    fz_drop_buffer(ctx, bytes);
}

LFont* fontFor(fz_context* ctx, Builder* b, const char* name, pdf_font_desc* desc)
{
    if (!desc)
        return nullptr;
    for (const auto& f : b->model->fonts) {
        if (f->desc == desc)
            return f.get();
    }
    b->model->fonts.push_back(std::make_unique<LFont>());
    LFont* font = b->model->fonts.back().get();
    font->desc = pdf_keep_font(ctx, desc);
    pdf_obj* fonts = pdf_dict_get(ctx, b->streams.back().resources, PDF_NAME(Font));
    font->dict = pdf_keep_obj(ctx, pdf_dict_gets(ctx, fonts, name));
    if (desc->to_unicode)
        readLongText(ctx, font);
    return font;
}

bool isBlank(int c)
{
    return c == 0x20 || c == 0xA0 || c == 0x09 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B);
}

// The width of the font's own space in ems: code 32 where it reads as a space; 0 when the font
// has none there (TeX's fonts set words apart by moving, with no space in the font). May throw.
float spaceOf(fz_context* ctx, Builder* b, pdf_font_desc* fd)
{
    for (const auto& [font, width] : b->fontSpaces) {
        if (font == fd)
            return width;
    }
    float width = 0;
    const int cid = fd->wmode == 0 ? pdf_lookup_cmap(fd->encoding, 32) : -1;
    int text[256];
    if (cid >= 0 && Layer::glyphText(fd, 32, cid, text) == 1 && text[0] == ' ')
        width = std::max(pdf_lookup_hmtx(ctx, fd, cid).w * 0.001f, 0.0f);
    b->fontSpaces.emplace_back(fd, width);
    return width;
}

// The box of a glyph's ink. MuPDF keeps boxes of single glyphs only for fonts of a few thousand
// glyphs and gives the whole font's box for the others (the CJK fonts among them, embedded or
// standing in for one that is not), which would reach over the neighbours: those glyphs are boxed
// by their outlines, read once per font and glyph. May throw.
fz_rect tightBox(fz_context* ctx, Builder* b, fz_font* font, int gid, fz_matrix trm)
{
    const fz_rect bound = fz_bound_glyph(ctx, font, gid, trm);
    if (!font->ft_face || font->t3procs || (font->use_glyph_bbox && font->bbox_table)
        || !fz_is_valid_rect(font->bbox))
        return bound;
    const fz_rect whole = fz_transform_rect(font->bbox, trm);
    if (bound.x0 != whole.x0 || bound.y0 != whole.y0 || bound.x1 != whole.x1 || bound.y1 != whole.y1)
        return bound;
    const auto key = std::make_pair(static_cast<const fz_font*>(font), gid);
    auto found = b->outlineBoxes.find(key);
    if (found == b->outlineBoxes.end()) {
        fz_path* path = fz_outline_glyph(ctx, font, gid, fz_identity);
        fz_rect own = fz_empty_rect;
        if (path) {
            fz_try(ctx)
                own = fz_bound_path(ctx, path, nullptr, fz_identity);
            fz_always(ctx)
                fz_drop_path(ctx, path);
            fz_catch(ctx)
                fz_rethrow(ctx);
        }
        found = b->outlineBoxes.emplace(key, own).first;
    }
    return fz_is_empty_rect(found->second) ? fz_empty_rect : fz_transform_rect(found->second, trm);
}

void showGlyph(fz_context* ctx, Builder* b, LObj* o, const LFont* font, unsigned int code, int codeLength)
{
    pdf_font_desc* fd = font->desc;
    const GState& g = gs(b);
    const int mapped = pdf_lookup_cmap(fd->encoding, code);
    const int cid = std::max(mapped, 0);
    fz_matrix tsm = fz_make_matrix(g.size * g.scale, 0, 0, g.size, 0, g.rise);
    float width;
    // Vertical writing: the pen stands at the glyph's vertical origin, (vx, vy) from its
    // horizontal origin (/W2, else /DW2: half its width and 880 units up), and the glyph takes
    // the advance (/W2 or /DW2: 1000 units) from there downwards.
    fz_point verticalOrigin = fz_make_point(0, 0);
    if (fd->wmode == 0) {
        width = pdf_lookup_hmtx(ctx, fd, cid).w * 0.001f;
    } else {
        const pdf_vmtx v = pdf_lookup_vmtx(ctx, fd, cid);
        tsm.e -= v.x * std::fabs(g.size) * 0.001f;
        tsm.f -= v.y * g.size * 0.001f;
        width = v.w * 0.001f;
        verticalOrigin = fz_make_point(v.x * 0.001f, v.y * 0.001f);
    }
    const fz_matrix trm = fz_concat(fz_concat(tsm, b->tm), g.ctm);

    int text[kMostGlyphText];
    int count = 0;
    if (const auto longer = font->longText.find(code); longer != font->longText.end()) {
        for (int c : longer->second)
            text[count++] = c;
    }
    if (count == 0)
        count = Layer::glyphText(fd, code, mapped, text);

    float ascent = fd->ascent * 0.001f;
    float descent = fd->descent * 0.001f;
    if (ascent <= descent) {
        ascent = fz_font_ascender(ctx, fd->font);
        descent = fz_font_descender(ctx, fd->font);
        if (ascent <= descent) {
            ascent = 0.8f;
            descent = -0.2f;
        }
    }

    Glyph glyph;
    glyph.obj = o;
    glyph.unicodeFirst = static_cast<int>(b->model->unicode.size());
    glyph.unicodeCount = count;
    glyph.origin = fz_make_point(trm.e, trm.f);
    // A vertical glyph's box is one em wide, centred under its origin, and reaches down by its
    // advance (in the glyph space of `trm`, whose origin is the horizontal one).
    const fz_point& vo = verticalOrigin;
    const fz_rect own = fd->wmode == 0 ? fz_make_rect(0, descent, width, ascent)
                                       : fz_make_rect(vo.x - 0.5f, vo.y + std::min(width, 0.0f), vo.x + 0.5f,
                                                      vo.y + std::max(width, 0.0f));
    glyph.end = fz_transform_point(fd->wmode == 0 ? fz_make_point(width, 0) : fz_make_point(0, width), trm);
    glyph.loose = fz_transform_rect(own, trm);
    glyph.looseCorners[0] = fz_transform_point(fz_make_point(own.x0, own.y0), trm);
    glyph.looseCorners[1] = fz_transform_point(fz_make_point(own.x1, own.y0), trm);
    glyph.looseCorners[2] = fz_transform_point(fz_make_point(own.x1, own.y1), trm);
    glyph.looseCorners[3] = fz_transform_point(fz_make_point(own.x0, own.y1), trm);
    // The object's turned box is the union of these boxes in its own text space.
    const fz_matrix toText = fz_concat(trm, fz_invert_matrix(fz_concat(o->textMatrix, o->ctm)));
    o->textBox = unite(o->textBox, fz_transform_rect(own, toText));
    glyph.tight = tightBox(ctx, b, fd->font, pdf_font_cid_to_gid(ctx, fd, cid), trm);
    if (fz_is_empty_rect(glyph.tight) || fz_is_infinite_rect(glyph.tight))
        glyph.tight = fz_make_rect(glyph.origin.x, glyph.origin.y, glyph.origin.x, glyph.origin.y);
    glyph.size = std::hypot(trm.c, trm.d);
    glyph.space = spaceOf(ctx, b, fd) * std::hypot(trm.a, trm.b);
    const fz_point along = fd->wmode == 0 ? fz_make_point(trm.a, trm.b) : fz_make_point(-trm.c, -trm.d);
    const float length = std::hypot(along.x, along.y);
    if (length > 0)
        glyph.dir = fz_make_point(along.x / length, along.y / length);
    glyph.blank = count == 0 || isBlank(text[0]);
    // Letter spacing widens the gap to the next glyph without making it a word space.
    const fz_matrix textToPage = fz_concat(b->tm, g.ctm);
    const float tracked = std::max(g.charSpace, 0.0f);
    glyph.tracking = fd->wmode == 0 ? tracked * g.scale * std::hypot(textToPage.a, textToPage.b)
                                    : tracked * std::hypot(textToPage.c, textToPage.d);
    b->model->unicode.insert(b->model->unicode.end(), text, text + count);
    b->model->glyphs.push_back(glyph);

    // Word spacing applies to the single-byte code 32 only.
    const float spacing = g.charSpace + (codeLength == 1 && code == 32 ? g.wordSpace : 0);
    if (fd->wmode == 0)
        b->tm = fz_pre_translate(b->tm, (width * g.size + spacing) * g.scale, 0);
    else
        b->tm = fz_pre_translate(b->tm, 0, width * g.size + spacing);
}

void showString(fz_context* ctx, Builder* b, LObj* o, const char* str, size_t len)
{
    LFont* font = gs(b).font;
    if (!font || !font->desc)
        return;
    pdf_font_desc* fd = font->desc;
    auto* s = reinterpret_cast<unsigned char*>(const_cast<char*>(str));
    unsigned char* end = s + len;
    // A stop ends even one string of millions of letters soon.
    size_t shown = 0;
    while (s < end && b->model->glyphs.size() < kMaxGlyphs) {
        if (++shown % 4096 == 0) {
            Layer::countGlyphs(4096);
            Layer::checkRun(ctx);
        }
        unsigned int code = 0;
        int n = pdf_decode_cmap(fd->encoding, s, end, &code);
        if (n <= 0)
            n = 1;
        s += n;
        showGlyph(ctx, b, o, font, code, n);
    }
    Layer::countGlyphs(shown % 4096);
    // A string cut at the bound leaves the page's text part read, also when nothing follows it.
    if (s < end)
        b->model->overBudget = true;
}

LObj* beginText(Builder* b)
{
    if (overBudget(b))
        return nullptr;
    LObj* o = newObject(b, FPDF_PAGEOBJ_TEXT);
    const GState& g = gs(b);
    o->font = g.font;
    o->fontSize = g.size;
    o->renderMode = o->readRenderMode = g.render;
    o->textMatrix = o->drawnTm = b->tm;
    o->textBox = fz_empty_rect;
    o->hscale = g.scale;
    o->vertical = g.font && g.font->desc && g.font->desc->wmode;
    o->glyphFirst = static_cast<int>(b->model->glyphs.size());
    return o;
}

void endText(Builder* b, LObj* o)
{
    if (!o)
        return;
    o->glyphCount = static_cast<int>(b->model->glyphs.size()) - o->glyphFirst;
    o->advance = fz_transform_point(fz_make_point(b->tm.e, b->tm.f), fz_invert_matrix(o->textMatrix));
    o->tlmAfter = b->tlm;
    fz_rect box = fz_empty_rect;
    for (int i = o->glyphFirst; i < o->glyphFirst + o->glyphCount; ++i) {
        const Glyph& g = b->model->glyphs[static_cast<size_t>(i)];
        box = unite(box, unite(g.loose, g.tight));
    }
    setBounds(b, o, box);
}

void nextLine(Builder* b)
{
    b->tlm = fz_pre_translate(b->tlm, 0, -gs(b).leading);
    b->tm = b->tlm;
}

void showText(fz_context* ctx, pdf_processor* proc, const char* str, size_t len)
{
    Builder* b = builderOf(proc);
    stopWhenOverBudget(ctx, b);
    // An empty string shows nothing and makes no object.
    LObj* o = len ? beginText(b) : nullptr;
    if (!o)
        return;
    fz_try(ctx)
    {
        showString(ctx, b, o, str, len);
    }
    fz_always(ctx)
    {
        endText(b, o);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// ---- Replacement text ---------------------------------------------------------------------------

void beginActualText(Builder* b, const char* utf8)
{
    b->actualText.clear();
    for (const char* p = utf8; *p;) {
        int rune = 0;
        p += fz_chartorune(&rune, p);
        b->actualText.push_back(rune);
    }
    b->actualDepth = b->marks.size();
    b->actualFirst = b->model->glyphs.size();
}

// The section's glyphs take its text in their order, spread over them from the first glyph to the
// last, so that the text has the place the glyphs have: text tools read the replacement text,
// not what the glyphs spell (often nothing, or a picture's letters).
void endActualText(Builder* b)
{
    b->actualDepth = 0;
    std::vector<Glyph>& glyphs = b->model->glyphs;
    const size_t n = glyphs.size() > b->actualFirst ? glyphs.size() - b->actualFirst : 0;
    const size_t m = b->actualText.size();
    if (n == 0)
        return;
    std::vector<int>& unicode = b->model->unicode;
    size_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        Glyph& g = glyphs[b->actualFirst + i];
        g.unicodeFirst = static_cast<int>(unicode.size());
        // Character k goes to glyph round(k (n - 1) / (m - 1)): the first to the first glyph, the
        // last to the last one, each glyph at least one when there are enough.
        while (next < m && (m == 1 ? 0 : (next * (n - 1) * 2 + (m - 1)) / ((m - 1) * 2)) == i)
            unicode.push_back(b->actualText[next++]);
        g.unicodeCount = static_cast<int>(unicode.size()) - g.unicodeFirst;
        g.blank = g.unicodeCount == 0 || isBlank(unicode[static_cast<size_t>(g.unicodeFirst)]);
    }
}

// ---- Images, shadings and forms -----------------------------------------------------------------

void addImage(fz_context* ctx, Builder* b, fz_image* image, pdf_obj* xobject)
{
    if (overBudget(b))
        return;
    LObj* o = newObject(b, FPDF_PAGEOBJ_IMAGE);
    o->image = fz_keep_image(ctx, image);
    o->xobject = pdf_keep_obj(ctx, xobject);
    setBounds(b, o, fz_transform_rect(fz_unit_rect, o->ctm));
}

bool drawsItself(fz_context* ctx, Builder* b, pdf_obj* form)
{
    const int num = pdf_to_num(ctx, form);
    for (const Stream& s : b->streams) {
        if (s.form && s.form->xobject && num && pdf_to_num(ctx, s.form->xobject) == num)
            return true;
    }
    return false;
}

void doForm(fz_context* ctx, pdf_processor* proc, const char*, pdf_obj* form, pdf_obj*)
{
    Builder* b = builderOf(proc);
    if (overBudget(b))
        return;
    LObj* o = newObject(b, FPDF_PAGEOBJ_FORM);
    if (b->streams.size() > kMaxFormDepth || drawsItself(ctx, b, form)) {
        o->xobject = pdf_keep_obj(ctx, form);
        setBounds(b, o, fz_empty_rect);
        return;
    }
    pdf_obj* resources = pdf_xobject_resources(ctx, form);
    if (!resources)
        resources = b->streams.back().resources; // old files let forms use the page's resources
    const fz_matrix matrix = pdf_xobject_matrix(ctx, form);
    const fz_rect bbox = pdf_xobject_bbox(ctx, form);
    o->xobject = pdf_keep_obj(ctx, form);

    const size_t depth = b->gstates.size();
    const fz_matrix tm = b->tm;
    const fz_matrix tlm = b->tlm;
    b->gstates.push_back(gs(b));
    gs(b).ctm = fz_concat(matrix, gs(b).ctm);
    o->inner = gs(b).ctm;
    if (!Layer::chargeStream(ctx, form)) {
        // The page's bound is spent: it is read no further.
        b->model->overBudget = true;
        setBounds(b, o, fz_empty_rect);
        fz_throw(ctx, FZ_ERROR_ABORT, "the page's content is read no further");
    }
    b->streams.push_back(Stream{o, resources, gs(b).ctm, b->gstates.size(), 0, form, nullptr, 0});
    fz_try(ctx)
    {
        pdf_process_contents(ctx, proc, b->doc, resources, form, Layer::runCookie());
    }
    fz_always(ctx)
    {
        delete b->streams.back().inlines;
        b->streams.pop_back();
        b->gstates.resize(depth);
        b->tm = tm;
        b->tlm = tlm;
        dropPath(ctx, b);
    }
    fz_catch(ctx)
    {
        // Keep the children read before the error, as the page keeps its objects; a page over
        // budget is read no further.
        if (b->model->overBudget)
            fz_rethrow(ctx);
    }
    fz_rect box = fz_empty_rect;
    for (LObj* child : o->children)
        box = unite(box, child->bounds);
    if (fz_is_empty_rect(box))
        box = fz_transform_rect(bbox, gs(b).ctm);
    setBounds(b, o, box);
}

// ---- The processor --------------------------------------------------------------------------------

pdf_processor* newProcessor(fz_context* ctx, Builder* b)
{
    auto* p = static_cast<Processor*>(pdf_new_processor(ctx, sizeof(Processor)));
    p->builder = b;
    pdf_processor* q = &p->super;
    q->close_processor = [](fz_context*, pdf_processor*) {};
    q->drop_processor = [](fz_context*, pdf_processor*) {};

    q->op_w = [](fz_context*, pdf_processor* p, float w) { gs(builderOf(p)).lineWidth = w; };
    q->op_j = [](fz_context*, pdf_processor*, int) {};
    q->op_J = [](fz_context*, pdf_processor*, int) {};
    q->op_M = [](fz_context*, pdf_processor*, float) {};
    q->op_d = [](fz_context*, pdf_processor*, pdf_obj*, float) {};
    q->op_ri = [](fz_context*, pdf_processor*, const char*) {};
    q->op_i = [](fz_context*, pdf_processor*, float) {};
    q->op_gs_begin = [](fz_context*, pdf_processor*, const char*, pdf_obj*) {};
    q->op_gs_BM = [](fz_context*, pdf_processor*, const char*) {};
    q->op_gs_ca = [](fz_context*, pdf_processor* p, float alpha) { gs(builderOf(p)).fillAlpha = std::clamp(alpha, 0.0f, 1.0f); };
    q->op_gs_CA = [](fz_context*, pdf_processor*, float) {};
    q->op_gs_SMask = [](fz_context*, pdf_processor*, pdf_obj*, pdf_obj*, float*, int) {};
    q->op_gs_end = [](fz_context*, pdf_processor*) {};

    q->op_q = [](fz_context*, pdf_processor* p) {
        Builder* b = builderOf(p);
        b->gstates.push_back(gs(b));
    };
    q->op_Q = [](fz_context*, pdf_processor* p) {
        Builder* b = builderOf(p);
        if (b->gstates.size() > b->streams.back().gstateBase)
            b->gstates.pop_back();
    };
    q->op_cm = [](fz_context*, pdf_processor* p, float a, float b_, float c, float d, float e, float f) {
        Builder* b = builderOf(p);
        gs(b).ctm = fz_concat(fz_make_matrix(a, b_, c, d, e, f), gs(b).ctm);
    };

    q->op_m = [](fz_context* ctx, pdf_processor* p, float x, float y) {
        fz_moveto(ctx, currentPath(ctx, builderOf(p)), x, y);
        addSegment(builderOf(p), x, y, FPDF_SEGMENT_MOVETO);
    };
    q->op_l = [](fz_context* ctx, pdf_processor* p, float x, float y) {
        fz_lineto(ctx, currentPath(ctx, builderOf(p)), x, y);
        addSegment(builderOf(p), x, y, FPDF_SEGMENT_LINETO);
    };
    q->op_c = [](fz_context* ctx, pdf_processor* p, float x1, float y1, float x2, float y2, float x3, float y3) {
        Builder* b = builderOf(p);
        fz_curveto(ctx, currentPath(ctx, b), x1, y1, x2, y2, x3, y3);
        addSegment(b, x1, y1, FPDF_SEGMENT_BEZIERTO);
        addSegment(b, x2, y2, FPDF_SEGMENT_BEZIERTO);
        addSegment(b, x3, y3, FPDF_SEGMENT_BEZIERTO);
    };
    q->op_v = [](fz_context* ctx, pdf_processor* p, float x2, float y2, float x3, float y3) {
        Builder* b = builderOf(p);
        const fz_point from = b->current;
        fz_curvetov(ctx, currentPath(ctx, b), x2, y2, x3, y3);
        addSegment(b, from.x, from.y, FPDF_SEGMENT_BEZIERTO);
        addSegment(b, x2, y2, FPDF_SEGMENT_BEZIERTO);
        addSegment(b, x3, y3, FPDF_SEGMENT_BEZIERTO);
    };
    q->op_y = [](fz_context* ctx, pdf_processor* p, float x1, float y1, float x3, float y3) {
        Builder* b = builderOf(p);
        fz_curvetoy(ctx, currentPath(ctx, b), x1, y1, x3, y3);
        addSegment(b, x1, y1, FPDF_SEGMENT_BEZIERTO);
        addSegment(b, x3, y3, FPDF_SEGMENT_BEZIERTO);
        addSegment(b, x3, y3, FPDF_SEGMENT_BEZIERTO);
    };
    q->op_h = [](fz_context* ctx, pdf_processor* p) {
        if (builderOf(p)->path) {
            fz_closepath(ctx, builderOf(p)->path);
            closeSegment(builderOf(p));
        }
    };
    q->op_re = [](fz_context* ctx, pdf_processor* p, float x, float y, float w, float h) {
        // Written out as a closed four-sided path, as the operator is defined.
        Builder* b = builderOf(p);
        fz_path* path = currentPath(ctx, b);
        fz_moveto(ctx, path, x, y);
        fz_lineto(ctx, path, x + w, y);
        fz_lineto(ctx, path, x + w, y + h);
        fz_lineto(ctx, path, x, y + h);
        fz_closepath(ctx, path);
        addSegment(b, x, y, FPDF_SEGMENT_MOVETO);
        addSegment(b, x + w, y, FPDF_SEGMENT_LINETO);
        addSegment(b, x + w, y + h, FPDF_SEGMENT_LINETO);
        addSegment(b, x, y + h, FPDF_SEGMENT_LINETO);
        addSegment(b, x, y, FPDF_SEGMENT_LINETO);
        closeSegment(b);
    };

    q->op_S = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, false, 0, true); };
    q->op_s = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, true, 0, true); };
    q->op_F = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, false, 2, false); };
    q->op_f = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, false, 2, false); };
    q->op_fstar = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, false, 1, false); };
    q->op_B = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, false, 2, true); };
    q->op_Bstar = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, false, 1, true); };
    q->op_b = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, true, 2, true); };
    q->op_bstar = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, true, 1, true); };
    q->op_n = [](fz_context* ctx, pdf_processor* p) { paint(ctx, p, false, 0, false); };
    q->op_W = [](fz_context*, pdf_processor*) {};
    q->op_Wstar = [](fz_context*, pdf_processor*) {};

    q->op_BT = [](fz_context*, pdf_processor* p) {
        Builder* b = builderOf(p);
        b->tm = b->tlm = fz_identity;
    };
    q->op_ET = [](fz_context*, pdf_processor*) {};
    q->op_Tc = [](fz_context*, pdf_processor* p, float v) { gs(builderOf(p)).charSpace = v; };
    q->op_Tw = [](fz_context*, pdf_processor* p, float v) { gs(builderOf(p)).wordSpace = v; };
    q->op_Tz = [](fz_context*, pdf_processor* p, float v) { gs(builderOf(p)).scale = v / 100; };
    q->op_TL = [](fz_context*, pdf_processor* p, float v) { gs(builderOf(p)).leading = v; };
    q->op_Tf = [](fz_context* ctx, pdf_processor* p, const char* name, pdf_font_desc* font, float size) {
        Builder* b = builderOf(p);
        gs(b).size = size;
        gs(b).font = fontFor(ctx, b, name, font);
    };
    q->op_Tr = [](fz_context*, pdf_processor* p, int v) { gs(builderOf(p)).render = v; };
    q->op_Ts = [](fz_context*, pdf_processor* p, float v) { gs(builderOf(p)).rise = v; };
    q->op_Td = [](fz_context*, pdf_processor* p, float tx, float ty) {
        Builder* b = builderOf(p);
        b->tlm = fz_pre_translate(b->tlm, tx, ty);
        b->tm = b->tlm;
    };
    q->op_TD = [](fz_context*, pdf_processor* p, float tx, float ty) {
        Builder* b = builderOf(p);
        gs(b).leading = -ty;
        b->tlm = fz_pre_translate(b->tlm, tx, ty);
        b->tm = b->tlm;
    };
    q->op_Tm = [](fz_context*, pdf_processor* p, float a, float b_, float c, float d, float e, float f) {
        Builder* b = builderOf(p);
        b->tm = b->tlm = fz_make_matrix(a, b_, c, d, e, f);
    };
    q->op_Tstar = [](fz_context*, pdf_processor* p) { nextLine(builderOf(p)); };

    q->op_TJ = [](fz_context* ctx, pdf_processor* p, pdf_obj* array) {
        Builder* b = builderOf(p);
        stopWhenOverBudget(ctx, b);
        // Only a string makes it a text object; numbers alone just move the text position.
        const bool shows = Layer::showsText(ctx, array);
        LObj* o = shows ? beginText(b) : nullptr;
        fz_try(ctx)
        {
            const int n = pdf_array_len(ctx, array);
            for (int i = 0; i < n; ++i) {
                pdf_obj* item = pdf_array_get(ctx, array, i);
                if (pdf_is_string(ctx, item)) {
                    if (o)
                        showString(ctx, b, o, pdf_to_str_buf(ctx, item), pdf_to_str_len(ctx, item));
                } else if (pdf_is_number(ctx, item)) {
                    const GState& g = gs(b);
                    const float adjust = -pdf_to_real(ctx, item) * 0.001f * g.size;
                    const bool vertical = g.font && g.font->desc && g.font->desc->wmode;
                    b->tm = vertical ? fz_pre_translate(b->tm, 0, adjust) : fz_pre_translate(b->tm, adjust * g.scale, 0);
                }
            }
        }
        fz_always(ctx)
        {
            endText(b, o);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    };
    q->op_Tj = [](fz_context* ctx, pdf_processor* p, char* str, size_t len) { showText(ctx, p, str, len); };
    q->op_squote = [](fz_context* ctx, pdf_processor* p, char* str, size_t len) {
        nextLine(builderOf(p));
        showText(ctx, p, str, len);
    };
    q->op_dquote = [](fz_context* ctx, pdf_processor* p, float aw, float ac, char* str, size_t len) {
        Builder* b = builderOf(p);
        gs(b).wordSpace = aw;
        gs(b).charSpace = ac;
        nextLine(b);
        showText(ctx, p, str, len);
    };

    q->op_d0 = [](fz_context*, pdf_processor*, float, float) {};
    q->op_d1 = [](fz_context*, pdf_processor*, float, float, float, float, float, float) {};
    q->op_CS = [](fz_context*, pdf_processor*, const char*, fz_colorspace*) {};
    q->op_cs = [](fz_context* ctx, pdf_processor* p, const char*, fz_colorspace* space) {
        setFillSpace(ctx, builderOf(p), space);
    };
    q->op_SC_pattern = [](fz_context*, pdf_processor*, const char*, pdf_pattern*, int, float*) {};
    q->op_sc_pattern = [](fz_context* ctx, pdf_processor* p, const char*, pdf_pattern* pattern, int, float*) {
        Builder* b = builderOf(p);
        gs(b).fillPattern = true;
        gs(b).tiling = nullptr;
        if (pattern) {
            b->patterns.push_back(pdf_keep_pattern(ctx, pattern));
            gs(b).tiling = pattern;
        }
    };
    q->op_SC_shade = [](fz_context*, pdf_processor*, const char*, fz_shade*) {};
    q->op_sc_shade = [](fz_context*, pdf_processor* p, const char*, fz_shade*) { gs(builderOf(p)).fillPattern = true; };
    q->op_SC_color = [](fz_context*, pdf_processor*, int, float*) {};
    q->op_sc_color = [](fz_context* ctx, pdf_processor* p, int, float* values) {
        Builder* b = builderOf(p);
        setFill(ctx, b, gs(b).fillSpace, values);
    };
    q->op_G = [](fz_context*, pdf_processor*, float) {};
    q->op_g = [](fz_context* ctx, pdf_processor* p, float v) {
        Builder* b = builderOf(p);
        gs(b).fillSpace = nullptr;
        setFill(ctx, b, nullptr, &v);
    };
    q->op_RG = [](fz_context*, pdf_processor*, float, float, float) {};
    q->op_rg = [](fz_context* ctx, pdf_processor* p, float r, float g, float b_) {
        Builder* b = builderOf(p);
        const float v[3] = {r, g, b_};
        gs(b).fillSpace = fz_device_rgb(ctx);
        setFill(ctx, b, fz_device_rgb(ctx), v);
    };
    q->op_K = [](fz_context*, pdf_processor*, float, float, float, float) {};
    q->op_k = [](fz_context* ctx, pdf_processor* p, float c, float m, float y, float k) {
        Builder* b = builderOf(p);
        const float v[4] = {c, m, y, k};
        gs(b).fillSpace = fz_device_cmyk(ctx);
        setFill(ctx, b, fz_device_cmyk(ctx), v);
    };

    q->op_BI = [](fz_context* ctx, pdf_processor* p, fz_image* image, const char*) {
        Builder* b = builderOf(p);
        const size_t before = b->model->objects.size();
        addImage(ctx, b, image, nullptr);
        // The filters and data as written come from reading the stream's tokens once.
        Stream& stream = b->streams.back();
        if (!stream.inlines) {
            stream.inlines = new ContentScan;
            Layer::scanContent(ctx, b->doc, stream.contents, stream.inlines, true);
        }
        const size_t index = stream.nextInline++;
        if (b->model->objects.size() > before && index < stream.inlines->inlines.size()) {
            LObj* o = b->model->objects.back().get();
            o->inlineFilters = stream.inlines->inlines[index].filters;
            o->inlineData = stream.inlines->inlines[index].data;
        }
    };
    q->op_sh = [](fz_context* ctx, pdf_processor* p, const char*, fz_shade* shade) {
        Builder* b = builderOf(p);
        if (overBudget(b))
            return;
        LObj* o = newObject(b, FPDF_PAGEOBJ_SHADING);
        // A shading without /BBox paints the whole clip area; the page stands in for it.
        fz_rect box = fz_bound_shade(ctx, shade, o->ctm);
        if (fz_is_infinite_rect(box))
            box = b->pageBox;
        setBounds(b, o, fz_intersect_rect(box, b->pageBox));
    };
    q->op_Do_image = [](fz_context* ctx, pdf_processor* p, const char* name, fz_image* image) {
        Builder* b = builderOf(p);
        pdf_obj* xobjects = pdf_dict_get(ctx, b->streams.back().resources, PDF_NAME(XObject));
        addImage(ctx, b, image, pdf_dict_gets(ctx, xobjects, name));
    };
    q->op_Do_form = doForm;

    q->op_MP = [](fz_context*, pdf_processor*, const char*) {};
    q->op_DP = [](fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) {};
    q->op_BMC = [](fz_context*, pdf_processor* p, const char* tag) {
        builderOf(p)->marks.push_back(LMark{tag ? tag : "", -1});
    };
    q->op_BDC = [](fz_context* ctx, pdf_processor* p, const char* tag, pdf_obj*, pdf_obj* properties) {
        Builder* b = builderOf(p);
        pdf_obj* mcid = pdf_dict_get(ctx, properties, PDF_NAME(MCID));
        b->marks.push_back(LMark{tag ? tag : "", pdf_is_int(ctx, mcid) ? pdf_to_int(ctx, mcid) : -1});
        pdf_obj* actual = pdf_dict_get(ctx, properties, PDF_NAME(ActualText));
        if (!b->actualDepth && pdf_is_string(ctx, actual))
            beginActualText(b, pdf_to_text_string(ctx, actual));
    };
    q->op_EMC = [](fz_context*, pdf_processor* p) {
        Builder* b = builderOf(p);
        if (b->actualDepth && b->marks.size() == b->actualDepth)
            endActualText(b);
        if (!b->marks.empty())
            b->marks.pop_back();
    };
    q->op_BX = [](fz_context*, pdf_processor*) {};
    q->op_EX = [](fz_context*, pdf_processor*) {};
    q->op_gs_OP = [](fz_context*, pdf_processor*, int) {};
    q->op_gs_op = [](fz_context*, pdf_processor*, int) {};
    q->op_gs_OPM = [](fz_context*, pdf_processor*, int) {};
    q->op_gs_UseBlackPtComp = [](fz_context*, pdf_processor*, pdf_obj*) {};
    q->op_END = [](fz_context*, pdf_processor*) {};
    if (b->textOnly) {
        // A path only needs to be known to exist; images and shadings are not loaded at all.
        // Its bounds are kept for a fill with a pattern, whose cells may show text.
        q->op_m = [](fz_context*, pdf_processor* p, float x, float y) { pathPoint(builderOf(p), x, y); };
        q->op_l = [](fz_context*, pdf_processor* p, float x, float y) { pathPoint(builderOf(p), x, y); };
        q->op_c = [](fz_context*, pdf_processor* p, float x1, float y1, float x2, float y2, float x3, float y3) {
            pathPoint(builderOf(p), x1, y1);
            pathPoint(builderOf(p), x2, y2);
            pathPoint(builderOf(p), x3, y3);
        };
        q->op_v = [](fz_context*, pdf_processor* p, float x2, float y2, float x3, float y3) {
            pathPoint(builderOf(p), x2, y2);
            pathPoint(builderOf(p), x3, y3);
        };
        q->op_y = [](fz_context*, pdf_processor* p, float x1, float y1, float x3, float y3) {
            pathPoint(builderOf(p), x1, y1);
            pathPoint(builderOf(p), x3, y3);
        };
        q->op_h = nullptr;
        q->op_re = [](fz_context*, pdf_processor* p, float x, float y, float w, float h) {
            pathPoint(builderOf(p), x, y);
            pathPoint(builderOf(p), x + w, y + h);
        };
        q->op_BI = [](fz_context*, pdf_processor* p, fz_image*, const char*) {
            Builder* b = builderOf(p);
            if (!overBudget(b)) {
                ++b->skipped;
                ++b->streams.back().ops;
            }
        };
        q->op_sh = nullptr;
        q->op_Do_image = nullptr;
    }
    return q;
}

} // namespace

namespace Layer {

namespace {

std::string_view cmapName(const pdf_cmap* cmap)
{
    return cmap ? std::string_view(cmap->cmap_name, strnlen(cmap->cmap_name, sizeof cmap->cmap_name)) : std::string_view();
}

} // namespace

bool unicodeCodes(const pdf_font_desc* fd)
{
    for (const pdf_cmap* cmap = fd->encoding; cmap; cmap = cmap->usecmap) {
        const std::string_view name = cmapName(cmap);
        if (name.substr(0, 3) == "Uni" && (name.find("-UCS2-") != name.npos || name.find("-UTF16-") != name.npos))
            return true;
    }
    return false;
}

int glyphText(pdf_font_desc* fd, unsigned int code, int cid, int* text)
{
    // A font's ToUnicode and the Unicode tables of its character collection are both read by CID
    // (MuPDF keys them so). A collection's table stands behind the codes of a Unicode CMap, which
    // are the characters themselves; only a map of the font's own comes before them.
    const bool ownCodes = unicodeCodes(fd);
    const std::string_view mapName = cmapName(fd->to_unicode);
    const bool collectionMap = mapName.substr(0, 6) == "Adobe-" && mapName.size() > 5
                               && mapName.substr(mapName.size() - 5) == "-UCS2";
    int count = 0;
    if (fd->to_unicode && cid >= 0 && !(ownCodes && collectionMap))
        count = pdf_lookup_cmap_full(fd->to_unicode, static_cast<unsigned int>(cid), text);
    if (count <= 0 && ownCodes) {
        // UTF-16: a four-byte code is a surrogate pair; a lone surrogate reads as nothing.
        const unsigned high = code >> 16, low = code & 0xFFFF;
        unsigned c = code;
        if (code > 0xFFFF)
            c = high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF
                    ? 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)
                    : 0;
        else if (code >= 0xD800 && code <= 0xDFFF)
            c = 0;
        if (c) {
            text[0] = static_cast<int>(c);
            count = 1;
        }
    }
    if (count <= 0 && collectionMap && cid >= 0)
        count = pdf_lookup_cmap_full(fd->to_unicode, static_cast<unsigned int>(cid), text);
    if (count <= 0 && cid >= 0 && static_cast<size_t>(cid) < fd->cid_to_ucs_len && fd->cid_to_ucs[cid]
        && fd->cid_to_ucs[cid] != 0xFFFD) {
        text[0] = fd->cid_to_ucs[cid];
        count = 1;
    }
    if (count <= 0 || (count == 1 && text[0] == 0)) {
        text[0] = static_cast<int>(code);
        count = code ? 1 : 0;
    }
    return count;
}

bool showsText(fz_context* ctx, pdf_obj* array)
{
    for (int i = 0, n = pdf_array_len(ctx, array); i < n; ++i) {
        pdf_obj* item = pdf_array_get(ctx, array, i);
        if (pdf_is_string(ctx, item) && pdf_to_str_len(ctx, item) > 0)
            return true;
    }
    return false;
}

fz_matrix pageMatrix(const LObj* o)
{
    if (o->type == FPDF_PAGEOBJ_FORM)
        return o->inner; // the form's /Matrix included, as its children's boxes are in that space
    return o->type == FPDF_PAGEOBJ_TEXT ? fz_concat(o->textMatrix, o->ctm) : o->ctm;
}

fz_matrix localMatrix(const LObj* o)
{
    const fz_matrix m = pageMatrix(o);
    return o->parent ? fz_concat(m, fz_invert_matrix(o->parent->inner)) : m;
}

namespace {

bool onPage(const LObj* o)
{
    for (; o; o = o->parent) {
        if (o->removed)
            return false;
    }
    return true;
}

void takeGlyph(const PageModel* from, const Glyph& g, LObj* obj, std::vector<Glyph>* glyphs, std::vector<int>* unicode)
{
    Glyph copy = g;
    copy.obj = obj;
    copy.unicodeFirst = static_cast<int>(unicode->size());
    glyphs->push_back(copy);
    for (int k = 0; k < g.unicodeCount; ++k)
        unicode->push_back(from->unicode[static_cast<size_t>(g.unicodeFirst + k)]);
}

// The glyphs of a new text object, read from the content that will draw it. May throw.
PageModel* readNewText(fz_context* ctx, pdf_document* doc, fz_rect box, const LObj* o)
{
    pdf_obj* res = pdf_new_dict(ctx, doc, 1);
    fz_buffer* content = nullptr;
    PageModel* result = nullptr;
    fz_var(content);
    fz_var(result);
    fz_try(ctx)
    {
        pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
        pdf_dict_puts(ctx, fonts, "F0", o->fontDict);
        content = fz_new_buffer(ctx, 64 + 2 * o->codes.size() + 8 * o->gaps.size());
        const fz_matrix& m = o->textMatrix;
        fz_append_printf(ctx, content, "BT /F0 %g Tf %g %g %g %g %g %g Tm ", o->fontSize, m.a, m.b, m.c, m.d, m.e, m.f);
        Layer::appendShownText(ctx, content, o);
        fz_append_string(ctx, content, " ET");
        result = Layer::buildModel(ctx, doc, box, res, nullptr, content);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, content);
        pdf_drop_obj(ctx, res);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return result;
}

} // namespace

void currentGlyphs(fz_context* ctx, LPage* page, PageModel* model, std::vector<Glyph>* glyphs,
                   std::vector<int>* unicode)
{
    // Usually nothing was taken off the page: every glyph stays, in one copy of each list.
    const bool anyRemoved = std::any_of(model->objects.begin(), model->objects.end(),
                                        [](const std::unique_ptr<LObj>& o) { return o->removed; });
    if (!anyRemoved && glyphs->empty() && unicode->empty()) {
        *glyphs = model->glyphs;
        *unicode = model->unicode;
    } else {
        glyphs->reserve(glyphs->size() + model->glyphs.size());
        unicode->reserve(unicode->size() + model->unicode.size());
        for (const Glyph& g : model->glyphs) {
            if (onPage(g.obj))
                takeGlyph(model, g, g.obj, glyphs, unicode);
        }
    }
    // New text objects are not read from the content: their glyphs come from drawing them alone.
    for (LObj* o : model->top) {
        if (o->type != FPDF_PAGEOBJ_TEXT || !o->doc || !o->fontDict || o->codes.empty() || o->glyphCount > 0)
            continue;
        PageModel* alone = nullptr;
        fz_try(ctx)
        {
            alone = readNewText(ctx, page->doc->doc, page->geometry.media, o);
        }
        fz_catch(ctx)
        {
            alone = nullptr;
        }
        if (!alone)
            continue;
        for (const Glyph& g : alone->glyphs)
            takeGlyph(alone, g, o, glyphs, unicode);
        if (!alone->top.empty() && fz_is_empty_rect(o->textBox)) {
            o->textBox = alone->top.front()->textBox;
            o->bounds = o->localBounds = alone->top.front()->bounds;
        }
        freeModel(ctx, alone);
    }
}

void measureNewText(fz_context* ctx, pdf_document* doc, LObj* o)
{
    o->textBox = o->bounds = o->localBounds = fz_empty_rect;
    if (!o->fontDict || o->codes.empty())
        return;
    PageModel* alone = nullptr;
    fz_var(alone);
    fz_try(ctx)
    {
        alone = readNewText(ctx, doc, fz_infinite_rect, o);
    }
    fz_catch(ctx)
    {
        alone = nullptr;
    }
    if (alone && !alone->top.empty()) {
        o->textBox = alone->top.front()->textBox;
        o->bounds = o->localBounds = alone->top.front()->bounds;
    }
    freeModel(ctx, alone);
}

void freeModel(fz_context* ctx, PageModel* model)
{
    if (!model)
        return;
    for (const auto& o : model->objects) {
        pdf_drop_obj(ctx, o->fontDict);
        fz_drop_path(ctx, o->path);
        fz_drop_image(ctx, o->image);
        pdf_drop_obj(ctx, o->xobject);
    }
    for (const auto& f : model->fonts) {
        pdf_drop_font(ctx, f->desc);
        pdf_drop_obj(ctx, f->dict);
    }
    delete model;
}

namespace {

PageModel* build(fz_context* ctx, pdf_document* doc, fz_rect box, pdf_obj* resources, pdf_obj* contents,
                 fz_buffer* buffer, bool textOnly, fz_matrix ctm = fz_identity, int patternDepth = 0)
{
    auto* model = new PageModel;
    auto* builder = new Builder;
    builder->textOnly = textOnly;
    builder->doc = doc;
    builder->model = model;
    builder->pageBox = box;
    builder->patternDepth = patternDepth;
    builder->gstates.front().ctm = ctm;
    builder->streams.push_back(Stream{nullptr, resources, ctm, 1, 0, contents, nullptr, 0});
    pdf_processor* proc = nullptr;
    fz_var(proc);
    fz_try(ctx)
    {
        proc = newProcessor(ctx, builder);
        if (buffer)
            pdf_process_glyph(ctx, proc, doc, resources, buffer);
        else
            pdf_process_contents(ctx, proc, doc, resources, contents, Layer::runCookie());
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx)
    {
        pdf_drop_processor(ctx, proc);
        dropPath(ctx, builder);
        for (fz_colorspace* space : builder->spaces)
            fz_drop_colorspace(ctx, space);
        for (pdf_pattern* pattern : builder->patterns)
            pdf_drop_pattern(ctx, pattern);
        delete builder->streams.front().inlines;
    }
    fz_catch(ctx)
    {
        // A damaged stream keeps the objects read before the damage.
    }
    // A run stopped part way holds only part of the content: it cannot be written again.
    if (Layer::runsStopped()) {
        model->overBudget = true;
        model->stopped = true;
    }
    delete builder;
    return model;
}

// Reads the page's content: the whole model, or with `textOnly` its text alone.
PageModel* readPage(fz_context* ctx, LPage* page, bool textOnly)
{
    pdf_obj* resources = nullptr;
    pdf_obj* contents = nullptr;
    fz_var(resources);
    fz_var(contents);
    fz_try(ctx)
    {
        resources = pdf_page_resources(ctx, page->page);
        contents = pdf_page_contents(ctx, page->page);
    }
    fz_catch(ctx)
    {
        resources = contents = nullptr;
    }
    fz_buffer* cut = nullptr;
    fz_var(cut);
    fz_try(ctx)
    {
        cut = Layer::cutContent(ctx, page);
    }
    fz_catch(ctx)
    {
        cut = nullptr;
    }
    PageModel* model = nullptr;
    {
        RunBudget budget;
        budget.countContent(page);
        model = build(ctx, page->doc->doc, page->geometry.media, resources, contents, cut, textOnly);
        if (budget.spent)
            model->overBudget = true;
    }
    if (cut) {
        // Not the whole content: the page cannot be written again from it.
        model->overBudget = true;
        fz_drop_buffer(ctx, cut);
    }
    return model;
}

} // namespace

fz_buffer* cutContent(fz_context* ctx, LPage* page)
{
    if (page->contentTooLong == 0 && page->unreadableInlines == 0)
        return nullptr;
    fz_stream* stream = nullptr;
    fz_buffer* cut = nullptr;
    fz_buffer* whole = nullptr;
    fz_var(stream);
    fz_var(cut);
    fz_var(whole);
    fz_try(ctx)
    {
        pdf_obj* contents = pdf_page_contents(ctx, page->page);
        stream = pdf_open_contents_stream(ctx, page->doc->doc, contents);
        if (page->contentTooLong < 0) {
            // Measured in pieces, each looked at for an inline picture ("BI", also across two).
            size_t length = 0;
            bool pictures = false;
            unsigned char last = 0;
            unsigned char piece[size_t(1) << 16];
            while (length <= kMaxContentBytes) {
                const size_t read = fz_read(ctx, stream, piece, sizeof piece);
                if (read == 0)
                    break;
                pictures = pictures || (last == 'B' && piece[0] == 'I')
                        || memmem(piece, read, "BI", 2) != nullptr;
                last = piece[read - 1];
                length += read;
            }
            page->contentTooLong = length > kMaxContentBytes ? 1 : 0;
            page->contentLength = page->contentTooLong ? 0 : length;
            page->unreadableInlines = pictures ? -1 : 0;
            fz_drop_stream(ctx, stream);
            stream = page->contentTooLong || pictures ? pdf_open_contents_stream(ctx, page->doc->doc, contents)
                                                      : nullptr;
        }
        if (page->contentTooLong) {
            noteContentCut(ctx);
            cut = fz_new_buffer(ctx, kMaxContentBytes);
            while (cut->len < kMaxContentBytes) {
                const size_t read =
                    fz_read(ctx, stream, cut->data + cut->len, std::min(kMaxContentBytes - cut->len, size_t(1) << 20));
                if (read == 0)
                    break;
                cut->len += read;
            }
        } else if (page->unreadableInlines != 0) {
            if (!stream)
                stream = pdf_open_contents_stream(ctx, page->doc->doc, contents);
            whole = fz_read_all(ctx, stream, page->contentLength);
        }
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, cut);
        fz_drop_buffer(ctx, whole);
        // A content that cannot be measured is read as it stands, as it always was.
        if (page->contentTooLong < 0)
            page->contentTooLong = 0;
        if (page->unreadableInlines < 0)
            page->unreadableInlines = 0;
        fz_rethrow(ctx);
    }
    if (!whole)
        return cut;
    // Inline pictures MuPDF cannot load are cut out of the content, which is then read past them.
    std::vector<int> kinds;
    std::string repaired;
    try {
        repaired = withoutUnreadableInlinePictures(whole->data, whole->len, kinds);
    } catch (const std::bad_alloc&) {
        kinds.clear();
    }
    fz_drop_buffer(ctx, whole);
    page->unreadableInlines = kinds.empty() ? 0 : 1;
    if (kinds.empty())
        return nullptr;
    for (int kind : kinds)
        noteLeftOut(kind);
    return fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(repaired.data()),
                                          repaired.size());
}

PageModel* buildModel(fz_context* ctx, pdf_document* doc, fz_rect box, pdf_obj* resources, pdf_obj* contents,
                      fz_buffer* buffer)
{
    return build(ctx, doc, box, resources, contents, buffer, false);
}

PageModel* scanCell(fz_context* ctx, pdf_document* doc, fz_rect box, pdf_obj* resources, pdf_obj* contents,
                    fz_matrix ctm, int patternDepth)
{
    return build(ctx, doc, box, resources, contents, nullptr, true, ctm, patternDepth);
}

PageModel* model(fz_context* ctx, LPage* page)
{
    if (page->model)
        return page->model;
    page->model = readPage(ctx, page, false);
    for (const auto& f : page->model->fonts)
        f->doc = page->doc;
    for (const auto& o : page->model->objects)
        o->home = page;
    // Text pages read before there was a model get their objects now, while the model is the
    // content as it was read for them.
    bindTextPages(ctx, page);
    return page->model;
}

PageModel* scanText(fz_context* ctx, LPage* page)
{
    return readPage(ctx, page, true);
}

void destroyModel(fz_context* ctx, LPage* page)
{
    freeModel(ctx, page->model);
    page->model = nullptr;
}

} // namespace Layer
