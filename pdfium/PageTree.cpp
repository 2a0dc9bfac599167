// Checking the page tree of a loaded document, and flattening it when it cannot be trusted; the
// document's list of pages for lookups by index.
//
// MuPDF finds page i by descending the tree on the /Count of each node. A damaged tree (a
// /Count that disagrees with the pages below it, a node listed twice, a loop, a page written
// in place of a reference) sends that search astray, up to looping for good. Such a tree is
// replaced, in memory, by a single node listing the pages found by walking it, which is what
// the page numbers mean to a reader anyway.
//
// Reading every page dictionary to check the tree would make opening grow with the document, so
// opening reads the nodes only. A node whose /Count equals the length of its /Kids promises that
// every entry is a page; its entries are then listed unread, and each is checked when it is first
// used (its size asked, the page loaded). A page that breaks the promise sends the document back
// to the full walk, which mends the tree as at opening.

#include "Layer_p.h"

#include <algorithm>

namespace {

// The deepest a page may hang in a tree taken as it stands.
constexpr size_t kMostPlainDepth = 32;
// The entries a page inherits from the nodes above it.
const char* const kInheritedKeys[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

// Whether `dict`, listed under a node, is a page rather than a node or something else.
bool isPageDict(fz_context* ctx, pdf_obj* dict)
{
    pdf_obj* type = pdf_dict_get(ctx, dict, PDF_NAME(Type));
    pdf_obj* kids = pdf_dict_get(ctx, dict, PDF_NAME(Kids));
    if (pdf_is_array(ctx, kids) && !pdf_name_eq(ctx, type, PDF_NAME(Page)))
        return false;
    return pdf_name_eq(ctx, type, PDF_NAME(Page)) || (!type && !kids);
}

// The pages of a tree as a walk finds them. A walk of the nodes only takes the entries of a node
// whose /Count equals the length of its /Kids for pages without reading them; a full walk reads
// every page. The runs' holders are borrowed until the shape is adopted.
struct Shape {
    std::vector<LDoc::PageRun> runs;   // the pages in order, as runs of the arrays listing them
    std::vector<int> numbers;          // per page, its object number (0: written in place)
    std::vector<int> nodes;            // the object numbers of the nodes read
    std::unordered_set<pdf_obj*> walked;  // the nodes read: one listed again is not read twice
    bool plain = true;                 // false: the tree is unsound (or, unread pages aside, may be)
    LDoc* owner = nullptr;             // the document walked
    int unread = 0;                    // entries of /Kids arrays that could not be read at all
    // A node on the walk's way down: its /Kids array and how far the walk has come through it.
    struct Visit {
        pdf_obj* dict;
        pdf_obj* list;
        int length;
        int next;
        int promised;                  // its /Count
        int count;                     // the pages found under it so far
    };
    std::vector<Visit> path;
};

// Adds `page`, entry `index` of `holder` (-1: `holder` is the page), to the walk; a page that
// follows the last one in the same array joins its run.
void addPage(fz_context* ctx, Shape* s, pdf_obj* page, pdf_obj* holder, int index, int node)
{
    s->numbers.push_back(pdf_is_indirect(ctx, page) ? pdf_to_num(ctx, page) : 0);
    if (!s->runs.empty()) {
        LDoc::PageRun& last = s->runs.back();
        if (index >= 0 && last.holder == holder && last.node == node && last.start >= 0
            && last.start + last.count == index) {
            ++last.count;
            return;
        }
    }
    LDoc::PageRun run;
    run.first = static_cast<int>(s->numbers.size()) - 1;
    run.count = 1;
    run.holder = holder;
    run.start = index;
    run.node = node;
    s->runs.push_back(run);
}

// The run holding page `index`, or null.
const LDoc::PageRun* runOf(const std::vector<LDoc::PageRun>& runs, size_t index)
{
    auto after = std::upper_bound(runs.begin(), runs.end(), index,
                                  [](size_t i, const LDoc::PageRun& run) { return i < static_cast<size_t>(run.first); });
    if (after == runs.begin())
        return nullptr;
    const LDoc::PageRun& run = *(after - 1);
    return index < static_cast<size_t>(run.first) + static_cast<size_t>(run.count) ? &run : nullptr;
}

// Page `index` of the runs (borrowed from its holder), or null. May throw.
pdf_obj* pageOfRuns(fz_context* ctx, const std::vector<LDoc::PageRun>& runs, size_t index)
{
    const LDoc::PageRun* run = runOf(runs, index);
    if (!run)
        return nullptr;
    if (run->start < 0)
        return run->holder;
    return pdf_array_get(ctx, run->holder, run->start + static_cast<int>(index - static_cast<size_t>(run->first)));
}

// Reads `node`, entry `index` of the /Kids array `holder` under `parent` (the root: no holder, no
// parent). A page, something that is none, or a node whose entries are taken unread adds what it
// holds to the walk and gives the number of pages; a node to descend into goes on the walk's path
// and gives -1. May throw.
int visitNode(fz_context* ctx, pdf_obj* node, pdf_obj* holder, int index, pdf_obj* parent, bool everyPage,
              size_t maxDepth, Shape* s)
{
    pdf_obj* dict = pdf_resolve_indirect(ctx, node);
    // An object MuPDF could not read for a value nested too deep in it is read without that value.
    if (!dict && pdf_is_indirect(ctx, node) && Layer::readCuttingDeep(ctx, s->owner, pdf_to_num(ctx, node)))
        dict = pdf_resolve_indirect(ctx, node);
    // Not a dictionary, too deep, or a node (not a page) reached before: a loop, or a node listed
    // twice, which at every level of a deep tree would be read once per path.
    if (!pdf_is_dict(ctx, dict) || s->path.size() > maxDepth
        || (!isPageDict(ctx, dict) && !s->walked.insert(dict).second)) {
        // A reference to an object that cannot be read, or that the file does not hold, stands for
        // a page, or pages, lost.
        if (pdf_is_null(ctx, dict) && pdf_is_indirect(ctx, node))
            ++s->unread;
        s->plain = false;
        return 0;
    }
    pdf_obj* type = pdf_dict_get(ctx, dict, PDF_NAME(Type));
    pdf_obj* kids = pdf_dict_get(ctx, dict, PDF_NAME(Kids));
    // The root that lists kids is a node whatever its /Type says, as MuPDF's own lookups, and
    // every other reader, take it; below it the /Type decides, as it does for MuPDF.
    const bool root = !parent;
    const bool isNode = pdf_is_array(ctx, kids) && (root || !pdf_name_eq(ctx, type, PDF_NAME(Page)));
    // MuPDF looks up what a page inherits through a bounded number of parents: a deeper tree is
    // flattened like an unsound one.
    // The root node has no parent: one it names (itself, or a node below it) would send every walk
    // up the tree, MuPDF's count updates among them, round for good. A root node typed as a page
    // is mended as well, so that nothing that goes by the /Type takes it for one.
    if (s->path.size() > kMostPlainDepth
        || (parent && (!pdf_is_indirect(ctx, node)
                       || pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Parent))) != parent))
        || (root && (isNode || !isPageDict(ctx, dict)) && pdf_dict_get(ctx, dict, PDF_NAME(Parent)))
        || (root && isNode && pdf_name_eq(ctx, type, PDF_NAME(Page))))
        s->plain = false;
    if (isNode) {
        const int n = pdf_array_len(ctx, kids);
        const int promised = pdf_dict_get_int(ctx, dict, PDF_NAME(Count));
        if (pdf_is_indirect(ctx, node))
            s->nodes.push_back(pdf_to_num(ctx, node));
        // The array itself holds the pages listed from it, however the node refers to it.
        pdf_obj* const list = pdf_resolve_indirect(ctx, kids);
        if (everyPage || promised != n || !pdf_is_indirect(ctx, node)) {
            s->path.push_back({dict, list, n, 0, promised, 0});
            return -1;
        }
        // Every entry a page: listed as it stands, checked on first use.
        const int num = pdf_to_num(ctx, node);
        int count = 0;
        s->numbers.reserve(s->numbers.size() + static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            pdf_obj* kid = pdf_array_get(ctx, list, i);
            if (!pdf_is_indirect(ctx, kid)) {
                s->plain = false;
                continue;
            }
            addPage(ctx, s, kid, list, i, num);
            ++count;
        }
        if (promised != count)
            s->plain = false;
        return count;
    }
    if (isPageDict(ctx, dict)) {
        addPage(ctx, s, node, holder ? holder : node, holder ? index : -1, 0);
        return 1;
    }
    s->plain = false;
    return 0;
}

