#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The steps of making a PDF from one input, open to tests.
namespace CreatePdf {

// Whether `path` holds what can be a PDF: more than 64 bytes beginning "%PDF-".
bool looksLikePdf(const QString& path);

// Runs one converter process to its end, in a process group of its own: false with a sentence
// naming `converter` in *error when it can't start, crashes, exits with a code other than 0 (its
// standard error text, when it wrote one), is cancelled ("Stopped.") or runs past `limitSeconds`.
// *ended (when not null) tells whether the runner ended it.
// With a `memoryLimit` (bytes, 0 for none) each process of the converter may map at most that
// much address space; a converter one of whose processes mapped half of it or more is reported
// as a file too large to convert, however it ended and whatever file it left.
bool runConverterProcess(const QString& program, const QStringList& arguments, int limitSeconds,
                         const std::function<bool()>& cancel, const QString& converter, QString* error,
                         QByteArray* standardError, bool* ended, qint64 memoryLimit = 0);
// What the runner says when a converter ran out of its memory limit.
QString memoryLimitSentence(const QString& converter, qint64 memoryLimit);

// What the runner says when a converter ran past its limit: in seconds under two minutes, else in
// whole minutes.
QString timeLimitSentence(const QString& converter, int limitSeconds);

// A text file's bytes as text: by their byte-order mark, else UTF-8, else Windows-1252. UTF-8 with
// a few bad bytes (no more than its good letters beyond ASCII) stays UTF-8, each bad sequence a
// U+FFFD; *replaced (when not null) gets their number, else 0.
QString decodeText(const QByteArray& bytes, int* replaced = nullptr);
// The text the text road lays out: decoded, every line end a line feed; a form feed, which starts
// a page, stays.
QString plainText(const QByteArray& bytes, int* replaced = nullptr);

// An HTML file (the bytes) that can run nothing: a script guard and a base pointing at `folder`
// put right after its head tag.
QByteArray inertHtml(QByteArray html, const QString& folder);
// A page showing the SVG drawing as a picture, which can run nothing.
QByteArray svgPage(const QString& svgPath);

// Makes LibreOffice's profile in `profileFolder` keep macros from running and linked content
// from being fetched: false when its settings file can't be written.
bool restrictOfficeProfile(const QString& profileFolder);

// The memory limit of LibreOffice conversions; 0 or less puts back the program's own.
void setOfficeMemoryLimitForTest(qint64 bytes);

} // namespace CreatePdf
