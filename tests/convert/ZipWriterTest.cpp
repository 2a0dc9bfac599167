/*
 * Small ZIP packages are written into temporary folders with ZipWriter and read back with
 * PackageCheck::readZip, and some also with unzip, zipinfo or Python's zipfile. A writer goes
 * through open, one add per entry and close; each call tells success by its return value, and a
 * failed open also leaves a sentence in error. A package is read only after its writer has been
 * closed or destroyed. Every test has its own QTemporaryDir, which removes its folder at the end,
 * so the tests share no state.
 */
#include "PackageCheck.h"
#include "Witness.h"
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using PackageCheck::readZip;

namespace {

// Names, stored methods and CRC checks as Python's zipfile reads them: "name method" lines, then
// "ok" when every entry's CRC matches.
const char kZipfileListing[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.compress_type)
    print('ok' if z.testzip() is None else 'bad')
)";

// The names are deliberately out of alphabetical order, so a writer that sorted its entries would
// fail the index checks below.
TEST(ZipWriter, EntriesInAddOrderStoredOrDeflatedAsAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    // 25 bytes repeated 200 times plus the closing tag make 5004 bytes, repetitive enough that
    // deflating them has something to gain.
    const QByteArray text = QByteArray("<?xml version=\"1.0\"?>\n<a>").repeated(200) + "</a>";
    const QByteArray binary = QByteArray::fromHex("ffd8ffe000104a464946").repeated(50);
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(path));
        EXPECT_TRUE(zip.add(QStringLiteral("z/last-name-first.xml"), text, true));
        EXPECT_TRUE(zip.add(QStringLiteral("media/picture.jpeg"), binary, false));
        // An empty entry added with compression keeps method 8; Python's listing at the end of the
        // test confirms it.
        EXPECT_TRUE(zip.add(QStringLiteral("empty.txt"), QByteArray(), true));
        // The name isn't ASCII, so the package has to mark it as UTF-8. Python's zipfile would
        // otherwise decode it as code page 437 and print other characters.
        EXPECT_TRUE(zip.add(QStringLiteral("a/ünïcode.xml"), "x", false));
        EXPECT_TRUE(zip.close());
        EXPECT_TRUE(zip.error.isEmpty());
    }

    QString error;
    const QList<PackageCheck::Entry> entries = readZip(path, &error);
    // This must be an ASSERT: the lines below index entries 0 to 3 and would run past the end of a
    // shorter list.
    ASSERT_EQ(entries.size(), 4) << error.toStdString();
    EXPECT_EQ(entries[0].name, QStringLiteral("z/last-name-first.xml"));
    // In the ZIP format 8 means deflated and 0 means stored.
    EXPECT_EQ(entries[0].method, 8);
    EXPECT_EQ(entries[0].data, text);
    EXPECT_EQ(entries[1].name, QStringLiteral("media/picture.jpeg"));
    EXPECT_EQ(entries[1].method, 0);
    EXPECT_EQ(entries[1].data, binary);
    EXPECT_EQ(entries[2].name, QStringLiteral("empty.txt"));
    EXPECT_TRUE(entries[2].data.isEmpty());
    EXPECT_EQ(entries[3].name, QStringLiteral("a/ünïcode.xml"));

    // unzip -t unpacks each entry in memory and compares its CRC, so it judges the data as well as
    // the directory.
    const Witness::Run test = Witness::run(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    EXPECT_TRUE(test.output.contains(QLatin1String("No errors detected"))) << test.output.toStdString();

    const Witness::Run info = Witness::run(QStringLiteral("zipinfo"), {QStringLiteral("-v"), path});
    ASSERT_EQ(info.exitCode, 0) << info.output.toStdString();
    // The run of blanks is part of the column layout of zipinfo -v and has to match exactly.
    // indexOf gives -1 when the text is absent.
    const qsizetype deflated = info.output.indexOf(QLatin1String("compression method:                             deflated"));
    const qsizetype stored = info.output.indexOf(QLatin1String("compression method:                             none (stored)"));
    EXPECT_GE(deflated, 0) << info.output.toStdString();
    // The first entry is deflated and the second stored, so the first "none (stored)" must come
    // after the first "deflated". A missing one, at -1, fails here too.
    EXPECT_GT(stored, deflated);
    EXPECT_TRUE(info.output.contains(QLatin1String("length of extra field:                          0 bytes")));

    const PackageCheck::Result py = PackageCheck::python(QString::fromLatin1(kZipfileListing), {path});
    EXPECT_EQ(py.exitCode, 0) << py.output.toStdString();
    // print ends the output with a line break, which trimmed() takes off before the comparison.
    EXPECT_EQ(py.output.trimmed(),
              QStringLiteral("z/last-name-first.xml 8\nmedia/picture.jpeg 0\nempty.txt 8\na/ünïcode.xml 0\nok"));
}

