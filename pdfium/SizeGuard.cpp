// Font programs and pictures too large to read.
//
// MuPDF reads a font's embedded program whole when the font is first used, and decodes a JPEG 2000
// picture whole when it is first drawn, before any bound of a page run is asked: a font program of
// a few kilobytes of file can inflate to gigabytes, and a picture of one kilobyte can declare ten
// billion pixels, which the decoder allocates before it reads its data. Other pictures MuPDF
// refuses to load for their declared size (none, or wider or taller than it reads), and its refusal
// would end the run of the page that draws one, losing all the page draws after it. The walk that
// looks for functions nested too deep (see FunctionGuard.cpp) looks at each font and picture a page
// can reach before the page loads: a program that decodes past kMostFontBytes, a JPEG 2000 picture
// that declares more than kMostJpxPixels, or a picture MuPDF would refuse, is refused, and MuPDF's
// store is given a stand-in under the object, which its loaders find instead of reading it. A
// font's stand-in is the same font loaded without its program (its widths and encoding kept, its
// glyphs drawn by a substitute). A picture's has the picture's declared size but no pixels: its
// decoding fails with the reason, so that nothing that decodes it (drawing, export, redaction)
// takes anything else for the picture, and the decoder it carries tells the kind of the refusal
// (standInKind), by which drawing leaves it out with a note (see DrawBound.cpp). The stand-ins are
// held by the document, which keeps the store from letting them go, and put back before each page
// load should the store have been emptied. Nothing is written into the document.

#include "Layer_p.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// The first bytes of JPEG 2000 data looked through for its declared size.
constexpr size_t kJpxHeadBytes = size_t(16) << 10;
// The most boxes of a JP2 file looked through.
constexpr int kMostBoxes = 64;

// The widest and tallest picture MuPDF loads.
constexpr int kMostPictureSide = 1 << 16;

std::uint32_t be32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The pixels the codestream at `d` declares in its SIZ segment; 0 when it does not begin there.
double codestreamPixels(const unsigned char* d, size_t n)
{
    if (n < 24 || d[0] != 0xFF || d[1] != 0x4F || d[2] != 0xFF || d[3] != 0x51)
        return 0;
    const std::uint32_t x = be32(d + 8), y = be32(d + 12), x0 = be32(d + 16), y0 = be32(d + 20);
    return double(x > x0 ? x - x0 : 0) * double(y > y0 ? y - y0 : 0);
}

// The most pixels the JPEG 2000 data beginning with `d` declares: a bare codestream's, or a JP2
// file's image header and codestream, whichever is larger; 0 when neither is found.
double declaredPixels(const unsigned char* d, size_t n)
{
    double most = codestreamPixels(d, n);
    // The boxes of the file, and those of its header box.
    size_t at = 0;
    const size_t end = n;
    for (int boxes = 0; boxes < kMostBoxes && at + 8 <= end; ++boxes) {
        std::uint64_t length = be32(d + at);
        size_t header = 8;
        if (length == 1) {
            if (at + 16 > end)
                break;
            length = std::uint64_t(be32(d + at + 8)) << 32 | be32(d + at + 12);
            header = 16;
        } else if (length == 0) {
            length = end - at;
        }
        if (length < header)
            break;
        const unsigned char* type = d + at + 4;
        const size_t bodyEnd = size_t(std::min<std::uint64_t>(at + length, end));
        if (std::equal(type, type + 4, "ihdr") && at + header + 8 <= end) {
            most = std::max(most, double(be32(d + at + header)) * double(be32(d + at + header + 4)));
        } else if (std::equal(type, type + 4, "jp2c")) {
            most = std::max(most, codestreamPixels(d + at + header, bodyEnd - (at + header)));
        } else if (std::equal(type, type + 4, "jp2h")) {
            // Into the header box: its boxes follow its own header, and the file's go on after them.
            at += header;
            continue;
        }
        if (length >= std::uint64_t(end - at))
            break;
        at += size_t(length);
    }
    return most;
}

