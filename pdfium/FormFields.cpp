// Reading form fields through their widgets: types, flags, names, values, options, default
// appearance and field scripts, as PDFium reports them.
//
// Field attributes are inherited along /Parent. The walks here are bounded (kMaxParents), so a
// parent cycle or a very deep chain gives an answer from the levels read, never a hang.

#include "Forms_p.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

using Layer::guarded;

namespace {

// Indexed by event minus FPDF_ANNOT_AACTION_KEY_STROKE, so the order must follow PDFium's
// constants: keystroke, format, validate, calculate.
const char* kEventKeys[] = {"K", "F", "V", "C"};

// Text of a string or name object ("" for anything else). May throw.
const char* textOf(fz_context* ctx, pdf_obj* obj)
{
    if (pdf_is_name(ctx, obj))
        return pdf_to_name(ctx, obj);
    return pdf_is_string(ctx, obj) ? pdf_to_text_string(ctx, obj) : "";
}

// The widget under `annot` when it belongs to `form`'s document, else null.
pdf_obj* widgetOf(FPDF_FORMHANDLE form, FPDF_ANNOTATION annot)
{
    // The form->doc test also turns away handles that detachForms has cut loose. The page
    // comparison keeps an annotation of one document from being read through the form of another.
    if (!form || !form->doc || !annot || annot->page->doc != form->doc)
        return nullptr;
    return guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) {
        return pdf_name_eq(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(Subtype)), PDF_NAME(Widget)) ? annot->dict
                                                                                                     : nullptr;
    });
}

// Reads a text through `read(ctx)` (which returns a UTF-8 text or null for failure) and stores it
// by PDFium's length rule; 0 on failure.
template <class F>
unsigned long textGetter(FPDF_FORMHANDLE form, FPDF_ANNOTATION annot, void* buffer, unsigned long buflen, F read)
{
    // Null from read means "no such text" and gives 0, while an empty text still goes to putUtf16,
    // which decides the length to report. The text is borrowed, so it is stored at once, outside
    // the guarded call.
    pdf_obj* widget = widgetOf(form, annot);
    if (!widget)
        return 0;
    const char* text = guarded<const char*>(nullptr, [&](fz_context* ctx) { return read(ctx, widget); });
    return text ? Layer::putUtf16(text, buffer, buflen) : 0;
}

} // namespace

