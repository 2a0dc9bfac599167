// What names a page beside destinations: structure elements and the parent tree, article beads,
// the calculation order, and actions (additional actions, page-open actions, chained actions)
// that go to it. Deleting a page takes these out, so that a saved file does not keep the page,
// and notes every object it changes as it was, so that undoing the deletion puts them back.

#include "Layer_p.h"

#include <cstring>

namespace {

using Layer::KeptObject;
using Layer::PageReferences;

constexpr int kMaxStructDepth = 128;
constexpr int kMaxActionDepth = 32;
constexpr int kMaxBeads = 100000;
constexpr int kMaxFieldWidgets = 10000;

// The state of one walk, on the heap (see Layer_p.h).
struct RefWalk {
    pdf_document* doc = nullptr;
    const PageReferences* pages = nullptr;
    std::vector<KeptObject>* kept = nullptr;
    std::unordered_set<int> noted;             // objects whose state before is in `kept`
    std::unordered_set<int> seen;              // structure elements walked
    std::unordered_set<int> dropped;           // structure elements taken out
    std::unordered_set<int> deletedAnnots;     // annotations of the deleted pages
    std::unordered_set<long long> parentKeys;  // the deleted pages' keys in the parent tree
    std::vector<pdf_obj*> beads;               // one thread's beads, in order
    std::unordered_set<pdf_obj*> beadsSeen;
    Layer::KidsWalk kids;
};

// `obj` printed as the file would hold it (references as references).
void printInto(fz_context* ctx, pdf_obj* obj, std::string* text)
{
    size_t length = 0;
    char* printed = pdf_sprint_obj(ctx, nullptr, 0, &length, pdf_resolve_indirect(ctx, obj), 1, 0);
    text->assign(printed, length);
    fz_free(ctx, printed);
}

// Notes the object `owner` as it is, before its first change. A direct owner (an inline object
// with no number) needs no note: its holder was noted.
void note(fz_context* ctx, RefWalk* w, pdf_obj* owner)
{
    if (!pdf_is_indirect(ctx, owner) || !w->noted.insert(pdf_to_num(ctx, owner)).second)
        return;
    w->kept->emplace_back();
    KeptObject& kept = w->kept->back();
    kept.num = pdf_to_num(ctx, owner);
    kept.gen = pdf_to_gen(ctx, owner);
    printInto(ctx, owner, &kept.before);
}

// Notes object `num` (a node of a tree whose walk hands out the dictionaries themselves).
void noteNumber(fz_context* ctx, RefWalk* w, int num)
{
    if (num <= 0 || num >= pdf_xref_len(ctx, w->doc))
        return;
    pdf_obj* ref = pdf_new_indirect(ctx, w->doc, num, 0);
    fz_try(ctx)
    {
        note(ctx, w, ref);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, ref);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// The object that holds `obj`: itself when it has a number, else `owner`.
pdf_obj* holder(fz_context* ctx, pdf_obj* obj, pdf_obj* owner)
{
    return pdf_is_indirect(ctx, obj) ? obj : owner;
}

bool isDeletedPage(fz_context* ctx, const RefWalk* w, pdf_obj* page)
{
    return pdf_is_indirect(ctx, page) && w->pages->pageOf.count(pdf_to_num(ctx, page)) > 0;
}

// --- Structure elements ---------------------------------------------------------------------

enum class KidFate { Kept, Gone };

bool pruneElement(fz_context* ctx, RefWalk* w, pdf_obj* elem, pdf_obj* owner, bool pageGone, int depth);

// What becomes of one entry of a structure element's /K: a marked-content number, a marked-content
// or object reference, or an element of its own.
KidFate kidFate(fz_context* ctx, RefWalk* w, pdf_obj* kid, pdf_obj* owner, bool pageGone, int depth)
{
    if (pdf_is_int(ctx, kid))
        return pageGone ? KidFate::Gone : KidFate::Kept;
    pdf_obj* dict = pdf_resolve_indirect(ctx, kid);
    if (!pdf_is_dict(ctx, dict))
        return KidFate::Kept;
    pdf_obj* type = pdf_dict_get(ctx, dict, PDF_NAME(Type));
    const bool mcr = pdf_is_name(ctx, type) && std::strcmp(pdf_to_name(ctx, type), "MCR") == 0;
    const bool objr = pdf_is_name(ctx, type) && std::strcmp(pdf_to_name(ctx, type), "OBJR") == 0;
    if (mcr || objr) {
        pdf_obj* pg = pdf_dict_gets(ctx, dict, "Pg");
        bool gone = pg ? isDeletedPage(ctx, w, pg) : pageGone;
        pdf_obj* target = pdf_dict_gets(ctx, dict, "Obj");
        if (objr && pdf_is_indirect(ctx, target) && w->deletedAnnots.count(pdf_to_num(ctx, target)))
            gone = true;
        return gone ? KidFate::Gone : KidFate::Kept;
    }
    return pruneElement(ctx, w, kid, owner, pageGone, depth + 1) ? KidFate::Gone : KidFate::Kept;
}

// Takes out of the element `elem` what marks content of the deleted pages; true when nothing of
// it is left, so that its parent takes it out in turn. An element reached twice is kept.
bool pruneElement(fz_context* ctx, RefWalk* w, pdf_obj* elem, pdf_obj* owner, bool pageGone, int depth)
{
    if (depth > kMaxStructDepth || !pdf_is_dict(ctx, pdf_resolve_indirect(ctx, elem)))
        return false;
    if (pdf_is_indirect(ctx, elem) && !w->seen.insert(pdf_to_num(ctx, elem)).second)
        return false;
    owner = holder(ctx, elem, owner);
    pdf_obj* pg = pdf_dict_gets(ctx, elem, "Pg");
    const bool ownPageGone = pg && isDeletedPage(ctx, w, pg);
    if (pg)
        pageGone = ownPageGone;
    pdf_obj* k = pdf_dict_get(ctx, elem, PDF_NAME(K));
    bool hadKids = false;
    int kept = 0;
    if (pdf_is_array(ctx, k)) {
        pdf_obj* arrayOwner = holder(ctx, k, owner);
        for (int i = pdf_array_len(ctx, k); i-- > 0;) {
            hadKids = true;
            if (kidFate(ctx, w, pdf_array_get(ctx, k, i), arrayOwner, pageGone, depth) == KidFate::Gone) {
                note(ctx, w, arrayOwner);
                pdf_array_delete(ctx, k, i);
            } else {
                ++kept;
            }
        }
    } else if (k) {
        hadKids = true;
        if (kidFate(ctx, w, k, owner, pageGone, depth) == KidFate::Gone) {
            note(ctx, w, owner);
            pdf_dict_del(ctx, elem, PDF_NAME(K));
        } else {
            ++kept;
        }
    }
    const bool drop = hadKids ? kept == 0 : ownPageGone;
    if (drop) {
        if (pdf_is_indirect(ctx, elem))
            w->dropped.insert(pdf_to_num(ctx, elem));
        return true;
    }
    if (ownPageGone) {
        // What is left of it is on other pages, each naming its own.
        note(ctx, w, owner);
        pdf_dict_dels(ctx, elem, "Pg");
    }
    return false;
}

// Takes the entries of `tree` (a number or name tree, `pairs` its /Nums or /Names) for which
// `gone(key, value)` holds out of its leaves.
template <class Gone>
void pruneTree(fz_context* ctx, RefWalk* w, pdf_obj* tree, pdf_obj* pairs, Gone gone)
{
    w->kids.seen.clear();
    Layer::walkKids(ctx, tree, &w->kids, [&](pdf_obj* node) {
        pdf_obj* list = pdf_dict_get(ctx, node, pairs);
        for (int i = (pdf_array_len(ctx, list) / 2) * 2 - 2; i >= 0; i -= 2) {
            if (!gone(pdf_array_get(ctx, list, i), pdf_array_get(ctx, list, i + 1)))
                continue;
            noteNumber(ctx, w, pdf_is_indirect(ctx, list) ? pdf_to_num(ctx, list) : pdf_obj_parent_num(ctx, list));
            pdf_array_delete(ctx, list, i + 1);
            pdf_array_delete(ctx, list, i);
        }
        return true;
    });
}

void pruneStructure(fz_context* ctx, RefWalk* w, pdf_obj* catalog)
{
    pdf_obj* root = pdf_dict_gets(ctx, catalog, "StructTreeRoot");
    if (!pdf_is_dict(ctx, root))
        return;
    pdf_obj* k = pdf_dict_get(ctx, root, PDF_NAME(K));
    pdf_obj* rootOwner = holder(ctx, root, catalog);
    if (pdf_is_array(ctx, k)) {
        pdf_obj* arrayOwner = holder(ctx, k, rootOwner);
        for (int i = pdf_array_len(ctx, k); i-- > 0;) {
            if (pruneElement(ctx, w, pdf_array_get(ctx, k, i), arrayOwner, false, 0)) {
                note(ctx, w, arrayOwner);
                pdf_array_delete(ctx, k, i);
            }
        }
    } else if (k && pruneElement(ctx, w, k, rootOwner, false, 0)) {
        note(ctx, w, rootOwner);
        pdf_dict_del(ctx, root, PDF_NAME(K));
    }
    // The parent tree lists, under each page's /StructParents, the elements of its content.
    pdf_obj* parents = pdf_dict_gets(ctx, root, "ParentTree");
    if (pdf_is_dict(ctx, pdf_resolve_indirect(ctx, parents)) && !w->parentKeys.empty()) {
        pruneTree(ctx, w, parents, PDF_NAME(Nums), [&](pdf_obj* key, pdf_obj*) {
            return pdf_is_int(ctx, key) && w->parentKeys.count(pdf_to_int64(ctx, key)) > 0;
        });
    }
    pdf_obj* ids = pdf_dict_gets(ctx, root, "IDTree");
    if (pdf_is_dict(ctx, pdf_resolve_indirect(ctx, ids)) && !w->dropped.empty()) {
        pruneTree(ctx, w, ids, PDF_NAME(Names), [&](pdf_obj*, pdf_obj* value) {
            return pdf_is_indirect(ctx, value) && w->dropped.count(pdf_to_num(ctx, value)) > 0;
        });
    }
}

// --- Article threads ------------------------------------------------------------------------

// Takes the beads on deleted pages out of each thread and links the others again; a thread left
// without beads leaves the catalog's /Threads.
void pruneThreads(fz_context* ctx, RefWalk* w, pdf_obj* catalog)
{
    pdf_obj* threads = pdf_dict_gets(ctx, catalog, "Threads");
    if (!pdf_is_array(ctx, threads))
        return;
    pdf_obj* threadsOwner = holder(ctx, threads, catalog);
    for (int t = pdf_array_len(ctx, threads); t-- > 0;) {
        pdf_obj* thread = pdf_array_get(ctx, threads, t);
        pdf_obj* first = pdf_dict_get(ctx, thread, PDF_NAME(F));
        w->beads.clear();
        bool anyGone = false;
        w->beadsSeen.clear();
        for (pdf_obj* bead = first; pdf_is_dict(ctx, pdf_resolve_indirect(ctx, bead)) && w->beads.size() < size_t(kMaxBeads);
             bead = pdf_dict_get(ctx, bead, PDF_NAME(N))) {
            if (!w->beadsSeen.insert(pdf_resolve_indirect(ctx, bead)).second)
                break;
            if (isDeletedPage(ctx, w, pdf_dict_get(ctx, bead, PDF_NAME(P))))
                anyGone = true;
            else
                w->beads.push_back(bead);
        }
        if (!anyGone)
            continue;
        if (w->beads.empty()) {
            note(ctx, w, threadsOwner);
            pdf_array_delete(ctx, threads, t);
            continue;
        }
        const size_t n = w->beads.size();
        for (size_t i = 0; i < n; ++i) {
            pdf_obj* bead = w->beads[i];
            pdf_obj* next = w->beads[(i + 1) % n];
            pdf_obj* prev = w->beads[(i + n - 1) % n];
            if (pdf_objcmp(ctx, pdf_dict_get(ctx, bead, PDF_NAME(N)), next) != 0) {
                note(ctx, w, bead);
                pdf_dict_put(ctx, bead, PDF_NAME(N), next);
            }
            if (pdf_objcmp(ctx, pdf_dict_get(ctx, bead, PDF_NAME(V)), prev) != 0) {
                note(ctx, w, bead);
                pdf_dict_put(ctx, bead, PDF_NAME(V), prev);
            }
        }
        if (pdf_objcmp(ctx, first, w->beads.front()) != 0) {
            note(ctx, w, holder(ctx, thread, threadsOwner));
            pdf_dict_put(ctx, thread, PDF_NAME(F), w->beads.front());
            // The first bead names its thread (/T).
            if (pdf_is_indirect(ctx, thread) && pdf_objcmp(ctx, pdf_dict_get(ctx, w->beads.front(), PDF_NAME(T)), thread) != 0) {
                note(ctx, w, w->beads.front());
                pdf_dict_put(ctx, w->beads.front(), PDF_NAME(T), thread);
            }
        }
    }
}

// --- Calculation order ----------------------------------------------------------------------

// Whether every widget of `field` (itself, or its kids) is on a deleted page; false for a field
// without widgets.
bool fieldGone(fz_context* ctx, const RefWalk* w, pdf_obj* field)
{
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, field, PDF_NAME(Subtype)), PDF_NAME(Widget)))
        return pdf_is_indirect(ctx, field) && w->deletedAnnots.count(pdf_to_num(ctx, field)) > 0;
    pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
    const int n = pdf_array_len(ctx, kids);
    if (n == 0 || n > kMaxFieldWidgets)
        return false;
    for (int i = 0; i < n; ++i) {
        pdf_obj* kid = pdf_array_get(ctx, kids, i);
        if (!pdf_is_indirect(ctx, kid) || !w->deletedAnnots.count(pdf_to_num(ctx, kid)))
            return false;
    }
    return true;
}

