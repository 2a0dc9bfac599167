// Fonts for new text: TrueType files embedded whole as composite fonts, the standard fonts, the
// codes that make a font show a text, glyph widths and embedded programs.
//
// A TrueType file is outside input: it is checked as a table directory before FreeType and MuPDF
// see it, and every reading of it stays within its bytes.

#include "PageModel.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// The twelve standard fonts with a Latin character set come first: they are written with
// /WinAnsiEncoding. Symbol and ZapfDingbats keep the encodings of their own programs.
const char* const kStandardFonts[] = {
    "Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique",
    "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
    "Times-Roman", "Times-Bold", "Times-BoldItalic", "Times-Italic",
    "Symbol", "ZapfDingbats",
};
constexpr int kTextFonts = 12;

int standardIndex(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < int(std::size(kStandardFonts)); ++i) {
        if (std::strcmp(kStandardFonts[i], name) == 0)
            return i;
    }
    return -1;
}

unsigned be16(const unsigned char* p)
{
    return unsigned(p[0]) << 8 | p[1];
}

unsigned long be32(const unsigned char* p)
{
    return (unsigned long)be16(p) << 16 | be16(p + 2);
}

// A single TrueType font (not a collection, not CFF-based) whose table directory and tables lie
// within the data, with the tables a composite font needs.
bool soundTrueType(const unsigned char* data, size_t size)
{
    if (!data || size < 12)
        return false;
    const unsigned long version = be32(data);
    if (version != 0x00010000 && version != 0x74727565) // 1.0 or 'true'
        return false;
    const size_t tables = be16(data + 4);
    if (tables == 0 || 12 + 16 * tables > size)
        return false;
    static const char* const needed[] = {"head", "hhea", "hmtx", "maxp", "loca", "glyf"};
    unsigned found = 0;
    for (size_t i = 0; i < tables; ++i) {
        const unsigned char* entry = data + 12 + 16 * i;
        const unsigned long offset = be32(entry + 8);
        const unsigned long length = be32(entry + 12);
        if (offset > size || length > size - offset)
            return false;
        for (size_t k = 0; k < std::size(needed); ++k) {
            if (std::memcmp(entry, needed[k], 4) == 0)
                found |= 1u << k;
        }
    }
    return found == (1u << std::size(needed)) - 1;
}

// The name the font is written under: its PostScript name, else its family name without spaces.
// Only printable ASCII is kept. False when neither gives a name.
bool fontName(FT_Face face, char* name, size_t size)
{
    const char* source = FT_Get_Postscript_Name(face);
    if (!source || !*source)
        source = face->family_name;
    size_t n = 0;
    for (const char* p = source; p && *p && n + 1 < size; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c > 0x20 && c < 0x7F)
            name[n++] = static_cast<char>(c);
    }
    name[n] = 0;
    return n > 0;
}

void appendHex(std::string* out, unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    out->append(text);
}

void appendUtf16(std::string* out, unsigned u)
{
    if (u >= 0x10000) {
        appendHex(out, 0xD800 + ((u - 0x10000) >> 10), 4);
        appendHex(out, 0xDC00 + ((u - 0x10000) & 0x3FF), 4);
    } else {
        appendHex(out, u, 4);
    }
}

