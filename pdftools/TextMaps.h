#pragma once

#include <QByteArray>
#include <QString>

// The character maps of a PDF's fonts (the /ToUnicode streams, which tell search and copying what
// each drawn shape stands for). Stateless; any thread.
namespace TextMaps {

// The cmap text with every Arabic presentation form among its characters (U+FB50..U+FDFF,
// U+FE70..U+FEFF) replaced by the letters it is a form of (a lam-alef ligature by lam and alef),
// written out again as single-code entries; the text itself when it names no such form or
// can't be read as a map of code to text.
QByteArray withBaseLetters(const QByteArray& cmap);

// The PDF with every font's map so mended; the bytes themselves when no map names a form. Empty
// with the reason in *error when the PDF can't be read or written.
QByteArray withBaseLettersInPdf(const QByteArray& pdf, QString* error);

} // namespace TextMaps
