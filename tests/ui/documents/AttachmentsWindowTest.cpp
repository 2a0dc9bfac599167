/*
 * These tests drive a whole main window through the attachments of a PDF: listing them, refusing
 * or asking before opening, and saving. Helpers build a small document, openTab loads it, and
 * openAttachment or saveAttachment then takes a position in that document's list, counted from 0.
 * What the window says comes back either as NOTE text gathered by notes() or, inside an
 * InteractiveScope, through real message boxes. A box blocks the call that shows it, so its answer
 * must be armed before that call. Limits and target paths are set on the window itself, just
 * before the step they are meant to affect.
 */
#include "DocumentWindowTest.h"

#include "AttachmentsPanel.h"
#include "DocumentTab.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "SideRail.h"
#include "Witness.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>

namespace {

Fixture::Attachment attachment(const QString& name, const QByteArray& data, const QString& description = QString())
{
    // The description goes before the data here, the reverse of the helper's parameters, which put
    // it last so that callers can leave it out.
    return {name, description, data};
}

// The order of the files matters: the tests use a file's place in this list as the index they open
// or save.
Fixture::Doc withAttachments(const QList<Fixture::Attachment>& files)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.attachments = files;
    return doc;
}

// Answers the next message boxes in turn, one button each, and keeps their texts.
void answerBoxes(QList<QMessageBox::StandardButton> buttons, QStringList* texts, QWidget* previous = nullptr)
{
    // The recursion ends here: once every button is used up, no further timer is started.
    if (buttons.isEmpty())
        return;
    // The timer belongs to the application because it must outlive this function, which returns
    // before any box is shown. For the same reason the list behind texts has to live until the
    // last box is answered.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, buttons, texts, previous] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box just clicked can still be the active modal widget at the next tick. Skipping it
        // keeps the second answer from going to the first box.
        if (!box || box == previous || !box->isVisible())
            return;
        poll->stop();
        // Deletion waits for the event loop, so the captured values stay valid for the rest of
        // this lambda.
        poll->deleteLater();
        texts->append(box->text());
        // A lambda that is not mutable cannot change its captures, so the list is copied before an
        // answer is taken from it.
        QList<QMessageBox::StandardButton> rest = buttons;
        box->button(rest.takeFirst())->click();
        // Only the remaining answers are passed on. With Open and Ok, the first box gets Open and
        // the new timer starts with just Ok.
        answerBoxes(rest, texts, box);
    });
    poll->start();
}

class Attachments : public DocumentWindowTest {
protected:
    QString railCaption() { return window().rightRail->actions.at(SideRail::Attachments)->text(); }
};

} // namespace

// The panel lists the current document's files; the rail button counts them, and on the home page
// the list is blank and the caption plain. "view.attachments" shows the place.
TEST_F(Attachments, PanelAndCaptionFollowTheCurrentTab)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.attachmentsPanel);
    EXPECT_EQ(railCaption(), QStringLiteral("Attachments"));
    openTab(withAttachments({attachment("a.txt", "alpha", "First file"), attachment("b.txt", "bravo"),
                             attachment("c.txt", "charlie")}));
    EXPECT_EQ(railCaption(), QStringLiteral("Attachments (3)"));
    EXPECT_EQ(w.attachmentsPanel->list->topLevelItemCount(), 3);
    EXPECT_EQ(w.attachmentsPanel->list->topLevelItem(0)->toolTip(0), QStringLiteral("First file"));
    command("view.attachments");
    EXPECT_EQ(w.rightRail->currentPanel(), int(SideRail::Attachments));
    EXPECT_TRUE(w.attachmentsPanel->isVisible());

    openTab(Fixture::numberedPages(1));
    EXPECT_EQ(railCaption(), QStringLiteral("Attachments"));
    EXPECT_EQ(w.attachmentsPanel->list->topLevelItem(0)->text(0), QStringLiteral("This document has no attachments."));

    w.tabs->setCurrentIndex(0);
    EXPECT_EQ(railCaption(), QStringLiteral("Attachments"));
    // The window's own list is empty while the widget still holds one row: that row is a
    // placeholder, not a file.
    EXPECT_TRUE(w.attachmentList.isEmpty());
    ASSERT_EQ(w.attachmentsPanel->list->topLevelItemCount(), 1);
    EXPECT_EQ(w.attachmentsPanel->list->topLevelItem(0)->text(0), QString());
    EXPECT_FALSE(w.attachmentsPanel->bar->isEnabled());
    // On the home page a request does nothing.
    EXPECT_EQ(notes([&] { w.openAttachment(0); w.saveAttachment(0); }), "");
}

