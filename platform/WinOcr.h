#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QImage;

// Text recognition of scanned pages: which languages can be read, which one to offer first, and
// the lines and words (with their boxes in picture pixels) that a picture holds.
//
// On Linux the recogniser is Tesseract. Its languages are the "<code>.traineddata" files of the
// data folder, offered as BCP-47 codes ("eng" as "en-US"); a code the program's table doesn't
// know is offered as Tesseract names it. More languages come with the tesseract-ocr-<code>
// packages.
namespace WinOcr {

struct Word {
    QString text;  // the word, without the separating blanks
    QRectF box;    // in pixels of the picture, origin at the top-left corner, y downwards
};

struct Result {
    QList<QList<Word>> lines;  // only lines that hold at least one word, in reading order
    bool hasAngle = false;     // whether the skew is known: when the lines read have baselines
    double angle = 0;          // skew in degrees when hasAngle is set: the counter-clockwise turn
                               // (as the picture is shown) that makes the lines level
    QString language;          // the language asked for, unchanged (may be empty)
};

// The data folder that Tesseract reads its languages from: $TESSDATA_PREFIX when set (Tesseract's
// own convention), otherwise the folder of the Debian packages.
QString dataFolder();

// The languages installed in `folder` as BCP-47 codes, sorted. The orientation ("osd") and
// equation ("equ") models are not languages and are never listed. Empty when there are none.
QStringList languages(const QString& folder);
QStringList languages();  // of dataFolder()

// The code to preselect among `supported`, for a user whose preferred languages are `preferred`
// in order: an exact match first, else the first supported code of the same language
// ("fr-CA" finds "fr-FR"), else "en-US" when supported, else the first supported code. Empty
// when `supported` is empty.
QString defaultLanguage(const QStringList& supported, const QStringList& preferred);
QString defaultLanguage();  // of languages(), for QLocale::system().uiLanguages()

// The Tesseract name of a BCP-47 code from languages() and back. Codes the table lacks pass
// unchanged.
QString tesseractCode(const QString& bcp47);
QString bcp47Code(const QString& tesseractCode);

// Reads the text of `image` in `language` (a code from languages(); empty: the default
// language). Returns true when recognition ran, the result possibly without lines, and fills
// *result; otherwise returns false with a user-facing sentence in *error (when not null) and
// leaves *result alone. Any thread; each thread keeps one loaded engine per language, since
// loading one costs about 0.4 s.
bool recognize(const QImage& image, const QString& language, Result* result, QString* error);

// Whether recognize() can ever report a skew angle (Result::hasAngle). Tesseract does: its layout
// analysis fits a baseline to every line it reads.
bool measuresSkew();

// The building blocks of recognize(), exposed for tests.

// Splits a recognised line into words at tab, space and no-break space, working on UTF-16 code
// units. Returns each word's [start, end) range; runs of separators give no empty words.
QList<QPair<int, int>> splitWords(const QString& text);

// Narrows `box` horizontally to the columns that hold ink in `gray` (Format_Grayscale8): the
// window is the box rounded outwards and clipped to the picture; when its darkest and brightest
// pixels differ by at least 40 levels, the new left and right edges are the first and last
// columns whose darkest pixel is at or below the midpoint. Top and height never change; a
// low-contrast or empty window keeps the box.
QRectF tightenBox(const QImage& gray, const QRectF& box);

} // namespace WinOcr
