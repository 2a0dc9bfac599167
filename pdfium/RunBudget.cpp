// The bound on what one run of a page decodes and shows, and MuPDF's run processor made to keep it
// and to stop within a single operator.
//
// MuPDF runs a form XObject inside the run of the page that draws it, and shows the whole string of
// a text operator at once: a form that inflates to gigabytes, or one string of millions of letters,
// would run to its end whatever the stop signal says. The run processors made here count each form
// and appearance before MuPDF opens it, show long strings a piece at a time, and look at the stop
// signal before every operator.

#include "PageModel.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

// The most bytes of a string, or items of a TJ array, handed to MuPDF's run at a time.
constexpr size_t kPieceBytes = 4096;
constexpr int kPieceItems = 512;

Layer::RunBudget*& current()
{
    thread_local Layer::RunBudget* budget = nullptr;
    return budget;
}

std::atomic<unsigned long long> g_contentBytes{0};
std::atomic<unsigned long long> g_glyphs{0};

[[noreturn]] void spend(fz_context* ctx, Layer::RunBudget* budget)
{
    budget->spent = true;
    Layer::noteContentCut(ctx);
    fz_throw(ctx, FZ_ERROR_ABORT, "the page's content is read no further");
}

void chargeGlyphs(fz_context* ctx, size_t count)
{
    Layer::RunBudget* budget = current();
    if (budget) {
        if (budget->spent || count > budget->glyphsLeft)
            spend(ctx, budget);
        budget->glyphsLeft -= count;
    }
    g_glyphs.fetch_add(count, std::memory_order_relaxed);
}

// ---- The run processor's hooks --------------------------------------------------------------------

struct Hooks {
    pdf_processor* proc = nullptr;
    pdf_processor original{};                   // the operators as MuPDF made them
    std::vector<pdf_font_desc*> fonts{nullptr}; // the font of each saved graphics state, the current last (kept)
};

// The hooked processors of this thread, the innermost last.
std::vector<Hooks*>& hooked()
{
    thread_local std::vector<Hooks*> list;
    return list;
}

Hooks* hooksOf(pdf_processor* proc)
{
    std::vector<Hooks*>& list = hooked();
    for (size_t i = list.size(); i-- > 0;) {
        if (list[i]->proc == proc)
            return list[i];
    }
    return nullptr;
}

void popFonts(fz_context* ctx, Hooks* h, size_t depth)
{
    while (h->fonts.size() > std::max<size_t>(depth, 1)) {
        pdf_drop_font(ctx, h->fonts.back());
        h->fonts.pop_back();
    }
}

// Every operator looks at the stop signal and the bound first.
template <typename F>
struct Checked;

template <typename... A>
struct Checked<void (*)(fz_context*, pdf_processor*, A...)> {
    template <void (*pdf_processor::*Op)(fz_context*, pdf_processor*, A...)>
    static void call(fz_context* ctx, pdf_processor* proc, A... args)
    {
        Layer::checkRun(ctx);
        (hooksOf(proc)->original.*Op)(ctx, proc, args...);
    }
};

// The bytes of `s` up to `end` that make the first whole codes of the current font, at most
// kPieceBytes of them (at least one code).
size_t pieceLength(Hooks* h, unsigned char* s, unsigned char* end)
{
    if (size_t(end - s) <= kPieceBytes)
        return size_t(end - s);
    pdf_font_desc* font = h->fonts.back();
    if (!font || !font->encoding)
        return kPieceBytes;
    unsigned char* p = s;
    while (p < end && size_t(p - s) < kPieceBytes) {
        unsigned int code = 0;
        p += std::max(pdf_decode_cmap(font->encoding, p, end, &code), 1);
    }
    return size_t(std::min(p, end) - s);
}

// Shows `str` a piece at a time: the first piece through `first`, the rest as Tj.
template <typename First>
void showInPieces(fz_context* ctx, pdf_processor* proc, Hooks* h, char* str, size_t len, First first)
{
    auto* s = reinterpret_cast<unsigned char*>(str);
    unsigned char* const end = s + len;
    bool started = false;
    do {
        Layer::checkRun(ctx);
        const size_t n = pieceLength(h, s, end);
        chargeGlyphs(ctx, n);
        if (started)
            h->original.op_Tj(ctx, proc, reinterpret_cast<char*>(s), n);
        else
            first(reinterpret_cast<char*>(s), n);
        started = true;
        s += n;
    } while (s < end);
}

