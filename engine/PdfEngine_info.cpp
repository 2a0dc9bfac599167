/*
 * Answers questions about an open document by asking PDFium and copying the results into plain Qt
 * records. Attachments and properties are fetched by a public method that sends a lambda through
 * call and returns its value, with the library work in a matching do method. Fonts differ:
 * requestFonts posts a job, and the answer arrives later through the fontsReady signal. Each do
 * method looks the document up by its id and returns an empty or default result when there is no
 * handle for it.
 */
#include "PdfEngine.h"
#include "PdfEngine_p.h"

// Attachments, properties and fonts: read-only facts of an open document.

namespace {

constexpr int kMaxAttachments = 10000;
constexpr unsigned long kMaxTextBytes = 1048576;

} // namespace

QList<AttachmentInfo> PdfEngine::attachments(int docId)
{
    return call<QList<AttachmentInfo>>([this, docId] { return doAttachments(docId); });
}

QList<AttachmentInfo> PdfEngine::doAttachments(int docId)
{
    QList<AttachmentInfo> list;
    FPDF_DOCUMENT doc = docHandle(docId);
    if (!doc)
        return list;
    // The cap bounds the work on a damaged or extreme file: of 25000 attachments the first 10000
    // are listed.
    const int count = std::min(FPDFDoc_GetAttachmentCount(doc), kMaxAttachments);
    for (int i = 0; i < count; ++i) {
        FPDF_ATTACHMENT attachment = FPDFDoc_GetAttachment(doc, i);
        if (!attachment)
            continue;
        AttachmentInfo info;
        info.name = LibText::utf16(
            [attachment](void* buffer, unsigned long length) {
                return FPDFAttachment_GetName(attachment, static_cast<FPDF_WCHAR*>(buffer), length);
            },
            3, kMaxTextBytes);
        info.description = LibText::utf16(
            [attachment](void* buffer, unsigned long length) {
                return FPDFAttachment_GetDescription(attachment, static_cast<FPDF_WCHAR*>(buffer), length);
            },
            3, kMaxTextBytes);
        unsigned long size = 0;
        // With a null buffer the library reports only the length, so listing copies no file
        // contents. If even that fails, the entry is still listed with its default size.
        if (FPDFAttachment_GetFile(attachment, nullptr, 0, &size))
            info.size = qint64(size);
        list.append(info);
    }
    return list;
}

QByteArray PdfEngine::attachmentData(int docId, int index, qint64 maxBytes)
{
    return call<QByteArray>([=, this] { return doAttachmentData(docId, index, maxBytes); });
}

QByteArray PdfEngine::doAttachmentData(int docId, int index, qint64 maxBytes)
{
    FPDF_DOCUMENT doc = docHandle(docId);
    if (!doc)
        return {};
    FPDF_ATTACHMENT attachment = FPDFDoc_GetAttachment(doc, index);
    if (!attachment)
        return {};
    unsigned long length = 0;
    // The length is asked for and checked before anything is allocated. With maxBytes 1000, a
    // 1001-byte attachment is refused and a 1000-byte one is read. An empty attachment gives the
    // same empty result as a failure.
    if (!FPDFAttachment_GetFile(attachment, nullptr, 0, &length) || length == 0
        || maxBytes < qint64(length) || qint64(length) > qint64(std::numeric_limits<qsizetype>::max()))
        return {};
    QByteArray data(qsizetype(length), Qt::Uninitialized);
    unsigned long read = 0;
    // The buffer was left uninitialised, so a read that falls short must be thrown away whole; its
    // tail would be leftover memory.
    if (!FPDFAttachment_GetFile(attachment, data.data(), length, &read) || read != length)
        return {};
    return data;
}

DocProperties PdfEngine::properties(int docId)
{
    return call<DocProperties>([this, docId] { return doProperties(docId); });
}

