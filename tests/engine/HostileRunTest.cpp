// Small files shaped to take a reader down, through the program itself: each run ends on its own,
// within a memory bound, and the program says what it left out.

#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "HostileFixtures.h"
#include "Witness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    QString err;           // what it wrote on its error output
};

// Runs the program with `args`, its standard and error output to files of `dir`, and waits for it
// to end; one that does not end within `mostSeconds` is killed.
ProgramRun runProgram(const QTemporaryDir& dir, const QStringList& args, int mostSeconds = kMostSeconds)
{
    const QByteArray outPath = QFile::encodeName(dir.filePath(QStringLiteral("stdout.txt")));
    const QByteArray errPath = QFile::encodeName(dir.filePath(QStringLiteral("stderr.txt")));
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
    posix_spawn_file_actions_addopen(&files, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
    while ((waited = wait4(pid, &status, WNOHANG, &usage)) == 0 && clock.elapsed() < mostSeconds * 1000)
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
    QFile err(QString::fromLocal8Bit(errPath));
    if (err.open(QIODevice::ReadOnly))
        run.err = QString::fromLocal8Bit(err.readAll());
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

// A font whose embedded program inflates to gigabytes, under each of the three keys a program is
// held by, with its dictionary written into the page's resources, and named only in the form's
// default resources by a text field whose appearance is drawn from its value, is drawn with a
// substitute: the run ends within the memory bound, draws the page (the squares before and after
// the text, and the text itself) and names the font it left out.
TEST(HostileRun, AFontProgramTooLargeToReadIsDrawnWithASubstitute)
{
    const struct {
        const char* what;
        QByteArray pdf;
    } cases[] = {
        {"/FontFile", Fixture::fontBomb(Fixture::FontProgram::Type1, 2048)},
        {"/FontFile2", Fixture::fontBomb(Fixture::FontProgram::TrueType, 2048)},
        {"/FontFile3", Fixture::fontBomb(Fixture::FontProgram::Compact, 2048)},
        {"/FontFile2, the font in the resources", Fixture::fontBomb(Fixture::FontProgram::TrueType, 2048, true)},
        {"/FontFile2, the font in the form's default resources",
         Fixture::fieldFontBomb(Fixture::FontProgram::TrueType, 2048)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), c.pdf);
        const QString png = dir.filePath(QStringLiteral("out.png"));
        const ProgramRun run = runProgram(dir, {QStringLiteral("--render-test"), pdf, png});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_LT(run.peakKiB, kMostKiB);
        EXPECT_TRUE(run.out.contains(QStringLiteral("note: The font \u201CBomb\u201D holds a program too large to read (it "
                                                    "expands past 64 MB), so its text is shown in a substitute font.")))
            << run.out.toStdString();
        const QImage image(png);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(200, 400), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(400, 200), QColor(Qt::blue));
        // "Hello" in 24 points from 20,200: dark pixels in its first letters.
        int dark = 0;
        for (int y = 160; y < 202; ++y) {
            for (int x = 40; x < 160; ++x)
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
        EXPECT_GT(dark, 100);
    }
}

// Filling a field whose font, named only in the form's default resources, holds a program that
// inflates to gigabytes, by typing into a text field and by picking an option of a combo box: the
// value is taken and its appearance drawn with a substitute, the run ends within the memory bound
// and the save writes the value with the appearance.
TEST(HostileRun, FillingAFieldWhoseFontIsTooLargeToReadEndsWithinTheBound)
{
    const struct {
        const char* what;
        bool combo;
        QStringList steps;
    } cases[] = {
        {"text field typed", false, {"fieldclick:greeting", "type:Bye", "commitfield"}},
        {"combo box picked", true, {"fieldclick:greeting", "pick:1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"),
                                      Fixture::fieldFontBomb(Fixture::FontProgram::TrueType, 2048, c.combo));
        const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
        // The wait lets the page be drawn again with the new appearance.
        const ProgramRun run = runProgram(dir, QStringList{QStringLiteral("--screenshot"), pdf,
                                                           dir.filePath(QStringLiteral("out.png"))}
                                                   + c.steps
                                                   + QStringList{QStringLiteral("wait:500"), QStringLiteral("fields"),
                                                                 QStringLiteral("saveas:") + saved});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_LT(run.peakKiB, kMostKiB);
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<The font \u201CBomb\u201D holds a program too large to read")))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("|greeting|Bye|"))) << run.out.toStdString();
        QPDF written;
        written.processFile(QFile::encodeName(saved).constData());
        QPDFObjectHandle field = written.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
        EXPECT_EQ(field.getKey("/V").getUTF8Value(), "Bye");
        EXPECT_TRUE(field.getKey("/AP").getKey("/N").isStream());
    }
}

// A JPEG 2000 picture of a few hundred bytes that declares more pixels than any page image holds is
// left out before it is decoded: the run ends within the memory bound and draws the rest of the
// page, the picture's place blank.
TEST(HostileRun, AJpegTwoThousandPictureDeclaringTooManyPixelsIsLeftOut)
{
    const struct {
        int width;
        int height;
    } cases[] = {{100000, 100000}, {20000, 20000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), Fixture::jpxBomb(c.width, c.height));
        const QString png = dir.filePath(QStringLiteral("out.png"));
        const ProgramRun run = runProgram(dir, {QStringLiteral("--render-test"), pdf, png});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_LT(run.peakKiB, kMostKiB);
        const QImage image(png);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(200, 400), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(400, 200), QColor(Qt::blue));
        EXPECT_EQ(image.pixelColor(450, 500), QColor(Qt::white));
    }
}

