// Copying pages from one document into another: with their annotations and form fields, or
// several to a sheet (n-up).

#include "Layer_p.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kMaxFieldDepth = 32;

// Marks an object whose copy is null. (PDF_NULL itself is a null pointer, which the maps below
// use for "not copied yet".) Never handed to MuPDF.
char g_nullTag;
pdf_obj* const kNull = reinterpret_cast<pdf_obj*>(&g_nullTag);

// A copy of objects from `src` into `dst`, keyed by source object number, so that an object
// reached twice is copied once and cycles end.
//
// - `fixed` holds the source's pages and Pages nodes: kNull, except for the pages being copied,
//   which map to their copies (a page copied twice: to its first). References to other pages (an
//   annotation's /P, a link's destination) thus become null instead of dragging the whole
//   document along.
// - `shared` holds what the page dictionaries refer to (resources, contents), copied once per
//   call even when several pages use it.
// - `local` holds what one page's /Annots refers to. It is emptied after each page, so a page
//   copied twice gets annotations and widgets of its own.
//
// The copy never recurses: a container's copy is made and attached at once, and the copying of its
// entries waits in `work` until drain() takes it, so no depth of the source's structure (a chain of
// references hundreds of thousands long) reaches the thread's stack.
//
// MuPDF errors unwind through these functions, so they hold no C++ objects with destructors: the
// vectors are sized before the copy starts and then only assigned to, and the work list is
// MuPDF-allocated. Every object made is first attached to its parent (or the destination's xref)
// and then filled, so an error leaks nothing.
struct Pending {
    pdf_obj* target = nullptr;       // the empty copy (kept)
    pdf_obj* source = nullptr;       // what to fill it from (kept)
    bool skipKids = false;
};

struct Graft {
    LDoc* from = nullptr;            // the source's handle, for its page list
    pdf_document* src = nullptr;
    pdf_document* dst = nullptr;
    std::vector<pdf_obj*> fixed;
    std::vector<pdf_obj*> shared;
    std::vector<pdf_obj*> local;
    std::vector<int> localUsed;      // numbers set in `local`
    std::vector<int> fields;         // numbers of fields copied in `local` whose /Kids wait
    fz_buffer* raw = nullptr;        // a stream's bytes between reading and writing
    bool inLocal = false;
    // A copied field whose name a field of the destination has already gets a name of its own
    // (pages of another file), instead of merging into it (pages of the same document coming back).
    bool renameFields = false;
    Pending* work = nullptr;         // containers still to fill, the last first
    size_t workLen = 0;
    size_t workCap = 0;
    Pending current;                 // the container being filled
};

void prepare(fz_context* ctx, Graft* g, LDoc* from, pdf_document* dst)
{
    pdf_document* const src = from->doc;
    g->from = from;
    g->src = src;
    g->dst = dst;
    const size_t n = static_cast<size_t>(std::max(pdf_xref_len(ctx, src), 1));
    g->fixed.assign(n, nullptr);
    g->shared.assign(n, nullptr);
    g->local.assign(n, nullptr);
    g->localUsed.reserve(n);
    g->fields.reserve(n);
}

// Drops the references the maps hold. Safe after a failed copy.
void release(fz_context* ctx, Graft* g)
{
    for (auto* map : {&g->fixed, &g->shared, &g->local}) {
        for (pdf_obj*& obj : *map) {
            if (obj != kNull)
                pdf_drop_obj(ctx, obj);
            obj = nullptr;
        }
    }
    fz_drop_buffer(ctx, g->raw);
    g->raw = nullptr;
    for (size_t i = 0; i < g->workLen; ++i) {
        pdf_drop_obj(ctx, g->work[i].target);
        pdf_drop_obj(ctx, g->work[i].source);
    }
    pdf_drop_obj(ctx, g->current.target);
    pdf_drop_obj(ctx, g->current.source);
    g->current = Pending{};
    fz_free(ctx, g->work);
    g->work = nullptr;
    g->workLen = 0;
    g->workCap = 0;
}

bool inRange(const Graft* g, int num)
{
    return num > 0 && static_cast<size_t>(num) < g->fixed.size();
}

// Marks every page and Pages node of the source as not to be copied. May throw.
void fixPages(fz_context* ctx, Graft* g)
{
    const int count = pdf_count_pages(ctx, g->src);
    for (int i = 0; i < count; ++i) {
        pdf_obj* node = Layer::pageObject(ctx, g->from, i);
        for (int depth = 0; node && depth < kMaxFieldDepth; ++depth) {
            const int num = pdf_to_num(ctx, node);
            if (!inRange(g, num) || g->fixed[static_cast<size_t>(num)])
                break;
            g->fixed[static_cast<size_t>(num)] = kNull;
            node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        }
    }
}

