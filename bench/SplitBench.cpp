// Splitting a numbered document of 1,000 pages into 100 files of 10 pages through the engine's
// writePages (as "Split document" writes its parts), beside `qpdf --split-pages=10` of the same
// file in the same run. Every output of both must have 10 pages and begin with its first page's
// number; the first and last file of each also pass `qpdf --check`. Prints both times and their
// ratio; exit code 2 when a run or a check failed.
//
//   bench_split [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kPages = 1000;
constexpr int kPerFile = 10;
constexpr int kFiles = kPages / kPerFile;

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Empties `folder` (made when missing) so that every round writes new files.
bool fresh(const QString& folder)
{
    QDir(folder).removeRecursively();
    return QDir().mkpath(folder);
}

double engineSplit(PdfEngine& engine, int id, const QString& folder)
{
    if (!fresh(folder))
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (int k = 0; k < kFiles; ++k) {
        QList<int> pages;
        for (int p = k * kPerFile; p < (k + 1) * kPerFile; ++p)
            pages << p;
        const PdfEngine::EditResult written =
            engine.writePages(id, pages, QDir(folder).filePath(QStringLiteral("doc part %1.pdf").arg(k + 1)));
        if (!written.ok) {
            std::fprintf(stderr, "part %d failed: %s\n", k + 1, qPrintable(written.error));
            return -1;
        }
    }
    return msSince(timer);
}

double qpdfSplit(const QString& input, const QString& folder)
{
    if (!fresh(folder))
        return -1;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("qpdf"), {QStringLiteral("--split-pages=%1").arg(kPerFile), input,
                                           QDir(folder).filePath(QStringLiteral("part.pdf"))});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return msSince(timer);
}

// Whether `folder` holds kFiles files of kPerFile pages in name order, each beginning with the
// page that should begin it; the first and last pass qpdf's check.
bool checked(const char* who, const QString& folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    int good = 0;
    bool sound = true;
    QList<QFileInfo> ordered(files.begin(), files.end());
    // qpdf numbers its files with leading zeros; ours are sorted by their part number.
    std::sort(ordered.begin(), ordered.end(), [](const QFileInfo& a, const QFileInfo& b) {
        auto number = [](const QFileInfo& f) {
            const QString name = f.completeBaseName();
            qsizetype i = name.size();
            while (i > 0 && name.at(i - 1).isDigit())
                --i;
            return name.mid(i).toInt();
        };
        return number(a) < number(b);
    });
    for (qsizetype k = 0; k < ordered.size(); ++k) {
        const QString path = ordered[k].filePath();
        const int pages = Witness::pdfInfo(path, QStringLiteral("Pages")).toInt();
        const QString first = Witness::pdfToText(path, 1).simplified();
        good += pages == kPerFile && first == QStringLiteral("Page %1").arg(k * kPerFile + 1) ? 1 : 0;
        if (k == 0 || k + 1 == ordered.size())
            sound = sound && Witness::qpdfCheck(path);
    }
    std::printf("%-8s %lld files, %d of them with %d pages in place, qpdf --check %s\n", who,
                static_cast<long long>(ordered.size()), good, kPerFile, sound ? "ok" : "FAILED");
    return ordered.size() == kFiles && good == kFiles && sound;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    Fixture::Doc doc = Fixture::numberedPages(kPages);
    doc.compress = true;
    const QString input = dir.filePath(QStringLiteral("doc.pdf"));
    if (!Fixture::write(doc, input))
        return 2;

    PdfEngine engine;
    const int id = engine.open(input, {}).id;
    if (id == 0)
        return 2;
    const QString ours = dir.filePath(QStringLiteral("engine"));
    const QString theirs = dir.filePath(QStringLiteral("qpdf"));
    double e = 0;
    double q = 0;
    if (!Bench::sideBySide(
            rounds, [&] { return engineSplit(engine, id, ours); }, [&] { return qpdfSplit(input, theirs); }, &e, &q))
        return 2;
    std::printf("split %d pages into %d files of %d, median of %d rounds\n", kPages, kFiles, kPerFile, rounds);
    std::printf("engine   %8.1f ms\nqpdf     %8.1f ms\nratio    %8.2f\n", e, q, e / q);
    const bool ok = checked("engine", ours) & checked("qpdf", theirs);
    return ok ? 0 : 2;
}
