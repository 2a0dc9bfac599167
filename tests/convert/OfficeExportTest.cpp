/*
 * Tests the parts the export writers share, without writing a document. Hand-built pages go
 * through word grouping, PDF font names are turned into families and matched against installed
 * ones, and small strings, colours and images go through the escaping and encoding helpers. Most
 * tests run a table of cases through one function, and the case's label or input in the failure
 * message tells which row broke. The font choice is tested twice, with an injected family list and
 * then with the system's database. The last tests read the property parts as text and check which
 * writer a kind number yields.
 */
#include "OfficeExport.h"
#include "XlsxWriter.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace OfficeExport;

namespace {

// Characters of one line, each `width` wide and `height` high, from x at top y; a space keeps its
// box (the engine gives spaces boxes too).
void addLine(PageText& page, const QString& text, double x, double y, double width = 6, double height = 10)
{
    // Going by code points keeps text and boxes in step: an emoji is two UTF-16 units in the
    // QString but gets one character and one box here.
    for (const char32_t c : text.toUcs4()) {
        page.text.append(c);
        page.boxes.append(QRectF(x, y, width, height));
        x += width;
    }
}

// Takes the box as given, for characters that must stand off the even grid addLine lays out.
void addChar(PageText& page, char32_t c, const QRectF& box)
{
    page.text.append(c);
    page.boxes.append(box);
}

QStringList textsOf(const QList<Word>& words)
{
    QStringList out;
    for (const Word& w : words)
        out.append(w.text);
    return out;
}

TEST(OfficeWords, GroupsCharactersAsTheyStand)
{
    struct Case {
        const char* what;
        PageText page;
        QStringList words;
    };
    QList<Case> cases;

    // The page is filled after the append, through last(), which is asked anew each time because a
    // later append may move the list's elements.
    cases.append({"one space", {}, {"Total", "due"}});
    addLine(cases.last().page, QStringLiteral("Total due"), 72, 100);

    // "ab" ends at 72 + 2 * 6 = 84, just where "cd" starts, so no gap parts them. The zero-width
    // box alone ends the word, and its "x" belongs to neither side.
    cases.append({"a zero-width box", {}, {"ab", "cd"}});
    addLine(cases.last().page, QStringLiteral("ab"), 72, 100);
    addChar(cases.last().page, U'x', QRectF(84, 100, 0, 10));
    addLine(cases.last().page, QStringLiteral("cd"), 84, 100);

    // The "2" starts at 78 where the "x" ends, so there is no gap across. It spans 94 to 99 while
    // the "x" spans 100 to 110, and that difference in height makes it a word of its own.
    cases.append({"a superscript", {}, {"x", "2"}});
    addLine(cases.last().page, QStringLiteral("x"), 72, 100);
    addChar(cases.last().page, U'2', QRectF(78, 94, 4, 5));

    // The limit itself still joins: "a" ends at 78 and "b" starts at 82, a gap of 4 for a height
    // of 10. The next case moves "b" by 0.01 and gets two words.
    cases.append({"a gap of exactly 0.4 heights", {}, {"ab"}});
    addLine(cases.last().page, QStringLiteral("a"), 72, 100);
    addChar(cases.last().page, U'b', QRectF(82, 100, 6, 10));

    cases.append({"a gap just over 0.4 heights", {}, {"a", "b"}});
    addLine(cases.last().page, QStringLiteral("a"), 72, 100);
    addChar(cases.last().page, U'b', QRectF(82.01, 100, 6, 10));

    // 0.3 points apart: more than 0.4 of their own height, less than 0.4 of one point.
    cases.append({"a tiny character's gap counts against one point", {}, {"ab"}});
    addChar(cases.last().page, U'a', QRectF(72, 100, 0.2, 0.2));
    addChar(cases.last().page, U'b', QRectF(72.5, 100, 0.2, 0.2));

    // The two leading no-break spaces are cut off by the plain space and give no word, while the
    // one between "a" and "b" does not split them and stays in the text.
    cases.append({"no-break spaces alone and inside a word", {}, {QStringLiteral("a\u00a0b")}});
    addLine(cases.last().page, QStringLiteral("\u00a0\u00a0 a\u00a0b"), 72, 100);

    cases.append({"tab, line feed and carriage return", {}, {"a", "b", "c", "d"}});
    addLine(cases.last().page, QStringLiteral("a\tb\nc\rd"), 72, 100);

    // Leaves three characters against two boxes; the one without a box is dropped and must not be
    // looked up.
    cases.append({"a character beyond the boxes", {}, {"ab"}});
    addLine(cases.last().page, QStringLiteral("ab"), 72, 100);
    cases.last().page.text.append(U'c');

    cases.append({"a character outside the basic plane", {}, {QStringLiteral("a\U0001F600")}});
    addLine(cases.last().page, QStringLiteral("a\U0001F600"), 72, 100);

    cases.append({"an empty page", {}, {}});

    for (const Case& c : cases) {
        const QList<Word> words = wordsOf(c.page);
        EXPECT_EQ(textsOf(words), c.words) << c.what;
    }

    PageText line;
    // "ab" covers 72 to 84, the space 84 to 90 and "cd" 90 to 102, so each word's box is 12 wide
    // and takes in nothing of the space.
    addLine(line, QStringLiteral("ab cd"), 72, 100);
    const QList<Word> words = wordsOf(line);
    ASSERT_EQ(words.size(), 2);
    EXPECT_EQ(words[0].box, QRectF(72, 100, 12, 10));
    EXPECT_EQ(words[1].box, QRectF(90, 100, 12, 10));
}

TEST(OfficeFonts, FamiliesFromPdfFontNames)
{
    struct Case {
        const char* name;
        const char* family;
        bool bold;
        bool italic;
    };
    // A subset prefix such as "ABCDEF+" is not part of the family, and a name with nothing else in
    // it gives Calibri. Semibold and Black set the bold flag, whereas Light stays in the family's
    // name.
    const Case cases[] = {
        {"ArialMT", "Arial", false, false},
        {"Arial,BoldItalic", "Arial", true, true},
        {"ABCDEF+HelveticaNeue-Light", "Helvetica Neue Light", false, false},
        {"Times-Roman", "Times New Roman", false, false},
        {"TimesNewRomanPSMT", "Times New", false, false},
        {"Helvetica-Oblique", "Arial", false, true},
        {"Courier", "Courier New", false, false},
        {"Calibri", "Calibri", false, false},
        // Six characters: "PSMT" stays, then "MT" goes.
        {"AbPSMT", "Ab PS", false, false},
        {"SegoeUI-Semilight", "Segoe UI Light Semilight", false, false},
        {"Garamond-SemiboldItalic", "Garamond", true, true},
        {"Futura-CondensedBlack", "Futura Condensed", true, false},
        {"", "Calibri", false, false},
        {"ABCDEF+", "Calibri", false, false},
    };
    for (const Case& c : cases) {
        // Both flags start as the opposite of what is expected, so a familyOf that leaves one
        // unset fails the case.
        bool bold = !c.bold;
        bool italic = !c.italic;
        EXPECT_EQ(familyOf(QString::fromUtf8(c.name), &bold, &italic), QString::fromUtf8(c.family)) << c.name;
        EXPECT_EQ(bold, c.bold) << c.name;
        EXPECT_EQ(italic, c.italic) << c.name;
    }
}

TEST(OfficeFonts, ChoosesAmongInstalledFamilies)
{
    const QStringList installed {QStringLiteral("helvetica neue"), QStringLiteral("SegoeUI"),
                                 QStringLiteral("Noto SansCJK"), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("Carlito")};
    struct Case {
        const char* what;
        const char* pdfName;
        const char* chosen;
        QList<QString> substitutions;
    };
    // The last column is what gets reported: an entry appears only when the family read from the
    // name differs from the one chosen. The name with both "Serif" and "Sans" in it goes to Arial,
    // so "Sans" outweighs "Serif".
    const QList<Case> cases {
        {"another letter case, in the database's spelling", "HelveticaNeue", "helvetica neue", {}},
        {"installed without its spaces", "SegoeUI-Bold", "SegoeUI", {}},
        {"two words joined", "NotoSansCJK-Regular", "Noto SansCJK", {}},
        {"mono", "FooMono-Regular", "Courier New", {QStringLiteral("Foo Mono -> Courier New")}},
        {"serif", "Georgia-Bold", "Times New Roman", {QStringLiteral("Georgia -> Times New Roman")}},
        {"serif but sans", "OpenSerifSans", "Arial", {QStringLiteral("Open Serif Sans -> Arial")}},
        {"anything else", "Minion", "Arial", {QStringLiteral("Minion -> Arial")}},
        // Not installed under its own name, and its own stand-in: nothing to report.
        {"Arial itself", "ArialMT", "Arial", {}},
        {"Times New Roman itself", "Times-Bold", "Times New Roman", {}},
        // "Roman" is a style word, so the family read from the name is "Times New".
        {"Times New", "TimesNewRomanPSMT", "Times New Roman", {QStringLiteral("Times New -> Times New Roman")}},
        {"Courier New itself", "CourierNewPSMT", "Courier New", {}},
        // Text the file names no font for (a table cell's gap): no font of the file was replaced.
        {"no font named", "", "Arial", {}},
    };
    for (const Case& c : cases) {
        QHash<QString, QString> cache;
        int listings = 0;
        // Stands in for the font database and counts how often it is asked, which shows whether
        // the cache did its work.
        const auto families = [&] {
            ++listings;
            return installed;
        };
        QList<QString> substitutions;
        bool bold = false, italic = false;
        const QString name = QString::fromUtf8(c.pdfName);
        EXPECT_EQ(officeFontFrom(name, &bold, &italic, &substitutions, cache, families), QString::fromUtf8(c.chosen))
            << c.what;
        // A second block in the same font asks nothing and adds nothing.
        EXPECT_EQ(officeFontFrom(name, &bold, &italic, &substitutions, cache, families), QString::fromUtf8(c.chosen))
            << c.what;
        EXPECT_EQ(substitutions, c.substitutions) << c.what;
        // Has to come before the call below, which starts from an empty cache and may ask for the
        // list again.
        EXPECT_EQ(listings, 1) << c.what;

        // Without a list the choice is the same and nothing is recorded anywhere.
        QHash<QString, QString> fresh;
        EXPECT_EQ(officeFontFrom(name, &bold, &italic, nullptr, fresh, families), QString::fromUtf8(c.chosen))
            << c.what;
    }
}

// The real font database: DejaVu comes with the program's packages; Arial does not exist here
// under that name and is named as it is, without a substitution.
TEST(OfficeFonts, TheSystemDatabase)
{
    // One list serves all three calls: it must still be empty after the first two, and hold
    // exactly one entry after the third.
    QList<QString> substitutions;
    bool bold = false, italic = false;
    EXPECT_EQ(officeFontFor(QStringLiteral("ABCDEF+DejaVuSans-Bold"), &bold, &italic, &substitutions),
              QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(bold);
    EXPECT_EQ(officeFontFor(QStringLiteral("ArialMT"), &bold, &italic, &substitutions), QStringLiteral("Arial"));
    EXPECT_TRUE(substitutions.isEmpty()) << substitutions.join(u';').toStdString();
    EXPECT_EQ(officeFontFor(QStringLiteral("QuillmarNoSuchSerif"), &bold, &italic, &substitutions),
              QStringLiteral("Times New Roman"));
    EXPECT_EQ(substitutions, QList<QString> {QStringLiteral("Quillmar No Such Serif -> Times New Roman")});
}

TEST(OfficeXml, EscapesForElementsAndAttributes)
{
    // Characters XML 1.0 forbids are dropped, not replaced: form feed, NUL, U+FFFE, U+FFFF and
    // either half of a surrogate pair on its own, while a whole pair stays. The apostrophe is left
    // as it is, so an attribute value that may hold one has to stand in double quotes.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("it's"), QStringLiteral("it's")},
        {QStringLiteral("a\fb"), QStringLiteral("ab")},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("ab")},
        {QStringLiteral("\U0001F600"), QStringLiteral("\U0001F600")},
        {QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"), QStringLiteral("ab")},
        {QStringLiteral("a") + QChar(0xDE00), QStringLiteral("a")},
        {QStringLiteral("\t\n\r"), QStringLiteral("\t\n\r")},
        {QStringLiteral("a") + QChar(0xFFFE) + QChar(0xFFFF), QStringLiteral("a")},
        {QStringLiteral("<b> & \"c\""), QStringLiteral("&lt;b&gt; &amp; &quot;c&quot;")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlEscape(c.in), c.out) << c.in.toStdString();
}

TEST(OfficeXml, HexColours)
{
    // The alpha of 17 leaves no trace: the result is six digits, the same as for the opaque colour
    // below.
    EXPECT_EQ(hexColor(QColor(255, 0, 128, 17)), QStringLiteral("FF0080"));
    EXPECT_EQ(hexColor(QColor(255, 0, 128)), QStringLiteral("FF0080"));
    EXPECT_EQ(hexColor(Qt::black), QStringLiteral("000000"));
    // Values under 16 keep their leading zero, 10 becoming "0A"; without it the digits would shift
    // into the next channel.
    EXPECT_EQ(hexColor(QColor(10, 11, 12)), QStringLiteral("0A0B0C"));
}

QImage decoded(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    // The reader opens the buffer itself and tells the format from the bytes. Bytes it can't
    // decode give a null image, which then fails the callers' size checks.
    return QImageReader(&buffer).read();
}

TEST(OfficePictures, ChartsArePngPhotographsJpeg)
{
    QImage chart(400, 300, QImage::Format_ARGB32);
    chart.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is encoded.
        QPainter p(&chart);
        p.fillRect(QRect(40, 100, 60, 180), QColor(200, 40, 40));
        p.fillRect(QRect(140, 60, 60, 220), QColor(40, 40, 200));
        p.fillRect(QRect(240, 160, 60, 120), QColor(40, 160, 40));
    }
    // Starts as true, so the check below passes only if encodePicture really sets it to false.
    bool jpeg = true;
    const QByteArray png = encodePicture(chart, &jpeg);
    EXPECT_FALSE(jpeg);
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    const QImage chartBack = decoded(png);
    EXPECT_EQ(chartBack.size(), chart.size());
    // The chart was drawn on a transparent ground, yet the PNG comes back without an alpha
    // channel.
    EXPECT_FALSE(chartBack.hasAlphaChannel());

    QImage photo(320, 240, QImage::Format_ARGB32);
    // The fixed seed gives the same noise in the blue channel on every run, so the choice of
    // format can't vary between runs.
    QRandomGenerator random(87);
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgba(x * 255 / 320, y * 255 / 240, int(random.bounded(256)), 100));
    }
    const QByteArray jpg = encodePicture(photo, &jpeg);
    EXPECT_TRUE(jpeg);
    EXPECT_TRUE(jpg.startsWith("\xFF\xD8"));
    // JPEG is lossy, so only the size is compared and not the pixels.
    EXPECT_EQ(decoded(jpg).size(), photo.size());
}