TEST(ZipWriter, FailuresKeepTheirSentences)
{
    QTemporaryDir dir;
    // The folder in the path doesn't exist, so the file can't be created and open has to fail.
    const QString missing = dir.filePath(QStringLiteral("no-such-folder/package.zip"));
    ZipWriter zip;
    EXPECT_FALSE(zip.open(missing));
    EXPECT_EQ(zip.error, QStringLiteral("The file %1 couldn't be created.").arg(QDir::toNativeSeparators(missing)));
    // Nothing is open: add and close fail without a new sentence.
    EXPECT_FALSE(zip.add(QStringLiteral("a.xml"), "a", true));
    EXPECT_FALSE(zip.close());
    EXPECT_EQ(zip.error, QStringLiteral("The file %1 couldn't be created.").arg(QDir::toNativeSeparators(missing)));

    // A second close fails because nothing is open any more, but that is no error worth a
    // sentence, so error stays empty.
    ZipWriter twice;
    ASSERT_TRUE(twice.open(dir.filePath(QStringLiteral("twice.zip"))));
    EXPECT_TRUE(twice.close());
    EXPECT_FALSE(twice.close());
    EXPECT_TRUE(twice.error.isEmpty());
}

TEST(ZipWriter, ReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.zip"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // 100,000 bytes of old content: a writer that appended, or wrote over the start without
    // truncating, would leave a file far above the 1000 bytes allowed at the end.
    old.write(QByteArray(100000, 'x'));
    old.close();

    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(zip.add(QStringLiteral("only.xml"), "<a/>", true));
    ASSERT_TRUE(zip.close());
    const QList<PackageCheck::Entry> entries = readZip(path);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("only.xml"));
    EXPECT_LT(QFileInfo(path).size(), 1000);
}

TEST(ZipWriter, AWriterDestroyedWhileOpenLeavesAReadablePackage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("abandoned.zip"));
    {
        // The writer is held in an inner block and never closed, so its destructor alone has to
        // finish the package before readZip opens it.
        auto zip = std::make_unique<ZipWriter>();
        ASSERT_TRUE(zip->open(path));
        ASSERT_TRUE(zip->add(QStringLiteral("one.xml"), "<one/>", true));
        ASSERT_TRUE(zip->add(QStringLiteral("two.xml"), "<two/>", false));
    }
    const QList<PackageCheck::Entry> entries = readZip(path);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].data, QByteArray("<two/>"));
    EXPECT_EQ(Witness::run(QStringLiteral("unzip"), {QStringLiteral("-t"), path}).exitCode, 0);
}

// Large entries go to minizip in pieces; a piece of 10 bytes makes three of 25 bytes.
TEST(ZipWriter, AnEntryWrittenInPiecesComesBackWhole)
{
    QTemporaryDir dir;
    const QByteArray data = "0123456789abcdefghij!@#$%";
    for (const bool compress : {false, true}) {
        const QString path = dir.filePath(compress ? QStringLiteral("deflated.zip") : QStringLiteral("stored.zip"));
        // The constructor argument is the piece size: 25 bytes go out as 10, 10 and 5, so the last
        // piece is a short one.
        ZipWriter zip(10);
        ASSERT_TRUE(zip.open(path));
        ASSERT_TRUE(zip.add(QStringLiteral("pieces.bin"), data, compress));
        ASSERT_TRUE(zip.close());
        const QList<PackageCheck::Entry> entries = readZip(path);
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].data, data);
        EXPECT_EQ(Witness::run(QStringLiteral("unzip"), {QStringLiteral("-t"), path}).exitCode, 0);
    }
}

// File names on Linux are bytes: the package must be where QFile looks for the same path, or the
// rename of the finished package misses it.
TEST(ZipWriter, AnAccentedPathIsCreatedUnderItsOwnBytes)
{
    QTemporaryDir dir;
    const QString composed = dir.filePath(QStringLiteral("R\u00e9sum\u00e9.xlsx.part"));
    // Form D splits each é into e and a combining accent: the UTF-8 bytes C3 A9 become 65 CC 81.
    // Both names look alike but are different files on a file system that compares bytes.
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    // If encodeName gave both names the same bytes, the two exists() checks below would contradict
    // each other whatever the writer did.
    ASSERT_NE(QFile::encodeName(composed), QFile::encodeName(decomposed));

    ZipWriter zip;
    ASSERT_TRUE(zip.open(composed));
    ASSERT_TRUE(zip.add(QStringLiteral("a.xml"), "<a/>", true));
    ASSERT_TRUE(zip.close());
    EXPECT_TRUE(QFile::exists(composed));
    EXPECT_FALSE(QFile::exists(decomposed));
    // QFile::rename finds its source by the same encoded bytes, so it succeeds only if the package
    // was created under them.
    EXPECT_TRUE(QFile::rename(composed, dir.filePath(QStringLiteral("R\u00e9sum\u00e9.xlsx"))));
}

} // namespace
