// Incremental save of a large file after one small change, against copying the file.
//
// The document is opened lazily from its file, one change is made, and FPDF_SaveAsCopy writes
// the original bytes plus the update into a new file. Two changes are timed: one page turned, and
// one opaque comment added as the engine adds it (an annotation with its keys, then the page drawn
// once so that its appearance exists). The reference is a plain copy of the same file (read and
// written in 1 MiB blocks, the largest the save passes on). Goal: each save takes at most 1.2
// times as long as the copy. Usage: incremental_save_bench [size in MB, default 100]

#include "BenchUtil.h"
#include "fpdf.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr qint64 kBlock = 1 << 20;

// A one-page PDF whose bulk is an unused stream of random bytes.
bool writeLargePdf(const QString& path, qint64 megabytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QList<qint64> offsets;
    auto object = [&](const QByteArray& text) {
        offsets.append(file.pos());
        file.write(QByteArray::number(offsets.size()) + " 0 obj\n" + text + "\nendobj\n");
    };
    file.write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    object("<< /Type /Catalog /Pages 2 0 R /Padding 5 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    object("<< /Length 32 >>\nstream\n0 0 1 rg 100 100 200 200 re f\n\nendstream");
    const qint64 length = megabytes << 20;
    offsets.append(file.pos());
    file.write("5 0 obj\n<< /Length " + QByteArray::number(length) + " >>\nstream\n");
    QByteArray block(kBlock, '\0');
    QRandomGenerator random(1);
    for (qint64 done = 0; done < length; done += kBlock) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        file.write(block.constData(), std::min(kBlock, length - done));
    }
    file.write("\nendstream\nendobj\n");
    const qint64 xref = file.pos();
    file.write("xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (qint64 offset : offsets)
        file.write(QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n");
    file.write("trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
               + QByteArray::number(xref) + "\n%%EOF\n");
    return file.error() == QFile::NoError;
}

bool copyFile(const QString& from, const QString& to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(kBlock, '\0');
    for (;;) {
        const qint64 n = in.read(block.data(), kBlock);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out.write(block.constData(), n) != n)
            return false;
    }
}

struct Reader {
    QFile file;
    static int getBlock(void* param, unsigned long position, unsigned char* buf, unsigned long size)
    {
        auto* self = static_cast<Reader*>(param);
        return self->file.seek(qint64(position)) && self->file.read(reinterpret_cast<char*>(buf), qint64(size)) == qint64(size);
    }
};

struct Writer : FPDF_FILEWRITE {
    QFile* file = nullptr;
    static int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size)
    {
        QFile* file = static_cast<Writer*>(self)->file;
        return file->write(static_cast<const char*>(data), qint64(size)) == qint64(size);
    }
};

// One page turned.
void turnPage(FPDF_PAGE page)
{
    FPDFPage_SetRotation(page, 1);
}

// One opaque square comment, as the engine writes it.
void addComment(FPDF_PAGE page)
{
    FPDF_ANNOTATION annot = FPDFPage_CreateAnnot(page, FPDF_ANNOT_SQUARE);
    const FS_RECTF rect{100, 700, 300, 600};
    FPDFAnnot_SetRect(annot, &rect);
    FPDFAnnot_SetColor(annot, FPDFANNOT_COLORTYPE_Color, 255, 0, 0, 255);
    FPDFAnnot_SetBorder(annot, 0, 0, 2);
    FPDFAnnot_SetFlags(annot, 4);
    const char16_t name[] = u"quillmar-bench";
    FPDFAnnot_SetStringValue(annot, "NM", reinterpret_cast<FPDF_WIDESTRING>(name));
    FPDFPage_CloseAnnot(annot);
    FPDF_BITMAP bitmap = FPDFBitmap_Create(8, 8, 0);
    FPDF_RenderPageBitmap(bitmap, page, 0, 0, 8, 8, 0, FPDF_ANNOT);
    FPDFBitmap_Destroy(bitmap);
}

bool incrementalSave(const QString& from, const QString& to, void (*change)(FPDF_PAGE))
{
    Reader reader;
    reader.file.setFileName(from);
    if (!reader.file.open(QIODevice::ReadOnly))
        return false;
    FPDF_FILEACCESS access{static_cast<unsigned long>(reader.file.size()), Reader::getBlock, &reader};
    FPDF_DOCUMENT doc = FPDF_LoadCustomDocument(&access, nullptr);
    if (!doc)
        return false;
    FPDF_PAGE page = FPDF_LoadPage(doc, 0);
    change(page);
    FPDF_ClosePage(page);
    QFile out(to);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ok) {
        Writer writer;
        writer.version = 1;
        writer.WriteBlock = Writer::writeBlock;
        writer.file = &out;
        ok = FPDF_SaveAsCopy(doc, &writer, FPDF_INCREMENTAL);
        out.close();
    }
    FPDF_CloseDocument(doc);
    return ok;
}

