// Page text statistics for text recognition, and the invisible layer of recognised words.
#include "PdfEngine.h"
#include "PdfEngine_fonts_p.h"
#include "PdfEngine_p.h"
#include "TextLayout_p.h"

#include <algorithm>
#include <cmath>

// Measures how much visible text, invisible text and imagery a page holds, and writes recognised
// words onto a page as invisible text. Both methods do their work inside call() and tell the two
// kinds of text apart by the render mode TextLayout::kInvisible. That mode is the link between
// them: words added by the second method are counted as invisible by the first, and replaced by a
// later run with replace set. Word boxes are measured from the top left with y growing downwards,
// so they are mapped to page space before anything is written.
PdfEngine::PageTextInfo PdfEngine::pageTextInfo(int docId, int page)
{
    return call([=, this] {
        PageTextInfo info;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return info;
        LoadedText loaded(doc->doc, docId, page, "reading the text statistics");
        if (!loaded.page)
            return info;
        double largest = 0;
        const int count = FPDFPage_CountObjects(loaded.page);
        for (int i = 0; i < count; ++i) {
            FPDF_PAGEOBJECT object = FPDFPage_GetObject(loaded.page, i);
            const int type = FPDFPageObj_GetType(object);
            if (type == FPDF_PAGEOBJ_TEXT) {
                // Trimmed first, so a text object holding only spaces adds nothing to either
                // count.
                const int chars = int(TextLayout::textObjectText(object, loaded.text).trimmed().size());
                if (FPDFTextObj_GetTextRenderMode(object) == TextLayout::kInvisible)
                    info.invisibleChars += chars;
                else
                    info.textChars += chars;
                continue;
            }
            if (type != FPDF_PAGEOBJ_IMAGE)
                continue;
            // Counted before the measurements below, so a picture whose bounds, pixel size or
            // matrix can't be read still counts.
            ++info.pictures;
            float left = 0, bottom = 0, right = 0, top = 0;
            unsigned int width = 0, height = 0;
            FS_MATRIX m{};
            if (!FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)
                || !FPDFImageObj_GetImagePixelSize(object, &width, &height) || !FPDFPageObj_GetMatrix(object, &m))
                continue;
            const double area = (double(right) - left) * (double(top) - bottom);
            // Only the largest picture so far sets the resolution and bit depth. Written as a
            // negation, the test also turns away an area that is not a number.
            if (!(area > largest))
                continue;
            largest = area;
            // The matrix maps a unit square onto the page, so the lengths of its two columns are
            // the drawn sides in points, even when the picture is rotated. A picture of 2550 by
            // 3300 pixels drawn at 612 by 792 points is 8.5 by 11 inches, giving 300 dpi; with
            // unequal axes the lower value counts.
            const double wIn = std::hypot(double(m.a), double(m.b)) / 72;
            const double hIn = std::hypot(double(m.c), double(m.d)) / 72;
            info.pictureDpi = wIn > 0 && hIn > 0 ? std::min(width / wIn, height / hIn) : 0;
            FPDF_IMAGEOBJ_METADATA metadata{};
            info.pictureBits = FPDFImageObj_GetImageMetadata(object, loaded.page, &metadata)
                                   ? int(metadata.bits_per_pixel) : 0;
        }
        return info;
    });
}

