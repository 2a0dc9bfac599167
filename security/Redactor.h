#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <string>

struct PageText;

// Redaction marks: /Redact annotations that record the areas of a page whose content is to be
// removed later, and the look the areas take once it is.
//
// Every function works on a whole document held as bytes, keeps no state and may run on any
// thread. Rectangles here are in the page's PDF user space (origin bottom left, y up, no page
// rotation applied, x and y the lower-left corner); only the engine converts from and to the
// displayed page's top-left points.
namespace Redactor {

// The appearance of an applied redaction.
struct Look {
    QColor fill = Qt::black;     // invalid: no fill, the content is only removed
    QString overlayText;         // empty: none
    QColor textColor = Qt::white;
    double fontSize = 0;         // points; 0 picks the size automatically
    bool repeat = false;         // repeat the overlay text until the area is filled
    int align = 1;               // 0 left, 1 centre, 2 right
};

// One redaction mark: one annotation, which may cover several rectangles.
struct Mark {
    int page = 0;                // 0-based
    QList<QRectF> rects;
    // When not empty, one per rectangle: the area marked, as four corners (start and end of the
    // bottom edge, end and start of the top edge, as the text it covers runs), turned with the text;
    // the rectangle is its bounding box.
    QList<QPolygonF> quads;
    Look look;
    QString name;                // /NM; empty asks addMarks to make one
    QString contents;            // a comment, stored as /Contents
    bool wholePage = false;      // covers the page's whole media box, whatever `rects` say
};

// Writes one /Redact annotation per mark and returns the whole rewritten document. A mark on a
// page the document does not have, or without a usable rectangle (a rectangle with a coordinate
// that is not a finite number is dropped), is skipped without an error. `names` (may be null)
// gets the /NM of every annotation written, in order. Empty on failure, with qpdf's message in
// *error.
QByteArray addMarks(const QByteArray& bytes, const QByteArray& password, const QList<Mark>& marks,
                    QList<QString>* names, QString* error);

// Every /Redact annotation of the document, in page order and within a page in /Annots order.
// Only the fill and the overlay text of the look are read; the rest keeps its defaults. On
// failure, the marks gathered before it, with qpdf's message in *error (may be null).
QList<Mark> readMarks(const QByteArray& bytes, const QByteArray& password, QString* error);

// What one apply run removed.
struct Report {
    int marks = 0;          // /Redact annotations applied
    int pages = 0;          // pages that carried at least one
    int glyphs = 0;         // characters removed from page content
    int images = 0;         // pictures replaced by a rewritten picture
    int imagesRemoved = 0;  // pictures removed whole
    int inlineImages = 0;   // inline pictures removed
    int shapes = 0;         // drawing subpaths removed
    int annots = 0;         // comments and other non-widget annotations removed (replies included)
    int fields = 0;         // form widgets removed
    int groups = 0;         // forms replaced by a filtered copy
    int scrubbed = 0;       // places outside the page text where words were taken out
    QStringList notes;      // sentences for the user
    // Where the written document still holds one of the words taken out, as anyone taking the
    // file apart finds it (see wordPlaces); empty when nowhere.
    QStringList remaining;
};

// The marked-content tag around the overlay text an apply run draws, before its run suffix.
inline constexpr char kOverlayTag[] = "QuillmarRedaction";

// kOverlayTag followed by eight random lower-case hex digits: the tag of one apply run. Only the
// check of that run passes over text in it, so text tagged by an earlier run (or by the input
// file) is checked like any other.
std::string newOverlayTag();

// Applies every /Redact annotation of the document in one rewrite: what lies under the marks
// leaves the pages, the annotations and widgets under them and the marks themselves are deleted,
// the look of each mark is drawn where it was (its overlay text inside `overlayTag` marked
// content), and `words` are taken out of the document's other texts. Empty on failure (no marks,
// qpdf's message) with the reason in *error; `report` (may be null) is written only on success.
QByteArray apply(const QByteArray& bytes, const QByteArray& password, const QList<QString>& words, Report* report,
                 QString* error, const std::string& overlayTag = kOverlayTag);

// The number of characters the pages of a redacted document still draw under `marks` (user-space
// rectangles by 0-based page index) where a reader's text page does not list them: inside the
// cells of tiling patterns, at every copy of a cell under a mark, and inside Type 3 glyph
// procedures, wherever a glyph's drawing meets a mark. A cell or procedure there that cannot be
// examined counts as one. -1 when the document cannot be read, with qpdf's message in *error
// (may be null).
// `quads` (by page, same index as `marks`) gives a turned mark's quadrilateral, the rectangle
// being its bounding box; a mark without one is its rectangle.
int hiddenTextUnderMarks(const QByteArray& bytes, const QByteArray& password, const QHash<int, QList<QRectF>>& marks,
                         QString* error, const QHash<int, QList<QPolygonF>>& quads = {});

// The number of annotations of a redacted document whose appearance still shows one of `words`
// (see the scrubbing of comment appearances); an appearance that cannot be read counts. -1 when
// the document cannot be read, with qpdf's message in *error (may be null).
int wordsInAppearances(const QByteArray& bytes, const QByteArray& password, const QStringList& words, QString* error);

// Where a document still holds one of `words` (case-insensitive), read as anyone taking the file
// apart reads it: every string and name (dictionary keys too) of every object reachable from the
// trailer, text strings decoded, every stream decoded (searched for the word in Latin-1, UTF-16 and
// hexadecimal), and the text of page content and forms read through their fonts' ToUnicode maps.
// Each place is named by the last keys that lead to it from the trailer ("/D/Name"), once, at
// most 20. Empty when there is none, or on failure with qpdf's message in *error (may be null).
QStringList wordPlaces(const QByteArray& bytes, const QByteArray& password, const QStringList& words, QString* error);

// Words under the marks, so that they also leave the document's other texts.
//
// One run of text read under the marks: simplified, it is a word when longer than 3 characters,
// and so is each of its blank-separated parts longer than 3 characters that holds a digit or "@".
// The run is emptied.
void addMarkedWords(QString& run, QStringList& words);
// Walks one page's characters (boxes in the same space as `marks`; an empty box is a character
// without a place) and adds the words of each run of characters whose box centre lies inside a
// mark. A character without a place inside a run joins the words around it with a space.
// `quads` as for insideMarks.
void addWordsUnderMarks(const PageText& page, const QList<QRectF>& marks, QStringList& words,
                        const QList<QPolygonF>& quads = {});
// Whether `point` lies inside one of `marks`; a mark with a turned quadrilateral in `quads` (same
// index) inside that quadrilateral.
bool insideMarks(const QPointF& point, const QList<QRectF>& marks, const QList<QPolygonF>& quads);
// The words an apply run scrubs: the search terms first, then the words under the marks, each
// once (the first stays), without those shorter than 3 characters once trimmed.
QStringList scrubWords(const QStringList& terms, const QStringList& marked);

// Removing hidden information: what a reader does not see on the pages but could still take
// out of the file. The flags are in the order the window lists them; all are on by default.
struct SanitizeOptions {
    bool metadata = true;                          // document information and XMP metadata
    bool attachedFiles = true;                     // embedded files and file-attachment annotations
    bool bookmarks = true;                         // the outline
    bool comments = true;                          // comment and markup annotations
    bool formFields = true;                        // fields, flattened into the page content
    bool hiddenText = true;                        // text drawn invisibly
    bool hiddenLayers = true;                      // layers switched off, and what they draw
    bool linksActionsJavaScript = true;            // links, actions and document scripts
    bool croppedContentAndEarlierVersions = true;  // content outside the page box; old revisions
    bool thumbnailsAndPrivateData = true;          // page thumbnails and /PieceInfo
};

// One line per category in which something was found, in a fixed order; lines with a count are
// there only when it is above zero. Notes on content that was kept as it was follow the
// category lines.
struct SanitizeReport {
    QStringList lines;
};

// Counts, in every category, what the document holds, without changing anything. Empty on
// failure, with qpdf's message in *error (may be null).
SanitizeReport survey(const QByteArray& bytes, const QByteArray& password, QString* error);

// Removes what `options` selects and returns the whole document written anew (no earlier
// revision, no unreachable object). `report` (may be null) is filled before the document is
// written. Empty on failure with the reason in *error (may be null).
QByteArray sanitize(const QByteArray& bytes, const QByteArray& password, const SanitizeOptions& options,
                    SanitizeReport* report, QString* error);

// Whether four corners are turned: not the corners of an upright rectangle.
bool isTurned(const QPolygonF& quad);
// The corners of a rectangle, from its (left, top) corner round to its (left, bottom) one.
QPolygonF rectQuad(const QRectF& rect);
// A quadrilateral (corners in the order of Mark::quads) with every side moved out by `by`.
QPolygonF growQuad(const QPolygonF& quad, double by);

// A number as the redaction writers put it into content streams and dictionaries: fixed
// notation, at most four decimals, no trailing zeros or point, never "-0".
std::string pdfNumber(double value);

// The non-stroking RGB colour operator of a colour, e.g. "1 1 1 rg" for white.
std::string fillColorOperator(const QColor& color);

} // namespace Redactor
