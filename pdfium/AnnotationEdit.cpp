// Annotations, write side: making and removing them, writing their keys, appearances and files.
//
// Every write goes straight into the dictionary, never through MuPDF's annotation setters, which
// would mark the annotation for a new appearance and so overwrite, say, a picture stamp. After a
// write the dictionary is marked clean for the same reason (see `settle`).

#include "PageModel.h"

#include <cstring>

using Layer::guarded;
using Layer::handle;
using Layer::object;

namespace {

// PDFium's subtype numbers of the subtypes FPDFPage_CreateAnnot makes, with MuPDF's names.
struct Creatable {
    // Compared with the caller's number in creatableName; the number itself is not written into
    // the file.
    int subtype;
    // The exact /Subtype spelling, case included. It is a string literal, so the pointer
    // creatableName returns stays valid and is not freed.
    const char* name;
};
// A row here is what makes a subtype creatable: FPDFAnnot_IsSupportedSubtype and
// FPDFPage_CreateAnnot both go through this table, so adding a row turns on both at once. The name
// must be one that pdf_annot_type_from_string knows, since creation passes it there for everything
// but links and pop-ups.
const Creatable kCreatable[] = {
    {FPDF_ANNOT_TEXT, "Text"},         {FPDF_ANNOT_LINK, "Link"},           {FPDF_ANNOT_FREETEXT, "FreeText"},
    {FPDF_ANNOT_SQUARE, "Square"},     {FPDF_ANNOT_CIRCLE, "Circle"},       {FPDF_ANNOT_HIGHLIGHT, "Highlight"},
    {FPDF_ANNOT_UNDERLINE, "Underline"}, {FPDF_ANNOT_SQUIGGLY, "Squiggly"}, {FPDF_ANNOT_STRIKEOUT, "StrikeOut"},
    {FPDF_ANNOT_STAMP, "Stamp"},       {FPDF_ANNOT_INK, "Ink"},             {FPDF_ANNOT_POPUP, "Popup"},
    {FPDF_ANNOT_FILEATTACHMENT, "FileAttachment"},
};

// Null doubles as the answer "not creatable", which both callers test for.
const char* creatableName(int subtype)
{
    for (const Creatable& c : kCreatable) {
        if (c.subtype == subtype)
            return c.name;
    }
    return nullptr;
}

// MuPDF regenerates the appearance of an annotation whose dictionary changed; the layer's
// writes must not cause that. May throw.
void settle(fz_context* ctx, LAnnot* annot)
{
    // Clears the dirty flag that the pdf_dict and pdf_array writers set. It has to follow the last
    // write, because a later one would set the flag again.
    pdf_clean_obj(ctx, annot->dict);
}

// After the appearance stream was replaced: MuPDF must neither regenerate it nor keep drawing an
// appearance it made in memory before. May throw.
void appearanceReplaced(fz_context* ctx, LAnnot* annot)
{
    settle(ctx, annot);
    // An annotation just made is looked for among the new ones first: the page may list many.
    pdf_annot* tracked = nullptr;
    // The comparison is by address: `annot->dict` is the resolved dictionary, so the annotation's
    // reference must be resolved before the two can match.
    for (pdf_annot* a = annot->page->firstNew; a && !tracked; a = pdf_next_annot(ctx, a)) {
        if (pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, a)) == annot->dict)
            tracked = a;
    }
    // The fallback covers annotations loaded with the page, and widgets, which MuPDF lists apart
    // from the others.
    if (!tracked)
        tracked = Layer::findAnnot(ctx, annot->page->page, annot->dict);
    // Links and pop-ups have no MuPDF annotation object, so nothing is found for them and only the
    // dictionary and the model need care.
    if (tracked) {
        // The local xref is where MuPDF puts the appearances it makes in memory. Pushing it and
        // then popping with discard throws that content away, so a later drawing finds the stream
        // in the dictionary instead.
        pdf_annot_push_local_xref(ctx, tracked);
        pdf_annot_pop_and_discard_local_xref(ctx, tracked);
        // Tells MuPDF that the annotation is up to date, so the next update of the page does not
        // make a new appearance for it.
        pdf_set_annot_resynthesised(ctx, tracked);
    }
    // The model was parsed from the former stream. Once it is null, the next
    // FPDFAnnot_GetObjectCount builds it again from the new one; page objects handed out by
    // FPDFAnnot_GetObject belong to the old model and must not be used after this.
    Layer::freeModel(ctx, annot->model);
    annot->model = nullptr;
}

// The result is borrowed from the dictionary and is null when the key is missing; pdf_name_eq then
// simply reports no match.
pdf_obj* subtypeName(fz_context* ctx, LAnnot* annot)
{
    return pdf_dict_get(ctx, annot->dict, PDF_NAME(Subtype));
}

// The same six subtypes as hasQuadPoints in Annotations.cpp. The two lists must stay equal, or
// points could be written that FPDFAnnot_CountAttachmentPoints then reports as 0.
bool takesQuadPoints(fz_context* ctx, LAnnot* annot)
{
    pdf_obj* s = subtypeName(ctx, annot);
    return pdf_name_eq(ctx, s, PDF_NAME(Link)) || pdf_name_eq(ctx, s, PDF_NAME(Highlight))
        || pdf_name_eq(ctx, s, PDF_NAME(Underline)) || pdf_name_eq(ctx, s, PDF_NAME(Squiggly))
        || pdf_name_eq(ctx, s, PDF_NAME(StrikeOut)) || pdf_name_eq(ctx, s, PDF_NAME(Redact));
}

