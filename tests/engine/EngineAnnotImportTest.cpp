#include "EditTestUtil.h"

#include "AnnotBuilder.h"
#include "CrowdedFixtures.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

// Adding many comments in one job: what a Stop or a failure leaves in the document, and how the
// work grows with the number of comments and with the comments already on the page.
namespace {

// The /NM names of every page's annotations in a written file, with the /CA of those that have one.
struct FileComments {
    QList<QStringList> names;
    QHash<QString, double> opacity;
    QSet<QString> drawnTranslucent;   // those whose appearance sets the opacity first
};

FileComments readComments(const QString& path)
{
    FileComments out;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toUtf8().constData());
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QStringList names;
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (annots.isArray()) {
            for (QPDFObjectHandle annot : annots.aitems()) {
                const QString name = QString::fromStdString(annot.getKey("/NM").getUTF8Value());
                names << name;
                if (annot.getKey("/CA").isNumber())
                    out.opacity.insert(name, annot.getKey("/CA").getNumericValue());
                QPDFObjectHandle normal = annot.getKey("/AP").getKey("/N");
                if (normal.isStream()) {
                    const std::shared_ptr<Buffer> data = normal.getStreamData(qpdf_dl_generalized);
                    if (std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()).starts_with("/XqCA gs"))
                        out.drawnTranslucent.insert(name);
                }
            }
        }
        out.names << names;
    }
    return out;
}

// `count` comments over three pages: half transparent lines (drawn by this program), notes and
// highlights; every fifth has no name of its own.
QList<AnnotSpec> records(int count)
{
    QList<AnnotSpec> out;
    for (int i = 0; i < count; ++i) {
        MarkStyle style;
        style.color = i % 3 == 0 ? QColor(0, 0, 255, 128) : QColor(217, 48, 37);
        style.width = 1;
        style.author = QStringLiteral("Importer");
        const int page = i % 3;
        const double y = 40 + (i / 3) % 60 * 11;
        AnnotSpec spec;
        if (i % 3 == 0)
            spec = AnnotBuilder::line(page, QPointF(60, y), QPointF(180, y + 9), false, style);
        else if (i % 3 == 1)
            spec = AnnotBuilder::note(page, QPointF(300, y), QStringLiteral("note %1").arg(i), style);
        else
            spec = AnnotBuilder::textMarkup(9, page, {QRectF(360, y, 100, 9)}, style, QStringLiteral("Highlight"),
                                            QString());
        spec.NM = i % 5 == 4 ? QString() : QStringLiteral("import-%1").arg(i);
        out << spec;
    }
    return out;
}

