/*
 * Exercises PDF creation in layers: the job run directly against the engine, then the dialog, then
 * the window's commands, clipboard and script steps. runJob() builds a CreateJob itself and
 * returns its Summary, while create() hands input paths to the window, triggers the command and
 * returns the NOTE and CREATE lines printed on the way. A Gate stops the job's thread at a chosen
 * input through a static hook, so that a test can look at the window in mid-job; it has to be
 * opened before the test waits for the end. The hook and the other test switches outlive a single
 * test, so TearDown() resets them.
 */
#include "DocumentWindowTest.h"

#include "BackgroundJob.h"
#include "CreateDialog.h"
#include "CreateJob.h"
#include "DocumentTab.h"
#include "LoopbackServer.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "TiffWriter.h"
#include "WebEngineSkip.h"
#include "Witness.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

// Creating a new PDF: the job's two roads, bookmarks, pictures, failures, Stop and its work
// folders; the create dialog; the commands, the report, the clipboard and files opened with the
// program.
namespace {

// A failed ASSERT returns only from this helper: the failure is recorded, but the calling test
// goes on. The file is flushed and closed when f goes out of scope, so the caller can read it
// straight away.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QImage picture(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // The painter is a temporary, so painting has ended before the image is returned. The black
    // block covers the middle half each way: for 300 x 200 it starts at (75, 50) and measures 150
    // x 100, leaving the colour as a border.
    QPainter(&image).fillRect(width / 4, height / 4, width / 2, height / 2, Qt::black);
    return image;
}

// Two pages with a bookmark each, the second bookmark holding a child on page 2.
Fixture::Doc outlined(const QString& word)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    Fixture::OutlineItem child;
    child.title = word + QStringLiteral(" detail");
    // Pages count from 0 here, so 1 is the second page; the outline text read back from a saved
    // file counts from 1 and shows this entry as "A detail@2".
    child.page = 1;
    Fixture::OutlineItem first;
    first.title = word + QStringLiteral(" start");
    first.page = 0;
    Fixture::OutlineItem second;
    second.title = word + QStringLiteral(" end");
    second.page = 1;
    // The child has to be attached before second is copied into doc.outline, because a later
    // change to second would not reach that copy.
    second.children = {child};
    doc.outline = {first, second};
    return doc;
}

// The children processes of this test process still alive (LibreOffice among them).
QList<int> childProcesses()
{
    QList<int> children;
    const QString me = QString::number(::getpid());
    // The folder also holds entries that are not processes, and a process may end between the
    // listing and the open; both simply fail to open and are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // pid (name) state ppid …: the name may hold blanks, so read after its closing bracket.
        const QStringList rest = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // For "42 (soffice bin) S 17 …" the rest is "S", "17" and so on, so value(0) is the state
        // and value(1) the parent. Zombies have ended and only wait to be collected, so they don't
        // count as alive. Only direct children are found, not grandchildren.
        if (rest.value(1) == me && rest.value(0) != QLatin1String("Z"))
            children.append(entry.toInt());
    }
    return children;
}

// Holds the job's thread before input `at` until released.
struct Gate {
    // Inputs count from 0, so Gate(1) holds the job before its second input. The hook is one
    // static slot: a second Gate would replace the first. Make the Gate before the job starts, or
    // the input may already have gone by.
    explicit Gate(int at)
        : at(at)
    {
        CreateJob::testBeforeInput = [this](int position) {
            if (position != this->at)
                return;
            // The arrival is announced before the thread blocks; the other way round, wait() would
            // never learn that the job had reached the gate.
            reached.release();
            go.acquire();
        };
    }
    ~Gate()
    {
        // Frees a thread that is still held, as when a test ends early on a failed ASSERT before
        // it came to open().
        go.release(1000);
        CreateJob::testBeforeInput = {};
    }
    // Gives false after 60 seconds instead of hanging, so callers wrap it in ASSERT_TRUE. It uses
    // up the announcement, so it answers once for each arrival.
    bool wait() { return reached.tryAcquire(1, 60000); }
    void open() { go.release(); }
    int at;
    QSemaphore reached;
    QSemaphore go;
};

class CreateJobs : public DocumentWindowTest {
protected:
    void TearDown() override
    {
        // The gate goes before the base class tears down, so that no job is still blocked at it
        // while that happens.
        gate.reset();
        // ownRoot is filled only by ownWorkRoot(), so tests on the common root neither delete it
        // nor touch the application name.
        if (!ownRoot.isEmpty()) {
            QDir(ownRoot).removeRecursively();
            // Covers a root that is a link and not a folder, as it is in the middle of
            // AWorkRootThatIsALinkIsRefused.
            QFile::remove(ownRoot);
            QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
        }
        DocumentWindowTest::TearDown();
        BackgroundJob::testRefuseThreads = false;
        CreatePdf::setHelperProgramForTest(QString());
    }

    // Tests that replace or sweep the work root get one of their own: the other tests of a
    // parallel run share the common one and keep their work folders in it meanwhile.
    QString ownWorkRoot(QString* why)
    {
        // The name has to change before workRoot() is asked, since it sets this test's root apart
        // from the common one, for example as "Quillmar-AWorkRootThatIsALinkIsRefused".
        QCoreApplication::setApplicationName(
            QStringLiteral("Quillmar-%1").arg(QString::fromLatin1(
                ::testing::UnitTest::GetInstance()->current_test_info()->name())));
        // Empty when no root could be had, with the reason in why. A filled value also tells
        // TearDown() to delete the root and restore the name.
        ownRoot = CreateJob::workRoot(why);
        return ownRoot;
    }
    QString ownRoot;