// The copy of source object `num`: nullptr when it was not copied yet, kNull when its copy is null.
pdf_obj* lookup(const Graft* g, int num)
{
    if (!inRange(g, num))
        return kNull;
    const auto i = static_cast<size_t>(num);
    if (g->fixed[i])
        return g->fixed[i];
    if (g->inLocal && g->local[i])
        return g->local[i];
    return g->shared[i];
}

void remember(Graft* g, int num, pdf_obj* ref)
{
    const auto i = static_cast<size_t>(num);
    if (g->inLocal) {
        g->local[i] = ref;
        g->localUsed.push_back(num);
    } else {
        g->shared[i] = ref;
    }
}

bool isContainer(fz_context* ctx, pdf_obj* obj)
{
    return !pdf_is_indirect(ctx, obj) && (pdf_is_dict(ctx, obj) || pdf_is_array(ctx, obj));
}

pdf_obj* start(fz_context* ctx, Graft* g, pdf_obj* value);

// Queues the filling of the empty container `target` from `source`.
void later(fz_context* ctx, Graft* g, pdf_obj* target, pdf_obj* source, bool skipKids)
{
    if (g->workLen == g->workCap) {
        const size_t cap = std::max<size_t>(64, g->workCap * 2);
        g->work = fz_realloc_array(ctx, g->work, cap, Pending);
        g->workCap = cap;
    }
    g->work[g->workLen++] = Pending{pdf_keep_obj(ctx, target), pdf_keep_obj(ctx, source), skipKids};
}

void putCopy(fz_context* ctx, Graft* g, pdf_obj* dict, pdf_obj* key, pdf_obj* value)
{
    pdf_obj* copy = start(ctx, g, value);
    pdf_dict_put_drop(ctx, dict, key, copy);
    if (isContainer(ctx, value))
        later(ctx, g, copy, value, false);
}

void pushCopy(fz_context* ctx, Graft* g, pdf_obj* array, pdf_obj* value)
{
    pdf_obj* copy = start(ctx, g, value);
    pdf_array_push_drop(ctx, array, copy);
    if (isContainer(ctx, value))
        later(ctx, g, copy, value, false);
}

// Copies the entries of `source` into the empty container `target`; containers among them are
// queued in turn.
void fill(fz_context* ctx, Graft* g, pdf_obj* target, pdf_obj* source, bool skipKids)
{
    if (pdf_is_array(ctx, source)) {
        const int n = pdf_array_len(ctx, source);
        for (int i = 0; i < n; ++i)
            pushCopy(ctx, g, target, pdf_array_get(ctx, source, i));
        return;
    }
    const int n = pdf_dict_len(ctx, source);
    for (int i = 0; i < n; ++i) {
        pdf_obj* key = pdf_dict_get_key(ctx, source, i);
        if (skipKids && pdf_name_eq(ctx, key, PDF_NAME(Kids)))
            continue;
        putCopy(ctx, g, target, key, pdf_dict_get_val(ctx, source, i));
    }
}

// Fills every queued container, and those their entries queue, until none waits.
void drain(fz_context* ctx, Graft* g)
{
    while (g->workLen > 0) {
        g->current = g->work[--g->workLen];
        fill(ctx, g, g->current.target, g->current.source, g->current.skipKids);
        pdf_drop_obj(ctx, g->current.target);
        pdf_drop_obj(ctx, g->current.source);
        g->current = Pending{};
    }
}

// putCopy of a whole value: returns once everything it reaches is copied.
void copyInto(fz_context* ctx, Graft* g, pdf_obj* dict, pdf_obj* key, pdf_obj* value)
{
    putCopy(ctx, g, dict, key, value);
    drain(ctx, g);
}

