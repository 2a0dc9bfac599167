/*
 * Tests the pieces that append an update to a PDF: finding the old cross-reference section,
 * telling its kind, numbering and starting new objects, and writing the new section with its
 * trailer. sampleMap() feeds the writer tests, which differ in the last argument: -1 asks for a
 * table, an object number for a stream under that number. Expected bytes are spelled out where
 * possible; the binary stream is cut out with streamData() and decoded with bigEndian().
 */
#include "PdfSigner_p.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <gtest/gtest.h>

using namespace IncrementalUpdate;

namespace {

// Objects 12, 13, 14 and 20; 13 has generation 2.
OffsetMap sampleMap()
{
    // Each value is an offset and a generation. The gap after 14 makes the writer start a second
    // subsection.
    OffsetMap map;
    map.insert(12, {100, 0});
    map.insert(13, {200, 2});
    map.insert(14, {300, 0});
    map.insert(20, {400, 0});
    return map;
}

quint64 bigEndian(const QByteArray& bytes, qsizetype at, int width)
{
    quint64 v = 0;
    // The cast to quint8 keeps a byte of 0x80 or more from being sign-extended over the bytes
    // already gathered.
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

QByteArray streamData(const QByteArray& tail)
{
    // The marker is 10 bytes long, so from is the first data byte. The tail must contain both
    // markers.
    const qsizetype from = tail.indexOf(">>\nstream\n") + 10;
    return tail.mid(from, tail.indexOf("\nendstream") - from);
}

} // namespace

TEST(IncrementalUpdate, FindsTheLastStartxref)
{
    // -1 stands for every failure, including a number that does not fit into 64 bits. Blanks, CR
    // and LF are skipped before the number, a tab is not.
    const struct {
        const char* name;
        QByteArray bytes;
        qint64 expected;
    } cases[] = {
        {"plain", "xref\n...\nstartxref\n1234\n%%EOF\n", 1234},
        {"blanks, CR and LF before the number", "startxref \r\n \n77\n%%EOF", 77},
        {"the last one counts", "startxref\n5\n%%EOF\nmore\nstartxref\n9\n%%EOF\n", 9},
        {"a tab before the number", "startxref\t12\n%%EOF", -1},
        {"no number", "startxref\n%%EOF\n", -1},
        {"no startxref", "%PDF-1.7\n", -1},
        {"too large for 64 bits", "startxref\n99999999999999999999\n%%EOF", -1},
        {"largest 64-bit value", "startxref\n9223372036854775807", 9223372036854775807LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findStartXref(c.bytes), c.expected);
    }
}

TEST(IncrementalUpdate, TellsATableFromAStream)
{
    const QByteArray bytes = "0123 \r\n xref\n0 1\n12 0 obj\n<< /Type /XRef >>";
    // Position 4 is the blank after "0123" and 8 is the x of xref: leading blanks and line ends
    // are skipped, again without the tab. A position at the very end of the data must give false.
    EXPECT_TRUE(isXrefTableAt(bytes, 4));
    EXPECT_TRUE(isXrefTableAt(bytes, 8));
    EXPECT_FALSE(isXrefTableAt(bytes, bytes.indexOf("12 0 obj")));
    EXPECT_FALSE(isXrefTableAt(bytes, bytes.size()));
    EXPECT_FALSE(isXrefTableAt("\txref", 0));
}

TEST(IncrementalUpdate, TableListsSubsectionsAndKeepsTheLargerSize)
{
    QByteArray out = "HEAD";
    // The section starts where out ends, so the 4 bytes of "HEAD" give startxref 4. Size stays at
    // 30, as that exceeds 20 + 1; in the second call 21 replaces the old 5.
    writeUpdateTail(out, sampleMap(), 30, " /Root 1 0 R /Prev 9", -1);
    EXPECT_EQ(out, QByteArray("HEAD"
                              "xref\n"
                              "12 3\n"
                              "0000000100 00000 n\r\n"
                              "0000000200 00002 n\r\n"
                              "0000000300 00000 n\r\n"
                              "20 1\n"
                              "0000000400 00000 n\r\n"
                              "trailer\n<< /Size 30 /Root 1 0 R /Prev 9 >>\n"
                              "startxref\n4\n%%EOF\n"));

    // An old size below the highest number gives way to it.
    const QByteArray small = updateTail(0, sampleMap(), 5, QByteArray(), -1);
    EXPECT_TRUE(small.contains("<< /Size 21 >>")) << small.constData();
}

TEST(IncrementalUpdate, StreamListsItselfAtItsOwnHeader)
{
    const qint64 start = 5000;
    // The stream is object 21 and lists itself, although the map lacks it: it joins 20 in the
    // range "20 2", raises Size to 22 and takes start as its offset. Five entries of 1 + 4 + 2
    // bytes make the length 35.
    const QByteArray tail = updateTail(start, sampleMap(), 10, " /Root 1 0 R", 21);
    EXPECT_TRUE(tail.startsWith("21 0 obj\n<< /Type /XRef /Size 22 /Index [12 3 20 2] /W [1 4 2] /Root 1 0 R /Length 35 >>\nstream\n"))
        << tail.constData();
    EXPECT_TRUE(tail.endsWith("\nendstream\nendobj\nstartxref\n5000\n%%EOF\n"));
    EXPECT_FALSE(tail.contains("/Filter"));

    const QByteArray data = streamData(tail);
    ASSERT_EQ(data.size(), 5 * 7);
    const qint64 offsets[] = {100, 200, 300, 400, start};
    const int generations[] = {0, 2, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(quint8(data[i * 7]), 1);
        EXPECT_EQ(bigEndian(data, i * 7 + 1, 4), quint64(offsets[i]));
        EXPECT_EQ(bigEndian(data, i * 7 + 5, 2), quint64(generations[i]));
    }
}

TEST(IncrementalUpdate, StreamOffsetsWidenOnlyFromFourGibibytes)
{
    const struct {
        // 4294967295 is the largest offset four bytes can hold; one more switches the whole stream
        // to eight, so an entry grows from 7 to 11 bytes. start is passed as a number, so no file
        // of that size is needed.
        qint64 start;
        int width;
    } cases[] = {{4294967295LL, 4}, {4294967296LL, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const QByteArray tail = updateTail(c.start, sampleMap(), 0, QByteArray(), 21);
        EXPECT_TRUE(tail.contains("/W [1 " + QByteArray::number(c.width) + " 2]"));
        const QByteArray data = streamData(tail);
        const int entry = 1 + c.width + 2;
        ASSERT_EQ(data.size(), 5 * entry);
        EXPECT_EQ(bigEndian(data, 1, c.width), 100u);                         // an ordinary entry
        EXPECT_EQ(bigEndian(data, 4 * entry + 1, c.width), quint64(c.start));  // the stream's own
    }
}

TEST(IncrementalUpdate, ObjectsTakeNumbersFromTheOldSizeUp)
{
    QPDF pdf;
    pdf.emptyPDF();
    std::vector<QPDFObjectHandle> kept;
    // 10 is the old file's Size, the first number free for new objects. The handles gathered in
    // kept lie below it, and the second call goes on to 11.
    const QPDFObjectHandle first = newObjectNumber(pdf, 10, kept);
    const QPDFObjectHandle second = newObjectNumber(pdf, 10, kept);
    EXPECT_EQ(first.getObjectID(), 10);
    EXPECT_EQ(second.getObjectID(), 11);
    EXPECT_EQ(first.getGeneration(), 0);
    EXPECT_FALSE(kept.empty());
    for (const auto& k : kept)
        EXPECT_LT(k.getObjectID(), 10);

    OffsetMap map;
    QByteArray out = "%PDF";
    // The offset is where the header begins: 4 after "%PDF", then 13, as "11 0 obj" and its line
    // end take 9 bytes. The second form takes number and generation directly, for an object that
    // keeps its old ones.
    beginObject(map, out, second);
    beginObject(map, out, 7, 2);
    EXPECT_EQ(out, "%PDF11 0 obj\n7 2 obj\n");
    EXPECT_EQ(map.value(11).offset, 4);
    EXPECT_EQ(map.value(7).offset, 13);
    EXPECT_EQ(map.value(7).generation, 2);
}