    QString file(const QString& name) { return dir.filePath(name); }
    QString text(const QString& name, const QByteArray& words)
    {
        writeFile(file(name), words);
        return file(name);
    }
    QString png(const QString& name)
    {
        picture(300, 200, Qt::red).save(file(name));
        return file(name);
    }

    // Runs a job on the inputs to its end; its progress goes to `seen`.
    CreateJob::Summary runJob(const QList<QString>& inputs, const CreatePdf::Options& options = {},
                              std::function<void(CreateJob*)> during = {})
    {
        // Done before the job starts, so that the finished signal can carry a Summary from one
        // thread to another.
        CreateJob::registerSummary();
        CreateJob job(window().engine, inputs, options, nullptr);
        CreateJob::Summary result;
        bool done = false;
        // With the job as context object the slots run in the thread the job object lives in,
        // which is this one, so seen, result and done need no lock. They are connected before
        // start() so that no early signal is lost.
        QObject::connect(&job, &CreateJob::progress, &job,
                         [this](int d, int t, const QString& what) { seen.append(QStringLiteral("%1/%2 %3").arg(d).arg(t).arg(what)); });
        QObject::connect(&job, &CreateJob::finished, &job, [&](const CreateJob::Summary& s) {
            result = s;
            done = true;
        });
        QString why;
        EXPECT_TRUE(job.start(&why));
        // Runs in the test's thread while the job is under way, which lets a test watch the job or
        // stop it before the wait below.
        if (during)
            during(&job);
        // Waits by running the event loop, without which the queued signals would not arrive and
        // done would stay false.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 240000));
        return result;
    }

    // A whole creation through the command, with its printed lines.
    std::string create(const QList<QString>& inputs, const QString& options = QString())
    {
        // Both are set before the command, which picks up the pending files and the option text
        // when it runs.
        window().testPendingPaths = inputs;
        window().testNextCreateOptions = options;
        return notes([this] {
            command("file.create");
            // The window drops its createJob when the job is over. The wait sits inside notes() so
            // that the lines printed at the end are caught too.
            EXPECT_TRUE(QTest::qWaitFor([this] { return !window().createJob; }, 240000));
        });
    }

    static bool says(const std::string& out, const QString& note)
    {
        // The closing brackets are part of the search, so a printed note that merely begins with
        // the expected text does not count as a match.
        return QString::fromStdString(out).contains(QStringLiteral("NOTE<<") + note + QStringLiteral(">>"));
    }

    // Lines of the form "done/total what": "0/1 notes.txt" when an input begins and "1/1 " at the
    // end, where what is empty. The list grows from run to run, so a test that checks it after a
    // second job clears it first.
    QStringList seen;
    std::unique_ptr<Gate> gate;
};

// --- The job ---------------------------------------------------------------------------------

TEST_F(CreateJobs, OneConvertedInputTakesTheDirectRoad)
{
    const CreateJob::Summary s = runJob({text(QStringLiteral("notes.txt"), "First line of the notes\n")});
    EXPECT_FALSE(s.cancelled);
    // On the direct road the converter's own file is the result. No engine document is made, so
    // document and pages are 0 although one input was made, and the PDF is found at directPath.
    EXPECT_EQ(s.document, 0);
    EXPECT_EQ(s.pages, 0);
    EXPECT_EQ(s.made, 1);
    EXPECT_TRUE(s.failures.isEmpty()) << s.failures.join(';').toStdString();
    EXPECT_EQ(QFileInfo(s.directPath).fileName(), QStringLiteral("notes.pdf"));
    EXPECT_EQ(s.programs.size(), 1);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("0/1 notes.txt"), QStringLiteral("1/1 ")}));
    EXPECT_TRUE(Witness::qpdfCheck(s.directPath));
    EXPECT_TRUE(Witness::pdfToText(s.directPath).contains(QStringLiteral("First line of the notes")));
    EXPECT_EQ(Witness::outlineSummary(s.directPath), QString());
    // The work folder is private to the user.
    QString why;
    // The file lies in a folder of its own inside the root, as root/folder/notes.pdf, so its
    // folder's parent must be the root.
    EXPECT_EQ(QFileInfo(QFileInfo(s.directPath).absolutePath()).dir().absolutePath(),
              QFileInfo(CreateJob::workRoot(&why)).absoluteFilePath());
    const QFileInfo root(CreateJob::workRoot(&why));
    // The mask joins read for the group with read, write and execute for others. A folder of mode
    // 0700 gives 0 here, while 0755 would not.
    EXPECT_EQ(root.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther | QFile::WriteOther), 0);
}

TEST_F(CreateJobs, AWebAddressIsNamedWebPage)
{
    QM_SKIP_WEB_ENGINE_UNDER_SANITIZER();
    // The helper has to be the built program itself, not this test binary; TearDown() clears the
    // setting again.
    CreatePdf::setHelperProgramForTest(QStringLiteral(QUILLMAR_EXECUTABLE));
    LoopbackServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/page"), {200, "<html><body><p>Served words</p></body></html>"}, "text/html");
    const CreateJob::Summary s = runJob({server.url(QStringLiteral("/page")).toString()});
    ASSERT_FALSE(s.directPath.isEmpty()) << s.failures.join(';').toStdString();
    // The name is a fixed one and takes nothing from the address, whose path here is "/page".
    EXPECT_EQ(QFileInfo(s.directPath).fileName(), QStringLiteral("Web page.pdf"));
    EXPECT_TRUE(Witness::pdfToText(s.directPath).contains(QStringLiteral("Served words")));
    // Its scripts were asked for; the superuser's run turns them off and says so.
    EXPECT_EQ(s.notes, geteuid() == 0 ? QList<QString>{QStringLiteral("Page scripts were turned off because Quillmar "
                                                                      "runs as the administrator (root).")}
                                      : QList<QString>());
}

