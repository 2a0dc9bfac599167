/*
 * Writes small images through TiffWriter into temporary folders and checks the resulting files
 * byte by byte. A small reader walks the directories straight from the bytes, and the strip it
 * finds is inflated and compared with the source pixels, so layout and content are tested without
 * the writer's own code. For the multi-page case, tiffinfo and identify must agree with that
 * reading. The later tests cover the writer's life cycle: open creates a hidden part file, addPage
 * extends it, and only a successful close puts it at the final name. Failure, abandonment and the
 * size limit must leave nothing behind.
 */
#include "TiffWriter.h"
#include "Witness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The file as a TIFF reader walks it: the header's first IFD, then each IFD's entries and next
// offset, read straight from the bytes.
struct Ifd {
    // Position of the directory in the file, counted from its first byte.
    quint32 offset = 0;
    // For a value that doesn't fit four bytes, such as three SHORTs or a RATIONAL, this holds the
    // file offset of the value instead of the value itself.
    QMap<quint16, quint32> values;     // tag -> value field (SHORT of count 1 as its number)
    QMap<quint16, quint16> types;
    QMap<quint16, quint32> counts;
    quint32 next = 0;
};

// There is no bounds check, so the caller must know that two bytes exist at `at`. The position
// needs no alignment.
quint16 u16(const QByteArray& b, qint64 at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray& b, qint64 at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// Returns an empty list for a file that is too short or lacks the little-endian header, so callers
// assert the number of directories before indexing.
QList<Ifd> readIfds(const QByteArray& file)
{
    QList<Ifd> out;
    if (file.size() < 8 || !file.startsWith("II") || u16(file, 2) != 42)
        return out;
    quint32 at = u32(file, 4);
    // A next offset of 0 ends the chain, and the cap of 100 ends one that loops back on itself.
    // The 162 bytes are a directory of 13 entries: 2 for the count, 13 * 12 for the entries and 4
    // for the next offset.
    while (at != 0 && out.size() < 100 && qint64(at) + 162 <= file.size()) {
        Ifd ifd;
        ifd.offset = at;
        const int n = u16(file, at);
        for (int i = 0; i < n; ++i) {
            const qint64 e = qint64(at) + 2 + 12 * i;
            const quint16 tag = u16(file, e);
            ifd.types[tag] = u16(file, e + 2);
            ifd.counts[tag] = u32(file, e + 4);
            // A single SHORT fills just the first two bytes of the four-byte field, so it is read
            // as 16 bits; anything else is taken as a 32-bit value or offset.
            ifd.values[tag] = ifd.types[tag] == 3 && ifd.counts[tag] == 1 ? u16(file, e + 8) : u32(file, e + 8);
        }
        ifd.next = u32(file, qint64(at) + 2 + 12 * n);
        out.append(ifd);
        at = ifd.next;
    }
    return out;
}

// The files in `folder`, hidden ones (a part file being written) too.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A file that can't be opened reads as empty, so a missing file fails the caller's size or header
// check.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The strip of a page, inflated.
QByteArray stripPixels(const QByteArray& file, const Ifd& ifd)
{
    // Tags 273 and 279 hold the strip's offset and byte count. On a const map, operator[] gives 0
    // for an absent tag and doesn't insert it.
    QByteArray stream = file.mid(ifd.values[273], ifd.values[279]);
    // qUncompress wants the inflated size as four big-endian bytes before the zlib stream, which a
    // TIFF strip doesn't have. The size comes from the directory: width * height * 3, so 40 x 30
    // gives 3600. A stream that can't be inflated comes back empty.
    QByteArray sized(4, '\0');
    const quint32 expected = ifd.values[256] * ifd.values[257] * 3;
    qToBigEndian(expected, sized.data());
    return qUncompress(sized + stream);
}

// Random opaque pixels barely compress, so the strip length changes with the image size. The fixed
// seed makes the same call give the same image, which the size limit test relies on.
QImage noise(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

QImage drawing(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The painter must be ended before the image is returned, because an image may not be handed
    // on while it is being painted.
    QPainter p(&image);
    p.setPen(QPen(Qt::darkBlue, 3));
    p.drawEllipse(QRect(5, 5, w - 10, h - 10));
    p.fillRect(QRect(w / 4, h / 4, w / 3, h / 5), QColor(200, 30, 40));
    p.end();
    return image;
}

// Stops at the first failure and returns without closing; the writer's destructor then removes the
// part file. `error` may be null, as some tests pass it.
bool writeTiff(const QString& path, const QList<QImage>& pages, double dpi, bool multiPage, QString* error)
{
    TiffWriter writer;
    if (!writer.open(path, error))
        return false;
    for (const QImage& page : pages)
        if (!writer.addPage(page, dpi, multiPage, error))
            return false;
    return writer.close(error);
}

TEST(TiffWriter, OnePageLaysOutHeaderStripAndDirectoryExactly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.tif"));
    const QImage page = drawing(40, 30);
    QString error;
    ASSERT_TRUE(writeTiff(path, {page}, 150, false, &error)) << error.toStdString();
    EXPECT_EQ(filesIn(dir.path()), QStringList{"one.tif"});

    const QByteArray file = readAll(path);
    ASSERT_GE(file.size(), 8);
    EXPECT_EQ(file.left(4), QByteArray("II\x2a\x00", 4));
    const QList<Ifd> ifds = readIfds(file);
    ASSERT_EQ(ifds.size(), 1);
    const Ifd& ifd = ifds[0];
    const quint32 n = ifd.values[279];
    // The directory starts at an even offset after the 8-byte header and the strip: with n = 101
    // the strip ends at 109 and h is 110; with n = 102 both are 110.
    const quint32 h = 8 + n + ((8 + n) % 2);
    EXPECT_EQ(u32(file, 4), h);
    // The 186 bytes are the 162 of the directory, 8 for the bits per sample and two rationals of
    // 8. They end the file, so nothing may follow them.
    EXPECT_EQ(file.size(), qint64(h) + 186);
    EXPECT_EQ(u16(file, h), 13);
    EXPECT_EQ(ifd.values[273], 8u);
    EXPECT_EQ(ifd.next, 0u);

    // Every entry in order, with its type, count and value.
    const QList<quint16> tags = {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296};
    // QMap gives its keys in ascending order, so this compares the set of tags. Together with the
    // entry count of 13 above, it also rules out a tag that occurs twice.
    EXPECT_EQ(ifd.values.keys(), tags);
    struct Expect {
        quint16 tag, type;
        quint32 count, value;
    };
    // Types 3, 4 and 5 are SHORT, LONG and RATIONAL. Tags 258, 282 and 283 need more than four
    // bytes, so their fields point behind the directory: to h + 162, then 8 bytes on to h + 170,
    // then to h + 178.
    const Expect expected[] = {
        {254, 4, 1, 0},      {256, 4, 1, 40},     {257, 4, 1, 30},      {258, 3, 3, h + 162},
        {259, 3, 1, 8},      {262, 3, 1, 2},      {273, 4, 1, 8},       {277, 3, 1, 3},
        {278, 4, 1, 30},     {279, 4, 1, n},      {282, 5, 1, h + 170}, {283, 5, 1, h + 178},
        {296, 3, 1, 2},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.tag);
        EXPECT_EQ(ifd.types[e.tag], e.type);
        EXPECT_EQ(ifd.counts[e.tag], e.count);
        EXPECT_EQ(ifd.values[e.tag], e.value);
    }
    // A SHORT of count 1 is followed by two zero bytes.
    EXPECT_EQ(u16(file, h + 2 + 12 * 4 + 10), 0);
    // The value areas: 8,8,8,0 and two rationals 150/1.
    EXPECT_EQ(file.mid(h + 162, 8), QByteArray::fromHex("0800080008000000"));
    EXPECT_EQ(u32(file, h + 170), 150u);
    EXPECT_EQ(u32(file, h + 174), 1u);
    EXPECT_EQ(u32(file, h + 178), 150u);
    EXPECT_EQ(u32(file, h + 182), 1u);

    // The strip is one zlib stream (RFC 1950 header) of the rows as RGB.
    EXPECT_EQ(quint8(file.at(8)) & 0x0f, 8) << "deflate method in the zlib header";
    const QImage rgb = page.convertToFormat(QImage::Format_RGB888);
    QByteArray rows;
    // Copies exactly 120 bytes of each scan line, since a QImage may pad its lines while the strip
    // holds the rows back to back.
    for (int y = 0; y < rgb.height(); ++y)
        rows.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), 40 * 3);
    EXPECT_EQ(stripPixels(file, ifd), rows);
}

