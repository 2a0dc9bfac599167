#pragma once

// The engine's reading of a page's text objects as runs, lines and paragraphs. Worker thread
// only: a PlacedRun holds a library object handle, valid while its page stays loaded.
// collectPlacedRuns, textObjectText, fontBaseName and pageCentre read the library; buildLines and
// buildParagraphs work on the runs they are given (buildParagraphs measures a word with the font of
// a run's object when it has one). Same input, same output: a paragraph edit finds its paragraph
// again by building the paragraphs once more.

#include "TextBlock.h"
#include "fpdf.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

#include <utility>

// One text object with its geometry along its own baseline. Positions are in PDF page units:
// start, end, low and high along the baseline direction, baseline along the normal (for upright
// text x coordinates and the y coordinate, growing upwards).
struct PlacedRun {
    FPDF_PAGEOBJECT object = nullptr;
    int index = 0;               // position among the page's top-level objects
    QString text;
    QString fontName;
    double fontSize = 0;         // the size operand, unscaled
    double size = 0;             // effective size: fontSize x the matrix's vertical scale
    float matrix[6] = {1, 0, 0, 1, 0, 0};
    double dirX = 1, dirY = 0;   // unit vector along the baseline
    double normX = 0, normY = 1; // unit normal
    double start = 0;            // origin along the direction
    double end = 0;              // start + the advance of the text, scaled
    double hscale = 1;           // the horizontal scaling the matrix leaves out (Tz / 100)
    double baseline = 0;         // origin along the normal
    double low = 0, high = 0;    // the bounding box's extent along the direction; start when blank
    int renderMode = 0;
    QColor fill;
    QRectF bounds;               // top-left points of the displayed page
};

// Runs side by side on one baseline in one style.
struct TextLine {
    QList<int> runs;             // indexes into the run list, in leading-edge order
    double start = 0;            // leading edge of the first run
    double end = 0;              // greatest trailing edge
    double baseline = 0;         // of the first run
    QString text;                // reading order, presentation forms undone, trimmed
};

// Lines joined into a paragraph.
struct TextParagraph {
    QList<TextLine> lines;       // in the order they joined, the highest first
    QList<int> runs;             // indexes into the run list: each line's runs in turn
    QString text;
    bool rtl = false;
    int align = 0;               // 0 left, 1 centre, 2 right
    int first = -1;              // the representative run: the first run of the first line
};

namespace TextLayout {

// The text render mode of recognised-text layers.
inline constexpr int kInvisible = 3;

// The text objects of the page, in object order (text inside form XObjects is not visited). An
// object whose matrix has no horizontal or vertical scale gives no run. `textPage` may be null:
// the texts are then empty.
QList<PlacedRun> collectPlacedRuns(FPDF_PAGE page, FPDF_TEXTPAGE textPage);
// The object's text as the text page gives it; empty without one.
QString textObjectText(FPDF_PAGEOBJECT object, FPDF_TEXTPAGE textPage);
// The advance of `text` in `font` at `fontSize` (unscaled); a code unit the font cannot measure
// counts half the size, a space a third (the word gap written for it); 0 without a font.
double advanceOf(FPDF_FONT font, const QString& text, double fontSize);
// The font's /BaseFont as stored, decoded as UTF-8; empty when it has none.
QString fontBaseName(FPDF_FONT font);
// The centre of the page's crop box (else media box, else its size) in PDF page space.
std::pair<double, double> pageCentre(FPDF_PAGE page);

// The runs grouped into lines, each with its text in reading order.
QList<TextLine> buildLines(const QList<PlacedRun>& runs);
// The lines joined into paragraphs with their text, direction and alignment; (cx, cy) is the
// page's centre in PDF space.
QList<TextParagraph> buildParagraphs(const QList<PlacedRun>& runs, double cx, double cy);

// The public records.
TextRun toTextRun(const PlacedRun& run);
// Empty `paragraph.text` gives an empty block (no runs).
TextBlock toTextBlock(const QList<PlacedRun>& runs, const TextParagraph& paragraph, int page);

} // namespace TextLayout
