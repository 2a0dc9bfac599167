#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

// The program's own files and the odd targets of a save, through the real executable and its
// script steps.
namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small file system at `folder` while this lives: a tmpfs where the test may mount one (as
// root); `mounted` says whether it is.
struct SmallTmpfs {
    explicit SmallTmpfs(const QString& folder)
        : folder(QFile::encodeName(folder))
    {
        mounted = ::geteuid() == 0
                  && ::mount("tmpfs", this->folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") == 0;
    }
    ~SmallTmpfs()
    {
        if (mounted)
            ::umount2(folder.constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Takes every free block but one, where a small file still fits.
    void fill() const
    {
        const int fd = ::open((folder + "/.filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'f');
        off_t size = 0;
        while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) == ssize_t(block.size()))
            size += block.size();
        if (fd >= 0) {
            ::ftruncate(fd, std::max<off_t>(size - block.size(), 0));
            ::close(fd);
        }
    }

    QByteArray folder;
    bool mounted = false;
};

} // namespace

// The disk that holds the settings fills up while the program runs: a setting changed then is not
// kept, the settings file written before stays whole, and the window says which setting and why.
// As root the run's folders are on a small tmpfs filled at the hand-over but for one block, where
// the lock file QSettings takes still fits; otherwise the run may write no file larger than 3000
// bytes.
TEST(OwnFilesRun, SettingsOnAFullDiskKeepTheEarlierFileAndSaySo)
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString pdf = dir.filePath(QStringLiteral("a.pdf"));
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(1), pdf));
    const SmallTmpfs disk(tmp.path());
    const QString go = dir.filePath(QStringLiteral("go"));
    // More than the block left, and than any file the run may write without the tmpfs.
    const QString author = QString(6000, QLatin1Char('A'));
    QString settingsFile;
    QByteArray before;
    const XvfbRun::Output run = XvfbRun::runHandingOver(
        pdf, {"wait:1500", "set:commenting/author=Ann", "handover:" + go, "set:commenting/author=" + author}, go, tmp.path(),
        [&] {
            const QStringList runs = QDir(tmp.path()).entryList({QStringLiteral("quillmar-test-*")}, QDir::Dirs);
            ASSERT_EQ(runs.size(), 1);
            settingsFile = tmp.filePath(runs.first() + QStringLiteral("/settings/Marrowbeck-Test/Quillmar.ini"));
            if (disk.mounted)
                disk.fill();
            before = readAll(settingsFile);
        },
        disk.mounted ? std::function<void()>() : [] {
            std::signal(SIGXFSZ, SIG_IGN);   // stays ignored across exec
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 3000;
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    // Without the tmpfs the picture at the end is over the limit too.
    EXPECT_TRUE(run.exitCode == 0 || (!disk.mounted && run.exitCode == 3)) << run.out.toStdString() << run.err.toStdString();
    // The recent files, written once the window was first drawn, and the author.
    ASSERT_TRUE(before.contains("author=Ann\n") && before.contains("recent=")) << before.toStdString();
    EXPECT_EQ(readAll(settingsFile), before);
    EXPECT_EQ(QDir(QFileInfo(settingsFile).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Quillmar.ini")});
    EXPECT_EQ(run.out.count(QStringLiteral("NOTE<<The setting \u201ccommenting/author\u201d couldn't be kept: The disk "
                                           "refused the data (is it full?). The settings stored before are unchanged.>>")),
              1)
        << run.out.toStdString();
}

