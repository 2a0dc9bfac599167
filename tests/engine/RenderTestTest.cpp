/*
 * Tests the mode that opens a PDF, draws a page into a PNG and reports through an output stream,
 * an error stream and an exit code. It is first run inside the test process with temporary files
 * as its streams, then its PNG writer is checked alone, and last the real executable is started as
 * a child process. Exit code 0 means a picture was written, 2 that the document did not open, and
 * 3 that it opened but gave no picture.
 */
#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "HostileFixtures.h"
#include "RenderTest.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>

using namespace EngineTest;

namespace {

// Returns everything written to the stream so far. The rewind is needed twice over: writing has
// left the position at the end, and C requires a repositioning call between writing to a stream
// and reading from it. The file stays open for the caller to close.
QString readAll(FILE* file)
{
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, qsizetype(n));
    return QString::fromLocal8Bit(bytes);
}

// One run of the mode and all it must leave behind. A default size is invalid, which is also what
// QImageReader reports for a file it cannot read, so such a case asserts that there is no readable
// picture.
struct Case {
    const char* name;
    QString pdf;          // file name in the test folder
    QString png;          // relative to the test folder
    int exitCode;
    QString out;          // %1: the PNG path as given
    QString err;
    QSize size;           // of the written PNG
};

TEST(RenderTestMode, OutputLinesExitCodesAndPicture)
{
    QTemporaryDir dir;
    Fixture::Doc outlined = Fixture::numberedPages(3);
    // Three entries, but only two at the top level. The expected "bookmarks: 2" relies on the
    // nested One.a not being counted.
    outlined.outline = {{"One", 0, {{"One.a", 0, {}, true}}, true}, {"Two", 1, {}, true}};
    Fixture::Doc landscape;
    Fixture::Page a4;
    // The picture has two pixels to each unit of page size, so 842 x 595 must come out as 1684 x
    // 1190.
    a4.width = 842;
    a4.height = 595;
    landscape.pages.append(a4);
    Fixture::Doc locked = Fixture::numberedPages(1);
    locked.userPassword = QStringLiteral("pw");
    writeFile(dir, QStringLiteral("outlined.pdf"), Fixture::build(outlined));
    writeFile(dir, QStringLiteral("landscape.pdf"), Fixture::build(landscape));
    writeFile(dir, QStringLiteral("locked.pdf"), Fixture::build(locked));
    writeFile(dir, QStringLiteral("junk.pdf"), QByteArray("no PDF\n").repeated(100));
    writeFile(dir, QStringLiteral("empty.pdf"), Fixture::noPages());

    // The output stream shows how far a run came: a document that fails to open prints nothing
    // there, while one that opens has its counts printed even when the drawing or the writing
    // fails afterwards. Each case has a PNG name of its own, so a picture left by an earlier case
    // cannot satisfy a later one.
    const Case cases[] = {
        {"letter pages with an outline", "outlined.pdf", "out1.png", 0,
         "pages: 3, bookmarks: 2\nrendered 1224x1584 -> %1\n", "", QSize(1224, 1584)},
        {"A4 landscape", "landscape.pdf", "out2.png", 0, "pages: 1, bookmarks: 0\nrendered 1684x1190 -> %1\n", "",
         QSize(1684, 1190)},
        {"password needed", "locked.pdf", "out3.png", 2, "", "open failed: password\n", {}},
        {"not a PDF", "junk.pdf", "out4.png", 2, "", "open failed: This file is not a valid PDF or is damaged.\n", {}},
        {"missing file", "absent.pdf", "out5.png", 2, "", "open failed: Could not open the file.\n", {}},
        {"picture cannot be written", "outlined.pdf", "no/such/folder/out6.png", 3, "pages: 3, bookmarks: 2\n",
         "render failed\n", {}},
        {"no pages", "empty.pdf", "out7.png", 3, "pages: 0, bookmarks: 0\n", "render failed\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tmpfile is removed when it is closed, so nothing outlives the case unless the
        // assertion below ends the test early.
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        const QString png = dir.filePath(c.png);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(RenderTest::run(dir.filePath(c.pdf), png, out, err), c.exitCode);
        // No case waits out the mode's 30 s timer for a page that cannot come.
        EXPECT_LT(clock.elapsed(), 25000);
        // QString::arg warns when the text has no placeholder, so it is called only for the cases
        // that print the path.
        EXPECT_EQ(readAll(out), c.out.contains(QLatin1String("%1")) ? c.out.arg(png) : c.out);
        EXPECT_EQ(readAll(err), c.err);
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(QImageReader(png).size(), c.size);
    }
}

// The PNG holds exactly the picture's pixels, whatever its layout and size: read back, every
// pixel equals the original's, and pictures with an alpha channel keep it.
TEST(RenderTestMode, PngHoldsThePictureExactly)
{
    QTemporaryDir dir;
    // Paints in ARGB32 and converts at the end, so each format starts from the same colours.
    // Neighbouring pixels differ, which exposes swapped channels or shifted rows: pixel (1, 2) has
    // red 53, green 58, blue 17 and, when translucent, alpha 37 + 22 = 59.
    auto pattern = [](QSize size, QImage::Format format, bool translucent) {
        QImage image(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const int alpha = translucent ? (x * 37 + y * 11) % 256 : 255;
                image.setPixel(x, y, qRgba((x * 53) % 256, (y * 29) % 256, (x * y * 7 + 3) % 256, alpha));
            }
        }
        return image.convertToFormat(format);
    };
    struct PngCase {
        const char* name;
        QImage image;
        bool alpha;   // whether the PNG keeps an alpha channel
    };
    // The sizes include rows that QImage pads to four bytes: 45 pixels of 24 bits take 135 bytes
    // in a row of 136, and the extra byte must not reach the PNG. The premultiplied picture is
    // fully opaque yet expects an alpha channel, so the format decides this, not the pixels.
    const PngCase cases[] = {
        {"a page's picture", pattern(QSize(301, 97), QImage::Format_RGB32, false), false},
        {"one pixel", pattern(QSize(1, 1), QImage::Format_RGB32, false), false},
        {"one column", pattern(QSize(1, 40), QImage::Format_RGB32, false), false},
        {"translucent", pattern(QSize(64, 33), QImage::Format_ARGB32, true), true},
        {"premultiplied, opaque", pattern(QSize(17, 9), QImage::Format_ARGB32_Premultiplied, false), true},
        {"24-bit", pattern(QSize(45, 12), QImage::Format_RGB888, false), false},
        {"gray", pattern(QSize(20, 20), QImage::Format_Grayscale8, false), false},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString png = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        ASSERT_TRUE(RenderTest::savePng(c.image, png));
        const QImage back(png);
        ASSERT_EQ(back.size(), c.image.size());
        EXPECT_EQ(back.hasAlphaChannel(), c.alpha);
        // QImage's comparison also looks at the format, and the reader may choose another one than
        // the source had, so both sides are brought to ARGB32 first.
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), c.image.convertToFormat(QImage::Format_ARGB32));
    }
    const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/x.png"));
    EXPECT_FALSE(RenderTest::savePng(pattern(QSize(4, 4), QImage::Format_RGB32, false), nowhere));
    // A null image has to be refused before the file is created; the next check makes sure that no
    // empty PNG stays behind.
    EXPECT_FALSE(RenderTest::savePng(QImage(), dir.filePath(QStringLiteral("null.png"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("null.png"))));
}