DocProperties PdfEngine::doProperties(int docId)
{
    DocProperties props;
    FPDF_DOCUMENT doc = docHandle(docId);
    if (!doc)
        return props;
    const auto meta = [doc](const char* key) {
        return LibText::utf16(
            [doc, key](void* buffer, unsigned long length) { return FPDF_GetMetaText(doc, key, buffer, length); },
            3, kMaxTextBytes);
    };
    props.title = meta("Title");
    props.author = meta("Author");
    props.subject = meta("Subject");
    props.keywords = meta("Keywords");
    props.creator = meta("Creator");
    props.producer = meta("Producer");
    props.creationDate = meta("CreationDate");
    props.modDate = meta("ModDate");
    int version = 0;
    // PDFium gives the version as one number, 17 for PDF 1.7. The field keeps its default when the
    // version is unknown.
    if (FPDF_GetFileVersion(doc, &version))
        props.fileVersion = version;
    props.securityRevision = FPDF_GetSecurityHandlerRevision(doc);
    props.permissions = FPDF_GetDocPermissions(doc);
    // A document under certificate security is held decrypted: the library sees no security, the
    // record keeps it.
    if (const OpenDoc* open = findDoc(docId); open && open->pubSecState.present()) {
        props.certificate = true;
        // Has to come after the general query above, whose answer it replaces.
        props.permissions = open->pubSecState.permissions;
    }
    props.tagged = FPDFCatalog_IsTagged(doc);
    return props;
}

void PdfEngine::requestFonts(int docId, int maxPages, quint64 owner)
{
    // Priority 600000: after every page, text and find request of the view. Ticket 0, so any
    // dropStale of the owner removes it.
    post(requestJob(600000, owner, 0, docId, 0, [=, this] {
        int scanned = 0;
        const QList<FontInfo> fonts = guarded(
            [&] { return doFonts(docId, maxPages, &scanned); }, QList<FontInfo>());
        // A stopped job ends without a signal, so a receiver cannot count on one fontsReady for
        // each request.
        if (runningStopped)
            return;
        emit fontsReady(docId, owner, fonts, scanned);
    }));
}

QList<FontInfo> PdfEngine::doFonts(int docId, int maxPages, int* pagesScanned)
{
    QList<FontInfo> fonts;
    *pagesScanned = 0;
    FPDF_DOCUMENT doc = docHandle(docId);
    if (!doc)
        return fonts;
    const int pages = std::min(maxPages, FPDF_GetPageCount(doc));
    if (pages <= 0)
        return fonts;
    QSet<QString> seen;
    for (int i = 0; i < pages; ++i) {
        // A page that does not load still counts as scanned.
        FPDF_PAGE page = FPDF_LoadPage(doc, i);
        if (!page)
            continue;
        // Only the page's own objects: text inside form XObjects is not looked at.
        const int count = std::min(FPDFPage_CountObjects(page), 200000);
        for (int k = 0; k < count; ++k) {
            FPDF_PAGEOBJECT object = FPDFPage_GetObject(page, k);
            if (!object || FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT)
                continue;
            FPDF_FONT font = FPDFTextObj_GetFont(object);
            if (!font)
                continue;
            const size_t length = FPDFFont_GetBaseFontName(font, nullptr, 0);
            // The reported length includes the closing NUL, so Helvetica gives 10. Fonts without a
            // name or with an absurdly long one are left out.
            if (length < 1 || length > 1024)
                continue;
            QByteArray name(qsizetype(length), '\0');
            FPDFFont_GetBaseFontName(font, name.data(), length);
            const QString text = QString::fromLatin1(name.constData(), qsizetype(qstrnlen(name.constData(), length)));
            // Names are compared across the whole document, so a font used on fifty pages is
            // listed once, with the embedding state of its first use.
            if (seen.contains(text))
                continue;
            seen.insert(text);
            // The library answers -1 when it cannot tell, and the comparison with 1 counts that as
            // not embedded.
            fonts.append(FontInfo{text, FPDFFont_GetIsEmbedded(font) == 1});
        }
        // The skips above continue the inner loop only, so every page that loaded reaches this
        // close.
        FPDF_ClosePage(page);
    }
    *pagesScanned = pages;
    return fonts;
}
