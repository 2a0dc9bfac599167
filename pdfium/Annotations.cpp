// Annotations: the entries of a page's /Annots array, and reading their keys.

#include "PageModel.h"

#include <algorithm>
#include <cmath>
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

// The position in the table plus one is the number: "Text" is at 0 and gives 1, "Redact" at 27
// gives 28. The order of the table is therefore part of the interface. Spelling and case must
// match exactly; anything else is FPDF_ANNOT_UNKNOWN.
int subtypeOf(const char* name)
{
    for (size_t i = 0; i < std::size(kSubtypes); ++i) {
        if (std::strcmp(kSubtypes[i], name) == 0)
            return static_cast<int>(i) + 1;
    }
    return FPDF_ANNOT_UNKNOWN;
}

// May be null or no array at all; pdf_array_len and pdf_array_get cope with both, so callers do
// not test for it.
pdf_obj* annotArray(fz_context* ctx, LPage* page)
{
    return pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
}

// Takes over the caller's reference, so the dictionary must have been kept before the call.
// FPDFPage_CloseAnnot drops it.
LAnnot* newAnnot(LPage* page, pdf_obj* keptDict)
{
    auto* annot = new LAnnot;
    annot->page = page;
    annot->dict = keptDict;
    return annot;
}

// Maps the name to its number once and compares numbers. A dictionary without a known /Subtype
// matches none of the lists used here.
bool subtypeIn(fz_context* ctx, pdf_obj* dict, std::initializer_list<int> subtypes)
{
    const int subtype = subtypeOf(pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype))));
    for (int s : subtypes) {
        if (s == subtype)
            return true;
    }
    return false;
}

// Must name the same subtypes as takesQuadPoints in AnnotationEdit.cpp, which decides where points
// may be written.
bool hasQuadPoints(fz_context* ctx, pdf_obj* dict)
{
    return subtypeIn(ctx, dict, {FPDF_ANNOT_LINK, FPDF_ANNOT_HIGHLIGHT, FPDF_ANNOT_UNDERLINE, FPDF_ANNOT_SQUIGGLY,
                                 FPDF_ANNOT_STRIKEOUT, FPDF_ANNOT_REDACT});
}

