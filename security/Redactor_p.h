#pragma once

// The redaction engine's helpers that work on qpdf objects. Only the sources of this module (and
// their tests) include this header: qpdf is not part of the module's interface.

#include "Redactor.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QStringList>

#include <set>
#include <string>

namespace Redactor {

// The document written by a qpdf writer with its default settings into memory.
QByteArray writeDocument(QPDF& pdf);

// The rectangles of an annotation dictionary in user space: the bounding box of every complete
// group of eight /QuadPoints numbers; when there is none, the normalized /Rect, or (0, 0, 0, 0)
// when that is missing too. Never empty.
QList<QRectF> annotRects(const QPDFObjectHandle& annotation);

// The value of a PDF text string; empty when the object is not a string.
QString textValue(const QPDFObjectHandle& object);

// A PDF colour array (0 items: no colour; 1 grey, 3 RGB, 4 CMYK) as an opaque colour; `fallback`
// for anything else. Items that are not numbers count as 0; each is clamped to 0 .. 1.
QColor colorValue(const QPDFObjectHandle& array, const QColor& fallback);

// Loads `bytes` with warnings suppressed, under the description "document" for qpdf's messages;
// an empty password is none.
void loadDocument(QPDF& pdf, const QByteArray& bytes, const QByteArray& password);

// What the content filter is asked to do for one page. Rectangles are in the page's user space.
struct PageJob {
    QList<QRectF> rects;                    // the page's marks; empty when none apply
    bool redact = false;                    // remove what lies under `rects`
    bool removeHiddenText = false;          // remove text drawn invisibly (render mode 3)
    QRectF cropBox;                         // content wholly outside is removed; empty: none
    std::set<QPDFObjGen> hiddenLayers;      // optional-content groups switched off
    QStringList words;                      // taken out of /ActualText, /Alt and /E
};

// What the content filter removed, added up over every page of one run.
struct PageStats {
    int glyphs = 0;
    int images = 0;
    int imagesRemoved = 0;
    int inlineImages = 0;
    int shapes = 0;
    int groups = 0;
    int layerBlocks = 0;
    int scrubbed = 0;
    QStringList notes;                      // sentences for the user
};

// The page's content streams decoded and joined; empty when it has none.
std::string pageContentBytes(QPDFPageObjectHelper page);

// The normalized rectangle of the first four items of a PDF array (a non-number counts as 0); the
// zero rectangle for anything else.
QRectF rectFromArray(const QPDFObjectHandle& array);

// Whether `rect`, grown by 0.01 on every side, overlaps one of `rects` with an area above zero:
// the rule for annotations, forms and pictures under a mark (a shared edge counts).
bool overlapsAny(const QRectF& rect, const QRectF* rects, qsizetype count);

} // namespace Redactor