// Whether `stream` is a picture in JPEG 2000 whose dictionary or data declares more than
// kMostJpxPixels. May throw.
bool jpxTooLarge(fz_context* ctx, pdf_obj* stream)
{
    if (!pdf_is_stream(ctx, stream))
        return false;
    pdf_obj* filter = pdf_dict_get(ctx, stream, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter))
        filter = pdf_array_get(ctx, filter, pdf_array_len(ctx, filter) - 1);
    if (!pdf_name_eq(ctx, filter, PDF_NAME(JPXDecode)))
        return false;
    const double stated = double(pdf_dict_get_int(ctx, stream, PDF_NAME(Width)))
                          * double(pdf_dict_get_int(ctx, stream, PDF_NAME(Height)));
    if (stated > Layer::kMostJpxPixels)
        return true;
    // MuPDF hands the JPEG 2000 data over undecoded, after any filters before it.
    unsigned char head[kJpxHeadBytes];
    fz_stream* in = pdf_open_stream(ctx, stream);
    size_t n = 0;
    fz_var(n);
    fz_try(ctx)
    {
        n = fz_read(ctx, in, head, sizeof head);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, in);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return declaredPixels(head, n) > Layer::kMostJpxPixels;
}

// Whether the stream numbered like `stream` was found too large before; measures it with
// `tooLarge` otherwise. May throw.
template <typename F>
bool remembered(fz_context* ctx, LDoc* doc, pdf_obj* stream, F tooLarge)
{
    const int num = pdf_to_num(ctx, stream);
    if (num > 0) {
        const auto known = doc->largeStreams.find(num);
        if (known != doc->largeStreams.end())
            return known->second;
    }
    const bool large = tooLarge();
    if (num > 0)
        doc->largeStreams[num] = large;
    return large;
}

// Puts `item` into MuPDF's store under `key`, in place of anything else there. May throw.
template <typename T, typename Drop>
void plant(fz_context* ctx, pdf_obj* key, T* item, size_t size, Drop drop)
{
    fz_store_drop_fn* type = reinterpret_cast<fz_storable*>(item)->drop;
    if (void* found = pdf_find_item(ctx, type, key)) {
        drop(ctx, static_cast<T*>(found));
        if (found == item)
            return;
        pdf_remove_item(ctx, type, key);
    }
    pdf_store_item(ctx, key, item, size);
}

void plantFont(fz_context* ctx, const LDoc::RefusedFont& refused)
{
    plant(ctx, refused.font, refused.standIn, refused.standIn->size, pdf_drop_font);
}

void plantPicture(fz_context* ctx, pdf_obj* picture, fz_image* standIn)
{
    plant(ctx, picture, standIn, sizeof(fz_image), fz_drop_image);
}

// Gives `holder`'s /FontDescriptor as a copy without its program. May throw.
void dropProgram(fz_context* ctx, pdf_obj* holder)
{
    pdf_obj* descriptor = pdf_dict_get(ctx, holder, PDF_NAME(FontDescriptor));
    if (!pdf_is_dict(ctx, descriptor))
        return;
    pdf_obj* copy = pdf_copy_dict(ctx, descriptor);
    pdf_dict_del(ctx, copy, PDF_NAME(FontFile));
    pdf_dict_del(ctx, copy, PDF_NAME(FontFile2));
    pdf_dict_del(ctx, copy, PDF_NAME(FontFile3));
    pdf_dict_put_drop(ctx, holder, PDF_NAME(FontDescriptor), copy);
}

// The font `font` loaded as though it embedded no program. May throw.
pdf_font_desc* fontWithoutProgram(fz_context* ctx, LDoc* doc, pdf_obj* font)
{
    pdf_obj* copy = pdf_copy_dict(ctx, font);
    pdf_font_desc* loaded = nullptr;
    fz_var(loaded);
    fz_try(ctx)
    {
        pdf_obj* holder = copy;
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, copy, PDF_NAME(Subtype)), PDF_NAME(Type0))) {
            pdf_obj* descendant = pdf_array_get(ctx, pdf_dict_get(ctx, copy, PDF_NAME(DescendantFonts)), 0);
            if (pdf_is_dict(ctx, descendant)) {
                holder = pdf_copy_dict(ctx, descendant);
                pdf_obj* list = pdf_dict_put_array(ctx, copy, PDF_NAME(DescendantFonts), 1);
                pdf_array_push_drop(ctx, list, holder);
            }
        }
        dropProgram(ctx, holder);
        loaded = pdf_load_font(ctx, doc->doc, nullptr, copy);
        // MuPDF stored it under the copy, which nothing will look up.
        pdf_remove_item(ctx, reinterpret_cast<fz_storable*>(loaded)->drop, copy);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, copy);
    }
    fz_catch(ctx)
    {
        pdf_drop_font(ctx, loaded);
        fz_rethrow(ctx);
    }
    return loaded;
}

