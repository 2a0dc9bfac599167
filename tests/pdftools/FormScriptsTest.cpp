/*
 * Checks the way of a form script from text to effect and back. Tables give whole scripts to
 * parse, display, accept, validate and calculation, and compare the answer, the text handed back
 * and the error message. Between them, toNumber, operand and numberText are tested on the step
 * from typed text to a double and from a double to stored text. The last two tests close the loop:
 * what a writer puts into a script must come out of parse or calculation unchanged. The tests
 * share only kSep and s, so they can run in any order.
 */
#include "FormScripts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Stands between the elements of an array argument, which parse joins into one string. Taken from
// the header so that the tables hold whatever character it is.
const QString kSep = QString(FormScripts::kListSeparator);

// Keeps the tables in plain literals. The text ends at its first NUL character, so a NUL cannot be
// tested through it.
QString s(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// parse finds the AF call in the script, even after another statement, and returns its arguments
// as text: quotes removed, escapes decoded, numbers and true left as written. A nested call stays
// whole, so "AFX_Y(f(1, 2), 3)" has the two arguments "f(1, 2)" and "3".
TEST(FormScripts, ParsesCalls)
{
    // The rows with few arguments fix the count: "AFX_Y()" has none, "AFX_Y('')" has one empty
    // argument, and "AFX_Y(,)" has two. A missing closing parenthesis still gives the arguments
    // read so far. "MyAFNumber_Format(2)" gives no call, because the AF name must not begin inside
    // a longer word.
    const struct {
        const char* script;
        const char* name;
        QList<QString> args;
    } cases[] = {
        // JavaScript escapes stand for their characters, as in every reader that runs the script.
        {R"(AFNumber_Format(2, 0, 0, 0, '\u20ac', true);)", "AFNumber_Format",
         {"2", "0", "0", "0", "\u20ac", "true"}},
        {"AFSimple_Calculate('SUM', new Array ('a', 'b'));", "AFSimple_Calculate", {"SUM", "a" + kSep + "b"}},
        {"AFSimple_Calculate('SUM', ['a', 'b']);", "AFSimple_Calculate", {"SUM", "a" + kSep + "b"}},
        {"var x = 1; AFDate_FormatEx(\"mm/dd/yyyy\");", "AFDate_FormatEx", {"mm/dd/yyyy"}},
        {"AFSpecial_KeystrokeEx ( \"a, (b)\" )", "AFSpecial_KeystrokeEx", {"a, (b)"}},
        {R"(AFSpecial_KeystrokeEx("say \"hi\"\\"))", "AFSpecial_KeystrokeEx", {R"(say "hi"\)"}},
        {R"(AFX_Y('it\'s', "two ) words"))", "AFX_Y", {"it's", "two ) words"}},
        {"AFX_Y(f(1, 2), 3)", "AFX_Y", {"f(1, 2)", "3"}},
        {"AFX_Y()", "AFX_Y", {}},
        {"AFX_Y(a,)", "AFX_Y", {"a", ""}},
        {"AFX_Y(,)", "AFX_Y", {"", ""}},
        {"AFX_Y('')", "AFX_Y", {""}},
        {"AFX_Y(new Array())", "AFX_Y", {""}},
        {"AFX_Y(1, 2", "AFX_Y", {"1", "2"}},
        {"AFX_Y('a\\'", "AFX_Y", {"a\\"}},
        {"AFX_Y('a\\\\')", "AFX_Y", {"a\\"}},
        {"event.value = 3;", "", {}},
        {"MyAFNumber_Format(2)", "", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const FormScripts::ScriptCall call = FormScripts::parse(s(c.script));
        EXPECT_EQ(call.name, s(c.name));
        // Comparing whole lists checks the count too, which a look at single arguments would miss
        // for empty ones.
        EXPECT_EQ(call.args, c.args);
    }
}

