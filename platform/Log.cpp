/*
 * Appends time-stamped lines to log files and hands out the folders they live in, creating these
 * on demand. A write takes one process-wide lock, resolves and creates the logs folder, cuts an
 * oversized file down to its tail, then appends. Failures are silent: the line is dropped and the
 * caller is not told.
 */
#include "Log.h"

#include "Platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>

namespace Log {
namespace {

QMutex& writeLock()
{
    static QMutex lock;
    return lock;
}

QString baseFolder()
{
    if (Platform::testMode())
        return Platform::testRunFolder() + QStringLiteral("/quillmar-test-logs");
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share/Quillmar");
    return base;
}

// Creates `path` and its missing parents; the folders this call creates are private to the user.
void makeFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    QStringList missing;
    QString probe = clean;
    // Walks up to the nearest existing ancestor, prepending so that parents are made first: with
    // only /a present, /a/b/c gives /a/b, then /a/b/c.
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        missing.prepend(probe);
        const QString parent = QFileInfo(probe).path();
        if (parent == probe)
            break;
        probe = parent;
    }
    for (const QString& dir : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(dir);
        // A failed mkdir is fine if the folder exists by now, as when another process just made
        // it.
        if (::mkdir(native.constData(), 0700) != 0 && !QFileInfo(dir).isDir())
            return;
    }
}

} // namespace

// An absolute `sub` is used as it is, outside the base folder. The path is returned even when it
// could not be created.
QString folder(const QString& sub)
{
    QString path;
    if (sub.isEmpty())
        path = baseFolder();
    else if (QDir::isAbsolutePath(sub))
        path = sub;
    else
        path = baseFolder() + QLatin1Char('/') + sub;
    makeFolder(path);
    return path;
}

void write(const QString& name, const QString& text)
{
    const QMutexLocker locker(&writeLock());
    const QString path = folder(QStringLiteral("logs")) + QLatin1Char('/') + name;

    QFileInfo info(path);
    if (info.exists() && info.size() > kCutAbove) {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly)) {
            const QByteArray all = in.readAll();
            in.close();
            // Keeps the newest bytes; the cut may fall inside a line.
            const QByteArray kept = all.right(kKeepAfterCut);
            QFile out(path);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(kept);
        }
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // 19 characters are yyyy-MM-ddTHH:mm:ss.
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate).left(19);
    file.write((stamp + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8());
}

} // namespace Log