unsigned int component(float value)
{
    // Values outside 0 to 1 are clamped first, so the result fits 0 to 255. Rounding rather than
    // cutting off makes the numbers of FPDFAnnot_SetColor come back unchanged; 0.5 gives 127.5 and
    // so 128.
    return static_cast<unsigned int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// Copies the points of a flat [x y x y ...] array into `buffer` when `length` points fit; returns
// the number of points. May throw.
unsigned long readPoints(fz_context* ctx, pdf_obj* array, FS_POINTF* buffer, unsigned long length)
{
    // A number left over at the end is ignored: five numbers are two points.
    const unsigned long count = static_cast<unsigned long>(pdf_array_len(ctx, array) / 2);
    // All or nothing: a buffer that is too short stays untouched, and the returned count tells the
    // caller how much room to bring.
    if (buffer && length >= count) {
        for (unsigned long i = 0; i < count; ++i) {
            buffer[i].x = pdf_array_get_real(ctx, array, int(2 * i));
            buffer[i].y = pdf_array_get_real(ctx, array, int(2 * i + 1));
        }
    }
    return count;
}

// How the appearance stream's form space lands on /Rect (ISO 32000-1, 12.5.5): the form matrix
// followed by the mapping of the transformed box onto the rectangle.
fz_matrix appearanceMatrix(fz_rect bbox, fz_matrix formMatrix, fz_rect rect)
{
    // Example: box [0 0 100 50], no form matrix, rectangle [200 300 400 400]. The scales are 200 /
    // 100 = 2 and 100 / 50 = 2, the offsets 200 and 300, so the box corner (100, 50) lands on
    // (400, 400).
    const fz_rect mapped = fz_transform_rect(bbox, formMatrix);
    const float w = mapped.x1 - mapped.x0;
    const float h = mapped.y1 - mapped.y0;
    // A box without width or height cannot be scaled to fit; 1 avoids the division by zero and
    // leaves that direction as it is.
    const float sx = w != 0 ? (rect.x1 - rect.x0) / w : 1;
    const float sy = h != 0 ? (rect.y1 - rect.y0) / h : 1;
    const fz_matrix fit = fz_make_matrix(sx, 0, 0, sy, rect.x0 - mapped.x0 * sx, rect.y0 - mapped.y0 * sy);
    // fz_concat applies its first argument first, so points go through the form matrix and then
    // onto the rectangle.
    return fz_concat(formMatrix, fit);
}

bool near(fz_rect a, fz_rect b)
{
    // A hundredth of a unit absorbs the rounding of numbers written to a file, so a box that
    // equals /Rect but for its last digits still counts as the same.
    constexpr float eps = 0.01f;
    return std::fabs(a.x0 - b.x0) <= eps && std::fabs(a.y0 - b.y0) <= eps && std::fabs(a.x1 - b.x1) <= eps
        && std::fabs(a.y1 - b.y1) <= eps;
}

// An appearance stream's decoded content and, when it does not draw in page space as it stands,
// the operators that place it there (see fpdf.h).
struct Appearance {
    // Null when the annotation has no such appearance. Whoever receives the struct drops the
    // buffer.
    fz_buffer* data = nullptr;       // kept
    // Empty when the content already draws in page space; FPDFAnnot_GetAP then adds no closing
    // operator either. A plain array needs no destructor, so an error's jump past it loses
    // nothing.
    char head[256] = "";
};

// May throw.
Appearance readAppearance(fz_context* ctx, pdf_obj* dict, pdf_obj* stream)
{
    Appearance ap;
    // Loaded before the try: if this throws there is nothing to release yet.
    ap.data = pdf_load_stream(ctx, stream);
    fz_try(ctx)
    {
        pdf_obj* bboxObj = pdf_dict_get(ctx, stream, PDF_NAME(BBox));
        pdf_obj* matrixObj = pdf_dict_get(ctx, stream, PDF_NAME(Matrix));
        const fz_rect rect = pdf_dict_get_rect(ctx, dict, PDF_NAME(Rect));
        const fz_rect bbox = pdf_to_rect(ctx, bboxObj);
        // Without a box or with an empty rectangle there is nothing to map, and the content goes
        // out as it is. So does one without a matrix whose box is already /Rect, as newFormDict
        // makes it.
        if (pdf_is_array(ctx, bboxObj) && !fz_is_empty_rect(rect) && (matrixObj || !near(bbox, rect))) {
            const fz_matrix m = appearanceMatrix(bbox, pdf_to_matrix(ctx, matrixObj), rect);
            // Saves the state, clips to /Rect and sets the matrix; the reader appends the matching
            // Q. With the box [0 0 100 50] and the rectangle [200 300 400 400] this gives "200 300
            // 200 100 re W n" and "2 0 0 2 200 300 cm".
            fz_snprintf(ap.head, sizeof ap.head, "q\n%g %g %g %g re W n\n%g %g %g %g %g %g cm\n", rect.x0, rect.y0,
                        rect.x1 - rect.x0, rect.y1 - rect.y0, m.a, m.b, m.c, m.d, m.e, m.f);
        }
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, ap.data);
        fz_rethrow(ctx);
    }
    return ap;
}

// The stream of an appearance mode, following /AS into a dictionary of states. May throw.
pdf_obj* appearanceStream(fz_context* ctx, pdf_obj* dict, int mode)
{
    static const char* const keys[] = {"N", "R", "D"};
    if (mode < 0 || mode >= FPDF_ANNOT_APPEARANCEMODE_COUNT)
        return nullptr;
    pdf_obj* ap = pdf_dict_gets(ctx, pdf_dict_get(ctx, dict, PDF_NAME(AP)), keys[mode]);
    // The stream test has to come first, because MuPDF's pdf_is_dict is true for a stream as well.
    if (pdf_is_stream(ctx, ap))
        return ap;
    if (pdf_is_dict(ctx, ap)) {
        // For a check box, say, /N holds one stream per state and /AS names the current one. A
        // missing or unknown state gives null and not some other state's stream.
        pdf_obj* state = pdf_dict_get(ctx, ap, pdf_dict_get(ctx, dict, PDF_NAME(AS)));
        return pdf_is_stream(ctx, state) ? state : nullptr;
    }
    return nullptr;
}

} // namespace

