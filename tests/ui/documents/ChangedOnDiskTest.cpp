#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>

// A document's file that another program changes while it is open, or that is marked read-only:
// Save never writes over the other program's version unseen, never writes a copy whose unread
// parts would come from other bytes, and never replaces a read-only file.
namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putBytes(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    ASSERT_TRUE(file.open(mode));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class ChangedOnDisk : public DocumentWindowTest {};

TEST_F(ChangedOnDisk, SaveRefusesAndLeavesTheOtherProgramsVersion)
{
    const QByteArray theirs = Fixture::build(Fixture::numberedPages(5));
    struct Case {
        const char* name;
        void (*change)(const QString& path, const QByteArray& theirs);
        const char* note;          // what Save says
        bool saveAsWorks;          // whether a copy under another name may still be written
    };
    const Case cases[] = {
        {"rewritten in place", [](const QString& path, const QByteArray& bytes) { putBytes(path, bytes); },
         "was changed by another program after it was opened", false},
        {"replaced by a rename",
         [](const QString& path, const QByteArray& bytes) {
             putBytes(path + QStringLiteral(".new"), bytes);
             ASSERT_EQ(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                   QFile::encodeName(path).constData()),
                       0);
         },
         "was replaced or changed by another program after it was opened", true},
        {"appended to",
         [](const QString& path, const QByteArray&) {
             putBytes(path, "\n% an update another program appended\n", QIODevice::Append);
         },
         "was changed by another program after it was opened", false},
        {"marked read-only",
         [](const QString& path, const QByteArray&) {
             ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                         | QFileDevice::ReadOther));
         },
         "is read-only, so it was not replaced. Save it under another name with Save As.", true},
    };
    MainWindow& w = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentTab* tab = openTab(Fixture::numberedPages(2));
        ASSERT_TRUE(tab);
        const QString path = tab->filePath;
        c.change(path, theirs);
        const QByteArray after = bytesOf(path);
        const QFileDevice::Permissions mode = QFile::permissions(path);

        std::string out = notes([&] { w.saveTab(tab, false); });
        EXPECT_NE(out.find(c.note), std::string::npos) << out;
        EXPECT_EQ(out.find("NOTE<<Saved"), std::string::npos) << out;
        EXPECT_EQ(bytesOf(path), after);
        EXPECT_EQ(QFile::permissions(path), mode);

        const QString copy = dir.filePath(QStringLiteral("copy-%1.pdf").arg(&c - cases));
        w.testNextPath = copy;
        out = notes([&] { w.saveTab(tab, true); });
        EXPECT_EQ(QFileInfo::exists(copy), c.saveAsWorks) << out;
        EXPECT_EQ(bytesOf(path), after);
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden), QStringList());
    }
}

} // namespace