// Makes the copy of the indirect object `ref` (number `num`) and returns a new reference to it.
pdf_obj* copyIndirect(fz_context* ctx, Graft* g, int num, pdf_obj* ref)
{
    pdf_obj* value = pdf_resolve_indirect(ctx, ref);
    if (!value || pdf_is_null(ctx, value)) {
        remember(g, num, kNull);
        return PDF_NULL;
    }
    const int newNum = pdf_create_object(ctx, g->dst);
    pdf_obj* newRef = pdf_new_indirect(ctx, g->dst, newNum, 0);
    remember(g, num, newRef);
    if (!isContainer(ctx, value)) {
        pdf_update_object(ctx, g->dst, newNum, value);  // numbers, strings and names need no copy
        return pdf_keep_obj(ctx, newRef);
    }
    const bool dict = pdf_is_dict(ctx, value);
    pdf_obj* copy = dict ? pdf_new_dict(ctx, g->dst, pdf_dict_len(ctx, value))
                         : pdf_new_array(ctx, g->dst, pdf_array_len(ctx, value));
    pdf_update_object(ctx, g->dst, newNum, copy);
    pdf_drop_obj(ctx, copy);  // the destination's xref holds it now
    copy = pdf_resolve_indirect(ctx, newRef);
    // A field reached from a widget waits for its /Kids: only the kids that come along with the
    // copied pages may be listed, and they are known once the page is done.
    const bool deferKids = dict && g->inLocal && pdf_dict_get(ctx, value, PDF_NAME(Kids))
                           && (pdf_dict_get(ctx, value, PDF_NAME(T)) || pdf_dict_get(ctx, value, PDF_NAME(FT)));
    if (deferKids)
        g->fields.push_back(num);
    if (pdf_is_stream(ctx, ref)) {
        const int n = pdf_dict_len(ctx, value);
        for (int i = 0; i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx, value, i);
            if (!pdf_name_eq(ctx, key, PDF_NAME(Length)))
                putCopy(ctx, g, copy, key, pdf_dict_get_val(ctx, value, i));
        }
        // Decrypted but still encoded: the filters in the copied dictionary still apply.
        g->raw = pdf_load_raw_stream(ctx, ref);
        pdf_update_stream(ctx, g->dst, newRef, g->raw, 1);
        fz_drop_buffer(ctx, g->raw);
        g->raw = nullptr;
    } else {
        later(ctx, g, copy, value, deferKids);
    }
    return pdf_keep_obj(ctx, newRef);
}

// The start of a copy of `value`: the copied reference for an indirect object (its filling
// queued), an empty container of the same kind for a direct dictionary or array (filled by the
// caller once attached), or the value itself for anything else. Returns a new reference.
pdf_obj* start(fz_context* ctx, Graft* g, pdf_obj* value)
{
    if (pdf_is_indirect(ctx, value)) {
        const int num = pdf_to_num(ctx, value);
        if (pdf_obj* done = lookup(g, num))
            return done == kNull ? PDF_NULL : pdf_keep_obj(ctx, done);
        return copyIndirect(ctx, g, num, value);
    }
    if (pdf_is_dict(ctx, value))
        return pdf_new_dict(ctx, g->dst, pdf_dict_len(ctx, value));
    if (pdf_is_array(ctx, value))
        return pdf_new_array(ctx, g->dst, pdf_array_len(ctx, value));
    return pdf_keep_obj(ctx, value);
}

// Gives the fields copied with the last page the /Kids that came along, in their old order.
void settleFields(fz_context* ctx, Graft* g)
{
    for (int num : g->fields) {
        pdf_obj* source = pdf_load_object(ctx, g->src, num);
        pdf_obj* kids = pdf_dict_get(ctx, source, PDF_NAME(Kids));
        pdf_obj* copy = pdf_resolve_indirect(ctx, lookup(g, num));
        pdf_obj* newKids = pdf_dict_put_array(ctx, copy, PDF_NAME(Kids), pdf_array_len(ctx, kids));
        for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i) {
            pdf_obj* kid = lookup(g, pdf_to_num(ctx, pdf_array_get(ctx, kids, i)));
            if (kid && kid != kNull)
                pdf_array_push(ctx, newKids, kid);
        }
        pdf_drop_obj(ctx, source);
    }
    g->fields.clear();
}

void forgetLocal(fz_context* ctx, Graft* g)
{
    for (int num : g->localUsed) {
        if (g->local[static_cast<size_t>(num)] != kNull)
            pdf_drop_obj(ctx, g->local[static_cast<size_t>(num)]);
        g->local[static_cast<size_t>(num)] = nullptr;
    }
    g->localUsed.clear();
}

pdf_obj* acroFormOf(fz_context* ctx, pdf_document* doc)
{
    return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
}

