// The bound on what a single draw may cost. One operator can keep the draw device busy for hours:
// a mesh shading of millions of patches, each painted as a hundred triangles, or a tiling pattern
// whose step is a thousandth of a point, millions of cells a side. The draw device of a page run
// has these calls hooked: a mesh's triangles (measured first, without painting, looking at the stop
// signal as it goes), a pattern's cells and a picture's pixels count against the run's bound, and a
// draw that does not fit what is left of it is left out, with a note, and the run goes on.

#include "PageModel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

namespace {

// What painting one triangle or one cell costs besides its pixels, in pixels.
constexpr double kDrawStepCost = 64;
// How many triangles are measured between looks at the stop signal.
constexpr unsigned kTrianglesBetweenLooks = 1024;

std::atomic<unsigned long long> g_drawsLeftOut{0};

struct DrawHooks {
    fz_device* dev = nullptr;
    decltype(fz_device::fill_shade) fillShade = nullptr;
    decltype(fz_device::fill_image) fillImage = nullptr;
    decltype(fz_device::fill_image_mask) fillImageMask = nullptr;
    decltype(fz_device::clip_image_mask) clipImageMask = nullptr;
    decltype(fz_device::begin_tile) beginTile = nullptr;
    decltype(fz_device::end_tile) endTile = nullptr;
    decltype(fz_device::drop_device) drop = nullptr;
    fz_rect pixels = fz_infinite_rect;   // what the device paints into
    int tilesLeftOut = 0;   // open tiles left out, whose ends are not passed on
};

std::vector<DrawHooks*>& drawHooks()
{
    thread_local std::vector<DrawHooks*> list;
    return list;
}

DrawHooks* drawHooksOf(fz_device* dev)
{
    for (DrawHooks* h : drawHooks()) {
        if (h->dev == dev)
            return h;
    }
    return nullptr;
}

void leaveOut(fz_context* ctx, int kind)
{
    static const char* const kWhat[FPDF_LEFTOUT_KINDS] = {"a picture too large", "a picture that cannot be read",
                                                          "a shading too costly", "a pattern too costly", nullptr};
    g_drawsLeftOut.fetch_add(1, std::memory_order_relaxed);
    Layer::noteLeftOut(kind);
    fz_warn(ctx, "%s to draw: left out", kWhat[kind]);
}

// Takes `cost` from the run's bound; false, the bound untouched, when it does not fit.
bool spendDraw(double cost)
{
    size_t* left = Layer::drawWorkLeft();
    if (!left)
        return true;
    if (!(cost <= double(*left)))
        return false;
    *left -= size_t(cost);
    return true;
}

struct Measure {
    fz_rect clip;
    double cost = 0;
    double limit = 0;
    unsigned triangles = 0;
    bool over = false;
};

void measureTriangle(fz_context* ctx, void* arg, fz_vertex* a, fz_vertex* b, fz_vertex* c)
{
    auto* m = static_cast<Measure*>(arg);
    fz_rect box = {std::min({a->p.x, b->p.x, c->p.x}), std::min({a->p.y, b->p.y, c->p.y}),
                   std::max({a->p.x, b->p.x, c->p.x}), std::max({a->p.y, b->p.y, c->p.y})};
    box = fz_intersect_rect(box, m->clip);
    m->cost += kDrawStepCost;
    if (!fz_is_empty_rect(box))
        m->cost += double(box.x1 - box.x0) * double(box.y1 - box.y0);
    if (++m->triangles % kTrianglesBetweenLooks == 0)
        Layer::checkRun(ctx);
    if (!(m->cost <= m->limit)) {
        m->over = true;
        fz_throw(ctx, FZ_ERROR_GENERIC, "a mesh past the bound");
    }
}

// The pixels `dev` paints into.
fz_rect deviceArea(fz_device* dev)
{
    return drawHooksOf(dev)->pixels;
}

// What painting the mesh `shade` costs, measured up to `limit`: past it, a cost above the limit.
// Throws when the runs are asked to stop.
double meshCost(fz_context* ctx, fz_shade* shade, fz_matrix ctm, fz_rect clip, double limit)
{
    Measure m;
    m.clip = clip;
    m.limit = limit;
    fz_try(ctx)
    {
        fz_process_shade(ctx, shade, ctm, clip, nullptr, measureTriangle, &m);
    }
    fz_catch(ctx)
    {
        if (!m.over)
            fz_rethrow(ctx);
    }
    return m.cost;
}

// A mesh that costs more than this to paint is painted a part of its triangles at a time, each
// part costing about this much (some milliseconds), with a look at the stop signal between parts:
// the device paints a mesh in one call that looks at nothing, for seconds on a mesh of some
// hundred thousand patches.
constexpr double kMostPartCost = double(1 << 21);

// The triangles of a part, as a free-form triangle mesh (type 4) in device space: per vertex an
// 8-bit flag, 24-bit coordinates and 16-bit components over the part's own ranges.
constexpr int kPartCoordBits = 24;
constexpr int kPartCompBits = 16;

// The mesh painted a part at a time. No destructor runs: it lives inside fz_try.
struct Parts {
    fz_device* dev;
    DrawHooks* hooks;
    fz_shade* shade;
    float alpha;
    fz_color_params params;
    fz_rect clip;
    int ncomp;
    std::vector<fz_vertex>* vertices;   // of the part being gathered, three a triangle
    double cost = 0;
    unsigned triangles = 0;
    bool first = true;                  // the first part paints the background, if any
};

void keepInputs(fz_context*, void* arg, fz_vertex* v, const float* c)
{
    const auto* parts = static_cast<Parts*>(arg);
    std::copy(c, c + parts->ncomp, v->c);
}

// Scales `value` from `low`..`high` to the `bits` wide integers the mesh reader scales back.
unsigned sample(float value, float low, float high, int bits)
{
    const double most = double((1ULL << bits) - 1);
    const double share = high != low ? (double(value) - double(low)) / (double(high) - double(low)) : 0.0;
    // A value no number stands for (a file's infinities met) is taken as the range's start.
    return unsigned(std::lround((std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0.0) * most));
}

void putBits(fz_context* ctx, fz_buffer* out, unsigned value, int bits)
{
    for (int shift = bits - 8; shift >= 0; shift -= 8)
        fz_append_byte(ctx, out, int((value >> shift) & 0xFF));
}

// Makes the triangles gathered so far into a mesh of their own: the shade as it is (colour space,
// function, component ranges) but for its mesh, which is the part's, in device space. The shade
// owns what a shade owns and goes as a shade goes. *data and *part are set as they are made, for
// the caller to drop whatever happens. May throw.
void makePart(fz_context* ctx, const Parts* parts, fz_buffer** data, fz_shade** part)
{
    const std::vector<fz_vertex>& vertices = *parts->vertices;
    fz_rect bounds = fz_empty_rect;
    for (const fz_vertex& v : vertices)
        bounds = fz_include_point_in_rect(bounds, v.p);
    const int ncomp = parts->ncomp;
    const size_t vertexBytes = 1 + 2 * kPartCoordBits / 8 + size_t(ncomp) * kPartCompBits / 8;
    *data = fz_new_buffer(ctx, vertices.size() * vertexBytes);
    const float* c0 = parts->shade->u.m.c0;
    const float* c1 = parts->shade->u.m.c1;
    for (const fz_vertex& v : vertices) {
        fz_append_byte(ctx, *data, 0);   // each triangle stands alone
        putBits(ctx, *data, sample(v.p.x, bounds.x0, bounds.x1, kPartCoordBits), kPartCoordBits);
        putBits(ctx, *data, sample(v.p.y, bounds.y0, bounds.y1, kPartCoordBits), kPartCoordBits);
        for (int i = 0; i < ncomp; ++i)
            putBits(ctx, *data, sample(v.c[i], c0[i], c1[i], kPartCompBits), kPartCompBits);
    }
    fz_shade* made = fz_malloc_struct(ctx, fz_shade);
    *made = *parts->shade;
    made->storable.refs = 1;
    made->colorspace = fz_keep_colorspace(ctx, parts->shade->colorspace);
    made->buffer = nullptr;
    *part = made;
    made->type = FZ_MESH_TYPE4;
    made->matrix = fz_identity;
    made->bbox = bounds;
    made->use_background = parts->first ? parts->shade->use_background : 0;
    made->u.m.vprow = 0;
    made->u.m.bpflag = 8;
    made->u.m.bpcoord = kPartCoordBits;
    made->u.m.bpcomp = kPartCompBits;
    made->u.m.x0 = bounds.x0;
    made->u.m.x1 = bounds.x1;
    made->u.m.y0 = bounds.y0;
    made->u.m.y1 = bounds.y1;
    made->buffer = fz_malloc_struct(ctx, fz_compressed_buffer);
    made->buffer->params.type = FZ_IMAGE_RAW;
    made->buffer->buffer = *data;
    *data = nullptr;
}

// Paints the triangles gathered so far as a mesh of their own, starts the next part and looks at
// the stop signal.
void paintPart(fz_context* ctx, Parts* parts)
{
    if (parts->vertices->empty())
        return;
    fz_shade* part = nullptr;
    fz_buffer* data = nullptr;
    fz_var(part);
    fz_var(data);
    fz_try(ctx)
    {
        makePart(ctx, parts, &data, &part);
        parts->hooks->fillShade(ctx, parts->dev, part, fz_identity, parts->alpha, parts->params);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, data);
        fz_drop_shade(ctx, part);
        parts->vertices->clear();
        parts->cost = 0;
        parts->first = false;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    Layer::checkRun(ctx);
}

void gatherTriangle(fz_context* ctx, void* arg, fz_vertex* a, fz_vertex* b, fz_vertex* c)
{
    auto* parts = static_cast<Parts*>(arg);
    fz_rect box = {std::min({a->p.x, b->p.x, c->p.x}), std::min({a->p.y, b->p.y, c->p.y}),
                   std::max({a->p.x, b->p.x, c->p.x}), std::max({a->p.y, b->p.y, c->p.y})};
    box = fz_intersect_rect(box, parts->clip);
    // One wholly outside what the device paints shows nothing.
    if (fz_is_empty_rect(box))
        return;
    // No C++ exception may cross the library's frames: memory running out is the library's error.
    bool stored = true;
    try {
        parts->vertices->push_back(*a);
        parts->vertices->push_back(*b);
        parts->vertices->push_back(*c);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored)
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    parts->cost += kDrawStepCost + double(box.x1 - box.x0) * double(box.y1 - box.y0);
    if (++parts->triangles % kTrianglesBetweenLooks == 0)
        Layer::checkRun(ctx);
    if (parts->cost > kMostPartCost)
        paintPart(ctx, parts);
}

// Paints the mesh `shade` a part at a time (see kMostPartCost). Throws when the runs are asked to
// stop, the parts painted until then staying painted.
void paintInParts(fz_context* ctx, DrawHooks* h, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                  fz_color_params params)
{
    std::vector<fz_vertex>* vertices = new (std::nothrow) std::vector<fz_vertex>;
    if (!vertices)
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    Parts parts{dev, h, shade, alpha, params, deviceArea(dev),
                shade->use_function ? 1 : fz_colorspace_n(ctx, shade->colorspace), vertices};
    fz_try(ctx)
    {
        fz_process_shade(ctx, shade, ctm, parts.clip, keepInputs, gatherTriangle, &parts);
        paintPart(ctx, &parts);
    }
    fz_always(ctx)
    {
        delete vertices;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params params)
{
    Layer::checkRun(ctx);
    DrawHooks* h = drawHooksOf(dev);
    if (shade->type < FZ_MESH_TYPE4) {
        h->fillShade(ctx, dev, shade, ctm, alpha, params);
        return;
    }
    // The mesh's triangles as the device would paint them, counted up to what is left (or up to
    // the cost of a part, when no bound is set).
    size_t* left = Layer::drawWorkLeft();
    const double cost = meshCost(ctx, shade, ctm, deviceArea(dev), left ? double(*left) : kMostPartCost);
    if (left && !spendDraw(cost)) {
        leaveOut(ctx, FPDF_LEFTOUT_SHADING);
        return;
    }
    if (cost > kMostPartCost)
        paintInParts(ctx, h, dev, shade, ctm, alpha, params);
    else
        h->fillShade(ctx, dev, shade, ctm, alpha, params);
}

// Whether the JPEG `data` is progressive: its frame header, found by walking its segments, is of
// one of the progressive kinds.
bool progressiveJpeg(const unsigned char* data, size_t length)
{
    size_t at = 2;   // after the start of image
    while (at + 4 <= length && data[at] == 0xFF) {
        const unsigned char marker = data[at + 1];
        if (marker == 0xFF) {   // fill byte
            ++at;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        at += 2 + ((size_t(data[at + 2]) << 8) | data[at + 3]);
    }
    return false;
}

// The memory decoding `image` takes whatever the size it is drawn at, in bytes: a progressive
// JPEG's decoder holds the coefficients of the whole picture, two bytes a pixel and component;
// other pictures are decoded a row at a time, reduced as they are read (0).
double decodingBytes(fz_context* ctx, fz_image* image)
{
    fz_compressed_buffer* stored = fz_compressed_image_buffer(ctx, image);
    if (!stored || stored->params.type != FZ_IMAGE_JPEG || !stored->buffer)
        return 0;
    if (!progressiveJpeg(stored->buffer->data, stored->buffer->len))
        return 0;
    return double(image->w) * double(image->h) * double(std::max<int>(image->n, 1)) * 2;
}

// The most memory the decoding of one picture may take.
constexpr double kMostDecodingBytes = double(size_t(512) << 20);

// A picture costs its pixels as stored (decoded whole or in part) and those it covers. One MuPDF
// would not load has none to draw, and one whose decoding alone would hold more than
// kMostDecodingBytes is left out too.
bool pictureFits(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm)
{
    Layer::checkRun(ctx);
    // What stands in for a picture refused for its size (see SizeGuard.cpp) has no pixels to draw.
    if (const int refused = Layer::standInKind(image); refused >= 0) {
        leaveOut(ctx, refused);
        return false;
    }
    if (decodingBytes(ctx, image) > kMostDecodingBytes) {
        leaveOut(ctx, FPDF_LEFTOUT_LARGE_PICTURE);
        return false;
    }
    if (!Layer::drawWorkLeft())
        return true;
    const fz_rect covered = fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), deviceArea(dev));
    double cost = double(image->w) * double(image->h);
    if (!fz_is_empty_rect(covered))
        cost += double(covered.x1 - covered.x0) * double(covered.y1 - covered.y0);
    if (spendDraw(cost))
        return true;
    leaveOut(ctx, FPDF_LEFTOUT_LARGE_PICTURE);
    return false;
}

// Paints a picture through `paint`: one whose pixels cannot be decoded is left out, with its note,
// and the run goes on to what follows it (a stop still ends the run).
template <typename Paint>
void paintPicture(fz_context* ctx, const Paint& paint)
{
    fz_try(ctx)
    {
        paint();
    }
    fz_catch(ctx)
    {
        if (fz_caught(ctx) == FZ_ERROR_ABORT)
            fz_rethrow(ctx);
        leaveOut(ctx, FPDF_LEFTOUT_UNREADABLE_PICTURE);
    }
}

void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params)
{
    DrawHooks* h = drawHooksOf(dev);
    if (pictureFits(ctx, dev, image, ctm))
        paintPicture(ctx, [&] { h->fillImage(ctx, dev, image, ctm, alpha, params); });
}

