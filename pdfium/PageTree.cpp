// Checking the page tree of a loaded document, and flattening it when it cannot be trusted; the
// document's list of pages for lookups by index.
//
// MuPDF finds page i by descending the tree on the /Count of each node. A damaged tree (a
// /Count that disagrees with the pages below it, a node listed twice, a loop, a page written
// in place of a reference) sends that search astray, up to looping for good. Such a tree is
// replaced, in memory, by a single node listing the pages found by walking it, which is what
// the page numbers mean to a reader anyway.

#include "Layer_p.h"

namespace {

constexpr int kMaxDepth = 64;

struct Walk {
    std::vector<pdf_obj*> pages;  // the leaves in order, as found in /Kids (references if so)
    bool sound = true;
};

// Adds the pages under `node` (an entry of a /Kids array, or the root) to the walk; returns how
// many there are. May throw.
int walk(fz_context* ctx, pdf_obj* node, pdf_obj* parent, int depth, Walk* w)
{
    pdf_obj* const dict = pdf_resolve_indirect(ctx, node);
    if (!pdf_is_dict(ctx, dict)) {
        w->sound = false;
        return 0;
    }
    if (depth > kMaxDepth || pdf_mark_obj(ctx, dict)) { // too deep, or seen before
        w->sound = false;
        return 0;
    }
    int count = 0;
    fz_var(count);
    fz_try(ctx)
    {
        if (parent && (!pdf_is_indirect(ctx, node)
                       || pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Parent))) != parent))
            w->sound = false;
        pdf_obj* type = pdf_dict_get(ctx, dict, PDF_NAME(Type));
        pdf_obj* kids = pdf_dict_get(ctx, dict, PDF_NAME(Kids));
        if (pdf_is_array(ctx, kids) && !pdf_name_eq(ctx, type, PDF_NAME(Page))) {
            for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
                count += walk(ctx, pdf_array_get(ctx, kids, i), dict, depth + 1, w);
            if (pdf_dict_get_int(ctx, dict, PDF_NAME(Count)) != count)
                w->sound = false;
        } else if (pdf_name_eq(ctx, type, PDF_NAME(Page)) || (!type && !kids)) {
            w->pages.push_back(node);
            count = 1;
        } else {
            w->sound = false;
        }
    }
    fz_always(ctx)
    {
        pdf_unmark_obj(ctx, dict);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return count;
}

// One node listing `pages`; each page keeps what it inherited from the nodes it came from.
void flatten(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages)
{
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* root = pdf_dict_get(ctx, catalog, PDF_NAME(Pages));
    if (!pdf_is_indirect(ctx, root)) {
        root = pdf_add_object(ctx, doc, root);
        pdf_dict_put_drop(ctx, catalog, PDF_NAME(Pages), root);
        root = pdf_dict_get(ctx, catalog, PDF_NAME(Pages));
    }
    for (pdf_obj* page : pages)
        pdf_flatten_inheritable_page_items(ctx, pdf_resolve_indirect(ctx, page));
    pdf_obj* kids = pdf_new_array(ctx, doc, static_cast<int>(pages.size()));
    fz_try(ctx)
    {
        for (pdf_obj* page : pages) {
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

// Takes the leaves of a walk as the document's page list when the walk found the tree sound.
void adopt(fz_context* ctx, LDoc* doc, const Walk& w)
{
    // MuPDF descends on /Count: where the walk would count otherwise, only its lookups agree
    // with the page count and pdf_load_page.
    doc->pageListSound = w.sound && static_cast<int>(w.pages.size()) == pdf_count_pages(ctx, doc->doc);
    if (doc->pageListSound) {
        doc->pageList.reserve(w.pages.size());
        doc->pageNumbers.reserve(w.pages.size());
        doc->pageIndexes.reserve(w.pages.size());
        for (pdf_obj* page : w.pages) {
            // Below the root every page is a reference; a root that is itself a page may not be.
            const int num = pdf_is_indirect(ctx, page) ? pdf_to_num(ctx, page) : 0;
            if (num)
                doc->pageIndexes.emplace(num, static_cast<int>(doc->pageList.size()));
            doc->pageNumbers.push_back(num);
            doc->pageList.push_back(pdf_keep_obj(ctx, page));
        }
    }
    doc->pageListRead = true;
}

// Reads the document's page list by one walk of its tree. May throw; the list is then unread.
void readPageList(fz_context* ctx, LDoc* doc)
{
    auto* w = new Walk;
    fz_try(ctx)
    {
        walk(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc->doc), "Root/Pages"), nullptr, 0, w);
        adopt(ctx, doc, *w);
    }
    fz_always(ctx)
    {
        delete w;
    }
    fz_catch(ctx)
    {
        Layer::forgetPageList(ctx, doc);
        fz_rethrow(ctx);
    }
}

} // namespace

namespace Layer {

pdf_obj* pageObject(fz_context* ctx, LDoc* doc, int index)
{
    if (!doc->pageListRead)
        readPageList(ctx, doc);
    if (!doc->pageListSound)
        return index >= 0 && index < pdf_count_pages(ctx, doc->doc) ? pdf_lookup_page_obj(ctx, doc->doc, index)
                                                                     : nullptr;
    return index >= 0 && static_cast<size_t>(index) < doc->pageList.size() ? doc->pageList[static_cast<size_t>(index)]
                                                                            : nullptr;
}

int pageIndex(fz_context* ctx, LDoc* doc, pdf_obj* pageObj)
{
    if (!doc->pageListRead)
        readPageList(ctx, doc);
    if (!doc->pageListSound)
        return pdf_lookup_page_number(ctx, doc->doc, pageObj);
    if (pdf_is_indirect(ctx, pageObj)) {
        const auto found = doc->pageIndexes.find(pdf_to_num(ctx, pageObj));
        return found == doc->pageIndexes.end() ? -1 : found->second;
    }
    pdf_obj* dict = pdf_resolve_indirect(ctx, pageObj);
    for (size_t i = 0; dict && i < doc->pageList.size(); ++i) {
        if (pdf_resolve_indirect(ctx, doc->pageList[i]) == dict)
            return static_cast<int>(i);
    }
    return -1;
}

void forgetPageList(fz_context* ctx, LDoc* doc)
{
    for (pdf_obj* page : doc->pageList)
        pdf_drop_obj(ctx, page);
    doc->pageList.clear();
    doc->pageNumbers.clear();
    doc->pageIndexes.clear();
    doc->pageListRead = false;
    doc->pageListSound = false;
}

void checkPageTree(fz_context* ctx, LDoc* doc)
{
    auto* w = new Walk;
    fz_try(ctx)
    {
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc->doc), "Root/Pages");
        walk(ctx, root, nullptr, 0, w);
        // The one walk serves as the page list too: opening reads each page dictionary once.
        if (!w->sound)
            flatten(ctx, doc->doc, w->pages);
        else
            adopt(ctx, doc, *w);
    }
    fz_always(ctx)
    {
        delete w;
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
    if (!doc->pageListRead)
        readPageList(ctx, doc);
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