namespace Layer {

// Matches by the address of the resolved dictionary and returns a borrowed pointer. Null is a
// normal result: links and pop-ups are in neither of MuPDF's lists.
pdf_annot* findAnnot(fz_context* ctx, pdf_page* page, pdf_obj* dict)
{
    for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a)) {
        if (pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, a)) == dict)
            return a;
    }
    // Form widgets are kept in a list of their own, so the first loop does not meet them.
    for (pdf_annot* w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w)) {
        if (pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, w)) == dict)
            return w;
    }
    return nullptr;
}

void indirectAnnots(fz_context* ctx, LDoc* ldoc, pdf_obj* pageObj)
{
    pdf_document* doc = ldoc->doc;
    const int pageNum = pdf_is_indirect(ctx, pageObj) ? pdf_to_num(ctx, pageObj) : pdf_obj_parent_num(ctx, pageObj);
    pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
        pdf_obj* entry = pdf_array_get(ctx, annots, i);
        // References are already objects of their own, and entries that are no dictionaries are
        // left as they stand; a second run over the same page therefore changes nothing.
        if (pdf_is_indirect(ctx, entry) || !pdf_is_dict(ctx, entry))
            continue;
        // A copy, so that the dictionary and what it holds belong to the new object alone.
        pdf_obj* copy = pdf_deep_copy_obj(ctx, entry);
        pdf_obj* ref = nullptr;
        // The array gives up its reference when the entry is replaced, so the inline dictionary is
        // kept here for the record.
        pdf_obj* original = pdf_keep_obj(ctx, entry);
        fz_var(ref);
        fz_var(original);
        fz_try(ctx)
        {
            ref = pdf_add_object(ctx, doc, copy);
            // Room is made before the array changes, so the push_back below does not have to
            // allocate.
            ldoc->inlineAnnots.reserve(ldoc->inlineAnnots.size() + 1);
            pdf_array_put(ctx, annots, i, ref);
            // The record pairs the page with the new object and the dictionary as the file had it.
            // A page without a number of its own cannot be recorded; its entries are still made
            // indirect.
            if (pageNum > 0) {
                ldoc->inlineAnnots.push_back({pageNum, pdf_to_num(ctx, ref), original});
                // The record owns the reference now; the null keeps the cleanup from dropping it.
                original = nullptr;
            }
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, original);
            pdf_drop_obj(ctx, ref);
            pdf_drop_obj(ctx, copy);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    }
}

// Tells whether an entry that was given its own object still says what it said before, so that
// `now` can be compared with the state at loading. /AP is left out of the comparison, so a change
// of the appearance alone does not count.
bool untouchedInline(fz_context* ctx, const LDoc::InlineAnnot& entry, pdf_obj* now)
{
    if (!pdf_is_dict(ctx, now))
        return false;
    // The comparison deletes a key, so it works on copies and leaves the document's dictionary as
    // it is.
    pdf_obj* copy = pdf_copy_dict(ctx, now);
    bool same = false;
    fz_try(ctx)
    {
        pdf_dict_del(ctx, copy, PDF_NAME(AP));
        // Either earlier state will do: the inline original, or `drawn` where one was recorded.
        // Null ones are skipped, and the first match ends the work.
        for (pdf_obj* before : {entry.original, entry.drawn}) {
            if (!before || same)
                continue;
            pdf_obj* plain = pdf_copy_dict(ctx, before);
            pdf_dict_del(ctx, plain, PDF_NAME(AP));
            same = pdf_objcmp(ctx, copy, plain) == 0;
            pdf_drop_obj(ctx, plain);
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, copy);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return same;
}

// Returns the array to edit, borrowed from the page. The result can be null or something other
// than an array when the page has no usable /Annots, so a caller that pushes must check it.
pdf_obj* ownAnnots(fz_context* ctx, LPage* page)
{
    // Every add and removal of an annotation comes here before it changes the document.
    setAsideDrawnAppearances(ctx, page->doc->doc);
    pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    // An array written directly in the page dictionary belongs to this page alone and needs no
    // copy.
    if (!pdf_is_indirect(ctx, annots))
        return annots;
    // Another page may list the same array: the edit goes to a copy of this page's own.
    pdf_obj* resolved = pdf_resolve_indirect(ctx, annots);
    if (!pdf_is_array(ctx, resolved))
        return resolved;
    // References in the array are copied as references, so both pages still list the same
    // annotation objects; just the lists are separate from now on.
    pdf_dict_put_drop(ctx, page->obj, PDF_NAME(Annots), pdf_deep_copy_obj(ctx, resolved));
    return pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
}

} // namespace Layer