// A ToUnicode CMap from glyph ids (the codes of an Identity-H font) to the characters the font's
// character map gives them; a glyph reached from several characters reads as the first of them.
// MuPDF writes its own with characters beyond U+FFFF cut to 16 bits, so it is replaced. FreeType
// calls only, on a face nothing else uses yet (no lock needed): may run outside fz_try.
std::string toUnicodeCMap(FT_Face face)
{
    std::vector<std::pair<unsigned, unsigned>> pairs; // glyph id, character
    if (face->charmap && face->charmap->encoding == FT_ENCODING_UNICODE) {
        FT_UInt gid = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid)) {
            if (gid < 0x10000 && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000))
                pairs.emplace_back(gid, unsigned(c));
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                pairs.end());

    // Runs of consecutive glyphs and characters within one block of 256 become ranges.
    std::vector<std::pair<size_t, size_t>> runs; // [first, last] indexes into pairs
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        while (j + 1 < pairs.size() && pairs[j + 1].first == pairs[j].first + 1
               && pairs[j + 1].second == pairs[j].second + 1 && pairs[j + 1].second < 0x10000
               && (pairs[j + 1].first >> 8) == (pairs[i].first >> 8) && (pairs[j + 1].second >> 8) == (pairs[i].second >> 8))
            ++j;
        runs.emplace_back(i, j);
        i = j + 1;
    }
    std::string ranges;
    std::string chars;
    int rangeCount = 0;
    int charCount = 0;
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto flush = [&out](std::string* block, int* count, const char* kind) {
        if (!*count)
            return;
        out += std::to_string(*count) + " begin" + kind + "\n" + *block + "end" + kind + "\n";
        block->clear();
        *count = 0;
    };
    for (const auto& [first, last] : runs) {
        if (first == last) {
            chars += '<';
            appendHex(&chars, pairs[first].first, 4);
            chars += "> <";
            appendUtf16(&chars, pairs[first].second);
            chars += ">\n";
            if (++charCount == 100)
                flush(&chars, &charCount, "bfchar");
        } else {
            ranges += '<';
            appendHex(&ranges, pairs[first].first, 4);
            ranges += "> <";
            appendHex(&ranges, pairs[last].first, 4);
            ranges += "> <";
            appendHex(&ranges, pairs[first].second, 4);
            ranges += ">\n";
            if (++rangeCount == 100)
                flush(&ranges, &rangeCount, "bfrange");
        }
    }
    flush(&ranges, &rangeCount, "bfrange");
    flush(&chars, &charCount, "bfchar");
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

// Names the composite font, its descendant and its descriptor `name`, and gives it `cmap` as its
// ToUnicode. May throw.
void finishCidFont(fz_context* ctx, pdf_document* doc, pdf_obj* font, const char* name, const std::string& cmap)
{
    pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), name);
    pdf_obj* descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    pdf_dict_put_name(ctx, descendant, PDF_NAME(BaseFont), name);
    pdf_obj* descriptor = pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor));
    if (pdf_is_dict(ctx, descriptor))
        pdf_dict_put_name(ctx, descriptor, PDF_NAME(FontName), name);
    fz_buffer* data = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(cmap.data()),
                                                     cmap.size());
    pdf_obj* dict = nullptr;
    pdf_obj* stream = nullptr;
    fz_var(dict);
    fz_var(stream);
    fz_try(ctx)
    {
        dict = pdf_new_dict(ctx, doc, 1);
        stream = pdf_add_stream(ctx, doc, data, dict, 0);
        pdf_dict_put(ctx, font, PDF_NAME(ToUnicode), stream);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, stream);
        pdf_drop_obj(ctx, dict);
        fz_drop_buffer(ctx, data);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

LFont* ownedFont(LDoc* doc, pdf_obj* dict, pdf_font_desc* desc)
{
    auto* font = new LFont;
    font->dict = dict;
    font->desc = desc;
    font->doc = doc;
    font->owned = true;
    doc->ownedFonts.push_back(font);
    return font;
}

// The WinAnsi code of a character; 0 when WinAnsi has none.
int winAnsiCode(char32_t u)
{
    if (u < 0x80)
        return int(u);
    const int code = u <= 0xFFFF ? fz_windows_1252_from_unicode(int(u)) : -1;
    return code >= 0x20 && code <= 0xFF ? code : 0;
}

// How many bytes the code takes in the font's encoding (its codespace); 0 when none fits.
int codeLength(pdf_cmap* encoding, unsigned code)
{
    for (int i = 0; i < encoding->codespace_len; ++i) {
        const auto& space = encoding->codespace[i];
        if (code >= space.low && code <= space.high && (space.n >= 4 || code < (1u << (8 * space.n))))
            return space.n;
    }
    return 0;
}

// Appends the bytes of `code` when the font reads exactly the character `u` from them.
bool tryCode(pdf_font_desc* fd, unsigned code, char32_t u, std::string* out)
{
    const int n = codeLength(fd->encoding, code);
    if (n <= 0 || n > 4)
        return false;
    unsigned char bytes[4];
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(code >> (8 * (n - 1 - i)));
    unsigned decoded = 0;
    if (pdf_decode_cmap(fd->encoding, bytes, bytes + n, &decoded) != n || decoded != code)
        return false;
    const int cid = pdf_lookup_cmap(fd->encoding, code);
    if (cid < 0)
        return false;
    int text[256];
    if (Layer::glyphText(fd, code, cid, text) != 1 || text[0] != int(u))
        return false;
    out->append(reinterpret_cast<const char*>(bytes), size_t(n));
    return true;
}

