// Typing into form fields: the focused widget of a form handle and the text it receives.
//
// A typed value is written into the field at once, with the trigger events ignored (no field
// script runs, JavaScript being off anyway), so nothing waits in the focused widget for a later
// commit. What losing the focus adds is the widget's appearance stream, regenerated from the value.

#include "Layer_p.h"

#include <algorithm>
#include <string>

using Layer::guarded;

namespace {

// The widget of `page` whose dictionary is `dict`; null when MuPDF did not load it as a widget.
// May throw.
pdf_annot* findWidget(fz_context* ctx, pdf_page* page, pdf_obj* dict)
{
    for (pdf_annot* w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w)) {
        if (pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, w)) == dict)
            return w;
    }
    return nullptr;
}

// What typing needs to know of the focused field. `value` is borrowed from the field.
struct TextField {
    bool isText = false;
    int flags = 0;       // /Ff, inherited
    int maxLen = 0;      // /MaxLen, inherited; 0 = no limit
    const char* value = nullptr;
};

// The focused widget when it is a text field on `page`, else null.
pdf_annot* focusedText(fz_context* ctx, FPDF_FORMHANDLE form, FPDF_PAGE page)
{
    if (!ctx || !form || !form->doc || !form->focus || !page || page->page != form->focusPage)
        return nullptr;
    const bool text = guarded<bool>(false, [&](fz_context* ctx) {
        return pdf_widget_type(ctx, form->focus) == PDF_WIDGET_TYPE_TEXT;
    });
    return text ? form->focus : nullptr;
}

} // namespace

namespace Layer {

bool endFocus(fz_context* ctx, LForm* form, bool update)
{
    if (!form->focus)
        return false;
    pdf_annot* widget = form->focus;
    pdf_page* page = form->focusPage;
    form->focus = nullptr;
    form->focusPage = nullptr;
    form->selectedAll = false;
    if (update) {
        fz_try(ctx)
        {
            pdf_update_annot(ctx, widget);
        }
        fz_catch(ctx)
        {
            // The value is in the field already; only its picture stays behind.
        }
    }
    pdf_drop_annot(ctx, widget);
    fz_drop_page(ctx, &page->super);
    return true;
}

} // namespace Layer

extern "C" {

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_SetFocusedAnnot(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !handle || !handle->doc || !annot || annot->page->doc != handle->doc)
        return false;
    LPage* page = annot->page;
    pdf_annot* widget = guarded<pdf_annot*>(nullptr, [&](fz_context* ctx) -> pdf_annot* {
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            return nullptr;
        if (pdf_field_flags(ctx, annot->dict) & PDF_FIELD_IS_READ_ONLY)
            return nullptr;
        pdf_annot* found = findWidget(ctx, page->page, annot->dict);
        if (!found || pdf_widget_type(ctx, found) == PDF_WIDGET_TYPE_UNKNOWN)
            return nullptr;
        return pdf_keep_annot(ctx, found);
    });
    if (!widget)
        return false;
    Layer::endFocus(ctx, handle, true);
    handle->focus = widget;
    handle->focusPage = reinterpret_cast<pdf_page*>(fz_keep_page(ctx, &page->page->super));
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_SelectAllText(FPDF_FORMHANDLE hHandle, FPDF_PAGE page)
{
    if (!focusedText(Layer::ctx(), hHandle, page))
        return false;
    hHandle->selectedAll = true;
    return true;
}

FPDF_EXPORT void FPDF_CALLCONV FORM_ReplaceSelection(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, FPDF_WIDESTRING wsText)
{
    fz_context* ctx = Layer::ctx();
    pdf_annot* widget = focusedText(ctx, hHandle, page);
    if (!widget)
        return;
    const TextField field = guarded<TextField>({}, [&](fz_context* ctx) {
        pdf_obj* obj = pdf_annot_obj(ctx, widget);
        TextField f;
        f.isText = true;
        f.flags = pdf_field_flags(ctx, obj);
        f.maxLen = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, obj, PDF_NAME(MaxLen)));
        f.value = pdf_field_value(ctx, obj);
        return f;
    });
    // The flags are read again: the caller may have made the field read-only since focusing it.
    if (!field.isText || (field.flags & PDF_FIELD_IS_READ_ONLY))
        return;

    std::u32string value = hHandle->selectedAll ? std::u32string() : Layer::utf8ToUtf32(field.value);
    hHandle->selectedAll = false;
    std::u32string typed = Layer::utf16ToUtf32(wsText);
    if (!(field.flags & PDF_TX_FIELD_IS_MULTILINE))
        std::erase_if(typed, [](char32_t c) { return c == U'\r' || c == U'\n'; });
    if (field.maxLen > 0) {
        const size_t limit = size_t(field.maxLen);
        typed.resize(value.size() < limit ? std::min(typed.size(), limit - value.size()) : 0);
    }
    value += typed;
    const std::string utf8 = Layer::utf32ToUtf8(value);
    const char* text = utf8.c_str();
    guarded<bool>(false, [&](fz_context* ctx) {
        pdf_set_field_value(ctx, hHandle->doc->doc, pdf_annot_obj(ctx, widget), text, 1);
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_ForceToKillFocus(FPDF_FORMHANDLE hHandle)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !hHandle)
        return false;
    return Layer::endFocus(ctx, hHandle, true);
}

} // extern "C"
