// Reading small things straight from the file's bytes: an object that MuPDF would parse whole,
// making an object for every entry, only to be asked for a few of them.
//
// A page dictionary carries its /Resources, /Contents and whatever else beside the four entries
// its size comes from; reading every page's size at opening through MuPDF parses all of it. The
// scan here reads the dictionary once, keeps /Type, /Parent, /MediaBox, /CropBox and /Rotate, and
// steps over the rest. It takes only plain forms: a value it would have to look up (a reference
// where a box or a turn stands), a form MuPDF would read with a warning or reject, and anything
// else unusual make it give up, and the caller reads the page through MuPDF as before. What it
// does take it reads as MuPDF's parser would, so the sizes are the same either way.
//
// The tokens are read in place from the bytes in the stream's buffer, names compared where they
// stand and strings and comments stepped over without being copied; a token that does not end
// within the buffer, or is of a kind not read here, goes to MuPDF's lexer from its first byte, so
// either way the token is MuPDF's. The values stepped over are still read token by token, and
// each has to be one MuPDF's parser takes in that place: where it would warn or fail, so does the
// scan.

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
constexpr int kMaxDigits = 15;

// How the reading here sees a byte: plain white space, a delimiter, a character that can stand in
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

bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The tokens of one object, as pdf_lex gives them, read from the stream's buffer where they stand.
// A token read here leaves the stream's read position behind (sync() hands it over); one read by
// MuPDF's lexer moves it and may refill the buffer. No destructor: lives inside fz_try.
class Scanner {
public:
    Scanner(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf)
        : ctx_(ctx), file_(file), buf_(buf), p_(file->rp), end_(file->wp)
    {
    }

    // The next token. A name's text is in name(), an integer's value in integer(). A real's value
    // (in real()) is read only when `exactReal` asks for it: stepping over one needs its extent
    // alone. A string's bytes are not kept.
    __attribute__((always_inline)) pdf_token next(bool exactReal = false)
    {
        const pdf_token token = quick();
        return token != PDF_TOK_ERROR ? token : rest(exactReal);
    }

    std::string_view name() const { return name_; }
    int64_t integer() const { return integer_; }
    float real() const { return buf_->f; }

    // Hands the position after the last token read back to the stream.
    void sync() { file_->rp = p_; }

    // Steps over a dictionary entry's value whose first token `*token` was just read, and leaves
    // the token after it in `*token`. A number is looked past, as MuPDF's parser does, for the
    // "n g R" of a reference; anything but a plain number or reference there fails.
    bool skipEntryValue(pdf_token* token);

private:
    pdf_token quick();
    pdf_token rest(bool exactReal);
    pdf_token byMuPDF();
    pdf_token number(unsigned char* p, bool exactReal);
    pdf_token keyword(unsigned char* p);
    pdf_token literalString(unsigned char* p);
    pdf_token hexString(unsigned char* p);
    bool skipNested(pdf_token open);

    fz_context* ctx_;
    fz_stream* file_;
    pdf_lexbuf* buf_;
    unsigned char* p_;     // the next byte to read
    unsigned char* end_;   // the end of the bytes in the buffer
    std::string_view name_;
    int64_t integer_ = 0;
};

// MuPDF's lexer from the first byte of the token.
pdf_token Scanner::byMuPDF()
{
    file_->rp = p_;
    const pdf_token token = pdf_lex(ctx_, file_, buf_);
    p_ = file_->rp;
    end_ = file_->wp;
    if (token == PDF_TOK_NAME)
        name_ = std::string_view(buf_->scratch);   // as MuPDF's name objects read it
    else if (token == PDF_TOK_INT)
        integer_ = buf_->i;
    return token;
}

