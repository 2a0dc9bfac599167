/*
 * Checks that page marks, here a header and a watermark, are stamped on chosen pages of an open
 * document, read back as the options they were made with, and removed by kind. Each test opens a
 * generated PDF and edits it through the engine by its document id. Besides the returned result,
 * the tests look at the bytes of the current file, its extracted text or the kinds found in it.
 * The snapshot number an edit returns leads back to the bytes before it.
 */
#include "EditTestUtil.h"

#include <gtest/gtest.h>

using namespace EngineTest;

namespace {

class EnginePageMarks : public ::testing::Test {
protected:
    int openPages(int count)
    {
        const QString path = writeFile(dir, QStringLiteral("doc.pdf"), Fixture::build(Fixture::numberedPages(count)));
        const DocInfo info = engine.open(path, {});
        // EXPECT and not ASSERT, because a gtest ASSERT cannot stand in a function that returns a
        // value.
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }

    QTemporaryDir dir;
    PdfEngine engine;
};

PageMarks::Options headerOn(const char* pages)
{
    PageMarks::Options o;
    o.pages = QString::fromUtf8(pages);
    // The tags are filled in page by page: the second of five pages reads "Marked 2 of 5 in
    // doc.pdf".
    o.h[1] = QStringLiteral("Marked <<page>> of <<pages>> in <<file>>");
    return o;
}

TEST_F(EnginePageMarks, StampsChosenPagesWithUndo)
{
    const int id = openPages(5);
    const QByteArray before = currentFile(engine, id);
    const int snapshotBefore = engine.snapshotNow(id);

    PageMarks::Result result;
    // A leftover value that must not survive: the successful call below has to set it to 1.
    result.nextNumber = -5;
    PdfEngine::EditResult r = engine.applyPageMarks(id, headerOn("7"), QStringLiteral("doc.pdf"), &result);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("Those pages aren't in the document."));
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_EQ(result.error, r.error);
    EXPECT_EQ(result.pages, 0);
    EXPECT_EQ(currentFile(engine, id), before);
    // No snapshot was taken by the failed edit: the next id follows the one taken above.
    EXPECT_EQ(engine.snapshotNow(id), snapshotBefore + 1);

    // The range is cut to the document, so 2-9 marks pages 2 to 5, four in all. The 7 above had no
    // page left after that and was refused.
    r = engine.applyPageMarks(id, headerOn("2-9"), QStringLiteral("doc.pdf"), &result);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.snapshot, 0);
    EXPECT_EQ(result.pages, 4);
    EXPECT_EQ(result.nextNumber, 1);
    EXPECT_TRUE(result.outlined.isEmpty());
    EXPECT_TRUE(result.pdf.isEmpty());
    EXPECT_TRUE(result.error.isEmpty());
    const QString marked = writeFile(dir, QStringLiteral("marked.pdf"), currentFile(engine, id));
    const QStringList texts = pageTexts(marked);
    ASSERT_EQ(texts.size(), 5);
    EXPECT_FALSE(texts[0].contains(QLatin1String("Marked")));
    for (int page = 1; page < 5; ++page)
        EXPECT_TRUE(texts[page].contains(QStringLiteral("Marked %1 of 5 in doc.pdf").arg(page + 1))) << texts[page].toStdString();

    const PdfEngine::EditResult undone = engine.restoreSnapshot(id, r.snapshot);
    ASSERT_TRUE(undone.ok) << undone.error.toStdString();
    EXPECT_EQ(currentFile(engine, id), before);
    EXPECT_TRUE(engine.pageMarkKinds(id).isEmpty());
}

TEST_F(EnginePageMarks, ListsReadsAndRemovesKinds)
{
    const int id = openPages(2);
    PageMarks::Options watermark;
    watermark.kind = PageMarks::Watermark;
    watermark.text = QStringLiteral("DRAFT");
    watermark.pages = QStringLiteral("2");
    ASSERT_TRUE(engine.applyPageMarks(id, watermark, QString(), nullptr).ok);
    // An empty page list means all pages, so page 2 ends up with both kinds. The header is listed
    // first although it was applied second.
    ASSERT_TRUE(engine.applyPageMarks(id, headerOn(""), QString(), nullptr).ok);
    // Page 1 carries only the header, page 2 the watermark before it.
    EXPECT_EQ(engine.pageMarkKinds(id), (QList<PageMarks::Kind>{PageMarks::HeaderFooter, PageMarks::Watermark}));

    PageMarks::Options read;
    // 99 shows whether the options were touched: asking for a kind the document does not have
    // returns false and leaves them alone.
    read.size = 99;
    EXPECT_FALSE(engine.pageMarkOptions(id, PageMarks::Bates, &read));
    EXPECT_EQ(read.size, 99);
    EXPECT_FALSE(engine.pageMarkOptions(id + 100, PageMarks::Watermark, &read));
    EXPECT_TRUE(engine.pageMarkKinds(id + 100).isEmpty());
    ASSERT_TRUE(engine.pageMarkOptions(id, PageMarks::Watermark, &read));
    EXPECT_EQ(read, watermark);

    PdfEngine::EditResult r = engine.removePageMarks(id, PageMarks::Bates);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("There was nothing to remove the bates."));
    r = engine.removePageMarks(id, PageMarks::Watermark);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.snapshot, 0);
    EXPECT_EQ(engine.pageMarkKinds(id), QList<PageMarks::Kind>{PageMarks::HeaderFooter});
}

} // namespace
