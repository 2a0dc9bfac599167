// Drawing pages into bitmaps.

#include "PageModel.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// MuPDF draws into premultiplied pixels; a BGRA bitmap holds straight alpha.
void premultiply(LBitmap* bitmap)
{
    for (int y = 0; y < bitmap->height; ++y) {
        unsigned char* p = bitmap->buffer + static_cast<size_t>(y) * bitmap->stride;
        for (int x = 0; x < bitmap->width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a != 255) {
                p[0] = static_cast<unsigned char>((p[0] * a + 127) / 255);
                p[1] = static_cast<unsigned char>((p[1] * a + 127) / 255);
                p[2] = static_cast<unsigned char>((p[2] * a + 127) / 255);
            }
        }
    }
}

void unpremultiply(LBitmap* bitmap)
{
    for (int y = 0; y < bitmap->height; ++y) {
        unsigned char* p = bitmap->buffer + static_cast<size_t>(y) * bitmap->stride;
        for (int x = 0; x < bitmap->width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a != 255 && a != 0) {
                p[0] = static_cast<unsigned char>(std::min(255u, (p[0] * 255 + a / 2) / a));
                p[1] = static_cast<unsigned char>(std::min(255u, (p[1] * 255 + a / 2) / a));
                p[2] = static_cast<unsigned char>(std::min(255u, (p[2] * 255 + a / 2) / a));
            }
        }
    }
}

// BGRx pixels are drawn as BGRA whose alpha is the fourth byte, which must therefore be opaque.
// Usually it already is (FPDFBitmap_FillRect keeps it so): a row is only read then, two pixels at
// a time, and written only when one of its pixels is not opaque.
void makeOpaque(LBitmap* bitmap)
{
    const size_t pairs = static_cast<size_t>(bitmap->width) / 2;
    for (int y = 0; y < bitmap->height; ++y) {
        unsigned char* row = bitmap->buffer + static_cast<size_t>(y) * bitmap->stride;
        bool opaque = true;
        if constexpr (std::endian::native == std::endian::little) {
            constexpr uint64_t kAlphas = 0xFF000000FF000000ull;
            uint64_t all = kAlphas;
            for (size_t i = 0; i < pairs; ++i) {
                uint64_t two;
                std::memcpy(&two, row + 8 * i, 8);
                all &= two;
            }
            opaque = (all & kAlphas) == kAlphas && (bitmap->width % 2 == 0 || row[4 * (bitmap->width - 1) + 3] == 0xFF);
        } else {
            for (int x = 0; x < bitmap->width && opaque; ++x)
                opaque = row[4 * x + 3] == 0xFF;
        }
        if (opaque)
            continue;
        for (int x = 0; x < bitmap->width; ++x)
            row[4 * x + 3] = 0xFF;
    }
}

// The subtypes whose appearance is drawn from their keys alone (PDFium makes these too).
bool madeFromKeys(fz_context* ctx, pdf_obj* subtype)
{
    static pdf_obj* const kinds[] = {PDF_NAME(Text),     PDF_NAME(Square),    PDF_NAME(Circle),
                                     PDF_NAME(Highlight), PDF_NAME(Underline), PDF_NAME(Squiggly),
                                     PDF_NAME(StrikeOut), PDF_NAME(Ink)};
    for (pdf_obj* kind : kinds) {
        if (pdf_name_eq(ctx, subtype, kind))
            return true;
    }
    return false;
}

