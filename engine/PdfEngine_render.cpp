#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"

#include "Log.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>

#include <sys/mman.h>

// Pages and regions as images, and the page-space mapping every rectangle of the engine uses.

namespace {

constexpr double kMaxPagePixels = 67108864;   // 2^26: at most 256 MiB for one page image
constexpr int kMaxSide = 16384;
constexpr double kMaxRegionPageSide = 10000000;
constexpr int kViewFlags = FPDF_ANNOT | FPDF_LCD_TEXT;

// One side in pixels: the nearest integer, at least 1 and at most 16384 (also for sizes that are
// not finite, which a damaged page box can produce).
int pixelSide(double v)
{
    if (!(v > 0))
        return 1;
    if (v >= kMaxSide)
        return kMaxSide;
    return std::max(1, static_cast<int>(v + 0.5));
}

// The image size of a whole page at `scale`: area capped at 2^26 pixels keeping the proportions,
// then each side limited on its own (a very long page is squeezed along that side).
QSize pageImageSize(FPDF_PAGE page, double scale, int rotation)
{
    double w = scale * FPDF_GetPageWidthF(page);
    double h = scale * FPDF_GetPageHeightF(page);
    if (rotation & 1)
        std::swap(w, h);
    if (w * h > kMaxPagePixels) {
        const double f = std::sqrt(kMaxPagePixels / (w * h));
        w *= f;
        h *= f;
    }
    return QSize(pixelSide(w), pixelSide(h));
}

#if defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
// Huge pages are 2 MiB where the system has them; smaller images are left to the allocator.
// (Under AddressSanitizer every image comes from the allocator, whose checks then cover it.)
constexpr size_t kHugePage = size_t(2) << 20;

struct Mapping {
    void* start;
    size_t length;
};

void unmapImage(void* info)
{
    auto* mapping = static_cast<Mapping*>(info);
    munmap(mapping->start, mapping->length);
    delete mapping;
}

// An image of `size` in memory of its own, or a null image for a small one or when the memory
// cannot be had.
QImage mappedImage(const QSize& size)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(stride) * size_t(size.height());
    if (bytes < kHugePage)
        return QImage();
    // Mapped with room to start on a huge-page boundary; the system decides whether it backs the
    // range with huge pages (and leaves it as plain memory when it has none). The last, partly
    // used huge page is taken too where that wastes at most a third of the image: otherwise its
    // 4 KiB pages are touched one by one.
    const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const size_t used = whole - bytes <= bytes / 3 ? whole : bytes;
    const size_t length = used + kHugePage;
    void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return QImage();
    const auto base = reinterpret_cast<uintptr_t>(start);
    auto* pixels = reinterpret_cast<uchar*>((base + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
    madvise(pixels, used, MADV_HUGEPAGE);
    auto* mapping = new Mapping{start, length};
    QImage image(pixels, size.width(), size.height(), stride, QImage::Format_RGB32, unmapImage, mapping);
    if (image.isNull())
        unmapImage(mapping);
    return image;
}
#endif

// The draws of each kind `page` left out so far (FPDF_GetPageLeftOut).
std::array<unsigned long, FPDF_LEFTOUT_KINDS> leftOutOf(FPDF_PAGE page)
{
    std::array<unsigned long, FPDF_LEFTOUT_KINDS> counts{};
    for (int kind = 0; kind < FPDF_LEFTOUT_KINDS; ++kind)
        counts[size_t(kind)] = FPDF_GetPageLeftOut(page, kind);
    return counts;
}

// The note naming what a drawing of page `page` (0-based) left out, `counts` of each kind (see
// FPDF_GetPageLeftOut); empty when it left out nothing.
QString leftOutNote(int page, const std::array<unsigned long, FPDF_LEFTOUT_KINDS>& counts)
{
    const auto named = [](unsigned long n, const char* one, const char* many) {
        return n == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many).arg(n);
    };
    QStringList parts;
    const unsigned long large = counts[FPDF_LEFTOUT_LARGE_PICTURE];
    const unsigned long unreadable = counts[FPDF_LEFTOUT_UNREADABLE_PICTURE];
    const unsigned long shadings = counts[FPDF_LEFTOUT_SHADING];
    const unsigned long patterns = counts[FPDF_LEFTOUT_PATTERN];
    if (large > 0)
        parts << named(large, "a picture too large to draw", "%1 pictures too large to draw");
    if (unreadable > 0)
        parts << named(unreadable, "a picture that could not be read", "%1 pictures that could not be read");
    if (shadings > 0)
        parts << named(shadings, "a shading too costly to draw", "%1 shadings too costly to draw");
    if (patterns > 0)
        parts << named(patterns, "a pattern too costly to draw", "%1 patterns too costly to draw");
    if (counts[FPDF_LEFTOUT_CONTENT] > 0)
        parts << QStringLiteral("the rest of its content, which is too long to read whole");
    if (parts.isEmpty())
        return {};
    const QString last = parts.takeLast();
    const QString list = parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return QStringLiteral("Page %1 is shown without %2.").arg(page + 1).arg(list);
}

} // namespace

