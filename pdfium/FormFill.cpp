// Typing into form fields: the focused widget of a form handle and the text it receives.
//
// A typed value is written into the field at once, with the trigger events ignored (no field
// script runs, JavaScript being off anyway), so nothing waits in the focused widget for a later
// commit. What losing the focus adds is the widget's appearance stream, regenerated from the value.

#include "Forms_p.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

using Layer::guarded;

namespace {

// What typing needs to know of the focused field. `value` is borrowed from the field.
struct TextField {
    bool isText = false;
    bool isCombo = false;
    int flags = 0;       // /Ff, inherited
    int maxLen = 0;      // /MaxLen, inherited; 0 = no limit
    const char* value = nullptr;
};

// The focused widget when it is a text field or a combo box on `page`, else null.
pdf_annot* focusedText(fz_context* ctx, FPDF_FORMHANDLE form, FPDF_PAGE page)
{
    if (!ctx || !form || !form->doc || !form->focus || !page || page->page != form->focusPage)
        return nullptr;
    const bool text = guarded<bool>(false, [&](fz_context* ctx) {
        const int type = pdf_widget_type(ctx, form->focus);
        return type == PDF_WIDGET_TYPE_TEXT || type == PDF_WIDGET_TYPE_COMBOBOX;
    });
    return text ? form->focus : nullptr;
}

// Typed text as the value of a combo box: taken as it is when the box can be edited, else only
// when it is the exact label of an option, which is then chosen. May throw.
void chooseTyped(fz_context* ctx, pdf_annot* widget, int flags, const char* text)
{
    pdf_obj* obj = pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, widget));
    pdf_obj* field = Forms::fieldOf(ctx, obj);
    if (flags & PDF_CH_FIELD_IS_EDIT) {
        pdf_dict_put_text_string(ctx, field, PDF_NAME(V), text);
        pdf_dict_del(ctx, field, PDF_NAME(I));
    } else {
        pdf_obj* opts = Forms::options(ctx, obj);
        int chosen = -1;
        for (int i = 0, n = pdf_array_len(ctx, opts); i < n && chosen < 0; ++i) {
            if (std::strcmp(Forms::optionText(ctx, opts, i, true), text) == 0)
                chosen = i;
        }
        if (chosen < 0)
            return;
        pdf_dict_put_text_string(ctx, field, PDF_NAME(V), Forms::optionText(ctx, opts, chosen, false));
        pdf_obj* indexes = pdf_dict_put_array(ctx, field, PDF_NAME(I), 1);
        pdf_array_push_int(ctx, indexes, chosen);
    }
    pdf_dirty_annot(ctx, widget);
}

