/*
 * Runs the project's real build-cost script in a throwaway git repository whose run-tests script
 * always fails with exit code 3. The helper writes the scripts, git commits them, and a QProcess
 * then runs the measurement with a temporary directory of its own. The test reads the exit code
 * and merged output first, then the log file left behind.
 */
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// scripts/build-cost on a tree whose suite fails: the failure is reported with the end of the
// run's log, and the log is kept, so that a failed measurement never passes for none.
namespace {

// Gives false when opening fails or fewer bytes than given were written, so the caller's assertion
// stops before a partial script is run.
bool writeExecutable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    // Closing flushes the buffered text to disk.
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

TEST(BuildCost, AFailingRunIsReportedWithItsLogKept)
{
    for (const char* tool : {"git", "taskset", "bash"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/scripts")) && QDir().mkpath(dir.filePath(QStringLiteral("tmp"))));
    QFile script(QStringLiteral(QM_SOURCE_DIR "/scripts/build-cost"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    ASSERT_TRUE(writeExecutable(tree + QStringLiteral("/scripts/build-cost"), script.readAll()));
    ASSERT_TRUE(writeExecutable(tree + QStringLiteral("/scripts/setup"), "#!/bin/sh\nexit 0\n"));
    // The telling line goes to standard error, so finding it in the log shows that this stream is
    // captured too.
    ASSERT_TRUE(writeExecutable(tree + QStringLiteral("/run-tests"),
                                "#!/bin/sh\necho 'building everything'\necho 'FAILED: the sky test' >&2\nexit 3\n"));
    // The identity is passed on the command line so that the commit works where git has no user
    // configured.
    for (const QStringList& git : {QStringList{"init", "-q"}, QStringList{"add", "-A"},
                                   QStringList{"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "t"}}) {
        const Witness::Run step = Witness::run(QStringLiteral("git"), QStringList{"-C", tree} + git);
        ASSERT_EQ(step.exitCode, 0) << step.output.toStdString();
    }

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The directory starts empty, which lets the check below expect exactly one log.
    env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {tree + QStringLiteral("/scripts/build-cost"), QStringLiteral("--cores"), QStringLiteral("1")});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QString out = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitCode(), 3) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("build-cost: FAILED"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("FAILED: the sky test"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("exit 3"))) << out.toStdString();
    const QStringList kept = QDir(dir.filePath(QStringLiteral("tmp"))).entryList({QStringLiteral("build-cost-*.log")});
    // Fatal on purpose, as first() needs a list that is not empty.
    ASSERT_EQ(kept.size(), 1) << out.toStdString();
    QFile log(dir.filePath(QStringLiteral("tmp/")) + kept.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("FAILED: the sky test"));
    EXPECT_TRUE(out.contains(kept.first())) << out.toStdString();
}

} // namespace
