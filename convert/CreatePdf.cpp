/*
 * Sorts inputs by address prefix or suffix, and picks the program that would turn each into a PDF,
 * without converting anything itself. The suffix lists feed both `kindOf` and `fileDialogFilter`,
 * so a suffix added to a list is recognized and offered in the dialog together. A caller normally
 * passes the result of `kindOf` on to `converterFor`, which looks at the suffix again where one
 * kind covers formats that need different programs. Nothing is remembered between calls except the
 * constant lists.
 */
#include "CreatePdf.h"

#include "OfficeConvert.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace CreatePdf {

namespace {

// In points, 72 to the inch: 612 x 792 is 8.5 x 11 inches, and 595.276 x 841.89 is 210 x 297 mm.
const QSizeF kLetter(612, 792);
const QSizeF kA4(595.276, 841.89);
const QSizeF kLegal(612, 1008);

// The suffixes of each kind, lower case, in the order the file dialog lists them. Built once on
// first use (thread-safe) and never changed.
const QStringList& pictureSuffixes()
{
    static const QStringList list{"jpg", "jpeg", "jpe", "jfif", "png", "bmp",  "dib", "gif",
                                  "tif", "tiff", "webp", "heic", "heif", "jxr", "wdp", "ico"};
    return list;
}
const QStringList& textSuffixes()
{
    static const QStringList list{"txt", "text", "log", "csv", "tsv", "md",   "markdown", "ini",
                                  "cfg", "conf", "json", "xml", "yaml", "yml", "c",       "cc",
                                  "cpp", "cxx", "h",    "hpp", "cs",   "java", "js",      "ts",
                                  "py",  "ps1", "psm1", "bat", "cmd",  "sh",   "sql",     "css"};
    return list;
}
const QStringList& htmlSuffixes()
{
    static const QStringList list{"htm", "html", "xhtml", "shtml", "mht", "mhtml", "svg"};
    return list;
}
const QStringList& wordSuffixes()
{
    static const QStringList list{"doc", "docx", "docm", "dot", "dotx", "dotm", "rtf"};
    return list;
}
const QStringList& excelSuffixes()
{
    static const QStringList list{"xls", "xlsx", "xlsm", "xlsb", "xlt", "xltx", "xltm"};
    return list;
}
const QStringList& powerPointSuffixes()
{
    static const QStringList list{"ppt", "pptx", "pptm", "pps", "ppsx", "ppsm", "pot", "potx", "potm"};
    return list;
}
const QStringList& openDocumentSuffixes()
{
    static const QStringList list{"odt", "ods", "odp", "odg", "fodt", "fods", "fodp", "fodg"};
    return list;
}

// The lower-cased part after the last dot of the file name; empty without one.
QString suffixOf(const QString& pathOrAddress)
{
    // Cutting at the last slash first keeps a dot in a folder name from counting:
    // "photos.d/README" has no suffix. Without a slash, `lastIndexOf` gives -1 and the whole text
    // is the name.
    const QString name = pathOrAddress.mid(pathOrAddress.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.GZ" gives "gz". A query stays attached, so an address ending "a.mht?x=1" gives
    // "mht?x=1".
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString patterns(const QList<const QStringList*>& lists)
{
    QStringList out;
    for (const QStringList* list : lists) {
        for (const QString& suffix : *list)
            out << QStringLiteral("*.") + suffix;
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

bool isWebAddress(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

Kind kindOf(const QString& pathOrAddress)
{
    if (isWebAddress(pathOrAddress))
        return WebPage;
    const QString suffix = suffixOf(pathOrAddress);
    if (suffix == QLatin1String("pdf"))
        return Pdf;
    // The pointers stay valid because each function returns a reference to its own static list. No
    // suffix stands in two lists, so their order here doesn't matter; if one did, the first list
    // would win.
    const std::pair<const QStringList*, Kind> lists[] = {
        {&pictureSuffixes(), Picture},     {&textSuffixes(), TextFile},
        {&htmlSuffixes(), HtmlFile},       {&wordSuffixes(), WordDocument},
        {&excelSuffixes(), ExcelWorkbook}, {&powerPointSuffixes(), PowerPointPresentation},
        {&openDocumentSuffixes(), OpenDocument},
    };
    for (const auto& [list, kind] : lists) {
        if (list->contains(suffix))
            return kind;
    }
    return Unknown;
}

QString kindName(Kind kind)
{
    // Without a default label, a compiler that checks enum switches can point out a new Kind that
    // has no name here.
    switch (kind) {
    case Pdf:
        return QStringLiteral("PDF");
    case Picture:
        return QStringLiteral("Picture");
    case TextFile:
        return QStringLiteral("Text file");
    case HtmlFile:
        return QStringLiteral("HTML file");
    case WebPage:
        return QStringLiteral("Web page");
    case WordDocument:
        return QStringLiteral("Word document");
    case ExcelWorkbook:
        return QStringLiteral("Excel workbook");
    case PowerPointPresentation:
        return QStringLiteral("PowerPoint presentation");
    case OpenDocument:
        return QStringLiteral("OpenDocument file");
    case Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

QString displayName(const QString& pathOrAddress)
{
    if (isWebAddress(pathOrAddress))
        return pathOrAddress;
    return pathOrAddress.mid(pathOrAddress.lastIndexOf(QLatin1Char('/')) + 1);
}

QString fileDialogFilter()
{
    // PDF has no suffix list, so its pattern is appended by hand; the leading space separates it
    // from the last joined one.
    const QString all = patterns({&pictureSuffixes(), &textSuffixes(), &htmlSuffixes(), &wordSuffixes(),
                                  &excelSuffixes(), &powerPointSuffixes(), &openDocumentSuffixes()})
        + QStringLiteral(" *.pdf");
    // The five texts go into a single `arg` call, which fills %1 to %5 in one pass, so nothing
    // inside an inserted text is taken for a placeholder.
    return QStringLiteral("All supported files (%1);;Pictures (%2);;Office files (%3);;Web pages (%4);;"
                          "Text files (%5);;PDF files (*.pdf);;All files (*)")
        .arg(all, patterns({&pictureSuffixes()}),
             patterns({&wordSuffixes(), &excelSuffixes(), &powerPointSuffixes(), &openDocumentSuffixes()}),
             patterns({&htmlSuffixes()}), patterns({&textSuffixes()}));
}

QSizeF paperFor(QLocale::MeasurementSystem system)
{
    // The UK imperial system is a separate value in Qt and gets A4.
    return system == QLocale::ImperialUSSystem ? kLetter : kA4;
}

QSizeF defaultPaper()
{
    return paperFor(QLocale::system().measurementSystem());
}

QSizeF paperByName(const QString& name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("letter"))
        return kLetter;
    if (lower == QLatin1String("a4"))
        return kA4;
    if (lower == QLatin1String("legal"))
        return kLegal;
    return defaultPaper();
}

QString libreOfficePath()
{
    // Searches the PATH; the fixed folder below is tried only when that finds nothing.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (!found.isEmpty())
        return found;
    const QString packaged = QStringLiteral("/usr/lib/libreoffice/program/soffice");
    return QFileInfo(packaged).isExecutable() ? packaged : QString();
}

QString edgePath()
{
    return {};
}

QString converterFor(Kind kind, const QString& pathOrAddress, const Options& options, QString* error)
{
    return converterFor(kind, pathOrAddress, options, libreOfficePath(), error);
}

// Settles the kinds that need no office program first, then weighs Microsoft Office against
// LibreOffice by the user's setting. `kind` is taken as given and not checked against the suffix.
QString converterFor(Kind kind, const QString& pathOrAddress, const Options& options, const QString& libreOffice,
                     QString* error)
{
    // Each refusal made here passes through this, so an empty result comes with its reason. On
    // success *error is left as it was, so callers should test the returned name, not the error
    // text.
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    const QString suffix = suffixOf(pathOrAddress);
    switch (kind) {
    case Pdf:
    case Picture:
    case TextFile:
        return QStringLiteral("Quillmar");
    case HtmlFile:
    case WebPage:
        // `kindOf` counts web archives as HtmlFile, so they are told apart by suffix here; an
        // address ending in .mht is refused as well.
        if (suffix == QLatin1String("mht") || suffix == QLatin1String("mhtml"))
            return refuse(QStringLiteral("Web archives (.mht) can't be made into PDFs on Linux."));
        return QStringLiteral("Qt WebEngine");
    case WordDocument:
    case ExcelWorkbook:
    case PowerPointPresentation:
    case OpenDocument:
        break;
    case Unknown:
    // Also catches a number cast to Kind that matches no enumerator.
    default:
        return refuse(QStringLiteral("Quillmar can't make a PDF from this kind of file."));
    }

    // Word is the starting value, so Word documents and .odt files need no branch of their own
    // below.
    OfficeConvert::App app = OfficeConvert::Word;
    bool officeCanOpen = true;
    if (kind == ExcelWorkbook)
        app = OfficeConvert::Excel;
    else if (kind == PowerPointPresentation)
        app = OfficeConvert::PowerPoint;
    else if (kind == OpenDocument) {
        // Only .ods, .odp and .odt are matched to an Office program. The others, such as .odg or
        // .fods, clear `officeCanOpen`, and `app` then stays Word without meaning anything.
        if (suffix == QLatin1String("ods"))
            app = OfficeConvert::Excel;
        else if (suffix == QLatin1String("odp"))
            app = OfficeConvert::PowerPoint;
        else
            officeCanOpen = suffix == QLatin1String("odt");
    }
    const bool officeUsable = officeCanOpen && OfficeConvert::available(app);
    const bool libreOfficeUsable = !libreOffice.isEmpty();
    const QString appName = OfficeConvert::appName(app);

    // An explicit choice never falls back to the other program. For "plan.odg" the refusal names
    // the .odg format rather than saying Word isn't installed.
    if (options.officeConverter == 1) {
        if (officeUsable)
            return appName;
        return refuse(officeCanOpen ? QStringLiteral("%1 isn't installed.").arg(appName)
                                    : QStringLiteral("Microsoft Office can't open .%1 files; LibreOffice can.").arg(suffix));
    }
    if (options.officeConverter == 2)
        return libreOfficeUsable ? QStringLiteral("LibreOffice") : refuse(QStringLiteral("LibreOffice isn't installed."));
    // Automatic choice, also reached for any setting other than 1 and 2: Office comes first for
    // its own formats, LibreOffice first for OpenDocument.
    if (kind != OpenDocument && officeUsable)
        return appName;
    if (libreOfficeUsable)
        return QStringLiteral("LibreOffice");
    // Only OpenDocument files can still succeed here, since other kinds with a usable Office
    // program have returned above: "report.odt" goes to Word when LibreOffice is missing.
    if (officeUsable)
        return appName;
    return refuse(QStringLiteral("Office files are made into PDFs with LibreOffice, which isn't installed "
                                 "(download it from https://www.libreoffice.org/download/)."));
}

} // namespace CreatePdf