QImage newPageImage(const QSize& size)
{
    if (size.isEmpty())
        return QImage();
#if defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
    if (QImage image = mappedImage(size); !image.isNull())
        return image;
#endif
    return QImage(size, QImage::Format_RGB32);
}

ImageBitmap::ImageBitmap(QImage& image)
{
    if (image.isNull())
        return;
    bitmap = FPDFBitmap_CreateEx(image.width(), image.height(), FPDFBitmap_BGRx, image.bits(),
                                 int(image.bytesPerLine()));
    if (bitmap)
        FPDFBitmap_FillRect(bitmap, 0, 0, image.width(), image.height(), 0xFFFFFFFF);
}

ImageBitmap::~ImageBitmap()
{
    if (bitmap)
        FPDFBitmap_Destroy(bitmap);
}

LoadedPage::LoadedPage(FPDF_DOCUMENT document, int docId, int index, const char* what)
    : doc(document)
{
    if (!doc)
        return;
    page = FPDF_LoadPage(doc, index);
    if (!page)
        logPageFailure(what, docId, index, "the page could not be loaded");
}

LoadedPage::LoadedPage(PdfEngine::OpenDoc* document, int index, const char* what)
    : LoadedPage(document ? document->doc : nullptr, document ? document->id : 0, index, what)
{
    keeper = document;
    this->index = index;
}

LoadedPage::~LoadedPage()
{
    if (!page)
        return;
    if (keeper && keeper->doc == doc)
        keeper->keepPage(index, page);
    else
        FPDF_ClosePage(page);
}

void logPageFailure(const char* what, int docId, int page, const char* reason)
{
    Log::write(QStringLiteral("engine.log"), QStringLiteral("%1 of page %2 of document %3 failed: %4")
                                                 .arg(QLatin1String(what))
                                                 .arg(page + 1)
                                                 .arg(docId)
                                                 .arg(QLatin1String(reason)));
}

QRectF PdfEngine::pageRectToTopLeft(FPDF_PAGE page, double left, double top, double right,
                                    double bottom)
{
    return QRectF(pdfToTopLeft(page, left, top), pdfToTopLeft(page, right, bottom)).normalized();
}

QRectF PdfEngine::topLeftToPageRect(FPDF_PAGE page, const QRectF& rect)
{
    // A coordinate that is no finite number stays one, so the caller can tell it from a place.
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) ||
        !std::isfinite(rect.height()))
        return rect;
    return QRectF(topLeftToPdf(page, rect.topLeft()), topLeftToPdf(page, rect.bottomRight())).normalized();
}

void PdfEngine::requestRender(int docId, int page, double scale, int priority, quint64 owner,
                              quint64 ticket, int rotation)
{
    // The owner and ticket are the ones of this request even if a later equal request merges
    // into the job: the receiver sees the ticket it asked with first.
    Job job = requestJob(priority, owner, ticket, docId, page,
                         [this, docId, page, scale, rotation = rotation & 3, owner, ticket] {
                             doRender(docId, page, scale, rotation, owner, ticket);
                             // The first page is out (or could not be): the rest may be read.
                             queueRestOfInfo(docId);
                         });
    job.isRender = true;
    job.scale = scale;
    job.rotation = rotation & 3;
    post(std::move(job));
}

