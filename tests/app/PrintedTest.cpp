/*
 * Checks the ways a printed PDF reaches the main window: a direct openPrinted call, a message over
 * the local socket named by PdfPrinter::handoffName(), and a file-open event passed through
 * FileOpenFilter. A job that opens becomes a new tab with a title but no file path. The window
 * starts with one tab, so the tab counts show how many jobs were taken. Socket messages are served
 * only while the event loop runs, so those tests wait for the count, while direct calls are
 * checked at once.
 */
#include "WindowTestSupport.h"

#include "DocumentTab.h"
#include "FileOpenFilter.h"
#include "Log.h"
#include "MainWindow.h"
#include "PdfPrinter.h"

#include <QFile>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTabWidget>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Printed = WindowTest;

// Returns void because the ASSERT macros need it; a failed connection ends only this helper, and
// the calling test runs on.
void send(const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(PdfPrinter::handoffName());
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    socket.write(message);
    // With an empty message there is nothing to write, so the result is not checked; the receiver
    // just sees a connection that closes.
    socket.waitForBytesWritten(5000);
    socket.disconnectFromServer();
}

// A socket file as a crashed program leaves it: bound, then closed without being removed.
void leaveStaleSocket(const QString& path)
{
    // bind fails when the path already exists, so an earlier file has to go first.
    QFile::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The strict comparison leaves room for a closing zero byte, which the zeroed address supplies
    // because memcpy copies only the name.
    ASSERT_LT(size_t(native.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
}

TEST_F(Printed, OpensAsANewUnsavedDocument)
{
    struct Case {
        const char* name;
        int pages;
        QString title;
        const char* tabTitle;
        const char* note;
    };
    const Case cases[] = {
        {"no title", 3, QString(), "Printed document", "NOTE<<Printed to Quillmar PDF: 3 pages. Save it with Ctrl+S.>>"},
        {"titled, one page", 1, QStringLiteral("Invoice 7"), "Invoice 7",
         "NOTE<<Printed to Quillmar PDF: 1 page. Save it with Ctrl+S.>>"},
    };
    MainWindow& w = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writePdf(QStringLiteral("job.pdf"), Fixture::numberedPages(c.pages));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(w.openPrinted(path, c.title));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.note), std::string::npos);
        DocumentTab* tab = w.currentTab();
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->filePath.isEmpty());
        EXPECT_FALSE(tab->protectedView);
        const int index = w.tabs->indexOf(tab);
        EXPECT_EQ(w.tabs->tabText(index), QString::fromUtf8(c.tabTitle) + QStringLiteral(" *"));
        EXPECT_EQ(w.tabs->tabToolTip(index), QStringLiteral("Not saved yet"));
    }
    // Both titled and untitled jobs count as new documents.
    EXPECT_EQ(w.newDocumentCount, 2);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(w.openPrinted(writeBytes(QStringLiteral("bad.pdf"), "no PDF"), QString()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NOTE<<The printed document couldn't be opened: "),
              std::string::npos);
    // The starting tab plus the two good jobs; the unreadable one leaves no tab behind.
    EXPECT_EQ(w.tabs->count(), 3);
}

TEST_F(Printed, MessagesOnTheChannelOpenDocuments)
{
    const QString path = writePdf(QStringLiteral("job.pdf"), Fixture::numberedPages(2));
    MainWindow& w = window();
    // The leftover file must not keep the channel from starting, or the connection in send would
    // be refused.
    leaveStaleSocket(PdfPrinter::handoffName());
    w.startPrintedChannel();

    // The first line is the path, without its carriage return, the second the title; further lines
    // have no effect. A path alone, as in the next message, gets the default title.
    send(path.toUtf8() + "\r\nQuarterly report\nignored line\n");
    QTRY_COMPARE(w.tabs->count(), 2);
    EXPECT_EQ(w.currentTab()->displayName, QStringLiteral("Quarterly report"));
    send(path.toUtf8());
    QTRY_COMPARE(w.tabs->count(), 3);
    EXPECT_EQ(w.currentTab()->displayName, QStringLiteral("Printed document"));

    // Nothing, a missing file: nothing happens.
    send(QByteArray());
    send(dir.filePath(QStringLiteral("absent.pdf")).toUtf8());
    send(path.toUtf8());
    // A good message goes last so that the wait has a change to see: the count moves from 3 to 4,
    // for this message alone.
    QTRY_COMPARE(w.tabs->count(), 4);
}

