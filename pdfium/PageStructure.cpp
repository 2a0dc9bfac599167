// The page tree: new, deleted and moved pages, page rotation and crop box.

#include "Layer_p.h"

#include <algorithm>
#include <cmath>

namespace {

int clampIndex(int index, int count)
{
    return std::clamp(index, 0, count);
}

pdf_obj* const kInheritable[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate)};

constexpr int kInheritableCount = 4;

// Notes the values the page takes from its Pages ancestors before it moves (kept references,
// one per key of kInheritable; null where the page has its own value or none).
void noteInherited(fz_context* ctx, pdf_obj* pageObj, pdf_obj** values)
{
    for (int i = 0; i < kInheritableCount; ++i) {
        if (!pdf_dict_get(ctx, pageObj, kInheritable[i]))
            values[i] = pdf_keep_obj(ctx, pdf_dict_get_inheritable(ctx, pageObj, kInheritable[i]));
    }
}

// After the move: where the new place would give the page another value than the old one, the
// old value is written onto the page, so that moving it does not change how it looks.
void keepInherited(fz_context* ctx, pdf_obj* pageObj, pdf_obj* const* values)
{
    for (int i = 0; i < kInheritableCount; ++i) {
        pdf_obj* key = kInheritable[i];
        if (pdf_dict_get(ctx, pageObj, key))
            continue;
        pdf_obj* before = values[i];
        pdf_obj* now = pdf_dict_get_inheritable(ctx, pageObj, key);
        if (before == now || (before && now && pdf_objcmp_resolve(ctx, before, now) == 0))
            continue;
        if (before) {
            pdf_dict_put(ctx, pageObj, key, before);
        } else if (key == PDF_NAME(Rotate)) {
            pdf_dict_put_int(ctx, pageObj, key, 0);
        } else if (key == PDF_NAME(CropBox)) {
            pdf_dict_put_rect(ctx, pageObj, key, Layer::readGeometry(ctx, pageObj).media);
        } else if (key == PDF_NAME(MediaBox)) {
            pdf_dict_put_rect(ctx, pageObj, key, fz_make_rect(0, 0, 612, 792));
        } else {
            pdf_dict_put_dict(ctx, pageObj, key, 1);
        }
    }
}

constexpr int kMaxFieldDepth = 32;

// Takes every entry that is `node` out of `list`; true when there was one.
bool removeEntries(fz_context* ctx, pdf_obj* list, pdf_obj* node)
{
    pdf_obj* target = pdf_resolve_indirect(ctx, node);
    bool removed = false;
    for (int i = pdf_array_len(ctx, list); i-- > 0;) {
        if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, list, i)) == target) {
            pdf_array_delete(ctx, list, i);
            removed = true;
        }
    }
    return removed;
}

bool listsEntry(fz_context* ctx, pdf_obj* list, pdf_obj* node)
{
    pdf_obj* target = pdf_resolve_indirect(ctx, node);
    for (int i = 0, n = pdf_array_len(ctx, list); i < n; ++i) {
        if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, list, i)) == target)
            return true;
    }
    return false;
}

// Takes the page's widgets out of the form's field tree: each leaves its parent's /Kids (or
// /Fields at the top), and a parent left without kids leaves its own parent in turn. A field
// keeps its widgets on other pages. Without this the deleted page's fields stay in the form, and
// a restored copy of the page would bring a second field of each name. May throw.
void removeWidgetFields(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj)
{
    pdf_obj* fields = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields");
    pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
    if (!pdf_is_array(ctx, fields) || !pdf_is_array(ctx, annots))
        return;
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
        pdf_obj* node = pdf_array_get(ctx, annots, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            continue;
        removeEntries(ctx, fields, node);
        for (int depth = 0; depth < kMaxFieldDepth; ++depth) {
            pdf_obj* parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
            if (!pdf_is_dict(ctx, parent))
                break;
            pdf_obj* kids = pdf_dict_get(ctx, parent, PDF_NAME(Kids));
            if (!removeEntries(ctx, kids, node) || pdf_array_len(ctx, kids) > 0)
                break;
            if (!pdf_is_dict(ctx, pdf_dict_get(ctx, parent, PDF_NAME(Parent))))
                removeEntries(ctx, fields, parent);
            node = parent;
        }
    }
}