// The gate in test mode: blocked types are refused by their cleaned name, others would be asked
// about; nothing is fetched either way.
TEST_F(Attachments, GateBlocksTypesThatRunPrograms)
{
    MainWindow& w = window();
    openTab(Fixture::numberedPages(1));
    // The backslashes are doubled because the note is expected to show a line break as a backslash
    // and an "n", not as a real new line.
    const QString blocked = QStringLiteral("NOTE<<Attachment blocked: Quillmar does not open \"%1\": files of this "
                                           "type can run programs on your computer.\\n\\nYou can still save it with "
                                           "Save, then check it with your antivirus before using it.>>\n");
    const QString asked = QStringLiteral("NOTE<<Would ask to open %1>>\n");
    // Each case pairs the name stored in the PDF with the name the user should see. Together they
    // cover upper-case suffixes, names without a suffix (blocked), folder parts split off at
    // either kind of slash, and control characters that are dropped.
    const struct {
        const char* stored;
        const char* shown;
        bool isBlocked;
    } cases[] = {
        {"setup.EXE", "setup.EXE", true},
        {"README", "README", true},
        {"report.docm", "report.docm", true},
        {"install.sh", "install.sh", true},
        {"a.desktop", "a.desktop", true},
        {"x.AppImage", "x.AppImage", true},
        {"Installer.pkg", "Installer.pkg", true},
        {"tool.exe.", "tool.exe.", true},
        {"", "(no name)", true},
        {"archive.tar.gz", "archive.tar.gz", false},
        {"report.docx", "report.docx", false},
        {"docs/plan.pdf", "plan.pdf", false},
        {"C:\\Users\\me\\plan.pdf", "plan.pdf", false},
        {"bad\nname\x07.txt", "badname.txt", false},
        // Turned-around text cannot disguise the real suffix.
        {"photo\xE2\x80\xAEgpj.exe", "photogpj.exe", true},
    };
    for (const auto& c : cases) {
        int fetched = 0;
        const std::string said = notes([&] {
            // The data is passed as a function, so counting its calls shows whether the decision
            // was made before anything was read.
            w.openAttachmentData(QString::fromUtf8(c.stored), [&fetched] {
                ++fetched;
                return QByteArray("x");
            });
        });
        const QString shown = QString::fromUtf8(c.shown);
        EXPECT_EQ(said, (c.isBlocked ? blocked : asked).arg(shown).toStdString()) << c.stored;
        // The rule is also asked directly, on the cleaned name, so a wrong verdict can be told
        // apart from a wrong message.
        EXPECT_EQ(MainWindow::attachmentBlocked(MainWindow::attachmentFileName(QString::fromUtf8(c.stored))),
                  c.isBlocked)
            << c.stored;
        EXPECT_EQ(fetched, 0) << c.stored;
    }
}

