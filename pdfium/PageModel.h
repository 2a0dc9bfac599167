#pragma once

// Private to pdfium/: the objects of a page as PDFium presents them (one text object per
// text-showing operator, one path per painting operator, one image per image, one form object
// per form XObject with its children, one shading per `sh`), built from the content stream by
// our own content processor. The text page is made from the glyphs recorded here.

#include "Layer_p.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// A font: the font dictionary and MuPDF's loaded font. Either borrowed, used by text objects of
// a page and freed with the page's model, or owned by the caller (FPDFText_LoadFont,
// FPDFText_LoadStandardFont) until FPDFFont_Close or the document's end (see Fonts.cpp).
struct LFont {
    pdf_obj* dict = nullptr;         // kept
    pdf_font_desc* desc = nullptr;   // kept
    LDoc* doc = nullptr;             // the document it belongs to
    bool owned = false;              // a handle of the caller's
    long long programSize = -1;      // decoded bytes of the embedded program, once read; -1 unknown
    // The ToUnicode entries longer than MuPDF keeps (it drops them), by code: a ligature's or a
    // logo's whole word. Read when a page's model first meets the font.
    std::map<unsigned, std::vector<int>> longText;
};

// One glyph shown by a text object, in page space.
struct Glyph {
    LObj* obj = nullptr;
    int unicodeFirst = 0;            // into PageModel::unicode
    int unicodeCount = 0;            // 0 when the font gives no text for the glyph
    fz_point origin{};               // on the baseline
    fz_point end{};                  // origin moved by the glyph's width (no spacing)
    float tracking = 0;              // positive character spacing after the glyph, on the page
    fz_rect loose{};                 // width x font ascent..descent
    fz_point looseCorners[4]{};      // the same box turned with the glyph: lower start, lower end, upper end, upper start
    fz_rect tight{};                 // the glyph outline's box; empty for blanks
    fz_point dir{1, 0};              // unit vector along the baseline, in reading direction
    float size = 0;                  // the em size on the page
    float space = 0;                 // the font's own space on the page; 0 when it has none
    bool blank = false;              // a space, or no text at all
};

// A marked-content tag around an object (BMC, BDC), with the /MCID of its properties or -1.
struct LMark {
    std::string name;
    int mcid = -1;
};

// A point of a path as PDFium lists it: `re` is a move and four lines, a curve three BEZIERTO
// points; `close` is set on the point a `h` (or a closing paint operator) ends.
struct LSegment {
    float x = 0;
    float y = 0;
    int type = 0;                    // FPDF_SEGMENT_*
    bool close = false;
};

struct LObj {
    int type = 0;                    // FPDF_PAGEOBJ_*
    LObj* parent = nullptr;          // the form object it is drawn by; null on the page
    std::vector<LObj*> children;     // of a form object, in content order
    fz_rect bounds{};                // page space
    fz_rect localBounds{};           // in the space of the form that draws it (= bounds on the page)
    fz_matrix ctm = fz_identity;     // page space
    int op = 0;                      // ordinal of its painting operator in its content stream
    std::vector<LMark> marks;        // enclosing marked-content tags, outermost first

    // The fill colour in effect at the operator, as RGB 0..1, and the fill alpha (/ca).
    float fill[3] = {0, 0, 0};
    float fillAlpha = 1;
    bool fillPattern = false;        // a pattern or shading fill: no colour to tell

    // Text objects
    LFont* font = nullptr;
    float fontSize = 0;
    int renderMode = 0;
    fz_matrix textMatrix = fz_identity;  // Tm at the operator (page space: times ctm)
    fz_rect textBox{};               // the glyphs' box in the space of textMatrix x ctm
    int glyphFirst = 0;
    int glyphCount = 0;

    // Path objects
    fz_path* path = nullptr;         // kept; user space (apply ctm)
    int fillMode = 0;                // 0 none, 1 even-odd, 2 nonzero winding
    bool stroke = false;
    std::vector<LSegment> segments;  // user space (apply ctm)

    // Image and form objects
    pdf_obj* xobject = nullptr;      // kept; null for inline images
    fz_matrix inner = fz_identity;   // form objects: their content's space to page space
    fz_image* image = nullptr;       // kept
    // Inline images: the filter names and the bytes between ID and EI, as written.
    std::vector<std::string> inlineFilters;
    std::string inlineData;

