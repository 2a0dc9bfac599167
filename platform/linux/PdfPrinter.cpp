/*
 * Reports the PDF printer as unavailable through one shared message, while handoffName still
 * builds a path in the first folder that fits: the test run's, the user's runtime directory, then
 * the log folder.
 */
#include "PdfPrinter.h"

#include "Log.h"
#include "Platform.h"

#include <QFileInfo>

namespace PdfPrinter {

namespace {

bool missing(QString* error)
{
    if (error)
        *error = Platform::notAvailable("The Quillmar PDF printer");
    return false;
}

} // namespace

bool isInstalled(QString* error)
{
    return missing(error);
}

bool install(QString* error)
{
    return missing(error);
}

bool uninstall(QString* error)
{
    return missing(error);
}

bool runCommand(int, char**, int*)
{
    return false;
}

QString handoffName()
{
    static const QLatin1String kName("QuillmarPrinted");
    if (Platform::testMode())
        return Platform::testRunFolder() + QLatin1Char('/') + kName;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The variable can name a folder that doesn't exist, so both are checked.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QLatin1Char('/') + kName;
    return Log::folder() + QLatin1Char('/') + kName;
}

} // namespace PdfPrinter