// Style -1 leaves the meaning of the separators to be worked out from the text: in "1,234" three
// digits follow the comma, so it groups and gives 1234, while "1,23" gives 1.23. With both kinds
// present, as in "1.234,5", the later one is the decimal mark. Styles 0 to 4 fix the meaning
// beforehand.
TEST(FormScripts, ReadsNumbers)
{
    // Signs and units have rules of their own. Parentheses make a number negative, but "-(5)" is
    // still -5 and "--5" is 5. A percent sign divides by 100, so "-50%" is -0.5. Capital letters
    // after the number pass as a currency, so "12 EUR" is 12, while "12 kg" and a run of 23
    // capitals are refused.
    const struct {
        const char* text;
        int sepStyle;
        bool ok;
        double value;
    } cases[] = {
        {"1,234", -1, true, 1234},    {"1,23", -1, true, 1.23},      {"1.234,5", -1, true, 1234.5},
        {"1,234.5", -1, true, 1234.5}, {"(12)", -1, true, -12},      {"12%", -1, true, 0.12},
        {"12 EUR", -1, true, 12},     {"12 kg", -1, false, 0},       {"1e3", -1, true, 13},
        {"1.2.3", -1, false, 0},      {"", -1, false, 0},            {"   ", -1, false, 0},
        {"-5", -1, true, -5},         {"5-", -1, true, 5},           {"--5", -1, true, 5},
        {"-(5)", -1, true, -5},        {"$ 1,000,000", -1, true, 1000000},
        {"1,5", 2, true, 1.5},        {"1.234,5", 2, true, 1234.5},  {"1,234", 0, true, 1234},
        {"1,5", 3, true, 1.5},
        // Typed for a known style, separators must fit it: the other convention's decimal mark,
        // a group that is not three digits and an exponent are refused, never read as another
        // number ten or a hundred times as large.
        {"1,5", 0, false, 0},         {"0,5", 4, false, 0},          {"0,5", 0, false, 0},
        {"12.5", 2, false, 0},        {"-9876.54", 2, false, 0},     {"12.5", 3, false, 0},
        {"12,5", 1, false, 0},        {"1,2345", 0, false, 0},       {"1,234.5,6", 0, false, 0},
        {"1e3", 0, false, 0},         {"1E5", 2, false, 0},          {"2.5e-3", 0, false, 0},
        {"1'23.5", 4, false, 0},
        {"1.234.567,5", 2, true, 1234567.5}, {"1,234,567.5", 0, true, 1234567.5},
        {"1,234.56", 1, true, 1234.56}, {"1'234.5", 4, true, 1234.5}, {"12,50 EUR", 2, true, 12.5},
        {"-9.876,54", 2, true, -9876.54}, {"1.234", 0, true, 1.234},
        {"abc", -1, false, 0},        {"USD", -1, false, 0},         {",", -1, false, 0},
        {"\u0661\u0662", -1, true, 12}, {"12 \u20ac", -1, true, 12}, {"12 \u00e9", -1, false, 0},
        {"12 \u00c9", -1, true, 12},  {"12 ABCDEFGHIJKLMNOPQRSTUVW", -1, false, 0},
        {"-50%", -1, true, -0.5},     {".5", -1, true, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " style " + std::to_string(c.sepStyle));
        // A start value that no row expects, so a write on failure shows up.
        double v = -999;
        EXPECT_EQ(FormScripts::toNumber(s(c.text), &v, c.sepStyle), c.ok);
        // Read values may differ in the last bits of the double; the untouched start value must
        // match exactly.
        if (c.ok)
            EXPECT_DOUBLE_EQ(v, c.value);
        else
            EXPECT_EQ(v, -999) << "not written on failure";
    }
}