// Makes sure the destination has an /AcroForm with /Fields, and gives it the source form's
// default appearance and the resource fonts it lacks, which the copied widgets may use.
pdf_obj* prepareAcroForm(fz_context* ctx, Graft* g)
{
    // The form's resources belong to no page: copy them once for the whole call.
    const bool inLocal = g->inLocal;
    g->inLocal = false;
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, g->dst), PDF_NAME(Root));
    pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
    if (!pdf_is_dict(ctx, form)) {
        form = pdf_add_new_dict(ctx, g->dst, 4);
        pdf_dict_put_drop(ctx, root, PDF_NAME(AcroForm), form);
        form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
    }
    if (!pdf_is_array(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields))))
        pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 4);
    pdf_obj* srcForm = acroFormOf(ctx, g->src);
    if (!pdf_is_dict(ctx, srcForm)) {
        g->inLocal = inLocal;
        return form;
    }
    pdf_obj* da = pdf_dict_get(ctx, srcForm, PDF_NAME(DA));
    if (da && !pdf_dict_get(ctx, form, PDF_NAME(DA)))
        copyInto(ctx, g, form, PDF_NAME(DA), da);
    // Widgets the source leaves to readers to draw from their values are drawn so in the copy.
    if (pdf_to_bool(ctx, pdf_dict_gets(ctx, srcForm, "NeedAppearances")))
        pdf_dict_puts(ctx, form, "NeedAppearances", PDF_TRUE);
    pdf_obj* srcFonts = pdf_dict_getp(ctx, srcForm, "DR/Font");
    if (pdf_dict_len(ctx, srcFonts) > 0) {
        pdf_obj* dr = pdf_dict_get(ctx, form, PDF_NAME(DR));
        if (!pdf_is_dict(ctx, dr))
            dr = pdf_dict_put_dict(ctx, form, PDF_NAME(DR), 1);
        pdf_obj* fonts = pdf_dict_get(ctx, dr, PDF_NAME(Font));
        if (!pdf_is_dict(ctx, fonts))
            fonts = pdf_dict_put_dict(ctx, dr, PDF_NAME(Font), pdf_dict_len(ctx, srcFonts));
        for (int i = 0, n = pdf_dict_len(ctx, srcFonts); i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx, srcFonts, i);
            if (!pdf_dict_get(ctx, fonts, key))
                copyInto(ctx, g, fonts, key, pdf_dict_get_val(ctx, srcFonts, i));
        }
    }
    g->inLocal = inLocal;
    return form;
}

// The entry of `list` other than `field` that is the same field by name: the same /T and
// field type, both with /Kids. Null when there is none.
pdf_obj* sameField(fz_context* ctx, pdf_obj* list, pdf_obj* field)
{
    pdf_obj* name = pdf_dict_get(ctx, field, PDF_NAME(T));
    if (!name || !pdf_is_array(ctx, pdf_dict_get(ctx, field, PDF_NAME(Kids))))
        return nullptr;
    pdf_obj* type = pdf_dict_get_inheritable(ctx, field, PDF_NAME(FT));
    for (int i = 0, n = pdf_array_len(ctx, list); i < n; ++i) {
        pdf_obj* other = pdf_array_get(ctx, list, i);
        if (!pdf_is_indirect(ctx, other) || pdf_resolve_indirect(ctx, other) == pdf_resolve_indirect(ctx, field)
            || !pdf_is_array(ctx, pdf_dict_get(ctx, other, PDF_NAME(Kids)))
            || pdf_objcmp_resolve(ctx, pdf_dict_get(ctx, other, PDF_NAME(T)), name) != 0)
            continue;
        pdf_obj* otherType = pdf_dict_get_inheritable(ctx, other, PDF_NAME(FT));
        if (otherType == type || (otherType && type && pdf_objcmp_resolve(ctx, otherType, type) == 0))
            return other;
    }
    return nullptr;
}

// Gives the kids of the copied field `from` to the field of the same name `into`, the kids of
// the same name in turn merged below it. A page deleted and brought back thus rejoins the field
// that kept its widgets on other pages, instead of standing beside it under the same name.
void mergeField(fz_context* ctx, pdf_obj* into, pdf_obj* from, int depth)
{
    pdf_obj* kids = pdf_dict_get(ctx, into, PDF_NAME(Kids));
    pdf_obj* moving = pdf_dict_get(ctx, from, PDF_NAME(Kids));
    for (int i = 0, n = pdf_array_len(ctx, moving); i < n; ++i) {
        pdf_obj* kid = pdf_array_get(ctx, moving, i);
        pdf_obj* same = depth < kMaxFieldDepth ? sameField(ctx, kids, kid) : nullptr;
        if (same) {
            mergeField(ctx, same, kid, depth + 1);
        } else {
            pdf_dict_put(ctx, kid, PDF_NAME(Parent), into);
            pdf_array_push(ctx, kids, kid);
        }
    }
    pdf_dict_put_array(ctx, from, PDF_NAME(Kids), 0);
}

// Whether a top-level field of `list` other than `field` has the name `name`.
bool nameTaken(fz_context* ctx, pdf_obj* list, pdf_obj* field, pdf_obj* name)
{
    for (int i = 0, n = pdf_array_len(ctx, list); i < n; ++i) {
        pdf_obj* other = pdf_array_get(ctx, list, i);
        if (pdf_resolve_indirect(ctx, other) != pdf_resolve_indirect(ctx, field)
            && pdf_objcmp_resolve(ctx, pdf_dict_get(ctx, other, PDF_NAME(T)), name) == 0)
            return true;
    }
    return false;
}

