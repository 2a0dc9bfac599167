// Reading small things straight from the file's bytes: an object that MuPDF would parse whole,
// making an object for every entry, only to be asked for a few of them.
//
// A page dictionary carries its /Resources, /Contents and whatever else beside the four entries
// its size comes from; reading every page's size at opening through MuPDF parses all of it. The
// scan here lexes the dictionary once, keeps /Type, /Parent, /MediaBox, /CropBox and /Rotate, and
// steps over the rest. It takes only plain forms: a value it would have to look up (a reference
// where a box or a turn stands), a form MuPDF would read with a warning or reject, and anything
// else unusual make it give up, and the caller reads the page through MuPDF as before. What it
// does take it reads as MuPDF's parser would, so the sizes are the same either way.

#include "Layer_p.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// Deeper structures are left to MuPDF.
constexpr int kMaxNesting = 32;

// Longer names and numbers are left to MuPDF's lexer.
constexpr long kMaxName = 127;
constexpr long kMaxDigits = 15;

// How the lexing here sees a byte: plain white space, a delimiter, a character that can stand in
// a name or a keyword and never changes how one is read, or anything else ('#', which starts an
// escape in a name, control characters, bytes above 126), which sends the token to MuPDF.
enum CharClass : unsigned char { Other, White, Delimiter, Plain };

constexpr auto kClasses = [] {
    std::array<CharClass, 256> classes{};
    for (int c = '!'; c < 0x7F; ++c)
        classes[c] = Plain;
    for (unsigned char c : std::string_view(" \n\r\t\f"))
        classes[c] = White;
    for (unsigned char c : std::string_view("/[]<>(){}%"))
        classes[c] = Delimiter;
    classes['#'] = Other;
    return classes;
}();

bool isWhite(unsigned char c)
{
    return kClasses[c] == White;
}

bool isPlain(unsigned char c)
{
    return kClasses[c] == Plain;
}

bool endsToken(unsigned char c)
{
    return kClasses[c] == White || kClasses[c] == Delimiter;
}

// MuPDF's lexer, with the length of a name it read in `buf->len`.
pdf_token lexByMuPDF(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf)
{
    const pdf_token token = pdf_lex(ctx, file, buf);
    if (token == PDF_TOK_NAME)
        buf->len = static_cast<int>(std::strlen(buf->scratch));   // as MuPDF's name objects read it
    return token;
}

