#include "ContentWork.h"
#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "Witness.h"
#include "fpdf.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace EngineTest;

namespace {

// Maps code 0x41 ("A") to U+1F600, a character outside the Basic Multilingual Plane.
const QByteArray kToUnicode =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Smile def "
    "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <D83DDE00> endbfchar "
    "endcmap CMapName currentdict /CMap defineresource pop end end";

QString textOf(const PageText& text, qsizetype from = 0, qsizetype count = -1)
{
    if (count < 0)
        count = text.text.size() - from;
    QString out;
    for (qsizetype i = from; i < from + count; ++i)
        out += QString::fromUcs4(&text.text[i], 1);
    return out;
}

class EngineText : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fixture::Doc doc;
        Fixture::Page words;
        // "Hello" and "World" are separate strings with a gap: the space between them is one the
        // library inserts.
        words.content = "BT /F1 24 Tf 72 720 Td (Hello) Tj 90 0 Td (World) Tj ET\n"
                        "BT /F1 24 Tf 72 680 Td (Say hello to the world) Tj ET\n"
                        "BT /F2 24 Tf 72 640 Td (AB) Tj ET\n";
        words.resources = "/Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                          "/ToUnicode {{stream:0}} >> >>";
        doc.pages.append(words);
        doc.pages.append(Fixture::Page{});   // no text at all
        Fixture::Page many;
        many.content = "BT /F1 4 Tf 10 700 Td (" + QByteArray(12000, 'a') + ") Tj ET\n";
        doc.pages.append(many);
        Fixture::Page lines;
        for (int i = 0; i < 70; ++i)
            lines.content += "BT /F1 8 Tf 72 " + QByteArray::number(760 - 10 * i) + " Td (x) Tj ET\n";
        doc.pages.append(lines);
        doc.streams = {{"", kToUnicode}};
        info = engine.open(writeFile(dir, QStringLiteral("text.pdf"), Fixture::build(doc)), {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
    }

    QTemporaryDir dir;
    PdfEngine engine;
    Answers answers{engine};
    DocInfo info;
};

TEST_F(EngineText, OneCodePointAndOneBoxPerCharacter)
{
    const PageTextPtr text = engine.pageText(info.id, 0);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->text.size(), text->boxes.size());
    const QString all = textOf(*text);
    ASSERT_TRUE(all.startsWith(QStringLiteral("Hello World"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Say hello to the world")));

    // The inserted space has no box; the letters have theirs, where the page shows them.
    EXPECT_EQ(text->boxes[5], QRectF());
    const QRectF h = text->boxes[0];
    EXPECT_NEAR(h.left(), 72, 0.1);
    EXPECT_LT(h.top(), 72);       // the baseline lies 72 points below the top edge
    EXPECT_GT(h.bottom(), 72);
    EXPECT_GT(h.width(), 5);
    EXPECT_LT(text->boxes[6].left(), text->boxes[7].left());
    // Engine coordinates are exact sixteenths of a point.
    for (double v : {h.left(), h.top(), h.right(), h.bottom()})
        EXPECT_EQ(std::fmod(v * 16, 1.0), 0.0) << v;

    // A character outside the Basic Multilingual Plane is one entry, not two UTF-16 units.
    const qsizetype smile = text->text.indexOf(char32_t(0x1F600));
    ASSERT_GE(smile, 0);
    EXPECT_EQ(text->text.value(smile + 1), char32_t('B'));
    EXPECT_FALSE(text->boxes[smile].isEmpty());
}

TEST_F(EngineText, GeneratedCharactersHaveEmptyBoxes)
{
    const PageTextPtr text = engine.pageText(info.id, 3);
    ASSERT_TRUE(text);
    // 70 lines of one letter each: every letter has a box, every line break between them none.
    int letters = 0;
    for (qsizetype i = 0; i < text->text.size(); ++i) {
        if (text->text[i] == U'x') {
            ++letters;
            EXPECT_FALSE(text->boxes[i].isEmpty());
        } else {
            EXPECT_TRUE(text->text[i] == U'\r' || text->text[i] == U'\n');
            EXPECT_EQ(text->boxes[i], QRectF());
        }
    }
    EXPECT_EQ(letters, 70);
}

TEST_F(EngineText, RequestsAndTheirAnswers)
{
    engine.requestText(info.id, 0, 0, 5, 1);
    engine.requestText(info.id, 1, 0, 5, 2);     // no text layer content: an empty record
    engine.requestText(info.id, 9, 0, 5, 3);     // past the end: no answer
    engine.requestText(info.id + 9, 0, 0, 5, 4); // no such document: no answer
    answers.settle(engine);
    ASSERT_EQ(answers.texts.size(), 2);
    EXPECT_EQ(answers.texts[0].ticket, 1u);
    EXPECT_EQ(answers.texts[0].owner, 5u);
    EXPECT_FALSE(answers.texts[0].text->text.isEmpty());
    EXPECT_EQ(answers.texts[1].page, 1);
    ASSERT_TRUE(answers.texts[1].text);
    EXPECT_TRUE(answers.texts[1].text->text.isEmpty());
    EXPECT_TRUE(answers.texts[1].text->boxes.isEmpty());

    EXPECT_FALSE(engine.pageText(info.id, 9));
    EXPECT_FALSE(engine.pageText(info.id + 9, 0));
}

TEST_F(EngineText, SearchCasesAndLimits)
{
    struct Case {
        const char* name;
        int page;
        QString query;
        bool matchCase;
        bool wholeWords;
        int hits;
    };
    const Case cases[] = {
        {"ignoring case", 0, "world", false, false, 2},
        {"matching case", 0, "world", true, false, 1},
        {"case differs only", 0, "WORLD", true, false, 0},
        {"inside words", 0, "orl", false, false, 2},
        {"whole words only", 0, "orl", false, true, 0},
        {"whole word", 0, "hello", false, true, 2},
        {"empty query", 0, "", false, false, 0},
        {"no text on the page", 1, "a", false, false, 0},
        {"page past the end", 9, "a", false, false, 0},
        {"at most 10000 hits", 2, "a", false, false, 10000},
    };
    quint64 ticket = 0;
    for (const Case& c : cases)
        engine.requestFind(info.id, c.page, c.query, c.matchCase, c.wholeWords, 0, 3, ++ticket);
    engine.requestFind(info.id + 9, 0, QStringLiteral("a"), false, false, 0, 3, ++ticket);
    answers.settle(engine);
    // Every request is answered, with or without hits.
    ASSERT_EQ(answers.finds.size(), qsizetype(std::size(cases)) + 1);
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers.finds[i].ticket, quint64(i + 1));
        EXPECT_EQ(answers.finds[i].matches.size(), cases[i].hits);
    }
    EXPECT_TRUE(answers.finds.last().matches.isEmpty());
}

TEST_F(EngineText, HitsIndexThePageText)
{
    engine.requestFind(info.id, 0, QStringLiteral("WORLD"), false, false, 0, 1, 1);
    answers.settle(engine);
    const PageTextPtr text = engine.pageText(info.id, 0);
    ASSERT_EQ(answers.finds.size(), 1);
    const QList<FindMatch>& matches = answers.finds[0].matches;
    ASSERT_EQ(matches.size(), 2);
    EXPECT_LT(matches[0].index, matches[1].index);   // reading order
    for (const FindMatch& m : matches) {
        EXPECT_EQ(textOf(*text, m.index, m.count).toLower(), QStringLiteral("world"));
        ASSERT_EQ(m.rects.size(), 1);
        // The hit's rectangle covers the boxes of its characters.
        EXPECT_TRUE(m.rects[0].adjusted(-0.1, -0.1, 0.1, 0.1).contains(text->boxes[m.index]));
    }
}

TEST_F(EngineText, AHitKeepsAtMost64Rectangles)
{
    // Spaces in the query match the line breaks, so one hit runs over all 70 lines.
    QStringList xs;
    for (int i = 0; i < 70; ++i)
        xs.append(QStringLiteral("x"));
    engine.requestFind(info.id, 3, xs.join(QLatin1Char(' ')), false, false, 0, 1, 1);
    answers.settle(engine);
    ASSERT_EQ(answers.finds.size(), 1);
    ASSERT_EQ(answers.finds[0].matches.size(), 1);
    EXPECT_EQ(answers.finds[0].matches[0].rects.size(), 64);
}

TEST_F(EngineText, RepeatedQueriesAnswerAsTheFirstAndFollowEdits)
{
    // Queries over pages searched before are answered from the text kept for them; an edit
    // drops that text, so a page that now stands elsewhere is searched as it is.
    auto hits = [&](int page, const char* query) {
        answers.finds.clear();
        engine.requestFind(info.id, page, QString::fromLatin1(query), false, false, 0, 1, 1);
        answers.settle(engine);
        return answers.finds.size() == 1 ? answers.finds[0].matches.size() : -1;
    };
    const QList<FindMatch> first = [&] {
        hits(0, "world");
        return answers.finds[0].matches;
    }();
    ASSERT_EQ(first.size(), 2);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(hits(0, "world"), 2);
        ASSERT_EQ(answers.finds[0].matches.size(), 2);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(answers.finds[0].matches[k].index, first[k].index);
            EXPECT_EQ(answers.finds[0].matches[k].count, first[k].count);
            EXPECT_EQ(answers.finds[0].matches[k].rects, first[k].rects);
        }
        EXPECT_EQ(hits(2, "a"), 10000);
        EXPECT_EQ(hits(3, "x"), 70);
    }
    // Page 0 goes: the page of no text stands at 0 now, the page of x's at 2.
    ASSERT_TRUE(engine.deletePages(info.id, {0}).ok);
    EXPECT_EQ(hits(0, "world"), 0);
    EXPECT_EQ(hits(2, "x"), 70);
    EXPECT_EQ(hits(3, "x"), 0);
}

