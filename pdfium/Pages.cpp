// Page handles, page geometry and the page <-> device mapping.

#include "Layer_p.h"

#include <cmath>

namespace {

// Loads and closes pages, works out how a page lies on a device area, and converts points both
// ways. A page's boxes and /Rotate are reduced by geometryFrom to one PageGeometry, kept in the
// LPage from loading on. Point conversion and the drawing matrix both rest on pageToDevice, so
// what is drawn and what is hit agree. A loaded page is listed in its document's pages and has to
// leave that list before destroyPage frees it.
struct Point {
    double x;
    double y;
};

// C++ gives % the sign of its left operand, hence the added 4: -1 becomes 3 and 5 becomes 1, so
// the switches below see 0..3.
int quarterTurns(int rotate)
{
    return ((rotate % 4) + 4) % 4;
}

// The mapping written out in doubles, so that device points survive a round trip exactly: the
// displayed page is turned by `turns` quarter turns clockwise and stretched over the device area.
// (u, v) are the unturned page's coordinates from its top-left corner, 0..1.
Point pageToDevice(const PageGeometry& g, int sx, int sy, int w, int h, int rotate, double px, double py)
{
    const fz_rect& c = g.crop;
    const double u = (px - c.x0) / (double(c.x1) - c.x0);
    // PDF y grows upwards and device y downwards, so v is measured down from the crop's top edge.
    const double v = (double(c.y1) - py) / (double(c.y1) - c.y0);
    double du = u;
    double dv = v;
    switch (quarterTurns(g.rotation + rotate)) {
    // One clockwise turn takes the top-left corner (0, 0) to the top right (1, 0).
    case 1: du = 1 - v; dv = u; break;
    case 2: du = 1 - u; dv = 1 - v; break;
    case 3: du = v; dv = 1 - u; break;
    default: break;
    }
    // A negative w or h mirrors the page about the start point.
    return {sx + du * w, sy + dv * h};
}

// Undoes pageToDevice case by case; a change to one switch needs the matching change here. With a
// crop of 0 0 600 800, one turn and an 800 x 600 area at the origin, page point (150, 600) has u =
// v = 0.25 and lands on (600, 150); from there du = 0.75 and dv = 0.25 give u = v = 0.25 again. It
// divides by w and h, so callers check usable first.
Point deviceToPage(const PageGeometry& g, int sx, int sy, int w, int h, int rotate, double dx, double dy)
{
    const double du = (dx - sx) / w;
    const double dv = (dy - sy) / h;
    double u = du;
    double v = dv;
    switch (quarterTurns(g.rotation + rotate)) {
    case 1: u = dv; v = 1 - du; break;
    case 2: u = 1 - du; v = 1 - dv; break;
    case 3: u = 1 - dv; v = du; break;
    default: break;
    }
    const fz_rect& c = g.crop;
    return {c.x0 + u * (double(c.x1) - c.x0), c.y1 - v * (double(c.y1) - c.y0)};
}

bool usable(const PageGeometry& g, int w, int h)
{
    // Negative sizes pass, since they only mirror; a zero size or an empty crop would make one of
    // the mappings divide by zero.
    return w != 0 && h != 0 && g.crop.x1 > g.crop.x0 && g.crop.y1 > g.crop.y0;
}

bool validRect(const fz_rect& r)
{
    return r.x1 > r.x0 && r.y1 > r.y0;
}

// The inheritable box under `key` as four numbers, normalised; false when absent or malformed.
bool readBox(fz_context* ctx, pdf_obj* pageObj, pdf_obj* key, fz_rect* box)
{
    pdf_obj* array = pdf_dict_get_inheritable(ctx, pageObj, key);
    // Entries after the fourth are ignored. On false, *box is left unwritten.
    if (!pdf_is_array(ctx, array) || pdf_array_len(ctx, array) < 4)
        return false;
    *box = pdf_to_rect(ctx, array);
    return true;
}

// Reports the box as the page tree gives it, without the defaults and clipping of geometryFrom, so
// it can differ from the geometry used for drawing. The outputs are written only on success.
FPDF_BOOL getBox(FPDF_PAGE page, pdf_obj* key, float* left, float* bottom, float* right, float* top)
{
    if (!page || !left || !bottom || !right || !top)
        return false;
    fz_rect box{};
    const bool ok = Layer::guarded<bool>(false, [&](fz_context* ctx) { return readBox(ctx, page->obj, key, &box); });
    if (ok) {
        *left = box.x0;
        *bottom = box.y0;
        *right = box.x1;
        *top = box.y1;
    }
    return ok;
}

// The geometry from the boxes found for a page (null: none) and its /Rotate.
PageGeometry geometryFrom(const fz_rect* media, const fz_rect* crop, int rotate)
{
    // The initial media box of PageGeometry stays when the page has none or an empty one.
    PageGeometry g;
    if (media && validRect(*media))
        g.media = *media;
    g.crop = g.media;
    if (crop) {
        // A crop reaching outside the media box is cut to it: -10 50 700 700 in 0 0 600 800
        // becomes 0 50 600 700. One wholly outside leaves nothing valid, and the full media box is
        // shown.
        const fz_rect inside = fz_intersect_rect(*crop, g.media);
        if (validRect(inside))
            g.crop = inside;
    }
    // Only whole quarter turns count; /Rotate 45 is read as 0.
    g.rotation = quarterTurns(rotate / 90);
    return g;
}

} // namespace

