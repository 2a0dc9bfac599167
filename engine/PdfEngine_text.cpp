#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include "AnnotRead_p.h"
#include "Redactor.h"

#include "Log.h"

#include <array>
#include <utility>
#include <vector>

// Page text and search. Character indexes are the library's text-page indexes in both, so a
// search hit turns into a selection and back.

namespace {

// Bounds for pathological pages.
constexpr int kMaxChars = 2000000;
constexpr int kMaxHits = 10000;
constexpr int kMaxRectsPerHit = 64;

// The search's text cache of one document: pages whose text was read for a query stay for the
// next, within both bounds. A kept page holds its text (glyphs with their boxes, characters, not
// the page's objects): about this many bytes a character, plus a part a page.
constexpr qint64 kTextCacheBytes = qint64(256) << 20;
constexpr int kTextCachePages = 4096;
constexpr qint64 kTextBytesPerChar = 112;
constexpr qint64 kTextBytesPerPage = 1024;

} // namespace

PageTextPtr PdfEngine::pageText(int docId, int page)
{
    // Text read by a run that was stopped part way lacks what followed.
    return callUnlessStopped<PageTextPtr>([this, docId, page] { return doPageText(docId, page); });
}

void PdfEngine::requestText(int docId, int page, int priority, quint64 owner, quint64 ticket)
{
    post(requestJob(priority, owner, ticket, docId, page, [this, docId, page, owner, ticket] {
        // Text read by a run that was stopped part way lacks what followed.
        if (PageTextPtr text = doPageText(docId, page); text && !runningStopped)
            emit textReady(docId, page, owner, ticket, text);
    }));
}

PageTextPtr PdfEngine::doPageText(int docId, int page)
{
    const LoadedText loaded(findDoc(docId), page, "reading the text");
    if (!loaded.page)
        return {};
    auto result = std::make_shared<PageText>();
    // A page whose text layer cannot be read has no text, which is an answer, not a failure.
    if (!loaded.text)
        return result;
    const int all = FPDFText_CountChars(loaded.text);
    const int count = std::clamp(all, 0, kMaxChars);
    if (all > kMaxChars) {
        Log::write(QStringLiteral("engine.log"), QStringLiteral("document %1: the text of page %2 is cut at %3 characters")
                                                      .arg(docId)
                                                      .arg(page + 1)
                                                      .arg(kMaxChars));
    }
    result->text.reserve(count);
    result->boxes.reserve(count);
    for (int i = 0; i < count; ++i) {
        result->text.append(char32_t(FPDFText_GetUnicode(loaded.text, i)));
        FS_RECTF box{};
        // Spaces and line breaks the library inserted have no place on the page.
        if (FPDFText_IsGenerated(loaded.text, i) == 1 || !FPDFText_GetLooseCharBox(loaded.text, i, &box)) {
            result->boxes.append(QRectF());
            continue;
        }
        result->boxes.append(pageRectToTopLeft(loaded.page, box.left, box.top, box.right, box.bottom));
        FS_QUADPOINTSF q{};
        if (FPDFText_GetLooseCharQuad(loaded.text, i, &q)) {
            const QPolygonF quad({pdfToTopLeft(loaded.page, q.x1, q.y1), pdfToTopLeft(loaded.page, q.x2, q.y2),
                                  pdfToTopLeft(loaded.page, q.x3, q.y3), pdfToTopLeft(loaded.page, q.x4, q.y4)});
            if (Redactor::isTurned(quad)) {
                result->quads.resize(i);
                result->quads.append(quad);
            }
        }
    }
    return result;
}

void PdfEngine::requestFind(int docId, int page, const QString& text, bool matchCase,
                            bool wholeWords, int priority, quint64 owner, quint64 ticket)
{
    post(requestJob(priority, owner, ticket, docId, page, [=, this] {
        // Always answered, so the find bar can count finished pages, unless its document closed
        // meanwhile or the person stopped the search: a page searched only up to the stop is no
        // finished page.
        int searched = -1;
        const QList<FindMatch> matches = guarded(
            [&] { return doFind(docId, page, text, matchCase, wholeWords, &searched); }, QList<FindMatch>());
        if (runningStopped)
            return;
        emit findDone(docId, page, owner, ticket, matches, searched);
    }));
}