TEST_F(CreateJobs, OnePictureOrOnePdfIsAssembledWithoutBookmarks)
{
    for (const QString& input : {png(QStringLiteral("photo.png")), writePdf(QStringLiteral("one.pdf"), outlined("One"))}) {
        SCOPED_TRACE(input.toStdString());
        const CreateJob::Summary s = runJob({input});
        // An assembled result is a document left open in the engine, and directPath is empty. It
        // belongs to the caller, who saves it and has to close it, as the end of this loop does.
        ASSERT_NE(s.document, 0) << s.failures.join(';').toStdString();
        EXPECT_TRUE(s.directPath.isEmpty());
        EXPECT_EQ(s.made, 1);
        EXPECT_EQ(s.programs, QList<QString>{QStringLiteral("Quillmar")});
        const QString out = file(QStringLiteral("out.pdf"));
        ASSERT_TRUE(window().engine->save(s.document, out, false).ok);
        EXPECT_EQ(Witness::pdfInfo(out, QStringLiteral("Pages")).toInt(), s.pages);
        // The job writes no bookmark for a single input; the PDF's own come along with its pages.
        EXPECT_FALSE(Witness::outlineSummary(out).contains(QStringLiteral("one@"))) << Witness::outlineSummary(out).toStdString();
        window().engine->close(s.document);
    }
}

TEST_F(CreateJobs, TwoPdfsGetABookmarkEachWithTheirOwnMovedBeneath)
{
    const QString a = writePdf(QStringLiteral("alpha.pdf"), outlined(QStringLiteral("A")));
    const QString b = writePdf(QStringLiteral("beta.pdf"), outlined(QStringLiteral("B")));
    const CreateJob::Summary s = runJob({a, b});
    ASSERT_NE(s.document, 0);
    EXPECT_EQ(s.pages, 4);
    EXPECT_EQ(s.made, 2);
    const DocInfo info = window().engine->info(s.document);
    ASSERT_EQ(info.outline.size(), 2);
    // Counted from 0: alpha.pdf fills pages 0 and 1, so the bookmark for beta.pdf points at page
    // 2. A top of -1 means that it names a page but no height on it.
    EXPECT_EQ(info.outline[1].page, 2);
    EXPECT_EQ(info.outline[1].top, -1);
    const QString out = file(QStringLiteral("out.pdf"));
    ASSERT_TRUE(window().engine->save(s.document, out, false).ok);
    EXPECT_EQ(Witness::pdfInfo(out, QStringLiteral("Pages")), QStringLiteral("4"));
    // Each entry reads title@page[children], with pages counted from 1. "B end" sat on page 1 of
    // its own file counted from 0; moved by alpha's two pages it becomes 3, shown here as 4.
    EXPECT_EQ(Witness::outlineSummary(out), QStringLiteral("alpha@1[A start@1 A end@2[A detail@2]] "
                                               "beta@3[B start@3 B end@4[B detail@4]]"));
    // Inputs stay where they were.
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));
}

TEST_F(CreateJobs, ShiftOutlineMovesTargetsAndKeepsThoseWithout)
{
    OutlineItem none;
    none.title = QStringLiteral("none");
    none.path = {0};
    none.top = 300;
    OutlineItem page;
    page.page = 1;
    page.top = 200;
    page.path = {1};
    page.children = {none};
    // The page target moves from 1 to 1 + 5 = 6 and loses its height and path. An entry without a
    // page must stay at -1, not turn into 4, and this holds for children as well.
    const QList<OutlineItem> shifted = CreateJob::shiftOutline({page, none}, 5);
    ASSERT_EQ(shifted.size(), 2);
    EXPECT_EQ(shifted[0].page, 6);
    EXPECT_TRUE(shifted[0].targetChanged);
    EXPECT_EQ(shifted[0].top, -1);
    EXPECT_TRUE(shifted[0].path.isEmpty());
    EXPECT_EQ(shifted[0].children[0].page, -1);
    EXPECT_FALSE(shifted[1].targetChanged);
    // Without a page there is nothing to move, so the entry's other values stay as they were, the
    // height of 300 included.
    EXPECT_EQ(shifted[1].top, 300);
}

