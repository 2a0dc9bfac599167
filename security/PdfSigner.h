#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>

class QPDF;

// PDF digital signatures on documents held as bytes. Static, stateless operations; any thread,
// one call per document at a time.
class PdfSigner
{
public:
    // What to sign, filled by the caller.
    struct Request {
        int page = 0;            // 0-based page of a new field; for an existing field, the page
                                 // whose widget is preferred when the field has several
        QRectF rect{};           // box of a new field in PDF user space (origin bottom left); its
                                 // size also sizes an existing widget that has no usable /Rect.
                                 // No width or height: an invisible signature.
        QString fieldName{};     // fully qualified name of an empty signature field; empty: a new
                                 // field "Signature1", "Signature2", ... (the first free number)
        QString name{};          // /Name, /Reason, /Location, /ContactInfo: trimmed, left out when
        QString reason{};        // blank
        QString location{};
        QString contactInfo{};
        QDateTime time{};        // /M; invalid: now
        int certifyLevel = 0;    // 0 signs; 1..3 certify with that DocMDP level (others clamped)
        QImage appearance{};     // the signature picture; null: an empty appearance
    };

    // A document with its signature placeholder. The signature covers everything but the hex
    // string of /Contents with its angle brackets: [0, contentsStart) and [contentsEnd, end).
    struct Prepared {
        QByteArray bytes;
        qint64 contentsStart = 0;   // the "<" that opens /Contents
        qint64 contentsEnd = 0;     // just past the ">" that closes it
        QString fieldName;          // the field that holds the signature

        // The two signed ranges, in order, as copies that may go to another thread.
        QList<QByteArray> parts() const;
    };

    // Appends an incremental update to the saved, unencrypted document `bytes` that fills an
    // empty signature field or adds a new one, gives it an appearance and writes the signature
    // dictionary with its final /ByteRange and a /Contents placeholder of kPlaceholderDigits "0"s;
    // when certifying, /Perms /DocMDP refers to it. The given bytes stay a prefix of the result
    // (after one added line feed when they end in neither LF nor CR).
    // False with a sentence for the user in *error (which must not be null) when the document
    // can't be signed; qpdf's own failures are also logged to "signing.log". Caller's thread.
    static bool prepare(const QByteArray& bytes, const Request& request, Prepared* out, QString* error);

    // Writes the DER `cms` into the placeholder in place (upper-case hex); the file length and
    // every byte outside the placeholder stay. False, with nothing changed, when it doesn't fit.
    static bool finish(Prepared& prepared, const QByteArray& cms, QString* error);

    // Room kept in /Contents: hex digits, and the largest CMS that fits.
    static constexpr int kPlaceholderDigits = 49152;
    static constexpr int kMaxCmsBytes = kPlaceholderDigits / 2;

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
