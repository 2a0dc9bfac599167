#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <vector>

// Small helpers the benchmarks share.
namespace Bench {

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs `ours` and `reference` one after the other, `rounds` times, and gives the median
// milliseconds of each. False (after a line on standard error) as soon as a run reports a
// negative time, its failure.
inline bool sideBySide(int rounds, const std::function<double()>& ours, const std::function<double()>& reference,
                       double* oursMs, double* referenceMs)
{
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(ours());
        b.push_back(reference());
        if (a.back() < 0 || b.back() < 0) {
            std::fprintf(stderr, "a run failed (ours %.1f ms, reference %.1f ms)\n", a.back(), b.back());
            return false;
        }
    }
    *oursMs = median(a);
    *referenceMs = median(b);
    return true;
}

// A paired comparison: the medians of each side and the median of the pairwise ratios (ours over
// the reference) with their spread, the lowest and highest.
struct Paired {
    double oursMs = 0;
    double referenceMs = 0;
    double ratio = 0;
    double low = 0;
    double high = 0;
};

// Runs `ours` and `reference` interleaved, `rounds` pairs (the first of each pair alternating, so
// neither always runs on a warmer machine), and compares each pair's two times. False (after a
// line on standard error) as soon as a run reports a negative time, its failure.
inline bool paired(int rounds, const std::function<double()>& ours, const std::function<double()>& reference,
                   Paired* out)
{
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        double x = 0;
        double y = 0;
        if (i % 2 == 0) {
            x = ours();
            y = x < 0 ? 0 : reference();
        } else {
            y = reference();
            x = y < 0 ? 0 : ours();
        }
        if (x < 0 || y < 0 || y == 0) {
            std::fprintf(stderr, "a run failed (ours %.1f ms, reference %.1f ms)\n", x, y);
            return false;
        }
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(x / y);
    }
    out->oursMs = median(a);
    out->referenceMs = median(b);
    out->ratio = median(ratios);
    out->low = *std::min_element(ratios.begin(), ratios.end());
    out->high = *std::max_element(ratios.begin(), ratios.end());
    return true;
}

// The process's peak resident memory so far, in MiB.
inline double peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;   // KiB on Linux
}

// Milliseconds a reference tool takes to run to its end; negative when it failed or took longer
// than `timeoutMs`.
inline double toolMs(const QString& program, const QStringList& args, int timeoutMs = 60000)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Milliseconds a whole process takes to its end, its standard output thrown away; negative (after
// its standard error is printed) when it failed, crashed or took longer than `timeoutMs`.
inline double processMs(const QString& program, const QStringList& args, int timeoutMs = 300000)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// Milliseconds `mutool draw` takes to write page 1 of `pdf` at 144 dpi to `png`; negative when
// it failed.
inline double mutoolDraw(const QString& pdf, const QString& png)
{
    return toolMs(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                             QStringLiteral("144"), QStringLiteral("-o"), png, pdf, QStringLiteral("1")});
}

// MuPDF's own time for drawing one page (index from 0) at `dpi` into a pixmap that is thrown
// away, as `mutool draw -s t` reports it: the mean of `runs` draws after one that warms its
// caches. `options` go before the others (e.g. "-D" for no display list). Negative when the tool
// failed.
inline double mutoolPageMs(const QString& pdf, int pageIndex, double dpi, int runs, const QStringList& options = {})
{
    QStringList pages;
    for (int run = 0; run <= runs; ++run)
        pages << QString::number(pageIndex + 1);
    QProcess mutool;
    mutool.setProcessChannelMode(QProcess::MergedChannels);
    mutool.start(QStringLiteral("mutool"),
                 QStringList{QStringLiteral("draw")} + options
                     + QStringList{QStringLiteral("-s"), QStringLiteral("t"), QStringLiteral("-F"), QStringLiteral("ppm"),
                                   QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-r"),
                                   QString::number(dpi), pdf, pages.join(QLatin1Char(','))});
    if (!mutool.waitForFinished(600000) || mutool.exitStatus() != QProcess::NormalExit || mutool.exitCode() != 0) {
        std::fprintf(stderr, "mutool draw failed (scripts/setup --bench installs it)\n");
        return -1;
    }
    static const QRegularExpression pageLine(QStringLiteral("^page .* (\\d+)ms"), QRegularExpression::MultilineOption);
    auto it = pageLine.globalMatch(QString::fromUtf8(mutool.readAll()));
    double total = 0;
    int seen = 0;
    while (it.hasNext()) {
        const double ms = it.next().captured(1).toDouble();
        if (seen++ > 0)
            total += ms;
    }
    return seen > runs ? total / runs : -1;
}

// The bytes of the files directly in a folder.
inline qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    for (const QFileInfo& file : QDir(path).entryInfoList(QDir::Files))
        total += file.size();
    return total;
}

} // namespace Bench