// The reverse of removeWidgetFields for a page that comes back: each widget joins its parent's
// /Kids again (or /Fields at the top), and so does each parent that left with it. Entries still
// there stay as they are. May throw.
void restoreWidgetFields(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj)
{
    pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
    if (!pdf_is_array(ctx, annots))
        return;
    pdf_obj* fields = nullptr;
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
        pdf_obj* node = pdf_array_get(ctx, annots, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            continue;
        for (int depth = 0; depth < kMaxFieldDepth; ++depth) {
            pdf_obj* parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
            if (!pdf_is_dict(ctx, parent)) {
                if (!fields) {
                    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
                    pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
                    if (!pdf_is_dict(ctx, form))
                        form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 1);
                    fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
                    if (!pdf_is_array(ctx, fields))
                        fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 1);
                }
                if (!listsEntry(ctx, fields, node))
                    pdf_array_push(ctx, fields, node);
                break;
            }
            pdf_obj* kids = pdf_dict_get(ctx, parent, PDF_NAME(Kids));
            if (!pdf_is_array(ctx, kids))
                kids = pdf_dict_put_array(ctx, parent, PDF_NAME(Kids), 1);
            if (listsEntry(ctx, kids, node))
                break;   // the rest of the way up is still in place
            pdf_array_push(ctx, kids, node);
            node = parent;
        }
    }
}

// Sets the geometry of every open handle of `pageObj` again after its dictionary changed.
void refreshGeometry(fz_context* ctx, LDoc* doc, pdf_obj* pageObj)
{
    // In a damaged tree a page may be what another page inherits from.
    Layer::forgetInherited(ctx, doc);
    pdf_obj* target = pdf_resolve_indirect(ctx, pageObj);
    for (LPage* page : doc->pages) {
        if (pdf_resolve_indirect(ctx, page->obj) == target)
            page->geometry = Layer::readGeometry(ctx, page->obj);
    }
}

} // namespace

namespace Layer {

bool pagesChanged(fz_context* ctx, LDoc* doc)
{
    forgetPageList(ctx, doc);
    doc->listsRead = false;  // pages bring fields with them, and take them along
    doc->labelsRead = false;
    bool ok = true;
    fz_var(ok);
    fz_try(ctx)
    {
        for (fz_page* open = doc->doc->super.open; open; open = open->next) {
            auto* page = reinterpret_cast<pdf_page*>(open);
            open->number = pageIndex(ctx, doc, page->obj);
        }
        for (LPage* page : doc->pages)
            page->geometry = readGeometry(ctx, page->obj);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    return ok;
}

} // namespace Layer

extern "C" {

FPDF_EXPORT FPDF_PAGE FPDF_CALLCONV FPDFPage_New(FPDF_DOCUMENT document, int page_index, double width,
                                                double height)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || !(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return nullptr;
    int at = -1;
    pdf_obj* resources = nullptr;
    pdf_obj* pageObj = nullptr;
    fz_buffer* contents = nullptr;
    fz_var(at);
    fz_var(resources);
    fz_var(pageObj);
    fz_var(contents);
    fz_try(ctx)
    {
        at = clampIndex(page_index, pdf_count_pages(ctx, document->doc));
        resources = pdf_new_dict(ctx, document->doc, 1);
        contents = fz_new_buffer(ctx, 1);
        const fz_rect media{0, 0, float(width), float(height)};
        pageObj = pdf_add_page(ctx, document->doc, media, 0, resources, contents);
        pdf_insert_page(ctx, document->doc, at, pageObj);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, pageObj);
        pdf_drop_obj(ctx, resources);
        fz_drop_buffer(ctx, contents);
    }
    fz_catch(ctx)
    {
        return nullptr;
    }
    Layer::pagesChanged(ctx, document);
    return FPDF_LoadPage(document, at);
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPage_Delete(FPDF_DOCUMENT document, int page_index)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || page_index < 0)
        return;
    // The page is borrowed from the array listing it, which removing its fields may change.
    pdf_obj* pageObj = nullptr;
    fz_var(pageObj);
    fz_try(ctx)
    {
        pageObj = pdf_keep_obj(ctx, Layer::pageObject(ctx, document, page_index));
        if (pageObj) {
            removeWidgetFields(ctx, document->doc, pageObj);
            pdf_delete_page(ctx, document->doc, page_index);
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, pageObj);
    }
    fz_catch(ctx)
    {
    }
    Layer::pagesChanged(ctx, document);
}