// A search stopped while it reads a long page tells nothing of the part it searched (it is no
// finished page) and leaves no part of that page's text behind: the next search reads the page
// again and finds the word of its last line, as pdftotext does, having searched it whole. The page
// is a printed log in small type, columns of numbered entries.
TEST(EngineFind, ASearchStoppedWhileItReadsAPageSearchesItWholeNextTime)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    Fixture::Page log = Fixture::printedLog(4, 200);
    log.content += "BT /F1 3 Tf 470 20 Td (end of log: needle) Tj ET\n";
    doc.pages.insert(1, log);
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("log.pdf"), Fixture::build(doc));
    ASSERT_EQ(Witness::pageTexts(path).value(1).count(QStringLiteral("needle")), 1);

    // The glyphs a whole reading of the page shows.
    unsigned long long wholeRead = 0;
    {
        PdfEngine engine;
        const int id = engine.open(path, {}).id;
        ASSERT_GT(id, 0);
        const unsigned long long before = Fixture::glyphsShown();
        ASSERT_TRUE(engine.pageText(id, 1));
        wholeRead = Fixture::glyphsShown() - before;
    }
    // The stop is asked for once the page's glyphs are being read; a worker that read the whole
    // page before the test's thread got to stop it is no case, and the search is tried afresh.
    for (int attempt = 0; attempt < 20; ++attempt) {
        PdfEngine engine;
        Answers answers(engine);
        const int id = engine.open(path, {}).id;
        ASSERT_GT(id, 0);
        const unsigned long long start = Fixture::glyphsShown();
        engine.requestFind(id, 1, QStringLiteral("needle"), false, false, 0, 1, 1);
        while (Fixture::glyphsShown() == start)
            std::this_thread::yield();
        engine.stopRunningJob();
        answers.settle(engine);
        if (Fixture::glyphsShown() - start >= wholeRead)
            continue;
        EXPECT_TRUE(answers.finds.isEmpty()) << "the stopped search answered, having searched "
                                             << answers.finds.value(0).searchedChars << " characters";

        for (const quint64 ticket : {2, 3}) {
            SCOPED_TRACE(ticket);
            answers.finds.clear();
            engine.requestFind(id, 1, QStringLiteral("needle"), false, false, 0, 1, ticket);
            answers.settle(engine);
            ASSERT_EQ(answers.finds.size(), 1);
            EXPECT_EQ(answers.finds[0].matches.size(), 1);
            EXPECT_EQ(answers.finds[0].searchedChars, -1);
        }
        return;
    }
    FAIL() << "no stop came while the page was read";
}

} // namespace
