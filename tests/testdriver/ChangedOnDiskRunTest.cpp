#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <functional>

// The real executable has a file open and a rotated page unsaved when another program changes the
// file (or marks it read-only); its Save writes nothing, the run says why and fails, and the other
// program's version stays on disk byte for byte, read by qpdf, mutool and pdftotext.
namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

// Another program's whole new version of a file: five numbered pages.
QByteArray theirVersion()
{
    return Fixture::build(Fixture::numberedPages(5));
}

// Another program's version of the two numbered pages, as long as the original, byte for byte.
QByteArray sameSizeVersion()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[1].texts[0].text = QStringLiteral("Page 9");
    return Fixture::build(doc);
}

// What an editor appends to a file it updates: a new document information dictionary after the
// file's own bytes, with its cross-reference section chained to the file's.
QByteArray appendedUpdate(const QByteArray& file)
{
    const QByteArray prev = file.mid(file.lastIndexOf("startxref") + 9).trimmed().split('\n').value(0).trimmed();
    const QByteArray number = file.mid(file.lastIndexOf("/Size ") + 6).split(' ').value(0);
    QByteArray update = "\n";
    const qint64 objectAt = file.size() + update.size();
    update += number + " 0 obj\n<< /Title (Updated by another program) >>\nendobj\n";
    const qint64 xrefAt = file.size() + update.size();
    update += "xref\n" + number + " 1\n" + QByteArray::number(objectAt).rightJustified(10, '0') + " 00000 n \ntrailer\n<< /Size "
              + QByteArray::number(number.toInt() + 1) + " /Root 1 0 R /Info " + number + " 0 R /Prev " + prev
              + " >>\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return update;
}

// Another program's version as long as the original, written over it in place with the file's
// modification time set back, as `cp -p` or `dd conv=notrunc` and `touch -d` leave it; `after`
// then changes what else that program changes (permission bits, an extended attribute).
void rewriteKeepingSizeAndTime(const QString& path, const std::function<void(const QByteArray& name)>& after = {})
{
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    const QByteArray theirs = sameSizeVersion();
    ASSERT_EQ(theirs.size(), qint64(before.st_size));
    ASSERT_TRUE(writeAll(path, theirs));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    if (after)
        after(QFile::encodeName(path));
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &now), 0);
    ASSERT_EQ(now.st_size, before.st_size);
    ASSERT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Whether this file system keeps the user's extended attributes (tmpfs may not).
bool setsUserAttribute(const QByteArray& name)
{
    return ::setxattr(name.constData(), "user.origin", "elsewhere", 9, 0) == 0;
}

// The real executable with a.pdf of `dir` (two numbered pages, written here) open and its first
// page turned, while `change` is made to the file from outside; then `save` and "modified". The
// file's bytes as the change left them go to *theirs.
XvfbRun::Output runChanging(const QTemporaryDir& dir, const QTemporaryDir& tmp, const QString& save,
                            const std::function<void(const QString& path)>& change, QByteArray* theirs)
{
    const QString path = dir.filePath(QStringLiteral("a.pdf"));
    EXPECT_TRUE(Fixture::write(Fixture::numberedPages(2), path));
    const QString go = tmp.filePath(QStringLiteral("go"));
    return XvfbRun::runHandingOver(path, {"pages.rotateCw", "handover:" + go, save, "modified"}, go, tmp.path(), [&] {
        change(path);
        *theirs = readAll(path);
    });
}

const char kReplacedNote[] = "a.pdf was replaced or changed by another program after it was opened. Saving now "
                             "would overwrite the other program's version.";

} // namespace