TEST_F(CreateJobs, TiffFramesEachTellTheirProgressAndABadFrameEndsThePicture)
{
    const QString tiff = file(QStringLiteral("scan.tif"));
    {
        TiffWriter writer;
        QString error;
        ASSERT_TRUE(writer.open(tiff, &error));
        for (QColor c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
            ASSERT_TRUE(writer.addPage(picture(40, 30, c), 72, true, &error));
        ASSERT_TRUE(writer.close(&error));
    }
    CreateJob::Summary s = runJob({tiff});
    EXPECT_EQ(s.pages, 3);
    // The frames report under their input, so the count stays at 0/1 while the page number climbs;
    // it reaches 1/1 only once the whole file is done.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("0/1 scan.tif"), QStringLiteral("0/1 scan.tif, page 1 of 3"),
                                 QStringLiteral("0/1 scan.tif, page 2 of 3"), QStringLiteral("0/1 scan.tif, page 3 of 3"),
                                 QStringLiteral("1/1 ")}));
    window().engine->close(s.document);

    // Frame 2's pixels damaged: its strip offset (tag 273 of the second directory) points at
    // bytes that no longer inflate.
    QFile f(tiff);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The file's numbers are read with the low byte first: the bytes 0x11 0x01 give 0x0111, which
    // is 273. The step through uchar keeps bytes above 0x7f from turning negative.
    auto u16 = [&](qint64 at) { return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1])) << 8; };
    auto u32 = [&](qint64 at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    // A TIFF header holds the offset of the first directory at byte 4.
    const quint32 first = u32(4);
    // A directory is a two-byte count, then 12 bytes for each entry, then the offset of the next
    // directory. With 10 entries that offset would lie at first + 2 + 120.
    const quint32 second = u32(first + 2 + 12 * u16(first));
    quint32 strip = 0;
    quint32 length = 0;
    for (int e = 0; e < u16(second); ++e) {
        // An entry holds its tag at byte 0 and its value at byte 8. Tag 279 is the strip's length
        // in bytes. Reading the value in place works only for a single strip; with several, the
        // field would point at a list.
        if (u16(second + 2 + 12 * e) == 273)
            strip = u32(second + 2 + 12 * e + 8);
        if (u16(second + 2 + 12 * e) == 279)
            length = u32(second + 2 + 12 * e + 8);
    }
    // Had the tag not been found, the loop below would overwrite the file's header, and the test
    // would fail for the wrong reason.
    ASSERT_GT(strip, 0u);
    for (quint32 i = 0; i < length; ++i)
        bytes[strip + i] = char(0x5a);
    // The bytes are written back over the old ones at the same length, so every offset in the file
    // still holds.
    f.seek(0);
    f.write(bytes);
    f.close();
    seen.clear();
    s = runJob({tiff});
    // Frame 1 stays, frame 2 fails and frame 3 is not tried. The file therefore counts as made and
    // also has one line among the failures.
    EXPECT_EQ(s.pages, 1);
    EXPECT_EQ(s.made, 1);
    ASSERT_EQ(s.failures.size(), 1) << seen.join(';').toStdString() << " strip " << strip << " "
                                    << Witness::run(QStringLiteral("tiffinfo"), {tiff}).output.toStdString();
    EXPECT_TRUE(s.failures[0].startsWith(QStringLiteral("scan.tif: "))) << s.failures[0].toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("0/1 scan.tif, page 3 of 3")));
    window().engine->close(s.document);
}

TEST_F(CreateJobs, APasswordPdfIsLeftOutAndTheOthersMakeTheDocument)
{
    Fixture::Doc locked = Fixture::numberedPages(1);
    locked.userPassword = QStringLiteral("secret");
    const QString a = writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1));
    const QString l = writePdf(QStringLiteral("locked.pdf"), locked);
    const CreateJob::Summary s = runJob({a, l, png(QStringLiteral("b.png"))});
    EXPECT_EQ(s.made, 2);
    EXPECT_EQ(s.pages, 2);
    EXPECT_EQ(s.failures, QList<QString>{QStringLiteral("locked.pdf: it is protected by a password")});
    // Only the two inputs that gave pages have a bookmark; the locked one leaves no empty entry
    // behind.
    EXPECT_EQ(window().engine->info(s.document).outline.size(), 2);
    window().engine->close(s.document);

    // Nothing made: the document is closed again and every input has its line.
    const QString broken = text(QStringLiteral("broken.png"), "not a picture");
    const CreateJob::Summary none = runJob({file(QStringLiteral("missing.pdf")), broken});
    EXPECT_EQ(none.document, 0);
    EXPECT_EQ(none.pages, 0);
    EXPECT_EQ(none.made, 0);
    EXPECT_EQ(none.failures.size(), 2);
}

TEST_F(CreateJobs, StopDuringLibreOfficeKeepsNothingAndLeavesNoProcess)
{
    if (CreatePdf::libreOfficePath().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const QString a = writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1));
    const QString letter = text(QStringLiteral("letter.rtf"), "{\\rtf1\\ansi Dear reader.\\par}");
    const QString c = writePdf(QStringLiteral("c.pdf"), Fixture::numberedPages(1));
    // Taken before the job starts, so children that were running already are not mistaken for
    // LibreOffice.
    const QList<int> before = childProcesses();
    const CreateJob::Summary s = runJob({a, letter, c}, {}, [&](CreateJob* job) {
        // Stop once LibreOffice runs for the second input.
        EXPECT_TRUE(QTest::qWaitFor([&] { return childProcesses().size() > before.size(); }, 60000));
        job->stopRequested = true;
    });
    EXPECT_TRUE(s.cancelled);
    // The stop comes during the second input, when a.pdf has already had its turn, so what was
    // gathered from it must be given up as well. A stop is not a failure, hence no failure lines.
    EXPECT_EQ(s.document, 0);
    EXPECT_TRUE(s.failures.isEmpty()) << s.failures.join(';').toStdString();
    // A process may need a moment to go after the job has reported its end, so the count is polled
    // instead of read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return childProcesses().size() <= before.size(); }, 30000));
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(letter));
}