// The most common tokens, read inline: plain white space and then a bracket, a name of plain
// characters or an integer of plain digits, ending within the buffer. PDF_TOK_ERROR for any other
// (nothing read then but the white space).
inline __attribute__((always_inline)) pdf_token Scanner::quick()
{
    unsigned char* p = p_;
    unsigned char* const end = end_;
    while (p < end && isWhite(*p))
        ++p;
    p_ = p;
    if (end - p < 2)
        return PDF_TOK_ERROR;
    const unsigned char c = *p;
    if (c == '/') {
        unsigned char* q = p + 1;
        while (q < end && isPlain(*q))
            ++q;
        if (q == end || !endsToken(*q) || q - p - 1 > kMaxName)
            return PDF_TOK_ERROR;
        name_ = std::string_view(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(q - p - 1));
        p_ = q;
        return PDF_TOK_NAME;
    }
    if (c >= '0' && c <= '9') {
        unsigned char* q = p;
        int64_t value = 0;
        while (q < end && *q >= '0' && *q <= '9' && q - p < kMaxDigits)
            value = value * 10 + (*q++ - '0');
        if (q == end || !endsToken(*q))
            return PDF_TOK_ERROR;
        integer_ = value;
        p_ = q;
        return PDF_TOK_INT;
    }
    switch (c) {
    case '[':
        p_ = p + 1;
        return PDF_TOK_OPEN_ARRAY;
    case ']':
        p_ = p + 1;
        return PDF_TOK_CLOSE_ARRAY;
    case '<':
        if (p[1] != '<')
            return PDF_TOK_ERROR;
        p_ = p + 2;
        return PDF_TOK_OPEN_DICT;
    case '>':
        if (p[1] != '>')
            return PDF_TOK_ERROR;
        p_ = p + 2;
        return PDF_TOK_CLOSE_DICT;
    case 'R':
        if (!endsToken(p[1]))
            return PDF_TOK_ERROR;
        p_ = p + 1;
        return PDF_TOK_R;
    default:
        return PDF_TOK_ERROR;
    }
}

// Any token quick() did not read. Plain white space and comments are passed here; what follows
// must end within the buffer, and be one of quick()'s tokens, a number of up to 15 digits, a
// string, or one of the keywords below.
pdf_token Scanner::rest(bool exactReal)
{
    unsigned char* p = p_;
    unsigned char* const end = end_;
    for (;;) {
        while (p < end && isWhite(*p))
            ++p;
        if (p == end || *p != '%')
            break;
        // A comment runs to the end of its line, which is white space.
        unsigned char* q = p + 1;
        while (q < end && *q != '\n' && *q != '\r')
            ++q;
        if (q == end)
            break;   // MuPDF's lexer steps over the rest
        p = q;
    }
    p_ = p;
    if (p == end)
        return byMuPDF();
    // After a comment the common tokens are read as always. What quick() refuses and is none of
    // the forms below (a name with an escape or past the buffer, a ">" that is no bracket, a token
    // on the buffer's last byte) goes to MuPDF's lexer.
    const pdf_token common = quick();
    if (common != PDF_TOK_ERROR)
        return common;
    const unsigned char c = *p;
    if (c == '<')
        return hexString(p);
    if (c == '(')
        return literalString(p);
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
        return number(p, exactReal);
    if (isPlain(c))
        return keyword(p);
    return byMuPDF();
}

