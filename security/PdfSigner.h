#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QPDF;

// PDF digital signatures on documents held as bytes. Static, stateless operations; any thread,
// one call per document at a time.
class PdfSigner
{
public:
    // Reduces an incremental save of a signed document to the objects that really changed.
    // `onDisk` is the file as it is now, `saved` the complete file the incremental save produced
    // (same object numbers), `password` the open password of both (empty for none).
    //
    // On success *out holds `onDisk` byte for byte followed by one incremental update that brings
    // it to the content of `saved`, or `onDisk` unchanged when nothing changed; the bytes that
    // earlier signatures cover are never touched. On failure *out is left alone and *error (which
    // must not be null) says why: "encrypted", "no startxref", or qpdf's message (also logged to
    // "signing.log"). The caller then keeps its own incremental copy.
    //
    // `adjust`, when set, may change objects of `saved` (given as loaded, beside `onDisk`) before
    // they are compared: what it changes is written in the update like any other change.
    static bool minimalUpdate(const QByteArray& onDisk, const QByteArray& saved, const QByteArray& password,
                              QByteArray* out, QString* error,
                              const std::function<void(QPDF& onDisk, QPDF& saved)>& adjust = {});
};