TEST_F(CreateJobs, OldWorkFoldersAreSweptAndPartFilesNeverStay)
{
    QString why;
    const QString root = ownWorkRoot(&why);
    ASSERT_FALSE(root.isEmpty()) << why.toStdString();
    const QString old = QDir(root).filePath(QStringLiteral("clipboard-old"));
    const QString young = QDir(root).filePath(QStringLiteral("young"));
    ASSERT_TRUE(QDir().mkpath(old + QStringLiteral("/inner")));
    ASSERT_TRUE(QDir().mkpath(young));
    // A link to a folder of the user's own, made to look old: neither followed nor emptied.
    const QString victim = file(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(victim));
    writeFile(victim + QStringLiteral("/keep.txt"), "mine");
    const QString link = QDir(root).filePath(QStringLiteral("link"));
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(victim, link));
    // A second link lies inside the old folder, since emptying that folder must remove the link
    // and leave the files behind it alone.
    ASSERT_TRUE(QFile::link(victim, old + QStringLiteral("/inner/link")));
    // The times are set last, because creating an entry in a folder makes the folder look new
    // again.
    for (const QString& p : {old, old + QStringLiteral("/inner")})
        ASSERT_EQ(Witness::run(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("3 days ago"), p}).exitCode, 0);
    // The -h option dates the link itself; without it touch would change the folder it points to.
    ASSERT_EQ(Witness::run(QStringLiteral("touch"), {QStringLiteral("-h"), QStringLiteral("-d"), QStringLiteral("3 days ago"), link}).exitCode, 0);

    const QString a = writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1));
    // The run itself does the sweeping. A PDF together with a text file takes the assembling road
    // with a conversion on the way, which is where a part file comes from.
    const CreateJob::Summary s = runJob({a, text(QStringLiteral("t.txt"), "words\n")});
    EXPECT_EQ(s.made, 2);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFile::exists(victim + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(QFile::exists(a));
    // The run's own work folder, with its part file, is gone.
    QDirIterator parts(root, {QStringLiteral("part-*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(parts.hasNext());
    QFile::remove(link);
    QDir(young).removeRecursively();
    window().engine->close(s.document);
}

TEST_F(CreateJobs, AWorkRootThatIsALinkIsRefused)
{
    QString why;
    const QString root = ownWorkRoot(&why);
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(QDir(root).removeRecursively());
    const QString elsewhere = file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, root));
    // The refusal shows as an empty path, with the reason in why; the same words are expected in
    // the note printed further down.
    EXPECT_TRUE(CreateJob::workRoot(&why).isEmpty());
    const std::string out = create({png(QStringLiteral("p.png"))});
    EXPECT_NE(out.find("CREATE<<pages=0|made=0|failed=1|"), std::string::npos) << out;
    EXPECT_TRUE(says(out, QStringLiteral("No PDF was created. Left out: ") + why)) << out;
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    // Removing the link leaves its target in place and frees the name, so workRoot() can give a
    // usable root again.
    ASSERT_TRUE(QFile::remove(root));
    EXPECT_FALSE(CreateJob::workRoot(&why).isEmpty());
}

// --- The dialog ------------------------------------------------------------------------------

TEST_F(CreateJobs, DialogRowsLeftOutLineAndCreate)
{
    CreateDialog empty({}, CreatePdf::Options(), &window());
    EXPECT_FALSE(empty.create->isEnabled());
    EXPECT_TRUE(empty.leftOut->text().isEmpty());
    EXPECT_EQ(empty.windowTitle(), QStringLiteral("Create a PDF"));
    EXPECT_EQ(empty.create->objectName(), QStringLiteral("Primary"));

    const QString pic = png(QStringLiteral("pic.png"));
    const QString odd = text(QStringLiteral("thing.xyz"), "?");
    // Four inputs give three rows: the empty path is dropped, while the repeated picture keeps
    // both its places.
    CreateDialog d({pic, odd, QString(), pic}, CreatePdf::Options(), &window());
    ASSERT_EQ(d.list->topLevelItemCount(), 3);
    EXPECT_EQ(d.items(), (QList<QString>{pic, odd, pic}));
    // One input that can't be converted does not block creation; its row stays in the list and the
    // line below names it with the reason.
    EXPECT_TRUE(d.create->isEnabled());
    EXPECT_EQ(d.list->topLevelItem(1)->text(2), QStringLiteral("Can't be converted"));
    const QString reason = d.list->topLevelItem(1)->toolTip(2);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(d.leftOut->text(), QStringLiteral("Left out: thing.xyz: ") + reason);
    EXPECT_EQ(d.list->topLevelItem(0)->toolTip(0), pic);
    // Without this flag a dragged row can only land between rows, never become the child of
    // another, which would take it out of the top-level list.
    EXPECT_FALSE(d.list->topLevelItem(0)->flags() & Qt::ItemIsDropEnabled);
    EXPECT_EQ(QSettings().value(QStringLiteral("lastDir")).toString(), dir.path());

    // Move up on the first row and down on the last change nothing.
    d.list->setCurrentItem(d.list->topLevelItem(0));
    d.moveCurrent(-1);
    EXPECT_EQ(d.items(), (QList<QString>{pic, odd, pic}));
    d.list->setCurrentItem(d.list->topLevelItem(2));
    d.moveCurrent(1);
    EXPECT_EQ(d.items(), (QList<QString>{pic, odd, pic}));
    d.list->setCurrentItem(d.list->topLevelItem(1));
    d.moveCurrent(-1);
    EXPECT_EQ(d.items(), (QList<QString>{odd, pic, pic}));
    // The moved row stays the current one, so removeCurrent() below takes out the odd file and the
    // left-out line empties.
    EXPECT_EQ(d.list->currentItem()->data(0, Qt::UserRole).toString(), odd);
    d.removeCurrent();
    EXPECT_TRUE(d.leftOut->text().isEmpty());
    while (d.list->topLevelItemCount() > 0) {
        d.list->setCurrentItem(d.list->topLevelItem(0));
        d.removeCurrent();
    }
    EXPECT_FALSE(d.create->isEnabled());
}

TEST_F(CreateJobs, DialogWebAddressPrompt)
{
    CreateDialog d({}, CreatePdf::Options(), &window());
    const struct {
        const char* typed;
        QList<QString> rows;
    } cases[] = {
        {"https://", {}},
        {"   ", {}},
        {"example.org/a", {QStringLiteral("https://example.org/a")}},
        {" HTTP://Example.org ", {QStringLiteral("HTTP://Example.org")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Deleting a top-level item also takes it out of the tree, so the count falls and the loop
        // ends.
        while (d.list->topLevelItemCount() > 0)
            delete d.list->topLevelItem(0);
        // The answer is prepared first, because addWebPage() does not return until its prompt has
        // been closed.
        answerNextModal([&](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            ASSERT_TRUE(input);
            EXPECT_EQ(input->textValue(), QStringLiteral("https://"));
            input->setTextValue(QString::fromUtf8(c.typed));
            input->accept();
        });
        d.addWebPage();
        EXPECT_EQ(d.items(), c.rows);
    }
}

TEST_F(CreateJobs, DialogOptionsInAndOut)
{
    // Sizes in points and the row they select: legal is 612 x 1008 in row 2, A4 is row 1 and
    // letter row 0. A size that fits none of them, such as 500 x 500, falls back to row 0.
    const struct {
        QSizeF paper;
        int index;
    } papers[] = {{{612, 1008}, 2}, {{595.276, 841.89}, 1}, {{612, 792}, 0}, {{500, 500}, 0}};
    for (const auto& p : papers) {
        CreatePdf::Options o;
        o.paper = p.paper;
        CreateDialog d({}, o, &window());
        EXPECT_EQ(d.paper->currentIndex(), p.index) << p.paper.height();
    }
    CreatePdf::Options o;
    o.fitPictures = false;
    o.officeConverter = 1;
    o.runWebScripts = false;
    o.timeLimit = 60;
    o.textFont = QStringLiteral("arial");
    o.textSize = 40;
    o.runHtmlScripts = true;
    CreateDialog d({}, o, &window());
    EXPECT_EQ(d.office->currentText(), QStringLiteral("Automatic (LibreOffice, when installed)"));
    EXPECT_EQ(d.font->currentText(), QStringLiteral("Menlo (fixed width)"));
    // What the dialog does not carry comes back at its default: converter 0, web scripts on, 300
    // seconds. The size of 40 is held to 24 and the font "arial" becomes Menlo, while the picture
    // and HTML script choices pass through unchanged.
    const CreatePdf::Options back = d.options();
    EXPECT_EQ(back.officeConverter, 0);
    EXPECT_TRUE(back.runWebScripts);
    EXPECT_EQ(back.timeLimit, 300);
    EXPECT_FALSE(back.fitPictures);
    EXPECT_EQ(back.textSize, 24);
    EXPECT_TRUE(back.runHtmlScripts);
    EXPECT_EQ(back.textFont, QStringLiteral("Menlo"));
}

TEST_F(CreateJobs, DialogOnlyTheOfficeChoiceRefreshesMadeWith)
{
    CreateDialog d({png(QStringLiteral("p.png"))}, CreatePdf::Options(), &window());
    QTreeWidgetItem* row = d.list->topLevelItem(0);
    // A refresh would write over this text, so the marker's survival shows that the row was not
    // worked out again.
    row->setText(2, QStringLiteral("marker"));
    d.pictures->setCurrentIndex(1);
    d.paper->setCurrentIndex(2);
    d.font->setCurrentIndex(3);
    EXPECT_EQ(row->text(2), QStringLiteral("marker"));
    d.office->setCurrentIndex(1);
    EXPECT_NE(row->text(2), QStringLiteral("marker"));
}

// --- Commands and report ---------------------------------------------------------------------

TEST_F(CreateJobs, BusyNoteWithoutDialogAndTheSharedCount)
{
    MainWindow& w = window();
    // A printed document without a title takes the first number of a count that both kinds share,
    // which is why the created one below is "Created 2".
    ASSERT_TRUE(w.openPrinted(writePdf(QStringLiteral("printed.pdf"), Fixture::numberedPages(1)), QString()));
    gate = std::make_unique<Gate>(0);
    w.testPendingPaths = {png(QStringLiteral("a.png")), png(QStringLiteral("b.png"))};
    // Returns while the job is held at the gate; its closing lines are caught by a later notes()
    // call.
    notes([this] { command("file.create"); });
    ASSERT_TRUE(gate->wait());
    ASSERT_TRUE(w.createJob);
    auto* strip = w.statusBar()->findChild<JobStrip*>(QStringLiteral("CreateJobStrip"));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->bar->maximum(), 2);

    // A second request: the note, and neither the pending files nor the shot path are taken.
    const QString shot = file(QStringLiteral("shot.png"));
    w.testCreateShotPath = shot;
    w.testPendingPaths = {png(QStringLiteral("c.png"))};
    const QString busy = QStringLiteral("A PDF is being created: wait until it is done, or stop it (bottom right).");
    EXPECT_TRUE(says(notes([this] { command("file.create"); }), busy));
    EXPECT_TRUE(says(notes([&] { w.createFromClipboard(); }), busy));
    // A refused request must use up nothing, or the next creation would lack its files or its shot
    // path.
    EXPECT_EQ(w.testCreateShotPath, shot);
    EXPECT_EQ(w.testPendingPaths.size(), 1);
    gate->open();
    const std::string out = notes([&] { EXPECT_TRUE(QTest::qWaitFor([&] { return !w.createJob; }, 120000)); });
    EXPECT_TRUE(says(out, QStringLiteral("\"Created 2\" is ready (2 pages, from 2 of 2 items, made with Quillmar). "
                                         "Save it with Ctrl+S.")))
        << out;
    EXPECT_NE(out.find("CREATE<<pages=2|made=2|failed=0|cancelled=0|direct=0|programs=Quillmar>>"), std::string::npos);
    EXPECT_EQ(w.currentTab()->displayName, QStringLiteral("Created 2"));
    // An empty path marks the new document as not saved anywhere yet.
    EXPECT_TRUE(w.currentTab()->filePath.isEmpty());
    EXPECT_FALSE(w.statusBar()->findChild<JobStrip*>(QStringLiteral("CreateJobStrip")));
}

TEST_F(CreateJobs, ReadyTextIsSingularAndStopCreatesNothing)
{
    const std::string one = create({png(QStringLiteral("Holiday.png"))});
    EXPECT_TRUE(says(one, QStringLiteral("\"Holiday\" is ready (1 page, from 1 of 1 item, made with Quillmar). "
                                         "Save it with Ctrl+S.")))
        << one;

    MainWindow& w = window();
    const int tabs = w.tabs->count();
    // The gate lets the first input through and holds the job before the second, so that the stop
    // falls between the two.
    gate = std::make_unique<Gate>(1);
    w.testPendingPaths = {png(QStringLiteral("a.png")), png(QStringLiteral("b.png"))};
    notes([this] { command("file.create"); });
    ASSERT_TRUE(gate->wait());
    auto* strip = w.statusBar()->findChild<JobStrip*>(QStringLiteral("CreateJobStrip"));
    ASSERT_TRUE(strip);
    // Held before the second input: the first one's progress has been shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->label->text() == QStringLiteral("Creating a PDF (1 of 2): a.png"); }, 60000))
        << strip->label->text().toStdString();
    EXPECT_EQ(strip->bar->value(), 0);
    strip->stop->click();
    // The label changes with the click, although the thread is still held and cannot have noticed
    // the stop.
    EXPECT_EQ(strip->label->text(), QStringLiteral("Stopping…"));
    gate->open();
    const std::string out = notes([&] { EXPECT_TRUE(QTest::qWaitFor([&] { return !w.createJob; }, 120000)); });
    EXPECT_TRUE(says(out, QStringLiteral("Stopped. Nothing was created."))) << out;
    // made counts the input finished before the stop, yet pages is 0, since the document was given
    // up and no tab is added.
    EXPECT_NE(out.find("CREATE<<pages=0|made=1|failed=0|cancelled=1|direct=0|programs=Quillmar>>"), std::string::npos)
        << out;
    EXPECT_EQ(w.tabs->count(), tabs);
}

TEST_F(CreateJobs, LeftOutGoesToAWarningBoxOutsideTestMode)
{
    MainWindow& w = window();
    const QString a = writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(1));
    QString boxText;
    QString boxTitle;
    {
        // Within this scope the report goes to a message box and not to a printed line. The answer
        // is prepared before the job starts, because the box opens by itself at the end.
        InteractiveScope interactive;
        answerNextBox(QMessageBox::Ok, &boxText, &boxTitle);
        w.createPdf({a, file(QStringLiteral("gone.pdf"))}, QString());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.createJob && !boxText.isEmpty(); }, 120000));
    }
    EXPECT_EQ(boxTitle, QStringLiteral("Create a PDF"));
    EXPECT_TRUE(boxText.contains(QStringLiteral(" is ready (1 page, from 1 of 2 items, made with Quillmar). Save it with "
                                                "Ctrl+S. Left out: gone.pdf: ")))
        << boxText.toStdString();
}

