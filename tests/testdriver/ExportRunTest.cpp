#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Saving pages as pictures and a compressed copy end to end: the real executable on a real X
// server, driven by the export steps, its files read back by libtiff, ImageMagick, poppler and
// qpdf.
namespace {

QByteArray fileSha1(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex()
                                       : QByteArray();
}

// Four pages, each with its number in large letters, a block of colour and the same JPEG logo.
Fixture::Doc logoPages(const QByteArray& logo)
{
    Fixture::Doc doc = Fixture::numberedPages(4);
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceCMYK "
                        "/BitsPerComponent 8 /Filter /DCTDecode",
                        logo});
    for (int i = 0; i < doc.pages.size(); ++i) {
        doc.pages[i].texts = {{72, 700, QStringLiteral("Page %1").arg(i + 1), 40}};
        doc.pages[i].resources = "/XObject << /Logo {{stream:0}} >>";
        doc.pages[i].content = QStringLiteral("%1 0.3 0.6 rg 72 200 300 300 re f q 128 0 0 96 400 600 cm /Logo Do Q")
                                   .arg(0.2 * i)
                                   .toLatin1();
    }
    return doc;
}

TEST(ExportRun, PagesPicturesAndACompressedCopy)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "tiffinfo", "identify", "compare", "pdfimages", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QByteArray logo = Fixture::cmykJpeg(64, 48);
    const QString input = dir.filePath(QStringLiteral("Report.pdf"));
    ASSERT_TRUE(Fixture::write(logoPages(logo), input));
    const QString d = dir.path();

    const QStringList steps{
        "exportshot:" + d + "/export-dialog.png",
        "nextexport:pages|tif|150||1-3|0|1|32|" + d + "/tif",
        "file.export",
        "nextexport:pages|png|150||1-3|0|1|32|" + d + "/png",
        "file.export",
        "nextexport:pictures|||||0||32|" + d + "/pictures",
        "file.export",
        "compressshot:" + d + "/compress-dialog.png",
        "nextcompress:0|web",
        "nextpath:" + d + "/small",
        "file.compress",
        "modified",
    };
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString copy = d + QStringLiteral("/small.pdf");
    ASSERT_EQ(lines.size(), 11) << run.out.toStdString();
    EXPECT_EQ(lines.mid(0, 2), (QStringList{"NOTE<<Exported 1 file to " + d + "/tif.>>", "EXPORTED<<Report.tif>>"}));
    EXPECT_EQ(lines.mid(2, 4), (QStringList{"NOTE<<Exported 3 files to " + d + "/png.>>", "EXPORTED<<Report - page 1.png>>",
                                            "EXPORTED<<Report - page 2.png>>", "EXPORTED<<Report - page 3.png>>"}));
    EXPECT_EQ(lines.mid(6, 2), (QStringList{"NOTE<<Exported 1 file to " + d + "/pictures.>>",
                                            "EXPORTED<<Report - page 1 - picture 1.jpg>>"}));
    // A copy that came out larger says so.
    const bool larger = QFileInfo(copy).size() > QFileInfo(input).size();
    EXPECT_TRUE(lines[8].startsWith(larger ? QLatin1String("NOTE<<Compressed copy saved, but it came out larger: ")
                                           : QLatin1String("NOTE<<Compressed copy saved: ")))
        << lines[8].toStdString();
    // The CMYK logo is scaled down and stored again as a CMYK JPEG, not skipped as already compact.
    EXPECT_EQ(lines[9], QStringLiteral("COMPRESSED<<%1|%2|images=1|kept=0|fonts=0|extras=0>>")
                            .arg(QFileInfo(input).size())
                            .arg(QFileInfo(copy).size()));
    EXPECT_EQ(lines[10], QStringLiteral("MODIFIED<<0>>"));

    // The TIFF: three frames that libtiff and ImageMagick read alike, each the PNG of its page.
    const QString tiff = d + QStringLiteral("/tif/Report.tif");
    const Witness::Run info = Witness::run(QStringLiteral("tiffinfo"), {tiff});
    EXPECT_EQ(info.output.count(QLatin1String("Subfile Type: multi-page document (2 = 0x2)")), 3) << info.output.toStdString();
    EXPECT_EQ(info.output.count(QLatin1String("Photometric Interpretation: RGB color")), 3);
    const Witness::Run frames = Witness::run(QStringLiteral("identify"),
                                             {QStringLiteral("-format"), QStringLiteral("%n %w %h %x %y %U\n"), tiff});
    EXPECT_EQ(frames.output.trimmed().split(QLatin1Char('\n')),
              QStringList(3, QStringLiteral("3 1275 1650 150 150 PixelsPerInch")));
    for (int i = 0; i < 3; ++i) {
        const Witness::Run diff = Witness::run(
            QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("%1[%2]").arg(tiff).arg(i),
                                        d + QStringLiteral("/png/Report - page %1.png").arg(i + 1), QStringLiteral("null:")});
        EXPECT_EQ(diff.output.trimmed(), QStringLiteral("0")) << i;
    }
    // What a person sees: page 2's block of colour where it is drawn.
    const QImage page2(d + QStringLiteral("/png/Report - page 2.png"));
    ASSERT_FALSE(page2.isNull());
    const QColor block = page2.pixelColor(300, 1000);
    EXPECT_NEAR(block.red(), 51, 2);
    EXPECT_NEAR(block.green(), 77, 2);
    EXPECT_NEAR(block.blue(), 153, 2);
    EXPECT_EQ(page2.pixelColor(1200, 100), QColor(Qt::white));

    // The logo, once, byte for byte as pdfimages takes it out.
    const QString images = d + QStringLiteral("/pdfimages");
    QDir().mkpath(images);
    const Witness::Run extracted = Witness::run(
        QStringLiteral("pdfimages"), {QStringLiteral("-all"), QStringLiteral("-l"), QStringLiteral("1"), input,
                                      images + QStringLiteral("/img")});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output.toStdString();
    EXPECT_EQ(fileSha1(images + QStringLiteral("/img-000.jpg")),
              fileSha1(d + QStringLiteral("/pictures/Report - page 1 - picture 1.jpg")));

    // The compressed copy is sound and linearized; the original is as it was.
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(copy, &report)) << report.toStdString();
    const Witness::Run linearized = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--check-linearization"), copy});
    EXPECT_EQ(linearized.exitCode, 0) << linearized.output.toStdString();
    EXPECT_EQ(Witness::pdfInfo(copy, QStringLiteral("Pages")), QStringLiteral("4"));

    // The dialogs' pictures.
    EXPECT_FALSE(QImage(d + QStringLiteral("/export-dialog.png")).isNull());
    EXPECT_FALSE(QImage(d + QStringLiteral("/compress-dialog.png")).isNull());
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    for (const char* name : {"export-dialog.png", "compress-dialog.png"}) {
        const QString kept = QStringLiteral(QM_TEST_OUTPUT "/run-%1").arg(QLatin1String(name));
        QFile::remove(kept);
        QFile::copy(d + QLatin1Char('/') + QLatin1String(name), kept);
    }
}

