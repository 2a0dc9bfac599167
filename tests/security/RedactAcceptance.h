#pragma once

#include "FixtureBuilder.h"
#include "Witness.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

// The redaction acceptance document. Page 1 holds one word under a mark in each place a word can
// hide: WinAnsi text (literal, hex and a TJ split inside the word), Identity-H text, Type 3 text,
// invisible text over a picture, text inside a form, a text field's value, a free-text comment,
// and text under a /Span with /ActualText; a picture lies partly under a mark too. Every line
// also holds a word outside the marks, which must stay.
//
// The same words appear in the document's other texts: a note on page 2, a reply to the free
// text, a bookmark, /Info /Title, the XMP title, a structure element's /Alt, a list box's option.
// A structure element refers to the text field's widget (/OBJR) and /AcroForm /CO names it.
namespace RedactAcceptance {

Fixture::Doc document();

// Adds to `doc` what two fonts for hidden words need and returns their /Font entries: /Z, an
// Identity-H font with a ToUnicode map, and /T3, a Type 3 font whose codes 1, 2, ... draw the
// glyphs named (blank-separated) in `type3Names`, each 600 units wide. The fonts' streams and
// object are appended to `doc`.
QByteArray addNeedleFonts(Fixture::Doc& doc, const QByteArray& type3Names);

// The words under the marks, as a user redacts them.
QStringList words();
// Each word as text tools print it and as every encoding of it in the file's objects reads
// (qpdf's QDF form).
QList<Witness::Needle> needles();
// The words outside the marks, one per line of page 1.
QStringList keptWords();

// The picture partly under a mark: its size in samples, where it is drawn and how much of its
// width (from the left) lies under the mark.
constexpr int kPictureWidth = 300;
constexpr int kPictureHeight = 30;
constexpr double kPictureCovered = 100.0 / 300.0;

// The mark that carries an overlay text ("Exempt" in white on black), in page space.
QRectF overlayMark();

// One-page documents whose text under a mark lies where a reader's text page does not list it.
// Each also shows "Page words stay" at (72, 700), far from the mark; `mark` is in page space.
struct HiddenText {
    Fixture::Doc doc;
    QRectF mark;
    const char* secret;     // drawn under the mark
    const char* kept;       // drawn by the same means away from the mark; null when none
};
// A tiling pattern whose 200 x 40 cells draw "QmCellSecret" fills (0, 80) to (400, 160); the mark
// covers the copy of the cell at (200, 120). A second pattern draws "QmCellKept" far from it.
HiddenText patternCells();
// A Type 3 font whose procedures draw text: "AB" under the mark shows glyphs drawing
// "QmGlyphSecret" and "QmGlyphShared"; "B" is shown again away from the mark.
HiddenText type3Procedures();
// A Type 3 glyph whose procedure draws "QmReachSecret" 300 points below the glyph's own box: shown
// at (100, 400) its text falls under the mark, shown at (300, 400) its text falls beside it (so
// `kept` is the secret itself).
HiddenText type3Reach();

} // namespace RedactAcceptance
