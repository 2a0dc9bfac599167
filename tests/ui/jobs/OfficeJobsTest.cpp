/*
 * Drives the window's office export from outside: a test queues one settings text, fires the
 * export command and reads back the notes and the OFFICE line printed when the job ends. Gate
 * parks the export's thread between two pages, so a test can look at the strip, press Stop or
 * close a tab at a known page count. While the thread is parked the test's own thread stays free
 * to act on the window, and finish() then turns the event loop until window().officeJob is null.
 * The hooks in OfficeJob and BackgroundJob are static, so TearDown resets them for the next test.
 */
#include "ContentWork.h"
#include "DocumentWindowTest.h"

#include "BackgroundJob.h"
#include "DocumentTab.h"
#include "ExportOfficeDialog.h"
#include "MainWindow.h"
#include "OfficeJob.h"
#include "PdfEngine.h"
#include "fpdf.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// "Export to Word, Excel or PowerPoint…" in the window: the job on its own thread with its strip,
// Stop and busy refusal, the window going away mid-job, and the export's dialog, targets, failures
// and report. The settings come as the test-mode text "kind|pages|subset|oneSheet|dpi|target|
// behindText".
namespace {

QByteArray fileSha1(const QString& path)
{
    // A file that can't be opened gives an empty array. The tests that compare hashes write the
    // file first, so a target that has since gone shows up as a difference.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex()
                                       : QByteArray();
}

// `count` pages, each with a line of words and its number.
Fixture::Doc wordPages(int count)
{
    Fixture::Doc doc = Fixture::numberedPages(count);
    // Replaces the texts of each page with exactly two lines. Expected cell counts rest on this:
    // one page gives 2 cells, two pages give 4, and "Total 1250" counts as text because the cell
    // isn't a number alone.
    for (int i = 0; i < count; ++i)
        doc.pages[i].texts = {{72, 720, QStringLiteral("Opening hours of page %1").arg(i + 1), 12},
                              {72, 700, QStringLiteral("Total 1250"), 12}};
    return doc;
}

// Holds the export's thread before the page that follows `at` finished pages, until released.
struct Gate {
    // The hook is one static function that captures this Gate, so making another Gate replaces it.
    // Only one gate can be in force at a time.
    explicit Gate(int at)
        : at(at)
    {
        // `done` counts finished pages: Gate(0) parks before page 1, and Gate(5) in a document of
        // 20 parks after page 5 and before page 6. Every other count passes straight through.
        OfficeJob::testBeforePage = [this](int done) {
            if (done != this->at)
                return;
            // Tells the test first and blocks second. The other way round, wait() would run out
            // its minute, since the tests call open() only after wait() has succeeded.
            reached.release();
            go.acquire();
        };
    }
    ~Gate()
    {
        // Lets a parked thread go even when a failed ASSERT left the test before open(). The
        // surplus of permits means that later passes through this gate don't block either.
        go.release(1000);
    }
    // Whether the job stands at the gate (within a minute).
    bool wait()
    {
        return reached.tryAcquire(1, 60000);
    }
    void open()
    {
        // One permit for one pass. A second job reaching the same count would park again, which is
        // why RightAfterTheHandlerANewExportStarts takes the hook away first.
        go.release();
    }
    int at;
    QSemaphore reached;
    QSemaphore go;
};

// The usual order in a test is openDoc(), make the gate, start(), gate->wait(), act on the window,
// gate->open(), finish(). Making the gate after start() could let the page to hold slip by.
class OfficeJobs : public DocumentWindowTest {
protected:
    void TearDown() override
    {
        // A gate still closed would hold the window's teardown forever.
        gate.reset();
        DocumentWindowTest::TearDown();
        // Cleared after the base class has torn down, not before: a job still running calls this
        // function from its own thread, and emptying it meanwhile would be a data race.
        OfficeJob::testBeforePage = {};
        BackgroundJob::testRefuseThreads = false;
    }
    DocumentTab* openDoc(int pages)
    {
        // The name "Report.pdf" matters beyond this helper: tests expect "Report" as the suggested
        // file name and "Report - page 1.png" from the picture export.
        const QString path = writePdf(QStringLiteral("Report.pdf"), wordPages(pages));
        EXPECT_TRUE(window().openFile(path));
        return window().currentTab();
    }
    // Starts an export with the settings text; what it printed until then.
    std::string start(const QString& settings)
    {
        // Must be set before the command, which takes it in place of the dialog's answers. An
        // export refused because another is running leaves it unread.
        window().testNextOffice = settings;
        return notes([this] { command("file.exportOffice"); });
    }
    // Waits until no export runs; what was printed meanwhile.
    std::string finish()
    {
        // qWaitFor turns the event loop, which the job needs to deliver its progress and its end
        // to the window. With no export running it returns at once and with little or nothing
        // printed, so a report already given during start() is found only in start()'s result.
        return notes([this] { EXPECT_TRUE(QTest::qWaitFor([this] { return !window().officeJob; }, 120000)); });
    }
    // A whole export: started, waited for; everything it printed.
    std::string run(const QString& settings)
    {
        std::string out = start(settings);
        // Both parts are needed: a refusal or an early failure is printed while the command runs,
        // the report of a job that ran comes during the wait.
        return out + finish();
    }
    JobStrip* strip()
    {
        // Looks the strip up anew on each call and gives null once it has left the status bar.
        // Tests poll for that with QTRY_VERIFY, which lets the event loop run between tries.
        return window().statusBar()->findChild<JobStrip*>();
    }
    QString target(const char* name)
    {
        return dir.filePath(QLatin1String(name));
    }
    // Whether a package being written (a hidden file beside its target) is still in the folder.
    bool partLeft()
    {
        // Names that start with a dot are hidden on Unix, and entryList leaves them out unless
        // QDir::Hidden is given. Without it this would report a clean folder there whatever was
        // left.
        return !QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden).isEmpty();
    }
    static bool says(const std::string& out, const QString& note)
    {
        // With both markers around it the note has to match in full. Tests that know only how a
        // note begins search for "NOTE<<" and the beginning instead.
        return QString::fromStdString(out).contains(QStringLiteral("NOTE<<") + note + QStringLiteral(">>"));
    }
    std::unique_ptr<Gate> gate;
};

