#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Working copies: the engine never writes a document straight over its destination. It writes a
// copy beside it, checks the copy by opening it again, and only then renames it into place, so the
// destination holds either its old content or the complete new one, never a part.
//
// The file the user set up stays as it was set up: a working copy is created with the permission
// bits of the file it will replace (never wider, not even for a moment), takes on its owner, group
// and extended attributes before the rename, and a symbolic link stays a link to its file, which
// is the one replaced.

namespace {

const QString kDiskRefused = QStringLiteral("The disk refused the data (is it full?).");
const QString kDamagedCopy = QStringLiteral("The saved file is damaged: it opens only after a repair.");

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

// The library's file-write record followed by the file it fills.
struct FileWriter {
    FPDF_FILEWRITE base{};
    QFile* file = nullptr;
    bool stillOk = true;

    static int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size)
    {
        auto* writer = reinterpret_cast<FileWriter*>(self);
        // After the first short write nothing more is written: the file is lost anyway.
        if (!writer->stillOk)
            return 0;
        if (writer->file->write(static_cast<const char*>(data), qint64(size)) != qint64(size)) {
            writer->stillOk = false;
            return 0;
        }
        return 1;
    }
};

} // namespace

QString PdfEngine::tempFileFor(const QString& path)
{
    const QFileInfo info(QFileInfo(path).absoluteFilePath());
    const QString name = QStringLiteral(".~%1.quillmar-%2.tmp")
                             .arg(info.completeBaseName(),
                                  QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    return QDir(info.absolutePath()).filePath(name);
}

namespace EngineFiles {

QString saveTarget(const QString& path, QString* error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray native = nativePath(absolute);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return absolute;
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
    const QString target = QFile::decodeName(real);
    std::free(real);
    return target;
}

int modeFor(const QString& target)
{
    struct stat info {};
    if (::stat(nativePath(target).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return int(info.st_mode & 0777);
}

bool createNewFile(QFile& file, const QString& path, int mode)
{
    file.setFileName(path);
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
        ::close(fd);
        ::unlink(nativePath(path).constData());
        return false;
    }
    return true;
}

QString writeSaveCopy(FPDF_DOCUMENT doc, const QString& path, int flags, int mode)
{
    QFile file;
    if (!createNewFile(file, path, mode)) {
        return QStringLiteral("Couldn't write in %1 (%2).")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), QString::fromLocal8Bit(std::strerror(errno)));
    }
    FileWriter writer;
    writer.base.version = 1;
    writer.base.WriteBlock = &FileWriter::writeBlock;
    writer.file = &file;
    const bool saved = FPDF_SaveAsCopy(doc, &writer.base, FPDF_DWORD(flags));
    bool stored = saved && writer.stillOk && file.flush();
    // On disk before it is renamed into place: a crash right after the rename must not leave the
    // destination empty.
    if (stored && ::fsync(file.handle()) != 0)
        stored = false;
    file.close();
    if (stored && file.error() != QFileDevice::NoError)
        stored = false;
    if (saved && stored)
        return {};
    QFile::remove(path);   // by name: a file opened from a descriptor has none
    if (!saved && writer.stillOk)
        return QStringLiteral("PDFium could not write the document.");
    return kDiskRefused;
}

QString verifySavedCopy(const QString& path, const QByteArray& password, int pages, bool repairAllowed)
{
    auto reader = std::make_shared<PdfEngine::FileReader>();
    reader->file.setFileName(path);
    if (!reader->file.open(QIODevice::ReadOnly))
        return QStringLiteral("The saved file could not be read back.");
    const qint64 size = reader->file.size();
    reader->access.m_FileLen = static_cast<unsigned long>(std::max<qint64>(0, size));
    reader->access.m_GetBlock = &PdfEngine::FileReader::getBlock;
    reader->access.m_Param = &reader->file;
    FPDF_DOCUMENT doc =
        FPDF_LoadCustomDocument(&reader->access, password.isEmpty() ? nullptr : password.constData());
    if (!doc)
        return QStringLiteral("The saved file did not open again (PDFium error %1).").arg(FPDF_GetLastError());
    QString reason;
    const int found = FPDF_GetPageCount(doc);
    if (found != pages) {
        reason = QStringLiteral("The saved file has %1 pages instead of %2.").arg(found).arg(pages);
    } else if (pages > 0) {
        FPDF_PAGE first = FPDF_LoadPage(doc, 0);
        if (first)
            FPDF_ClosePage(first);
        else
            reason = QStringLiteral("The first page of the saved file did not load.");
    }
    // A copy the library reads only by rebuilding its cross-reference data is damaged, most often
    // cut short by a disk that refused its end: other readers may refuse it.
    if (reason.isEmpty() && !repairAllowed && !FPDF_DocumentHasValidCrossReferenceTable(doc))
        reason = kDamagedCopy;
    FPDF_CloseDocument(doc);
    return reason;
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = nativePath(from);
    const QByteArray destination = nativePath(to);
    // The replacement is set up as the file it replaces: owner and group where the process may
    // set them (a change of owner clears the set-id bits, so the mode comes after), the mode, the
    // extended attributes.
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
    // rename(2) replaces the destination in one step: it holds the old file or the new one, and a
    // failed rename leaves it as it was.
    if (std::rename(source.constData(), destination.constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("Could not replace %1.").arg(to);
    return false;
}

} // namespace EngineFiles