    // Objects made by FPDFPageObj_New* (see NewObjects.cpp) rather than read from the content:
    // the document they belong to, the page they were inserted into (null while the caller owns
    // them), and for text the font dictionary (kept) and the codes shown. Their place is given
    // by `textMatrix` (text) or `ctm` (images, the unit square), `xobject` is the image.
    LDoc* doc = nullptr;
    LPage* owner = nullptr;
    pdf_obj* fontDict = nullptr;
    std::string codes;
    // Word gaps of a font without a space glyph: the offsets into `codes` before which the text
    // moves on by kWordGap thousandths of an em, written as a TJ number.
    std::vector<size_t> gaps;

    // Edits, kept in memory until FPDFPage_GenerateContent writes them (see ContentEdit.cpp).
    LPage* home = nullptr;           // the page whose content draws it (objects read or written)
    bool inModel = false;            // owned by the page's PageModel
    bool removed = false;            // taken off the page; drawn no more
    bool changed = false;            // matrix, colour, render mode or picture differ from the content
    bool imageReplaced = false;      // `xobject` is a new picture
    bool fillChanged = false;        // `fill` and `fillAlpha` were set
    bool matrixChanged = false;      // the matrix was set (the object moved, turned or scaled)
    int readRenderMode = 0;          // text: the render mode its operator has in the content
    fz_matrix drawnCtm = fz_identity;    // the CTM at its operator in the content as it stands
    fz_matrix drawnTm = fz_identity;     // text: Tm at its operator in the content as it stands
    // Text: how far showing it moves the text position (text space), the line matrix after it,
    // the horizontal scaling at it and the writing direction of its font.
    fz_point advance{};
    fz_matrix tlmAfter = fz_identity;
    float hscale = 1;
    bool vertical = false;
};

struct PageModel {
    std::vector<std::unique_ptr<LObj>> objects;  // every object, owned
    std::vector<LObj*> top;                      // the page's own objects in content order
    // The page's own objects in the order the content stream draws them, removed ones included
    // until the content is written again (the order the content editor walks).
    std::vector<LObj*> drawn;
    bool overBudget = false;                     // objects were left out: the page cannot be rewritten
    bool stopped = false;                        // of those, a stop (FPDF_StopPageRuns) left out the rest
    std::vector<Glyph> glyphs;                   // every glyph in content order, forms included
    std::vector<int> unicode;
    std::vector<std::unique_ptr<LFont>> fonts;
};

// What reading a content stream token by token tells (see ContentScan.cpp).
struct ContentScan {
    int open = 0;                    // q left open at the end
    int excess = 0;                  // Q without a q before them (readers ignore them)
    bool damaged = false;            // reading stopped early or complained
    struct Inline {
        std::vector<std::string> filters;  // /F or /Filter names as written
        std::string data;                  // the bytes between ID and EI
    };
    std::vector<Inline> inlines;     // with `wantInlines`, in content order
};