void pruneCalculationOrder(fz_context* ctx, RefWalk* w, pdf_obj* catalog)
{
    pdf_obj* form = pdf_dict_get(ctx, catalog, PDF_NAME(AcroForm));
    pdf_obj* order = pdf_dict_gets(ctx, form, "CO");
    if (!pdf_is_array(ctx, order))
        return;
    pdf_obj* owner = holder(ctx, order, holder(ctx, form, catalog));
    for (int i = pdf_array_len(ctx, order); i-- > 0;) {
        if (fieldGone(ctx, w, pdf_array_get(ctx, order, i))) {
            note(ctx, w, owner);
            pdf_array_delete(ctx, order, i);
        }
    }
}

// --- Actions --------------------------------------------------------------------------------

// Whether `action` goes to a deleted page, or to a named destination that went with one.
bool goesToDeleted(fz_context* ctx, const RefWalk* w, pdf_obj* action)
{
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
        return false;
    pdf_obj* dest = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, action, PDF_NAME(D)));
    if (pdf_is_array(ctx, dest))
        return isDeletedPage(ctx, w, pdf_array_get(ctx, dest, 0));
    if (!w->pages->names)
        return false;
    if (pdf_is_name(ctx, dest))
        return w->pages->names->count(pdf_to_name(ctx, dest)) > 0;
    if (pdf_is_string(ctx, dest))
        return w->pages->names->count(std::string(pdf_to_str_buf(ctx, dest), pdf_to_str_len(ctx, dest))) > 0;
    return false;
}