// Draws the text widget's appearance from `shown` in place of its value, and puts the value back
// unchanged: the value is lent to the drawing only. The widget is left clean, so that the next
// update of the page keeps what was drawn. May throw.
void drawShown(fz_context* ctx, pdf_annot* widget, const char* shown)
{
    pdf_obj* obj = pdf_annot_obj(ctx, widget);
    pdf_obj* field = Forms::fieldOf(ctx, pdf_resolve_indirect(ctx, obj));
    pdf_obj* value = pdf_keep_obj(ctx, pdf_dict_get(ctx, field, PDF_NAME(V)));
    fz_try(ctx)
    {
        pdf_dict_put_text_string(ctx, field, PDF_NAME(V), shown);
        pdf_annot_request_resynthesis(ctx, widget);
        pdf_update_annot(ctx, widget);
    }
    fz_always(ctx)
    {
        if (value)
            pdf_dict_put(ctx, field, PDF_NAME(V), value);
        else
            pdf_dict_del(ctx, field, PDF_NAME(V));
        pdf_drop_obj(ctx, value);
        pdf_clean_obj(ctx, obj);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace

namespace Layer {

bool focusWidget(fz_context* ctx, LForm* form, LPage* page, pdf_obj* dict)
{
    pdf_annot* widget = guarded<pdf_annot*>(nullptr, [&](fz_context* ctx) -> pdf_annot* {
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            return nullptr;
        if (Forms::fieldFlags(ctx, dict) & PDF_FIELD_IS_READ_ONLY)
            return nullptr;
        pdf_annot* found = Layer::findAnnot(ctx, page->page, dict);
        if (!found || pdf_widget_type(ctx, found) == PDF_WIDGET_TYPE_UNKNOWN)
            return nullptr;
        return pdf_keep_annot(ctx, found);
    });
    if (!widget)
        return false;
    endFocus(ctx, form, true);
    form->focus = widget;
    form->focusPage = reinterpret_cast<pdf_page*>(fz_keep_page(ctx, &page->page->super));
    return true;
}

void forgetDown(fz_context* ctx, LForm* form)
{
    pdf_drop_obj(ctx, form->down);
    form->down = nullptr;
    form->downPage = nullptr;
}

bool endFocus(fz_context* ctx, LForm* form, bool update)
{
    if (!form->focus)
        return false;
    pdf_annot* widget = form->focus;
    pdf_page* page = form->focusPage;
    form->focus = nullptr;
    form->focusPage = nullptr;
    form->selectedAll = false;
    const bool hasShown = std::exchange(form->hasShown, false);
    const std::string shown = std::exchange(form->shown, std::string());
    if (update) {
        fz_try(ctx)
        {
            if (hasShown)
                drawShown(ctx, widget, shown.c_str());
            pdf_update_annot(ctx, widget);
            writeChoiceAppearance(ctx, pdf_annot_page(ctx, widget)->doc, pdf_annot_obj(ctx, widget));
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
    return Layer::focusWidget(ctx, handle, annot->page, annot->dict);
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
        f.isCombo = pdf_widget_type(ctx, widget) == PDF_WIDGET_TYPE_COMBOBOX;
        f.isText = !f.isCombo;
        f.flags = pdf_field_flags(ctx, obj);
        f.maxLen = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, obj, PDF_NAME(MaxLen)));
        f.value = pdf_field_value(ctx, obj);
        return f;
    });
    // The flags are read again: the caller may have made the field read-only since focusing it.
    if ((!field.isText && !field.isCombo) || (field.flags & PDF_FIELD_IS_READ_ONLY))
        return;

    std::u32string value = hHandle->selectedAll ? std::u32string() : Layer::utf8ToUtf32(field.value);
    hHandle->selectedAll = false;
    std::u32string typed = Layer::utf16ToUtf32(wsText);
    if (field.isCombo || !(field.flags & PDF_TX_FIELD_IS_MULTILINE))
        std::erase_if(typed, [](char32_t c) { return c == U'\r' || c == U'\n'; });
    if (field.maxLen > 0 && field.isText) {
        const size_t limit = size_t(field.maxLen);
        typed.resize(value.size() < limit ? std::min(typed.size(), limit - value.size()) : 0);
    }
    value += typed;
    const std::string utf8 = Layer::utf32ToUtf8(value);
    const char* text = utf8.c_str();
    guarded<bool>(false, [&](fz_context* ctx) {
        if (field.isCombo) {
            chooseTyped(ctx, widget, field.flags, text);
        } else {
            pdf_obj* obj = pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, widget));
            pdf_set_field_value(ctx, hHandle->doc->doc, obj, text, 1);
            // A rich-text value says the old words: the plain value is the field's value now.
            pdf_obj* node = obj;
            for (int level = 0; node && level < Forms::kMaxParents; ++level) {
                if (pdf_dict_gets(ctx, node, "RV"))
                    pdf_dict_dels(ctx, node, "RV");
                node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
            }
        }
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_SetShownText(FPDF_FORMHANDLE hHandle, FPDF_PAGE page, FPDF_WIDESTRING wsShown)
{
    fz_context* ctx = Layer::ctx();
    pdf_annot* widget = focusedText(ctx, hHandle, page);
    if (!widget || !guarded<bool>(false, [&](fz_context* ctx) { return pdf_widget_type(ctx, widget) == PDF_WIDGET_TYPE_TEXT; }))
        return false;
    hHandle->hasShown = wsShown != nullptr;
    hHandle->shown = wsShown ? Layer::utf16ToUtf8(wsShown) : std::string();
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FORM_ForceToKillFocus(FPDF_FORMHANDLE hHandle)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !hHandle)
        return false;
    return Layer::endFocus(ctx, hHandle, true);
}

FPDF_EXPORT int FPDF_CALLCONV FORM_DrawMissingAppearances(FPDF_DOCUMENT document)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document)
        return -1;
    pdf_document* doc = document->doc;
    auto owed = [ctx](pdf_obj* widget) {
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Subtype)), PDF_NAME(Widget))
            || pdf_is_stream(ctx, pdf_dict_getp(ctx, widget, "AP/N")))
            return false;
        const int type = Forms::fieldType(ctx, widget);
        return type == FPDF_FORMFIELD_TEXTFIELD || type == FPDF_FORMFIELD_COMBOBOX || type == FPDF_FORMFIELD_LISTBOX
               || Layer::checkAppearanceOwed(ctx, widget);
    };
    int drawn = 0;
    pdf_page* page = nullptr;
    fz_var(page);
    fz_var(drawn);
    fz_try(ctx)
    {
        for (int i = 0, n = pdf_count_pages(ctx, doc); i < n; ++i) {
            // Only a page that holds such a widget is loaded.
            pdf_obj* annots = pdf_dict_get(ctx, Layer::pageObject(ctx, document, i), PDF_NAME(Annots));
            bool any = false;
            for (int k = 0, m = pdf_array_len(ctx, annots); k < m && !any; ++k)
                any = owed(pdf_array_get(ctx, annots, k));
            if (!any)
                continue;
            page = Layer::loadPage(ctx, document, i);
            for (pdf_annot* widget = pdf_first_widget(ctx, page); widget; widget = pdf_next_widget(ctx, widget)) {
                pdf_obj* obj = pdf_annot_obj(ctx, widget);
                if (!owed(obj))
                    continue;
                if (Layer::writeCheckAppearance(ctx, doc, obj)) {
                    ++drawn;
                    continue;
                }
                // A change of the widget first: MuPDF keeps what it draws for a document without
                // changes out of the saved file.
                pdf_dict_put_dict(ctx, obj, PDF_NAME(AP), 1);
                pdf_annot_request_resynthesis(ctx, widget);
                pdf_update_annot(ctx, widget);
                Layer::writeChoiceAppearance(ctx, doc, obj);
                ++drawn;
            }
            fz_drop_page(ctx, &page->super);
            page = nullptr;
        }
    }
    fz_catch(ctx)
    {
        fz_drop_page(ctx, page ? &page->super : nullptr);
        return -1;
    }
    return drawn;
}

} // extern "C"
