/*
 * Checks picture decoding against files that ImageMagick makes on the spot, and the resolution
 * readers against headers built byte by byte here. The fixture gives each test a temporary folder
 * and make(), which runs convert into it; WicImage then reads the file back, and the test compares
 * frames, pixel formats, colours and resolution. The damaged-header test goes straight to
 * ImageResolution::read(), where 0 by 0 stands for no resolution. The last test runs stored fuzzer
 * inputs through the fuzz functions and needs no ImageMagick.
 */
#include "FuzzInputs.h"
#include "ImageResolution.h"
#include "WicImage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString kCantRead = QStringLiteral("Linux can't read this picture.");

// Runs ImageMagick's `tool` (convert or identify); the output, or a null array on failure.
QByteArray magick(const QString& tool, const QStringList& args)
{
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QByteArray();
    QByteArray out = process.readAllStandardOutput();
    // A tool that succeeds without printing anything, as convert does when it writes to a file,
    // has to differ from a failure, so its output becomes empty but not null. Callers test
    // isNull().
    return out.isNull() ? QByteArray("") : out;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

ImageResolution::Dpi resolutionOf(const QByteArray& bytes, int frame = 0)
{
    return ImageResolution::read(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 std::size_t(bytes.size()), frame);
}

// A little-endian TIFF directory stream: a header, then the directories in order, each with its
// entries and the offset of the next one, then the values that don't fit into an entry.
struct TiffEntry {
    quint16 tag;
    // The TIFF field type: 3 is SHORT (2 bytes), 5 is RATIONAL (numerator and denominator, 8 bytes
    // together).
    quint16 type;
    quint32 count;
    quint32 value;  // the value itself (SHORT) or an offset into the file
};

QByteArray le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

// One directory at offset 8 holding `entries`, followed by the next-directory offset `next` and
// then `tail` (the rationals, from offset 8 + 2 + 12 n + 4 on).
QByteArray littleTiff(const QList<TiffEntry>& entries, quint32 next, const QByteArray& tail)
{
    // The zero byte is added on its own because a plain string literal would end before it. The
    // header is 8 bytes long, so the offset 8 puts the directory right behind it.
    QByteArray bytes = "II*" + QByteArray(1, 0) + le32(8) + le16(quint16(entries.size()));
    for (const TiffEntry& e : entries)
        bytes += le16(e.tag) + le16(e.type) + le32(e.count) + le32(e.value);
    return bytes + le32(next) + tail;
}

// A TIFF header whose first directory states x by y dots per inch; its next link is `next`.
QByteArray tiffAt(quint32 x, quint32 y, quint32 next = 0)
{
    // 8 bytes of header, 2 of count, 3 entries of 12 and 4 for the next link make 50. The x
    // rational is at 50 and the y rational at 58; the whole stream is 66 bytes.
    const quint32 values = 8 + 2 + 3 * 12 + 4;
    // Tags 282 and 283 are XResolution and YResolution; 296 is ResolutionUnit, where 2 means inch.
    return littleTiff({{282, 5, 1, values}, {283, 5, 1, values + 8}, {296, 3, 1, 2}}, next,
                      le32(x) + le32(1) + le32(y) + le32(1));
}

// A JPEG whose JFIF segment states only an aspect ratio, with an EXIF segment of `tiff` after it.
QByteArray withExif(const QByteArray& jpeg, const QByteArray& tiff)
{
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray length(2, 0);
    // A JPEG segment length is big-endian, even around a little-endian TIFF, and counts its own
    // two bytes but not the marker: for the 66 bytes of tiffAt() it is 6 + 66 + 2 = 74.
    qToBigEndian(quint16(body.size() + 2), length.data());
    // Start marker, APP0 marker and a JFIF segment of 16 bytes, which means one without a
    // thumbnail. The input must begin in just this way, or the EXIF segment would land in the
    // wrong place.
    const int afterJfif = 2 + 2 + 16;
    return jpeg.left(afterJfif) + "\xFF\xE1" + length + body + jpeg.mid(afterJfif);
}

class WicImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (magick(QStringLiteral("convert"), {QStringLiteral("-version")}).isNull())
            GTEST_SKIP() << "ImageMagick's convert is missing (scripts/setup installs it)";
    }
    // Makes `name` with convert's `args` (the output file is added last) and returns its path.
    QString make(const QString& name, const QStringList& args)
    {
        const QString path = dir.filePath(name);
        EXPECT_FALSE(magick(QStringLiteral("convert"), args + QStringList{path}).isNull()) << name.toStdString();
        return path;
    }
    // Each test has its own fixture object and so its own folder, removed with the object; file
    // names can recur between tests.
    QTemporaryDir dir;
};

} // namespace

