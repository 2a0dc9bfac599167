#pragma once

// Reading annotations through the PDF library, and the page-space mapping every annotation
// operation shares. Worker thread only; private to the engine (and its tests). Nothing here
// changes a document.

#include "AnnotSpec.h"
#include "fpdf.h"

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>

// Entries of one page that any annotation operation looks at.
inline constexpr int kMostAnnotEntries = 20000;
// Quadrilaterals and ink paths of one annotation that are read.
inline constexpr unsigned long kMostAnnotStrokes = 10000;

// Page-space point (top-left origin, points) to the page's PDF user space, through the library's
// device mapping on the 1/16-point grid. Coordinates that are NaN or too large for the grid are
// saturated (see AnnotUtil::gridPixel).
QPointF topLeftToPdf(FPDF_PAGE page, QPointF point);
// The point as "x y" in pdfNumber form, mapped with topLeftToPdf.
QString pdfPointText(FPDF_PAGE page, QPointF point);
// PDF user space to page space on the 1/16-point grid.
QPointF pdfToTopLeft(FPDF_PAGE page, double x, double y);

// One text value of the annotation's own dictionary (key without slash); empty when missing,
// not text, or longer than 1 MiB as UTF-16.
QString annotStringValue(FPDF_ANNOTATION annot, const char* key);
// The annotation's id: its /NM, or "#<index>" when it has none.
QString annotId(FPDF_ANNOTATION annot, int index);
// The id of the annotation this one replies to (/IRT, else the private /QuillmarIRT); empty
// when none. A parent the page does not list gives "#-1", which names nothing.
QString annotInReplyTo(FPDF_PAGE page, FPDF_ANNOTATION annot);
// The reply type without its slash (/RT when it is a name, else /QuillmarRT); empty when none.
QString annotReplyType(FPDF_ANNOTATION annot);

// The index an annotation id names on the page, or -1. "#n" names entry n only when it is a
// listed comment without a name (no link, popup or widget); a name names the last entry that
// carries it. Only the first kMostAnnotEntries entries count.
int findAnnotIndex(FPDF_PAGE page, const QString& id);

// Ink path `index` in page space; empty when it has no points or changed while being read.
QPolygonF annotInkPath(FPDF_PAGE page, FPDF_ANNOTATION annot, unsigned long index);
// The bytes of the file a file-attachment annotation carries (empty when none, or not 1 byte to
// 512 MiB); its name goes to *name (may be null) when there is a file with a name of 1 to 2046
// UTF-16 units, else *name is left alone.
QByteArray annotAttachedFile(FPDF_ANNOTATION annot, QString* name);

// Whole records. `forReAdd` adapts what the library cannot create again (Caret, Line, Polygon,
// PolyLine) to its carrier subtype, so that PdfEngine::addAnnot can put it back.
AnnotSpec readAnnotSpec(FPDF_PAGE page, FPDF_ANNOTATION annot, int pageIndex, bool forReAdd);
AnnotSpec readSpecForExport(FPDF_PAGE page, FPDF_ANNOTATION annot, int pageIndex);

namespace AnnotUtil {
// The annotation's colour: /C, else the first colour other than black and white that its
// appearance sets (the fill colour first for notes and highlights, else the stroke colour).
// Always opaque; invalid when none is found.
QColor colorOf(FPDF_ANNOTATION annot);
// Whether the subtype's appearance is made again from its keys (Text, Square, Circle, the four
// text markups, Popup): such appearances are never captured nor reinstalled.
bool redrawn(int subtype);
} // namespace AnnotUtil