TEST_F(OfficeJobs, StripShowsTheJobAndStopEndsItAfterThePageItIsOn)
{
    openDoc(3);
    gate = std::make_unique<Gate>(1);
    // The five bars leave pages, subset, oneSheet and dpi empty, so the path that follows lands in
    // the target field; behindText is not given at all.
    start(QStringLiteral("word|||||") + target("out.docx"));
    ASSERT_TRUE(window().officeJob);
    JobStrip* s = strip();
    ASSERT_TRUE(s);
    // The state before any page is reported: no page number yet, and a range that already runs to
    // the 3 pages of the document.
    EXPECT_EQ(s->label->text(), QStringLiteral("Exporting…"));
    EXPECT_EQ(s->bar->minimum(), 0);
    EXPECT_EQ(s->bar->maximum(), 3);
    EXPECT_EQ(s->bar->width(), 160);
    EXPECT_EQ(s->stop->text(), QStringLiteral("Stop"));
    EXPECT_EQ(s->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    auto* row = qobject_cast<QHBoxLayout*>(s->layout());
    ASSERT_TRUE(row);
    ASSERT_EQ(row->count(), 3);
    EXPECT_EQ(row->itemAt(0)->widget(), s->label);
    EXPECT_EQ(row->itemAt(1)->widget(), s->bar);
    EXPECT_EQ(row->itemAt(2)->widget(), s->stop);

    ASSERT_TRUE(gate->wait());
    // The thread is already parked after page 1, but the news of it reaches the label through the
    // event loop, so the text is polled. Once it is there the bar can be read directly.
    QTRY_COMPARE_WITH_TIMEOUT(s->label->text(), QStringLiteral("Exporting: page 1 of 3"), 60000);
    EXPECT_EQ(s->bar->value(), 1);

    // Stop changes the label at once; the job and its strip stay until the handler runs.
    s->stop->click();
    EXPECT_EQ(s->label->text(), QStringLiteral("Stopping…"));
    // The thread is still parked, so turning the event loop can't bring the end of the job.
    // Anything that vanished here would have been removed by the click itself.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window().officeJob);
    EXPECT_EQ(strip(), s);
    gate->open();
    const std::string out = finish();
    EXPECT_TRUE(says(out, QStringLiteral("Stopped. Nothing was saved."))) << out;
    // A stop is told apart from a failure by the second field: cancelled=1 here, cancelled=0 with
    // ok=0 when the export failed.
    EXPECT_NE(out.find("OFFICE<<ok=0|cancelled=1|"), std::string::npos) << out;
    QTRY_VERIFY(!strip());
    EXPECT_FALSE(QFile::exists(target("out.docx")));
    EXPECT_FALSE(partLeft());
}

TEST_F(OfficeJobs, SecondExportWhileOneRunsIsRefusedWithoutADialog)
{
    openDoc(2);
    // Parked before its first page, the first export is sure to be running still when the second
    // one is asked for.
    gate = std::make_unique<Gate>(0);
    start(QStringLiteral("word|||||") + target("first.docx"));
    ASSERT_TRUE(gate->wait());
    OfficeJob* first = window().officeJob;
    ASSERT_TRUE(first);

    const QString shot = target("dialog.png");
    window().testOfficeShotPath = shot;
    const std::string out = start(QStringLiteral("excel|||||") + target("second.xlsx"));
    EXPECT_TRUE(says(out, QStringLiteral("An export is running: wait until it is done, or stop it (bottom right).")))
        << out;
    EXPECT_EQ(window().officeJob, first);
    // Neither the dialog nor its stand-in ran: the pending answers are still there.
    EXPECT_FALSE(QFile::exists(shot));
    EXPECT_EQ(window().testOfficeShotPath, shot);
    EXPECT_FALSE(window().testNextOffice.isEmpty());
    gate->open();
    finish();
    EXPECT_TRUE(QFile::exists(target("first.docx")));
    // Checked after the first export has ended: the refused one was dropped, not put in a queue to
    // start later.
    EXPECT_FALSE(QFile::exists(target("second.xlsx")));
}

TEST_F(OfficeJobs, OnePageGoesFromZeroToOne)
{
    openDoc(1);
    gate = std::make_unique<Gate>(0);
    start(QStringLiteral("word|||||") + target("one.docx"));
    ASSERT_TRUE(gate->wait());
    JobStrip* s = strip();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bar->value(), 0);
    EXPECT_EQ(s->bar->maximum(), 1);
    // Read after the window's own progress handler, before the finished handler takes the strip.
    QString label;
    int value = -1;
    // With the window as context Qt runs the lambda on the window's thread, whichever thread emits
    // the signal, so it may read the widgets. The locals it captures outlive the job because
    // finish() waits for the end below.
    QObject::connect(window().officeJob, &OfficeJob::progress, &window(), [&] {
        label = s->label->text();
        value = s->bar->value();
    });
    gate->open();
    const std::string out = finish();
    EXPECT_EQ(label, QStringLiteral("Exporting: page 1 of 1"));
    EXPECT_EQ(value, 1);
    EXPECT_NE(out.find("OFFICE<<ok=1|cancelled=0|pages=1|"), std::string::npos) << out;
}

