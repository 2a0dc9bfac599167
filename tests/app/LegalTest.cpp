/*
 * Compares the HTML made from a small Markdown subset with expected strings, and looks through the
 * built-in legal texts for marks outside that subset. Whole strings are compared, so one changed
 * tag or blank is enough to fail a case. The second test goes line by line, so that a failure
 * names the line at fault.
 */
#include "Legal.h"

#include <gtest/gtest.h>

namespace {

TEST(Legal, MarkdownSubsetToHtml)
{
    struct Case {
        const char* name;
        const char* markdown;
        const char* html;
    };
    const Case cases[] = {
        {"heading, list, paragraph", "# Title\n\n- one\n- two\nplain",
         "<h2>Title</h2><ul><li>one</li><li>two</li></ul><p>plain</p>"},
        {"list to the end", "## Part\n- last", "<h3>Part</h3><ul><li>last</li></ul>"},
        {"empty line splits a list", "- a\n\n- b", "<ul><li>a</li></ul><ul><li>b</li></ul>"},
        {"markup is text", "<b>bold</b> & \"q\"", "<p>&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;</p>"},
        {"blank line, indented item", "   \n   - item  ", "<ul><li>item</li></ul>"},
        {"lines stay paragraphs", "one\ntwo", "<p>one</p><p>two</p>"},
        {"the rest stays literal", "### x\n1. y\n*z* [a](b)", "<p>### x</p><p>1. y</p><p>*z* [a](b)</p>"},
        {"markers need their blank", "-no\n#no", "<p>-no</p><p>#no</p>"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Legal::toHtml(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.html));
    }
}

// The built-in texts are there and keep to the subset: nothing of them would show as stray marks.
TEST(Legal, BuiltInTexts)
{
    for (const QString& text : {Legal::terms(), Legal::privacy()}) {
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.startsWith(QLatin1String("# Quillmar ")));
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            SCOPED_TRACE(line.toStdString());
            // A line with three hashes is no heading here: the table above has "### x" come out as
            // "<p>### x</p>", with its hashes showing.
            EXPECT_FALSE(line.startsWith(QLatin1String("###")));
            // Stars, backticks and the middle of a link have no conversion either.
            EXPECT_FALSE(line.contains(QLatin1Char('*')) || line.contains(QLatin1Char('`'))
                         || line.contains(QLatin1String("](")));
        }
    }
    EXPECT_EQ(appVersionText(), QStringLiteral("0.9.10 Beta"));
}

} // namespace