// Adds the pages under the root `root` of the tree of `doc` to the walk; returns how many there
// are. The walk keeps its path in the shape rather than on the stack, so a tree of any depth is
// read; no path is longer than the file has objects, as no node is read twice. May throw.
int readTree(fz_context* ctx, pdf_document* doc, pdf_obj* root, bool everyPage, Shape* s)
{
    const size_t maxDepth = static_cast<size_t>(std::max(pdf_xref_len(ctx, doc), 64));
    s->path.clear();
    int found = visitNode(ctx, root, nullptr, -1, nullptr, everyPage, maxDepth, s);
    while (!s->path.empty()) {
        Shape::Visit& top = s->path.back();
        if (top.next < top.length) {
            const int i = top.next++;
            pdf_obj* const parent = top.dict;
            pdf_obj* const list = top.list;
            // Either adds pages (nothing pushed, `top` stands) or descends (the new node is last).
            const int added = visitNode(ctx, pdf_array_get(ctx, list, i), list, i, parent, everyPage, maxDepth, s);
            if (added > 0)
                s->path.back().count += added;
            continue;
        }
        if (top.promised != top.count)
            s->plain = false;
        found = top.count;
        s->path.pop_back();
        if (!s->path.empty())
            s->path.back().count += found;
    }
    return found;
}