// Gives the copied top-level field `field` a name no other top-level field of `list` has: its own
// followed by "+1", "+2" and so on, as qpdf names the fields of copied forms. Its value and its
// widgets' pictures stay its own. May throw.
void giveOwnName(fz_context* ctx, pdf_obj* list, pdf_obj* field)
{
    pdf_obj* name = pdf_dict_get(ctx, field, PDF_NAME(T));
    if (!pdf_is_string(ctx, name) || !nameTaken(ctx, list, field, name))
        return;
    const std::string base = pdf_to_text_string(ctx, name);
    for (int k = 1; k < 100000; ++k) {
        pdf_obj* other = pdf_new_text_string(ctx, (base + '+' + std::to_string(k)).c_str());
        fz_try(ctx)
        {
            if (!nameTaken(ctx, list, field, other))
                pdf_dict_put(ctx, field, PDF_NAME(T), other);
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, other);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
        if (pdf_dict_get(ctx, field, PDF_NAME(T)) != name)
            return;
    }
}

// Lists the top-level fields of the copied page's widgets in the destination's /AcroForm: under a
// name of their own where a listed field has theirs (renameFields), else merged into a field of
// the same name that is listed already.
void joinFields(fz_context* ctx, Graft* g, pdf_obj* annots, pdf_obj** form)
{
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
        pdf_obj* top = pdf_array_get(ctx, annots, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, top, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            continue;
        for (int depth = 0; depth < kMaxFieldDepth && pdf_is_dict(ctx, pdf_dict_get(ctx, top, PDF_NAME(Parent)));
             ++depth)
            top = pdf_dict_get(ctx, top, PDF_NAME(Parent));
        if (!pdf_is_indirect(ctx, top))
            continue;
        if (!*form)
            *form = prepareAcroForm(ctx, g);
        pdf_obj* fields = pdf_dict_get(ctx, *form, PDF_NAME(Fields));
        if (pdf_array_find(ctx, fields, top) >= 0)
            continue;
        if (g->renameFields) {
            giveOwnName(ctx, fields, top);
            pdf_array_push(ctx, fields, top);
        } else if (pdf_obj* same = sameField(ctx, fields, top))
            mergeField(ctx, same, top, 0);
        else
            pdf_array_push(ctx, fields, top);
    }
}

// Whether the annotation is a link whose destination is a page that was not copied (its copy is
// null): a named destination, or one in another file, is no such link.
bool linkToNoPage(fz_context* ctx, pdf_obj* annot)
{
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
        return false;
    pdf_obj* dest = pdf_dict_get(ctx, annot, PDF_NAME(Dest));
    if (!dest) {
        pdf_obj* action = pdf_dict_get(ctx, annot, PDF_NAME(A));
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
            return false;
        dest = pdf_dict_get(ctx, action, PDF_NAME(D));
    }
    return pdf_is_array(ctx, dest) && pdf_array_len(ctx, dest) > 0 && pdf_is_null(ctx, pdf_array_get(ctx, dest, 0));
}

// Copies source page `index` into object `reserved` (a new object when 0) and inserts the copy
// into the destination's tree at `at`. May throw.
void copyPage(fz_context* ctx, Graft* g, int index, int at, pdf_obj** form, int reserved)
{
    static pdf_obj* const inheritable[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),
                                           PDF_NAME(Rotate)};
    pdf_obj* page = Layer::pageObject(ctx, g->from, index);
    if (!page)
        fz_throw(ctx, FZ_ERROR_GENERIC, "no page %d to copy", index);
    const int num = pdf_to_num(ctx, page);
    const int newNum = reserved > 0 ? reserved : pdf_create_object(ctx, g->dst);
    pdf_obj* copy = pdf_new_dict(ctx, g->dst, pdf_dict_len(ctx, page) + 4);
    pdf_update_object(ctx, g->dst, newNum, copy);
    pdf_drop_obj(ctx, copy);
    copy = pdf_load_object(ctx, g->dst, newNum);
    pdf_drop_obj(ctx, copy);  // the xref keeps it; `copy` is borrowed from here on
    // A second copy of a page maps the page to itself while it is made (its annotations' /P).
    pdf_obj* firstCopy = nullptr;
    if (reserved == 0 && inRange(g, num)) {
        firstCopy = g->fixed[static_cast<size_t>(num)];
        g->fixed[static_cast<size_t>(num)] = pdf_new_indirect(ctx, g->dst, newNum, 0);
    }

    for (int i = 0, n = pdf_dict_len(ctx, page); i < n; ++i) {
        pdf_obj* key = pdf_dict_get_key(ctx, page, i);
        if (!pdf_name_eq(ctx, key, PDF_NAME(Parent)) && !pdf_name_eq(ctx, key, PDF_NAME(Annots)))
            putCopy(ctx, g, copy, key, pdf_dict_get_val(ctx, page, i));
    }
    for (pdf_obj* key : inheritable) {
        if (!pdf_dict_get(ctx, page, key)) {
            if (pdf_obj* inherited = pdf_dict_get_inheritable(ctx, page, key))
                putCopy(ctx, g, copy, key, inherited);
        }
    }
    drain(ctx, g);
    if (pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots))) {
        g->inLocal = true;
        copyInto(ctx, g, copy, PDF_NAME(Annots), annots);
        settleFields(ctx, g);
        joinFields(ctx, g, pdf_dict_get(ctx, copy, PDF_NAME(Annots)), form);
        g->inLocal = false;
        forgetLocal(ctx, g);
    }
    pdf_obj* ref = pdf_new_indirect(ctx, g->dst, newNum, 0);
    fz_try(ctx)
    {
        pdf_insert_page(ctx, g->dst, at, ref);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, ref);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    if (reserved == 0 && inRange(g, num)) {
        pdf_drop_obj(ctx, g->fixed[static_cast<size_t>(num)]);
        g->fixed[static_cast<size_t>(num)] = firstCopy ? firstCopy : kNull;
    }
}

