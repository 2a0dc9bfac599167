// The MuPDF context behind the layer, error routing and the text helpers every file uses.

#include "Layer_p.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <sys/mman.h>

namespace {

// MuPDF's memory. A large block (the cross-reference table of a file of many objects, a decoded
// picture) is written whole as soon as it is made, and on systems where every first touch of a
// 4 KiB page is costly that dominates opening a large file. Such a block starts on a huge-page
// boundary and is offered to the system for huge pages, in whole huge pages where that wastes at
// most a third of the block; everything else is plain malloc. glibc frees and reallocates both
// alike.
constexpr size_t kHugePage = size_t(2) << 20;

void* allocate(void*, size_t size)
{
#ifdef MADV_HUGEPAGE
    const size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
    if (size >= kHugePage / 2 && whole - size <= size / 3) {
        if (void* block = std::aligned_alloc(kHugePage, whole)) {
            madvise(block, whole, MADV_HUGEPAGE);
            return block;
        }
    }
#endif
    return std::malloc(size);
}

// A block that grows a little at a time (the cross-reference table gains one entry for every new
// object) would be copied whole at each step wherever realloc copies, which makes copying a long
// chain of objects quadratic: a growing block gets an eighth more than it asked for, and a later
// size that still fits, and is not much smaller, keeps the block where it is.
constexpr size_t kGrowthShare = 8;

void* reallocate(void*, void* block, size_t size)
{
    if (block && size > 0) {
        const size_t usable = malloc_usable_size(block);
        if (size <= usable && size >= usable / 2)
            return block;
        if (size > usable && size <= SIZE_MAX - size / kGrowthShare) {
            if (void* grown = std::realloc(block, size + size / kGrowthShare))
                return grown;
        }
    }
    return std::realloc(block, size);
}

thread_local unsigned long long t_blocksFreed = 0;

void release(void*, void* block)
{
    ++t_blocksFreed;
    std::free(block);
}

// MuPDF asks for FZ_LOCK_MAX mutexes as soon as more than one thread can use a context family;
// it never takes lock n while holding a lock i <= n, so plain mutexes suffice.
std::mutex g_locks[FZ_LOCK_MAX];

void lockMutex(void*, int lock)
{
    g_locks[lock].lock();
}

void unlockMutex(void*, int lock)
{
    g_locks[lock].unlock();
}

std::mutex g_stateMutex;                // guards the fields below
fz_context* g_base = nullptr;
std::thread::id g_baseThread;
std::vector<fz_context*> g_clones;      // contexts of other threads, dropped by DestroyLibrary
std::atomic<unsigned> g_generation{0};  // raised by every Init, so stale thread contexts are noticed
// Inits not yet matched by a Destroy. Each engine initialises the library on its worker; one
// that ends while another still has documents open must not take the library from under them.
int g_users = 0;

thread_local fz_context* t_ctx = nullptr;
thread_local unsigned t_generation = 0;
thread_local unsigned long t_lastError = FPDF_ERR_SUCCESS;
thread_local char t_lastMessage[256] = "";
thread_local unsigned t_messages = 0;

bool logToStderr()
{
    static const bool on = std::getenv("QM_MUPDF_LOG") != nullptr;
    return on;
}

// MuPDF prints "error: ..." and "warning: ..." to stderr by default. Damaged files are routine
// input here, so messages are kept for error classification and printed only on request.
void onError(void*, const char* message)
{
    std::snprintf(t_lastMessage, sizeof t_lastMessage, "%s", message);
    ++t_messages;
    if (logToStderr())
        std::fprintf(stderr, "mupdf error: %s\n", message);
}

void onWarning(void*, const char* message)
{
    ++t_messages;
    if (logToStderr())
        std::fprintf(stderr, "mupdf warning: %s\n", message);
}

void routeMessages(fz_context* ctx)
{
    fz_set_error_callback(ctx, onError, nullptr);
    fz_set_warning_callback(ctx, onWarning, nullptr);
}

} // namespace

