// Embedded files and signature fields.

#include "Layer_p.h"

using Layer::guarded;
using Layer::handle;
using Layer::object;

namespace {

// Signature fields in field-tree order. A node that says /FT /Sig is one field, whatever widgets
// hang below it; other nodes are walked through their /Kids.
void collectSignatures(fz_context* ctx, pdf_obj* fields, Layer::KidsWalk* walk, std::vector<pdf_obj*>* out)
{
    // The one walk object is passed on for every top-level field, so the whole field tree shares
    // its state. A missing or non-array fields object has length 0 and adds nothing.
    for (int i = 0, n = pdf_array_len(ctx, fields); i < n; ++i) {
        Layer::walkKids(ctx, pdf_array_get(ctx, fields, i), walk, [ctx, out](pdf_obj* field) {
            // The field type is read from this node alone, not from its parents. Returning false
            // after a match ends the descent, so a signature field with two widgets below it adds
            // one entry, not three.
            if (!pdf_name_eq(ctx, pdf_dict_get(ctx, field, PDF_NAME(FT)), PDF_NAME(Sig)))
                return true;
            out->push_back(field);
            return false;
        });
    }
}

// Fills both lists in one pass and keeps them on the document. The count and get functions all
// call this first, so an index can be used without asking for the count beforehand.
void readLists(LDoc* doc)
{
    if (doc->listsRead)
        return;
    // An earlier attempt may have stopped halfway with listsRead still false. Without clearing,
    // the retry would append the same objects a second time.
    doc->attachments.clear();
    doc->signatures.clear();
    // Outside the guarded call: a longjmp out of it must not skip a destructor.
    std::vector<std::pair<pdf_obj*, pdf_obj*>> files;
    Layer::KidsWalk names;
    Layer::KidsWalk fields;
    const bool ok = guarded<bool>(false, [doc, &files, &names, &fields](fz_context* ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc->doc), PDF_NAME(Root));
        Layer::collectTree(ctx, pdf_dict_getp(ctx, root, "Names/EmbeddedFiles"), PDF_NAME(Names), &names, &files);
        for (const auto& entry : files) {
            // The values in the name tree may be indirect references, so the resolved dictionary
            // is what gets stored. Entries that are not dictionaries are dropped, so an
            // attachment's index can be lower than its position in the tree.
            pdf_obj* spec = pdf_resolve_indirect(ctx, entry.second);
            if (pdf_is_dict(ctx, spec))
                doc->attachments.push_back(spec);
        }
        collectSignatures(ctx, pdf_dict_getp(ctx, root, "AcroForm/Fields"), &fields, &doc->signatures);
        return true;
    });
    // Set only from the result of the full walk, so after a failure the next call reads the lists
    // again.
    doc->listsRead = ok;
}

template <class Handle>
Handle entry(const std::vector<pdf_obj*>& list, int index)
{
    // An index outside the list gives nullptr: with three entries, 0 to 2 are accepted and 3 or -1
    // are not. On an empty list every index is refused.
    return index >= 0 && size_t(index) < list.size() ? handle<Handle>(list[size_t(index)]) : nullptr;
}

} // namespace

