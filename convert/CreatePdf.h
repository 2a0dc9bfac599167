#pragma once

#include "PicturePage.h"

#include <QLocale>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

// Turning files and web pages into PDF pages: what kind an input is and which program converts it
// (stateless, any thread), one input made into a PDF file (`toPdf`, on a worker thread: it blocks
// for the whole conversion), and pictures read for pages of their own (`PdfEngine::addPicturePage`
// places them).
namespace CreatePdf {

enum Kind {
    Unknown = 0,
    Pdf = 1,
    Picture = 2,
    TextFile = 3,
    HtmlFile = 4,   // HTML, an SVG drawing or a web archive
    WebPage = 5,
    WordDocument = 6,
    ExcelWorkbook = 7,
    PowerPointPresentation = 8,
    OpenDocument = 9,
};

// The settings of one creation run.
struct Options {
    bool fitPictures = true;      // false: each picture page takes the picture's own size
    QSizeF paper{-1, -1};         // points; a side of 0 or less means the locale's paper
    QString textFont = QStringLiteral("Menlo");   // empty also means "Menlo"
    double textSize = 10.0;       // points, used clamped to 4 .. 72
    bool runHtmlScripts = false;  // false prints HTML files from a copy that can't run anything
    bool runWebScripts = true;
    int officeConverter = 0;      // 0 automatic, 1 Microsoft Office, 2 LibreOffice
    int timeLimit = 300;          // seconds per converter process (web pages at most 240)
};

// True when the text begins with "http://" or "https://", in any letter case.
bool isWebAddress(const QString& text);
// By the address prefix or the file suffix alone; the file is never opened.
Kind kindOf(const QString& pathOrAddress);
QString kindName(Kind kind);
// A web address as it is; anything else its file name.
QString displayName(const QString& pathOrAddress);
// The name filter of the dialog that adds files to a creation.
QString fileDialogFilter();

// Letter for the US measurement system, A4 for every other one.
QSizeF paperFor(QLocale::MeasurementSystem system);
QSizeF defaultPaper();   // the system locale's paper
// "letter", "a4" or "legal" in any letter case; any other name the locale's paper.
QSizeF paperByName(const QString& name);

// The LibreOffice program, looked for on every call; empty when it isn't installed.
QString libreOfficePath();
QString edgePath();   // always empty here
// The name of the converter for this input, shown to the user; empty with the reason in *error
// (when not null) when none can convert it.
QString converterFor(Kind kind, const QString& pathOrAddress, const Options& options, QString* error);
// The same choice with LibreOffice's program given (empty when missing): `converterFor` asks
// `libreOfficePath` for it.
QString converterFor(Kind kind, const QString& pathOrAddress, const Options& options, const QString& libreOffice,
                     QString* error);

// Makes a PDF at `output` (a file already there is deleted first) from a text file, an HTML file,
// a web address or an Office document. `workFolder` is an existing folder of the caller's for
// copies and LibreOffice's output; the caller removes it. `cancel` is asked about five times a
// second while a converter runs, and between pages of a text file; empty means never. False with
// a sentence for the user in *error; *converterUsed (when not null) gets the converter's name.
// *note (when not null) gets what the user should know about a PDF that was made (page scripts
// turned off, say), else it is emptied.
bool toPdf(const QString& input, Kind kind, const Options& options, const QString& output, const QString& workFolder,
           const std::function<bool()>& cancel, QString* error, QString* converterUsed, QString* note = nullptr);

// The program started in its web-helper mode: this executable unless a test names another.
QString helperProgram();
void setHelperProgramForTest(const QString& path);

// The number of pictures in the file (frames of a TIFF); 0 with the reason when it can't be read.
int pictureCount(const QString& path, QString* error);
// Picture `index` (from 0) for a page: a JPEG kept as its bytes, anything else as pixels.
bool readPicture(const QString& path, int index, PicturePage* page, QString* error);
// Picture `index` as pixels, upright, reduced to 8-bit gray when every pixel is gray.
bool readPicturePixels(const QString& path, int index, PicturePage* page, QString* error);
// The JFIF density of JPEG bytes in dots per inch: false when the bytes state none.
bool jfifDensity(const QByteArray& jpeg, double* dpiX, double* dpiY);

} // namespace CreatePdf