TEST_F(OfficeJobs, RightAfterTheHandlerANewExportStarts)
{
    openDoc(2);
    gate = std::make_unique<Gate>(0);
    start(QStringLiteral("excel|||||") + target("a.xlsx"));
    ASSERT_TRUE(gate->wait());
    OfficeJob* first = window().officeJob;
    bool wasNull = false;
    OfficeJob* second = nullptr;
    // Runs after the window's finished handler (connected later, same context).
    QObject::connect(first, &OfficeJob::finished, &window(), [&] {
        // The window has to let go of the old job before other handlers of the same signal run. If
        // it still held it, the command below would be refused as a second export.
        wasNull = window().officeJob == nullptr;
        // The new job would otherwise park at the same gate before its own first page: Gate(0)
        // matches every job, and the single permit from open() went to the first one.
        OfficeJob::testBeforePage = {};
        window().testNextOffice = QStringLiteral("excel|||||") + target("b.xlsx");
        command("file.exportOffice");
        second = window().officeJob;
    });
    gate->open();
    // Ends when the lambda has run and the second job exists, which is earlier than finish() could
    // tell: officeJob goes from the first job to the second within one signal, so waiting for null
    // would cover both.
    std::string out = notes([&] { EXPECT_TRUE(QTest::qWaitFor([&] { return second != nullptr; }, 120000)); });
    EXPECT_TRUE(wasNull);
    EXPECT_NE(second, first);
    out += finish();
    EXPECT_TRUE(QFile::exists(target("a.xlsx")));
    EXPECT_TRUE(QFile::exists(target("b.xlsx")));
}

TEST_F(OfficeJobs, ClosingTheWindowWaitsForThePageAndReportsNothing)
{
    openDoc(4);
    // These are written on the export's thread and read on the test's thread, hence atomics and a
    // semaphore instead of plain variables.
    std::atomic<bool> stopSeen {false};
    std::atomic<bool> pageLeft {false};
    QSemaphore reached;
    std::atomic<OfficeJob*> job {nullptr};
    // A Gate would not do here: the stop comes from the window's destruction on the test's thread,
    // which waits for the export's thread and so could not open a gate meanwhile. The hook watches
    // the stop flag itself. It captures locals by reference, so the window must be gone before the
    // test returns.
    OfficeJob::testBeforePage = [&](int done) {
        if (done != 1)
            return;
        reached.release();
        // The thread can get here before start() has returned and the test has stored the pointer,
        // so it waits for the pointer before using it.
        while (!job)
            std::this_thread::yield();
        // The page in hand goes on until the window asks the job to stop, and a little beyond.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!job.load()->stopRequested && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        // Tells the two ways out of the loop apart: true when the window asked for the stop, false
        // when the minute ran out.
        stopSeen = bool(job.load()->stopRequested);
        pageLeft = true;
    };
    start(QStringLiteral("word|||||") + target("gone.docx"));
    job = window().officeJob;
    ASSERT_TRUE(job);
    ASSERT_TRUE(reached.tryAcquire(1, 60000));
    const std::string out = notes([&] {
        // Destroys the window while the page is in hand. The hook sets pageLeft last, so finding
        // it true right afterwards shows that the destruction waited for the thread.
        made.reset();
        // Gives a handler still queued from the job the chance to run, so that a late report would
        // be caught in the notes.
        QCoreApplication::processEvents();
    });
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(pageLeft);
    EXPECT_EQ(out.find("OFFICE<<"), std::string::npos) << out;
    EXPECT_EQ(out.find("NOTE<<"), std::string::npos) << out;
    EXPECT_FALSE(QFile::exists(target("gone.docx")));
    EXPECT_FALSE(partLeft());
}

