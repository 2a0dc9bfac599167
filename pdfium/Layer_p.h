#pragma once

// Private to pdfium/: the handles behind fpdf.h and the helpers shared by the layer's files.
// The only header of the program that includes MuPDF.
//
// MuPDF reports errors with setjmp/longjmp (fz_try/fz_catch). Every exported function catches at
// its boundary and turns an error into its failure value. Inside fz_try, and in any callback that
// MuPDF can longjmp out of, no C++ object with a destructor may be alive: such objects live on
// the heap (in the handles below) and are changed only between MuPDF calls. Locals assigned
// inside fz_try and read after it are marked with fz_var.

#include "fpdf.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct LPage;
struct LTextPage;
struct LFont;
struct PageModel;
struct LForm;
struct LObj;

struct LDoc {
    pdf_document* doc = nullptr;
    std::vector<LPage*> pages;       // open pages, closed with the document
    std::vector<LForm*> forms;       // form-fill environments made for this document
    int authentication = 0;          // pdf_authenticate_password's bits; 4 = owner password
    bool fromFile = false;           // false for FPDF_CreateNewDocument
    // Set on first use by FPDFAnnot_Keep, unique per document ever loaded: a kept annotation is
    // written back only into the document (and the load of it) it was taken from.
    unsigned long serial = 0;
    // Annotations written back from kept copies: the object each was kept from, and the object that
    // took its place, so that replies and pop-ups written back later name the one the page lists.
    std::unordered_map<int, int> writtenBack;
    // Filespecs of /EmbeddedFiles and /Sig fields, read on first use. An edit that changes either
    // tree must clear `listsRead` (Layer::pagesChanged does, as pages take their fields along).
    std::vector<pdf_obj*> attachments;
    std::vector<pdf_obj*> signatures;
    bool listsRead = false;
    // Standard fonts made for new text objects: base font name and object number, so that all
    // text in one font shares one font dictionary.
    std::vector<std::pair<std::string, int>> standardFonts;
    // Font handles owned by the caller (FPDFText_LoadFont, FPDFText_LoadStandardFont) and not yet
    // closed, freed with the document; and the object numbers of the TrueType files embedded
    // whole by FPDFText_LoadFont, whose codes are glyph ids.
    std::vector<LFont*> ownedFonts;
    std::vector<std::pair<int, fz_font*>> embeddedFonts;   // the programs kept
    // The pages in page order and, by object number, their indexes: one walk of the page tree on
    // the first lookup, so that reading every page's size stays linear (the indexes by number are
    // made on the first lookup by object). The pages are held as runs of the /Kids arrays that
    // list them, each array kept, rather than a reference per page: a long document's list costs
    // its object numbers and a bit per page. A page is looked up in its array when asked for, so
    // an array changed in place since gives a wrong or no page, never a stale one.
    // A tree the walk finds unsound is left to MuPDF's own lookups (`pageListSound` false).
    // Layer::pagesChanged forgets the list after every change of the tree.
    struct PageRun {
        int first = 0;               // the index of the run's first page
        int count = 0;
        pdf_obj* holder = nullptr;   // kept: the /Kids array listing the run, or the one page itself
        int start = -1;              // the run's first entry in `holder`; -1: `holder` is the page
        int node = 0;                // the node that listed the run unread (object number), or 0
    };
    std::vector<PageRun> pageRuns;
    std::unordered_map<int, int> pageIndexes;
    std::vector<int> pageNumbers;    // per page, its object number (0: written in place)
    // Opening reads only the tree's nodes: where a node's /Count equals the length of its /Kids,
    // its entries are taken for pages without reading them, and each is checked when first used.
    // Per page, whether it waits for that check (its run's node listed it).
    std::vector<bool> pageUnchecked;
    // What the pages of one node inherit from it, read once for reading every page's size: the
    // layer writes no node's boxes or turn, and a change of the tree or of a page's boxes or turn
    // (which a damaged tree may have a page inherit) forgets it.
    struct Inherited {
        pdf_obj* node = nullptr;     // kept; null: no node
        bool mediaRead = false;      // each entry is read when a page first lacks it
        bool cropRead = false;
        bool rotateRead = false;
        bool hasMedia = false;
        bool hasCrop = false;
        fz_rect media{};
        fz_rect crop{};
        int rotate = 0;
    };
    Inherited inherited;
    bool pageListRead = false;
    bool pageListSound = false;
    bool walkEveryPage = false;      // a page was not what its node promised: read every one
    bool treeMended = false;         // the tree was rewritten in memory (its pages changed)
    // The /PageLabels ranges, read on the first label asked for, so that labelling every page
    // reads the catalog and the tree once. Layer::pagesChanged forgets them; a layer function that
    // changed the catalog's /PageLabels would have to as well (none does: labels are written at
    // save time, outside the layer).
    struct LabelRange {
        int first = 0;               // the range's first page index (its key)
        std::u16string prefix;       // /P
        char style = 0;              // /S: 'D', 'R', 'r', 'A', 'a', or 0 for none
        int start = 1;               // /St
    };
    std::vector<LabelRange> labelRanges;   // sorted by `first`; for equal keys the earlier entry
    bool hasLabelTree = false;             // the catalog has /PageLabels
    bool labelsRead = false;
    // Annotations the file wrote inline in a page's /Annots, given objects of their own when the
    // page loaded (Layer::indirectAnnots): the page's object number, the new object's number and
    // the entry as the file wrote it (kept). A save writes an entry nothing changed or refers to
    // as the file had it, so that the conversion alone is no change of the file.
    // `drawn` (kept, or null) is the entry as it stood after its appearance was first made for
    // drawing, which may set its rectangle as well.
    struct InlineAnnot {
        int page = 0;
        int object = 0;
        pdf_obj* original = nullptr;
        pdf_obj* drawn = nullptr;
    };
    std::vector<InlineAnnot> inlineAnnots;
    // PostScript calculator functions nested too deep to read (see FunctionGuard.cpp): the
    // functions refused (kept), the stand-in MuPDF's store gives for them, the object numbers
    // looked through for them, and the walk's work list.
    std::vector<pdf_obj*> refusedFunctions;
    pdf_function* functionStandIn = nullptr;
    std::unordered_set<int> functionsLooked;
    std::vector<pdf_obj*> functionWalk;
    // Font programs and pictures too large to read (see SizeGuard.cpp), found by the
    // same walk: each object refused (kept) with the stand-in MuPDF's store gives for it (kept),
    // and a font's name.
    struct RefusedFont {
        pdf_obj* font = nullptr;
        pdf_font_desc* standIn = nullptr;
        std::string name;
    };
    std::vector<RefusedFont> refusedFonts;
    std::vector<std::pair<pdf_obj*, fz_image*>> refusedPictures;
    std::unordered_map<int, bool> largeStreams;   // measured, by object number: whether too large
    // Values dropped from page dictionaries for nesting too deep to read, and the objects read
    // without them (kept, so that they stay in place of the objects MuPDF could not read).
    unsigned long droppedValues = 0;
    std::vector<pdf_obj*> readCut;
    // Entries of the page tree's /Kids arrays that refer to objects that cannot be read, as the
    // last walk of the whole tree found them: pages the document lists but lacks.
    int pagesUnread = 0;
    // Annotations without an appearance of their own that drawing gave one inside the document
    // (MuPDF writes it into a document with unsaved changes, and may set the rectangle too): the
    // object's number, and its dictionary as the file had it and as drawing left it (both kept;
    // `drawn` null until drawn). A save writes one that nothing changed since as the file had it,
    // so that drawing alone is no change of the file.
    struct DrawnAnnot {
        int object = 0;
        pdf_obj* original = nullptr;
        pdf_obj* drawn = nullptr;
    };
    std::vector<DrawnAnnot> drawnAnnots;
    std::unordered_set<int> drawnNoted;   // their object numbers
};

