// Loading, closing and reading document-wide facts.

#include "Layer_p.h"

#include <algorithm>
#include <cstring>
#include <memory>

using Layer::guarded;

namespace {

// An fz_stream over the caller's FPDF_FILEACCESS: reads go through m_GetBlock in windows, so
// opening a large file touches only the parts MuPDF asks for. A window starts at 64 KiB and
// doubles, up to 256 KiB, while reading goes on without seeking; a seek outside the window starts
// small again. A reader that asks for more at once (the original an incremental save passes on,
// straight from the window) gets up to 1 MiB. Reading a long document's pages one after the other
// stays within the first 256 KiB of the buffer: each page of memory first touched costs a fault,
// and for the whole buffer these came to more than reading the pages' sizes.
constexpr size_t kFirstWindow = 64 * 1024;
constexpr size_t kReadWindow = 256 * 1024;
constexpr size_t kLastWindow = 1024 * 1024;

struct BlockStream {
    FPDF_FILEACCESS access{};
    bool failed = false;           // m_GetBlock said no: the load fails with FPDF_ERR_FILE
    // Room for the largest window, left uninitialised: only the bytes read into it are touched.
    std::unique_ptr<unsigned char[]> window{new unsigned char[kLastWindow]};
    size_t next = kFirstWindow;    // the size of the next window read
};

int nextBlock(fz_context* ctx, fz_stream* stm, size_t wanted)
{
    auto* s = static_cast<BlockStream*>(stm->state);
    const int64_t length = static_cast<int64_t>(s->access.m_FileLen);
    if (stm->pos >= length)
        return EOF;
    const size_t size = std::max(s->next, std::min(wanted, kLastWindow));
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), length - stm->pos));
    if (!s->access.m_GetBlock(s->access.m_Param, static_cast<unsigned long>(stm->pos), s->window.get(),
                              static_cast<unsigned long>(n))) {
        s->failed = true;
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read %zu bytes at %lld", n, static_cast<long long>(stm->pos));
    }
    stm->rp = s->window.get();
    stm->wp = s->window.get() + n;
    stm->pos += static_cast<int64_t>(n);
    s->next = std::min(s->next * 2, kReadWindow);
    return *stm->rp++;
}

void seekBlock(fz_context*, fz_stream* stm, int64_t offset, int whence)
{
    auto* s = static_cast<BlockStream*>(stm->state);
    const int64_t length = static_cast<int64_t>(s->access.m_FileLen);
    unsigned char* const start = s->window.get();
    const int64_t windowStart = stm->pos - (stm->wp - start);
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += stm->pos - (stm->wp - stm->rp);
    else if (whence == SEEK_END)
        target += length;
    target = std::clamp<int64_t>(target, 0, length);
    if (stm->wp > start && target >= windowStart && target < stm->pos) {
        stm->rp = start + (target - windowStart); // still inside the current window
    } else {
        stm->pos = target;
        stm->rp = stm->wp = start;
        s->next = kFirstWindow;
    }
}

void dropBlock(fz_context*, void* state)
{
    delete static_cast<BlockStream*>(state);
}

bool contains(const char* text, const char* part)
{
    return text && std::strstr(text, part);
}

// MuPDF's open errors carry no usable code, so they are told apart by message.
unsigned long classify(const char* message, bool readFailed)
{
    if (readFailed)
        return FPDF_ERR_FILE;
    if (contains(message, "encryption handler") || contains(message, "crypt filter")
        || contains(message, "encryption revision") || contains(message, "encryption version"))
        return FPDF_ERR_SECURITY;
    return FPDF_ERR_FORMAT;
}

