#include "ZipWriter.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>

#include <minizip/zip.h>

#include <algorithm>

ZipWriter::ZipWriter(qsizetype chunk)
    : chunk(std::max<qsizetype>(1, std::min<qsizetype>(chunk, kDefaultChunk)))
{
}

ZipWriter::~ZipWriter()
{
    if (handle)
        zipClose(static_cast<zipFile>(handle), nullptr);
}

bool ZipWriter::open(const QString& path)
{
    if (handle) {
        zipClose(static_cast<zipFile>(handle), nullptr);
        handle = nullptr;
    }
    // File names are bytes on Linux: the name must be exactly the one QFile would use for the
    // same path, or the export's rename of the finished package does not find it. macOS file
    // systems keep names decomposed.
#ifdef Q_OS_MACOS
    const QByteArray name = path.normalized(QString::NormalizationForm_D).toUtf8();
#else
    const QByteArray name = QFile::encodeName(path);
#endif
    handle = zipOpen64(name.constData(), APPEND_STATUS_CREATE);
    if (!handle) {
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
    if (!(started && written && closed)) {
        error = QStringLiteral("Writing %1 into the file failed.").arg(name);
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
    if (!ok) {
        error = QStringLiteral("The file couldn't be finished.");
        return false;
    }
    return true;
}
