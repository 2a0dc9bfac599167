// Text recognition: 10 scanned Letter pages at 300 dpi recognised through the window's command
// (the job on its own thread, waited for as a scripted run waits), side by side in one run with
//   pdftoppm -r 300 -png for each page, then tesseract page.png out pdf
// (Tesseract's own searchable PDF of the same pictures). Prints the median seconds per page, the
// ratio and the peak resident memory on standard error, after the job's marker lines on standard
// output. Exit code 0, or 2 when a run failed; no goal.
//
//   bench_ocr [pages] [rounds]

#include "BenchUtil.h"
#include "WindowBench.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "Platform.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Letter pages, each a 300-dpi grey scan of 30 lines of running text.
Fixture::Doc scannedPages(int count)
{
    Fixture::Doc doc;
    for (int i = 0; i < count; ++i) {
        QImage scan(2550, 3300, QImage::Format_Grayscale8);
        scan.fill(Qt::white);
        QPainter painter(&scan);
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPixelSize(46);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int line = 0; line < 30; ++line)
            painter.drawText(300, 400 + line * 90,
                             QStringLiteral("Line %1 of page %2 tells a sentence about the reading room.").arg(line + 1).arg(i + 1));
        painter.end();
        QByteArray bytes;
        for (int y = 0; y < scan.height(); ++y)
            bytes.append(reinterpret_cast<const char*>(scan.constScanLine(y)), scan.width());
        doc.streams.append({"/Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8",
                            bytes});
        Fixture::Page page;
        page.resources = "/XObject << /Scan {{stream:" + QByteArray::number(i) + "}} >>";
        page.content = "q 612 0 0 792 0 0 cm /Scan Do Q\n";
        doc.pages.append(page);
    }
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::setTestMode(true);
    const int pages = Bench::countArg(argc, argv, 1, 10);
    const int rounds = Bench::countArg(argc, argv, 2, 3);

    QTemporaryDir dir;
    MainWindow window;
    const QString input = Bench::openInWindow(window, scannedPages(pages), dir);
    if (input.isEmpty())
        return 2;

    // One recognition of every page, replacing the layer of the round before.
    auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        window.testNextOcrOptions = QStringLiteral("|0||1|1|300");
        window.runTestStep(QStringLiteral("ocr.recognize"));
        window.runTestStep(QStringLiteral("ocrwait"));
        return window.ocrJobs.isEmpty() ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
    };
    auto reference = [&] {
        double total = 0;
        for (int page = 1; page <= pages; ++page) {
            const QString n = QString::number(page);
            const QString png = dir.filePath(QStringLiteral("page"));
            const double render = Bench::processMs(QStringLiteral("pdftoppm"),
                                                   {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                                    QStringLiteral("-singlefile"), QStringLiteral("-f"), n,
                                                    QStringLiteral("-l"), n, input, png});
            const double read = Bench::processMs(QStringLiteral("tesseract"),
                                                 {png + QStringLiteral(".png"), dir.filePath(QStringLiteral("out")),
                                                  QStringLiteral("pdf")});
            if (render < 0 || read < 0)
                return -1.0;
            total += render + read;
        }
        return total;
    };

    std::fprintf(stderr, "%d pages, %d rounds\n", pages, rounds);
    Bench::Paired result;
    if (!Bench::paired(rounds, ours, reference, &result)) {
        std::fprintf(stderr, "a run failed (is the tesseract command installed? scripts/setup --bench)\n");
        return 2;
    }
    std::fprintf(stderr, "recognize %7.2f s per page   pdftoppm -r 300 + tesseract pdf %7.2f s per page   ratio %.2f (%.2f to %.2f)\n",
                 result.oursMs / 1000 / pages, result.referenceMs / 1000 / pages, result.ratio, result.low, result.high);
    std::fprintf(stderr, "peak resident memory %.0f MiB\n", Bench::peakResidentMb());
    return 0;
}
