#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTransform>

// One text object of a page as the engine reads it (PdfEngine::textRuns).
struct TextRun {
    int index = 0;          // position among all top-level objects of the page, of every type
    QString text;           // the object's text as the page's text layer gives it; may be blank
    QString fontName;       // the font's base name as stored, a subset tag included; may be empty
    bool embedded = false;  // the font program is in the file
    bool subset = false;    // fontName is a subset's: 8 characters or more, "+" the seventh
    double fontSize = 0;    // the size operand times the matrix's vertical scale
    QTransform matrix;      // the object's matrix in PDF page space (origin bottom left, y up)
    QRectF bounds;          // the object's box in top-left points of the displayed page
    int renderMode = 0;     // PDF text render mode 0..7 (3 is invisible), -1 when unknown
    QColor fill;            // fill colour with alpha; invalid when it cannot be read
};

// A paragraph of a page (PdfEngine::textBlocks): the unit that the text-block tool outlines and
// edits. A paragraph edit finds it again by its sorted run indexes.
struct TextBlock {
    int page = 0;             // 0-based page index
    QList<int> runs;          // TextRun indexes of every run of the paragraph, blank ones too, ascending
    QRectF rect;              // union of the non-blank runs' bounds, top-left points; null when none
    QString text;             // the lines joined by a space, or "\n" after a line that ended short
    QString fontName;         // of the paragraph's first run (the first run of its first line)
    double fontSize = 0;      // effective size of that run
    QColor color;             // fill of that run
    int renderMode = 0;       // render mode of that run
    bool rtl = false;         // the text reads right to left
    int align = 0;            // 0 left, 1 centre, 2 right
    int lineCount = 1;        // lines, blank ones included
    double lineSpacing = 0;   // baseline distance from first to last line / (lineCount - 1); 0 for one line

    friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
