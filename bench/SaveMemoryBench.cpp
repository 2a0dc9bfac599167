// Peak memory and time of Save after one page turned, on a large file of pictures.
//
// The file holds pages each covered by a JPEG picture (about 11 MB a page). Each round works on a
// fresh copy of it in a process of its own: one process opens the copy through the engine and
// turns page 1 (the open document's memory), another does the same and then saves it over itself
// (an incremental save). Goals: the saving process peaks at most 64 MiB above the one that only
// opened, and the save takes at most 1.5 times `cp` of the same file, timed in the same round.
// The save syncs the file it puts in place to the disk and cp does not, so the save is also set
// against cp followed by an fsync of the copy (the same durability), with the same goal; both are
// reported. The files lie in the temporary folder (TMPDIR): its file system is printed, since an
// fsync costs nothing on tmpfs and most of the time on a disk.
// Usage: bench_save_memory [size in MB, default 200] [rounds, default 3]

#include "BenchUtil.h"
#include "PdfEngine.h"
#include "PictureFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

constexpr double kMemoryAllowanceMb = 64;
constexpr double kTimeLimit = 1.5;

// The child: opens `path`, turns page 1 and, with `save`, saves it over itself; prints its peak
// resident memory in MiB and the save's milliseconds.
int child(const QString& mode, const QString& path)
{
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    if (info.id == 0 || !engine.rotatePages(info.id, {0}, 1).ok)
        return 2;
    double ms = 0;
    if (mode == QLatin1String("save")) {
        QElapsedTimer timer;
        timer.start();
        const PdfEngine::EditResult saved = engine.save(info.id, path, true);
        ms = double(timer.nsecsElapsed()) / 1e6;
        if (!saved.ok) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(saved.error));
            return 2;
        }
    }
    std::printf("%.1f %.1f\n", Bench::peakOfThisProcessMb(), ms);
    return 0;
}

struct ChildRun {
    double peakMb = -1;
    double saveMs = -1;
};

ChildRun runChild(const QString& mode, const QString& path)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, path});
    ChildRun run;
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed: %s\n", qPrintable(mode), process.readAllStandardError().constData());
        return run;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    run.peakMb = fields.value(0).toDouble();
    run.saveMs = fields.value(1).toDouble();
    return run;
}

const char* verdict(double ratio)
{
    return ratio <= kTimeLimit ? "met" : "missed";
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3]);
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 200;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("pictures.pdf"));
    if (megabytes < 1 || rounds < 1 || !Bench::writePictureFile(source, megabytes)) {
        std::fprintf(stderr, "usage: bench_save_memory [size in MB] [rounds]; or the file could not be written\n");
        return 2;
    }
    const QString work = dir.filePath(QStringLiteral("work.pdf"));
    const QString copied = dir.filePath(QStringLiteral("copied.pdf"));
    const QStorageInfo storage(dir.path());
    std::printf("files in %s (%s on %s)\n", qPrintable(dir.path()), storage.fileSystemType().constData(),
                storage.device().constData());
    std::vector<double> opens, saves, saveMs, cpMs, syncedMs, fsyncs, ratios, syncedRatios;
    for (int i = 0; i < rounds; ++i) {
        // Untimed fresh copies: the save appends to its file, and the copy must not find one.
        if (!Bench::copyOf(source, work))
            return 2;
        const ChildRun open = runChild(QStringLiteral("open"), work);
        if (!Bench::copyOf(source, work))
            return 2;
        QFile::remove(copied);
        // cp, and what making its copy durable adds (a save syncs what it writes; cp does not),
        // right after it: what cp leaves to be written out must not slow the save down.
        double cp = -1;
        double fsync = -1;
        const auto copy = [&] {
            cp = Bench::toolMs(QStringLiteral("cp"), {source, copied}, 600000);
            fsync = Bench::fsyncMs(copied);
        };
        if (i % 2 == 1)
            copy();
        const ChildRun save = runChild(QStringLiteral("save"), work);
        if (i % 2 == 0)
            copy();
        if (open.peakMb < 0 || save.peakMb < 0 || cp <= 0 || fsync < 0)
            return 2;
        opens.push_back(open.peakMb);
        saves.push_back(save.peakMb);
        saveMs.push_back(save.saveMs);
        cpMs.push_back(cp);
        fsyncs.push_back(fsync);
        syncedMs.push_back(cp + fsync);
        ratios.push_back(save.saveMs / cp);
        syncedRatios.push_back(save.saveMs / (cp + fsync));
        std::printf("round %d: open %.1f MiB, save %.1f MiB (+%.1f); save %.0f ms, cp %.0f ms (%.2f), "
                    "cp and fsync %.0f ms (%.2f)\n",
                    i + 1, open.peakMb, save.peakMb, save.peakMb - open.peakMb, save.saveMs, cp, save.saveMs / cp,
                    cp + fsync, save.saveMs / (cp + fsync));
    }
    const double open = Bench::median(opens);
    const double save = Bench::median(saves);
    const double ratio = Bench::median(ratios);
    const double syncedRatio = Bench::median(syncedRatios);
    std::printf("%lld MB of pictures (%lld bytes), %d rounds, one page turned and saved\n", megabytes,
                QFile(source).size(), rounds);
    std::printf("peak memory: open and turn %.1f MiB, with the save %.1f MiB: +%.1f MiB (limit +%.0f)\n", open, save,
                save - open, kMemoryAllowanceMb);
    std::printf("save %.0f ms (medians; ratios are medians of each round's)\n", Bench::median(saveMs));
    std::printf("  against cp %.0f ms: ratio %.2f (goal %.2f: %s)\n", Bench::median(cpMs), ratio, kTimeLimit,
                verdict(ratio));
    std::printf("  against cp and an fsync of the copy %.0f ms (the fsync %.0f ms): ratio %.2f (goal %.2f: %s)\n",
                Bench::median(syncedMs), Bench::median(fsyncs), syncedRatio, kTimeLimit, verdict(syncedRatio));
    return save - open <= kMemoryAllowanceMb && ratio <= kTimeLimit && syncedRatio <= kTimeLimit ? 0 : 1;
}