// Gives `page` the entries it inherits, from the nearest node above it that has them. The walk up
// is MuPDF's own except that its length is bounded by the file rather than by a fixed depth: a
// loop of parents ends there. May throw.
void takeInherited(fz_context* ctx, pdf_document* doc, pdf_obj* page)
{
    if (!pdf_is_dict(ctx, page))
        return;
    const int most = std::max(pdf_xref_len(ctx, doc), 64);
    for (const char* key : kInheritedKeys) {
        if (pdf_dict_gets(ctx, page, key))
            continue;
        pdf_obj* node = pdf_dict_get(ctx, page, PDF_NAME(Parent));
        for (int depth = 0; pdf_is_dict(ctx, node) && depth < most; ++depth) {
            if (pdf_obj* value = pdf_dict_gets(ctx, node, key)) {
                pdf_dict_puts(ctx, page, key, value);
                break;
            }
            node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        }
    }
}

// One node listing the pages of `walked`; each page keeps what it inherited from the nodes it
// came from. The pages are taken from their arrays until the new node replaces the old ones.
void flatten(fz_context* ctx, pdf_document* doc, const Shape& walked)
{
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* root = pdf_dict_get(ctx, catalog, PDF_NAME(Pages));
    if (!pdf_is_indirect(ctx, root)) {
        root = pdf_add_object(ctx, doc, root);
        pdf_dict_put_drop(ctx, catalog, PDF_NAME(Pages), root);
        root = pdf_dict_get(ctx, catalog, PDF_NAME(Pages));
    }
    const size_t count = walked.numbers.size();
    for (size_t i = 0; i < count; ++i)
        takeInherited(ctx, doc, pdf_resolve_indirect(ctx, pageOfRuns(ctx, walked.runs, i)));
    pdf_obj* kids = pdf_new_array(ctx, doc, static_cast<int>(count));
    fz_try(ctx)
    {
        for (size_t i = 0; i < count; ++i) {
            pdf_obj* page = pageOfRuns(ctx, walked.runs, i);
            if (pdf_is_indirect(ctx, page))
                pdf_array_push(ctx, kids, page);
            else
                pdf_array_push_drop(ctx, kids, pdf_add_object(ctx, doc, page));
        }
        for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
            pdf_dict_put(ctx, pdf_array_get(ctx, kids, i), PDF_NAME(Parent), root);
        pdf_dict_put(ctx, root, PDF_NAME(Kids), kids);
        pdf_dict_put_int(ctx, root, PDF_NAME(Count), pdf_array_len(ctx, kids));
        pdf_dict_put(ctx, root, PDF_NAME(Type), PDF_NAME(Pages));
        pdf_dict_del(ctx, root, PDF_NAME(Parent));
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, kids);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Takes the pages of a walk as the document's page list when the tree was found sound; the walk's
// lists move into the document, and the arrays holding its pages are kept.
void adopt(fz_context* ctx, LDoc* doc, bool sound, Shape& walked)
{
    // MuPDF descends on /Count: where the walk would count otherwise, only its lookups agree
    // with the page count and pdf_load_page.
    doc->pageListSound = sound && static_cast<int>(walked.numbers.size()) == pdf_count_pages(ctx, doc->doc);
    if (doc->pageListSound) {
        doc->pageUnchecked.assign(walked.numbers.size(), false);
        for (LDoc::PageRun& run : walked.runs) {
            pdf_keep_obj(ctx, run.holder);
            if (run.node) {
                const auto first = doc->pageUnchecked.begin() + run.first;
                std::fill(first, first + run.count, true);
            }
        }
        doc->pageRuns = std::move(walked.runs);
        doc->pageNumbers = std::move(walked.numbers);
    }
    doc->pageListRead = true;
    // A mended tree lists only the pages found: the count stands as the first walk found it.
    doc->pagesUnread = std::max(doc->pagesUnread, walked.unread);
}

// Whether the shape can stand for the tree: nothing odd seen, and no entry taken for a page
// that is one of the nodes read (a node listing itself or its ancestor).
bool shapeHolds(const Shape& s)
{
    if (!s.plain)
        return false;
    std::vector<int> nodes = s.nodes;
    std::sort(nodes.begin(), nodes.end());
    for (const LDoc::PageRun& run : s.runs) {
        if (!run.node)
            continue;
        for (int i = run.first; i < run.first + run.count; ++i) {
            if (std::binary_search(nodes.begin(), nodes.end(), s.numbers[static_cast<size_t>(i)]))
                return false;
        }
    }
    return true;
}

// Reads the document's page list: the nodes only, or every page once a page broke its node's
// promise. May throw; the list is then unread.
void readPageList(fz_context* ctx, LDoc* doc)
{
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc->doc), "Root/Pages");
    auto* nodes = new Shape;
    auto* full = new Shape;
    nodes->owner = doc;
    full->owner = doc;
    fz_try(ctx)
    {
        if (!doc->walkEveryPage)
            readTree(ctx, doc->doc, root, false, nodes);
        if (!doc->walkEveryPage && shapeHolds(*nodes)) {
            adopt(ctx, doc, true, *nodes);
        } else {
            readTree(ctx, doc->doc, root, true, full);
            adopt(ctx, doc, full->plain, *full);
        }
    }
    fz_always(ctx)
    {
        delete nodes;
        delete full;
    }
    fz_catch(ctx)
    {
        Layer::forgetPageList(ctx, doc);
        fz_rethrow(ctx);
    }
}

