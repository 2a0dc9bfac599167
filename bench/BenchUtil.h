#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <sys/resource.h>
#include <vector>

// Small helpers the benchmarks share.
namespace Bench {

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The process's peak resident memory so far, in MiB.
inline double peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;   // KiB on Linux
}

// Milliseconds `mutool draw` takes to write page 1 of `pdf` at 144 dpi to `png`; negative when
// it failed.
inline double mutoolDraw(const QString& pdf, const QString& png)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                             QStringLiteral("144"), QStringLiteral("-o"), png, pdf,
                                             QStringLiteral("1")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace Bench