extern "C" {

FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetAnnotCount(FPDF_PAGE page)
{
    if (!page)
        return 0;
    // Counts the entries as they stand, including any that are no dictionaries; for those
    // FPDFPage_GetAnnot returns null.
    return guarded<int>(0, [&](fz_context* ctx) { return pdf_array_len(ctx, annotArray(ctx, page)); });
}

FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFPage_GetAnnot(FPDF_PAGE page, int index)
{
    if (!page || index < 0)
        return nullptr;
    pdf_obj* dict = guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) -> pdf_obj* {
        // An index past the end gives null from pdf_array_get, which fails the dictionary test
        // like any other unusable entry.
        pdf_obj* entry = pdf_resolve_indirect(ctx, pdf_array_get(ctx, annotArray(ctx, page), index));
        // Kept for the handle, so the dictionary stays alive even if the annotation is taken off
        // the page while the handle is open.
        return pdf_is_dict(ctx, entry) ? pdf_keep_obj(ctx, entry) : nullptr;
    });
    return dict ? newAnnot(page, dict) : nullptr;
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPage_CloseAnnot(FPDF_ANNOTATION annot)
{
    if (!annot)
        return;
    if (fz_context* ctx = Layer::ctx()) {
        // Closing releases what the handle owns: the cached model, the objects taken over by
        // FPDFAnnot_AppendObject and the dictionary reference. The annotation itself stays on the
        // page.
        Layer::freeModel(ctx, annot->model);
        for (LObj* obj : annot->appended)
            Layer::freeObject(ctx, obj);
        pdf_drop_obj(ctx, annot->dict);
    }
    delete annot;
}

FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetAnnotIndex(FPDF_PAGE page, FPDF_ANNOTATION annot)
{
    if (!page || !annot)
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) {
        pdf_obj* annots = annotArray(ctx, page);
        for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
            // Compares addresses, not contents, so two annotations with equal entries are told
            // apart. When one is listed twice, the first position is returned.
            if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, i)) == annot->dict)
                return i;
        }
        return -1;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetRect(FPDF_ANNOTATION annot, FS_RECTF* rect)
{
    if (!annot || !rect)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* value = pdf_dict_get(ctx, annot->dict, PDF_NAME(Rect));
        if (pdf_array_len(ctx, value) < 4)
            return false;
        // FS_RECTF is filled in the order left, top, right, bottom, and y grows upwards in PDF
        // space, so the larger y is the top: [100 200 300 400] gives 100, 400, 300, 200.
        const fz_rect r = pdf_to_rect(ctx, value);
        *rect = FS_RECTF{r.x0, r.y1, r.x1, r.y0};
        return true;
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                                                FPDF_WCHAR* buffer, unsigned long buflen)
{
    if (!annot || !key)
        return 0;
    // The pointer belongs to the value in the dictionary and stays valid as long as that does, so
    // it is used right away and not freed.
    const char* text = guarded<const char*>("", [&](fz_context* ctx) {
        pdf_obj* value = pdf_dict_gets(ctx, annot->dict, key);
        // Names are returned as text like strings. A missing key or a value of any other type
        // gives the same result as an empty string; FPDFAnnot_HasKey tells the cases apart.
        if (pdf_is_name(ctx, value))
            return pdf_to_name(ctx, value);
        return pdf_is_string(ctx, value) ? pdf_to_text_string(ctx, value) : "";
    });
    return Layer::putUtf16(text, buffer, buflen);
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_HasKey(FPDF_ANNOTATION annot, FPDF_BYTESTRING key)
{
    if (!annot || !key)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) { return pdf_dict_gets(ctx, annot->dict, key) != nullptr; });
}

