#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The Edit a PDF mode end to end: the real executable on a real X server places a photo, saves it
// back out, edits a paragraph, shows the Edit a PDF bar and saves; poppler and qpdf read the files.
namespace {

Fixture::Doc paragraphs()
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts = {{72, 700, QStringLiteral("First paragraph here"), 12},
                  {72, 600, QStringLiteral("Second paragraph text"), 12}};
    doc.pages = {page};
    return doc;
}

QByteArray photo(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 120));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(EditRun, PictureInAndOutParagraphEditedAndTheBar)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdftotext", "pdffonts", "pdfimages", "qpdf", "cmp"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString d = dir.path();
    const QString input = d + QStringLiteral("/input.pdf");
    ASSERT_TRUE(Fixture::write(paragraphs(), input));
    const QByteArray bytes = photo(320, 200);
    ASSERT_TRUE(writeFile(d + QStringLiteral("/photo.jpg"), bytes));
    ASSERT_TRUE(writeFile(d + QStringLiteral("/new.txt"), "Second ω paragraph, edited\n"));
    const QString saved = d + QStringLiteral("/saved.pdf");
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString bar = QStringLiteral(QM_TEST_OUTPUT "/edit-bar.png");
    QFile::remove(bar);

    const XvfbRun::Output run = XvfbRun::run(
        input, d + QStringLiteral("/shot.png"),
        {"nextpath:" + d + "/photo.jpg", "obj.addImage", "objects:1", "nextpath:" + d + "/out.jpg", "obj.saveImage",
         "edittext:1|Second|@" + d + "/new.txt", "textblocks:1", "edit.toolbar", "shotnow:" + bar, "saveas:" + saved},
        tmp.path(), {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QString out = run.out;

    // The photo is on the page as a JPEG of its own size, and comes back out byte for byte.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("OBJ<<\\d+\\|kind=1\\|[^>]*px=320x200\\|jpeg=1>>"))))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("NOTE<<Saved the picture as %1/out.jpg (JPG, as stored in the PDF).>>").arg(d)))
        << out.toStdString();
    EXPECT_EQ(Witness::run(QStringLiteral("cmp"), {d + QStringLiteral("/photo.jpg"), d + QStringLiteral("/out.jpg")}).exitCode,
              0);

    // The paragraph, in a subset of the font that has ω.
    EXPECT_TRUE(out.contains(QStringLiteral("|Second ω paragraph, edited>>"))) << out.toStdString();
    const QString text = Witness::pdfToText(saved, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Second ω paragraph, edited"))) << text.toStdString();
    EXPECT_TRUE(Witness::run(QStringLiteral("pdffonts"), {saved}).output.contains(QLatin1Char('+')));

    // The file is sound and holds the photo.
    EXPECT_TRUE(Witness::qpdfCheck(saved));
    const QString images = Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), saved}).output;
    EXPECT_TRUE(images.contains(QRegularExpression(QStringLiteral("\\n\\s*1\\s+\\d+\\s+image\\s+320\\s+200\\s+rgb\\s+3\\s+8\\s+jpeg"))))
        << images.toStdString();

    // The window with the bar, left for a person to look at.
    const QImage shot(bar);
    ASSERT_FALSE(shot.isNull());

    // A step that fails ends the run with 4.
    const XvfbRun::Output failing = XvfbRun::run(input, d + QStringLiteral("/shot2.png"), {"alltools:nosuchtool"},
                                                 tmp.path(), {});
    EXPECT_EQ(failing.exitCode, 4) << failing.out.toStdString() << failing.err.toStdString();
}

// Page marks outlast edits made in the page itself: after paragraph edits on both pages, removing
// the header and footer takes them off every page (as it says), and numbering the pages again
// replaces the Bates numbers instead of adding a second one.
TEST(EditRun, PageMarksOutlastEditsOfThePage)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdftotext", "qpdf", "mutool"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString d = dir.path();
    const QString input = d + QStringLiteral("/marked.pdf");
    Fixture::Doc doc = paragraphs();
    const Fixture::Page second = doc.pages.first();
    doc.pages.append(second);
    ASSERT_TRUE(Fixture::write(doc, input));
    const QString out = d + QStringLiteral("/out.pdf");
    const XvfbRun::Output run = XvfbRun::run(
        input, d + QStringLiteral("/shot.png"),
        {"marks.header.add", "markdialog:Bates", "edittext:1|First|First paragraph edited",
         "edittext:2|Second|Second paragraph changed", "pagemarks", "markdialog:Bates", "pagemarkremove:Header",
         "saveas:" + out},
        tmp.path(), {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out.count(QStringLiteral("NOTE<<Edit text>>")), 2) << run.out.toStdString();
    const QStringList kinds = XvfbRun::linesWith(run.out, QStringLiteral("MARK<<"));
    ASSERT_EQ(kinds.size(), 2) << run.out.toStdString();
    EXPECT_TRUE(kinds.at(0).startsWith(QStringLiteral("MARK<<Header|"))) << kinds.at(0).toStdString();
    EXPECT_TRUE(kinds.at(1).startsWith(QStringLiteral("MARK<<Bates|"))) << kinds.at(1).toStdString();

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
    EXPECT_EQ(XvfbRun::readerComplaints(out), QString());
    const QStringList pages = Witness::pageTexts(out);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_TRUE(pages.at(0).contains(QStringLiteral("First paragraph edited"))) << pages.at(0).toStdString();
    EXPECT_TRUE(pages.at(1).contains(QStringLiteral("Second paragraph changed"))) << pages.at(1).toStdString();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_FALSE(pages.at(i).contains(QStringLiteral("Page %1 of 2").arg(i + 1))) << pages.at(i).toStdString();
        EXPECT_EQ(pages.at(i).count(QStringLiteral("00000%1").arg(i + 1)), 1) << pages.at(i).toStdString();
    }
}