// Imports the (validated) source pages into `dest` from `at` on.
bool importPages(fz_context* ctx, LDoc* dest, LDoc* src, const std::vector<int>& pages, int at,
                 bool renameFields = false)
{
    if (dest == src)
        return false;  // the copy's own maps assume two documents
    Graft g;
    prepare(ctx, &g, src, dest->doc);
    g.renameFields = renameFields;
    bool ok = false;
    pdf_obj* form = nullptr;
    int first = 0;
    // Made before the try: a jump out of it runs no destructor.
    std::vector<int> reserved(pages.size(), 0);
    fz_var(ok);
    fz_var(form);
    fz_var(first);
    fz_try(ctx)
    {
        fixPages(ctx, &g);
        first = std::clamp(at, 0, pdf_count_pages(ctx, dest->doc));
        // Each page copied gets its object first, so that links between the copied pages, and
        // annotations that name another of them, keep their page.
        for (size_t i = 0; i < pages.size(); ++i) {
            const int num = pdf_to_num(ctx, Layer::pageObject(ctx, src, pages[i]));
            if (!inRange(&g, num) || g.fixed[static_cast<size_t>(num)] != kNull)
                continue;
            reserved[i] = pdf_create_object(ctx, dest->doc);
            g.fixed[static_cast<size_t>(num)] = pdf_new_indirect(ctx, dest->doc, reserved[i], 0);
        }
        for (size_t i = 0; i < pages.size(); ++i)
            copyPage(ctx, &g, pages[i], first + static_cast<int>(i), &form, reserved[i]);
        ok = true;
    }
    fz_always(ctx)
    {
        g.inLocal = false;
        release(ctx, &g);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    return Layer::pagesChanged(ctx, dest) && ok;
}

int pageCount(LDoc* doc)
{
    return Layer::guarded(-1, [&](fz_context* ctx) { return pdf_count_pages(ctx, doc->doc); });
}

std::vector<int> allPages(int count)
{
    std::vector<int> pages(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        pages[static_cast<size_t>(i)] = i;
    return pages;
}

void skipSpaces(const char*& p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
}

bool readNumber(const char*& p, long* value)
{
    skipSpaces(p);
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > 1000000000)
            return false;
    }
    skipSpaces(p);
    *value = v;
    return true;
}

// "1,3,5-7" -> 0, 2, 4, 5, 6. False for anything malformed, a page 0 or beyond `count`, or a
// range running backwards.
bool parseRange(const char* text, int count, std::vector<int>* pages)
{
    const char* p = text;
    for (;;) {
        long first = 0;
        if (!readNumber(p, &first))
            return false;
        long last = first;
        if (*p == '-') {
            ++p;
            if (!readNumber(p, &last))
                return false;
        }
        if (first < 1 || last < first || last > count)
            return false;
        for (long page = first; page <= last; ++page)
            pages->push_back(static_cast<int>(page - 1));
        if (*p == '\0')
            return true;
        if (*p++ != ',')
            return false;
    }
}