// Appends the bytes of a code that selects `cid` and reads as `u`.
bool tryCid(pdf_font_desc* fd, unsigned cid, char32_t u, std::string* out)
{
    for (pdf_cmap* cmap = fd->encoding; cmap; cmap = cmap->usecmap) {
        for (int i = 0; i < cmap->rlen; ++i) {
            const pdf_range& r = cmap->ranges[i];
            if (cid >= r.out && cid - r.out <= unsigned(r.high - r.low) && tryCode(fd, r.low + (cid - r.out), u, out))
                return true;
        }
        for (int i = 0; i < cmap->xlen; ++i) {
            const pdf_xrange& r = cmap->xranges[i];
            if (cid >= r.out && cid - r.out <= r.high - r.low && tryCode(fd, r.low + (cid - r.out), u, out))
                return true;
        }
    }
    return false;
}

// The code of a character in a font of a document: under a Unicode CMap the character itself;
// else found backwards through its ToUnicode (which MuPDF keys by CID), else through what its
// encoding says (the simple fonts' glyph names); every code checked forwards.
bool reverseCode(pdf_font_desc* fd, char32_t u, std::string* out)
{
    const unsigned c = unsigned(u);
    if (Layer::unicodeCodes(fd)) {
        const unsigned code = c > 0xFFFF ? ((0xD800 + ((c - 0x10000) >> 10)) << 16) | (0xDC00 + ((c - 0x10000) & 0x3FF)) : c;
        if (tryCode(fd, code, u, out))
            return true;
    }
    for (pdf_cmap* cmap = fd->to_unicode; cmap; cmap = cmap->usecmap) {
        for (int i = 0; i < cmap->rlen; ++i) {
            const pdf_range& r = cmap->ranges[i];
            if (c >= r.out && c - r.out <= unsigned(r.high - r.low) && tryCid(fd, r.low + (c - r.out), u, out))
                return true;
        }
        for (int i = 0; i < cmap->xlen; ++i) {
            const pdf_xrange& r = cmap->xranges[i];
            if (c >= r.out && c - r.out <= r.high - r.low && tryCid(fd, r.low + (c - r.out), u, out))
                return true;
        }
        for (int i = 0; i < cmap->mlen; ++i) {
            if (tryCid(fd, cmap->mranges[i].low, u, out))
                return true;
        }
    }
    if (fd->cid_to_ucs && c <= 0xFFFF) {
        for (size_t cid = 0; cid < fd->cid_to_ucs_len; ++cid) {
            if (fd->cid_to_ucs[cid] == c && tryCid(fd, unsigned(cid), u, out))
                return true;
        }
    }
    return false;
}

fz_font* embeddedProgram(fz_context* ctx, const LDoc* doc, pdf_obj* dict)
{
    const int num = pdf_to_num(ctx, dict);
    for (const auto& [n, font] : doc->embeddedFonts) {
        if (num > 0 && n == num)
            return font;
    }
    return nullptr;
}

// The decoded program of an embedded font; null when it has none, or one too large to read (see
// SizeGuard.cpp). May throw.
fz_buffer* loadProgram(fz_context* ctx, pdf_obj* dict)
{
    pdf_obj* program = Layer::fontProgramStream(ctx, dict);
    if (!program || Layer::decodedLength(ctx, program, Layer::kMostFontBytes) > Layer::kMostFontBytes)
        return nullptr;
    return pdf_load_stream(ctx, program);
}

void freeFont(fz_context* ctx, LFont* font)
{
    pdf_drop_font(ctx, font->desc);
    pdf_drop_obj(ctx, font->dict);
    delete font;
}

} // namespace

namespace Layer {

bool isStandardFont(const char* name, bool textOnly)
{
    const int index = standardIndex(name);
    return index >= 0 && (!textOnly || index < kTextFonts);
}

pdf_obj* standardFont(fz_context* ctx, LDoc* doc, const char* name, int* madeNum)
{
    *madeNum = 0;
    const int index = standardIndex(name);
    if (index < 0)
        return nullptr;
    for (const auto& [font, num] : doc->standardFonts) {
        if (font != name || num <= 0 || num >= pdf_xref_len(ctx, doc->doc))
            continue;
        pdf_obj* ref = pdf_new_indirect(ctx, doc->doc, num, 0);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, ref, PDF_NAME(Type)), PDF_NAME(Font))
            && std::strcmp(pdf_dict_get_name(ctx, ref, PDF_NAME(BaseFont)), name) == 0)
            return ref;
        pdf_drop_obj(ctx, ref);
    }
    pdf_obj* font = pdf_add_new_dict(ctx, doc->doc, 4);
    pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), name);
    if (index < kTextFonts)
        pdf_dict_put(ctx, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
    *madeNum = pdf_to_num(ctx, font);
    return font;
}

