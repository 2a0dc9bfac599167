// New text and image objects, appended to a page's content.

#include "PageModel.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

LObj* newObject(LDoc* doc, int type)
{
    auto* obj = new LObj;
    obj->type = type;
    obj->doc = doc;
    obj->bounds = obj->localBounds = fz_empty_rect;
    return obj;
}

// An image covers the unit square under its matrix.
void placeImage(LObj* obj)
{
    if (obj->xobject)
        obj->bounds = obj->localBounds = fz_transform_rect(fz_unit_rect, obj->ctm);
}

// ---- Images --------------------------------------------------------------------------------------

// zlib streams for the colour and alpha planes of a bitmap being stored.
struct Deflaters {
    z_stream color{};
    z_stream alpha{};
    bool colorOpen = false;
    bool alphaOpen = false;
    unsigned char* row = nullptr;  // one row of colour samples
    unsigned char* mask = nullptr; // one row of alpha samples
};

void endDeflaters(fz_context* ctx, Deflaters* d)
{
    if (d->colorOpen)
        deflateEnd(&d->color);
    if (d->alphaOpen)
        deflateEnd(&d->alpha);
    fz_free(ctx, d->row);
    fz_free(ctx, d->mask);
    d->colorOpen = d->alphaOpen = false;
    d->row = d->mask = nullptr;
}

void openDeflater(fz_context* ctx, z_stream* z, bool* open)
{
    if (deflateInit(z, Z_DEFAULT_COMPRESSION) != Z_OK)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot start compressing the image");
    *open = true;
}

void deflateInto(fz_context* ctx, z_stream* z, const unsigned char* data, size_t n, fz_buffer* out, bool finish)
{
    unsigned char chunk[32768];
    z->next_in = const_cast<unsigned char*>(data);
    z->avail_in = static_cast<uInt>(n);
    for (;;) {
        z->next_out = chunk;
        z->avail_out = sizeof chunk;
        const int ret = deflate(z, finish ? Z_FINISH : Z_NO_FLUSH);
        if (ret == Z_STREAM_ERROR)
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot compress the image");
        fz_append_data(ctx, out, chunk, sizeof chunk - z->avail_out);
        if (finish ? ret == Z_STREAM_END : (z->avail_in == 0 && z->avail_out != 0))
            break;
    }
}

// Compresses the bitmap as 8-bit gray or RGB samples, and its alpha (BGRA only) into `alpha`.
void packBitmap(fz_context* ctx, const LBitmap* bitmap, Deflaters* d, fz_buffer* color, fz_buffer* alpha)
{
    const int w = bitmap->width;
    const int channels = bitmap->format == FPDFBitmap_Gray ? 1 : 3;
    d->row = static_cast<unsigned char*>(fz_malloc(ctx, static_cast<size_t>(w) * channels));
    openDeflater(ctx, &d->color, &d->colorOpen);
    if (alpha) {
        d->mask = static_cast<unsigned char*>(fz_malloc(ctx, static_cast<size_t>(w)));
        openDeflater(ctx, &d->alpha, &d->alphaOpen);
    }
    const int bpp = bitmap->format == FPDFBitmap_Gray ? 1 : bitmap->format == FPDFBitmap_BGR ? 3 : 4;
    for (int y = 0; y < bitmap->height; ++y) {
        const unsigned char* in = bitmap->buffer + static_cast<size_t>(y) * bitmap->stride;
        if (channels == 1) {
            std::memcpy(d->row, in, static_cast<size_t>(w));
        } else {
            for (int x = 0; x < w; ++x, in += bpp) {
                d->row[3 * x] = in[2];
                d->row[3 * x + 1] = in[1];
                d->row[3 * x + 2] = in[0];
                if (alpha)
                    d->mask[x] = in[3];
            }
        }
        const bool last = y == bitmap->height - 1;
        deflateInto(ctx, &d->color, d->row, static_cast<size_t>(w) * channels, color, last);
        if (alpha)
            deflateInto(ctx, &d->alpha, d->mask, static_cast<size_t>(w), alpha, last);
    }
}