// A page as an office suite writes a photo and a screenshot: the photo a baseline RGB JPEG kept
// as it came, the screenshot raw RGB samples in a Flate stream.
Fixture::Doc photoAndScreenshot(const QByteArray& photo, const QImage& screenshot)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.compress = true;
    const QImage rgb = screenshot.convertToFormat(QImage::Format_RGB888);
    QByteArray samples;
    for (int y = 0; y < rgb.height(); ++y)
        samples.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    doc.streams.append({"/Type /XObject /Subtype /Image /Width 80 /Height 60 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8 /Filter /DCTDecode",
                        photo});
    doc.streams.append({"/Type /XObject /Subtype /Image /Width " + QByteArray::number(rgb.width()) + " /Height "
                            + QByteArray::number(rgb.height()) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                        samples});
    doc.pages[0].resources = "/XObject << /Photo {{stream:0}} /Shot {{stream:1}} >>";
    doc.pages[0].content = "q 240 0 0 180 72 400 cm /Photo Do Q q 160 0 0 120 72 200 cm /Shot Do Q";
    return doc;
}

// What a picture file's first bytes say it is: "png", "jpg" or empty.
QString magicOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = f.read(8);
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (head.startsWith("\xff\xd8\xff"))
        return QStringLiteral("jpg");
    return {};
}