TEST(TiffWriter, PagesChainTheirDirectoriesAndCountAsMultiPage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.tif"));
    // The sizes differ, so a directory that described a neighbouring page would show. A width of
    // 33 gives rows of 99 bytes, which QImage pads to 100 in memory; the 2079 bytes expected below
    // leave no room for that padding.
    const QList<QImage> pages = {drawing(60, 80), noise(33, 21, 7), drawing(90, 50)};
    QString error;
    ASSERT_TRUE(writeTiff(path, pages, 150, true, &error)) << error.toStdString();

    const QByteArray file = readAll(path);
    const QList<Ifd> ifds = readIfds(file);
    ASSERT_EQ(ifds.size(), 3);
    EXPECT_EQ(u32(file, 4), ifds[0].offset);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ifds[i].values[254], 2u);
        EXPECT_EQ(ifds[i].values[256], quint32(pages[i].width()));
        EXPECT_EQ(ifds[i].values[257], quint32(pages[i].height()));
        EXPECT_EQ(ifds[i].next, i < 2 ? ifds[i + 1].offset : 0u);
        EXPECT_EQ(ifds[i].offset % 2, 0u);
        EXPECT_EQ(stripPixels(file, ifds[i]).size(), pages[i].width() * pages[i].height() * 3);
    }
    EXPECT_EQ(file.size(), qint64(ifds[2].offset) + 186);

    // libtiff and ImageMagick read the same file.
    const Witness::Run info = Witness::run(QStringLiteral("tiffinfo"), {path});
    ASSERT_EQ(info.exitCode, 0) << info.output.toStdString();
    EXPECT_EQ(info.output.count(QLatin1String("TIFF Directory at offset")), 3) << info.output.toStdString();
    EXPECT_EQ(info.output.count(QLatin1String("Subfile Type: multi-page document (2 = 0x2)")), 3);
    EXPECT_EQ(info.output.count(QLatin1String("Compression Scheme: AdobeDeflate")), 3);
    EXPECT_EQ(info.output.count(QLatin1String("Photometric Interpretation: RGB color")), 3);
    EXPECT_EQ(info.output.count(QLatin1String("Resolution: 150, 150 pixels/inch")), 3);
    EXPECT_FALSE(info.output.contains(QLatin1String("Warning"))) << info.output.toStdString();

    // identify prints the format once per page, and %n is the page count, so each of the three
    // lines starts with 3.
    const Witness::Run identify = Witness::run(QStringLiteral("identify"),
                                               {QStringLiteral("-format"), QStringLiteral("%n %w %h %x %y %U\n"), path});
    ASSERT_EQ(identify.exitCode, 0) << identify.output.toStdString();
    EXPECT_EQ(identify.output.trimmed(),
              QStringLiteral("3 60 80 150 150 PixelsPerInch\n3 33 21 150 150 PixelsPerInch\n"
                             "3 90 50 150 150 PixelsPerInch"));
}