TEST(OfficePictures, BlankMeansNothingBelow250)
{
    // A thin mid-grey rule on a large white page fades to a faint line on the thumbnail, which
    // still counts.
    QImage page(640, 640, QImage::Format_RGB32);
    page.fill(Qt::white);
    for (int x = 40; x < 600; ++x)
        page.setPixel(x, 320, qRgb(128, 128, 128));
    EXPECT_FALSE(isBlankPicture(page));

    // Only green is lowered, and 250 still passes as white while 249 does not. Each channel counts
    // by itself: the grey value of (255, 249, 255) is about 252, so a test on brightness would
    // call that line blank.
    for (const int value : {249, 250}) {
        QImage faint(64, 64, QImage::Format_RGB32);
        faint.fill(Qt::white);
        for (int x = 0; x < 64; ++x)
            faint.setPixel(x, 30, qRgb(255, value, 255));
        EXPECT_EQ(isBlankPicture(faint), value >= 250) << value;
    }
    QImage white(10, 10, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_TRUE(isBlankPicture(white));
}

TEST(OfficeParts, CorePropertiesShowOneInstantInUtc)
{
    const QString core = corePropsXml(QStringLiteral("Q&A <draft>"));
    EXPECT_TRUE(core.startsWith(QLatin1String(kXmlDeclaration)));
    EXPECT_TRUE(core.contains(QLatin1String("<dc:title>Q&amp;A &lt;draft&gt;</dc:title>")));
    // The second group captures the time itself, whichever of the two elements it stands in.
    const QRegularExpression stamp(QStringLiteral("<dcterms:(created|modified) xsi:type=\"dcterms:W3CDTF\">([^<]*)<"));
    QStringList values;
    for (auto it = stamp.globalMatch(core); it.hasNext();)
        values.append(it.next().captured(2));
    ASSERT_EQ(values.size(), 2);
    // Equal values mean one reading of the clock for both; two readings could fall on either side
    // of a full second.
    EXPECT_EQ(values[0], values[1]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(values[0]).hasMatch())
        << values[0].toStdString();
    // The body is one line after the declaration.
    EXPECT_EQ(core.count(u'\n'), 1);
    EXPECT_EQ(appPropsXml().count(u'\n'), 1);
    EXPECT_TRUE(appPropsXml().contains(QLatin1String("<Application>Quillmar</Application>")));
}

TEST(OfficeParts, WritersByKind)
{
    Options options;
    options.kind = 1;
    // A null writer fails here too, since the cast of a null pointer is null.
    EXPECT_TRUE(dynamic_cast<XlsxWriter*>(Writer::create(options).get()));
    // The numbers just outside 0 to 2 give no writer at all instead of falling back to some
    // format, so a caller with an unchecked kind has to test the result.
    for (const int kind : {-1, 3}) {
        options.kind = kind;
        EXPECT_FALSE(Writer::create(options)) << kind;
    }
}

} // namespace
