#pragma once

#include "AnnotSpec.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Comment files: the records that carry comments between a document's annotations and XFDF or
// FDF files, and the readers and writers of both formats. Everything here is pure (bytes and
// records in, bytes or records out) and touches no document, so it runs anywhere; the engine
// calls it on its worker inside the export and import jobs.
//
// All coordinates in these records are PDF user space numbers of the comment's page.

// One comment as the writers receive it.
struct ExportedComment {
    AnnotSpec spec;               // final name in NM, final reply link in IRT
    double pdfRect[4] = {0, 0, 0, 0};   // left, bottom, right, top
    QList<double> quadPoints;     // 8 numbers per quadrilateral
    QList<QList<double>> inkList; // x, y pairs per stroke
    QList<double> vertices;       // x, y pairs (a line's two end points)
    QString appearance;           // the normal appearance's content stream; empty: none
};

// One comment as a reader found it, before it is placed on a page. The readers leave the page
// space geometry of `spec` (rect, quads, ink, vertices) and spec.AP empty.
struct ImportedComment {
    AnnotSpec spec;               // typeLabel: the PDF subtype name of the kind read
    QList<double> rect;           // x1, y1, x2, y2 as written
    QList<double> quadPoints;
    QList<double> vertices;
    QList<QList<double>> inkList;
    QString appearance;
    // The reader made the name up (an FDF annotation without /NM that is referred to as
    // "fdf-N"): it is no name the file carries, and import makes it unique.
    bool generatedName = false;
    // Part of its text was nested deeper in the file's markup than is read
    // (CommentLimits::kMostTextNesting) and was left out.
    bool textCut = false;
    // One of its texts was longer than CommentLimits::kMostTextBytes and was left out.
    bool textTooLong = false;
};

// Every member of both records (Qt values, lists and numbers) may be moved in memory, so lists
// of tens of thousands of them grow without moving each one.
Q_DECLARE_TYPEINFO(ExportedComment, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(ImportedComment, Q_RELOCATABLE_TYPE);

// The fifteen annotation kinds comment files carry.
struct CommentSubtype {
    int code;                     // the annotation subtype number of AnnotSpec::subtype
    const char* pdfName;          // column 0
    const char* xfdfName;         // column 1
};

// The row whose name in `column` equals `name` ignoring case; null when none.
const CommentSubtype* findCommentSubtype(const QString& name, int column);
// The row of a subtype code; the row of Text for a code without one.
const CommentSubtype& commentSubtypeOf(int code);

// Splits at runs of commas, semicolons and white space; a part that is no finite number gives 0.
QList<double> numberList(const QString& text);
// Each value in pdfNumber form, joined by `separator`.
QString joinNumbers(const double* values, qsizetype count, QChar separator);

namespace CommentLimits {
// Comment files larger than this are refused before they are parsed.
inline constexpr qsizetype kMostFileBytes = 256 * 1024 * 1024;
// An appearance carried by a comment file; a larger one is dropped (the comment is drawn from
// its keys).
inline constexpr qsizetype kMostAppearanceBytes = 8 * 1024 * 1024;
// One attached file; a comment carrying a larger one is dropped and counted as skipped.
inline constexpr qsizetype kMostAttachmentBytes = 200 * 1024 * 1024;
// Everything decompressed while one file is read; attached files beyond it are dropped.
inline constexpr qsizetype kMostInflatedBytes = 512 * 1024 * 1024;
// Comments read from one file.
inline constexpr int kMostRecords = 50000;
// One text of a comment (its contents, author, subject, name …): bytes as an FDF file stores it,
// characters of an XFDF file's text; a longer one is left out, and the comment says so.
inline constexpr qsizetype kMostTextBytes = 4 * 1024 * 1024;
// Elements nested within one comment's text (rich text); text nested deeper is left out.
inline constexpr int kMostTextNesting = 256;
} // namespace CommentLimits

// The whole XFDF document (UTF-8) of the records; `fileName` is the href of its `f` element.
QByteArray writeXfdf(const QList<ExportedComment>& records, const QString& fileName);
// The records of an XFDF document, in file order. *error (may be null) is set only when nothing
// could be read; *skipped (may be null) gains one for every comment the file holds that is
// dropped while reading (an unfinished comment where reading stopped, an attached file that is
// too large or in an unknown mode).
QList<ImportedComment> readXfdf(const QByteArray& bytes, QString* error, int* skipped = nullptr);

// The whole FDF 1.2 file of the records; `fileName` is the catalog's /F.
QByteArray writeFdf(const QList<ExportedComment>& records, const QString& fileName);
// The records of an FDF file, in the order of its annotation array; *error and *skipped as for
// readXfdf. *error is set only when no FDF catalog is found.
QList<ImportedComment> readFdf(const QByteArray& bytes, QString* error, int* skipped = nullptr);

// Whether the bytes are read as XFDF: the first 1024 bytes, trimmed of ASCII white space, begin
// with "<?xml" or "<xfdf" or contain "<xfdf" (byte-exact); otherwise they are read as FDF.
bool looksLikeXfdf(const QByteArray& bytes);
// The reader the bytes call for, applied to them.
QList<ImportedComment> readCommentBytes(const QByteArray& bytes, QString* error, int* skipped = nullptr);
