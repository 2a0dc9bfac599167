#pragma once

// Finding a font that can show new text: which letters a document font lacks, the style read out
// of a PDF font name, an installed TrueType file of a family, a copy an earlier edit embedded, and
// the standard font to fall back on. Worker thread only, inside one edit (the document and page
// loaded), except the pure functions, which run anywhere.

#include "PdfEngine.h"
#include "TextEditReport.h"
#include "fpdf.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>

// A font described by family and style.
struct FontStyle {
    FontStyle(QString familyName = {}, bool isBold = false, bool isItalic = false, QString psName = {})
        : family(std::move(familyName)), bold(isBold), italic(isItalic), postScriptName(std::move(psName))
    {
    }
    QString family;           // in words ("Times New Roman"), or a family given directly
    bool bold = false;
    bool italic = false;
    QString postScriptName;   // the PDF font's name without a subset prefix; empty when not known
};

namespace EngineFonts {

// Document scans visit at most this many pages, and the signature test this many signatures.
inline constexpr int kMostPages = 2000;
inline constexpr int kMostSignatures = 1000;

// The letters of a text: its UTF-16 code units that are not white space, each once, in the order
// they first appear.
QString letters(const QString& text);

// The letters of `letters` that `font` cannot show on `page`, in their order. For an embedded
// font, letters the document already shows in the same font, or whose glyph has an outline in its
// program, pass a first test; the rest are then probed by writing them into the page and reading
// them back (the probe is removed again).
QString missingLetters(FPDF_DOCUMENT document, FPDF_PAGE page, FPDF_FONT font, double fontSize,
                       const QString& letters);

// The family and style of a PDF font name ("ABCDEF+Arial-BoldItalicMT": Arial, bold, italic).
FontStyle fontStyleFromName(const QString& fontName);

// Base name, "#", and the length of the embedded program (0 when none): two handles with the same
// identity are the same font.
QString fontIdentity(FPDF_FONT font);

// Asks for the path of the installed font whose full name is the argument; empty when none.
using FontLookup = std::function<QString(const QString&)>;
// The path of an installed ".ttf" file of the style's family, or empty. *name (required) receives
// the full name stored in the file found (the name asked for when the file names none). An empty
// lookup asks the system: first for the PostScript name, then for the full names, then for the
// family in the style (fontconfig's own comparison of families, which spelling the words of a
// name apart does not defeat). A lookup given is asked for the full names only.
QString findSystemFontFile(const FontStyle& style, QString* name, const FontLookup& lookup = {});

// The name without spaces (U+0020 only), in lower case: two names match when these are equal.
QString compactFontName(const QString& name);

// An embedded font of the document whose base name is `postScriptName` and whose program is
// `fileSize` bytes long: a font file an earlier edit embedded whole and no save has subset since.
// `page` is the loaded page `pageIndex`; when the font is found on another page, that page stays
// loaded and goes to *extraPage (the font belongs to it) for the caller to close. Null when none.
FPDF_FONT findEmbeddedCopy(FPDF_DOCUMENT document, FPDF_PAGE page, int pageIndex, const QString& postScriptName,
                           qint64 fileSize, FPDF_PAGE* extraPage);

// Whether the document carries a signature with contents (the first kMostSignatures looked at).
bool hasSignature(FPDF_DOCUMENT document);

// What one paragraph edit tries font files against, and what it gets back. The edit closes
// fontToClose (FPDFFont_Close) and extraPage (FPDF_ClosePage) once its text is written.
struct FontChoice {
    FPDF_DOCUMENT document = nullptr;
    FPDF_PAGE page = nullptr;
    int pageIndex = 0;
    QString letters;
    TextEditReport* report = nullptr;   // required
    QString reason;
    FPDF_FONT font = nullptr;           // the font to use
    FPDF_FONT fontToClose = nullptr;
    FPDF_PAGE extraPage = nullptr;
    PdfEngine::OpenDoc* doc = nullptr;  // its fontsToSubset gains the file's PostScript name
};

// Tries the font file at `path`, found as `name`, for the context's letters: a licence refusal
// joins the report's skipped list; a usable file is reused from an earlier copy or embedded whole,
// and the context's outputs and report are set. False when the file does not serve.
bool useSystemFont(FontChoice& context, const QString& path, const QString& name);

// Tries Arial, then Arial Unicode MS (or the stand-ins the system offers for them), in the regular
// style, for the context's letters (see useSystemFont). *name, when given, receives the name of
// the font used. False when neither serves.
bool useFallbackFont(FontChoice& context, QString* name = nullptr);

// Whether every code unit is in Latin-1 or one of the 27 characters Windows-1252 adds at 0x80..0x9F.
bool fitsWinAnsi(const QString& text);

// The standard PDF font (one of the twelve Latin ones) that stands in best for the style.
QByteArray standardFontName(const FontStyle& style);

} // namespace EngineFonts
