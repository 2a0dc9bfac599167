#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {
bool g_testMode = false;
}

void setTestMode(bool on)
{
    g_testMode = on;
}

bool testMode()
{
    return g_testMode;
}

QString testRunFolder()
{
    static QMutex lock;
    static QString folder;
    const QMutexLocker locker(&lock);
    if (folder.isEmpty()) {
        QByteArray templ = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quillmar-test-XXXXXX"));
        if (::mkdtemp(templ.data()))
            folder = QFile::decodeName(templ);
        else
            folder = QDir::tempPath() + QStringLiteral("/quillmar-test-") + QString::number(::getpid());
    }
    return folder;
}

bool makePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    return (info.st_mode & 0777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

QString privateCacheFolder(const QString& name)
{
    QString cache = testMode() ? testRunFolder() + QStringLiteral("/cache")
                               : QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache/Quillmar");
    QDir().mkpath(cache);
    const QString folder = cache + QLatin1Char('/') + name;
    return makePrivateFolder(folder) ? folder : QString();
}

bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

bool syncAndClose(int fd)
{
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    return synced && closed;
}

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    QByteArray temp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                        QStringLiteral(".XXXXXX"));
    // mkstemp makes a new file with O_EXCL, mode 0600: nothing planted can be written through.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    const bool complete = writeAll(fd, bytes.constData(), bytes.size());
    const bool stored = syncAndClose(fd);
    // rename replaces the name itself: a link there is swapped out, not followed.
    if (!complete || !stored || std::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

} // namespace Platform