// Opens a document from `stm` (the reference is consumed). Sets the last error either way.
LDoc* load(fz_context* ctx, fz_stream* stm, const BlockStream* blocks, const char* password)
{
    auto* result = new LDoc;
    unsigned long code = FPDF_ERR_SUCCESS;
    int authentication = 1;
    bool readFailed = false;
    fz_var(readFailed);
    fz_var(code);
    fz_var(authentication);
    fz_try(ctx)
    {
        result->doc = pdf_open_document_with_stream(ctx, stm);
        pdf_document* doc = result->doc;
        pdf_disable_js(ctx, doc); // scripts in the file never run
        if (pdf_needs_password(ctx, doc)) {
            authentication = pdf_authenticate_password(ctx, doc, password ? password : "");
            if (!authentication)
                code = FPDF_ERR_PASSWORD;
        } else if (doc->crypt && password && *password) {
            // The user password is empty; the one given may still be the owner's.
            const int bits = pdf_authenticate_password(ctx, doc, password);
            if (bits)
                authentication = bits;
        }
        if (code == FPDF_ERR_SUCCESS) {
            pdf_obj* pages = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
            if (!pdf_is_dict(ctx, pages))
                code = FPDF_ERR_FORMAT;
            else
                Layer::checkPageTree(ctx, result);
        }
    }
    fz_always(ctx)
    {
        // The stream's state goes with its last reference, which a failed open just dropped.
        readFailed = blocks && blocks->failed;
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx)
    {
        code = classify(fz_caught_message(ctx), readFailed);
    }
    if (code != FPDF_ERR_SUCCESS) {
        Layer::forgetPageList(ctx, result);
        pdf_drop_document(ctx, result->doc);
        delete result;
        Layer::setLastError(code);
        return nullptr;
    }
    result->authentication = authentication;
    result->fromFile = true;
    Layer::setLastError(FPDF_ERR_SUCCESS);
    return result;
}

// A stream over the caller's access, or null after setting the last error.
fz_stream* openBlocks(fz_context* ctx, const FPDF_FILEACCESS* access, BlockStream** blocks)
{
    auto* state = new BlockStream;
    state->access = *access;
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_try(ctx)
    {
        stm = fz_new_stream(ctx, state, nextBlock, dropBlock);
        stm->seek = seekBlock;
    }
    fz_catch(ctx)
    {
        // fz_new_stream frees the state itself only once the stream exists.
        delete state;
        Layer::setLastError(FPDF_ERR_UNKNOWN);
        return nullptr;
    }
    *blocks = state;
    return stm;
}

const char* infoText(fz_context* ctx, pdf_document* doc, const char* key)
{
    pdf_obj* info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
    pdf_obj* value = pdf_dict_gets(ctx, info, key);
    return pdf_is_string(ctx, value) ? pdf_to_text_string(ctx, value) : "";
}

} // namespace

extern "C" {

FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess,
                                                               FPDF_BYTESTRING password)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !pFileAccess || !pFileAccess->m_GetBlock) {
        Layer::setLastError(FPDF_ERR_UNKNOWN);
        return nullptr;
    }
    BlockStream* blocks = nullptr;
    fz_stream* stm = openBlocks(ctx, pFileAccess, &blocks);
    if (!stm)
        return nullptr;
    return load(ctx, stm, blocks, password);
}

FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_LoadMemDocument64(const void* data_buf, size_t size,
                                                              FPDF_BYTESTRING password)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || (!data_buf && size)) {
        Layer::setLastError(FPDF_ERR_UNKNOWN);
        return nullptr;
    }
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_try(ctx)
    {
        stm = fz_open_memory(ctx, static_cast<const unsigned char*>(data_buf), size);
    }
    fz_catch(ctx)
    {
        Layer::setLastError(FPDF_ERR_UNKNOWN);
        return nullptr;
    }
    return load(ctx, stm, nullptr, password);
}