void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* space,
                   const float* color, float alpha, fz_color_params params)
{
    DrawHooks* h = drawHooksOf(dev);
    if (pictureFits(ctx, dev, image, ctm))
        paintPicture(ctx, [&] { h->fillImageMask(ctx, dev, image, ctm, space, color, alpha, params); });
}

void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor)
{
    DrawHooks* h = drawHooksOf(dev);
    if (pictureFits(ctx, dev, image, ctm)) {
        h->clipImageMask(ctx, dev, image, ctm, scissor);
        return;
    }
    // The clip is kept, as one that shows nothing, so that its pop still matches (made by the
    // device itself: the caller has counted it already).
    fz_path* empty = fz_new_path(ctx);
    fz_try(ctx)
    {
        dev->clip_path(ctx, dev, empty, 0, fz_identity, fz_empty_rect);
    }
    fz_always(ctx)
    {
        fz_drop_path(ctx, empty);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int id)
{
    DrawHooks* h = drawHooksOf(dev);
    Layer::checkRun(ctx);
    if (h->tilesLeftOut == 0 && Layer::drawWorkLeft()) {
        // The cells that cover the area (in the pattern's space, as `view`) where it is painted,
        // each painted with the pixels of one cell.
        const fz_rect painted = fz_intersect_rect(fz_transform_rect(area, ctm), deviceArea(dev));
        const fz_rect inPattern = fz_transform_rect(painted, fz_invert_matrix(ctm));
        const double across = std::floor(double(inPattern.x1 - inPattern.x0) / std::fabs(double(xstep))) + 2;
        const double down = std::floor(double(inPattern.y1 - inPattern.y0) / std::fabs(double(ystep))) + 2;
        const fz_rect cell = fz_transform_rect(view, ctm);
        double cellCost = kDrawStepCost;
        if (!fz_is_empty_rect(cell))
            cellCost += double(cell.x1 - cell.x0) * double(cell.y1 - cell.y0);
        const bool nothing = fz_is_empty_rect(painted);
        if (!nothing && !spendDraw(across * down * cellCost)) {
            leaveOut(ctx, FPDF_LEFTOUT_PATTERN);
            ++h->tilesLeftOut;
            return 1;   // as though drawn before: its content is not run
        }
    } else if (h->tilesLeftOut > 0) {
        ++h->tilesLeftOut;
        return 1;
    }
    return h->beginTile(ctx, dev, area, view, xstep, ystep, ctm, id);
}

void endTile(fz_context* ctx, fz_device* dev)
{
    DrawHooks* h = drawHooksOf(dev);
    if (h->tilesLeftOut > 0) {
        --h->tilesLeftOut;
        return;
    }
    h->endTile(ctx, dev);
}

void dropDevice(fz_context* ctx, fz_device* dev)
{
    DrawHooks* h = drawHooksOf(dev);
    std::vector<DrawHooks*>& list = drawHooks();
    list.erase(std::find(list.begin(), list.end(), h));
    const auto drop = h->drop;
    delete h;
    if (drop)
        drop(ctx, dev);
}

} // namespace

