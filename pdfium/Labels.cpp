// Page labels: the /PageLabels number tree of the catalog.

#include "Layer_p.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxLabelUnits = 255; // a label longer than this is cut; no caller reads more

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

// Reads the document's ranges from `tree` into doc->labelRanges, sorted by first page. Entries
// that are not a number and a dictionary are left out. May throw; the list is then incomplete and
// not marked read.
void readRanges(fz_context* ctx, LDoc* doc, pdf_obj* tree)
{
    doc->labelsRead = false;
    doc->labelRanges.clear();
    auto* pairs = new std::vector<std::pair<pdf_obj*, pdf_obj*>>;
    fz_try(ctx)
    {
        // MuPDF's own lookup (pdf_lookup_number) finds exact keys only, but a range covers every
        // page up to the next key.
        Layer::collectTree(ctx, tree, PDF_NAME(Nums), pairs);
        doc->labelRanges.reserve(pairs->size());
        for (const auto& [key, value] : *pairs) {
            if (!pdf_is_int(ctx, key) || !pdf_is_dict(ctx, value))
                continue;
            pdf_obj* p = pdf_dict_get(ctx, value, PDF_NAME(P));
            const char* prefix = pdf_is_string(ctx, p) ? pdf_to_text_string(ctx, p) : "";
            const char* style = pdf_to_name(ctx, pdf_dict_get(ctx, value, PDF_NAME(S)));
            pdf_obj* st = pdf_dict_gets(ctx, value, "St");
            const int start = pdf_is_int(ctx, st) ? pdf_to_int(ctx, st) : 1;
            const int first = pdf_to_int(ctx, key);
            // One known style letter, else none (a plain prefix).
            const char letter = style[0] && !style[1] && std::strchr("DRrAa", style[0]) ? style[0] : 0;
            // No MuPDF call while the strings are made.
            doc->labelRanges.push_back(LDoc::LabelRange{first, Layer::utf8ToUtf16(prefix), letter, start});
        }
    }
    fz_always(ctx)
    {
        delete pairs;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    // Of several ranges with one key the first in tree order counts.
    std::stable_sort(doc->labelRanges.begin(), doc->labelRanges.end(),
                     [](const LDoc::LabelRange& a, const LDoc::LabelRange& b) { return a.first < b.first; });
    doc->labelTree = tree;
    doc->labelsRead = true;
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
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, document->doc), PDF_NAME(Root));
        pdf_obj* tree = pdf_dict_gets(ctx, root, "PageLabels");
        if (pdf_is_dict(ctx, tree) && page_index < pdf_count_pages(ctx, document->doc)) {
            if (!document->labelsRead || document->labelTree != tree)
                readRanges(ctx, document, tree);
            hasTree = true;
        }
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
    if (after == ranges.begin()) // pages before the first range are numbered plainly
        return Layer::putUtf16(decimal(page_index + 1), buffer, buflen);
    // The first of equal keys: step back over the later ones.
    auto range = std::prev(after);
    while (range != ranges.begin() && std::prev(range)->first == range->first)
        --range;
    std::u16string label = range->prefix;
    const long long number = static_cast<long long>(range->start) + (page_index - range->first);
    const char s = range->style;
    if (s == 'D')
        label += decimal(number);
    else if (s == 'R' || s == 'r')
        label += roman(number, s == 'R');
    else if (s == 'A' || s == 'a')
        label += letters(number, s == 'A');
    if (label.size() > kMaxLabelUnits)
        label.resize(kMaxLabelUnits);
    return Layer::putUtf16(label, buffer, buflen);
}

} // extern "C"