// Draws the content of a page as MuPDF's page run does (in the page's transparency group when it
// has one), through a run processor that keeps the page's bound: the first part of a content too
// long to be read whole when `cut` is given (Layer::cutContent), the content with the edits not
// yet written when there are any (see ContentEdit.cpp), otherwise the content as it stands. A run
// that spends its bound ends there, what it drew kept.
void drawContent(fz_context* ctx, LPage* page, fz_buffer* cut, fz_device* dev, fz_matrix ctm, const char* usage)
{
    fz_default_colorspaces* spaces = nullptr;
    fz_colorspace* groupSpace = nullptr;
    pdf_processor* proc = nullptr;
    bool grouped = false;
    fz_var(spaces);
    fz_var(groupSpace);
    fz_var(proc);
    fz_var(grouped);
    fz_try(ctx)
    {
        pdf_document* doc = page->doc->doc;
        fz_rect media;
        fz_matrix pageCtm;
        pdf_page_transform(ctx, page->page, &media, &pageCtm);
        const fz_matrix total = fz_concat(pageCtm, ctm);
        if (page->page->transparency) {
            pdf_obj* group = pdf_page_group(ctx, page->page);
            if (group) {
                pdf_obj* cs = pdf_dict_get(ctx, group, PDF_NAME(CS));
                if (cs) {
                    fz_try(ctx)
                    {
                        groupSpace = pdf_load_colorspace(ctx, cs);
                    }
                    fz_catch(ctx)
                    {
                        groupSpace = nullptr;
                    }
                }
            } else {
                groupSpace = fz_keep_colorspace(ctx, pdf_document_output_intent(ctx, doc));
            }
            fz_begin_group(ctx, dev, fz_transform_rect(media, total), groupSpace, 1, 0, 0, 1);
            grouped = true;
        }
        spaces = pdf_load_default_colorspaces(ctx, doc, page->page);
        if (spaces)
            fz_set_default_colorspaces(ctx, dev, spaces);
        proc = Layer::newRunProcessor(ctx, dev, total, usage, spaces);
        fz_try(ctx)
        {
            if (cut)
                pdf_process_glyph(ctx, proc, doc, pdf_page_resources(ctx, page->page), cut);
            else if (Layer::hasEdits(page))
                Layer::replay(ctx, page, proc, nullptr, usage);
            else
                pdf_process_contents(ctx, proc, doc, pdf_page_resources(ctx, page->page), pdf_page_contents(ctx, page->page),
                                     Layer::runCookie());
        }
        fz_catch(ctx)
        {
            if (!Layer::runBudgetSpent())
                fz_rethrow(ctx);
        }
        pdf_close_processor(ctx, proc);
        if (grouped) {
            grouped = false;
            fz_end_group(ctx, dev);
        }
    }
    fz_always(ctx)
    {
        pdf_drop_processor(ctx, proc);
        fz_drop_default_colorspaces(ctx, spaces);
        fz_drop_colorspace(ctx, groupSpace);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace

namespace Layer {

fz_pixmap* pixmapFor(fz_context* ctx, LBitmap* bitmap)
{
    switch (bitmap->format) {
    case FPDFBitmap_Gray:
        return fz_new_pixmap_with_data(ctx, fz_device_gray(ctx), bitmap->width, bitmap->height, nullptr, 0,
                                       bitmap->stride, bitmap->buffer);
    case FPDFBitmap_BGR:
        return fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), bitmap->width, bitmap->height, nullptr, 0,
                                       bitmap->stride, bitmap->buffer);
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA:
        return fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), bitmap->width, bitmap->height, nullptr, 1,
                                       bitmap->stride, bitmap->buffer);
    default:
        return nullptr;
    }
}

