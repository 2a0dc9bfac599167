// Reading page objects and their fonts.

#include "PageModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using Layer::guarded;

extern "C" {

// Answers the PDFium page-object calls from a model of the page built on MuPDF. A caller goes from
// a page to its top-level objects, from a form to its children, and from an object to its font,
// marks or path segments; these handles point at data the model holds, while a decoded image
// bitmap is a new allocation. Handles, object types and output pointers are tested before use, and
// failure comes back as null, false, 0, -1 or an unknown code. Calls that read PDF dictionaries or
// streams go through guarded or an fz_try block, so that a MuPDF error turns into such a result.
// String and data getters return a size, so a caller can ask for the length first and fetch the
// content with a second call.
FPDF_EXPORT int FPDF_CALLCONV FPDFPage_CountObjects(FPDF_PAGE page)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page)
        return -1;
    // Only the top level is counted. A form counts as one object here, and its content is reached
    // through FPDFFormObj_CountObjects and FPDFFormObj_GetObject.
    return static_cast<int>(Layer::model(ctx, page)->top.size());
}

FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPage_GetObject(FPDF_PAGE page, int index)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page || index < 0)
        return nullptr;
    const auto& top = Layer::model(ctx, page)->top;
    // With three top-level objects, indexes 0 to 2 give a handle and 3 gives null.
    return static_cast<size_t>(index) < top.size() ? top[static_cast<size_t>(index)] : nullptr;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object)
{
    return page_object ? page_object->type : FPDF_PAGEOBJ_UNKNOWN;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_GetBounds(FPDF_PAGEOBJECT page_object, float* left,
                                                         float* bottom, float* right, float* top)
{
    if (!page_object || !left || !bottom || !right || !top)
        return false;
    const fz_rect& r = page_object->localBounds;
    // Only inverted edges are refused. A box with equal edges, such as that of a flat horizontal
    // line, is still reported.
    if (r.x0 > r.x1 || r.y0 > r.y1) // nothing drawn (an empty text, an empty form)
        return false;
    *left = r.x0;
    *bottom = r.y0;
    *right = r.x1;
    *top = r.y1;
    return true;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form_object)
{
    if (!form_object || form_object->type != FPDF_PAGEOBJ_FORM)
        return -1;
    return static_cast<int>(form_object->children.size());
}

FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFFormObj_GetObject(FPDF_PAGEOBJECT form_object,
                                                               unsigned long index)
{
    // The index is unsigned, so the upper bound is the only range test needed.
    if (!form_object || form_object->type != FPDF_PAGEOBJ_FORM || index >= form_object->children.size())
        return nullptr;
    return form_object->children[index];
}

FPDF_EXPORT FPDF_FONT FPDF_CALLCONV FPDFTextObj_GetFont(FPDF_PAGEOBJECT text)
{
    // The object's own font pointer is handed out without adding a reference.
    return text && text->type == FPDF_PAGEOBJ_TEXT ? text->font : nullptr;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFTextObj_GetFontSize(FPDF_PAGEOBJECT text, float* size)
{
    if (!text || text->type != FPDF_PAGEOBJ_TEXT || !size)
        return false;
    *size = text->fontSize;
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFTextObj_GetHorizontalScale(FPDF_PAGEOBJECT text, float* scale)
{
    if (!text || text->type != FPDF_PAGEOBJ_TEXT || !scale)
        return false;
    *scale = text->hscale;
    return true;
}

FPDF_EXPORT size_t FPDF_CALLCONV FPDFFont_GetBaseFontName(FPDF_FONT font, char* buffer, size_t length)
{
    if (!font)
        return 0;
    // The pointer outlives the lambda because it refers to characters held by the name object, not
    // to a local copy. A MuPDF error gives the empty string, which then counts as a font without a
    // name.
    const char* name = guarded<const char*>("", [&](fz_context* ctx) {
        pdf_obj* base = pdf_dict_get(ctx, font->dict, PDF_NAME(BaseFont));
        // A Type 3 font has no /BaseFont; the file may name it by /Name.
        if (!base && pdf_name_eq(ctx, pdf_dict_get(ctx, font->dict, PDF_NAME(Subtype)), PDF_NAME(Type3)))
            base = pdf_dict_get(ctx, font->dict, PDF_NAME(Name));
        return pdf_to_name(ctx, base);
    });
    // The size includes the terminating zero: "Arial" needs 6, and a 5-byte buffer stays untouched
    // while 6 is still returned. A nameless font gives 1, which sets it apart from the 0 for a
    // null font.
    const size_t needed = std::strlen(name) + 1;
    if (buffer && length >= needed)
        std::memcpy(buffer, name, needed);
    return needed;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFFont_GetIsEmbedded(FPDF_FONT font)
{
    if (!font)
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) {
        pdf_obj* dict = font->dict;
        // The glyphs of a Type 3 font are content streams inside the font itself, so it counts as
        // embedded without a look at any descriptor.
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type3)))
            return 1;
        // A composite font keeps its program with its descendant.
        pdf_obj* descendants = pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts));
        // From here on dict is the descendant, whose descriptor is the one to test. For a simple
        // font it stays the font's own dictionary.
        if (pdf_is_array(ctx, descendants))
            dict = pdf_array_get(ctx, descendants, 0);
        pdf_obj* descriptor = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
        // The three keys hold different font program formats, and one of them is enough. A font
        // without a descriptor has none of them and gives 0.
        return pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2))
                       || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3))
                   ? 1
                   : 0;
    });
}

} // extern "C"

