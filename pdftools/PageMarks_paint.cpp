/*
 * Writes numbers, colours, text and glyph outlines as PDF content operators. Text takes one of two
 * paths: a line that fits WinAnsiEncoding becomes a string shown in a standard font, and one that
 * doesn't is drawn as filled curves. Both paths append to the caller's collector, which also notes
 * which fonts the page's resources must hold and which lines became shapes. Measuring and
 * outlining share a font set to 1000 pixels, so dividing by 1000 scales to the wanted size.
 */
#include "PageMarks_p.h"

#include <QFontMetricsF>

#include <cmath>

namespace PageMarks {
namespace {

// The characters WinAnsiEncoding puts at bytes 128 to 159 (0: undefined there).
constexpr char16_t kWinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Units below 128 are settled by the first test, so the zero entries of the table can't match a
// character. Half of a surrogate pair finds no entry, which sends its line to the outlines.
bool winAnsiByte(char16_t unit, char* byte)
{
    if (unit < 128 || (unit >= 160 && unit <= 255)) {
        *byte = char(unit);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kWinAnsiHigh[i] == unit) {
            *byte = char(128 + i);
            return true;
        }
    }
    return false;
}

} // namespace

QByteArray numberText(double value)
{
    if (!std::isfinite(value) || std::fabs(value) < 0.00005)
        return "0";
    // Fixed notation, because PDF numbers have no exponent form. 0.5 goes from "0.5000" to "0.5",
    // and 100 from "100.0000" over "100." to "100"; the point stops the loop before it reaches the
    // zeros of the whole part.
    QByteArray text = QByteArray::number(value, 'f', 4);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text == "-0" ? QByteArray("0") : text;
}

QByteArray colorOperator(const QColor& color)
{
    // Converted first so that a colour held as HSV or CMYK also gives red, green and blue, each
    // from 0 to 1.
    const QColor rgb = color.toRgb();
    return numberText(rgb.redF()) + ' ' + numberText(rgb.greenF()) + ' ' + numberText(rgb.blueF()) + " rg\n";
}

QString standardFont(const QString& font)
{
    static const QSet<QString> kStandard = {
        QStringLiteral("Times-Roman"),    QStringLiteral("Times-Bold"),        QStringLiteral("Times-Italic"),
        QStringLiteral("Times-BoldItalic"), QStringLiteral("Helvetica"),       QStringLiteral("Helvetica-Bold"),
        QStringLiteral("Helvetica-Oblique"), QStringLiteral("Helvetica-BoldOblique"), QStringLiteral("Courier"),
        QStringLiteral("Courier-Bold"),   QStringLiteral("Courier-Oblique"),   QStringLiteral("Courier-BoldOblique"),
        QStringLiteral("Symbol"),         QStringLiteral("ZapfDingbats"),
    };
    return kStandard.contains(font) ? font : QStringLiteral("Helvetica");
}

QString fontResourceName(const QString& font)
{
    return QStringLiteral("XQF_") + QString(font).remove(QLatin1Char('-'));
}

QFont measuringFont(const QString& font)
{
    QFont f(font.startsWith(QLatin1String("Times"))     ? QStringLiteral("Times New Roman")
            : font.startsWith(QLatin1String("Courier")) ? QStringLiteral("Courier New")
                                                         : QStringLiteral("Arial"));
    f.setWeight(font.contains(QLatin1String("Bold")) ? QFont::Bold : QFont::Normal);
    f.setPixelSize(1000);
    // Without merging, the width comes from this one font; paintText lifts the restriction when it
    // needs outlines.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

double lineWidth(const QString& line, const QString& font, double size)
{
    return size * QFontMetricsF(measuringFont(font)).horizontalAdvance(line) / 1000;
}

QByteArray pathOperators(const QList<QPainterPath::Element>& elements, double x, double y, double scale)
{
    QByteArray out;
    const auto point = [&](const QPainterPath::Element& e) {
        return numberText(x + e.x * scale) + ' ' + numberText(y + e.y * scale);
    };
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QPainterPath::Element& e = elements[i];
        if (e.type == QPainterPath::MoveToElement) {
            out += point(e) + " m\n";
        } else if (e.type == QPainterPath::LineToElement) {
            out += point(e) + " l\n";
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < elements.size()) {
            out += point(e) + ' ' + point(elements[i + 1]) + ' ' + point(elements[i + 2]) + " c\n";
            // The two data elements after a curve's start were written with it, so they are
            // skipped here.
            i += 2;
        }
    }
    return out + "f\n";
}

void paintText(TextCollector& collector, const QString& line, const QString& font, double size, double x, double y)
{
    if (line.isEmpty())
        return;
    QByteArray encoded;
    encoded.reserve(line.size());
    bool encodes = true;
    for (const QChar c : line) {
        char byte = 0;
        if (!winAnsiByte(c.unicode(), &byte)) {
            encodes = false;
            break;
        }
        // These three characters delimit or escape a PDF string, so each needs a backslash in
        // front.
        if (byte == '(' || byte == ')' || byte == '\\')
            encoded += '\\';
        encoded += byte;
    }
    if (encodes) {
        collector.fonts.insert(font);
        // Mark space has y growing downward, so the -1 in the text matrix turns the glyphs upright
        // again.
        collector.operators += "BT /" + fontResourceName(font).toLatin1() + ' ' + numberText(size) + " Tf 1 0 0 -1 "
                               + numberText(x) + ' ' + numberText(y) + " Tm (" + encoded + ") Tj ET\n";
        return;
    }
    QFont outlineFont = measuringFont(font);
    outlineFont.setStyleStrategy(QFont::PreferDefault);
    QPainterPath path;
    path.addText(0, 0, outlineFont, line);
    QList<QPainterPath::Element> elements;
    elements.reserve(path.elementCount());
    for (int i = 0; i < path.elementCount(); ++i)
        elements.append(path.elementAt(i));
    // The font isn't added to collector.fonts on this path, since outlines need no font resource.
    collector.operators += pathOperators(elements, x, y, size / 1000);
    collector.shapes.append(line);
}

} // namespace PageMarks