void PdfEngine::doRender(int docId, int page, double scale, int rotation, quint64 owner,
                         quint64 ticket)
{
    const LoadedPage loaded(findDoc(docId), page, "rendering");
    if (!loaded.page)
        return;
    const QSize size = pageImageSize(loaded.page, scale, rotation);
    QImage image = newPageImage(size);
    // A page kept open from an earlier job has counted what that drew too.
    std::array<unsigned long, FPDF_LEFTOUT_KINDS> leftOut = leftOutOf(loaded.page);
    {
        const ImageBitmap bitmap(image);
        if (!bitmap.bitmap) {
            logPageFailure("rendering", docId, page, "no memory for the image");
            return;
        }
        FPDF_RenderPageBitmap(bitmap.bitmap, loaded.page, 0, 0, size.width(), size.height(),
                              rotation, kViewFlags);
        drawForms(loaded.doc, bitmap.bitmap, loaded.page, 0, 0, size.width(), size.height(), rotation,
                  kViewFlags);
    }
    const std::array<unsigned long, FPDF_LEFTOUT_KINDS> after = leftOutOf(loaded.page);
    for (size_t kind = 0; kind < leftOut.size(); ++kind)
        leftOut[kind] = after[kind] - leftOut[kind];
    // Loading the page is when the library finds what it refuses to read.
    if (OpenDoc* open = findDoc(docId)) {
        const unsigned long tooDeep = FPDF_GetTooDeepCount(open->doc);
        if (tooDeep > open->tooDeepTold) {
            open->tooDeepTold = tooDeep;
            emit documentNote(docId, QStringLiteral("Part of this document is nested too deep to read and was "
                                                    "left out; what is shown may be incomplete."));
        }
        while (const unsigned long length = FPDF_GetRefusedFont(open->doc, open->fontsRefusedTold, nullptr, 0)) {
            QByteArray name(qsizetype(length), '\0');
            FPDF_GetRefusedFont(open->doc, open->fontsRefusedTold++, name.data(), length);
            name.chop(1);
            const QString font = name.isEmpty() ? QStringLiteral("A font without a name")
                                                : QStringLiteral("The font \u201C%1\u201D").arg(QString::fromUtf8(name));
            emit documentNote(docId, QStringLiteral("%1 holds a program too large to read (it expands past 64 MB), so "
                                                    "its text is shown in a substitute font.")
                                         .arg(font));
        }
    }
    // A render stopped part way draws only part of the page.
    if (runningStopped)
        return;
    // What the drawing left out is told once a page and kind, not at every zoom.
    OpenDoc* open = findDoc(docId);
    if (open && std::any_of(leftOut.begin(), leftOut.end(), [](unsigned long n) { return n > 0; })) {
        unsigned& told = open->leftOutTold[page];
        for (size_t kind = 0; kind < leftOut.size(); ++kind) {
            if (told & (1u << kind))
                leftOut[kind] = 0;
            else if (leftOut[kind] > 0)
                told |= 1u << kind;
        }
        if (const QString note = leftOutNote(page, leftOut); !note.isEmpty())
            emit documentNote(docId, note);
    }
    keepFinished(owner, ticket, docId, page, scale, rotation, image);
    emit rendered(docId, page, scale, rotation, owner, ticket, image);
}

void PdfEngine::keepFinished(quint64 owner, quint64 ticket, int docId, int page, double scale,
                             int rotation, const QImage& image)
{
    const std::lock_guard lock(finishedMutex);
    if (std::find(keepingOwners.begin(), keepingOwners.end(), owner) == keepingOwners.end()
        || std::find(closedDocs.begin(), closedDocs.end(), docId) != closedDocs.end())
        return;
    finished.push_back(FinishedRender{owner, ticket, docId, page, scale, rotation, false, image});
}

