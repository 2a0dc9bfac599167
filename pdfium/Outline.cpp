// The outline, actions and destinations, read straight from the document's objects.

#include "Layer_p.h"

#include <cstring>
#include <string>

using Layer::guarded;
using Layer::handle;
using Layer::object;
using Layer::resolveDest;

namespace {

// A dictionary under `key`, resolved; null when there is none.
pdf_obj* dictUnder(fz_context* ctx, pdf_obj* dict, pdf_obj* key)
{
    pdf_obj* value = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, key));
    return pdf_is_dict(ctx, value) ? value : nullptr;
}

} // namespace

// Explicit arrays are taken as they are, names and strings through the document's named
// destinations, a dictionary through its /D.
pdf_obj* Layer::resolveDest(fz_context* ctx, pdf_document* doc, pdf_obj* dest)
{
    dest = pdf_resolve_indirect(ctx, dest);
    if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest))
        dest = pdf_resolve_indirect(ctx, pdf_lookup_dest(ctx, doc, dest));
    if (pdf_is_dict(ctx, dest))
        dest = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dest, PDF_NAME(D)));
    return pdf_is_array(ctx, dest) ? dest : nullptr;
}

namespace {

// A file reference as text: a string, or a filespec dictionary's /UF, else /F.
const char* fileSpecText(fz_context* ctx, pdf_obj* spec)
{
    spec = pdf_resolve_indirect(ctx, spec);
    if (pdf_is_dict(ctx, spec)) {
        pdf_obj* uf = pdf_dict_get(ctx, spec, PDF_NAME(UF));
        spec = pdf_is_string(ctx, uf) ? uf : pdf_dict_get(ctx, spec, PDF_NAME(F));
    }
    return pdf_is_string(ctx, spec) ? pdf_to_text_string(ctx, spec) : nullptr;
}

unsigned long putCString(const std::string& text, void* buffer, unsigned long buflen)
{
    return Layer::putBytes(text.c_str(), text.size() + 1, buffer, buflen);
}

} // namespace