FPDF_EXPORT FPDF_DOCUMENT FPDF_CALLCONV FPDF_CreateNewDocument(void)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx)
        return nullptr;
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx)
    {
        doc = pdf_create_document(ctx);
    }
    fz_catch(ctx)
    {
        return nullptr;
    }
    auto* result = new LDoc;
    result->doc = doc;
    return result;
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_CloseDocument(FPDF_DOCUMENT document)
{
    fz_context* ctx = Layer::ctx();
    if (!ctx || !document)
        return;
    Layer::detachForms(document);
    for (LPage* page : document->pages)
        Layer::destroyPage(ctx, page);
    document->pages.clear();
    Layer::closeFonts(ctx, document);
    Layer::forgetPageList(ctx, document);
    Layer::forgetFunctions(ctx, document);
    for (pdf_obj* obj : document->readCut)
        pdf_drop_obj(ctx, obj);
    for (const LDoc::InlineAnnot& entry : document->inlineAnnots) {
        pdf_drop_obj(ctx, entry.original);
        pdf_drop_obj(ctx, entry.drawn);
    }
    for (const LDoc::DrawnAnnot& entry : document->drawnAnnots) {
        pdf_drop_obj(ctx, entry.original);
        pdf_drop_obj(ctx, entry.drawn);
    }
    pdf_drop_document(ctx, document->doc);
    delete document;
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetTooDeepCount(FPDF_DOCUMENT document)
{
    return document ? document->refusedFunctions.size() + document->droppedValues : 0;
}

FPDF_EXPORT int FPDF_CALLCONV FPDF_GetUnreadPageCount(FPDF_DOCUMENT document)
{
    return document ? document->pagesUnread : 0;
}

FPDF_EXPORT int FPDF_CALLCONV FPDF_GetPageCount(FPDF_DOCUMENT document)
{
    if (!document)
        return 0;
    return guarded<int>(0, [&](fz_context* ctx) { return pdf_count_pages(ctx, document->doc); });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_GetPageSizeByIndexF(FPDF_DOCUMENT document, int page_index,
                                                            FS_SIZEF* size)
{
    if (!document || !size || page_index < 0)
        return false;
    PageGeometry geometry;
    const bool ok = guarded<bool>(false, [&](fz_context* ctx) {
        return Layer::pageGeometry(ctx, document, page_index, &geometry);
    });
    if (ok) {
        size->width = geometry.width();
        size->height = geometry.height();
    }
    return ok;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_GetFileVersion(FPDF_DOCUMENT doc, int* fileVersion)
{
    if (!doc || !fileVersion || !doc->fromFile)
        return false;
    const int version = guarded<int>(0, [&](fz_context* ctx) { return pdf_version(ctx, doc->doc); });
    if (version <= 0)
        return false;
    *fileVersion = version;
    return true;
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDF_DocumentHasValidCrossReferenceTable(FPDF_DOCUMENT document)
{
    if (!document)
        return false;
    return guarded<FPDF_BOOL>(false, [&](fz_context* ctx) { return pdf_was_repaired(ctx, document->doc) ? 0 : 1; });
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetMetaText(FPDF_DOCUMENT document, FPDF_BYTESTRING tag,
                                                        void* buffer, unsigned long buflen)
{
    if (!document || !tag || !Layer::ctx())
        return 0;
    const char* text = guarded<const char*>("", [&](fz_context* ctx) { return infoText(ctx, document->doc, tag); });
    return Layer::putUtf16(text, buffer, buflen);
}

FPDF_EXPORT unsigned long FPDF_CALLCONV FPDF_GetDocPermissions(FPDF_DOCUMENT document)
{
    if (!document || !Layer::ctx())
        return 0;
    if (!document->doc->crypt || (document->authentication & 4))
        return 0xFFFFFFFF;
    return guarded<unsigned long>(0, [&](fz_context* ctx) {
        return static_cast<unsigned long>(static_cast<unsigned int>(pdf_crypt_permissions(ctx, document->doc->crypt)));
    });
}

FPDF_EXPORT int FPDF_CALLCONV FPDF_GetSecurityHandlerRevision(FPDF_DOCUMENT document)
{
    if (!document || !document->doc->crypt)
        return -1;
    return guarded<int>(-1, [&](fz_context* ctx) { return pdf_crypt_revision(ctx, document->doc->crypt); });
}

FPDF_EXPORT FPDF_BOOL FPDF_CALLCONV FPDFCatalog_IsTagged(FPDF_DOCUMENT document)
{
    if (!document)
        return false;
    return guarded<bool>(false, [&](fz_context* ctx) {
        return bool(pdf_to_bool(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, document->doc), "Root/MarkInfo/Marked")));
    });
}

} // extern "C"
