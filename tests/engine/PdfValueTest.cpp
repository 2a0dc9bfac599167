/*
 * Feeds short pieces of PDF syntax to the value parser and checks the tree that comes back, then
 * checks how a string value becomes text and how an array becomes a colour. Most checks go through
 * the local parse(), which starts a fresh value at position 0 and depth 0. Tests that need a
 * shared budget or a colour call parsePdfValue themselves. Malformed input is expected to give a
 * defined result, such as Null, zero or the part read so far.
 */
#include "CommentFile_p.h"
#include "PdfValue.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

PdfValue parse(const QByteArray& bytes, int* end = nullptr)
{
    PdfValue v;
    int pos = 0;
    parsePdfValue(v, bytes, pos, 0);
    if (end)
        *end = pos;
    return v;
}

} // namespace

TEST(PdfValueParser, ReadsEachKindAsWritten)
{
    int end = 0;
    PdfValue v = parse("12 0 R", &end);
    EXPECT_EQ(v.kind, PdfValue::Reference);
    EXPECT_EQ(v.ref, 12);
    // A number needs lookahead to tell it from a reference. Without the R the lookahead has to be
    // undone: end is 2, just past "12", so the 0 can still be read as the next value.
    v = parse("12 0 obj", &end);
    EXPECT_EQ(v.kind, PdfValue::Number);
    EXPECT_EQ(v.number, 12);
    EXPECT_EQ(end, 2);
    v = parse("1.5 0 R", &end);
    EXPECT_EQ(v.kind, PdfValue::Number);
    EXPECT_EQ(v.number, 1.5);
    // The sign survives, so a ref taken from a file is not necessarily a usable object number.
    EXPECT_EQ(parse("-3 0 R").ref, -3);

    // A name escape with too few characters left stays literal (A#2), while two characters that
    // are not hex digits give a zero byte. Hex strings instead skip such characters, and a last
    // odd digit is padded with 0, so 486 becomes the bytes 48 60. Octal 101 is 65, the letter A.
    const struct {
        QByteArray in;
        PdfValue::Kind kind;
        QByteArray text;
    } texts[] = {
        {"/A#20B", PdfValue::Name, "A B"},
        {"/A#2", PdfValue::Name, "A#2"},
        {"/A#zz", PdfValue::Name, QByteArray("A\0", 2)},
        {"/", PdfValue::Name, ""},
        {"(a(b)c)", PdfValue::String, "a(b)c"},
        {"(a\\)b)", PdfValue::String, "a)b"},
        {"(\\101\\60)", PdfValue::String, "A0"},
        {"(line\\\nnext)", PdfValue::String, "linenext"},
        {"(line\\\r\nnext)", PdfValue::String, "linenext"},
        {"(unterminated", PdfValue::String, "unterminated"},
        {"<48656c6c6f>", PdfValue::String, "Hello"},
        {"<486>", PdfValue::String, "\x48\x60"},
        {"<48 65 zz>", PdfValue::String, "He"},
        {"<", PdfValue::String, ""},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.in.toStdString());
        v = parse(t.in);
        EXPECT_EQ(v.kind, t.kind);
        EXPECT_EQ(v.text, t.text);
    }

    v = parse("<</A 1 /A 2>>");
    EXPECT_EQ(v.get("A").number, 2);
    // /B has no value. Reading one uses up the first '>' and gives Null, so the pair no longer
    // closes the dictionary and /C still lands in it.
    v = parse("<</A 1 /B>> /C 3>>");
    EXPECT_EQ(v.get("B").kind, PdfValue::Null);
    EXPECT_EQ(v.get("C").number, 3) << "the first '>' of the value was an empty token";
    EXPECT_EQ(parse("true").kind, PdfValue::Boolean);
    EXPECT_EQ(parse("true").number, 1);
    EXPECT_EQ(parse("True").kind, PdfValue::Null);
    v = parse("[1 2");
    EXPECT_EQ(v.items.size(), 2u);
    EXPECT_EQ(parse("% comment\n 7").number, 7);
    EXPECT_EQ(parse("7").get("A").kind, PdfValue::Null);
}