FPDF_TEXTPAGE PdfEngine::OpenDoc::searchText(int page)
{
    if (passingText) {
        FPDFText_ClosePage(passingText);
        passingText = nullptr;
    }
    if (const auto found = textCache.constFind(page); found != textCache.constEnd())
        return *found;
    FPDF_TEXTPAGE text = nullptr;
    {
        // Closed again at once: an open page holds its objects and content model, several times
        // the memory of its text, and every open page lengthens the library's list of them.
        const LoadedPage loaded(doc, id, page, "searching");
        if (!loaded.page)
            return nullptr;
        text = FPDFText_LoadPage(loaded.page);
    }
    if (!text)
        return nullptr;
    // A reading stopped part way holds the text before the stop alone: it serves the search that
    // read it, and the next search of the page reads it again.
    if (FPDFText_IsStopped(text)) {
        passingText = text;
        return text;
    }
    // Once the cache is full, a page read is not kept, and nothing kept makes way for it. Every
    // query reads every page in the same order, so a document longer than the cache would evict
    // each page before the next query came back to it: keeping the newest would spare nothing,
    // and would only make each page pay for closing an older one and the memory churn of a
    // window of texts moving through the whole document, a cost a page that grows with it.
    const qint64 bytes = kTextBytesPerPage + kTextBytesPerChar * std::max(0, FPDFText_CountChars(text));
    if (textCacheBytes + bytes > kTextCacheBytes || int(textCache.size()) >= kTextCachePages) {
        passingText = text;
        return text;
    }
    textCacheBytes += bytes;
    textCache.insert(page, text);
    return text;
}

void PdfEngine::OpenDoc::dropTextCache()
{
    for (const FPDF_TEXTPAGE text : std::as_const(textCache))
        FPDFText_ClosePage(text);
    textCache.clear();
    textCacheBytes = 0;
    if (passingText) {
        FPDFText_ClosePage(passingText);
        passingText = nullptr;
    }
    for (const auto& kept : addPages)
        FPDF_ClosePage(kept.second);
    addPages.clear();
}

QList<FindMatch> PdfEngine::doFind(int docId, int page, const QString& text, bool matchCase,
                                   bool wholeWords, int* searched)
{
    QList<FindMatch> matches;
    if (text.isEmpty())
        return matches;
    OpenDoc* doc = findDoc(docId);
    if (!doc || !doc->doc)
        return matches;
    FPDF_TEXTPAGE textPage = doc->searchText(page);
    if (!textPage)
        return matches;
    if (searched && FPDFText_IsCut(textPage))
        *searched = std::max(FPDFText_CountChars(textPage), 0);
    const unsigned long flags = (matchCase ? FPDF_MATCHCASE : 0) | (wholeWords ? FPDF_MATCHWHOLEWORD : 0);
    FPDF_SCHHANDLE search = FPDFText_FindStart(
        textPage, reinterpret_cast<FPDF_WIDESTRING>(text.utf16()), flags, 0);
    if (!search)
        return matches;
    // The hits' rectangles in page space (left, top, right, bottom), as many of them as each hit
    // has, in order; turned to the view's space below by the page, loaded only for a page with hits.
    std::vector<std::array<double, 4>> pageRects;
    QList<int> rectCounts;
    while (matches.size() < kMaxHits && FPDFText_FindNext(search)) {
        FindMatch match;
        match.index = FPDFText_GetSchResultIndex(search);
        match.count = FPDFText_GetSchCount(search);
        const int rects = std::min(FPDFText_CountRects(textPage, match.index, match.count), kMaxRectsPerHit);
        int kept = 0;
        for (int r = 0; r < rects; ++r) {
            double left = 0, top = 0, right = 0, bottom = 0;
            if (FPDFText_GetRect(textPage, r, &left, &top, &right, &bottom)) {
                pageRects.push_back({left, top, right, bottom});
                ++kept;
            }
        }
        rectCounts.append(kept);
        matches.append(match);
    }
    FPDFText_FindClose(search);
    if (pageRects.empty())
        return matches;
    const LoadedPage loaded(doc->doc, docId, page, "searching");
    if (!loaded.page)
        return {};
    size_t next = 0;
    for (qsizetype m = 0; m < matches.size(); ++m) {
        for (int r = 0; r < rectCounts[m]; ++r, ++next) {
            const auto& [left, top, right, bottom] = pageRects[next];
            matches[m].rects.append(pageRectToTopLeft(loaded.page, left, top, right, bottom));
        }
    }
    return matches;
}
