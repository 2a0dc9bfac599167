#include "FixtureBuilder.h"
#include "XvfbRun.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Read aloud end to end: the real executable reads a page through the system's speech, which on
// a machine without a sound device fails and says why, and its Reading preferences list the
// voices of the engine it chose.
TEST(ReadAloudRun, ReadAPageThenStop)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].texts = {{72, 700, QStringLiteral("Hello from page one"), 24}};
    const QString input = dir.filePath(QStringLiteral("Spoken.pdf"));
    ASSERT_TRUE(Fixture::write(doc, input));
    const QString prefs = dir.filePath(QStringLiteral("reading.png"));

    const QStringList steps{"read.page", "wait:1500", "read.stop", "read.activate", "prefs:" + prefs + "|Reading"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    QStringList notes;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("NOTE<<")))
            notes << line;
    }
    ASSERT_GE(notes.size(), 3) << run.out.toStdString();
    EXPECT_EQ(notes.at(0), QStringLiteral("NOTE<<Read Aloud is on: Ctrl+Shift+V reads this page, Ctrl+Shift+B to the end>>"));
    EXPECT_EQ(notes.at(1),
              QStringLiteral("NOTE<<Reading page 1 of 2   ·   Ctrl+Shift+C pause, Ctrl+Shift+E stop>>"));
    // Then the page is spoken and stopped, or the speech fails at once and says why.
    const QString after = notes.at(2);
    EXPECT_TRUE(after == QLatin1String("NOTE<<Read Aloud stopped>>")
                || after.startsWith(QLatin1String("NOTE<<Read Aloud can't start: Linux reported no working voice (")))
        << run.out.toStdString();
    EXPECT_EQ(notes.last(), QStringLiteral("NOTE<<Read Aloud is off>>"));
    const QImage shot(prefs);
    EXPECT_FALSE(shot.isNull());
}
