/*
 * Gives tests in-memory ends for PDFium's file callbacks and a way to follow pages by their width.
 * Each callback finds its object again through what PDFium hands back: the FPDF_FILEWRITE base
 * when writing, the param pointer when reading. widthPages gives each page its own width, which
 * pageOrder turns back into the original index after edits.
 */
#include "EditSupport.h"

#include "FixtureBuilder.h"
#include "LayerSupport.h"

#include <QFile>
#include <QTemporaryDir>

namespace LayerTest {

namespace {

int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size)
{
    auto* writer = static_cast<MemoryWriter*>(self);
    // The counter goes up on a refused call too: with refuseAt at 2 the third block fails, and a
    // fourth would be taken.
    if (writer->calls++ == writer->refuseAt)
        return 0;
    writer->largestBlock = std::max(writer->largestBlock, size);
    writer->bytes.append(static_cast<const char*>(data), qsizetype(size));
    return 1;
}

int getBlock(void* param, unsigned long position, unsigned char* buf, unsigned long size)
{
    const QByteArray& bytes = static_cast<MemoryFile*>(param)->bytes;
    if (position + size > static_cast<unsigned long>(bytes.size()))
        return 0;
    memcpy(buf, bytes.constData() + position, size);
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
    // A save that succeeded without writing a byte must not look like a failure, so a null array
    // becomes an empty one.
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

QByteArray widthPages(int count)
{
    Fixture::Doc doc;
    for (int i = 0; i < count; ++i) {
        Fixture::Page page;
        page.width = 100 + i;
        page.height = 500;
        doc.pages.append(page);
    }
    return Fixture::build(doc);
}

QList<int> pageOrder(FPDF_DOCUMENT doc)
{
    QList<int> widths;
    for (int i = 0; i < FPDF_GetPageCount(doc); ++i) {
        PagePtr page(FPDF_LoadPage(doc, i));
        // A page 103 points wide gives 3.
        widths.append(page ? int(FPDF_GetPageWidthF(page.get())) - 100 : -1);
    }
    return widths;
}

FPDF_FILEACCESS MemoryFile::access()
{
    return {static_cast<unsigned long>(bytes.size()), getBlock, this};
}

} // namespace LayerTest