// Refuses the font `font` (kept by the document from here on). May throw.
void refuseFont(fz_context* ctx, LDoc* doc, pdf_obj* font)
{
    pdf_font_desc* standIn = fontWithoutProgram(ctx, doc, font);
    try {
        doc->refusedFonts.push_back({pdf_keep_obj(ctx, font), standIn, pdf_dict_get_name(ctx, font, PDF_NAME(BaseFont))});
    } catch (const std::bad_alloc&) {
        pdf_drop_obj(ctx, font);
        pdf_drop_font(ctx, standIn);
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    }
    plantFont(ctx, doc->refusedFonts.back());
}

// The decoders of a refused picture's stand-in, one for each kind of refusal: they give no pixels.
fz_pixmap* tooLargeToRead(fz_context* ctx, fz_image*, fz_irect*, int, int, int*)
{
    fz_throw(ctx, FZ_ERROR_GENERIC, "the picture is too large to read");
}

fz_pixmap* sizeUnreadable(fz_context* ctx, fz_image*, fz_irect*, int, int, int*)
{
    fz_throw(ctx, FZ_ERROR_GENERIC, "the picture's size cannot be read");
}

size_t standInBytes(fz_context*, fz_image*)
{
    return sizeof(fz_image);
}

void dropStandIn(fz_context*, fz_image*) {}

// The kind of refusal (FPDF_LEFTOUT_*) MuPDF gives the picture `dict` for the size its dictionary
// declares, or -1 when it loads it. A JPEG 2000 picture is sized by its own data (see jpxTooLarge).
// May throw.
int refusal(fz_context* ctx, pdf_obj* dict)
{
    pdf_obj* filter = pdf_dict_geta(ctx, dict, PDF_NAME(Filter), PDF_NAME(F));
    if (pdf_name_eq(ctx, filter, PDF_NAME(JPXDecode)))
        return -1;
    for (int i = 0, n = pdf_array_len(ctx, filter); i < n; ++i) {
        if (pdf_name_eq(ctx, pdf_array_get(ctx, filter, i), PDF_NAME(JPXDecode)))
            return -1;
    }
    const int w = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Width), PDF_NAME(W)));
    const int h = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Height), PDF_NAME(H)));
    if (w <= 0 || h <= 0)
        return FPDF_LEFTOUT_UNREADABLE_PICTURE;
    if (w > kMostPictureSide || h > kMostPictureSide)
        return FPDF_LEFTOUT_LARGE_PICTURE;
    return -1;
}

// Refuses the picture `picture` for the refusal `kind` (kept by the document from here on). May
// throw.
void refusePicture(fz_context* ctx, LDoc* doc, pdf_obj* picture, int kind)
{
    pdf_obj* dict = pdf_resolve_indirect(ctx, picture);
    const bool mask = pdf_dict_get_bool(ctx, dict, PDF_NAME(ImageMask));
    const int w = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Width), PDF_NAME(W)));
    const int h = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Height), PDF_NAME(H)));
    fz_image* standIn = fz_new_image_of_size(ctx, std::max(w, 1), std::max(h, 1), mask ? 1 : 8,
                                             mask ? nullptr : fz_device_gray(ctx), 96, 96, 0, mask, nullptr, nullptr,
                                             nullptr, sizeof(fz_image),
                                             kind == FPDF_LEFTOUT_LARGE_PICTURE ? tooLargeToRead : sizeUnreadable,
                                             standInBytes, dropStandIn);
    try {
        doc->refusedPictures.emplace_back(pdf_keep_obj(ctx, picture), standIn);
    } catch (const std::bad_alloc&) {
        pdf_drop_obj(ctx, picture);
        fz_drop_image(ctx, standIn);
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    }
    plantPicture(ctx, picture, standIn);
}

bool isFont(fz_context* ctx, pdf_obj* dict)
{
    pdf_obj* subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
    return pdf_name_eq(ctx, subtype, PDF_NAME(Type1)) || pdf_name_eq(ctx, subtype, PDF_NAME(MMType1))
           || pdf_name_eq(ctx, subtype, PDF_NAME(TrueType)) || pdf_name_eq(ctx, subtype, PDF_NAME(Type0));
}

} // namespace