void PdfEngine::keepFinishedRenders(quint64 owner, bool keep)
{
    {
        const std::lock_guard lock(finishedMutex);
        const auto at = std::find(keepingOwners.begin(), keepingOwners.end(), owner);
        if (keep) {
            if (at == keepingOwners.end())
                keepingOwners.push_back(owner);
            return;
        }
        if (at != keepingOwners.end())
            keepingOwners.erase(at);
    }
    dropFinished([owner](const FinishedRender& f) { return f.owner == owner; });
}

void PdfEngine::dropFinished(const std::function<bool(const FinishedRender&)>& which)
{
    std::vector<FinishedRender> dropped;
    {
        const std::lock_guard lock(finishedMutex);
        const auto gone = std::stable_partition(finished.begin(), finished.end(),
                                                [&which](const FinishedRender& f) { return !which(f); });
        std::move(gone, finished.end(), std::back_inserter(dropped));
        finished.erase(gone, finished.end());
    }
    // The images are released here, outside the lock.
}

QImage PdfEngine::takeFinishedRender(quint64 owner, int docId, int page, double scale, int rotation,
                                     quint64 minTicket)
{
    const std::lock_guard lock(finishedMutex);
    // The newest fitting render, should an earlier pass's answer for the page wait too.
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        if (it->taken || it->owner != owner || it->docId != docId || it->page != page
            || it->scale != scale || it->rotation != (rotation & 3) || it->ticket < minTicket)
            continue;
        it->taken = true;
        return std::exchange(it->image, QImage());
    }
    return QImage();
}

bool PdfEngine::settleRendered(quint64 owner, int docId, int page, double scale, int rotation,
                               quint64 ticket)
{
    QImage image;
    const std::lock_guard lock(finishedMutex);
    const auto it = std::find_if(finished.begin(), finished.end(), [&](const FinishedRender& f) {
        return f.owner == owner && f.ticket == ticket && f.docId == docId && f.page == page
            && f.scale == scale && f.rotation == rotation;
    });
    if (it == finished.end())
        return true;
    const bool taken = it->taken;
    image = std::move(it->image);
    finished.erase(it);
    return !taken;
}

void PdfEngine::requestRegion(int docId, int page, double scale, int rotation, const QRect& rect,
                              quint64 owner, quint64 ticket)
{
    // Priority -1: the magnifier's region goes before the page renders of the view.
    post(requestJob(-1, owner, ticket, docId, page, [=, this, rotation = rotation & 3] {
        const QImage image = doRegion(docId, page, scale, rotation, rect);
        if (!image.isNull() && !runningStopped)
            emit regionRendered(docId, page, owner, ticket, image);
    }));
}

QImage PdfEngine::doRegion(int docId, int page, double scale, int rotation, const QRect& rect)
{
    const LoadedPage loaded(findDoc(docId), page, "rendering a region");
    if (!loaded.page)
        return {};
    double fw = scale * FPDF_GetPageWidthF(loaded.page);
    double fh = scale * FPDF_GetPageHeightF(loaded.page);
    if (rotation & 1)
        std::swap(fw, fh);
    // Beyond this the device coordinates of the whole page would not fit the library's integers.
    if (!(fw <= kMaxRegionPageSide) || !(fh <= kMaxRegionPageSide))
        return {};
    const int pageW = static_cast<int>(fw);
    const int pageH = static_cast<int>(fh);
    const QRect clip = rect.intersected(QRect(0, 0, pageW, pageH));
    if (clip.isEmpty() || clip.width() > kMaxSide || clip.height() > kMaxSide)
        return {};
    QImage image = newPageImage(clip.size());
    const ImageBitmap bitmap(image);
    if (!bitmap.bitmap) {
        logPageFailure("rendering a region", docId, page, "no memory for the image");
        return {};
    }
    FPDF_RenderPageBitmap(bitmap.bitmap, loaded.page, -clip.left(), -clip.top(), pageW, pageH,
                          rotation, kViewFlags);
    drawForms(loaded.doc, bitmap.bitmap, loaded.page, -clip.left(), -clip.top(), pageW, pageH, rotation,
              kViewFlags);
    return image;
}