// Adds an image XObject over already encoded data. Returns a new reference. May throw.
pdf_obj* addImage(fz_context* ctx, pdf_document* doc, int w, int h, pdf_obj* colorspace, pdf_obj* filter,
                  fz_buffer* data, pdf_obj* smask)
{
    pdf_obj* dict = pdf_new_dict(ctx, doc, 8);
    pdf_obj* ref = nullptr;
    fz_try(ctx)
    {
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx, dict, PDF_NAME(Width), w);
        pdf_dict_put_int(ctx, dict, PDF_NAME(Height), h);
        pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), colorspace);
        pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), filter);
        if (smask)
            pdf_dict_put(ctx, dict, PDF_NAME(SMask), smask);
        ref = pdf_add_stream(ctx, doc, data, dict, 1);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return ref;
}

// Whether a JPEG file carries Adobe's APP14 marker among the segments before its first scan.
// Four-channel JPEGs with it (Photoshop's, ImageMagick's) store their CMYK values inverted.
bool hasAdobeMarker(const unsigned char* data, size_t length)
{
    if (length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= length && data[at] == 0xFF) {
        const unsigned char code = data[at + 1];
        if (code == 0xFF) {   // a fill byte before the marker
            ++at;
            continue;
        }
        if (code == 0xDA || code == 0xD9)
            return false;
        const size_t size = (size_t(data[at + 2]) << 8) | data[at + 3];
        if (size < 2)
            return false;
        if (code == 0xEE && size >= 2 + 5 && at + 9 <= length && std::memcmp(data + at + 4, "Adobe", 5) == 0)
            return true;
        at += 2 + size;
    }
    return false;
}

void setImage(fz_context* ctx, LObj* obj, pdf_obj* image)
{
    pdf_drop_obj(ctx, obj->xobject);
    obj->xobject = image;
    if (obj->inModel) {
        // A picture read from the content takes the new one in its place.
        fz_drop_image(ctx, obj->image);
        obj->image = nullptr;
        obj->inlineFilters.clear();
        obj->inlineData.clear();
        obj->imageReplaced = obj->changed = true;
    }
    placeImage(obj);
}

// The document of an image object that may take a new picture: a new one's, or the page's of one
// read from the page's own content. Null for others (pictures inside forms are not written).
LDoc* imageDocument(LObj* obj)
{
    if (!obj || obj->type != FPDF_PAGEOBJ_IMAGE || obj->parent)
        return nullptr;
    if (obj->doc)
        return obj->doc;
    return obj->inModel && obj->home ? obj->home->doc : nullptr;
}

// ---- Content -------------------------------------------------------------------------------------

// The colour of a new object given one with FPDFPageObj_SetFillColor: "r g b rg /GSn gs".
void writeFill(fz_context* ctx, pdf_obj* res, const LObj* obj, fz_buffer* out)
{
    if (!obj->fillChanged)
        return;
    fz_append_printf(ctx, out, "%g %g %g rg ", obj->fill[0], obj->fill[1], obj->fill[2]);
    pdf_obj* ext = pdf_add_new_dict(ctx, pdf_get_bound_document(ctx, res), 2);
    fz_try(ctx)
    {
        pdf_dict_put(ctx, ext, PDF_NAME(Type), PDF_NAME(ExtGState));
        pdf_dict_put_real(ctx, ext, PDF_NAME(ca), obj->fillAlpha);
        char name[64];
        Layer::resourceName(ctx, res, PDF_NAME(ExtGState), ext, "GS", name, sizeof name);
        fz_append_printf(ctx, out, "/%s gs ", name);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, ext);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

} // namespace

namespace Layer {

pdf_obj* ownResources(fz_context* ctx, pdf_obj* pageObj)
{
    pdf_obj* res = pdf_dict_get(ctx, pageObj, PDF_NAME(Resources));
    bool shared = true;   // when the question cannot be answered, a copy is safe
    fz_try(ctx)
    {
        shared = pdf_is_indirect(ctx, res) && sharedResources(ctx, pageObj, res);
    }
    fz_catch(ctx)
    {
    }
    if (pdf_is_dict(ctx, res) && !shared)
        return res;
    // What the page adds to its resources (a font, a picture) reaches this page alone: shared or
    // inherited ones are copied into the page, their direct parts with them.
    pdf_obj* from = pdf_is_dict(ctx, res) ? res : pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources));
    if (pdf_is_dict(ctx, from))
        pdf_dict_put_drop(ctx, pageObj, PDF_NAME(Resources), pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, from)));
    else
        pdf_dict_put_dict(ctx, pageObj, PDF_NAME(Resources), 2);
    return pdf_dict_get(ctx, pageObj, PDF_NAME(Resources));
}

