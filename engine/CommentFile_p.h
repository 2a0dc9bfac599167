#pragma once

// Helpers the two comment-file formats share; private to them and their tests.

#include <QByteArray>
#include <QColor>
#include <QString>

struct PdfValue;

// The text of a string value (or of any value's bytes): UTF-16BE after FE FF (a last odd byte
// ignored, unpaired surrogates read as U+FFFD), UTF-8 after EF BB BF, otherwise Latin-1.
QString pdfTextString(const PdfValue& v);
// A colour array: 1 item gray, 3 RGB, 4 CMYK, each clamped to 0..1; any other value no colour.
QColor pdfColor(const PdfValue& v);

namespace CommentFileDetail {

// What may still be decompressed while one file is read (CommentLimits::kMostInflatedBytes at
// the start); every inflated byte is taken from it, also of data that is then refused.
struct InflateBudget {
    qsizetype left;
};

// Inflates a zlib stream in a streaming loop: false (and *out empty) when the data is no
// complete zlib stream, or when its output would pass `cap` bytes or what `budget` has left.
// *overCap tells the two apart (may be null).
bool inflateCapped(const QByteArray& data, qsizetype cap, InflateBudget& budget, QByteArray* out,
                   bool* overCap = nullptr);

// A finite number from text, or false (NaN, infinities, overflowing and malformed numbers).
bool finiteNumber(const QString& text, double* value);
// An integer from decimal text, clamped to the int range; false when the text is not an
// optionally signed run of digits.
bool clampedInt(const QString& text, int* value);
// A double's integer part clamped to the int range (NaN gives 0).
int clampToInt(double v);

} // namespace CommentFileDetail
