#pragma once

#include "PageLabels.h"

#include <QByteArray>
#include <QList>
#include <QString>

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

} // namespace QpdfTools
