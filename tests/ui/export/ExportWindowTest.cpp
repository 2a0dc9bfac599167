#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "ExportImagesDialog.h"
#include "FrameFit.h"
#include "HostileFixtures.h"
#include "MainWindow.h"
#include "Printing.h"
#include "Theme.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

// "Export a PDF as pictures…": page pictures as PNG, JPEG and TIFF (one file per page or one
// multi-page TIFF), stored pictures byte for byte, the file names, errors and cancelling. The
// settings come as the test-mode text "mode|format|dpi|quality|pages|subset|oneTiff|minSize|folder".
namespace {

QByteArray sha1(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A picture stored without a filter: `w` x `h` RGB pixels of one colour.
Fixture::Stream rawPicture(int w, int h, QColor colour)
{
    QByteArray pixels;
    for (int i = 0; i < w * h; ++i)
        pixels.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    return {QStringLiteral("/Type /XObject /Subtype /Image /Width %1 /Height %2 /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8")
                .arg(w)
                .arg(h)
                .toLatin1(),
            pixels};
}

// `count` pages; each shows the same JPEG logo (stream 0), a picture of its own (stream 1 + page)
// and a tiny 8 x 8 mark (the last stream) that a minimum size of 32 leaves out.
Fixture::Doc logoDoc(int count, const QByteArray& logo)
{
    Fixture::Doc doc;
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceCMYK "
                        "/BitsPerComponent 8 /Filter /DCTDecode",
                        logo});
    for (int i = 0; i < count; ++i)
        doc.streams.append(rawPicture(40 + i, 30, QColor::fromHsv(i * 50 % 360, 200, 200)));
    doc.streams.append(rawPicture(8, 8, Qt::black));
    const int mark = int(doc.streams.size()) - 1;
    for (int i = 0; i < count; ++i) {
        Fixture::Page page;
        page.texts.append({72, 720, QStringLiteral("Page %1").arg(i + 1)});
        page.resources = QStringLiteral("/XObject << /Logo {{stream:0}} /Own {{stream:%1}} /Mark {{stream:%2}} >>")
                             .arg(i + 1)
                             .arg(mark)
                             .toLatin1();
        page.content = "q 128 0 0 96 72 600 cm /Logo Do Q q 80 0 0 60 300 600 cm /Own Do Q "
                       "q 8 0 0 8 72 500 cm /Mark Do Q";
        doc.pages.append(page);
    }
    return doc;
}

class ExportWindow : public DocumentWindowTest {
protected:
    // Opens `doc` saved as "Doc.pdf" in a folder of its own.
    DocumentTab* openDoc(const Fixture::Doc& doc)
    {
        const QString path = writePdf(QStringLiteral("Doc.pdf"), doc);
        EXPECT_TRUE(window().openFile(path));
        return window().currentTab();
    }
    QString folder(const QString& name)
    {
        return dir.filePath(name);
    }
    // Runs the export with the settings text; what it printed.
    std::string run(const QString& settings)
    {
        window().testNextExport = settings;
        return notes([this] { command("file.export"); });
    }
    static QStringList exported(const std::string& out)
    {
        QStringList names;
        for (const QString& line : QString::fromStdString(out).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("EXPORTED<<")))
                names << line.mid(10, line.size() - 12);
        return names;
    }
    static QStringList listing(const QString& path)
    {
        return QDir(path).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
};