TEST_F(OfficeJobs, AThreadTheSystemRefusesEndsAsAFailedExport)
{
    openDoc(2);
    BackgroundJob::testRefuseThreads = true;
    const std::string out = start(QStringLiteral("word|||||") + target("never.docx"));
    // The reason is the system's own message for the error code, so it is built here the same way
    // and not spelled out; such messages come in the local 8-bit encoding. start() alone has to
    // hold it, as no thread ever runs and there is nothing to wait for.
    EXPECT_TRUE(says(out, QStringLiteral("The export failed: ") + QString::fromLocal8Bit(std::make_error_code(
                                                                        std::errc::resource_unavailable_try_again)
                                                                        .message())))
        << out;
    EXPECT_NE(out.find("OFFICE<<ok=0|cancelled=0|pages=0|"), std::string::npos) << out;
    EXPECT_EQ(window().officeJob, nullptr);
    EXPECT_EQ(window().officeStrip, nullptr);
    QTRY_VERIFY(!strip());
    // Nothing is left behind that would refuse the next export.
    BackgroundJob::testRefuseThreads = false;
    const std::string next = run(QStringLiteral("word|||||") + target("next.docx"));
    EXPECT_NE(next.find("OFFICE<<ok=1|"), std::string::npos) << next;
}

TEST_F(OfficeJobs, StopOnPageFiveOfTwentyLeavesTheTargetAsItWas)
{
    openDoc(20);
    const QString path = target("kept.pptx");
    {
        // The inner block closes the file, and so writes out its buffer, before the hash is taken.
        // Hashing while it was open could miss the text.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the file from before");
    }
    const QByteArray before = fileSha1(path);
    // Gate(5) parks after the fifth page, so the label reads "page 5 of 20" and the report ends
    // with pages=5.
    gate = std::make_unique<Gate>(5);
    start(QStringLiteral("powerpoint||||100|") + path);
    ASSERT_TRUE(gate->wait());
    QTRY_COMPARE_WITH_TIMEOUT(strip()->label->text(), QStringLiteral("Exporting: page 5 of 20"), 60000);
    strip()->stop->click();
    gate->open();
    const std::string out = finish();
    EXPECT_TRUE(says(out, QStringLiteral("Stopped. Nothing was saved."))) << out;
    EXPECT_NE(out.find("OFFICE<<ok=0|cancelled=1|pages=5|"), std::string::npos) << out;
    EXPECT_EQ(fileSha1(path), before);
    EXPECT_FALSE(partLeft());
}

// A reading of a page stopped part way (the busy box's Stop or quitting stop the engine's call the
// export waits on) ends the export as its own Stop does: no file that lacks the rest of that page
// and the pages after it, and the report says it stopped. The second page is a printed log in
// small type.
TEST_F(OfficeJobs, AReadingStoppedPartWayEndsTheExportAsStopDoes)
{
    Fixture::Doc doc = wordPages(3);
    // Inserted at index 1, the log becomes page 2 of now 4 pages, and Gate(1) below parks right
    // before it.
    doc.pages.insert(1, Fixture::printedLog(4, 200));
    ASSERT_TRUE(window().openFile(writePdf(QStringLiteral("Log.pdf"), doc)));
    // The view's own reading and drawing of the pages is done before the export begins.
    settleEngine();
    PdfEngine* engine = window().engine;
    for (const char* kind : {"excel", "word", "powerpoint"}) {
        SCOPED_TRACE(kind);
        // The first letter of the kind picks the extension: 'e' gives log-excel.xlsx, 'w' gives
        // log-word.docx, and otherwise it is pptx.
        const QString path = dir.filePath(QStringLiteral("log-%1.%2").arg(QLatin1String(kind),
                                                                         QLatin1String(kind[0] == 'e' ? "xlsx" : kind[0] == 'w' ? "docx" : "pptx")));
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the file from before");
        }
        const QByteArray before = fileSha1(path);
        // The count of stopped requests must be the same at the end. A rise would mean the stop
        // had hit a request of the view and not the reading the export waits for.
        const unsigned long stoppedBefore = engine->workCounts().requestsStopped;
        gate = std::make_unique<Gate>(1);
        start(QLatin1String(kind) + QStringLiteral("|||||") + path);
        ASSERT_TRUE(gate->wait());
        // Stopped once the log's glyphs are being read.
        const unsigned long long start = Fixture::glyphsShown();
        // A thread of its own, because the test's thread is busy in finish() with the event loop.
        // After 1000 glyphs the log is partly read; after a minute without them it stops anyway,
        // so join() can't hang. No ASSERT may come between here and join(): returning with the
        // thread unjoined would end the process.
        std::thread stopper([engine, start] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (Fixture::glyphsShown() - start < 1000 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            engine->stopRunningJob();
        });
        gate->open();
        const std::string out = finish();
        stopper.join();
        gate.reset();
        EXPECT_EQ(engine->workCounts().requestsStopped, stoppedBefore) << "a request of the view was stopped";
        EXPECT_TRUE(says(out, QStringLiteral("Stopped. Nothing was saved."))) << out;
        // Only the page before the log counts as done; the one whose reading was cut short does
        // not.
        EXPECT_NE(out.find("OFFICE<<ok=0|cancelled=1|pages=1|"), std::string::npos) << out;
        EXPECT_EQ(fileSha1(path), before);
        EXPECT_FALSE(partLeft());
    }
}

