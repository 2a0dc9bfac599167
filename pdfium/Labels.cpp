// Page labels: the /PageLabels number tree of the catalog.

#include "Layer_p.h"

#include <algorithm>
#include <climits>
#include <string>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t kMaxLabelUnits = 255; // a label longer than this is cut; no caller reads more

// A label being made, on the stack: labelling every page of a long document makes no allocation
// per page.
struct Label {
    char16_t units[kMaxLabelUnits];
    size_t size = 0;

    void put(char16_t u)
    {
        if (size < kMaxLabelUnits)
            units[size++] = u;
    }
    bool full() const { return size >= kMaxLabelUnits; }
};

void roman(long long n, bool upper, Label* out)
{
    static const struct {
        int value;
        const char* text;
    } digits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},  {1, "i"}};
    for (const auto& d : digits) {
        while (n >= d.value && !out->full()) {
            for (const char* p = d.text; *p; ++p)
                out->put(char16_t(upper ? *p - 'a' + 'A' : *p));
            n -= d.value;
        }
    }
}

// 1 -> A, 26 -> Z, 27 -> AA, 53 -> AAA: one letter repeated, as the PDF reference specifies.
void letters(long long n, bool upper, Label* out)
{
    if (n < 1)
        return;
    const char16_t letter = char16_t((upper ? 'A' : 'a') + (n - 1) % 26);
    for (long long count = (n - 1) / 26 + 1; count > 0 && !out->full(); --count)
        out->put(letter);
}

void decimal(long long n, Label* out)
{
    char digits[24];
    int length = 0;
    unsigned long long v = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    do {
        digits[length++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (n < 0)
        out->put(u'-');
    while (length > 0)
        out->put(char16_t(digits[--length]));
}

// A text string's units: UTF-16 with its byte order mark, UTF-8 with its mark, else
// PDFDocEncoding. Read straight from the string's bytes, without MuPDF's UTF-8 copy; as with
// that copy, a NUL ends the text.
std::u16string textUnits(const unsigned char* b, size_t n)
{
    std::u16string out;
    if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
        const bool big = b[0] == 0xFE;
        for (size_t i = 2; i + 1 < n; i += 2) {
            const char16_t u = char16_t(big ? b[i] << 8 | b[i + 1] : b[i + 1] << 8 | b[i]);
            if (!u)
                break;
            out.push_back(u);
        }
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        out = Layer::utf8ToUtf16(std::string(reinterpret_cast<const char*>(b) + 3, n - 3).c_str());
    } else {
        out.reserve(n);
        for (size_t i = 0; i < n && fz_unicode_from_pdf_doc_encoding[b[i]]; ++i)
            out.push_back(char16_t(fz_unicode_from_pdf_doc_encoding[b[i]]));
    }
    return out;
}

std::u16string textUnits(fz_context* ctx, pdf_obj* string)
{
    return textUnits(reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx, string)), pdf_to_str_len(ctx, string));
}

// One known style letter, else none (a plain prefix).
char styleLetter(const char* style)
{
    return style[0] && !style[1] && std::strchr("DRrAa", style[0]) ? style[0] : 0;
}

// Sorts the ranges read and marks them read. Of several ranges with one key the first in tree
// order counts.
void rangesRead(LDoc* doc)
{
    std::stable_sort(doc->labelRanges.begin(), doc->labelRanges.end(),
                     [](const LDoc::LabelRange& a, const LDoc::LabelRange& b) { return a.first < b.first; });
    doc->hasLabelTree = true;
    doc->labelsRead = true;
}

// Reads one range dictionary of a number tree from the lexer, its "<<" already read: /S, /P,
// /St and /Type only, each of the kind readRanges takes. May throw.
bool scanRange(fz_context* ctx, fz_stream* file, pdf_lexbuf* buf, LDoc::LabelRange* range)
{
    range->prefix.clear();
    range->style = 0;
    range->start = 1;
    for (;;) {
        pdf_token token = pdf_lex(ctx, file, buf);
        if (token == PDF_TOK_CLOSE_DICT)
            return true;
        if (token != PDF_TOK_NAME)
            return false;
        // No allocation here: a jump out of fz_try would leak it.
        char key[5] = {};
        if (std::strlen(buf->scratch) >= sizeof key)
            return false;
        std::strcpy(key, buf->scratch);
        token = pdf_lex(ctx, file, buf);
        const auto is = [&key](const char* name) { return std::strcmp(key, name) == 0; };
        if (is("S") && token == PDF_TOK_NAME)
            range->style = styleLetter(buf->scratch);
        else if (is("P") && token == PDF_TOK_STRING)
            range->prefix = textUnits(reinterpret_cast<const unsigned char*>(buf->scratch), buf->len);
        else if (is("St") && token == PDF_TOK_INT && buf->i >= INT_MIN && buf->i <= INT_MAX)
            range->start = int(buf->i);
        else if (is("St") && token == PDF_TOK_REAL)
            range->start = 1;   // as readRanges: a start that is not an integer counts from 1
        else if (!is("Type") || token != PDF_TOK_NAME)
            return false;
    }
}

