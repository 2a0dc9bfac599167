/*
 * Turns the settings of a redaction annotation into PDF content operators, returned as a string;
 * neither page nor annotation is changed. The annotation's entries are read once, then each
 * rectangle gets its own fill, clip and text from them. The text is measured with built-in
 * Helvetica metrics, not with the font behind `fontName`, so fitting and alignment hold only if
 * the caller's resource is that same font. Measuring and escaping both go by UTF-16 code unit,
 * which keeps the width in step with the bytes shown.
 */
#include "Redactor_p.h"

#include <QRegularExpression>

#include <algorithm>

// The look of an applied redaction mark: its fill box and its overlay text, drawn where the mark
// was.

namespace Redactor {
namespace {

// The most copies of a repeated overlay text in one rectangle.
constexpr int kMostRepeats = 20000;

// The overlay's font, as the page gets it: Helvetica in WinAnsi.
const FontMetrics& helvetica()
{
    static const FontMetrics metrics = readFontMetrics(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    return metrics;
}

// The width of `text` in units of the font size; a character outside 32 to 126 counts 556.
double textUnits(const QString& text)
{
    // Codes below 32 or above 255 are drawn as "?", itself 556 wide in Helvetica; for 127 to 255
    // the figure is an estimate.
    double units = 0;
    for (QChar c : text) {
        const unsigned code = c.unicode();
        units += (code >= 32 && code <= 126 ? glyphWidth(helvetica(), code) : 556) / 1000;
    }
    return units;
}

// The defaults stand for whatever the appearance string leaves out: white text suits the black
// fill used without /IC.
struct TextStyle {
    QColor color = Qt::white;
    double size = 0;            // 0: automatic
};

TextStyle readDefaultAppearance(const QString& da)
{
    static const QRegularExpression rgb(QStringLiteral(R"(([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+rg)"));
    // The space or end required after "g" keeps the operator "gs" from being taken for a grey
    // level.
    static const QRegularExpression grey(QStringLiteral(R"(([\d.]+)\s+g(\s|$))"));
    static const QRegularExpression size(QStringLiteral(R"(([\d.]+)\s+Tf)"));
    auto fraction = [](const QString& text) { return float(std::clamp(text.toDouble(), 0.0, 1.0)); };
    TextStyle style;
    QRegularExpressionMatch m = rgb.match(da);
    if (m.hasMatch()) {
        style.color = QColor::fromRgbF(fraction(m.captured(1)), fraction(m.captured(2)), fraction(m.captured(3)));
    } else if ((m = grey.match(da)).hasMatch()) {
        const float g = fraction(m.captured(1));
        style.color = QColor::fromRgbF(g, g, g);
    }
    m = size.match(da);
    if (m.hasMatch())
        style.size = m.captured(1).toDouble();
    return style;
}

std::string textLine(double left, double baseline, const std::string& literal)
{
    // Tm sets the position absolutely, so a line does not depend on how far the previous Tj moved
    // the pen.
    return "1 0 0 1 " + pdfNumber(left) + ' ' + pdfNumber(baseline) + " Tm " + literal + " Tj\n";
}

} // namespace

std::string pdfLiteral(QStringView text)
{
    std::string out = "(";
    for (QChar c : text) {
        const unsigned code = c.unicode();
        const char byte = code >= 32 && code <= 255 ? char(code) : '?';
        // An unescaped parenthesis could end the string early or leave it open: a(b is written as
        // (a\(b).
        if (byte == '(' || byte == ')' || byte == '\\')
            out += '\\';
        out += byte;
    }
    out += ')';
    return out;
}

std::string drawRedactionOverlay(const QPDFObjectHandle& annotationRef, const QList<QRectF>& rects,
                                 const QList<QPolygonF>& quads, const std::string& fontName, const std::string& tag)
{
    QPDFObjectHandle annotation = annotationRef;   // qpdf's accessors are not const
    const QColor fill = colorValue(annotation.getKey("/IC"), Qt::black);
    const QString text = textValue(annotation.getKey("/OverlayText"));
    QPDFObjectHandle repeatItem = annotation.getKey("/Repeat");
    const bool repeat = repeatItem.isBool() && repeatItem.getBoolValue();
    QPDFObjectHandle alignItem = annotation.getKey("/Q");
    // Clamped first, since converting a double beyond the range of int is undefined. Without a
    // numeric /Q the text is centred.
    const int align = alignItem.isNumber() ? int(std::clamp(alignItem.getNumericValue(), -1e9, 1e9)) : 1;
    const TextStyle style = readDefaultAppearance(textValue(annotation.getKey("/DA")));
    const double units = textUnits(text);
    const std::string literal = pdfLiteral(text);
    // The slash is written with the Tf operator below, so a leading one is dropped here.
    const std::string font = fontName.empty() || fontName[0] != '/' ? fontName : fontName.substr(1);

    std::string out;
    for (qsizetype i = 0; i < rects.size(); ++i) {
        const QRectF& rect = rects[i];
        const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
        // Written as a negation so that NaN sizes are skipped too. `i` still advances, which keeps
        // `quads` aligned with `rects`.
        if (!(w > 0 && h > 0))
            continue;
        std::string box = pdfNumber(x) + ' ' + pdfNumber(y) + ' ' + pdfNumber(w) + ' ' + pdfNumber(h) + " re";
        // `box` holds only the path, without a painting operator, because it serves twice: for the
        // fill and for the text's clip.
        if (i < quads.size() && quads[i].size() == 4) {
            const QPolygonF& quad = quads[i];
            box = pdfNumber(quad[0].x()) + ' ' + pdfNumber(quad[0].y()) + " m";
            for (int k = 1; k < 4; ++k)
                box += ' ' + pdfNumber(quad[k].x()) + ' ' + pdfNumber(quad[k].y()) + " l";
            box += " h";
        }
        if (fill.isValid())
            out += fillColorOperator(fill) + ' ' + box + " f\n";
        if (text.isEmpty())
            continue;
        double size = style.size;
        // Automatic size: the text fits the width less 1 on each side, but takes at most three
        // quarters of the height. With 2.5 units in a 102 by 20 box, the width allows 40 and the
        // height 15, so 15 is used.
        if (!(size > 0))
            size = std::min(units > 0 ? (w - 2) / units : h, 0.75 * h);
        size = std::max(std::min(size, 72.0), 1.0);
        // The clip must be set before BT, as paths are not allowed inside a text object; q
        // confines clip and text colour to this rectangle.
        out += '/' + tag + " BMC q " + box + " W n BT /" + font + ' ' + pdfNumber(size) + " Tf " +
               fillColorOperator(style.color) + '\n';
        const double width = units * size;
        if (repeat && width > 0) {
            // A huge box, or one so far out that a step no longer moves the number, must not
            // write text without end.
            int copies = 0;
            // Copies may start inside the box and run past its edge, where the clip cuts them. At
            // size 15 and width 37.5 in that 102 by 20 box, copies start 1, 44.5 and 88 from the
            // left, on a single row.
            for (double baseline = y + 0.2 * size; baseline < y + h && copies < kMostRepeats; baseline += 1.15 * size) {
                for (double left = x + 1; left < x + w && copies < kMostRepeats; left += width + 0.4 * size) {
                    out += textLine(left, baseline, literal);
                    ++copies;
                }
            }
        } else {
            // 0 is left, 2 right, any other value centred.
            const double left = align == 0 ? x + 1 : align == 2 ? x + w - width - 1 : x + (w - width) / 2;
            // 0.72 of the size approximates the height of capitals, centring them vertically: at
            // size 15 in a height of 20 the baseline lies 4.6 above the bottom.
            out += textLine(left, y + (h - 0.72 * size) / 2, literal);
        }
        out += "ET Q EMC\n";
    }
    return out;
}

} // namespace Redactor