// An array already there is returned as it is, so callers append to it; a missing value or one of
// another type is replaced by an empty array. `size` is the initial capacity and not a length. The
// result is borrowed from `dict`.
pdf_obj* putArray(fz_context* ctx, pdf_obj* dict, pdf_obj* key, int size)
{
    pdf_obj* array = pdf_dict_get(ctx, dict, key);
    if (!pdf_is_array(ctx, array))
        array = pdf_dict_put_array(ctx, dict, key, size);
    return array;
}

// The bytes of an appearance text: a unit up to 255 is that byte, any other character its UTF-8.
std::string appearanceBytes(FPDF_WIDESTRING value)
{
    std::string bytes;
    for (char32_t c : Layer::utf16ToUtf32(value)) {
        // FPDFAnnot_GetAP hands each content byte out as one unit, and this turns it back: U+00E9
        // becomes the single byte E9, not the two bytes of its UTF-8. A character such as U+20AC
        // cannot have come from a byte and becomes E2 82 AC.
        if (c < 256)
            bytes.push_back(static_cast<char>(c));
        else
            bytes += Layer::utf32ToUtf8(std::u32string(1, c));
    }
    return bytes;
}

// A new form XObject dictionary whose box is the annotation's /Rect (page space). May throw.
pdf_obj* newFormDict(fz_context* ctx, pdf_document* doc, fz_rect rect)
{
    // The 4 is the initial capacity. The caller receives the one reference and must drop it.
    pdf_obj* dict = pdf_new_dict(ctx, doc, 4);
    fz_try(ctx)
    {
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Form));
        // With the box equal to /Rect and no /Matrix, form space and page space coincide: for [100
        // 200 300 400] the scale is 200 / 200 = 1 and the offset 0. Content can therefore be
        // written in page coordinates, and readAppearance returns it without placing operators.
        pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), rect);
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, dict);
        fz_rethrow(ctx);
    }
    return dict;
}

// Indexed by FPDF_ANNOT_APPEARANCEMODE: normal, rollover, down. The index is not checked here, so
// callers must have done it; appearanceStream in Annotations.cpp reads with the same order.
const char* const kModeKeys[] = {"N", "R", "D"};

// Makes `data` the stream of appearance `mode`, described by `dict`. May throw.
void putAppearance(fz_context* ctx, LAnnot* annot, int mode, pdf_obj* dict, fz_buffer* data)
{
    pdf_document* doc = annot->page->doc->doc;
    // Returns a reference to a new object; the final 0 says that `data` is not compressed. `data`
    // and `dict` stay the caller's to drop.
    pdf_obj* stream = pdf_add_stream(ctx, doc, data, dict, 0);
    fz_try(ctx)
    {
        pdf_obj* ap = pdf_dict_get(ctx, annot->dict, PDF_NAME(AP));
        // An /AP that is already a dictionary is kept, so replacing one mode leaves the streams of
        // the others in place.
        if (!pdf_is_dict(ctx, ap))
            ap = pdf_dict_put_dict(ctx, annot->dict, PDF_NAME(AP), 1);
        // This also replaces a dictionary of states, if the mode had one. The dictionary takes its
        // own reference to the stream, so the one from pdf_add_stream can be dropped below.
        pdf_dict_puts(ctx, ap, kModeKeys[mode], stream);
        appearanceReplaced(ctx, annot);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, stream);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Whether `obj` is (refers to) a pop-up annotation's dictionary.
bool isPopup(fz_context* ctx, pdf_obj* obj)
{
    // Takes a reference or the dictionary itself. Null gives false, so removeEntry can pass a
    // missing pop-up without testing for it.
    pdf_obj* dict = pdf_resolve_indirect(ctx, obj);
    return pdf_is_dict(ctx, dict) && pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Popup));
}