// How many pixels of two picture files differ by more than `fuzz` percent, as ImageMagick counts.
QString differingPixels(const QString& a, const QString& b, const QString& fuzz)
{
    return Witness::run(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                                                    fuzz, a, b, QStringLiteral("null:")})
        .output.trimmed();
}

TEST(ExportRun, StoredPicturesAreWrittenInTheFormatChosen)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "identify", "compare", "pdfimages"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString d = dir.path();
    QImage photoPixels(80, 60, QImage::Format_RGB32);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x)
            photoPixels.setPixel(x, y, qRgb(x * 3, y * 4, 255 - x * 2));
    }
    QByteArray photo;
    {
        QBuffer buffer(&photo);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photoPixels.save(&buffer, "JPG", 80));
    }
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(QColor(30, 120, 200));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x)
            shot.setPixel(x, y, qRgb(250, 250, 250));
    }
    const QString input = dir.filePath(QStringLiteral("Slides.pdf"));
    ASSERT_TRUE(Fixture::write(photoAndScreenshot(photo, shot), input));
    // The pictures as poppler takes them out: the JPEG's own bytes, and the screenshot's samples.
    const QString images = d + QStringLiteral("/pdfimages");
    QDir().mkpath(images);
    ASSERT_EQ(Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), input, images + QStringLiteral("/img")}).exitCode, 0);
    const QString storedPhoto = images + QStringLiteral("/img-000.jpg");
    const QString storedShot = images + QStringLiteral("/img-001.png");
    ASSERT_TRUE(QFileInfo::exists(storedPhoto) && QFileInfo::exists(storedShot));

    struct Case {
        const char* format;        // the choice; empty: as stored
        const char* photoExt;      // what the photo's file is named and holds
        const char* shotExt;
    };
    const Case cases[] = {{"", "jpg", "png"}, {"png", "png", "png"}, {"jpg", "jpg", "jpg"}};
    QStringList steps;
    for (const Case& c : cases)
        steps << QStringLiteral("nextexport:pictures|%1||||0||16|%2/%1-out").arg(QLatin1String(c.format), d)
              << QStringLiteral("file.export");
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QString folder = QStringLiteral("%1/%2-out/").arg(d, QLatin1String(c.format));
        const QString photoFile = folder + QStringLiteral("Slides - page 1 - picture 1.") + QLatin1String(c.photoExt);
        const QString shotFile = folder + QStringLiteral("Slides - page 1 - picture 2.") + QLatin1String(c.shotExt);
        EXPECT_TRUE(run.out.contains(QStringLiteral("NOTE<<Exported 2 files to %1%2-out.>>").arg(d + QLatin1Char('/'), QLatin1String(c.format))))
            << run.out.toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
        // Each file holds what its name says, as its first bytes and ImageMagick tell.
        for (const QString& file : {photoFile, shotFile}) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_EQ(magicOf(file).toStdString(), QFileInfo(file).suffix().toStdString());
            EXPECT_EQ(Witness::run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m"), file})
                          .output.trimmed()
                          .toStdString(),
                      QFileInfo(file).suffix() == QLatin1String("png") ? "PNG" : "JPEG");
        }
        // A stored JPEG kept as a JPEG is its bytes; made a PNG, it holds the very pixels the
        // JPEG decodes to, in ImageMagick as in Qt.
        if (QLatin1String(c.photoExt) == QLatin1String("jpg")) {
            EXPECT_EQ(fileSha1(photoFile), fileSha1(storedPhoto));
        } else {
            EXPECT_EQ(differingPixels(photoFile, storedPhoto, QStringLiteral("0")).toStdString(), "0");
            EXPECT_EQ(QImage(photoFile).convertToFormat(QImage::Format_RGB32), QImage(storedPhoto).convertToFormat(QImage::Format_RGB32));
        }
        // The screenshot: its samples exactly as PNG, within JPEG's loss of a flat picture as JPEG.
        const QString fuzz = QLatin1String(c.shotExt) == QLatin1String("png") ? QStringLiteral("0") : QStringLiteral("15%");
        EXPECT_EQ(differingPixels(shotFile, storedShot, fuzz).toStdString(), "0");
    }
}

} // namespace
