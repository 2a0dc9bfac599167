/*
 * Collects a saved document in memory by handing FPDF_SaveAsCopy a callback that appends each
 * block to the writer it is called on, and puts bytes on disk for tools that need a path.
 */
#include "Saving.h"

#include <QFile>
#include <QTemporaryDir>

namespace LayerTest {

namespace {

int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size)
{
    auto* writer = static_cast<MemoryWriter*>(self);
    // The refused call is counted too, so refuseAt 0 ends with calls at 1 and no bytes kept.
    if (writer->calls++ == writer->refuseAt)
        return 0;
    writer->largestBlock = std::max(writer->largestBlock, size);
    writer->bytes.append(static_cast<const char*>(data), qsizetype(size));
    return 1;
}

} // namespace

MemoryWriter::MemoryWriter()
    : FPDF_FILEWRITE{1, writeBlock}
{
}

QByteArray save(FPDF_DOCUMENT document, FPDF_DWORD flags)
{
    MemoryWriter writer;
    if (!FPDF_SaveAsCopy(document, &writer, flags))
        return {};
    // A successful save that wrote nothing returns an empty but non-null array, as null means
    // failure to callers.
    return writer.bytes.isNull() ? QByteArray("") : writer.bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace LayerTest