// The displayed geometry of a page, computed by our rules (not MuPDF's), so that sizes and
// mappings match what callers expect of PDFium.
struct PageGeometry {
    fz_rect media{0, 0, 612, 792};   // /MediaBox, 612 x 792 when missing or empty
    fz_rect crop{0, 0, 612, 792};    // /CropBox within the media box, else the media box
    int rotation = 0;                // /Rotate in quarter turns clockwise, 0..3

    float width() const { return rotation & 1 ? crop.y1 - crop.y0 : crop.x1 - crop.x0; }
    float height() const { return rotation & 1 ? crop.x1 - crop.x0 : crop.y1 - crop.y0; }
    // Page space -> device area (start, size) with `rotate` further quarter turns.
    fz_matrix toDevice(int startX, int startY, int sizeX, int sizeY, int rotate) const;
};

struct LPage {
    LDoc* doc = nullptr;
    pdf_page* page = nullptr;        // MuPDF's page, shared between handles of the same page
    pdf_obj* obj = nullptr;          // the page dictionary (borrowed from `page`)
    PageGeometry geometry;
    PageModel* model = nullptr;      // the page objects, built on first use
    bool formOpen = false;           // between FORM_OnAfterLoadPage and FORM_OnBeforeClosePage
    // Objects handed over by FPDFPage_InsertObject and not yet written into the content
    // (FPDFPage_GenerateContent hands them to the page model), in insertion order; owned by
    // this handle.
    std::vector<LObj*> appended;
    // Open text pages read before the model was built, which get their objects from it when it
    // is (see TextPage.cpp); empty whenever `model` is set.
    std::vector<LTextPage*> scannedText;
    // Whether the decoded content runs past Layer::kMaxContentBytes: -1 not measured yet.
    int contentTooLong = -1;
    size_t contentLength = 0;        // its decoded length when measured and within the bound
    // Whether it holds inline pictures MuPDF cannot load (cut out by Layer::cutContent): -1 not
    // looked for yet.
    int unreadableInlines = -1;
    // What drawing through this handle left out, by kind (FPDF_GetPageLeftOut).
    unsigned long leftOut[FPDF_LEFTOUT_KINDS] = {};
    // The first annotation FPDFPage_CreateAnnot made through this handle since
    // FPDFPage_UpdateNewAppearances last ran (borrowed from MuPDF's list of the page, where the later
    // ones follow it); `newUnlisted` when one was made that is not at the end of that list.
    pdf_annot* firstNew = nullptr;
    bool newUnlisted = false;
};