// Protected View keeps attachments closed but lets them be saved.
TEST_F(Attachments, ProtectedViewRefusesOpeningButSaves)
{
    MainWindow& w = window();
    openTab(withAttachments({attachment("notes.txt", "hello")}), true);
    ASSERT_TRUE(w.currentTab()->protectedView);
    EXPECT_EQ(notes([&] { w.openAttachment(0); }),
              "NOTE<<Protected View: This file came from the internet, so its attachments stay closed. Choose "
              "Enable editing in the yellow bar first if you trust it.>>\n");
    const QString target = dir.filePath(QStringLiteral("saved.txt"));
    w.testNextPath = target;
    const std::string said = notes([&] { w.saveAttachment(0); });
    EXPECT_EQ(said, QStringLiteral("NOTE<<Saved %1 (%2)>>\n")
                        .arg(QDir::toNativeSeparators(target),
                             QLocale().formattedDataSize(5, 2, QLocale::DataSizeIecFormat))
                        .toStdString());
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("hello"));
}

// Saving writes what pdfdetach finds in the same file, by default into the run's own folder
// under the cleaned name.
TEST_F(Attachments, SavedBytesMatchPdfdetach)
{
    MainWindow& w = window();
    QByteArray binary;
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, zero
    // included, before it repeats. A save that stopped at a zero byte or converted text would not
    // match.
    for (int i = 0; i < 70000; ++i)
        binary.append(char(i * 7 % 256));
    openTab(withAttachments({attachment("a-first.txt", "one"), attachment("docs/data.bin", binary)}));
    const QString input = w.currentTab()->filePath;
    // No target is set this time, so the default applies: "docs/data.bin" loses its folder and
    // ends up as "data.bin" behind the test prefix.
    const QString target = Platform::testRunFolder() + QStringLiteral("/quillmar-test-attachment-data.bin");
    // A copy left by an earlier run must not be there to pass for the new one.
    QFile::remove(target);
    const std::string said = notes([&] { w.saveAttachment(1); });
    EXPECT_EQ(said, QStringLiteral("NOTE<<Saved %1 (%2)>>\n")
                        .arg(target, QLocale().formattedDataSize(binary.size(), 2, QLocale::DataSizeIecFormat))
                        .toStdString());
    const QString detached = dir.filePath(QStringLiteral("detached.bin"));
    // pdfdetach counts attachments from 1, so its number 2 is the window's index 1.
    const Witness::Run run = Witness::run(QStringLiteral("pdfdetach"),
                                          {QStringLiteral("-save"), QStringLiteral("2"), QStringLiteral("-o"), detached, input});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    QFile ours(target);
    QFile theirs(detached);
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(ours.readAll(), theirs.readAll());
    QFile::remove(target);
}

// A save that fails part way leaves the file that was at the target as it was; so does an
// attachment over the read limit, which is not saved at all. Each note says why.
TEST_F(Attachments, FailedSaveLeavesTheOldFile)
{
    MainWindow& w = window();
    openTab(withAttachments({attachment("big.bin", QByteArray(4096, 'n'))}));
    const QString target = writeBytes(QStringLiteral("existing.bin"), "old contents");
    // The file's 4096 bytes read as 4.00 KiB, while the limit of 3000 bytes is 2.93 KiB and
    // appears rounded as 3 KiB.
    const std::string failed =
        "NOTE<<Attachment: Couldn't save \"big.bin\". It holds 4.00 KiB; Quillmar reads attachments of up to 3 KiB.>>\n";

    // A disk that takes only the start of the data: the note says so.
    w.testAttachmentWriteLimit = 1000;
    w.testNextPath = target;
    EXPECT_EQ(notes([&] { w.saveAttachment(0); }),
              "NOTE<<Attachment: Couldn't save \"big.bin\". The disk refused the data (is it full?).>>\n");
    // The write limit is lifted again so that the next failure can come only from the read limit.
    w.testAttachmentWriteLimit = -1;

    w.attachmentReadLimit = 3000;
    w.testNextPath = target;
    EXPECT_EQ(notes([&] { w.saveAttachment(0); }), failed);

    // Both failed saves aimed at this file, so one look at the end covers them both.
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old contents"));
    // No half-written file stays beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("existing")),
              QStringList{QStringLiteral("existing.bin")});
}