namespace Layer {

// The glyphs as the page now draws them, each with its text in `unicode` (see
// Glyph::unicodeFirst): the model's, less those of removed objects.
void currentGlyphs(fz_context* ctx, LPage* page, PageModel* model, std::vector<Glyph>* glyphs,
                   std::vector<int>* unicode);

// The text a glyph of `fd` reads as (ToUnicode, else the code itself under a Unicode CMap, else
// its character collection or encoding, else the code itself) into `text` (room for 256); `cid`
// is what the encoding maps the code to (negative when nothing). Returns how many characters.
// Never throws.
int glyphText(pdf_font_desc* fd, unsigned int code, int cid, int* text);

// Whether the font's codes are the Unicode characters they show: its encoding is one of the
// predefined UCS-2 or UTF-16 CMaps (UniGB-UTF16-H, UniJIS-UCS2-V, ...).
bool unicodeCodes(const pdf_font_desc* fd);

// Gives a new text object the box of its glyphs (text space and page space), read by drawing it
// alone; empty when it shows nothing. Never throws.
void measureNewText(fz_context* ctx, pdf_document* doc, LObj* o);

// The codes (bytes as shown by Tj) that make the font `dict` show `text`; characters it cannot
// encode, and control characters, are left out. A space the font cannot show goes to `gaps` (may
// be null: then it is left out too) as the offset into the codes where it stood. False when the
// font cannot be read. Never throws.
bool encodeText(fz_context* ctx, LDoc* doc, pdf_obj* dict, const std::u32string& text, std::string* codes,
                std::vector<size_t>* gaps = nullptr);

// The word gap written for a space the font has no glyph for: a third of an em, in the
// thousandths of text space that TJ numbers count (negative: the text moves on).
inline constexpr int kWordGap = -333;

// A new text object's codes as content: "<hex> Tj", or with word gaps "[<hex> -333 <hex>] TJ".
void appendShownText(fz_context* ctx, fz_buffer* out, const LObj* o);
// The same as the TJ array a content processor takes; the caller drops it. Throws.
pdf_obj* shownTextArray(fz_context* ctx, pdf_document* doc, const LObj* o);

// True when a TJ array holds a string with at least one byte: only then is it a text object.
bool showsText(fz_context* ctx, pdf_obj* array);

// Gives the object the page-space matrix `m` (see pageMatrix), moving its box and glyphs along.
void setMatrix(LObj* o, fz_matrix m);
// True when the page has edits not yet written, or edits of nested objects (drawn only).
bool hasEdits(LPage* page);
// Replays the page content into `chain` with the page's edits applied, followed by the objects
// inserted and not yet written. `res` is the page's own resource dictionary when writing (new
// resources are listed in it); null when drawing, with `usage` the drawing's. May throw.
void replay(fz_context* ctx, LPage* page, pdf_processor* chain, pdf_obj* res, const char* usage);

// A piece of a page's content as replayWritten runs it: a stream that carries entries of its own in
// its dictionary (marked as a piece apart by whoever wrote it), or a run of the other elements.
struct ContentPiece {
    pdf_obj* contents = nullptr;    // a stream, or an array of the run's streams (kept)
    bool apart = false;             // a stream marked as a piece apart
    size_t bytesBegin = 0;          // where its operators begin in the written buffer
    size_t bytesEnd = 0;            // and where they end
    size_t objectsEnd = 0;          // how many of the page's drawn objects come up to its end
};
// Whether the page's content is an array of streams with at least one piece apart; then `pieces`
// (emptied first; the caller drops each piece's `contents`) lists it piece by piece. Throws.
bool contentPieces(fz_context* ctx, LPage* page, std::vector<ContentPiece>* pieces);
// replay for writing into `out` through `chain` (a buffer processor writing into `out`), the
// content run piece by piece so that each piece's end is known (see ContentPiece). The leading q
// goes with the first piece, the closing Qs stay after the last. May throw.
void replayPieces(fz_context* ctx, LPage* page, pdf_processor* chain, pdf_obj* res, fz_buffer* out,
                  std::vector<ContentPiece>* pieces);

// The object's matrix (text: Tm x CTM, others: CTM) in page space, and in the space of the form
// that draws it (page space for the page's own objects).
fz_matrix pageMatrix(const LObj* o);
fz_matrix localMatrix(const LObj* o);

// Reads `contents` (a stream or an array of them) token by token into `scan`. Never throws.
void scanContent(fz_context* ctx, pdf_document* doc, pdf_obj* contents, ContentScan* scan, bool wantInlines);

// The most bytes of a page's decoded content that are read, far more than any real page holds: a
// few kilobytes of file can inflate to gigabytes, whose reading would take minutes.
constexpr size_t kMaxContentBytes = size_t(256) << 20;

// When the page's decoded content runs past kMaxContentBytes, its first kMaxContentBytes bytes,
// for the caller to drop, and the page is read and drawn from them; when it holds inline pictures
// MuPDF cannot load, the content without them (each noted as left out); null when the content is
// within the bound (or cannot be measured) and is read as it stands. Measured once per page
// handle. May throw.
fz_buffer* cutContent(fz_context* ctx, LPage* page);

// The content `data` without the inline pictures MuPDF cannot load (a side below 1 or longer than
// a picture may be, which would leave its interpreter reading on inside the picture's bytes), each
// cut from its BI to its EI; the kind (FPDF_LEFTOUT_*) of each in `kinds`. Empty when there is none
// (InlinePictures.cpp).
std::string withoutUnreadableInlinePictures(const unsigned char* data, size_t length, std::vector<int>& kinds);

// The glyphs one run of a page may show: about kMaxContentBytes of MuPDF's text at some 32 bytes a
// glyph.
constexpr size_t kMaxRunGlyphs = kMaxContentBytes / 32;

// What the draws of one run of a page may cost, in pixels painted (a mesh's triangles, a pattern's
// cells and a picture's pixels each count some more): a few seconds of drawing.
constexpr size_t kMaxDrawWork = size_t(1) << 30;

// Says that the page's content is read no further than the bound (MuPDF's warning), and counts it
// for this thread's run (once a run).
void noteContentCut(fz_context* ctx);
// Counts a draw of `kind` (FPDF_LEFTOUT_*) left out by this thread's run; nothing when no run is
// bounded.
void noteLeftOut(int kind);

// The bound of one run of a page on this thread while it lives: the decoded content the run
// processes (the page's own, each form each time it is drawn, each annotation's appearance) counts
// against kMaxContentBytes together, and the glyphs it shows against a bound of their own. A run
// that would go past either ends where it got to (its content is drawn or read that far) with the
// note the cut page gives. One made inside another bounds its own run. Never made inside fz_try:
// an error thrown through the scope would skip its destructor.
struct RunBudget {
    RunBudget();
    ~RunBudget();
    // Counts the page's own content first, as cutContent measured it.
    void countContent(LPage* page);
    RunBudget(const RunBudget&) = delete;
    RunBudget& operator=(const RunBudget&) = delete;

