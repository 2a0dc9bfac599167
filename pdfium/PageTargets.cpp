// The destinations that name deleted pages: taken out of the document with the pages, so that
// nothing keeps a deleted page in a saved file, and put back when the pages come back.

#include "Layer_p.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct LPageTargets {
    // One destination taken out. Its value is kept as written, with the page it named left null;
    // the page is filled in again from its former index when the pages are back.
    struct Entry {
        bool named = false;      // a named destination: in the name tree, or in the catalog's /Dests
        bool inTree = false;
        std::string name;        // its name (the string's bytes, or the name's text)
        int owner = 0;           // else the object that held it (bookmark, annotation, catalog)
        int ownerGen = 0;
        std::string key;         // under this key (Dest, A, OpenAction)
        std::string fingerprint; // the owner's /Title, /Rect or /Type, to know it again
        int page = -1;           // the former index of the page; -1: it names a destination taken out
        std::string value;
    };
    std::vector<Entry> entries;
    // The objects changed so that nothing else names the pages, as they were.
    std::vector<Layer::KeptObject> kept;
};

namespace {

constexpr int kMaxDepth = 64;

// The state of one detaching walk, on the heap (see Layer_p.h).
struct Detaching {
    pdf_document* doc = nullptr;
    std::unordered_map<int, int> pageOf;      // object number of a deleted page -> its index
    std::unordered_set<std::string> names;    // the named destinations taken out
    std::unordered_set<int> seen;             // objects walked
    LPageTargets* out = nullptr;
    Layer::PageReferences references;
};

// The destination array inside `value` (an array, or a dictionary's /D), resolved; null if none.
pdf_obj* destArray(fz_context* ctx, pdf_obj* value)
{
    value = pdf_resolve_indirect(ctx, value);
    if (pdf_is_dict(ctx, value))
        value = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, value, PDF_NAME(D)));
    return pdf_is_array(ctx, value) ? value : nullptr;
}

// The former index of the deleted page that the destination `value` names, -1 for none.
int deletedPage(fz_context* ctx, const Detaching* d, pdf_obj* value)
{
    pdf_obj* array = destArray(ctx, value);
    pdf_obj* page = array ? pdf_array_get(ctx, array, 0) : nullptr;
    if (!pdf_is_indirect(ctx, page))
        return -1;
    const auto it = d->pageOf.find(pdf_to_num(ctx, page));
    return it == d->pageOf.end() ? -1 : it->second;
}

// Whether `value` (a name or string, or a dictionary's /D) names a destination taken out.
bool namesTakenOut(fz_context* ctx, const Detaching* d, pdf_obj* value)
{
    value = pdf_resolve_indirect(ctx, value);
    if (pdf_is_dict(ctx, value))
        value = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, value, PDF_NAME(D)));
    if (pdf_is_name(ctx, value))
        return d->names.count(pdf_to_name(ctx, value)) > 0;
    if (pdf_is_string(ctx, value))
        return d->names.count(std::string(pdf_to_str_buf(ctx, value), pdf_to_str_len(ctx, value))) > 0;
    return false;
}