// Walks every page of the tree; flattens it when the walk finds it unsound, and otherwise takes
// the walk as the page list. May throw; the list is then unread.
void walkAndMend(fz_context* ctx, LDoc* doc)
{
    auto* full = new Shape;
    full->owner = doc;
    fz_try(ctx)
    {
        readTree(ctx, doc->doc, pdf_dict_getp(ctx, pdf_trailer(ctx, doc->doc), "Root/Pages"), true, full);
        if (!full->plain) {
            doc->treeMended = true;
            doc->pagesUnread = std::max(doc->pagesUnread, full->unread);
            flatten(ctx, doc->doc, *full);
        } else {
            adopt(ctx, doc, true, *full);
        }
    }
    fz_always(ctx)
    {
        delete full;
    }
    fz_catch(ctx)
    {
        Layer::forgetPageList(ctx, doc);
        fz_rethrow(ctx);
    }
}

// Checks the page at `index` on its first use, when its node vouched for it unread. A page that
// is none (a node, something else, or one whose /Parent is another node) means the tree is not
// what its counts said: it is walked whole and mended as at opening, and the open pages are
// numbered again. May throw.
void checkListed(fz_context* ctx, LDoc* doc, int index)
{
    if (!doc->pageListRead)
        readPageList(ctx, doc);
    if (!doc->pageListSound || index < 0 || static_cast<size_t>(index) >= doc->pageUnchecked.size()
        || !doc->pageUnchecked[static_cast<size_t>(index)])
        return;
    const LDoc::PageRun* run = runOf(doc->pageRuns, static_cast<size_t>(index));
    const int parent = run ? run->node : 0;
    pdf_obj* dict = pdf_resolve_indirect(ctx, pageOfRuns(ctx, doc->pageRuns, static_cast<size_t>(index)));
    pdf_obj* up = pdf_is_dict(ctx, dict) ? pdf_dict_get(ctx, dict, PDF_NAME(Parent)) : nullptr;
    if (pdf_is_dict(ctx, dict) && isPageDict(ctx, dict) && pdf_is_indirect(ctx, up) && pdf_to_num(ctx, up) == parent) {
        doc->pageUnchecked[static_cast<size_t>(index)] = false;
        return;
    }
    doc->walkEveryPage = true;
    Layer::forgetPageList(ctx, doc);
    walkAndMend(ctx, doc);
    Layer::pagesChanged(ctx, doc);
    if (!doc->pageListRead)
        readPageList(ctx, doc);
}

