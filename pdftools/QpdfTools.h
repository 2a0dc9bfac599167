#pragma once

#include "FieldDef.h"
#include "PageLabels.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <set>
#include <utility>

class QImage;
class QPDF;
class QPDFObjGen;

// What a compressed copy does (QpdfTools::compress).
struct CompressOptions {
    double targetPpi = 150.0;         // pictures are scaled down to this many pixels per inch ...
    double abovePpi = 225.0;          // ... when they are drawn sharper than this
    int jpegQuality = 75;             // quality of every picture stored again (10 .. 100)
    bool losslessAsJpeg = false;      // store pictures that are not JPEG as JPEG also when not scaled
    bool jpegAgain = false;           // store JPEG pictures again also when not scaled
    bool subsetEmbeddedFonts = true;  // reduce embedded fonts to the glyphs in use
    bool removeExtras = true;         // page thumbnails and private application data (/PieceInfo)
    bool removeMetadata = false;      // the catalogue's XMP /Metadata
    bool objectStreams = true;        // generate object streams (else keep those the file has)
    bool fastWebView = false;         // write a linearized file
};

// What a compressed copy did.
struct CompressReport {
    qint64 bytesBefore = 0;
    qint64 bytesAfter = 0;            // equal to bytesBefore when the file was already compact
    int picturesReduced = 0;          // pictures replaced by a smaller JPEG
    int picturesKept = 0;             // encoded again but kept: not 10% smaller, or encoding failed
    qint64 pictureBytesBefore = 0;    // stored size of the replaced pictures
    qint64 pictureBytesAfter = 0;     // size of their replacements
    int fontsSubset = 0;
    int extrasRemoved = 0;            // thumbnails, private-data dictionaries and metadata removed
    QList<QString> notes;             // the font report as one line, then "already compact"
};