TEST_F(ExportWindow, PageNumbersArePaddedToTheWidthOfThePageCount)
{
    struct Case {
        int pages;
        const char* expected;
    };
    const Case cases[] = {{120, "Doc - page 007.png"}, {9, "Doc - page 7.png"}, {10, "Doc - page 07.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        openDoc(Fixture::numberedPages(c.pages));
        const QString out = folder(QStringLiteral("pad%1").arg(c.pages));
        const std::string said = run(QStringLiteral("pages|png|72|90|7|0|1|32|") + out);
        EXPECT_EQ(exported(said), QStringList{QLatin1String(c.expected)}) << said;
        EXPECT_EQ(listing(out), QStringList{QLatin1String(c.expected)});
        EXPECT_NE(said.find("NOTE<<Exported 1 file to " + QDir::toNativeSeparators(out).toStdString() + ".>>"),
                  std::string::npos)
            << said;
        window().closeTab(window().tabs->currentIndex());
    }
}

TEST_F(ExportWindow, PngAtTheChosenResolutionAndOneTiffOfTheSamePages)
{
    openDoc(logoDoc(4, Fixture::cmykJpeg(64, 48)));
    const QString pngs = folder(QStringLiteral("png"));
    const std::string first = run(QStringLiteral("pages|png|150||1-3|0|1|32|") + pngs);
    EXPECT_EQ(exported(first), (QStringList{"Doc - page 1.png", "Doc - page 2.png", "Doc - page 3.png"})) << first;
    EXPECT_NE(first.find("NOTE<<Exported 3 files to "), std::string::npos) << first;

    // 612 x 792 points at 150 dpi, and the resolution stored in the file.
    const Witness::Run png = Witness::run(
        QStringLiteral("identify"), {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-format"),
                                     QStringLiteral("%w %h %[fx:round(resolution.x)] %[fx:round(resolution.y)] %U"),
                                     QDir(pngs).filePath(QStringLiteral("Doc - page 2.png"))});
    EXPECT_EQ(png.output.trimmed(), QStringLiteral("1275 1650 150 150 PixelsPerInch"));

    const QString tiffs = folder(QStringLiteral("tif"));
    const std::string second = run(QStringLiteral("pages|tif|150||1-3|0|1|32|") + tiffs);
    EXPECT_EQ(exported(second), QStringList{"Doc.tif"}) << second;
    EXPECT_EQ(listing(tiffs), QStringList{"Doc.tif"}) << "no part file stays";
    const QString tiff = QDir(tiffs).filePath(QStringLiteral("Doc.tif"));
    const Witness::Run info = Witness::run(QStringLiteral("tiffinfo"), {tiff});
    EXPECT_EQ(info.output.count(QLatin1String("Subfile Type: multi-page document (2 = 0x2)")), 3) << info.output.toStdString();
    EXPECT_EQ(info.output.count(QLatin1String("Resolution: 150, 150 pixels/inch")), 3);
    EXPECT_EQ(info.output.count(QLatin1String("Compression Scheme: AdobeDeflate")), 3);
    const Witness::Run frames = Witness::run(QStringLiteral("identify"),
                                             {QStringLiteral("-format"), QStringLiteral("%n %w %h %x %y %U\n"), tiff});
    EXPECT_EQ(frames.output.trimmed().split(QLatin1Char('\n')),
              QStringList(3, QStringLiteral("3 1275 1650 150 150 PixelsPerInch")));

    // Each frame is the PNG of the same page, pixel for pixel.
    for (int i = 0; i < 3; ++i) {
        const Witness::Run diff = Witness::run(
            QStringLiteral("compare"),
            {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("%1[%2]").arg(tiff).arg(i),
             QDir(pngs).filePath(QStringLiteral("Doc - page %1.png").arg(i + 1)), QStringLiteral("null:")});
        EXPECT_EQ(diff.output.trimmed(), QStringLiteral("0")) << i;
    }

    // One TIFF per page when asked, each a single page.
    const QString singles = folder(QStringLiteral("singles"));
    const std::string third = run(QStringLiteral("pages|tif|72||2,4|0|0|32|") + singles);
    EXPECT_EQ(exported(third), (QStringList{"Doc - page 2.tif", "Doc - page 4.tif"})) << third;
    const Witness::Run single = Witness::run(QStringLiteral("tiffinfo"), {QDir(singles).filePath("Doc - page 4.tif")});
    EXPECT_EQ(single.output.count(QLatin1String("TIFF Directory at offset")), 1) << single.output.toStdString();
    EXPECT_FALSE(single.output.contains(QLatin1String("multi-page"))) << single.output.toStdString();
}

// A page too large for the resolution asked (an A0 poster at 300 dpi) is drawn with fewer
// pixels: each picture's resolution tag is the one its pixels have over the page, and the note
// says the size was limited. A page that fits keeps the resolution asked, without a word.
TEST_F(ExportWindow, PicturesOfPagesTooLargeAreTaggedWithTheirOwnResolution)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].width = 2383.94;   // A0
    doc.pages[0].height = 3370.39;
    openDoc(doc);
    struct Case {
        const char* format;
        const char* pages;
        bool limited;
    };
    const Case cases[] = {{"jpg", "1", true}, {"tif", "1", true}, {"png", "2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " page " + c.pages);
        const QString out = folder(QLatin1String(c.format));
        const std::string said = run(QStringLiteral("pages|%1|300||%2|0|0|32|%3").arg(QLatin1String(c.format), QLatin1String(c.pages), out));
        const QStringList names = exported(said);
        ASSERT_EQ(names.size(), 1) << said;
        const Witness::Run tags = Witness::run(
            QStringLiteral("identify"), {QStringLiteral("-ping"), QStringLiteral("-units"), QStringLiteral("PixelsPerInch"),
                                         QStringLiteral("-format"), QStringLiteral("%w %h %[fx:resolution.x] %[fx:resolution.y]"),
                                         QDir(out).filePath(names[0])});
        const QStringList facts = tags.output.trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(facts.size(), 4) << tags.output.toStdString();
        const QSizeF points = c.limited ? QSizeF(2383.94, 3370.39) : QSizeF(612, 792);
        const double dpiX = facts[0].toDouble() * 72 / points.width();
        const double dpiY = facts[1].toDouble() * 72 / points.height();
        EXPECT_EQ(dpiX < 299, c.limited) << tags.output.toStdString();
        EXPECT_NEAR(facts[2].toDouble(), dpiX, 0.6) << tags.output.toStdString();
        EXPECT_NEAR(facts[3].toDouble(), dpiY, 0.6) << tags.output.toStdString();
        EXPECT_EQ(said.find("too large for 300 dpi") != std::string::npos, c.limited) << said;
    }
}

