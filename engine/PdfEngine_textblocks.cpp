#include "PdfEngine.h"
#include "PdfEngine_p.h"
#include "TextLayout_p.h"

// The text of a page as runs and as paragraphs (TextLayout_p.h has how they are read and built).

QList<TextRun> PdfEngine::textRuns(int docId, int page)
{
    return call([this, docId, page] {
        QList<TextRun> list;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return list;
        // Without a text page the runs are still read, with empty texts.
        const LoadedText loaded(doc->doc, docId, page, "reading the text runs");
        if (!loaded.page)
            return list;
        for (const PlacedRun& run : TextLayout::collectPlacedRuns(loaded.page, loaded.text))
            list.append(TextLayout::toTextRun(run));
        return list;
    });
}

QList<TextBlock> PdfEngine::textBlocks(int docId, int page)
{
    return call([this, docId, page] {
        QList<TextBlock> list;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return list;
        const LoadedText loaded(doc->doc, docId, page, "reading the text blocks");
        if (!loaded.page)
            return list;
        const QList<PlacedRun> runs = TextLayout::collectPlacedRuns(loaded.page, loaded.text);
        const auto [cx, cy] = TextLayout::pageCentre(loaded.page);
        for (const TextParagraph& paragraph : TextLayout::buildParagraphs(runs, cx, cy)) {
            if (!paragraph.text.isEmpty())
                list.append(TextLayout::toTextBlock(runs, paragraph, page));
        }
        return list;
    });
}