QImage PdfEngine::renderForPrint(int docId, int page, double scale, bool annotations,
                                 bool stampsOnly, bool forms, bool formsOnly)
{
    // A drawing stopped part way shows only part of the page.
    return callUnlessStopped<QImage>([=, this] {
        return doRenderForPrint(docId, page, scale, annotations, stampsOnly, forms, formsOnly);
    });
}

QImage PdfEngine::doRenderForPrint(int docId, int page, double scale, bool annotations,
                                   bool stampsOnly, bool forms, bool formsOnly)
{
    const LoadedPage loaded(docHandle(docId), docId, page, "printing");
    if (!loaded.page)
        return {};
    const QSize size = pageImageSize(loaded.page, scale, 0);
    QImage image = newPageImage(size);
    const ImageBitmap bitmap(image);
    if (!bitmap.bitmap) {
        logPageFailure("printing", docId, page, "no memory for the image");
        return {};
    }

    // "Document and stamps": comments are hidden for this one render by their Hidden flag and
    // given their own flags back afterwards, all inside this job, so no other job sees them.
    QList<QPair<int, int>> hidden;   // annotation index, flags before
    if (annotations && stampsOnly) {
        const int count = std::min(FPDFPage_GetAnnotCount(loaded.page), 20000);
        for (int i = 0; i < count; ++i) {
            FPDF_ANNOTATION annot = FPDFPage_GetAnnot(loaded.page, i);
            if (!annot)
                continue;
            const int subtype = FPDFAnnot_GetSubtype(annot);
            const int flags = FPDFAnnot_GetFlags(annot);
            if (subtype != FPDF_ANNOT_LINK && subtype != FPDF_ANNOT_STAMP && subtype != FPDF_ANNOT_WIDGET
                && !(flags & FPDF_ANNOT_FLAG_HIDDEN)) {
                if (FPDFAnnot_SetFlags(annot, flags | FPDF_ANNOT_FLAG_HIDDEN))
                    hidden.append({i, flags});
            }
            FPDFPage_CloseAnnot(annot);
        }
    }

    constexpr int kPrintForms = FPDF_ANNOT | FPDF_PRINTING;
    if (formsOnly) {
        drawForms(loaded.doc, bitmap.bitmap, loaded.page, 0, 0, size.width(), size.height(), 0, kPrintForms);
    } else {
        FPDF_RenderPageBitmap(bitmap.bitmap, loaded.page, 0, 0, size.width(), size.height(), 0,
                              FPDF_PRINTING | (annotations ? FPDF_ANNOT : 0));
        if (forms)
            drawForms(loaded.doc, bitmap.bitmap, loaded.page, 0, 0, size.width(), size.height(), 0, kPrintForms);
    }

    for (const auto& [index, flags] : hidden) {
        if (FPDF_ANNOTATION annot = FPDFPage_GetAnnot(loaded.page, index)) {
            FPDFAnnot_SetFlags(annot, flags);
            FPDFPage_CloseAnnot(annot);
        }
    }
    return image;
}

QRectF PdfEngine::contentBox(int docId, int page)
{
    return call<QRectF>([this, docId, page] { return doContentBox(docId, page); });
}

QRectF PdfEngine::doContentBox(int docId, int page)
{
    const LoadedPage loaded(docHandle(docId), docId, page, "measuring the content");
    if (!loaded.page)
        return {};
    const QRectF pageRect(0, 0, FPDF_GetPageWidthF(loaded.page), FPDF_GetPageHeightF(loaded.page));
    QRectF box;
    const int count = std::min(FPDFPage_CountObjects(loaded.page), 200000);
    for (int i = 0; i < count; ++i) {
        float left = 0, bottom = 0, right = 0, top = 0;
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(loaded.page, i);
        if (object && FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top))
            box = box.united(pageRectToTopLeft(loaded.page, left, top, right, bottom));
    }
    const QRectF visible = box.intersected(pageRect);
    // Nothing drawn, or drawn only off the page: the whole page is the content.
    if (std::min(visible.width(), visible.height()) <= 0)
        return pageRect;
    return visible;
}
