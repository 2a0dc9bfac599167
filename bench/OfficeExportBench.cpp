// Export to Office: a 200-page text document exported through the window's command (the job on
// its own thread, waited for as a scripted run waits), side by side in one run with
//   Word and PowerPoint: pdftotext -layout in.pdf out.txt, then pdftoppm -r 150 -jpeg in.pdf out
//                        (the text analysis and the page pictures alone; JPEG, as 200 PPM pages
//                        would take more than a gigabyte of disk)
//   Excel:               pdftotext -layout in.pdf out.txt
// Prints the median seconds, the ratios and the peak resident memory on standard error, after the
// export's own marker lines on standard output. Exit code 0, or 2 when a run failed; no goal.
//
//   bench_office_export [pages] [rounds]

#include "BenchUtil.h"
#include "WindowBench.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "Platform.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Pages of running text in two paragraphs with a small table below.
Fixture::Doc textPages(int count)
{
    Fixture::Doc doc = Fixture::numberedPages(count);
    for (int i = 0; i < count; ++i) {
        QList<Fixture::Text> texts;
        for (int line = 0; line < 36; ++line)
            texts.append({72, 740.0 - line * 13 - (line >= 18 ? 12 : 0),
                          QStringLiteral("Line %1 of page %2 tells a sentence about the reading room.").arg(line + 1).arg(i + 1),
                          10});
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                texts.append({72.0 + col * 160, 200.0 - row * 14, QString::number((row + 1) * (col + 2) * 1.25), 10});
        doc.pages[i].texts = texts;
    }
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::setTestMode(true);
    const int pages = Bench::countArg(argc, argv, 1, 200);
    const int rounds = Bench::countArg(argc, argv, 2, 3);

    QTemporaryDir dir;
    MainWindow window;
    const QString input = Bench::openInWindow(window, textPages(pages), dir);
    if (input.isEmpty())
        return 2;

    // One export of `kind` ("word", "excel", "powerpoint"); its milliseconds, negative when no
    // file came.
    auto ours = [&](const char* kind, const char* extension) {
        const QString target = dir.filePath(QStringLiteral("out.") + QLatin1String(extension));
        QFile::remove(target);
        QElapsedTimer timer;
        timer.start();
        window.testNextOffice = QLatin1String(kind) + QStringLiteral("||||150|") + target;
        window.runTestStep(QStringLiteral("file.exportOffice"));
        window.runTestStep(QStringLiteral("officewait"));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const bool ok = QFile::exists(target);
        QFile::remove(target);
        return ok ? ms : -1.0;
    };
    const QString text = dir.filePath(QStringLiteral("out.txt"));
    const QString pictures = dir.filePath(QStringLiteral("pictures"));
    auto textOnly = [&] { return Bench::processMs(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), input, text}); };
    auto textAndPictures = [&] {
        const double a = textOnly();
        QDir().mkpath(pictures);
        const double b = Bench::processMs(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"),
                                                                       QStringLiteral("-jpeg"), input, pictures + QStringLiteral("/p")},
                                          900000);
        QDir(pictures).removeRecursively();
        return a < 0 || b < 0 ? -1.0 : a + b;
    };

    struct Row {
        const char* kind;
        const char* extension;
        const char* reference;
        std::function<double()> run;
    };
    const Row rows[] = {
        {"word", "docx", "pdftotext -layout + pdftoppm -r 150 -jpeg", textAndPictures},
        {"powerpoint", "pptx", "pdftotext -layout + pdftoppm -r 150 -jpeg", textAndPictures},
        {"excel", "xlsx", "pdftotext -layout", textOnly},
    };
    std::fprintf(stderr, "%d pages, %d rounds\n", pages, rounds);
    for (const Row& row : rows) {
        Bench::Paired result;
        if (!Bench::paired(rounds, [&] { return ours(row.kind, row.extension); }, row.run, &result)) {
            std::fprintf(stderr, "%s: a run failed\n", row.kind);
            return 2;
        }
        std::fprintf(stderr, "%-10s %7.2f s   %-36s %7.2f s   ratio %.2f (%.2f to %.2f)\n", row.kind,
                     result.oursMs / 1000, row.reference, result.referenceMs / 1000, result.ratio, result.low, result.high);
    }
    std::fprintf(stderr, "peak resident memory %.0f MiB\n", Bench::peakResidentMb());
    return 0;
}
