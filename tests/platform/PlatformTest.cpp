/*
 * Runs the Linux platform layer against the real system: extended attributes, links, named pipes,
 * xdg-mime and, where it is installed, gio. The tests expect to start in test mode, in which
 * registering the program for PDF files changes nothing; those that need the real change switch it
 * off through RealRun for one scope. Desktop entries and mimeapps.list go into the folders of a
 * TempXdgHome, where a test lays out the default it wants before it asks who the default is.
 */
#include "Log.h"
#include "OfficeConvert.h"
#include "PdfPrinter.h"
#include "Platform.h"
#include "TempXdgHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Leaves an empty file, also where one with content stood, as WriteOnly truncates. The parent
// folder must exist.
bool touch(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

} // namespace

TEST(Platform, DownloadedFilesCarryTheOriginAttribute)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    const QString downloaded = dir.filePath(QStringLiteral("downloaded.pdf"));
    const QString emptyMark = dir.filePath(QStringLiteral("empty-mark.pdf"));
    ASSERT_TRUE(touch(plain) && touch(downloaded) && touch(emptyMark));
    const QByteArray url = "https://example.org/a.pdf";
    // Flags of 0 create the attribute or replace it. Not every file system takes user attributes,
    // so a failure here skips the test instead of failing it; once this call has worked, the next
    // one must work too.
    if (::setxattr(QFile::encodeName(downloaded).constData(), "user.xdg.origin.url", url.constData(),
                   size_t(url.size()), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    // The value has no bytes but the attribute exists, so the answer has to come from its presence
    // and not from its content.
    ASSERT_EQ(::setxattr(QFile::encodeName(emptyMark).constData(), "user.xdg.origin.url", "", 0, 0), 0);

    struct Case {
        const char* name;
        QString path;
        bool fromInternet;
    };
    const Case cases[] = {
        {"no attribute", plain, false},
        {"origin recorded", downloaded, true},
        {"empty origin still marks", emptyMark, true},
        {"missing file", dir.filePath(QStringLiteral("gone.pdf")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::isFromInternet(c.path), c.fromInternet);
    }
}

TEST(Platform, PrintedJobsAreFilesInsideThePrintedFolder)
{
    const QString printed = Log::folder(QStringLiteral("Printed"));
    // Shares the beginning "Printed" with the real folder, so a comparison of path beginnings that
    // forgets the separator would take its file for a job.
    const QString sibling = Log::folder(QStringLiteral("Printed-elsewhere"));
    const QString job = printed + QStringLiteral("/job.pdf");
    const QString other = sibling + QStringLiteral("/job.pdf");
    ASSERT_TRUE(touch(job) && touch(other));
    const QString linkOutside = Log::folder() + QStringLiteral("/link-to-job.pdf");
    // QFile::link does not replace an existing name, so a link left by an earlier pass has to go
    // first.
    QFile::remove(linkOutside);
    ASSERT_TRUE(QFile::link(job, linkOutside));

    struct Case {
        const char* name;
        QString path;
        bool isJob;
    };
    // The detour and the link count as jobs because the file they lead to is what matters, not the
    // spelling of the path. The folder itself lies at the right place but is no file.
    const Case cases[] = {
        {"file in the folder", job, true},
        {"through a dot-dot detour", printed + QStringLiteral("/../Printed/job.pdf"), true},
        {"link elsewhere to a job", linkOutside, true},
        {"folder whose name only starts alike", other, false},
        {"the folder itself", printed, false},
        {"missing file in the folder", printed + QStringLiteral("/gone.pdf"), false},
        {"empty path", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::isPrintedJob(c.path), c.isJob);
    }
}

TEST(Platform, PrintedChannelIsPrivateToTheTestRun)
{
    ASSERT_TRUE(Platform::testMode());
    EXPECT_EQ(PdfPrinter::handoffName(), Platform::testRunFolder() + QStringLiteral("/QuillmarPrinted"));
    // An arbitrary starting value: finding 7 again afterwards shows that a command line that is
    // not taken leaves the exit code alone.
    int code = 7;
    char arg0[] = "quillmar";
    char arg1[] = "--printer-setup";
    // Laid out as main receives it, with writable strings and a closing null that the count of 2
    // leaves out.
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_FALSE(PdfPrinter::runCommand(2, argv, &code));
    EXPECT_EQ(code, 7);
}

// Services other platforms have answer plainly that Linux doesn't, whatever the mode.
TEST(Platform, ServicesLinuxDoesNotHaveSayIt)
{
    // Starts as Excel so that the refused "Word" can be seen to leave it unchanged. Names are
    // matched by case: "Word" fails where "word" is accepted.
    OfficeConvert::App app = OfficeConvert::Excel;
    EXPECT_FALSE(OfficeConvert::appFromArg(QStringLiteral("Word"), &app));
    EXPECT_EQ(app, OfficeConvert::Excel);
    EXPECT_TRUE(OfficeConvert::appFromArg(QStringLiteral("powerpoint"), &app));
    EXPECT_EQ(app, OfficeConvert::PowerPoint);
    // A caller that only wants to know whether the name is valid may pass null.
    EXPECT_TRUE(OfficeConvert::appFromArg(QStringLiteral("word"), nullptr));
    EXPECT_EQ(OfficeConvert::appName(OfficeConvert::Excel), QStringLiteral("Microsoft Excel"));
    EXPECT_TRUE(OfficeConvert::appName(OfficeConvert::App(3)).isEmpty());
    EXPECT_TRUE(OfficeConvert::helperArg(OfficeConvert::App(3)).isEmpty());
    EXPECT_FALSE(OfficeConvert::available(OfficeConvert::Word));
    EXPECT_TRUE(OfficeConvert::runningOfficeProcesses().isEmpty());

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    QString error;
    EXPECT_FALSE(OfficeConvert::convert(OfficeConvert::Word, dir.filePath(QStringLiteral("in.docx")), out, &error, 60));
    EXPECT_EQ(error, QStringLiteral("Converting Office files with Microsoft Office is not available in the Linux version yet."));
    EXPECT_FALSE(QFileInfo::exists(out));

    // The refusal must also work for a caller that wants no message.
    EXPECT_FALSE(PdfPrinter::install(nullptr));
    error.clear();
    EXPECT_FALSE(PdfPrinter::install(&error));
    EXPECT_EQ(error, QStringLiteral("The Quillmar PDF printer is not available in the Linux version yet."));
    EXPECT_EQ(QString::fromWCharArray(PdfPrinter::kPrinterName), QStringLiteral("Quillmar PDF"));

    // In test mode as in a real run: no PDF menu entry exists, and none can be installed.
    for (bool test : {true, false}) {
        // The mode is global to the process. The checks in this loop are EXPECTs, which do not
        // leave the test, so the line after the loop that turns test mode on again is reached even
        // when one fails.
        Platform::setTestMode(test);
        SCOPED_TRACE(test ? "test mode" : "real run");
        EXPECT_FALSE(Platform::pdfServiceInstalled());
        error.clear();
        EXPECT_FALSE(Platform::installPdfService(&error));
        EXPECT_EQ(error, QStringLiteral("The Print dialog's PDF menu entry is not available in the Linux version yet."));
        // Removing succeeds although installing is refused, since with no entry there is nothing
        // left to remove.
        EXPECT_TRUE(Platform::removePdfService(&error));
    }
    Platform::setTestMode(true);
}

namespace {

// Test mode off for one scope: the platform then really changes what it is asked to change.
struct RealRun {
    RealRun() { Platform::setTestMode(false); }
    // Sets test mode on whatever it was before, so scopes of this type must not be nested: the
    // inner one would end the real run of the outer one. As a destructor it also runs when an
    // ASSERT leaves the test early.
    ~RealRun() { Platform::setTestMode(true); }
};

// A file that is missing or cannot be opened reads as empty, so the comparison at the caller fails
// instead of this helper.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A desktop entry of some other PDF viewer.
const QByteArray kOtherViewer = "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n"
                                "MimeType=application/pdf;\n";

// Creates the parent folders first, as a fresh home has no applications folder yet. The result of
// mkpath needs no check of its own, because opening the file fails without the folder. An existing
// file is replaced, which lets a loop rewrite the same entry.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(Platform, BecomesTheDefaultPdfApplication)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty());
    TempXdgHome home;
    ASSERT_TRUE(home.isValid());
    // Another program is the default to begin with.
    ASSERT_TRUE(writeAll(home.dataHome() + QStringLiteral("/applications/other-viewer.desktop"), kOtherViewer));
    ASSERT_TRUE(writeAll(home.configHome() + QStringLiteral("/mimeapps.list"),
                         "[Default Applications]\napplication/pdf=other-viewer.desktop\n"
                         "text/plain=other-viewer.desktop\n"));
    // Makes sure the later true comes from the registration and was not there from the start.
    EXPECT_FALSE(Platform::isDefaultPdfApp());

    // Only the signature at the front is PNG. The bytes are compared as they are after the copy
    // and never decoded.
    const QByteArray png = "\x89PNG\r\n\x1a\n stands in for an icon";
    QString error;
    {
        // Only the registration runs outside test mode. The questions below are asked in test mode
        // again, which holds back changes but still reads the real setting.
        RealRun real;
        EXPECT_TRUE(Platform::registerPdfHandler(&error, png)) << error.toStdString();
    }
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(Platform::isDefaultPdfApp());

    const QString entry = home.dataHome() + QStringLiteral("/applications/quillmar.desktop");
    // Split so that whole lines are compared: a longer line that merely contains the expected text
    // does not pass.
    const QStringList lines = QString::fromUtf8(readAll(entry)).split(QLatin1Char('\n'));
    const QString icon = home.dataHome() + QStringLiteral("/icons/hicolor/256x256/apps/quillmar.png");
    EXPECT_EQ(readAll(icon), png);
    EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
    for (const QString& line :
         {QStringLiteral("Type=Application"), QStringLiteral("Name=Quillmar"),
          QStringLiteral("Exec=") + QCoreApplication::applicationFilePath() + QStringLiteral(" %F"),
          QStringLiteral("Icon=") + icon, QStringLiteral("MimeType=application/pdf;")}) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(lines.contains(line));
    }
    // The other associations stay as they were.
    EXPECT_TRUE(
        readAll(home.configHome() + QStringLiteral("/mimeapps.list")).contains("text/plain=other-viewer.desktop"));

    // GLib, which GNOME's file managers use, reads the entry and the choice alike.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    // gio is an extra witness, so a system without it skips this part, whereas a missing xdg-mime
    // fails the test at its start.
    if (!gio.isEmpty()) {
        QProcess process;
        process.start(gio, {QStringLiteral("mime"), QStringLiteral("application/pdf")});
        ASSERT_TRUE(process.waitForFinished());
        // The first line of the output names the default; the lines after it list further
        // applications.
        const QString firstLine =
            QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(firstLine.endsWith(QStringLiteral(": quillmar.desktop"))) << firstLine.toStdString();
    }
}

// The default is ours only when the entry that xdg-mime names starts this very program: an entry
// left by another build names a program that is not this one.
TEST(Platform, DefaultEntryMustStartThisProgram)
{
    TempXdgHome home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(writeAll(home.configHome() + QStringLiteral("/mimeapps.list"),
                         "[Default Applications]\napplication/pdf=quillmar.desktop\n"));
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir spaced;
    // Blank, percent sign and quotes are the characters that need quoting or escaping in an Exec
    // line.
    const QString link = spaced.filePath(QStringLiteral("a build % with \"quotes\"/quillmar"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
    ASSERT_TRUE(QFile::link(self, link));
    QString quoted = link;
    // A percent sign is doubled because a single one starts a field code such as %F. A quote gets
    // two backslashes in the file: the entry's string rules turn them into one, and the Exec rules
    // then read that one with the quote as a plain quote. So % with "quotes" is written %% with
    // \\"quotes\\".
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%")).replace(QLatin1Char('"'), QStringLiteral("\\\\\""));
    const struct {
        const char* name;
        QString exec;
        bool isDefault;
    } cases[] = {
        {"this program", self + QStringLiteral(" %F"), true},
        {"this program through a quoted link", QLatin1Char('"') + quoted + QStringLiteral("\" %F"), true},
        {"another build", QStringLiteral("/opt/other-build/quillmar %F"), false},
        {"no Exec line", QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray entry = "[Desktop Entry]\nType=Application\nName=Quillmar\nMimeType=application/pdf;\n";
        // The case without an Exec value leaves the line out altogether instead of writing an
        // empty one.
        if (!c.exec.isEmpty())
            entry += "Exec=" + c.exec.toUtf8() + '\n';
        ASSERT_TRUE(writeAll(home.dataHome() + QStringLiteral("/applications/quillmar.desktop"), entry));
        EXPECT_EQ(Platform::isDefaultPdfApp(), c.isDefault);
        // The same answer off the calling thread, delivered back to it.
        std::optional<bool> answer;
        // Declared after answer and so destroyed before it: the callback writes to answer by
        // reference and is tied to this context.
        QObject context;
        Platform::checkDefaultPdfApp(&context, [&](bool isDefault) { answer = isDefault; });
        // The answer arrives through the event loop, which does not run before the wait below, so
        // it cannot be here yet.
        EXPECT_FALSE(answer.has_value());
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
        // If no answer came, the fallback is the opposite of the expected value, so the check
        // fails in both kinds of case.
        EXPECT_EQ(answer.value_or(!c.isDefault), c.isDefault);
    }
}

// A check whose context goes while xdg-mime still runs is waited for, a few seconds at most: no
// thread of it outlives the context (one left running as the program exits outlives what it
// uses), and no answer comes.
TEST(Platform, ACheckOfTheDefaultEndsWithItsContext)
{
    // Looked up before PATH changes. The script below starts the real tool by this full path; by
    // its bare name it would find itself again.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    ASSERT_FALSE(real.isEmpty());
    TempXdgHome home;
    ASSERT_TRUE(home.isValid());
    // An xdg-mime that takes its time, ahead of the real one on the path.
    QTemporaryDir bin;
    const QString slow = bin.filePath(QStringLiteral("xdg-mime"));
    // Half a second is long enough for the context to go while the tool still runs.
    ASSERT_TRUE(writeAll(slow, "#!/bin/sh\nsleep 0.5\nexec '" + QFile::encodeName(real) + "' \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(slow, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    // Linux lists each thread of the process as a folder here, so the count includes threads that
    // Qt started.
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const qsizetype before = threads();
    bool answered = false;
    {
        QObject context;
        Platform::checkDefaultPdfApp(&context, [&answered](bool) { answered = true; });
        // Shows that the check is running on a thread of its own when the context is destroyed at
        // the end of this block.
        EXPECT_GT(threads(), before);
    }
    // The 200 ms are shorter than the 500 ms the script sleeps. A thread left behind by the
    // context would still be waiting for the script and be counted, so this passes only if the
    // destruction waited for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return threads() == before; }, 200));
    // Runs the event loop a little longer, so that an answer still queued would be delivered and
    // noticed.
    QTest::qWait(100);
    EXPECT_FALSE(answered);
    qputenv("PATH", path);
}

TEST(Platform, TestModeLeavesTheDefaultApplicationAlone)
{
    ASSERT_TRUE(Platform::testMode());
    TempXdgHome home;
    ASSERT_TRUE(home.isValid());
    QString error;
    // Reports success although nothing is done; the empty folders below prove that nothing was
    // written.
    EXPECT_TRUE(Platform::registerPdfHandler(&error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(QDir(home.dataHome()).isEmpty());
    EXPECT_TRUE(QDir(home.configHome()).isEmpty());
    EXPECT_FALSE(Platform::isDefaultPdfApp());
}

TEST(Platform, RefusedDefaultApplicationIsReported)
{
    struct Case {
        const char* name;
        // Runs once the case's own home exists, since it writes into it and may change the
        // environment that the registration will read.
        std::function<bool(const TempXdgHome&)> setUp;
        const char* reason;
    };
    const Case cases[] = {
        {"applications folder cannot be made",
         [](const TempXdgHome& home) {
             // A regular file stands where a parent folder would have to be, so no data folder can
             // be created below it, whatever the user's rights.
             const QString plainFile = home.configHome() + QStringLiteral("/plain-file");
             qputenv("XDG_DATA_HOME", QFile::encodeName(plainFile + QStringLiteral("/data")));
             return writeAll(plainFile, "not a folder");
         },
         "could not be written"},
        {"the desktop's own list outranks the common one",
         [](const TempXdgHome& home) {
             // The desktop's name in lower case gives the list x-test-mimeapps.list, which is read
             // before mimeapps.list. The registration can write its choice to the common list and
             // still not become the default.
             qputenv("XDG_CURRENT_DESKTOP", "X-Test");
             return writeAll(home.dataHome() + QStringLiteral("/applications/other-viewer.desktop"), kOtherViewer)
                    && writeAll(home.configHome() + QStringLiteral("/x-test-mimeapps.list"),
                                "[Default Applications]\napplication/pdf=other-viewer.desktop\n");
         },
         "another application is still the default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempXdgHome home;
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(c.setUp(home));
        // In test mode the registration would report success without trying, so the refusal needs
        // a real run.
        RealRun real;
        QString error;
        EXPECT_FALSE(Platform::registerPdfHandler(&error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Linux did not accept the change ("))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_FALSE(Platform::isDefaultPdfApp());
        // The failure path must also cope with a caller that passes no place for the message.
        EXPECT_FALSE(Platform::registerPdfHandler(nullptr));
    }
}

// A file a user picks is read only when it is a regular file: a named pipe with no writer, a
// device and a folder are refused at once (a pipe opened the usual way would wait forever).
TEST(Platform, PickedFilesAreReadOnlyWhenRegular)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString regular = dir.filePath(QStringLiteral("picked.bin"));
    QFile file(regular);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("twelve bytes"), 12);
    file.close();
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    // Nothing ever opens the other end, so an ordinary blocking open for reading would hang the
    // test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    QString error;
    // The limit is inclusive: the 12 bytes pass with a limit of 12, and the same file is refused
    // below with 11.
    EXPECT_EQ(Platform::readRegularFile(regular, 12, &error), QByteArray("twelve bytes"));
    // The kind of file is tested with a limit of 1 MiB, far above what the pipe or the folder
    // could give, so the size is not the reason for those refusals. /dev/zero would deliver bytes
    // without end.
    const struct {
        QString path;
        qint64 most;
        const char* reason;
    } refused[] = {
        {pipe, 1 << 20, "%1 is a named pipe, not a file."},
        {QStringLiteral("/dev/zero"), 1 << 20, "%1 is a device, not a file."},
        {dir.path(), 1 << 20, "%1 is a folder, not a file."},
        {regular, 11, "too large"},
        {dir.filePath(QStringLiteral("missing")), 1 << 20, "No such file or directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path.toStdString());
        error.clear();
        EXPECT_TRUE(Platform::readRegularFile(c.path, c.most, &error).isEmpty());
        // The message is compared whole, with the path put in where the reason has %1; reasons
        // without it stand as they are.
        EXPECT_EQ(error, QString::fromLatin1(c.reason).replace(QLatin1String("%1"), c.path));
    }
}
