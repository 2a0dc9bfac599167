// Reading every page of a multi-page TIFF for pages of a PDF, as the creation job does
// (CreatePdf::pictureCount, then CreatePdf::readPicture for each page): a file of 2,000 small
// pages against one of 200. The pages are read in one pass, so the larger file takes time in
// proportion; the goal is at most 12 times the smaller one's time.
//
//   bench_tiff_frames [small pages] [large pages]      exit code 1 when the goal is missed

#include "CreatePdf.h"
#include "TiffWriter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A scanner's multi-page file: small gray-and-black pages, each with its own number of lines.
bool makeTiff(const QString& path, int pages)
{
    TiffWriter writer;
    if (!writer.open(path, nullptr))
        return false;
    QImage page(170, 220, QImage::Format_RGB32);
    for (int i = 0; i < pages; ++i) {
        page.fill(Qt::white);
        for (int y = 20; y < 20 + (i % 150); y += 3)
            for (int x = 15; x < 155; ++x)
                page.setPixel(x, y, qRgb(0, 0, 0));
        if (!writer.addPage(page, 100, pages > 1, nullptr))
            return false;
    }
    return writer.close(nullptr);
}

// Milliseconds to read every page; -1 when one can't be read.
double readAll(const QString& path, int expected)
{
    QElapsedTimer timer;
    timer.start();
    QString error;
    const int count = CreatePdf::pictureCount(path, &error);
    if (count != expected) {
        std::fprintf(stderr, "%d pages counted of %d: %s\n", count, expected, qPrintable(error));
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        PicturePage page;
        if (!CreatePdf::readPicture(path, i, &page, &error) || page.size != QSize(170, 220)) {
            std::fprintf(stderr, "page %d: %s\n", i + 1, qPrintable(error));
            return -1;
        }
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int small = argc > 1 ? std::atoi(argv[1]) : 200;
    const int large = argc > 2 ? std::atoi(argv[2]) : 2000;
    QTemporaryDir dir;
    const QString smallFile = dir.filePath(QStringLiteral("small.tif"));
    const QString largeFile = dir.filePath(QStringLiteral("large.tif"));
    if (small < 1 || large < small || !makeTiff(smallFile, small) || !makeTiff(largeFile, large)) {
        std::fprintf(stderr, "the TIFF files couldn't be made\n");
        return 2;
    }
    const double smallMs = readAll(smallFile, small);
    const double largeMs = readAll(largeFile, large);
    if (smallMs < 0 || largeMs < 0)
        return 2;
    const double ratio = largeMs / std::max(smallMs, 1.0);
    const double goal = 12.0 * large / small / 10.0;
    std::printf("%d pages: %.0f ms (%.2f ms a page)\n%d pages: %.0f ms (%.2f ms a page)\nratio %.1f, goal at most %.1f: %s\n",
                small, smallMs, smallMs / small, large, largeMs, largeMs / large, ratio, goal,
                ratio <= goal ? "met" : "missed");
    return ratio <= goal ? 0 : 1;
}
