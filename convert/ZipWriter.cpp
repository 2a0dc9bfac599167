#include "ZipWriter.h"

#include "FileWrite.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>

#include <minizip/zip.h>

#include <algorithm>

namespace {

// minizip's file functions over the writer's QFile, so that every write is checked as Qt sees it
// and the file can be synced before it is closed.
voidpf openFile(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong readFile(voidpf, voidpf, void*, uLong)
{
    return 0;
}

// A write the disk refused marks the file refused (FileWrite::File), which fails the entry and the
// package; minizip itself is always told the bytes went, because on a failed write while it starts
// an entry it loses the memory it took for the entry.
uLong writeFile(voidpf, voidpf stream, const void* data, uLong size)
{
    auto* file = static_cast<FileWrite::File*>(stream);
    if (!file->refused())
        file->write(static_cast<const char*>(data), qint64(size));
    return size;
}

ZPOS64_T tellFile(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<QFile*>(stream)->pos());
}

long seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<QFile*>(stream);
    qint64 to = qint64(offset);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        to += file->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        to += file->size();
    return file->seek(to) ? 0 : -1;
}

// The file stays open: the writer syncs and closes it after minizip is done.
int closeFile(voidpf, voidpf)
{
    return 0;
}

int fileError(voidpf, voidpf stream)
{
    const auto* file = static_cast<FileWrite::File*>(stream);
    return file->error() == QFileDevice::NoError && !file->refused() ? 0 : 1;
}

} // namespace

ZipWriter::ZipWriter(qsizetype chunk)
    : chunk(std::max<qsizetype>(1, std::min<qsizetype>(chunk, kDefaultChunk)))
{
}

ZipWriter::~ZipWriter()
{
    if (handle)
        zipClose(static_cast<zipFile>(handle), nullptr);
    file.close();
}

bool ZipWriter::open(const QString& path)
{
    if (handle) {
        zipClose(static_cast<zipFile>(handle), nullptr);
        handle = nullptr;
    }
    file.close();
    // Unbuffered, so that a block the disk refuses fails at its own write. File names are bytes
    // on Linux: QFile uses the same bytes for the path as the export's rename of the package.
    file.setFileName(path);
    file.forgetRefusal();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = QStringLiteral("The file %1 couldn't be created.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    zlib_filefunc64_def functions {};
    functions.zopen64_file = &openFile;
    functions.zread_file = &readFile;
    functions.zwrite_file = &writeFile;
    functions.ztell64_file = &tellFile;
    functions.zseek64_file = &seekFile;
    functions.zclose_file = &closeFile;
    functions.zerror_file = &fileError;
    functions.opaque = &file;
    const QByteArray name = QFile::encodeName(path);
    handle = zipOpen2_64(name.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!handle) {
        file.close();
        error = QStringLiteral("The file %1 couldn't be created.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

bool ZipWriter::add(const QString& name, const QByteArray& data, bool compress)
{
    if (!handle)
        return false;
    auto* zip = static_cast<zipFile>(handle);

    const QDateTime now = QDateTime::currentDateTime();
    zip_fileinfo info {};
    info.tmz_date.tm_sec = static_cast<uInt>(now.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(now.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(now.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(now.date().day());
    info.tmz_date.tm_mon = static_cast<uInt>(now.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(now.date().year());
    info.dosDate = 0;
    info.internal_fa = 0;
    info.external_fa = 0;

    const QByteArray entry = name.toUtf8();
    const int zip64 = data.size() > qsizetype(0xFFFFFFFE) ? 1 : 0;
    // A name beyond ASCII carries the flag that says it is UTF-8; without it, readers take the
    // bytes for the old DOS code page.
    const bool ascii = std::all_of(entry.cbegin(), entry.cend(), [](char c) { return uchar(c) < 0x80; });
    const uLong flags = ascii ? 0 : 1 << 11;
    const bool started = zipOpenNewFileInZip4_64(zip, entry.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                                 compress ? Z_DEFLATED : 0, compress ? 6 : 0, 0, -MAX_WBITS,
                                                 DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, zip64)
        == ZIP_OK;
    bool written = started;
    for (qsizetype at = 0; written && at < data.size(); at += chunk) {
        const auto length = static_cast<unsigned>(std::min(chunk, data.size() - at));
        written = zipWriteInFileInZip(zip, data.constData() + at, length) == ZIP_OK;
    }
    // Closed even when starting failed, so that the package's state stays consistent.
    const bool closed = zipCloseFileInZip(zip) == ZIP_OK;
    if (!(started && written && closed) || file.refused()) {
        error = file.error() == QFileDevice::NoError && !file.refused()
                    ? QStringLiteral("Writing %1 into the file failed.").arg(name)
                    : QStringLiteral("Writing %1 into the file failed: %2").arg(name, FileWrite::diskRefused());
        return false;
    }
    return true;
}

bool ZipWriter::close()
{
    if (!handle)
        return false;
    const bool ok = zipClose(static_cast<zipFile>(handle), nullptr) == ZIP_OK;
    handle = nullptr;
    const QString refused = FileWrite::finishNewFile(file, file.fileName(), ok);
    if (!refused.isEmpty()) {
        error = QStringLiteral("The file couldn't be finished: %1").arg(refused);
        return false;
    }
    if (!ok) {
        error = QStringLiteral("The file couldn't be finished.");
        return false;
    }
    return true;
}
