/*
 * Turns each text object of a page into a run with its text, font, colour and geometry, then
 * converts runs and laid-out paragraphs into the types handed out. Positions are kept in the run's
 * own frame, along and across its baseline, which the line and paragraph grouping compares; only
 * the bounds are in displayed page points. Runs keep PDFium object handles that belong to the
 * page, so the page must stay open while they are converted. A paragraph refers to runs by list
 * position, so it must be converted with the very list it was built from.
 */
#include "PdfEngine_p.h"
#include "TextLayout_p.h"

#include <algorithm>
#include <cmath>

// Reading the text objects of a page as runs: what each object shows, in which font, how large,
// where, and how far its text advances along its own baseline.

namespace {

// Fonts and texts longer than this are damaged; they read as empty.
constexpr unsigned long kMostTextBytes = 1u << 24;
constexpr size_t kMostFontNameBytes = 1u << 16;

// A box of the page's PDF space in top-left points of the displayed page, through the library's
// device mapping at 16 device pixels a point, display rotation 0 (the page's own rotation applies).
QRectF displayedRect(FPDF_PAGE page, double left, double bottom, double right, double top)
{
    // A side becomes sixteenths of a point, so 612 points give 9792. Zero, negative, NaN or huge
    // sides give 0, which keeps the cast to int defined.
    const auto grid = [](float side) {
        const double v = std::trunc(double(side) * 16);
        return v > 0 && v < 1e9 ? int(v) : 0;
    };
    const int w = grid(FPDF_GetPageWidthF(page));
    const int h = grid(FPDF_GetPageHeightF(page));
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    FPDF_PageToDevice(page, 0, 0, w, h, 0, left, top, &x1, &y1);
    FPDF_PageToDevice(page, 0, 0, w, h, 0, right, bottom, &x2, &y2);
    // Device y grows downwards, and a page's own rotation can swap the corners, so the rectangle
    // is normalized to a non-negative width and height.
    return QRectF(x1 / 16.0, y1 / 16.0, (x2 - x1) / 16.0, (y2 - y1) / 16.0).normalized();
}

} // namespace

namespace TextLayout {

// The sum is in the font's unscaled units; the caller multiplies it by the matrix's horizontal
// scale. At size 12 a space without a width adds 4 and any other unmeasurable character adds 6.
double advanceOf(FPDF_FONT font, const QString& text, double fontSize)
{
    if (!font)
        return 0;
    double advance = 0;
    for (const QChar c : text) {
        float w = 0;
        const bool measured = FPDFFont_GetGlyphWidth(font, c.unicode(), float(fontSize), &w);
        if (c == QLatin1Char(' ') && (!measured || w <= 0))
            advance += fontSize / 3;   // the word gap written where the font has no space
        else if (measured)
            advance += w;
        else
            advance += fontSize * 0.5;
    }
    return advance;
}

QString textObjectText(FPDF_PAGEOBJECT object, FPDF_TEXTPAGE textPage)
{
    return LibText::utf16(
        [&](void* buffer, unsigned long length) {
            return FPDFTextObj_GetText(object, textPage, static_cast<FPDF_WCHAR*>(buffer), length);
        },
        3, kMostTextBytes);
}

QString fontBaseName(FPDF_FONT font)
{
    // The first call only asks for the length, which counts the terminating zero, so a length
    // below 2 means no name.
    const size_t n = FPDFFont_GetBaseFontName(font, nullptr, 0);
    if (n < 2 || n > kMostFontNameBytes)
        return {};
    QByteArray bytes(qsizetype(n), '\0');
    FPDFFont_GetBaseFontName(font, bytes.data(), n);
    return QString::fromUtf8(bytes.constData(), qsizetype(qstrnlen(bytes.constData(), uint(n))));
}

// The crop box wins over the media box, and half the page size is the last resort. The boxes need
// not start at the origin: one from 100 to 500 has its centre at 300.
std::pair<double, double> pageCentre(FPDF_PAGE page)
{
    float left = 0, bottom = 0, right = 0, top = 0;
    if (FPDFPage_GetCropBox(page, &left, &bottom, &right, &top) ||
        FPDFPage_GetMediaBox(page, &left, &bottom, &right, &top))
        return {double((left + right) * 0.5f), double((bottom + top) * 0.5f)};
    return {double(FPDF_GetPageWidthF(page) * 0.5f), double(FPDF_GetPageHeightF(page) * 0.5f)};
}

QList<PlacedRun> collectPlacedRuns(FPDF_PAGE page, FPDF_TEXTPAGE textPage)
{
    QList<PlacedRun> runs;
    const int count = FPDFPage_CountObjects(page);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(page, i);
        if (!object || FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT)
            continue;
        PlacedRun r;
        r.object = object;
        // This is the object's place on the page, not in the list, since skipped objects leave
        // gaps.
        r.index = i;
        r.text = textObjectText(object, textPage);
        if (FPDF_FONT font = FPDFTextObj_GetFont(object))
            r.fontName = fontBaseName(font);
        float size = 0;
        r.fontSize = FPDFTextObj_GetFontSize(object, &size) ? double(size) : 0;

        // An unreadable matrix stays all zero, so the scale test below drops the object before
        // anything is divided by its scale.
        FS_MATRIX m{};
        if (!FPDFPageObj_GetMatrix(object, &m))
            m = FS_MATRIX{};
        const double a = m.a, b = m.b, c = m.c, d = m.d, e = m.e, f = m.f;
        const double sx = std::hypot(a, b);
        const double sy = std::hypot(c, d);
        // Also false for a scale that is not a number.
        if (!(sx > 0) || !(sy > 0))
            continue;
        const float values[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
        std::copy(values, values + 6, r.matrix);
        // The size as it appears on the page: font size 1 under a vertical scale of 12 gives 12,
        // however the text is turned.
        r.size = sy * r.fontSize;
        r.dirX = a / sx;
        r.dirY = b / sx;
        r.normX = -r.dirY;
        r.normY = r.dirX;

        float left = 0, bottom = 0, right = 0, top = 0;
        if (!FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top))
            left = bottom = right = top = 0;
        // The origin is projected on the baseline direction and its normal. Upright text at (100,
        // 200) gets start 100 and baseline 200; turned a quarter anticlockwise, it gets start 200
        // and baseline -100.
        r.start = e * r.dirX + f * r.dirY;
        r.baseline = e * r.normX + f * r.normY;
        r.end = r.start + advanceOf(FPDFTextObj_GetFont(object), r.text, r.fontSize) * sx;
        float hscale = 1;
        if (FPDFTextObj_GetHorizontalScale(object, &hscale) && hscale > 0)
            r.hscale = hscale;

        if (r.text.trimmed().isEmpty()) {
            r.low = r.high = r.start;
        } else {
            // The box is upright on the page while the baseline may slant, so any corner can be
            // the outermost along it.
            const double xs[4] = {left, right, left, right};
            const double ys[4] = {bottom, bottom, top, top};
            r.low = r.high = xs[0] * r.dirX + ys[0] * r.dirY;
            for (int k = 1; k < 4; ++k) {
                const double p = xs[k] * r.dirX + ys[k] * r.dirY;
                r.low = std::min(r.low, p);
                r.high = std::max(r.high, p);
            }
        }
        r.renderMode = FPDFTextObj_GetTextRenderMode(object);
        unsigned int red = 0, green = 0, blue = 0, alpha = 255;
        if (FPDFPageObj_GetFillColor(object, &red, &green, &blue, &alpha) && red < 256 && green < 256 &&
            blue < 256 && alpha < 256)
            r.fill = QColor::fromRgba64(quint16(red * 257), quint16(green * 257), quint16(blue * 257),
                                        quint16(alpha * 257));
        r.bounds = displayedRect(page, left, bottom, right, top);
        runs.append(r);
    }
    return runs;
}

