// The form-fill environment: the handle forms are drawn and filled through.

#include "Layer_p.h"

#include <algorithm>

namespace Layer {

// Cuts each form handle loose from a document that is going away. The handles stay allocated:
// FPDFDOC_ExitFormFillEnvironment still has to delete them, and the null doc set here tells it to
// leave the document alone.
void detachForms(LDoc* doc)
{
    // The kept focus page must go before the document does.
    fz_context* ctx = Layer::ctx();
    for (LForm* form : doc->forms) {
        if (ctx) {
            endFocus(ctx, form, false);
            forgetDown(ctx, form);
        }
        form->doc = nullptr;
    }
    doc->forms.clear();
}

} // namespace Layer

extern "C" {

FPDF_EXPORT FPDF_FORMHANDLE FPDF_CALLCONV FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document,
                                                                         FPDF_FORMFILLINFO* formInfo)
{
    if (!document || !formInfo)
        return nullptr;
    auto* form = new LForm;
    form->doc = document;
    // Kept by pointer, so the caller's struct has to outlive the handle.
    form->info = formInfo;
    document->forms.push_back(form);
    return form;
}

FPDF_EXPORT void FPDF_CALLCONV FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle)
{
    if (!hHandle)
        return;
    // A null doc means detachForms already ended the focus and emptied the list, so only the
    // delete is left.
    if (hHandle->doc) {
        if (fz_context* ctx = Layer::ctx()) {
            Layer::endFocus(ctx, hHandle, true);
            Layer::forgetDown(ctx, hHandle);
        }
        // The list must lose this pointer before the delete, or detachForms would later walk into
        // a freed handle.
        auto& forms = hHandle->doc->forms;
        forms.erase(std::remove(forms.begin(), forms.end(), hHandle), forms.end());
        for (LPage* page : hHandle->doc->pages)
            page->formOpen = false;
    }
    delete hHandle;
}

FPDF_EXPORT int FPDF_CALLCONV FPDF_GetFormType(FPDF_DOCUMENT document)
{
    if (!document)
        return FORMTYPE_NONE;
    return Layer::guarded<int>(FORMTYPE_NONE, [&](fz_context* ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, document->doc), PDF_NAME(Root));
        pdf_obj* acroForm = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
        // A missing catalog or /AcroForm comes through the lookups as null and ends here as "no
        // form".
        if (!pdf_is_dict(ctx, acroForm))
            return FORMTYPE_NONE;
        if (!pdf_dict_get(ctx, acroForm, PDF_NAME(XFA)))
            return FORMTYPE_ACRO_FORM;
        // /XFA is present at this point; /NeedsRendering in the catalog separates full XFA from
        // foreground XFA, and a missing entry counts as false.
        return pdf_to_bool(ctx, pdf_dict_gets(ctx, root, "NeedsRendering")) ? FORMTYPE_XFA_FULL : FORMTYPE_XFA_FOREGROUND;
    });
}

FPDF_EXPORT void FPDF_CALLCONV FORM_OnAfterLoadPage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle)
{
    // A detached handle has a null doc and so matches no page of a live document.
    if (page && hHandle && hHandle->doc == page->doc)
        page->formOpen = true;
}

FPDF_EXPORT void FPDF_CALLCONV FORM_OnBeforeClosePage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle)
{
    if (!page || !hHandle || hHandle->doc != page->doc)
        return;
    page->formOpen = false;
    // Closing the page of the focused widget takes the focus away, as losing it any other way.
    fz_context* ctx = Layer::ctx();
    // Runs only when the focus is on this very page; focus elsewhere in the document is kept.
    if (ctx && hHandle->focusPage == page->page)
        Layer::endFocus(ctx, hHandle, true);
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                                           int start_x, int start_y, int size_x, int size_y, int rotate,
                                           int flags)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !hHandle || !page || hHandle->doc != page->doc)
        return;
    Layer::drawPage(ctx, bitmap, page, start_x, start_y, size_x, size_y, rotate, flags, Layer::DrawPart::Widgets);
}

} // extern "C"