// Redacting an area of a page whose content inflates to a gigabyte, or that draws forms nested
// eight deep whose contents inflate to 200 MB each (under the bound of one form, far past it held
// together), is refused, in so many words, rather than read whole: the run ends within the memory
// bound, reports no redaction, and the mark stays where it was.
TEST(HostileRun, RedactingAPageTooLargeToReadIsRefused)
{
    const struct {
        const char* what;
        QByteArray pdf;
    } cases[] = {
        {"content of 1 GiB", Fixture::flateBomb(1024)},
        {"8 nested forms of 200 MiB", Fixture::formBomb(200, 8, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), c.pdf);
        const ProgramRun run =
            runProgram(dir, {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("out.png")),
                             QStringLiteral("redact.box:0|40,40,120,120"), QStringLiteral("redact.apply"),
                             QStringLiteral("redact.marks")});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.signal, 0);
        EXPECT_LT(run.peakKiB, kMostKiB);
        EXPECT_TRUE(run.out.contains(QStringLiteral("A page's content expands to more than 256 MB, too much to read "
                                                    "whole, so the document was left as it was.")))
            << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("REDACT<<"))) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("MARKS<<1>>"))) << run.out.toStdString();
    }
}

// A signature whose /Contents runs to 100 MB of hex is listed as damaged, with the reason, without
// being decoded: the run ends within the memory bound.
TEST(HostileRun, ASignatureTooLargeToReadIsListedAsDamaged)
{
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), Fixture::signatureContentsBomb(qint64(100) << 20));
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    const ProgramRun run = runProgram(dir, {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("out.png")),
                                            QStringLiteral("validate"), QStringLiteral("sigreport:") + report});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_LT(run.peakKiB, kMostKiB);
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("The signature can't be read: it is damaged.\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("The signature is larger than 16 MB, far larger than any real signature, so "
                                             "it wasn't read.\n")))
        << text.toStdString();
}

// No paint waits for the engine, so no paint runs inside another while the window shows that it
// is busy: a page of 100,000 form fields (a sound file) opens, is painted and takes a click on a
// field, and a file whose signature holds 100 MB of hex is saved and painted again.
TEST(HostileRun, NoPaintRunsInsideAnother)
{
    struct Case {
        const char* what;
        QByteArray pdf;
        QStringList steps;
        QString expected;   // a line of the run's output
    };
    const Case cases[] = {
        {"100,000 fields", Fixture::manyFields(100000),
         {QStringLiteral("wait:500"), QStringLiteral("fieldclick:f150"), QStringLiteral("editor")},
         QStringLiteral("EDITOR<<QLineEdit||f150>>")},
        {"a signature of 100 MB saved", Fixture::signatureContentsBomb(qint64(100) << 20),
         {QStringLiteral("saveas:%1"), QStringLiteral("wait:1500")}, QStringLiteral("NOTE<<Saved %1>>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), c.pdf);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(pdf, &report)) << report.toStdString();
        const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
        const QString png = dir.filePath(QStringLiteral("out.png"));
        QStringList args{QStringLiteral("--screenshot"), pdf, png};
        for (const QString& step : c.steps)
            args << QString(step).replace(QLatin1String("%1"), saved);
        const ProgramRun run = runProgram(dir, args);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_LT(run.peakKiB, kMostKiB);
        EXPECT_TRUE(run.out.contains(QString(c.expected).replace(QLatin1String("%1"), saved))) << run.out.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("Recursive repaint"))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("endPaint() called with active painter"))) << run.err.toStdString();
        EXPECT_FALSE(QImage(png).isNull());
    }
}

// What drawing a page leaves out is named, by the program alone and in its window: pictures whose
// declared size no reader affords (a JPEG whose frame says 60000 x 60000, a progressive one of
// 30000 x 30000, JBIG2, CCITT and JPEG 2000 of 100000 x 100000) or that have none, and a content
// longer than is read. The rest of the page is drawn (after a picture; not past the content's cut),
// and each run ends within the memory bound.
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
        {"JPEG 2000 declaring 100000 x 100000", Fixture::jpxBomb(100000, 100000), large, true},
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