namespace Layer {

void boundDraws(fz_context* ctx, fz_device* dev, fz_rect pixels)
{
    auto* h = new (std::nothrow) DrawHooks;
    if (!h)
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    h->dev = dev;
    h->pixels = pixels;
    h->fillShade = dev->fill_shade;
    h->fillImage = dev->fill_image;
    h->fillImageMask = dev->fill_image_mask;
    h->clipImageMask = dev->clip_image_mask;
    h->beginTile = dev->begin_tile;
    h->endTile = dev->end_tile;
    h->drop = dev->drop_device;
    try {
        drawHooks().push_back(h);
    } catch (const std::bad_alloc&) {
        delete h;
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    }
    if (dev->fill_shade)
        dev->fill_shade = fillShade;
    if (dev->fill_image)
        dev->fill_image = fillImage;
    if (dev->fill_image_mask)
        dev->fill_image_mask = fillImageMask;
    if (dev->clip_image_mask && dev->clip_path)
        dev->clip_image_mask = clipImageMask;
    if (dev->begin_tile && dev->end_tile) {
        dev->begin_tile = beginTile;
        dev->end_tile = endTile;
    }
    dev->drop_device = dropDevice;
}

} // namespace Layer

FPDF_EXPORT unsigned long long FPDF_CALLCONV FPDF_GetDrawsLeftOut(void)
{
    return g_drawsLeftOut.load(std::memory_order_relaxed);
}