TEST_F(ExportWindow, JpegQualityIsUsedForJpegOnly)
{
    openDoc(logoDoc(1, Fixture::cmykJpeg(64, 48)));
    const QString out = folder(QStringLiteral("jpg"));
    for (int quality : {20, 95}) {
        const QString sub = QStringLiteral("%1/%2").arg(out).arg(quality);
        EXPECT_EQ(exported(run(QStringLiteral("pages|jpg|96|%1|1|0|1|32|%2").arg(quality).arg(sub))),
                  QStringList{"Doc - page 1.jpg"});
        const Witness::Run q = Witness::run(QStringLiteral("identify"),
                                            {QStringLiteral("-format"), QStringLiteral("%Q %m %w"),
                                             QDir(sub).filePath(QStringLiteral("Doc - page 1.jpg"))});
        EXPECT_EQ(q.output.trimmed(), QStringLiteral("%1 JPEG 816").arg(quality));
    }
    // The quality of a PNG export changes nothing.
    run(QStringLiteral("pages|png|72|10|1|0|1|32|%1/a").arg(out));
    run(QStringLiteral("pages|png|72|100|1|0|1|32|%1/b").arg(out));
    EXPECT_EQ(sha1(fileBytes(out + QStringLiteral("/a/Doc - page 1.png"))),
              sha1(fileBytes(out + QStringLiteral("/b/Doc - page 1.png"))));
}

