// Date patterns of date fields, tolerant date reading, and the identity profile's suggestions.

#include "FormFormat.h"
#include "Identity.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

// Letters change meaning between the two notations: a small m is the month and becomes M, a
// capital M is the minute and becomes m. So "m/d/yy h:MM tt" comes out as "M/d/yy h:mm AP". A y
// run of one, three or five letters ends as yyyy.
TEST(FormFormat, PatternConversion)
{
    const struct {
        const char* acrobat;
        const char* qt;
    } cases[] = {
        {"mm/dd/yyyy", "MM/dd/yyyy"},
        {"m/d/yy h:MM tt", "M/d/yy h:mm AP"},
        {"yyy", "yyyy"},
        {"y", "yyyy"},
        {"yyyyy", "yyyy"},
        {"t", "A"},
        {"dd.mm.yyyy", "dd.MM.yyyy"},
        {"HH:MM:ss", "HH:mm:ss"},
        {"mmmm d, yyyy", "MMMM d, yyyy"},
        {"d e yy", "d 'e' yy"},           // a letter without date meaning is literal text
        {"d \xC3\xA9\xC3\xA9 m", "d '\xC3\xA9\xC3\xA9' M"},   // so is a non-ASCII letter run
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acrobat);
        EXPECT_EQ(FormFormat::acrobatToQt(QString::fromUtf8(c.acrobat)), QString::fromUtf8(c.qt));
    }
}

