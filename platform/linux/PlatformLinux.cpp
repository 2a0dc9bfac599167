/*
 * Tells where a file came from, by an extended attribute or by its folder, and answers the PDF
 * service calls where there is no such service.
 */
#include "Platform.h"

#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/xattr.h>

namespace Platform {

bool isFromInternet(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Size query only: the attribute's presence is the mark, whatever address it holds.
    return ::getxattr(native.constData(), "user.xdg.origin.url", nullptr, 0) >= 0;
}

bool pdfServiceInstalled()
{
    return false;
}

bool installPdfService(QString* error)
{
    if (error)
        *error = notAvailable("The Print dialog's PDF menu entry");
    return false;
}

bool removePdfService(QString*)
{
    return true;
}

bool isPrintedJob(const QString& path)
{
    const QString folder = QFileInfo(Log::folder() + QStringLiteral("/Printed")).canonicalFilePath();
    // Canonical paths resolve links and "..", and are empty for a missing file.
    const QString file = QFileInfo(path).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty())
        return false;
    // The slash keeps "/Printed2/a.pdf" from matching.
    return file.startsWith(folder + QLatin1Char('/'));
}

} // namespace Platform
