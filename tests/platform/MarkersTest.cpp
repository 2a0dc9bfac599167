/*
 * Pins the exact bytes of a marker line, a tag with its bar-separated fields between double angle
 * brackets, first as Markers::format builds it and then as it reaches a C stream next to a plain
 * line. Line breaks inside the text become a backslash and an n, so one call gives one line.
 */
#include "Markers.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(Markers, FieldsKeepOneLineAndTheirOwnText)
{
    struct Case {
        const char* name;
        QStringList fields;
        QByteArray line;
    };
    // A backslash is not escaped, so a backslash and n in the text come out just like a real line
    // break.
    const Case cases[] = {
        {"no field", {}, "TAG<<>>\n"},
        {"one empty field", {QString()}, "TAG<<>>\n"},
        {"fields joined by bars", {QStringLiteral("1"), QString(), QStringLiteral("c")}, "TAG<<1||c>>\n"},
        {"LF", {QStringLiteral("Couldn't save a.pdf.\n\nDisk full")}, "TAG<<Couldn't save a.pdf.\\n\\nDisk full>>\n"},
        {"CR LF is one break", {QStringLiteral("a\r\nb")}, "TAG<<a\\nb>>\n"},
        {"lone CR", {QStringLiteral("a\rb\r")}, "TAG<<a\\nb\\n>>\n"},
        {"LF CR is two breaks", {QStringLiteral("a\n\rb")}, "TAG<<a\\n\\nb>>\n"},
        {"bars and brackets stay", {QStringLiteral("x|y>>z")}, "TAG<<x|y>>z>>\n"},
        {"UTF-8", {QStringLiteral("Übersicht – ✓")}, "TAG<<\xc3\x9c" "bersicht \xe2\x80\x93 \xe2\x9c\x93>>\n"},
        {"a backslash stays", {QStringLiteral("a\\nb")}, "TAG<<a\\nb>>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Markers::format("TAG", c.fields), c.line);
    }
}

TEST(Markers, MarkerAndPlainLinesReachTheStream)
{
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Markers::write("NOTE", {QStringLiteral("one\ntwo")}, out);
    Markers::writePlain(QStringLiteral("annot: p1\r\nnext"), out);
    // C asks for a flush or a repositioning between writing to a stream and reading from it.
    std::rewind(out);
    char buffer[128] = {};
    const size_t read = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(QByteArray(buffer, qsizetype(read)), QByteArray("NOTE<<one\\ntwo>>\nannot: p1\\nnext\n"));
}

} // namespace
