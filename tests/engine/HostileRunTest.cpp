// Small files shaped to take a reader down, through the program itself: each run ends on its own,
// within a memory bound, and the program says what it left out.

#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "HostileFixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

extern char** environ;

using namespace EngineTest;

namespace {

// Generous for a loaded machine: these runs take a second or two alone.
constexpr int kMostSeconds = 120;
constexpr long kMostKiB = 1536L * 1024;

struct ProgramRun {
    bool ended = false;    // on its own, within kMostSeconds
    int exitCode = -1;     // -1: ended by a signal
    int signal = 0;
    long peakKiB = 0;      // the most memory it held
    QString out;
};

// Runs the program with `args`, its standard output to a file of `dir` and its error output
// dropped, and waits for it to end; one that does not end in time is killed.
ProgramRun runProgram(const QTemporaryDir& dir, const QStringList& args)
{
    const QByteArray outPath = QFile::encodeName(dir.filePath(QStringLiteral("stdout.txt")));
    std::vector<QByteArray> words{QByteArray(QUILLMAR_EXE)};
    for (const QString& arg : args)
        words.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ProgramRun run;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return run;
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    while ((waited = wait4(pid, &status, WNOHANG, &usage)) == 0 && clock.elapsed() < kMostSeconds * 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run.ended = waited == pid;
    if (!run.ended) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
    }
    run.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    QFile out(QString::fromLocal8Bit(outPath));
    if (out.open(QIODevice::ReadOnly))
        run.out = QString::fromLocal8Bit(out.readAll());
    return run;
}

// Shapes that once took the program down or lost a page, each run through the program itself: a
// PostScript function nested far deeper than any real one as a page's tint transform, a page
// dictionary holding a value nested deeper than is read, a page tree whose root is its own parent,
// and comments whose rich text nests 60,000 elements deep imported into a window. Each run ends
// on its own within the memory bound, draws the page (the red square it fills first) and says
// what it left out.
TEST(HostileRun, DeepNestingAndLoopsEndCleanlyWithANote)
{
    const QByteArray deepText = "<?xml version=\"1.0\"?><xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><annots>"
                                "<text page=\"0\" rect=\"10,10,30,30\" name=\"deep\"><contents-richtext><body>"
                                + QByteArray("<b>").repeated(60000) + "x" + QByteArray("</b>").repeated(60000)
                                + "</body></contents-richtext></text></annots></xfdf>\n";
    struct Case {
        const char* what;
        QByteArray pdf;
        QByteArray xfdf;     // imported into the window when given; the page rendered otherwise
        QString expected;    // a line of the run's output
    };
    const Case cases[] = {
        {"tint function 100,000 procedures deep", Fixture::deepTintFunction(100000), {},
         "note: Part of this document is nested too deep to read and was left out"},
        {"page value 500 deep", Fixture::deepValueInPage(1, 0, 500), {}, "pages: 1, bookmarks: 0"},
        {"root that is its own parent", Fixture::selfParentRoot(3), {}, "pages: 3, bookmarks: 0"},
        {"rich text 60,000 elements deep", Fixture::deepValueInPage(1, -1, 0), deepText,
         "NOTE<<Imported 1 comment from deep.xfdf. The text of 1 comment was nested too deep in the file to read "
         "whole; the deeper part was left out.>>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), c.pdf);
        const QString png = dir.filePath(QStringLiteral("out.png"));
        QStringList args{QStringLiteral("--render-test"), pdf, png};
        if (!c.xfdf.isEmpty())
            args = {QStringLiteral("--screenshot"), pdf, png,
                    QStringLiteral("importcmt:") + writeFile(dir, QStringLiteral("deep.xfdf"), c.xfdf)};
        const ProgramRun run = runProgram(dir, args);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_LT(run.peakKiB, kMostKiB);
        EXPECT_TRUE(run.out.contains(c.expected)) << run.out.toStdString();
        if (c.xfdf.isEmpty()) {
            const QImage image(png);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.pixelColor(200, 400), QColor(Qt::red));
        }
    }
}

// What drawing a page leaves out is named, by the program alone and in its window: pictures whose
// declared size no reader affords (a JPEG whose frame says 60000 x 60000, a progressive one of
// 30000 x 30000, JBIG2 and CCITT of 100000 x 100000) or that have none, and a content longer than
// is read. The rest of the page is
// drawn (after a picture; not past the content's cut), and each run ends within the memory bound.
TEST(HostileRun, WhatAPageLeavesOutIsNamed)
{
    struct Case {
        const char* what;
        QByteArray pdf;
        QString note;
        bool restDrawn;
    };
    const QString large = QStringLiteral("Page 1 is shown without a picture too large to draw.");
    const Case cases[] = {
        {"JPEG frame", Fixture::hugePicture(Fixture::HugePicture::JpegFrame), large, true},
        {"progressive JPEG frame", Fixture::hugePicture(Fixture::HugePicture::ProgressiveJpegFrame), large, true},
        {"JBIG2", Fixture::hugePicture(Fixture::HugePicture::Jbig2), large, true},
        {"CCITT mask", Fixture::hugePicture(Fixture::HugePicture::CcittMask), large, true},
        {"width 0", Fixture::hugePicture(Fixture::HugePicture::NoWidth),
         QStringLiteral("Page 1 is shown without a picture that could not be read."), true},
        {"content of 300 MiB", Fixture::flateBomb(300),
         QStringLiteral("Page 1 is shown without the rest of its content, which is too long to read whole."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), c.pdf);
        const QString png = dir.filePath(QStringLiteral("out.png"));
        ProgramRun run = runProgram(dir, {QStringLiteral("--render-test"), pdf, png});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_LT(run.peakKiB, kMostKiB);
        EXPECT_TRUE(run.out.contains(QStringLiteral("note: ") + c.note + QLatin1Char('\n'))) << run.out.toStdString();
        const QImage image(png);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(200, 400), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(400, 200), c.restDrawn ? QColor(Qt::blue) : QColor(Qt::white));

        run = runProgram(dir, {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("window.png")),
                               QStringLiteral("wait:500")});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_LT(run.peakKiB, kMostKiB);
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<") + c.note + QStringLiteral(">>"))) << run.out.toStdString();
    }
}

// A document whose page tree lists a page the file does not hold says so when it opens, and a save
// asks first instead of reporting "Saved" over a file without that page (a scripted run answers no:
// the step fails and nothing is written).
TEST(HostileRun, APageTheFileLacksIsToldAndNotSavedAway)
{
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, QStringLiteral("in.pdf"),
                                  Fixture::pageTheTreeLacks());
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    const ProgramRun run = runProgram(dir, {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("out.png")),
                                            QStringLiteral("saveas:") + saved});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 4) << run.out.toStdString();
    EXPECT_LT(run.peakKiB, kMostKiB);
    const QString note = QStringLiteral("1 of the pages this document lists could not be read and are left out.");
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<") + note + QStringLiteral(">>"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<") + note + QStringLiteral(" Saving writes the document")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("NOTE<<Saved"))) << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(saved));
}

} // namespace