struct LAnnot {
    LPage* page = nullptr;
    pdf_obj* dict = nullptr;         // kept
    PageModel* model = nullptr;      // the objects of its normal appearance, read on first use
    std::vector<LObj*> appended;     // objects handed over by FPDFAnnot_AppendObject, owned
};

// A copy of an annotation's dictionary as it was (FPDFAnnot_Keep).
struct LKeptAnnot {
    unsigned long docSerial = 0;
    int objectNumber = 0;            // the annotation's own object
    pdf_obj* dict = nullptr;         // deep copy of the direct parts; references shared
};

struct LForm {
    LDoc* doc = nullptr;             // null once the document was closed first
    FPDF_FORMFILLINFO* info = nullptr;
    // The widget that has the focus, and its page. Both are kept, so that losing the focus can
    // still update the widget's appearance after the caller closed its page handle.
    pdf_page* focusPage = nullptr;
    pdf_annot* focus = nullptr;
    bool selectedAll = false;        // the next typed text replaces the whole value
    // What the focused text field's appearance shows when it loses the focus, in place of its
    // value (a number as its format writes it); unset: the value itself.
    bool hasShown = false;
    std::string shown;
    // The widget the mouse button went down on (kept) and its page: a click needs the button to
    // come up on the same widget.
    pdf_obj* down = nullptr;
    pdf_page* downPage = nullptr;
};

struct LBitmap {
    int width = 0;
    int height = 0;
    int stride = 0;
    int format = FPDFBitmap_Unknown;
    unsigned char* buffer = nullptr;
    bool owned = false;
};

namespace Layer {

// Borrowed handles are the (resolved) PDF objects themselves.
template <class Handle>
Handle handle(pdf_obj* obj)
{
    return reinterpret_cast<Handle>(obj);
}

template <class Handle>
pdf_obj* object(Handle h)
{
    return reinterpret_cast<pdf_obj*>(h);
}

// This thread's MuPDF context, or null before FPDF_InitLibrary. The first call on a thread other
// than the initialising one clones the base context.
fz_context* ctx();

// Runs `read(ctx)`, which may throw (MuPDF), and gives `fallback` when it does or when the
// library is not initialised. `read` must keep to the fz_try rules: no C++ objects with
// destructors alive across MuPDF calls.
template <class T, class F>
T guarded(T fallback, F read)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx)
        return fallback;
    T result = fallback;
    fz_var(result);
    fz_try(ctx)
    {
        result = read(ctx);
    }
    fz_catch(ctx)
    {
        result = fallback;
    }
    return result;
}

