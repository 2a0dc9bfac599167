// Annotations: the entries of a page's /Annots array.

#include "Layer_p.h"

#include <cstring>

using Layer::guarded;
using Layer::handle;
using Layer::object;

namespace {

// PDFium's subtype numbers, in order from 1.
const char* const kSubtypes[] = {
    "Text",   "Link",     "FreeText",  "Line",           "Square", "Circle", "Polygon",
    "PolyLine", "Highlight", "Underline", "Squiggly",     "StrikeOut", "Stamp", "Caret",
    "Ink",    "Popup",    "FileAttachment", "Sound",     "Movie",  "Widget", "Screen",
    "PrinterMark", "TrapNet", "Watermark", "3D",          "RichMedia", "XFAWidget", "Redact",
};

int subtypeOf(const char* name)
{
    for (size_t i = 0; i < std::size(kSubtypes); ++i) {
        if (std::strcmp(kSubtypes[i], name) == 0)
            return static_cast<int>(i) + 1;
    }
    return FPDF_ANNOT_UNKNOWN;
}

pdf_obj* annotArray(fz_context* ctx, LPage* page)
{
    return pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
}

} // namespace

extern "C" {

FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetAnnotCount(FPDF_PAGE page)
{
    if (!page)
        return 0;
    return guarded<int>(0, [&](fz_context* ctx) { return pdf_array_len(ctx, annotArray(ctx, page)); });
}

FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFPage_GetAnnot(FPDF_PAGE page, int index)
{
    if (!page || index < 0)
        return nullptr;
    pdf_obj* dict = guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) -> pdf_obj* {
        pdf_obj* entry = pdf_resolve_indirect(ctx, pdf_array_get(ctx, annotArray(ctx, page), index));
        return pdf_is_dict(ctx, entry) ? pdf_keep_obj(ctx, entry) : nullptr;
    });
    if (!dict)
        return nullptr;
    auto* annot = new LAnnot;
    annot->page = page;
    annot->dict = dict;
    return annot;
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPage_CloseAnnot(FPDF_ANNOTATION annot)
{
    if (!annot)
        return;
    if (fz_context* ctx = Layer::ctx())
        pdf_drop_obj(ctx, annot->dict);
    delete annot;
}

FPDF_EXPORT FPDF_ANNOTATION_SUBTYPE FPDF_CALLCONV FPDFAnnot_GetSubtype(FPDF_ANNOTATION annot)
{
    if (!annot)
        return FPDF_ANNOT_UNKNOWN;
    const char* name = guarded<const char*>("", [&](fz_context* ctx) {
        return pdf_to_name(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(Subtype)));
    });
    return subtypeOf(name);
}

FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFlags(FPDF_ANNOTATION annot)
{
    if (!annot)
        return FPDF_ANNOT_FLAG_NONE;
    return guarded<int>(FPDF_ANNOT_FLAG_NONE,
                        [&](fz_context* ctx) { return pdf_dict_get_int(ctx, annot->dict, PDF_NAME(F)); });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetFlags(FPDF_ANNOTATION annot, int flags)
{
    if (!annot)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_dict_put_int(ctx, annot->dict, PDF_NAME(F), flags);
        return true;
    });
}

FPDF_EXPORT FPDF_LINK FPDF_CALLCONV FPDFAnnot_GetLink(FPDF_ANNOTATION annot)
{
    if (FPDFAnnot_GetSubtype(annot) != FPDF_ANNOT_LINK)
        return nullptr;
    // The dictionary lives in the document's object table, so the handle outlives `annot`.
    return handle<FPDF_LINK>(annot->dict);
}

FPDF_EXPORT FPDF_ACTION FPDF_CALLCONV FPDFLink_GetAction(FPDF_LINK link)
{
    if (!link)
        return nullptr;
    return guarded<FPDF_ACTION>(nullptr, [&](fz_context* ctx) {
        pdf_obj* action = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, object(link), PDF_NAME(A)));
        return handle<FPDF_ACTION>(pdf_is_dict(ctx, action) ? action : nullptr);
    });
}

FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFLink_GetDest(FPDF_DOCUMENT document, FPDF_LINK link)
{
    if (!document || !link)
        return nullptr;
    return guarded<FPDF_DEST>(nullptr, [&](fz_context* ctx) {
        pdf_obj* dest = pdf_dict_get(ctx, object(link), PDF_NAME(Dest));
        return handle<FPDF_DEST>(dest ? Layer::resolveDest(ctx, document->doc, dest) : nullptr);
    });
}

} // extern "C"
