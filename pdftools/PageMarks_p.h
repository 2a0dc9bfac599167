#pragma once

// The storage of page marks in a page's /Contents, shared by the stamping and the reading back.
// Private to pdftools/ (and its tests): it includes qpdf.

#include "PageMarks.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace PageMarks {

// Keys of a mark stream's dictionary.
inline constexpr char kMarkKey[] = "/QuillmarPageMark";       // the kind's mark name; "/Wrap" on wrappers
inline constexpr char kLayerKey[] = "/QuillmarMarkLayer";     // "/Behind" or "/Front"
inline constexpr char kSettingsKey[] = "/QuillmarMarkSettings"; // Options::toJson as compact JSON text
inline constexpr char kWrapName[] = "/Wrap";

// The pictures that marks draw, by their /XObject names.
inline constexpr char kPictureName[] = "/XQImg";              // a watermark's picture
inline constexpr char kBackgroundPictureName[] = "/XQImgBg";  // a background's picture

// "/Header", "/Watermark", "/Background" or "/Bates".
std::string markName(Kind kind);

// A new indirect mark stream holding `data`, tagged with the kind, the layer and the settings text.
QPDFObjectHandle newMarkStream(QPDF& pdf, Kind kind, bool behind, const QString& settings, const std::string& data);

// Files `mark` (a null handle: nothing) into `page` in its layer and takes every other mark named
// `name` off the page. A page that keeps marks gets [q-wrapper, behind marks, own content,
// Q-wrapper, front marks], the wrappers sized to the own content's unbalanced q/Q; a page without
// marks keeps its own content alone. A mark picture that no remaining stream of the page names
// leaves the page's /XObject.
void rebuildContents(QPDF& pdf, QPDFObjectHandle page, const std::string& name, QPDFObjectHandle mark, bool behind);

} // namespace PageMarks

#include <QFont>
#include <QPainterPath>
#include <QSet>

namespace PageMarks {

// --- Painting primitives (all drawing is in mark space: points of the displayed page, origin at
// its top left, y growing downward) ---

// A number as page-mark content writes it: four decimals at most, trailing zeros and point
// dropped; magnitudes below 0.00005 (and values that are not finite) give "0".
QByteArray numberText(double value);
// "r g b rg\n" of the colour's components; alpha is ignored.
QByteArray colorOperator(const QColor& color);
// `font` when it names one of the 14 standard PDF fonts, else "Helvetica".
QString standardFont(const QString& font);
// "XQF_" and the standard font name without hyphens.
QString fontResourceName(const QString& font);
// The installed font that stands for a standard font when text is measured and outlined.
QFont measuringFont(const QString& font);
// The width of `line` in points at `size`.
double lineWidth(const QString& line, const QString& font, double size);

// What the painter wrote for one page.
struct TextCollector {
    QByteArray operators;
    QSet<QString> fonts;   // standard font names the operators use
    QStringList shapes;    // lines drawn as outlines, in drawing order
};

// One line with its baseline starting at (x, y): as text in the standard font when WinAnsiEncoding
// holds every letter, otherwise as filled outlines of the measuring font (other installed fonts
// filling in the letters it lacks).
void paintText(TextCollector& collector, const QString& line, const QString& font, double size, double x, double y);
// The path elements, scaled by `scale` and moved to (x, y), as m/l/c operators; a curve without
// its two data elements is left out. Ends with "f\n".
QByteArray pathOperators(const QList<QPainterPath::Element>& elements, double x, double y, double scale);

} // namespace PageMarks