// The page's content streams run together, as one buffer.
fz_buffer* pageContents(fz_context* ctx, pdf_obj* page)
{
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    fz_buffer* out = fz_new_buffer(ctx, 1024);
    fz_buffer* part = nullptr;
    fz_var(part);
    fz_try(ctx)
    {
        if (pdf_is_array(ctx, contents)) {
            for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i) {
                part = pdf_load_stream(ctx, pdf_array_get(ctx, contents, i));
                fz_append_buffer(ctx, out, part);
                fz_append_byte(ctx, out, '\n');
                fz_drop_buffer(ctx, part);
                part = nullptr;
            }
        } else if (pdf_is_stream(ctx, contents)) {
            part = pdf_load_stream(ctx, contents);
            fz_append_buffer(ctx, out, part);
        }
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, part);
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, out);
        fz_rethrow(ctx);
    }
    return out;
}

// Maps the page's crop box, turned upright by `rotation` quarter turns clockwise, onto the box of
// w x h points at (x, y) of the sheet: scaled to fit, centred.
fz_matrix placement(const PageGeometry& geometry, float x, float y, float w, float h)
{
    const fz_rect& c = geometry.crop;
    fz_matrix upright;
    switch (geometry.rotation) {
    case 1: upright = fz_make_matrix(0, -1, 1, 0, -c.y0, c.x1); break;
    case 2: upright = fz_make_matrix(-1, 0, 0, -1, c.x1, c.y1); break;
    case 3: upright = fz_make_matrix(0, 1, -1, 0, c.y1, -c.x0); break;
    default: upright = fz_make_matrix(1, 0, 0, 1, -c.x0, -c.y0); break;
    }
    const float pw = geometry.width();
    const float ph = geometry.height();
    const float s = std::min(w / pw, h / ph);
    const fz_matrix fit = fz_make_matrix(s, 0, 0, s, x + (w - pw * s) / 2, y + (h - ph * s) / 2);
    return fz_concat(upright, fit);
}

// One sheet of the n-up document being built.
struct Sheet {
    pdf_obj* xobjects = nullptr;  // the /XObject dictionary of its resources
    pdf_obj* resources = nullptr;
    fz_buffer* content = nullptr;
};

void dropSheet(fz_context* ctx, Sheet* sheet)
{
    pdf_drop_obj(ctx, sheet->resources);
    fz_drop_buffer(ctx, sheet->content);
    *sheet = Sheet{};
}

void finishSheet(fz_context* ctx, pdf_document* doc, Sheet* sheet, float width, float height)
{
    pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, width, height), 0, sheet->resources, sheet->content);
    fz_try(ctx)
    {
        pdf_insert_page(ctx, doc, -1, page);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, page);
        dropSheet(ctx, sheet);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace

extern "C" {

FPDF_EXPORT int FPDF_CALLCONV FPDF_RemoveLinksToNoPage(FPDF_DOCUMENT document)
{
    if (!document)
        return -1;
    return Layer::guarded(-1, [&](fz_context* ctx) {
        int removed = 0;
        for (int p = 0, n = pdf_count_pages(ctx, document->doc); p < n; ++p) {
            pdf_obj* page = Layer::pageObject(ctx, document, p);
            pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
            // An array another page may list too is changed in a copy of this page's own.
            bool own = !pdf_is_indirect(ctx, annots);
            for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
                if (!linkToNoPage(ctx, pdf_array_get(ctx, annots, i)))
                    continue;
                if (!own) {
                    pdf_dict_put_drop(ctx, page, PDF_NAME(Annots), pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, annots)));
                    annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
                    own = true;
                }
                pdf_array_delete(ctx, annots, i);
                ++removed;
            }
        }
        return removed;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_ImportPagesByIndex(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc,
                                                           const int* page_indices, unsigned long length,
                                                           int index)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !dest_doc || !src_doc)
        return false;
    const int count = pageCount(src_doc);
    if (count < 0)
        return false;
    if (!page_indices)
        return importPages(ctx, dest_doc, src_doc, allPages(count), index);
    if (length == 0)
        return false;
    const std::vector<int> pages(page_indices, page_indices + length);
    if (std::any_of(pages.begin(), pages.end(), [count](int i) { return i < 0 || i >= count; }))
        return false;
    return importPages(ctx, dest_doc, src_doc, pages, index);
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_ImportPages(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc,
                                                    FPDF_BYTESTRING pagerange, int index)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !dest_doc || !src_doc)
        return false;
    const int count = pageCount(src_doc);
    if (count < 0)
        return false;
    std::vector<int> pages;
    if (!pagerange)
        pages = allPages(count);
    else if (!parseRange(pagerange, count, &pages))
        return false;
    // Pages of another file: its fields keep their own values beside same-named ones.
    return importPages(ctx, dest_doc, src_doc, pages, index, true);
}

FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_ImportNPagesToOne(FPDF_DOCUMENT src_doc, float output_width,
                                                              float output_height,
                                                              size_t num_pages_on_x_axis,
                                                              size_t num_pages_on_y_axis)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !src_doc || !(output_width >= 1) || !(output_height >= 1) || !std::isfinite(output_width)
        || !std::isfinite(output_height) || num_pages_on_x_axis < 1 || num_pages_on_y_axis < 1
        || num_pages_on_x_axis > 1000 || num_pages_on_y_axis > 1000)
        return nullptr;
    FPDF_DOCUMENT result = FPDF_CreateNewDocument();
    if (!result)
        return nullptr;
    const int columns = static_cast<int>(num_pages_on_x_axis);
    const int rows = static_cast<int>(num_pages_on_y_axis);
    const float cellW = output_width / float(columns);
    const float cellH = output_height / float(rows);
    pdf_document* dst = result->doc;
    Graft g;
    prepare(ctx, &g, src_doc, dst);
    Sheet sheet;
    fz_buffer* contents = nullptr;
    pdf_obj* resources = nullptr;
    pdf_obj* xobject = nullptr;
    bool ok = false;
    fz_var(contents);
    fz_var(resources);
    fz_var(xobject);
    fz_var(ok);
    fz_try(ctx)
    {
        fixPages(ctx, &g);
        const int count = pdf_count_pages(ctx, src_doc->doc);
        for (int i = 0; i < count; ++i) {
            const int cell = i % (columns * rows);
            if (cell == 0) {
                sheet.resources = pdf_new_dict(ctx, dst, 1);
                sheet.xobjects = pdf_dict_put_dict(ctx, sheet.resources, PDF_NAME(XObject), 4);
                sheet.content = fz_new_buffer(ctx, 256);
            }
            pdf_obj* page = Layer::pageObject(ctx, src_doc, i);
            const PageGeometry geometry = Layer::readGeometry(ctx, page);
            contents = pageContents(ctx, page);
            resources = pdf_new_dict(ctx, dst, 1);
            if (pdf_obj* res = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources))) {
                pdf_drop_obj(ctx, resources);
                resources = nullptr;
                resources = start(ctx, &g, res);
                if (isContainer(ctx, res))
                    fill(ctx, &g, resources, res, false);
                drain(ctx, &g);
            }
            xobject = pdf_new_xobject(ctx, dst, geometry.crop, fz_identity, resources, contents);
            char name[16];
            std::snprintf(name, sizeof name, "P%d", cell + 1);
            pdf_dict_puts(ctx, sheet.xobjects, name, xobject);
            const float x = float(cell % columns) * cellW;
            const float y = output_height - float(cell / columns + 1) * cellH;
            const fz_matrix m = placement(geometry, x, y, cellW, cellH);
            fz_append_printf(ctx, sheet.content, "q %g %g %g %g %g %g cm /%s Do Q\n", m.a, m.b, m.c, m.d, m.e,
                             m.f, name);
            pdf_drop_obj(ctx, xobject);
            xobject = nullptr;
            pdf_drop_obj(ctx, resources);
            resources = nullptr;
            fz_drop_buffer(ctx, contents);
            contents = nullptr;
            if (cell == columns * rows - 1 || i == count - 1)
                finishSheet(ctx, dst, &sheet, output_width, output_height);
        }
        ok = true;
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, resources);
        pdf_drop_obj(ctx, xobject);
        dropSheet(ctx, &sheet);
        release(ctx, &g);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    if (!ok) {
        FPDF_CloseDocument(result);
        return nullptr;
    }
    return result;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_CopyViewerPreferences(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !dest_doc || !src_doc)
        return false;
    if (dest_doc == src_doc) {
        return Layer::guarded(false, [&](fz_context* c) {
            return pdf_is_dict(c, pdf_dict_getp(c, pdf_trailer(c, src_doc->doc), "Root/ViewerPreferences")) != 0;
        });
    }
    // With the page copy's own graft: MuPDF's pdf_graft_object recurses along references.
    Graft g;
    prepare(ctx, &g, src_doc, dest_doc->doc);
    bool ok = false;
    pdf_obj* key = nullptr;
    fz_var(ok);
    fz_var(key);
    fz_try(ctx)
    {
        pdf_obj* srcRoot = pdf_dict_get(ctx, pdf_trailer(ctx, src_doc->doc), PDF_NAME(Root));
        pdf_obj* prefs = pdf_dict_gets(ctx, srcRoot, "ViewerPreferences");
        if (pdf_is_dict(ctx, prefs)) {
            fixPages(ctx, &g);
            key = pdf_new_name(ctx, "ViewerPreferences");
            copyInto(ctx, &g, pdf_dict_get(ctx, pdf_trailer(ctx, dest_doc->doc), PDF_NAME(Root)), key, prefs);
            ok = true;
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, key);
        release(ctx, &g);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    return ok;
}

} // extern "C"
