/*
 * Tests both directions of IcoFile: write() must lay out the header, directory and images byte by
 * byte and images() must read them back, and images() must also cope with directories that do not
 * fit their data. For the latter, rawIco() builds files whose counts, sizes and offsets are free
 * to contradict the bytes that follow. The payloads are plain text, since images() is expected to
 * hand them over as they are.
 */
#include "IcoFile.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// One directory entry as the test wants it written; the offset counts from the start of the file.
struct Entry {
    int width;
    quint32 size;
    quint32 offset;
};

// An icon file with a hand-made directory: `count` in the header, then the entries, then `tail`.
QByteArray rawIco(quint16 type, quint16 count, const QList<Entry>& entries, const QByteArray& tail)
{
    // Six header bytes: a reserved zero, the type at 2 and the count at 4. Nothing here checks
    // count against entries, so a test can make them disagree.
    QByteArray out(6, '\0');
    qToLittleEndian<quint16>(type, out.data() + 2);
    qToLittleEndian<quint16>(count, out.data() + 4);
    for (const Entry& e : entries) {
        QByteArray entry(16, '\0');
        // One value serves as width and height. The bytes not set here, such as colour depth, stay
        // zero.
        entry[0] = char(e.width);
        entry[1] = char(e.width);
        qToLittleEndian<quint32>(e.size, entry.data() + 8);
        qToLittleEndian<quint32>(e.offset, entry.data() + 12);
        out += entry;
    }
    return out + tail;
}

QList<int> widths(const QList<IcoFile::Image>& images)
{
    QList<int> result;
    for (const auto& image : images)
        result.append(image.width);
    return result;
}

} // namespace

TEST(IcoFile, WritesADirectoryThatReadsBack)
{
    const QList<IcoFile::Image> images{
        {16, "sixteen"}, {256, "two hundred fifty-six"}, {48, QByteArray(1000, 'x')}};
    const QByteArray ico = IcoFile::write(images);

    EXPECT_EQ(qFromLittleEndian<quint16>(ico.constData()), 0);
    EXPECT_EQ(qFromLittleEndian<quint16>(ico.constData() + 2), 1);
    EXPECT_EQ(qFromLittleEndian<quint16>(ico.constData() + 4), 3);
    // Skips the 6-byte header and the first 16-byte entry to reach the 256-pixel image, whose size
    // does not fit into a byte.
    const char* second = ico.constData() + 6 + 16;
    EXPECT_EQ(second[0], 0) << "256 pixels is stored as 0";
    EXPECT_EQ(second[1], 0);
    EXPECT_EQ(qFromLittleEndian<quint16>(second + 4), 1) << "planes";
    EXPECT_EQ(qFromLittleEndian<quint16>(second + 6), 32) << "bits per pixel";
    EXPECT_EQ(ico.size(), 6 + 3 * 16 + 7 + 21 + 1000);

    const QList<IcoFile::Image> back = IcoFile::images(ico);
    ASSERT_EQ(widths(back), (QList<int>{16, 256, 48}));
    for (qsizetype i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i].data, images[i].data);
}

// The directory is trusted only as far as the data reaches: nothing is read past the end.
TEST(IcoFile, ReadsOnlyWhatLiesInsideTheData)
{
    const QByteArray payload = "0123456789";
    const quint32 after = 6 + 2 * 16;   // where a two-entry directory ends
    // With two entries and the 10-byte payload the file ends at 48. An image may end exactly there
    // (42 + 6) but not at 49 (38 + 11). The wrapping cases need more than 32 bits: 0xFFFFFFF0 +
    // 0x20 would come out as 16 and seem to fit. A bad entry is dropped by itself, and the good
    // ones are still returned.
    const struct {
        const char* name;
        QByteArray ico;
        QList<int> widths;
    } cases[] = {
        {"empty", {}, {}},
        {"five bytes", QByteArray(5, '\0'), {}},
        {"a cursor file", rawIco(2, 1, {{16, 4, 22}}, "abcd"), {}},
        {"no images", rawIco(1, 0, {}, {}), {}},
        {"both fit", rawIco(1, 2, {{16, 4, after}, {32, 6, after + 4}}, payload), {16, 32}},
        {"count beyond the directory", rawIco(1, 9, {{16, 4, after}, {32, 6, after + 4}}, payload),
         {16, 32}},
        {"half an entry", rawIco(1, 2, {{16, 4, 22}}, "abcdEFGH"), {16}},
        {"image past the end", rawIco(1, 2, {{16, 11, after}, {32, 6, after + 4}}, payload), {32}},
        {"offset past the end", rawIco(1, 2, {{16, 1, after + 10}, {32, 1, after}}, payload), {32}},
        {"offset that wraps", rawIco(1, 2, {{16, 0x20, 0xFFFFFFF0u}, {48, 10, after}}, payload),
         {48}},
        {"size that wraps", rawIco(1, 2, {{16, 0xFFFFFFFFu, after}, {48, 10, after}}, payload),
         {48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(widths(IcoFile::images(c.ico)), c.widths);
    }
    // The images lie in the opposite order to their entries, so data must be fetched by offset: 44
    // gives "6789", 38 gives "012345". A stored width of 0 reads back as 256.
    const auto kept = IcoFile::images(rawIco(1, 2, {{16, 4, after + 6}, {0, 6, after}}, payload));
    ASSERT_EQ(widths(kept), (QList<int>{16, 256}));
    EXPECT_EQ(kept[0].data, "6789");
    EXPECT_EQ(kept[1].data, "012345");
}
