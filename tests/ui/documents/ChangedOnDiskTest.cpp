#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cstdio>

// A document's file that another program changes while it is open, or that is marked read-only:
// Save never writes over the other program's version unseen, never writes a copy whose unread
// parts would come from other bytes (they come from the bytes kept when it was opened), and never
// replaces a read-only file.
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

void renameOver(const QString& path, const QByteArray& bytes)
{
    putBytes(path + QStringLiteral(".new"), bytes);
    ASSERT_EQ(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()),
              0);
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
         "was replaced or changed by another program after it was opened", true},
        {"replaced by a rename", renameOver, "was replaced or changed by another program after it was opened", true},
        {"appended to",
         [](const QString& path, const QByteArray&) {
             putBytes(path, "\n% an update another program appended\n", QIODevice::Append);
         },
         "was replaced or changed by another program after it was opened", true},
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

// Outside test mode the person is asked. Reload shows the other program's version in the tab's
// place and gives the changes up; Cancel keeps them. A file changed in place offers Save As and
// Overwrite too: the bytes it was opened with were kept, so the copy is whole.
TEST_F(ChangedOnDisk, ReloadShowsTheOtherProgramsVersionInTheTabsPlace)
{
    const QByteArray theirs = Fixture::build(Fixture::numberedPages(5));
    struct Case {
        const char* name;
        void (*change)(const QString& path, const QByteArray& theirs);
        QStringList buttons;   // what the box offers
        int pages;             // the file's pages as the other program left it
    };
    const QStringList all{QStringLiteral("Save As…"), QStringLiteral("Overwrite"), QStringLiteral("Reload"),
                          QStringLiteral("Cancel")};
    const Case cases[] = {
        {"rewritten in place", [](const QString& path, const QByteArray& bytes) { putBytes(path, bytes); }, all, 5},
        {"replaced by a rename", renameOver, all, 5},
        {"appended to",
         [](const QString& path, const QByteArray&) {
             putBytes(path, "\n% an update another program appended\n%%EOF\n", QIODevice::Append);
         },
         all, 2},
    };
    MainWindow& w = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openTab(Fixture::numberedPages(1));   // a tab before, so the place is not the first
        DocumentTab* tab = openTab(Fixture::numberedPages(2));
        ASSERT_TRUE(tab);
        command("pages.rotateCw");
        ASSERT_TRUE(tab->isModified());
        const int place = w.tabs->indexOf(tab);
        const QString path = tab->filePath;
        c.change(path, theirs);
        const QByteArray after = bytesOf(path);

        for (const char* answer : {"Cancel", "Reload"}) {
            QStringList offered;
            {
                InteractiveScope asking;
                answerNextModal([&](QWidget* shown) {
                    auto* box = qobject_cast<QMessageBox*>(shown);
                    ASSERT_TRUE(box);
                    for (QAbstractButton* button : box->buttons())
                        offered << button->text();
                    for (QAbstractButton* button : box->buttons()) {
                        if (button->text() == QLatin1String(answer)) {
                            button->click();
                            return;
                        }
                    }
                });
                EXPECT_FALSE(w.saveTab(tab, false));
            }
            offered.sort();
            QStringList expected = c.buttons;
            expected.sort();
            EXPECT_EQ(offered, expected) << answer;
            EXPECT_EQ(bytesOf(path), after) << answer;
            if (QLatin1String(answer) == QLatin1String("Cancel")) {
                EXPECT_EQ(w.tabs->indexOf(tab), place);
                EXPECT_TRUE(tab->isModified());
            }
        }
        EXPECT_EQ(w.tabs->indexOf(tab), -1);   // gone: its place holds the file as it is now
        auto* fresh = qobject_cast<DocumentTab*>(w.tabs->widget(place));
        ASSERT_TRUE(fresh);
        EXPECT_EQ(w.currentTab(), fresh);
        EXPECT_EQ(QFileInfo(fresh->filePath), QFileInfo(path));
        EXPECT_FALSE(fresh->isModified());
        EXPECT_EQ(fresh->doc.pageSizes.size(), c.pages);
        EXPECT_EQ(bytesOf(path), after);
    }
}

// Overwrite, chosen for a file another program replaced by a rename, writes the document as it was
// opened with its change: the bytes it was loaded from, then the update, never the other program's.
TEST_F(ChangedOnDisk, OverwriteWritesTheOpenedVersionWithItsChange)
{
    MainWindow& w = window();
    DocumentTab* tab = openTab(Fixture::numberedPages(2));
    ASSERT_TRUE(tab);
    const QString path = tab->filePath;
    const QByteArray ours = bytesOf(path);
    command("pages.rotateCw");
    renameOver(path, Fixture::build(Fixture::numberedPages(5)));
    {
        InteractiveScope asking;
        answerNextModal([](QWidget* shown) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            ASSERT_TRUE(box);
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QLatin1String("Overwrite"))
                    button->click();
            }
        });
        EXPECT_TRUE(w.saveTab(tab, false));
    }
    const QByteArray saved = bytesOf(path);
    EXPECT_TRUE(saved.startsWith(ours));
    EXPECT_GT(saved.size(), ours.size());
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    EXPECT_EQ(Witness::numberedPages(path), (QList<Witness::NumberedPage>{{1, 90}, {2, 0}}));
    EXPECT_FALSE(tab->isModified());
}

} // namespace