extern "C" {

// Decodes the image, converts it to gray or BGR and copies the pixels into a new bitmap, which the
// caller must release with FPDFBitmap_Destroy.
FPDF_EXPORT FPDF_BITMAP FPDF_CALLCONV FPDFImageObj_GetBitmap(FPDF_PAGEOBJECT image_object)
{
    fz_context* ctx = Layer::ctx();
    // A new picture put into an object read from the page lives in the page's document.
    LDoc* owner = image_object && image_object->doc ? image_object->doc
                  : image_object && image_object->home ? image_object->home->doc
                                                       : nullptr;
    // An image held in memory needs no document. One known only by its dictionary can be loaded
    // only when an owning document was found.
    if (!ctx || !image_object || image_object->type != FPDF_PAGEOBJ_IMAGE
        || (!image_object->image && !(image_object->xobject && owner)))
        return nullptr;
    fz_image* image = nullptr;
    fz_pixmap* decoded = nullptr;
    fz_pixmap* converted = nullptr;
    FPDF_BITMAP bitmap = nullptr;
    // fz_try rests on setjmp, so locals changed inside the block and read after a throw must be
    // marked with fz_var, or their values would be indeterminate in the cleanup.
    fz_var(image);
    fz_var(decoded);
    fz_var(converted);
    fz_var(bitmap);
    fz_try(ctx)
    {
        // Both branches end with one reference owned here. The extra keep on the object's own
        // image balances the drop in fz_always, which would otherwise release the object's
        // reference.
        image = image_object->image ? fz_keep_image(ctx, image_object->image)
                                    : pdf_load_image(ctx, owner->doc, image_object->xobject);
        decoded = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        fz_colorspace* space = fz_pixmap_colorspace(ctx, decoded);
        // A pixmap without a colour space carries only coverage, so there is nothing to convert.
        // The throw leads to a null result through the common cleanup.
        if (!space)
            fz_throw(ctx, FZ_ERROR_GENERIC, "an image mask has no colours");
        // This choice sets the conversion target, the bitmap format and the pixel loop below, and
        // the three must agree: one byte per pixel for gray, four for colour.
        const bool gray = fz_colorspace_is_gray(ctx, space);
        // The soft mask is not applied: the colours come as stored, opaque.
        converted = fz_convert_pixmap(ctx, decoded, gray ? fz_device_gray(ctx) : fz_device_bgr(ctx), nullptr, nullptr,
                                      fz_default_color_params, 0);
        const int w = fz_pixmap_width(ctx, converted);
        const int h = fz_pixmap_height(ctx, converted);
        // The component count includes an alpha channel if the pixmap has one. Stepping the input
        // by n skips it, while the output step stays fixed.
        const int n = fz_pixmap_components(ctx, converted);
        bitmap = FPDFBitmap_CreateEx(w, h, gray ? FPDFBitmap_Gray : FPDFBitmap_BGRx, nullptr, 0);
        if (!bitmap)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no memory for the bitmap");
        const unsigned char* samples = fz_pixmap_samples(ctx, converted);
        const ptrdiff_t stride = fz_pixmap_stride(ctx, converted);
        for (int y = 0; y < h; ++y) {
            const unsigned char* in = samples + y * stride;
            // Each side advances by its own stride, since rows may be padded differently.
            unsigned char* out = bitmap->buffer + static_cast<size_t>(y) * bitmap->stride;
            for (int x = 0; x < w; ++x, in += n) {
                if (gray) {
                    out[x] = in[0];
                } else {
                    // The converted samples are already in blue, green, red order, so they are
                    // copied straight across. Pixel 2 fills bytes 8 to 11, the last of them the
                    // filler byte, set to 0xFF.
                    out[4 * x] = in[0];
                    out[4 * x + 1] = in[1];
                    out[4 * x + 2] = in[2];
                    out[4 * x + 3] = 0xFF;
                }
            }
        }
    }
    fz_always(ctx)
    {
        // MuPDF's drop functions accept null, so this cleanup fits whichever step failed.
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, decoded);
        fz_drop_image(ctx, image);
    }
    fz_catch(ctx)
    {
        FPDFBitmap_Destroy(bitmap);
        // Without this reset, the return below could hand out a destroyed bitmap.
        bitmap = nullptr;
    }
    return bitmap;
}

} // extern "C"

