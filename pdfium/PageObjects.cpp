// Reading page objects and their fonts.

#include "PageModel.h"

#include <cstring>

using Layer::guarded;

extern "C" {

FPDF_EXPORT int FPDF_CALLCONV FPDFPage_CountObjects(FPDF_PAGE page)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page)
        return -1;
    return static_cast<int>(Layer::model(ctx, page)->top.size());
}

FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPage_GetObject(FPDF_PAGE page, int index)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page || index < 0)
        return nullptr;
    const auto& top = Layer::model(ctx, page)->top;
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
    if (!form_object || form_object->type != FPDF_PAGEOBJ_FORM || index >= form_object->children.size())
        return nullptr;
    return form_object->children[index];
}

FPDF_EXPORT FPDF_FONT FPDF_CALLCONV FPDFTextObj_GetFont(FPDF_PAGEOBJECT text)
{
    return text && text->type == FPDF_PAGEOBJ_TEXT ? text->font : nullptr;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFTextObj_GetFontSize(FPDF_PAGEOBJECT text, float* size)
{
    if (!text || text->type != FPDF_PAGEOBJ_TEXT || !size)
        return false;
    *size = text->fontSize;
    return true;
}

FPDF_EXPORT size_t FPDF_CALLCONV FPDFFont_GetBaseFontName(FPDF_FONT font, char* buffer, size_t length)
{
    if (!font)
        return 0;
    const char* name = guarded<const char*>("", [&](fz_context* ctx) {
        return pdf_to_name(ctx, pdf_dict_get(ctx, font->dict, PDF_NAME(BaseFont)));
    });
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
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type3)))
            return 1;
        // A composite font keeps its program with its descendant.
        pdf_obj* descendants = pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts));
        if (pdf_is_array(ctx, descendants))
            dict = pdf_array_get(ctx, descendants, 0);
        pdf_obj* descriptor = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
        return pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2))
                       || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3))
                   ? 1
                   : 0;
    });
}

} // extern "C"

extern "C" {

FPDF_EXPORT FPDF_BITMAP FPDF_CALLCONV FPDFImageObj_GetBitmap(FPDF_PAGEOBJECT image_object)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !image_object || image_object->type != FPDF_PAGEOBJ_IMAGE
        || (!image_object->image && !(image_object->xobject && image_object->doc)))
        return nullptr;
    fz_image* image = nullptr;
    fz_pixmap* decoded = nullptr;
    fz_pixmap* converted = nullptr;
    FPDF_BITMAP bitmap = nullptr;
    fz_var(image);
    fz_var(decoded);
    fz_var(converted);
    fz_var(bitmap);
    fz_try(ctx)
    {
        image = image_object->image ? fz_keep_image(ctx, image_object->image)
                                    : pdf_load_image(ctx, image_object->doc->doc, image_object->xobject);
        decoded = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        fz_colorspace* space = fz_pixmap_colorspace(ctx, decoded);
        if (!space)
            fz_throw(ctx, FZ_ERROR_GENERIC, "an image mask has no colours");
        const bool gray = fz_colorspace_is_gray(ctx, space);
        // The soft mask is not applied: the colours come as stored, opaque.
        converted = fz_convert_pixmap(ctx, decoded, gray ? fz_device_gray(ctx) : fz_device_bgr(ctx), nullptr, nullptr,
                                      fz_default_color_params, 0);
        const int w = fz_pixmap_width(ctx, converted);
        const int h = fz_pixmap_height(ctx, converted);
        const int n = fz_pixmap_components(ctx, converted);
        bitmap = FPDFBitmap_CreateEx(w, h, gray ? FPDFBitmap_Gray : FPDFBitmap_BGRx, nullptr, 0);
        if (!bitmap)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no memory for the bitmap");
        const unsigned char* samples = fz_pixmap_samples(ctx, converted);
        const ptrdiff_t stride = fz_pixmap_stride(ctx, converted);
        for (int y = 0; y < h; ++y) {
            const unsigned char* in = samples + y * stride;
            unsigned char* out = bitmap->buffer + static_cast<size_t>(y) * bitmap->stride;
            for (int x = 0; x < w; ++x, in += n) {
                if (gray) {
                    out[x] = in[0];
                } else {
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
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, decoded);
        fz_drop_image(ctx, image);
    }
    fz_catch(ctx)
    {
        FPDFBitmap_Destroy(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

} // extern "C"
