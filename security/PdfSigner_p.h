#pragma once

// Pieces shared by everything that appends an incremental update to a PDF file: signing and the
// minimal update of signed files. Private to security/ (and its tests).
//
// An incremental update never changes a byte that is already in the file, because signatures
// cover those bytes: new and changed objects, a cross-reference section listing exactly those,
// a trailer chaining back with /Prev, "startxref" and "%%EOF" are appended to one buffer that
// starts with the existing file. Every offset here is an offset into that buffer, which is also
// the offset in the finished file.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <qpdf/QPDFObjGen.hh>

#include <functional>
#include <map>
#include <vector>

class QImage;
class QPDF;
class QPDFFormFieldObjectHelper;
class QPDFObjectHandle;
class QString;

namespace IncrementalUpdate {

struct XrefEntry {
    qint64 offset = 0;   // first byte of the object's "N G obj" line
    int generation = 0;
};

// Object number to entry, ascending: every object the update writes and nothing else.
using OffsetMap = QMap<int, XrefEntry>;

// The offset named after the last "startxref" (only spaces, CR and LF skipped before the
// digits), or -1 when there is none or it is not a usable decimal number.
qint64 findStartXref(const QByteArray& bytes);
// The decimal number at `at` (after spaces, CR and LF), or -1 when there is none or it is too
// large.
qint64 numberAfter(const QByteArray& bytes, qsizetype at);

// Whether the section at `offset` (after spaces, CR and LF) is a classic "xref" table; anything
// else counts as a cross-reference stream. An update continues in the kind of its predecessor.
bool isXrefTableAt(const QByteArray& bytes, qint64 offset);

// Where the offsets of the file count from: the position of its "%PDF-" header when bytes come
// before it (within the first kHeaderSearch) and the last "startxref" names a section counted
// from there; 0 otherwise. Offsets an update writes, and those it reads, are in this count.
qint64 offsetBase(const QByteArray& bytes);
inline constexpr qsizetype kHeaderSearch = 1024;

// A file an update follows, read in parts where it lies rather than held whole: its size and the
// bytes at a position (fewer at its end, none where it cannot be read).
struct FileParts {
    qint64 size = 0;
    std::function<QByteArray(qint64 at, qint64 length)> read;
};
// The parts of bytes held in memory.
FileParts partsOf(const QByteArray& bytes);
// As the functions above, reading only the file's start, its last kTailSearch bytes (where the
// last "startxref" must lie) and a few bytes at the sections they look at.
qint64 findStartXref(const FileParts& file);
bool isXrefTableAt(const FileParts& file, qint64 offset);
qint64 offsetBase(const FileParts& file);
inline constexpr qint64 kTailSearch = 1 << 20;

// A new indirect object (an empty dictionary, generation 0) numbered `oldSize` or above: numbers
// below the old trailer's /Size may belong to objects of the file that qpdf did not load. Objects
// rejected on the way are parked in `kept` so their numbers are not handed out again; keep it
// alive until the update is written. qpdf exceptions pass to the caller.
QPDFObjectHandle newObjectNumber(QPDF& pdf, int oldSize, std::vector<QPDFObjectHandle>& kept);

// Records the object at the buffer's current end and appends its "N G obj\n" line; the caller
// appends the body and "\nendobj\n" (or the stream ending).
void beginObject(OffsetMap& map, QByteArray& out, const QPDFObjectHandle& object);
void beginObject(OffsetMap& map, QByteArray& out, int number, int generation);

// Appends the cross-reference section for `map` (which must not be empty), the trailer with /Size
// and `trailerEntries` (finished entries, each beginning with a blank), "startxref" and "%%EOF".
// `xrefStreamNumber` < 0 writes a classic table, otherwise an uncompressed cross-reference stream
// with that object number. /Size never drops below `oldSize`. The offsets written are positions
// in `out` less `base` (offsetBase of the file the update follows).
void writeUpdateTail(QByteArray& out, OffsetMap map, int oldSize, const QByteArray& trailerEntries,
                     int xrefStreamNumber, qint64 base = 0);

// The text writeUpdateTail appends, for a tail that begins at position `start`.
QByteArray updateTail(qint64 start, OffsetMap map, int oldSize, const QByteArray& trailerEntries,
                      int xrefStreamNumber, qint64 base = 0);

// A classic table entry has room for ten offset digits; a file reaching this size needs a stream.
inline constexpr qint64 kTableOffsetLimit = 10'000'000'000LL;

} // namespace IncrementalUpdate

