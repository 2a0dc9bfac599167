// Page labels: the /PageLabels number tree of the catalog.

#include "Layer_p.h"

#include <algorithm>

namespace {

constexpr size_t kMaxLabelUnits = 255; // a label longer than this is cut; no caller reads more

struct Range {
    int firstPage;
    pdf_obj* dict;  // /S, /P, /St
};

std::u16string roman(long long n, bool upper)
{
    static const struct {
        int value;
        const char* text;
    } digits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},  {1, "i"}};
    std::u16string out;
    for (const auto& d : digits) {
        while (n >= d.value && out.size() < kMaxLabelUnits) {
            for (const char* p = d.text; *p; ++p)
                out.push_back(char16_t(upper ? *p - 'a' + 'A' : *p));
            n -= d.value;
        }
    }
    return out;
}

// 1 -> A, 26 -> Z, 27 -> AA, 53 -> AAA: one letter repeated, as the PDF reference specifies.
std::u16string letters(long long n, bool upper)
{
    if (n < 1)
        return {};
    const char16_t letter = char16_t((upper ? 'A' : 'a') + (n - 1) % 26);
    const size_t count = std::min<long long>((n - 1) / 26 + 1, kMaxLabelUnits);
    return std::u16string(count, letter);
}

std::u16string decimal(long long n)
{
    std::u16string out;
    for (char c : std::to_string(n))
        out.push_back(char16_t(c));
    return out;
}

} // namespace

extern "C" {

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetPageLabel(FPDF_DOCUMENT document, int page_index,
                                                         void* buffer, unsigned long buflen)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document || page_index < 0)
        return 0;
    // Read into plain locals inside the try; strings are built after it.
    bool hasTree = false;
    bool inRange = false;
    Range best{-1, nullptr};
    const char* prefix = "";
    const char* style = "";
    int start = 1;
    int pageCount = 0;
    auto* ranges = new std::vector<std::pair<pdf_obj*, pdf_obj*>>;
    fz_var(hasTree);
    fz_var(inRange);
    fz_var(prefix);
    fz_var(style);
    fz_var(start);
    fz_var(pageCount);
    fz_try(ctx)
    {
        pageCount = pdf_count_pages(ctx, document->doc);
        pdf_obj* tree = pdf_dict_getp(ctx, pdf_trailer(ctx, document->doc), "Root/PageLabels");
        if (pdf_is_dict(ctx, tree) && page_index < pageCount) {
            hasTree = true;
            // MuPDF's own lookup (pdf_lookup_number) finds exact keys only, but a range covers
            // every page up to the next key.
            Layer::collectTree(ctx, tree, PDF_NAME(Nums), ranges);
            for (const auto& [key, value] : *ranges) {
                const int first = pdf_to_int(ctx, key);
                if (pdf_is_int(ctx, key) && pdf_is_dict(ctx, value) && first <= page_index && first > best.firstPage)
                    best = Range{first, value};
            }
            if (best.dict) {
                inRange = true;
                pdf_obj* p = pdf_dict_get(ctx, best.dict, PDF_NAME(P));
                if (pdf_is_string(ctx, p))
                    prefix = pdf_to_text_string(ctx, p);
                style = pdf_to_name(ctx, pdf_dict_get(ctx, best.dict, PDF_NAME(S)));
                pdf_obj* st = pdf_dict_gets(ctx, best.dict, "St");
                if (pdf_is_int(ctx, st))
                    start = pdf_to_int(ctx, st);
            }
        }
    }
    fz_catch(ctx)
    {
        hasTree = false;
    }
    delete ranges;
    if (!hasTree)
        return 0;
    if (!inRange) // pages before the first range are numbered plainly
        return Layer::putUtf16(decimal(page_index + 1), buffer, buflen);
    std::u16string label = Layer::utf8ToUtf16(prefix);
    const long long number = static_cast<long long>(start) + (page_index - best.firstPage);
    const std::string s = style;
    if (s == "D")
        label += decimal(number);
    else if (s == "R" || s == "r")
        label += roman(number, s == "R");
    else if (s == "A" || s == "a")
        label += letters(number, s == "A");
    if (label.size() > kMaxLabelUnits)
        label.resize(kMaxLabelUnits);
    return Layer::putUtf16(label, buffer, buflen);
}

} // extern "C"
