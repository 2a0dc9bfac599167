/*
 * Gives a five-page document to one run of the program with a list of print steps, then judges the
 * run by its exit code, the lines it wrote and the files it left. The steps, the expected lines
 * and the table of expected files belong together, so a changed step needs its line and its row
 * changed too. The sheet checks go from page counts down to the colour of single pixels.
 */
#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Printing end to end: the real executable on a real X server prints a document to PDF files
// through the print steps and takes a picture of its print dialog; the sheets are read back by
// pdfinfo, pdfimages and pdftoppm, the picture by ImageMagick.
namespace {

// Five letter pages, each covered by a block of its own colour.
Fixture::Doc colourPages()
{
    // Page n gets colour n, so a sampled pixel tells which page landed there: red, green, blue,
    // yellow and purple for pages 1 to 5.
    static const char* const colours[] = {"1 0 0", "0 0.6 0", "0 0 1", "1 0.8 0", "0.6 0 0.6"};
    Fixture::Doc doc;
    for (const char* colour : colours) {
        Fixture::Page page;
        // The block leaves 36 points free on each side of a 612 x 792 page: 36 + 540 = 576 and 36
        // + 720 = 756.
        page.content = QByteArray(colour) + " rg 36 36 540 720 re f";
        doc.pages.append(page);
    }
    return doc;
}

TEST(PrintRun, SheetsToPdfFilesAndTheDialog)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdfinfo", "pdfimages", "pdftoppm", "identify"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("Colours.pdf"));
    ASSERT_TRUE(Fixture::write(colourPages(), input));
    const QString d = dir.path();

    // Five pages at four per sheet need two sheets (4 + 1). As a booklet they are filled up to
    // eight, two to a side, which gives the four sides counted below. The list with the bad entry
    // has to stay last, because a failed step ends the run.
    const QStringList steps{
        "print:pages=1-3|" + d + "/fit.pdf",
        "print:sizing=multiple&per=4|" + d + "/four.pdf",
        "print:sizing=booklet|" + d + "/booklet.pdf",
        "printshot:sizing=multiple&per=4|" + d + "/dialog.png|1",
        "print:pages=1,x|" + d + "/none.pdf",
    };
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    // The refused list fails its step, the last one, which ends the run with the code of a step
    // that could not be carried out.
    EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.mid(0, 4), (QStringList{"PRINTED<<3 sheets, ok=1>>", "PRINTED<<2 sheets, ok=1>>",
                                            "PRINTED<<4 sheets, ok=1>>", "PRINTED<<0 sheets, ok=0>>"}))
        << run.out.toStdString() << run.err.toStdString();

    // The document is letter size but the sheets are A4: the paper decides the size. Booklet sides
    // lie in landscape, hence 842 before 595.
    const struct {
        const char* file;
        int pages;
        const char* size;
    } files[] = {{"fit.pdf", 3, "595 x 842 pts (A4)"}, {"four.pdf", 2, "595 x 842 pts (A4)"}, {"booklet.pdf", 4, "842 x 595 pts (A4)"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const QString path = d + QLatin1Char('/') + QLatin1String(f.file);
        EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")), QString::number(f.pages));
        EXPECT_TRUE(Witness::pdfInfo(path, QStringLiteral("Page size")).startsWith(QLatin1String(f.size)))
            << Witness::pdfInfo(path, QStringLiteral("Page size")).toStdString();
        const Witness::Run images = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
        EXPECT_EQ(images.exitCode, 0);
        // The table opens with a heading and a rule, whose first column is no number, so they are
        // passed over. Column 12, counted from 0, is the horizontal resolution; asking for 14
        // columns keeps that index in range.
        for (const QString& line : images.output.split(QLatin1Char('\n'))) {
            const QStringList cols = line.simplified().split(QLatin1Char(' '));
            bool number = false;
            cols.value(0).toInt(&number);
            if (number && cols.size() >= 14) {
                EXPECT_LE(cols.at(12).toInt(), 301) << line.toStdString();
            }
        }
    }
    EXPECT_FALSE(QFile::exists(d + QStringLiteral("/none.pdf")));

    // The four-per-sheet print: pages 1 to 4 in the quadrants of the first sheet, page 5 alone
    // at the top left of the second.
    const Witness::Run render = Witness::run(
        QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), d + QStringLiteral("/four.pdf"),
                                     d + QStringLiteral("/four")});
    ASSERT_EQ(render.exitCode, 0) << render.output.toStdString();
    const QImage first(d + QStringLiteral("/four-1.png"));
    const QImage second(d + QStringLiteral("/four-2.png"));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    // 0.27 and 0.73 fall near the middle of a quadrant, about pixels 44 and 120 across, away from
    // the white margins. The limits are loose on purpose of rendering: yellow's green part is 0.8
    // * 255 = 204 and has to pass 160.
    const QColor q1 = first.pixelColor(int(0.27 * first.width()), int(0.27 * first.height()));
    const QColor q4 = first.pixelColor(int(0.73 * first.width()), int(0.73 * first.height()));
    EXPECT_TRUE(q1.red() > 200 && q1.green() < 60 && q1.blue() < 60) << q1.name().toStdString();
    EXPECT_TRUE(q4.red() > 200 && q4.green() > 160 && q4.blue() < 60) << q4.name().toStdString();
    // Page 2 at the top right and page 3 at the bottom left show that pages run across before they
    // run down.
    const QColor q2 = first.pixelColor(int(0.73 * first.width()), int(0.27 * first.height()));
    const QColor q3 = first.pixelColor(int(0.27 * first.width()), int(0.73 * first.height()));
    EXPECT_TRUE(q2.green() > 120 && q2.red() < 60 && q2.blue() < 60) << q2.name().toStdString();
    EXPECT_TRUE(q3.blue() > 200 && q3.red() < 60 && q3.green() < 60) << q3.name().toStdString();
    const QColor p5 = second.pixelColor(int(0.27 * second.width()), int(0.27 * second.height()));
    const QColor blank = second.pixelColor(int(0.73 * second.width()), int(0.73 * second.height()));
    EXPECT_TRUE(p5.red() > 120 && p5.green() < 60 && p5.blue() > 120) << p5.name().toStdString();
    EXPECT_EQ(blank, QColor(Qt::white)) << blank.name().toStdString();

    const Witness::Run identify = Witness::run(QStringLiteral("identify"),
                                               {QStringLiteral("-format"), QStringLiteral("%m %w %h"), d + QStringLiteral("/dialog.png")});
    EXPECT_EQ(identify.exitCode, 0) << identify.output.toStdString();
    EXPECT_TRUE(identify.output.startsWith(QLatin1String("PNG "))) << identify.output.toStdString();
}

} // namespace