TEST(RenderTestMode, TheExecutableRunsItWithoutAWindow)
{
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), Fixture::build(Fixture::numberedPages(2)));
    const QString png = dir.filePath(QStringLiteral("out.png"));
    QProcess process;
    process.start(QStringLiteral(QUILLMAR_EXE), {QStringLiteral("--render-test"), pdf, png});
    // The wait is longer than the mode's own 30 s timer, so a page that never comes shows up as an
    // exit code and not as a timeout here.
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardOutput()),
              QStringLiteral("pages: 2, bookmarks: 0\nrendered 1224x1584 -> %1\n").arg(png));
    EXPECT_EQ(QImageReader(png).size(), QSize(1224, 1584));

    // The path of the PNG from the first run is reused, so only the exit code can tell that this
    // run failed.
    process.start(QStringLiteral(QUILLMAR_EXE), {QStringLiteral("--render-test"), dir.filePath("none.pdf"), png});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
}

// A page whose single draw would paint for minutes (a mesh of millions of patches or vertices, a
// pattern of millions of cells a side) is drawn without it, soon and within memory, by the
// executable alone and in its window, whose scripted step then still gets its answer.
TEST(RenderTestMode, APageOfOneEndlessDrawIsDrawnWithoutIt)
{
    struct Case {
        const char* what;
        Fixture::HeavyDraw draw;
        int count;
        const char* note;
    };
    const Case cases[] = {
        {"Coons patches", Fixture::HeavyDraw::CoonsPatches, 5000000,
         "note: Page 1 is shown without a shading too costly to draw.\n"},
        {"free-form vertices", Fixture::HeavyDraw::FreeFormVertices, 6000000,
         "note: Page 1 is shown without a shading too costly to draw.\n"},
        {"tiny tile step", Fixture::HeavyDraw::TinyTileStep, 1,
         "note: Page 1 is shown without a pattern too costly to draw.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("in.pdf"), Fixture::heavyDraw(c.draw, c.count));
        const QString png = dir.filePath(QStringLiteral("out.png"));
        QProcess process;
        process.start(QStringLiteral(QUILLMAR_EXE), {QStringLiteral("--render-test"), pdf, png});
        // Generous for a loaded machine: the draw left out, the page takes well under a second.
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        // Only the note is looked for, because the output also carries the lines with the counts
        // and the picture's path.
        EXPECT_TRUE(out.contains(QLatin1String(c.note))) << out.toStdString();
        const QImage image(png);
        ASSERT_EQ(image.size(), QSize(600, 600));
        // The size alone would also fit a blank page. The red and blue points show that other
        // parts of the page were painted, the white one that the paint did not spill over
        // everything.
        EXPECT_EQ(image.pixelColor(200, 400), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(400, 200), QColor(Qt::blue));
        EXPECT_EQ(image.pixelColor(450, 500), QColor(Qt::white));

        // The same file in the window: only the exit code is checked, not what window.png shows.
        process.start(QStringLiteral(QUILLMAR_EXE),
                      {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("window.png")),
                       QStringLiteral("pagetext")});
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

        rusage usage{};
        // This covers only children already waited for, so it has to follow both runs. The peak is
        // that of the largest single child since the test process began, not a sum, so one
        // oversized child makes every later case fail as well. The limit is 1.5 GiB.
        getrusage(RUSAGE_CHILDREN, &usage);
        EXPECT_LT(usage.ru_maxrss, 1536L * 1024);   // kilobytes
    }
}

} // namespace