namespace {

// Copies `text` (Latin-1 bytes) with a terminating zero when `buflen` suffices; returns the bytes
// needed.
unsigned long putName(const std::string& text, void* buffer, unsigned long buflen)
{
    // The count includes the zero: "DCTDecode" needs 10, so a buflen of 9 copies nothing and still
    // returns 10.
    const unsigned long needed = static_cast<unsigned long>(text.size() + 1);
    if (buffer && buflen >= needed)
        std::memcpy(buffer, text.c_str(), needed);
    return needed;
}

// The image's filters as written: /Filter of its dictionary, or an inline image's.
void imageFilters(fz_context* ctx, const LObj* o, std::vector<std::string>* names)
{
    // Without an image dictionary the names come from the list stored with the object.
    if (!o->xobject) {
        *names = o->inlineFilters;
        return;
    }
    fz_try(ctx)
    {
        pdf_obj* filter = pdf_dict_get(ctx, o->xobject, PDF_NAME(Filter));
        if (pdf_is_name(ctx, filter))
            names->emplace_back(pdf_to_name(ctx, filter));
        // /Filter may be one name or an array. The length of a non-array is 0, so this loop does
        // nothing after the single-name case. Array order is kept, which is the order in which a
        // reader applies the filters.
        for (int i = 0, n = pdf_array_len(ctx, filter); i < n; ++i) {
            const char* name = pdf_to_name(ctx, pdf_array_get(ctx, filter, i));
            names->emplace_back(name);
        }
    }
    fz_catch(ctx)
    {
        // A partly read list is dropped, so a failure looks like an image without filters.
        names->clear();
    }
}

// Prefers the colour space family written in the image dictionary, since decoding may hide it, and
// falls back to the type of the loaded image. It may throw, so it must be called inside an fz_try
// block.
int spaceKind(fz_context* ctx, const LObj* o, fz_image* image)
{
    if (o->xobject) {
        pdf_obj* space = pdf_dict_get(ctx, o->xobject, PDF_NAME(ColorSpace));
        // A space with parameters is an array that starts with its family name, as in [/ICCBased
        // stream].
        if (pdf_is_array(ctx, space))
            space = pdf_array_get(ctx, space, 0);
        // The order is fixed by the FPDF_COLORSPACE_* values: position plus one is the result.
        // "CalRGB" is at index 4 and gives 5, so an entry moved or inserted here would change the
        // codes returned.
        static const char* const names[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "CalGray", "CalRGB", "Lab",
                                            "ICCBased", "Separation", "DeviceN", "Indexed", "Pattern"};
        const char* name = pdf_to_name(ctx, space);
        for (int i = 0; i < int(std::size(names)); ++i) {
            if (std::strcmp(name, names[i]) == 0)
                return i + 1;
        }
    }
    // Reached when there is no dictionary or its name is not in the table. A missing image or one
    // without a colour space ends as unknown.
    switch (image && image->colorspace ? fz_colorspace_type(ctx, image->colorspace) : FZ_COLORSPACE_NONE) {
    case FZ_COLORSPACE_GRAY: return FPDF_COLORSPACE_DEVICEGRAY;
    case FZ_COLORSPACE_RGB: return FPDF_COLORSPACE_DEVICERGB;
    case FZ_COLORSPACE_CMYK: return FPDF_COLORSPACE_DEVICECMYK;
    case FZ_COLORSPACE_LAB: return FPDF_COLORSPACE_LAB;
    case FZ_COLORSPACE_INDEXED: return FPDF_COLORSPACE_INDEXED;
    case FZ_COLORSPACE_SEPARATION: return FPDF_COLORSPACE_SEPARATION;
    default: return FPDF_COLORSPACE_UNKNOWN;
    }
}

// The type alone is not enough: there must also be a loaded image or a dictionary to read from.
// Null is accepted, so callers need no test of their own.
bool isImage(const LObj* o)
{
    return o && o->type == FPDF_PAGEOBJ_IMAGE && (o->image || o->xobject);
}

} // namespace