FPDF_EXPORT FPDF_OBJECT_TYPE FPDF_CALLCONV FPDFAnnot_GetValueType(FPDF_ANNOTATION annot, FPDF_BYTESTRING key)
{
    if (!annot || !key)
        return FPDF_OBJECT_UNKNOWN;
    return guarded<int>(FPDF_OBJECT_UNKNOWN, [&](fz_context* ctx) {
        pdf_obj* value = pdf_dict_gets(ctx, annot->dict, key);
        if (!value)
            return FPDF_OBJECT_UNKNOWN;
        // Must be the first type test: the others look through a reference and would report the
        // type of what it points to.
        if (pdf_is_indirect(ctx, value))
            return FPDF_OBJECT_REFERENCE;
        if (pdf_is_null(ctx, value))
            return FPDF_OBJECT_NULLOBJ;
        if (pdf_is_bool(ctx, value))
            return FPDF_OBJECT_BOOLEAN;
        if (pdf_is_number(ctx, value))
            return FPDF_OBJECT_NUMBER;
        if (pdf_is_string(ctx, value))
            return FPDF_OBJECT_STRING;
        if (pdf_is_name(ctx, value))
            return FPDF_OBJECT_NAME;
        if (pdf_is_array(ctx, value))
            return FPDF_OBJECT_ARRAY;
        // Before the dictionary test, which a stream would pass too.
        if (pdf_is_stream(ctx, value))
            return FPDF_OBJECT_STREAM;
        return pdf_is_dict(ctx, value) ? FPDF_OBJECT_DICTIONARY : FPDF_OBJECT_UNKNOWN;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetNumberValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                                            float* value)
{
    if (!annot || !key || !value)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        // A reference to a number is followed. When the value is no number, the caller's variable
        // keeps what it had.
        pdf_obj* number = pdf_dict_gets(ctx, annot->dict, key);
        if (!pdf_is_number(ctx, number))
            return false;
        *value = pdf_to_real(ctx, number);
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetColor(FPDF_ANNOTATION annot, FPDFANNOT_COLORTYPE type,
                                                      unsigned int* R, unsigned int* G, unsigned int* B,
                                                      unsigned int* A)
{
    if (!annot || !R || !G || !B || !A
        || (type != FPDFANNOT_COLORTYPE_Color && type != FPDFANNOT_COLORTYPE_InteriorColor))
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* color = pdf_dict_get(ctx, annot->dict, type == FPDFANNOT_COLORTYPE_Color ? PDF_NAME(C) : PDF_NAME(IC));
        float c[4] = {};
        const int n = pdf_array_len(ctx, color);
        // One component is grey, three are RGB and four CMYK. An empty array, which means no
        // colour, is reported as failure, and the outputs stay untouched.
        if (n != 1 && n != 3 && n != 4)
            return false;
        for (int i = 0; i < n; ++i)
            c[i] = pdf_array_get_real(ctx, color, i);
        float rgb[3];
        if (n == 1) {
            rgb[0] = rgb[1] = rgb[2] = c[0];
        } else if (n == 3) {
            rgb[0] = c[0];
            rgb[1] = c[1];
            rgb[2] = c[2];
        } else {
            // Black is added to each ink and the sum capped at 1: cyan 0.25 with black 0.5 gives
            // red 1 - 0.75 = 0.25, which component turns into 64.
            for (int i = 0; i < 3; ++i)
                rgb[i] = (1 - std::min(1.0f, c[i] + c[3]));
        }
        *R = component(rgb[0]);
        *G = component(rgb[1]);
        *B = component(rgb[2]);
        // Opacity is read from /CA for the interior colour too; an annotation without it is fully
        // opaque, 255.
        pdf_obj* alpha = pdf_dict_get(ctx, annot->dict, PDF_NAME(CA));
        *A = pdf_is_number(ctx, alpha) ? component(pdf_to_real(ctx, alpha)) : 255;
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetBorder(FPDF_ANNOTATION annot, float* horizontal_radius,
                                                       float* vertical_radius, float* border_width)
{
    if (!annot || !horizontal_radius || !vertical_radius || !border_width)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* width = pdf_dict_getp(ctx, annot->dict, "BS/W");
        // A border style dictionary takes precedence over /Border. It has no corner radii, so both
        // are reported as 0.
        if (pdf_is_number(ctx, width)) {
            *horizontal_radius = *vertical_radius = 0;
            *border_width = pdf_to_real(ctx, width);
            return true;
        }
        pdf_obj* border = pdf_dict_get(ctx, annot->dict, PDF_NAME(Border));
        // The array needs both radii and the width; a dash pattern after them is ignored.
        if (pdf_array_len(ctx, border) < 3)
            return false;
        *horizontal_radius = pdf_array_get_real(ctx, border, 0);
        *vertical_radius = pdf_array_get_real(ctx, border, 1);
        *border_width = pdf_array_get_real(ctx, border, 2);
        return true;
    });
}

FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFAnnot_GetLinkedAnnot(FPDF_ANNOTATION annot, FPDF_BYTESTRING key)
{
    if (!annot || !key)
        return nullptr;
    pdf_obj* linked = guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) -> pdf_obj* {
        // Works for a reference as well as for a dictionary written inline, under any key, such as
        // /Popup, /Parent or /IRT.
        pdf_obj* value = pdf_resolve_indirect(ctx, pdf_dict_gets(ctx, annot->dict, key));
        return pdf_is_dict(ctx, value) ? pdf_keep_obj(ctx, value) : nullptr;
    });
    // A handle of its own, which the caller closes separately. It gets the page of `annot`, even
    // if the linked annotation is listed elsewhere.
    return linked ? newAnnot(annot->page, linked) : nullptr;
}