// Records the outcome of a load for FPDF_GetLastError.
void setLastError(unsigned long code);

// The text of the error MuPDF reported last on this thread (from the error callback).
const char* lastMessage();
// How many errors and warnings MuPDF reported on this thread so far.
unsigned messageCount();

// Writes `utf8` as UTF-16LE with a terminator into `buffer` when `buflen` suffices; returns the
// bytes needed.
unsigned long putUtf16(const char* utf8, void* buffer, unsigned long buflen);
unsigned long putUtf16(std::u16string_view text, void* buffer, unsigned long buflen);
// Copies `size` bytes when `buflen` suffices; returns `size`.
unsigned long putBytes(const void* data, size_t size, void* buffer, unsigned long buflen);
std::u16string utf8ToUtf16(const char* utf8);
// Code points of a zero-terminated UTF-16 text (null gives an empty text; an unpaired surrogate
// becomes U+FFFD), of UTF-8, and back to UTF-8.
std::u32string utf16ToUtf32(FPDF_WIDESTRING text);
std::u32string utf8ToUtf32(const char* utf8);
std::string utf32ToUtf8(const std::u32string& text);
std::string utf16ToUtf8(FPDF_WIDESTRING text);

// The work of a walk down a tree that a file supplies (a name tree, the form's fields), made
// outside the fz_try that runs the walk (it has destructors). A node reached by several paths (a
// /Kids array listing one node twice, at every level of a deep tree) is visited once: the walk
// costs the tree's objects, never its paths.
struct KidsWalk {
    static constexpr int kMaxDepth = 32;
    static constexpr size_t kMaxNodes = 1u << 20;
    std::vector<std::pair<pdf_obj*, int>> pending;   // (node as listed, depth), the next last
    std::unordered_set<pdf_obj*> seen;              // the dictionaries visited
};

// Visits `root` and the dictionaries below it through /Kids in tree order (a node, then its kids
// in turn): each once, no deeper than KidsWalk::kMaxDepth and no more than KidsWalk::kMaxNodes in
// all. `visit(node)` returns whether to go below `node`. May throw.
template <class Visit>
void walkKids(fz_context* ctx, pdf_obj* root, KidsWalk* walk, Visit visit)
{
    walk->pending.clear();
    walk->pending.emplace_back(root, 0);
    while (!walk->pending.empty() && walk->seen.size() < KidsWalk::kMaxNodes) {
        const auto [ref, depth] = walk->pending.back();
        walk->pending.pop_back();
        pdf_obj* const node = pdf_resolve_indirect(ctx, ref);
        if (depth > KidsWalk::kMaxDepth || !pdf_is_dict(ctx, node) || !walk->seen.insert(node).second)
            continue;
        if (!visit(node))
            continue;
        pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        for (int i = pdf_array_len(ctx, kids) - 1; i >= 0; --i)
            walk->pending.emplace_back(pdf_array_get(ctx, kids, i), depth + 1);
    }
}

// The (key, value) pairs of a name or number tree, `pairs` being /Names or /Nums, in tree
// order. Each node is read once (walkKids). May throw.
void collectTree(fz_context* ctx, pdf_obj* node, pdf_obj* pairs, KidsWalk* walk,
                 std::vector<std::pair<pdf_obj*, pdf_obj*>>* out);

// One object as it was before a change, and as the change left it, both printed as the file would
// hold them: what puts it back undoes that change alone.
struct KeptObject {
    int num = 0;
    int gen = 0;
    std::string before;
    std::string after;
};

// Pages about to be deleted: their object numbers with their indexes, and the named destinations
// taken out with them (see PageTargets.cpp).
struct PageReferences {
    std::unordered_map<int, int> pageOf;
    const std::unordered_set<std::string>* names = nullptr;
};

