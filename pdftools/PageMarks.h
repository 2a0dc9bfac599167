#pragma once

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

// Page marks: header and footer texts, watermarks, backgrounds and Bates numbers stamped onto pages
// as tagged content streams. Each mark carries the settings that made it, so a saved document can
// still be searched for its marks, have their settings read back and have them removed.
//
// All functions are pure and keep no state; they run on the GUI thread and on the engine's worker.
namespace PageMarks {

enum Kind { HeaderFooter = 0, Watermark = 1, Background = 2, Bates = 3 };

// "Header", "Watermark", "Background", "Bates"; "Header" for any value outside 1 to 3. The name of
// the JSON key "kind" and of the mark in a page's contents.
QString kindName(Kind kind);

// Everything that describes one mark. Every field is kept whatever the kind, so a record can be
// switched between kinds without losing settings. Lengths are PDF points. Nothing is checked here:
// each consumer clamps what it uses.
struct Options {
    Kind kind = HeaderFooter;
    QString pages;                 // page range text (parsePages); empty: every page
    int subset = 0;                // 0 all pages of the range, 1 odd page numbers, 2 even ones
    QString font = QStringLiteral("Helvetica");   // a standard PDF font name
    double size = 10;
    QColor color = QColor(0, 0, 0);
    std::array<QString, 3> h;      // header texts: left, centre, right
    std::array<QString, 3> f;      // footer texts: left, centre, right
    int firstNumber = 1;           // the page-number token's value on the document's first page
    QString dateFormat = QStringLiteral("M/d/yyyy");
    double mt = 36;
    double mb = 36;
    double ml = 72;
    double mr = 72;
    QString batesPrefix;
    QString batesSuffix;
    int batesDigits = 6;
    qint64 batesStart = 1;
    int batesBox = 5;              // 0-2 header left/centre/right, 3-5 footer left/centre/right
    bool useImage = false;         // a picture instead of the watermark text or the background colour
    QString text;                  // watermark text; lines separated by line feeds
    QString imagePath;
    double scale = 50;             // picture size in percent of the page width (watermark) or page
    double rotation = 45;          // degrees
    double opacity = 0.5;
    bool behind = false;           // the watermark goes behind the page's own content
    int vAlign = 1;                // 0 top, 1 centre, 2 bottom
    int hAlign = 1;                // 0 left, 1 centre, 2 right
    double offsetX = 0;            // points; positive moves right
    double offsetY = 0;            // points; positive moves down
    QColor fill = QColor(255, 250, 230);

    // One key per field, named as the field; h and f as "h0".."h2", "f0".."f2"; colours as
    // "#rrggbb" without alpha.
    QJsonObject toJson() const;
    // Starts from the defaults and takes each key that holds the right JSON type. Whole-number
    // keys with a fraction or outside 32 bits, and a "batesStart" outside 64 bits, keep the
    // default. Never fails; values are taken unchanged otherwise.
    static Options fromJson(const QJsonObject& object);

#if __cplusplus >= 202002L // the fuzz build compiles the page-mark code as C++17 (see tests/pdftools)
    friend bool operator==(const Options&, const Options&) = default;
#endif
};

// The chosen pages of `pageCount` as ascending 0-based indexes, each once. Comma-separated pieces,
// each a page "n" or a range "a-b" ("-b" from 1, "a-" to the end, "-" all). Empty text: every page.
// A bad piece chooses nothing and makes the syntax bad; the others still count. `subset` 1 keeps
// odd page numbers, 2 even ones. *ok: the syntax is good and something was chosen.
QList<int> parsePages(const QString& text, int subset, int pageCount, bool* ok);

// Prefix, `number` zero-padded to batesDigits (clamped to 1..15; longer numbers written whole), suffix.
QString batesText(const Options& options, qint64 number);

// The report of one stamping.
struct Result {
    QByteArray pdf;          // the whole new document; empty when the stamping failed
    int pages = 0;           // pages that received the mark
    qint64 nextNumber = 0;   // the Bates number after the last one used (batesStart for other kinds)
    QStringList outlined;    // distinct lines drawn as shapes, in the order first met
    QString error;           // why it failed; empty on success
};

// Stamps the mark `options` describes into the chosen pages of `pdf`, replacing every earlier mark of
// its kind there and taking that kind's marks off the other pages. `fileName` fills the "<<file>>"
// token. Values are brought into the dialog's ranges first and the font is a standard one.
Result apply(const QByteArray& pdf, const QByteArray& password, const Options& options, const QString& fileName);

// The document without any mark of `kind`. Empty bytes when there was none (*error untouched) or
// the work failed (*error gets qpdf's message). `error` may be null.
QByteArray remove(const QByteArray& pdf, const QByteArray& password, Kind kind, QString* error);

// The settings of the first mark of `kind` in page order: true and *out filled (its kind set to
// `kind`), or false when there is none or the bytes don't open. Settings that are not a JSON object
// (or nest too deeply) read as the default record and set *unreadable when it is given; a mark
// without settings leaves *out as passed, apart from its kind.
bool read(const QByteArray& pdf, const QByteArray& password, Kind kind, Options* out, bool* unreadable = nullptr);

// The kinds the document carries, each once, in the order first met (pages in order, then the
// elements of each page's /Contents). Empty when the bytes don't open.
QList<Kind> present(const QByteArray& pdf, const QByteArray& password);

} // namespace PageMarks