bool sharedResources(fz_context* ctx, pdf_obj* pageObj, pdf_obj* res)
{
    const int num = pdf_to_num(ctx, res);
    const auto same = [&](pdf_obj* other) { return pdf_is_indirect(ctx, other) && pdf_to_num(ctx, other) == num; };
    pdf_document* doc = pdf_get_bound_document(ctx, pageObj);
    if (!doc)
        return true;
    if (same(pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/DR")))
        return true;
    // Content that draws with them: forms, tiling patterns and the page's comment appearances.
    for (pdf_obj* kind : {PDF_NAME(XObject), PDF_NAME(Pattern)}) {
        pdf_obj* named = pdf_dict_get(ctx, res, kind);
        for (int i = 0, n = pdf_dict_len(ctx, named); i < n; ++i) {
            if (same(pdf_dict_get(ctx, pdf_dict_get_val(ctx, named, i), PDF_NAME(Resources))))
                return true;
        }
    }
    pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
        pdf_obj* normal = pdf_dict_getp(ctx, pdf_array_get(ctx, annots, i), "AP/N");
        if (same(pdf_dict_get(ctx, normal, PDF_NAME(Resources))))
            return true;
        for (int j = 0, m = pdf_is_stream(ctx, normal) ? 0 : pdf_dict_len(ctx, normal); j < m; ++j) {
            if (same(pdf_dict_get(ctx, pdf_dict_get_val(ctx, normal, j), PDF_NAME(Resources))))
                return true;
        }
    }
    // Every node of the page tree, once, with a work list: another page, or a node whose pages
    // inherit them.
    const int pageNum = pdf_to_num(ctx, pageObj);
    const int objects = pdf_xref_len(ctx, doc);
    std::vector<bool> seen(size_t(std::max(objects, 0)), false);
    std::vector<pdf_obj*> work{pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages")};
    while (!work.empty()) {
        pdf_obj* node = work.back();
        work.pop_back();
        const int nodeNum = pdf_to_num(ctx, node);
        if (!pdf_is_indirect(ctx, node) || nodeNum <= 0 || nodeNum >= objects || seen[size_t(nodeNum)])
            continue;
        seen[size_t(nodeNum)] = true;
        if (nodeNum != pageNum && same(pdf_dict_get(ctx, node, PDF_NAME(Resources))))
            return true;
        pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
            work.push_back(pdf_array_get(ctx, kids, i));
    }
    return false;
}

void resourceName(fz_context* ctx, pdf_obj* res, pdf_obj* kind, pdf_obj* resource, const char* prefix,
                  char* name, size_t size)
{
    pdf_obj* dict = pdf_dict_get(ctx, res, kind);
    if (!pdf_is_dict(ctx, dict))
        dict = pdf_dict_put_dict(ctx, res, kind, 2);
    const int num = pdf_to_num(ctx, resource);
    for (int i = 0, n = pdf_dict_len(ctx, dict); i < n; ++i) {
        pdf_obj* value = pdf_dict_get_val(ctx, dict, i);
        if (pdf_is_indirect(ctx, value) && pdf_to_num(ctx, value) == num) {
            std::snprintf(name, size, "%s", pdf_to_name(ctx, pdf_dict_get_key(ctx, dict, i)));
            return;
        }
    }
    for (int n = 1;; ++n) {
        std::snprintf(name, size, "%s%d", prefix, n);
        if (!pdf_dict_gets(ctx, dict, name))
            break;
    }
    // A list that is an object of its own may serve other resources too (LibreOffice gives every
    // page, form and field one font list): the new name goes into this dictionary's own copy.
    if (pdf_is_indirect(ctx, pdf_dict_get(ctx, res, kind))) {
        pdf_dict_put_drop(ctx, res, kind, pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, dict)));
        dict = pdf_dict_get(ctx, res, kind);
    }
    pdf_dict_puts(ctx, dict, name, resource);
}

