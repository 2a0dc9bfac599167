/*
 * Pins down the page-mark settings record by plain values, without a PDF: how a page-range text is
 * parsed, how Bates numbers are written, and how the record goes to JSON and back. Page ranges are
 * typed 1-based and come back as ascending 0-based indexes. The JSON tests build on each other:
 * the exact default record is fixed first, the round trip then uses a record that differs from it
 * in each key, and the last test covers values of the wrong type or range.
 */
#include "PageMarks.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Pages = QList<int>;

// Both ends are included, so range(0, 9) is ten pages.
Pages range(int from, int to)
{
    Pages out;
    for (int i = from; i <= to; ++i)
        out.append(i);
    return out;
}

// Turns a list into one line of text, so a failed comparison prints both page lists in full.
std::string show(const Pages& pages)
{
    std::string out;
    for (int p : pages)
        out += std::to_string(p) + " ";
    return out;
}

TEST(PageMarksOptions, ParsesPageRanges)
{
    // A malformed item makes ok false but keeps the pages of the others, as in "2,x". An item
    // wholly beyond the document is skipped and spoils the result only if nothing else is chosen:
    // "1,12" succeeds, "12" fails. Empty items between commas pass, a blank one does not. Subset 1
    // keeps odd and 2 even page numbers, counted in the document and not in the selection: "2-5"
    // with subset 1 gives pages 3 and 5, indexes 2 and 4. 4294967297 is 2^32 + 1 and would wrap to
    // 1 in 32 bits.
    const struct {
        const char* text;
        int subset;
        int pageCount;
        Pages pages;
        bool ok;
    } cases[] = {
        {"", 0, 10, range(0, 9), true},
        {"1-3, 6", 0, 10, {0, 1, 2, 5}, true},
        {"6,1-3,2", 0, 10, {0, 1, 2, 5}, true},
        {"-", 0, 10, range(0, 9), true},
        {"8-", 0, 10, {7, 8, 9}, true},
        {"8-20", 0, 10, {7, 8, 9}, true},
        {"12", 0, 10, {}, false},
        {"1,12", 0, 10, {0}, true},
        {"0", 0, 10, {}, false},
        {"5-3", 0, 10, {}, false},
        {"2,x", 0, 10, {1}, false},
        {"1, ,3", 0, 10, {0, 2}, false},
        // Beyond the rows above: blanks around the hyphen, commas at the ends, numbers that are
        // not plain 32-bit decimals, and a second hyphen.
        {" 2 - 4 ,", 0, 10, {1, 2, 3}, true},
        {",,3,,", 0, 10, {2}, true},
        {"-3", 0, 10, {0, 1, 2}, true},
        {"1.5", 0, 10, {}, false},
        {"+2", 0, 10, {}, false},
        {"4294967297", 0, 10, {}, false},
        {"2-4-6", 0, 10, {}, false},
        {"8-", 0, 3, {}, false},
        {"", 1, 5, {0, 2, 4}, true},
        {"", 2, 5, {1, 3}, true},
        {"1", 2, 5, {}, false},
        {"2-5", 1, 5, {2, 4}, true},
        {"", 7, 3, {0, 1, 2}, true},
        {"", 0, 0, {}, false},
        {"-", 0, 0, {}, false},
        {"1-3", 0, 1000000, {0, 1, 2}, true},
        {"999999-", 0, 1000000, {999998, 999999}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" subset " + std::to_string(c.subset) + " of "
                     + std::to_string(c.pageCount));
        // Starts as the opposite of the expected value, so a call that never sets it fails the
        // row.
        bool ok = !c.ok;
        const Pages pages = PageMarks::parsePages(QString::fromUtf8(c.text), c.subset, c.pageCount, &ok);
        EXPECT_EQ(show(pages), show(c.pages));
        EXPECT_EQ(ok, c.ok);
    }
    EXPECT_EQ(PageMarks::parsePages(QStringLiteral("2"), 0, 3, nullptr), Pages{1});

    // Many overlapping ranges over a million pages still cost one step per page (before, this
    // took one step per page per range and never finished).
    bool ok = false;
    // Subset 1 keeps half of the million pages, the last being page 999999 at index 999998. The
    // final item starts at the largest int, beyond the document, and must neither overflow nor
    // clear ok.
    const Pages all = PageMarks::parsePages(QStringLiteral("1-1000000,").repeated(20000) + QStringLiteral("2147483647-"),
                                            1, 1000000, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(all.size(), 500000);
    EXPECT_EQ(all.back(), 999998);
}

TEST(PageMarksOptions, WritesBatesNumbers)
{
    // The width is held between 1 and 15 digits: 0 and -5 act as 1, and 20 pads to 15. It is only
    // a minimum, so a longer number is written whole, up to the 19 digits of the largest qint64.
    const struct {
        int digits;
        const char* prefix;
        const char* suffix;
        qint64 number;
        const char* text;
    } cases[] = {
        {6, "ABC", "", 42, "ABC000042"},
        {0, "", "", 7, "7"},
        {-5, "", "", 7, "7"},
        {20, "", "", 7, "000000000000007"},
        {3, "", "", 1234567, "1234567"},
        {4, "X-", "-Y", 12, "X-0012-Y"},
        {15, "", "", 9223372036854775807LL, "9223372036854775807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PageMarks::Options o;
        o.batesDigits = c.digits;
        o.batesPrefix = QString::fromUtf8(c.prefix);
        o.batesSuffix = QString::fromUtf8(c.suffix);
        EXPECT_EQ(PageMarks::batesText(o, c.number).toStdString(), c.text);
    }
}

TEST(PageMarksOptions, DefaultRecordInJson)
{
    // QJsonObject keeps its keys sorted, so the compact text can be compared as one string that
    // fixes each key and default.
    const QJsonObject json = PageMarks::Options().toJson();
    const QByteArray expected = R"({"batesBox":5,"batesDigits":6,"batesPrefix":"","batesStart":1,"batesSuffix":"",)"
                                R"("behind":false,"color":"#000000","dateFormat":"M/d/yyyy","f0":"","f1":"","f2":"",)"
                                R"("fill":"#fffae6","firstNumber":1,"font":"Helvetica","h0":"","h1":"","h2":"",)"
                                R"("hAlign":1,"imagePath":"","kind":"Header","mb":36,"ml":72,"mr":72,"mt":36,)"
                                R"("offsetX":0,"offsetY":0,"opacity":0.5,"pages":"","rotation":45,"scale":50,)"
                                R"("size":10,"subset":0,"text":"","useImage":false,"vAlign":1})";
    EXPECT_EQ(json.size(), 35);
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString(), expected.toStdString());
    // A missing key falls back to its default, so an empty object reads as the default record.
    EXPECT_EQ(PageMarks::Options::fromJson(QJsonObject()), PageMarks::Options());
    for (PageMarks::Kind kind : {PageMarks::HeaderFooter, PageMarks::Watermark, PageMarks::Background, PageMarks::Bates}) {
        PageMarks::Options o;
        o.kind = kind;
        EXPECT_EQ(PageMarks::Options::fromJson(o.toJson()), o);
    }
    // A value outside the enumeration gets the name of the first kind instead of an empty one.
    EXPECT_EQ(PageMarks::kindName(static_cast<PageMarks::Kind>(7)), QStringLiteral("Header"));
}

TEST(PageMarksOptions, EveryFieldSurvivesTheRoundTrip)
{
    PageMarks::Options o;
    o.kind = PageMarks::Watermark;
    o.pages = QStringLiteral("2-4");
    o.subset = 2;
    o.font = QStringLiteral("Times-Bold");
    o.size = 17.25;
    o.color = QColor(10, 20, 30, 40); // alpha is not stored
    o.h = {QStringLiteral("a"), QStringLiteral("Page <<page>>"), QStringLiteral("ρ")};
    o.f = {QStringLiteral("<<file>>"), QStringLiteral("x\ny"), QStringLiteral("<<date>>")};
    o.firstNumber = -3;
    o.dateFormat = QStringLiteral("yyyy-MM-dd");
    o.mt = 1;
    o.mb = 2;
    o.ml = 3.5;
    o.mr = -4;
    o.batesPrefix = QStringLiteral("ABC");
    o.batesSuffix = QStringLiteral("-Z");
    o.batesDigits = 9;
    o.batesStart = (qint64(1) << 53) + 1; // beyond a double's whole numbers
    o.batesBox = 2;
    o.useImage = true;
    o.text = QStringLiteral("DRAFT\nsecond");
    o.imagePath = QStringLiteral("/tmp/ü.png");
    o.scale = 120;
    o.rotation = -30;
    o.opacity = 0.25;
    o.behind = true;
    o.vAlign = 0;
    o.hAlign = 2;
    o.offsetX = -12.5;
    o.offsetY = 7;
    o.fill = QColor(1, 2, 3);

    PageMarks::Options back = PageMarks::Options::fromJson(o.toJson());
    PageMarks::Options expected = o;
    expected.color.setAlpha(255);
    // The doubles around 2^53 + 1 are 2^53 and 2^53 + 2, so the stored number comes back one
    // lower.
    expected.batesStart = qint64(1) << 53;
    EXPECT_EQ(back, expected);
    EXPECT_EQ(back.color.alpha(), 255);
    // Nothing is left at its default, so the comparison covers every field.
    const QJsonObject defaults = PageMarks::Options().toJson();
    const QJsonObject changed = o.toJson();
    // A key added to the record but not set above would still equal its default and fail here
    // under its own name, a reminder to extend this test.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        EXPECT_NE(changed.value(it.key()), it.value()) << it.key().toStdString();
}

TEST(PageMarksOptions, ReadsKeysByTheirRules)
{
    const auto read = [](const char* json) {
        return PageMarks::Options::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    };
    // The kind must be a string in the exact case; otherwise it falls back to HeaderFooter.
    EXPECT_EQ(read(R"({"kind":"bates"})").kind, PageMarks::HeaderFooter);
    EXPECT_EQ(read(R"({"kind":"BATES"})").kind, PageMarks::HeaderFooter);
    EXPECT_EQ(read(R"({"kind":3})").kind, PageMarks::HeaderFooter);
    EXPECT_EQ(read(R"({"kind":"Bates"})").kind, PageMarks::Bates);
    EXPECT_EQ(read(R"({"kind":"Background"})").kind, PageMarks::Background);
    // A fractional start is cut toward zero, unlike batesDigits below, where 8.5 is refused and
    // the default 6 stays.
    EXPECT_EQ(read(R"({"batesStart":12.9})").batesStart, 12);
    EXPECT_EQ(read(R"({"batesStart":-12.9})").batesStart, -12);
    // -2^63 just fits a qint64 and is kept, while 2^63 is one too large and gives the default 1.
    // The int fields follow the same rule at 2^31.
    EXPECT_EQ(read(R"({"batesStart":-9223372036854775808})").batesStart, std::numeric_limits<qint64>::min());
    EXPECT_EQ(read(R"({"batesStart":9223372036854775808})").batesStart, 1);
    EXPECT_EQ(read(R"({"batesDigits":8.5})").batesDigits, 6);
    EXPECT_EQ(read(R"({"subset":2147483648})").subset, 0);
    EXPECT_EQ(read(R"({"firstNumber":-2147483648})").firstNumber, std::numeric_limits<int>::min());
    EXPECT_EQ(read(R"({"hAlign":"2"})").hAlign, 1);
    // A string that names no colour gives an invalid colour, not the default. The default applies
    // when the key is missing or is not a string.
    EXPECT_FALSE(read(R"({"color":"#12345"})").color.isValid());
    EXPECT_FALSE(read(R"({"fill":"no colour"})").fill.isValid());
    EXPECT_EQ(read(R"({})").color, QColor(Qt::black));
    EXPECT_EQ(read(R"({"color":7})").color, QColor(Qt::black));
    EXPECT_EQ(read(R"({"color":"red"})").color, QColor(Qt::red));
    // With eight digits the alpha comes first; it is dropped and the colour comes back opaque.
    EXPECT_EQ(read(R"({"color":"#80ff0000"})").color, QColor(255, 0, 0));
    EXPECT_EQ(read(R"({"useImage":1})").useImage, false);
}

} // namespace
