// The outline, actions and destinations, read straight from the document's objects.

#include "Layer_p.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

using Layer::guarded;
using Layer::handle;
using Layer::object;
using Layer::resolveDest;

namespace {

// A dictionary under `key`, resolved; null when there is none.
pdf_obj* dictUnder(fz_context* ctx, pdf_obj* dict, pdf_obj* key)
{
    // A missing key resolves to null, which fails the dictionary test as well, so callers need no
    // separate check. What comes back is the dictionary itself, not the reference that led to it.
    pdf_obj* value = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, key));
    return pdf_is_dict(ctx, value) ? value : nullptr;
}

// How deep a name tree is followed, and how many of its nodes one look-up visits at most.
constexpr int kMaxTreeDepth = 32;
// Counted per entry taken off the work list, so nodes skipped as repeated or too deep use it up
// too.
constexpr int kMaxTreeNodes = 100000;

bool sameKey(fz_context* ctx, pdf_obj* key, const char* text, size_t length)
{
    // The lengths are compared first, so memcmp stays inside both buffers. The match is byte for
    // byte, zero bytes included, with no change of text encoding.
    return pdf_is_string(ctx, key) && pdf_to_str_len(ctx, key) == length
        && std::memcmp(pdf_to_str_buf(ctx, key), text, length) == 0;
}

// The value of the key `text` in the name tree under `root`, walking every node it can reach
// (the /Limits of a damaged tree are not trusted); null when none holds it.
pdf_obj* treeValue(fz_context* ctx, pdf_obj* root, const char* text, size_t length)
{
    // An explicit stack of nodes with their depth, the root at 0, so a deep tree does not use up
    // the call stack.
    std::vector<std::pair<pdf_obj*, int>> work{{root, 0}};
    // Object numbers of the nodes met so far. A node written directly in its parent has no number,
    // so only the depth and node bounds limit those.
    std::unordered_set<int> seen;
    int visited = 0;
    while (!work.empty() && visited++ < kMaxTreeNodes) {
        const auto [node, depth] = work.back();
        work.pop_back();
        // A node at depth 32 is still read, one at 33 is not. The insert fails for a number
        // already seen, which ends a /Kids loop and keeps a shared node from being read twice.
        if (depth > kMaxTreeDepth || (pdf_is_indirect(ctx, node) && !seen.insert(pdf_to_num(ctx, node)).second))
            continue;
        pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
        // /Names is a flat list of key, value, key, value. With five entries the pairs 0/1 and 2/3
        // are read, and the last key, which has no value, is passed over.
        for (int i = 0, n = pdf_array_len(ctx, names); i + 1 < n; i += 2) {
            if (sameKey(ctx, pdf_array_get(ctx, names, i), text, length))
                return pdf_array_get(ctx, names, i + 1);
        }
        pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        // Pushed from last to first so that the first kid is popped next: for kids A, B, C all of
        // A's subtree is searched before B. If a key occurs twice, the one earlier in the tree
        // wins.
        for (int i = pdf_array_len(ctx, kids) - 1; i >= 0; --i)
            work.emplace_back(pdf_array_get(ctx, kids, i), depth + 1);
    }
    // Also reached when the node bound runs out, so null can mean that the search was cut short.
    return nullptr;
}

// A named destination: a name in the catalog's /Dests dictionary, a string in the /Names /Dests
// tree, whatever the other one holds; either is tried in the other place when its own does not
// have it.
pdf_obj* namedDest(fz_context* ctx, pdf_document* doc, pdf_obj* name)
{
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* dests = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, catalog, PDF_NAME(Dests)));
    pdf_obj* tree = pdf_dict_getp(ctx, catalog, "Names/Dests");
    const bool isName = pdf_is_name(ctx, name);
    // The string is copied with its length, so a zero byte inside it survives for the tree search.
    // The dictionary look-up below takes a C string and sees only what comes before such a byte.
    const std::string text = isName ? std::string(pdf_to_name(ctx, name))
                                    : std::string(pdf_to_str_buf(ctx, name), pdf_to_str_len(ctx, name));
    pdf_obj* fromDict = pdf_is_dict(ctx, dests) ? pdf_dict_gets(ctx, dests, text.c_str()) : nullptr;
    // A name found in the dictionary is final. For a string the same hit is only held back, and is
    // returned at the end if the tree has nothing.
    if (isName && fromDict)
        return fromDict;
    if (pdf_obj* fromTree = tree ? treeValue(ctx, tree, text.data(), text.size()) : nullptr)
        return fromTree;
    return fromDict;
}

} // namespace