// Comment files whose one comment carries a text of 100 MB, as a script gone wrong writes: the
// import takes the comment without that text, says so, and holds little more memory than a few
// times the file's size (the text once took 1.3 GB).
TEST(HostileRun, AHugeCommentTextIsLeftOutWithANote)
{
    const QByteArray text(100 << 20, 'x');
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"huge.fdf", "%FDF-1.2\n1 0 obj\n<< /FDF << /Annots [2 0 R] /F (in.pdf) >> >>\nendobj\n2 0 obj\n<< /Type "
                     "/Annot /Subtype /Text /Page 0 /Rect [10 10 30 30] /NM (huge) /T (script) /Contents ("
                         + text + ") >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n"},
        {"huge.xfdf", "<?xml version=\"1.0\"?><xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><annots><text page=\"0\" "
                      "rect=\"10,10,30,30\" name=\"huge\" title=\"script\"><contents>"
                          + text + "</contents></text></annots></xfdf>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), Fixture::deepValueInPage(1, -1, 0));
        const QString file = writeFile(dir, QString::fromLatin1(c.name), c.bytes);
        const ProgramRun run = runProgram(dir, {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("out.png")),
                                                QStringLiteral("importcmt:") + file, QStringLiteral("annots")});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0) << run.out.left(2000).toStdString();
        EXPECT_LT(run.peakKiB, 800L * 1024) << "the file is 100 MB";
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Imported 1 comment from %1. A text of 1 comment was longer "
                                                    "than Quillmar imports (4 MiB) and was left out.>>")
                                         .arg(QLatin1String(c.name))))
            << run.out.left(2000).toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("annots: 1"))) << run.out.left(2000).toStdString();
    }
}

} // namespace

// A named pipe opened beside a PDF, as `quillmar first.pdf pipe.pdf` does: the open is refused at
// once with the reason, no writer is waited for, and the first document's edit still saves.
// Inserting pages from the pipe, importing comments from one and making a PDF from one named as a
// text file are refused the same way.
TEST(HostileRun, ANamedPipeIsRefusedAndTheOpenDocumentStillSaves)
{
    const struct {
        const char* name;
        QStringList steps;   // %1: the pipe
    } routes[] = {
        {"pipe.pdf", {QStringLiteral("nextpaths:%1"), QStringLiteral("file.open")}},
        {"pipe.pdf", {QStringLiteral("nextpaths:%1"), QStringLiteral("pages.insertFile")}},
        {"pipe.xfdf", {QStringLiteral("importcmt:%1")}},
        {"pipe.txt", {QStringLiteral("nextpaths:%1"), QStringLiteral("file.create"), QStringLiteral("createwait:20000")}},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.steps.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("first.pdf"), Fixture::build(Fixture::numberedPages(2)));
        const QString pipe = dir.filePath(QLatin1String(route.name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QStringList args{QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("out.png")),
                         QStringLiteral("pages.rotateCw")};
        for (QString step : route.steps)
            args << step.replace(QLatin1String("%1"), pipe);
        args << QStringLiteral("save");
        QElapsedTimer clock;
        clock.start();
        const ProgramRun run = runProgram(dir, args, 30);
        ASSERT_TRUE(run.ended);
        EXPECT_LT(clock.elapsed(), 20000);
        // A window in a scripted run says why an open failed on its error output.
        EXPECT_TRUE((run.out + run.err).contains(pipe + QStringLiteral(" is a named pipe, not a file.")))
            << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Saved ") + pdf)) << run.out.toStdString();
        const QList<Witness::PageFacts> facts = Witness::pageFacts(pdf);
        ASSERT_EQ(facts.size(), 2);
        EXPECT_EQ(facts.at(0).rotation, 90);
    }
}

// A root of the page tree typed /Page where /Pages belongs, naming itself as its parent, as a
// fuzzer and a hand-edited file both made it: the pages read as every other reader reads them,
// and inserting a blank page ends instead of walking up the tree for good; the edit saves, with
// every page in its place.
TEST(HostileRun, APageTreeRootTypedPageThatIsItsOwnParentTakesABlankPage)
{
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), Fixture::selfParentPageRoot());
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    const ProgramRun run = runProgram(dir, {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("out.png")),
                                            QStringLiteral("pagetext"), QStringLiteral("pages.insertBlank"),
                                            QStringLiteral("pagetext"), QStringLiteral("saveas:") + saved},
                                      60);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("PAGES<<2: page one | page two>>"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("PAGES<<3: page one |  | page two>>"))) << run.out.toStdString();
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(saved, &report)) << report.toStdString();
    EXPECT_EQ(Witness::pageTexts(saved), (QStringList{QStringLiteral("page one"), QString(), QStringLiteral("page two")}));
}

// An attachment that inflates to 1 GiB, saved from the Attachments panel: the run ends within the
// memory bound, nothing is written, and the note says why.
TEST(HostileRun, SavingAnAttachmentTooLargeToReadSaysWhy)
{
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), Fixture::attachmentBomb(1024));
    const QString target = dir.filePath(QStringLiteral("bomb.bin"));
    const ProgramRun run = runProgram(dir, {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("out.png")),
                                            QStringLiteral("nextpath:") + target, QStringLiteral("attach:save|0")});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 4) << run.out.toStdString();
    EXPECT_LT(run.peakKiB, kMostKiB);
    EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Attachment: Couldn't save \"bomb.bin\". It holds 1.00 GiB; "
                                                "Quillmar reads attachments of up to 512 MiB.>>")))
        << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(target));
}
