/*
 * Checks how page label ranges are read from a file, replaced by an edit and turned into one label
 * per page. A range holds a zero-based first page, a style letter, a prefix and a start number,
 * and applies until the next range begins. pageLabelRanges gives the ranges as they now stand,
 * edit results carry the labels made from them, and info keeps the labels found when the file was
 * loaded. The qpdf program serves as an independent reader to compare against.
 */
#include "EditTestUtil.h"

#include "PageLabels.h"
#include "Witness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace EngineTest;

namespace {

QString labelledFile(const QTemporaryDir& dir, const QString& name, int pages, const QByteArray& tree)
{
    Fixture::Doc doc = Fixture::numberedPages(pages);
    // The tree goes in as raw PDF text, so a test can write malformed entries. With an empty one
    // the file is expected to have no ranges and no labels.
    doc.pageLabels = tree;
    return writeFile(dir, name, Fixture::build(doc));
}

TEST(EngineLabels, RangesAreReadFromTheFile)
{
    QTemporaryDir dir;
    const QString path = labelledFile(dir, QStringLiteral("l.pdf"), 6,
                                      "<< /Nums [0 << /S /r >> 4 << /S /r /P (A-) /St 3 >> 5 << /S /X /St -5 >> ] >>");
    const QString plain = labelledFile(dir, QStringLiteral("p.pdf"), 2, QByteArray());
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    // A missing /St counts as 1. The last range has an unknown style and a negative start, and is
    // expected to fall back to decimal from 1 instead of being dropped.
    const QList<LabelRange> expected = {{0, 'r', QString(), 1}, {4, 'r', QStringLiteral("A-"), 3},
                                        {5, 'D', QString(), 1}};
    EXPECT_EQ(engine.pageLabelRanges(info.id), expected);
    // The summary shows the library's own reading of the file.
    EXPECT_EQ(info.pageLabels.mid(0, 5), (QList<QString>{"i", "ii", "iii", "iv", "A-iii"}));

    const DocInfo other = engine.open(plain, {});
    EXPECT_TRUE(engine.pageLabelRanges(other.id).isEmpty());
    EXPECT_TRUE(engine.info(other.id).pageLabels.isEmpty());
}

TEST(EngineLabels, SetLabelsShowInEditResultsButNotInInfo)
{
    QTemporaryDir dir;
    const QString path = labelledFile(dir, QStringLiteral("l.pdf"), 3, "<< /Nums [0 << /S /D /P (p) >>] >>");
    PdfEngine engine;
    const int id = engine.open(path, {}).id;
    ASSERT_GT(id, 0);

    // A range beyond the last page is dropped; ranges are sorted.
    const QList<LabelRange> given = {{1, 'A', QString(), 1}, {7, 'D', QString(), 1}, {0, 'R', QString(), 4}};
    const PdfEngine::EditResult set = engine.setPageLabels(id, given);
    ASSERT_TRUE(set.ok);
    // The result describes the document only in part: id, page sizes and labels are filled in,
    // while the path stays empty. No snapshot and no changed pages are reported for a label edit.
    EXPECT_EQ(set.info.id, id);
    EXPECT_TRUE(set.info.path.isEmpty());
    EXPECT_TRUE(set.info.error.isEmpty());
    EXPECT_EQ(set.info.pageSizes.size(), 3);
    EXPECT_EQ(set.snapshot, 0);
    EXPECT_TRUE(set.pages.isEmpty());
    // Page 0 is roman from 4, giving IV; pages 1 and 2 share the letter range, giving A and B.
    EXPECT_EQ(set.info.pageLabels, (QList<QString>{"IV", "A", "B"}));
    EXPECT_EQ(engine.pageLabelRanges(id),
              (QList<LabelRange>{{0, 'R', QString(), 4}, {1, 'A', QString(), 1}}));
    // The loaded document still says what the file says.
    EXPECT_EQ(engine.info(id).pageLabels, (QList<QString>{"p1", "p2", "p3"}));

    // No ranges at all: no labels in later results.
    const PdfEngine::EditResult cleared = engine.setPageLabels(id, {});
    ASSERT_TRUE(cleared.ok);
    // Clearing the ranges leaves an empty list, not plain page numbers.
    EXPECT_TRUE(cleared.info.pageLabels.isEmpty());
    EXPECT_TRUE(engine.pageLabelRanges(id).isEmpty());
}

// The label ranges as qpdf reads them from the file.
QList<LabelRange> qpdfRanges(const QString& path)
{
    const Witness::Run run = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json"),
                                                                   QStringLiteral("--json-key=pagelabels"), path});
    // This check does not stop the function, so a failed run still returns whatever could be
    // parsed. The caller's check on the number of ranges guards against an empty list.
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    QList<LabelRange> ranges;
    for (const QJsonValue& item : QJsonDocument::fromJson(run.output.toUtf8())["pagelabels"].toArray()) {
        const QJsonObject label = item["label"].toObject();
        LabelRange range;
        range.firstPage = item["index"].toInt();
        const QString style = label["/S"].toString();
        // The style is a PDF name such as "/r", so its second character is the letter. A range
        // with only a prefix has no /S and gets '\0'.
        range.style = style.size() == 2 ? style[1].toLatin1() : '\0';
        range.prefix = label["/P"].toString().mid(2);   // "u:" and the text
        range.start = label["/St"].toInt(1);
        ranges.append(range);
    }
    return ranges;
}

