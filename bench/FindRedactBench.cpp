// The Find Text & Redact dialog's search for one term over every page of a generated 2,000-page
// text document (page texts read through the engine, matched, and the results list filled),
// beside `pdftotext file - | grep -c term` on the same file, in one run. Prints both medians and
// the ratio. Exits 2 when a run failed.
//
//   bench_find_redact [pages] [rounds]

#include "BenchUtil.h"
#include "FindRedactDialog.h"
#include "RedactBench.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString kTerm = QStringLiteral("review");

// Milliseconds of the reference pipeline; negative on failure. *lines gets grep's count.
double pipeline(const QString& pdf, qint64* lines)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // File and term reach the shell as positional parameters, never as command text.
    process.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("pdftotext \"$1\" - | grep -c -- \"$2\""),
                                          QStringLiteral("bench"), pdf, kTerm});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    *lines = process.readAllStandardOutput().trimmed().toLongLong();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 2000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    if (pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_find_redact [pages] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text.pdf"));
    Fixture::Doc doc = Bench::reviewPages(pages);
    doc.compress = true;
    if (!Fixture::write(doc, path))
        return 2;
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;

    QString found;
    qint64 lines = 0;
    double oursMs = 0;
    double referenceMs = 0;
    const bool ok = Bench::sideBySide(
        rounds,
        [&] {
            // A dialog per run, as the window makes one per use; the engine's page cache stays warm
            // after the first round, as it does for a second search.
            FindRedactDialog dialog(&engine, info.id, pages);
            dialog.phraseEdit->setText(kTerm);
            QElapsedTimer timer;
            timer.start();
            dialog.runSearch();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            found = dialog.countLabel->text();
            return ms;
        },
        [&] { return pipeline(path, &lines); }, &oursMs, &referenceMs);
    if (!ok)
        return 2;
    std::printf("%d pages, %d rounds (medians), term \"%s\"\n", pages, rounds, qPrintable(kTerm));
    std::printf("  dialog search (engine page texts, matching, results list): %9.1f ms  (%s)\n", oursMs,
                qPrintable(found));
    std::printf("  pdftotext | grep -c (reference):                           %9.1f ms  (%lld lines)\n", referenceMs,
                static_cast<long long>(lines));
    std::printf("  ratio dialog / reference: %.2f\n", oursMs / referenceMs);
    return 0;
}