TEST(TiffWriter, OddStripIsPaddedToAnEvenDirectory)
{
    // Pages of noise give strips of either parity; write until both have been met.
    QTemporaryDir dir;
    bool seen[2] = {false, false};
    for (int size = 3; size < 60 && !(seen[0] && seen[1]); ++size) {
        const QString path = dir.filePath(QStringLiteral("pad%1.tif").arg(size));
        QString error;
        ASSERT_TRUE(writeTiff(path, {noise(size, size, size), noise(size + 1, size, size * 3)}, 72, true, &error));
        const QByteArray file = readAll(path);
        const QList<Ifd> ifds = readIfds(file);
        ASSERT_EQ(ifds.size(), 2);
        for (const Ifd& ifd : ifds) {
            // The first byte after the strip. If this is odd, one zero byte must stand there
            // before the directory.
            const quint32 end = ifd.values[273] + ifd.values[279];
            const bool padded = end % 2 == 1;
            seen[padded] = true;
            EXPECT_EQ(ifd.offset, end + (padded ? 1 : 0));
            if (padded) {
                EXPECT_EQ(file.at(end), '\0');
            }
            EXPECT_FALSE(stripPixels(file, ifd).isEmpty()) << "StripByteCounts holds the stream alone";
        }
    }
    // Guards against a loop that met just one parity. It would also fail if the byte count
    // included the padding, because every strip would then seem to end at an even offset.
    EXPECT_TRUE(seen[0] && seen[1]);
}