// Explicit arrays are taken as they are, names and strings through the document's named
// destinations, a dictionary through its /D.
pdf_obj* Layer::resolveDest(fz_context* ctx, pdf_document* doc, pdf_obj* dest)
{
    dest = pdf_resolve_indirect(ctx, dest);
    // Done once, not in a loop: a name whose value is another name ends as null, so names that
    // refer to each other cannot go round forever.
    if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest))
        dest = pdf_resolve_indirect(ctx, namedDest(ctx, doc, dest));
    // Must follow the name look-up, because a named destination may be either the array itself or
    // a dictionary holding it under /D.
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
        // A /UF that is not a string counts as missing, so /F still gets its turn.
        spec = pdf_is_string(ctx, uf) ? uf : pdf_dict_get(ctx, spec, PDF_NAME(F));
    }
    return pdf_is_string(ctx, spec) ? pdf_to_text_string(ctx, spec) : nullptr;
}

unsigned long putCString(const std::string& text, void* buffer, unsigned long buflen)
{
    // The added one is the terminating zero: "abc" is handed over as 4 bytes.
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
        // Without a bookmark the outline's root takes the parent's place, and its /First is the
        // first top-level entry, so one look-up serves every level.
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
    // A bookmark without a /Title yields an empty string rather than null, so it still goes
    // through putUtf16. The plain 0 above is for a null handle.
    const char* title = guarded<const char*>("", [&](fz_context* ctx) {
        return pdf_dict_get_text_string(ctx, object(bookmark), PDF_NAME(Title));
    });
    return Layer::putUtf16(title, buffer, buflen);
}

FPDF_EXPORT int FPDF_CALLCONV FPDFBookmark_GetCount(FPDF_BOOKMARK bookmark)
{
    if (!bookmark)
        return 0;
    // The sign is kept: in PDF a negative count marks a closed entry. A missing /Count reads as 0.
    return guarded<int>(0, [&](fz_context* ctx) { return pdf_dict_get_int(ctx, object(bookmark), PDF_NAME(Count)); });
}

FPDF_EXPORT FPDF_DEST FPDF_CALLCONV FPDFBookmark_GetDest(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark)
{
    if (!document || !bookmark)
        return nullptr;
    return guarded<FPDF_DEST>(nullptr, [&](fz_context* ctx) {
        // Only /Dest is looked at. A bookmark that jumps through an action gives null here, and
        // its target is reached with FPDFBookmark_GetAction and then FPDFAction_GetDest.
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
        // Without an /S no comparison below matches, and the action is reported as unsupported.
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
    // A null action comes back as unsupported, so the type test below also covers it before the
    // handle is used.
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
        // Within this document all the forms resolveDest knows are accepted: array, name, string,
        // or a dictionary with /D.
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
    // No path gives 0, while an empty path still passes on its terminating zero.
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
        // Leaves before `uri` is set. The early return on `ok` below therefore keeps a null
        // pointer out of the std::string constructor.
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
    // A colon anywhere is taken as the sign of a complete URI. Otherwise the base is simply put in
    // front: "docs/" and "a.html" give "docs/a.html", while "mailto:x" stays as it is.
    if (base && *base && text.find(':') == std::string::npos)
        text = base + text;
    return putCString(text, buffer, buflen);
}

FPDF_EXPORT int FPDF_CALLCONV FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest)
{
    if (!document || !dest)
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) {
        // The element is kept as a reference here, since both page look-ups below go by the
        // reference.
        pdf_obj* target = pdf_array_get(ctx, object(dest), 0);
        // A reference to a listed page is found by its number, without reading the page: an
        // outline of a bookmark a page would otherwise read every page it names.
        if (pdf_is_indirect(ctx, target)) {
            Layer::pageCount(ctx, document);   // reads the page list, once
            // pageListSound is read only after the pageCount call above. If the list is not sound,
            // or the page is not in it, -1 lets the checks below decide.
            const int listed = document->pageListSound ? Layer::pageIndex(ctx, document, target) : -1;
            if (listed >= 0)
                return listed;
        }
        // A number is already a page index and is returned as it stands, not compared with the
        // page count.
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
    // The values are gathered here first, so the caller's variables are written only once the
    // whole destination has been read.
    struct Location {
        bool xyz = false;
        bool has[3] = {false, false, false};
        float value[3] = {0, 0, 0};
    };
    const Location location = guarded<Location>(Location{}, [&](fz_context* ctx) {
        Location l;
        pdf_obj* array = object(dest);
        // Element 1 names the kind of view. Any kind but /XYZ makes the function return false and
        // leaves the outputs untouched.
        if (!pdf_name_eq(ctx, pdf_array_get(ctx, array, 1), PDF_NAME(XYZ)))
            return l;
        l.xyz = true;
        for (int i = 0; i < 3; ++i) {
            // Left, top and zoom are elements 2 to 4. For [page /XYZ 72 null 0] the flags are
            // true, false, true and the values 72, 0, 0: a null means not given, while a zoom of 0
            // counts as given.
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