// Outside test mode: the question, then a private copy (0600 in a 0700 folder) handed to the
// desktop. A second open of the same name replaces the copy; the folder goes with the window.
TEST_F(Attachments, OpensPrivateCopiesAfterAsking)
{
    MainWindow& w = window();
    // Both stored names clean to "notes.txt", which makes the second open collide with the first
    // copy.
    openTab(withAttachments({attachment("notes.txt", "first"), attachment("other/notes.txt", "second one")}));
    UrlCatcher catcher;
    InteractiveScope interactive;

    QString question;
    QString title;
    answerNextBox(QMessageBox::Cancel, &question, &title);
    w.openAttachment(0);
    EXPECT_EQ(title, QStringLiteral("Open attachment?"));
    EXPECT_EQ(question, QStringLiteral("Open \"notes.txt\"?\n\nAttachments can contain harmful content. Only open "
                                       "files from people you trust. It opens in the program Linux uses for .txt "
                                       "files."));
    EXPECT_TRUE(catcher.urls.isEmpty());
    // The folder is not made until the user agrees, so Cancel leaves nothing on the disk.
    EXPECT_FALSE(w.attachmentFolder);

    answerNextBox(QMessageBox::Open);
    w.openAttachment(0);
    answerNextBox(QMessageBox::Open);
    w.openAttachment(1);
    ASSERT_EQ(catcher.urls.size(), 2);
    // Both URLs name the same path, so the catcher's contents have to be those at the moment of
    // each open; reading the file now would give only the second.
    EXPECT_EQ(catcher.contents, (QList<QByteArray>{"first", "second one"}));
    ASSERT_TRUE(w.attachmentFolder);
    // The path is kept as a string because the last check needs it after the folder object is
    // gone.
    const QString folder = w.attachmentFolder->path();
    EXPECT_EQ(catcher.urls.at(0), catcher.urls.at(1));
    EXPECT_EQ(QFileInfo(catcher.urls.at(1).toLocalFile()).absolutePath(), folder);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.txt")});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask also keeps the set-user, set-group and sticky bits, so the mode must be exactly
    // 0700 with nothing extra.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/notes.txt")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    made.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Data that cannot be read, or a folder that cannot be made, opens nothing and says so.
TEST_F(Attachments, UnreadableDataAndNoFolderOpenNothing)
{
    MainWindow& w = window();
    openTab(withAttachments({attachment("big.txt", QByteArray(2048, 'b'))}));
    UrlCatcher catcher;
    InteractiveScope interactive;

    w.attachmentReadLimit = 1000;
    QStringList texts;
    // Two boxes are expected: the question, answered with Open, and then the error message.
    answerBoxes({QMessageBox::Open, QMessageBox::Ok}, &texts);
    w.openAttachment(0);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts.at(1), QStringLiteral("Couldn't read \"big.txt\" from the PDF."));
    // A failed read must come before any folder is made.
    EXPECT_FALSE(w.attachmentFolder);

    // With the normal limit back, the data can be read and the only thing left to fail is the
    // folder.
    w.attachmentReadLimit = MainWindow::kAttachmentReadLimit;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // The parent "missing" does not exist either, so a temporary folder cannot be created below
    // this path.
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("missing/deeper"))));
    texts.clear();
    answerBoxes({QMessageBox::Open, QMessageBox::Ok}, &texts);
    w.openAttachment(0);
    // TMPDIR is put back before any check, because a failing ASSERT leaves the test at once and
    // later tests would inherit the bad path. A null old value means the variable was not set at
    // all, which differs from set but empty, so it is then removed.
    qputenv("TMPDIR", oldTmp);
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    ASSERT_EQ(texts.size(), 2) << texts.join('|').toStdString();
    EXPECT_EQ(texts.at(1), QStringLiteral("Couldn't save a temporary copy."));
    EXPECT_FALSE(w.attachmentFolder);
    EXPECT_TRUE(catcher.urls.isEmpty());
}