namespace Forms {

// Starts at the node itself, so a value on the widget overrides one on its parents, and the
// nearest ancestor wins over farther ones. At most kMaxParents dictionaries are read; null means
// none of them had the key.
pdf_obj* inherited(fz_context* ctx, pdf_obj* node, pdf_obj* key)
{
    for (int level = 0; node && level < kMaxParents; ++level) {
        if (pdf_obj* value = pdf_dict_get(ctx, node, key))
            return value;
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    return nullptr;
}

// The field is the nearest dictionary with a /T: the widget itself when field and widget are
// merged, otherwise an ancestor. It is resolved because a node reached through /Parent may be an
// indirect reference. With no /T within the bound, the widget stands for its own field, so the
// result is null only for a null widget.
pdf_obj* fieldOf(fz_context* ctx, pdf_obj* widget)
{
    pdf_obj* node = widget;
    for (int level = 0; node && level < kMaxParents; ++level) {
        if (pdf_dict_get(ctx, node, PDF_NAME(T)))
            return pdf_resolve_indirect(ctx, node);
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    return widget;
}

int fieldFlags(fz_context* ctx, pdf_obj* widget)
{
    // A field without /Ff reads as 0, that is, no flags set, since pdf_to_int gives 0 for null.
    return pdf_to_int(ctx, inherited(ctx, widget, PDF_NAME(Ff)));
}

// /FT gives the family and the /Ff bits pick the kind within it. The pushbutton bit is tested
// before the radio bit, so it wins when both are set; a button with neither is a checkbox. A
// choice field without the combo bit is a list box.
int fieldType(fz_context* ctx, pdf_obj* widget)
{
    pdf_obj* type = inherited(ctx, widget, PDF_NAME(FT));
    const int flags = fieldFlags(ctx, widget);
    if (pdf_name_eq(ctx, type, PDF_NAME(Btn))) {
        if (flags & PDF_BTN_FIELD_IS_PUSHBUTTON)
            return FPDF_FORMFIELD_PUSHBUTTON;
        return (flags & PDF_BTN_FIELD_IS_RADIO) ? FPDF_FORMFIELD_RADIOBUTTON : FPDF_FORMFIELD_CHECKBOX;
    }
    if (pdf_name_eq(ctx, type, PDF_NAME(Ch)))
        return (flags & PDF_CH_FIELD_IS_COMBO) ? FPDF_FORMFIELD_COMBOBOX : FPDF_FORMFIELD_LISTBOX;
    if (pdf_name_eq(ctx, type, PDF_NAME(Tx)))
        return FPDF_FORMFIELD_TEXTFIELD;
    if (pdf_name_eq(ctx, type, PDF_NAME(Sig)))
        return FPDF_FORMFIELD_SIGNATURE;
    return FPDF_FORMFIELD_UNKNOWN;
}

pdf_obj* options(fz_context* ctx, pdf_obj* widget)
{
    pdf_obj* opt = inherited(ctx, widget, PDF_NAME(Opt));
    // Callers may pass the null on: pdf_array_len takes it as length 0, so a malformed /Opt
    // behaves as an empty one.
    return pdf_is_array(ctx, opt) ? opt : nullptr;
}

// An option is either one text, used as both value and label, or a pair of export value and label.
// For the entry [(us) (United States)], label true gives "United States" and false gives "us". An
// index outside the array yields a null entry and so "".
const char* optionText(fz_context* ctx, pdf_obj* opts, int index, bool label)
{
    pdf_obj* entry = pdf_array_get(ctx, opts, index);
    if (pdf_is_array(ctx, entry))
        entry = pdf_array_get(ctx, entry, label ? 1 : 0);
    return textOf(ctx, entry);
}

// The appearance dictionary names a button's on state: its first key other than /Off, looked for
// among the normal appearances and then the pressed ones. With /N holding /Off and /Yes the result
// is "Yes". The text is borrowed, and "" means no on state was found.
const char* onState(fz_context* ctx, pdf_obj* widget)
{
    for (pdf_obj* mode : {PDF_NAME(N), PDF_NAME(D)}) {
        pdf_obj* states = pdf_dict_get(ctx, pdf_dict_get(ctx, widget, PDF_NAME(AP)), mode);
        for (int i = 0, n = pdf_dict_len(ctx, states); i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx, states, i);
            if (!pdf_name_eq(ctx, key, PDF_NAME(Off)))
                return pdf_to_name(ctx, key);
        }
    }
    return "";
}

namespace {

// Whether the value /V names `text`, as one text or among a list of texts.
bool valueNames(fz_context* ctx, pdf_obj* value, const char* text)
{
    // Without the null test a missing /V would read as "" and match an option whose text is empty.
    if (!pdf_is_array(ctx, value))
        return value && std::strcmp(textOf(ctx, value), text) == 0;
    for (int i = 0, n = pdf_array_len(ctx, value); i < n; ++i) {
        if (std::strcmp(textOf(ctx, pdf_array_get(ctx, value, i)), text) == 0)
            return true;
    }
    return false;
}

} // namespace

// The value /V decides what is chosen. /I only tells apart options with equal texts: where it
// names an option whose text the value holds, options of that text are chosen by /I; where it names
// none (stale, or written by a program that forgot it), every option of that text is chosen.
bool isSelected(fz_context* ctx, pdf_obj* widget, int index)
{
    pdf_obj* opts = options(ctx, widget);
    const int count = pdf_array_len(ctx, opts);
    if (index < 0 || index >= count)
        return false;
    // Compared by export value, not label, because /V stores the export value.
    const char* wanted = optionText(ctx, opts, index, false);
    if (!valueNames(ctx, inherited(ctx, widget, PDF_NAME(V)), wanted))
        return false;
    pdf_obj* indexes = inherited(ctx, widget, PDF_NAME(I));
    bool indexed = false;
    // The scan is capped at the option count, so an oversized /I can't make it run longer than the
    // options warrant.
    for (int i = 0, n = std::min(pdf_array_len(ctx, indexes), count); i < n; ++i) {
        const int at = pdf_array_get_int(ctx, indexes, i);
        if (at == index)
            return true;
        // Another option with the same text is listed. With options a, a, b, value a and /I [1],
        // option 0 sets indexed here and ends unselected, while option 1 returns true above. With
        // /I [2] only b is named, so both a options count as selected.
        if (at >= 0 && at < count && std::strcmp(optionText(ctx, opts, at, false), wanted) == 0)
            indexed = true;
    }
    return !indexed;
}

// Answers isSelected's question for all options in one pass, using sets in place of a rescan of /V
// and /I for each option. The caller sizes chosen to the option count beforehand. False means
// reading failed, and chosen is then untouched.
bool readSelection(pdf_obj* widget, std::vector<char>* chosen)
{
    const int count = int(chosen->size());
    // The containers are declared outside the guarded call because MuPDF raises errors by longjmp,
    // which runs no destructors for objects inside the frames it leaves.
    std::vector<int> indexes;
    std::vector<const char*> values;   // borrowed from the document
    std::vector<const char*> exports(chosen->size(), nullptr);
    const bool ok = guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* list = inherited(ctx, widget, PDF_NAME(I));
        // No more entries than there are options are taken from /I, and likewise from /V below,
        // which bounds the work on malformed lists.
        const int listed = std::min(pdf_array_len(ctx, list), count);
        indexes.reserve(size_t(listed));
        for (int i = 0; i < listed; ++i)
            indexes.push_back(pdf_array_get_int(ctx, list, i));
        pdf_obj* value = inherited(ctx, widget, PDF_NAME(V));
        // A lone value is treated as a list of one. When /V is missing, single is null and the
        // array length is 0, so no values are gathered.
        pdf_obj* single = pdf_is_array(ctx, value) ? nullptr : value;
        const int n = single ? 1 : std::min(pdf_array_len(ctx, value), count);
        values.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            values.push_back(textOf(ctx, single ? single : pdf_array_get(ctx, value, i)));
        pdf_obj* opts = options(ctx, widget);
        for (int i = 0; i < count; ++i)
            exports[size_t(i)] = optionText(ctx, opts, i, false);
        return true;
    });
    if (!ok)
        return false;
    // The views point at the borrowed texts, so the sets copy no characters and hold only while
    // the document's strings do.
    std::unordered_set<std::string_view> wanted;
    for (const char* v : values) {
        // Empty texts are left out, so an empty /V selects nothing here.
        if (v && *v)
            wanted.insert(v);
    }
    // Nothing is wanted, so chosen keeps what the caller put in it; success is still reported.
    if (wanted.empty())
        return true;
    // Texts the value holds for which /I names an option: those options are told apart by /I.
    std::unordered_set<std::string_view> indexed;
    std::vector<char> listed(chosen->size(), 0);
    for (int i : indexes) {
        // /I comes straight from the document, so its numbers are range-checked before they index
        // exports. An entry whose text /V does not hold is stale and is ignored.
        if (i >= 0 && i < count && exports[size_t(i)] && wanted.count(exports[size_t(i)])) {
            indexed.insert(exports[size_t(i)]);
            listed[size_t(i)] = 1;
        }
    }
    for (int i = 0; i < count; ++i) {
        // An option is chosen when its text is wanted and either /I lists it or /I lists no option
        // of that text. For options a, a, b with value a and /I [1], indexed holds a and only
        // option 1 is marked, giving 0, 1, 0. With an empty /I the result is 1, 1, 0.
        const char* text = exports[size_t(i)];
        (*chosen)[size_t(i)] = text && wanted.count(text) && (listed[size_t(i)] || !indexed.count(text)) ? 1 : 0;
    }
    return true;
}

