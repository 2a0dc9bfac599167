/*
 * Checks the log writer and its folders against real files in the private folder of a test run.
 * The tests call Log::write or Log::folder and then look at the disk, which pins the exact line
 * format: a stamp of 20 characters, the text, a line break. Tests that need a known starting
 * content remove or overwrite their file first.
 */
#include "Log.h"
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

namespace {

QString logPath(const QString& name)
{
    return Log::folder(QStringLiteral("logs")) + QLatin1Char('/') + name;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file closes as f goes out of scope, so the bytes are on disk before Log::write opens it. A
// failed ASSERT leaves only this helper; the calling test goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Ten characters of date, the T, eight of time and a blank make 20, which is why the tests split a
// line at 20.
const QRegularExpression kStamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d $)"));

} // namespace

TEST(Log, TestModeKeepsEveryFolderInAPrivateRunFolder)
{
    ASSERT_TRUE(Platform::testMode());
    const QString base = Log::folder();
    EXPECT_TRUE(base.endsWith(QLatin1String("/quillmar-test-logs")));
    EXPECT_TRUE(base.startsWith(QDir::tempPath() + QLatin1String("/quillmar-test-")));
    const QString ids = Log::folder(QStringLiteral("DigitalIDs"));
    EXPECT_EQ(ids, base + QLatin1String("/DigitalIDs"));
    EXPECT_TRUE(QFileInfo(ids).isDir());
    // The run folder is private to the user.
    EXPECT_EQ(QFileInfo(Platform::testRunFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    const QString absolute = Platform::testRunFolder() + QLatin1String("/elsewhere");
    EXPECT_EQ(Log::folder(absolute), absolute);
}

TEST(Log, FirstWriteCreatesFoldersAndFile)
{
    QDir(Log::folder()).removeRecursively();
    Log::write(QStringLiteral("first.log"), QStringLiteral("hello"));
    const QByteArray bytes = readAll(logPath(QStringLiteral("first.log")));
    ASSERT_EQ(bytes.size(), 20 + 5 + 1);
    EXPECT_TRUE(kStamp.match(QString::fromUtf8(bytes.left(20))).hasMatch()) << bytes.constData();
    EXPECT_TRUE(bytes.endsWith(" hello\n"));
}

TEST(Log, TextIsWrittenUnchanged)
{
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"empty", QString()},
        {"multi-line", QStringLiteral("save failed: line one\nline two")},
        {"non-Latin", QStringLiteral("Übersicht 文書")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("text-%1.log").arg(QLatin1String(c.name));
        // Log::write appends, so a file left by an earlier pass would put another line in front.
        QFile::remove(logPath(name));
        Log::write(name, c.text);
        const QByteArray bytes = readAll(logPath(name));
        ASSERT_GE(bytes.size(), 20);
        EXPECT_TRUE(kStamp.match(QString::fromUtf8(bytes.left(20))).hasMatch());
        // The empty text still gives a line of 21 bytes, and a line break inside a text is kept
        // without a second stamp.
        EXPECT_EQ(bytes.mid(20), c.text.toUtf8() + '\n');
    }
}

TEST(Log, CutKeepsTheLastBytesOnceTheFileIsOverTheLimit)
{
    struct Case {
        qint64 size;
        bool cut;
    };
    // A file of exactly kCutAbove bytes stays whole; one byte more brings the cut.
    for (const Case c : {Case{Log::kCutAbove, false}, Case{Log::kCutAbove + 1, true}}) {
        SCOPED_TRACE(c.size);
        const QString path = logPath(QStringLiteral("cut.log"));
        QByteArray old(c.size, 'x');
        for (qint64 i = 0; i < c.size; i += 1000)
            old[i] = char('a' + (i / 1000) % 26); // so the kept part is recognisably the tail
        writeBytes(path, old);
        Log::write(QStringLiteral("cut.log"), QStringLiteral("new"));
        const QByteArray bytes = readAll(path);
        const qint64 line = 20 + 3 + 1;
        if (c.cut) {
            // The cut comes before the new line is added, so that line's 24 bytes stand on top of
            // the kept part.
            ASSERT_EQ(bytes.size(), Log::kKeepAfterCut + line);
            EXPECT_EQ(bytes.left(Log::kKeepAfterCut), old.right(Log::kKeepAfterCut));
        } else {
            ASSERT_EQ(bytes.size(), c.size + line);
            EXPECT_EQ(bytes.left(c.size), old);
        }
        EXPECT_TRUE(bytes.endsWith(" new\n"));
    }
}

TEST(Log, ConcurrentWritersLoseNoLineAcrossACut)
{
    const QString path = logPath(QStringLiteral("threads.log"));
    // Starts over the limit so that the first write brings a cut. The closing line break keeps the
    // first logged line apart from the run of x, which would otherwise hide it from the count.
    writeBytes(path, QByteArray(Log::kCutAbove + 10, 'x') + '\n');
    const int perThread = 300;
    auto writer = [&](char tag) {
        for (int i = 0; i < perThread; ++i)
            Log::write(QStringLiteral("threads.log"), QStringLiteral("%1-%2").arg(QLatin1Char(tag)).arg(i));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    const QList<QByteArray> lines = readAll(path).split('\n');
    int count = 0;
    for (const QByteArray& l : lines) {
        // The filler and the empty piece after the last break do not count, so a lost or merged
        // line shows as fewer than 600.
        if (l.size() > 20 && (l.mid(20).startsWith("a-") || l.mid(20).startsWith("b-")))
            ++count;
    }
    EXPECT_EQ(count, 2 * perThread);
}