// The ranges of a number tree that is an object of its own in the file, with its /Nums in the
// tree's root, read by the lexer straight from the file: a long document's labels then make no
// object per range, to be parsed at open and freed at close. False for any other tree (in an
// object stream, already loaded or changed, encrypted, with /Kids, or with entries this reading
// does not take); readRanges reads those through MuPDF, with the same result.
bool scanRanges(fz_context* ctx, LDoc* doc, pdf_obj* tree)
{
    pdf_document* pdf = doc->doc;
    if (!pdf_is_indirect(ctx, tree) || pdf->crypt)
        return false;
    const int num = pdf_to_num(ctx, tree);
    // On the heap: the list outlives the jump out of fz_try intact.
    auto* ranges = new std::vector<LDoc::LabelRange>;
    pdf_lexbuf buf;
    pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
    bool ok = false;
    fz_var(ok);
    fz_try(ctx)
    {
        ok = Layer::seekObjectDict(ctx, pdf, num, &buf);
        bool sawNums = false;
        while (ok) {
            pdf_token token = pdf_lex(ctx, pdf->file, &buf);
            if (token == PDF_TOK_CLOSE_DICT)
                break;
            ok = token == PDF_TOK_NAME && !sawNums && std::strcmp(buf.scratch, "Nums") == 0
                 && pdf_lex(ctx, pdf->file, &buf) == PDF_TOK_OPEN_ARRAY;
            sawNums = true;
            while (ok) {
                token = pdf_lex(ctx, pdf->file, &buf);
                if (token == PDF_TOK_CLOSE_ARRAY)
                    break;
                LDoc::LabelRange range{};
                ok = token == PDF_TOK_INT && buf.i >= INT_MIN && buf.i <= INT_MAX;
                range.first = ok ? int(buf.i) : 0;
                ok = ok && pdf_lex(ctx, pdf->file, &buf) == PDF_TOK_OPEN_DICT && scanRange(ctx, pdf->file, &buf, &range);
                if (ok)
                    ranges->push_back(std::move(range));
            }
        }
    }
    fz_always(ctx)
    {
        pdf_lexbuf_fin(ctx, &buf);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    if (ok) {
        doc->labelRanges = std::move(*ranges);
        rangesRead(doc);
    }
    delete ranges;
    return ok;
}

// Reads the document's ranges from `tree` (null: the document has none) into doc->labelRanges,
// sorted by first page. Entries that are not a number and a dictionary are left out. May throw;
// the list is then incomplete and not marked read.
void readRanges(fz_context* ctx, LDoc* doc, pdf_obj* tree)
{
    doc->labelsRead = false;
    doc->labelRanges.clear();
    doc->hasLabelTree = false;
    if (!tree) {
        doc->labelsRead = true;
        return;
    }
    auto* pairs = new std::vector<std::pair<pdf_obj*, pdf_obj*>>;
    auto* walk = new Layer::KidsWalk;
    fz_try(ctx)
    {
        // MuPDF's own lookup (pdf_lookup_number) finds exact keys only, but a range covers every
        // page up to the next key.
        Layer::collectTree(ctx, tree, PDF_NAME(Nums), walk, pairs);
        doc->labelRanges.reserve(pairs->size());
        for (const auto& [key, value] : *pairs) {
            if (!pdf_is_int(ctx, key) || !pdf_is_dict(ctx, value))
                continue;
            pdf_obj* p = pdf_dict_get(ctx, value, PDF_NAME(P));
            const char* style = pdf_to_name(ctx, pdf_dict_get(ctx, value, PDF_NAME(S)));
            pdf_obj* st = pdf_dict_gets(ctx, value, "St");
            const int start = pdf_is_int(ctx, st) ? pdf_to_int(ctx, st) : 1;
            const int first = pdf_to_int(ctx, key);
            const char letter = styleLetter(style);
            doc->labelRanges.push_back(
                LDoc::LabelRange{first, pdf_is_string(ctx, p) ? textUnits(ctx, p) : std::u16string(), letter, start});
        }
    }
    fz_always(ctx)
    {
        delete pairs;
        delete walk;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    rangesRead(doc);
}

} // namespace

extern "C" {

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetPageLabel(FPDF_DOCUMENT document, int page_index,
                                                         void* buffer, unsigned long buflen)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || page_index < 0)
        return 0;
    bool hasTree = false;
    fz_var(hasTree);
    fz_try(ctx)
    {
        // The catalog is looked at once: labelling every page of a long document stays linear.
        if (!document->labelsRead) {
            pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, document->doc), PDF_NAME(Root));
            pdf_obj* tree = pdf_dict_gets(ctx, root, "PageLabels");
            if (!scanRanges(ctx, document, tree))
                readRanges(ctx, document, pdf_is_dict(ctx, tree) ? tree : nullptr);
        }
        // The page list answers the range check without MuPDF's per-call page count, and
        // without reading the page.
        hasTree = document->hasLabelTree && page_index < Layer::pageCount(ctx, document);
    }
    fz_catch(ctx)
    {
        hasTree = false;
    }
    if (!hasTree)
        return 0;
    // The range with the greatest first page at or before the page.
    const auto& ranges = document->labelRanges;
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), page_index,
                                        [](int page, const LDoc::LabelRange& r) { return page < r.first; });
    Label label;
    if (after == ranges.begin()) { // pages before the first range are numbered plainly
        decimal(page_index + 1, &label);
        return Layer::putUtf16(std::u16string_view(label.units, label.size), buffer, buflen);
    }
    // The first of equal keys: step back over the later ones.
    auto range = std::prev(after);
    while (range != ranges.begin() && std::prev(range)->first == range->first)
        --range;
    for (char16_t u : range->prefix)
        label.put(u);
    const long long number = static_cast<long long>(range->start) + (page_index - range->first);
    const char s = range->style;
    if (s == 'D')
        decimal(number, &label);
    else if (s == 'R' || s == 'r')
        roman(number, s == 'R', &label);
    else if (s == 'A' || s == 'a')
        letters(number, s == 'A', &label);
    return Layer::putUtf16(std::u16string_view(label.units, label.size), buffer, buflen);
}

} // extern "C"