void pruneActionIn(fz_context* ctx, RefWalk* w, pdf_obj* container, pdf_obj* key, int index, pdf_obj* owner, int depth);

// Walks the actions chained after `action` (its /Next, one action or an array of them).
void pruneChain(fz_context* ctx, RefWalk* w, pdf_obj* action, pdf_obj* owner, int depth)
{
    owner = holder(ctx, action, owner);
    pdf_obj* next = pdf_dict_get(ctx, action, PDF_NAME(Next));
    if (pdf_is_array(ctx, next)) {
        pdf_obj* arrayOwner = holder(ctx, next, owner);
        for (int i = pdf_array_len(ctx, next); i-- > 0;)
            pruneActionIn(ctx, w, next, nullptr, i, arrayOwner, depth + 1);
        if (pdf_array_len(ctx, next) == 0) {
            note(ctx, w, owner);
            pdf_dict_del(ctx, action, PDF_NAME(Next));
        }
    } else if (next) {
        pruneActionIn(ctx, w, action, PDF_NAME(Next), -1, owner, depth + 1);
    }
}

// The action at `container`'s `key` (or at `index` of the array `container`): its chain walked,
// and itself taken out when it goes to a deleted page, the actions chained after it taking its
// place.
void pruneActionIn(fz_context* ctx, RefWalk* w, pdf_obj* container, pdf_obj* key, int index, pdf_obj* owner, int depth)
{
    pdf_obj* action = key ? pdf_dict_get(ctx, container, key) : pdf_array_get(ctx, container, index);
    if (depth > kMaxActionDepth || !pdf_is_dict(ctx, pdf_resolve_indirect(ctx, action)))
        return;
    if (pdf_is_indirect(ctx, action) && !w->seen.insert(pdf_to_num(ctx, action)).second)
        return;   // walked already, from elsewhere or round a loop
    pruneChain(ctx, w, action, owner, depth);
    if (!goesToDeleted(ctx, w, action))
        return;
    note(ctx, w, owner);
    pdf_obj* next = pdf_keep_obj(ctx, pdf_dict_get(ctx, action, PDF_NAME(Next)));
    fz_try(ctx)
    {
        if (!key) {
            pdf_array_delete(ctx, container, index);
            if (pdf_is_array(ctx, next)) {
                for (int i = pdf_array_len(ctx, next); i-- > 0;)
                    pdf_array_insert(ctx, container, pdf_array_get(ctx, next, i), index);
            } else if (next) {
                pdf_array_insert(ctx, container, next, index);
            }
        } else if (pdf_is_array(ctx, next) && pdf_array_len(ctx, next) > 1) {
            // The first action of the chain takes the place, with the rest chained after it.
            pdf_obj* head = pdf_dict_put_dict(ctx, container, key, 4);
            pdf_obj* first = pdf_resolve_indirect(ctx, pdf_array_get(ctx, next, 0));
            for (int i = 0, n = pdf_dict_len(ctx, first); i < n; ++i)
                pdf_dict_put(ctx, head, pdf_dict_get_key(ctx, first, i), pdf_dict_get_val(ctx, first, i));
            pdf_obj* rest = pdf_dict_put_array(ctx, head, PDF_NAME(Next), pdf_array_len(ctx, next));
            pdf_obj* own = pdf_dict_get(ctx, first, PDF_NAME(Next));
            if (pdf_is_array(ctx, own)) {
                for (int i = 0, n = pdf_array_len(ctx, own); i < n; ++i)
                    pdf_array_push(ctx, rest, pdf_array_get(ctx, own, i));
            } else if (own) {
                pdf_array_push(ctx, rest, own);
            }
            for (int i = 1, n = pdf_array_len(ctx, next); i < n; ++i)
                pdf_array_push(ctx, rest, pdf_array_get(ctx, next, i));
        } else if (pdf_is_array(ctx, next) && pdf_array_len(ctx, next) == 1) {
            pdf_dict_put(ctx, container, key, pdf_array_get(ctx, next, 0));
        } else if (next && !pdf_is_array(ctx, next)) {
            pdf_dict_put(ctx, container, key, next);
        } else {
            pdf_dict_del(ctx, container, key);
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, next);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// The actions of `dict` (an annotation, a field, a page or the catalog): its /A chain, and every
// additional action with its chain.
void pruneActionsOf(fz_context* ctx, RefWalk* w, pdf_obj* dict, pdf_obj* owner)
{
    owner = holder(ctx, dict, owner);
    pdf_obj* a = pdf_dict_get(ctx, dict, PDF_NAME(A));
    if (pdf_is_dict(ctx, pdf_resolve_indirect(ctx, a)))
        pruneChain(ctx, w, a, owner, 0);
    pdf_obj* aa = pdf_dict_get(ctx, dict, PDF_NAME(AA));
    if (!pdf_is_dict(ctx, pdf_resolve_indirect(ctx, aa)))
        return;
    pdf_obj* aaOwner = holder(ctx, aa, owner);
    for (int i = pdf_dict_len(ctx, aa); i-- > 0;)
        pruneActionIn(ctx, w, aa, pdf_dict_get_key(ctx, aa, i), -1, aaOwner, 0);
    if (pdf_dict_len(ctx, aa) == 0) {
        note(ctx, w, owner);
        pdf_dict_del(ctx, dict, PDF_NAME(AA));
    }
}

void pruneActions(fz_context* ctx, RefWalk* w, LDoc* document, pdf_obj* catalog)
{
    for (int index = 0, n = Layer::pageCount(ctx, document); index < n; ++index) {
        pdf_obj* page = Layer::pageObject(ctx, document, index);
        if (isDeletedPage(ctx, w, page))
            continue;
        pruneActionsOf(ctx, w, page, page);
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        for (int i = 0, m = pdf_array_len(ctx, annots); i < m; ++i) {
            pdf_obj* annot = pdf_array_get(ctx, annots, i);
            if (pdf_is_dict(ctx, pdf_resolve_indirect(ctx, annot)))
                pruneActionsOf(ctx, w, annot, holder(ctx, annots, page));
        }
    }
    // The fields above the widgets hold actions of their own.
    pdf_obj* fields = pdf_dict_getp(ctx, catalog, "AcroForm/Fields");
    for (int i = 0, n = pdf_array_len(ctx, fields); i < n; ++i) {
        w->kids.seen.clear();
        Layer::walkKids(ctx, pdf_array_get(ctx, fields, i), &w->kids, [&](pdf_obj* node) {
            if (!pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Subtype)), PDF_NAME(Widget)))
                pruneActionsOf(ctx, w, node, nullptr);
            return true;
        });
    }
    pdf_obj* open = pdf_dict_gets(ctx, catalog, "OpenAction");
    if (pdf_is_dict(ctx, pdf_resolve_indirect(ctx, open)))
        pruneChain(ctx, w, open, holder(ctx, catalog, nullptr), 0);
    pruneActionsOf(ctx, w, catalog, catalog);
}