extern "C" {

FPDF_EXPORT int FPDF_CALLCONV FPDFDoc_GetAttachmentCount(FPDF_DOCUMENT document)
{
    if (!document)
        return 0;
    readLists(document);
    return int(document->attachments.size());
}

FPDF_EXPORT FPDF_ATTACHMENT FPDF_CALLCONV FPDFDoc_GetAttachment(FPDF_DOCUMENT document, int index)
{
    if (!document)
        return nullptr;
    readLists(document);
    return entry<FPDF_ATTACHMENT>(document->attachments, index);
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAttachment_GetName(FPDF_ATTACHMENT attachment,
                                                              FPDF_WCHAR* buffer, unsigned long buflen)
{
    if (!attachment)
        return 0;
    // The text is cached with the PDF object, so the pointer can still be used after the guarded
    // call. /UF is preferred and /F is read when /UF is missing or not a string; with neither, the
    // name is empty.
    const char* name = guarded<const char*>("", [&](fz_context* ctx) {
        pdf_obj* spec = object(attachment);
        pdf_obj* uf = pdf_dict_get(ctx, spec, PDF_NAME(UF));
        return pdf_to_text_string(ctx, pdf_is_string(ctx, uf) ? uf : pdf_dict_get(ctx, spec, PDF_NAME(F)));
    });
    return Layer::putUtf16(name, buffer, buflen);
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFAttachment_GetDescription(FPDF_ATTACHMENT attachment,
                                                                     FPDF_WCHAR* buffer,
                                                                     unsigned long buflen)
{
    if (!attachment)
        return 0;
    const char* description = guarded<const char*>("", [&](fz_context* ctx) {
        return pdf_dict_get_text_string(ctx, object(attachment), PDF_NAME(Desc));
    });
    return Layer::putUtf16(description, buffer, buflen);
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFAttachment_GetFile(FPDF_ATTACHMENT attachment, void* buffer,
                                                          unsigned long buflen, unsigned long* out_buflen)
{
    fz_context* ctx = Layer::ctx();
    // The context is tested here because this function opens its own fz_try instead of using
    // guarded: it needs the fz_always step to release the stream.
    if (!ctx || !attachment || !out_buflen)
        return false;
    // Read as a stream, a part at a time: a file of a few kilobytes can inflate to gigabytes, and
    // asking for its length holds none of it.
    fz_stream* in = nullptr;
    bool ok = false;
    // Both variables change inside fz_try and are read after a possible longjmp. Without fz_var
    // their values could be stale there, and the wrong stream would be dropped.
    fz_var(in);
    fz_var(ok);
    fz_try(ctx)
    {
        pdf_obj* spec = object(attachment);
        pdf_obj* file = nullptr;
        if (pdf_is_embedded_file(ctx, spec)) {
            pdf_obj* ef = pdf_dict_get(ctx, spec, PDF_NAME(EF));
            // The first key that holds a stream wins. If /EF has only /UF, the lookup of /F yields
            // no stream and the second round finds it. The break leaves just this loop, not the
            // fz_try block.
            for (pdf_obj* key : {PDF_NAME(F), PDF_NAME(UF), PDF_NAME(DOS), PDF_NAME(Mac), PDF_NAME(Unix)}) {
                file = pdf_dict_get(ctx, ef, key);
                if (pdf_is_stream(ctx, file))
                    break;
                // Keeps a non-stream value under the last key from being taken for the file below.
                file = nullptr;
            }
        }
        if (file) {
            // Measured first, then, when the caller's buffer holds it all, read again into it.
            in = pdf_open_stream(ctx, file);
            size_t size = 0;
            // Each round skips up to 1 MiB and zero means the end. A file of 2,500,000 bytes adds
            // 1,048,576 twice, then 402,848.
            while (const size_t skipped = fz_skip(ctx, in, size_t(1) << 20))
                size += skipped;
            // The pointer is cleared right after the drop, since fz_always drops it again and a
            // second open may throw before assigning a new one.
            fz_drop_stream(ctx, in);
            in = nullptr;
            // A null or short buffer is not an error. For 5,000 bytes and a buflen of 4,096, the
            // buffer stays untouched, out_buflen becomes 5,000 and the call returns true, so the
            // caller can retry with enough room.
            if (buffer && size <= buflen) {
                in = pdf_open_stream(ctx, file);
                size = fz_read(ctx, in, static_cast<unsigned char*>(buffer), size);
            }
            *out_buflen = static_cast<unsigned long>(size);
            ok = true;
        }
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, in);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    return ok;
}

FPDF_EXPORT int FPDF_CALLCONV FPDF_GetSignatureCount(FPDF_DOCUMENT document)
{
    // Here a null document gives -1, which sets it apart from a document without signatures, which
    // gives 0.
    if (!document)
        return -1;
    readLists(document);
    return int(document->signatures.size());
}

FPDF_EXPORT FPDF_SIGNATURE FPDF_CALLCONV FPDF_GetSignatureObject(FPDF_DOCUMENT document, int index)
{
    if (!document)
        return nullptr;
    readLists(document);
    return entry<FPDF_SIGNATURE>(document->signatures, index);
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDFSignatureObj_GetContents(FPDF_SIGNATURE signature,
                                                                    void* buffer, unsigned long length)
{
    if (!signature)
        return 0;
    const char* bytes = nullptr;
    size_t size = 0;
    const bool ok = guarded<bool>(false, [&](fz_context* ctx) {
        // A field that has not been signed has no /V, so the path lookup finds no string and the
        // function returns 0.
        pdf_obj* contents = pdf_dict_getp(ctx, object(signature), "V/Contents");
        if (!pdf_is_string(ctx, contents))
            return false;
        // The contents are binary and may hold zero bytes, so the length travels with the pointer
        // instead of being measured from the text.
        bytes = pdf_to_string(ctx, contents, &size);
        return true;
    });
    return ok ? Layer::putBytes(bytes, size, buffer, length) : 0;
}

} // extern "C"
