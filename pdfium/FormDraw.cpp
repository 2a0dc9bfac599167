// Drawing form widgets. When the form says its appearance streams are out of date
// (/AcroForm /NeedAppearances true), text fields, combo boxes and list boxes are drawn from their
// current values instead of their stored appearances, as PDFium regenerates them. What is drawn
// here lives only in the bitmap: the document is read, never changed, so an unchanged document
// stays unchanged and saves as it was.

#include "Forms_p.h"
#include "PageModel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr float kPadding = 2;          // between the border and the text
constexpr float kAutoSize = 12;        // font size 0 in a multi-line field or a list box
constexpr float kMinAutoSize = 4;
constexpr float kLineGap = 1.15f;      // line height as a multiple of the font's height

// The Helvetica family unless the font names Times or Courier; bold when it says so. The base-14
// fonts are built in, so a field always gets a font, embedded or not.
// The font dictionary a field's default resources (or the form's) give `resourceName`; null for none.
pdf_obj* resourceFont(fz_context* ctx, pdf_document* doc, pdf_obj* widget, const char* resourceName)
{
    pdf_obj* resources = Forms::inherited(ctx, widget, PDF_NAME(DR));
    if (!pdf_is_dict(ctx, resources))
        resources = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/DR");
    return pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Font)), resourceName);
}

fz_font* standardFont(fz_context* ctx, pdf_document* doc, pdf_obj* widget, const char* resourceName)
{
    pdf_obj* font = resourceFont(ctx, doc, widget, resourceName);
    const char* base = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
    if (!*base)
        base = resourceName;
    if (const char* plus = std::strchr(base, '+'))
        base = plus + 1;
    int length = 0;
    if (fz_lookup_base14_font(ctx, base, &length))
        return fz_new_base14_font(ctx, base);
    const bool bold = std::strstr(base, "Bold") || std::strstr(base, "bold");
    if (std::strstr(base, "Cour"))
        return fz_new_base14_font(ctx, bold ? "Courier-Bold" : "Courier");
    if (std::strstr(base, "Times") || std::strstr(base, "TiRo") || std::strstr(base, "Roman"))
        return fz_new_base14_font(ctx, bold ? "Times-Bold" : "Times-Roman");
    return fz_new_base14_font(ctx, bold ? "Helvetica-Bold" : "Helvetica");
}

// A device colour from a /DA colour or an /MK colour array; false for none.
bool colorOf(fz_context* ctx, int components, const float* values, fz_colorspace** space, float out[4])
{
    switch (components) {
    case 1: *space = fz_device_gray(ctx); break;
    case 3: *space = fz_device_rgb(ctx); break;
    case 4: *space = fz_device_cmyk(ctx); break;
    default: return false;
    }
    for (int i = 0; i < components; ++i)
        out[i] = values[i] < 0 ? 0 : values[i] > 1 ? 1 : values[i];
    return true;
}

bool arrayColor(fz_context* ctx, pdf_obj* array, fz_colorspace** space, float out[4])
{
    const int n = pdf_array_len(ctx, array);
    if (n != 1 && n != 3 && n != 4)
        return false;
    float values[4] = {};
    for (int i = 0; i < n; ++i)
        values[i] = pdf_array_get_real(ctx, array, i);
    return colorOf(ctx, n, values, space, out);
}

// One line of text as it is drawn: the code points of [begin, end) of a UTF-8 text, each shown as
// `mask` when that is not 0.
struct Span {
    const char* begin;
    const char* end;
};

float spanWidth(fz_context* ctx, fz_font* font, Span span, int mask)
{
    float width = 0;
    for (const char* p = span.begin; p < span.end;) {
        int rune = 0;
        p += fz_chartorune(&rune, p);
        width += fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, mask ? mask : rune), 0);
    }
    return width;
}