TEST(TiffWriter, ResolutionAlphaAndGray)
{
    QTemporaryDir dir;
    struct Case {
        double dpi;
        quint32 expected;
    };
    // Zero and negative resolutions fall back to 72, and fractions are rounded to the nearest
    // whole number: 299.5 gives 300 and 72.4 gives 72.
    const Case cases[] = {{0, 72}, {-3, 72}, {299.5, 300}, {150, 150}, {72.4, 72}, {600, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const QString path = dir.filePath(QStringLiteral("dpi.tif"));
        ASSERT_TRUE(writeTiff(path, {drawing(8, 8)}, c.dpi, false, nullptr));
        const QByteArray file = readAll(path);
        const QList<Ifd> ifds = readIfds(file);
        ASSERT_EQ(ifds.size(), 1);
        // The tag holds the offset of the rational: the numerator is there and the denominator,
        // always 1 in these cases, is four bytes on.
        EXPECT_EQ(u32(file, ifds[0].values[282]), c.expected);
        EXPECT_EQ(u32(file, ifds[0].values[283]), c.expected);
        EXPECT_EQ(u32(file, ifds[0].values[282] + 4), 1u);
    }

    // Alpha is dropped: a half-transparent red pixel keeps its colour channels.
    QImage alpha(2, 1, QImage::Format_ARGB32);
    alpha.setPixel(0, 0, qRgba(255, 0, 0, 128));
    // Fully transparent, yet its colour must come out as 00 28 c8. Blending with a background or
    // premultiplying by the alpha would change it.
    alpha.setPixel(1, 0, qRgba(0, 40, 200, 0));
    // Gray becomes three equal samples.
    QImage gray(3, 1, QImage::Format_Grayscale8);
    gray.scanLine(0)[0] = 10;
    gray.scanLine(0)[1] = 128;
    gray.scanLine(0)[2] = 250;
    const QString path = dir.filePath(QStringLiteral("mixed.tif"));
    ASSERT_TRUE(writeTiff(path, {alpha, gray}, 96, true, nullptr));
    const QByteArray file = readAll(path);
    const QList<Ifd> ifds = readIfds(file);
    ASSERT_EQ(ifds.size(), 2);
    EXPECT_EQ(ifds[0].values[277], 3u);
    EXPECT_EQ(stripPixels(file, ifds[0]), QByteArray::fromHex("ff00000028c8"));
    EXPECT_EQ(stripPixels(file, ifds[1]), QByteArray::fromHex("0a0a0a808080fafafa"));
}

TEST(TiffWriter, NothingStaysOfAWriterWithoutPagesOrThatFailedOrWasAbandoned)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.tif"));

    {   // No pages.
        TiffWriter writer;
        QString error;
        ASSERT_TRUE(writer.open(path, &error));
        ASSERT_EQ(filesIn(dir.path()).size(), 1) << "a part file while writing";
        EXPECT_TRUE(filesIn(dir.path()).first().startsWith(QLatin1Char('.')));
        EXPECT_FALSE(QFileInfo::exists(path)) << "nothing at the final name while writing";
        EXPECT_FALSE(writer.close(&error));
        EXPECT_EQ(error, QStringLiteral("No pages were written."));
        // The writer is still in scope here, so it is close itself that removed the part file, not
        // the destructor.
        EXPECT_EQ(filesIn(dir.path()), QStringList());
    }
    {   // Abandoned after a page.
        TiffWriter writer;
        ASSERT_TRUE(writer.open(path, nullptr));
        ASSERT_TRUE(writer.addPage(drawing(10, 10), 72, false, nullptr));
    }
    // Checked after the block, because the part file of an abandoned writer goes when the writer
    // is destroyed.
    EXPECT_EQ(filesIn(dir.path()), QStringList());

    {   // A folder that does not exist.
        TiffWriter writer;
        QString error;
        const QString nowhere = dir.filePath(QStringLiteral("missing/out.tif"));
        EXPECT_FALSE(writer.open(nowhere, &error));
        EXPECT_EQ(error, QStringLiteral("Couldn't write %1: No such file or directory").arg(nowhere));
        // After a failed open the other calls must still be harmless to make and simply report
        // failure.
        EXPECT_FALSE(writer.addPage(drawing(4, 4), 72, false, &error));
        EXPECT_FALSE(writer.close(&error));
    }

    // An existing file of that name is replaced only when the new one is complete.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    {
        TiffWriter writer;
        ASSERT_TRUE(writer.open(path, nullptr));
        ASSERT_TRUE(writer.addPage(drawing(10, 10), 72, false, nullptr));
        // The page has been added by now, but the old content must stay readable under the final
        // name until close.
        EXPECT_EQ(readAll(path), QByteArray("old"));
        ASSERT_TRUE(writer.close(nullptr));
    }
    EXPECT_TRUE(readAll(path).startsWith("II"));
}

