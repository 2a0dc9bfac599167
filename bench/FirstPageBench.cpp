// Start-up: the whole `quillmar FILE` process from its start until its window has painted the first
// page's image at the current scale (the view prints a line then, under
// QUILLMAR_BENCH_FIRST_PAINT), beside the whole `mutool draw -r 144` process writing a PNG of the
// same page. The runs alternate (ours, reference, reference, ours ...) and the median of the
// pairwise ratios counts. The window runs on the offscreen platform, with a settings folder of its
// own. Goal: at most 1.6 times mutool. Exits 1 when it is missed, 2 when a run failed.
//
//   bench_first_page QUILLMAR [pages] [rounds]

#include "BenchUtil.h"
#include "FixtureBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Milliseconds until the marker line, or negative when it did not come within a minute.
double firstPaint(const QString& program, const QString& pdf, const QString& home)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLMAR_BENCH_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.remove(QStringLiteral("QUILLMAR_TEST_FRAMED"));
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    // The marker comes on standard error: waiting on the default channel (standard output, which
    // goes nowhere) would only wake every 100 ms and count the first paint to the next tick.
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {pdf});
    double ms = -1;
    QByteArray err;
    while (timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
        if (err.contains("first page painted")) {
            ms = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.kill();
    process.waitForFinished(10000);
    if (ms < 0)
        std::fprintf(stderr, "no first page from %s: %s\n", qPrintable(program), err.constData());
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_first_page QUILLMAR [pages] [rounds]\n");
        return 2;
    }
    const int pages = args.size() > 2 ? std::max(1, args[2].toInt()) : 117;
    const int rounds = args.size() > 3 ? std::max(1, args[3].toInt()) : 7;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("pages.pdf"));
    const QString png = dir.filePath(QStringLiteral("theirs.png"));
    const QString home = dir.filePath(QStringLiteral("home"));
    if (!Fixture::write(Fixture::numberedPages(pages), pdf) || !QDir().mkpath(home + QStringLiteral("/run")))
        return 2;
    QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner);
    // A user who has accepted the terms: otherwise the first start waits on the terms dialog. The
    // program keeps the key in a group named General, which QSettings writes as [%General].
    QDir().mkpath(home + QStringLiteral("/config/Marrowbeck"));
    QFile settings(home + QStringLiteral("/config/Marrowbeck/Quillmar.conf"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[%General]\nacceptedTermsVersion=1000000\n") < 0)
        return 2;
    settings.close();
    Bench::mutoolDraw(pdf, png);   // warms the file cache
    Bench::Paired result;
    if (!Bench::paired(rounds, [&] { return firstPaint(args[1], pdf, home); },
                       [&] { return Bench::mutoolDraw(pdf, png); }, &result))
        return 2;
    std::printf("%d pages, first page on screen, whole process, %d paired runs:\n", pages, rounds);
    std::printf("  quillmar FILE:       %7.1f ms\n  mutool draw -r 144:  %7.1f ms\n  ratio: %.2f (%.2f-%.2f; goal: at most 1.6)\n",
                result.oursMs, result.referenceMs, result.ratio, result.low, result.high);
    return result.ratio <= 1.6 ? 0 : 1;
}
