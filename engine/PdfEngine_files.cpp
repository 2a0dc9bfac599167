#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Working copies: the engine never writes a document straight over its destination. It writes a
// copy beside it, checks the copy by opening it again, and only then renames it into place, so the
// destination holds either its old content or the complete new one, never a part.

namespace {

const QString kDiskRefused = QStringLiteral("The disk refused the data (is it full?).");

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
                             .arg(info.completeBaseName())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    return QDir(info.absolutePath()).filePath(name);
}

namespace EngineFiles {

QString writeSaveCopy(FPDF_DOCUMENT doc, const QString& path, int flags)
{
    QFile file(path);
    // Created anew, never truncating a file that happens to have this name; unbuffered, so a
    // refused block shows at the write that was refused.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        return QStringLiteral("Couldn't write in %1 (%2).")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), file.errorString());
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
    file.remove();
    if (!saved && writer.stillOk)
        return QStringLiteral("PDFium could not write the document.");
    return kDiskRefused;
}

QString verifySavedCopy(const QString& path, const QByteArray& password, int pages)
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
    FPDF_CloseDocument(doc);
    return reason;
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    // rename(2) replaces the destination in one step: it holds the old file or the new one, and a
    // failed rename leaves it as it was.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("Could not replace %1.").arg(to);
    return false;
}

} // namespace EngineFiles