// `value` as text, resolved and copied, with the page its destination names set to null.
void keepValue(fz_context* ctx, pdf_obj* value, bool clearPage, std::string* text)
{
    pdf_obj* copy = pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, value));
    char* printed = nullptr;
    fz_try(ctx)
    {
        pdf_obj* array = copy;
        if (pdf_is_dict(ctx, copy)) {
            // A /D of its own, so that clearing the page leaves the document's object alone.
            array = pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, pdf_dict_get(ctx, copy, PDF_NAME(D))));
            pdf_dict_put_drop(ctx, copy, PDF_NAME(D), array);
        }
        if (clearPage && pdf_is_array(ctx, array))
            pdf_array_put(ctx, array, 0, PDF_NULL);
        size_t length = 0;
        printed = pdf_sprint_obj(ctx, nullptr, 0, &length, copy, 1, 0);
        text->assign(printed, length);
    }
    fz_always(ctx)
    {
        fz_free(ctx, printed);
        pdf_drop_obj(ctx, copy);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// What identifies an owner beside its number: its title, rectangle or type, as text.
void fingerprint(fz_context* ctx, pdf_obj* owner, std::string* text)
{
    pdf_obj* mark = pdf_dict_get(ctx, owner, PDF_NAME(Title));
    if (!mark)
        mark = pdf_dict_get(ctx, owner, PDF_NAME(Rect));
    if (!mark)
        mark = pdf_dict_get(ctx, owner, PDF_NAME(Type));
    char* printed = nullptr;
    size_t length = 0;
    printed = pdf_sprint_obj(ctx, nullptr, 0, &length, pdf_resolve_indirect(ctx, mark), 1, 0);
    text->assign(printed, length);
    fz_free(ctx, printed);
}

// Whether `owner` has the fingerprint it had. May throw.
bool sameOwner(fz_context* ctx, pdf_obj* owner, const std::string& before)
{
    std::string* mark = new std::string;
    bool same = false;
    fz_var(same);
    fz_try(ctx)
    {
        fingerprint(ctx, owner, mark);
        same = *mark == before;
    }
    fz_always(ctx)
    {
        delete mark;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return same;
}

// Takes the destination under `key` of the object `owner` out when it names a deleted page or a
// destination taken out: a /Dest, a go-to action, or an open action's array.
// The destination `owner`'s `key` names (a /Dest, or a go-to action's /D); null for none.
pdf_obj* ownedDest(fz_context* ctx, pdf_obj* owner, const char* key)
{
    pdf_obj* value = pdf_dict_gets(ctx, owner, key);
    if (!value)
        return nullptr;
    pdf_obj* resolved = pdf_resolve_indirect(ctx, value);
    if (std::strcmp(key, "Dest") == 0 || pdf_is_array(ctx, resolved))
        return value;
    if (!pdf_is_dict(ctx, resolved) || !pdf_name_eq(ctx, pdf_dict_get(ctx, resolved, PDF_NAME(S)), PDF_NAME(GoTo)))
        return nullptr;
    return pdf_dict_get(ctx, resolved, PDF_NAME(D));
}

// Whether `owner`'s `key` names a deleted page or a destination taken out.
bool namesDeleted(fz_context* ctx, const Detaching* d, pdf_obj* owner, const char* key)
{
    pdf_obj* dest = ownedDest(ctx, owner, key);
    return dest && (deletedPage(ctx, d, dest) >= 0 || namesTakenOut(ctx, d, dest));
}

void detachOwned(fz_context* ctx, Detaching* d, pdf_obj* owner, const char* key)
{
    if (!pdf_is_indirect(ctx, owner))
        return;
    pdf_obj* value = pdf_dict_gets(ctx, owner, key);
    pdf_obj* dest = ownedDest(ctx, owner, key);
    if (!dest)
        return;
    const int page = deletedPage(ctx, d, dest);
    if (page < 0 && !namesTakenOut(ctx, d, dest))
        return;
    d->out->entries.emplace_back();
    LPageTargets::Entry& entry = d->out->entries.back();
    entry.owner = pdf_to_num(ctx, owner);
    entry.ownerGen = pdf_to_gen(ctx, owner);
    entry.key = key;
    entry.page = page;
    fingerprint(ctx, owner, &entry.fingerprint);
    keepValue(ctx, value, page >= 0, &entry.value);
    pdf_dict_dels(ctx, owner, key);
}

// Takes a named destination out of a leaf's /Names or of the catalog's /Dests, noting it.
void noteNamed(fz_context* ctx, Detaching* d, pdf_obj* name, pdf_obj* value, int page, bool inTree)
{
    d->out->entries.emplace_back();
    LPageTargets::Entry& entry = d->out->entries.back();
    entry.named = true;
    entry.inTree = inTree;
    if (pdf_is_name(ctx, name))
        entry.name = pdf_to_name(ctx, name);
    else
        entry.name.assign(pdf_to_str_buf(ctx, name), pdf_to_str_len(ctx, name));
    entry.page = page;
    keepValue(ctx, value, true, &entry.value);
    d->names.insert(entry.name);
}

// True when the walk has been at `obj` already (a direct object never has).
bool walked(fz_context* ctx, Detaching* d, pdf_obj* obj)
{
    return pdf_is_indirect(ctx, obj) && !d->seen.insert(pdf_to_num(ctx, obj)).second;
}

// Takes the entries naming deleted pages out of the name tree's leaves; true when it took any.
bool detachTree(fz_context* ctx, Detaching* d, pdf_obj* node, int depth)
{
    if (depth > kMaxDepth || walked(ctx, d, node) || !pdf_is_dict(ctx, pdf_resolve_indirect(ctx, node)))
        return false;
    bool took = false;
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
        took = detachTree(ctx, d, pdf_array_get(ctx, kids, i), depth + 1) || took;
    pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
    for (int i = 0; i + 1 < pdf_array_len(ctx, names);) {
        pdf_obj* value = pdf_array_get(ctx, names, i + 1);
        const int page = deletedPage(ctx, d, value);
        if (page < 0) {
            i += 2;
            continue;
        }
        noteNamed(ctx, d, pdf_array_get(ctx, names, i), value, page, true);
        pdf_array_delete(ctx, names, i + 1);
        pdf_array_delete(ctx, names, i);
        took = true;
    }
    return took;
}

int compareKeys(fz_context* ctx, pdf_obj* a, pdf_obj* b)
{
    const size_t la = pdf_to_str_len(ctx, a);
    const size_t lb = pdf_to_str_len(ctx, b);
    const int c = std::memcmp(pdf_to_str_buf(ctx, a), pdf_to_str_buf(ctx, b), std::min(la, lb));
    return c != 0 ? c : (la < lb ? -1 : la > lb ? 1 : 0);
}

// Sets the /Limits of every node under the root to its first and last key again, and drops
// nodes left without entries; false when `node` holds none.
bool fixLimits(fz_context* ctx, pdf_obj* node, bool root, int depth, pdf_obj** first, pdf_obj** last)
{
    *first = *last = nullptr;
    if (depth > kMaxDepth)
        return true;   // not walked: left as it was
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx, kids);) {
        pdf_obj* f = nullptr;
        pdf_obj* l = nullptr;
        if (!fixLimits(ctx, pdf_array_get(ctx, kids, i), false, depth + 1, &f, &l)) {
            pdf_array_delete(ctx, kids, i);
            continue;
        }
        if (!*first)
            *first = f;
        if (l)
            *last = l;
        ++i;
    }
    pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
    const int n = pdf_array_len(ctx, names);
    if (n >= 2) {
        if (!*first)
            *first = pdf_array_get(ctx, names, 0);
        *last = pdf_array_get(ctx, names, n - 2 - n % 2);
    }
    if (!root && *first && *last) {
        pdf_obj* limits = pdf_dict_put_array(ctx, node, PDF_NAME(Limits), 2);
        pdf_array_push(ctx, limits, *first);
        pdf_array_push(ctx, limits, *last);
    }
    return *first != nullptr;
}