namespace {

// Draws an appearance stream with `total` from its own space to the device, clipped to its box.
void runAppearance(fz_context* ctx, pdf_document* doc, fz_device* dev, pdf_obj* form, fz_rect bbox, fz_matrix total,
                   const char* usage)
{
    pdf_processor* proc = nullptr;
    fz_path* clip = nullptr;
    bool clipped = false;
    fz_var(proc);
    fz_var(clip);
    fz_var(clipped);
    fz_try(ctx)
    {
        clip = fz_new_path(ctx);
        fz_rectto(ctx, clip, bbox.x0, bbox.y0, bbox.x1, bbox.y1);
        fz_clip_path(ctx, dev, clip, 0, total, fz_infinite_rect);
        clipped = true;
        if (!chargeStream(ctx, form))
            break;
        proc = newRunProcessor(ctx, dev, total, usage, nullptr);
        pdf_process_contents(ctx, proc, doc, pdf_xobject_resources(ctx, form), form, Layer::runCookie());
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx)
    {
        pdf_drop_processor(ctx, proc);
        if (clipped)
            fz_pop_clip(ctx, dev);
        fz_drop_path(ctx, clip);
    }
    fz_catch(ctx)
    {
        // One appearance that cannot be drawn leaves the rest of the page as it is.
    }
}

// MuPDF's annotation list leaves links out; PDFium draws the normal appearance of a link that
// has one (a border or highlight the file itself paints), and so does this, after the others.
void runLinks(fz_context* ctx, LPage* page, fz_device* dev, fz_matrix ctm, const char* usage)
{
    const bool printing = std::strcmp(usage, "Print") == 0;
    // `ctm` starts where MuPDF's page transform ends, as for the page's own run functions.
    fz_matrix pageCtm = fz_identity;
    pdf_page_transform(ctx, page->page, nullptr, &pageCtm);
    pdf_obj* annots = pdf_dict_get(ctx, page->page->obj, PDF_NAME(Annots));
    const int count = std::min(pdf_array_len(ctx, annots), 20000);
    for (int i = 0; i < count && !runBudgetSpent(); ++i) {
        pdf_obj* annot = pdf_array_get(ctx, annots, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
            continue;
        const int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
        if ((flags & 2) || (printing ? !(flags & 4) : (flags & 32) != 0))   // Hidden; Print; NoView
            continue;
        pdf_obj* form = pdf_dict_getp(ctx, annot, "AP/N");
        if (form && !pdf_is_stream(ctx, form))
            form = pdf_dict_get(ctx, form, pdf_dict_get(ctx, annot, PDF_NAME(AS)));
        if (!pdf_is_stream(ctx, form))
            continue;
        // The appearance's box, through its matrix, fitted onto /Rect (PDF 12.5.5).
        const fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
        const fz_rect bbox = pdf_xobject_bbox(ctx, form);
        const fz_matrix matrix = pdf_xobject_matrix(ctx, form);
        const fz_rect box = fz_transform_rect(bbox, matrix);
        const float w = box.x1 - box.x0;
        const float h = box.y1 - box.y0;
        if (fz_is_empty_rect(rect) || !(w > 0) || !(h > 0))
            continue;
        const float sx = (rect.x1 - rect.x0) / w;
        const float sy = (rect.y1 - rect.y0) / h;
        const fz_matrix fit = fz_make_matrix(sx, 0, 0, sy, rect.x0 - box.x0 * sx, rect.y0 - box.y0 * sy);
        runAppearance(ctx, page->page->doc, dev, form, bbox, fz_concat(fz_concat(fz_concat(matrix, fit), pageCtm), ctm),
                      usage);
    }
}

} // namespace

void drawPage(fz_context* ctx, LBitmap* bitmap, LPage* page, int startX, int startY, int sizeX, int sizeY,
              int rotate, int flags, DrawPart part)
{
    if (!bitmap || !page || sizeX == 0 || sizeY == 0)
        return;
    if (bitmap->format == FPDFBitmap_BGRx)
        makeOpaque(bitmap);
    else if (bitmap->format == FPDFBitmap_BGRA)
        premultiply(bitmap);
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_buffer* cut = nullptr;
    // Outside the try: an error thrown through a scope skips its destructors.
    RunBudget budget;
    fz_var(pix);
    fz_var(dev);
    fz_var(cut);
    fz_try(ctx)
    {
        pix = pixmapFor(ctx, bitmap);
        if (pix) {
            // The draw device's own transform would stack on the run matrix: keep it identity.
            dev = fz_new_draw_device(ctx, fz_identity, pix);
            Layer::boundDraws(ctx, dev, fz_rect_from_irect(fz_pixmap_bbox(ctx, pix)));
            const fz_matrix ctm = runMatrix(ctx, page, startX, startY, sizeX, sizeY, rotate);
            const char* usage = (flags & FPDF_PRINTING) ? "Print" : "View";
            if (part == DrawPart::Content) {
                if (!hasEdits(page))
                    cut = Layer::cutContent(ctx, page);
                budget.countContent(page);
                drawContent(ctx, page, cut, dev, ctm, usage);
                if (flags & FPDF_ANNOT) {
                    annotationsDrawn.fetch_add(unsigned(pdf_array_len(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Annots)))),
                                               std::memory_order_relaxed);
                    updateAppearances(ctx, page);
                    for (pdf_annot* annot = pdf_first_annot(ctx, page->page); annot && !runsStopped() && !runBudgetSpent();
                         annot = pdf_next_annot(ctx, annot))
                        runAnnot(ctx, page, annot, dev, ctm, usage);
                    runLinks(ctx, page, dev, ctm, usage);
                }
            } else {
                updateAppearances(ctx, page);
                runWidgets(ctx, page, dev, ctm, usage);
            }
            fz_close_device(ctx, dev);
        }
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_buffer(ctx, cut);
    }
    fz_catch(ctx)
    {
        // What was drawn before the error stays; PDFium gives no failure value here either.
    }
    for (int kind = 0; kind < FPDF_LEFTOUT_KINDS; ++kind)
        page->leftOut[kind] += budget.leftOut[kind];
    if (bitmap->format == FPDFBitmap_BGRA)
        unpremultiply(bitmap);
}