// The geometry of page `index` read from the file's bytes rather than through MuPDF, which would
// parse the whole dictionary, resources and all, for four entries. Only for a page of a sound list
// that stands in the file as an object of its own, unread, in the plain form the scan takes; what
// it does not hold itself comes from its node, in memory since the tree was read. A page that its
// node listed unread is checked here as on its first use: a page (no node), naming that node as
// its parent. False where any of this does not hold: the page is then read through MuPDF, which
// also finds a tree that was not what it promised.
bool scannedGeometry(fz_context* ctx, LDoc* doc, int index, PageGeometry* geometry)
{
    if (!doc->pageListSound || doc->treeMended || index < 0 || static_cast<size_t>(index) >= doc->pageNumbers.size())
        return false;
    const size_t i = static_cast<size_t>(index);
    Layer::OwnPageEntries own;
    if (!doc->pageNumbers[i] || !Layer::scanPageEntries(ctx, doc->doc, doc->pageNumbers[i], &own))
        return false;
    if (own.typed && !own.pageType)
        return false;
    const LDoc::PageRun* run = doc->pageUnchecked[i] ? runOf(doc->pageRuns, i) : nullptr;
    const int listed = run ? run->node : 0;
    if (listed && own.parent != listed)
        return false;
    // The node the page inherits from, as MuPDF's lookup through /Parent finds it; one not read
    // yet is left to that lookup.
    pdf_obj* node = nullptr;
    if (own.parent) {
        if (own.parent >= pdf_xref_len(ctx, doc->doc))
            return false;
        const pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc->doc, own.parent);
        if (!entry || !entry->obj)
            return false;
        node = entry->obj;
    }
    // The pages of one node share what they inherit: each entry is read once for all of them, the
    // node kept meanwhile, so that the same node is known again for certain.
    if (doc->inherited.node != node) {
        Layer::forgetInherited(ctx, doc);
        doc->inherited.node = pdf_keep_obj(ctx, node);
    }
    Layer::readInherited(ctx, own, &doc->inherited);
    *geometry = Layer::geometryOf(own, doc->inherited);
    doc->pageUnchecked[i] = false;
    return true;
}

} // namespace