// Takes out of the document what would keep the pages `pages` in it beside destinations (see
// PageReferences.cpp): their structure elements and parent tree entries, their article beads, their
// fields in the calculation order, and the actions that go to them. Every object it changes is
// noted in `kept`. May throw.
void detachPageReferences(fz_context* ctx, LDoc* document, const PageReferences& pages, std::vector<KeptObject>* kept);
// Once the pages are back: puts each noted object back, as far as it is still as the detaching
// left it. Never throws.
void restorePageReferences(fz_context* ctx, pdf_document* doc, const std::vector<KeptObject>& kept);
// One PDF value read from its text, with references resolved in `doc`. May throw.
pdf_obj* parseValue(fz_context* ctx, pdf_document* doc, const std::string& text);

// Replaces a page tree that MuPDF's page lookup cannot rely on (wrong /Count, loops, stray
// entries) by a flat one of the pages it holds; a sound tree's walk becomes the page list.
// Reads the tree's nodes, not its pages: a page its node vouched for is checked when first
// used, and the tree is mended then if it was not one. May throw.
void checkPageTree(fz_context* ctx, LDoc* doc);

// Finds the PostScript calculator functions that drawing `pageObj` can reach and refuses those
// nested too deep for MuPDF to read (see FunctionGuard.cpp). Before every page load. May throw.
void guardFunctions(fz_context* ctx, LDoc* doc, pdf_obj* pageObj);
// Lets go of what guardFunctions holds; when the document closes.
void forgetFunctions(fz_context* ctx, LDoc* doc);

// The most bytes an embedded font program may decode to, far more than any real font (the
// largest real ones, of many thousands of glyphs, hold some tens of megabytes).
constexpr size_t kMostFontBytes = size_t(64) << 20;
// The most pixels a JPEG 2000 picture may declare: as many as the largest page image drawn. The
// decoder allocates the whole picture, some sixteen bytes a pixel, before it reads any data.
constexpr double kMostJpxPixels = double(1 << 26);
// Looks at `obj`, an object guardFunctions' walk found, for a font whose embedded program decodes
// past kMostFontBytes, a picture whose JPEG 2000 data declares more than kMostJpxPixels or a
// picture MuPDF refuses to load for its declared size: each is refused, MuPDF's store given a
// stand-in under the object (for a font, the same font without its program, drawn with a
// substitute; for a picture, one of its declared size whose decoding fails, which drawing leaves
// out).
// Nothing is written into the document. May throw.
void guardSizes(fz_context* ctx, LDoc* doc, pdf_obj* obj);
// Puts the stand-ins back into MuPDF's store, should it have been emptied. May throw.
void replantSizes(fz_context* ctx, LDoc* doc);
// Lets go of what guardSizes holds; when the document closes.
void forgetSizes(fz_context* ctx, LDoc* doc);
// The kind (FPDF_LEFTOUT_*) of the refusal `image` stands in for when it is a refused picture's
// stand-in, else -1. Such a picture has no pixels to draw.
int standInKind(const fz_image* image);
// The embedded program of the font `dict` (a Type 0 font's, through its descendant font), null
// when it has none. Borrowed. May throw.
pdf_obj* fontProgramStream(fz_context* ctx, pdf_obj* dict);
// The length `stream` decodes to, counted without keeping it up to `limit` + 1 bytes: more than
// `limit` says only that it is longer. Decoding that fails ends the count there. Never throws.
size_t decodedLength(fz_context* ctx, pdf_obj* stream, size_t limit);

// Reads object `num`, which MuPDF could not read, from the file's text with every value nested
// too deep in it dropped (see DeepObjects.cpp), and puts it in place of the unread object; counts
// the values dropped in the document's `droppedValues`. False when that is not why MuPDF failed,
// or the object is not one read this way. Never throws.
bool readCuttingDeep(fz_context* ctx, LDoc* doc, int num);

// Loads page `index` through the page list rather than MuPDF's walk from the root. May throw.
pdf_page* loadPage(fz_context* ctx, LDoc* doc, int index);

// The page object at `index`, null when there is none. Borrowed from the array listing it: keep
// it across anything that may change that array. May throw.
pdf_obj* pageObject(fz_context* ctx, LDoc* doc, int index);

// The geometry of page `index`, false when there is none. A page dictionary read for this
// alone is not kept in memory. May throw.
bool pageGeometry(fz_context* ctx, LDoc* doc, int index, PageGeometry* geometry);