PdfEngine::EditResult PdfEngine::addOcrText(int docId, int page, const QList<QList<OcrWordBox>>& lines,
                                            bool replace, QString* err)
{
    return call([=, this] {
        EditResult result;
        OpenDoc* doc = findDoc(docId);
        if (!doc || !doc->doc)
            return result;
        FPDF_PAGE loaded = FPDF_LoadPage(doc->doc, page);
        if (!loaded)
            return finish(doc, result);

        if (replace) {
            // Gathered first and removed afterwards, because removing an object shifts the indexes
            // the loop above counts on. Invisible text goes whoever put it there.
            QList<FPDF_PAGEOBJECT> layer;
            const int count = FPDFPage_CountObjects(loaded);
            for (int i = 0; i < count; ++i) {
                FPDF_PAGEOBJECT object = FPDFPage_GetObject(loaded, i);
                if (FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_TEXT
                    && FPDFTextObj_GetTextRenderMode(object) == TextLayout::kInvisible)
                    layer.append(object);
            }
            for (FPDF_PAGEOBJECT object : std::as_const(layer)) {
                FPDFPage_RemoveObject(loaded, object);
                // Once removed, the object belongs to the caller and must be destroyed here.
                FPDFPageObj_Destroy(object);
            }
        }

        QString all;
        for (const QList<OcrWordBox>& line : lines) {
            for (const OcrWordBox& word : line)
                all += word.text;
        }
        const QString letters = EngineFonts::letters(all);

        // Arial first, then Arial Unicode MS (or the stand-ins the system offers for them).
        TextEditReport unused;
        EngineFonts::FontChoice choice;
        choice.document = doc->doc;
        choice.page = loaded;
        choice.pageIndex = page;
        choice.letters = letters;
        choice.report = &unused;
        choice.doc = doc;
        QString fontName;
        EngineFonts::useFallbackFont(choice, &fontName);
        // Both exits below go through this, whether the words were written or not.
        auto closeAll = [&] {
            FPDF_ClosePage(loaded);
            if (choice.extraPage)
                FPDF_ClosePage(choice.extraPage);
            if (choice.fontToClose)
                FPDFFont_Close(choice.fontToClose);
        };
        if (!choice.font && !letters.isEmpty()) {
            closeAll();
            result.error = QStringLiteral("No Linux font that may be embedded has every letter Linux recognized (%1).")
                               .arg(letters.size() > 20 ? letters.left(20) : letters);
            return finish(doc, result);
        }

        bool inverted = false;
        const QTransform toPage = EngineObjects::pageToTopLeftTransform(loaded).inverted(&inverted);
        // Subtracting the mapped origin drops the translation and leaves the page-space steps for
        // one unit right and one unit up. They carry the page's rotation into each word's matrix.
        const QPointF o = toPage.map(QPointF(0, 0));
        const QPointF right = toPage.map(QPointF(1, 0)) - o;
        const QPointF up = toPage.map(QPointF(0, -1)) - o;

        int written = 0;
        // The flag is true when the inverse exists; without one no word can be placed.
        bool failed = !inverted;
        for (const QList<OcrWordBox>& line : lines) {
            if (failed)
                break;
            double tallest = 0, lowest = 0;
            for (const OcrWordBox& word : line) {
                tallest = std::max(tallest, word.box.height());
                lowest = std::max(lowest, word.box.bottom());
            }
            if (tallest <= 0.5)
                continue;
            // All words of a line share one size and baseline, so uneven boxes don't make the text
            // jump. With a tallest box of 9.2 and a lowest edge at 110, the size is 10 and the
            // baseline 108.
            const double size = tallest / 0.92;
            const double baseline = lowest - 0.2 * size;
            for (const OcrWordBox& word : line) {
                if (word.text.trimmed().isEmpty() || !(word.box.width() > 0))
                    continue;
                FPDF_PAGEOBJECT object = FPDFPageObj_CreateTextObj(doc->doc, choice.font, float(size));
                if (!object) {
                    failed = true;
                    break;
                }
                const double advance = TextLayout::advanceOf(choice.font, word.text, size);
                // Stretches the word along its direction to fill its box: a box 60 wide over an
                // advance of 50 gives 1.2. The height stays as the font size sets it.
                const double h = advance > 0 ? word.box.width() / advance : 1;
                const QPointF origin = toPage.map(QPointF(word.box.x(), baseline));
                const FS_MATRIX m{float(right.x() * h), float(right.y() * h), float(up.x()), float(up.y()),
                                  float(origin.x()), float(origin.y())};
                const std::u16string units = word.text.toStdU16String();
                if (!FPDFText_SetText(object, reinterpret_cast<FPDF_WIDESTRING>(units.c_str()))
                    || !FPDFPageObj_SetMatrix(object, &m)
                    || !FPDFTextObj_SetTextRenderMode(object, TextLayout::kInvisible)) {
                    // Not yet owned by the page, so it is freed here; only this word is lost,
                    // whereas a failed creation above ends the whole run.
                    FPDFPageObj_Destroy(object);
                    continue;
                }
                FPDFPage_InsertObject(loaded, object);
                ++written;
            }
        }
        // Needed even when no word was written, since the removals above also reach the page's
        // content only through this call.
        if (!failed && !FPDFPage_GenerateContent(loaded))
            failed = true;
        closeAll();
        if (failed) {
            result.error = QStringLiteral("The recognized text couldn't be added to page %1.").arg(page + 1);
            return finish(doc, result);
        }
        // On success this carries the name of the font used, not an error.
        if (err)
            *err = fontName;
        result.ok = true;
        result.pages = {page};
        result.number = written;
        return finish(doc, result);
    });
}