// The mapping is affine, so the images of (0, 0), (1, 0) and (0, 1) determine it: the first is the
// translation, the differences are the columns. An unturned 600 x 800 page on a 600 x 800 area
// gives (0, 800), (1, 800) and (0, 799), hence the matrix 1 0 0 -1 0 800. Differences are taken in
// double and narrowed afterwards.
fz_matrix PageGeometry::toDevice(int sx, int sy, int w, int h, int rotate) const
{
    const Point o = pageToDevice(*this, sx, sy, w, h, rotate, 0, 0);
    const Point x = pageToDevice(*this, sx, sy, w, h, rotate, 1, 0);
    const Point y = pageToDevice(*this, sx, sy, w, h, rotate, 0, 1);
    return fz_make_matrix(float(x.x - o.x), float(x.y - o.y), float(y.x - o.x), float(y.y - o.y),
                          float(o.x), float(o.y));
}

namespace Layer {

PageGeometry readGeometry(fz_context* ctx, pdf_obj* pageObj)
{
    fz_rect media;
    fz_rect crop;
    const bool hasMedia = readBox(ctx, pageObj, PDF_NAME(MediaBox), &media);
    const bool hasCrop = readBox(ctx, pageObj, PDF_NAME(CropBox), &crop);
    const int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Rotate)));
    // The rectangles are uninitialised unless their flag is true, so they are passed on only then.
    return geometryFrom(hasMedia ? &media : nullptr, hasCrop ? &crop : nullptr, rotate);
}

// Fills the cache for a page tree node with just the entries this page lacks, so pages sharing the
// node look each one up once. Run it before geometryOf, which reads the cache without checking the
// read flags.
void readInherited(fz_context* ctx, const OwnPageEntries& own, LDoc::Inherited* from)
{
    if (!from->node)
        return;
    if (!own.hasMedia && !from->mediaRead) {
        from->hasMedia = readBox(ctx, from->node, PDF_NAME(MediaBox), &from->media);
        // Set even when no box was found, so that absence is remembered too; an error thrown by
        // the lookup skips this and the next page tries again.
        from->mediaRead = true;
    }
    if (!own.hasCrop && !from->cropRead) {
        from->hasCrop = readBox(ctx, from->node, PDF_NAME(CropBox), &from->crop);
        from->cropRead = true;
    }
    if (!own.hasRotate && !from->rotateRead) {
        from->rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, from->node, PDF_NAME(Rotate)));
        from->rotateRead = true;
    }
}

PageGeometry geometryOf(const OwnPageEntries& own, const LDoc::Inherited& from)
{
    const bool hasMedia = own.hasMedia || from.hasMedia;
    const bool hasCrop = own.hasCrop || from.hasCrop;
    // The page's own entry wins by being present, even if its box is empty; geometryFrom then
    // falls back to its default, not to the inherited box.
    const fz_rect media = own.hasMedia ? own.media : from.media;
    const fz_rect crop = own.hasCrop ? own.crop : from.crop;
    const int rotate = own.hasRotate ? own.rotate : from.rotate;
    return geometryFrom(hasMedia ? &media : nullptr, hasCrop ? &crop : nullptr, rotate);
}

// Does not touch the document's page list; the caller removes the page first. What hangs on the
// page is released while both the LPage and its MuPDF page still exist.
void destroyPage(fz_context* ctx, LPage* page)
{
    forgetTextPages(page);
    destroyModel(ctx, page);
    destroyAppended(ctx, page);
    fz_drop_page(ctx, &page->page->super);
    delete page;
}

