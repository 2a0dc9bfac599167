#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <type_traits>

// Page text and search. Character indexes are the library's text-page indexes in both, so a
// search hit turns into a selection and back.

namespace {

// Bounds for pathological pages.
constexpr int kMaxChars = 2000000;
constexpr int kMaxHits = 10000;
constexpr int kMaxRectsPerHit = 64;

// The search's text cache of one document: pages whose text was read for a query stay for the
// next, within both bounds. A kept page holds its text (glyphs with their boxes, characters) and
// the page's objects that text came from: about this many bytes a character, plus a part a page.
constexpr qint64 kTextCacheBytes = qint64(256) << 20;
constexpr int kTextCachePages = 4096;
constexpr qint64 kTextBytesPerChar = 160;
constexpr qint64 kTextBytesPerPage = 8192;

} // namespace

PageTextPtr PdfEngine::pageText(int docId, int page)
{
    return call<PageTextPtr>([this, docId, page] { return doPageText(docId, page); });
}

void PdfEngine::requestText(int docId, int page, int priority, quint64 owner, quint64 ticket)
{
    post(requestJob(priority, owner, ticket, docId, page, [this, docId, page, owner, ticket] {
        if (PageTextPtr text = doPageText(docId, page))
            emit textReady(docId, page, owner, ticket, text);
    }));
}

PageTextPtr PdfEngine::doPageText(int docId, int page)
{
    const LoadedText loaded(docHandle(docId), docId, page, "reading the text");
    if (!loaded.page)
        return {};
    auto result = std::make_shared<PageText>();
    // A page whose text layer cannot be read has no text, which is an answer, not a failure.
    if (!loaded.text)
        return result;
    const int count = std::clamp(FPDFText_CountChars(loaded.text), 0, kMaxChars);
    result->text.reserve(count);
    result->boxes.reserve(count);
    for (int i = 0; i < count; ++i) {
        result->text.append(char32_t(FPDFText_GetUnicode(loaded.text, i)));
        FS_RECTF box{};
        // Spaces and line breaks the library inserted have no place on the page.
        if (FPDFText_IsGenerated(loaded.text, i) == 1 || !FPDFText_GetLooseCharBox(loaded.text, i, &box))
            result->boxes.append(QRectF());
        else
            result->boxes.append(pageRectToTopLeft(loaded.page, box.left, box.top, box.right, box.bottom));
    }
    return result;
}

void PdfEngine::requestFind(int docId, int page, const QString& text, bool matchCase,
                            bool wholeWords, int priority, quint64 owner, quint64 ticket)
{
    post(requestJob(priority, owner, ticket, docId, page, [=, this] {
        // Always answered, so the find bar can count finished pages.
        const QList<FindMatch> matches = guarded(
            [&] { return doFind(docId, page, text, matchCase, wholeWords); }, QList<FindMatch>());
        emit findDone(docId, page, owner, ticket, matches);
    }));
}

std::pair<FPDF_PAGE, FPDF_TEXTPAGE> PdfEngine::OpenDoc::searchText(int page)
{
    // The index points into the list: the engine's list of documents must move its documents when
    // it grows (a list's nodes move with it), never copy them.
    static_assert(std::is_nothrow_move_constructible_v<OpenDoc>);
    auto& cache = textCache;
    // By the index: a scan of the list would make finding in every page of a long document
    // quadratic.
    if (const auto found = textCacheIndex.constFind(page); found != textCacheIndex.constEnd()) {
        cache.splice(cache.end(), cache, *found);   // the most recently searched go last
        return {cache.back().handle, cache.back().text};
    }
    CachedText entry;
    entry.page = page;
    entry.handle = FPDF_LoadPage(doc, page);
    if (!entry.handle) {
        logPageFailure("searching", id, page, "the page could not be loaded");
        return {};
    }
    entry.text = FPDFText_LoadPage(entry.handle);
    if (!entry.text) {
        FPDF_ClosePage(entry.handle);
        return {};
    }
    entry.bytes = kTextBytesPerPage + kTextBytesPerChar * std::max(0, FPDFText_CountChars(entry.text));
    while (!cache.empty()
           && (textCacheBytes + entry.bytes > kTextCacheBytes || int(cache.size()) >= kTextCachePages)) {
        FPDFText_ClosePage(cache.front().text);
        FPDF_ClosePage(cache.front().handle);
        textCacheBytes -= cache.front().bytes;
        textCacheIndex.remove(cache.front().page);
        cache.pop_front();
    }
    textCacheBytes += entry.bytes;
    cache.push_back(entry);
    textCacheIndex.insert(page, std::prev(cache.end()));
    return {entry.handle, entry.text};
}

void PdfEngine::OpenDoc::dropTextCache()
{
    // Newest first: the layer's list of open pages is then closed from its end.
    for (auto it = textCache.rbegin(); it != textCache.rend(); ++it) {
        FPDFText_ClosePage(it->text);
        FPDF_ClosePage(it->handle);
    }
    textCache.clear();
    textCacheIndex.clear();
    textCacheBytes = 0;
}

QList<FindMatch> PdfEngine::doFind(int docId, int page, const QString& text, bool matchCase,
                                   bool wholeWords)
{
    QList<FindMatch> matches;
    if (text.isEmpty())
        return matches;
    OpenDoc* doc = findDoc(docId);
    if (!doc || !doc->doc)
        return matches;
    const auto [handle, textPage] = doc->searchText(page);
    if (!textPage)
        return matches;
    const unsigned long flags = (matchCase ? FPDF_MATCHCASE : 0) | (wholeWords ? FPDF_MATCHWHOLEWORD : 0);
    FPDF_SCHHANDLE search = FPDFText_FindStart(
        textPage, reinterpret_cast<FPDF_WIDESTRING>(text.utf16()), flags, 0);
    if (!search)
        return matches;
    while (matches.size() < kMaxHits && FPDFText_FindNext(search)) {
        FindMatch match;
        match.index = FPDFText_GetSchResultIndex(search);
        match.count = FPDFText_GetSchCount(search);
        const int rects = std::min(FPDFText_CountRects(textPage, match.index, match.count), kMaxRectsPerHit);
        for (int r = 0; r < rects; ++r) {
            double left = 0, top = 0, right = 0, bottom = 0;
            if (FPDFText_GetRect(textPage, r, &left, &top, &right, &bottom))
                match.rects.append(pageRectToTopLeft(handle, left, top, right, bottom));
        }
        matches.append(match);
    }
    FPDFText_FindClose(search);
    return matches;
}