void appendShownText(fz_context* ctx, fz_buffer* out, const LObj* o)
{
    const bool gapped = !o->gaps.empty();
    fz_append_string(ctx, out, gapped ? "[<" : "<");
    size_t gap = 0;
    for (size_t i = 0; i < o->codes.size(); ++i) {
        for (; gap < o->gaps.size() && o->gaps[gap] == i; ++gap)
            fz_append_printf(ctx, out, "> %d <", kWordGap);
        fz_append_printf(ctx, out, "%02x", static_cast<unsigned char>(o->codes[i]));
    }
    for (; gap < o->gaps.size(); ++gap)
        fz_append_printf(ctx, out, "> %d <", kWordGap);
    fz_append_string(ctx, out, gapped ? ">] TJ" : "> Tj");
}

pdf_obj* shownTextArray(fz_context* ctx, pdf_document* doc, const LObj* o)
{
    pdf_obj* array = pdf_new_array(ctx, doc, int(2 * o->gaps.size() + 1));
    fz_try(ctx)
    {
        size_t from = 0;
        for (const size_t at : o->gaps) {
            pdf_array_push_string(ctx, array, o->codes.data() + from, at - from);
            pdf_array_push_int(ctx, array, kWordGap);
            from = at;
        }
        pdf_array_push_string(ctx, array, o->codes.data() + from, o->codes.size() - from);
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, array);
        fz_rethrow(ctx);
    }
    return array;
}

void writeObject(fz_context* ctx, pdf_obj* res, const LObj* obj, fz_buffer* out)
{
    char name[64];
    if (obj->type == FPDF_PAGEOBJ_TEXT && obj->fontDict && !obj->codes.empty()) {
        const fz_matrix& m = obj->textMatrix;
        resourceName(ctx, res, PDF_NAME(Font), obj->fontDict, "F", name, sizeof name);
        fz_append_string(ctx, out, "q ");
        writeFill(ctx, res, obj, out);
        fz_append_printf(ctx, out, "BT /%s %g Tf ", name, obj->fontSize);
        if (obj->renderMode != 0)
            fz_append_printf(ctx, out, "%d Tr ", obj->renderMode);
        fz_append_printf(ctx, out, "%g %g %g %g %g %g Tm ", m.a, m.b, m.c, m.d, m.e, m.f);
        appendShownText(ctx, out, obj);
        fz_append_string(ctx, out, " ET Q\n");
    } else if (obj->type == FPDF_PAGEOBJ_IMAGE && obj->xobject) {
        const fz_matrix& m = obj->ctm;
        resourceName(ctx, res, PDF_NAME(XObject), obj->xobject, "Im", name, sizeof name);
        // (an image's fill colour matters only to image masks, which new images never are)
        fz_append_printf(ctx, out, "q %g %g %g %g %g %g cm /%s Do Q\n", m.a, m.b, m.c, m.d, m.e, m.f, name);
    }
}

} // namespace Layer

