#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <set>

class QIODevice;
class QPDF;
class QPDFObjGen;

// One signature field of a document as read from its bytes: where its widget sits, what its
// signature dictionary says, which bytes it signs, its DER signature, and what was changed after
// it. Nothing here is verified: validation checks `contents` against the `byteRange`.
struct SignatureInfo {
    QString field;            // fully qualified field name
    int page = -1;            // 0-based page listing the first widget; -1: none
    QRectF rect{};            // first widget's /Rect, normalised; zero when unusable
    bool visible = false;     // rect larger than 1 x 1 and neither Hidden nor NoView
    QString subFilter;        // without the leading "/"
    QString name;
    QString reason;
    QString location;
    QString contactInfo;
    QDateTime time{};         // /M in local time; invalid when absent or unreadable
    int certifyLevel = 0;     // DocMDP level of this signature, 0 for a plain signature
    QList<qint64> byteRange;  // every item of /ByteRange; -1 for an item that isn't an integer
    QByteArray contents;      // the DER signature, only when the unsigned gap holds exactly the
                              // /Contents string and nothing else; empty otherwise
    qint64 signedEnd = 0;     // end of the signed bytes; 0 when the byte range is unusable
    bool wholeFile = false;   // only white space follows signedEnd
    int changeState = 0;      // 0 not examined, 1 later changes allowed, 2 not allowed
    QStringList changes;      // sentences describing the changes after this signature
    bool empty = false;       // a signature field waiting to be signed
};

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
    // they are compared: what it changes is written in the update like any other change. It is
    // told which objects of `saved` may have changed: for a save that begins with the file on disk,
    // the objects it did not leave where they lay (`moved`); otherwise null, every object. It
    // changes none of the others but the catalog, and answers whether it made new objects.
    using Adjust = std::function<bool(QPDF& onDisk, QPDF& saved, const std::set<QPDFObjGen>* moved)>;
    static bool minimalUpdate(const QByteArray& onDisk, const QByteArray& saved, const QByteArray& password,
                              QByteArray* out, QString* error,
                              const Adjust& adjust = {});
    // The same update for files of any size, which are read where they lie, never whole: the file
    // on disk (a path; "/proc/self/fd/N" reaches an open handle's file) is copied to `out` through a
    // buffer of fixed size, then the update follows. `extendsOnDisk` tells that `saved` begins with
    // the file on disk byte for byte (an incremental copy of it): objects it keeps where they lay
    // are then not read to be compared. On failure `out` may hold a part: the caller drops it and
    // *error says why.
    static bool minimalUpdateFile(const QString& onDisk, const QString& saved, bool extendsOnDisk,
                                  const QByteArray& password, QIODevice& out, QString* error,
                                  const Adjust& adjust = {});
    // The same update alone, for a caller that puts it after the file's first *onDiskSize bytes
    // itself (in a copy that already begins with them).
    static bool minimalUpdateTail(const QString& onDisk, const QString& saved, bool extendsOnDisk,
                                  const QByteArray& password, QByteArray* update, qint64* onDiskSize, QString* error,
                                  const Adjust& adjust = {});
    // Why the file `updated`, made as the file `onDisk` followed by one update, would not be read
    // with that update: a reader starts from the last cross-reference section, which must be the
    // update's, and follows it to the file's own last section. An update that lost its end leaves
    // the file's own section last, and the file reads as it was, without the change, yet opens
    // without complaint. Empty when it is read so (or nothing was appended). Reads only the ends
    // of the files and the update's section.
    static QString appendedUpdateFault(const QString& updated, const QString& onDisk);

    // Every signature field of the document, signed ones oldest first (a record whose byte range
    // is unusable before them), empty fields last. Each signature that doesn't cover the whole
    // file says what later updates changed and whether the certification allows it. `password`
    // is the open password (empty for none). When the document can't be read, one line goes to
    // "signing.log"; the records then come from the newest earlier revision that can be (the
    // bytes through one of its "%%EOF" markers), each signature saying that the changes after it
    // couldn't be read (not allowed). When no revision can be read, *error (when not null)
    // receives qpdf's message and nothing comes back; *error is left alone otherwise.
    static QList<SignatureInfo> readSignatures(const QByteArray& bytes, const QByteArray& password, QString* error);

    // The DocMDP level (1..3) of the signature the catalog's /Perms /DocMDP names; 0 when the
    // document isn't certified or can't be read.
    static int certificationLevel(const QByteArray& bytes, const QByteArray& password);

    // Why a document certified with no changes allowed can't be signed.
    static QString noChangesAllowedText();
};