namespace {

fz_cookie g_runCookie = {};
// Operators counted by the cookie before its last reset.
unsigned long long g_operatorsBefore = 0;

} // namespace

fz_cookie* runCookie()
{
    return &g_runCookie;
}

bool runsStopped()
{
    return __atomic_load_n(&g_runCookie.abort, __ATOMIC_RELAXED) != 0;
}

unsigned long long operatorsRun()
{
    return g_operatorsBefore + unsigned(std::max(g_runCookie.progress, 0));
}

void resumeRuns()
{
    g_operatorsBefore = operatorsRun();
    g_runCookie.progress = 0;
    g_runCookie.errors = 0;
    g_runCookie.incomplete = 0;
    __atomic_store_n(&g_runCookie.abort, 0, __ATOMIC_RELAXED);
}

void runAnnot(fz_context* ctx, LPage* page, pdf_annot* annot, fz_device* dev, fz_matrix ctm, const char* usage)
{
    pdf_obj* obj = pdf_annot_obj(ctx, annot);
    // A hidden one is not drawn; a widget only when it is a field's (MuPDF's page run does the same).
    // The appearance is run as a form, and so counted against the run's bound.
    if (pdf_dict_get_int(ctx, obj, PDF_NAME(F)) & PDF_ANNOT_IS_HIDDEN)
        return;
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Widget))
        && (!pdf_dict_get_inheritable(ctx, obj, PDF_NAME(FT)) || !pdf_dict_get_inheritable(ctx, obj, PDF_NAME(T))))
        return;
    pdf_document* doc = page->doc->doc;
    fz_default_colorspaces* spaces = nullptr;
    pdf_processor* proc = nullptr;
    fz_var(spaces);
    fz_var(proc);
    pdf_annot_push_local_xref(ctx, annot);
    fz_try(ctx)
    {
        spaces = pdf_load_default_colorspaces(ctx, doc, page->page);
        if (spaces)
            fz_set_default_colorspaces(ctx, dev, spaces);
        fz_rect media;
        fz_matrix pageCtm;
        pdf_page_transform(ctx, page->page, &media, &pageCtm);
        if (pdf_dict_get_int(ctx, obj, PDF_NAME(F)) & PDF_ANNOT_IS_NO_ROTATE) {
            // Turned back about its top left corner, against the page's turn.
            const int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->page->obj, PDF_NAME(Rotate)));
            const fz_rect rect = pdf_dict_get_rect(ctx, obj, PDF_NAME(Rect));
            const fz_point corner = fz_transform_point_xy(rect.x0, rect.y1, pageCtm);
            pageCtm = fz_concat(pageCtm, fz_translate(-corner.x, -corner.y));
            pageCtm = fz_concat(pageCtm, fz_rotate(float(-rotate)));
            pageCtm = fz_concat(pageCtm, fz_translate(corner.x, corner.y));
        }
        proc = newRunProcessor(ctx, dev, fz_concat(pageCtm, ctm), usage, spaces);
        fz_try(ctx)
        {
            pdf_process_annot(ctx, proc, annot, runCookie());
        }
        fz_catch(ctx)
        {
            if (!runBudgetSpent())
                fz_rethrow(ctx);
        }
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx)
    {
        pdf_drop_processor(ctx, proc);
        fz_drop_default_colorspaces(ctx, spaces);
        pdf_annot_pop_local_xref(ctx, annot);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

void updateAppearances(fz_context* ctx, LPage* page)
{
    // Annotations of the kinds whose picture follows from their keys get one made when they have
    // none. MuPDF writes it into a document with unsaved changes and keeps it in memory for an
    // unchanged one, which so stays unchanged. Other kinds are left as they are. A failure leaves
    // the annotation undrawn, not the page.
    // Entries the file wrote inline that nothing changed yet: what drawing them changes is
    // remembered as no change of theirs (see LDoc::inlineAnnots).
    std::vector<LDoc::InlineAnnot*> untouched;
    fz_try(ctx)
    {
        const int pageNum = pdf_to_num(ctx, page->page->obj) > 0 ? pdf_to_num(ctx, page->page->obj)
                                                                 : pdf_obj_parent_num(ctx, page->page->obj);
        for (LDoc::InlineAnnot& entry : page->doc->inlineAnnots) {
            if (entry.page != pageNum || entry.drawn)
                continue;
            pdf_obj* now = pdf_load_object(ctx, page->doc->doc, entry.object);
            bool same = false;
            fz_var(same);
            fz_try(ctx)
            {
                same = untouchedInline(ctx, entry, now);
            }
            fz_always(ctx)
            {
                pdf_drop_obj(ctx, now);
            }
            fz_catch(ctx)
            {
                fz_rethrow(ctx);
            }
            if (same)
                untouched.push_back(&entry);
        }
        for (pdf_annot* a = pdf_first_annot(ctx, page->page); a; a = pdf_next_annot(ctx, a))
            requestOwedAppearance(ctx, page->doc, a);
        pdf_update_page(ctx, page->page);
        noteDrawnAppearances(ctx, page->doc);
        for (LDoc::InlineAnnot* entry : untouched) {
            pdf_obj* now = pdf_load_object(ctx, page->doc->doc, entry->object);
            entry->drawn = pdf_deep_copy_obj(ctx, now);
            pdf_drop_obj(ctx, now);
        }
    }
    fz_catch(ctx)
    {
    }
}

void updateNewAppearances(fz_context* ctx, LPage* page)
{
    pdf_annot* first = page->firstNew;
    const bool unlisted = page->newUnlisted;
    page->firstNew = nullptr;
    page->newUnlisted = false;
    if (unlisted) {
        updateAppearances(ctx, page);
        return;
    }
    if (!first)
        return;
    // MuPDF makes one annotation's appearance only as part of bringing every annotation of every
    // open page up to date. For that pass it is shown a document whose one open page lists the
    // new annotations alone (the tail of the page's list), then everything is put back as it was.
    // What others owed before stays owed.
    pdf_page* p = page->page;
    pdf_document* doc = p->doc;
    pdf_annot* annots = p->annots;
    pdf_annot* widgets = p->widgets;
    fz_page* open = doc->super.open;
    fz_page* next = p->super.next;
    const int owedBefore = doc->resynth_required;
    fz_try(ctx)
    {
        for (pdf_annot* a = first; a; a = pdf_next_annot(ctx, a))
            requestOwedAppearance(ctx, page->doc, a);
        p->annots = first;
        p->widgets = nullptr;
        doc->super.open = &p->super;
        p->super.next = nullptr;
        pdf_update_annot(ctx, first);
        noteDrawnAppearances(ctx, page->doc);
    }
    fz_always(ctx)
    {
        p->annots = annots;
        p->widgets = widgets;
        doc->super.open = open;
        p->super.next = next;
        doc->resynth_required = doc->resynth_required || owedBefore;
    }
    fz_catch(ctx)
    {
    }
}

namespace {

// A document's in-memory appearances set aside at its first change, and how far freeing them got.
struct SetAside {
    pdf_xref* xref = nullptr;
    pdf_xref_subsec* subsec = nullptr;   // the section being freed
    int next = 0;                        // its next entry
    size_t left = 0;                     // entries not freed yet
};
thread_local std::deque<SetAside> t_setAside;
thread_local size_t t_setAsideLeft = 0;

} // namespace

void setAsideDrawnAppearances(fz_context* ctx, pdf_document* doc)
{
    // While this many wait to be freed (a worker that has had no time for it), MuPDF frees them at
    // the change as before: what waits stays within a page or two of 100,000 comments.
    constexpr size_t kMostWaiting = 250000;
    pdf_xref* local = doc->local_xref;
    if (!local || doc->local_xref_nesting != 0 || t_setAsideLeft >= kMostWaiting)
        return;
    SetAside aside{local, local->subsec, 0, 0};
    for (pdf_xref_subsec* sub = local->subsec; sub; sub = sub->next)
        aside.left += size_t(std::max(sub->len, 0));
    try {
        t_setAside.push_back(aside);
    } catch (...) {
        return;   // MuPDF drops them at the change, as it would
    }
    fz_try(ctx)
    {
        // MuPDF's own steps at a first change: what was loaded from the in-memory objects goes
        // from the caches, the objects go from the document, and every annotation's appearance
        // is made anew when next needed.
        pdf_purge_local_font_resources(ctx, doc);
        pdf_purge_locals_from_store(ctx, doc);
    }
    fz_catch(ctx)
    {
        t_setAside.pop_back();
        fz_rethrow(ctx);
    }
    doc->local_xref = nullptr;
    doc->resynth_required = 1;
    t_setAsideLeft += t_setAside.back().left;
}

bool freeSetAside(fz_context* ctx, size_t entries)
{
    const unsigned long long freedBefore = blocksFreed();
    while (!t_setAside.empty() && entries > 0) {
        SetAside& front = t_setAside.front();
        while (front.subsec && entries > 0) {
            pdf_xref_subsec* sub = front.subsec;
            for (; front.next < sub->len && entries > 0; ++front.next, --entries) {
                pdf_xref_entry& entry = sub->table[front.next];
                pdf_drop_obj(ctx, entry.obj);
                entry.obj = nullptr;
                fz_drop_buffer(ctx, entry.stm_buf);
                entry.stm_buf = nullptr;
                --front.left;
                --t_setAsideLeft;
            }
            if (front.next >= sub->len) {
                front.subsec = sub->next;
                front.next = 0;
            }
        }
        if (front.subsec)
            break;
        t_setAsideLeft -= front.left;
        pdf_drop_local_xref(ctx, front.xref);
        t_setAside.pop_front();
    }
    blocksFreed() = freedBefore;
    return !t_setAside.empty();
}

size_t setAsideWaiting()
{
    return t_setAside.empty() ? 0 : std::max<size_t>(t_setAsideLeft, 1);
}

void requestOwedAppearance(fz_context* ctx, LDoc* doc, pdf_annot* annot)
{
    appearancesLookedAt.fetch_add(1, std::memory_order_relaxed);
    pdf_obj* obj = pdf_annot_obj(ctx, annot);
    if (!madeFromKeys(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype))) || pdf_dict_getp(ctx, obj, "AP/N"))
        return;
    // An unchanged document gets the appearance in memory only (see setAsideDrawnAppearances);
    // an annotation changed since the file was read is no longer as the file had it.
    if (pdf_is_indirect(ctx, obj) && pdf_has_unsaved_changes(ctx, doc->doc)
        && !doc->drawnNoted.count(pdf_to_num(ctx, obj)) && !pdf_xref_is_incremental(ctx, doc->doc, pdf_to_num(ctx, obj))) {
        doc->drawnAnnots.reserve(doc->drawnAnnots.size() + 1);
        doc->drawnNoted.insert(pdf_to_num(ctx, obj));
        doc->drawnAnnots.push_back({pdf_to_num(ctx, obj), pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, obj)), nullptr});
    }
    pdf_annot_request_resynthesis(ctx, annot);
}

