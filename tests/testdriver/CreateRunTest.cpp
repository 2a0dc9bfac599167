/*
 * Builds input files in a temporary folder, runs the program three times through XvfbRun with a
 * list of steps each, and checks the exit code, the printed lines and the files left behind. The
 * first run must succeed, and the document it saves is then inspected by outside tools. The second
 * run stops a job midway and the third acts with no document open; both are expected to exit with
 * 4. The runs share the input folder and one temporary directory, so a file has to be written
 * before the run that names it.
 */
#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Creating a PDF end to end: the real executable on a real X server, driven by the Create steps;
// the saved document read back by pdfinfo, pdfimages and qpdf, the dialog's picture by identify.
namespace {

// An unreadable file gives an empty array, which differs from the digest of any file that could be
// read.
QByteArray sha1Of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex()
                                       : QByteArray();
}

TEST(CreateRun, TextPictureAndPdfBecomeOneSavedDocument)
{
    // Checked before any fixture is written, so a machine without one of these tools skips the
    // test rather than failing it.
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdfinfo", "pdfimages", "qpdf", "identify"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    QTemporaryDir cache;
    ASSERT_TRUE(dir.isValid() && tmp.isValid() && cache.isValid());
    const QString d = dir.path();

    const QString notes = d + QStringLiteral("/Notes.txt");
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Minutes of the garden club\n");
    }
    const QString photo = d + QStringLiteral("/Photo.jpg");
    {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        QPainter(&image).fillRect(40, 40, 120, 80, Qt::yellow);
        // 2835 dots per metre times 0.0254 is 72.01 per inch, so one pixel comes to one point on
        // the page.
        image.setDotsPerMeterX(2835);   // 72 dpi
        image.setDotsPerMeterY(2835);
        ASSERT_TRUE(image.save(photo, "JPEG", 90));
    }
    Fixture::Doc book = Fixture::numberedPages(2);
    Fixture::OutlineItem chapter;
    chapter.title = QStringLiteral("Chapter two");
    // Counted from 0, so the chapter starts on the second page of the guide.
    chapter.page = 1;
    book.outline = {chapter};
    const QString guide = d + QStringLiteral("/Guide.pdf");
    ASSERT_TRUE(Fixture::write(book, guide));
    const QString printed = d + QStringLiteral("/Printed.pdf");
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(3), printed));
    const QString damaged = d + QStringLiteral("/Damaged.pdf");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.7\nthis is no document\n");
    }
    const QString saved = d + QStringLiteral("/Created.pdf");

    // The answers are queued ahead of the command that asks for them: nextpaths and nextcreate
    // come before file.create. The createwait after it has to come before saveas, or there might
    // be no finished document to save.
    const QStringList steps{
        "createwait",                              // nothing running: returns at once
        "createstop",                              // likewise
        "createshot:" + d + "/create-dialog.png",
        "nextpaths:" + notes + ";" + photo + ";" + guide,
        "nextcreate:fit=picture;paper=a4",
        "file.create",
        "createwait",
        "saveas:" + saved,
        "openprinted:" + printed + "|Invoice",
    };
    const XvfbRun::Output run =
        XvfbRun::run(guide, d + QStringLiteral("/shot.png"), steps, tmp.path(),
                     {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}, {QStringLiteral("XDG_CACHE_HOME"), cache.path()}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype create = lines.indexOf(QRegularExpression(QStringLiteral("^CREATE<<.*")));
    // Not found is -1, and the line before this one is read as well, so anything below 1 would
    // make the subscripts below invalid.
    ASSERT_GE(create, 1) << run.out.toStdString();
    // One page of notes, one for the photograph and two of the guide make the 4 pages.
    EXPECT_EQ(lines[create - 1], QStringLiteral("NOTE<<\"Created 1\" is ready (4 pages, from 3 of 3 items, made with "
                                                "Quillmar). Save it with Ctrl+S.>>"));
    EXPECT_EQ(lines[create], QStringLiteral("CREATE<<pages=4|made=3|failed=0|cancelled=0|direct=0|programs=Quillmar>>"));
    EXPECT_TRUE(lines.contains(QStringLiteral("NOTE<<Printed to Quillmar PDF: 3 pages. Save it with Ctrl+S.>>")))
        << run.out.toStdString();

    ASSERT_TRUE(QFile::exists(saved)) << run.out.toStdString();
    EXPECT_TRUE(Witness::qpdfCheck(saved));
    EXPECT_EQ(Witness::pdfInfo(saved, QStringLiteral("Pages")), QStringLiteral("4"));
    EXPECT_TRUE(Witness::pdfToText(saved, 1).contains(QStringLiteral("Minutes of the garden club")));
    // The photograph is placed as the very bytes of its file.
    const QString images = d + QStringLiteral("/img");
    // With -all, pdfimages writes a JPEG out as it is embedded, so equal digests mean that the
    // picture was not encoded again. The first image found gets the number 000.
    ASSERT_EQ(Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), saved, images}).exitCode, 0);
    EXPECT_EQ(sha1Of(images + QStringLiteral("-000.jpg")), sha1Of(photo));
    // Picture at its own size: 320 x 240 pixels at 72 dpi.
    const Witness::Run sizes = Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("2"),
                                                                        QStringLiteral("-l"), QStringLiteral("2"), saved});
    EXPECT_TRUE(sizes.output.contains(QLatin1String("320 x 240 pts"))) << sizes.output.toStdString();
    // The guide begins on page 3 of the result, so its second page, where the chapter points, has
    // become page 4.
    EXPECT_EQ(Witness::outlineSummary(saved), QStringLiteral("Notes@1 Photo@2 Guide@3[Chapter two@4]"));

    // The dialog's picture, for a person to look at.
    const Witness::Run shot = Witness::run(QStringLiteral("identify"), {d + QStringLiteral("/create-dialog.png")});
    EXPECT_TRUE(shot.output.contains(QLatin1String("PNG"))) << shot.output.toStdString();
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString kept = QStringLiteral(QM_TEST_OUTPUT "/run-create-dialog.png");
    // QFile::copy refuses to overwrite, so the picture kept from an earlier run has to go first.
    QFile::remove(kept);
    QFile::copy(d + QStringLiteral("/create-dialog.png"), kept);

    // Stopping, a wait cut short, a damaged printed file and a page step without a document. A
    // long text goes first, so that the job is still at work when the stop comes.
    const QString longText = d + QStringLiteral("/Long.txt");
    {
        QFile f(longText);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int line = 0; line < 40000; ++line)
            f.write(QByteArray("Line ") + QByteArray::number(line) + " of the long minutes of the garden club\n");
    }
    // The stop falls between two waits: createwait:0 shows that the job is still running, and the
    // plain createwait lets it wind down before the tab is closed. The damaged file is opened at
    // the very end.
    const XvfbRun::Output stopped = XvfbRun::run(
        guide, d + QStringLiteral("/shot2.png"),
        {"nextpaths:" + longText + ";" + notes + ";" + guide + ";" + photo, "file.create", "createwait:0", "createstop",
         "createwait",
         "file.close", "openprinted:" + damaged},
        tmp.path(), {{QStringLiteral("XDG_CACHE_HOME"), cache.path()}});
    EXPECT_EQ(stopped.exitCode, 4) << stopped.out.toStdString() << stopped.err.toStdString();
    EXPECT_TRUE(stopped.out.contains(QLatin1String("NOTE<<still creating after 0 ms>>"))) << stopped.out.toStdString();
    EXPECT_TRUE(stopped.out.contains(QLatin1String("CREATE<<pages=0|"))) << stopped.out.toStdString();
    EXPECT_TRUE(stopped.out.contains(QLatin1String("NOTE<<The printed document couldn't be opened: ")))
        << stopped.out.toStdString();
    // A step that was recognised but failed is reported in the same words as an unknown one: the
    // note checked above shows that openprinted did run.
    EXPECT_TRUE(stopped.err.contains(QStringLiteral("unknown step: openprinted:") + damaged)) << stopped.err.toStdString();

    // Closing the only document leaves pageinfo:1 with no pages to report on.
    const XvfbRun::Output noTab = XvfbRun::run(guide, d + QStringLiteral("/shot3.png"), {"file.close", "pageinfo:1"},
                                               tmp.path(), {});
    EXPECT_EQ(noTab.exitCode, 4);
    EXPECT_TRUE(noTab.err.contains(QLatin1String("unknown step: pageinfo:1"))) << noTab.err.toStdString();
}

} // namespace
