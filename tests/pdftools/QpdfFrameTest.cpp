/*
 * Runs the qpdf helpers on small generated PDFs and checks three outcomes together: the returned
 * value, the error text and the last line of the log. Editing goes through a guard that turns a
 * failure into an empty result and hands it to a reporter, and label reading works on a file path
 * and fills a list. The log is shared by the tests, so its last line has to be read straight after
 * the call that wrote it. An error preset to "untouched" shows that success writes nothing there.
 */
#include "QpdfTools.h"
#include "QpdfTools_p.h"

#include "TestSupport.h"
#include "Witness.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

const QString kQpdfLog = QStringLiteral("qpdf.log");

// A field operation in the frame's shape: loads, counts the pages, writes the document back.
QByteArray rewrite(const QByteArray& bytes, const QByteArray& password, QString* error)
{
    // The reporter chosen here decides how a failure looks: this one gives the caller the bare
    // message and puts the operation name only in the log.
    return QpdfTools::guarded(QpdfTools::reportFieldOpError, QStringLiteral("add fields"), error, [&] {
        QPDF pdf;
        QpdfTools::loadBytes(pdf, bytes, password);
        if (QPDFPageDocumentHelper(pdf).getAllPages().empty())
            return QByteArray(); // does not fit: empty without an error
        return QpdfTools::writeToBytes(pdf);
    });
}

TEST(QpdfFrame, WritesACompleteDocument)
{
    const QByteArray bytes = Fixture::build(Fixture::numberedPages(2));
    QString error = QStringLiteral("untouched");
    const QByteArray out = rewrite(bytes, QByteArray(), &error);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(error, QStringLiteral("untouched"));
    EXPECT_TRUE(out.startsWith("%PDF-"));
    // Each incremental update appends its own startxref, so a count of 1 rules out old bytes with
    // a tail added.
    EXPECT_EQ(out.count("startxref"), 1) << "a whole file, never an incremental update";

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(writeFile(path, out));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    EXPECT_TRUE(Witness::pdfToText(path, 2).contains(QLatin1String("Page 2")));
}

TEST(QpdfFrame, EmptyPasswordMeansNoPassword)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.ownerPassword = QStringLiteral("owner"); // opens without a user password
    const QByteArray bytes = Fixture::build(doc);
    ASSERT_FALSE(bytes.isEmpty());
    QString error;
    EXPECT_FALSE(rewrite(bytes, QByteArray(), &error).isEmpty()) << error.toStdString();
    EXPECT_FALSE(rewrite(bytes, QByteArrayLiteral("owner"), &error).isEmpty()) << error.toStdString();
}