namespace Layer {

unsigned long long& blocksFreed()
{
    return t_blocksFreed;
}

fz_context* ctx()
{
    const unsigned generation = g_generation.load();
    if (t_ctx && t_generation == generation)
        return t_ctx;
    std::lock_guard<std::mutex> lock(g_stateMutex);
    if (!g_base)
        return nullptr;
    if (std::this_thread::get_id() == g_baseThread) {
        t_ctx = g_base;
    } else {
        fz_context* clone = fz_clone_context(g_base);
        if (!clone)
            return nullptr;
        routeMessages(clone);
        g_clones.push_back(clone);
        t_ctx = clone;
    }
    t_generation = generation;
    return t_ctx;
}

void setLastError(unsigned long code)
{
    t_lastError = code;
}

const char* lastMessage()
{
    return t_lastMessage;
}

unsigned messageCount()
{
    return t_messages;
}

std::u16string utf8ToUtf16(const char* s)
{
    std::u16string out;
    if (!s)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        char32_t c = *p;
        int extra = 0;
        if (c >= 0xF0 && c < 0xF8) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if (c >= 0x80) {
            c = 0xFFFD; // a stray continuation byte
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::u32string utf16ToUtf32(FPDF_WIDESTRING text)
{
    std::u32string out;
    for (const unsigned short* p = text; p && *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // an unpaired surrogate
        }
        out.push_back(c);
    }
    return out;
}

std::u32string utf8ToUtf32(const char* text)
{
    const std::u16string units = utf8ToUtf16(text);
    return utf16ToUtf32(reinterpret_cast<FPDF_WIDESTRING>(units.c_str()));
}

std::string utf32ToUtf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string utf16ToUtf8(FPDF_WIDESTRING text)
{
    return utf32ToUtf8(utf16ToUtf32(text));
}

unsigned long putUtf16(std::u16string_view text, void* buffer, unsigned long buflen)
{
    const unsigned long needed = (text.size() + 1) * 2;
    if (buffer && buflen >= needed) {
        auto* out = static_cast<unsigned char*>(buffer);
        for (size_t i = 0; i <= text.size(); ++i) {
            const char16_t u = i < text.size() ? text[i] : 0;
            out[2 * i] = u & 0xFF;
            out[2 * i + 1] = u >> 8;
        }
    }
    return needed;
}

unsigned long putUtf16(const char* utf8, void* buffer, unsigned long buflen)
{
    return putUtf16(utf8ToUtf16(utf8), buffer, buflen);
}

void collectTree(fz_context* ctx, pdf_obj* ref, pdf_obj* pairs, KidsWalk* walk,
                 std::vector<std::pair<pdf_obj*, pdf_obj*>>* out)
{
    walkKids(ctx, ref, walk, [ctx, pairs, out](pdf_obj* node) {
        pdf_obj* items = pdf_dict_get(ctx, node, pairs);
        for (int i = 0, n = pdf_array_len(ctx, items); i + 1 < n; i += 2)
            out->emplace_back(pdf_array_get(ctx, items, i), pdf_array_get(ctx, items, i + 1));
        return true;
    });
}

unsigned long putBytes(const void* data, size_t size, void* buffer, unsigned long buflen)
{
    if (buffer && buflen >= size && size > 0)
        std::memcpy(buffer, data, size);
    return static_cast<unsigned long>(size);
}

} // namespace Layer

extern "C" {

FPDF_EXPORT void FPDF_CALLCONV FPDF_InitLibrary(void)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    ++g_users;
    if (g_base)
        return;
    fz_locks_context locks{nullptr, lockMutex, unlockMutex};
    fz_alloc_context memory{nullptr, allocate, reallocate, release};
    g_base = fz_new_context(&memory, &locks, FZ_STORE_DEFAULT);
    if (!g_base)
        return;
    routeMessages(g_base);
    fz_set_aa_level(g_base, 8);
    g_baseThread = std::this_thread::get_id();
    ++g_generation;
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_DestroyLibrary(void)
{
    // What this thread set aside is freed while its context still stands.
    if (Layer::setAsideWaiting() > 0) {
        if (fz_context* ctx = Layer::ctx())
            Layer::freeSetAside(ctx, SIZE_MAX);
    }
    std::lock_guard<std::mutex> lock(g_stateMutex);
    if (g_users > 0 && --g_users > 0)
        return;
    if (!g_base)
        return;
    for (fz_context* clone : g_clones)
        fz_drop_context(clone);
    g_clones.clear();
    fz_drop_context(g_base);
    g_base = nullptr;
    ++g_generation;
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetLastError(void)
{
    return t_lastError;
}

} // extern "C"