// Takes the entry `index` out of /Annots, and the pop-up it names with it: left there, the pop-up
// would keep the annotation (its /Parent) and so its text in the file. The annotation still names
// its pop-up, which an undo puts back (FPDFPage_CreateAnnotFromKept). MuPDF's own deletion would
// also take a widget out of the form's field tree, so the form's fields and the /Popup are hidden
// from it meanwhile. May throw.
void removeEntry(fz_context* ctx, LPage* page, pdf_obj* annots, int index)
{
    pdf_obj* dict = pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, index));
    // The array may name one annotation more than once. Then just this entry goes, and its pop-up
    // and MuPDF's object stay for the remaining ones: with [A B A] and index 0, `listed` is 2 and
    // the result is [B A].
    int listed = 0;
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
        if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, i)) == dict)
            ++listed;
    }
    pdf_obj* ownPopup = listed == 1 ? pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Popup))) : nullptr;
    // /Popup may hold something that is no pop-up, or name the annotation itself; in both cases no
    // further entry is deleted.
    if (isPopup(ctx, ownPopup) && ownPopup != dict) {
        // Runs from the end, so a deletion does not move entries still to be looked at.
        for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
            if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, i)) != ownPopup)
                continue;
            pdf_array_delete(ctx, annots, i);
            // An entry deleted in front of the annotation moves it down by one. With [P A] and
            // index 1, deleting P leaves A at 0, and `index` must follow or the wrong entry would
            // go next.
            if (i < index)
                --index;
        }
    }
    pdf_annot* tracked = listed == 1 && pdf_is_dict(ctx, dict) ? Layer::findAnnot(ctx, page->page, dict) : nullptr;
    // Nothing tracked means a link, a pop-up, an entry that is no dictionary, or one listed
    // several times; taking the array entry out is then the whole job.
    if (!tracked) {
        pdf_array_delete(ctx, annots, index);
        return;
    }
    pdf_obj* acroForm = pdf_dict_getp(ctx, pdf_trailer(ctx, page->doc->doc), "Root/AcroForm");
    // Both values are kept before their keys are deleted, because the dictionaries may hold the
    // last references to them.
    pdf_obj* popup = pdf_keep_obj(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Popup)));
    pdf_obj* fields = pdf_keep_obj(ctx, pdf_dict_get(ctx, acroForm, PDF_NAME(Fields)));
    fz_try(ctx)
    {
        pdf_dict_del(ctx, dict, PDF_NAME(Popup));
        if (fields)
            pdf_dict_del(ctx, acroForm, PDF_NAME(Fields));
        // firstNew must not be left pointing at a deleted annotation. The successor has to be read
        // before the deletion; it is null when this was the last one.
        if (tracked == page->firstNew)
            page->firstNew = pdf_next_annot(ctx, tracked);
        // MuPDF takes the entry out of /Annots itself, so there is no pdf_array_delete on this
        // path.
        pdf_delete_annot(ctx, page->page, tracked);
    }
    fz_always(ctx)
    {
        // Runs after a failure too, so a throw from the deletion does not leave the document
        // without its form fields or the annotation without its pop-up.
        if (popup)
            pdf_dict_put(ctx, dict, PDF_NAME(Popup), popup);
        if (fields)
            pdf_dict_put(ctx, acroForm, PDF_NAME(Fields), fields);
        pdf_drop_obj(ctx, popup);
        pdf_drop_obj(ctx, fields);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// The object that was written back in place of the annotation `ref` names, following earlier
// write-backs of that one in turn; 0 when it was not written back.
int writtenBackAs(fz_context* ctx, const LDoc* doc, pdf_obj* ref)
{
    // A direct object has no number under which a write-back could have been recorded.
    if (!pdf_is_indirect(ctx, ref))
        return 0;
    int num = pdf_to_num(ctx, ref);
    int found = 0;
    // With 12 -> 40 and 40 -> 55 recorded, a reference to 12 gives 40, then 55, then finds no
    // entry and returns 55. Following a chain takes at most one lookup more than there are
    // entries, so the bound does not cut one short, and it ends the loop should the entries form a
    // circle.
    for (size_t step = 0; step <= doc->writtenBack.size(); ++step) {
        const auto it = doc->writtenBack.find(num);
        if (it == doc->writtenBack.end())
            break;
        found = num = it->second;
    }
    return found;
}

} // namespace

extern "C" {

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_IsSupportedSubtype(FPDF_ANNOTATION_SUBTYPE subtype)
{
    // True means that FPDFPage_CreateAnnot can make the subtype. Others, such as Line, can still
    // be read from a file.
    return creatableName(subtype) != nullptr;
}

FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFPage_CreateAnnot(FPDF_PAGE page, FPDF_ANNOTATION_SUBTYPE subtype)
{
    const char* name = creatableName(subtype);
    if (!page || !name)
        return nullptr;
    // The lambda returns a dictionary it holds a reference to; a MuPDF error inside ends as the
    // null given first.
    pdf_obj* dict = guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) -> pdf_obj* {
        // Must come before the page is changed: it may swap a shared /Annots for a copy of the
        // page's own, and creation has to add to that copy. The result is not an array when the
        // page has none yet.
        pdf_obj* annots = Layer::ownAnnots(ctx, page);
        if (subtype == FPDF_ANNOT_LINK || subtype == FPDF_ANNOT_POPUP) {
            // MuPDF keeps no annotation object for these (it draws neither), as when it loads them.
            if (!pdf_is_array(ctx, annots))
                annots = pdf_dict_put_array(ctx, page->obj, PDF_NAME(Annots), 1);
            // Adds the dictionary as a numbered object. The number is needed later:
            // FPDFAnnot_SetLinkedAnnot can refer to numbered objects only.
            pdf_obj* ref = pdf_add_new_dict(ctx, page->doc->doc, 2);
            // This reference goes to the LAnnot on success, which is why it is dropped in the
            // catch block and not with `ref`.
            pdf_obj* made = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, ref));
            fz_try(ctx)
            {
                pdf_dict_put(ctx, made, PDF_NAME(Type), PDF_NAME(Annot));
                pdf_dict_put_name(ctx, made, PDF_NAME(Subtype), name);
                // The array gets the reference and not the dictionary, so the entry stays an
                // object of its own when the file is written.
                pdf_array_push(ctx, annots, ref);
            }
            fz_always(ctx)
            {
                pdf_drop_obj(ctx, ref);
            }
            fz_catch(ctx)
            {
                pdf_drop_obj(ctx, made);
                fz_rethrow(ctx);
            }
            return made;
        }
        // The raw variant writes no default properties and makes no appearance; those are left to
        // the caller's own writes. It adds the annotation to both /Annots and MuPDF's list.
        pdf_annot* created = pdf_create_annot_raw(ctx, page->page, pdf_annot_type_from_string(ctx, name));
        pdf_obj* made = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, created)));
        // MuPDF appends to its list, so walking on from firstNew reaches the annotations made
        // after it, which is what appearanceReplaced relies on. One that has a successor does not
        // fit that order and sets the flag instead.
        if (pdf_next_annot(ctx, created))
            page->newUnlisted = true;
        else if (!page->firstNew)
            page->firstNew = created;
        // Gives back the creation's reference; the page's list holds its own. `made` was kept
        // before this, so it does not depend on the annotation.
        pdf_drop_annot(ctx, created);
        // Creation left the dictionary dirty, and that alone would make MuPDF draw an appearance.
        pdf_clean_obj(ctx, made);
        return made;
    });
    if (!dict)
        return nullptr;
    // The LAnnot takes over the reference in `dict`; FPDFPage_CloseAnnot drops it.
    auto* annot = new LAnnot;
    annot->page = page;
    annot->dict = dict;
    return annot;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFPage_RemoveAnnot(FPDF_PAGE page, int index)
{
    if (!page || index < 0)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        // Checked before ownAnnots, so a call with an index out of range changes nothing. A page
        // without /Annots has length 0 and refuses any index.
        if (index >= pdf_array_len(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Annots))))
            return false;
        removeEntry(ctx, page, Layer::ownAnnots(ctx, page), index);
        return true;
    });
}

