// What a save costs against what its change is, in one run, each save in a process of its own
// on a fresh copy of its file (peak memory as that process counts it):
//  1. one page of a 20,007-page document turned and saved over itself (an incremental save),
//     against opening the document and turning the page: the save within the open's time, and
//     its peak within the open's + 64 MiB; `qpdf --rotate` of the same page is shown beside it;
//  2. Save As of a file of about 200 MB of pictures, against `cp` of the file followed by an
//     fsync of the copy: at most twice that, and the peak within the open's + 64 MiB;
//  3. one comment added to a page of 100,000 comments and saved over itself, against the same
//     on the empty second page of the same file and on a file without the crowd: the save on the
//     crowded page at most twice the one on the file without it (the page's list of comments is
//     written again), on the empty page at most 1.2 times; CPU time and peak beside them.
// The 20,007-page document is a 117-page pdfTeX book repeated by qpdf (or a file given). Exit
// code 1 when a goal is missed, 2 when a run failed.
//
//   bench_save_cost [rounds, default 3] [pictures MB, default 213] [book.pdf]

#include "AnnotBuilder.h"
#include "BenchUtil.h"
#include "CrowdedFixtures.h"
#include "PdfEngine.h"
#include "PictureFile.h"
#include "RepeatedBook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr double kMemoryAllowanceMb = 64;
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The child: `mode` is "open" (open and turn page 1), "turn" (the same, then save over itself),
// "saveas" (open, then Save As to `out`), "add" or "addsave" (open and add one rectangle to the
// 0-based page `out`, then with "addsave" save over itself). Prints its peak resident memory in
// MiB, the milliseconds of the open (and turn or add) and of the save, and the save's CPU time.
int child(const QString& mode, const QString& path, const QString& out)
{
    PdfEngine engine;
    QElapsedTimer timer;
    timer.start();
    const DocInfo info = engine.open(path, {});
    if (info.id == 0)
        return 2;
    bool changed = true;
    if (mode == QLatin1String("open") || mode == QLatin1String("turn"))
        changed = engine.rotatePages(info.id, {0}, 1).ok;
    if (mode == QLatin1String("add") || mode == QLatin1String("addsave")) {
        MarkStyle style;
        style.color = QColor(217, 48, 37);
        changed = engine.addAnnot(info.id, AnnotBuilder::rectangle(out.toInt(), QRectF(100, 100, 50, 30), style)).ok;
    }
    const double openMs = double(timer.nsecsElapsed()) / 1e6;
    if (!changed)
        return 2;
    double saveMs = 0;
    double cpu = 0;
    if (mode == QLatin1String("turn") || mode == QLatin1String("saveas") || mode == QLatin1String("addsave")) {
        const bool as = mode == QLatin1String("saveas");
        const double cpuBefore = cpuMs();
        timer.restart();
        const PdfEngine::EditResult saved = engine.save(info.id, as ? out : path, !as);
        saveMs = double(timer.nsecsElapsed()) / 1e6;
        cpu = cpuMs() - cpuBefore;
        if (!saved.ok) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(saved.error));
            return 2;
        }
    }
    std::printf("%.1f %.1f %.1f %.1f\n", Bench::peakOfThisProcessMb(), openMs, saveMs, cpu);
    return 0;
}

struct Run {
    double peakMb = -1;
    double openMs = -1;
    double saveMs = -1;
    double cpuMs = -1;
};

