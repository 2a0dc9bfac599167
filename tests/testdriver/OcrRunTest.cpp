/*
 * Builds a two-page PDF, one page a picture of text and one with real text, and runs the
 * executable over it once with a list of steps. The run's printed lines are compared by position,
 * so a step added or moved shifts the expected lines. Recognition is asked for twice: the first
 * pass must take only the scanned page, and the second must find that page's new text layer and
 * skip it. Outside tools then judge the saved file, independently of what the program reported.
 */
#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Text recognition end to end: the real executable on a real X server, driven by the recognition
// steps, its saved file read back by qpdf, pdftotext and pdffonts.
namespace {

// Two pages of 6 x 3 inches: a 300-dpi scan of two lines, and a page that has its text already.
Fixture::Doc scanAndText()
{
    // 1800 pixels across 432 points (6 inches) make 300 dpi, the figure the pageinfo line must
    // report.
    QImage scan(1800, 900, QImage::Format_Grayscale8);
    scan.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read below.
        QPainter painter(&scan);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(50);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(120, 200, QStringLiteral("HELLO PROBE 123"));
        painter.drawText(120, 330, QStringLiteral("second line here"));
    }
    Fixture::Doc doc;
    QByteArray bytes;
    // Copied row by row because QImage may pad its lines to four bytes, while the PDF stream wants
    // exactly 1800 bytes a row, 1,620,000 in all.
    for (int y = 0; y < scan.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(scan.constScanLine(y)), scan.width());
    doc.streams = {{"/Type /XObject /Subtype /Image /Width 1800 /Height 900 /ColorSpace /DeviceGray /BitsPerComponent 8",
                    bytes}};
    Fixture::Page page;
    page.width = 432;
    page.height = 216;
    page.resources = "/XObject << /Scan {{stream:0}} >>";
    page.content = "q 432 0 0 216 0 0 cm /Scan Do Q\n";
    Fixture::Page text;
    text.width = 432;
    text.height = 216;
    text.texts = {{72, 150, QStringLiteral("This page was typed, not scanned."), 12}};
    doc.pages = {page, text};
    return doc;
}

TEST(OcrRun, AScanIsRecognisedSavedAndReadBack)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdftotext", "pdffonts", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("Scan.pdf"));
    ASSERT_TRUE(Fixture::write(scanAndText(), input));
    const QString d = dir.path();
    const QString saved = d + QStringLiteral("/Searchable.pdf");

    // The order matters: nextocr comes before the ocr.recognize it is meant for, and the second
    // pageinfo:1 must follow ocrwait to see the finished layer.
    const QStringList steps{
        "ocrlangs",
        "pageinfo:1",
        "pageinfo:2",
        "ocrwait",              // nothing running: returns at once
        "ocrshot:" + d + "/ocr-dialog.png",
        "nextocr:1-2|0||1|0|300",
        "ocr.recognize",
        "ocrwait",
        "pageinfo:1",
        "nextocr:1",
        "ocr.recognize",        // the layer is there now: skipped
        "ocrwait:600000",
        "saveas:" + saved,
    };
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Saving has its own notes; they are not this run's concern.
    while (lines.size() > 8)
        lines.removeLast();
    // The loop above only cuts off a surplus, so this fails when the run printed fewer than eight
    // lines.
    ASSERT_EQ(lines.size(), 8) << run.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("OCRLANGS<<en-US|default=en-US>>"));
    EXPECT_EQ(lines[1], QStringLiteral("PAGEINFO<<visible=0|invisible=0|pictures=1|scandpi=300.0|bits=8>>"));
    EXPECT_EQ(lines[2], QStringLiteral("PAGEINFO<<visible=33|invisible=0|pictures=0|scandpi=0.0|bits=0>>"));
    EXPECT_EQ(lines[3], QStringLiteral("NOTE<<1 page recognized (6 words, en-US); 1 already had text (skipped).>>"));
    EXPECT_TRUE(lines[4].startsWith(QLatin1String(
        "OCR<<pages=1|words=6|deskewed=0|skipped=1|empty=0|failed=0|cancelled=0|bw=0|lang=en-US|font=")))
        << lines[4].toStdString();
    // The 27 are the 13 characters of the first line and the 14 of the second without their
    // spaces. The visible count stays 0: the layer must not show over the scan.
    EXPECT_EQ(lines[5], QStringLiteral("PAGEINFO<<visible=0|invisible=27|pictures=1|scandpi=300.0|bits=8>>"));
    EXPECT_EQ(lines[6], QStringLiteral("NOTE<<0 pages recognized (0 words); 1 already had text (skipped).>>"));
    EXPECT_EQ(lines[7], QStringLiteral("OCR<<pages=0|words=0|deskewed=0|skipped=1|empty=0|failed=0|cancelled=0|bw=0|lang=|font=>>"));

    ASSERT_TRUE(QFile::exists(saved)) << run.out.toStdString();
    EXPECT_TRUE(Witness::qpdfCheck(saved));
    const QStringList pages = Witness::pageTexts(saved);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].simplified(), QStringLiteral("HELLO PROBE 123 second line here"));
    const Witness::Run fonts = Witness::run(QStringLiteral("pdffonts"), {saved});
    EXPECT_TRUE(fonts.output.contains(QLatin1String("LiberationSans"))) << fonts.output.toStdString();

    // The dialog's picture, for a person to look at.
    EXPECT_FALSE(QImage(d + QStringLiteral("/ocr-dialog.png")).isNull());
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString kept = QStringLiteral(QM_TEST_OUTPUT "/run-ocr-dialog.png");
    // QFile::copy won't overwrite, so a picture kept from an earlier run has to go first.
    QFile::remove(kept);
    QFile::copy(d + QStringLiteral("/ocr-dialog.png"), kept);
}

} // namespace
