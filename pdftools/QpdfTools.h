#pragma once

#include "PageLabels.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <utility>

class QPDF;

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

// The save-time fix-up of the working copy `in`, written to `out` only when something changed
// (*changed true): marks drawn as ink or text get their real type ("/QuillmarType"), reply keys
// become /IRT links, `labels` (unless null) become the /PageLabels tree (an empty list removes
// it), formatted fields keep their raw value in /V, and the named `fonts` are subset. True when it
// ran to its end, changed or not; false with *error on failure (then *changed is false, and a
// partly written `out` is the caller's to remove).
bool fixUp(const QString& in, const QString& out, const QByteArray& password, const QList<LabelRange>* labels,
           bool* changed, QString* error, const QList<QString>& fonts);

// The annotation part of the fix-up for a signed document, whose bytes must stay as they are:
// only the annotations that `saved` (a complete save with the object numbers of `onDisk`) adds or
// changes get their real type and reply links. Returns how many were changed. Throws what qpdf
// throws.
int fixUpUpdatedAnnotations(QPDF& onDisk, QPDF& saved);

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

// Moves and scales the annotation `id` from `from` to `to` (PDF user space, lower-left origin):
// /Rect, /CL, /L, /Vertices, /QuadPoints and /InkList follow (three decimals at most), /M becomes
// now; the appearance and every other key stay. "The comment wasn't found." in *error when no
// entry matches; empty without an error text when the page or its /Annots is missing.
QByteArray moveAnnotation(const QByteArray& bytes, const QByteArray& password, int page, const QString& id,
                          const QRectF& from, const QRectF& to, QString* error);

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

} // namespace QpdfTools