// Adds the span to `text` at (x, y), stopping past `right`.
void showSpan(fz_context* ctx, fz_text* text, fz_font* font, float size, float x, float y, float right, Span span,
              int mask)
{
    fz_matrix trm = fz_scale(size, size);
    trm.e = x;
    trm.f = y;
    for (const char* p = span.begin; p < span.end && trm.e < right;) {
        int rune = 0;
        p += fz_chartorune(&rune, p);
        const int shown = mask ? mask : rune;
        const int glyph = fz_encode_character(ctx, font, shown);
        fz_show_glyph(ctx, text, font, trm, glyph, shown, 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
        trm.e += fz_advance_glyph(ctx, font, glyph, 0) * size;
    }
}

// The end of the next line of `text` from `from` that fits `width` (at least one code point), and
// where the line after it starts.
Span nextLine(fz_context* ctx, fz_font* font, float size, const char* from, float width, int mask, const char** next)
{
    const char* p = from;
    const char* lastBreak = nullptr;
    float used = 0;
    while (*p && *p != '\r' && *p != '\n') {
        int rune = 0;
        const int bytes = fz_chartorune(&rune, p);
        const float advance = fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, mask ? mask : rune), 0) * size;
        if (used + advance > width && p != from) {
            if (lastBreak) {
                *next = lastBreak + 1;
                return {from, lastBreak};
            }
            *next = p;
            return {from, p};
        }
        if (rune == ' ')
            lastBreak = p;
        used += advance;
        p += bytes;
    }
    const char* end = p;
    if (*p == '\r' && p[1] == '\n')
        p += 2;
    else if (*p)
        ++p;
    *next = p;
    return {from, end};
}

// What one widget shows and how, read from the document.
struct Look {
    int type = FPDF_FORMFIELD_UNKNOWN;
    int flags = 0;
    float width = 0;           // the appearance box, turned by /MK /R
    float height = 0;
    fz_matrix toPage = fz_identity;
    float border = 0;          // 0: no border drawn
    int quadding = 0;          // 0 left, 1 centred, 2 right
    int maxLen = 0;
    Forms::DefaultAppearance da;
};

Look readLook(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    Look look;
    look.type = Forms::fieldType(ctx, widget);
    look.flags = Forms::fieldFlags(ctx, widget);
    const fz_rect rect = pdf_to_rect(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Rect)));
    const int quarter = ((pdf_to_int(ctx, pdf_dict_getp(ctx, widget, "MK/R")) / 90) % 4 + 4) % 4;
    const int turn = quarter * 90;
    const bool sideways = turn == 90 || turn == 270;
    look.width = sideways ? rect.y1 - rect.y0 : rect.x1 - rect.x0;
    look.height = sideways ? rect.x1 - rect.x0 : rect.y1 - rect.y0;
    // Turn the box about its origin, then put its lower left corner on the rectangle's.
    const fz_matrix turned = fz_rotate(float(turn));
    const fz_rect box = fz_transform_rect(fz_make_rect(0, 0, look.width, look.height), turned);
    look.toPage = fz_concat(turned, fz_translate(rect.x0 - box.x0, rect.y0 - box.y0));
    if (pdf_array_len(ctx, pdf_dict_getp(ctx, widget, "MK/BC")) > 0) {
        pdf_obj* width = pdf_dict_getp(ctx, widget, "BS/W");
        look.border = width ? pdf_to_real(ctx, width) : 1;
    }
    look.quadding = pdf_to_int(ctx, Forms::inherited(ctx, widget, PDF_NAME(Q)));
    look.maxLen = pdf_to_int(ctx, Forms::inherited(ctx, widget, PDF_NAME(MaxLen)));
    look.da = Forms::parseAppearance(Forms::defaultAppearance(ctx, doc, widget));
    return look;
}

// The text a text field or combo box shows: its value, for a combo box the label of the option
// whose export value it is.
const char* shownValue(fz_context* ctx, pdf_obj* widget, int type)
{
    const char* value = pdf_field_value(ctx, widget);
    if (type != FPDF_FORMFIELD_COMBOBOX)
        return value;
    pdf_obj* opts = Forms::options(ctx, widget);
    for (int i = 0, n = pdf_array_len(ctx, opts); i < n; ++i) {
        if (std::strcmp(Forms::optionText(ctx, opts, i, false), value) == 0)
            return Forms::optionText(ctx, opts, i, true);
    }
    return value;
}

