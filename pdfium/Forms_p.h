#pragma once

// Private to pdfium/: what the form files share about fields and their widgets.

#include "Layer_p.h"

namespace Forms {

// How far /Parent chains are followed; deeper (or cyclic) chains are cut there.
constexpr int kMaxParents = 64;

// Every function below may throw (MuPDF).

// The value of `key` in the widget or the nearest parent that has it; null when none does.
pdf_obj* inherited(fz_context* ctx, pdf_obj* widget, pdf_obj* key);
// The field the widget belongs to: the nearest dictionary with /T (the widget itself without one).
pdf_obj* fieldOf(fz_context* ctx, pdf_obj* widget);
// /Ff, inherited.
int fieldFlags(fz_context* ctx, pdf_obj* widget);
// FPDF_FORMFIELD_*.
int fieldType(fz_context* ctx, pdf_obj* widget);
// The widget's appearance state other than Off ("" when it has none).
const char* onState(fz_context* ctx, pdf_obj* widget);
// /Opt when it is an array, else null.
pdf_obj* options(fz_context* ctx, pdf_obj* widget);
// An option's export value or label (the same for a plain string option).
const char* optionText(fz_context* ctx, pdf_obj* opts, int index, bool label);
// Whether option `index` is chosen: by /I when present, else by /V.
bool isSelected(fz_context* ctx, pdf_obj* widget, int index);
// Which options of a combo or list box are chosen, for every index of `chosen` (sized to the
// option count by the caller). Not under fz_try (it has C++ locals); false when MuPDF failed.
bool readSelection(pdf_obj* widget, std::vector<char>* chosen);
// /DA of the widget, its parents or the form (borrowed); null when there is none.
const char* defaultAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget);

// What a /DA string sets: the Tf font and size and the last colour operator.
struct DefaultAppearance {
    bool hasSize = false;
    float size = 0;
    char font[32] = {};   // the resource name Tf selects, without the slash; "" when none
    int components = 0;   // 0 no colour, 1 g, 3 rg, 4 k
    float color[4] = {};
};
DefaultAppearance parseAppearance(const char* da);

// The option a list box widget shows in its top row, as its look draws it: its /TI, moved as
// little as shows its first chosen option.
int listTopRow(fz_context* ctx, pdf_document* doc, pdf_obj* widget);

} // namespace Forms