FPDF_EXPORT size_t FPDF_CALLCONV FPDFAnnot_CountAttachmentPoints(FPDF_ANNOTATION annot)
{
    if (!annot)
        return 0;
    return guarded<size_t>(0, [&](fz_context* ctx) -> size_t {
        if (!hasQuadPoints(ctx, annot->dict))
            return 0;
        // Eight numbers make one quadrilateral, and an incomplete one at the end is not counted:
        // 20 numbers give 2.
        return size_t(pdf_array_len(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(QuadPoints))) / 8);
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetAttachmentPoints(FPDF_ANNOTATION annot, size_t quad_index,
                                                                 FS_QUADPOINTSF* quad_points)
{
    // The count is 0 for a null annotation or a subtype without such points, so this one
    // comparison covers those cases as well as the range.
    if (!quad_points || quad_index >= FPDFAnnot_CountAttachmentPoints(annot))
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* quads = pdf_dict_get(ctx, annot->dict, PDF_NAME(QuadPoints));
        float v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = pdf_array_get_real(ctx, quads, int(quad_index * 8) + i);
        *quad_points = FS_QUADPOINTSF{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        return true;
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetInkListCount(FPDF_ANNOTATION annot)
{
    if (!annot)
        return 0;
    return guarded<unsigned long>(0, [&](fz_context* ctx) -> unsigned long {
        // An /InkList on any other subtype is ignored.
        if (!subtypeIn(ctx, annot->dict, {FPDF_ANNOT_INK}))
            return 0;
        return static_cast<unsigned long>(pdf_array_len(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(InkList))));
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetInkListPath(FPDF_ANNOTATION annot, unsigned long path_index,
                                                                FS_POINTF* buffer, unsigned long length)
{
    // Also turns away a null annotation, whose count is 0.
    if (path_index >= FPDFAnnot_GetInkListCount(annot))
        return 0;
    return guarded<unsigned long>(0, [&](fz_context* ctx) {
        pdf_obj* stroke = pdf_array_get(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(InkList)), int(path_index));
        // Returns the number of points in the stroke, even when the buffer was missing or too
        // short and nothing was copied.
        return readPoints(ctx, stroke, buffer, length);
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetLine(FPDF_ANNOTATION annot, FS_POINTF* start, FS_POINTF* end)
{
    if (!annot || !start || !end)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* line = pdf_dict_get(ctx, annot->dict, PDF_NAME(L));
        if (!subtypeIn(ctx, annot->dict, {FPDF_ANNOT_LINE}) || pdf_array_len(ctx, line) < 4)
            return false;
        FS_POINTF points[2];
        readPoints(ctx, line, points, 2);
        *start = points[0];
        *end = points[1];
        return true;
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetVertices(FPDF_ANNOTATION annot, FS_POINTF* buffer,
                                                             unsigned long length)
{
    if (!annot)
        return 0;
    return guarded<unsigned long>(0, [&](fz_context* ctx) -> unsigned long {
        if (!subtypeIn(ctx, annot->dict, {FPDF_ANNOT_POLYGON, FPDF_ANNOT_POLYLINE}))
            return 0;
        // Same protocol as the ink strokes: call once without a buffer for the count, then again
        // with enough room.
        return readPoints(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(Vertices)), buffer, length);
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetAP(FPDF_ANNOTATION annot, FPDF_ANNOT_APPEARANCEMODE appearanceMode,
                                                       FPDF_WCHAR* buffer, unsigned long buflen)
{
    // The context is needed outside the guarded part too, where the buffer is read and dropped.
    fz_context* ctx = Layer::ctx();
    if (!ctx || !annot)
        return 0;
    // The text is put together after the guarded part, so no MuPDF error can jump over the
    // string's destructor.
    const Appearance ap = guarded<Appearance>({}, [&](fz_context* ctx) {
        pdf_obj* stream = appearanceStream(ctx, annot->dict, appearanceMode);
        return stream ? readAppearance(ctx, annot->dict, stream) : Appearance{};
    });
    // Bytes become units one to one (Latin-1), which FPDFAnnot_SetAP turns back into the same bytes.
    std::u16string text;
    if (ap.data) {
        unsigned char* bytes = nullptr;
        const size_t size = fz_buffer_storage(ctx, ap.data, &bytes);
        // Room for the content, the longest possible head and the three units of the closing
        // "\nQ\n".
        text.reserve(size + sizeof ap.head + 3);
        for (const char* p = ap.head; *p; ++p)
            text.push_back(char16_t(static_cast<unsigned char>(*p)));
        text.append(bytes, bytes + size);
        // Closes the q that opens the head; without a head there is nothing to close.
        if (ap.head[0])
            text += u"\nQ\n";
        fz_drop_buffer(ctx, ap.data);
    }
    return Layer::putUtf16(text, buffer, buflen);
}

FPDF_EXPORT FPDF_ANNOTATION_SUBTYPE FPDF_CALLCONV FPDFAnnot_GetSubtype(FPDF_ANNOTATION annot)
{
    if (!annot)
        return FPDF_ANNOT_UNKNOWN;
    const char* name = guarded<const char*>("", [&](fz_context* ctx) {
        return pdf_to_name(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(Subtype)));
    });
    // The name is looked up in the reader's full table, so subtypes that cannot be created here
    // are still recognised.
    return subtypeOf(name);
}

FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFlags(FPDF_ANNOTATION annot)
{
    if (!annot)
        return FPDF_ANNOT_FLAG_NONE;
    // A missing /F reads as 0, which means no flags.
    return guarded<int>(FPDF_ANNOT_FLAG_NONE,
                        [&](fz_context* ctx) { return pdf_dict_get_int(ctx, annot->dict, PDF_NAME(F)); });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetFlags(FPDF_ANNOTATION annot, int flags)
{
    if (!annot)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_dict_put_int(ctx, annot->dict, PDF_NAME(F), flags);
        // Not a reason for MuPDF to make a new appearance (see AnnotationEdit.cpp).
        pdf_clean_obj(ctx, annot->dict);
        return true;
    });
}

FPDF_EXPORT FPDF_LINK FPDF_CALLCONV FPDFAnnot_GetLink(FPDF_ANNOTATION annot)
{
    // A null annotation has the subtype unknown, so this test covers it as well.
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
        // The handle is borrowed from the document and is not freed. Anything but a dictionary
        // under /A gives null.
        return handle<FPDF_ACTION>(pdf_is_dict(ctx, action) ? action : nullptr);
    });
}

FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFLink_GetDest(FPDF_DOCUMENT document, FPDF_LINK link)
{
    if (!document || !link)
        return nullptr;
    return guarded<FPDF_DEST>(nullptr, [&](fz_context* ctx) {
        // Looks at the link's own /Dest only. A link that goes somewhere through an action gives
        // null here, and its target is reached through FPDFLink_GetAction.
        pdf_obj* dest = pdf_dict_get(ctx, object(link), PDF_NAME(Dest));
        return handle<FPDF_DEST>(dest ? Layer::resolveDest(ctx, document->doc, dest) : nullptr);
    });
}

FPDF_EXPORT FPDF_ATTACHMENT FPDF_CALLCONV FPDFAnnot_GetFileAttachment(FPDF_ANNOTATION annot)
{
    if (!annot)
        return nullptr;
    return guarded<FPDF_ATTACHMENT>(nullptr, [&](fz_context* ctx) -> FPDF_ATTACHMENT {
        pdf_obj* spec = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(FS)));
        // The subtype is tested too, since /FS could stand in an annotation of another kind.
        if (!subtypeIn(ctx, annot->dict, {FPDF_ANNOT_FILEATTACHMENT}) || !pdf_is_dict(ctx, spec))
            return nullptr;
        return handle<FPDF_ATTACHMENT>(spec);
    });
}

FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetObjectCount(FPDF_ANNOTATION annot)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !annot)
        return 0;
    // The model is built on first use and then kept, so the objects handed out stay the same
    // between calls. Writes that replace or remove the appearance free it, and the next call
    // builds it again.
    if (!annot->model) {
        pdf_obj* stream = guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) {
            // Page objects come from the normal appearance alone; the other modes are not parsed.
            return appearanceStream(ctx, annot->dict, FPDF_ANNOT_APPEARANCEMODE_NORMAL);
        });
        if (!stream)
            return 0;
        const fz_rect box = guarded<fz_rect>(fz_empty_rect, [&](fz_context* ctx) {
            return pdf_dict_get_rect(ctx, stream, PDF_NAME(BBox));
        });
        pdf_obj* resources = guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) {
            return pdf_dict_get(ctx, stream, PDF_NAME(Resources));
        });
        annot->model = Layer::buildModel(ctx, annot->page->doc->doc, box, resources, stream);
        // Gives the fonts the document they belong to, which buildModel is not told as an LDoc.
        for (const auto& f : annot->model->fonts)
            f->doc = annot->page->doc;
    }
    // Counts the top level only, so the indices match those FPDFAnnot_GetObject takes.
    return static_cast<int>(annot->model->top.size());
}

FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFAnnot_GetObject(FPDF_ANNOTATION annot, int index)
{
    // The call to the count is more than a check: it builds the model the next line reads. A null
    // annotation counts 0 and is refused here.
    if (index < 0 || index >= FPDFAnnot_GetObjectCount(annot))
        return nullptr;
    // The object stays the property of the model, so it is valid until the appearance changes or
    // the annotation is closed.
    return annot->model->top[size_t(index)];
}

} // extern "C"