TEST_F(ExportWindow, StoredPicturesAreWrittenOnceAsTheyAre)
{
    const QByteArray logo = Fixture::cmykJpeg(64, 48);
    openDoc(logoDoc(3, logo));
    const QString out = folder(QStringLiteral("pictures"));
    const std::string said = run(QStringLiteral("pictures|||||0||32|") + out);
    const QStringList expected{"Doc - page 1 - picture 1.jpg", "Doc - page 1 - picture 2.png",
                               "Doc - page 2 - picture 1.png", "Doc - page 3 - picture 1.png"};
    EXPECT_EQ(exported(said), expected) << said;
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(listing(out), sorted);

    // The JPEG is the stored stream itself, as pdfimages writes it out.
    const QString jpeg = QDir(out).filePath(expected[0]);
    EXPECT_EQ(fileBytes(jpeg), logo);
    const QString images = folder(QStringLiteral("pdfimages"));
    QDir().mkpath(images);
    const Witness::Run extracted = Witness::run(
        QStringLiteral("pdfimages"), {QStringLiteral("-all"), QStringLiteral("-f"), QStringLiteral("1"),
                                      QStringLiteral("-l"), QStringLiteral("1"), window().currentTab()->filePath,
                                      images + QStringLiteral("/img")});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output.toStdString();
    const QStringList jpgs = QDir(images).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    ASSERT_EQ(jpgs.size(), 1);
    EXPECT_EQ(sha1(fileBytes(QDir(images).filePath(jpgs[0]))), sha1(fileBytes(jpeg)));
    // The others are pictures of the stored pixels.
    const QImage own = QImage(QDir(out).filePath(expected[2]));
    EXPECT_EQ(own.size(), QSize(41, 30));

    // A minimum size of 0 is no setting of the dialog, 1 keeps the tiny mark as well.
    const QString all = folder(QStringLiteral("all"));
    EXPECT_EQ(exported(run(QStringLiteral("pictures|||||0||1|") + all)).size(), 5);
}

TEST_F(ExportWindow, PagesOutsideTheDocumentOrWithoutPicturesSaySo)
{
    openDoc(logoDoc(5, Fixture::cmykJpeg(64, 48)));
    const QString out = folder(QStringLiteral("none"));
    std::string said = run(QStringLiteral("pages|png|72||7-9|0|1|32|") + out);
    EXPECT_NE(said.find("NOTE<<Those pages aren't in this document (it has 5).>>"), std::string::npos) << said;
    said = run(QStringLiteral("pages|png|72||2|2|1|32|") + out);   // the even pages of "2"
    EXPECT_EQ(exported(said), QStringList{"Doc - page 2.png"}) << said;
    said = run(QStringLiteral("pages|png|72||1|2|1|32|") + out);   // no even page in "1"
    EXPECT_NE(said.find("NOTE<<Those pages aren't in this document (it has 5).>>"), std::string::npos) << said;

    said = run(QStringLiteral("pictures|||||0||4000|") + out);
    EXPECT_NE(said.find("NOTE<<This document has no pictures of that size on those pages.>>"), std::string::npos)
        << said;
    EXPECT_TRUE(exported(said).isEmpty());

    // An empty folder cannot be made.
    said = run(QStringLiteral("pages|png|72||1|0|1|32|"));
    EXPECT_NE(said.find("NOTE<<The folder  can't be made.>>"), std::string::npos) << said;
}

TEST_F(ExportWindow, ACancelKeepsWhatWasWritten)
{
    openDoc(Fixture::numberedPages(10));
    window().testExportCancelAfter = 3;
    const QString pngs = folder(QStringLiteral("cancel-png"));
    std::string said = run(QStringLiteral("pages|png|72||||1|32|") + pngs);
    EXPECT_EQ(exported(said), (QStringList{"Doc - page 01.png", "Doc - page 02.png", "Doc - page 03.png"})) << said;
    // The report says the export stopped, what was written and what was not.
    const std::string pngNote = "NOTE<<Stopped after 3 of 10 pages. Exported 3 files to "
                                + QDir::toNativeSeparators(pngs).toStdString() + ". 7 pages were not exported.>>";
    EXPECT_NE(said.find(pngNote), std::string::npos) << said;

    const QString tiffs = folder(QStringLiteral("cancel-tif"));
    said = run(QStringLiteral("pages|tif|72||||1|32|") + tiffs);
    EXPECT_EQ(exported(said), QStringList{"Doc.tif"}) << said;
    const std::string tiffNote = "NOTE<<Stopped after 3 of 10 pages. Exported 1 file to "
                                 + QDir::toNativeSeparators(tiffs).toStdString() + ". 7 pages were not exported.>>";
    EXPECT_NE(said.find(tiffNote), std::string::npos) << said;
    EXPECT_EQ(listing(tiffs), QStringList{"Doc.tif"});
    const Witness::Run info = Witness::run(QStringLiteral("tiffinfo"), {QDir(tiffs).filePath("Doc.tif")});
    EXPECT_EQ(info.output.count(QLatin1String("TIFF Directory at offset")), 3) << info.output.toStdString();

    // Stopped before the first page: nothing was looked at, so nothing is said about pictures.
    window().testExportCancelAfter = 0;
    said = run(QStringLiteral("pictures|||||0|1|32|") + folder(QStringLiteral("cancel-pictures")));
    EXPECT_TRUE(exported(said).isEmpty()) << said;
    EXPECT_NE(said.find("NOTE<<Stopped after 0 of 10 pages. Nothing was exported. 10 pages were not exported.>>"),
              std::string::npos)
        << said;
}