// The number of pages, without reading any page. May throw.
int pageCount(fz_context* ctx, LDoc* doc);

// The index of the page `pageObj` (a reference or the dictionary), -1 when it is not in the
// tree. May throw.
int pageIndex(fz_context* ctx, LDoc* doc, pdf_obj* pageObj);

// Drops the document's page list; the next lookup walks the tree again.
void forgetPageList(fz_context* ctx, LDoc* doc);

// Forgets what the pages of a node were found to inherit from it (LDoc::inherited).
void forgetInherited(fz_context* ctx, LDoc* doc);

// Reads the geometry of a page dictionary. May throw (MuPDF).
PageGeometry readGeometry(fz_context* ctx, pdf_obj* pageObj);

// The entries of a page dictionary that its place in the tree and its size come from, as far as
// the page holds them itself.
struct OwnPageEntries {
    bool typed = false;       // /Type is a name
    bool pageType = false;    // /Type /Page
    int parent = 0;           // the object number of /Parent, 0 when absent
    bool hasMedia = false;
    bool hasCrop = false;
    bool hasRotate = false;
    fz_rect media{};          // normalised
    fz_rect crop{};
    int rotate = 0;
};

// Reads into `from` what a page with the entries `own` inherits from `from->node` (its parent)
// and the nodes above it, as readGeometry finds it, where `from` has not read it yet. May throw.
void readInherited(fz_context* ctx, const OwnPageEntries& own, LDoc::Inherited* from);

// The geometry of a page with the entries `own`, taking what it lacks from `from`.
PageGeometry geometryOf(const OwnPageEntries& own, const LDoc::Inherited& from);

// Positions the lexer on the document's file just after the "<<" of object `num`, when that
// object stands in the file as an object of its own, not yet read (so not changed since) and
// not in an object stream: read from the bytes, it is what MuPDF would parse. False otherwise,
// and for a file whose bytes there do not begin the object. May throw.
bool seekObjectDict(fz_context* ctx, pdf_document* doc, int num, pdf_lexbuf* buf);

// Reads the entries of page object `num` straight from the file (see FileScan.cpp). False when
// the object is not of the plain kind that reading takes, or cannot be read: MuPDF's parse is
// then the way. Never throws.
bool scanPageEntries(fz_context* ctx, pdf_document* doc, int num, OwnPageEntries* entries);

// A destination as the array it stands for (names looked up, a dictionary's /D taken); null
// when it stands for none. May throw.
pdf_obj* resolveDest(fz_context* ctx, pdf_document* doc, pdf_obj* dest);

// Closes a page handle without touching the document's list (used when the document closes).
void destroyPage(fz_context* ctx, LPage* page);

// Cuts the text pages still waiting for the page's objects loose from the page, which is closing:
// their characters stay, their objects are none (see TextPage.cpp).
void forgetTextPages(LPage* page);

// Frees the font handles the caller did not close (see Fonts.cpp).
void closeFonts(fz_context* ctx, LDoc* doc);

// Whether `name` is one of the 14 standard fonts (with `textOnly`, one of the 12 Latin text fonts).
bool isStandardFont(const char* name, bool textOnly);
// The dictionary of the standard font `name` shared by all new text in it: the document's earlier
// one when it is still there, else a new one (WinAnsi encoded, but for Symbol and ZapfDingbats)
// whose object number goes to `madeNum` (for LDoc::standardFonts; 0 when none was made). Returns a
// new reference; null for another name. May throw.
pdf_obj* standardFont(fz_context* ctx, LDoc* doc, const char* name, int* madeNum);

// Frees the objects inserted into the page handle (see NewObjects.cpp).
void destroyAppended(fz_context* ctx, LPage* page);

// MuPDF keeps open pages under the index they were loaded at. After the page tree changed, this
// gives every open page its current index (-1 once removed), so that FPDF_LoadPage(i) finds the
// page now at i, and re-reads the geometry of the open handles. False when MuPDF failed.
bool pagesChanged(fz_context* ctx, LDoc* doc);

// Cuts the document's form-fill environments loose before the document goes; their handles stay
// valid (and inert) until FPDFDOC_ExitFormFillEnvironment.
void detachForms(LDoc* doc);