// Milliseconds one run takes, or -1 when it failed.
template <class Run>
double timed(Run run)
{
    QElapsedTimer timer;
    timer.start();
    if (!run())
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("large.pdf"));
    if (megabytes < 1 || !writeLargePdf(source, megabytes)) {
        std::fprintf(stderr, "could not write the test file\n");
        return 2;
    }
    FPDF_InitLibrary();
    const QString copied = dir.filePath(QStringLiteral("copy.pdf"));
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    // Paired, interleaved runs (the copy first in one round, last in the next), so that both see
    // the same machine load; the median of each round's ratio counts.
    const QString commented = dir.filePath(QStringLiteral("commented.pdf"));
    std::vector<double> copies, saves, comments, saveRatios, commentRatios;
    bool failed = false;
    for (int i = 0; i < kRuns && !failed; ++i) {
        // Every run writes a new file, and the last round's files are removed before it, untimed:
        // truncating a file the system is still writing back to the disk waits for the disk, which
        // would time the backlog of the run before rather than the run.
        for (const QString& path : {copied, saved, commented})
            QFile::remove(path);
        const QString copyTo = dir.filePath(QStringLiteral("copy-%1.pdf").arg(i));
        const QString saveTo = dir.filePath(QStringLiteral("saved-%1.pdf").arg(i));
        const QString commentTo = dir.filePath(QStringLiteral("commented-%1.pdf").arg(i));
        double copy = 0;
        if (i % 2 == 0)
            copy = timed([&] { return copyFile(source, copyTo); });
        const double save = timed([&] { return incrementalSave(source, saveTo, turnPage); });
        const double comment = timed([&] { return incrementalSave(source, commentTo, addComment); });
        if (i % 2 == 1)
            copy = timed([&] { return copyFile(source, copyTo); });
        failed = copy <= 0 || save < 0 || comment < 0;
        if (!failed) {
            copies.push_back(copy);
            saves.push_back(save);
            comments.push_back(comment);
            saveRatios.push_back(save / copy);
            commentRatios.push_back(comment / copy);
        }
        failed = failed || !QFile::rename(copyTo, copied) || !QFile::rename(saveTo, saved)
                 || !QFile::rename(commentTo, commented);
    }
    const double copyMs = failed ? -1 : Bench::median(copies);
    const double saveMs = failed ? -1 : Bench::median(saves);
    const double commentMs = failed ? -1 : Bench::median(comments);
    FPDF_DestroyLibrary();

    auto keepsPrefix = [&source](const QString& path) {
        QFile original(source);
        QFile result(path);
        return original.open(QIODevice::ReadOnly) && result.open(QIODevice::ReadOnly)
               && result.size() > original.size() && result.read(original.size()) == original.readAll();
    };
    const bool prefix = keepsPrefix(saved) && keepsPrefix(commented);
    if (copyMs < 0 || saveMs < 0 || commentMs < 0 || !prefix) {
        std::fprintf(stderr, "a run failed (copy %.1f ms, save %.1f ms, comment %.1f ms, original kept as prefix: %s)\n",
                     copyMs, saveMs, commentMs, prefix ? "yes" : "no");
        return 2;
    }
    const double ratio = Bench::median(saveRatios);
    const double commentRatio = Bench::median(commentRatios);
    auto spread = [](const std::vector<double>& v) {
        return QByteArray::number(*std::min_element(v.begin(), v.end()), 'f', 2) + "-"
               + QByteArray::number(*std::max_element(v.begin(), v.end()), 'f', 2);
    };
    std::printf("file:             %lld MB, %d paired runs\n", static_cast<long long>(megabytes), kRuns);
    std::printf("copy:             %.1f ms (median)\n", copyMs);
    std::printf("incremental save: %.1f ms (median), page turned\n", saveMs);
    std::printf("ratio:            %.2f (%s; goal: at most 1.20) -> %s\n", ratio, spread(saveRatios).constData(),
                ratio <= 1.2 ? "met" : "missed");
    std::printf("incremental save: %.1f ms (median), one opaque comment added\n", commentMs);
    std::printf("ratio:            %.2f (%s; goal: at most 1.20) -> %s\n", commentRatio,
                spread(commentRatios).constData(), commentRatio <= 1.2 ? "met" : "missed");
    return ratio <= 1.2 && commentRatio <= 1.2 ? 0 : 1;
}