TEST(QpdfFrame, FieldOperationFailuresCarryQpdfsMessageAndAreLogged)
{
    Fixture::Doc locked = Fixture::numberedPages(1);
    locked.userPassword = QStringLiteral("secret");
    // The 40-byte case breaks off near the header, too early for qpdf to rebuild a page tree.
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray password;
    } cases[] = {
        {"wrong password", Fixture::build(locked), QByteArrayLiteral("wrong")},
        {"missing password", Fixture::build(locked), QByteArray()},
        {"not a PDF", QByteArrayLiteral("hello, world"), QByteArray()},
        {"truncated", Fixture::build(Fixture::numberedPages(1)).left(40), QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(rewrite(c.bytes, c.password, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
        // The caller shows this text itself, so the operation name must not be in it; the log line
        // below adds "add fields failed: " in front of the same text.
        EXPECT_FALSE(error.startsWith(QLatin1String("add fields")));
        EXPECT_EQ(lastLogLine(kQpdfLog), QStringLiteral("add fields failed: ") + error);
    }
    // Without an error pointer the failure is still logged.
    EXPECT_TRUE(rewrite("junk", QByteArray(), nullptr).isEmpty());
    // With no error string to compare against, only the prefix of the line can be checked.
    EXPECT_TRUE(lastLogLine(kQpdfLog).startsWith(QLatin1String("add fields failed: ")));
}

TEST(QpdfFrame, DocumentOperationFailuresArePrefixedWithTheOperation)
{
    const std::runtime_error e("broken object");
    QString error;
    // Unlike the field reporter, this one puts the operation in front of the message for the
    // caller too, so error and log line are identical.
    QpdfTools::reportQpdfError(&error, QStringLiteral("clear form"), e);
    EXPECT_EQ(error, QStringLiteral("clear form: broken object"));
    EXPECT_EQ(lastLogLine(kQpdfLog), error);
    QpdfTools::reportQpdfError(nullptr, QStringLiteral("layers"), e);
    EXPECT_EQ(lastLogLine(kQpdfLog), QStringLiteral("layers: broken object"));
}

TEST(ReadLabels, ReadsTheNumberTree)
{
    // Keys are page indexes from 0, and an expected range lists first page, style, prefix and
    // start. Style 0 means no numbering: it results from a missing /S, from a string such as (r)
    // and from a longer name such as /Dr. A single unknown letter gives 'D' instead. The start is
    // 1 unless /St is an integer of at least 2, and 99999999999 is cut to the largest 32-bit int.
    const struct {
        const char* name;
        QByteArray tree; // empty: no /PageLabels
        QList<LabelRange> expected;
    } cases[] = {
        {"no labels", QByteArray(), {}},
        {"not a dictionary", "[0 << /S /r >>]", {}},
        {"style, prefix and start", "<< /Nums [4 << /S /r /P (A-) /St 3 >>] >>", {{4, 'r', "A-", 3}}},
        {"every known style", "<< /Nums [0 << /S /D >> 1 << /S /R >> 2 << /S /r >> 3 << /S /A >> 4 << /S /a >>] >>",
         {{0, 'D', "", 1}, {1, 'R', "", 1}, {2, 'r', "", 1}, {3, 'A', "", 1}, {4, 'a', "", 1}}},
        {"unknown letter is decimal, no style is none",
         "<< /Nums [0 << /S /X >> 1 << /P (x) >> 2 << /S (r) >> 3 << /S /Dr >>] >>",
         {{0, 'D', "", 1}, {1, 0, "x", 1}, {2, 0, "", 1}, {3, 0, "", 1}}},
        {"starts below 2 and non-integers give 1",
         "<< /Nums [0 << /S /D /St 0 >> 1 << /S /D /St -5 >> 2 << /S /D /St 2.5 >> 3 << /S /D /St 2 >>] >>",
         {{0, 'D', "", 1}, {1, 'D', "", 1}, {2, 'D', "", 1}, {3, 'D', "", 2}}},
        {"a huge start is clamped", "<< /Nums [0 << /S /D /St 99999999999 >>] >>", {{0, 'D', "", 2147483647}}},
        {"UTF-16 prefix", "<< /Nums [0 << /P <FEFF00C40416> >>] >>", {{0, 0, QString::fromUtf8("\u00c4\u0416"), 1}}},
        {"entries that are not dictionaries skipped", "<< /Nums [0 /x 2 << /S /a >>] >>", {{2, 'a', "", 1}}},
        {"kids in key order",
         "<< /Kids [<< /Limits [0 1] /Nums [0 << /S /r >> 1 << /S /D >>] >> "
         "<< /Limits [5 5] /Nums [5 << /S /A >>] >>] >>",
         {{0, 'r', "", 1}, {1, 'D', "", 1}, {5, 'A', "", 1}}},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture::Doc doc = Fixture::numberedPages(6);
        doc.pageLabels = c.tree;
        const QString path = writeFixture(dir, QStringLiteral("labels.pdf"), doc);
        ASSERT_FALSE(path.isEmpty());
        // The stale entry must vanish even when the file has no labels, which shows that the list
        // is replaced and not appended to.
        QList<LabelRange> ranges{{9, 'D', "stale", 1}};
        QString error;
        EXPECT_TRUE(QpdfTools::readLabels(path, QByteArray(), &ranges, &error)) << error.toStdString();
        EXPECT_EQ(ranges, c.expected);
    }
}

TEST(ReadLabels, StopsAtOneHundredThousandRanges)
{
    QByteArray tree = "<< /Nums [";
    // The bound is inclusive, so 100001 entries are written, one more than the limit. The document
    // has one page, so the reader evidently does not drop ranges that start past the last page.
    for (int i = 0; i <= 100000; ++i)
        tree += QByteArray::number(i) + " << >> ";
    tree += "] >>";
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pageLabels = tree;
    QTemporaryDir dir;
    const QString path = writeFixture(dir, QStringLiteral("many.pdf"), doc);
    ASSERT_FALSE(path.isEmpty());
    QList<LabelRange> ranges;
    // Reaching the limit still counts as success: the ranges read so far are kept.
    ASSERT_TRUE(QpdfTools::readLabels(path, QByteArray(), &ranges, nullptr));
    ASSERT_EQ(ranges.size(), 100000);
    EXPECT_EQ(ranges.last().firstPage, 99999);
}

TEST(ReadLabels, EncryptedFileWithItsPassword)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.userPassword = QStringLiteral("pw");
    doc.pageLabels = "<< /Nums [0 << /S /R /P (Intro ) >>] >>";
    QTemporaryDir dir;
    const QString path = writeFixture(dir, QStringLiteral("locked.pdf"), doc);
    QList<LabelRange> ranges;
    QString error;
    ASSERT_TRUE(QpdfTools::readLabels(path, QByteArrayLiteral("pw"), &ranges, &error)) << error.toStdString();
    EXPECT_EQ(ranges, (QList<LabelRange>{{0, 'R', "Intro ", 1}}));

    // The list still holds the range from the first call, so the failure has to empty it.
    EXPECT_FALSE(QpdfTools::readLabels(path, QByteArrayLiteral("nope"), &ranges, &error));
    EXPECT_TRUE(ranges.isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("page labels of %1: ").arg(path))) << error.toStdString();
    EXPECT_EQ(lastLogLine(kQpdfLog), error);
}

TEST(ReadLabels, MissingFileFailsWithTheOperationName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.pdf"));
    QList<LabelRange> ranges{{0, 'r', "", 1}};
    QString error;
    EXPECT_FALSE(QpdfTools::readLabels(path, QByteArray(), &ranges, &error));
    EXPECT_TRUE(ranges.isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("page labels of %1: ").arg(path))) << error.toStdString();
    // 17 is the length of "page labels of " (15) plus ": " (2), so a longer error proves that a
    // reason follows the prefix.
    EXPECT_GT(error.size(), path.size() + 17);
    EXPECT_EQ(lastLogLine(kQpdfLog), error);
}

} // namespace