void noteDrawnAppearances(fz_context* ctx, LDoc* doc)
{
    for (auto it = doc->drawnAnnots.rbegin(); it != doc->drawnAnnots.rend() && !it->drawn; ++it) {
        pdf_obj* now = pdf_load_object(ctx, doc->doc, it->object);
        fz_try(ctx)
        {
            it->drawn = pdf_deep_copy_obj(ctx, now);
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, now);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    }
}

} // namespace Layer

extern "C" {

FPDF_EXPORT void FPDF_CALLCONV FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                                    int start_y, int size_x, int size_y, int rotate,
                                                    int flags)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx)
        return;
    Layer::drawPage(ctx, bitmap, page, start_x, start_y, size_x, size_y, rotate, flags, Layer::DrawPart::Content);
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetPageLeftOut(FPDF_PAGE page, int kind)
{
    return page && kind >= 0 && kind < FPDF_LEFTOUT_KINDS ? page->leftOut[kind] : 0;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_UpdateAppearance(FPDF_ANNOTATION annot)
{
    if (!annot)
        return false;
    return Layer::guarded<bool>(false, [&](fz_context* ctx) {
        pdf_annot* tracked = Layer::findAnnot(ctx, annot->page->page, annot->dict);
        if (!tracked)
            return false;
        Layer::requestOwedAppearance(ctx, annot->page->doc, tracked);
        pdf_update_annot(ctx, tracked);
        Layer::noteDrawnAppearances(ctx, annot->page->doc);
        return true;
    });
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPage_UpdateAppearances(FPDF_PAGE page)
{
    fz_context* ctx = Layer::ctx();
    if (ctx && page)
        Layer::updateAppearances(ctx, page);
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPage_UpdateNewAppearances(FPDF_PAGE page)
{
    fz_context* ctx = Layer::ctx();
    if (ctx && page)
        Layer::updateNewAppearances(ctx, page);
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_FreeSetAsideAppearances(void)
{
    if (Layer::setAsideWaiting() == 0)
        return false;
    fz_context* ctx = Layer::ctx();
    if (!ctx)
        return false;
    // A quarter of a millisecond of freeing: a job posted meanwhile waits no longer than that.
    constexpr size_t kEntriesAtATime = 32;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(250);
    bool more = true;
    while (more && std::chrono::steady_clock::now() < until)
        more = Layer::freeSetAside(ctx, kEntriesAtATime);
    return more;
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetSetAsideWaiting(void)
{
    return static_cast<unsigned long>(Layer::setAsideWaiting());
}

FPDF_EXPORT unsigned long long FPDF_CALLCONV FPDF_GetBlocksFreed(void)
{
    return Layer::blocksFreed();
}

FPDF_EXPORT unsigned long long FPDF_CALLCONV FPDF_GetAnnotationsRead(void)
{
    return Layer::annotationsRead.load(std::memory_order_relaxed);
}

FPDF_EXPORT unsigned long long FPDF_CALLCONV FPDF_GetOperatorsRun(void)
{
    return Layer::operatorsRun();
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_StopPageRuns(void)
{
    __atomic_store_n(&Layer::runCookie()->abort, 1, __ATOMIC_RELAXED);
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_ResumePageRuns(void)
{
    Layer::resumeRuns();
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_GetWorkCounts(unsigned long* pages_loaded, unsigned long* appearances_looked_at,
                                                 unsigned long* annotations_drawn)
{
    if (annotations_drawn)
        *annotations_drawn = Layer::annotationsDrawn.load(std::memory_order_relaxed);
    if (pages_loaded)
        *pages_loaded = Layer::pagesLoaded.load(std::memory_order_relaxed);
    if (appearances_looked_at)
        *appearances_looked_at = Layer::appearancesLookedAt.load(std::memory_order_relaxed);
}

} // extern "C"
