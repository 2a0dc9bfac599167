/*
 * Keeps two process-wide mode flags and does file work that has to cope with links, pipes and
 * partial writes. Writing runs from replaceFile through writeAll and syncAndClose to a rename.
 * Reading runs from readRegularFile through openRegularFile, which asks notAFile about the name
 * and then checks the opened descriptor itself. Test mode moves the cache path into testRunFolder,
 * so the flag has to be set before a path is asked for.
 */
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {
// Plain bools without a lock: a set while another thread reads would be a data race.
bool g_testMode = false;
bool g_liveInput = false;
}

void setTestMode(bool on)
{
    g_testMode = on;
}

bool testMode()
{
    return g_testMode;
}

void setLiveInput(bool on)
{
    g_liveInput = on;
}

bool liveInput()
{
    return g_liveInput;
}

QString testRunFolder()
{
    static QMutex lock;
    static QString folder;
    const QMutexLocker locker(&lock);
    if (folder.isEmpty()) {
        QByteArray templ = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quillmar-test-XXXXXX"));
        // mkdtemp puts the real name into templ in place; folder then stays fixed for the rest of
        // the run.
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
    // lstat looks at the name itself, so a link to a folder fails S_ISDIR; this matters because
    // EEXIST was let through above.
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
    // The result isn't needed: without the parent, mkdir in makePrivateFolder fails and the answer
    // is empty.
    QDir().mkpath(cache);
    const QString folder = cache + QLatin1Char('/') + name;
    return makePrivateFolder(folder) ? folder : QString();
}

bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        // Goes on where the last call stopped: of 10 bytes with 4 taken, the next call gets data +
        // 4 and 6.
        const ssize_t n = ::write(fd, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since a retry that makes no progress could loop for ever.
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

bool syncAndClose(int fd)
{
    const bool synced = ::fsync(fd) == 0;
    // A statement of its own, so that the close also runs when fsync failed.
    const bool closed = ::close(fd) == 0;
    return synced && closed;
}

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    // In the target's own folder, because rename can't move a file across file systems.
    QByteArray temp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                        QStringLiteral(".XXXXXX"));
    // mkstemp makes a new file with O_EXCL, mode 0600: nothing planted can be written through.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    const bool complete = writeAll(fd, bytes.constData(), bytes.size());
    // Runs even after a failed write, since this is what closes fd.
    const bool stored = syncAndClose(fd);
    // rename replaces the name itself: a link there is swapped out, not followed.
    if (!complete || !stored || std::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

QString fileKind(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("something else");
}

QString notAFile(const QString& path)
{
    const QString kind = fileKind(path);
    return kind.isEmpty() ? QString() : QStringLiteral("%1 is %2, not a file.").arg(QDir::toNativeSeparators(path), kind);
}

bool refusedAsNotAFile(const QString& path, QString* error)
{
    const QString sentence = notAFile(path);
    if (sentence.isEmpty())
        return false;
    if (error)
        *error = sentence;
    return true;
}

bool openRegularFile(QFile& file, const QString& path, QString* refused)
{
    auto fail = [refused](const QString& reason) {
        if (refused)
            *refused = reason;
        return false;
    };
    if (const QString sentence = notAFile(path); !sentence.isEmpty())
        return fail(sentence);
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Assigning *refused may run library code that changes errno, and the caller needs the
        // value from open.
        const int why = errno;
        fail(QString());
        errno = why;
        return false;
    }
    struct stat info {};
    // fstat judges what was really opened, whatever the name leads to by now.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // The name may lead to a regular file again by now; notAFile is then empty and the general
        // sentence stands in, so that *refused isn't empty.
        const QString sentence = notAFile(path);
        return fail(sentence.isEmpty() ? QStringLiteral("%1 is not a file.").arg(QDir::toNativeSeparators(path))
                                       : sentence);
    }
    // Reads of a regular file wait for the disk as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        // An empty *refused tells the caller to read errno, so it gets a definite value after
        // close.
        errno = EIO;
        return fail(QString());
    }
    return true;
}

QByteArray readRegularFile(const QString& path, qint64 maxBytes, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QByteArray();
    };
    QFile file;
    QString refused;
    if (!openRegularFile(file, path, &refused))
        return fail(refused.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : refused);
    const qint64 size = file.size();
    if (size > maxBytes)
        return fail(QStringLiteral("too large"));
    QByteArray bytes;
    // The size is taken once: bytes appended to the file after that are not read.
    bytes.resize(qsizetype(size));
    qsizetype got = 0;
    while (got < bytes.size()) {
        const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
        if (n < 0)
            return fail(file.errorString());
        if (n == 0)
            break;
        got += n;
    }
    // A file that shrank while it was read gives what it still had.
    bytes.truncate(got);
    return bytes;
}

} // namespace Platform