TEST_F(OfficeJobs, ScriptedStopSetsTheFlagAndLeavesTheStrip)
{
    openDoc(3);
    // No export running: nothing to do, and still carried out.
    EXPECT_TRUE(window().runTestStep(QStringLiteral("officestop")));
    EXPECT_TRUE(window().runTestStep(QStringLiteral("officewait")));
    gate = std::make_unique<Gate>(1);
    start(QStringLiteral("excel|||||") + target("stopped.xlsx"));
    ASSERT_TRUE(gate->wait());
    QTRY_COMPARE_WITH_TIMEOUT(strip()->label->text(), QStringLiteral("Exporting: page 1 of 3"), 60000);
    // The scripted step sets the flag only. The label keeps its page number, unlike a click on the
    // strip's button, which writes "Stopping…" at once.
    EXPECT_TRUE(window().runTestStep(QStringLiteral("officestop")));
    EXPECT_TRUE(window().officeJob->stopRequested);
    EXPECT_EQ(strip()->label->text(), QStringLiteral("Exporting: page 1 of 3"));
    // A wait with a limit of 0 returns at once, with the job still there.
    EXPECT_TRUE(window().runTestStep(QStringLiteral("officewait:0")));
    EXPECT_TRUE(window().officeJob);
    gate->open();
    // Without a limit the step waits until the job has gone, so it takes the place of finish()
    // here and the report is printed during it.
    const std::string out = notes([this] { EXPECT_TRUE(window().runTestStep(QStringLiteral("officewait"))); });
    EXPECT_EQ(window().officeJob, nullptr);
    EXPECT_NE(out.find("OFFICE<<ok=0|cancelled=1|pages=1|"), std::string::npos) << out;
    EXPECT_FALSE(QFile::exists(target("stopped.xlsx")));
}

TEST_F(OfficeJobs, ATargetThatCannotBeReplacedKeepsItAndLeavesNoPart)
{
    openDoc(2);
    const QString folder = target("taken.docx");
    // A folder that isn't empty stands where the file should go, so a file can't take its place.
    // The failure comes only at the end, after both pages were exported, hence pages=2 in the
    // report.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    const std::string out = run(QStringLiteral("word|||||") + folder);
    EXPECT_TRUE(says(out, QStringLiteral("The export failed: taken.docx couldn't be replaced (is it open in another "
                                         "program?).")))
        << out;
    EXPECT_NE(out.find("OFFICE<<ok=0|cancelled=0|pages=2|"), std::string::npos) << out;
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inside")).isDir());
    EXPECT_FALSE(partLeft());
}

TEST_F(OfficeJobs, ClosingTheTabMidExportFailsAndWritesNothing)
{
    openDoc(4);
    gate = std::make_unique<Gate>(2);
    start(QStringLiteral("word|||||") + target("closed.docx"));
    ASSERT_TRUE(gate->wait());
    // The thread is parked after page 2, so the document goes away between two pages. Page 3 can't
    // be read, and the report says pages=2 with cancelled=0, since losing the document counts as a
    // failure and not as a stop.
    window().closeTab(window().tabs->currentIndex());
    ASSERT_EQ(window().currentTab(), nullptr);
    gate->open();
    const std::string out = finish();
    EXPECT_TRUE(says(out, QStringLiteral("The export failed: The document was closed before the export finished.")))
        << out;
    EXPECT_NE(out.find("OFFICE<<ok=0|cancelled=0|pages=2|"), std::string::npos) << out;
    EXPECT_FALSE(QFile::exists(target("closed.docx")));
    EXPECT_FALSE(partLeft());
}