// The next token, as pdf_lex gives it. The common ones are read here from the bytes in the
// stream's buffer: plain white space, brackets, names of plain characters, integers, and the
// keywords R, obj and endobj, each only when the character that ends it is in the buffer too.
// Anything else (a real, a string, a comment, an escape in a name, a token running past the
// buffer) goes to pdf_lex from its first character, so either way the token is MuPDF's.
pdf_token lex(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf)
{
    while (file->rp < file->wp && isWhite(*file->rp))
        ++file->rp;
    unsigned char* p = file->rp;
    unsigned char* const end = file->wp;
    if (p == end)
        return lexByMuPDF(ctx, file, buf);
    const unsigned char c = *p;
    if (c == '[' || c == ']') {
        file->rp = p + 1;
        return c == '[' ? PDF_TOK_OPEN_ARRAY : PDF_TOK_CLOSE_ARRAY;
    }
    if ((c == '<' || c == '>') && end - p >= 2 && p[1] == c) {
        file->rp = p + 2;
        return c == '<' ? PDF_TOK_OPEN_DICT : PDF_TOK_CLOSE_DICT;
    }
    if (c == '/') {
        unsigned char* q = p + 1;
        while (q < end && isPlain(*q))
            ++q;
        if (q == end || !endsToken(*q) || q - p - 1 > kMaxName)
            return lexByMuPDF(ctx, file, buf);
        const size_t length = static_cast<size_t>(q - p - 1);
        std::memcpy(buf->scratch, p + 1, length);
        buf->scratch[length] = 0;
        buf->len = static_cast<int>(length);
        file->rp = q;
        return PDF_TOK_NAME;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
        unsigned char* q = c >= '0' ? p : p + 1;
        const unsigned char* const digits = q;
        int64_t value = 0;
        while (q < end && *q >= '0' && *q <= '9' && q - digits <= kMaxDigits)
            value = value * 10 + (*q++ - '0');
        if (q == digits || q == end || !endsToken(*q) || q - digits > kMaxDigits)
            return lexByMuPDF(ctx, file, buf);
        buf->i = c == '-' ? -value : value;
        file->rp = q;
        return PDF_TOK_INT;
    }
    if (isPlain(c)) {
        unsigned char* q = p;
        while (q < end && isPlain(*q))
            ++q;
        if (q < end && endsToken(*q)) {
            const std::string_view word(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
            const pdf_token token = word == "R"        ? PDF_TOK_R
                                    : word == "obj"    ? PDF_TOK_OBJ
                                    : word == "endobj" ? PDF_TOK_ENDOBJ
                                                       : PDF_TOK_ERROR;
            if (token != PDF_TOK_ERROR) {
                file->rp = q;
                return token;
            }
        }
    }
    return lexByMuPDF(ctx, file, buf);
}

bool skipDict(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, int depth);
bool skipArray(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, int depth);

// Steps over a value other than a number or reference whose first token `token` was just read:
// a nested array or dictionary through its end, or a name, string, real, boolean or null.
// Anything else fails.
bool skipValue(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, pdf_token token, int depth)
{
    switch (token) {
    case PDF_TOK_OPEN_ARRAY:
        return skipArray(ctx, file, buf, depth + 1);
    case PDF_TOK_OPEN_DICT:
        return skipDict(ctx, file, buf, depth + 1);
    case PDF_TOK_NAME:
    case PDF_TOK_REAL:
    case PDF_TOK_STRING:
    case PDF_TOK_TRUE:
    case PDF_TOK_FALSE:
    case PDF_TOK_NULL:
        return true;
    default:
        return false;
    }
}

// Steps over a dictionary value whose first token `*token` was just read, and leaves the token
// after it in `*token`. A number is looked past, as MuPDF's parser does, for the "n g R" of a
// reference; anything but a plain number or reference there fails.
bool skipDictValue(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, pdf_token* token, int depth)
{
    switch (*token) {
    case PDF_TOK_INT: {
        const pdf_token next = lex(ctx, file, buf);
        if (next == PDF_TOK_NAME || next == PDF_TOK_CLOSE_DICT) {
            *token = next;
            return true;
        }
        if (next != PDF_TOK_INT || lex(ctx, file, buf) != PDF_TOK_R)
            return false;
        break;
    }
    default:
        if (!skipValue(ctx, file, buf, *token, depth))
            return false;
    }
    *token = lex(ctx, file, buf);
    return true;
}

// Steps over a dictionary whose "<<" was just read, through its ">>".
bool skipDict(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, int depth)
{
    if (depth > kMaxNesting)
        return false;
    pdf_token token = lex(ctx, file, buf);
    for (;;) {
        if (token == PDF_TOK_CLOSE_DICT)
            return true;
        if (token != PDF_TOK_NAME)
            return false;
        token = lex(ctx, file, buf);
        if (!skipDictValue(ctx, file, buf, &token, depth))
            return false;
    }
}

// Steps over an array whose "[" was just read, through its "]". An "R" must follow two numbers,
// as MuPDF's parser requires.
bool skipArray(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, int depth)
{
    if (depth > kMaxNesting)
        return false;
    int numbers = 0;   // plain integers just before, up to two
    for (;;) {
        const pdf_token token = lex(ctx, file, buf);
        switch (token) {
        case PDF_TOK_CLOSE_ARRAY:
            return true;
        case PDF_TOK_R:
            if (numbers != 2)
                return false;
            numbers = 0;
            continue;
        case PDF_TOK_INT:
            numbers = numbers < 2 ? numbers + 1 : 2;
            continue;
        default:
            if (!skipValue(ctx, file, buf, token, depth))
                return false;
        }
        numbers = 0;
    }
}

// A box written as an array of at least four plain numbers, its "[" just read; normalised as
// pdf_to_rect does. Fails for anything else (fewer numbers, a reference, another kind of value).
bool readBox(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, fz_rect* box)
{
    float v[4] = {};
    int count = 0;
    for (;;) {
        const pdf_token token = lex(ctx, file, buf);
        if (token == PDF_TOK_CLOSE_ARRAY)
            break;
        float value = 0;
        if (token == PDF_TOK_INT)
            value = static_cast<float>(buf->i);
        else if (token == PDF_TOK_REAL)
            value = buf->f;
        else
            return false;
        if (count < 4)
            v[count] = value;
        ++count;
    }
    if (count < 4)
        return false;
    *box = fz_rect{fz_min(v[0], v[2]), fz_min(v[1], v[3]), fz_max(v[0], v[2]), fz_max(v[1], v[3])};
    return true;
}

// Reads the page dictionary whose "<<" was just read, through its ">>" and the "endobj" after it.
bool readPage(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, Layer::OwnPageEntries* out)
{
    pdf_token token = lex(ctx, file, buf);
    for (;;) {
        if (token == PDF_TOK_CLOSE_DICT)
            return lex(ctx, file, buf) == PDF_TOK_ENDOBJ;
        if (token != PDF_TOK_NAME)
            return false;
        const std::string_view key(buf->scratch, static_cast<size_t>(buf->len));
        const auto is = [&key](std::string_view name) { return key == name; };
        if (is("MediaBox") || is("CropBox")) {
            const bool media = is("MediaBox");
            fz_rect box;
            if (lex(ctx, file, buf) != PDF_TOK_OPEN_ARRAY || !readBox(ctx, file, buf, &box))
                return false;
            (media ? out->media : out->crop) = box;
            (media ? out->hasMedia : out->hasCrop) = true;
            token = lex(ctx, file, buf);
        } else if (is("Rotate")) {
            if (lex(ctx, file, buf) != PDF_TOK_INT || buf->i < INT_MIN || buf->i > INT_MAX)
                return false;
            out->rotate = static_cast<int>(buf->i);
            out->hasRotate = true;
            token = lex(ctx, file, buf);
            if (token != PDF_TOK_NAME && token != PDF_TOK_CLOSE_DICT)
                return false;   // the start of a reference
        } else if (is("Parent")) {
            if (lex(ctx, file, buf) != PDF_TOK_INT || buf->i <= 0 || buf->i > INT_MAX)
                return false;
            out->parent = static_cast<int>(buf->i);
            if (lex(ctx, file, buf) != PDF_TOK_INT || lex(ctx, file, buf) != PDF_TOK_R)
                return false;
            token = lex(ctx, file, buf);
        } else if (is("Type")) {
            if (lex(ctx, file, buf) != PDF_TOK_NAME)
                return false;
            out->pageType = std::string_view(buf->scratch, static_cast<size_t>(buf->len)) == "Page";
            out->typed = true;
            token = lex(ctx, file, buf);
        } else if (is("Kids")) {
            return false;   // a node, or something claiming to be both
        } else {
            token = lex(ctx, file, buf);
            if (!skipDictValue(ctx, file, buf, &token, 1))
                return false;
        }
    }
}

} // namespace

