#include "FixtureBuilder.h"
#include "OtherUser.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>

#include <grp.h>
#include <pwd.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace {

// The program on `input` with `steps`, off screen, `childSetup` run in the child before it starts.
XvfbRun::Output runSteps(const QString& input, const QStringList& steps, const QString& tmp,
                         const std::function<void()>& childSetup = {})
{
    return XvfbRun::runHandingOver(input, steps, QString(), tmp, [] {}, childSetup);
}

} // namespace

// Save As and an export onto a name that is a named pipe: nothing is written into the pipe or put
// in its place, the step fails saying why, and the pipe stays a pipe.
TEST(OwnFilesRun, ANamedPipeIsNoTargetForASaveOrAnExport)
{
    const QStringList routes[] = {{"saveas:%1"}, {"exportcmt:xfdf|%1"}};
    for (const QStringList& route : routes) {
        SCOPED_TRACE(route.first().toStdString());
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QString pdf = dir.filePath(QStringLiteral("a.pdf"));
        Fixture::Doc doc = Fixture::numberedPages(1);
        doc.pages[0].annots = {"<< /Subtype /Text /Rect [72 720 92 740] /Contents (Check) /T (Ann) /NM (n1) >>"};
        ASSERT_TRUE(Fixture::write(doc, pdf));
        const QString pipe = dir.filePath(QStringLiteral("out.pdf"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
        const XvfbRun::Output run = runSteps(pdf, {"pages.rotateCw", route.first().arg(pipe)}, tmp.path());
        EXPECT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(pipe + QStringLiteral(" is a named pipe, not a file, so nothing was written to it.")))
            << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QLatin1String("NOTE<<Saved"))) << run.out.toStdString();
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden | QDir::System),
                  QStringList());
    }
}

// Working copies beside the file: those of saves that were killed go at the next save in the
// folder; those of saves that may still be running stay.
TEST(OwnFilesRun, TheNextSaveRemovesWorkingCopiesOfKilledSaves)
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString pdf = dir.filePath(QStringLiteral("a.pdf"));
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(2), pdf));
    // A working copy names the process and machine that made it: the first 8 hex digits of the
    // MD5 of the host name.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const QString machine = QString::fromLatin1(QCryptographicHash::hash(QByteArray(host), QCryptographicHash::Md5).toHex().left(8));
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    struct Copy {
        QString name;
        qint64 age;   // seconds
        bool stays;
    };
    const Copy copies[] = {
        {QStringLiteral(".~a.quillmar-%1@%2-0badf00d.tmp").arg(ended).arg(machine), 5, false},
        {QStringLiteral(".~a.quillmar-%1@%2-0badf00d.tmp").arg(::getpid()).arg(machine), 5, true},
        {QStringLiteral(".~a.quillmar-%1@00000000-0badf00d.tmp").arg(ended), 5, true},   // another machine's
        {QStringLiteral(".~a.quillmar-0badf00d.tmp"), 3 * 24 * 3600, false},
        {QStringLiteral(".~a.quillmar-c0ffee00.tmp"), 60, true},
    };
    for (const Copy& c : copies) {
        const QString path = dir.filePath(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'x'));
        file.close();
        const struct timespec times[2] = {{std::time(nullptr) - c.age, 0}, {std::time(nullptr) - c.age, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    const XvfbRun::Output run = runSteps(pdf, {"pages.rotateCw", "save"}, tmp.path());
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Saved"))) << run.out.toStdString();
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), c.stays);
    }
}

// A file the group may write, owned by someone else, saved by a member of that group: the save is
// not refused as read-only, and the file keeps its group and permission bits. The member is a user
// the test makes, which takes root.
TEST(OwnFilesRun, AGroupMemberSavesAGroupWritableFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a user and a group for the save takes root";
    const QString group = QStringLiteral("qmgrp%1").arg(::getpid());
    const QString user = QStringLiteral("qmusr%1").arg(::getpid());
    ASSERT_EQ(QProcess::execute(QStringLiteral("groupadd"), {group}), 0);
    const auto dropGroup = qScopeGuard([&] { QProcess::execute(QStringLiteral("groupdel"), {group}); });
    ASSERT_EQ(QProcess::execute(QStringLiteral("useradd"), {"-M", "-N", "-g", "users", "-G", group, user}), 0);
    const auto dropUser = qScopeGuard([&] { QProcess::execute(QStringLiteral("userdel"), {user}); });
    const struct group* g = ::getgrnam(group.toLatin1().constData());
    const struct passwd* u = ::getpwnam(user.toLatin1().constData());
    ASSERT_TRUE(g && u);
    const gid_t shared = g->gr_gid;
    const uid_t uid = u->pw_uid;
    const gid_t primary = u->pw_gid;
    if (const QString why = OtherUser::cannotRun(QStringLiteral(QUILLMAR_EXECUTABLE), uid, primary); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    // The group's folder, which its members may write in; and the superuser's, which they may
    // not: the save's checked copy is then made in a folder of the member's own on the same disk
    // and written over the file in place.
    const struct {
        const char* name;
        gid_t group;
        mode_t mode;
    } folders[] = {{"in the group's folder", shared, 0770}, {"in a folder only the superuser may write", 0, 0755}};
    for (const auto& f : folders) {
        SCOPED_TRACE(f.name);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QByteArray folder = QFile::encodeName(dir.path());
        ASSERT_EQ(::chown(folder.constData(), 0, f.group), 0);
        ASSERT_EQ(::chmod(folder.constData(), f.mode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(tmp.path()).constData(), uid, primary), 0);
        const QString pdf = dir.filePath(QStringLiteral("g.pdf"));
        ASSERT_TRUE(Fixture::write(Fixture::numberedPages(2), pdf));
        const QByteArray file = QFile::encodeName(pdf);
        ASSERT_EQ(::chown(file.constData(), 0, shared), 0);
        ASSERT_EQ(::chmod(file.constData(), 0664), 0);
        const QByteArray before = readAll(pdf);

        const XvfbRun::Output run = runSteps(pdf, {"pages.rotateCw", "save"}, tmp.path(), [uid, primary, shared] {
            const gid_t groups[] = {shared};
            if (::setgroups(1, groups) != 0 || ::setgid(primary) != 0 || ::setuid(uid) != 0)
                ::_exit(97);
        });
        // The run's picture goes beside the file, where the member may not write in the
        // superuser's folder (exit 3: no picture).
        EXPECT_TRUE(run.exitCode == 0 || (f.group == 0 && run.exitCode == 3)) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Saved"))) << run.out.toStdString();
        EXPECT_NE(readAll(pdf), before);
        struct stat info {};
        ASSERT_EQ(::stat(file.constData(), &info), 0);
        // Written over in place, the file is the one it was; renamed over it in the group's
        // folder, the new file is the member's.
        if (f.group == 0) {
            EXPECT_EQ(info.st_uid, 0u);
        }
        EXPECT_EQ(info.st_gid, shared);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(pdf, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pageFacts(pdf).value(0).rotation, 90);
        // No working copy is left anywhere the member may write.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden), QStringList());
        QStringList left;
        for (QDirIterator it(tmp.path(), {QStringLiteral(".~*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();)
            left << it.next();
        EXPECT_EQ(left, QStringList());
    }
}