namespace {

bool hasContent(fz_context* ctx, pdf_obj* contents)
{
    return pdf_is_stream(ctx, contents) || pdf_array_len(ctx, contents) > 0;
}

void pushStream(fz_context* ctx, pdf_document* doc, pdf_obj* array, fz_buffer* data)
{
    pdf_obj* dict = pdf_new_dict(ctx, doc, 1);
    pdf_obj* stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
    {
        stream = pdf_add_stream(ctx, doc, data, dict, 0);
        pdf_array_push(ctx, array, stream);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, stream);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Writes the inserted objects after the page's content, which is closed in a balanced q ... Q
// so that its graphics state cannot leak into them; the content itself is not read again.
bool appendContent(fz_context* ctx, LPage* page)
{
    pdf_document* doc = page->doc->doc;
    fz_buffer* head = nullptr;
    fz_buffer* tail = nullptr;
    pdf_obj* old = nullptr;
    pdf_obj* contents = nullptr;
    bool ok = false;
    fz_var(head);
    fz_var(tail);
    fz_var(old);
    fz_var(contents);
    fz_var(ok);
    fz_try(ctx)
    {
        old = pdf_keep_obj(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Contents)));
        const bool wrap = hasContent(ctx, old);
        head = fz_new_buffer(ctx, 16);
        tail = fz_new_buffer(ctx, 256);
        if (wrap) {
            // One q more than the stray Qs that would otherwise pop it, and enough Qs at the end
            // to close what the content left open as well as ours.
            ContentScan balance;
            Layer::scanContent(ctx, doc, old, &balance, false);
            for (int i = 0; i <= balance.excess; ++i)
                fz_append_string(ctx, head, "q\n");
            for (int i = 0; i <= balance.open; ++i)
                fz_append_string(ctx, tail, "Q\n");
        }
        pdf_obj* res = Layer::ownResources(ctx, page->obj);
        for (const LObj* obj : page->appended)
            Layer::writeObject(ctx, res, obj, tail);
        // The page keeps its old content until the new list is complete.
        contents = pdf_new_array(ctx, doc, 4);
        if (wrap) {
            pushStream(ctx, doc, contents, head);
            if (pdf_is_array(ctx, old)) {
                for (int i = 0, n = pdf_array_len(ctx, old); i < n; ++i)
                    pdf_array_push(ctx, contents, pdf_array_get(ctx, old, i));
            } else {
                pdf_array_push(ctx, contents, old);
            }
        }
        pushStream(ctx, doc, contents, tail);
        pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), contents);
        ok = true;
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, head);
        fz_drop_buffer(ctx, tail);
        pdf_drop_obj(ctx, old);
        pdf_drop_obj(ctx, contents);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    return ok;
}

// Whether one of the objects [from, to) of the drawing order was removed or changed.
bool editedAmong(const PageModel* model, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < model->drawn.size(); ++i) {
        if (model->drawn[i]->removed || model->drawn[i]->changed)
            return true;
    }
    return false;
}

// Writes the whole content again with the edits of its objects (see ContentEdit.cpp), then the
// inserted objects, into a new stream object: another page may share the old one. A content
// that cannot be read to its end is left as it is (false), since a replay would lose what
// follows the damage.
// Streams marked as pieces apart (page marks that other tools find by their stream) stay the very
// streams they were unless one of their own objects was edited; what lies between them is written
// into new streams.
bool rewriteContent(fz_context* ctx, LPage* page, PageModel* model)
{
    if (model->overBudget)
        return false;
    pdf_document* doc = page->doc->doc;
    auto* scan = new ContentScan;
    auto* pieces = new std::vector<Layer::ContentPiece>;
    fz_buffer* out = nullptr;
    fz_buffer* part = nullptr;
    pdf_processor* writer = nullptr;
    pdf_obj* dict = nullptr;
    pdf_obj* stream = nullptr;
    pdf_obj* contents = nullptr;
    bool ok = false;
    fz_var(out);
    fz_var(part);
    fz_var(writer);
    fz_var(dict);
    fz_var(stream);
    fz_var(contents);
    fz_var(ok);
    fz_try(ctx)
    {
        Layer::scanContent(ctx, doc, pdf_page_contents(ctx, page->page), scan, false);
        if (!scan->damaged) {
            pdf_obj* res = Layer::ownResources(ctx, page->obj);
            out = fz_new_buffer(ctx, 4096);
            writer = pdf_new_buffer_processor(ctx, out, 0);
            const bool inPieces = Layer::contentPieces(ctx, page, pieces);
            if (inPieces)
                Layer::replayPieces(ctx, page, writer, res, out, pieces);
            else
                Layer::replay(ctx, page, writer, res, nullptr);
            pdf_close_processor(ctx, writer);
            fz_append_byte(ctx, out, '\n');
            for (const LObj* obj : page->appended)
                Layer::writeObject(ctx, res, obj, out);
            if (!inPieces) {
                dict = pdf_new_dict(ctx, doc, 1);
                stream = pdf_add_stream(ctx, doc, out, dict, 0);
                pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), stream);
            } else {
                // The written operators between kept pieces become one stream each.
                contents = pdf_new_array(ctx, doc, int(pieces->size()) + 2);
                size_t objectsFrom = 0;
                size_t pending = 0;   // where the operators not yet in a stream begin
                auto flush = [&](size_t to) {
                    if (to <= pending)
                        return;
                    part = fz_new_buffer_from_copied_data(ctx, out->data + pending, to - pending);
                    dict = pdf_new_dict(ctx, doc, 1);
                    stream = pdf_add_stream(ctx, doc, part, dict, 0);
                    pdf_array_push(ctx, contents, stream);
                    pdf_drop_obj(ctx, stream);
                    stream = nullptr;
                    pdf_drop_obj(ctx, dict);
                    dict = nullptr;
                    fz_drop_buffer(ctx, part);
                    part = nullptr;
                };
                for (const Layer::ContentPiece& piece : *pieces) {
                    if (piece.apart && !editedAmong(model, objectsFrom, piece.objectsEnd)) {
                        flush(piece.bytesBegin);
                        pdf_array_push(ctx, contents, piece.contents);
                        pending = piece.bytesEnd;
                    }
                    objectsFrom = piece.objectsEnd;
                }
                flush(out->len);
                pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), contents);
            }
            ok = true;
        }
    }
    fz_always(ctx)
    {
        pdf_drop_processor(ctx, writer);
        fz_drop_buffer(ctx, out);
        fz_drop_buffer(ctx, part);
        pdf_drop_obj(ctx, dict);
        pdf_drop_obj(ctx, stream);
        pdf_drop_obj(ctx, contents);
        for (const Layer::ContentPiece& piece : *pieces)
            pdf_drop_obj(ctx, piece.contents);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    delete pieces;
    delete scan;
    return ok;
}

