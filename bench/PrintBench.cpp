// Printing: a 50-page text document printed fitted on A4 to a PDF file through the print dialog's
// printTo (pages rendered at 300 dpi and placed as pictures), side by side in one run with
//   gs -sDEVICE=pdfimage24 -r300 -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage   (a raster PDF like ours)
//   pdftoppm -r 300 in.pdf out                                              (rendering alone)
// Prints the median times, the ratios and the output sizes to standard error.
// Exit code 0, or 2 when a run failed; there is no goal.
//
//   bench_print [pages] [rounds]

#include "BenchUtil.h"
#include "WindowBench.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "Platform.h"
#include "PrintDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Pages of text: forty lines each.
Fixture::Doc textPages(int count)
{
    // The lines are added to pages that numberedPages has already made, so doc.pages must hold at
    // least count entries before the loop indexes them.
    Fixture::Doc doc = Fixture::numberedPages(count);
    for (int i = 0; i < count; ++i) {
        // The y values step down by 15 from 690 for the first line to 690 - 39 * 15 = 105 for the
        // fortieth.
        for (int line = 0; line < 40; ++line)
            doc.pages[i].texts.append({72, 690.0 - line * 15,
                                       QStringLiteral("Line %1 of page %2: a sentence of ordinary text to print.")
                                           .arg(line + 1)
                                           .arg(i + 1),
                                       10});
    }
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication is constructed, which is when Qt picks its platform plugin;
    // set later, it would have no effect and the run would need a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::setTestMode(true);
    const int pages = Bench::countArg(argc, argv, 1, 50);
    const int rounds = Bench::countArg(argc, argv, 2, 3);

    QTemporaryDir dir;
    MainWindow window;
    const QString input = Bench::openInWindow(window, textPages(pages), dir);
    if (input.isEmpty())
        return 2;
    DocumentTab* tab = window.currentTab();
    // The dialog is never shown: the ours lambda calls printTo on it directly, for the document
    // open in the current tab.
    PrintDialog dialog(window.engine, tab->doc, 0, &window);

    const QString ourFile = dir.filePath(QStringLiteral("printed.pdf"));
    const QString gsFile = dir.filePath(QStringLiteral("gs.pdf"));
    const QString ppmFolder = dir.filePath(QStringLiteral("ppm"));
    // Each run overwrites its size here, so the sizes printed come from the last run and are not
    // medians.
    qint64 ourBytes = 0, gsBytes = 0, ppmBytes = 0;

    auto ours = [&] {
        // With the earlier output gone, the size read below cannot be that of a previous round's
        // file.
        QFile::remove(ourFile);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(ourFile);
        printer.setPageSize(QPageSize(QPageSize::A4));
        // Setting up the printer stays outside the timing; the clock covers printTo alone.
        QElapsedTimer timer;
        timer.start();
        const bool ok = dialog.printTo(printer, nullptr);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        ourBytes = QFileInfo(ourFile).size();
        return ok ? ms : -1.0;
    };
    auto ghostscript = [&] {
        QFile::remove(gsFile);
        // NOPAUSE and BATCH keep gs from waiting for a key after each page and from staying at its
        // prompt after the last one, which would hold up the run.
        const double ms = Bench::toolMs(QStringLiteral("gs"),
                                        {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                         QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfimage24"),
                                         QStringLiteral("-r300"), QStringLiteral("-sPAPERSIZE=a4"),
                                         QStringLiteral("-dFIXEDMEDIA"), QStringLiteral("-dPDFFitPage"),
                                         QStringLiteral("-sOutputFile=") + gsFile, input},
                                        1800000);
        gsBytes = QFileInfo(gsFile).size();
        return ms;
    };
    auto pdftoppm = [&] {
        // pdftoppm does not create the folder of its output prefix, and the previous round removed
        // it.
        QDir().mkpath(ppmFolder);
        const double ms = Bench::toolMs(QStringLiteral("pdftoppm"),
                                        {QStringLiteral("-r"), QStringLiteral("300"), input, ppmFolder + QStringLiteral("/p")},
                                        1800000);
        // The size has to be taken before the next line deletes the pictures, which are
        // uncompressed and would otherwise pile up on the disk.
        ppmBytes = Bench::folderBytes(ppmFolder);
        QDir(ppmFolder).removeRecursively();
        return ms;
    };

    std::fprintf(stderr, "%d text pages, fit on A4, 300 dpi, median of %d rounds\n", pages, rounds);
    // The byte count is held by pointer because the rows are built before anything has run; a
    // copied value would stay 0.
    struct Row {
        const char* name;
        std::function<double()> reference;
        const qint64* bytes;
    } rows[] = {{"gs pdfimage24", ghostscript, &gsBytes}, {"pdftoppm", pdftoppm, &ppmBytes}};
    // Our own printing is measured anew against each tool, so its time can differ between the two
    // rows.
    for (const Row& row : rows) {
        Bench::Paired result;
        if (!Bench::paired(rounds, ours, row.reference, &result))
            return 2;
        std::fprintf(stderr, "  against %-14s ours %9.1f ms  it %9.1f ms  time x%.2f (%.2f .. %.2f)\n", row.name,
                     result.oursMs, result.referenceMs, result.ratio, result.low, result.high);
        // A ratio above 1 means our file is the larger: 30 MB against 20 MB prints x1.50. An empty
        // reference output prints x0.00 in place of a division by zero.
        std::fprintf(stderr, "  %-23s ours %lld bytes  it %lld bytes  size x%.2f\n", "", ourBytes, *row.bytes,
                     *row.bytes > 0 ? double(ourBytes) / double(*row.bytes) : 0.0);
    }
    return 0;
}