TEST_F(CreateJobs, AThreadThatCannotStartIsAFailedJob)
{
    BackgroundJob::testRefuseThreads = true;
    const std::string out = create({png(QStringLiteral("p.png"))});
    EXPECT_NE(out.find("CREATE<<pages=0|made=0|failed=1|cancelled=0|direct=0|programs=>>"), std::string::npos) << out;
    // The reason is the system's own wording for this error, so it is built the same way here and
    // not spelled out.
    EXPECT_TRUE(says(out, QStringLiteral("No PDF was created. Left out: The work couldn't start: ") +
                              QString::fromLocal8Bit(std::make_error_code(std::errc::resource_unavailable_try_again).message())))
        << out;
    // A job left behind here would make the next request end in the busy note.
    EXPECT_FALSE(window().createJob);
}

TEST_F(CreateJobs, TestOptionTextAndSavedSettings)
{
    // Keys are read in either case of letters and with blanks around them; empty entries and
    // unknown keys are passed over. A timeout of 0 is raised to 1.
    const CreatePdf::Options o = createOptionsFromText(QStringLiteral("FIT=picture; paper = a4;timeout=0;;bogus=1"));
    EXPECT_FALSE(o.fitPictures);
    EXPECT_NEAR(o.paper.height(), 841.89, 0.01);
    EXPECT_EQ(o.timeLimit, 1);
    const CreatePdf::Options more = createOptionsFromText(
        QStringLiteral("fit=Picture;font=Arial;size=12.5;office=libreoffice;timeout=90;webscripts=0;filescripts=1"));
    // Unlike the key, the value is compared exactly: "picture" turns fitting off, "Picture" does
    // not.
    EXPECT_TRUE(more.fitPictures);
    EXPECT_EQ(more.textFont, QStringLiteral("Arial"));
    EXPECT_EQ(more.textSize, 12.5);
    EXPECT_EQ(more.officeConverter, 2);
    EXPECT_EQ(more.timeLimit, 90);
    EXPECT_FALSE(more.runWebScripts);
    EXPECT_TRUE(more.runHtmlScripts);
    EXPECT_NEAR(createOptionsFromText(QString()).paper.height(), 792, 0.01);

    window();
    CreatePdf::Options legal;
    legal.paper = CreatePdf::paperByName(QStringLiteral("legal"));
    saveCreateOptions(legal);
    EXPECT_EQ(QSettings().value(QStringLiteral("create/paper")).toString(), QStringLiteral("legal"));
    EXPECT_NEAR(loadCreateOptions().paper.height(), 1008, 0.01);
    // Paper is stored by name, so a size without a name can't be kept and is saved as letter.
    legal.paper = QSizeF(500, 700);
    saveCreateOptions(legal);
    EXPECT_EQ(QSettings().value(QStringLiteral("create/paper")).toString(), QStringLiteral("letter"));
}