TEST(EngineLabels, LabelsAgreeWithQpdfAfterOpenAndEdits)
{
    QTemporaryDir dir;
    // A tree of two levels with every style, prefixes (one of them only a prefix) and starts.
    Fixture::Doc doc = Fixture::numberedPages(12);
    // Under the PDF rules the pages read i, ii, 5, 6, App-A, aa, bb, ß, MCMXCIV, MCMXCV, x.3, x.4.
    // Letters double after z, so a start of 27 gives aa and the next page bb. The /Limits of each
    // node must match the first and last keys it covers.
    doc.objects = {"<< /Limits [0 4] /Nums [0 << /S /r >> 2 << /S /D /St 5 >> 4 << /S /A /P (App-) >>] >>",
                   "<< /Limits [5 11] /Nums [5 << /S /a /St 27 >> 7 << /P <FEFF00DF> >> 8 << /S /R /St 1994 >> "
                   "10 << /S /D /P (x.) /St 3 >>] >>"};
    doc.pageLabels = "<< /Kids [{{object:0}} {{object:1}}] >>";
    const int pages = 12;
    const QString path = writeFile(dir, QStringLiteral("l.pdf"), Fixture::build(doc));
    const QList<LabelRange> ranges = qpdfRanges(path);
    ASSERT_EQ(ranges.size(), 7);
    // The ranges come from qpdf but the text comes from PageLabels, so a mismatch below can lie in
    // either the reading or the formatting.
    const QList<QString> expected = PageLabels::labelsFor(ranges, pages);

    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    EXPECT_EQ(info.pageLabels, expected);
    // Edits read them again from the document.
    const PdfEngine::EditResult rotated = engine.rotatePages(info.id, {3}, 1);
    ASSERT_TRUE(rotated.ok);
    EXPECT_EQ(rotated.info.pageLabels, expected);
    const PdfEngine::EditResult again = engine.rotatePages(info.id, {3}, 3);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.info.pageLabels, expected);
    EXPECT_EQ(engine.info(info.id).pageLabels, expected);
}

TEST(EngineLabels, UnknownDocument)
{
    PdfEngine engine;
    // Failure on an unknown id shows only in ok and in the zero id; the error text stays empty.
    const PdfEngine::EditResult result = engine.setPageLabels(42, {{0, 'D', QString(), 1}});
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.isEmpty());
    EXPECT_EQ(result.info.id, 0);
    EXPECT_TRUE(engine.pageLabelRanges(42).isEmpty());
    EXPECT_EQ(engine.info(42).id, 0);
}

} // namespace
