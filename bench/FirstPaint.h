#pragma once

// The whole `quillmar FILE` process until its window has painted the first page's image (the view
// prints a line then, under QUILLMAR_BENCH_FIRST_PAINT), run on the offscreen platform with a
// settings folder of its own.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdio>

namespace Bench {

// Makes `home` a settings folder for the window's runs: a user who has accepted the terms
// (otherwise the first start waits on the terms dialog) and a private runtime folder. False when
// it could not be written.
inline bool makeWindowHome(const QString& home)
{
    if (!QDir().mkpath(home + QStringLiteral("/run")))
        return false;
    QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner);
    // The program keeps the key in a group named General, which QSettings writes as [%General].
    QDir().mkpath(home + QStringLiteral("/config/Marrowbeck"));
    QFile settings(home + QStringLiteral("/config/Marrowbeck/Quillmar.conf"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[%General]\nacceptedTermsVersion=1000000\n") < 0)
        return false;
    settings.close();
    return true;
}

// Milliseconds from the start of `program` on `pdf` until the marker line, or negative when it did
// not come within a minute.
inline double firstPaintMs(const QString& program, const QString& pdf, const QString& home)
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

} // namespace Bench