// display changes only what is shown and falls back to the value itself when it cannot format it:
// "twelve" and a blank text come back as they are, and so does an eight-digit phone number.
TEST(FormScripts, DisplaysFormattedValues)
{
    // The arguments of AFNumber_Format are decimals, separator style, negative style, an argument
    // these rows leave at 0, currency and whether the currency goes in front. Style 2 turns 1234.5
    // into "1.234,50"; styles 1 and 3 do not group. Odd arguments are tamed: 20 decimals become
    // 10, style 9 acts like style 0, and a missing list means two decimals with style 0. A
    // negative value that rounds to zero loses its sign and its parentheses, so -0.001 shows as
    // "0.00".
    const struct {
        const char* script;
        const char* value;
        const char* shown;
    } cases[] = {
        {"AFNumber_Format(2, 0, 0, 0, \"$\", true);", "1234.5", "$1,234.50"},
        {"AFNumber_Format(2, 2, 0, 0, \"$\", true);", "1234.5", "$1.234,50"},
        {"AFNumber_Format(2, 0, 2, 0, \"$\", true);", "-1234.5", "($1,234.50)"},
        {"AFNumber_Format(2, 0, 3, 0, \"\", true);", "-3", "(3.00)"},
        {"AFNumber_Format(2, 0, 1, 0, \"$\", true);", "-1234.5", "-$1,234.50"},
        {"AFNumber_Format(2, 0, 0, 0, \"\", true);", "-0.001", "0.00"},
        {"AFNumber_Format(2, 0, 2, 0, \"\", true);", "-0.001", "0.00"},
        {"AFNumber_Format(0, 1, 0, 0, \" kg\", false);", "1234567.6", "1234568 kg"},
        {"AFNumber_Format(1, 3, 0, 0, \"\", true);", "1234567.25", "1234567,3"},
        {"AFNumber_Format(2, 4, 0, 0, \"\", true);", "1234567", "1'234'567.00"},
        {"AFNumber_Format(2, 9, 0, 0, \"\", true);", "1234", "1,234.00"},
        {"AFNumber_Format(2, 0, 0, 0, \"\", true);", "12345678901234600000", "12,345,678,901,234,600,000.00"},
        {"AFNumber_Format(2, 0, 0, 0, \"\", true);", "0.005", "0.01"},
        {"AFNumber_Format(2, 0, 0, 0, \"EUR\");", "5", "EUR5.00"},
        {"AFNumber_Format(2, 0, 0, 0, \"EUR\", \"false\");", "5", "5.00EUR"},
        {"AFNumber_Format();", "1234", "1,234.00"},
        {"AFNumber_Format(x, 0);", "1.6", "2"},
        {"AFNumber_Format(20, 0);", "1.5", "1.5000000000"},
        {"AFNumber_Format(2, 0);", "twelve", "twelve"},
        {"AFNumber_Format(2, 0);", "  ", "  "},
        {"AFPercent_Format(1, 0);", "0.256", "25.6%"},
        {"AFPercent_Format();", "12.3456", "1,234.56%"},
        {"AFPercent_Format(0, 2);", "-0.5", "-50%"},
        {"AFPercent_Format(1, 0);", "abc", "abc"},
        {"AFSpecial_Format(0);", "12345", "12345"},
        {"AFSpecial_Format(1);", "123456789", "12345-6789"},
        {"AFSpecial_Format(2);", "555 1234", "555-1234"},
        {"AFSpecial_Format(2);", "555 123 4567", "(555) 123-4567"},
        {"AFSpecial_Format(2);", "55512345", "55512345"},
        {"AFSpecial_Format(3);", "123-45-6789", "123-45-6789"},
        {"AFSpecial_Format();", "1234", "1234"},
        {"AFSpecial_Format(9);", "1234", "1234"},
        {"AFDate_FormatEx(\"yyyy\");", "2024-01-02", "2024-01-02"},
        {"no call at all", "1234.5", "1234.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " / " + c.value);
        EXPECT_EQ(FormScripts::display(s(c.script), s(c.value)), s(c.shown));
    }
}

// accept judges a finished value, not single key presses, and hands back the text to store. The
// stored form is not the shown one: "1.234,5" typed for style 2 is stored as "1234.5", with a dot
// and no grouping, and "(555) 123-4567" as ten digits.
TEST(FormScripts, AcceptsKeystrokes)
{
    // Each refused row expects this same message, whatever kind of script refused it; only the
    // field name passed to accept is filled in.
    const QString message = QStringLiteral("The value entered does not match the format of the field [ Zip ].");
    // In the mask '999-AA' a 9 takes a digit and an A a letter, and a literal left out is added:
    // "123xy" becomes "123-xy", while "12xyz" fails at the third place. Numbers keep 15
    // significant digits, so 0.1234567890123456 is stored as 0.123456789012346. A time needs
    // minutes or am/pm: "12 am" is "00:00", but "14" alone is refused.
    const struct {
        const char* script;
        const char* value;
        bool ok;
        const char* stored;
    } cases[] = {
        {"AFSpecial_Keystroke(0);", "1234", false, "1234"},
        {"AFSpecial_Keystroke(0);", "12345", true, "12345"},
        {"AFSpecial_Keystroke(0);", "123-45", true, "12345"},
        {"AFSpecial_Keystroke(0);", "12a45", false, "12a45"},
        {"AFSpecial_Keystroke(1);", "12345-6789", true, "123456789"},
        {"AFSpecial_Keystroke(2);", "(555) 123-4567", true, "5551234567"},
        {"AFSpecial_Keystroke(2);", "+555.1234", true, "5551234"},
        {"AFSpecial_Keystroke(2);", "555/1234", false, "555/1234"},
        {"AFSpecial_Keystroke(3);", "123 45 6789", true, "123456789"},
        {"AFSpecial_Keystroke(7);", "12345", false, "12345"},
        {"AFSpecial_Keystroke();", "12345", true, "12345"},
        {"AFSpecial_KeystrokeEx('999-AA');", "123xy", true, "123-xy"},
        {"AFSpecial_KeystrokeEx('999-AA');", "123-xy", true, "123-xy"},
        {"AFSpecial_KeystrokeEx('999-AA');", "12xyz", false, "12xyz"},
        {"AFSpecial_KeystrokeEx('OX');", "a1", true, "a1"},
        {"AFSpecial_KeystrokeEx('OX');", "a12", false, "a12"},
        {"AFNumber_Keystroke(2, 2, 0, 0, \"\", true);", "1.234,5", true, "1234.5"},
        {"AFNumber_Keystroke(2, 0, 0, 0, \"\", true);", "$1,234.50", true, "1234.5"},
        {"AFNumber_Keystroke(2, 0, 0, 0, \"\", true);", "12 kg", false, "12 kg"},
        {"AFNumber_Keystroke(2);", "1,5", false, "1,5"},
        {"AFNumber_Keystroke(2, 2, 0, 0, \"EUR\", false);", "12.5", false, "12.5"},
        {"AFPercent_Keystroke(1, 0);", "0,5", false, "0,5"},
        {"AFNumber_Keystroke(2, 0, 0, 0, \"$\", true);", "1e3", false, "1e3"},
        {"AFPercent_Keystroke(0, 0);", "50%", true, "0.5"},
        {"AFPercent_Keystroke(0, 0);", "0.1234567890123456", true, "0.123456789012346"},
        {"AFPercent_Keystroke(3, 0);", "0.001%", true, "0.00001"},
        {"AFNumber_Keystroke(0, 1, 0, 0, \"\", true);", "123456789012345678", true, "123456789012346000"},
        {"AFNumber_Keystroke(2, 0);", "  ", true, "  "},
        {"AFDate_KeystrokeEx(\"yyyy\");", "whatever", true, "whatever"},
        {"AFTime_Keystroke(0);", "9:5", true, "09:05"},
        {"AFTime_Keystroke(0);", "2:05 pm", true, "14:05"},
        {"AFTime_Keystroke(1);", "14.05", true, "2:05 PM"},
        {"AFTime_Keystroke(2);", "7:08:09", true, "07:08:09"},
        {"AFTime_KeystrokeEx(\"HH:MM\");", "12 am", true, "00:00"},
        {"AFTime_KeystrokeEx(\"HH:MM\");", "hello", false, "hello"},
        {"AFTime_KeystrokeEx(\"HH:MM\");", "25:99", false, "25:99"},
        {"AFTime_KeystrokeEx(\"HH:MM\");", "13:05 pm", false, "13:05 pm"},
        {"AFTime_KeystrokeEx(\"HH:MM\");", "14", false, "14"},
        {"", "anything", true, "anything"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " / " + c.value);
        // Starting from a wrong text proves that accept writes the value for every row, the
        // refused ones and the one without a script included.
        QString stored = QStringLiteral("stale");
        QString error;
        EXPECT_EQ(FormScripts::accept(s(c.script), QStringLiteral("Zip"), s(c.value), &stored, &error), c.ok);
        EXPECT_EQ(stored, s(c.stored));
        // The error must stay empty on success, so a caller can show it without looking at the
        // answer first.
        EXPECT_EQ(error, c.ok ? QString() : message);
    }
}

// The arguments are a switch and a bound for the lower limit, then the same for the upper one. A
// bound whose switch is off is ignored and left out of the message. The limits themselves are
// allowed, so 100 passes a maximum of 100.
TEST(FormScripts, ValidatesRanges)
{
    // Text that is no number, and an empty value, pass: the range check judges numbers only. The
    // switch is case-sensitive, so True leaves the limit off, while a quoted "true" turns it on. A
    // missing bound counts as 0, which is why -1 fails "AFRange_Validate(true);".
    const struct {
        const char* script;
        const char* value;
        const char* error; // empty: passes
    } cases[] = {
        {"AFRange_Validate(true, 0, true, 100);", "150",
         "Invalid value: must be greater than or equal to 0 and less than or equal to 100."},
        {"AFRange_Validate(true, 0, true, 100);", "abc", ""},
        {"AFRange_Validate(true, 0, true, 100);", "100", ""},
        {"AFRange_Validate(true, 0, true, 100);", "", ""},
        {"AFRange_Validate(true, 2.5, false, 0);", "1", "Invalid value: must be greater than or equal to 2.5."},
        {"AFRange_Validate(false, 0, true, 1e+20);", "2e21", ""},
        {"AFRange_Validate(false, 0, true, -1);", "0", "Invalid value: must be less than or equal to -1."},
        {"AFRange_Validate(\"true\", 5, false, 0);", "1", "Invalid value: must be greater than or equal to 5."},
        {"AFRange_Validate(True, 5, false, 0);", "1", ""},
        {"AFRange_Validate(true);", "-1", "Invalid value: must be greater than or equal to 0."},
        {"AFNumber_Format(2);", "1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " / " + c.value);
        QString error;
        // An empty message in the table means that the value passes, so one column gives both the
        // expected answer and the text.
        EXPECT_EQ(FormScripts::validate(s(c.script), s(c.value), &error), !*c.error);
        EXPECT_EQ(error, s(c.error));
    }
}

TEST(FormScripts, NullOutParametersAreLeftAlone)
{
    // Each call reaches the branch that writes the out-parameter, with every combination of the
    // out-parameters it takes left null; the answer is the same as with them given.
    const struct {
        const char* what;
        // One signature for all rows, so a single loop can vary the pointers; a lambda leaves
        // unnamed the ones its function does not take.
        std::function<bool(QString* value, QString* error)> call;
        bool ok;
    } cases[] = {
        {"toNumber",
         [](QString*, QString*) {
             // Passes its own null pointer and ignores both parameters, so the three calls in the
             // loop are the same for this row.
             return FormScripts::toNumber(QStringLiteral("1,234.5"), nullptr, -1);
         },
         true},
        {"accept, refused",
         [](QString* value, QString* error) {
             // Two digits are too few for this format, which leads to the branch that writes the
             // error.
             return FormScripts::accept(QStringLiteral("AFSpecial_Keystroke(0);"), QStringLiteral("Zip"),
                                        QStringLiteral("12"), value, error);
         },
         false},
        {"accept, mask filled",
         [](QString* value, QString* error) {
             // The missing "-" is filled in, so the text to store differs from the one typed.
             return FormScripts::accept(QStringLiteral("AFSpecial_KeystrokeEx('999-AA');"), QStringLiteral("Code"),
                                        QStringLiteral("123xy"), value, error);
         },
         true},
        {"accept, number",
         [](QString* value, QString* error) {
             // The grouping comma is dropped, so here too a changed text has to be handed back.
             return FormScripts::accept(QStringLiteral("AFNumber_Keystroke(2, 0);"), QStringLiteral("Sum"),
                                        QStringLiteral("1,234.5"), value, error);
         },
         true},
        {"accept, no script",
         [](QString* value, QString* error) {
             // Without a script the value is accepted as it is, a path that writes the value
             // without any formatting.
             return FormScripts::accept(QString(), QStringLiteral("Any"), QStringLiteral("x"), value, error);
         },
         true},
        {"validate, below",
         [](QString*, QString* error) {
             // -4 breaks the lower limit; the next row breaks the upper one with the lower
             // switched off, so both limits are reached.
             return FormScripts::validate(QStringLiteral("AFRange_Validate(true, 0, true, 100);"),
                                          QStringLiteral("-4"), error);
         },
         false},
        {"validate, above",
         [](QString*, QString* error) {
             return FormScripts::validate(QStringLiteral("AFRange_Validate(false, 0, true, 1);"),
                                          QStringLiteral("4"), error);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString value;
        QString error;
        EXPECT_EQ(c.call(nullptr, nullptr), c.ok);
        EXPECT_EQ(c.call(&value, nullptr), c.ok);
        EXPECT_EQ(c.call(nullptr, &error), c.ok);
        // error is passed only in the call just above, so it shows what that call wrote: a message
        // on refusal, nothing on success.
        EXPECT_EQ(error.isEmpty(), c.ok);
    }
    // The counterpart to the first row: with a pointer given, the same call does write the number.
    // 1234.5 has an exact binary form, so plain equality is enough.
    double number = 0;
    EXPECT_TRUE(FormScripts::toNumber(QStringLiteral("1,234.5"), &number, -1));
    EXPECT_EQ(number, 1234.5);
}

// calculation reads which operation and fields a script names, and calculate then works on the
// numbers alone. The steps are tested apart, so no form with real fields is needed.
TEST(FormScripts, Calculates)
{
    // Fields come as one comma-separated string or as an array. The string is split, trimmed and
    // rid of empty names, so 'x, y ,, z' gives x, y and z; an array element is trimmed but keeps
    // its commas, so ' a,b ' is the single field "a,b". An unknown operation or a missing field
    // list gives an empty result, not half of one.
    const struct {
        const char* script;
        const char* operation;
        QList<QString> fields;
    } cases[] = {
        {"AFSimple_Calculate(\"SUM\", new Array (\"a\", \"b.c\"));", "SUM", {"a", "b.c"}},
        {"AFSimple_Calculate('avg', 'x, y ,, z');", "AVG", {"x", "y", "z"}},
        {"AFSimple_Calculate('PRD', ['only']);", "PRD", {"only"}},
        {"AFSimple_Calculate('MAX', new Array(' a,b ', 'c'));", "MAX", {"a,b", "c"}},
        {"AFSimple_Calculate('MEDIAN', 'a, b');", "", {}},
        {"AFSimple_Calculate('SUM');", "", {}},
        {"AFNumber_Format('SUM', 'a');", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const FormScripts::Calc calc = FormScripts::calculation(s(c.script));
        EXPECT_EQ(calc.operation, s(c.operation));
        EXPECT_EQ(calc.fields, c.fields);
    }

    // No values and an unknown operation both give 0. The minimum of an empty list therefore must
    // not read a first element.
    const struct {
        const char* operation;
        QList<double> values;
        double result;
    } sums[] = {
        {"MIN", {}, 0},         {"AVG", {1, 2}, 1.5},    {"SUM", {1, 2, 3.5}, 6.5}, {"PRD", {2, 3, 4}, 24},
        {"MIN", {3, -1, 2}, -1}, {"MAX", {3, -1, 2}, 3}, {"SUMS", {1}, 0},          {"XYZ", {1}, 0},
    };
    for (const auto& c : sums) {
        SCOPED_TRACE(c.operation);
        // The field list stays empty because the result depends on the operation and the values
        // passed beside it.
        EXPECT_DOUBLE_EQ(FormScripts::calculate({s(c.operation), {}}, c.values), c.result);
    }

    // What an operand gives, and a result as it is stored: whole, without an exponent.
    const struct {
        const char* value;
        double number;
    } operands[] = {{"", 0}, {"Off", 0}, {"Yes", 0}, {"$1,234.50", 1234.5}, {"5.417", 5.417}, {"-3", -3}};
    // A value that is no number, such as the "Off" of an unticked box, counts as 0 and does not
    // stop the calculation. Currency and grouping are read as in typed text.
    for (const auto& c : operands) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(FormScripts::operand(s(c.value)), c.number);
    }
    const struct {
        double number;
        const char* text;
    } texts[] = {{16.25 / 3, "5.41666666666667"}, {1.2345 + 2, "3.2345"}, {0.1 + 0.2, "0.3"}, {1234500, "1234500"},
                 {-0.0000125, "-0.0000125"}, {28.75, "28.75"}, {1.5e17, "150000000000000000"}};
    // 15 significant digits hide binary rounding: 0.1 + 0.2 is slightly more than 0.3 as a double
    // and is written "0.3". Large values are filled up with zeros, so 1.5e17 has 18 digits.
    for (const auto& c : texts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormScripts::numberText(c.number), s(c.text));
    }
}

// The exact text matters as much as reading it back, because other programs run these scripts too.
TEST(FormScripts, WritersQuoteAndReadBack)
{
    // The "%1" in a currency text must survive; filling the script with one QString::arg call
    // after another would replace it. Quotes and backslashes get a backslash in front. Limits are
    // written as short numbers, so 0.1 + 0.2 becomes 0.3, but unlike numberText they may use an
    // exponent, as 1e+20 shows.
    const struct {
        QString script;
        const char* text;
    } cases[] = {
        {FormScripts::numberFormat(2, 0, 0, QStringLiteral("$"), true), R"(AFNumber_Format(2, 0, 0, 0, "$", true);)"},
        {FormScripts::numberKeystroke(1, 2, 3, s("\u20ac"), false), "AFNumber_Keystroke(1, 2, 3, 0, \"\u20ac\", false);"},
        {FormScripts::numberFormat(2, 0, 0, s(R"(a"b\c %1)"), true), R"(AFNumber_Format(2, 0, 0, 0, "a\"b\\c %1", true);)"},
        {FormScripts::percentFormat(1, 0), "AFPercent_Format(1, 0);"},
        {FormScripts::percentKeystroke(0, 3), "AFPercent_Keystroke(0, 3);"},
        {FormScripts::dateFormat(QStringLiteral("dd.mm.yyyy")), R"(AFDate_FormatEx("dd.mm.yyyy");)"},
        {FormScripts::dateKeystroke(QStringLiteral("m/d")), R"(AFDate_KeystrokeEx("m/d");)"},
        {FormScripts::timeFormat(QStringLiteral("HH:MM")), R"(AFTime_FormatEx("HH:MM");)"},
        {FormScripts::timeKeystroke(QStringLiteral("h:MM tt")), R"(AFTime_KeystrokeEx("h:MM tt");)"},
        {FormScripts::specialFormat(2), "AFSpecial_Format(2);"},
        {FormScripts::specialKeystroke(3), "AFSpecial_Keystroke(3);"},
        {FormScripts::maskKeystroke(QStringLiteral("99-\"A\"")), R"(AFSpecial_KeystrokeEx("99-\"A\"");)"},
        {FormScripts::rangeValidate(true, 0, false, 0), "AFRange_Validate(true, 0, false, 0);"},
        {FormScripts::rangeValidate(true, -2.5, true, 0.1 + 0.2), "AFRange_Validate(true, -2.5, true, 0.3);"},
        {FormScripts::rangeValidate(false, 0, true, 1e20), "AFRange_Validate(false, 0, true, 1e+20);"},
        {FormScripts::simpleCalculate(QStringLiteral("SUM"), {QStringLiteral("a"), QStringLiteral("b \"2\"")}),
         R"x(AFSimple_Calculate("SUM", new Array ("a", "b \"2\""));)x"},
        {FormScripts::simpleCalculate(QStringLiteral("AVG"), {}), R"x(AFSimple_Calculate("AVG", new Array ());)x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.script, s(c.text));
    }

    // What the writers quote, the parser gets back unchanged.
    const QString tricky = s(R"x(a"b\c, 'd' (e))x");
    // Index 4 is the currency argument. value() gives an empty string when the list is too short,
    // so a broken parse fails the comparison and does not read past the end.
    EXPECT_EQ(FormScripts::parse(FormScripts::numberFormat(2, 0, 0, tricky, true)).args.value(4), tricky);
    // The whole list is compared, because a quote left unescaped could split the text at its comma
    // into two arguments.
    EXPECT_EQ(FormScripts::parse(FormScripts::maskKeystroke(tricky)).args, QList<QString>{tricky});
    const FormScripts::Calc calc = FormScripts::calculation(
        FormScripts::simpleCalculate(QStringLiteral("min"), {QStringLiteral("x, y"), tricky}));
    // The name was written in lower case; reading it is what turns it into capitals.
    EXPECT_EQ(calc.operation, QStringLiteral("MIN"));
    // "x, y" stays one field because it was written as an array element. Joining the elements with
    // a comma would lose that border.
    EXPECT_EQ(calc.fields, (QList<QString>{QStringLiteral("x, y"), tricky}));
}

// Line terminators cannot stand inside a JavaScript string literal: the writers escape them, and
// the parser reads those escapes (and the other common ones) back.
TEST(FormScripts, LineBreaksAreEscapedAndReadBack)
{
    // Has all four JavaScript line terminators, and ends in a backslash and a quote, so escaping
    // the quote without the backslash would be noticed.
    const QString breaks = s("a\nb\rc") + QChar(0x2028) + s("d") + QChar(0x2029) + s("e\\\"");
    const QString written = FormScripts::numberFormat(2, 0, 0, breaks, true);
    // In the raw string \n is a backslash and a letter, which is what the script must contain in
    // place of the line break.
    EXPECT_EQ(written, s(R"(AFNumber_Format(2, 0, 0, 0, "a\nb\rc\u2028d\u2029e\\\"", true);)"));
    // Looks at the characters themselves, so this rule is still checked if the expected text above
    // is ever changed.
    for (QChar c : written)
        EXPECT_TRUE(c != u'\n' && c != u'\r' && c != QChar(0x2028) && c != QChar(0x2029)) << written.toStdString();
    EXPECT_EQ(FormScripts::parse(written).args.value(4), breaks);
    // In these three writers the text is the first argument, hence index 0 and not 4.
    EXPECT_EQ(FormScripts::parse(FormScripts::dateFormat(breaks)).args.value(0), breaks);
    EXPECT_EQ(FormScripts::parse(FormScripts::timeKeystroke(breaks)).args.value(0), breaks);
    EXPECT_EQ(FormScripts::parse(FormScripts::maskKeystroke(breaks)).args.value(0), breaks);
    // Field names are trimmed when read. The breaks stand between other characters here, so
    // trimming must leave them alone.
    EXPECT_EQ(FormScripts::calculation(FormScripts::simpleCalculate(QStringLiteral("SUM"), {breaks})).fields,
              QList<QString>{breaks});

    const struct {
        const char* literal;
        QString text;
    } escapes[] = {
        {R"("\t|\x41|\u00e9|\u20AC")", s("\t|A|\u00e9|\u20ac")},
        {R"("\b\f\v")", s("\b\f\v")},
        {R"("\q\'")", s("q'")},             // any other escaped character stands for itself
        {R"("\u12|\xZ")", s("u12|xZ")},     // too few hex digits: the letter alone
        {R"('\u2028')", QString(QChar(0x2028))},
    };
    for (const auto& c : escapes) {
        SCOPED_TRACE(c.literal);
        // The literal brings its own quotes, so both kinds can be tested within the same call.
        EXPECT_EQ(FormScripts::parse(s("AFDate_FormatEx(") + s(c.literal) + s(");")).args.value(0), c.text);
    }
}

} // namespace