void fillBox(fz_context* ctx, fz_device* dev, fz_matrix ctm, fz_rect box, fz_colorspace* space, const float* color)
{
    fz_path* path = fz_new_path(ctx);
    fz_try(ctx)
    {
        fz_rectto(ctx, path, box.x0, box.y0, box.x1, box.y1);
        fz_fill_path(ctx, dev, path, 0, ctm, space, color, 1, fz_default_color_params);
    }
    fz_always(ctx)
    {
        fz_drop_path(ctx, path);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Background and border from /MK; the box inside the border is what is left for the text.
fz_rect drawFrame(fz_context* ctx, fz_device* dev, pdf_obj* widget, const Look& look, fz_matrix ctm)
{
    const fz_rect whole = fz_make_rect(0, 0, look.width, look.height);
    fz_colorspace* space = nullptr;
    float color[4] = {};
    if (arrayColor(ctx, pdf_dict_getp(ctx, widget, "MK/BG"), &space, color))
        fillBox(ctx, dev, ctm, whole, space, color);
    const float b = look.border;
    if (b > 0 && arrayColor(ctx, pdf_dict_getp(ctx, widget, "MK/BC"), &space, color)) {
        // Four bars, so the border is drawn inside the box whatever its width.
        fillBox(ctx, dev, ctm, fz_make_rect(0, 0, look.width, b), space, color);
        if (!pdf_name_eq(ctx, pdf_dict_getp(ctx, widget, "BS/S"), PDF_NAME(U))) {
            fillBox(ctx, dev, ctm, fz_make_rect(0, look.height - b, look.width, look.height), space, color);
            fillBox(ctx, dev, ctm, fz_make_rect(0, 0, b, look.height), space, color);
            fillBox(ctx, dev, ctm, fz_make_rect(look.width - b, 0, look.width, look.height), space, color);
        }
    }
    return fz_make_rect(b + kPadding, b + kPadding, look.width - b - kPadding, look.height - b - kPadding);
}

// Where one line of `natural` width (at size 1) starts in the box: the size, when 0, fits the line
// to the box; the line is centred on the box's height and placed by the quadding.
void placeLine(fz_context* ctx, fz_font* font, const Look& look, fz_rect inner, float natural, float* size, float* x,
               float* y)
{
    const float ascent = fz_font_ascender(ctx, font);
    const float descent = fz_font_descender(ctx, font);
    const float innerWidth = inner.x1 - inner.x0;
    if (*size <= 0) {
        *size = (inner.y1 - inner.y0) / ((ascent - descent) * kLineGap);
        if (natural > 0 && natural * *size > innerWidth)
            *size = innerWidth / natural;
        if (*size < kMinAutoSize)
            *size = kMinAutoSize;
    }
    *y = (look.height - (ascent - descent) * *size) / 2 - descent * *size;
    const float w = natural * *size;
    *x = look.quadding == 1 ? inner.x0 + (innerWidth - w) / 2 : look.quadding == 2 ? inner.x1 - w : inner.x0;
}

// Adds the lines of a text field or combo box to `text`.
void layOutValue(fz_context* ctx, fz_text* text, fz_font* font, const Look& look, fz_rect inner, const char* value,
                 float* size)
{
    const int mask = (look.flags & PDF_TX_FIELD_IS_PASSWORD) && look.type == FPDF_FORMFIELD_TEXTFIELD ? '*' : 0;
    const float ascent = fz_font_ascender(ctx, font);
    const float descent = fz_font_descender(ctx, font);
    const float innerWidth = inner.x1 - inner.x0;
    const bool multiline = look.type == FPDF_FORMFIELD_TEXTFIELD && (look.flags & PDF_TX_FIELD_IS_MULTILINE);
    const bool comb = look.type == FPDF_FORMFIELD_TEXTFIELD && (look.flags & PDF_TX_FIELD_IS_COMB) && look.maxLen > 0 &&
                      !multiline;

    if (multiline) {
        if (*size <= 0)
            *size = kAutoSize;
        const float lineHeight = (ascent - descent) * *size * kLineGap;
        float y = inner.y1 - ascent * *size;
        for (const char* p = value; *p && y > inner.y0 - lineHeight; y -= lineHeight) {
            const char* next = p;
            const Span line = nextLine(ctx, font, *size, p, innerWidth, mask, &next);
            const float w = spanWidth(ctx, font, line, mask) * *size;
            const float x = look.quadding == 1 ? inner.x0 + (innerWidth - w) / 2
                            : look.quadding == 2 ? inner.x1 - w
                                                 : inner.x0;
            showSpan(ctx, text, font, *size, x, y, look.width, line, mask);
            p = next;
        }
        return;
    }

    // One line: the value up to its first line break, centred on the box's height.
    const char* end = value;
    while (*end && *end != '\r' && *end != '\n')
        ++end;
    const Span line{value, end};
    const float natural = spanWidth(ctx, font, line, mask);
    float x = 0;
    float y = 0;
    placeLine(ctx, font, look, inner, natural, size, &x, &y);
    if (comb) {
        const float cell = look.width / float(look.maxLen);
        int index = 0;
        for (const char* p = line.begin; p < line.end && index < look.maxLen; ++index) {
            int rune = 0;
            const int bytes = fz_chartorune(&rune, p);
            const Span one{p, p + bytes};
            const float w = spanWidth(ctx, font, one, mask) * *size;
            showSpan(ctx, text, font, *size, cell * float(index) + (cell - w) / 2, y, look.width, one, mask);
            p += bytes;
        }
        return;
    }
    showSpan(ctx, text, font, *size, x, y, look.width, line, mask);
}

// One visible row of a list box: its option's text (borrowed from the document), whether it is
// chosen, its bar and its baseline.
struct Row {
    const char* label;
    bool chosen;
    float top;
    float bottom;
    float baseline;
};

float rowHeight(fz_context* ctx, fz_font* font, float size)
{
    return (fz_font_ascender(ctx, font) - fz_font_descender(ctx, font)) * size * kLineGap;
}

// The option a list box shows in its top row: its top index (/TI), moved as little as shows its
// first chosen option among the rows that fit whole. May throw.
int topRow(fz_context* ctx, fz_font* font, pdf_obj* widget, fz_rect inner, float size)
{
    const int count = pdf_array_len(ctx, Forms::options(ctx, widget));
    int top = pdf_to_int(ctx, Forms::inherited(ctx, widget, PDF_NAME(TI)));
    if (top < 0 || top >= count)
        top = 0;
    int chosen = -1;
    for (int i = 0; i < count && chosen < 0; ++i) {
        if (Forms::isSelected(ctx, widget, i))
            chosen = i;
    }
    const float lineHeight = rowHeight(ctx, font, size);
    const int whole = lineHeight > 0 ? std::max(1, int((inner.y1 + kPadding - inner.y0) / lineHeight)) : 1;
    if (chosen >= 0 && chosen < top)
        top = chosen;
    else if (chosen >= top + whole)
        top = chosen - whole + 1;
    return top;
}

// The rows of a list box that fit its box, from its top row down. May throw.
std::vector<Row> visibleRows(fz_context* ctx, fz_font* font, pdf_obj* widget, fz_rect inner, float size)
{
    pdf_obj* opts = Forms::options(ctx, widget);
    const int count = pdf_array_len(ctx, opts);
    const int top = topRow(ctx, font, widget, inner, size);
    const float ascent = fz_font_ascender(ctx, font);
    const float descent = fz_font_descender(ctx, font);
    const float lineHeight = rowHeight(ctx, font, size);
    std::vector<Row> rows;
    float lineTop = inner.y1 + kPadding;
    for (int i = top; i < count && lineTop > inner.y0; ++i, lineTop -= lineHeight) {
        const float y = lineTop - (lineHeight - (ascent - descent) * size) / 2 - ascent * size;
        rows.push_back(Row{Forms::optionText(ctx, opts, i, true), Forms::isSelected(ctx, widget, i), lineTop,
                           lineTop - lineHeight, y});
    }
    return rows;
}

// A list box: its options from the top index down, the chosen ones white on a dark blue bar.
void drawList(fz_context* ctx, fz_device* dev, fz_font* font, pdf_obj* widget, const Look& look, fz_rect inner,
              fz_matrix ctm, float size, fz_colorspace* space, const float* color)
{
    static const float kBar[3] = {0.0f, 0.2f, 0.45f};
    static const float kWhite[3] = {1, 1, 1};
    fz_text* text = nullptr;
    fz_var(text);
    fz_try(ctx)
    {
        for (const Row& row : visibleRows(ctx, font, widget, inner, size)) {
            const char* label = row.label;
            const bool chosen = row.chosen;
            const float y = row.baseline;
            if (chosen)
                fillBox(ctx, dev, ctm, fz_make_rect(0, row.bottom, look.width, row.top), fz_device_rgb(ctx), kBar);
            text = fz_new_text(ctx);
            showSpan(ctx, text, font, size, inner.x0, y, look.width, Span{label, label + std::strlen(label)}, 0);
            if (chosen)
                fz_fill_text(ctx, dev, text, ctm, fz_device_rgb(ctx), kWhite, 1, fz_default_color_params);
            else
                fz_fill_text(ctx, dev, text, ctm, space, color, 1, fz_default_color_params);
            fz_drop_text(ctx, text);
            text = nullptr;
        }
    }
    fz_always(ctx)
    {
        fz_drop_text(ctx, text);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Draws a text field, combo box or list box from its value. May throw.
void drawFromValue(fz_context* ctx, pdf_document* doc, pdf_obj* widget, fz_device* dev, fz_matrix pageCtm)
{
    const Look look = readLook(ctx, doc, widget);
    if (look.width <= 0 || look.height <= 0)
        return;
    const fz_matrix ctm = fz_concat(look.toPage, pageCtm);
    fz_colorspace* space = fz_device_gray(ctx);
    float color[4] = {};
    colorOf(ctx, look.da.components, look.da.color, &space, color);
    float size = look.da.hasSize ? look.da.size : 0;

    fz_path* clip = nullptr;
    fz_font* font = nullptr;
    fz_text* text = nullptr;
    bool clipped = false;
    fz_var(clip);
    fz_var(font);
    fz_var(text);
    fz_var(clipped);
    fz_try(ctx)
    {
        clip = fz_new_path(ctx);
        fz_rectto(ctx, clip, 0, 0, look.width, look.height);
        fz_clip_path(ctx, dev, clip, 0, ctm, fz_infinite_rect);
        clipped = true;
        const fz_rect inner = drawFrame(ctx, dev, widget, look, ctm);
        font = standardFont(ctx, doc, widget, look.da.font[0] ? look.da.font : "Helv");
        if (look.type == FPDF_FORMFIELD_LISTBOX) {
            drawList(ctx, dev, font, widget, look, inner, ctm, size > 0 ? size : kAutoSize, space, color);
        } else {
            text = fz_new_text(ctx);
            layOutValue(ctx, text, font, look, inner, shownValue(ctx, widget, look.type), &size);
            fz_fill_text(ctx, dev, text, ctm, space, color, 1, fz_default_color_params);
        }
    }
    fz_always(ctx)
    {
        if (clipped)
            fz_pop_clip(ctx, dev);
        fz_drop_text(ctx, text);
        fz_drop_font(ctx, font);
        fz_drop_path(ctx, clip);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Appends `text` as a PDF string in WinAnsi bytes, a character without one as '?'.
void appendWinAnsi(fz_context* ctx, fz_buffer* out, const char* text)
{
    fz_append_byte(ctx, out, '(');
    for (const char* p = text; *p;) {
        int rune = 0;
        p += fz_chartorune(&rune, p);
        int byte = fz_windows_1252_from_unicode(rune);
        if (byte < 32 || byte > 255)
            byte = '?';
        if (byte == '(' || byte == ')' || byte == '\\')
            fz_append_byte(ctx, out, '\\');
        fz_append_byte(ctx, out, byte);
    }
    fz_append_byte(ctx, out, ')');
}

void appendColor(fz_context* ctx, fz_buffer* out, int components, const float* color, bool stroke)
{
    if (components != 1 && components != 3 && components != 4)
        components = 1;
    for (int i = 0; i < components; ++i)
        fz_append_printf(ctx, out, "%g ", color[i]);
    const char* op = components == 1 ? "g" : components == 3 ? "rg" : "k";
    fz_append_printf(ctx, out, "%s\n", stroke ? (components == 1 ? "G" : components == 3 ? "RG" : "K") : op);
}

void appendArrayColor(fz_context* ctx, fz_buffer* out, pdf_obj* array)
{
    float values[4] = {};
    const int n = pdf_array_len(ctx, array);
    for (int i = 0; i < n && i < 4; ++i)
        values[i] = pdf_array_get_real(ctx, array, i);
    appendColor(ctx, out, n, values, false);
}

// One line of text at (x, y) in the field's font and colour.
void appendLine(fz_context* ctx, fz_buffer* out, const char* font, float size, float x, float y, const char* text)
{
    fz_append_printf(ctx, out, "BT /%s %g Tf %g %g Td ", font, size, x, y);
    appendWinAnsi(ctx, out, text);
    fz_append_string(ctx, out, " Tj ET\n");
}

// The background and border /MK asks for, filled in the appearance box. May throw.
void appendFrame(fz_context* ctx, fz_buffer* out, pdf_obj* widget, const Look& look)
{
    if (pdf_array_len(ctx, pdf_dict_getp(ctx, widget, "MK/BG")) > 0) {
        appendArrayColor(ctx, out, pdf_dict_getp(ctx, widget, "MK/BG"));
        fz_append_printf(ctx, out, "0 0 %g %g re f\n", look.width, look.height);
    }
    const float b = look.border;
    if (b > 0 && pdf_array_len(ctx, pdf_dict_getp(ctx, widget, "MK/BC")) > 0) {
        appendArrayColor(ctx, out, pdf_dict_getp(ctx, widget, "MK/BC"));
        fz_append_printf(ctx, out, "0 0 %g %g re f\n", look.width, b);
        if (!pdf_name_eq(ctx, pdf_dict_getp(ctx, widget, "BS/S"), PDF_NAME(U))) {
            fz_append_printf(ctx, out, "0 %g %g %g re f\n", look.height - b, look.width, b);
            fz_append_printf(ctx, out, "0 0 %g %g re f\n", b, look.height);
            fz_append_printf(ctx, out, "%g 0 %g %g re f\n", look.width - b, b, look.height);
        }
    }
}

// The content of a combo box's or list box's appearance: background and border from /MK, then a
// combo box's chosen item by its text, or a list box's items from the top index down with the
// chosen ones white on a dark blue bar. May throw.
void writeChoiceContent(fz_context* ctx, pdf_document* doc, pdf_obj* widget, const Look& look, const char* fontName,
                        fz_buffer* out)
{
    appendFrame(ctx, out, widget, look);
    const float b = look.border;
    const fz_rect inner = fz_make_rect(b + kPadding, b + kPadding, look.width - b - kPadding, look.height - b - kPadding);
    fz_append_printf(ctx, out, "/Tx BMC\nq\n%g %g %g %g re W n\n", b, b, look.width - 2 * b, look.height - 2 * b);
    fz_font* font = standardFont(ctx, doc, widget, fontName);
    fz_try(ctx)
    {
        if (look.type == FPDF_FORMFIELD_LISTBOX) {
            const float size = look.da.hasSize && look.da.size > 0 ? look.da.size : kAutoSize;
            for (const Row& row : visibleRows(ctx, font, widget, inner, size)) {
                if (row.chosen)
                    fz_append_printf(ctx, out, "0 0.2 0.45 rg 0 %g %g %g re f\n1 g\n", row.bottom, look.width,
                                     row.top - row.bottom);
                else
                    appendColor(ctx, out, look.da.components, look.da.color, false);
                appendLine(ctx, out, fontName, size, inner.x0, row.baseline, row.label);
            }
        } else {
            const char* value = shownValue(ctx, widget, look.type);
            const char* end = value;
            while (*end && *end != '\r' && *end != '\n')
                ++end;
            const Span line{value, end};
            float size = look.da.hasSize ? look.da.size : 0;
            float x = 0;
            float y = 0;
            placeLine(ctx, font, look, inner, spanWidth(ctx, font, line, 0), &size, &x, &y);
            appendColor(ctx, out, look.da.components, look.da.color, false);
            appendLine(ctx, out, fontName, size, x, y, std::string(value, end).c_str());
        }
        fz_append_string(ctx, out, "Q\nEMC\n");
    }
    fz_always(ctx)
    {
        fz_drop_font(ctx, font);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

bool shownFor(fz_context* ctx, pdf_document* doc, pdf_obj* widget, const char* usage)
{
    const int flags = pdf_dict_get_int(ctx, widget, PDF_NAME(F));
    if (flags & PDF_ANNOT_IS_HIDDEN)
        return false;
    const bool print = std::strcmp(usage, "Print") == 0;
    if (print ? !(flags & PDF_ANNOT_IS_PRINT) : (flags & PDF_ANNOT_IS_NO_VIEW))
        return false;
    pdf_obj* oc = pdf_dict_get(ctx, widget, PDF_NAME(OC));
    return !oc || !pdf_is_ocg_hidden(ctx, doc, nullptr, usage, oc);
}

} // namespace

namespace Forms {

int listTopRow(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    const Look look = readLook(ctx, doc, widget);
    const float b = look.border;
    const fz_rect inner = fz_make_rect(b + kPadding, b + kPadding, look.width - b - kPadding, look.height - b - kPadding);
    fz_font* font = standardFont(ctx, doc, widget, look.da.font[0] ? look.da.font : "Helv");
    int top = 0;
    fz_var(top);
    fz_try(ctx)
    {
        top = topRow(ctx, font, widget, inner, look.da.hasSize && look.da.size > 0 ? look.da.size : kAutoSize);
    }
    fz_always(ctx)
    {
        fz_drop_font(ctx, font);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return top;
}

} // namespace Forms

namespace Layer {

bool needsAppearances(fz_context* ctx, pdf_document* doc)
{
    return pdf_to_bool(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/NeedAppearances"));
}

void runWidgets(fz_context* ctx, LPage* page, fz_device* dev, fz_matrix ctm, const char* usage)
{
    pdf_document* doc = page->doc->doc;
    if (!needsAppearances(ctx, doc)) {
        for (pdf_annot* widget = pdf_first_widget(ctx, page->page); widget && !runsStopped() && !runBudgetSpent();
             widget = pdf_next_widget(ctx, widget))
            runAnnot(ctx, page, widget, dev, ctm, usage);
        return;
    }
    // MuPDF's runs put the page's own transform before `ctm`; what is drawn here directly needs it too.
    fz_matrix pageTransform = fz_identity;
    pdf_page_transform(ctx, page->page, nullptr, &pageTransform);
    const fz_matrix drawCtm = fz_concat(pageTransform, ctm);
    for (pdf_annot* widget = pdf_first_widget(ctx, page->page); widget; widget = pdf_next_widget(ctx, widget)) {
        pdf_obj* obj = pdf_annot_obj(ctx, widget);
        fz_try(ctx)
        {
            const int type = Forms::fieldType(ctx, obj);
            const bool fromValue = type == FPDF_FORMFIELD_TEXTFIELD || type == FPDF_FORMFIELD_COMBOBOX ||
                                   type == FPDF_FORMFIELD_LISTBOX;
            if (shownFor(ctx, doc, obj, usage)) {
                if (fromValue)
                    drawFromValue(ctx, doc, obj, dev, drawCtm);
                else
                    runAnnot(ctx, page, widget, dev, ctm, "View");
            }
        }
        fz_catch(ctx)
        {
            // One widget that cannot be drawn leaves the others drawn.
        }
    }
}

bool checkAppearanceOwed(fz_context* ctx, pdf_obj* widget)
{
    const int type = Forms::fieldType(ctx, widget);
    if (type != FPDF_FORMFIELD_CHECKBOX && type != FPDF_FORMFIELD_RADIOBUTTON)
        return false;
    pdf_obj* state = pdf_dict_get(ctx, widget, PDF_NAME(AS));
    pdf_obj* normal = pdf_dict_getp(ctx, widget, "AP/N");
    return pdf_is_name(ctx, state) && !pdf_name_eq(ctx, state, PDF_NAME(Off)) && pdf_is_dict(ctx, normal)
           && !pdf_is_stream(ctx, normal) && !pdf_is_stream(ctx, pdf_dict_get(ctx, normal, state));
}

bool writeCheckAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    if (!checkAppearanceOwed(ctx, widget))
        return false;
    const Look look = readLook(ctx, doc, widget);
    if (!(look.width > 0) || !(look.height > 0))
        return false;
    // The mark the widget names in /MK /CA (a ZapfDingbats character), else a tick or a dot, in
    // the field's text colour, as the program draws the boxes it makes.
    pdf_obj* caption = pdf_dict_getp(ctx, widget, "MK/CA");
    char mark = look.type == FPDF_FORMFIELD_RADIOBUTTON ? 'l' : '4';
    if (pdf_is_string(ctx, caption) && pdf_to_str_len(ctx, caption) > 0)
        mark = pdf_to_str_buf(ctx, caption)[pdf_to_str_len(ctx, caption) - 1];
    const float size = 0.8f * std::min(look.width, look.height);
    fz_buffer* content = fz_new_buffer(ctx, 256);
    pdf_obj* dict = nullptr;
    pdf_obj* stream = nullptr;
    fz_var(dict);
    fz_var(stream);
    fz_try(ctx)
    {
        appendFrame(ctx, content, widget, look);
        fz_append_printf(ctx, content, "q BT /ZaDb %g Tf ", size);
        appendColor(ctx, content, look.da.components, look.da.color, false);
        fz_append_printf(ctx, content, "1 0 0 1 %g %g Tm (%s%c) Tj ET Q\n", (look.width - 0.75f * size) / 2,
                         (look.height - 0.7f * size) / 2, mark == '(' || mark == ')' || mark == '\\' ? "\\" : "", mark);
        dict = pdf_new_dict(ctx, doc, 5);
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Form));
        pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), fz_make_rect(0, 0, look.width, look.height));
        const int quarter = ((pdf_to_int(ctx, pdf_dict_getp(ctx, widget, "MK/R")) / 90) % 4 + 4) % 4;
        if (quarter != 0)
            pdf_dict_put_matrix(ctx, dict, PDF_NAME(Matrix), fz_rotate(float(quarter * 90)));
        pdf_obj* fonts = pdf_dict_put_dict(ctx, pdf_dict_put_dict(ctx, dict, PDF_NAME(Resources), 1), PDF_NAME(Font), 1);
        pdf_obj* font = pdf_new_dict(ctx, doc, 3);
        pdf_dict_puts_drop(ctx, fonts, "ZaDb", font);
        pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), "ZapfDingbats");
        stream = pdf_add_stream(ctx, doc, content, dict, 0);
        pdf_dict_put(ctx, pdf_dict_getp(ctx, widget, "AP/N"), pdf_dict_get(ctx, widget, PDF_NAME(AS)), stream);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, stream);
        pdf_drop_obj(ctx, dict);
        fz_drop_buffer(ctx, content);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return true;
}

void writeChoiceAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget)
{
    const int type = Forms::fieldType(ctx, widget);
    if (type != FPDF_FORMFIELD_COMBOBOX && type != FPDF_FORMFIELD_LISTBOX)
        return;
    pdf_obj* normal = pdf_dict_getp(ctx, widget, "AP/N");
    if (!pdf_is_stream(ctx, normal))
        return;
    const Look look = readLook(ctx, doc, widget);
    if (look.width <= 0 || look.height <= 0)
        return;
    const char* fontName = look.da.font[0] ? look.da.font : "Helv";
    // The stream's resources name the field's font as its default appearance does.
    pdf_obj* fonts = pdf_dict_getp(ctx, normal, "Resources/Font");
    if (!pdf_dict_gets(ctx, fonts, fontName)) {
        pdf_obj* font = resourceFont(ctx, doc, widget, fontName);
        if (!font)
            return;
        pdf_obj* res = pdf_dict_get(ctx, normal, PDF_NAME(Resources));
        if (!pdf_is_dict(ctx, res))
            res = pdf_dict_put_dict(ctx, normal, PDF_NAME(Resources), 1);
        fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
        if (!pdf_is_dict(ctx, fonts))
            fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
        pdf_dict_puts(ctx, fonts, fontName, font);
    }
    fz_buffer* content = fz_new_buffer(ctx, 1024);
    fz_try(ctx)
    {
        writeChoiceContent(ctx, doc, widget, look, fontName, content);
        pdf_dict_put_rect(ctx, normal, PDF_NAME(BBox), fz_make_rect(0, 0, look.width, look.height));
        pdf_update_stream(ctx, doc, normal, content, 0);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, content);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace Layer
