// Pages as pictures: a 50-page document exported at 150 dpi through the window's export command,
// as PNG files and as one multi-page TIFF, side by side in one run with
//   pdftoppm -r 150 -png in.pdf out
//   pdftoppm -r 150 -tiff -tiffcompression deflate in.pdf out
// (pdftoppm writes one TIFF per page). Prints the median times, the ratios and the bytes written.
// The results go to standard error, after the export's own marker lines on standard output.
// Exit code 0, or 2 when a run failed; there is no goal.
//
//   bench_picture_export [pages] [rounds]

#include "BenchUtil.h"
#include "WindowBench.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "Platform.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Pages of text with a coloured block and a gradient of bars: something to compress.
Fixture::Doc samplePages(int count)
{
    Fixture::Doc doc = Fixture::numberedPages(count);
    for (int i = 0; i < count; ++i) {
        QByteArray bars;
        for (int b = 0; b < 40; ++b)
            bars += QByteArray::number(b / 40.0, 'f', 3) + " 0.4 0.7 rg " + QByteArray::number(60 + b * 12) +
                    " 100 10 200 re f\n";
        doc.pages[i].content = "0.9 0.5 0.1 rg 72 400 200 150 re f\n" + bars;
        for (int line = 0; line < 30; ++line)
            doc.pages[i].texts.append({72, 700.0 - line * 10, QStringLiteral("Line %1 of page %2, a sentence to draw.")
                                                                   .arg(line + 1)
                                                                   .arg(i + 1),
                                       8});
    }
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::setTestMode(true);
    const int pages = Bench::countArg(argc, argv, 1, 50);
    const int rounds = Bench::countArg(argc, argv, 2, 3);

    QTemporaryDir dir;
    MainWindow window;
    const QString input = Bench::openInWindow(window, samplePages(pages), dir);
    if (input.isEmpty())
        return 2;
    QAction* exportCommand = window.commandById(QStringLiteral("file.export"));
    // Each run writes into a fresh folder, notes the bytes written and removes the folder again.
    qint64 ourBytes = 0;
    qint64 referenceBytes = 0;
    const QString out = dir.filePath(QStringLiteral("out"));
    // One export; its milliseconds, negative when not every file came.
    auto ours = [&](const char* format, int expectedFiles) {
        window.testNextExport = QStringLiteral("pages|%1|150|90||0|1|32|%2").arg(QLatin1String(format), out);
        QElapsedTimer timer;
        timer.start();
        exportCommand->trigger();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const bool complete = QDir(out).entryList(QDir::Files).size() == expectedFiles;
        ourBytes = Bench::folderBytes(out);
        QDir(out).removeRecursively();
        return complete ? ms : -1.0;
    };
    auto reference = [&](const QStringList& options) {
        QDir().mkpath(out);
        const double ms = Bench::toolMs(QStringLiteral("pdftoppm"),
                                        QStringList{QStringLiteral("-r"), QStringLiteral("150")} + options
                                            + QStringList{input, out + QStringLiteral("/page")},
                                        1800000);
        referenceBytes = Bench::folderBytes(out);
        QDir(out).removeRecursively();
        return ms;
    };

    struct Row {
        const char* name;
        const char* format;
        int files;
        QStringList options;
    } rows[] = {
        {"PNG files", "png", pages, {QStringLiteral("-png")}},
        {"one TIFF", "tif", 1, {QStringLiteral("-tiff"), QStringLiteral("-tiffcompression"), QStringLiteral("deflate")}},
    };
    std::fprintf(stderr, "%d pages at 150 dpi, median of %d rounds\n", pages, rounds);
    for (const Row& row : rows) {
        Bench::Paired result;
        if (!Bench::paired(
                rounds, [&] { return ours(row.format, row.files); }, [&] { return reference(row.options); }, &result))
            return 2;
        std::fprintf(stderr, "  %-10s ours %9.1f ms  pdftoppm %9.1f ms  time x%.2f (%.2f .. %.2f)\n", row.name, result.oursMs,
                    result.referenceMs, result.ratio, result.low, result.high);
        std::fprintf(stderr, "  %-10s ours %lld bytes  pdftoppm %lld bytes  size x%.2f\n", "", ourBytes, referenceBytes,
                    referenceBytes > 0 ? double(ourBytes) / double(referenceBytes) : 0.0);
    }
    return 0;
}