void detach(fz_context* ctx, LDoc* document, Detaching* d, const int* pages, unsigned long count)
{
    pdf_document* doc = document->doc;
    for (unsigned long k = 0; k < count; ++k) {
        pdf_obj* page = Layer::pageObject(ctx, document, pages[k]);
        if (pdf_is_indirect(ctx, page))
            d->pageOf.emplace(pdf_to_num(ctx, page), pages[k]);
    }
    if (d->pageOf.empty())
        return;
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));

    // Named destinations first: what names them by name goes with them.
    pdf_obj* tree = pdf_dict_getp(ctx, catalog, "Names/Dests");
    if (detachTree(ctx, d, tree, 0)) {
        pdf_obj* first = nullptr;
        pdf_obj* last = nullptr;
        fixLimits(ctx, pdf_resolve_indirect(ctx, tree), true, 0, &first, &last);
    }
    pdf_obj* dests = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, catalog, PDF_NAME(Dests)));
    for (int i = 0; i < pdf_dict_len(ctx, dests);) {
        pdf_obj* value = pdf_dict_get_val(ctx, dests, i);
        const int page = deletedPage(ctx, d, value);
        if (page < 0) {
            ++i;
            continue;
        }
        pdf_obj* name = pdf_dict_get_key(ctx, dests, i);
        noteNamed(ctx, d, name, value, page, false);
        pdf_dict_del(ctx, dests, name);
    }

    // The bookmarks, depth first with their own work list.
    pdf_obj* work[kMaxDepth + 1];
    int depth = 0;
    pdf_obj* item = pdf_dict_getp(ctx, catalog, "Outlines/First");
    while (item || depth > 0) {
        if (!item || walked(ctx, d, item)) {
            item = depth > 0 ? pdf_dict_get(ctx, work[--depth], PDF_NAME(Next)) : nullptr;
            continue;
        }
        detachOwned(ctx, d, item, "Dest");
        detachOwned(ctx, d, item, "A");
        pdf_obj* child = pdf_dict_get(ctx, item, PDF_NAME(First));
        if (child && depth < kMaxDepth) {
            work[depth++] = item;
            item = child;
        } else {
            item = pdf_dict_get(ctx, item, PDF_NAME(Next));
        }
    }

    // Links and other annotations of the pages that stay, and the open action.
    for (int index = 0, n = Layer::pageCount(ctx, document); index < n; ++index) {
        pdf_obj* page = Layer::pageObject(ctx, document, index);
        if (pdf_is_indirect(ctx, page) && d->pageOf.count(pdf_to_num(ctx, page)))
            continue;   // leaves with its own links
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        for (int i = 0, m = pdf_array_len(ctx, annots); i < m; ++i) {
            pdf_obj* annot = pdf_array_get(ctx, annots, i);
            // A link the file wrote inline in /Annots gets an object of its own before its target
            // is taken out, so that the target can be put back on it.
            if (!pdf_is_indirect(ctx, annot) && pdf_is_dict(ctx, annot)
                && (namesDeleted(ctx, d, annot, "Dest") || namesDeleted(ctx, d, annot, "A"))) {
                pdf_array_put_drop(ctx, annots, i, pdf_add_object(ctx, doc, annot));
                annot = pdf_array_get(ctx, annots, i);
            }
            detachOwned(ctx, d, annot, "Dest");
            detachOwned(ctx, d, annot, "A");
        }
    }
    detachOwned(ctx, d, catalog, "OpenAction");

    d->references.pageOf = d->pageOf;
    d->references.names = &d->names;
    Layer::detachPageReferences(ctx, document, d->references, &d->out->kept);
}