TEST_F(OfficeJobs, PagesOutsideTheDocumentAreRefused)
{
    openDoc(3);
    // Past the last page, not a number, a range that runs backwards, and below page 1. Each is
    // refused while the command runs, so no finish() is needed.
    for (const char* pages : {"9-12", "x", "3-1", "0"}) {
        SCOPED_TRACE(pages);
        const std::string out = start(QStringLiteral("word|%1||||").arg(QLatin1String(pages)) + target("no.docx"));
        EXPECT_TRUE(says(out, QStringLiteral("Those pages aren't in this document (it has 3)."))) << out;
        EXPECT_EQ(window().officeJob, nullptr);
    }
    // Even pages of page 1 alone leave nothing.
    const std::string out = start(QStringLiteral("word|1|2|||") + target("no.docx"));
    EXPECT_TRUE(says(out, QStringLiteral("Those pages aren't in this document (it has 3)."))) << out;
    EXPECT_FALSE(QFile::exists(target("no.docx")));
}

TEST_F(OfficeJobs, EachKindReportsWhatItWrote)
{
    openDoc(3);
    // Each settings text ends right before the target, which is added in the loop. In
    // "excel|3||1||" the 1 stands in the oneSheet field. The note is only a beginning, because the
    // counts after it are not the point here.
    struct Case {
        const char* settings;
        const char* file;
        const char* note;
    };
    const Case cases[] = {
        {"word|2||||", "w.docx", "Exported 1 page to Word: "},
        {"excel|1-2||||", "x.xlsx", "Exported 2 pages to Excel: "},
        {"excel|3||1||", "y.xlsx", "Exported 1 page to Excel: "},
        {"powerpoint|1,3||||", "p.pptx", "Exported 2 pages to PowerPoint: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string out = run(QLatin1String(c.settings) + target(c.file));
        EXPECT_NE(out.find(std::string("NOTE<<") + c.note), std::string::npos) << out;
        EXPECT_NE(out.find("OFFICE<<ok=1|cancelled=0|"), std::string::npos) << out;
        EXPECT_TRUE(QFile::exists(target(c.file)));
        EXPECT_FALSE(partLeft());
    }
}

// A workbook holds a page's words only: a page with a figure (a chart kept as a picture) says, in
// the report, that its picture was left out. Word keeps it and says nothing of the kind.
TEST_F(OfficeJobs, ExcelSaysWhichPicturesItLeftOut)
{
    Fixture::Doc doc = wordPages(2);
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 120 /Height 80 /ColorSpace /DeviceCMYK "
                        "/BitsPerComponent 8 /Filter /DCTDecode",
                        Fixture::cmykJpeg(120, 80)});
    doc.pages[1].resources = "/XObject << /Im0 {{stream:0}} >>";
    // The matrix draws the picture 240 by 160 points with its lower left corner at (72, 400). Its
    // top edge is at 560, clear of the text lines at 700 and 720.
    doc.pages[1].content = "q 240 0 0 160 72 400 cm /Im0 Do Q\n";
    ASSERT_TRUE(window().openFile(writePdf(QStringLiteral("Chart.pdf"), doc)));
    // Two text lines on each page make 4 cells for pages 1-2 and 2 cells for page 1. The closing
    // ">>" in the second note means that nothing may follow the cell count.
    const struct {
        const char* settings;
        const char* file;
        const char* note;
    } cases[] = {
        {"excel|1-2||||", "chart.xlsx",
         "Exported 2 pages to Excel: 4 cells, 0 of them numbers. 1 picture was left out: a workbook holds the pages' "
         "text only."},
        {"excel|1||||", "text.xlsx", "Exported 1 page to Excel: 2 cells, 0 of them numbers.>>"},
        {"word|2||||", "chart.docx", "Exported 1 page to Word: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string out = run(QLatin1String(c.settings) + target(c.file));
        EXPECT_NE(out.find(std::string("NOTE<<") + c.note), std::string::npos) << out;
        // The expected note is only searched for, so a remark about pictures after it would go
        // unnoticed. The cases without that remark are therefore checked for its absence too.
        if (std::string(c.note).find("left out") == std::string::npos) {
            EXPECT_EQ(out.find("left out"), std::string::npos) << out;
        }
    }
}