extern "C" {

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_GetMatrix(FPDF_PAGEOBJECT page_object, FS_MATRIX* matrix)
{
    if (!page_object || !matrix)
        return false;
    // FPDFPageObj_GetRotatedBounds uses the same matrix, so the two results agree.
    const fz_matrix m = Layer::localMatrix(page_object);
    *matrix = FS_MATRIX{m.a, m.b, m.c, m.d, m.e, m.f};
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_GetRotatedBounds(FPDF_PAGEOBJECT page_object,
                                                                FS_QUADPOINTSF* quad_points)
{
    if (!page_object || !quad_points)
        return false;
    fz_rect box;
    // Text brings its own box, while an image always fills the unit square of its space. Other
    // types have no such box and fail.
    if (page_object->type == FPDF_PAGEOBJ_TEXT)
        box = page_object->textBox;
    else if (isImage(page_object))
        box = fz_unit_rect;
    else
        return false;
    if (fz_is_empty_rect(box))
        return false;
    const fz_matrix m = Layer::localMatrix(page_object);
    // Corners are transformed one by one, going round the box, so that rotation and skew survive.
    // For an image with matrix 200, 0, 0, 100, 50, 60 they are (50,60), (250,60), (250,160) and
    // (50,160).
    const fz_point p[4] = {fz_transform_point_xy(box.x0, box.y0, m), fz_transform_point_xy(box.x1, box.y0, m),
                           fz_transform_point_xy(box.x1, box.y1, m), fz_transform_point_xy(box.x0, box.y1, m)};
    *quad_points = FS_QUADPOINTSF{p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y};
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObj_GetFillColor(FPDF_PAGEOBJECT page_object, unsigned int* R,
                                                            unsigned int* G, unsigned int* B, unsigned int* A)
{
    // A pattern fill has no single colour to report, so it fails like a null argument.
    if (!page_object || !R || !G || !B || !A || page_object->fillPattern)
        return false;
    // Clamping comes first so that out-of-range values cannot leave 0 to 255. A value of 0.5
    // becomes 127.5 and rounds to 128; 1.2 becomes 255.
    auto channel = [](float v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    *R = channel(page_object->fill[0]);
    *G = channel(page_object->fill[1]);
    *B = channel(page_object->fill[2]);
    *A = channel(page_object->fillAlpha);
    return true;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFPageObj_CountMarks(FPDF_PAGEOBJECT page_object)
{
    return page_object ? static_cast<int>(page_object->marks.size()) : -1;
}

FPDF_EXPORT FPDF_PAGEOBJECTMARK FPDF_CALLCONV FPDFPageObj_GetMark(FPDF_PAGEOBJECT page_object, unsigned long index)
{
    if (!page_object || index >= page_object->marks.size())
        return nullptr;
    // The handle points into the marks container, so it must not be used after that container
    // changes or the object goes away.
    return &page_object->marks[index];
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPageObjMark_GetName(FPDF_PAGEOBJECTMARK mark, void* buffer,
                                                           unsigned long buflen, unsigned long* out_buflen)
{
    if (!mark || !out_buflen)
        return false;
    *out_buflen = Layer::putUtf16(mark->name.c_str(), buffer, buflen);
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPath_GetDrawMode(FPDF_PAGEOBJECT path, int* fillmode, FPDF_BOOL* stroke)
{
    if (!path || path->type != FPDF_PAGEOBJ_PATH || !fillmode || !stroke)
        return false;
    *fillmode = path->fillMode;
    *stroke = path->stroke;
    return true;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFPath_CountSegments(FPDF_PAGEOBJECT path)
{
    if (!path || path->type != FPDF_PAGEOBJ_PATH)
        return -1;
    return static_cast<int>(path->segments.size());
}

FPDF_EXPORT FPDF_PATHSEGMENT FPDF_CALLCONV FPDFPath_GetPathSegment(FPDF_PAGEOBJECT path, int index)
{
    if (!path || path->type != FPDF_PAGEOBJ_PATH || index < 0 || static_cast<size_t>(index) >= path->segments.size())
        return nullptr;
    // As with marks, this is the address of a container element and lasts only while the segments
    // stay in place.
    return &path->segments[static_cast<size_t>(index)];
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPathSegment_GetPoint(FPDF_PATHSEGMENT segment, float* x, float* y)
{
    if (!segment || !x || !y)
        return false;
    *x = segment->x;
    *y = segment->y;
    return true;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFPathSegment_GetType(FPDF_PATHSEGMENT segment)
{
    return segment ? segment->type : FPDF_SEGMENT_UNKNOWN;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPathSegment_GetClose(FPDF_PATHSEGMENT segment)
{
    // A null segment gives the same answer as one that does not close its subpath.
    return segment && segment->close;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFTextObj_GetTextRenderMode(FPDF_PAGEOBJECT text)
{
    if (!text || text->type != FPDF_PAGEOBJ_TEXT)
        return FPDF_TEXTRENDERMODE_UNKNOWN;
    // PDF defines text render modes 0 to 7; another stored value is reported as unknown.
    return text->renderMode >= 0 && text->renderMode <= 7 ? text->renderMode : FPDF_TEXTRENDERMODE_UNKNOWN;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_GetImagePixelSize(FPDF_PAGEOBJECT image_object, unsigned int* width,
                                                                  unsigned int* height)
{
    if (!isImage(image_object) || !width || !height)
        return false;
    // A loaded image knows its size. Otherwise the dictionary is read, which avoids decoding the
    // picture just to measure it.
    if (image_object->image) {
        *width = static_cast<unsigned>(image_object->image->w);
        *height = static_cast<unsigned>(image_object->image->h);
        return true;
    }
    return guarded<FPDF_BOOL>(false, [&](fz_context* ctx) {
        const int w = pdf_dict_get_int(ctx, image_object->xobject, PDF_NAME(Width));
        const int h = pdf_dict_get_int(ctx, image_object->xobject, PDF_NAME(Height));
        // A missing entry reads as 0, so it is refused here along with negative sizes, before the
        // outputs are written.
        if (w <= 0 || h <= 0)
            return false;
        *width = static_cast<unsigned>(w);
        *height = static_cast<unsigned>(h);
        return true;
    });
}

FPDF_EXPORT int FPDF_CALLCONV FPDFImageObj_GetImageFilterCount(FPDF_PAGEOBJECT image_object)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !isImage(image_object))
        return -1;
    std::vector<std::string> names;
    imageFilters(ctx, image_object, &names);
    // Zero means no filter was found or the list could not be read; -1 is kept for something that
    // is not an image.
    return static_cast<int>(names.size());
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFImageObj_GetImageFilter(FPDF_PAGEOBJECT image_object, int index,
                                                                   void* buffer, unsigned long buflen)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !isImage(image_object) || index < 0)
        return 0;
    std::vector<std::string> names;
    imageFilters(ctx, image_object, &names);
    // A valid name returns at least 1 because of its terminator, so 0 clearly marks a bad index.
    if (static_cast<size_t>(index) >= names.size())
        return 0;
    return putName(names[static_cast<size_t>(index)], buffer, buflen);
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFImageObj_GetImageDataRaw(FPDF_PAGEOBJECT image_object, void* buffer,
                                                                    unsigned long buflen)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !isImage(image_object))
        return 0;
    // Without a dictionary there is no stream to load, so the bytes stored with the object are
    // used.
    if (!image_object->xobject)
        return Layer::putBytes(image_object->inlineData.data(), image_object->inlineData.size(), buffer, buflen);
    pdf_document* doc = pdf_get_bound_document(ctx, image_object->xobject);
    fz_buffer* raw = nullptr;
    unsigned long size = 0;
    fz_var(raw);
    fz_var(size);
    fz_try(ctx)
    {
        if (!doc || !pdf_is_stream(ctx, image_object->xobject))
            fz_throw(ctx, FZ_ERROR_GENERIC, "no image stream");
        // The raw stream still has its filters applied: for a DCTDecode image these are the JPEG
        // bytes, not pixels.
        raw = pdf_load_raw_stream(ctx, image_object->xobject);
        unsigned char* data = nullptr;
        // The data pointer borrows the buffer's storage, so the copy must be made before fz_always
        // drops the buffer.
        const size_t n = fz_buffer_storage(ctx, raw, &data);
        size = Layer::putBytes(data, n, buffer, buflen);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, raw);
    }
    fz_catch(ctx)
    {
        size = 0;
    }
    return size;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_GetImageMetadata(FPDF_PAGEOBJECT image, FPDF_PAGE page,
                                                                 FPDF_IMAGEOBJ_METADATA* metadata)
{
    fz_context* ctx = Layer::ctx();
    unsigned w = 0, h = 0;
    // The size call also rejects null and objects that are not images, which is why image is used
    // below without another test.
    if (!ctx || !metadata || !FPDFImageObj_GetImagePixelSize(image, &w, &h))
        return false;
    *metadata = FPDF_IMAGEOBJ_METADATA{w, h, 0, 0, 0, FPDF_COLORSPACE_UNKNOWN, -1};
    // Resolution is pixels per inch at 72 units to the inch: 600 pixels across 144 units is 2
    // inches, so 300 dpi. The box is upright, so a rotated image is measured by its enclosing
    // rectangle. A side without extent keeps 0 and avoids a division by zero.
    const fz_rect box = image->bounds;
    if (box.x1 > box.x0)
        metadata->horizontal_dpi = float(w) / ((box.x1 - box.x0) / 72);
    if (box.y1 > box.y0)
        metadata->vertical_dpi = float(h) / ((box.y1 - box.y0) / 72);
    // The last mark with an identifier wins: 3, -1, 7 gives 7. Without one the value stays -1.
    for (const LMark& mark : image->marks) {
        if (mark.mcid >= 0)
            metadata->marked_content_id = mark.mcid;
    }
    // The page supplies the document for loading the image. Without it the call still succeeds,
    // with bits per pixel left at 0 and the colour space unknown.
    if (!page)
        return true;
    fz_image* loaded = nullptr;
    fz_var(loaded);
    fz_try(ctx)
    {
        loaded = image->image ? fz_keep_image(ctx, image->image) : pdf_load_image(ctx, page->doc->doc, image->xobject);
        // Components times bits per component: three of 8 bits give 24.
        metadata->bits_per_pixel = static_cast<unsigned>(loaded->n * loaded->bpc);
        metadata->colorspace = spaceKind(ctx, image, loaded);
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, loaded);
    }
    fz_catch(ctx)
    {
        // Size and resolution stand; bits and colour space stay unknown.
    }
    return true;
}

} // extern "C"
