/*
 * Raw bytes go into the PDF value parser or into one of the comment readers. What a reader returns
 * is copied into export records, written as both FDF and XFDF and read again; a differing count
 * aborts the process, which a fuzzer reports as a crash.
 */
#include "CommentExercise.h"

#include "CommentFile.h"
#include "CommentFile_p.h"
#include "PdfValue.h"

#include <QByteArray>

#include <cstdlib>

namespace {

QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// What a reader produced, written again as both formats: the writers must take any record.
void writeBack(const QList<ImportedComment>& read)
{
    QList<ExportedComment> records;
    for (const ImportedComment& c : read) {
        ExportedComment r;
        r.spec = c.spec;
        // The rectangle read may hold fewer or more than four numbers, while pdfRect takes four.
        for (int i = 0; i < 4 && i < c.rect.size(); ++i)
            r.pdfRect[i] = c.rect[i];
        r.quadPoints = c.quadPoints;
        r.inkList = c.inkList;
        r.vertices = c.vertices;
        r.appearance = c.appearance;
        records.append(r);
    }
    const QList<ImportedComment> fdf = readFdf(writeFdf(records, QStringLiteral("f.pdf")), nullptr);
    const QList<ImportedComment> xfdf = readXfdf(writeXfdf(records, QStringLiteral("f.pdf")), nullptr);
    // Every record that was read is written and read again.
    if (fdf.size() != records.size() || xfdf.size() != records.size())
        std::abort();
}

} // namespace

void exercisePdfValues(const uint8_t* data, size_t size)
{
    const QByteArray bytes = bytesOf(data, size);
    // One budget serves the whole input, not each value.
    PdfParseBudget budget;
    int pos = 0;
    while (pos < bytes.size()) {
        const int before = pos;
        PdfValue v;
        parsePdfValue(v, bytes, pos, 0, &budget);
        pdfTextString(v);
        pdfColor(v);
        if (pos == before)
            readToken(bytes, pos);
        // If neither the parser nor the tokenizer moved, one byte is skipped so that the loop
        // ends.
        if (pos == before)
            ++pos;
    }
}

void exerciseFdf(const uint8_t* data, size_t size)
{
    int skipped = 0;
    writeBack(readFdf(bytesOf(data, size), nullptr, &skipped));
}

void exerciseXfdf(const uint8_t* data, size_t size)
{
    int skipped = 0;
    writeBack(readCommentBytes(bytesOf(data, size), nullptr, &skipped));
}