FPDF_EXPORT FPDF_KEPTANNOT FPDF_CALLCONV FPDFAnnot_Keep(FPDF_ANNOTATION annot)
{
    if (!annot)
        return nullptr;
    // Counts up from 1, which leaves 0 to mean a document from which nothing was kept.
    static unsigned long lastSerial = 0;
    return guarded<LKeptAnnot*>(nullptr, [&](fz_context* ctx) -> LKeptAnnot* {
        LDoc* doc = annot->page->doc;
        // A number is compared later instead of the LDoc's address, since an address can be used
        // again by a document opened after this one was closed.
        if (doc->serial == 0)
            doc->serial = ++lastSerial;
        auto* kept = new LKeptAnnot;
        kept->docSerial = doc->serial;
        // The number the annotation has now. FPDFPage_CreateAnnotFromKept uses it to find entries
        // that still name this object, and to record what replaced it.
        kept->objectNumber = pdf_obj_parent_num(ctx, annot->dict);
        fz_try(ctx)
        {
            // Later edits of the annotation do not reach the copy. References inside are copied as
            // references, so streams such as the appearance are shared and not duplicated.
            kept->dict = pdf_deep_copy_obj(ctx, annot->dict);
        }
        fz_catch(ctx)
        {
            // `kept` is a plain pointer and the error leaves by a jump, so it has to be freed by
            // hand before the rethrow.
            delete kept;
            fz_rethrow(ctx);
        }
        return kept;
    });
}

FPDF_EXPORT void FPDF_CALLCONV FPDFAnnot_FreeKept(FPDF_KEPTANNOT kept)
{
    // Writing an annotation back does not use up the handle, so each one from FPDFAnnot_Keep needs
    // this call.
    if (!kept)
        return;
    guarded<bool>(false, [&](fz_context* ctx) {
        pdf_drop_obj(ctx, kept->dict);
        return true;
    });
    delete kept;
}