// The field's own /DA, inherited through its parents, comes before the form-wide one in /AcroForm.
// The result is the string's raw bytes, borrowed from the document, or null when neither place has
// a string.
const char* defaultAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    pdf_obj* da = inherited(ctx, widget, PDF_NAME(DA));
    if (!pdf_is_string(ctx, da))
        da = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/DA");
    return pdf_is_string(ctx, da) ? pdf_to_str_buf(ctx, da) : nullptr;
}

// A small scanner for the operators that set font and colour: operands pile up until an operator
// takes them. "/Helv 12 Tf 0 0 1 rg" gives font Helv, size 12 and three components 0, 0, 1. When
// an operator comes more than once, the last one wins. A null text skips the loop and returns the
// defaults. No context is needed, so callers run it outside the guarded call.
DefaultAppearance parseAppearance(const char* da)
{
    DefaultAppearance out;
    float numbers[4] = {};
    int count = 0;
    char name[sizeof out.font] = {};
    for (const char* p = da; p && *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            ++p;
        const size_t len = size_t(p - start);
        // Only trailing white space was left, so there is no further token.
        if (!len)
            break;
        char token[32];
        // A token of 32 bytes or more does not fit with its terminator. It is skipped, and the
        // operands and name before it are forgotten so that a later operator can't pair with them.
        if (len >= sizeof token) {
            count = 0;
            name[0] = 0;
            continue;
        }
        std::memcpy(token, start, len);
        token[len] = 0;
        if (token[0] == '/') {
            // Copying len bytes from token + 1 takes the name without its slash and includes the
            // terminator: "/Helv" has len 5, and the five bytes are "Helv" plus the zero.
            std::memcpy(name, token + 1, len);
            count = 0;
            continue;
        }
        char* end = nullptr;
        const float number = fz_strtof(token, &end);
        // The whole token has to be a number. Something like "12x" stops the parse early and is
        // handled as an operator instead.
        if (end && *end == 0 && end != token) {
            // Keep the last four operands.
            if (count == 4) {
                // After 1 2 3 4, a fifth number 5 shifts the array to 2 3 4 and is then stored
                // last. Four are enough, as k takes the most operands.
                std::memmove(numbers, numbers + 1, 3 * sizeof(float));
                count = 3;
            }
            numbers[count++] = number;
            continue;
        }
        if (std::strcmp(token, "Tf") == 0 && count >= 1) {
            out.hasSize = true;
            // Operands are counted back from the operator, so surplus numbers in front are
            // ignored: "7 12 Tf" gives size 12.
            out.size = numbers[count - 1];
            std::memcpy(out.font, name, sizeof out.font);
        } else if (std::strcmp(token, "g") == 0 && count >= 1) {
            out.components = 1;
            out.color[0] = numbers[count - 1];
        } else if (std::strcmp(token, "rg") == 0 && count >= 3) {
            out.components = 3;
            std::memcpy(out.color, numbers + count - 3, 3 * sizeof(float));
        } else if (std::strcmp(token, "k") == 0 && count >= 4) {
            out.components = 4;
            std::memcpy(out.color, numbers + count - 4, 4 * sizeof(float));
        }
        // Every operator, known or not, uses up the numbers before it, so they can't leak into the
        // next one. The name is kept until another replaces it.
        count = 0;
    }
    return out;
}

} // namespace Forms