TEST(ChangedOnDiskRun, SaveRefusesWhatAnotherProgramChangedAndLeavesItsVersion)
{
    if (const QString missing = XvfbRun::missingTool({"qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    struct Case {
        const char* name;
        std::function<void(const QString& path)> change;
        const char* note;   // why the save did not happen
        QStringList pages;  // the file's page texts as the other program left it
    };
    const QStringList five{"Page 1", "Page 2", "Page 3", "Page 4", "Page 5"};
    const QStringList two{"Page 1", "Page 2"};
    const QStringList nine{"Page 1", "Page 9"};
    const Case cases[] = {
        {"rewritten in place (cp over it)",
         [](const QString& path) { ASSERT_TRUE(writeAll(path, theirVersion())); }, kReplacedNote, five},
        {"rewritten with its size and time kept (cp -p)", [](const QString& path) { rewriteKeepingSizeAndTime(path); },
         kReplacedNote, nine},
        {"rewritten with its size and time kept and its mode changed (cp -p from a 0600 file)",
         [](const QString& path) {
             rewriteKeepingSizeAndTime(path, [](const QByteArray& name) { ASSERT_EQ(::chmod(name.constData(), 0600), 0); });
         },
         kReplacedNote, nine},
        {"rewritten with its size and time kept, then made group-writable (dd conv=notrunc, touch -d, chmod g+w)",
         [](const QString& path) {
             rewriteKeepingSizeAndTime(path, [](const QByteArray& name) { ASSERT_EQ(::chmod(name.constData(), 0664), 0); });
         },
         kReplacedNote, nine},
        {"rewritten with its size and time kept and an extended attribute set",
         [](const QString& path) {
             rewriteKeepingSizeAndTime(path, [](const QByteArray& name) {
                 if (!setsUserAttribute(name)) {
                     ASSERT_EQ(::chmod(name.constData(), 0640), 0);   // the change time moves all the same
                 }
             });
         },
         kReplacedNote, nine},
        {"replaced by a rename",
         [](const QString& path) {
             ASSERT_TRUE(writeAll(path + QStringLiteral(".new"), theirVersion()));
             ASSERT_EQ(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                   QFile::encodeName(path).constData()),
                       0);
         },
         kReplacedNote, five},
        {"an update appended",
         [](const QString& path) { ASSERT_TRUE(writeAll(path, appendedUpdate(readAll(path)), QIODevice::Append)); },
         kReplacedNote, two},
        {"marked read-only (0444)",
         [](const QString& path) {
             ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                         | QFileDevice::ReadOther));
         },
         "a.pdf is read-only, so it was not replaced. Save it under another name with Save As.", two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QString path = dir.filePath(QStringLiteral("a.pdf"));
        QByteArray theirs;
        const XvfbRun::Output run = runChanging(dir, tmp, QStringLiteral("save"), c.change, &theirs);
        // The save step fails, so the run ends there with exit 4 after saying why.
        EXPECT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Couldn't save a.pdf.\\n\\n") + QLatin1String(c.note)))
            << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QLatin1String("NOTE<<Saved"))) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QLatin1String("MODIFIED<<"))) << run.out.toStdString();
        ASSERT_FALSE(theirs.isEmpty());
        EXPECT_EQ(readAll(path), theirs);
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pageTexts(path), c.pages);
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden), QStringList());
    }
}

// A change that leaves the bytes as they were (permission bits, an extended attribute) is no
// change of the document: the save goes on and writes the person's version over the file. After
// another program's rewrite, Save As under another name writes the person's version there, whole,
// and leaves the other program's version as it is.
TEST(ChangedOnDiskRun, SameBytesSaveAndSaveAsElsewhereWritesThePersonsVersion)
{
    if (const QString missing = XvfbRun::missingTool({"qpdf", "mutool", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    struct Case {
        const char* name;
        std::function<void(const QString& path)> change;
        bool elsewhere;          // saved as b.pdf beside it instead of over it
        QStringList left;        // the page texts a.pdf is left with
    };
    const QStringList two{"Page 1", "Page 2"};
    const Case cases[] = {
        {"chmod alone", [](const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0); },
         false, two},
        {"an extended attribute alone",
         [](const QString& path) {
             if (!setsUserAttribute(QFile::encodeName(path))) {
                 ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
             }
         },
         false, two},
        {"rewritten in place, saved elsewhere", [](const QString& path) { ASSERT_TRUE(writeAll(path, theirVersion())); },
         true, {"Page 1", "Page 2", "Page 3", "Page 4", "Page 5"}},
        {"rewritten with its size and time kept, saved elsewhere",
         [](const QString& path) { rewriteKeepingSizeAndTime(path); }, true, {"Page 1", "Page 9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QString path = dir.filePath(QStringLiteral("a.pdf"));
        const QString other = dir.filePath(QStringLiteral("b.pdf"));
        QByteArray theirs;
        const QString save = c.elsewhere ? QStringLiteral("saveas:") + other : QStringLiteral("save");
        const XvfbRun::Output run = runChanging(dir, tmp, save, c.change, &theirs);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String("NOTE<<Saved"))) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String("MODIFIED<<0>>"))) << run.out.toStdString();
        const QString saved = c.elsewhere ? other : path;
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(saved, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pageTexts(saved), two);
        EXPECT_EQ(Witness::pageFacts(saved).value(0).rotation, 90);
        if (c.elsewhere) {
            EXPECT_EQ(readAll(path), theirs);
        }
        EXPECT_EQ(Witness::pageTexts(path), c.left);
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden), QStringList());
    }
}