TEST_F(WicImageTest, DecodesEveryFrameOfAMultiPageTiff)
{
    const QString path = make(QStringLiteral("pages.tif"),
                              {QStringLiteral("-size"), QStringLiteral("30x20"), QStringLiteral("xc:red"),
                               QStringLiteral("xc:lime"), QStringLiteral("xc:blue")});
    QString error;
    ASSERT_EQ(WicImage::frameCount(path, &error), 3) << error.toStdString();
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    // In turn, as a creation reads them, and in any other order: each call gives its own frame.
    for (int i : {0, 1, 2, 0, 2, 1, 1, 0}) {
        SCOPED_TRACE(i);
        WicImage::Frame frame;
        ASSERT_TRUE(WicImage::readFrame(path, i, &frame, &error)) << error.toStdString();
        EXPECT_EQ(frame.image.size(), QSize(30, 20));
        EXPECT_EQ(frame.image.format(), QImage::Format_RGB32);
        EXPECT_EQ(frame.image.pixel(15, 10), colours[i]);
    }
    // The file replaced between two reads: the next read takes the new file.
    {
        WicImage::Frame frame;
        ASSERT_TRUE(WicImage::readFrame(path, 0, &frame, &error));
        QFile::remove(path);
        make(QStringLiteral("pages.tif"), {QStringLiteral("-size"), QStringLiteral("40x20"), QStringLiteral("xc:blue"),
                                           QStringLiteral("xc:red")});
        // The old frame 1 was 30x20 and lime; the new one is 40x20 and red, so both size and
        // colour would show stale data.
        ASSERT_TRUE(WicImage::readFrame(path, 1, &frame, &error)) << error.toStdString();
        EXPECT_EQ(frame.image.size(), QSize(40, 20));
        EXPECT_EQ(frame.image.pixel(15, 10), colours[0]);
        ASSERT_EQ(WicImage::frameCount(path, &error), 2);
        EXPECT_FALSE(WicImage::readFrame(path, 2, &frame, &error));
    }
    WicImage::Frame untouched;
    // A value that no failed read may overwrite; the image must stay null too.
    untouched.dpiX = 7;
    for (int index : {3, -1}) {
        error.clear();
        EXPECT_FALSE(WicImage::readFrame(path, index, &untouched, &error));
        EXPECT_EQ(error, kCantRead);
        EXPECT_EQ(untouched.dpiX, 7);
        EXPECT_TRUE(untouched.image.isNull());
    }
}