// Takes the focus from the form's widget, if any; with `update` the widget's appearance is brought
// up to date with its value first. True when a widget had the focus.
bool endFocus(fz_context* ctx, LForm* form, bool update);

// Gives the focus to the widget `dict` of `page`, taking it from the widget that had it. False,
// with the focus unchanged, for a dictionary that is not a widget MuPDF knows on that page, and
// for a read-only field.
bool focusWidget(fz_context* ctx, LForm* form, LPage* page, pdf_obj* dict);

// Forgets the widget a mouse button went down on.
void forgetDown(fz_context* ctx, LForm* form);

// Frees the page's object model (see PageModel.cpp).
void destroyModel(fz_context* ctx, LPage* page);

// The objects drawn by `contents` (or by the operators in `buffer` when given) with
// `resources`, read as a page's content inside `box` (see PageModel.cpp); freed with freeModel.
// Never null.
PageModel* buildModel(fz_context* ctx, pdf_document* doc, fz_rect box, pdf_obj* resources, pdf_obj* contents,
                      fz_buffer* buffer = nullptr);
void freeModel(fz_context* ctx, PageModel* model);

// Frees an object made by FPDFPageObj_New* (see NewObjects.cpp).
void freeObject(fz_context* ctx, LObj* obj);

// The page's own resource dictionary, made from the inherited one (or empty) when it has none,
// and copied into the page when it is an object that other pages, the form's default resources
// or content drawn with them share. May throw.
pdf_obj* ownResources(fz_context* ctx, pdf_obj* pageObj);

// Whether `res`, the page's resources as an object of its own, serves anything else as well:
// another page or a node of the page tree that pages inherit from, the form's default resources,
// a form or tiling pattern it names, or an appearance of one of the page's annotations. May throw.
bool sharedResources(fz_context* ctx, pdf_obj* pageObj, pdf_obj* res);

// The name under which `resource` is listed in the `kind` subdictionary of `res`: its present
// name, or a new one "<prefix><n>" that is not taken (then listed). May throw.
void resourceName(fz_context* ctx, pdf_obj* res, pdf_obj* kind, pdf_obj* resource, const char* prefix, char* name,
                  size_t size);

// Appends "q ... Q" drawing a new text or image object to `out`, listing its font or image in
// `res` (see NewObjects.cpp). May throw.
void writeObject(fz_context* ctx, pdf_obj* res, const LObj* obj, fz_buffer* out);

// MuPDF's annotation or widget of `page` whose dictionary is `dict`; null when MuPDF keeps none
// for it (links and popups, entries added behind its back). Borrowed. May throw.
pdf_annot* findAnnot(fz_context* ctx, pdf_page* page, pdf_obj* dict);

// Gives every annotation that the page `pageObj` writes inline in its /Annots (a dictionary with
// no object number of its own, as small libraries write them) an object of its own. Whatever is
// made for or refers to an annotation then has an object to belong to: appearances made for
// drawing, names, replies. Each is listed in the document's `inlineAnnots`. May throw.
void indirectAnnots(fz_context* ctx, LDoc* doc, pdf_obj* pageObj);

// Whether `now`, the object an inline entry became, is as the file wrote it or as drawing it first
// left it, its appearance aside. May throw.
bool untouchedInline(fz_context* ctx, const LDoc::InlineAnnot& entry, pdf_obj* now);

// The page's /Annots array for an edit of its entries. An array the page refers to as an object of
// its own, which other pages may list as well, is first replaced by the page's own copy, so that
// the edit reaches this page alone. May throw.
pdf_obj* ownAnnots(fz_context* ctx, LPage* page);

enum class DrawPart { Content, Widgets };

// Draws the page content (and, with FPDF_ANNOT, the annotations other than widgets) or only the
// form widgets into the bitmap. Errors stop the drawing quietly.
void drawPage(fz_context* ctx, LBitmap* bitmap, LPage* page, int startX, int startY, int sizeX, int sizeY,
              int rotate, int flags, DrawPart part);