// An integer, or a real with a point in it: an optional sign, at least one digit, at most one
// point, and a character that ends the token.
pdf_token Scanner::number(unsigned char* p, bool exactReal)
{
    unsigned char* const end = end_;
    unsigned char* q = p;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+')
        ++q;
    int64_t value = 0;
    int digits = 0;
    bool point = false;
    for (; q < end && digits <= kMaxDigits; ++q) {
        if (*q >= '0' && *q <= '9') {
            value = value * 10 + (*q - '0');
            ++digits;
        } else if (*q == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (q == end || digits == 0 || digits > kMaxDigits || !endsToken(*q) || (point && exactReal))
        return byMuPDF();
    p_ = q;
    if (point)
        return PDF_TOK_REAL;
    integer_ = negative ? -value : value;
    return PDF_TOK_INT;
}

// The keywords a page dictionary and its values are made of; any other goes to MuPDF.
pdf_token Scanner::keyword(unsigned char* p)
{
    unsigned char* q = p;
    while (q < end_ && isPlain(*q))
        ++q;
    if (q == end_ || !endsToken(*q))
        return byMuPDF();
    const std::string_view word(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
    const pdf_token token = word == "R"        ? PDF_TOK_R
                            : word == "obj"    ? PDF_TOK_OBJ
                            : word == "endobj" ? PDF_TOK_ENDOBJ
                            : word == "true"   ? PDF_TOK_TRUE
                            : word == "false"  ? PDF_TOK_FALSE
                            : word == "null"   ? PDF_TOK_NULL
                                               : PDF_TOK_ERROR;
    if (token == PDF_TOK_ERROR)
        return byMuPDF();
    p_ = q;
    return token;
}

// A literal string as MuPDF's lexer delimits it: nested parentheses balance, and a backslash
// takes the byte after it out of the count (a longer escape goes on with bytes that count for
// nothing).
pdf_token Scanner::literalString(unsigned char* p)
{
    unsigned char* const end = end_;
    int depth = 0;
    for (unsigned char* q = p + 1; q < end; ++q) {
        if (*q == '\\') {
            if (++q == end)
                break;
        } else if (*q == '(') {
            ++depth;
        } else if (*q == ')') {
            if (depth == 0) {
                p_ = q + 1;
                return PDF_TOK_STRING;
            }
            --depth;
        }
    }
    return byMuPDF();
}

// A hex string of hex digits and white space only; MuPDF warns about anything else in one.
pdf_token Scanner::hexString(unsigned char* p)
{
    unsigned char* const end = end_;
    for (unsigned char* q = p + 1; q < end; ++q) {
        if (*q == '>') {
            p_ = q + 1;
            return PDF_TOK_STRING;
        }
        if (!isHexDigit(*q) && !isWhite(*q))
            break;
    }
    return byMuPDF();
}

// A value that is one token: a name, a real, a string, true, false or null.
bool isOneTokenValue(pdf_token token)
{
    switch (token) {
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

bool Scanner::skipEntryValue(pdf_token* token)
{
    switch (*token) {
    case PDF_TOK_INT: {
        const pdf_token after = next();
        if (after == PDF_TOK_NAME || after == PDF_TOK_CLOSE_DICT) {
            *token = after;
            return true;
        }
        if (after != PDF_TOK_INT || next() != PDF_TOK_R)
            return false;
        break;
    }
    case PDF_TOK_OPEN_ARRAY:
    case PDF_TOK_OPEN_DICT:
        if (!skipNested(*token))
            return false;
        break;
    default:
        if (!isOneTokenValue(*token))
            return false;
        break;
    }
    *token = next();
    return true;
}

// Steps over an array or dictionary whose opening token `open` was just read, through its end,
// and whatever is nested in it, as MuPDF's parser reads them: in a dictionary, names for keys,
// each with a value, an integer value followed by the next key, the ">>" or "g R"; in an array,
// any values, an "R" after two integers.
bool Scanner::skipNested(pdf_token open)
{
    enum State { Key, Value, AfterNumber, AfterTwoNumbers };   // where a dictionary's reading is
    uint64_t dicts = open == PDF_TOK_OPEN_DICT ? 1 : 0;        // bit d: the container at depth d is one
    int depth = 0;
    State state = Key;
    int numbers = 0;   // in an array, the plain integers just before, up to two
    for (;;) {
        const pdf_token token = next();
        bool closed = false;
        bool opened = false;
        if (dicts >> depth & 1) {
            switch (state) {
            case Key:
                if (token == PDF_TOK_CLOSE_DICT)
                    closed = true;
                else if (token == PDF_TOK_NAME)
                    state = Value;
                else
                    return false;
                break;
            case AfterNumber:
                if (token == PDF_TOK_NAME)
                    state = Value;   // the number was the value, this is the next key
                else if (token == PDF_TOK_CLOSE_DICT)
                    closed = true;
                else if (token == PDF_TOK_INT)
                    state = AfterTwoNumbers;
                else
                    return false;
                break;
            case AfterTwoNumbers:
                if (token != PDF_TOK_R)
                    return false;
                state = Key;
                break;
            case Value:
                if (token == PDF_TOK_INT)
                    state = AfterNumber;
                else if (token == PDF_TOK_OPEN_ARRAY || token == PDF_TOK_OPEN_DICT)
                    opened = true;
                else if (isOneTokenValue(token))
                    state = Key;
                else
                    return false;
                break;
            }
        } else {
            switch (token) {
            case PDF_TOK_CLOSE_ARRAY:
                closed = true;
                break;
            case PDF_TOK_INT:
                numbers = numbers < 2 ? numbers + 1 : 2;
                break;
            case PDF_TOK_R:
                if (numbers != 2)
                    return false;
                numbers = 0;
                break;
            case PDF_TOK_OPEN_ARRAY:
            case PDF_TOK_OPEN_DICT:
                opened = true;
                break;
            default:
                if (!isOneTokenValue(token))
                    return false;
                numbers = 0;
                break;
            }
        }
        if (opened) {
            if (++depth >= kMaxNesting)
                return false;
            const uint64_t bit = uint64_t{1} << depth;
            dicts = token == PDF_TOK_OPEN_DICT ? dicts | bit : dicts & ~bit;
            state = Key;
            numbers = 0;
        } else if (closed) {
            if (depth == 0)
                return true;
            --depth;
            // A finished value: a dictionary looks for its next key, an array starts counting anew.
            state = Key;
            numbers = 0;
        }
    }
}

// A box written as an array of at least four plain numbers, its "[" just read; normalised as
// pdf_to_rect does. Fails for anything else (fewer numbers, a reference, another kind of value).
bool readBox(Scanner& s, fz_rect* box)
{
    float v[4] = {};
    int count = 0;
    for (;;) {
        const pdf_token token = s.next(true);
        if (token == PDF_TOK_CLOSE_ARRAY)
            break;
        float value = 0;
        if (token == PDF_TOK_INT)
            value = static_cast<float>(s.integer());
        else if (token == PDF_TOK_REAL)
            value = s.real();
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
bool readPage(Scanner& s, Layer::OwnPageEntries* out)
{
    pdf_token token = s.next();
    for (;;) {
        if (token == PDF_TOK_CLOSE_DICT)
            return s.next() == PDF_TOK_ENDOBJ;
        if (token != PDF_TOK_NAME)
            return false;
        const std::string_view key = s.name();
        if (key == "Type") {
            if (s.next() != PDF_TOK_NAME)
                return false;
            out->pageType = s.name() == "Page";
            out->typed = true;
            token = s.next();
        } else if (key == "Parent") {
            if (s.next() != PDF_TOK_INT || s.integer() <= 0 || s.integer() > INT_MAX)
                return false;
            out->parent = static_cast<int>(s.integer());
            if (s.next() != PDF_TOK_INT || s.next() != PDF_TOK_R)
                return false;
            token = s.next();
        } else if (key == "MediaBox" || key == "CropBox") {
            const bool media = key == "MediaBox";
            fz_rect box;
            if (s.next() != PDF_TOK_OPEN_ARRAY || !readBox(s, &box))
                return false;
            (media ? out->media : out->crop) = box;
            (media ? out->hasMedia : out->hasCrop) = true;
            token = s.next();
        } else if (key == "Rotate") {
            if (s.next() != PDF_TOK_INT || s.integer() < INT_MIN || s.integer() > INT_MAX)
                return false;
            out->rotate = static_cast<int>(s.integer());
            out->hasRotate = true;
            token = s.next();
            if (token != PDF_TOK_NAME && token != PDF_TOK_CLOSE_DICT)
                return false;   // the start of a reference
        } else if (key == "Kids") {
            return false;   // a node, or something claiming to be both
        } else {
            token = s.next();
            if (!s.skipEntryValue(&token))
                return false;
        }
    }
}

// Moves the document's file to object `num` when that object stands in the file as one of its
// own, not yet read and not in an object stream (see seekObjectDict).
bool seekObject(fz_context* ctx, pdf_document* doc, int num)
{
    if (!doc->file || num <= 0 || num >= pdf_xref_len(ctx, doc))
        return false;
    const pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, num);
    if (!entry || entry->type != 'n' || entry->obj || entry->stm_buf || entry->ofs <= 0)
        return false;
    fz_seek(ctx, doc->file, entry->ofs, SEEK_SET);
    return true;
}

// Reads "num g obj <<".
bool readObjectStart(Scanner& s, int num)
{
    return s.next() == PDF_TOK_INT && s.integer() == num && s.next() == PDF_TOK_INT && s.next() == PDF_TOK_OBJ
           && s.next() == PDF_TOK_OPEN_DICT;
}

} // namespace

namespace Layer {

bool seekObjectDict(fz_context* ctx, pdf_document* doc, int num, pdf_lexbuf* buf)
{
    if (!seekObject(ctx, doc, num))
        return false;
    Scanner s(ctx, doc->file, buf);
    if (!readObjectStart(s, num))
        return false;
    s.sync();
    return true;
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
        if (seekObject(ctx, doc, num)) {
            for (int ahead = 64; ahead < 256 && doc->file->rp + ahead < doc->file->wp; ahead += 64)
                __builtin_prefetch(doc->file->rp + ahead);
            Scanner s(ctx, doc->file, &buf);
            ok = readObjectStart(s, num) && readPage(s, &read);
        }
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
