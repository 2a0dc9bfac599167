#pragma once

#include "AnnotSpec.h"
#include "PdfEngine.h"

#include <QString>

// Changing a Fill & Sign text: the annotation is replaced by a new one under the same name.
namespace FillTextChange {

// Removes the annotation `name` of the page and adds `with`; the removed record goes to *old. When
// the removal fails nothing is added and its result is returned. When the add fails the removed
// record is added back, so the page looks as before, and the result fails with the add's error.
// Otherwise the two results as one: the add's, with the removal's pages first.
PdfEngine::EditResult replace(PdfEngine* engine, int docId, int page, const QString& name, const AnnotSpec& with,
                              AnnotSpec* old);

// A removal followed by an add as one result: the add's, ok only when both are, with the
// removal's error when it failed and its pages first.
PdfEngine::EditResult removedThenAdded(const PdfEngine::EditResult& removal, PdfEngine::EditResult add);

} // namespace FillTextChange
