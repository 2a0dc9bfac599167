#pragma once

// Private to pdfium/: the objects of a page as PDFium presents them (one text object per
// text-showing operator, one path per painting operator, one image per image, one form object
// per form XObject with its children, one shading per `sh`), built from the content stream by
// our own content processor. The text page is made from the glyphs recorded here.

#include "Layer_p.h"

#include <memory>
#include <string>
#include <vector>

// A font used by text objects of a page: the font dictionary and MuPDF's loaded font.
struct LFont {
    pdf_obj* dict = nullptr;         // kept
    pdf_font_desc* desc = nullptr;   // kept
};

// One glyph shown by a text object, in page space.
struct Glyph {
    LObj* obj = nullptr;
    int unicodeFirst = 0;            // into PageModel::unicode
    int unicodeCount = 0;            // 0 when the font gives no text for the glyph
    fz_point origin{};               // on the baseline
    fz_point end{};                  // origin moved by the glyph's width (no spacing)
    fz_rect loose{};                 // width x font ascent..descent
    fz_rect tight{};                 // the glyph outline's box; empty for blanks
    fz_point dir{1, 0};              // unit vector along the baseline, in reading direction
    float size = 0;                  // the em size on the page
    bool blank = false;              // a space, or no text at all
};

struct LObj {
    int type = 0;                    // FPDF_PAGEOBJ_*
    LObj* parent = nullptr;          // the form object it is drawn by; null on the page
    std::vector<LObj*> children;     // of a form object, in content order
    fz_rect bounds{};                // page space
    fz_rect localBounds{};           // in the space of the form that draws it (= bounds on the page)
    fz_matrix ctm = fz_identity;     // page space
    int op = 0;                      // ordinal of its painting operator in its content stream
    std::vector<std::string> marks;  // enclosing marked-content tags, outermost first

    // Text objects
    LFont* font = nullptr;
    float fontSize = 0;
    int renderMode = 0;
    fz_matrix textMatrix = fz_identity;  // Tm at the operator (page space: times ctm)
    int glyphFirst = 0;
    int glyphCount = 0;

    // Path objects
    fz_path* path = nullptr;         // kept; user space (apply ctm)
    int fillMode = 0;                // 0 none, 1 even-odd, 2 nonzero winding
    bool stroke = false;

    // Image and form objects
    pdf_obj* xobject = nullptr;      // kept; null for inline images
    fz_image* image = nullptr;       // kept

    // Objects made by FPDFPageObj_New* (see NewObjects.cpp) rather than read from the content:
    // the document they belong to, the page they were inserted into (null while the caller owns
    // them), and for text the font dictionary (kept) and the codes shown. Their place is given
    // by `textMatrix` (text) or `ctm` (images, the unit square), `xobject` is the image.
    LDoc* doc = nullptr;
    LPage* owner = nullptr;
    pdf_obj* fontDict = nullptr;
    std::string codes;
};

struct PageModel {
    std::vector<std::unique_ptr<LObj>> objects;  // every object, owned
    std::vector<LObj*> top;                      // the page's own objects in content order
    std::vector<Glyph> glyphs;                   // every glyph in content order, forms included
    std::vector<int> unicode;
    std::vector<std::unique_ptr<LFont>> fonts;
};

namespace Layer {

// The page's model, built on first use; null only when nothing could be read at all.
PageModel* model(fz_context* ctx, LPage* page);

} // namespace Layer