// After writing: the content now draws every object as it is, in the order of `top`. Removed
// objects leave the drawing order (their handles stay with the model until the page closes),
// changed ones are drawn as written, and the inserted ones join the model.
void settle(LPage* page, PageModel* model)
{
    std::vector<LObj*> drawn;
    drawn.reserve(model->drawn.size() + page->appended.size());
    for (LObj* o : model->drawn) {
        if (o->removed)
            continue;
        if (o->changed) {
            o->drawnCtm = o->ctm;
            if (o->type == FPDF_PAGEOBJ_TEXT) {
                // Now shown on its own, between BT and ET.
                o->drawnTm = o->tlmAfter = o->textMatrix;
            }
            o->changed = o->imageReplaced = o->fillChanged = false;
        }
        drawn.push_back(o);
    }
    for (LObj* o : page->appended) {
        model->objects.emplace_back(o);
        o->inModel = true;
        o->home = page;
        o->owner = nullptr;
        o->drawnCtm = o->ctm;
        o->drawnTm = o->tlmAfter = o->textMatrix;
        o->fillChanged = false;
        drawn.push_back(o);
    }
    page->appended.clear();
    model->drawn.swap(drawn);
}

} // namespace

namespace Layer {

void freeObject(fz_context* ctx, LObj* obj)
{
    pdf_drop_obj(ctx, obj->fontDict);
    pdf_drop_obj(ctx, obj->xobject);
    delete obj;
}

void destroyAppended(fz_context* ctx, LPage* page)
{
    for (LObj* obj : page->appended)
        Layer::freeObject(ctx, obj);
    page->appended.clear();
}

} // namespace Layer

extern "C" {

FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPageObj_NewTextObj(FPDF_DOCUMENT document, FPDF_BYTESTRING font,
                                                                float font_size)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || !Layer::isStandardFont(font, true) || !(font_size > 0))
        return nullptr;
    pdf_obj* dict = nullptr;
    int made = 0;
    fz_var(dict);
    fz_try(ctx)
    {
        dict = Layer::standardFont(ctx, document, font, &made);
    }
    fz_catch(ctx)
    {
        return nullptr;
    }
    if (made)
        document->standardFonts.emplace_back(font, made);
    LObj* obj = newObject(document, FPDF_PAGEOBJ_TEXT);
    obj->fontDict = dict;
    obj->fontSize = font_size;
    return obj;
}

FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPageObj_CreateTextObj(FPDF_DOCUMENT document, FPDF_FONT font,
                                                                   float font_size)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || !font || !font->dict || !(font_size > 0))
        return nullptr;
    // A font of this document only: another's dictionary cannot be written into its pages.
    const bool ours = Layer::guarded<bool>(false, [&](fz_context* c) {
        return pdf_get_bound_document(c, font->dict) == document->doc;
    });
    if (!ours)
        return nullptr;
    LObj* obj = newObject(document, FPDF_PAGEOBJ_TEXT);
    obj->fontDict = pdf_keep_obj(ctx, font->dict);
    obj->fontSize = font_size;
    return obj;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFText_SetText(FPDF_PAGEOBJECT text_object, FPDF_WIDESTRING text)
{
    fz_context* ctx = Layer::ctx();
    // Objects written into a page's content already are not changed this way.
    if (!ctx || !text || !text_object || !text_object->doc || text_object->inModel
        || text_object->type != FPDF_PAGEOBJ_TEXT || !text_object->fontDict)
        return false;
    std::string codes;
    std::vector<size_t> gaps;
    if (!Layer::encodeText(ctx, text_object->doc, text_object->fontDict, Layer::utf16ToUtf32(text), &codes, &gaps))
        return false;
    // Gaps before the first glyph or after the last move nothing anyone sees.
    while (!gaps.empty() && gaps.back() >= codes.size())
        gaps.pop_back();
    gaps.erase(std::remove(gaps.begin(), gaps.end(), size_t(0)), gaps.end());
    text_object->codes.swap(codes);
    text_object->gaps.swap(gaps);
    // Its glyphs' box at once, before any text page or render is asked for.
    Layer::measureNewText(ctx, text_object->doc->doc, text_object);
    return true;
}

