#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

// Working copies: the engine never writes a document straight over its destination. It writes a
// copy beside it, checks the copy by opening it again, and only then renames it into place, so the
// destination holds either its old content or the complete new one, never a part. The copy is
// written, synced and set up as the file it replaces by the checked writes of FileWrite.

namespace {

const QString kDamagedCopy = QStringLiteral("The saved file is damaged: it opens only after a repair.");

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
    return FileWrite::tempFileFor(path);
}

namespace EngineFiles {

QString writeSaveCopy(FPDF_DOCUMENT doc, const QString& path, int flags, int mode)
{
    FileWrite::File file;
    if (!createNewFile(file, path, mode)) {
        return QStringLiteral("Couldn't write in %1 (%2).")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), FileWrite::reasonFor(errno));
    }
    FileWriter writer;
    writer.base.version = 1;
    writer.base.WriteBlock = &FileWriter::writeBlock;
    writer.file = &file;
    const bool saved = FPDF_SaveAsCopy(doc, &writer.base, FPDF_DWORD(flags));
    const QString refused = FileWrite::finishNewFile(file, path, saved && writer.stillOk);
    if (!refused.isEmpty())
        return refused;
    if (!saved || !writer.stillOk)
        return QStringLiteral("PDFium could not write the document.");
    return {};
}

QString verifySavedCopy(const QString& path, const QByteArray& password, int pages, bool repairAllowed)
{
    auto reader = std::make_shared<PdfEngine::FileReader>();
    reader->file.setFileName(path);
    reader->path = path;
    if (!reader->file.open(QIODevice::ReadOnly))
        return QStringLiteral("The saved file could not be read back.");
    const qint64 size = reader->file.size();
    reader->access.m_FileLen = static_cast<unsigned long>(std::max<qint64>(0, size));
    reader->access.m_GetBlock = &PdfEngine::FileReader::getBlock;
    reader->access.m_Param = reader.get();
    FPDF_DOCUMENT doc =
        FPDF_LoadCustomDocument(&reader->access, password.isEmpty() ? nullptr : password.constData());
    if (!doc)
        return QStringLiteral("The saved file did not open again (PDFium error %1).").arg(FPDF_GetLastError());
    QString reason;
    const int found = FPDF_GetPageCount(doc);
    if (found != pages) {
        reason = QStringLiteral("The saved file has %1 pages instead of %2.").arg(found).arg(pages);
    } else if (pages > 0) {
        // The first page's own object read through the page tree, not its comments and links: a
        // page of many thousands of comments is not made ready to show for each check.
        FS_SIZEF size{};
        if (!FPDF_GetPageSizeByIndexF(doc, 0, &size))
            reason = QStringLiteral("The first page of the saved file did not load.");
    }
    // A copy the library reads only by rebuilding its cross-reference data is damaged, most often
    // cut short by a disk that refused its end: other readers may refuse it.
    if (reason.isEmpty() && !repairAllowed && !FPDF_DocumentHasValidCrossReferenceTable(doc))
        reason = kDamagedCopy;
    FPDF_CloseDocument(doc);
    return reason;
}

} // namespace EngineFiles