fz_matrix runMatrix(fz_context* ctx, LPage* page, int startX, int startY, int sizeX, int sizeY, int rotate)
{
    // MuPDF's page runs start from its own page transform; undo it so that ours alone applies.
    fz_rect mediabox;
    fz_matrix pageCtm;
    pdf_page_transform(ctx, page->page, &mediabox, &pageCtm);
    // fz_concat applies its left matrix first. The run puts pageCtm in front of this result, which
    // cancels the inverse and leaves toDevice.
    return fz_concat(fz_invert_matrix(pageCtm), page->geometry.toDevice(startX, startY, sizeX, sizeY, rotate));
}

} // namespace Layer

extern "C" {

FPDF_EXPORT FPDF_PAGE FPDF_CALLCONV FPDF_LoadPage(FPDF_DOCUMENT document, int page_index)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || page_index < 0)
        return nullptr;
    pdf_page* page = nullptr;
    PageGeometry geometry;
    // fz_throw returns by longjmp; without fz_var the catch block could see a stale page pointer
    // and leak the page.
    fz_var(page);
    fz_try(ctx)
    {
        if (page_index < pdf_count_pages(ctx, document->doc)) {
            page = Layer::loadPage(ctx, document, page_index);
            geometry = Layer::readGeometry(ctx, page->obj);
            // MuPDF hands out a page already open as it is; a new one has read its annotations.
            if (page->super.refs == 1)
                Layer::annotationsRead.fetch_add(unsigned(pdf_array_len(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Annots)))),
                                                 std::memory_order_relaxed);
        }
    }
    fz_catch(ctx)
    {
        // Reached with a page when reading its geometry or annotations failed after loading.
        fz_drop_page(ctx, page ? &page->super : nullptr);
        return nullptr;
    }
    // The index was past the last page, which is not an error in MuPDF's sense.
    if (!page)
        return nullptr;
    Layer::pagesLoaded.fetch_add(1, std::memory_order_relaxed);
    auto* result = new LPage;
    result->doc = document;
    // The LPage takes over the reference from loadPage; destroyPage drops it.
    result->page = page;
    result->obj = page->obj;
    result->geometry = geometry;
    document->pages.push_back(result);
    return result;
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_ClosePage(FPDF_PAGE page)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page)
        return;
    auto& pages = page->doc->pages;
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        if (*it == page) {
            pages.erase(it);
            break;
        }
    }
    Layer::destroyPage(ctx, page);
}

FPDF_EXPORT float FPDF_CALLCONV FPDF_GetPageWidthF(FPDF_PAGE page)
{
    return page ? page->geometry.width() : 0;
}

FPDF_EXPORT float FPDF_CALLCONV FPDF_GetPageHeightF(FPDF_PAGE page)
{
    return page ? page->geometry.height() : 0;
}

// Quarter turns clockwise, 0..3; -1 for a null page keeps that apart from an unturned one.
FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetRotation(FPDF_PAGE page)
{
    return page ? page->geometry.rotation : -1;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_GetMediaBox(FPDF_PAGE page, float* left, float* bottom,
                                                        float* right, float* top)
{
    return getBox(page, PDF_NAME(MediaBox), left, bottom, right, top);
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_GetCropBox(FPDF_PAGE page, float* left, float* bottom,
                                                       float* right, float* top)
{
    return getBox(page, PDF_NAME(CropBox), left, bottom, right, top);
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y,
                                                     int size_x, int size_y, int rotate,
                                                     double page_x, double page_y, int* device_x,
                                                     int* device_y)
{
    if (!page || !device_x || !device_y || !usable(page->geometry, size_x, size_y))
        return false;
    const Point d = pageToDevice(page->geometry, start_x, start_y, size_x, size_y, rotate, page_x, page_y);
    // The limit lies below the largest 32-bit int, 2147483647, so the rounded values fit the casts
    // below; NaN and infinities are refused as well.
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || std::fabs(d.x) > 2e9 || std::fabs(d.y) > 2e9)
        return false;
    // std::lround rounds halves away from zero.
    *device_x = static_cast<int>(std::lround(d.x));
    *device_y = static_cast<int>(std::lround(d.y));
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_DeviceToPage(FPDF_PAGE page, int start_x, int start_y,
                                                     int size_x, int size_y, int rotate,
                                                     int device_x, int device_y, double* page_x,
                                                     double* page_y)
{
    if (!page || !page_x || !page_y || !usable(page->geometry, size_x, size_y))
        return false;
    const Point p = deviceToPage(page->geometry, start_x, start_y, size_x, size_y, rotate, device_x, device_y);
    *page_x = p.x;
    *page_y = p.y;
    return true;
}

} // extern "C"
