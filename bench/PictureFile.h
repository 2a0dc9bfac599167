#pragma once

#include "FixtureBuilder.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

namespace Bench {

// Pages of pictures until the file holds about `megabytes` MiB: a few different JPEGs, each
// shown on many pages as a stream of its own, as a scanned book has them.
inline bool writePictureFile(const QString& path, qint64 megabytes)
{
    QList<QByteArray> jpegs;
    for (int i = 0; i < 4; ++i)
        jpegs << Fixture::cmykJpeg(2500 + 8 * i, 3300, 90);
    Fixture::Doc doc;
    qint64 total = 0;
    for (int page = 0; total < (megabytes << 20); ++page) {
        const QByteArray& jpeg = jpegs.at(page % jpegs.size());
        const int width = 2500 + 8 * (page % jpegs.size());
        doc.streams.append({"/Type /XObject /Subtype /Image /Width " + QByteArray::number(width)
                                + " /Height 3300 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode",
                            jpeg});
        Fixture::Page p;
        p.resources = "/XObject << /Im0 {{stream:" + QByteArray::number(page) + "}} >>";
        p.content = "q 612 0 0 792 0 0 cm /Im0 Do Q\n";
        doc.pages.append(p);
        total += jpeg.size();
    }
    return Fixture::write(doc, path);
}

// The process's peak resident memory in MiB, as its own address space counts it (VmHWM): unlike
// getrusage's figure, it does not start from the parent's at the fork.
inline double peakOfThisProcessMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Milliseconds an fsync of the file at `path` takes; -1 when it fails.
inline double fsyncMs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QElapsedTimer timer;
    timer.start();
    const bool synced = ::fsync(file.handle()) == 0;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return synced ? ms : -1;
}

// A fresh copy, on the disk before anything is timed: otherwise the system would still be writing
// it out while the next run goes on, and slow down whichever comes first.
inline bool copyOf(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && fsyncMs(to) >= 0;
}

} // namespace Bench
