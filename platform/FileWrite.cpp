#include "FileWrite.h"

#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <vector>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// The file the person set up stays as it was set up: a new file is created with the permission
// bits of the file it will replace (never wider, not even for a moment), takes on its owner, group
// and extended attributes before the rename, and a symbolic link stays a link to its file, which
// is the one replaced.

namespace FileWrite {

namespace {

// Written bytes that the disk is asked to start taking (see File).
constexpr qint64 kWritebackStep = 8 << 20;
// A replaced file from this size on is let go of on a thread of its own (see replaceFile).
constexpr qint64 kReleaseAside = 8 << 20;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Gives `to` the extended attributes of `from` (the download origin the desktop shows, labels,
// access lists), as far as the file system and the process allow; the others are left out.
void copyAttributes(const QByteArray& from, const QByteArray& to)
{
    const ssize_t listSize = ::listxattr(from.constData(), nullptr, 0);
    if (listSize <= 0)
        return;
    QByteArray names(listSize, '\0');
    const ssize_t got = ::listxattr(from.constData(), names.data(), size_t(names.size()));
    if (got <= 0)
        return;
    names.truncate(got);
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t size = ::getxattr(from.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            continue;
        QByteArray value(size, '\0');
        const ssize_t read = ::getxattr(from.constData(), name.constData(), value.data(), size_t(value.size()));
        if (read >= 0)
            ::setxattr(to.constData(), name.constData(), value.constData(), size_t(read), 0);
    }
}

} // namespace

qint64 File::writeData(const char* data, qint64 length)
{
    const qint64 written = QFile::writeData(data, length);
    if (written != length)
        failed = true;
#ifdef __linux__
    // Only a start: what the disk did with the bytes shows at the sync that ends the file.
    unsent += std::max<qint64>(written, 0);
    if (unsent >= kWritebackStep && handle() >= 0) {
        ::sync_file_range(handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
        unsent = 0;
    }
#endif
    return written;
}

QString diskRefused()
{
    return QStringLiteral("The disk refused the data (is it full?).");
}

QString reasonFor(int error)
{
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return diskRefused();
    return QString::fromLocal8Bit(std::strerror(error));
}

namespace {

// What a name that is no regular file or folder leads to, in a person's words; empty for those two
// and for nothing at all.
QString oddKind(const QByteArray& native)
{
    const QString kind = Platform::fileKind(QFile::decodeName(native));
    return kind == QLatin1String("a folder") ? QString() : kind;
}

QString oddTargetRefused(const QString& target, const QString& kind)
{
    return QStringLiteral("%1 is %2, not a file, so nothing was written to it.").arg(QDir::toNativeSeparators(target), kind);
}

} // namespace

QString saveTarget(const QString& path, QString* error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray native = nativePath(absolute);
    struct stat info {};
    QString target = absolute;
    if (::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // The link's final target, through every link on the way; none for a link that points
        // nowhere or round in a loop.
        char* real = ::realpath(native.constData(), nullptr);
        if (!real) {
            if (error) {
                *error = QStringLiteral("%1 is a link to a file that can't be reached (it is missing or the link loops). "
                                        "Nothing was saved.")
                             .arg(QDir::toNativeSeparators(absolute));
            }
            return {};
        }
        target = QFile::decodeName(real);
        std::free(real);
    }
    // A pipe or a device under the name would take the bytes, or be replaced by a file: neither is
    // a save.
    if (const QString kind = oddKind(nativePath(target)); !kind.isEmpty()) {
        if (error)
            *error = oddTargetRefused(absolute, kind);
        return {};
    }
    return target;
}

int modeFor(const QString& target)
{
    struct stat info {};
    if (::stat(nativePath(target).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return int(info.st_mode & 0777);
}

bool isReadOnlyFile(const QString& target)
{
    const QByteArray native = nativePath(target);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // A file marked read-only for everyone is not replaced behind its owner's back, not even by
    // the superuser, whom the system lets write anything.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    // Otherwise the system says: supplementary groups and access lists count, and so does a file
    // system mounted read-only.
    return ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
}

namespace {

QList<qint64> stampOf(const struct stat& st)
{
    return {qint64(st.st_dev), qint64(st.st_ino),       qint64(st.st_size),       qint64(st.st_mtim.tv_sec),
            qint64(st.st_mtim.tv_nsec), qint64(st.st_ctim.tv_sec), qint64(st.st_ctim.tv_nsec), qint64(st.st_nlink),
            qint64(st.st_mode),       qint64(st.st_uid),       qint64(st.st_gid)};
}

} // namespace

QByteArray contentDigest(int fd, const std::atomic<bool>* stop, int copyTo, bool* copied)
{
    bool copying = copyTo >= 0;
    if (copied)
        *copied = false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    constexpr size_t kBlock = 1 << 20;
    std::vector<char> block(kBlock);
    for (off_t at = 0;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        const ssize_t got = ::pread(fd, block.data(), kBlock, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), size_t(got)) != 1)
            return {};
        for (ssize_t written = 0; copying && written < got;) {
            const ssize_t put = ::pwrite(copyTo, block.data() + written, size_t(got - written), at + written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                copying = false;
            else
                written += put;
        }
        at += got;
    }
    if (copied)
        *copied = copying;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

int namelessCopyFor(const QString& path, qint64 size)
{
    // Room to spare: the copy never takes the space a save or another program is about to need.
    const auto roomFor = [size](const QByteArray& folder) {
        struct statvfs disk {};
        return ::statvfs(folder.constData(), &disk) == 0
               && qint64(disk.f_bavail) * qint64(disk.f_frsize) / 2 > size + (qint64(64) << 20);
    };
    for (const QString& folder : {QFileInfo(path).absolutePath(), QDir::tempPath()}) {
        const QByteArray name = nativePath(folder);
        if (!roomFor(name))
            continue;
        const int fd = ::open(name.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

QList<qint64> fileStamp(const QString& path)
{
    struct stat st {};
    return ::stat(nativePath(path).constData(), &st) == 0 ? stampOf(st) : QList<qint64>();
}

QList<qint64> fileStamp(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? stampOf(st) : QList<qint64>();
}

namespace {

// A working copy named without the process that made it (as earlier versions named them) is taken
// for left over once it is this old: no save takes a day.
constexpr qint64 kUnclaimedCopyAge = 24 * 3600;

// This machine, in a working copy's name: the process number in it means something only here.
const QString& hostTag()
{
    static const QString tag = [] {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return QString::fromLatin1(QCryptographicHash::hash(QByteArray(name), QCryptographicHash::Md5).toHex().left(8));
    }();
    return tag;
}

// Removes the working copies in `folder` that a save which never finished left behind: this
// user's, named by a process of this machine that no longer runs (or, named by none, a day old).
// A copy of a save still running is never touched. Each folder once per process.
void removeLeftOverCopies(const QString& folder)
{
    static QMutex lock;
    static QSet<QString> done;
    {
        const QMutexLocker locker(&lock);
        if (done.contains(folder))
            return;
        done.insert(folder);
    }
    static const QRegularExpression copyName(QStringLiteral("^\\.~.*\\.quillmar-(?:(\\d+)@([0-9a-f]{8})-)?[0-9a-f]{8}\\.tmp$"));
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral(".~*.quillmar-*.tmp")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = copyName.match(name);
        if (!match.hasMatch())
            continue;
        const QByteArray native = nativePath(dir.filePath(name));
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        bool leftOver = false;
        if (match.capturedLength(1) > 0) {
            bool ok = false;
            const qint64 pid = match.captured(1).toLongLong(&ok);
            leftOver = ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() && pid != ::getpid()
                       && match.captured(2) == hostTag() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        } else {
            leftOver = std::time(nullptr) - info.st_mtim.tv_sec > kUnclaimedCopyAge;
        }
        if (leftOver)
            ::unlink(native.constData());
    }
}

} // namespace

QString tempFileFor(const QString& path)
{
    const QFileInfo info(QFileInfo(path).absoluteFilePath());
    removeLeftOverCopies(info.absolutePath());
    // The process and machine that make the copy are in its name, so that a later run can tell a
    // copy whose save was killed from one still being written.
    const QString name = QStringLiteral(".~%1.quillmar-%2@%3-%4.tmp")
                             .arg(info.completeBaseName(), QString::number(::getpid()), hostTag(),
                                  QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    return QDir(info.absolutePath()).filePath(name);
}

QString workingFolderFor(const QString& target)
{
    const QString folder = QFileInfo(QFileInfo(target).absoluteFilePath()).absolutePath();
    const QByteArray file = nativePath(target);
    struct stat info {};
    if (::access(nativePath(folder).constData(), W_OK | X_OK) == 0 || ::stat(file.constData(), &info) != 0
        || !S_ISREG(info.st_mode) || ::access(file.constData(), W_OK) != 0)
        return folder;
    const QStringList own{QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                          QDir::tempPath()};
    for (const QString& candidate : own) {
        struct stat there {};
        const QByteArray name = nativePath(candidate);
        if (!candidate.isEmpty() && ::stat(name.constData(), &there) == 0 && S_ISDIR(there.st_mode)
            && there.st_dev == info.st_dev && ::access(name.constData(), W_OK | X_OK) == 0)
            return QFileInfo(candidate).absoluteFilePath();
    }
    return QDir::tempPath();
}

bool writeOver(const QString& from, const QString& to, QString* error)
{
    const auto fail = [&](int code) {
        if (error)
            *error = QStringLiteral("Couldn't write over %1 (%2).").arg(QDir::toNativeSeparators(to), reasonFor(code));
        return false;
    };
    const int in = ::open(nativePath(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(errno);
    const int out = ::open(nativePath(to).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat kind {};
    if (out < 0 || ::fstat(out, &kind) != 0 || !S_ISREG(kind.st_mode)) {
        const int code = out < 0 ? errno : EINVAL;
        ::close(in);
        if (out >= 0)
            ::close(out);
        return fail(code);
    }
    std::vector<char> block(1 << 20);
    off_t at = 0;
    int code = 0;
    for (;;) {
        const ssize_t got = ::pread(in, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            code = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t written = 0; written < got && code == 0;) {
            const ssize_t put = ::pwrite(out, block.data() + written, size_t(got - written), at + written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                code = put < 0 ? errno : ENOSPC;
            else
                written += put;
        }
        if (code != 0)
            break;
        at += got;
    }
    if (code == 0 && ::ftruncate(out, at) != 0)
        code = errno;
    if (code == 0 && ::fsync(out) != 0)
        code = errno;
    if (::close(out) != 0 && code == 0)
        code = errno;
    ::close(in);
    if (code != 0)
        return fail(code);
    // Read back: the file is whole only when it is the copy byte for byte.
    QFile written(to);
    QFile copy(from);
    if (!written.open(QIODevice::ReadOnly) || !copy.open(QIODevice::ReadOnly) || written.size() != copy.size())
        return fail(EIO);
    while (!copy.atEnd()) {
        const QByteArray expected = copy.read(1 << 20);
        if (expected.isEmpty() || written.read(expected.size()) != expected)
            return fail(EIO);
    }
    return true;
}

bool noRoomIn(const QString& folder)
{
    constexpr off_t kProbe = 1 << 20;
    const QByteArray probe = nativePath(tempFileFor(QDir(folder).filePath(QStringLiteral("probe"))));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ENOSPC || errno == EDQUOT;
    const int error = ::posix_fallocate(fd, 0, kProbe);
    ::close(fd);
    ::unlink(probe.constData());
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool createNewFile(File& file, const QString& path, int mode)
{
    file.setFileName(path);
    file.forgetRefusal();
    // Created anew, never truncating a file that happens to have this name, and with the final
    // permission bits from the start.
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          mode < 0 ? 0666 : mode);
    if (fd < 0)
        return false;
    // The process's umask may have narrowed the bits; the copy gets exactly the target's.
    if (mode >= 0)
        ::fchmod(fd, mode_t(mode));
    // Unbuffered, so a refused block shows at the write that was refused.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const int error = errno;
        ::close(fd);
        ::unlink(nativePath(path).constData());
        errno = error;
        return false;
    }
    return true;
}

bool reopenCut(File& file, const QString& path, qint64 length)
{
    file.setFileName(path);
    file.forgetRefusal();
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::ftruncate(fd, off_t(length)) != 0
        || !file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                      QFileDevice::AutoCloseHandle)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    return true;
}

QString finishNewFile(File& file, const QString& path, bool written)
{
    // A write that was refused, a flush, a sync or a close that failed: the disk did not take the
    // data, whatever the writer made of it.
    bool stored = !file.refused() && file.error() == QFileDevice::NoError && file.flush();
    // On disk before it is renamed into place: a crash right after the rename must not leave the
    // destination empty.
    if (stored && ::fsync(file.handle()) != 0)
        stored = false;
    file.close();
    if (file.error() != QFileDevice::NoError)
        stored = false;
    if (written && stored)
        return {};
    QFile::remove(path);   // by name: a file opened from a descriptor has none
    return stored ? QString() : diskRefused();
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = nativePath(from);
    const QByteArray destination = nativePath(to);
    // The replacement is set up as the file it replaces: owner and group where the process may
    // set them (a change of owner clears the set-id bits, so the mode comes after), the mode, the
    // extended attributes.
    if (const QString kind = oddKind(destination); !kind.isEmpty()) {
        if (error)
            *error = oddTargetRefused(to, kind);
        return false;
    }
    struct stat old {};
    if (::stat(destination.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        struct stat mine {};
        if (::stat(source.constData(), &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
            if (::chown(source.constData(), old.st_uid, old.st_gid) != 0
                && ::chown(source.constData(), uid_t(-1), old.st_gid) != 0) {
                // Not this process's to give: the copy stays the process's own.
            }
        }
        ::chmod(source.constData(), old.st_mode & 0777);
        copyAttributes(destination, source);
    }
    // Held open across the rename, the old file is given back to the system only when this is
    // closed, off the caller's path.
    int held = -1;
    if (S_ISREG(old.st_mode) && old.st_size >= kReleaseAside)
        held = ::open(destination.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // rename(2) replaces the destination in one step: it holds the old file or the new one, and a
    // failed rename leaves it as it was.
    if (std::rename(source.constData(), destination.constData()) == 0) {
        if (held >= 0) {
            try {
                std::thread([held] { ::close(held); }).detach();
            } catch (const std::system_error&) {
                ::close(held);   // no thread to be had: let go of it here
            }
        }
        return true;
    }
    if (held >= 0)
        ::close(held);
    if (error)
        *error = QStringLiteral("Could not replace %1.").arg(to);
    return false;
}

QString writeFile(const QString& path, const std::function<bool(QIODevice& out, QString* why)>& fill)
{
    QString error;
    const QString target = saveTarget(path, &error);
    if (target.isEmpty())
        return error;
    const QString shown = QDir::toNativeSeparators(target);
    if (isReadOnlyFile(target))
        return QStringLiteral("%1 is read-only, so it was not replaced.").arg(shown);
    if (QFileInfo(target).isDir())
        return QStringLiteral("%1 is a folder.").arg(shown);
    const QString temp = tempFileFor(target);
    File file;
    if (!createNewFile(file, temp, modeFor(target))) {
        return QStringLiteral("Couldn't write in %1: %2")
            .arg(QDir::toNativeSeparators(QFileInfo(target).absolutePath()), reasonFor(errno));
    }
    QString why;
    const bool made = fill(file, &why);
    error = finishNewFile(file, temp, made);
    if (!error.isEmpty())
        return error;
    if (!made)
        return why.isEmpty() ? QStringLiteral("%1 couldn't be written.").arg(shown) : why;
    if (!replaceFile(temp, target, &error)) {
        QFile::remove(temp);
        return error;
    }
    return {};
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    return writeFile(path, [&bytes](QIODevice& out, QString*) { return out.write(bytes) == bytes.size(); });
}

} // namespace FileWrite
