#pragma once

#include "PageText.h"
#include "PdfEngine.h"
#include "TextBlock.h"
#include "ZipWriter.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Pages of a PDF written out as Office Open XML packages (Word, Excel, PowerPoint). The export
// job reads each page from the engine into a Page record and hands it to one writer; the writer
// turns it into package parts written through its ZipWriter. This header holds what the writers
// share: the records, the writer interface, words, fonts, tables and the common package parts.
namespace OfficeExport {

// What the user chose.
struct Options {
    int kind = 0;                    // 0 Word, 1 Excel, 2 PowerPoint
    bool oneSheet = false;           // Excel: every page on one worksheet
    bool pictureBehindText = false;  // Word: drawings and pictures kept as one picture behind the text
    double dpi = 150;                // resolution of the text-free background picture
};

// One word of a page.
struct Word {
    QString text;                    // without the separating blanks
    QRectF box;                      // union of its characters' boxes, top-left page points
};

// One page handed to a writer. The job fills only what the chosen writer reads.
struct Page {
    int page = 0;                    // 1-based page number in the document
    QSizeF size {-1, -1};            // points as displayed; (-1, -1) when the document gave none
    QList<TextBlock> blocks;
    QList<TextRun> runs;             // the text objects the blocks name by index (Word only)
    QList<PdfEngine::PlacedPicture> pictures;
    QList<Word> words;
    QImage background;               // the page with its text made invisible, at Options::dpi
};

// The common base of the three writers. Calling order: create, open once, addPage per page in
// page order, finish once; after a false result the writer gets no further calls.
class Writer {
public:
    virtual ~Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Null for a kind that has no writer.
    static std::unique_ptr<Writer> create(const Options& options);

    virtual bool open(const QString& path, const QString& title) = 0;
    virtual bool addPage(const Page& page) = 0;
    virtual bool finish() = 0;

    // The writer's own failure when there is one, otherwise the package writer's.
    QString failureText() const { return error.isEmpty() ? zip.error : error; }

    ZipWriter zip;
    QString error;
    QString title;
    int pages = 0;
    int paragraphs = 0;
    int pictures = 0;
    int cells = 0;
    int numbers = 0;
    int exactPages = 0;
    QList<QString> fontSubstitutions;  // "family -> replacement", each once, in order of first use

protected:
    Writer() = default;
};

// A page's characters grouped into words, in the order of their first characters.
QList<Word> wordsOf(const PageText& text);

// The family a PDF font name stands for, with its style flags (both always written).
QString familyOf(const QString& pdfFontName, bool* bold, bool* italic);

// The installed font an Office file should name for a PDF font. A family that is not installed
// gets a stand-in, reported once in *substitutions (which may be null).
QString officeFontFor(const QString& pdfFontName, bool* bold, bool* italic, QList<QString>* substitutions);

// The choice for one family among the installed `families`: the installed spelling of the family
// or of a close spelling of it, or a stand-in marked with a leading "*".
QString fontChoice(const QString& family, const QStringList& families);

// officeFontFor over a given cache and family source: the source is asked on a cache miss only.
QString officeFontFrom(const QString& pdfFontName, bool* bold, bool* italic, QList<QString>* substitutions,
                       QHash<QString, QString>& cache, const std::function<QStringList()>& families);

// Text made safe for XML element text and attribute values.
QString xmlEscape(const QString& text);
// Six upper-case hex digits, red green blue; alpha is ignored.
QString hexColor(const QColor& color);
// The picture as JPEG when it looks photographic (*jpeg set), otherwise PNG; transparency is lost.
QByteArray encodePicture(const QImage& image, bool* jpeg);
// True when nothing on the picture is darker than 250 in any channel.
bool isBlankPicture(const QImage& image);

// The page's size in points; a page the document gave no positive size counts as US Letter.
QSizeF pageSizeOf(const Page& page);
// Whether the rectangle (top-left page points) touches the page at all; nothing of a rectangle
// outside the page shows in the PDF, and NaN or infinite rectangles never do.
bool meetsPage(const QRectF& rect, const QSizeF& size);
// Whether a block shows on the page: it has a place (the engine gives a null rectangle to text
// it couldn't place, such as text drawn far beyond the page) and that place meets the page.
bool showsOnPage(const TextBlock& block, const QSizeF& size);
// value × factor rounded half away from zero, in 64 bits, held within [low, high]; NaN gives low.
qint64 scaledUnits(double value, double factor, qint64 low, qint64 high);
// Block text as Office text boxes take it: no-break spaces become spaces; the direction marks
// U+200E and U+200F, the byte order mark and U+FFFE are dropped; ligatures become their letters.
QString officeText(const QString& text);

// The prefix of every relationship type of the packages.
inline const QString kRelTypes =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

// The four parts every package has.
QString contentTypesXml(const QString& overrides);
QString packageRelsXml(const QString& type, const QString& target);
QString corePropsXml(const QString& title);
QString appPropsXml();

// The page as worksheet rows: each row maps a 0-based column to its cell text. Lines of running
// text are one cell in column 0; runs of lines with wide gaps become table rows whose cells line
// up on columns found from the empty vertical strips. *widths (may be null) receives one width
// in points per column, at least 40.
QList<QMap<int, QString>> tableOf(const QList<Word>& words, QList<double>* widths);

// The XML declaration every part starts with, line feed included.
inline constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

} // namespace OfficeExport