// Whether /AcroForm /NeedAppearances is true. May throw.
bool needsAppearances(fz_context* ctx, pdf_document* doc);
// Runs the page's widgets. When the form needs new appearances, text fields, combo boxes and
// list boxes are drawn from their values (FormDraw.cpp), the others from their appearance
// streams; nothing is written into the document. May throw.
void runWidgets(fz_context* ctx, LPage* page, fz_device* dev, fz_matrix ctm, const char* usage);
// Draws one annotation's appearance as MuPDF's page run does, within the bound of the run under
// way (see RunBudget), `ctm` after the page's own transform. May throw.
void runAnnot(fz_context* ctx, LPage* page, pdf_annot* annot, fz_device* dev, fz_matrix ctm, const char* usage);

// Rewrites the normal appearance of a combo box or list box made from its value: a combo box shows
// its chosen item's text, a list box its chosen rows highlighted. Other widgets are left alone.
// May throw.
void writeChoiceAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget);
// Whether the check box or radio button `widget` shows a state (other than Off) whose normal
// appearance is missing or not a stream, as pdflatex's hyperref writes the on state: an empty
// dictionary.
bool checkAppearanceOwed(fz_context* ctx, pdf_obj* widget);
// Draws that state's appearance as the program draws the boxes it makes: background and border
// from /MK, and the /MK /CA mark (else a tick, a dot for a radio button) in ZapfDingbats, in the
// field's text colour. False when none was owed. May throw.
bool writeCheckAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget);

// Gives annotations without an appearance stream one; errors are swallowed.
void updateAppearances(fz_context* ctx, LPage* page);
// Asks MuPDF to make the annotation an appearance when it is of a kind drawn from its keys and has
// none; pdf_update_annot or pdf_update_page then makes it. Where it will be made inside the
// document, the annotation is noted in LDoc::drawnAnnots first. May throw.
void requestOwedAppearance(fz_context* ctx, LDoc* doc, pdf_annot* annot);
// Notes, after appearances were made, how drawing left the annotations noted before. May throw.
void noteDrawnAppearances(fz_context* ctx, LDoc* doc);
// Makes the appearances owed to the annotations made through `page` since the last call (see
// LPage::firstNew), and to no other annotation; errors are swallowed.
void updateNewAppearances(fz_context* ctx, LPage* page);
// Before a document's first change: takes out of it the appearances MuPDF made in memory to draw
// its annotations while it was unchanged, as MuPDF itself drops them at that change, but leaves
// freeing them to freeSetAside, which the worker calls while it has nothing else to do. Freeing
// those of a page of many comments would otherwise make that first change cost as long as drawing
// them did. Nothing happens while appearances are being made, nor while many wait to be freed.
// May throw.
void setAsideDrawnAppearances(fz_context* ctx, pdf_document* doc);
// Frees at most `entries` entries of what this thread set aside, oldest first; true while some
// remain. The blocks it frees are not counted as the caller's work (blocksFreed).
bool freeSetAside(fz_context* ctx, size_t entries);
// Objects this thread set aside and has not freed yet.
size_t setAsideWaiting();
// Blocks of MuPDF's memory freed on this thread so far.
unsigned long long& blocksFreed();
// Work counts of this process (FPDF_GetWorkCounts, FPDF_GetAnnotationsRead).
inline std::atomic<unsigned long long> annotationsRead {0};
inline std::atomic<unsigned long> pagesLoaded {0};
inline std::atomic<unsigned long> appearancesLookedAt {0};
inline std::atomic<unsigned long> annotationsDrawn {0};

// The stop signal and operator count of the page runs (drawing a page, reading its content):
// every run is handed it, so FPDF_StopPageRuns ends the run under way at its next operator.
fz_cookie* runCookie();
// True when the runs were asked to stop since FPDF_ResumePageRuns.
bool runsStopped();
// Operators run by page runs so far; clears the stop signal (on the worker, between jobs).
unsigned long long operatorsRun();
void resumeRuns();

// Fills `pix` as the pixels of `bitmap` (no copy); null for a format MuPDF cannot draw into.
fz_pixmap* pixmapFor(fz_context* ctx, LBitmap* bitmap);

// The matrix for MuPDF's page runs that lands page space on our device mapping.
fz_matrix runMatrix(fz_context* ctx, LPage* page, int startX, int startY, int sizeX, int sizeY, int rotate);

} // namespace Layer