// Puts `key` and `value` into the leaf of the name tree `root` where the key belongs, in order,
// widening the /Limits on the way down.
void insertNamed(fz_context* ctx, pdf_obj* root, pdf_obj* key, pdf_obj* value)
{
    pdf_obj* path[kMaxDepth + 1];
    int depth = 0;
    pdf_obj* node = root;
    while (depth < kMaxDepth) {
        pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        const int n = pdf_array_len(ctx, kids);
        if (n == 0)
            break;
        pdf_obj* next = nullptr;
        for (int i = 0; i < n && !next; ++i) {
            pdf_obj* kid = pdf_array_get(ctx, kids, i);
            pdf_obj* upper = pdf_array_get(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Limits)), 1);
            if (i == n - 1 || (pdf_is_string(ctx, upper) && compareKeys(ctx, key, upper) <= 0))
                next = kid;
        }
        path[depth++] = next;
        node = next;
    }
    pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
    if (!pdf_is_array(ctx, names)) {
        pdf_dict_del(ctx, node, PDF_NAME(Kids));
        names = pdf_dict_put_array(ctx, node, PDF_NAME(Names), 2);
    }
    int at = 0;
    while (at + 1 < pdf_array_len(ctx, names) && compareKeys(ctx, pdf_array_get(ctx, names, at), key) < 0)
        at += 2;
    pdf_array_insert(ctx, names, value, at);
    pdf_array_insert(ctx, names, key, at);
    for (int i = 0; i < depth; ++i) {
        pdf_obj* limits = pdf_dict_get(ctx, path[i], PDF_NAME(Limits));
        pdf_obj* lower = pdf_array_get(ctx, limits, 0);
        pdf_obj* upper = pdf_array_get(ctx, limits, 1);
        pdf_obj* fresh = pdf_dict_put_array(ctx, path[i], PDF_NAME(Limits), 2);
        pdf_array_push(ctx, fresh, pdf_is_string(ctx, lower) && compareKeys(ctx, lower, key) < 0 ? lower : key);
        pdf_array_push(ctx, fresh, pdf_is_string(ctx, upper) && compareKeys(ctx, upper, key) > 0 ? upper : key);
    }
}