// Signing's own pieces.
namespace SignatureUpdate {

// The DocMDP level of a signature dictionary: the /P (limited to 1..3, 2 when missing) of the
// first /Reference entry whose /TransformMethod is /DocMDP; 0 when there is none.
int docMdpLevel(QPDFObjectHandle signature);

// The width and height of an annotation's /Rect, when it has four numbers.
bool rectSize(QPDFObjectHandle annot, double* w, double* h);

// Identity of every annotation that a page's own /Annots lists (indirect items only) to that
// page's 0-based index; an annotation on several pages maps to the last of them.
std::map<QPDFObjGen, int> annotationPages(QPDF& pdf);

// Existing objects the update writes again, in object-number order.
using ChangedObjects = std::map<QPDFObjGen, QPDFObjectHandle>;
void noteChanged(ChangedObjects& changed, const QPDFObjectHandle& object);

// "D:yyyyMMddHHmmss" in the time's own zone, then "Z" (offsets under a minute) or +HH'mm'.
QString pdfDateText(const QDateTime& time);

// One line of the signature dictionary: the key, the trimmed text as a PDF text string and a
// line feed; nothing when the text is blank.
void appendTextEntry(QByteArray& out, const char* key, const QString& text);

// The appearance form `ap` (w x h points, already referred to by the widget's /AP /N), drawing
// `picture` upright on a page shown with its own /Rotate: an image with a soft mask, scaled to
// the box. Without a picture or with an empty box the form is written empty. New objects come
// from newObjectNumber; qpdf exceptions pass to the caller.
void writeSignatureAppearance(const QImage& picture, double w, double h, QPDFObjectHandle page,
                              QPDFObjectHandle ap, QPDF& pdf, int oldSize, QByteArray& out,
                              IncrementalUpdate::OffsetMap& map, std::vector<QPDFObjectHandle>& kept);

// The colour (RGB, 3 bytes a pixel) and mask (alpha) samples of a picture, not premultiplied,
// top row first, at the picture's own size.
struct Samples {
    QByteArray colour;
    QByteArray mask;
    int width = 0;
    int height = 0;
};
Samples imageSamples(const QImage& picture);

// zlib data at level 9, as /FlateDecode reads it.
QByteArray flateBytes(const QByteArray& bytes);

// The content matrix that maps the picture's unit square onto [0, w] x [0, h] so that it stands
// upright on a page shown with rotation `rotate` (any integer, taken modulo 360).
QByteArray appearanceMatrix(double w, double h, long long rotate);

} // namespace SignatureUpdate

