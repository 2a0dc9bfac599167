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

void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params params)
{
    Layer::checkRun(ctx);
    size_t* left = Layer::drawWorkLeft();
    // The mesh's triangles as the device would paint them, counted up to what is left.
    if (left && shade->type >= FZ_MESH_TYPE4 && !spendDraw(meshCost(ctx, shade, ctm, deviceArea(dev), double(*left)))) {
        leaveOut(ctx, FPDF_LEFTOUT_SHADING);
        return;
    }
    drawHooksOf(dev)->fillShade(ctx, dev, shade, ctm, alpha, params);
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
