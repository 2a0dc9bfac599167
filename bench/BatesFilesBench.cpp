// Bates numbers over 100 generated files of 10 pages each through the window's numbering of
// several files (MainWindow::batesFiles: read, stamp, write beside the input), side by side in one
// run with `qpdf in.pdf --overlay stamp.pdf --repeat=1 -- out.pdf` run once per file. Prints the
// median times and their ratio (goal: no slower than qpdf). Then every output is read with
// pdftotext: the numbers 1 to files x pages must each appear exactly once, in file order and page
// order; any number missing, repeated or out of order is printed. The window's summary comes
// first, as its marker line on standard output.
// Exit code 0; 1 when the goal is missed or the numbers are wrong; 2 when a run failed.
//
//   bench_bates_files [files] [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "Platform.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::setTestMode(true);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const int pages = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;

    QTemporaryDir dir;
    QList<QString> inputs;
    for (int i = 0; i < files; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
        if (!Fixture::write(Fixture::numberedPages(pages), path)) {
            std::fprintf(stderr, "could not write the files\n");
            return 2;
        }
        inputs << path;
    }
    // The reference puts one fixed page with a number in the footer over every page.
    Fixture::Doc stampDoc;
    stampDoc.pages.append(Fixture::Page());
    stampDoc.pages[0].texts.append(Fixture::Text{.x = 480, .y = 30, .text = QStringLiteral("000001"), .size = 9});
    const QString stamp = dir.filePath(QStringLiteral("stamp.pdf"));
    if (!Fixture::write(stampDoc, stamp))
        return 2;
    const QString referenceOut = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(referenceOut);

    MainWindow window;
    const auto ours = [&] {
        window.testPendingPaths = inputs;
        window.testNextBates.clear();
        QElapsedTimer timer;
        timer.start();
        window.batesFiles();
        return double(timer.nsecsElapsed()) / 1e6;
    };
    const auto reference = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const QString& input : std::as_const(inputs)) {
            const QString out = referenceOut + QLatin1Char('/') + QFileInfo(input).fileName();
            if (Bench::toolMs(QStringLiteral("qpdf"), {input, QStringLiteral("--overlay"), stamp,
                                                       QStringLiteral("--repeat=1"), QStringLiteral("--"), out},
                              120000)
                < 0)
                return -1.0;
        }
        return double(timer.nsecsElapsed()) / 1e6;
    };
    Bench::Paired result;
    if (!Bench::paired(rounds, ours, reference, &result))
        return 2;
    std::fflush(stdout);

    // The numbers as a reader finds them, file after file.
    QList<qint64> found;
    const QRegularExpression number(QStringLiteral("\\b\\d{6}\\b"));
    for (const QString& input : std::as_const(inputs)) {
        const QString output = QFileInfo(input).path() + QLatin1Char('/') + QFileInfo(input).completeBaseName()
                               + QStringLiteral("_Bates.pdf");
        QProcess tool;
        tool.start(QStringLiteral("pdftotext"), {output, QStringLiteral("-")});
        if (!tool.waitForFinished(120000) || tool.exitCode() != 0) {
            std::fprintf(stderr, "pdftotext failed on %s\n", qPrintable(output));
            return 2;
        }
        QRegularExpressionMatchIterator it = number.globalMatch(QString::fromUtf8(tool.readAllStandardOutput()));
        while (it.hasNext())
            found << it.next().captured().toLongLong();
    }
    const qint64 total = qint64(files) * pages;
    QSet<qint64> seen;
    QStringList missing;
    QStringList repeated;
    QStringList outOfOrder;
    for (int i = 0; i < found.size(); ++i) {
        if (seen.contains(found[i]))
            repeated << QString::number(found[i]);
        seen.insert(found[i]);
        if (i > 0 && found[i] <= found[i - 1])
            outOfOrder << QString::number(found[i]);
    }
    for (qint64 n = 1; n <= total; ++n) {
        if (!seen.contains(n))
            missing << QString::number(n);
    }
    for (const qint64 n : std::as_const(seen)) {
        if (n < 1 || n > total)
            repeated << QString::number(n);   // a number that should not be there at all
    }

    std::printf("%d files of %d pages, median of %d rounds\n", files, pages, rounds);
    std::printf("MainWindow::batesFiles:               %9.1f ms\n", result.oursMs);
    std::printf("qpdf --overlay, one process a file:   %9.1f ms\n", result.referenceMs);
    std::printf("ratio: %.2f (%.2f .. %.2f), goal 1.00 or less\n", result.ratio, result.low, result.high);
    std::printf("numbers read back: %lld of %lld; missing %lld, repeated or stray %lld, out of order %lld\n",
                qint64(found.size()), total, qint64(missing.size()), qint64(repeated.size()),
                qint64(outOfOrder.size()));
    const std::pair<const char*, QStringList*> lists[] = {
        {"missing", &missing}, {"repeated or stray", &repeated}, {"out of order", &outOfOrder}};
    for (const auto& [what, numbers] : lists) {
        if (!numbers->isEmpty())
            std::printf("  %s: %s\n", what, numbers->mid(0, 20).join(QLatin1Char(' ')).toUtf8().constData());
    }
    const bool numbersRight = missing.isEmpty() && repeated.isEmpty() && outOfOrder.isEmpty() && found.size() == total;
    return numbersRight && result.ratio <= 1.0 ? 0 : 1;
}