TEST_F(OfficeJobs, ReportTexts)
{
    struct Case {
        // 0 is Word, 1 is Excel and 2 is PowerPoint, the same numbers ExportOfficeOptions::kind
        // uses in the dialog test below.
        int kind;
        OfficeJob::Summary s;
        const char* text;
    };
    // Makes the summary of a successful export. picturesLeftOut is no parameter, so the one case
    // that needs it sets it on the result.
    auto summary = [](int pages, int paragraphs, int pictures, int cells, int numbers, int exact,
                      QList<QString> fonts = {}) {
        OfficeJob::Summary s;
        s.ok = true;
        s.pages = pages;
        s.paragraphs = paragraphs;
        s.pictures = pictures;
        s.cells = cells;
        s.numbers = numbers;
        s.exact = exact;
        s.replacedFonts = fonts;
        return s;
    };
    // Neither this summary nor the next sets ok: the cancelled flag makes the first read as
    // stopped, and the second, without it, as failed with its error text.
    OfficeJob::Summary stopped;
    stopped.cancelled = true;
    OfficeJob::Summary failed;
    failed.error = QStringLiteral("Writing word/document.xml into the file failed.");
    // Only a count of exactly 1 takes the singular: "1 picture", but "0 pictures". The sentences
    // on fonts, exact pages and left-out pictures appear only when there is something to tell.
    const Case cases[] = {
        {1, summary(1, 0, 0, 12, 4, 0), "Exported 1 page to Excel: 12 cells, 4 of them numbers."},
        {1, summary(3, 0, 0, 30, 0, 0), "Exported 3 pages to Excel: 30 cells, 0 of them numbers."},
        {0, summary(1, 5, 2, 0, 0, 0), "Exported 1 page to Word: 5 paragraphs, 2 pictures."},
        {2, summary(4, 9, 0, 0, 0, 0), "Exported 4 pages to PowerPoint: 9 paragraphs, 0 pictures."},
        {0, summary(1, 1, 1, 0, 0, 0), "Exported 1 page to Word: 1 paragraph, 1 picture."},
        {0, summary(2, 7, 1, 0, 0, 1, {"Garamond -> Liberation Serif", "Futura -> DejaVu Sans"}),
         "Exported 2 pages to Word: 7 paragraphs, 1 picture. Fonts not on this PC were replaced: Garamond -> "
         "Liberation Serif, Futura -> DejaVu Sans. 1 page laid out exactly (frames), as the text wouldn't flow on "
         "them."},
        {0, summary(3, 7, 1, 0, 0, 2), "Exported 3 pages to Word: 7 paragraphs, 1 picture. 2 pages laid out exactly "
                                       "(frames), as the text wouldn't flow on them."},
        {1, [&] { OfficeJob::Summary s = summary(3, 0, 0, 30, 0, 0); s.picturesLeftOut = 2; return s; }(),
         "Exported 3 pages to Excel: 30 cells, 0 of them numbers. 2 pictures were left out: a workbook holds the "
         "pages' text only."},
        {0, stopped, "Stopped. Nothing was saved."},
        {2, failed, "The export failed: Writing word/document.xml into the file failed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OfficeJob::reportText(c.s, c.kind), QString::fromUtf8(c.text));
}

TEST_F(OfficeJobs, PicturesOpenThePictureExport)
{
    openDoc(2);
    const QString folder = target("pictures");
    // Two answers are queued: the office export takes testNextOffice, sees "pictures" and hands
    // over to the picture export, which takes this one. The office target is never written and no
    // office job starts.
    window().testNextExport = QStringLiteral("pages|png|72||1|0|1|32|") + folder;
    const std::string out = start(QStringLiteral("pictures|||||") + target("ignored.docx"));
    EXPECT_NE(out.find("EXPORTED<<Report - page 1.png>>"), std::string::npos) << out;
    EXPECT_EQ(window().officeJob, nullptr);
    EXPECT_FALSE(QFile::exists(target("ignored.docx")));
}

TEST_F(OfficeJobs, AskedNamesGetTheExtensionUnlessTheyHaveIt)
{
    openDoc(1);
    struct Case {
        const char* settings;
        const char* typed;
        const char* written;
    };
    // The extension is compared without regard to case, so SHOUT.DOCX stays as typed. One of
    // another kind is kept and the right one added: sheet.docx exported to Excel becomes
    // sheet.docx.xlsx.
    const Case cases[] = {
        {"word|||||", "letter", "letter.docx"},
        {"word|||||", "SHOUT.DOCX", "SHOUT.DOCX"},
        {"excel|||||", "sheet.docx", "sheet.docx.xlsx"},
        {"powerpoint|||||", "slides.Pptx", "slides.Pptx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QString suggested;
        // Has to be set up before run(), since the settings name no target and the command then
        // blocks in the file dialog until this lambda answers it.
        answerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            suggested = dialog->selectedFiles().value(0);
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(dir.filePath(QLatin1String(c.typed)));
            // accept() is protected in QFileDialog but public in QDialog, so it is called through
            // the base class. It is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        const std::string out = run(QLatin1String(c.settings));
        EXPECT_EQ(QFileInfo(suggested).completeBaseName(), QStringLiteral("Report"));
        // The suggestion lies in the folder of the open PDF.
        EXPECT_EQ(QFileInfo(suggested).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        EXPECT_TRUE(QFile::exists(target(c.written))) << out;
        QFile::remove(target(c.written));
    }
}

TEST_F(OfficeJobs, WithoutTestModeTheDialogAsksAndTheReportOffersToOpenTheFile)
{
    openDoc(2);
    const InteractiveScope interactive;
    UrlCatcher catcher;
    const QString written = target("Asked.xlsx");
    QString title;
    QString text;
    // Three windows follow one another: options, file name, report. Each handler queues the answer
    // to the next one before it accepts its own, as accepting is what leads to the next window.
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<ExportOfficeDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->excel->setChecked(true);
        // The blanks around the number must be ignored; the report below counts 1 page.
        dialog->pages->setText(QStringLiteral(" 2 "));
        answerNextModal([&](QWidget* next) {
            auto* files = qobject_cast<QFileDialog*>(next);
            ASSERT_NE(files, nullptr);
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Export to"));
            EXPECT_EQ(files->selectedNameFilter(), QStringLiteral("Excel workbook (*.xlsx)"));
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(target("Asked"));
            answerNextModal([&](QWidget* report) {
                auto* box = qobject_cast<QMessageBox*>(report);
                ASSERT_NE(box, nullptr);
                title = box->windowTitle();
                text = box->text();
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == QStringLiteral("Open it"))
                        button->click();
            });
            static_cast<QDialog*>(files)->accept();
        });
        dialog->accept();
    });
    command("file.exportOffice");
    // The command returns while the job is still running; the report box opens during this wait. A
    // caught URL is the last event of the chain, so title and text are filled by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.urls.isEmpty(); }, 120000));
    EXPECT_EQ(title, QStringLiteral("Export a PDF"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Exported 1 page to Excel: "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n") + QDir::toNativeSeparators(written)))
        << text.toStdString();
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(written)});
    EXPECT_EQ(window().officeJob, nullptr);
}

