#include "FileWrite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace {

// The files this process holds open that were removed from their folder since.
QStringList heldRemovedFiles()
{
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        const QString name = QFile::decodeName(QByteArray(target, int(std::max<ssize_t>(length, 0))));
        if (name.endsWith(QLatin1String(" (deleted)")))
            held << name;
    }
    return held;
}

} // namespace

// A large file that a write replaces is given back to the system on a thread of its own: the new
// content is in place at once, and soon nothing holds the old file.
TEST(FileWrite, AReplacedLargeFileIsLetGoOfSoon)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    const QByteArray old(9 << 20, 'o');
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    file.close();

    ASSERT_EQ(FileWrite::writeFile(path, QByteArray("new")), QString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("new"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"large.bin"});
    for (int wait = 0; wait < 100 && !heldRemovedFiles().isEmpty(); ++wait)
        QThread::msleep(50);
    EXPECT_EQ(heldRemovedFiles(), QStringList());
}