TEST_F(WicImageTest, DecodesIntoTheProgramsPixelFormats)
{
    // The colour type is forced, here 0 for gray and below 4 for gray with alpha, so that the case
    // doesn't rest on what convert would choose.
    const QString gray = make(QStringLiteral("gray.png"),
                              {QStringLiteral("-size"), QStringLiteral("16x8"), QStringLiteral("gradient:black-white"),
                               QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("-define"),
                               QStringLiteral("png:color-type=0")});
    const QString grayAlpha = make(QStringLiteral("gray-alpha.png"),
                                   {QStringLiteral("-size"), QStringLiteral("16x8"), QStringLiteral("gradient:black-white"),
                                    QStringLiteral("-alpha"), QStringLiteral("set"), QStringLiteral("-channel"),
                                    QStringLiteral("A"), QStringLiteral("-evaluate"), QStringLiteral("set"),
                                    QStringLiteral("50%"), QStringLiteral("+channel"), QStringLiteral("-define"),
                                    QStringLiteral("png:color-type=4")});
    // Opaque red on columns 0 to 7 and nothing on the other 8, so the pixels at x = 2 and x = 12
    // below lie on either side of the edge.
    const QString transparent = make(QStringLiteral("half.png"),
                                     {QStringLiteral("-size"), QStringLiteral("16x8"), QStringLiteral("xc:none"),
                                      QStringLiteral("-fill"), QStringLiteral("red"), QStringLiteral("-draw"),
                                      QStringLiteral("rectangle 0,0 7,7")});
    const QString jpeg = make(QStringLiteral("opaque.jpg"),
                              {QStringLiteral("-size"), QStringLiteral("16x8"), QStringLiteral("xc:orange")});

    struct Case {
        const char* name;
        QString path;
        QImage::Format format;
    };
    const Case cases[] = {
        {"gray PNG", gray, QImage::Format_Grayscale8},
        {"gray PNG with alpha", grayAlpha, QImage::Format_ARGB32},
        {"transparent PNG", transparent, QImage::Format_ARGB32},
        {"opaque JPEG", jpeg, QImage::Format_RGB32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(WicImage::frameCount(c.path, &error), 1);
        WicImage::Frame frame;
        ASSERT_TRUE(WicImage::readFrame(c.path, 0, &frame, &error)) << error.toStdString();
        EXPECT_EQ(frame.image.format(), c.format);
        EXPECT_EQ(frame.image.size(), QSize(16, 8));
    }

    // Gray pixels stay as ImageMagick reads them.
    WicImage::Frame frame;
    ASSERT_TRUE(WicImage::readFrame(gray, 0, &frame, nullptr));
    // The gray:- output is bare pixel bytes, one per pixel and no header, hence 16 * 8 = 128.
    const QByteArray raw = magick(QStringLiteral("convert"), {gray, QStringLiteral("-depth"), QStringLiteral("8"),
                                                              QStringLiteral("gray:-")});
    ASSERT_EQ(raw.size(), 16 * 8);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame.image.constScanLine(y)), 16), raw.mid(y * 16, 16)) << y;

    // Transparent pixels keep alpha 0, the opaque ones their colour, unpremultiplied.
    ASSERT_TRUE(WicImage::readFrame(transparent, 0, &frame, nullptr));
    EXPECT_EQ(frame.image.pixel(2, 2), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(frame.image.pixel(12, 4)), 0);
    ASSERT_TRUE(WicImage::readFrame(grayAlpha, 0, &frame, nullptr));
    // 50% of 255 is 127.5; the tolerance of 1 takes either rounding.
    EXPECT_NEAR(qAlpha(frame.image.pixel(15, 4)), 128, 1);
    EXPECT_EQ(qRed(frame.image.pixel(15, 4)), qBlue(frame.image.pixel(15, 4)));
    EXPECT_LT(qRed(frame.image.pixel(15, 0)), qRed(frame.image.pixel(15, 7)));  // the gradient survives
}

TEST_F(WicImageTest, RefusesWhatIsNoPicture)
{
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    ASSERT_TRUE(writeAll(text, "just some words\n"));
    const QString empty = dir.filePath(QStringLiteral("empty.jpg"));
    ASSERT_TRUE(writeAll(empty, QByteArray()));
    // No file at all, text under a picture's name, and a file without bytes: the error is the same
    // for all three, and the name's ending must not decide.
    for (const QString& path : {dir.filePath(QStringLiteral("missing.png")), text, empty}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_EQ(WicImage::frameCount(path, &error), 0);
        EXPECT_EQ(error, kCantRead);
        // Cleared, so that the next check proves readFrame() set the text itself.
        error.clear();
        WicImage::Frame frame;
        EXPECT_FALSE(WicImage::readFrame(path, 0, &frame, &error));
        EXPECT_EQ(error, kCantRead);
        EXPECT_EQ(WicImage::frameCount(path, nullptr), 0);
    }
}

