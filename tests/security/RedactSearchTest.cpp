#include "RedactSearch.h"

#include <gtest/gtest.h>

namespace {

using RedactSearch::Query;

// A page laid out from a string: characters 6 points wide and 10 high, from x = 10, one line
// every 20 points from y = 100; a line feed starts the next line and, like a carriage return,
// has no box (as the library's generated characters have none).
PageText layout(const QString& s)
{
    PageText page;
    double x = 10, y = 100;
    for (char32_t c : s.toUcs4()) {
        page.text.append(c);
        if (c == U'\n' || c == U'\r') {
            page.boxes.append(QRectF());
            if (c == U'\n') {
                x = 10;
                y += 20;
            }
            continue;
        }
        page.boxes.append(QRectF(x, y, 6, 10));
        x += 6;
    }
    return page;
}

Query terms(const QStringList& list, bool matchCase = false, bool wholeWords = false)
{
    Query q;
    q.terms = list;
    q.matchCase = matchCase;
    q.wholeWords = wholeWords;
    return q;
}

Query patterns(const QList<int>& ids)
{
    Query q;
    q.patterns = ids;
    return q;
}

// Each hit as "start:text|label".
QStringList found(const QString& text, const Query& query)
{
    QStringList out;
    for (const RedactSearch::Hit& hit : RedactSearch::search(layout(text), 3, query)) {
        EXPECT_EQ(hit.page, 3);
        out << QStringLiteral("%1:%2|%3").arg(hit.start).arg(hit.text, hit.label);
    }
    return out;
}

TEST(RedactSearch, TermsAndPatterns)
{
    const QString js = QStringLiteral("John Smith");
    const QString phone = RedactSearch::patternName(0);
    const QString ssn = RedactSearch::patternName(2);
    const QString card = RedactSearch::patternName(3);
    const QString dates = RedactSearch::patternName(4);
    const struct {
        const char* what;
        QString text;
        Query query;
        QStringList hits;
    } cases[] = {
        {"a term of spaces finds nothing", "a b  c", terms({"   ", ""}), {}},
        {"a blank stands for any run of white space",
         "John Smith, John   Smith, John\nSmith; JohnSmith", terms({" John Smith "}),
         {"0:John Smith|" + js, "12:John   Smith|" + js, "26:John Smith|" + js}},
        {"two blanks need two runs", "John Smith or John  Smith", terms({"John  Smith"}),
         {"14:John  Smith|John  Smith"}},
        {"whole words: '_' is a word character, 'é' and '-' are not",
         "party art_s art-deco (art) artés art", terms({"art"}, false, true),
         {"12:art|art", "22:art|art", "27:art|art", "33:art|art"}},
        {"case ignored", "secret Secret SECRET", terms({"Secret"}),
         {"0:secret|Secret", "7:Secret|Secret", "14:SECRET|Secret"}},
        {"case matched", "secret Secret SECRET", terms({"Secret"}, true), {"7:Secret|Secret"}},
        {"en dash and soft hyphen read as a hyphen", QStringLiteral("co–op co\u00ADop co-op"), terms({"co-op"}),
         {"0:co-op|co-op", "6:co-op|co-op", "12:co-op|co-op"}},
        {"hits come sorted by start, overlapping ones apart", "abcd bcd", terms({"bcd", "abc"}),
         {"0:abc|abc", "1:bcd|bcd", "5:bcd|bcd"}},
        {"phone numbers", "555-123-4567, (555) 123-4567 and +1 555.123.4567; +44 20 7946 0958",
         patterns({0}),
         {"0:555-123-4567|" + phone, "14:(555) 123-4567|" + phone, "33:+1 555.123.4567|" + phone,
          "50:+44 20 7946 0958|" + phone}},
        {"not phone numbers: six digits, too few or too many digits",
         "123456 and +1 2 3 and +123 45678 91234 56789", patterns({0}), {}},
        {"email addresses", "write to jane.doe+x@mail.example.org now", patterns({1}),
         {"9:jane.doe+x@mail.example.org|" + RedactSearch::patternName(1)}},
        {"social security numbers",
         "123-45-6789 123 45 6789 000-12-3456 666-12-3456 912-34-5678 123-00-4567 123-45-0000 "
         "1123-45-6789 123-45-67890",
         patterns({2}), {"0:123-45-6789|" + ssn, "12:123 45 6789|" + ssn}},
        {"card numbers pass the Luhn test and have 13 to 19 digits",
         "4111 1111 1111 1111 or 4111-1111-1111-1112 or 411111111111 or 41111111111111111111",
         patterns({3}), {"0:4111 1111 1111 1111|" + card}},
        {"dates", "12/31/2023 31.12.2023 2023-12-31 13/13/2023 2023-13-01",
         patterns({4}), {"0:12/31/2023|" + dates, "11:31.12.2023|" + dates, "22:2023-12-31|" + dates}},
        {"dates with month names in any case", "December 31st, 2023; dec. 5 2023; 5 MARCH 2023",
         patterns({4}),
         {"0:December 31st, 2023|" + dates, "21:dec. 5 2023|" + dates, "34:5 MARCH 2023|" + dates}},
        {"a term beats a pattern on the same span", "call 555-123-4567",
         [] { Query q = terms({"555-123-4567"}); q.patterns = {0}; return q; }(),
         {"5:555-123-4567|555-123-4567"}},
        {"an unknown pattern finds nothing", "555-123-4567 a@b.org", patterns({5, -1}), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(c.text, c.query), c.hits) << c.what;

    EXPECT_EQ(RedactSearch::patternName(5), QString());
    EXPECT_EQ(RedactSearch::patternName(2), QStringLiteral("Social Security numbers (US)"));
}

TEST(RedactSearch, Luhn)
{
    const struct {
        QString digits;
        bool ok;
    } cases[] = {
        {"", true},
        {"79927398713", true},
        {"79927398710", false},
        {"7992739871x", false},
        {"7992 7398713", false},
        {QStringLiteral("٧٩٩٢٧٣٩٨٧١٣"), true},   // Arabic-Indic digits have digit values too
        {"4111111111111111", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedactSearch::luhn(c.digits), c.ok) << c.digits.toStdString();
}

TEST(RedactSearch, HitsCarryPlacesContextAndBoxes)
{
    // A hit across a line break: one box per line, each grown by half a point.
    QList<RedactSearch::Hit> hits = RedactSearch::search(layout("Dear John\nSmith, hello"), 0, terms({"John Smith"}));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].start, 5);
    EXPECT_EQ(hits[0].count, 10);
    EXPECT_EQ(hits[0].text, QStringLiteral("John Smith"));
    EXPECT_EQ(hits[0].boxes, (QList<QRectF>{QRectF(39.5, 99.5, 25, 11), QRectF(9.5, 119.5, 31, 11)}));

    // Words of one line with boxless gaps between them give one box.
    PageText gaps = layout("Top secret plan");
    gaps.boxes[3] = gaps.boxes[10] = QRectF();
    hits = RedactSearch::search(gaps, 0, terms({"Top secret plan"}));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].boxes, (QList<QRectF>{QRectF(9.5, 99.5, 91, 11)}));

    // Characters without a box add nothing; a hit made only of them is dropped; the walk stops
    // where the box list ends.
    PageText ghost = layout("ghost real");
    for (int i = 0; i < 6; ++i)
        ghost.boxes[i] = QRectF();
    ghost.boxes.resize(8);
    hits = RedactSearch::search(ghost, 0, terms({"ghost", "ghost real"}));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].label, QStringLiteral("ghost real"));
    EXPECT_EQ(hits[0].count, 10);
    EXPECT_EQ(hits[0].boxes, (QList<QRectF>{QRectF(45.5, 99.5, 13, 11)}));

    // A box that starts more than 2 points left of the last one starts a new box, also on the
    // same line (a column to the left).
    PageText columns = layout("ab");
    columns.boxes[1].moveLeft(1);
    hits = RedactSearch::search(columns, 0, terms({"ab"}));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].boxes.size(), 2);

    // Context: 30 units either side, white space collapsed and trimmed.
    const QString text = QString(40, QLatin1Char('a')) + "  \n  key\n\n  " + QString(40, QLatin1Char('b'));
    hits = RedactSearch::search(layout(text), 0, terms({"key"}));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].context, QString(25, QLatin1Char('a')) + " key " + QString(26, QLatin1Char('b')));

    // Characters outside the basic plane are two units of the searched text but one character.
    hits = RedactSearch::search(layout(QStringLiteral("😀 secret")), 0, terms({"secret"}));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].start, 2);
    EXPECT_EQ(hits[0].count, 6);
}

// `unit` repeated to exactly `size` characters, every one with a box.
PageText repeated(const QString& unit, qsizetype size)
{
    PageText page;
    const QList<uint> codes = unit.toUcs4();
    page.text.reserve(size);
    for (qsizetype i = 0; i < size; ++i)
        page.text.append(char32_t(codes[i % codes.size()]));
    page.boxes = QList<QRectF>(size, QRectF(0, 0, 5, 10));
    return page;
}

TEST(RedactSearch, LargePagesFinish)
{
    Query all = patterns({0, 1, 2, 3, 4});
    all.terms = {QStringLiteral("needle")};
    // The largest page the engine hands over.
    const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog needle.\n");
    EXPECT_EQ(RedactSearch::search(repeated(line, 2000000), 0, all).size(), 2000000 / line.size());
    // Nothing but digit runs and separators.
    const PageText digits = repeated(QStringLiteral("4111 1111 1111 1111-12/31/2023.555 123 4567+44 20 7946 "), 2000000);
    EXPECT_FALSE(RedactSearch::search(digits, 0, all).isEmpty());
}

} // namespace