// Stateless qpdf operations on whole documents, given as bytes or as a file path with the open
// password (an empty password means none). Every call builds its own qpdf document and keeps
// nothing. A call that fails returns an empty result (empty bytes or false) with a sentence in the
// trailing `error` (may be null); a request that does not fit the document returns empty without
// an error text. Failures are also logged to "qpdf.log".
namespace QpdfTools {

// The page-label ranges of the file's /PageLabels number tree, appended to the cleared *ranges in
// key order (at most 100,000). True when the file was read, also when it has no labels; on a
// failure the ranges read so far stay.
bool readLabels(const QString& path, const QByteArray& password, QList<LabelRange>* ranges, QString* error);

// The file at `path` as qpdf reads it, written whole anew: a damaged file whose structure qpdf
// can rebuild (a lost or wrong cross-reference table, a broken page tree) comes back sound, with
// its encryption kept. Empty, with *error, when qpdf cannot read it.
QByteArray rebuild(const QString& path, const QByteArray& password, QString* error);

// The save-time fix-up of the working copy `in`, written to `out` only when something changed
// (*changed true): marks drawn as ink or text get their real type ("/QuillmarType"), reply keys
// become /IRT links, `labels` (unless null) become the /PageLabels tree (an empty list removes
// it), formatted fields keep their raw value in /V, and the named `fonts` are subset. True when it
// ran to its end, changed or not; false with *error on failure (then *changed is false, and a
// partly written `out` is the caller's to remove).
bool fixUp(const QString& in, const QString& out, const QByteArray& password, const QList<LabelRange>* labels,
           bool* changed, QString* error, const QList<QString>& fonts);

// The annotation part of the fix-up inside an update, for a document whose earlier bytes stay as
// they are: only the annotations that `saved` (a complete save with the object numbers of
// `onDisk`) adds or changes get their real type and reply links; of `saved`, only the `moved`
// objects are read (every object when null). Returns how many were changed. Throws what qpdf
// throws.
int fixUpUpdatedAnnotations(QPDF& onDisk, QPDF& saved, const std::set<QPDFObjGen>* moved);

// An integer a file holds outside the 32-bit range, or a real with more significant digits than
// single precision keeps, which the rendering library reads (and writes) as another number: the
// object it stands in and the keys and indexes that lead to it from there (from a stream's
// dictionary for a stream), and its digits as written.
struct WideNumber {
    int object = 0;
    int generation = 0;
    QList<QByteArray> path;
    QByteArray digits;
    // false for an integer beyond 64 bits, which qpdf cannot read either: no copy written anew
    // can keep it (its path is unknown, and its object only as the header before it, or 0).
    bool keepable = true;
    bool real = false;
};

// The integers outside 32 bits of the file at `path` (or of `bytes` when `path` is empty). One pass
// over the bytes decides whether qpdf needs to read the objects at all (a long run of digits
// standing alone, or object streams, whose content the pass cannot see). Empty, with *error, when
// the file could not be read.
QList<WideNumber> wideNumbers(const QString& path, const QByteArray& bytes, const QByteArray& password,
                              QString* error);

struct WideNumberRestore {
    int restored = 0;     // numbers put back
    int integers = 0;     // of them, integers
    QByteArray lost;      // the first number the copy cut and that cannot be put back, else empty
    QByteArray inPrefix;  // the first number beyond 64 bits kept only in the first `keptPrefix` bytes
};
// Puts back in `copy` (a save of the file the numbers were found in, with its object numbers)
// every number that holds, in its place, what the library reads for it; a number the copy holds
// otherwise (changed or removed since) stays. A number beyond 64 bits is kept only when its object
// is read from the first `keptPrefix` bytes of the copy (the file's own bytes an update follows).
// Throws what qpdf throws.
WideNumberRestore restoreWideNumbers(QPDF& copy, const QList<WideNumber>& numbers, qint64 keptPrefix);

// The save `in` with its numbers put back, written whole to `out` when any was (*changed; then
// *realsOnly tells whether all were reals). *lost gets a number that cannot be kept (then nothing
// is written), also one beyond 64 bits that only the bytes kept from the file hold when others had
// to be put back. False with *error when qpdf failed.
bool keepWideNumbers(const QString& in, const QString& out, const QByteArray& password,
                     const QList<WideNumber>& numbers, qint64 keptPrefix, bool* changed, QByteArray* lost,
                     QString* error, bool* realsOnly = nullptr);
// The same for a whole copy in memory: `bytes` with the numbers put back (the same bytes when none
// was cut); empty when one cannot be kept (*error names it) or qpdf failed.
QByteArray keepWideNumbers(const QByteArray& bytes, const QByteArray& password, const QList<WideNumber>& numbers,
                           QString* error);

// Makes `labels` (normalized to the document's pages) the catalog's /PageLabels tree; an empty
// list removes it. Pages before the first range get decimal labels of their own. Throws what
// qpdf throws.
void writeLabels(QPDF& pdf, const QList<LabelRange>& labels);

// --- Annotation edits ---------------------------------------------------------------------------
//
// An annotation is named by its /NM text, or by "#" and its index in the page's /Annots when it
// has no name. "#n" names only an unnamed entry that is no link, popup or widget; a name names the
// last entry that carries it (the newest). Both look at the first 20,000 entries of the page.
// `page` is 0-based. Each gives the whole document rewritten, or empty bytes.

// Makes the normal appearance of the annotation named `name` draw with `opacity` (0..1, used as
// given): an ExtGState "/XqCA" with /CA and /ca in copies of its resources, "/XqCA gs" before its
// decoded content, and the annotation's /CA. Every entry of the page is looked at. Empty without
// an error text when there is no such page, annotation or appearance stream.
QByteArray withAppearanceOpacity(const QByteArray& bytes, const QByteArray& password, int page, const QString& name,
                                 double opacity, QString* error);
// The same for several annotations in one rewrite, each page's entries read once. Entries that
// name no annotation with an appearance stream are passed over; empty without an error text when
// none is left.
struct AppearanceOpacity {
    int page = 0;
    QString name;
    double opacity = 1;
};
QByteArray withAppearanceOpacity(const QByteArray& bytes, const QByteArray& password,
                                 const QList<AppearanceOpacity>& marks, QString* error);

// Moves and scales the annotation `id` from `from` to `to` (PDF user space, lower-left origin):
// /Rect, /CL, /L, /Vertices, /QuadPoints and /InkList follow (three decimals at most), /M becomes
// now; the appearance and every other key stay. "The comment wasn't found." in *error when no
// entry matches; empty without an error text when the page or its /Annots is missing.
QByteArray moveAnnotation(const QByteArray& bytes, const QByteArray& password, int page, const QString& id,
                          const QRectF& from, const QRectF& to, QString* error);

// --- Form-field design --------------------------------------------------------------------------
//
// Field records cross these calls with `rect` in PDF user space (lower-left corner, positive
// size). A widget is named by its page and its index in the page's /Annots. Each edit gives the
// whole document rewritten, or empty bytes: with qpdf's message in *error after a failure, with
// no error text for a request that does not fit the document.

// Adds a field and widget for each record (skipping those on a page the document lacks or without
// a name) and appends the name of each one added to *names (may be null), also when a later one
// fails. A radio button joins the radio group of its name; a radio record whose name belongs to a
// field of another kind is skipped.
QByteArray addFields(const QByteArray& bytes, const QByteArray& password, const QList<FieldDef>& defs,
                     QList<QString>* names, QString* error);
// Rewrites the widgets the records name (records naming no widget are skipped) and their fields:
// keys, appearance, rectangle and name. A new name keeps the field under its parent: it must be
// the parent's full name, a full stop and one partial name; any other fails the whole call with
// an error text and changes nothing.
QByteArray updateWidgets(const QByteArray& bytes, const QByteArray& password, const QList<FieldDef>& defs,
                         QString* error);
// Removes the widgets named by (page, index) pairs (other annotations and pairs that fit nothing
// are ignored) and every field left without widgets; every page's /Annots and the form's /Fields
// and /CO are written again in any case.
QByteArray deleteWidgets(const QByteArray& bytes, const QByteArray& password,
                         const QList<std::pair<int, int>>& widgets, QString* error);
// Orders the page's /Annots: the annotations that are no widgets, then the widgets at the indexes
// of `order` (unknown and repeated ones ignored), then the remaining widgets; /Tabs goes.
QByteArray setTabOrder(const QByteArray& bytes, const QByteArray& password, int page, const QList<int>& order,
                       QString* error);
// Makes the picture (at most 1600 pixels a side, transparent parts white) the appearance and icon
// of the widget, fitted into its box and centred.
QByteArray setWidgetImage(const QByteArray& bytes, const QByteArray& password, int page, int widget,
                          const QImage& image, QString* error);
// Appends a record for every widget of the page to *out (not cleared first). False when the page
// does not exist or after a failure (the records read before it stay).
bool readFieldDefs(const QByteArray& bytes, const QByteArray& password, int page, QList<FieldDef>* out,
                   QString* error);

// --- Whole-form edits ---------------------------------------------------------------------------
//
// Each gives the new document, or empty bytes: with no error text when there was nothing to do
// (no /AcroForm; nothing to flatten), with "<operation>: <qpdf's message>" on failure.

// Puts every field back to its default value (/DV): a check box or radio group without one goes
// off, a text field becomes empty, a choice field loses its value and selection. Push buttons and
// signature fields are left alone. Text and choice appearances are made again.
QByteArray clearForm(const QByteArray& bytes, const QByteArray& password, QString* error);

// Gives each field whose fully qualified name a pair names that pair's value, the last pair for a
// name winning; a check box or radio group takes the value as its state name ("Off" turns it
// off). Pairs naming no field, a push button or a signature field change nothing.
QByteArray setFieldValues(const QByteArray& bytes, const QByteArray& password,
                          const QList<std::pair<QString, QString>>& values, QString* error);

// Merges every widget, and every annotation whose /Subj is `subject` (unless it is empty), into
// its page's content and removes the interactive form. Hidden annotations go without a trace;
// the others stay annotations. A one-line free-text mark of `subject` on an unturned page becomes
// plain text; other marks are drawn through their appearance.
QByteArray flattenForm(const QByteArray& bytes, const QByteArray& password, const QString& subject, QString* error);

// --- Compressed copies --------------------------------------------------------------------------

// A smaller copy of the document: pictures drawn sharper than `abovePpi` scaled down to
// `targetPpi` and stored as JPEG, embedded fonts subset, extras removed, maximum Flate compression
// with object streams and, on request, linearization. A result that is not smaller (and not
// linearized) gives the input back with the note "already compact". Empty with *error "The file
// couldn't be compressed: <reason>" on failure; `report` (may be null) then holds what was counted.
QByteArray compress(const QByteArray& bytes, const QByteArray& password, const CompressOptions& options,
                    CompressReport* report, QString* error);

// --- Optional-content layers --------------------------------------------------------------------

// One entry of a document's layer tree.
struct Layer {
    int index = -1;          // position in /OCProperties /OCGs; -1 for a heading that is only a label
    QString name;            // the group's /Name, "Layer <index + 1>" without one; a heading's label
    bool visible = true;     // on in the default configuration (a heading: true)
    bool locked = false;     // in the default configuration's /Locked (a heading: false)
    QList<Layer> children;   // the entries nested under it in /Order
};

// The layers of the default configuration as a tree (as /Order arranges them; the flat list of
// /OCGs when it has no usable /Order), appended to the cleared *layers. True also for a document
// without layers (an empty list).
bool readLayers(const QByteArray& bytes, const QByteArray& password, QList<Layer>* layers, QString* error);
bool readLayersFromFile(const QString& path, const QByteArray& password, QList<Layer>* layers, QString* error);
// The default visibility of every group of /OCGs, in that order, appended to the cleared *visible:
// also of the groups the tree leaves out. Read from `bytes`, or from the file at `path` when
// `bytes` is empty. True also for a document without layers (an empty list).
bool readLayerStates(const QByteArray& bytes, const QString& path, const QByteArray& password, QList<bool>* visible,
                     QString* error);

// The document with a default configuration that shows group i of /OCGs when visible[i] is true or
// i is past the end of the list, and hides it otherwise (/BaseState /ON, every group in exactly one
// of /ON and /OFF). Empty without an error text when the document has no layers.
QByteArray withLayerVisibility(const QByteArray& bytes, const QByteArray& password, const QList<bool>& visible,
                               QString* error);

} // namespace QpdfTools