// The busy box's Stop while a page is drawn for export stops the export as its own cancel does:
// the part-drawn page is not written as a page, the pages after it are not exported, and the
// report says so. The second of three pages is a dense drawing, two million small squares.
TEST_F(ExportWindow, TheBusyBoxStopEndsTheExportAndWritesNoPartDrawnPage)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.streams.append(Fixture::manyPathsForm(2000000));
    doc.pages[1].resources = "/XObject << /Squares {{stream:0}} >>";
    doc.pages[1].content = "/Squares Do\n";
    openDoc(doc);
    // The view's own drawing of the pages is done before the export begins; the busy box then
    // shows only while the dense page is drawn.
    settleEngine();
    PdfEngine* engine = window().engine;
    const unsigned long stoppedBefore = engine->workCounts().requestsStopped;
    const QString out = folder(QStringLiteral("busy-stop"));
    std::string said;
    ASSERT_TRUE(pressingBusyStop([&] { said = run(QStringLiteral("pages|png|72||||1|32|") + out); })) << said;
    EXPECT_EQ(engine->workCounts().requestsStopped, stoppedBefore) << "a request of the view was stopped";
    EXPECT_EQ(exported(said), QStringList{"Doc - page 1.png"}) << said;
    EXPECT_EQ(listing(out), QStringList{"Doc - page 1.png"});
    const std::string note = "NOTE<<Stopped after 1 of 3 pages. Exported 1 file to "
                             + QDir::toNativeSeparators(out).toStdString() + ". 2 pages were not exported.>>";
    EXPECT_NE(said.find(note), std::string::npos) << said;
}

