#include "Platform.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The file fontconfig's own tool picks for a pattern: the independent answer.
QString fcMatch(const QString& pattern)
{
    QProcess process;
    process.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"), pattern});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QStringLiteral("(fc-match failed)");
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(FontFiles, FindsInstalledFontsByFullName)
{
    struct Case {
        const char* name;
        QString pattern;  // what fc-match must give for it; empty: no file
    };
    const Case cases[] = {
        {"DejaVu Sans", QStringLiteral("DejaVu Sans")},
        {"dejavu sans bold", QStringLiteral("DejaVu Sans:bold")},
        {"  DejaVu Sans Bold  ", QStringLiteral("DejaVu Sans:bold")},
        {"Arial", QStringLiteral("Liberation Sans")},
        {"arial bold", QStringLiteral("Liberation Sans:bold")},
        {"Times New Roman Italic", QStringLiteral("Liberation Serif:italic")},
        {"Courier New", QStringLiteral("Liberation Mono")},
        {"Courier New Bold Italic", QStringLiteral("Liberation Mono:bold:italic")},
        {"Arial Unicode MS", QStringLiteral("DejaVu Sans")},
        {"Nonexistent Font", QString()},
        {"DejaVu", QString()},
        {"Arialish", QString()},
        {"Arial Unicode MS Bold", QString()},
        {"", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = c.pattern.isEmpty() ? QString() : fcMatch(c.pattern);
        EXPECT_EQ(Platform::macFontFile(QLatin1String(c.name)), expected);
    }
}

// A family is asked for as fontconfig compares families, whatever blanks the name read from a
// PDF font has or lacks, in the style asked for and in no other; a PostScript name exactly.
TEST(FontFiles, FindsInstalledFontsByFamilyAndStyleAndByPostScriptName)
{
    struct Case {
        const char* family;
        bool bold;
        bool italic;
        QString pattern;   // what fc-match must give for it; empty: no file
    };
    const Case cases[] = {
        {"DejaVuSans", false, false, QStringLiteral("DejaVu Sans")},
        {"Deja Vu Sans", true, false, QStringLiteral("DejaVu Sans:bold")},
        {"dejavu sans", false, true, QStringLiteral("DejaVu Sans:oblique")},
        {"DejaVuSans", true, true, QStringLiteral("DejaVu Sans:bold:oblique")},
        {"DejaVuSansMono", false, false, QStringLiteral("DejaVu Sans Mono")},
        {"LiberationSerif", true, true, QStringLiteral("Liberation Serif:bold:italic")},
        {"DejaVu", false, false, QString()},
        {"No Such Family Anywhere", false, false, QString()},
        {"", false, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const QString expected = c.pattern.isEmpty() ? QString() : fcMatch(c.pattern);
        EXPECT_EQ(Platform::fontFileByFamily(QLatin1String(c.family), c.bold, c.italic), expected);
    }
    EXPECT_EQ(Platform::fontFileByPostScriptName(QStringLiteral("DejaVuSans-BoldOblique")),
              fcMatch(QStringLiteral("DejaVu Sans:bold:oblique")));
    EXPECT_EQ(Platform::fontFileByPostScriptName(QStringLiteral("LiberationSans")), fcMatch(QStringLiteral("Liberation Sans")));
    for (const char* none : {"dejavusans-boldoblique", "DejaVu Sans", "DejaVuSans-Bol", ""})
        EXPECT_EQ(Platform::fontFileByPostScriptName(QLatin1String(none)), QString()) << none;
}