namespace Layer {

pdf_obj* fontProgramStream(fz_context* ctx, pdf_obj* dict)
{
    pdf_obj* holder = dict;
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0)))
        holder = pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0);
    pdf_obj* descriptor = pdf_dict_get(ctx, holder, PDF_NAME(FontDescriptor));
    for (pdf_obj* key : {PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)}) {
        pdf_obj* program = pdf_dict_get(ctx, descriptor, key);
        if (pdf_is_stream(ctx, program))
            return program;
    }
    return nullptr;
}

size_t decodedLength(fz_context* ctx, pdf_obj* stream, size_t limit)
{
    fz_stream* in = nullptr;
    size_t length = 0;
    fz_var(in);
    fz_var(length);
    fz_try(ctx)
    {
        in = pdf_open_stream(ctx, stream);
        while (length <= limit) {
            const size_t skipped = fz_skip(ctx, in, std::min(limit + 1 - length, size_t(1) << 20));
            if (skipped == 0)
                break;
            length += skipped;
        }
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, in);
    }
    fz_catch(ctx)
    {
        // The count ends where decoding stopped.
    }
    return length;
}

void guardSizes(fz_context* ctx, LDoc* doc, pdf_obj* obj)
{
    pdf_obj* dict = pdf_resolve_indirect(ctx, obj);
    if (pdf_is_dict(ctx, dict) && !pdf_is_stream(ctx, obj) && isFont(ctx, dict)) {
        pdf_obj* program = fontProgramStream(ctx, dict);
        if (program && remembered(ctx, doc, program, [&] {
                return decodedLength(ctx, program, kMostFontBytes) > kMostFontBytes;
            }))
            refuseFont(ctx, doc, obj);
        return;
    }
    if (!pdf_is_stream(ctx, obj) || !pdf_is_indirect(ctx, obj)
        || !pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Image)))
        return;
    // MuPDF decodes a picture's masks with it, without looking in the store for them.
    for (pdf_obj* part : {obj, pdf_dict_get(ctx, dict, PDF_NAME(SMask)), pdf_dict_get(ctx, dict, PDF_NAME(Mask))}) {
        if (remembered(ctx, doc, part, [&] { return jpxTooLarge(ctx, part); })) {
            refusePicture(ctx, doc, obj, FPDF_LEFTOUT_LARGE_PICTURE);
            return;
        }
    }
    if (const int kind = refusal(ctx, dict); kind >= 0)
        refusePicture(ctx, doc, obj, kind);
}

void replantSizes(fz_context* ctx, LDoc* doc)
{
    for (const LDoc::RefusedFont& refused : doc->refusedFonts)
        plantFont(ctx, refused);
    for (const auto& [picture, standIn] : doc->refusedPictures)
        plantPicture(ctx, picture, standIn);
}

void forgetSizes(fz_context* ctx, LDoc* doc)
{
    for (const LDoc::RefusedFont& refused : doc->refusedFonts) {
        pdf_drop_obj(ctx, refused.font);
        pdf_drop_font(ctx, refused.standIn);
    }
    doc->refusedFonts.clear();
    for (const auto& [picture, standIn] : doc->refusedPictures) {
        pdf_drop_obj(ctx, picture);
        fz_drop_image(ctx, standIn);
    }
    doc->refusedPictures.clear();
    doc->largeStreams.clear();
}

int standInKind(const fz_image* image)
{
    if (image && image->get_pixmap == tooLargeToRead)
        return FPDF_LEFTOUT_LARGE_PICTURE;
    if (image && image->get_pixmap == sizeUnreadable)
        return FPDF_LEFTOUT_UNREADABLE_PICTURE;
    return -1;
}

} // namespace Layer

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetRefusedFont(FPDF_DOCUMENT document, unsigned long index, char* buffer,
                                                           unsigned long buflen)
{
    if (!document || index >= document->refusedFonts.size())
        return 0;
    const std::string& name = document->refusedFonts[index].name;
    const unsigned long length = static_cast<unsigned long>(name.size() + 1);
    if (buffer && buflen >= length)
        std::copy(name.c_str(), name.c_str() + length, buffer);
    return length;
}
