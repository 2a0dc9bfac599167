/*
 * Pins down the low-level helpers that turn numbers, colours, text lines and painter paths into
 * PDF operators, by comparing the bytes they produce. Text takes one of two ways through
 * paintText: a line the standard fonts can encode becomes one text object and registers its font
 * in the collector, while a line with other characters becomes filled outlines and is listed under
 * the collector's shapes. The last test guards the widths that placement is computed from and
 * depends on fonts installed on the machine running it.
 */
#include "PageMarks_p.h"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

using PageMarks::TextCollector;

TEST(PageMarksPaint, WritesNumbersColoursAndFontNames)
{
    // Numbers are rounded to four decimals and lose trailing zeros, so 2.50 gives 2.5. A tiny
    // negative must give 0 and not -0, and 1e300 * 1e10 overflows to infinity, which is written as
    // 0 because PDF has no notation for it.
    const struct {
        double value;
        const char* text;
    } numbers[] = {
        {0.00004, "0"}, {-0.00004, "0"}, {1e-6, "0"},     {2.50, "2.5"},       {612, "612"},
        {753.8, "753.8"}, {0.33333, "0.3333"}, {-0.70710678, "-0.7071"}, {-36, "-36"}, {1e300 * 1e10, "0"},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(PageMarks::numberText(n.value), QByteArray(n.text)) << n.value;
    // Channels are divided by 255: 250 / 255 is 0.98039, written 0.9804. Alpha is ignored here, as
    // the next colour shows with alpha 10.
    EXPECT_EQ(PageMarks::colorOperator(QColor(255, 250, 230)), QByteArray("1 0.9804 0.902 rg\n"));
    EXPECT_EQ(PageMarks::colorOperator(QColor(0, 0, 0, 10)), QByteArray("0 0 0 rg\n"));
    EXPECT_EQ(PageMarks::fontResourceName(QStringLiteral("Helvetica-Bold")), QStringLiteral("XQF_HelveticaBold"));
    EXPECT_EQ(PageMarks::standardFont(QStringLiteral("Courier-BoldOblique")), QStringLiteral("Courier-BoldOblique"));
    // Text after the font name doesn't pass through, so it can't end up in the PDF's font name.
    EXPECT_EQ(PageMarks::standardFont(QStringLiteral("Helvetica /Encoding 1 0 R")), QStringLiteral("Helvetica"));
    EXPECT_EQ(PageMarks::standardFont(QStringLiteral("helvetica")), QStringLiteral("Helvetica"));
}

TEST(PageMarksPaint, PaintsLinesAsTextOrShapes)
{
    // In the WinAnsi encoding the euro sign is byte 0x80 and Å is 0xC5, while parentheses and
    // backslashes need a backslash inside a PDF string. One character outside the encoding turns
    // the whole line into shapes, as with the emoji after ok.
    const struct {
        const char* name;
        QString line;
        QByteArray operators;   // exact text operators; empty: drawn as shapes (or nothing)
        bool shapes;
    } cases[] = {
        {"euro and ring", QStringLiteral("€ Å"), QByteArray("BT /XQF_Helvetica 10 Tf 1 0 0 -1 72 43.5 Tm (\x80 \xC5) Tj ET\n"), false},
        {"escapes", QStringLiteral("(1) a\\b"), QByteArray("BT /XQF_Helvetica 10 Tf 1 0 0 -1 72 43.5 Tm (\\(1\\) a\\\\b) Tj ET\n"), false},
        {"blanks", QStringLiteral("   "), QByteArray("BT /XQF_Helvetica 10 Tf 1 0 0 -1 72 43.5 Tm (   ) Tj ET\n"), false},
        {"empty", QString(), QByteArray(), false},
        {"Greek", QStringLiteral("Σελίδα"), QByteArray(), true},
        {"Cyrillic", QStringLiteral("Страница"), QByteArray(), true},
        {"CJK", QStringLiteral("第1页"), QByteArray(), true},
        {"emoji", QStringLiteral("ok 🙂"), QByteArray(), true},
        {"C1 control", QStringLiteral("a\u0081b"), QByteArray(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextCollector collector;
        PageMarks::paintText(collector, c.line, QStringLiteral("Helvetica"), 10, 72, 43.5);
        if (!c.shapes) {
            EXPECT_EQ(collector.operators, c.operators);
            EXPECT_EQ(collector.fonts.size(), c.operators.isEmpty() ? 0 : 1);
            EXPECT_TRUE(collector.shapes.isEmpty());
            continue;
        }
        EXPECT_TRUE(collector.fonts.isEmpty());
        EXPECT_EQ(collector.shapes, QStringList{c.line});
        EXPECT_TRUE(collector.operators.contains(" m\n")) << collector.operators.left(200).toStdString();
        EXPECT_TRUE(collector.operators.endsWith("f\n"));
        EXPECT_FALSE(collector.operators.contains("Tj"));
    }
}

TEST(PageMarksPaint, WritesPathsAndDropsACutOffCurve)
{
    using E = QPainterPath::Element;
    // The last curve has one data element instead of two, so it is left out while the path before
    // it is still filled. Each point is the offset plus half the coordinate: (5, 10) becomes 100 +
    // 2.5 and 200 + 5.
    const QList<E> elements = {
        {0, 0, QPainterPath::MoveToElement},      {10, 0, QPainterPath::LineToElement},
        {10, 5, QPainterPath::CurveToElement},    {5, 10, QPainterPath::CurveToDataElement},
        {0, 10, QPainterPath::CurveToDataElement}, {0, 0, QPainterPath::CurveToElement},
        {1, 1, QPainterPath::CurveToDataElement},
    };
    EXPECT_EQ(PageMarks::pathOperators(elements, 100, 200, 0.5),
              QByteArray("100 200 m\n105 200 l\n105 202.5 102.5 205 100 205 c\nf\n"));
}

// The measuring fonts resolve to the metric-compatible fonts; without them centred and right-aligned
// texts would shift.
TEST(PageMarksPaint, MeasuringFontsAreInstalled)
{
    const struct {
        const char* font;
        const char* family;
        bool bold;
    } cases[] = {
        {"Helvetica", "Liberation Sans", false},   {"Helvetica-Bold", "Liberation Sans", true},
        {"Times-Roman", "Liberation Serif", false}, {"Courier-Bold", "Liberation Mono", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font);
        // QFontInfo reports the font the system really matched, where QFont would only echo the
        // requested family.
        const QFontInfo info(PageMarks::measuringFont(QString::fromUtf8(c.font)));
        EXPECT_EQ(info.family().toStdString(), c.family);
        EXPECT_EQ(info.bold(), c.bold);
    }
    // Helvetica's "a" is 556 units wide; Liberation Sans keeps its metrics.
    EXPECT_NEAR(PageMarks::lineWidth(QStringLiteral("aaaa"), QStringLiteral("Helvetica"), 10), 22.24, 0.05);
}

} // namespace