void walk(fz_context* ctx, LDoc* document, RefWalk* w)
{
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, document->doc), PDF_NAME(Root));
    for (const auto& entry : w->pages->pageOf) {
        pdf_obj* page = Layer::pageObject(ctx, document, entry.second);
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
            pdf_obj* annot = pdf_array_get(ctx, annots, i);
            if (pdf_is_indirect(ctx, annot))
                w->deletedAnnots.insert(pdf_to_num(ctx, annot));
            pdf_obj* key = pdf_dict_get(ctx, annot, PDF_NAME(StructParent));
            if (pdf_is_int(ctx, key))
                w->parentKeys.insert(pdf_to_int64(ctx, key));
        }
        pdf_obj* key = pdf_dict_get(ctx, page, PDF_NAME(StructParents));
        if (pdf_is_int(ctx, key))
            w->parentKeys.insert(pdf_to_int64(ctx, key));
    }
    pruneStructure(ctx, w, catalog);
    pruneThreads(ctx, w, catalog);
    pruneCalculationOrder(ctx, w, catalog);
    w->seen.clear();
    pruneActions(ctx, w, document, catalog);
}

// Notes how the walk left each object it changed.
void noteAfter(fz_context* ctx, pdf_document* doc, std::vector<KeptObject>* kept)
{
    for (KeptObject& object : *kept) {
        if (!object.after.empty())
            continue;
        pdf_obj* ref = nullptr;
        fz_var(ref);
        fz_try(ctx)
        {
            ref = pdf_new_indirect(ctx, doc, object.num, object.gen);
            printInto(ctx, ref, &object.after);
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx)
        {
        }
    }
}