FPDF_EXPORT FPDF_ANNOTATION FPDF_CALLCONV FPDFPage_CreateAnnotFromKept(FPDF_PAGE page, FPDF_KEPTANNOT kept)
{
    // The object numbers in the kept dictionary mean something in their own document only, so any
    // other document is refused, as is a serial of 0.
    if (!page || !kept || !kept->dict || kept->docSerial == 0 || kept->docSerial != page->doc->serial)
        return nullptr;
    pdf_obj* dict = guarded<pdf_obj*>(nullptr, [&](fz_context* ctx) -> pdf_obj* {
        const enum pdf_annot_type type =
            pdf_annot_type_from_string(ctx, pdf_to_name(ctx, pdf_dict_get(ctx, kept->dict, PDF_NAME(Subtype))));
        // Links and pop-ups are refused because MuPDF makes no annotation object for them; a
        // widget belongs to the form's field tree, which this function does not restore.
        if (type == PDF_ANNOT_UNKNOWN || type == PDF_ANNOT_LINK || type == PDF_ANNOT_POPUP
            || type == PDF_ANNOT_WIDGET)
            return nullptr;
        Layer::ownAnnots(ctx, page);
        pdf_annot* created = pdf_create_annot_raw(ctx, page->page, type);
        // Kept because the next line gives up the annotation it was read from; the number behind
        // it is needed until the end.
        pdf_obj* ref = pdf_keep_obj(ctx, pdf_annot_obj(ctx, created));
        pdf_drop_annot(ctx, created);
        pdf_obj* made = nullptr;
        fz_try(ctx)
        {
            made = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, ref));
            // The page object may be a reference or the dictionary itself; in the second case the
            // number is that of the object the dictionary belongs to.
            const int pageNumber = pdf_is_indirect(ctx, page->obj) ? pdf_to_num(ctx, page->obj)
                                                                   : pdf_obj_parent_num(ctx, page->obj);
            // Only the kept entries, in their order: what the creation wrote goes.
            while (pdf_dict_len(ctx, made) > 0)
                pdf_dict_del(ctx, made, pdf_dict_get_key(ctx, made, 0));
            for (int i = 0, n = pdf_dict_len(ctx, kept->dict); i < n; ++i) {
                pdf_obj* key = pdf_dict_get_key(ctx, kept->dict, i);
                pdf_obj* value = pdf_dict_get_val(ctx, kept->dict, i);
                // /P is set to this page, whatever page the copy came from. /IRT and /Parent
                // follow write-backs: if the annotation a reply answers was object 12 and came
                // back as 40, the reply gets 40. Other values are copied deeply, so editing the
                // result leaves the kept copy intact for another use.
                if (pdf_name_eq(ctx, key, PDF_NAME(P)))
                    pdf_dict_put_drop(ctx, made, key, pdf_new_indirect(ctx, page->doc->doc, pageNumber, 0));
                else if ((pdf_name_eq(ctx, key, PDF_NAME(IRT)) || pdf_name_eq(ctx, key, PDF_NAME(Parent)))
                         && writtenBackAs(ctx, page->doc, value) > 0)
                    pdf_dict_put_drop(ctx, made, key, pdf_new_indirect(ctx, page->doc->doc, writtenBackAs(ctx, page->doc, value), 0));
                else
                    pdf_dict_put_drop(ctx, made, key, pdf_deep_copy_obj(ctx, value));
            }
            // Lets a reply that is written back after this one find the new object through
            // writtenBackAs.
            if (kept->objectNumber > 0)
                page->doc->writtenBack[kept->objectNumber] = pdf_to_num(ctx, ref);
            // Its pop-up left the page with it (removeEntry) and comes back with it, listed just
            // before it: the annotation stays the page's last entry.
            pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
            pdf_obj* popup = pdf_dict_get(ctx, made, PDF_NAME(Popup));
            // The new annotation is last, so inserting at length - 1 lands just before it: [B A]
            // has length 2, the pop-up goes to 1, and the result is [B P A]. A pop-up still listed
            // is not added twice.
            if (pdf_is_indirect(ctx, popup) && isPopup(ctx, popup) && pdf_array_find(ctx, annots, popup) < 0)
                pdf_array_insert(ctx, annots, popup, pdf_array_len(ctx, annots) - 1);
            // Its popup and its replies named the object it was kept from, or the one that took
            // its place since (an edit's result, taken off the page again to undo the edit): an
            // annotation the page no longer lists with the same /NM.
            pdf_obj* name = pdf_dict_gets(ctx, kept->dict, "NM");
            for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
                pdf_obj* entry = pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, i));
                if (!pdf_is_dict(ctx, entry) || entry == made)
                    continue;
                for (pdf_obj* key : {PDF_NAME(Parent), PDF_NAME(IRT)}) {
                    // A reference is all that can be redirected; a dictionary written inline is
                    // left alone.
                    pdf_obj* named = pdf_dict_get(ctx, entry, key);
                    if (!pdf_is_indirect(ctx, named))
                        continue;
                    // The plain case: the entry still names the very object the copy was taken
                    // from.
                    bool replaced = kept->objectNumber > 0 && pdf_to_num(ctx, named) == kept->objectNumber;
                    // The other case, for example: the copy came from 12, an edit made 30 with the
                    // same /NM, and 30 has been taken off the page. A pop-up naming 30 fails the
                    // number test but passes this one. An annotation that is still listed keeps
                    // its replies even if its /NM is equal.
                    if (!replaced && pdf_is_string(ctx, name)) {
                        pdf_obj* target = pdf_resolve_indirect(ctx, named);
                        replaced = pdf_objcmp(ctx, pdf_dict_gets(ctx, target, "NM"), name) == 0
                                   && pdf_array_find(ctx, annots, target) < 0;
                    }
                    if (replaced) {
                        pdf_dict_put(ctx, entry, key, ref);
                        // Redirecting a reference is no reason for MuPDF to draw the reply anew.
                        pdf_clean_obj(ctx, entry);
                    }
                }
            }
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx)
        {
            // On failure no LAnnot will take this reference over.
            pdf_drop_obj(ctx, made);
            fz_rethrow(ctx);
        }
        return made;
    });
    if (!dict)
        return nullptr;
    auto* annot = new LAnnot;
    annot->page = page;
    annot->dict = dict;
    const bool ok = guarded<bool>(false, [&](fz_context* ctx) {
        // A restored /AP has to be made the one MuPDF draws, and that needs the LAnnot, hence this
        // second guarded step. Without an /AP, cleaning the dictionary is enough.
        if (pdf_dict_get(ctx, dict, PDF_NAME(AP)))
            appearanceReplaced(ctx, annot);
        else
            settle(ctx, annot);
        return true;
    });
    if (!ok) {
        // Frees the handle together with its dictionary reference.
        FPDFPage_CloseAnnot(annot);
        return nullptr;
    }
    return annot;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_RemoveKey(FPDF_ANNOTATION annot, FPDF_BYTESTRING key)
{
    if (!annot || !key || !*key)
        return false;
    // Deleting a key that is not there also counts as success.
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_dict_dels(ctx, annot->dict, key);
        settle(ctx, annot);
        // The cached page objects came from the appearance that has just been removed.
        if (std::strcmp(key, "AP") == 0) {
            Layer::freeModel(ctx, annot->model);
            annot->model = nullptr;
        }
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetRect(FPDF_ANNOTATION annot, const FS_RECTF* rect)
{
    if (!annot || !rect)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        // The corners may come in any order: left 300, right 100, bottom 400, top 200 is stored as
        // [100 200 300 400].
        const fz_rect r{std::min(rect->left, rect->right), std::min(rect->bottom, rect->top),
                        std::max(rect->left, rect->right), std::max(rect->bottom, rect->top)};
        // The appearance keeps its own /BBox, so after a change of size the old drawing is scaled
        // onto the new rectangle; readAppearance then reports the operators for that.
        pdf_dict_put_rect(ctx, annot->dict, PDF_NAME(Rect), r);
        settle(ctx, annot);
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetColor(FPDF_ANNOTATION annot, FPDFANNOT_COLORTYPE type,
                                                      unsigned int R, unsigned int G, unsigned int B,
                                                      unsigned int A)
{
    // Values above 255 are refused and not clamped. A is checked for the interior colour too,
    // although it is not stored for it.
    if (!annot || R > 255 || G > 255 || B > 255 || A > 255
        || (type != FPDFANNOT_COLORTYPE_Color && type != FPDFANNOT_COLORTYPE_InteriorColor))
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* key = type == FPDFANNOT_COLORTYPE_Color ? PDF_NAME(C) : PDF_NAME(IC);
        // Puts a new array in place of the old one, so a colour that had one or four components
        // ends up with three.
        pdf_obj* color = pdf_dict_put_array(ctx, annot->dict, key, 3);
        // Components are stored from 0 to 1: 128 becomes about 0.502, which FPDFAnnot_GetColor
        // rounds back to 128.
        pdf_array_push_real(ctx, color, R / 255.0);
        pdf_array_push_real(ctx, color, G / 255.0);
        pdf_array_push_real(ctx, color, B / 255.0);
        // /CA is the opacity of the whole annotation, so it is written with the main colour and
        // left alone by the interior one.
        if (type == FPDFANNOT_COLORTYPE_Color)
            pdf_dict_put_real(ctx, annot->dict, PDF_NAME(CA), A / 255.0);
        settle(ctx, annot);
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetBorder(FPDF_ANNOTATION annot, float horizontal_radius,
                                                       float vertical_radius, float border_width)
{
    if (!annot)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        // Writes /Border only. FPDFAnnot_GetBorder prefers the width in /BS where there is one.
        pdf_obj* border = pdf_dict_put_array(ctx, annot->dict, PDF_NAME(Border), 3);
        pdf_array_push_real(ctx, border, horizontal_radius);
        pdf_array_push_real(ctx, border, vertical_radius);
        pdf_array_push_real(ctx, border, border_width);
        settle(ctx, annot);
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                                            FPDF_WIDESTRING value)
{
    if (!annot || !key || !*key || !value)
        return false;
    // Converted outside the guarded part: MuPDF errors leave by longjmp, which would skip the
    // string's destructor. The lambda sees only the raw pointer.
    const std::string utf8 = Layer::utf16ToUtf8(value);
    const char* text = utf8.c_str();
    return guarded<bool>(false, [&](fz_context* ctx) {
        // The value is written as a text string whatever type the key had before; the dictionary
        // takes over the new object.
        pdf_dict_puts_drop(ctx, annot->dict, key, pdf_new_text_string(ctx, text));
        settle(ctx, annot);
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetLinkedAnnot(FPDF_ANNOTATION annot, FPDF_BYTESTRING key,
                                                            FPDF_ANNOTATION linked, FPDF_BYTESTRING type)
{
    // An object number is valid within one document, so both annotations must belong to the same
    // one.
    if (!annot || !key || !*key || !linked || annot->page->doc != linked->page->doc)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_document* doc = annot->page->doc->doc;
        // An entry the file wrote inline was given an object of its own when its page loaded; a
        // reference to it keeps it one when the file is written.
        const int num = pdf_obj_parent_num(ctx, linked->dict);
        if (num <= 0 || num >= pdf_xref_len(ctx, doc))
            return false;
        pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
        // A dictionary nested in another object reports the number of its container. Resolving the
        // number and comparing addresses catches that, so the reference cannot end up naming the
        // container.
        if (pdf_resolve_indirect(ctx, ref) != linked->dict) {
            pdf_drop_obj(ctx, ref);
            return false;
        }
        // Takes over `ref`, so there is nothing left to drop after this.
        pdf_dict_puts_drop(ctx, annot->dict, key, ref);
        // /RT holds the kind of reply and is a name, not a string. Without a type, an /RT already
        // there stays.
        if (type && *type)
            pdf_dict_puts_drop(ctx, annot->dict, "RT", pdf_new_name(ctx, type));
        settle(ctx, annot);
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_AppendAttachmentPoints(FPDF_ANNOTATION annot,
                                                                    const FS_QUADPOINTSF* quad_points)
{
    if (!annot || !quad_points)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        if (!takesQuadPoints(ctx, annot))
            return false;
        // New points go behind those present; the first call makes the array. Two calls leave 16
        // numbers, which FPDFAnnot_CountAttachmentPoints reads as 16 / 8 = 2.
        pdf_obj* quads = putArray(ctx, annot->dict, PDF_NAME(QuadPoints), 8);
        const float v[8] = {quad_points->x1, quad_points->y1, quad_points->x2, quad_points->y2,
                            quad_points->x3, quad_points->y3, quad_points->x4, quad_points->y4};
        for (float f : v)
            pdf_array_push_real(ctx, quads, f);
        settle(ctx, annot);
        return true;
    });
}

FPDF_EXPORT int FPDF_CALLCONV FPDFAnnot_AddInkStroke(FPDF_ANNOTATION annot, const FS_POINTF* points,
                                                    size_t point_count)
{
    // The upper limit keeps the doubled count within an int: at most 2,000,000 numbers for one
    // stroke.
    if (!annot || !points || point_count == 0 || point_count > 1'000'000)
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) {
        if (!pdf_name_eq(ctx, subtypeName(ctx, annot), PDF_NAME(Ink)))
            return -1;
        pdf_obj* list = putArray(ctx, annot->dict, PDF_NAME(InkList), 1);
        // A stroke is one flat array [x y x y ...], the layout readPoints expects; the last
        // argument reserves room for both coordinates of each point.
        pdf_obj* stroke = pdf_array_push_array(ctx, list, int(point_count * 2));
        for (size_t i = 0; i < point_count; ++i) {
            pdf_array_push_real(ctx, stroke, points[i].x);
            pdf_array_push_real(ctx, stroke, points[i].y);
        }
        settle(ctx, annot);
        // The index of the stroke just added, as FPDFAnnot_GetInkListPath takes it: with two
        // strokes before, the length is now 3 and the result 2.
        return pdf_array_len(ctx, list) - 1;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_SetAP(FPDF_ANNOTATION annot, FPDF_ANNOT_APPEARANCEMODE appearanceMode,
                                                   FPDF_WIDESTRING value)
{
    // The range check also covers the lookups in kModeKeys, here and in putAppearance.
    if (!annot || appearanceMode < 0 || appearanceMode >= FPDF_ANNOT_APPEARANCEMODE_COUNT)
        return false;
    // A null value removes the appearance, while an empty text writes an empty stream. The string
    // is built out here so that an error's jump does not skip its destructor.
    const std::string bytes = value ? appearanceBytes(value) : std::string();
    const char* data = bytes.data();
    const size_t size = bytes.size();
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* rectObj = pdf_dict_get(ctx, annot->dict, PDF_NAME(Rect));
        // /Rect becomes the box of the new form, so it has to be set before the appearance.
        // Removal asks for it as well.
        if (pdf_array_len(ctx, rectObj) < 4)
            return false;
        if (!value) {
            // Removing the normal appearance takes the whole /AP with the other modes; removing
            // one of those takes just its own key.
            if (appearanceMode == FPDF_ANNOT_APPEARANCEMODE_NORMAL)
                pdf_dict_del(ctx, annot->dict, PDF_NAME(AP));
            else
                pdf_dict_dels(ctx, pdf_dict_get(ctx, annot->dict, PDF_NAME(AP)), kModeKeys[appearanceMode]);
            settle(ctx, annot);
            Layer::freeModel(ctx, annot->model);
            annot->model = nullptr;
            return true;
        }
        pdf_obj* dict = newFormDict(ctx, annot->page->doc->doc, pdf_to_rect(ctx, rectObj));
        fz_buffer* buffer = nullptr;
        // Without fz_var the value assigned inside the try could be lost when an error jumps to
        // the cleanup.
        fz_var(buffer);
        fz_try(ctx)
        {
            // The bytes are copied because the stream's buffer lives on after `bytes` is gone.
            buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
            putAppearance(ctx, annot, appearanceMode, dict, buffer);
        }
        fz_always(ctx)
        {
            fz_drop_buffer(ctx, buffer);
            pdf_drop_obj(ctx, dict);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
        return true;
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAnnot_AppendObject(FPDF_ANNOTATION annot, FPDF_PAGEOBJECT obj)
{
    // An object that already has an owner cannot be added a second time; that, and the assignment
    // of the owner at the end, keeps it from being freed twice.
    if (!annot || !obj || !obj->doc || obj->owner || obj->doc != annot->page->doc
        || (obj->type != FPDF_PAGEOBJ_IMAGE && obj->type != FPDF_PAGEOBJ_TEXT))
        return false;
    // Makes room first, so that push_back cannot fail after the file has been changed.
    annot->appended.reserve(annot->appended.size() + 1);
    const bool ok = guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* rectObj = pdf_dict_get(ctx, annot->dict, PDF_NAME(Rect));
        if (pdf_array_len(ctx, rectObj) < 4)
            return false;
        pdf_document* doc = annot->page->doc->doc;
        // The new stream continues the present normal appearance, if there is one of its own.
        pdf_obj* old = pdf_dict_getp(ctx, annot->dict, "AP/N");
        // A dictionary of states under /N is no stream; the object then starts a fresh form that
        // takes its place.
        if (!pdf_is_stream(ctx, old))
            old = nullptr;
        pdf_obj* dict = nullptr;
        fz_buffer* content = nullptr;
        fz_var(dict);
        fz_var(content);
        fz_try(ctx)
        {
            if (old) {
                dict = pdf_copy_dict(ctx, old);
                // These three keys describe the encoded bytes. The content is loaded decoded and
                // stored again uncompressed, so keeping them would make the new stream unreadable.
                pdf_dict_del(ctx, dict, PDF_NAME(Length));
                pdf_dict_del(ctx, dict, PDF_NAME(Filter));
                pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
                content = pdf_load_stream(ctx, old);
                // Keeps the last operator of the old content apart from the first new one; "Q" and
                // "q" would otherwise run together as "Qq".
                fz_append_byte(ctx, content, '\n');
            } else {
                dict = newFormDict(ctx, doc, pdf_to_rect(ctx, rectObj));
                content = fz_new_buffer(ctx, 64);
            }
            pdf_obj* res = pdf_dict_get(ctx, dict, PDF_NAME(Resources));
            // The old stream's resources stay as they are: the new names go into a copy.
            if (pdf_is_dict(ctx, res)) {
                pdf_dict_put_drop(ctx, dict, PDF_NAME(Resources), pdf_copy_dict(ctx, res));
                res = pdf_dict_get(ctx, dict, PDF_NAME(Resources));
                // pdf_copy_dict copies one level, so the two dictionaries of names to be added to
                // need copies of their own.
                for (pdf_obj* kind : {PDF_NAME(XObject), PDF_NAME(Font)}) {
                    pdf_obj* sub = pdf_dict_get(ctx, res, kind);
                    if (pdf_is_dict(ctx, sub))
                        pdf_dict_put_drop(ctx, res, kind, pdf_copy_dict(ctx, sub));
                }
            } else {
                res = pdf_dict_put_dict(ctx, dict, PDF_NAME(Resources), 1);
            }
            Layer::writeObject(ctx, res, obj, content);
            // The old stream object is not changed; /AP /N is pointed at the new one, and the
            // cached model is dropped with it.
            putAppearance(ctx, annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, dict, content);
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, dict);
            fz_drop_buffer(ctx, content);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
        return true;
    });
    if (!ok)
        return false;
    // Done only after success, so after a failure the object still belongs to the caller. From
    // here on FPDFPage_CloseAnnot frees it.
    obj->owner = annot->page;
    annot->appended.push_back(obj);
    return true;
}

FPDF_EXPORT FPDF_ATTACHMENT FPDF_CALLCONV FPDFAnnot_AddFileAttachment(FPDF_ANNOTATION annot, FPDF_WIDESTRING name)
{
    if (!annot || !name || !*name)
        return nullptr;
    const std::string utf8 = Layer::utf16ToUtf8(name);
    const char* text = utf8.c_str();
    return guarded<FPDF_ATTACHMENT>(nullptr, [&](fz_context* ctx) -> FPDF_ATTACHMENT {
        if (!pdf_name_eq(ctx, subtypeName(ctx, annot), PDF_NAME(FileAttachment)))
            return nullptr;
        pdf_obj* ref = pdf_add_new_dict(ctx, annot->page->doc->doc, 4);
        // Borrowed: the document's object table holds the dictionary, so it outlives the drop of
        // `ref`.
        pdf_obj* spec = pdf_resolve_indirect(ctx, ref);
        fz_try(ctx)
        {
            pdf_dict_put(ctx, spec, PDF_NAME(Type), PDF_NAME(Filespec));
            // The same name goes into both keys, /F for older readers and /UF for those that know
            // the Unicode one.
            pdf_dict_put_text_string(ctx, spec, PDF_NAME(F), text);
            pdf_dict_put_text_string(ctx, spec, PDF_NAME(UF), text);
            pdf_dict_put(ctx, annot->dict, PDF_NAME(FS), ref);
            settle(ctx, annot);
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
        // The file specification has no contents yet; FPDFAttachment_SetFile takes this handle to
        // add them. The handle carries no reference and needs no freeing.
        return handle<FPDF_ATTACHMENT>(spec);
    });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAttachment_SetFile(FPDF_ATTACHMENT attachment, FPDF_DOCUMENT document,
                                                          const void* contents, unsigned long len)
{
    // Null contents are accepted together with a length of 0, which embeds an empty file.
    if (!attachment || !document || (!contents && len > 0))
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        pdf_obj* spec = object(attachment);
        pdf_document* doc = document->doc;
        // The handle must be an object of this document.
        if (pdf_get_bound_document(ctx, spec) != doc)
            return false;
        unsigned char digest[16];
        fz_md5 md5;
        fz_md5_init(&md5);
        // /CheckSum is the MD5 of the file's bytes as they are before any compression, stored as a
        // string of the 16 raw bytes.
        fz_md5_update(&md5, static_cast<const unsigned char*>(contents), len);
        fz_md5_final(&md5, digest);
        pdf_obj* dict = pdf_new_dict(ctx, doc, 2);
        fz_buffer* data = nullptr;
        pdf_obj* stream = nullptr;
        fz_var(data);
        fz_var(stream);
        fz_try(ctx)
        {
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(EmbeddedFile));
            pdf_obj* params = pdf_dict_put_dict(ctx, dict, PDF_NAME(Params), 2);
            pdf_dict_put_int(ctx, params, PDF_NAME(Size), int64_t(len));
            pdf_dict_put_drop(ctx, params, PDF_NAME(CheckSum),
                              pdf_new_string(ctx, reinterpret_cast<const char*>(digest), sizeof digest));
            data = fz_new_buffer_from_copied_data(ctx, static_cast<const unsigned char*>(contents), len);
            stream = pdf_add_stream(ctx, doc, data, dict, 0);
            // Replaces an /EF already there, so setting a file twice leaves the second one.
            pdf_obj* ef = pdf_dict_put_dict(ctx, spec, PDF_NAME(EF), 1);
            pdf_dict_put(ctx, ef, PDF_NAME(F), stream);
            // A specification taken from a file may lack /Type; one that is present is not
            // touched.
            if (!pdf_dict_get(ctx, spec, PDF_NAME(Type)))
                pdf_dict_put(ctx, spec, PDF_NAME(Type), PDF_NAME(Filespec));
        }
        fz_always(ctx)
        {
            pdf_drop_obj(ctx, dict);
            pdf_drop_obj(ctx, stream);
            fz_drop_buffer(ctx, data);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
        return true;
    });
}

} // extern "C"