namespace Layer {

bool seekObjectDict(fz_context* ctx, pdf_document* doc, int num, pdf_lexbuf* buf)
{
    if (!doc->file || num <= 0 || num >= pdf_xref_len(ctx, doc))
        return false;
    const pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, num);
    if (!entry || entry->type != 'n' || entry->obj || entry->stm_buf || entry->ofs <= 0)
        return false;
    fz_seek(ctx, doc->file, entry->ofs, SEEK_SET);
    return lex(ctx, doc->file, buf) == PDF_TOK_INT && buf->i == num && lex(ctx, doc->file, buf) == PDF_TOK_INT
           && lex(ctx, doc->file, buf) == PDF_TOK_OBJ && lex(ctx, doc->file, buf) == PDF_TOK_OPEN_DICT;
}

bool scanPageEntries(fz_context* ctx, pdf_document* doc, int num, OwnPageEntries* entries)
{
    pdf_lexbuf buf;
    pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
    OwnPageEntries read;
    bool ok = false;
    fz_var(ok);
    fz_try(ctx)
    {
        ok = seekObjectDict(ctx, doc, num, &buf) && readPage(ctx, doc->file, &buf, &read);
    }
    fz_always(ctx)
    {
        pdf_lexbuf_fin(ctx, &buf);
    }
    fz_catch(ctx)
    {
        ok = false;   // a read error: MuPDF's own reading meets it and deals with it
    }
    if (ok)
        *entries = read;
    return ok;
}

} // namespace Layer
