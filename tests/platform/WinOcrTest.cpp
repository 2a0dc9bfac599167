/*
 * Tests WinOcr from its text and box helpers up to the recognition of pictures drawn on the spot.
 * The helper tests run without recognition data, while the tests that read pictures first ask
 * englishInstalled() and skip when it says no. drawPage() supplies both a picture and the truth to
 * hold the result against: its words and their ink boxes, in the same line and word order as
 * WinOcr::Result. The last test gives one such page to two threads and compares their results
 * through sameResult().
 */
#include "WinOcr.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// splitWords() yields start and end positions with the end exclusive, so the length is end -
// start: in "ab cd" the pairs 0,2 and 3,5 give "ab" and "cd".
QStringList wordsOf(const QString& text)
{
    QStringList words;
    for (const auto& [start, end] : WinOcr::splitWords(text))
        words.append(text.mid(start, end - start));
    return words;
}

// A scanned page as the recogniser gets it: two lines of DejaVu Sans, black on white. Each word's
// ink box is measured on the finished picture, within the columns its advance covers.
struct Page {
    QImage image;
    // Indexed by line, then by word; ink has the same shape, so ink[l][w] is the box of
    // words[l][w].
    QList<QStringList> words;
    QList<QList<QRect>> ink;
};

// Bounding box of the dark pixels within area, which is clipped to the picture and so may reach
// past its edges. gray must hold one byte per pixel, since the scan line is indexed by column.
// Levels up to 127 count as ink, which leaves out the paler part of smoothed glyph edges. An area
// without ink gives a null rectangle.
QRect inkIn(const QImage& gray, const QRect& area)
{
    // These values lie beyond the picture's pixels, so the first ink pixel replaces all four;
    // right still at -1 after the loops means that there was none.
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = std::max(0, area.top()); y <= std::min(gray.height() - 1, area.bottom()); ++y) {
        const uchar* row = gray.constScanLine(y);
        for (int x = std::max(0, area.left()); x <= std::min(gray.width() - 1, area.right()); ++x) {
            if (row[x] <= 127) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Draws both lines in one font, notes the area of each word from the font's advances, and then
// shrinks these areas to the ink with inkIn(). Measuring has to wait until the painting is over,
// because it reads the finished pixels.
Page drawPage()
{
    Page page;
    page.image = QImage(900, 260, QImage::Format_RGB32);
    page.image.fill(Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the text equally large whatever resolution the screen reports.
    font.setPixelSize(40);
    const QFontMetrics metrics(font);
    const QStringList lines = {QStringLiteral("HELLO PROBE 123"), QStringLiteral("second line here")};
    QPainter painter(&page.image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const int baselines[] = {90, 190};
    QList<QList<QRect>> areas;
    for (int l = 0; l < lines.size(); ++l) {
        const int x0 = 60;
        painter.drawText(x0, baselines[l], lines[l]);
        page.words.append(lines[l].split(QLatin1Char(' ')));
        QList<QRect> lineAreas;
        // Position of the current word in its line: 0, 6 and 12 for "HELLO PROBE 123". The 1 added
        // at the end of the loop stands for the single blank that split() took out.
        int at = 0;
        for (const QString& word : page.words.last()) {
            // The advance is taken over the whole text before the word, not summed word by word,
            // so the blanks count as they do in the drawn line.
            const int start = x0 + metrics.horizontalAdvance(lines[l].left(at));
            const int end = x0 + metrics.horizontalAdvance(lines[l].left(at + int(word.size())));
            // The 3 pixels on either side take in strokes that overhang the advance. They must
            // stay narrower than the blank between words, or a neighbour's ink would widen the
            // box.
            lineAreas.append(QRect(QPoint(start - 3, baselines[l] - metrics.ascent()),
                                   QPoint(end + 3, baselines[l] + metrics.descent())));
            at += int(word.size()) + 1;
        }
        areas.append(lineAreas);
    }
    painter.end();
    const QImage gray = page.image.convertToFormat(QImage::Format_Grayscale8);
    for (const auto& lineAreas : areas) {
        QList<QRect> lineInk;
        for (const QRect& area : lineAreas)
            lineInk.append(inkIn(gray, area));
        page.ink.append(lineInk);
    }
    return page;
}

// Compares the lines, then text and box word by word. The sizes are checked before the indexing,
// so results of unequal length return false instead of reading out of range. Language and angle
// play no part.
bool sameResult(const WinOcr::Result& a, const WinOcr::Result& b)
{
    if (a.lines.size() != b.lines.size())
        return false;
    for (int l = 0; l < a.lines.size(); ++l) {
        if (a.lines[l].size() != b.lines[l].size())
            return false;
        for (int w = 0; w < a.lines[l].size(); ++w) {
            if (a.lines[l][w].text != b.lines[l][w].text || a.lines[l][w].box != b.lines[l][w].box)
                return false;
        }
    }
    return true;
}

// Guard for the tests that recognise text: they skip, rather than fail, on a machine without the
// English data.
bool englishInstalled()
{
    return WinOcr::languages().contains(QStringLiteral("en-US"));
}

} // namespace

TEST(WinOcr, SplitsLinesIntoWordsAtBlanks)
{
    struct Case {
        const char* name;
        QString text;
        QStringList words;
    };
    // A run of blanks parts words once and leaves no empty word between them, nor at the ends.
    // Blank, tab and no-break space (0xA0) separate; the thin space (0x2009) stays inside its
    // word.
    const Case cases[] = {
        {"one space", QStringLiteral("ab cd"), {QStringLiteral("ab"), QStringLiteral("cd")}},
        {"two spaces", QStringLiteral("ab  cd"), {QStringLiteral("ab"), QStringLiteral("cd")}},
        {"tab and no-break space", QStringLiteral("ab\tcd") + QChar(0xA0) + QStringLiteral("ef"),
         {QStringLiteral("ab"), QStringLiteral("cd"), QStringLiteral("ef")}},
        {"blanks around", QStringLiteral("  ab \t"), {QStringLiteral("ab")}},
        {"other spaces are letters", QStringLiteral("a") + QChar(0x2009) + QStringLiteral("b"),
         {QStringLiteral("a") + QChar(0x2009) + QStringLiteral("b")}},
        {"only blanks", QStringLiteral(" \t ") + QChar(0xA0), {}},
        {"empty", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wordsOf(c.text), c.words);
    }
}

TEST(WinOcr, TightensWordBoxesToTheInk)
{
    // 40 x 20 white; ink in columns 10..19 (rows 5..14) and in columns 35..39 (rows 5..19).
    const auto picture = [](int ink) {
        QImage gray(40, 20, QImage::Format_Grayscale8);
        gray.fill(255);
        for (int y = 5; y < 20; ++y) {
            for (int x = 0; x < 40; ++x) {
                // The row limit belongs to the left bar alone; the right one runs down to the last
                // row, so that a box past the bottom edge still meets ink.
                if ((x >= 10 && x <= 19 && y <= 14) || x >= 35)
                    gray.scanLine(y)[x] = uchar(ink);
            }
        }
        return gray;
    };
    struct Case {
        const char* name;
        int ink;
        QRectF box;
        QRectF tightened;
    };
    // Only the sides move: 5..25 shrinks to 10..20, while top 4 and height 12 stay, although the
    // ink covers rows 5 to 14. Ink needs a contrast of at least 40 with the white of 255: level
    // 215 gives exactly 40 and counts, level 220 gives 35 and leaves the box as it was. A box that
    // finds no ink, has no width or lies outside the picture also comes back unchanged.
    const Case cases[] = {
        {"wider than the ink", 0, QRectF(5, 4, 20, 12), QRectF(10, 4, 10, 12)},
        {"fractional edges", 30, QRectF(8.5, 4.25, 12.3, 9.5), QRectF(10, 4.25, 10, 9.5)},
        {"contrast under 40 levels", 220, QRectF(5, 4, 20, 12), QRectF(5, 4, 20, 12)},
        {"contrast of exactly 40", 215, QRectF(5, 4, 20, 12), QRectF(10, 4, 10, 12)},
        {"past the right and bottom edges", 0, QRectF(30, 3, 25, 40), QRectF(35, 3, 5, 40)},
        {"outside the picture", 0, QRectF(50, 30, 10, 10), QRectF(50, 30, 10, 10)},
        {"no width", 0, QRectF(12, 5, 0, 5), QRectF(12, 5, 0, 5)},
        {"white only", 0, QRectF(0, 0, 8, 4), QRectF(0, 0, 8, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WinOcr::tightenBox(picture(c.ink), c.box), c.tightened);
    }
}

TEST(WinOcr, ListsTheInstalledLanguagesAsBcp47Codes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A folder without data and a folder that does not exist both give an empty list.
    EXPECT_TRUE(WinOcr::languages(folder.path()).isEmpty());
    EXPECT_TRUE(WinOcr::languages(folder.filePath(QStringLiteral("missing"))).isEmpty());

    // The files stay empty, as the list is made from their names. osd and equ are Tesseract's data
    // for script detection and equations, not languages, and must not appear; xyz has no known
    // code and is passed through as it is.
    for (const char* name : {"eng", "deu", "fra", "osd", "equ", "xyz"}) {
        QFile file(folder.filePath(QLatin1String(name) + QStringLiteral(".traineddata")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Neither a file with another suffix nor a subfolder may count as a language.
    QFile notes(folder.filePath(QStringLiteral("eng.user-words")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("configs")));

    // Sorted by the code, not in the order in which the files were made.
    const QStringList expected = {QStringLiteral("de-DE"), QStringLiteral("en-US"),
                                  QStringLiteral("fr-FR"), QStringLiteral("xyz")};
    EXPECT_EQ(WinOcr::languages(folder.path()), expected);
    for (const QString& code : expected)
        EXPECT_EQ(WinOcr::bcp47Code(WinOcr::tesseractCode(code)), code);
    // The round trip above would also hold if both functions returned their argument, so one
    // mapping is checked by its value.
    EXPECT_EQ(WinOcr::tesseractCode(QStringLiteral("de-DE")), QStringLiteral("deu"));
}

TEST(WinOcr, ChoosesTheDefaultLanguageFromThePreferredOnes)
{
    struct Case {
        const char* name;
        QStringList preferred;
        QStringList supported;
        QString chosen;
    };
    const QString enUS = QStringLiteral("en-US"), enGB = QStringLiteral("en-GB"),
                  frFR = QStringLiteral("fr-FR"), deDE = QStringLiteral("de-DE");
    // Preferences are tried in order: fr-CA settles on fr-FR by its language before en-GB is
    // considered. An exact match beats an earlier entry of the same language, so en-GB wins over
    // the en-US listed before it. Letter case matters, hence FR-ca finds nothing and falls back to
    // en-US. Without en-US the first supported language is taken, and with none supported the
    // answer is empty.
    const Case cases[] = {
        {"same language, other region", {QStringLiteral("fr-CA"), enGB}, {enUS, frFR}, frFR},
        {"an exact match wins", {enGB}, {enUS, enGB}, enGB},
        {"a bare language code", {QStringLiteral("de")}, {enUS, deDE}, deDE},
        {"regions compare with their case", {QStringLiteral("FR-ca")}, {enUS, frFR}, enUS},
        {"no match takes en-US", {QStringLiteral("ja-JP")}, {deDE, enUS}, enUS},
        {"no match and no en-US takes the first", {QStringLiteral("ja-JP")}, {frFR, deDE}, frFR},
        {"no preferences", {}, {frFR, enUS}, enUS},
        {"nothing supported", {enUS}, {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WinOcr::defaultLanguage(c.supported, c.preferred), c.chosen);
    }
}

TEST(WinOcr, ReadsTheLinesAndWordsOfAPicture)
{
    if (!englishInstalled())
        GTEST_SKIP() << "Tesseract's English data (tesseract-ocr-eng) is not installed";
    const Page page = drawPage();
    // Qt silently substitutes another font when this one is missing. The test then stops here
    // instead of blaming the recogniser for a page drawn in other shapes.
    ASSERT_EQ(QFontInfo(QFont(QStringLiteral("DejaVu Sans"))).family(), QStringLiteral("DejaVu Sans"));

    for (const QString& language : {QString(), QStringLiteral("en-US")}) {
        SCOPED_TRACE(language.toStdString());
        WinOcr::Result result;
        QString error;
        ASSERT_TRUE(WinOcr::recognize(page.image, language, &result, &error)) << error.toStdString();
        // A level page is measured level.
        EXPECT_TRUE(result.hasAngle);
        EXPECT_EQ(result.hasAngle, WinOcr::measuresSkew());
        EXPECT_NEAR(result.angle, 0, 0.2);
        // The result repeats the language as it was asked for, so an empty request stays empty.
        EXPECT_EQ(result.language, language);
        // The line count, and further down the words, must match before the indexing below is
        // valid; hence ASSERT, which ends the test.
        ASSERT_EQ(result.lines.size(), 2);
        for (int l = 0; l < 2; ++l) {
            QStringList texts;
            for (const WinOcr::Word& word : result.lines[l])
                texts.append(word.text);
            ASSERT_EQ(texts, page.words[l]);
            for (int w = 0; w < texts.size(); ++w) {
                SCOPED_TRACE(texts[w].toStdString());
                const QRectF box = result.lines[l][w].box;
                const QRect ink = page.ink[l][w];
                EXPECT_NEAR(box.left(), ink.left(), 3);
                // QRect::right() is the last column inside the box, while left plus width of a
                // QRectF is the edge after it, hence the 1. Ink in columns 10 to 19 has its right
                // edge at 20. The same goes for the bottom.
                EXPECT_NEAR(box.left() + box.width(), ink.right() + 1, 3);
                EXPECT_NEAR(box.top(), ink.top(), 3);
                EXPECT_NEAR(box.top() + box.height(), ink.bottom() + 1, 3);
            }
        }
    }
}

TEST(WinOcr, ReportsWhatItCannotRead)
{
    if (!englishInstalled())
        GTEST_SKIP() << "Tesseract's English data (tesseract-ocr-eng) is not installed";
    WinOcr::Result untouched;
    // A value that recognition would not set by itself, so a failed call that wrote to the result
    // would show.
    untouched.language = QStringLiteral("marker");
    QString error;

    WinOcr::Result result = untouched;
    EXPECT_FALSE(WinOcr::recognize(QImage(), QStringLiteral("en-US"), &result, &error));
    EXPECT_EQ(error, QStringLiteral("There is no picture to read."));
    EXPECT_EQ(result.language, untouched.language);
    // A failing call must also cope with callers that want neither result nor message.
    EXPECT_FALSE(WinOcr::recognize(QImage(), QString(), nullptr, nullptr));

    // Emptied so that the message of the call before cannot pass for the one checked next.
    error.clear();
    EXPECT_FALSE(WinOcr::recognize(drawPage().image, QStringLiteral("qq-QQ"), &result, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("qq-QQ")) || error == QStringLiteral("Text recognition failed."))
        << error.toStdString();
    EXPECT_EQ(result.language, untouched.language);

    QImage blank(500, 300, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    // A picture without text is a success, not an error: no lines, and therefore no angle to
    // measure. The language replaces the marker, which shows that the result was written this
    // time.
    ASSERT_TRUE(WinOcr::recognize(blank, QStringLiteral("en-US"), &result, &error));
    EXPECT_TRUE(result.lines.isEmpty());
    EXPECT_FALSE(result.hasAngle);
    EXPECT_EQ(result.language, QStringLiteral("en-US"));
}

// A page scanned askew: the angle it reports is the turn, counter-clockwise as
// the picture is shown, that makes its lines level again.
TEST(WinOcr, MeasuresTheSkewOfATiltedPicture)
{
    if (!englishInstalled())
        GTEST_SKIP() << "Tesseract's English data (tesseract-ocr-eng) is not installed";
    // A page of ten lines at 150 dpi, ragged on the right.
    QImage level(1200, 900, QImage::Format_RGB32);
    level.fill(Qt::white);
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(25);
        // This painter ends with its block, before the picture is drawn from further down.
        QPainter painter(&level);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QString words = QStringLiteral("the quick brown fox jumps over a lazy dog while seven wise men watch");
        // Cuts 0, 4, 8 or 12 characters off the 68, in turn, which makes the right margin ragged.
        for (int l = 0; l < 10; ++l)
            painter.drawText(100, 150 + 65 * l, words.left(words.size() - 4 * (l % 4)));
    }
    for (const double tilt : {2.0, -2.0, 6.0}) {
        SCOPED_TRACE(tilt);
        // Turned clockwise on the screen by `tilt` degrees about its centre, on white paper.
        QImage tilted(level.size(), QImage::Format_RGB32);
        // A new QImage holds undefined pixels, and the turned page leaves the corners uncovered,
        // so the paper has to be filled first.
        tilted.fill(Qt::white);
        QPainter painter(&tilted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // With the origin moved to the centre and the page drawn from minus half its size, the
        // turn leaves the middle of the page in place.
        painter.translate(tilted.width() / 2.0, tilted.height() / 2.0);
        painter.rotate(tilt);
        painter.drawImage(QPointF(-level.width() / 2.0, -level.height() / 2.0), level);
        painter.end();
        WinOcr::Result result;
        QString error;
        ASSERT_TRUE(WinOcr::recognize(tilted, QStringLiteral("en-US"), &result, &error)) << error.toStdString();
        EXPECT_TRUE(result.hasAngle);
        // Painter and result count in opposite directions: a page turned clockwise by 2 needs 2
        // counter-clockwise to be level, so the two numbers agree in sign.
        EXPECT_NEAR(result.angle, tilt, 0.3);
    }
}

TEST(WinOcr, TwoThreadsRecogniseAtOnceWithEqualResults)
{
    if (!englishInstalled())
        GTEST_SKIP() << "Tesseract's English data (tesseract-ocr-eng) is not installed";
    const QImage image = drawPage().image;
    WinOcr::Result results[2][2];
    // Starts out false, so a round that did not run cannot pass as a success.
    bool ran[2][2] = {};
    // std::thread: join() returns once the thread has ended, its engines (held per thread) deleted
    // too; QThread::wait() returns before a thread's own objects are destroyed, and a process that
    // ends meanwhile finds an engine still holding Tesseract's shared dictionaries.
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        // Twice per thread: the second call reuses the engine the first one loaded.
        threads[t] = std::thread([&, t] {
            for (int round = 0; round < 2; ++round)
                ran[t][round] = WinOcr::recognize(image, QStringLiteral("en-US"), &results[t][round], nullptr);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 2; ++t) {
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(ran[t][round]);
            EXPECT_TRUE(sameResult(results[t][round], results[0][0])) << t << " " << round;
        }
    }
    // Equal results could also be equally empty; this rules that out.
    EXPECT_EQ(results[0][0].lines.size(), 2);
}