namespace {

// Whether the code written into `codes` from `from` on moves the text on: its glyph has a width.
bool advances(fz_context* ctx, pdf_font_desc* fd, const std::string& codes, size_t from)
{
    const auto* s = reinterpret_cast<const unsigned char*>(codes.data()) + from;
    unsigned value = 0;
    pdf_decode_cmap(fd->encoding, const_cast<unsigned char*>(s), const_cast<unsigned char*>(s) + (codes.size() - from),
                    &value);
    const int cid = pdf_lookup_cmap(fd->encoding, value);
    float width = 0;
    fz_var(width);
    fz_try(ctx)
    {
        width = fd->wmode ? pdf_lookup_vmtx(ctx, fd, cid).w : pdf_lookup_hmtx(ctx, fd, cid).w;
    }
    fz_catch(ctx)
    {
        width = 0;
    }
    return width > 0;
}

} // namespace

bool encodeText(fz_context* ctx, LDoc* doc, pdf_obj* dict, const std::u32string& text, std::string* codes,
                std::vector<size_t>* gaps)
{
    codes->clear();
    if (gaps)
        gaps->clear();
    pdf_font_desc* fd = nullptr;
    bool winAnsi = false;
    fz_font* glyphIds = nullptr;
    fz_var(fd);
    fz_var(winAnsi);
    fz_var(glyphIds);
    fz_try(ctx)
    {
        fd = pdf_load_font(ctx, doc->doc, nullptr, dict);
        // A simple font named WinAnsi without a ToUnicode: the standard fonts of new text.
        winAnsi = !pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode))
                  && pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encoding)), PDF_NAME(WinAnsiEncoding))
                  && !pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0))
                  && !pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type3));
        glyphIds = embeddedProgram(ctx, doc, dict);
    }
    fz_catch(ctx)
    {
        pdf_drop_font(ctx, fd);
        return false;
    }
    for (const char32_t u : text) {
        if (u < 0x20 || u == 0x7F)
            continue;
        const size_t before = codes->size();
        if (glyphIds) {
            // A TrueType file embedded whole: the code is the glyph id.
            const int gid = u <= 0x10FFFF ? fz_encode_character(ctx, glyphIds, int(u)) : 0;
            if (gid > 0 && gid < 0x10000) {
                codes->push_back(static_cast<char>(gid >> 8));
                codes->push_back(static_cast<char>(gid & 0xFF));
            }
        } else if (winAnsi) {
            if (const int code = winAnsiCode(u))
                codes->push_back(static_cast<char>(code));
        } else {
            reverseCode(fd, u, codes);
            // A code that reads as a space but draws no width (a subset that left the space
            // glyph out, its code beyond the font's widths) is no space either.
            if (u == U' ' && gaps && codes->size() > before && !advances(ctx, fd, *codes, before))
                codes->resize(before);
        }
        if (u == U' ' && gaps && codes->size() == before)
            gaps->push_back(before);
    }
    pdf_drop_font(ctx, fd);
    return true;
}

void closeFonts(fz_context* ctx, LDoc* doc)
{
    for (LFont* font : doc->ownedFonts)
        freeFont(ctx, font);
    doc->ownedFonts.clear();
    for (const auto& entry : doc->embeddedFonts)
        fz_drop_font(ctx, entry.second);
    doc->embeddedFonts.clear();
}

} // namespace Layer