void showArray(fz_context* ctx, pdf_processor* proc, pdf_obj* array)
{
    Hooks* h = hooksOf(proc);
    Layer::checkRun(ctx);
    const int count = pdf_array_len(ctx, array);
    size_t bytes = 0;
    bool small = count <= kPieceItems;
    for (int i = 0; small && i < count; ++i) {
        bytes += size_t(pdf_to_str_len(ctx, pdf_array_get(ctx, array, i)));
        small = bytes <= kPieceBytes;
    }
    if (small) {
        chargeGlyphs(ctx, bytes);
        h->original.op_TJ(ctx, proc, array);
        return;
    }
    // The array is shown a slice at a time; a long string in it a piece at a time.
    pdf_obj* slice = nullptr;
    fz_var(slice);
    fz_try(ctx)
    {
        size_t sliceBytes = 0;
        const auto flush = [&] {
            if (slice && pdf_array_len(ctx, slice) > 0) {
                Layer::checkRun(ctx);
                chargeGlyphs(ctx, sliceBytes);
                h->original.op_TJ(ctx, proc, slice);
            }
            pdf_drop_obj(ctx, slice);
            slice = nullptr;
            sliceBytes = 0;
        };
        for (int i = 0; i < count; ++i) {
            pdf_obj* item = pdf_array_get(ctx, array, i);
            const size_t length = size_t(pdf_to_str_len(ctx, item));
            if (length > kPieceBytes) {
                flush();
                showInPieces(ctx, proc, h, pdf_to_str_buf(ctx, item), length,
                             [&](char* s, size_t n) { h->original.op_Tj(ctx, proc, s, n); });
                continue;
            }
            if (!slice)
                slice = pdf_new_array(ctx, pdf_get_bound_document(ctx, array), kPieceItems);
            pdf_array_push(ctx, slice, item);
            sliceBytes += length;
            if (pdf_array_len(ctx, slice) >= kPieceItems || sliceBytes >= kPieceBytes)
                flush();
        }
        flush();
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, slice);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

void hook(pdf_processor* p)
{
#define QM_CHECKED(op) \
    if (p->op)         \
    p->op = &Checked<decltype(p->op)>::template call<&pdf_processor::op>
    QM_CHECKED(op_w); QM_CHECKED(op_j); QM_CHECKED(op_J); QM_CHECKED(op_M); QM_CHECKED(op_d);
    QM_CHECKED(op_ri); QM_CHECKED(op_i); QM_CHECKED(op_gs_begin); QM_CHECKED(op_gs_BM);
    QM_CHECKED(op_gs_ca); QM_CHECKED(op_gs_CA); QM_CHECKED(op_gs_SMask); QM_CHECKED(op_gs_end);
    QM_CHECKED(op_cm); QM_CHECKED(op_m); QM_CHECKED(op_l); QM_CHECKED(op_c); QM_CHECKED(op_v);
    QM_CHECKED(op_y); QM_CHECKED(op_h); QM_CHECKED(op_re); QM_CHECKED(op_S); QM_CHECKED(op_s);
    QM_CHECKED(op_F); QM_CHECKED(op_f); QM_CHECKED(op_fstar); QM_CHECKED(op_B); QM_CHECKED(op_Bstar);
    QM_CHECKED(op_b); QM_CHECKED(op_bstar); QM_CHECKED(op_n); QM_CHECKED(op_W); QM_CHECKED(op_Wstar);
    QM_CHECKED(op_BT); QM_CHECKED(op_ET); QM_CHECKED(op_Tc); QM_CHECKED(op_Tw); QM_CHECKED(op_Tz);
    QM_CHECKED(op_TL); QM_CHECKED(op_Tr); QM_CHECKED(op_Ts); QM_CHECKED(op_Td); QM_CHECKED(op_TD);
    QM_CHECKED(op_Tm); QM_CHECKED(op_Tstar); QM_CHECKED(op_d0); QM_CHECKED(op_d1); QM_CHECKED(op_CS);
    QM_CHECKED(op_cs); QM_CHECKED(op_SC_pattern); QM_CHECKED(op_sc_pattern); QM_CHECKED(op_SC_shade);
    QM_CHECKED(op_sc_shade); QM_CHECKED(op_SC_color); QM_CHECKED(op_sc_color); QM_CHECKED(op_G);
    QM_CHECKED(op_g); QM_CHECKED(op_RG); QM_CHECKED(op_rg); QM_CHECKED(op_K); QM_CHECKED(op_k);
    QM_CHECKED(op_BI); QM_CHECKED(op_sh); QM_CHECKED(op_Do_image); QM_CHECKED(op_MP); QM_CHECKED(op_DP);
    QM_CHECKED(op_BMC); QM_CHECKED(op_BDC); QM_CHECKED(op_EMC); QM_CHECKED(op_BX); QM_CHECKED(op_EX);
    QM_CHECKED(op_gs_OP); QM_CHECKED(op_gs_op); QM_CHECKED(op_gs_OPM); QM_CHECKED(op_gs_UseBlackPtComp);
#undef QM_CHECKED

    // The current font, followed through q, Q and forms, tells where a long string's codes end.
    p->op_Tf = [](fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
        Hooks* h = hooksOf(proc);
        Layer::checkRun(ctx);
        h->original.op_Tf(ctx, proc, name, font, size);
        pdf_drop_font(ctx, h->fonts.back());
        h->fonts.back() = pdf_keep_font(ctx, font);
    };
    p->op_q = [](fz_context* ctx, pdf_processor* proc) {
        Hooks* h = hooksOf(proc);
        Layer::checkRun(ctx);
        h->original.op_q(ctx, proc);
        h->fonts.push_back(pdf_keep_font(ctx, h->fonts.back()));
    };
    p->op_Q = [](fz_context* ctx, pdf_processor* proc) {
        Hooks* h = hooksOf(proc);
        Layer::checkRun(ctx);
        h->original.op_Q(ctx, proc);
        popFonts(ctx, h, h->fonts.size() - 1);
    };
    p->op_Do_form = [](fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* resources) {
        Hooks* h = hooksOf(proc);
        Layer::checkRun(ctx);
        if (!Layer::chargeStream(ctx, form))
            fz_throw(ctx, FZ_ERROR_ABORT, "the page's content is read no further");
        const size_t depth = h->fonts.size();
        h->fonts.push_back(pdf_keep_font(ctx, h->fonts.back()));
        fz_try(ctx)
        {
            h->original.op_Do_form(ctx, proc, name, form, resources);
        }
        fz_always(ctx)
        {
            popFonts(ctx, h, depth);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    };
    p->op_Tj = [](fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
        Hooks* h = hooksOf(proc);
        showInPieces(ctx, proc, h, str, len, [&](char* s, size_t n) { h->original.op_Tj(ctx, proc, s, n); });
    };
    p->op_squote = [](fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
        Hooks* h = hooksOf(proc);
        showInPieces(ctx, proc, h, str, len, [&](char* s, size_t n) { h->original.op_squote(ctx, proc, s, n); });
    };
    p->op_dquote = [](fz_context* ctx, pdf_processor* proc, float aw, float ac, char* str, size_t len) {
        Hooks* h = hooksOf(proc);
        showInPieces(ctx, proc, h, str, len,
                     [&](char* s, size_t n) { h->original.op_dquote(ctx, proc, aw, ac, s, n); });
    };
    p->op_TJ = showArray;
    p->drop_processor = [](fz_context* ctx, pdf_processor* proc) {
        Hooks* h = hooksOf(proc);
        std::vector<Hooks*>& list = hooked();
        list.erase(std::find(list.begin(), list.end(), h));
        popFonts(ctx, h, 0);
        pdf_drop_font(ctx, h->fonts.front());
        const auto drop = h->original.drop_processor;
        delete h;
        if (drop)
            drop(ctx, proc);
    };
}

} // namespace

namespace Layer {

RunBudget::RunBudget()
    : previous(current())
{
    current() = this;
}

void RunBudget::countContent(LPage* page)
{
    const size_t own = page->contentTooLong > 0 ? kMaxContentBytes
                       : page->contentTooLong == 0 ? std::min(page->contentLength, kMaxContentBytes)
                                                   : 0;
    left -= std::min(left, own);
    g_contentBytes.fetch_add(own, std::memory_order_relaxed);
}

RunBudget::~RunBudget()
{
    current() = previous;
    if (previous) {
        for (int kind = 0; kind < FPDF_LEFTOUT_KINDS; ++kind)
            previous->leftOut[kind] += leftOut[kind];
        previous->leftOut[FPDF_LEFTOUT_CONTENT] = std::min(previous->leftOut[FPDF_LEFTOUT_CONTENT], 1ul);
    }
}

bool runBudgetSpent()
{
    return current() && current()->spent;
}

void noteContentCut(fz_context* ctx)
{
    if (RunBudget* budget = current())
        budget->leftOut[FPDF_LEFTOUT_CONTENT] = 1;
    fz_warn(ctx, "page content longer than %zu bytes: read up to there", kMaxContentBytes);
}

void noteLeftOut(int kind)
{
    if (RunBudget* budget = current(); budget && kind >= 0 && kind < FPDF_LEFTOUT_KINDS)
        ++budget->leftOut[kind];
}

void checkRun(fz_context* ctx)
{
    if (runsStopped())
        fz_throw(ctx, FZ_ERROR_ABORT, "the page run was stopped");
    if (runBudgetSpent())
        fz_throw(ctx, FZ_ERROR_ABORT, "the page's content is read no further");
}

bool chargeStream(fz_context* ctx, pdf_obj* stream)
{
    RunBudget* budget = current();
    if (!budget)
        return true;
    if (budget->spent)
        return false;
    const int num = pdf_to_num(ctx, stream);
    auto known = budget->measured.find(num);
    size_t length = 0;
    if (num > 0 && known != budget->measured.end()) {
        // Measured whole, or found longer than what was left then, which is more than is left now.
        length = known->second;
    } else {
        // Decoded once up to what is left, without keeping it: far cheaper than running it. What
        // could be decoded is what MuPDF will run.
        length = decodedLength(ctx, stream, budget->left);
        if (num > 0) {
            try {
                budget->measured[num] = length > budget->left ? kMaxContentBytes + 1 : length;
            } catch (const std::bad_alloc&) {
                // Measured again next time.
            }
        }
    }
    if (length > budget->left) {
        budget->spent = true;
        noteContentCut(ctx);
        return false;
    }
    budget->left -= length;
    g_contentBytes.fetch_add(length, std::memory_order_relaxed);
    return true;
}

size_t* drawWorkLeft()
{
    RunBudget* budget = current();
    return budget ? &budget->drawWorkLeft : nullptr;
}

void countGlyphs(size_t glyphs)
{
    g_glyphs.fetch_add(glyphs, std::memory_order_relaxed);
}

pdf_processor* newRunProcessor(fz_context* ctx, fz_device* dev, fz_matrix ctm, const char* usage,
                               fz_default_colorspaces* spaces)
{
    pdf_processor* proc = pdf_new_run_processor(ctx, dev, ctm, usage, nullptr, spaces, runCookie());
    auto* h = new (std::nothrow) Hooks;
    if (!h) {
        pdf_drop_processor(ctx, proc);
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    }
    h->proc = proc;
    h->original = *proc;
    hooked().push_back(h);
    hook(proc);
    return proc;
}

} // namespace Layer

FPDF_EXPORT void FPDF_CALLCONV FPDF_GetContentWork(unsigned long long* content_bytes, unsigned long long* glyphs)
{
    if (content_bytes)
        *content_bytes = g_contentBytes.load(std::memory_order_relaxed);
    if (glyphs)
        *glyphs = g_glyphs.load(std::memory_order_relaxed);
}