TEST_F(CreateJobs, ClipboardPictureTextOrNothing)
{
    MainWindow& w = window();
    auto run = [&] {
        return notes([&] {
            w.createFromClipboard();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.createJob; }, 120000));
        });
    };
    auto* pictureData = new QMimeData;
    pictureData->setImageData(picture(200, 100, Qt::green));
    // The clipboard offers both kinds at once: the picture has to win, giving an assembled
    // document and not a converted text.
    pictureData->setText(QStringLiteral("ignored text"));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(pictureData);
    std::string out = run();
    EXPECT_NE(out.find("CREATE<<pages=1|made=1|failed=0|cancelled=0|direct=0|programs=Quillmar>>"), std::string::npos)
        << out;
    EXPECT_EQ(w.currentTab()->displayName, QStringLiteral("Clipboard"));

    QGuiApplication::clipboard()->setText(QStringLiteral("Words from the clipboard"));
    out = run();
    // Text takes the direct road, where the job's Summary gives 0 pages; the printed line
    // nevertheless carries the real count of 1.
    EXPECT_NE(out.find("CREATE<<pages=1|made=1|failed=0|cancelled=0|direct=1|"), std::string::npos) << out;

    QGuiApplication::clipboard()->setText(QString());
    // No job is started, so the wait inside run() ends at once and only the note is printed.
    out = run();
    EXPECT_TRUE(says(out, QStringLiteral("The clipboard has no picture or text."))) << out;
}

