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