TEST(TiffWriter, APageThatWouldPassTheOffsetLimitFailsAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.tif"));
    const QImage page = noise(40, 40, 3);

    // The first page's exact size: a limit one byte below it refuses the page.
    QString error;
    ASSERT_TRUE(writeTiff(path, {page}, 72, false, &error));
    const qint64 onePage = QFileInfo(path).size();
    ASSERT_TRUE(QFile::remove(path));

    struct Case {
        qint64 limit;
        int pagesWritten;
    };
    // A second page adds its strip and directory but no header, so two pages take 2 * onePage - 8
    // bytes and fit the last limit, while a third doesn't. With a limit of onePage the first page
    // fits exactly and the second is refused.
    const Case cases[] = {{onePage - 1, 0}, {onePage, 1}, {2 * onePage, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TiffWriter writer;
        writer.sizeLimit = c.limit;
        ASSERT_TRUE(writer.open(path, &error));
        int written = 0;
        bool failed = false;
        // Three attempts are enough for a refusal in each case, and the loop stops there, so
        // `written` counts the pages before it.
        for (int i = 0; i < 3 && !failed; ++i) {
            if (writer.addPage(page, 72, true, &error))
                ++written;
            else
                failed = true;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(error, QStringLiteral("Couldn't write %1.").arg(path));
        EXPECT_EQ(written, c.pagesWritten);
        ASSERT_EQ(filesIn(dir.path()).size(), 1);
        // The part file is still there after the refusal, and the refused page must not have
        // pushed it past the limit.
        EXPECT_LE(QFileInfo(dir.filePath(filesIn(dir.path()).first())).size(), c.limit);
        // Close must not complete a file after a refused page, even if earlier pages fitted. It
        // fails with the same message and removes the part file.
        EXPECT_FALSE(writer.close(&error));
        EXPECT_EQ(error, QStringLiteral("Couldn't write %1.").arg(path));
        EXPECT_EQ(filesIn(dir.path()), QStringList());
    }
    // The default is the largest number a 32-bit offset can hold.
    EXPECT_EQ(TiffWriter().sizeLimit, 0xFFFFFFFFLL);
}

} // namespace
