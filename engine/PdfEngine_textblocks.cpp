#include "PdfEngine.h"
#include "PdfEngine_p.h"
#include "TextLayout_p.h"

// The text of a page as runs and as paragraphs (TextLayout_p.h has how they are read and built).

namespace {

// Loads the page of `doc` with its text page and hands both to `use`; an empty list when the
// document has no loaded document or the page does not load. Without a text page the runs are
// still read, with empty texts.
template <typename Item, typename Use>
QList<Item> onTextPage(PdfEngine::OpenDoc* doc, int docId, int page, const char* what, const Use& use)
{
    if (!doc || !doc->doc)
        return {};
    const LoadedText loaded(doc->doc, docId, page, what);
    if (!loaded.page)
        return {};
    return use(loaded.page, loaded.text);
}

} // namespace

QList<TextRun> PdfEngine::textRuns(int docId, int page)
{
    return callUnlessStopped<QList<TextRun>>([this, docId, page] {
        return onTextPage<TextRun>(findDoc(docId), docId, page, "reading the text runs", [](FPDF_PAGE p, FPDF_TEXTPAGE text) {
            QList<TextRun> list;
            for (const PlacedRun& run : TextLayout::collectPlacedRuns(p, text))
                list.append(TextLayout::toTextRun(run));
            return list;
        });
    });
}

QList<TextBlock> PdfEngine::textBlocks(int docId, int page)
{
    return callUnlessStopped<QList<TextBlock>>([this, docId, page] {
        return onTextPage<TextBlock>(findDoc(docId), docId, page, "reading the text blocks", [page](FPDF_PAGE p, FPDF_TEXTPAGE text) {
            QList<TextBlock> list;
            const QList<PlacedRun> runs = TextLayout::collectPlacedRuns(p, text);
            const auto [cx, cy] = TextLayout::pageCentre(p);
            for (const TextParagraph& paragraph : TextLayout::buildParagraphs(runs, cx, cy)) {
                if (!paragraph.text.isEmpty())
                    list.append(TextLayout::toTextBlock(runs, paragraph, page));
            }
            return list;
        });
    });
}