TEST_F(ExportWindow, AWriteFailureStopsAndLeavesNoPartialFile)
{
    // A folder standing where a page file would go cannot be replaced by a file (also for root,
    // whom permissions don't stop).
    openDoc(Fixture::numberedPages(3));
    struct Case {
        const char* format;
        const char* blocked;
        const char* expectedError;   // %1: the blocked path
    };
    const Case cases[] = {
        {"png", "Doc - page 2.png", "Couldn't write %1: "},
        {"jpg", "Doc - page 2.jpg", "Couldn't write %1: "},
        {"tif", "Doc - page 2.tif", "Couldn't write %1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QString out = folder(QStringLiteral("fail-%1").arg(QLatin1String(c.format)));
        ASSERT_TRUE(QDir().mkpath(QDir(out).filePath(QLatin1String(c.blocked))));
        const std::string said = run(QStringLiteral("pages|%1|72||||0|32|%2").arg(QLatin1String(c.format), out));
        const QString first = QStringLiteral("Doc - page 1.%1").arg(QLatin1String(c.format));
        EXPECT_EQ(exported(said), QStringList{first}) << said;
        const std::string error =
            QString::fromLatin1(c.expectedError).arg(QDir(out).filePath(QLatin1String(c.blocked))).toStdString();
        EXPECT_NE(said.find("NOTE<<Exported 1 file to " + QDir::toNativeSeparators(out).toStdString() + ". " + error),
                  std::string::npos)
            << said;
        // Page 3 is not tried, and nothing half-written stays.
        QStringList expected{first, QLatin1String(c.blocked)};
        expected.sort();
        EXPECT_EQ(listing(out), expected);
    }
}

TEST_F(ExportWindow, DialogShowsTheOptionsAndEnablesWhatFits)
{
    ExportImageOptions o;
    o.dpi = 120;   // not offered: the first resolution shows
    o.format = QStringLiteral("jpg");
    o.quality = 55;
    o.pages = QStringLiteral(" 1-3 ");
    o.subset = 7;
    o.folder = QStringLiteral("/tmp/somewhere");
    ExportImagesDialog dialog(o, 12, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export a PDF as pictures"));
    EXPECT_EQ(dialog.resolution->currentText(), QStringLiteral("72 dpi"));
    EXPECT_EQ(dialog.resolution->count(), 6);
    EXPECT_EQ(dialog.pages->placeholderText(), QStringLiteral("All 12 pages, or for example 1-3, 6"));
    EXPECT_EQ(dialog.subset->currentIndex(), 2);
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("ExportFormat")), dialog.format);

    struct State {
        bool pictures;
        const char* format;
        bool quality, oneTiff, pagesGroup, picturesGroup;
    };
    const State states[] = {
        {false, "jpg", true, false, true, false},
        {false, "png", false, false, true, false},
        {false, "tif", false, true, true, false},
        {true, "jpg", false, false, false, true},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.format);
        (s.pictures ? dialog.picturesMode : dialog.pagesMode)->setChecked(true);
        dialog.format->setCurrentIndex(dialog.format->findData(QLatin1String(s.format)));
        EXPECT_EQ(dialog.quality->isEnabled(), s.quality);
        EXPECT_EQ(dialog.oneTiff->isEnabled(), s.oneTiff);
        EXPECT_EQ(dialog.pagesGroup->isEnabled(), s.pagesGroup);
        EXPECT_EQ(dialog.picturesGroup->isEnabled(), s.picturesGroup);
    }

    dialog.pagesMode->setChecked(true);
    dialog.resolution->setCurrentIndex(4);
    const ExportImageOptions back = dialog.options();
    EXPECT_FALSE(back.pictures);
    EXPECT_EQ(back.format, QStringLiteral("jpg"));
    EXPECT_EQ(back.dpi, 300);
    EXPECT_EQ(back.quality, 55);
    EXPECT_EQ(back.pages, QStringLiteral("1-3"));
    EXPECT_EQ(back.subset, 2);
    EXPECT_EQ(back.folder, QStringLiteral("/tmp/somewhere"));

    // Stored pictures have their own format: as stored unless PNG or JPEG is chosen there, whatever
    // the pages' format shows.
    dialog.picturesMode->setChecked(true);
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("ExportStoredFormat")), dialog.storedFormat);
    EXPECT_TRUE(dialog.storedFormat->isEnabled());
    EXPECT_EQ(dialog.options().format, QString());
    dialog.storedFormat->setCurrentIndex(dialog.storedFormat->findData(QStringLiteral("png")));
    EXPECT_EQ(dialog.options().format, QStringLiteral("png"));
    dialog.pagesMode->setChecked(true);
    EXPECT_FALSE(dialog.storedFormat->isEnabled());
    EXPECT_EQ(dialog.options().format, QStringLiteral("jpg"));
    ExportImageOptions stored = o;
    stored.pictures = true;
    EXPECT_EQ(ExportImagesDialog(stored, 3, nullptr).storedFormat->currentText(), QStringLiteral("JPEG"));

    // An unknown format shows the first; 150 is found.
    o.format = QStringLiteral("bmp");
    o.dpi = 150;
    ExportImagesDialog other(o, 3, nullptr);
    EXPECT_EQ(other.format->currentData().toString(), QStringLiteral("png"));
    EXPECT_EQ(other.resolution->currentText(), QStringLiteral("150 dpi"));
}

// The Pages hint of a long document shows whole, also inside the strong focus frame of the field.
TEST_F(ExportWindow, ThePagesHintFitsItsField)
{
    for (const bool strongFocus : {false, true}) {
        SCOPED_TRACE(strongFocus);
        Theme::apply(*qApp, Theme::Dark, 100, strongFocus);
        ExportImagesDialog dialog(ExportImageOptions(), 1000, nullptr);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.pages->setFocus();
        ASSERT_TRUE(dialog.pages->hasFocus());
        // The room the style leaves for the text: the contents less the field's margin of two
        // pixels on each side.
        QStyleOptionFrame frame;
        frame.initFrom(dialog.pages);
        frame.rect = dialog.pages->rect();
        frame.lineWidth = dialog.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, dialog.pages);
        const QRect contents = dialog.pages->style()->subElementRect(QStyle::SE_LineEditContents, &frame, dialog.pages);
        const QString hint = dialog.pages->placeholderText();
        EXPECT_EQ(hint, QStringLiteral("All 1000 pages, or for example 1-3, 6"));
        EXPECT_EQ(dialog.pages->fontMetrics().elidedText(hint, Qt::ElideRight, contents.width() - 4).toStdString(),
                  hint.toStdString());
    }
    Theme::apply(*qApp, Theme::Dark, 100, false);
}

