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
    const Case cases[] = {
        {"rewritten in place (cp over it)",
         [](const QString& path) { ASSERT_TRUE(writeAll(path, theirVersion())); },
         "a.pdf was changed by another program after it was opened, so this copy can't be saved", five},
        {"rewritten with its size and time kept (cp -p)",
         [](const QString& path) {
             struct stat before {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
             const QByteArray theirs = sameSizeVersion();
             ASSERT_EQ(theirs.size(), qint64(before.st_size));
             ASSERT_TRUE(writeAll(path, theirs));
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         "a.pdf was changed by another program after it was opened, so this copy can't be saved",
         {"Page 1", "Page 9"}},
        {"replaced by a rename",
         [](const QString& path) {
             ASSERT_TRUE(writeAll(path + QStringLiteral(".new"), theirVersion()));
             ASSERT_EQ(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                   QFile::encodeName(path).constData()),
                       0);
         },
         "a.pdf was replaced or changed by another program after it was opened. Saving now would overwrite the "
         "other program's version.",
         five},
        {"an update appended",
         [](const QString& path) { ASSERT_TRUE(writeAll(path, appendedUpdate(readAll(path)), QIODevice::Append)); },
         "a.pdf was changed by another program after it was opened, so this copy can't be saved", two},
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
        ASSERT_TRUE(Fixture::write(Fixture::numberedPages(2), path));
        const QString go = tmp.filePath(QStringLiteral("go"));
        QByteArray theirs;
        const XvfbRun::Output run = XvfbRun::runHandingOver(path, {"pages.rotateCw", "handover:" + go, "save", "modified"}, go, tmp.path(),
                                        [&] {
                                            c.change(path);
                                            theirs = readAll(path);
                                        });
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
