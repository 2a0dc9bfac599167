/*
 * Loads the bytes as a PDF, then drives the first pages through run collection, paragraph building
 * and block making, with touch feeding each text to the shaping functions. The results are
 * dropped: the calls themselves are the exercise, so a crash or a hang is what shows a failure.
 */
#include "TextRunsExercise.h"

#include "TextLayout_p.h"
#include "TextShaping.h"

namespace {

// A hostile file may have any number of pages; a few show every path.
constexpr int kPages = 3;

void touch(const QString& text)
{
    const QString shaped = TextShaping::shapeArabic(text);
    TextShaping::unshapeArabic(shaped);
    TextShaping::toVisual(text, TextShaping::isRtl(text));
    TextShaping::hasArabic(text);
}

} // namespace

void exerciseTextRuns(const uint8_t* data, size_t size)
{
    FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(data, size, nullptr);
    if (!doc)
        return;
    const int pages = FPDF_GetPageCount(doc);
    for (int i = 0; i < pages && i < kPages; ++i) {
        FPDF_PAGE page = FPDF_LoadPage(doc, i);
        if (!page)
            continue;
        FPDF_TEXTPAGE textPage = FPDFText_LoadPage(page);
        const QList<PlacedRun> runs = TextLayout::collectPlacedRuns(page, textPage);
        for (const PlacedRun& r : runs) {
            TextLayout::toTextRun(r);
            touch(r.text);
        }
        const auto [cx, cy] = TextLayout::pageCentre(page);
        for (const TextParagraph& p : TextLayout::buildParagraphs(runs, cx, cy)) {
            TextLayout::toTextBlock(runs, p, i);
            touch(p.text);
        }
        // The pass without a text page still needs the open page, so it runs before the page is
        // closed.
        TextLayout::buildParagraphs(TextLayout::collectPlacedRuns(page, nullptr), cx, cy);
        if (textPage)
            FPDFText_ClosePage(textPage);
        FPDF_ClosePage(page);
    }
    FPDF_CloseDocument(doc);
}