FPDF_EXPORT int FPDF_CALLCONV FPDFPage_GetObjectNumber(FPDF_DOCUMENT document, int page_index)
{
    if (!document || page_index < 0)
        return 0;
    return Layer::guarded(0, [&](fz_context* c) {
        pdf_obj* pageObj = Layer::pageObject(c, document, page_index);
        return pdf_is_indirect(c, pageObj) ? pdf_to_num(c, pageObj) : 0;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_Reinsert(FPDF_DOCUMENT document, int object_number, int page_index)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || object_number <= 0)
        return false;
    pdf_obj* pageObj = nullptr;
    pdf_obj* inherited[kInheritableCount] = {};
    bool ok = false;
    bool changed = false;
    fz_var(pageObj);
    fz_var(ok);
    fz_var(changed);
    fz_try(ctx)
    {
        pdf_document* doc = document->doc;
        const int count = pdf_count_pages(ctx, doc);
        if (object_number < pdf_xref_len(ctx, doc)) {
            pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, object_number);
            // An object in an object stream has generation 0; its entry's gen is its place there.
            pageObj = pdf_new_indirect(ctx, doc, object_number, entry && entry->type != 'o' ? entry->gen : 0);
            // Only a page that is out of the tree: a free number resolves to null.
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, pageObj, PDF_NAME(Type)), PDF_NAME(Page))
                && Layer::pageIndex(ctx, document, pageObj) < 0) {
                noteInherited(ctx, pageObj, inherited);
                changed = true;
                pdf_insert_page(ctx, doc, clampIndex(page_index, count), pageObj);
                keepInherited(ctx, pageObj, inherited);
                restoreWidgetFields(ctx, doc, pageObj);
                ok = true;
            }
        }
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, pageObj);
        for (pdf_obj* value : inherited)
            pdf_drop_obj(ctx, value);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    if (changed)
        Layer::pagesChanged(ctx, document);
    return ok;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_MovePages(FPDF_DOCUMENT document, const int* page_indices,
                                                  unsigned long page_indices_len, int dest_page_index)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || !page_indices || page_indices_len == 0)
        return false;
    const int count = Layer::guarded(-1, [&](fz_context* c) { return pdf_count_pages(c, document->doc); });
    // Validate everything before the tree is touched: distinct indexes inside the document, and
    // room for all of them from the destination on.
    if (page_indices_len > static_cast<unsigned long>(count) || dest_page_index < 0
        || dest_page_index > count - static_cast<int>(page_indices_len))
        return false;
    std::vector<int> sorted(page_indices, page_indices + page_indices_len);
    std::sort(sorted.begin(), sorted.end());
    if (sorted.front() < 0 || sorted.back() >= count || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return false;
    std::vector<pdf_obj*> moving(page_indices_len, nullptr);
    std::vector<pdf_obj*> inherited(page_indices_len * kInheritableCount, nullptr);

    bool ok = false;
    fz_var(ok);
    fz_try(ctx)
    {
        for (size_t i = 0; i < moving.size(); ++i) {
            moving[i] = pdf_keep_obj(ctx, Layer::pageObject(ctx, document, page_indices[i]));
            noteInherited(ctx, moving[i], &inherited[i * kInheritableCount]);
        }
        for (size_t i = sorted.size(); i-- > 0;)
            pdf_delete_page(ctx, document->doc, sorted[i]);
        for (size_t i = 0; i < moving.size(); ++i) {
            pdf_insert_page(ctx, document->doc, dest_page_index + static_cast<int>(i), moving[i]);
            keepInherited(ctx, moving[i], &inherited[i * kInheritableCount]);
        }
        ok = true;
    }
    fz_always(ctx)
    {
        for (pdf_obj* obj : moving)
            pdf_drop_obj(ctx, obj);
        for (pdf_obj* value : inherited)
            pdf_drop_obj(ctx, value);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    // Renumber even after a failure: the tree may have changed half way.
    return Layer::pagesChanged(ctx, document) && ok;
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPage_SetRotation(FPDF_PAGE page, int rotate)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page)
        return;
    fz_try(ctx)
    {
        pdf_dict_put_int(ctx, page->obj, PDF_NAME(Rotate), ((rotate % 4 + 4) % 4) * 90);
        refreshGeometry(ctx, page->doc, page->obj);
    }
    fz_catch(ctx)
    {
    }
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPage_SetCropBox(FPDF_PAGE page, float left, float bottom, float right,
                                                  float top)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page)
        return;
    fz_try(ctx)
    {
        pdf_dict_put_rect(ctx, page->obj, PDF_NAME(CropBox), fz_make_rect(left, bottom, right, top));
        refreshGeometry(ctx, page->doc, page->obj);
    }
    fz_catch(ctx)
    {
    }
}

} // extern "C"