TEST(PdfValueParser, NumbersAreAlwaysFinite)
{
    // 1e400 is beyond the range of a double, so it becomes 0 rather than infinity. A leading sign
    // or digit makes the token a number; bare nan below has neither.
    for (const QByteArray& in : {QByteArray("+inf"), QByteArray("-inf"), QByteArray("1e400"), QByteArray("-1e999"),
                                 QByteArray("+nan")}) {
        SCOPED_TRACE(in.toStdString());
        const PdfValue v = parse(in);
        EXPECT_EQ(v.kind, PdfValue::Number);
        EXPECT_EQ(v.number, 0);
    }
    EXPECT_EQ(parse("nan").kind, PdfValue::Null);   // a keyword
    EXPECT_EQ(parse("99999999999999999999").number, 1e20);
    // The number fits a double but not an int, so ref falls back to 0 instead of overflowing.
    EXPECT_EQ(parse("99999999999999999999 0 R").ref, 0);
}

TEST(PdfValueParser, HostileNestingAndSizesEndQuickly)
{
    QElapsedTimer timer;
    timer.start();
    // 200,000 levels of arrays and of dictionaries: nothing below level 64 is parsed.
    int end = 0;
    PdfValue v = parse(QByteArray(200000, '['), &end);
    // The brackets below the depth limit are still consumed, so a caller continues after them.
    EXPECT_EQ(end, 200000);
    int depth = 0;
    for (const PdfValue* at = &v; at->kind == PdfValue::Array && !at->items.empty(); at = &at->items.front())
        ++depth;
    EXPECT_LE(depth, 66);
    v = parse(QByteArray("<</A ").repeated(200000), &end);
    EXPECT_LE(end, 5 * 200000);
    // A shared budget stops the tree from growing past it.
    PdfParseBudget budget{1000};
    int pos = 0;
    parsePdfValue(v, QByteArray("[") + QByteArray("1 ").repeated(100000) + "]", pos, 0, &budget);
    EXPECT_LE(v.items.size(), 1000u);
    EXPECT_LT(timer.elapsed(), 120000);   // a hang, not a slow machine
}

TEST(PdfValueParser, CopiesShareNothingWithTheirSource)
{
    PdfValue v = parse("<</A [1 2 3] /B <</C (x)>>>>");
    PdfValue copy = v;
    // If the copy shared its children, this clear would empty the source's array too.
    copy.dict[QByteArray("A")].items.clear();
    EXPECT_EQ(v.get("A").items.size(), 3u);
    EXPECT_EQ(v.get("B").get("C").text, "x");
}

TEST(PdfTextStrings, DecodeEachEncodingAndReplaceBrokenUnits)
{
    auto string = [](const QByteArray& bytes) {
        PdfValue v;
        v.kind = PdfValue::String;
        v.text = bytes;
        return pdfTextString(v);
    };
    EXPECT_EQ(string(QByteArray::fromHex("feff00480069")), QStringLiteral("Hi"));
    EXPECT_EQ(string(QByteArray::fromHex("feff004800")), QStringLiteral("H")) << "a last odd byte is ignored";
    EXPECT_EQ(string(QByteArray::fromHex("feff00")), QString());
    EXPECT_EQ(string(QByteArray::fromHex("feffd83dde00")), QString::fromUtf8("\xF0\x9F\x98\x80"));
    // A high surrogate without its partner is replaced alone; the unit after it is kept, not
    // swallowed.
    EXPECT_EQ(string(QByteArray::fromHex("feffd83d0041")), QString(QChar(0xfffd)) + QLatin1Char('A'));
    EXPECT_EQ(string(QByteArray::fromHex("feffde00")), QString(QChar(0xfffd)));
    EXPECT_EQ(string(QByteArray::fromHex("feffd83d")), QString(QChar(0xfffd)));
    EXPECT_EQ(string(QByteArray::fromHex("efbbbfc3a9")), QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(string("caf\xe9"), QString::fromUtf8("caf\xC3\xA9"));
}

TEST(PdfColors, TakeGrayRgbAndCmykAndClamp)
{
    auto color = [](const QByteArray& text) {
        PdfValue v;
        int pos = 0;
        parsePdfValue(v, text, pos, 0);
        return pdfColor(v);
    };
    EXPECT_FALSE(color("[0.5 0.5]").isValid());
    EXPECT_FALSE(color("[]").isValid());
    EXPECT_FALSE(color("1").isValid());
    // The number of components picks the colour space: one is gray, three RGB, four CMYK. 0.5 *
    // 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(color("[0.5]").red(), 128);
    EXPECT_EQ(color("[0.5]").blue(), 128);
    EXPECT_EQ(color("[2 0 -1]").rgba(), qRgb(255, 0, 0));
    EXPECT_EQ(color("[0 1 1 0]").rgba(), qRgb(255, 0, 0));
}