TEST_F(OfficeJobs, DialogShowsTheControlsOfTheChosenKind)
{
    ExportOfficeOptions o;
    o.pages = QStringLiteral("2-3");
    o.oneSheet = true;
    o.pictureBehindText = false;
    o.dpi = 200;
    ExportOfficeDialog dialog(o, 7, &window());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export a PDF"));
    EXPECT_EQ(dialog.width(), 560);
    EXPECT_EQ(dialog.pages->placeholderText(), QStringLiteral("All 7 pages (or e.g. 1-3, 7)"));
    auto* primary = dialog.findChild<QPushButton*>(QStringLiteral("Primary"));
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->text(), QStringLiteral("Export…"));
    // oneSheet and behindText say whether the box is to be shown, resolution and pages whether the
    // field is to be enabled.
    struct Case {
        QRadioButton* button;
        int kind;
        bool oneSheet, behindText, resolution, pages;
    };
    const Case cases[] = {
        {dialog.excel, 1, true, false, false, true},
        {dialog.powerPoint, 2, false, false, true, true},
        {dialog.pictures, 3, false, false, false, false},
        {dialog.word, 0, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        c.button->setChecked(true);
        EXPECT_EQ(dialog.about->text(), ExportOfficeDialog::description(c.kind));
        // The dialog isn't on screen yet, so isVisible() would be false for every child.
        // isHidden() tells whether the box itself was hidden.
        EXPECT_EQ(!dialog.oneSheet->isHidden(), c.oneSheet);
        EXPECT_EQ(!dialog.behindText->isHidden(), c.behindText);
        EXPECT_EQ(dialog.resolution->isEnabled(), c.resolution);
        EXPECT_EQ(dialog.pages->isEnabled(), c.pages);
        EXPECT_EQ(dialog.subset->isEnabled(), c.pages);
        // Hidden boxes keep their values.
        const ExportOfficeOptions got = dialog.options();
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.pages, QStringLiteral("2-3"));
        EXPECT_TRUE(got.oneSheet);
        EXPECT_FALSE(got.pictureBehindText);
        EXPECT_EQ(got.dpi, 200);
    }
    // A resolution that is not offered shows the first.
    o.dpi = 123.5;
    EXPECT_EQ(ExportOfficeDialog(o, 1).options().dpi, 100);
    EXPECT_EQ(ExportOfficeDialog::description(0).left(28), QStringLiteral("Paragraphs with their fonts,"));

    // QPixmap::save doesn't create missing folders, so the output folder is made first.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    dialog.excel->setChecked(true);
    dialog.show();
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(QM_TEST_OUTPUT "/export-office-dialog.png")));
}

} // namespace