Run runChild(const QString& mode, const QString& path, const QString& out = QString())
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, path, out});
    Run run;
    if (!process.waitForFinished(1800000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed: %s\n", qPrintable(mode), process.readAllStandardError().constData());
        return run;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    run.peakMb = fields.value(0).toDouble();
    run.openMs = fields.value(1).toDouble();
    run.saveMs = fields.value(2).toDouble();
    run.cpuMs = fields.value(3).toDouble();
    return run;
}

// The child run on a fresh copy of `source`, made and put on the disk untimed.
Run onCopy(const QString& source, const QString& work, const QString& mode, const QString& out = QString())
{
    if (!Bench::copyOf(source, work))
        return {};
    return runChild(mode, work, out);
}

const char* verdict(bool met)
{
    return met ? "met" : "missed";
}

// The 20,007-page document: `book` (made with pdflatex when empty) repeated by qpdf.
QString longDocument(const QTemporaryDir& dir, QString book)
{
    if (book.isEmpty())
        book = Bench::makeBook(dir.path());
    const int pages = book.isEmpty() ? 0 : Bench::pageCount(book);
    const QString path = dir.filePath(QStringLiteral("long.pdf"));
    return pages > 0 && Bench::repeatToLong(book, pages, path) ? path : QString();
}

template <class Field>
double medianOf(const std::vector<Run>& runs, Field field)
{
    std::vector<double> values;
    for (const Run& r : runs)
        values.push_back(r.*field);
    return Bench::median(values);
}

bool failed(const Run& run)
{
    return run.peakMb < 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3], args[4]);
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    const qint64 megabytes = args.size() > 2 ? std::max<qint64>(1, args[2].toLongLong()) : 213;
    QTemporaryDir dir;
    const QStorageInfo storage(dir.path());
    std::printf("files in %s (%s on %s), %d rounds, medians\n", qPrintable(dir.path()), storage.fileSystemType().constData(),
                storage.device().constData(), rounds);
    const QString work = dir.filePath(QStringLiteral("work.pdf"));
    const QString other = dir.filePath(QStringLiteral("other.pdf"));
    bool met = true;

    // 1. One page turned in the long document.
    const QString longPdf = longDocument(dir, args.value(3));
    if (longPdf.isEmpty()) {
        std::fprintf(stderr, "the long document could not be made (pdflatex and qpdf)\n");
        return 2;
    }
    std::vector<Run> opens, turns;
    std::vector<double> qpdfs;
    for (int i = 0; i < rounds; ++i) {
        opens.push_back(onCopy(longPdf, work, QStringLiteral("open")));
        turns.push_back(onCopy(longPdf, work, QStringLiteral("turn")));
        QFile::remove(other);
        qpdfs.push_back(Bench::toolMs(QStringLiteral("qpdf"), {longPdf, QStringLiteral("--rotate=+90:1"), other}, 600000));
        if (failed(opens.back()) || failed(turns.back()) || qpdfs.back() < 0)
            return 2;
    }
    {
        const double open = medianOf(opens, &Run::openMs);
        const double save = medianOf(turns, &Run::saveMs);
        const double openPeak = medianOf(opens, &Run::peakMb);
        const double savePeak = medianOf(turns, &Run::peakMb);
        const bool timeMet = save <= open;
        const bool memoryMet = savePeak - openPeak <= kMemoryAllowanceMb;
        met = met && timeMet && memoryMet;
        std::printf("1. %d pages (%lld bytes), page 1 turned and saved over itself:\n", Bench::kLongPages, QFile(longPdf).size());
        std::printf("   save %.0f ms (CPU %.0f ms) against the open and turn %.0f ms: %s; qpdf --rotate %.0f ms\n", save,
                    medianOf(turns, &Run::cpuMs), open, verdict(timeMet), Bench::median(qpdfs));
        std::printf("   peak %.1f MiB against the open's %.1f MiB: +%.1f (limit +%.0f): %s\n", savePeak, openPeak,
                    savePeak - openPeak, kMemoryAllowanceMb, verdict(memoryMet));
    }

    // 2. Save As of a file of pictures.
    const QString pictures = dir.filePath(QStringLiteral("pictures.pdf"));
    if (!Bench::writePictureFile(pictures, megabytes))
        return 2;
    std::vector<Run> pictureOpens, saveAs;
    std::vector<double> copies;
    for (int i = 0; i < rounds; ++i) {
        pictureOpens.push_back(onCopy(pictures, work, QStringLiteral("open")));
        QFile::remove(other);
        saveAs.push_back(onCopy(pictures, work, QStringLiteral("saveas"), other));
        QFile::remove(other);
        const double cp = Bench::toolMs(QStringLiteral("cp"), {pictures, other}, 600000);
        const double sync = Bench::fsyncMs(other);
        copies.push_back(cp < 0 || sync < 0 ? -1 : cp + sync);
        if (failed(pictureOpens.back()) || failed(saveAs.back()) || copies.back() < 0)
            return 2;
    }
    {
        const double save = medianOf(saveAs, &Run::saveMs);
        const double copy = Bench::median(copies);
        const double openPeak = medianOf(pictureOpens, &Run::peakMb);
        const double savePeak = medianOf(saveAs, &Run::peakMb);
        const bool timeMet = save <= 2 * copy;
        const bool memoryMet = savePeak - openPeak <= kMemoryAllowanceMb;
        met = met && timeMet && memoryMet;
        std::printf("2. Save As of %lld MB of pictures (%lld bytes):\n", megabytes, QFile(pictures).size());
        std::printf("   save %.0f ms (CPU %.0f ms) against cp and fsync %.0f ms: ratio %.2f (goal 2): %s\n", save,
                    medianOf(saveAs, &Run::cpuMs), copy, save / copy, verdict(timeMet));
        std::printf("   peak %.1f MiB against the open's %.1f MiB: +%.1f (limit +%.0f): %s\n", savePeak, openPeak,
                    savePeak - openPeak, kMemoryAllowanceMb, verdict(memoryMet));
    }

    // 3. One comment on a crowded page, on the empty page beside it, and on a file without the crowd.
    const QString crowded = dir.filePath(QStringLiteral("crowded.pdf"));
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    if (!Fixture::write(Fixture::crowdedPage(2, 100000), crowded) || !Fixture::write(Fixture::crowdedPage(2, 0), plain))
        return 2;
    std::vector<Run> onCrowd, besideCrowd, withoutCrowd;
    for (int i = 0; i < rounds; ++i) {
        onCrowd.push_back(onCopy(crowded, work, QStringLiteral("addsave"), QStringLiteral("0")));
        besideCrowd.push_back(onCopy(crowded, work, QStringLiteral("addsave"), QStringLiteral("1")));
        withoutCrowd.push_back(onCopy(plain, work, QStringLiteral("addsave"), QStringLiteral("0")));
        if (failed(onCrowd.back()) || failed(besideCrowd.back()) || failed(withoutCrowd.back()))
            return 2;
    }
    {
        const double on = medianOf(onCrowd, &Run::saveMs);
        const double beside = medianOf(besideCrowd, &Run::saveMs);
        const double without = medianOf(withoutCrowd, &Run::saveMs);
        const bool onMet = on <= 2 * without;
        const bool besideMet = beside <= 1.2 * without;
        met = met && onMet && besideMet;
        std::printf("3. one comment added and saved (%lld bytes with 100,000 comments on page 1):\n", QFile(crowded).size());
        std::printf("   on the crowded page %.0f ms (CPU %.0f ms, peak %.1f MiB): ratio %.2f (goal 2): %s\n", on,
                    medianOf(onCrowd, &Run::cpuMs), medianOf(onCrowd, &Run::peakMb), on / without, verdict(onMet));
        std::printf("   on the empty page beside it %.0f ms (CPU %.0f ms, peak %.1f MiB): ratio %.2f (goal 1.2): %s\n",
                    beside, medianOf(besideCrowd, &Run::cpuMs), medianOf(besideCrowd, &Run::peakMb), beside / without,
                    verdict(besideMet));
        std::printf("   without the crowd %.0f ms (CPU %.0f ms, peak %.1f MiB)\n", without,
                    medianOf(withoutCrowd, &Run::cpuMs), medianOf(withoutCrowd, &Run::peakMb));
    }
    return met ? 0 : 1;
}