// Reading signatures and the changes made after them.
namespace SignatureRead {

// Opens `bytes` as the signing code reads documents: warnings suppressed, the description
// "document", the password only when there is one. qpdf's exceptions pass to the caller.
void openDocument(QPDF& pdf, const QByteArray& bytes, const QByteArray& password);

// Whether the signature field `field` of `pdf` holds a signature: a signature dictionary as its
// /V (its own or inherited), or a /V that is written but cannot be read as one (an object the file
// lists that qpdf could not read, or a value of another kind), which is a damaged signature and
// never an empty field. qpdf's exceptions pass to the caller.
bool holdsSignature(QPDF& pdf, QPDFFormFieldObjectHelper& field);

// How one widget of a form field looks: the field it belongs to (empty for a widget no field
// lists) and a digest of its appearance dictionary with everything it reaches, its /AS, /F and
// /Rect. A widget without appearances draws nothing and has an empty look.
// `place` digests where the widget sits and how it is framed (/Rect, /F, /MK, /DA, /Q, /BS,
// /Border, /OC): filling in its field explains a new look, never a new place.
struct WidgetLook {
    QString field;
    QByteArray look;
    QByteArray place;
    bool shown = false;   // its box has an area and its flags don't hide it
    bool operator==(const WidgetLook&) const = default;
};

// The form fields a signature locks: a FieldMDP transform in its /Reference locks every field,
// the fields it names (each with the fields below it), or every field but those.
struct FieldLock {
    enum class Action { All, Include, Exclude };
    Action action = Action::All;
    QStringList fields;
    bool locks(const QString& field) const;
};
// The locks of every FieldMDP transform in a signature dictionary's /Reference; a transform
// whose /Action can't be read locks every field.
QList<FieldLock> fieldLocks(QPDFObjectHandle signature);

// What one revision of a document is compared by.
struct RevisionSummary {
    int pageCount = 0;
    // SHA-256 per page of its content streams, boxes, rotation and resources, each followed into
    // every object and stream it reaches (raw stream data, as stored).
    QList<QByteArray> pageDigests;
    // Per page, the sorted keys of its comments (subtype, rect, contents, name, flags, optional
    // content and a digest of the normal appearance).
    QList<QStringList> pageComments;
    // Per page, the sorted keys of those of its comments that can cover what the page shows: all
    // but notes, their pop-ups and the text markups (highlight, underline, strike-out, squiggly).
    QList<QStringList> pageCovers;
    // SHA-256 of what the document as a whole decides about how its pages are shown: its optional
    // content (layers shown or hidden, by default and by usage) and its form's settings for
    // drawing fields (all of /AcroForm but the field list).
    QByteArray documentLook;
    // The fonts of the form's resources (/AcroForm /DR /Font) by name, each with the digest of
    // what it reaches; documentLook leaves them out.
    QMap<QByteArray, QByteArray> formFonts;
    // Per page, its widgets by object identity.
    QList<QMap<QByteArray, WidgetLook>> pageWidgets;
    QHash<QString, QByteArray> fieldValues;   // fields other than signature fields: value text
    QSet<QString> signedFields;               // signature fields whose value is a dictionary
    QSet<QString> signatureFields;            // every signature field, signed or not
    QHash<QString, QList<FieldLock>> locks;   // per signed field, the fields its signature locks
    // Signed fields that hold a document timestamp rather than a signature.
    QSet<QString> timestampFields;
    // SHA-256 of the document security store (/DSS) with everything it reaches: the certificates,
    // revocation answers and their index kept for validating the signatures later.
    QByteArray validationData;
    // Per signed field, SHA-256 of its signature's /Contents: two fields holding the same
    // signature are one signing.
    QHash<QString, QByteArray> signatureValues;
    // Per page, the sorted keys of its links: where they sit and what following them does.
    QList<QStringList> pageLinks;
    // SHA-256 of every action that runs on its own or on a click, links aside.
    QByteArray actions;
    // Object numbers the cross-reference sections list under more than one generation. qpdf
    // reads a reference by number and generation, other readers (the renderer among them) by
    // number alone, so for these the document shown may not be the one compared.
    QSet<int> ambiguousObjects;
};

// Opens the bytes with qpdf and summarises them; qpdf's exceptions (and a structure nested too
// deeply to walk) pass to the caller.
RevisionSummary revisionSummary(const QByteArray& bytes, const QByteArray& password);

struct ChangeReport {
    QStringList changes;
    int state = 1;   // 1 allowed, 2 not allowed
};

// The sentences for what `current` changed against `revision` and whether a document certified
// at `certification` (0 for none) allows it. A field of the signed revision that `locks` lock
// may not change, whatever the certification.
ChangeReport compareRevisions(const RevisionSummary& current, const RevisionSummary& revision, int certification,
                              const QList<FieldLock>& locks = {});

// /M as a PDF date ("D:" optional, then yyyy[MM[dd[HH[mm[ss]]]]] and an optional zone) in local
// time; invalid when shorter than eight characters or out of range.
QDateTime pdfDate(const QString& text);

// DER bytes cut to the length of their outer SEQUENCE (the zero padding of a placeholder falls
// away); bytes that aren't a readable SEQUENCE header stay whole.
QByteArray cutToDerLength(const QByteArray& decoded);

// The signature in the unsigned gap of a byte range: the gap must be "<", hexadecimal digits
// and white space, then ">", and its decoded bytes must equal `contentsString`, the /Contents
// qpdf read from the signature dictionary. Empty otherwise: a gap holding anything else may
// hide unsigned objects behind a signature that still checks out.
QByteArray signatureFromGap(QByteArrayView gap, const QByteArray& contentsString);

} // namespace SignatureRead
