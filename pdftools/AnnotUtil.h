#pragma once

#include <QDateTime>
#include <QString>

// Text forms shared by everything that writes annotation dictionaries: the engine when it adds,
// moves or reads back a comment, and the comment-file formats.

// A number for an annotation's geometry: fixed point with two decimals, trailing zeros and a
// trailing point dropped, "-0" written "0" (612 → "612", 12.5 → "12.5", -0.004 → "0").
QString pdfNumber(double value);

// `local` as a PDF date "D:yyyyMMddHHmmss+HH'mm'" with its offset from UTC; an offset of less than
// a minute west of UTC still counts as "+".
QString pdfDate(const QDateTime& local);
// The current local time as a PDF date.
QString pdfDateNow();

namespace AnnotUtil {

// Whether a content stream names no resource: no name followed by one of the operators that
// take a resource (gs, Do, Tf, sh, cs, CS, scn, SCN). Such a stream draws the same whatever
// resources the form that carries it has.
bool selfContained(const QString& content);

// The line an appearance gets when it is made translucent ("/XqCA gs", the graphics state the
// opacity step adds); `content` without it when it begins with that line.
QString withoutOpacityLine(const QString& content);

// A device coordinate of the 1/16-point grid: round(16 · v), halves away from zero, NaN as 0,
// and values beyond the int range clamped to it.
int gridPixel(double v);

} // namespace AnnotUtil