// A person's start serves the channel from right after the window's first paint, which does not
// wait for the network module; a window that has painted serves it at once.
TEST_F(Printed, APersonsStartServesTheChannelAfterTheFirstPaint)
{
    const QString path = writePdf(QStringLiteral("job.pdf"), Fixture::numberedPages(2));
    // With no file left over, its later appearance shows that this window has started the channel.
    QFile::remove(PdfPrinter::handoffName());
    made = std::make_unique<MainWindow>();
    MainWindow& w = *made;
    w.show();
    w.afterFirstPaint([&w] { w.startPrintedChannel(); });
    // The event loop has not run since show(), so the callback must still be pending.
    EXPECT_FALSE(QFile::exists(PdfPrinter::handoffName()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(QFile::exists(PdfPrinter::handoffName()));
    send(path.toUtf8());
    QTRY_COMPARE(w.tabs->count(), 2);

    // The first window and its socket file go before the second begins, so the next message can
    // only reach the second window.
    made.reset();
    QFile::remove(PdfPrinter::handoffName());
    MainWindow& painted = window();
    painted.afterFirstPaint([&painted] { painted.startPrintedChannel(); });
    // Sent without waiting for the socket file: it connects only if afterFirstPaint ran the
    // callback at once.
    send(path.toUtf8());
    QTRY_COMPARE(painted.tabs->count(), 2);
}

TEST_F(Printed, ARunningProgramKeepsItsChannel)
{
    QLocalServer other;
    // Clears a leftover socket file, which would make listen fail.
    QLocalServer::removeServer(PdfPrinter::handoffName());
    ASSERT_TRUE(other.listen(PdfPrinter::handoffName()));
    window().startPrintedChannel();
    QLocalSocket socket;
    socket.connectToServer(PdfPrinter::handoffName());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // If the window had taken the name over, the connection would go to it and this wait would
    // time out.
    EXPECT_TRUE(other.waitForNewConnection(5000));
}

TEST_F(Printed, FilesHandedOverByTheDesktopAreRouted)
{
    // The folder marks this file as a print job, and its base name becomes the title; plain.pdf,
    // written elsewhere, opens as an ordinary file with its path.
    const QString job = Log::folder(QStringLiteral("Printed")) + QStringLiteral("/Payslip May.pdf");
    QFile::remove(job);
    QString error;
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(1), job, &error));
    const QString plain = writePdf(QStringLiteral("plain.pdf"), Fixture::numberedPages(1));
    MainWindow& w = window();
    FileOpenFilter filter(&w);

    QFileOpenEvent printed(job);
    EXPECT_TRUE(filter.eventFilter(qApp, &printed));
    ASSERT_EQ(w.tabs->count(), 2);
    EXPECT_EQ(w.currentTab()->displayName, QStringLiteral("Payslip May"));
    EXPECT_TRUE(w.currentTab()->filePath.isEmpty());

    QFileOpenEvent file(plain);
    EXPECT_TRUE(filter.eventFilter(qApp, &file));
    ASSERT_EQ(w.tabs->count(), 3);
    EXPECT_EQ(w.currentTab()->filePath, QFileInfo(plain).canonicalFilePath());

    // Braces are needed here: with parentheses the line would declare a function.
    QFileOpenEvent empty{QString()};
    // An event without a file is consumed but opens nothing, whereas an unrelated event type is
    // passed on.
    EXPECT_TRUE(filter.eventFilter(qApp, &empty));
    EXPECT_EQ(w.tabs->count(), 3);
    QEvent other(QEvent::User);
    EXPECT_FALSE(filter.eventFilter(qApp, &other));
}

} // namespace