TEST_F(CreateJobs, OpeningAPictureOrTextFileCreatesADocument)
{
    MainWindow& w = window();
    // The two files cover both roads: the picture is assembled, the text is converted directly.
    // Either way the tab is named after the file without its ending.
    for (const QString& path : {png(QStringLiteral("Beach.png")), text(QStringLiteral("Minutes.txt"), "Agenda\n")}) {
        const std::string out = notes([&] {
            // True means that the file was accepted, not that the document is there; creation goes
            // on in the background until createJob is gone.
            EXPECT_TRUE(w.openFile(path));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.createJob; }, 120000));
        });
        EXPECT_NE(out.find("CREATE<<pages=1|made=1|failed=0|"), std::string::npos) << out;
        EXPECT_EQ(w.currentTab()->displayName, QFileInfo(path).completeBaseName());
        EXPECT_TRUE(w.currentTab()->filePath.isEmpty());
    }
    // The All tools task asks for files the same way as the command.
    w.testPendingPaths = {png(QStringLiteral("c.png"))};
    notes([&] {
        w.runToolTask(QStringLiteral("create"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.createJob; }, 120000));
    });
    EXPECT_EQ(w.currentTab()->displayName, QStringLiteral("c"));
}

// --- Script steps ----------------------------------------------------------------------------

TEST_F(CreateJobs, CreateVerbs)
{
    MainWindow& w = window();
    EXPECT_TRUE(w.runTestStep(QStringLiteral("nextcreate:fit=picture")));
    EXPECT_EQ(w.testNextCreateOptions, QStringLiteral("fit=picture"));
    EXPECT_TRUE(w.runTestStep(QStringLiteral("createshot:") + file(QStringLiteral("d.png"))));
    EXPECT_EQ(w.testCreateShotPath, file(QStringLiteral("d.png")));
    // Both steps only store their value for a later creation, so they are cleared before the jobs
    // below could pick them up.
    w.testNextCreateOptions.clear();
    w.testCreateShotPath.clear();
    // Nothing running: both succeed at once and print nothing.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(notes([&] {
                  EXPECT_TRUE(w.runTestStep(QStringLiteral("createstop")));
                  EXPECT_TRUE(w.runTestStep(QStringLiteral("createwait")));
              }),
              "");
    // Shows that createwait came back because nothing was running and did not sit out a long time
    // limit.
    EXPECT_LT(clock.elapsed(), 30000);

    gate = std::make_unique<Gate>(0);
    w.testPendingPaths = {png(QStringLiteral("a.png")), png(QStringLiteral("b.png"))};
    notes([this] { command("file.create"); });
    ASSERT_TRUE(gate->wait());
    // The number is the limit in milliseconds. Running out of time prints a note, but the step
    // still succeeds.
    EXPECT_EQ(notes([&] { EXPECT_TRUE(w.runTestStep(QStringLiteral("createwait:0"))); }),
              "NOTE<<still creating after 0 ms>>\n");
    EXPECT_TRUE(w.runTestStep(QStringLiteral("createstop")));
    // createstop only raises the flag: the job exists until its thread passes the gate and sees
    // it.
    ASSERT_TRUE(w.createJob);
    EXPECT_TRUE(w.createJob->stopRequested);
    gate->open();
    const std::string out = notes([&] { EXPECT_TRUE(w.runTestStep(QStringLiteral("createwait"))); });
    EXPECT_FALSE(w.createJob);
    // Held before input 0, the job had finished nothing when it stopped, so made is 0 here.
    EXPECT_NE(out.find("CREATE<<pages=0|made=0|failed=0|cancelled=1|"), std::string::npos) << out;

    // A printed document: a tab with the given title; a damaged file fails the step.
    const QString printed = writePdf(QStringLiteral("printed.pdf"), Fixture::numberedPages(1));
    // The part after the bar is the title for the tab; without it, as in the damaged case below,
    // only the path is given.
    EXPECT_TRUE(w.runTestStep(QStringLiteral("openprinted:") + printed + QStringLiteral("|Receipt")));
    EXPECT_EQ(w.currentTab()->displayName, QStringLiteral("Receipt"));
    const QString damaged = text(QStringLiteral("damaged.pdf"), "%PDF-1.7\nnothing here\n");
    const std::string refused = notes([&] { EXPECT_FALSE(w.runTestStep(QStringLiteral("openprinted:") + damaged)); });
    EXPECT_NE(refused.find("NOTE<<The printed document couldn't be opened: "), std::string::npos) << refused;
}

} // namespace