class AnnotImport : public ::testing::Test {
protected:
    int open(const Fixture::Doc& doc)
    {
        const DocInfo info = engine.open(writeFile(dir, QStringLiteral("doc%1.pdf").arg(++files), Fixture::build(doc)), {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // The open document written out, read by every independent reader without a remark.
    FileComments written(int id)
    {
        const QString path = savedCopy(engine, id, dir, QStringLiteral("seen%1.pdf").arg(++files));
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
        return readComments(path);
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int files = 0;
};

TEST_F(AnnotImport, AStoppedOrFailedBatchLeavesWhatItSays)
{
    const int id = open(Fixture::numberedPages(3));
    const QList<AnnotSpec> list = records(60);

    // Stopped before record 25: those before it are in, under the names the answer gives.
    PdfEngine::AddProgress stopped;
    stopped.stopBefore = 25;
    const PdfEngine::EditResult part = engine.addAnnots(id, list, &stopped);
    ASSERT_TRUE(part.ok) << part.error.toStdString();
    ASSERT_EQ(part.created.size(), 25);
    EXPECT_EQ(part.number, 25);
    EXPECT_EQ(stopped.done.load(), 25);
    EXPECT_EQ(part.pages, (QList<int>{0, 1, 2}));
    EXPECT_NE(part.snapshot, 0);
    FileComments seen = written(id);
    QStringList inFile = seen.names.value(0) + seen.names.value(1) + seen.names.value(2);
    EXPECT_EQ(QSet<QString>(inFile.begin(), inFile.end()), QSet<QString>(part.created.begin(), part.created.end()));
    for (int i = 0; i < 25; ++i) {
        if (!list.at(i).NM.isEmpty()) {
            EXPECT_EQ(part.created.at(i), list.at(i).NM);
        }
        // The translucent lines are translucent in the file, the others opaque.
        EXPECT_NEAR(seen.opacity.value(part.created.at(i), 1.0), i % 3 == 0 ? 0.502 : 1.0, 0.001) << i;
        EXPECT_EQ(seen.drawnTranslucent.contains(part.created.at(i)), i % 3 == 0) << i;
    }

    // Its undo takes every one of them out.
    ASSERT_TRUE(engine.restoreSnapshot(id, part.snapshot).ok);
    seen = written(id);
    EXPECT_EQ(seen.names, (QList<QStringList>{{}, {}, {}}));

    // A record that cannot be added takes the ones before it back out: the document is as it was.
    QList<AnnotSpec> broken = list;
    broken[10].page = 7;
    const PdfEngine::EditResult failed = engine.addAnnots(id, broken);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, QStringLiteral("That page does not exist."));
    EXPECT_TRUE(failed.created.isEmpty());
    EXPECT_EQ(failed.snapshot, 0);
    EXPECT_EQ(written(id).names, (QList<QStringList>{{}, {}, {}}));

    // Stopped before the first record nothing changes and nothing is kept for undo.
    PdfEngine::AddProgress atOnce;
    atOnce.stop = true;
    const PdfEngine::EditResult none = engine.addAnnots(id, list, &atOnce);
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.created.isEmpty());
    EXPECT_EQ(none.snapshot, 0);

    // The whole list, each page's comments in the order given.
    const PdfEngine::EditResult all = engine.addAnnots(id, list);
    ASSERT_TRUE(all.ok) << all.error.toStdString();
    ASSERT_EQ(all.created.size(), 60);
    seen = written(id);
    for (int page = 0; page < 3; ++page) {
        QStringList expected;
        for (int i = page; i < 60; i += 3)
            expected << all.created.at(i);
        EXPECT_EQ(seen.names.value(page), expected) << page;
    }
    EXPECT_EQ(engine.annotations(id, 1).size(), 20);
}

TEST_F(AnnotImport, WorkGrowsWithTheCommentsAddedNotWithThoseOnThePage)
{
    // A page that already holds 2,000 comments without an appearance of their own.
    const int id = open(Fixture::crowdedPage(3, 2000));

    const auto onPages = [&] {
        unsigned long count = 0;
        for (int page = 0; page < 3; ++page)
            count += static_cast<unsigned long>(engine.annotations(id, page).size());
        return count;
    };

    // One rectangle on the crowded page costs what it costs on an empty page: once the page is
    // open (the first add reads it), the next add reads no annotation of the page again, draws
    // nothing and looks at the appearance of the new comment alone.
    MarkStyle style;
    style.color = QColor(217, 48, 37);
    const auto addOne = [&](int page) {
        const PdfEngine::WorkCounts before = engine.workCounts();
        EXPECT_TRUE(engine.addAnnot(id, AnnotBuilder::rectangle(page, QRectF(100, 100, 50, 30), style)).ok);
        const PdfEngine::WorkCounts after = engine.workCounts();
        EXPECT_EQ(after.annotationsDrawn - before.annotationsDrawn, 0UL) << page;
        EXPECT_EQ(after.summaries - before.summaries, 1UL) << page;
        EXPECT_EQ(after.rewrites - before.rewrites, 0UL) << page;
        return after;
    };
    for (const int page : {1, 0}) {
        addOne(page);
        const PdfEngine::WorkCounts before = engine.workCounts();
        const PdfEngine::WorkCounts after = addOne(page);
        EXPECT_EQ(after.pagesLoaded - before.pagesLoaded, 0UL) << page;
        EXPECT_EQ(after.annotationsRead - before.annotationsRead, 0ULL) << page;
        EXPECT_EQ(after.appearancesLookedAt - before.appearancesLookedAt, 1UL) << page;
    }
    // Each added comment has its own appearance, and the page lists all of them.
    ASSERT_EQ(engine.annotations(id, 0).size(), 2002);
    ASSERT_EQ(engine.annotations(id, 1).size(), 2);

    // An import reads each of its pages at most once (though its records take the pages in turn;
    // the page the last add kept is not read again), draws nothing, looks at the appearances of
    // the comments it adds alone, sums the document up once and rewrites it once for all its
    // translucent comments, however many comments it has.
    for (const int count : {30, 300}) {
        const unsigned long listed = onPages();
        const PdfEngine::WorkCounts before = engine.workCounts();
        const PdfEngine::EditResult result = engine.addAnnots(id, records(count));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        const PdfEngine::WorkCounts after = engine.workCounts();
        EXPECT_LE(after.pagesLoaded - before.pagesLoaded, 3UL) << count;
        EXPECT_LE(after.annotationsRead - before.annotationsRead, listed) << count;
        EXPECT_EQ(after.annotationsDrawn - before.annotationsDrawn, 0UL) << count;
        EXPECT_EQ(after.appearancesLookedAt - before.appearancesLookedAt, static_cast<unsigned long>(count)) << count;
        EXPECT_EQ(after.summaries - before.summaries, 1UL) << count;
        EXPECT_EQ(after.rewrites - before.rewrites, 1UL) << count;
    }
}

TEST_F(AnnotImport, TheViewsReadsOfACrowdedPageLeaveItOpenForTheNextAdd)
{
    // Pages 0 to 5 hold 1,500 comments each, page 6 none.
    Fixture::Doc crowded = Fixture::crowdedPage(7, 1500);
    for (int page = 1; page < 6; ++page)
        crowded.pages[page].annots = crowded.pages[0].annots;
    const int id = open(crowded);
    quint64 ticket = 0;
    // What the view asks of a page it shows: its image, its text and its comments.
    const auto view = [&](int page) {
        engine.requestRender(id, page, 1.0, 0, 1, ++ticket, 0);
        engine.requestText(id, page, 0, 2, ticket);
        drain(engine);
        return engine.annotations(id, page).size();
    };
    MarkStyle style;
    style.color = QColor(217, 48, 37);
    const auto addOne = [&](int page) {
        const PdfEngine::WorkCounts before = engine.workCounts();
        EXPECT_TRUE(engine.addAnnot(id, AnnotBuilder::rectangle(page, QRectF(100, 100, 50, 30), style)).ok) << page;
        const PdfEngine::WorkCounts after = engine.workCounts();
        return std::pair(after.pagesLoaded - before.pagesLoaded, after.annotationsRead - before.annotationsRead);
    };

    // Drawn, read and listed, the page is read once; the add that follows loads it no more.
    PdfEngine::WorkCounts before = engine.workCounts();
    EXPECT_EQ(view(0), 1500);
    EXPECT_EQ(engine.workCounts().annotationsRead - before.annotationsRead, 1500ULL);
    EXPECT_EQ(addOne(0), std::pair(0UL, 0ULL));

    // A few such pages stay open, the one read longest ago going first; a page with few comments
    // is closed as before.
    for (int page = 1; page < 7; ++page)
        view(page);
    EXPECT_EQ(addOne(5), std::pair(0UL, 0ULL));
    EXPECT_EQ(addOne(6), std::pair(1UL, 0ULL));
    EXPECT_EQ(addOne(0), std::pair(1UL, 1501ULL));

    // An edit closes them: the page is read again as the edit left it.
    const auto listsOld7 = [&](int page) {
        const QList<AnnotInfo> listed = engine.annotations(id, page);
        return std::any_of(listed.begin(), listed.end(),
                           [](const AnnotInfo& a) { return a.nm == QLatin1String("old-7"); });
    };
    view(1);
    ASSERT_TRUE(engine.removeAnnot(id, 1, QStringLiteral("old-7")).ok);
    before = engine.workCounts();
    EXPECT_EQ(view(1), 1499);
    EXPECT_EQ(engine.workCounts().annotationsRead - before.annotationsRead, 1499ULL);
    EXPECT_FALSE(listsOld7(1));
    EXPECT_EQ(addOne(1), std::pair(0UL, 0ULL));
    EXPECT_EQ(engine.annotations(id, 1).size(), 1500);
    EXPECT_FALSE(listsOld7(1));
    EXPECT_EQ(engine.annotations(id, 0).size(), 1502);
    EXPECT_EQ(engine.annotations(id, 6).size(), 1);
}

TEST_F(AnnotImport, TheFirstChangeAfterACrowdedPageWasDrawnFreesNoMoreThanAfterAnEmptyOne)
{
    // Page 0 holds 2,000 comments without an appearance of their own, which MuPDF makes in memory
    // to draw them, page 1 none. Each document is opened afresh, its page drawn as the view does,
    // and one rectangle added: the document's first change.
    const Fixture::Doc crowded = Fixture::crowdedPage(2, 2000);
    MarkStyle style;
    style.color = QColor(217, 48, 37);
    unsigned long long freed[2] = {};
    for (const int page : {0, 1}) {
        SCOPED_TRACE(page);
        const int id = open(crowded);
        engine.requestRender(id, page, 1.0, 0, 1, 1, 0);
        drain(engine);
        const unsigned long long before = engine.workCounts().blocksFreed;
        ASSERT_TRUE(engine.addAnnot(id, AnnotBuilder::rectangle(page, QRectF(100, 100, 50, 30), style)).ok);
        freed[page] = engine.workCounts().blocksFreed - before;
        // Drawn again, listed and written, the page has the new comment beside the old ones.
        engine.requestRender(id, page, 1.0, 0, 1, 2, 0);
        drain(engine);
        EXPECT_EQ(engine.annotations(id, page).size(), page == 0 ? 2001 : 1);
        const FileComments file = written(id);
        EXPECT_EQ(file.names.at(page).size(), page == 0 ? 2001 : 1);
        engine.close(id);
    }
    // The appearances drawn for the crowded page were not freed by the add (before, by MuPDF at
    // the change: 32 blocks per comment) but while the worker had nothing else to do, the
    // document closed or not.
    EXPECT_LE(freed[0], 2 * freed[1] + 200) << freed[1];
    QElapsedTimer waited;
    waited.start();
    while (engine.workCounts().setAsideWaiting > 0 && waited.elapsed() < 30000)
        QThread::msleep(5);
    EXPECT_EQ(engine.workCounts().setAsideWaiting, 0UL);
}

} // namespace