extern "C" {

FPDF_EXPORT FPDF_BOOKMARK FPDF_CALLCONV FPDFBookmark_GetFirstChild(FPDF_DOCUMENT document,
                                                                  FPDF_BOOKMARK bookmark)
{
    if (!document)
        return nullptr;
    return guarded<FPDF_BOOKMARK>(nullptr, [&](fz_context* ctx) {
        pdf_obj* parent = bookmark ? object(bookmark)
                                   : pdf_dict_getp(ctx, pdf_trailer(ctx, document->doc), "Root/Outlines");
        return handle<FPDF_BOOKMARK>(dictUnder(ctx, pdf_resolve_indirect(ctx, parent), PDF_NAME(First)));
    });
}

FPDF_EXPORT FPDF_BOOKMARK FPDF_CALLCONV FPDFBookmark_GetNextSibling(FPDF_DOCUMENT document,
                                                                   FPDF_BOOKMARK bookmark)
{
    if (!document || !bookmark)
        return nullptr;
    return guarded<FPDF_BOOKMARK>(nullptr, [&](fz_context* ctx) {
        return handle<FPDF_BOOKMARK>(dictUnder(ctx, object(bookmark), PDF_NAME(Next)));
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFBookmark_GetTitle(FPDF_BOOKMARK bookmark, void* buffer,
                                                             unsigned long buflen)
{
    if (!bookmark)
        return 0;
    const char* title = guarded<const char*>("", [&](fz_context* ctx) {
        return pdf_dict_get_text_string(ctx, object(bookmark), PDF_NAME(Title));
    });
    return Layer::putUtf16(title, buffer, buflen);
}

FPDF_EXPORT int FPDF_CALLCONV FPDFBookmark_GetCount(FPDF_BOOKMARK bookmark)
{
    if (!bookmark)
        return 0;
    return guarded<int>(0, [&](fz_context* ctx) { return pdf_dict_get_int(ctx, object(bookmark), PDF_NAME(Count)); });
}

FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFBookmark_GetDest(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark)
{
    if (!document || !bookmark)
        return nullptr;
    return guarded<FPDF_DEST>(nullptr, [&](fz_context* ctx) {
        pdf_obj* dest = pdf_dict_get(ctx, object(bookmark), PDF_NAME(Dest));
        return handle<FPDF_DEST>(dest ? resolveDest(ctx, document->doc, dest) : nullptr);
    });
}

FPDF_EXPORT FPDF_ACTION FPDF_CALLCONV FPDFBookmark_GetAction(FPDF_BOOKMARK bookmark)
{
    if (!bookmark)
        return nullptr;
    return guarded<FPDF_ACTION>(nullptr, [&](fz_context* ctx) {
        return handle<FPDF_ACTION>(dictUnder(ctx, object(bookmark), PDF_NAME(A)));
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAction_GetType(FPDF_ACTION action)
{
    if (!action)
        return PDFACTION_UNSUPPORTED;
    return guarded<unsigned long>(PDFACTION_UNSUPPORTED, [&](fz_context* ctx) -> unsigned long {
        pdf_obj* type = pdf_dict_get(ctx, object(action), PDF_NAME(S));
        if (pdf_name_eq(ctx, type, PDF_NAME(GoTo)))
            return PDFACTION_GOTO;
        if (pdf_name_eq(ctx, type, PDF_NAME(GoToR)))
            return PDFACTION_REMOTEGOTO;
        if (pdf_name_eq(ctx, type, PDF_NAME(URI)))
            return PDFACTION_URI;
        if (pdf_name_eq(ctx, type, PDF_NAME(Launch)))
            return PDFACTION_LAUNCH;
        return PDFACTION_UNSUPPORTED;
    });
}

FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFAction_GetDest(FPDF_DOCUMENT document, FPDF_ACTION action)
{
    const unsigned long type = FPDFAction_GetType(action);
    if (!document || (type != PDFACTION_GOTO && type != PDFACTION_REMOTEGOTO))
        return nullptr;
    return guarded<FPDF_DEST>(nullptr, [&](fz_context* ctx) {
        pdf_obj* dest = pdf_dict_get(ctx, object(action), PDF_NAME(D));
        if (type == PDFACTION_REMOTEGOTO) {
            // Names of another file mean nothing in this one.
            dest = pdf_resolve_indirect(ctx, dest);
            return handle<FPDF_DEST>(pdf_is_array(ctx, dest) ? dest : nullptr);
        }
        return handle<FPDF_DEST>(dest ? resolveDest(ctx, document->doc, dest) : nullptr);
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAction_GetFilePath(FPDF_ACTION action, void* buffer,
                                                              unsigned long buflen)
{
    const unsigned long type = FPDFAction_GetType(action);
    if (type != PDFACTION_REMOTEGOTO && type != PDFACTION_LAUNCH)
        return 0;
    const char* path = guarded<const char*>(nullptr, [&](fz_context* ctx) {
        return fileSpecText(ctx, pdf_dict_get(ctx, object(action), PDF_NAME(F)));
    });
    return path ? putCString(path, buffer, buflen) : 0;
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAction_GetURIPath(FPDF_DOCUMENT document, FPDF_ACTION action,
                                                             void* buffer, unsigned long buflen)
{
    if (!document || FPDFAction_GetType(action) != PDFACTION_URI)
        return 0;
    const char* uri = nullptr;
    const char* base = nullptr;
    size_t uriLength = 0;
    const bool ok = guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* value = pdf_dict_get(ctx, object(action), PDF_NAME(URI));
        if (!pdf_is_string(ctx, value))
            return false;
        uri = pdf_to_string(ctx, value, &uriLength);
        pdf_obj* b = pdf_dict_getp(ctx, pdf_trailer(ctx, document->doc), "Root/URI/Base");
        base = pdf_is_string(ctx, b) ? pdf_to_str_buf(ctx, b) : nullptr;
        return true;
    });
    if (!ok)
        return 0;
    std::string text(uri, uriLength);
    if (base && *base && text.find(':') == std::string::npos)
        text = base + text;
    return putCString(text, buffer, buflen);
}

FPDF_EXPORT int FPDF_CALLCONV FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest)
{
    if (!document || !dest)
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) {
        pdf_obj* target = pdf_array_get(ctx, object(dest), 0);
        if (pdf_is_int(ctx, target))
            return pdf_to_int(ctx, target);
        // The lookup wants the reference, not the dictionary it points to.
        return pdf_is_indirect(ctx, target) && pdf_is_dict(ctx, target)
                   ? Layer::pageIndex(ctx, document, target)
                   : -1;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFDest_GetLocationInPage(FPDF_DEST dest, FPDF_BOOL* hasXVal,
                                                              FPDF_BOOL* hasYVal, FPDF_BOOL* hasZoomVal,
                                                              FS_FLOAT* x, FS_FLOAT* y, FS_FLOAT* zoom)
{
    if (!dest || !hasXVal || !hasYVal || !hasZoomVal || !x || !y || !zoom)
        return false;
    struct Location {
        bool xyz = false;
        bool has[3] = {false, false, false};
        float value[3] = {0, 0, 0};
    };
    const Location location = guarded<Location>(Location{}, [&](fz_context* ctx) {
        Location l;
        pdf_obj* array = object(dest);
        if (!pdf_name_eq(ctx, pdf_array_get(ctx, array, 1), PDF_NAME(XYZ)))
            return l;
        l.xyz = true;
        for (int i = 0; i < 3; ++i) {
            pdf_obj* v = pdf_array_get(ctx, array, 2 + i);
            l.has[i] = pdf_is_number(ctx, v);
            l.value[i] = pdf_to_real(ctx, v);
        }
        return l;
    });
    if (!location.xyz)
        return false;
    *hasXVal = location.has[0];
    *hasYVal = location.has[1];
    *hasZoomVal = location.has[2];
    *x = location.value[0];
    *y = location.value[1];
    *zoom = location.value[2];
    return true;
}

} // extern "C"
