#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

// Marker lines: the results a scripted run reports to the harness that reads its standard output.
//
// A marker line is TAG<<field|field>> and a newline, written in UTF-8 and flushed at once, so a
// harness reading a pipe sees each line while the run goes on. Fields are written as they stand,
// except that every line break inside a field (CR LF, a lone CR or a lone LF) becomes the two
// characters backslash and "n": a note such as "Couldn't save a.pdf.\n\nIt is open" stays one
// line. A "|" or ">>" inside a field is not protected; harnesses split on the first "<<" and the
// last ">>".
//
// Every marker line of the program, NOTE included, goes through this writer. GUI thread only.
namespace Markers {

// The field with each line break replaced by backslash-n.
QString field(const QString& text);

// The line as written, newline included.
QByteArray format(const char* tag, const QStringList& fields);

// Writes the line to `out` and flushes it.
void write(const char* tag, const QStringList& fields, FILE* out = stdout);

// A plain line of a listing (no tag, no "<<"), with the same line-break rule, flushed at once.
void writePlain(const QString& line, FILE* out = stdout);

} // namespace Markers