TEST_F(WicImageTest, ResolutionIsWhatTheFileStates)
{
    const QStringList white = {QStringLiteral("-size"), QStringLiteral("10x10"), QStringLiteral("xc:white")};
    const QStringList inch = {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-density")};
    const QString plainJpeg = make(QStringLiteral("plain.jpg"), white);
    const QString exifJpeg = dir.filePath(QStringLiteral("exif.jpg"));
    ASSERT_TRUE(writeAll(exifJpeg, withExif(readAll(plainJpeg), tiffAt(300, 300))));

    struct Case {
        const char* name;
        QString path;
        double x, y;
    };
    // 0 by 0 is expected where the file states no unit or no resolution at all. Values per
    // centimetre are converted: 80 * 2.54 = 203.2 and 40 * 2.54 = 101.6.
    const Case cases[] = {
        {"JPEG with JFIF density", make(QStringLiteral("jfif.jpg"), white + inch + QStringList{QStringLiteral("300")}), 300, 300},
        {"JPEG with EXIF resolution", exifJpeg, 300, 300},
        {"JFIF with an aspect ratio only", plainJpeg, 0, 0},
        {"PNG with pHYs", make(QStringLiteral("dpi.png"), white + inch + QStringList{QStringLiteral("150")}), 150, 150},
        {"PNG without pHYs", make(QStringLiteral("plain.png"), white), 0, 0},
        {"TIFF per inch", make(QStringLiteral("inch.tif"), white + inch + QStringList{QStringLiteral("200x100")}), 200, 100},
        {"TIFF per centimetre",
         make(QStringLiteral("cm.tif"), white + QStringList{QStringLiteral("-units"), QStringLiteral("PixelsPerCentimeter"),
                                                           QStringLiteral("-density"), QStringLiteral("80x40")}),
         203.2, 101.6},
        {"BMP", make(QStringLiteral("dpi.bmp"), white + inch + QStringList{QStringLiteral("300")}), 300, 300},
        {"GIF states none", make(QStringLiteral("plain.gif"), white), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WicImage::Frame frame;
        QString error;
        ASSERT_TRUE(WicImage::readFrame(c.path, 0, &frame, &error)) << error.toStdString();
        // PNG and BMP store whole pixels per metre. 300 dots per inch is kept as 11811, which
        // gives 299.9994 when converted back, so this narrow bound demands the round number and
        // not the bare quotient.
        EXPECT_NEAR(frame.dpiX, c.x, 1e-6);
        EXPECT_NEAR(frame.dpiY, c.y, 1e-6);

        // ImageMagick reads the same (it shows 72 where the file gives no unit).
        const QList<QByteArray> seen =
            magick(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%x %y %U"), c.path}).split(' ');
        ASSERT_EQ(seen.size(), 3);
        // Brings ImageMagick's figure to dots per inch. Without a unit the factor 0 turns the 72
        // it shows into the 0 expected of the reader.
        double factor = 1;
        if (seen[2] == "Undefined")
            factor = 0;
        else if (seen[2] == "PixelsPerCentimeter")
            factor = 2.54;
        // A wider, relative bound, since ImageMagick may show the stored rounding: 150 dots per
        // inch is 5906 per metre, which is 150.0124, and 0.001 * 150 allows 0.15. The added 1e-6
        // keeps the bound above zero where 0 is expected.
        EXPECT_NEAR(frame.dpiX, seen[0].toDouble() * factor, 0.001 * c.x + 1e-6) << seen[2].constData();
        EXPECT_NEAR(frame.dpiY, seen[1].toDouble() * factor, 0.001 * c.y + 1e-6);
    }
}

TEST_F(WicImageTest, ResolutionReadersSurviveDamagedHeaders)
{
    const QStringList white = {QStringLiteral("-size"), QStringLiteral("4x4"), QStringLiteral("xc:white"),
                               QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-density"),
                               QStringLiteral("300")};
    const QByteArray jfif = readAll(make(QStringLiteral("t.jpg"), white));
    const QByteArray files[] = {
        jfif,
        withExif(readAll(make(QStringLiteral("u.jpg"), {QStringLiteral("-size"), QStringLiteral("4x4"),
                                                        QStringLiteral("xc:white")})),
                 tiffAt(300, 300)),
        readAll(make(QStringLiteral("t.png"), white)),
        readAll(make(QStringLiteral("t.tif"), white)),
        readAll(make(QStringLiteral("t.bmp"), white)),
        tiffAt(300, 300),
    };
    for (const QByteArray& file : files) {
        const ImageResolution::Dpi whole = resolutionOf(file);
        ASSERT_NEAR(whole.x, 300, 1e-6);
        // Each prefix in a buffer of exactly its size, so that AddressSanitizer sees any read past it.
        for (qsizetype size = 0; size < file.size(); ++size) {
            // At size 0 the vector may hand over a null pointer, so the reader has to cope with
            // null and a length of 0.
            std::vector<unsigned char> cut(file.begin(), file.begin() + size);
            const ImageResolution::Dpi dpi = ImageResolution::read(cut.data(), cut.size(), 0);
            const bool none = dpi.x == 0 && dpi.y == 0;
            // A cut file gives either nothing or both values in full, not one axis alone and not a
            // number from half its bytes.
            EXPECT_TRUE(none || (dpi.x == whole.x && dpi.y == whole.y)) << size;
            // In the JFIF file the densities end at byte 18 but their segment at 2 + 2 + 16 = 20,
            // so values from an unfinished segment don't count.
            if (size < 20) {
                EXPECT_TRUE(none) << size;
            }
        }
    }

    const quint32 values = 8 + 2 + 3 * 12 + 4;
    // 4294967295 rationals of 8 bytes are about 32 GiB, and in 32 bits the product would wrap. The
    // y entry is sound, yet 0 is expected for both axes.
    const QByteArray hugeCount = littleTiff({{282, 5, 0xFFFFFFFFu, values}, {283, 5, 1, values + 8}, {296, 3, 1, 2}}, 0,
                                            le32(300) + le32(1) + le32(300) + le32(1));
    // A BigTIFF header of 16 bytes, whose second half is the 64-bit directory offset 16, then the
    // 64-bit entry count. The explicit sizes keep the zero bytes.
    const QByteArray bigTiffHugeCount = QByteArray("II+\0\x08\0\0\0", 8) + QByteArray("\x10\0\0\0\0\0\0\0", 8)
                                        + QByteArray("\xFF\xFF\xFF\xFF\0\0\0\0", 8);
    QByteArray twoLoop = tiffAt(300, 300, 100);  // directory 2 at 100 links back to the first
    // Fills up from 66 to 100 bytes, so that the directory added next lies where the link points.
    // It has no entries, just a link to 8.
    twoLoop.resize(100, '\0');
    twoLoop += le16(0) + le32(8);
    struct Case {
        const char* name;
        QByteArray bytes;
        int frame;
    };
    // The frame number says how many links to follow. In the self-linking file, frame 1 would be
    // the first directory again and give 300; expecting 0 means a repeat isn't taken as a new
    // frame. The JPEG length 0xFFF0 claims 65520 bytes in a file of 11.
    const Case damaged[] = {
        {"a directory linking to itself", tiffAt(300, 300, 8), 1},
        {"two directories in a loop", twoLoop, 5},
        {"a directory past the end", tiffAt(300, 300, 0x7FFFFFF0), 1},
        {"a value count of 2^32 - 1", hugeCount, 0},
        {"a BigTIFF entry count of 2^32 - 1", bigTiffHugeCount, 0},
        {"a zero denominator", littleTiff({{282, 5, 1, values}, {283, 5, 1, values}}, 0, le32(300) + le32(0)), 0},
        {"a negative frame", tiffAt(300, 300), -1},
        {"a JPEG segment longer than the file", QByteArray("\xFF\xD8\xFF\xE0\xFF\xF0JFIF\0", 11), 0},
        {"a PNG chunk of 4 GiB", QByteArray("\x89PNG\r\n\x1a\n\xFF\xFF\xFF\xFFIHDR", 16), 0},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.end());
        const ImageResolution::Dpi dpi = ImageResolution::read(exact.data(), exact.size(), c.frame);
        EXPECT_EQ(dpi.x, 0);
        EXPECT_EQ(dpi.y, 0);
    }
    // The damage lies behind the first directory, so frame 0 still has to give its 300.
    EXPECT_NEAR(resolutionOf(twoLoop, 0).x, 300, 1e-6);
    EXPECT_EQ(resolutionOf(twoLoop, 1).x, 0);  // the second directory states nothing
}

TEST(PlatformFuzzRegressions, ReadSafely)
{
    // Inputs the fuzzers once found troublesome (tests/platform/run-fuzzer TARGET), run as the
    // fuzzers run them; a buffer of exactly their size lets AddressSanitizer see any overrun.
    const struct {
        const char* folder;
        // Shaped like libFuzzer's entry point, where 0 is the normal return; the real check is
        // that the run ends without a crash or a sanitizer report.
        int (*run)(const std::uint8_t*, std::size_t);
    } targets[] = {{"resolution", fuzzResolution}, {"manifest", fuzzManifest}};
    for (const auto& target : targets) {
        // QM_FUZZ_REGRESSIONS must be a string literal, since the compiler joins it to "/". Each
        // target has its own folder and each file in it is one input, so a further case takes no
        // code.
        const QDir dir(QStringLiteral(QM_FUZZ_REGRESSIONS "/") + QLatin1String(target.folder));
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            const QByteArray bytes = readAll(dir.filePath(name));
            const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
            EXPECT_EQ(target.run(exact.data(), exact.size()), 0);
        }
    }
}