TextRun toTextRun(const PlacedRun& r)
{
    TextRun run;
    run.index = r.index;
    run.text = r.text;
    run.fontName = r.fontName;
    FPDF_FONT font = r.object ? FPDFTextObj_GetFont(r.object) : nullptr;
    run.embedded = font && FPDFFont_GetIsEmbedded(font) == 1;
    // A subset name has a six-character tag before the plus sign, as in ABCDEF+Name; size 8
    // ensures something follows it.
    run.subset = r.fontName.size() >= 8 && r.fontName.at(6) == QLatin1Char('+');
    run.fontSize = r.size;
    run.matrix = QTransform(r.matrix[0], r.matrix[1], r.matrix[2], r.matrix[3], r.matrix[4], r.matrix[5]);
    run.bounds = r.bounds;
    run.renderMode = r.renderMode;
    run.fill = r.fill;
    return run;
}

TextBlock toTextBlock(const QList<PlacedRun>& runs, const TextParagraph& paragraph, int page)
{
    TextBlock block;
    if (paragraph.text.isEmpty())
        return block;
    block.page = page;
    for (const int k : paragraph.runs) {
        const PlacedRun& r = runs.at(k);
        block.runs.append(r.index);
        if (r.text.trimmed().isEmpty())
            continue;
        const bool empty = block.rect.width() == 0 && block.rect.height() == 0;
        block.rect = empty ? r.bounds : (block.rect | r.bounds);
    }
    // Paragraph runs arrive line by line; sorting puts them in page object order.
    std::sort(block.runs.begin(), block.runs.end());
    block.text = paragraph.text;
    if (paragraph.first >= 0) {
        const PlacedRun& p = runs.at(paragraph.first);
        block.fontName = p.fontName;
        block.fontSize = p.size;
        block.color = p.fill;
        block.renderMode = p.renderMode;
    }
    block.rtl = paragraph.rtl;
    block.align = paragraph.align;
    block.lineCount = int(paragraph.lines.size());
    // Averages the gaps between lines: baselines 700, 686 and 672 give 28 / 2 = 14. A single line
    // has no gap, so the default stays.
    if (paragraph.lines.size() >= 2)
        block.lineSpacing = (paragraph.lines.first().baseline - paragraph.lines.last().baseline) /
                            double(paragraph.lines.size() - 1);
    return block;
}

} // namespace TextLayout