namespace Layer {

int pageCount(fz_context* ctx, LDoc* doc)
{
    if (!doc->pageListRead)
        readPageList(ctx, doc);
    return doc->pageListSound ? static_cast<int>(doc->pageNumbers.size()) : pdf_count_pages(ctx, doc->doc);
}

bool pageGeometry(fz_context* ctx, LDoc* doc, int index, PageGeometry* geometry)
{
    if (!doc->pageListRead)
        readPageList(ctx, doc);
    if (scannedGeometry(ctx, doc, index, geometry))
        return true;
    // Whether the page's dictionary is in memory already, when it stands in the file as an object
    // of its own (one in an object stream is read with the whole stream, and stays).
    int num = 0;
    if (doc->pageListSound && index >= 0 && static_cast<size_t>(index) < doc->pageNumbers.size()) {
        num = doc->pageNumbers[static_cast<size_t>(index)];
        if (num > 0 && num < pdf_xref_len(ctx, doc->doc)) {
            const pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc->doc, num);
            if (!entry || entry->type != 'n' || entry->obj)
                num = 0;
        } else {
            num = 0;
        }
    }
    pdf_obj* page = pageObject(ctx, doc, index);
    if (!page)
        return false;
    *geometry = readGeometry(ctx, page);
    // Read for its size alone, the dictionary is let go again: asking every page's size (as
    // opening does) then keeps no page in memory, and the next use reads it anew from the file.
    // Never while the document has changes (a changed object lives in a section of its own, or
    // the local one) or its tree was mended in memory, nor one that anything else holds.
    pdf_document* pdf = doc->doc;
    if (num && !doc->treeMended && num < pdf_xref_len(ctx, pdf) && pdf->num_incremental_sections == 0
        && (!pdf->local_xref || pdf->local_xref_nesting < 0)
        && !pdf_has_unsaved_changes(ctx, pdf)) {
        pdf_xref_entry* entry = pdf_get_xref_entry(ctx, pdf, num);
        if (entry && entry->type == 'n' && entry->obj && !entry->marked && pdf_obj_refs(ctx, entry->obj) == 1) {
            pdf_drop_obj(ctx, entry->obj);
            entry->obj = nullptr;
        }
    }
    return true;
}

pdf_obj* pageObject(fz_context* ctx, LDoc* doc, int index)
{
    checkListed(ctx, doc, index);
    if (!doc->pageListSound)
        return index >= 0 && index < pdf_count_pages(ctx, doc->doc) ? pdf_lookup_page_obj(ctx, doc->doc, index)
                                                                     : nullptr;
    return index >= 0 ? pageOfRuns(ctx, doc->pageRuns, static_cast<size_t>(index)) : nullptr;
}

int pageIndex(fz_context* ctx, LDoc* doc, pdf_obj* pageObj)
{
    if (!doc->pageListRead)
        readPageList(ctx, doc);
    if (!doc->pageListSound)
        return pdf_lookup_page_number(ctx, doc->doc, pageObj);
    if (pdf_is_indirect(ctx, pageObj)) {
        // Made on the first lookup by object, which opening does not need. A page listed twice
        // has the first of its indexes.
        if (doc->pageIndexes.empty()) {
            doc->pageIndexes.reserve(doc->pageNumbers.size());
            for (size_t i = 0; i < doc->pageNumbers.size(); ++i) {
                if (doc->pageNumbers[i])
                    doc->pageIndexes.emplace(doc->pageNumbers[i], static_cast<int>(i));
            }
        }
        const auto found = doc->pageIndexes.find(pdf_to_num(ctx, pageObj));
        return found == doc->pageIndexes.end() ? -1 : found->second;
    }
    pdf_obj* dict = pdf_resolve_indirect(ctx, pageObj);
    for (size_t i = 0; dict && i < doc->pageNumbers.size(); ++i) {
        if (pdf_resolve_indirect(ctx, pageOfRuns(ctx, doc->pageRuns, i)) == dict)
            return static_cast<int>(i);
    }
    return -1;
}

