#pragma once

#include <QElapsedTimer>
#include <QProcess>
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

// Milliseconds `mutool draw` takes to write page 1 of `pdf` at 144 dpi to `png`; negative when
// it failed.
inline double mutoolDraw(const QString& pdf, const QString& png)
{
    return toolMs(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                             QStringLiteral("144"), QStringLiteral("-o"), png, pdf, QStringLiteral("1")});
}

} // namespace Bench