    RunBudget* previous = nullptr;
    size_t left = kMaxContentBytes;
    size_t glyphsLeft = kMaxRunGlyphs;
    size_t drawWorkLeft = kMaxDrawWork;
    bool spent = false;
    // What the run left out, by kind (FPDF_LEFTOUT_*); a run made inside another adds its own to
    // the other's when it ends.
    unsigned long leftOut[FPDF_LEFTOUT_KINDS] = {};
    std::unordered_map<int, size_t> measured;   // decoded lengths of streams by object number
};
// Whether this thread's run went past its bound.
bool runBudgetSpent();
// Throws FZ_ERROR_ABORT once the runs were asked to stop or this thread's run spent its bound.
void checkRun(fz_context* ctx);
// Counts the decoded length of `stream` against this thread's run, measuring it (once per run) up
// to what is left; false, with the note, when it does not fit: the stream is not to be run. True
// when no run is bounded. Never throws.
bool chargeStream(fz_context* ctx, pdf_obj* stream);
// What is left of this thread's run's bound on drawing (see kMaxDrawWork); null when no run is
// bounded.
size_t* drawWorkLeft();
// Hooks the draws of `dev`, which paints into `pixels`, so that each draw of a shading, pattern or
// picture costs what it paints against this thread's run's bound, and one that does not fit is left
// out with a note. Throws.
void boundDraws(fz_context* ctx, fz_device* dev, fz_rect pixels);
// Adds to the work count of glyphs shown (FPDF_GetContentWork).
void countGlyphs(size_t glyphs);
// MuPDF's run processor, whose page runs keep this thread's bound and stop at any operator, and
// within a long text operator, when the runs are asked to stop. May throw.
pdf_processor* newRunProcessor(fz_context* ctx, fz_device* dev, fz_matrix ctm, const char* usage,
                               fz_default_colorspaces* spaces);

// The page's model, built on first use; null only when nothing could be read at all.
PageModel* model(fz_context* ctx, LPage* page);

// The page's text as its model would hold it (the same text and form objects, glyphs and
// characters, in the same order), read from the content without making its paths, images and
// shadings; other objects are missing. For the caller to free (freeModel). Never null.
PageModel* scanText(fz_context* ctx, LPage* page);

// Gives the text pages read from a scan of `page` (see TextPage.cpp) the objects of the page's
// model, just built.
void bindTextPages(fz_context* ctx, LPage* page);

} // namespace Layer