// Puts one entry back; false when its place is gone or taken.
bool restoreEntry(fz_context* ctx, pdf_document* doc, const LPageTargets::Entry& entry)
{
    pdf_obj* owner = nullptr;
    pdf_obj* value = nullptr;
    pdf_obj* key = nullptr;
    bool done = false;
    fz_var(owner);
    fz_var(value);
    fz_var(key);
    fz_var(done);
    fz_try(ctx)
    {
        pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        if (!entry.named && entry.owner > 0 && entry.owner < pdf_xref_len(ctx, doc))
            owner = pdf_new_indirect(ctx, doc, entry.owner, entry.ownerGen);
        value = Layer::parseValue(ctx, doc, entry.value);
        pdf_obj* array = destArray(ctx, value);
        if (entry.page >= 0 && pdf_is_array(ctx, array)) {
            pdf_obj* page = pdf_lookup_page_obj(ctx, doc, entry.page);
            if (page)
                pdf_array_put(ctx, array, 0, page);
        }
        if (entry.named && entry.inTree) {
            pdf_obj* names = pdf_dict_get(ctx, catalog, PDF_NAME(Names));
            if (!pdf_is_dict(ctx, names))
                names = pdf_dict_put_dict(ctx, catalog, PDF_NAME(Names), 1);
            pdf_obj* tree = pdf_dict_get(ctx, names, PDF_NAME(Dests));
            if (!pdf_is_dict(ctx, tree))
                tree = pdf_dict_put_dict(ctx, names, PDF_NAME(Dests), 1);
            key = pdf_new_string(ctx, entry.name.data(), entry.name.size());
            insertNamed(ctx, tree, key, value);
            done = true;
        } else if (entry.named) {
            pdf_obj* dests = pdf_dict_get(ctx, catalog, PDF_NAME(Dests));
            if (!pdf_is_dict(ctx, dests))
                dests = pdf_dict_put_dict(ctx, catalog, PDF_NAME(Dests), 1);
            key = pdf_new_name(ctx, entry.name.c_str());
            if (!pdf_dict_get(ctx, dests, key)) {
                pdf_dict_put(ctx, dests, key, value);
                done = true;
            }
        } else if (owner && pdf_is_dict(ctx, pdf_resolve_indirect(ctx, owner))) {
            key = pdf_new_name(ctx, entry.key.c_str());
            if (sameOwner(ctx, owner, entry.fingerprint) && !pdf_dict_get(ctx, owner, key)) {
                pdf_dict_put(ctx, owner, key, value);
                done = true;
            }
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, value);
        pdf_drop_obj(ctx, key);
        pdf_drop_obj(ctx, owner);
    }
    fz_catch(ctx)
    {
        done = false;
    }
    return done;
}

} // namespace

extern "C" {

FPDF_EXPORT FPDF_PAGETARGETS FPDF_CALLCONV FPDF_DetachPageTargets(FPDF_DOCUMENT document, const int* page_indices,
                                                                 unsigned long count)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || !page_indices || count == 0)
        return nullptr;
    auto* targets = new LPageTargets;
    auto* walk = new Detaching;
    walk->doc = document->doc;
    walk->out = targets;
    fz_try(ctx)
    {
        detach(ctx, document, walk, page_indices, count);
    }
    fz_catch(ctx)
    {
        // What was taken out so far is noted: it comes back with the pages.
    }
    delete walk;
    if (targets->entries.empty() && targets->kept.empty()) {
        delete targets;
        return nullptr;
    }
    return targets;
}

FPDF_EXPORT int FPDF_CALLCONV FPDF_RestorePageTargets(FPDF_DOCUMENT document, FPDF_PAGETARGETS targets)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || !targets)
        return 0;
    int restored = 0;
    for (const LPageTargets::Entry& entry : targets->entries)
        restored += restoreEntry(ctx, document->doc, entry) ? 1 : 0;
    Layer::restorePageReferences(ctx, document->doc, targets->kept);
    return restored;
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_ClosePageTargets(FPDF_PAGETARGETS targets)
{
    delete targets;
}

} // extern "C"

namespace Layer {

pdf_obj* parseValue(fz_context* ctx, pdf_document* doc, const std::string& text)
{
    fz_stream* stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    pdf_lexbuf buf;
    pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
    pdf_obj* value = nullptr;
    fz_try(ctx)
    {
        value = pdf_parse_stm_obj(ctx, doc, stream, &buf);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
        pdf_lexbuf_fin(ctx, &buf);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return value;
}

} // namespace Layer