// The keystroke script supplies the pattern when the format script is empty. A numbered call picks
// a fixed pattern: 2 gives "MM/dd/yy", 12 gives "M/d/yy h:mm AP", and 14 gives none. A quoted
// pattern goes through the letter conversion tested above.
TEST(FormFormat, DateFormatOfAField)
{
    const struct {
        const char* format;
        const char* keystroke;
        const char* qt;
    } cases[] = {
        {"AFDate_FormatEx(\"dd.mm.yyyy\");", "", "dd.MM.yyyy"},
        {"AFDate_FormatEx( 'dd.mm.yyyy' );", "", "dd.MM.yyyy"},
        {"", "AFDate_KeystrokeEx(\"mm/yy\");", "MM/yy"},
        {"AFDate_Format(2);", "AFDate_KeystrokeEx(\"yyyy\");", "MM/dd/yy"},   // the format script wins
        {"AFDate_Format(12);", "", "M/d/yy h:mm AP"},
        {"AFDate_Keystroke(0)", "", "M/d"},
        {"AFDate_Format(14);", "", ""},
        {"AFDate_Format(99999999999999999999);", "", "M/d"},   // too large for an int: read as 0
        {"AFNumber_Format(2, 0, 0, 0, \"\", true);", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Two rows have an empty format script, so the trace alone does not tell them apart; the
        // expected pattern in the failure message does.
        SCOPED_TRACE(c.format);
        FormField field;
        field.format = QString::fromUtf8(c.format);
        field.keystroke = QString::fromUtf8(c.keystroke);
        EXPECT_EQ(FormFormat::dateFormat(field), QString::fromUtf8(c.qt));
    }
}

// Two-digit years turn at 50: "3/4/49" is 2049 and "3/4/50" is 1950. An impossible day such as
// "2/30/2024" gives a null date and is not carried over into March.
TEST(FormFormat, ParseDate)
{
    const struct {
        const char* text;
        const char* pattern;
        QDate date;
    } cases[] = {
        {"3/4/30", "M/d/yy", QDate(2030, 3, 4)},
        {"3/4/60", "M/d/yy", QDate(1960, 3, 4)},
        {"3/4/49", "M/d/yy", QDate(2049, 3, 4)},
        {"3/4/50", "M/d/yy", QDate(1950, 3, 4)},
        {"2024-03-05", "", QDate(2024, 3, 5)},
        {"  2024-03-05 ", "dd.MM.yyyy", QDate(2024, 3, 5)},   // the field's pattern fails, a fixed one fits
        {"05.03.2024", "dd.MM.yyyy", QDate(2024, 3, 5)},
        {"5.3.2024", "", QDate(2024, 3, 5)},
        {"March 5, 2024", "", QDate(2024, 3, 5)},
        {"12/31/1999", "", QDate(1999, 12, 31)},
        {"", "M/d/yy", QDate()},
        {"   ", "", QDate()},
        {"tomorrow", "", QDate()},
        {"2/30/2024", "", QDate()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Two null dates compare equal, so a row with QDate() demands that nothing was read.
        EXPECT_EQ(FormFormat::parseDate(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)), c.date);
    }
}

// A pattern with a time of day reads a date and a time and writes both; a date alone is
// midnight; the pattern's letters are never taken for the value.
TEST(FormFormat, DatesWithTimes)
{
    // Reading is looser than writing: "4.3.2025 9:5" lacks its zeros and is written as "04.03.2025
    // 09:05". A pm time fits a 24-hour pattern too, so "2:05 pm" becomes 14:05. The hour in
    // "25:00" refuses the whole text; the date is not kept with midnight.
    const struct {
        const char* text;
        const char* acrobat;
        const char* written;   // "" when nothing fits
    } cases[] = {
        {"04.03.2025 14:05", "dd.mm.yyyy HH:MM", "04.03.2025 14:05"},
        {"4.3.2025 9:5", "dd.mm.yyyy HH:MM", "04.03.2025 09:05"},
        {"04.03.2025", "dd.mm.yyyy HH:MM", "04.03.2025 00:00"},
        {"3/4/2025 2:05 pm", "mm/dd/yyyy HH:MM", "03/04/2025 14:05"},
        {"03/04/2025 14:05", "mm/dd/yyyy HH:MM", "03/04/2025 14:05"},
        {"3/4/30 2:05 pm", "m/d/yy h:MM tt", "3/4/30 2:05 PM"},
        {"2025-03-04", "dd.mm.yyyy", "04.03.2025"},
        {"04.03.2025 25:00", "dd.mm.yyyy HH:MM", ""},
        {"soon", "dd.mm.yyyy HH:MM", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString pattern = FormFormat::acrobatToQt(QString::fromUtf8(c.acrobat));
        const QDateTime when = FormFormat::parseDateTime(QString::fromUtf8(c.text), pattern);
        // A null QString equals an empty one, so "" in the table matches a refused text.
        EXPECT_EQ(when.isValid() ? FormFormat::writeDateTime(when, pattern) : QString(), QString::fromUtf8(c.written));
    }
}

// The numbers 0 to 3 choose among four patterns, and format and keystroke calls are read alike.
// The Ex calls carry their own pattern, in either kind of quotes. A date script gives an empty
// pattern.
TEST(FormFormat, TimePatternOfAScript)
{
    const struct {
        const char* script;
        const char* qt;
    } cases[] = {
        {"AFTime_Format(0);", "HH:mm"},
        {"AFTime_Keystroke(1);", "h:mm AP"},
        {"AFTime_Format(2);", "HH:mm:ss"},
        {"AFTime_Format(3);", "h:mm:ss AP"},
        {"AFTime_FormatEx(\"HH:MM\");", "HH:mm"},
        {"AFTime_KeystrokeEx('h:MM tt');", "h:mm AP"},
        {"AFDate_FormatEx(\"dd.mm.yyyy\");", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(FormFormat::timePattern(QString::fromUtf8(c.script)), QString::fromUtf8(c.qt));
    }
}

namespace {

// Each test gets a settings store of its own.
class IdentityStore : public ::testing::Test {
protected:
    // The store has to be moved before a test makes its first QSettings object, because setPath
    // affects only objects created after it.
    void SetUp() override
    {
        // A failure here makes GoogleTest skip the test body, so set() does not write to the
        // user's own settings.
        ASSERT_TRUE(m_dir.isValid());
        // setPath moves the files of the format it names, so a default-built QSettings must use
        // IniFormat too.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }
    // Adds to what is stored: keys not named keep their earlier values, which lets a test build up
    // a profile in steps.
    void set(const QList<QPair<QString, QString>>& values)
    {
        // Leaving set() destroys this object, which writes out pending changes before Identity
        // reads them.
        QSettings settings;
        for (const auto& [key, value] : values)
            settings.setValue(QStringLiteral("identity/") + key, value);
    }
    // Removed together with the fixture object, so the next test starts with an empty store.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(IdentityStore, EntriesValuesAndFullName)
{
    const auto& entries = Identity::entries();
    ASSERT_EQ(entries.size(), 11);
    EXPECT_EQ(entries.first(), qMakePair(QStringLiteral("firstName"), QStringLiteral("First name")));
    EXPECT_EQ(entries[7], qMakePair(QStringLiteral("zip"), QStringLiteral("ZIP or postal code")));
    EXPECT_EQ(entries.last(), qMakePair(QStringLiteral("email"), QStringLiteral("Email")));

    EXPECT_EQ(Identity::fullName(), QString());
    set({{"lastName", "  Lovelace "}});
    // The value was stored with spaces around it; they are trimmed on reading.
    EXPECT_EQ(Identity::value(QStringLiteral("lastName")), QStringLiteral("Lovelace"));
    EXPECT_EQ(Identity::fullName(), QStringLiteral("Lovelace"));
    set({{"firstName", "Ada"}});
    // The last name comes from the step before, so these steps must stay in this order.
    EXPECT_EQ(Identity::fullName(), QStringLiteral("Ada Lovelace"));
}

TEST_F(IdentityStore, SuggestionOrder)
{
    EXPECT_TRUE(Identity::suggestions(QStringLiteral("Name"), QString()).isEmpty()) << "an empty profile";

    set({{"firstName", "Ada"}, {"lastName", "Lovelace"}, {"email", "ada@example.org"}, {"address1", "12 Main St"},
         {"city", "Springfield"}, {"state", "Ohio"}, {"phone", "555-0100"}});
    // The order when no rule matches: the composed full name, the stored values, then the composed
    // city and state line. Seven stored values give nine suggestions.
    const QList<QString> plain{"Ada Lovelace", "Ada", "Lovelace", "12 Main St", "Springfield", "Ohio", "555-0100",
                               "ada@example.org", "Springfield, Ohio"};
    // A matching rule changes which value comes first. The tooltip counts as well: "field1" says
    // nothing, but "Street address" brings the street to the front.
    const struct {
        const char* name;
        const char* tooltip;
        const char* first;
    } cases[] = {
        {"Email", "", "ada@example.org"},
        {"Email address", "", "ada@example.org"},   // the e-mail rule comes before the address rule
        {"First name", "", "Ada"},                  // and the first-name rule before the name rule
        {"Applicant", "", "Ada Lovelace"},
        {"field1", "Street address", "12 Main St"},
        {"Company", "", "Ada Lovelace"},            // no organisation stored: the order stays
        {"Notes", "", "Ada Lovelace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QString> got = Identity::suggestions(QString::fromUtf8(c.name), QString::fromUtf8(c.tooltip));
        ASSERT_FALSE(got.isEmpty());
        EXPECT_EQ(got.first(), QString::fromUtf8(c.first));
        // Sorted copies compare content without order, so a lost or doubled value fails whichever
        // one was moved to the front.
        QList<QString> rest = got;
        std::sort(rest.begin(), rest.end());
        QList<QString> all = plain;
        std::sort(all.begin(), all.end());
        EXPECT_EQ(rest, all) << "each value once, none lost";
    }
    EXPECT_EQ(Identity::suggestions(QStringLiteral("Notes"), QString()), plain);

    // With a ZIP the line gets it; without a state there is no such line.
    set({{"zip", "45501"}});
    EXPECT_TRUE(Identity::suggestions(QString(), QString()).contains(QStringLiteral("Springfield, Ohio 45501")));
    set({{"state", ""}});
    // The state is stored as empty, not removed. The city alone has no comma, so this prefix finds
    // just the composed line.
    for (const QString& s : Identity::suggestions(QString(), QString()))
        EXPECT_FALSE(s.startsWith(QStringLiteral("Springfield,"))) << s.toStdString();
}
