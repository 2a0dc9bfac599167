// Combining 50 files of 20 numbered pages into one document of 1,000 pages, as "Combine files"
// does it (an empty engine document, one import per file, a save), beside
// `qpdf --empty --pages f1.pdf … f50.pdf -- out.pdf` in the same run. Both outputs must have
// 1,000 pages, pass `qpdf --check` and show "file 50 page 20" on their last page. Prints both
// times and their ratio; exit code 2 when a run or a check failed.
//
//   bench_combine [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kFiles = 50;
constexpr int kPages = 20;

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Milliseconds for the engine's combination of `inputs` saved to `out`; negative on failure.
double engineCombine(PdfEngine& engine, const QStringList& inputs, const QString& out)
{
    QFile::remove(out);
    QElapsedTimer timer;
    timer.start();
    const int id = engine.createDocument();
    if (id == 0)
        return -1;
    int at = 0;
    bool ok = true;
    for (const QString& input : inputs) {
        const PdfEngine::EditResult added = engine.importPages(id, input, QByteArray(), QString(), at);
        if (!added.ok) {
            std::fprintf(stderr, "import of %s failed: %s\n", qPrintable(input), qPrintable(added.error));
            ok = false;
            break;
        }
        at += added.number;
    }
    ok = ok && engine.save(id, out, false).ok;
    const double ms = msSince(timer);
    engine.close(id);
    return ok ? ms : -1;
}

double qpdfCombine(const QStringList& inputs, const QString& out)
{
    QFile::remove(out);
    QStringList args = {QStringLiteral("--empty"), QStringLiteral("--pages")};
    args << inputs << QStringLiteral("--") << out;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("qpdf"), args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return msSince(timer);
}

// Whether `path` has every page, passes qpdf's check and ends with the last page of the last file.
bool checked(const char* who, const QString& path)
{
    const int pages = Witness::pdfInfo(path, QStringLiteral("Pages")).toInt();
    QString report;
    const bool sound = Witness::qpdfCheck(path, &report);
    const QString last = Witness::pdfToText(path, kFiles * kPages).simplified();
    std::printf("%-8s %d pages, qpdf --check %s, last page \"%s\"\n", who, pages, sound ? "ok" : "FAILED",
                qPrintable(last));
    return pages == kFiles * kPages && sound && last == QStringLiteral("file %1 page %2").arg(kFiles).arg(kPages);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;

    QStringList inputs;
    for (int f = 1; f <= kFiles; ++f) {
        Fixture::Doc doc = Fixture::numberedPages(kPages);
        for (int p = 0; p < kPages; ++p)
            doc.pages[p].texts[0].text = QStringLiteral("file %1 page %2").arg(f).arg(p + 1);
        doc.compress = true;
        const QString path = dir.filePath(QStringLiteral("f%1.pdf").arg(f));
        if (!Fixture::write(doc, path))
            return 2;
        inputs << path;
    }

    PdfEngine engine;
    const QString ours = dir.filePath(QStringLiteral("engine.pdf"));
    const QString theirs = dir.filePath(QStringLiteral("qpdf.pdf"));
    double e = 0;
    double q = 0;
    if (!Bench::sideBySide(
            rounds, [&] { return engineCombine(engine, inputs, ours); }, [&] { return qpdfCombine(inputs, theirs); },
            &e, &q))
        return 2;
    std::printf("combine %d files of %d pages, median of %d rounds\n", kFiles, kPages, rounds);
    std::printf("engine   %8.1f ms\nqpdf     %8.1f ms\nratio    %8.2f\n", e, q, e / q);
    const bool ok = checked("engine", ours) & checked("qpdf", theirs);
    return ok ? 0 : 2;
}