extern "C" {

FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFormFieldType(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot)
{
    pdf_obj* widget = widgetOf(hHandle, annot);
    if (!widget)
        return -1;
    // -1 stands for "not a widget of this form" or a failed read, and so differs from
    // FPDF_FORMFIELD_UNKNOWN, which is a widget whose /FT is missing or unfamiliar.
    return guarded<int>(-1, [&](fz_context* ctx) { return Forms::fieldType(ctx, widget); });
}

FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFormFieldFlags(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot)
{
    pdf_obj* widget = widgetOf(handle, annot);
    if (!widget)
        return FPDF_FORMFLAG_NONE;
    return guarded<int>(FPDF_FORMFLAG_NONE, [&](fz_context* ctx) { return Forms::fieldFlags(ctx, widget); });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetFormFieldFlags(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot, int flags)
{
    pdf_obj* widget = widgetOf(handle, annot);
    if (!widget)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        // Written to the dictionary that carries /T, so the field's other widgets see the change
        // through inheritance unless they have an /Ff of their own. The flags replace the old
        // value as a whole; nothing is merged.
        pdf_dict_put_int(ctx, Forms::fieldOf(ctx, widget), PDF_NAME(Ff), flags);
        return true;
    });
}

// Builds the full name by climbing from the widget to the root and joining the /T texts with dots.
// A widget named "city" under a parent "address" is gathered as city, address and joined backwards
// into "address.city". Levels without a string /T add neither text nor dot.
FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormFieldName(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                                  FPDF_WCHAR* buffer, unsigned long buflen)
{
    pdf_obj* widget = widgetOf(hHandle, annot);
    if (!widget)
        return 0;
    // The parts are gathered innermost first as borrowed UTF-8 texts, joined outside MuPDF's frames.
    const char* parts[Forms::kMaxParents];
    int count = 0;
    const bool ok = guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* node = widget;
        for (int level = 0; node && level < Forms::kMaxParents; ++level) {
            pdf_obj* t = pdf_dict_get(ctx, node, PDF_NAME(T));
            // At most one part is added per level, so count stays within the array's kMaxParents
            // entries.
            if (pdf_is_string(ctx, t))
                parts[count++] = pdf_to_text_string(ctx, t);
            node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        }
        return true;
    });
    if (!ok)
        return 0;
    std::string name;
    for (int i = count - 1; i >= 0; --i) {
        name += parts[i];
        if (i > 0)
            name += '.';
    }
    return Layer::putUtf16(name.c_str(), buffer, buflen);
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormFieldAlternateName(FPDF_FORMHANDLE hHandle,
                                                                           FPDF_ANNOTATION annot,
                                                                           FPDF_WCHAR* buffer, unsigned long buflen)
{
    return textGetter(hHandle, annot, buffer, buflen, [](fz_context* ctx, pdf_obj* widget) {
        return textOf(ctx, Forms::inherited(ctx, widget, PDF_NAME(TU)));
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormFieldValue(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                                   FPDF_WCHAR* buffer, unsigned long buflen)
{
    return textGetter(hHandle, annot, buffer, buflen, [](fz_context* ctx, pdf_obj* widget) {
        pdf_obj* value = Forms::inherited(ctx, widget, PDF_NAME(V));
        // A list box with several choices stores an array; only the first of them is reported.
        if (pdf_is_array(ctx, value))
            value = pdf_array_get(ctx, value, 0);
        return textOf(ctx, value);
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormFieldExportValue(FPDF_FORMHANDLE hHandle,
                                                                         FPDF_ANNOTATION annot,
                                                                         FPDF_WCHAR* buffer, unsigned long buflen)
{
    return textGetter(hHandle, annot, buffer, buflen, [](fz_context* ctx, pdf_obj* widget) -> const char* {
        const int type = Forms::fieldType(ctx, widget);
        // Null makes textGetter return 0, so other field types are told apart from a button whose
        // export value is empty.
        if (type != FPDF_FORMFIELD_CHECKBOX && type != FPDF_FORMFIELD_RADIOBUTTON)
            return nullptr;
        // With /Opt, the entry at the widget's place among the field's widgets.
        pdf_obj* opts = Forms::options(ctx, widget);
        pdf_obj* kids = pdf_dict_get(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Parent)), PDF_NAME(Kids));
        if (opts && kids) {
            for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i) {
                // The comparison is by pointer, so the entry, normally an indirect reference, has
                // to be resolved first. A widget found at place 1 takes entry 1 of /Opt, and a
                // place past the end of /Opt gives "". A widget not found in /Kids falls through
                // to its on state.
                if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, kids, i)) == widget)
                    return i < pdf_array_len(ctx, opts) ? textOf(ctx, pdf_array_get(ctx, opts, i)) : "";
            }
        }
        return Forms::onState(ctx, widget);
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_IsChecked(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot)
{
    pdf_obj* widget = widgetOf(hHandle, annot);
    if (!widget)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        const int type = Forms::fieldType(ctx, widget);
        if (type != FPDF_FORMFIELD_CHECKBOX && type != FPDF_FORMFIELD_RADIOBUTTON)
            return false;
        // The widget's own appearance state is read rather than the field's /V, so each button of
        // a group answers for itself. A missing /AS counts as not checked.
        pdf_obj* state = pdf_dict_get(ctx, widget, PDF_NAME(AS));
        return pdf_is_name(ctx, state) && !pdf_name_eq(ctx, state, PDF_NAME(Off));
    });
}

FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetOptionCount(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot)
{
    pdf_obj* widget = widgetOf(hHandle, annot);
    if (!widget)
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) {
        const int type = Forms::fieldType(ctx, widget);
        if (type != FPDF_FORMFIELD_COMBOBOX && type != FPDF_FORMFIELD_LISTBOX)
            return -1;
        // A choice field without options gives 0, while -1 is kept for other field types, foreign
        // annotations and failed reads.
        return pdf_array_len(ctx, Forms::options(ctx, widget));
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetOptionLabel(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                                int index, FPDF_WCHAR* buffer, unsigned long buflen)
{
    // A count of -1 or 0 turns away every index, so this one test also covers annotations that are
    // not choice fields.
    if (index < 0 || index >= FPDFAnnot_GetOptionCount(hHandle, annot))
        return 0;
    return textGetter(hHandle, annot, buffer, buflen, [index](fz_context* ctx, pdf_obj* widget) {
        return Forms::optionText(ctx, Forms::options(ctx, widget), index, true);
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_IsOptionSelected(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot, int index)
{
    if (index < 0 || index >= FPDFAnnot_GetOptionCount(handle, annot))
        return false;
    // annot->dict can be used directly, because a positive option count already means that
    // widgetOf accepted the annotation.
    return guarded<bool>(false, [&](fz_context* ctx) { return Forms::isSelected(ctx, annot->dict, index); });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetFontSize(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot, float* value)
{
    pdf_obj* widget = widgetOf(hHandle, annot);
    if (!widget || !value)
        return false;
    const char* da = guarded<const char*>(nullptr, [&](fz_context* ctx) {
        return Forms::defaultAppearance(ctx, hHandle->doc->doc, widget);
    });
    if (!da)
        return false;
    // An appearance without Tf still succeeds and reports size 0; only a missing appearance string
    // returns false.
    const Forms::DefaultAppearance parsed = Forms::parseAppearance(da);
    *value = parsed.hasSize ? parsed.size : 0;
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_GetFontColor(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot,
                                                          unsigned int* R, unsigned int* G, unsigned int* B)
{
    pdf_obj* widget = widgetOf(hHandle, annot);
    if (!widget || !R || !G || !B)
        return false;
    // A null result needs no test of its own, since parseAppearance accepts null.
    const char* da = guarded<const char*>(nullptr, [&](fz_context* ctx) {
        return Forms::defaultAppearance(ctx, hHandle->doc->doc, widget);
    });
    const Forms::DefaultAppearance parsed = Forms::parseAppearance(da);
    // Clamped first, as the document may hold numbers outside 0 to 1, then rounded to the nearest
    // step: 0.5 times 255 is 127.5, which becomes 128.
    const auto to255 = [](float v) { return static_cast<unsigned int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    const float* c = parsed.color;
    switch (parsed.components) {
    case 1:
        *R = *G = *B = to255(c[0]);
        return true;
    case 3:
        *R = to255(c[0]);
        *G = to255(c[1]);
        *B = to255(c[2]);
        return true;
    // CMYK is turned into RGB by adding black to each ink and inverting the sum, which is capped
    // at 1. The operands 0 1 1 0 give 255, 0, 0, and 0 0 0 1 gives black.
    case 4:
        *R = to255(1 - std::min(1.0f, c[0] + c[3]));
        *G = to255(1 - std::min(1.0f, c[1] + c[3]));
        *B = to255(1 - std::min(1.0f, c[2] + c[3]));
        return true;
    default:
        // No colour operator was found; R, G and B keep the caller's values.
        return false;
    }
}

// The result is the zero-based place in /CO, or -1 when neither the widget nor a parent within the
// bound is listed. If /CO lists objects 7 and 9 and the parent is object 9, the result is 1.
FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_GetFormFieldCalculationOrder(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot)
{
    pdf_obj* widget = widgetOf(hHandle, annot);
    if (!widget)
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) {
        pdf_obj* order = pdf_dict_getp(ctx, pdf_trailer(ctx, hHandle->doc->doc), "Root/AcroForm/CO");
        const int count = pdf_array_len(ctx, order);
        // The widget names its field itself when the two are merged, else through /Parent: the
        // nearest dictionary of the chain that the order lists is the one calculated.
        pdf_obj* node = widget;
        for (int level = 0; node && level < Forms::kMaxParents; ++level) {
            // Objects are matched by number. pdf_to_num gives 0 for anything that is not an
            // indirect reference, and the number > 0 test below keeps two such objects from
            // passing as the same one.
            const int number = pdf_to_num(ctx, node);
            for (int i = 0; number > 0 && i < count; ++i) {
                if (pdf_to_num(ctx, pdf_array_get(ctx, order, i)) == number)
                    return i;
            }
            node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        }
        return -1;
    });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAnnot_GetFormAdditionalActionJavaScript(FPDF_FORMHANDLE hHandle,
                                                                                   FPDF_ANNOTATION annot, int event,
                                                                                   FPDF_WCHAR* buffer,
                                                                                   unsigned long buflen)
{
    fz_context* ctx = Layer::ctx();
    pdf_obj* widget = widgetOf(hHandle, annot);
    if (!ctx || !widget || event < FPDF_ANNOT_AACTION_KEY_STROKE || event > FPDF_ANNOT_AACTION_CALCULATE)
        return 0;
    // The range check above has to come first, as it is what keeps this index within the four
    // keys.
    const char* key = kEventKeys[event - FPDF_ANNOT_AACTION_KEY_STROKE];
    // A script in a stream is decoded into a buffer, which is dropped after the text was copied.
    fz_buffer* data = nullptr;
    const char* script = "";
    // Both variables change inside fz_try and are read after it; fz_var keeps their values
    // dependable when an error jumps out.
    fz_var(data);
    fz_var(script);
    fz_try(ctx)
    {
        pdf_obj* action = nullptr;
        pdf_obj* node = widget;
        // Stops at the nearest dictionary that has an action for this event, even if that action
        // turns out not to be JavaScript. In that case script stays "".
        for (int level = 0; node && !action && level < Forms::kMaxParents; ++level) {
            action = pdf_dict_gets(ctx, pdf_dict_get(ctx, node, PDF_NAME(AA)), key);
            node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        }
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(JavaScript))) {
            pdf_obj* js = pdf_dict_get(ctx, action, PDF_NAME(JS));
            if (pdf_is_stream(ctx, js)) {
                data = pdf_load_stream(ctx, js);
                fz_terminate_buffer(ctx, data);
                // Stream text is PDFDocEncoding or UTF-16BE with a byte order mark, as a string's.
                unsigned char* bytes = nullptr;
                const size_t size = fz_buffer_storage(ctx, data, &bytes);
                // Wrapping the bytes in a string object lets pdf_to_text_string find the encoding
                // and convert to UTF-8. The object holds its own copy, so the raw buffer can be
                // dropped right after.
                pdf_obj* asString = pdf_new_string(ctx, reinterpret_cast<const char*>(bytes), size);
                fz_drop_buffer(ctx, data);
                data = nullptr;
                script = "";
                fz_try(ctx)
                {
                    // The converted text belongs to asString, which is dropped below, so it is
                    // copied with its terminator into a buffer that outlives it.
                    data = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(
                                                                   pdf_to_text_string(ctx, asString)),
                                                          std::strlen(pdf_to_text_string(ctx, asString)) + 1);
                }
                fz_always(ctx)
                {
                    pdf_drop_obj(ctx, asString);
                }
                fz_catch(ctx)
                {
                    // Passed on to the outer fz_catch, after asString has been released.
                    fz_rethrow(ctx);
                }
                script = reinterpret_cast<const char*>(data->data);
            } else {
                script = textOf(ctx, js);
            }
        }
    }
    fz_catch(ctx)
    {
        // A failure part of the way through is reported as an empty script, not as a separate
        // error.
        script = "";
    }
    // script may point into data, so the text has to be stored before the buffer is dropped. When
    // no stream was read data is null, which fz_drop_buffer accepts.
    const unsigned long length = Layer::putUtf16(script, buffer, buflen);
    fz_drop_buffer(ctx, data);
    return length;
}

} // extern "C"
