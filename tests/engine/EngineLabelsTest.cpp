#include "EditTestUtil.h"

#include <gtest/gtest.h>

using namespace EngineTest;

namespace {

QString labelledFile(const QTemporaryDir& dir, const QString& name, int pages, const QByteArray& tree)
{
    Fixture::Doc doc = Fixture::numberedPages(pages);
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
    EXPECT_EQ(set.info.id, id);
    EXPECT_TRUE(set.info.path.isEmpty());
    EXPECT_TRUE(set.info.error.isEmpty());
    EXPECT_EQ(set.info.pageSizes.size(), 3);
    EXPECT_EQ(set.snapshot, 0);
    EXPECT_TRUE(set.pages.isEmpty());
    EXPECT_EQ(set.info.pageLabels, (QList<QString>{"IV", "A", "B"}));
    EXPECT_EQ(engine.pageLabelRanges(id),
              (QList<LabelRange>{{0, 'R', QString(), 4}, {1, 'A', QString(), 1}}));
    // The loaded document still says what the file says.
    EXPECT_EQ(engine.info(id).pageLabels, (QList<QString>{"p1", "p2", "p3"}));

    // No ranges at all: no labels in later results.
    const PdfEngine::EditResult cleared = engine.setPageLabels(id, {});
    ASSERT_TRUE(cleared.ok);
    EXPECT_TRUE(cleared.info.pageLabels.isEmpty());
    EXPECT_TRUE(engine.pageLabelRanges(id).isEmpty());
}

TEST(EngineLabels, UnknownDocument)
{
    PdfEngine engine;
    const PdfEngine::EditResult result = engine.setPageLabels(42, {{0, 'D', QString(), 1}});
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.isEmpty());
    EXPECT_EQ(result.info.id, 0);
    EXPECT_TRUE(engine.pageLabelRanges(42).isEmpty());
    EXPECT_EQ(engine.info(42).id, 0);
}

} // namespace