void forgetPageList(fz_context* ctx, LDoc* doc)
{
    for (const LDoc::PageRun& run : doc->pageRuns)
        pdf_drop_obj(ctx, run.holder);
    doc->pageRuns.clear();
    doc->pageNumbers.clear();
    doc->pageIndexes.clear();
    doc->pageUnchecked.clear();
    forgetInherited(ctx, doc);
    doc->pageListRead = false;
    doc->pageListSound = false;
}

void forgetInherited(fz_context* ctx, LDoc* doc)
{
    pdf_drop_obj(ctx, doc->inherited.node);
    doc->inherited = LDoc::Inherited();
}

void checkPageTree(fz_context* ctx, LDoc* doc)
{
    auto* s = new Shape;
    s->owner = doc;
    fz_try(ctx)
    {
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc->doc), "Root/Pages");
        readTree(ctx, doc->doc, root, false, s);
        // The nodes serve as the page list too; only a tree that shows a fault is walked whole.
        if (shapeHolds(*s))
            adopt(ctx, doc, true, *s);
        else
            walkAndMend(ctx, doc);
    }
    fz_always(ctx)
    {
        delete s;
    }
    fz_catch(ctx)
    {
        forgetPageList(ctx, doc);
        fz_rethrow(ctx);
    }
}

pdf_page* loadPage(fz_context* ctx, LDoc* doc, int index)
{
    pdf_document* pdf = doc->doc;
    checkListed(ctx, doc, index);
    // Before MuPDF reads the annotations, which it would then know by their inline dictionaries,
    // or anything the page draws.
    if (pdf_obj* pageObj = pageObject(ctx, doc, index)) {
        indirectAnnots(ctx, doc, pageObj);
        guardFunctions(ctx, doc, pageObj);
    }
    // A page already open comes back from MuPDF's list of open pages before any lookup (its
    // reference is then not counted as new below). That list is not scanned here as well: with
    // the pages a search keeps open it is long.
    if (!doc->pageListSound || pdf->fwd_page_map || index < 0
        || static_cast<size_t>(index) >= doc->pageNumbers.size() || !doc->pageNumbers[static_cast<size_t>(index)])
        return pdf_load_page(ctx, pdf, index);
    // MuPDF finds page i by walking /Kids from the root on every load, which makes loading every
    // page of a long document quadratic. Its forward map answers in one step: lent the page list's
    // object numbers for this one load, it finds the page there.
    // MuPDF's lookup through the map (pdf_load_object) hands out a reference of its own on top of
    // the one the page keeps, and nothing drops it; it is dropped here, whether or not the load
    // got through, by the count the dictionary has beyond what it had before.
    pdf_obj* dict = pdf_load_object(ctx, pdf, doc->pageNumbers[static_cast<size_t>(index)]);
    const int refs = pdf_obj_refs(ctx, dict);
    pdf->fwd_page_map = doc->pageNumbers.data();
    pdf->map_page_count = static_cast<int>(doc->pageNumbers.size());
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(ctx)
    {
        page = pdf_load_page(ctx, pdf, index);
    }
    fz_always(ctx)
    {
        pdf->fwd_page_map = nullptr;
        pdf->map_page_count = 0;
        if (pdf_obj_refs(ctx, dict) > refs + (page && page->obj == dict ? 1 : 0))
            pdf_drop_obj(ctx, dict);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return page;
}

} // namespace Layer