extern "C" {

FPDF_EXPORT FPDF_FONT FPDF_CALLCONV FPDFText_LoadFont(FPDF_DOCUMENT document, const uint8_t* data, uint32_t size,
                                                     int font_type, FPDF_BOOL cid)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || font_type != FPDF_FONT_TRUETYPE || !cid || !soundTrueType(data, size))
        return nullptr;
    fz_buffer* bytes = nullptr;
    fz_font* font = nullptr;
    FT_Face face = nullptr;
    fz_var(bytes);
    fz_var(font);
    fz_var(face);
    fz_try(ctx)
    {
        bytes = fz_new_buffer_from_copied_data(ctx, data, size);
        font = fz_new_font_from_buffer(ctx, nullptr, bytes, 0, 0);
        face = static_cast<FT_Face>(fz_font_ft_face(ctx, font));
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, bytes);
    }
    fz_catch(ctx)
    {
        fz_drop_font(ctx, font);
        return nullptr;
    }
    char name[128];
    if (!face || !FT_IS_SFNT(face) || face->num_glyphs <= 0 || !fontName(face, name, sizeof name)) {
        fz_drop_font(ctx, font);
        return nullptr;
    }
    const std::string cmap = toUnicodeCMap(face);
    pdf_obj* dict = nullptr;
    pdf_font_desc* desc = nullptr;
    bool again = false;
    fz_var(dict);
    fz_var(desc);
    fz_var(again);
    fz_try(ctx)
    {
        dict = pdf_add_cid_font(ctx, document->doc, font);
        // The same file again: MuPDF gives the dictionary it made before, finished already.
        again = embeddedProgram(ctx, document, dict) != nullptr;
        if (!again)
            finishCidFont(ctx, document->doc, dict, name, cmap);
        desc = pdf_load_font(ctx, document->doc, nullptr, dict);
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, dict);
        fz_drop_font(ctx, font);
        return nullptr;
    }
    if (again)
        fz_drop_font(ctx, font);
    else
        document->embeddedFonts.emplace_back(pdf_to_num(ctx, dict), font);
    return ownedFont(document, dict, desc);
}

FPDF_EXPORT FPDF_FONT FPDF_CALLCONV FPDFText_LoadStandardFont(FPDF_DOCUMENT document, FPDF_BYTESTRING font)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || !Layer::isStandardFont(font, false))
        return nullptr;
    pdf_obj* dict = nullptr;
    pdf_font_desc* desc = nullptr;
    int made = 0;
    fz_var(dict);
    fz_var(desc);
    fz_try(ctx)
    {
        dict = Layer::standardFont(ctx, document, font, &made);
        desc = pdf_load_font(ctx, document->doc, nullptr, dict);
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, dict);
        return nullptr;
    }
    if (made)
        document->standardFonts.emplace_back(font, made);
    return ownedFont(document, dict, desc);
}

FPDF_EXPORT void FPDF_CALLCONV FPDFFont_Close(FPDF_FONT font)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !font || !font->owned)
        return; // a page's font stays with its page
    auto& owned = font->doc->ownedFonts;
    owned.erase(std::remove(owned.begin(), owned.end(), font), owned.end());
    freeFont(ctx, font);
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFFont_GetFontData(FPDF_FONT font, uint8_t* buffer, size_t buflen,
                                                        size_t* out_buflen)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !font || !out_buflen)
        return false;
    if (font->programSize == 0)
        return false;
    if (font->programSize > 0 && !buffer) {
        *out_buflen = size_t(font->programSize);
        return true;
    }
    fz_buffer* program = nullptr;
    bool ok = false;
    fz_var(program);
    fz_var(ok);
    fz_try(ctx)
    {
        program = loadProgram(ctx, font->dict);
        if (program) {
            unsigned char* bytes = nullptr;
            const size_t n = fz_buffer_storage(ctx, program, &bytes);
            font->programSize = static_cast<long long>(n);
            *out_buflen = n;
            if (buffer && buflen >= n && n > 0)
                std::memcpy(buffer, bytes, n);
            ok = n > 0;
        } else {
            font->programSize = 0;
        }
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, program);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    return ok;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFFont_GetGlyphWidth(FPDF_FONT font, uint32_t glyph, float font_size,
                                                          float* width)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !font || !width || !font->desc || !font->doc || glyph > 0xFFFF || (glyph >= 0xD800 && glyph < 0xE000))
        return false;
    std::string code;
    if (!Layer::encodeText(ctx, font->doc, font->dict, std::u32string(1, char32_t(glyph)), &code) || code.empty())
        return false;
    pdf_font_desc* fd = font->desc;
    auto* s = reinterpret_cast<unsigned char*>(code.data());
    unsigned value = 0;
    pdf_decode_cmap(fd->encoding, s, s + code.size(), &value);
    const int cid = pdf_lookup_cmap(fd->encoding, value);
    return Layer::guarded<FPDF_BOOL>(false, [&](fz_context* c) {
        const float w = fd->wmode ? pdf_lookup_vmtx(c, fd, cid).w : pdf_lookup_hmtx(c, fd, cid).w;
        *width = w * font_size / 1000;
        return true;
    });
}

} // extern "C"