// Whether every reference inside `obj` (not through references) names an object the document
// holds: an object a save dropped since is not to be named again.
bool referencesHeld(fz_context* ctx, pdf_document* doc, pdf_obj* obj, int depth)
{
    if (pdf_is_indirect(ctx, obj)) {
        const int num = pdf_to_num(ctx, obj);
        return num > 0 && num < pdf_xref_len(ctx, doc) && !pdf_is_null(ctx, pdf_resolve_indirect(ctx, obj));
    }
    if (depth > kMaxStructDepth)
        return false;
    if (pdf_is_array(ctx, obj)) {
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i) {
            if (!referencesHeld(ctx, doc, pdf_array_get(ctx, obj, i), depth + 1))
                return false;
        }
    } else if (pdf_is_dict(ctx, obj)) {
        for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i) {
            if (!referencesHeld(ctx, doc, pdf_dict_get_val(ctx, obj, i), depth + 1))
                return false;
        }
    }
    return true;
}

bool sameValue(fz_context* ctx, pdf_obj* a, pdf_obj* b)
{
    if (!a || !b)
        return !a && !b;
    return pdf_objcmp(ctx, a, b) == 0;
}

// Puts one object back as it was before the walk. Where it has changed since, only the entries
// that are still as the walk left them go back; an array changed since stays as it is.
void restoreKept(fz_context* ctx, pdf_document* doc, const KeptObject& kept)
{
    if (kept.num <= 0 || kept.num >= pdf_xref_len(ctx, doc))
        return;
    pdf_obj* target = nullptr;
    pdf_obj* before = nullptr;
    pdf_obj* after = nullptr;
    fz_var(target);
    fz_var(before);
    fz_var(after);
    fz_try(ctx)
    {
        target = pdf_new_indirect(ctx, doc, kept.num, kept.gen);
        pdf_obj* now = pdf_resolve_indirect(ctx, target);
        before = Layer::parseValue(ctx, doc, kept.before);
        after = Layer::parseValue(ctx, doc, kept.after);
        if (pdf_is_array(ctx, now) && pdf_is_array(ctx, before)) {
            if (sameValue(ctx, now, after) && referencesHeld(ctx, doc, before, 0)) {
                while (pdf_array_len(ctx, now) > 0)
                    pdf_array_delete(ctx, now, pdf_array_len(ctx, now) - 1);
                for (int i = 0, n = pdf_array_len(ctx, before); i < n; ++i)
                    pdf_array_push(ctx, now, pdf_array_get(ctx, before, i));
            }
        } else if (pdf_is_dict(ctx, now) && pdf_is_dict(ctx, before) && pdf_is_dict(ctx, after)) {
            // Entries the walk took out, then those it changed.
            for (int i = 0, n = pdf_dict_len(ctx, before); i < n; ++i) {
                pdf_obj* key = pdf_dict_get_key(ctx, before, i);
                pdf_obj* was = pdf_dict_get_val(ctx, before, i);
                pdf_obj* left = pdf_dict_get(ctx, after, key);
                if (!sameValue(ctx, was, left) && sameValue(ctx, pdf_dict_get(ctx, now, key), left)
                    && referencesHeld(ctx, doc, was, 0))
                    pdf_dict_put(ctx, now, key, was);
            }
            for (int i = 0, n = pdf_dict_len(ctx, after); i < n; ++i) {
                pdf_obj* key = pdf_dict_get_key(ctx, after, i);
                if (!pdf_dict_get(ctx, before, key) && sameValue(ctx, pdf_dict_get(ctx, now, key), pdf_dict_get_val(ctx, after, i)))
                    pdf_dict_del(ctx, now, key);
            }
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, after);
        pdf_drop_obj(ctx, before);
        pdf_drop_obj(ctx, target);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace

namespace Layer {

void detachPageReferences(fz_context* ctx, LDoc* document, const PageReferences& pages, std::vector<KeptObject>* kept)
{
    if (pages.pageOf.empty())
        return;
    auto* w = new RefWalk;
    w->doc = document->doc;
    w->pages = &pages;
    w->kept = kept;
    fz_try(ctx)
    {
        walk(ctx, document, w);
    }
    fz_always(ctx)
    {
        delete w;
        // Also after a failure: what was changed so far goes back with the pages.
        noteAfter(ctx, document->doc, kept);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

void restorePageReferences(fz_context* ctx, pdf_document* doc, const std::vector<KeptObject>& kept)
{
    for (const KeptObject& object : kept) {
        fz_try(ctx)
        {
            restoreKept(ctx, doc, object);
        }
        fz_catch(ctx)
        {
            // That object stays as it is; the others still go back.
        }
    }
}

} // namespace Layer