// The progress windows' titles show whole in a window manager's title bar: each window leaves room
// for its title in bold beside an icon and three buttons of about 22 pixels each, over a window
// 1024 pixels wide: the picture export's own, and those the other commands make with the same
// function.
TEST_F(ExportWindow, TheProgressTitleShowsWhole)
{
    window().resize(1024, 700);
    const auto made = [this](const char* title, const char* label, const char* stop) {
        return FrameFit::progressWindow(QString::fromUtf8(title), QString::fromUtf8(label), QString::fromUtf8(stop), 20,
                                        0, &window());
    };
    const struct {
        const char* title;
        std::unique_ptr<QProgressDialog> progress;
    } rows[] = {
        {"Export a PDF as pictures", ExportImagesDialog::progress(20, &window())},
        {"Bates numbering", made("Bates numbering", "", "Cancel")},
        {"Import comments", made("Import comments", "Importing comments…", "Stop")},
        {"Certify", made("Certify", "Signing…", "")},
        {"Print", made("Print", "Printing…", "Cancel")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        QProgressDialog* progress = row.progress.get();
        progress->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
        const QString title = progress->windowTitle();
        EXPECT_EQ(title, QString::fromUtf8(row.title));
        QFont bold = progress->font();
        bold.setBold(true);
        const int needed = QFontMetrics(bold).horizontalAdvance(title) + 4 * 22;
        EXPECT_GE(progress->width(), needed);
        progress->setValue(5);
        EXPECT_GE(progress->width(), needed);
        EXPECT_LE(progress->width(), 1024);
        EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
        progress->hide();
    }
}

TEST_F(ExportWindow, ShotOfTheDialogThenTheExportRuns)
{
    openDoc(Fixture::numberedPages(2));
    const QString shot = dir.filePath(QStringLiteral("export-dialog.png"));
    window().testExportShotPath = shot;
    const std::string said = run(QStringLiteral("pages|jpg|150|80||0|1|32|") + folder(QStringLiteral("shot")));
    EXPECT_EQ(exported(said).size(), 2) << said;
    const QImage picture(shot);
    EXPECT_FALSE(picture.isNull());
    EXPECT_TRUE(window().findChildren<ExportImagesDialog*>().isEmpty());
    EXPECT_TRUE(window().testExportShotPath.isEmpty());
    EXPECT_TRUE(window().testNextExport.isEmpty());
    // For a person to look at.
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    QFile::remove(QStringLiteral(QM_TEST_OUTPUT "/export-dialog.png"));
    QFile::copy(shot, QStringLiteral(QM_TEST_OUTPUT "/export-dialog.png"));
}

TEST_F(ExportWindow, CommandsNeedADocument)
{
    MainWindow& w = window();
    for (const char* id : {"file.export", "file.compress"}) {
        QAction* action = w.commandById(QLatin1String(id));
        ASSERT_NE(action, nullptr) << id;
        EXPECT_TRUE(w.documentCommands.contains(action)) << id;
        EXPECT_FALSE(action->isEnabled()) << id;
    }
    EXPECT_EQ(w.commandById(QStringLiteral("file.export"))->text(), QStringLiteral("Export a PDF as pictures…"));
    EXPECT_EQ(w.commandById(QStringLiteral("file.compress"))->text(), QStringLiteral("Compress a PDF…"));
    EXPECT_TRUE(MainWindow::toolTaskIds().contains(QStringLiteral("compress")));
    openDoc(Fixture::numberedPages(1));
    EXPECT_TRUE(w.commandById(QStringLiteral("file.export"))->isEnabled());
    EXPECT_TRUE(w.commandById(QStringLiteral("file.compress"))->isEnabled());
}

} // namespace