FPDF_EXPORT FPDF_PAGEOBJECT FPDF_CALLCONV FPDFPageObj_NewImageObj(FPDF_DOCUMENT document)
{
    return document ? newObject(document, FPDF_PAGEOBJ_IMAGE) : nullptr;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_SetBitmap(FPDF_PAGE*, int, FPDF_PAGEOBJECT image_object,
                                                          FPDF_BITMAP bitmap)
{
    fz_context* ctx = Layer::ctx();
    LDoc* owner = imageDocument(image_object);
    if (!ctx || !owner || !bitmap || !bitmap->buffer || bitmap->format < FPDFBitmap_Gray
        || bitmap->format > FPDFBitmap_BGRA)
        return false;
    pdf_document* doc = owner->doc;
    const bool gray = bitmap->format == FPDFBitmap_Gray;
    const bool withAlpha = bitmap->format == FPDFBitmap_BGRA;
    Deflaters deflaters;
    fz_buffer* color = nullptr;
    fz_buffer* alpha = nullptr;
    pdf_obj* smask = nullptr;
    pdf_obj* image = nullptr;
    fz_var(color);
    fz_var(alpha);
    fz_var(smask);
    fz_var(image);
    fz_try(ctx)
    {
        color = fz_new_buffer(ctx, 4096);
        if (withAlpha)
            alpha = fz_new_buffer(ctx, 1024);
        packBitmap(ctx, bitmap, &deflaters, color, alpha);
        if (alpha)
            smask = addImage(ctx, doc, bitmap->width, bitmap->height, PDF_NAME(DeviceGray), PDF_NAME(FlateDecode),
                             alpha, nullptr);
        image = addImage(ctx, doc, bitmap->width, bitmap->height, gray ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB),
                         PDF_NAME(FlateDecode), color, smask);
    }
    fz_always(ctx)
    {
        endDeflaters(ctx, &deflaters);
        fz_drop_buffer(ctx, color);
        fz_drop_buffer(ctx, alpha);
        pdf_drop_obj(ctx, smask);
    }
    fz_catch(ctx)
    {
        return false;
    }
    setImage(ctx, image_object, image);
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_LoadJpegFileInline(FPDF_PAGE*, int, FPDF_PAGEOBJECT image_object,
                                                                   FPDF_FILEACCESS* file_access)
{
    fz_context* ctx = Layer::ctx();
    LDoc* owner = imageDocument(image_object);
    if (!ctx || !owner || !file_access || !file_access->m_GetBlock || file_access->m_FileLen < 8)
        return false;
    pdf_document* doc = owner->doc;
    const size_t length = file_access->m_FileLen;
    fz_buffer* data = nullptr;
    fz_image* decoded = nullptr;
    pdf_obj* image = nullptr;
    bool ok = false;
    fz_var(data);
    fz_var(decoded);
    fz_var(image);
    fz_var(ok);
    fz_try(ctx)
    {
        data = fz_new_buffer(ctx, length);
        if (file_access->m_GetBlock(file_access->m_Param, 0, data->data, file_access->m_FileLen)) {
            data->len = length;
            if (fz_recognize_image_format(ctx, data->data) == FZ_IMAGE_JPEG) {
                // Reading the header checks the data and gives the size and colour channels.
                decoded = fz_new_image_from_buffer(ctx, data);
                pdf_obj* space = decoded->n == 1   ? PDF_NAME(DeviceGray)
                                 : decoded->n == 4 ? PDF_NAME(DeviceCMYK)
                                                   : PDF_NAME(DeviceRGB);
                if (decoded->bpc == 8 && (decoded->n == 1 || decoded->n == 3 || decoded->n == 4)) {
                    image = addImage(ctx, doc, decoded->w, decoded->h, space, PDF_NAME(DCTDecode), data, nullptr);
                    // PDF takes a JPEG's values as they are: inverted ones are turned back by the
                    // decode array, as every reader then shows them.
                    if (decoded->n == 4 && hasAdobeMarker(data->data, data->len)) {
                        pdf_obj* decode = pdf_dict_put_array(ctx, image, PDF_NAME(Decode), 8);
                        for (int i = 0; i < 4; ++i) {
                            pdf_array_push_int(ctx, decode, 1);
                            pdf_array_push_int(ctx, decode, 0);
                        }
                    }
                    ok = true;
                }
            }
        }
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, decoded);
        fz_drop_buffer(ctx, data);
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, image);
        image = nullptr;
        ok = false;
    }
    if (!ok)
        return false;
    setImage(ctx, image_object, image);
    return true;
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPageObj_Transform(FPDF_PAGEOBJECT page_object, double a, double b, double c,
                                                    double d, double e, double f)
{
    if (!page_object || page_object->parent || (!page_object->doc && !page_object->inModel))
        return;
    const fz_matrix m = fz_make_matrix(float(a), float(b), float(c), float(d), float(e), float(f));
    Layer::setMatrix(page_object, fz_concat(Layer::pageMatrix(page_object), m));
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPage_InsertObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_obj)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page || !page_obj || !page_obj->doc || page_obj->owner || page_obj->inModel
        || page_obj->doc != page->doc)
        return;
    // After the objects read from the content: the model is read first.
    Layer::model(ctx, page)->top.push_back(page_obj);
    page->appended.push_back(page_obj);
    page_obj->owner = page;
}

FPDF_EXPORT void FPDF_CALLCONV FPDFPageObj_Destroy(FPDF_PAGEOBJECT page_obj)
{
    fz_context* ctx = Layer::ctx();
    // Objects of a page model (removed ones too) are freed with their page.
    if (!ctx || !page_obj || !page_obj->doc || page_obj->owner || page_obj->inModel)
        return;
    Layer::freeObject(ctx, page_obj);
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_GenerateContent(FPDF_PAGE page)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !page)
        return false;
    PageModel* model = Layer::model(ctx, page);
    bool edited = false;
    for (const LObj* o : model->drawn)
        edited = edited || o->removed || o->changed;
    if (!edited && page->appended.empty())
        return true;
    const bool ok = edited ? rewriteContent(ctx, page, model) : appendContent(ctx, page);
    if (ok)
        settle(page, model);
    return ok;
}

} // extern "C"

extern "C" {

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFImageObj_SetMatrix(FPDF_PAGEOBJECT image_object, double a, double b,
                                                          double c, double d, double e, double f)
{
    if (!image_object || image_object->type != FPDF_PAGEOBJ_IMAGE || image_object->parent
        || (!image_object->doc && !image_object->inModel))
        return false;
    Layer::setMatrix(image_object, fz_make_matrix(float(a), float(b), float(c), float(d), float(e), float(f)));
    return true;
}

} // extern "C"
