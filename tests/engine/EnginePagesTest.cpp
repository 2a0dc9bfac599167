/*
 * Tests page edits on an open PDF: turning, reordering, deleting, restoring, inserting, importing
 * and writing out pages, and the calculations that place pictures and break text into lines. Most
 * tests build a document, open it for an id, edit it by that id, then save a copy and read pages,
 * text or references back from the copy. Edits add up within a test, so later expectations build
 * on the steps before them. A deletion returns a token that a restore uses up. Page lists and
 * places given to the engine count from 0, while texts, typed ranges and bookmarks count from 1.
 */
#include "EditTestUtil.h"

#include "EngineTestAccess.h"
#include "ForeignAnnots.h"
#include "LatexFixtures.h"
#include "ObjectGraph.h"
#include "PdfEngine_p.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QRegularExpression>
#include <QPainter>

#include <functional>

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// Builds the expected page texts from page numbers counted from 1. A 0 stands for a blank page,
// whose text is empty: {1, 0, 2} gives "Page 1", "" and "Page 2".
QStringList numbered(std::initializer_list<int> pages)
{
    QStringList texts;
    for (int page : pages)
        texts << (page ? QStringLiteral("Page %1").arg(page) : QString());
    return texts;
}

// One engine with one open document of numbered pages, and a folder for what the test writes.
class Pages : public ::testing::Test {
protected:
    // The default name is the same on every call, so a test that keeps a second document open
    // gives that one a name of its own.
    int openDoc(const Fixture::Doc& doc, const QString& name = QStringLiteral("doc.pdf"))
    {
        const QString path = writeFile(dir, name, Fixture::build(doc));
        const DocInfo info = engine.open(path, {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // The open document as a file, checked by qpdf.
    QString saved(int id)
    {
        // The counter gives every copy its own name, so a copy taken before an edit is still there
        // to compare with one taken after it.
        const QString path = savedCopy(engine, id, dir, QStringLiteral("saved%1.pdf").arg(++saves));
        QString report;
        // An empty path, meaning no copy was made, fails here before qpdf is started; the report
        // is then empty too.
        EXPECT_TRUE(!path.isEmpty() && Witness::qpdfCheck(path, &report)) << report.toStdString();
        return path;
    }

    // Declared before the engine and therefore destroyed after it, so the folder outlives whatever
    // the engine still has open in it.
    QTemporaryDir dir;
    PdfEngine engine;
    int saves = 0;
};

TEST_F(Pages, Rotate)
{
    struct Case {
        const char* name;
        QList<int> pages;
        // Quarter turns clockwise, of which only the remainder by four counts: 5 is one turn, and
        // -1 is three, or 270 degrees. INT_MIN is a multiple of four, so INT_MIN + 3 also leaves
        // three turns; it is there to catch an overflow when the number is negated or multiplied
        // by 90.
        int turns;
        QList<int> degrees;   // of the three pages afterwards
    };
    // A page named twice is turned once: two half turns would bring the third page back to 0
    // instead of 180. A list without a valid page is no error; the call succeeds and the pages
    // stay as they are.
    const Case cases[] = {
        {"one quarter", {1}, 1, {0, 90, 0}},
        {"five quarters are one", {0}, 5, {90, 0, 0}},
        {"back from zero", {2}, -1, {0, 0, 270}},
        {"far back", {1}, INT_MIN + 3, {0, 270, 0}},
        {"repeats and strays ignored", {2, 2, -1, 7, 0}, 2, {180, 0, 180}},
        {"nothing valid", {5}, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, since turns add to the rotation a page already has.
        const int id = openDoc(Fixture::numberedPages(3));
        const PdfEngine::EditResult r = engine.rotatePages(id, c.pages, c.turns);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.info.id, id);
        EXPECT_TRUE(r.pages.isEmpty());
        QList<int> degrees;
        for (const PageFacts& f : pageFacts(saved(id)))
            degrees << f.rotation;
        EXPECT_EQ(degrees, c.degrees);
        engine.close(id);
    }
    // A page already turned: the turn adds to it, and a turned page reports its shown size.
    Fixture::Doc turned = Fixture::numberedPages(1);
    turned.pages[0].rotate = 270;
    const int id = openDoc(turned, QStringLiteral("turned.pdf"));
    // 270 plus two quarter turns is 450, which wraps to 90. The page of 612 by 792 points then
    // lies on its side and is reported as 792 by 612.
    const PdfEngine::EditResult r = engine.rotatePages(id, {0}, 2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.pageSizes, (QList<QSizeF>{QSizeF(792, 612)}));
    EXPECT_EQ(pageFacts(saved(id)).value(0).rotation, 90);
}

TEST_F(Pages, Reorder)
{
    const int id = openDoc(Fixture::numberedPages(4));
    // Each entry is the old index of the page that goes to that position. {2, 0, 3, 1} puts the
    // third page first, then the first, the fourth and the second.
    PdfEngine::EditResult r = engine.reorderPages(id, {2, 0, 3, 1});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(pageTexts(saved(id)), numbered({3, 1, 4, 2}));
    // The identity changes nothing.
    ASSERT_TRUE(engine.reorderPages(id, {0, 1, 2, 3}).ok);
    EXPECT_EQ(pageTexts(saved(id)), numbered({3, 1, 4, 2}));

    // A valid order names each index from 0 to 3 exactly once. These break that with a missing
    // page, a repeat, numbers counted from 1, one entry too many, and no entries at all.
    const QList<QList<int>> invalid = {{0, 1, 2}, {0, 1, 1, 3}, {1, 2, 3, 4}, {0, 1, 2, 3, 0}, {}};
    for (const QList<int>& order : invalid) {
        r = engine.reorderPages(id, order);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QStringLiteral("Invalid page order."));
        // A refused order comes without a document summary, unlike a page range that does not fit
        // in ImportPages.
        EXPECT_EQ(r.info.id, 0);
    }
    EXPECT_EQ(pageTexts(saved(id)), numbered({3, 1, 4, 2}));
}

TEST_F(Pages, LabelsFollowTheirPages)
{
    Fixture::Doc doc = Fixture::numberedPages(5);
    // Two ranges, keyed by the index of their first page: roman from index 0 and decimal from
    // index 2, so the five pages read i, ii, 1, 2, 3. Any edit that shifts pages has to move these
    // keys as well.
    doc.pageLabels = "<< /Nums [0 << /S /r >> 2 << /S /D >>] >>";
    const int id = openDoc(doc);
    // i ii 1 2 3 -> pages 3 1 2 4 5
    PdfEngine::EditResult r = engine.reorderPages(id, {2, 0, 1, 3, 4});
    ASSERT_TRUE(r.ok);
    // Moving the third page to the front splits the decimal range in two. The rear part must now
    // start at 2, or the last two pages would read 1 and 2.
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"1", "i", "ii", "2", "3"}));
    // Deleting the first two: the roman range keeps numbering from its start, so the page that
    // was ii is i now; restoring brings every label back.
    r = engine.deletePages(id, {0, 1});
    ASSERT_TRUE(r.ok);
    const int token = r.snapshot;
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"i", "2", "3"}));
    r = engine.restorePages(id, token);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"1", "i", "ii", "2", "3"}));
    // A page inserted at the front takes the first range's first number; one inserted inside a
    // range joins it.
    r = engine.insertBlankPage(id, 0, QSizeF(612, 792));
    ASSERT_TRUE(r.ok);
    // The page that was 1 has become 2, while the decimal range further back keeps its own start.
    // The label 2 now stands twice, so a label does not identify a page.
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"1", "2", "i", "ii", "2", "3"}));
    r = engine.insertBlankPage(id, 3, QSizeF(612, 792));
    ASSERT_TRUE(r.ok);
    // The blank page went in between i and ii. It takes the label ii, and the page that had it
    // moves on to iii.
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"1", "2", "i", "ii", "iii", "2", "3"}));

    // A file without labels stays without: the summaries show none.
    const int plain = openDoc(Fixture::numberedPages(2), QStringLiteral("plain.pdf"));
    r = engine.insertBlankPage(plain, 1, QSizeF(612, 792));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.info.pageLabels.isEmpty());
    EXPECT_TRUE(engine.pageLabelRanges(plain).isEmpty());
}

TEST_F(Pages, DeleteAndRestoreBringBackAnnotationsAndFields)
{
    Fixture::Doc doc = Fixture::numberedPages(5);
    doc.pages[0].annots = {"<< /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] >>",
                           "<< /Subtype /Widget /FT /Tx /T (name) /Rect [300 300 400 320] /V (Ann) /DA (/Helv 12 Tf 0 g) >>"};
    doc.pages[2].annots = {"<< /Subtype /Widget /FT /Tx /T (other) /Rect [300 300 400 320] /V (Bob) /DA (/Helv 12 Tf 0 g) >>"};
    // The placeholders give a page and an annotation on it, both counted from 0: 0:1 is the widget
    // after the square on the first page. Form and page thus point at the same object, and both
    // links have to be there again after a restore.
    doc.catalogExtra = "/AcroForm << /Fields [{{annot:0:1}} {{annot:2:0}}] >>";
    const int id = openDoc(doc);
    const Marks before = marks(saved(id));
    ASSERT_EQ(before.annotsPerPage, (QStringList{"/Square /Widget", "", "/Widget", "", ""}));
    ASSERT_EQ(before.fields, (QStringList{"name@1", "other@3"}));

    // 2, 0 and 2 delete pages 0 and 2.
    PdfEngine::EditResult r = engine.deletePages(id, {2, 0, 2});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const int token = r.snapshot;
    EXPECT_EQ(token, 1);   // the first number of this document's undo counter
    EXPECT_EQ(r.info.pageSizes.size(), 3);
    // The field values are part of the extracted text, so comparing with these strings also shows
    // that the filled-in fields came back with their pages.
    const QStringList texts = {"Page 1 Ann", "Page 2", "Page 3 Bob", "Page 4", "Page 5"};
    const QString deleted = saved(id);
    EXPECT_EQ(pageTexts(deleted), (QStringList{texts[1], texts[3], texts[4]}));
    EXPECT_EQ(marks(deleted).fields, QStringList());   // the fields went with their pages
    // Restore tokens and snapshot ids share one counter.
    EXPECT_EQ(engine.snapshot(id), 2);

    r = engine.restorePages(id, token);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Two pages came back, although the deletion listed three indexes. The restore itself hands
    // out no token, hence the snapshot of 0.
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_EQ(r.info.pageSizes.size(), 5);
    const QString restored = saved(id);
    EXPECT_EQ(pageTexts(restored), texts);
    const Marks after = marks(restored);
    EXPECT_EQ(after.annotsPerPage, before.annotsPerPage);
    EXPECT_EQ(after.fields, before.fields);   // each field once, not beside a stale copy

    // A token works once.
    r = engine.restorePages(id, token);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("Nothing to restore."));
    EXPECT_EQ(r.info.id, 0);
}

TEST_F(Pages, DroppedRestoreTokensGiveUpTheirPageCopies)
{
    const int id = openDoc(Fixture::numberedPages(8));
    // Each list holds indexes into the document as the deletions before it left it. With page 2
    // gone, indexes 2 and 3 are pages 4 and 5; with those gone too, index 4 is page 8.
    const QList<QList<int>> deletions = {{1}, {2, 3}, {4}, {0}};   // pages 2; 4 and 5; 8; 1
    QList<int> tokens;
    for (const QList<int>& pages : deletions) {
        const PdfEngine::EditResult r = engine.deletePages(id, pages);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        tokens << r.snapshot;
    }
    EXPECT_EQ(pageTexts(saved(id)), numbered({3, 6, 7}));
    // One copy is kept for each deleted page, not for each deletion: 1 + 2 + 1 + 1.
    EXPECT_EQ(PdfEngineTestAccess::keptPageCopies(engine, id), 5);

    // Each step leaves fewer copies; the remaining tokens still bring back their own pages, also
    // after the hidden document was made anew.
    engine.dropSnapshot(id, tokens[0]);
    EXPECT_EQ(PdfEngineTestAccess::keptPageCopies(engine, id), 4);
    engine.dropSnapshot(id, tokens[2]);
    EXPECT_EQ(PdfEngineTestAccess::keptPageCopies(engine, id), 3);
    // A dropped token is as spent as a used one, so page 2 cannot come back any more.
    EXPECT_EQ(engine.restorePages(id, tokens[0]).error, QStringLiteral("Nothing to restore."));

    // The remaining deletions are undone latest first, so the places the pages had fit again: 4
    // and 5 stood behind pages 1 and 3, and do so once page 1 is back. A restore gives up its
    // copies as well, first the one of page 1 and then the last two.
    ASSERT_TRUE(engine.restorePages(id, tokens[3]).ok);
    EXPECT_EQ(PdfEngineTestAccess::keptPageCopies(engine, id), 2);
    EXPECT_EQ(pageTexts(saved(id)), numbered({1, 3, 6, 7}));
    ASSERT_TRUE(engine.restorePages(id, tokens[1]).ok);
    EXPECT_EQ(pageTexts(saved(id)), numbered({1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(PdfEngineTestAccess::keptPageCopies(engine, id), 0);
}

TEST_F(Pages, DeleteRefusals)
{
    const int id = openDoc(Fixture::numberedPages(2));
    // Indexes outside the document are dropped before the list is judged, so {-1, 5} counts as
    // empty. {1, 0} is valid page by page but would leave the document without any.
    struct Case {
        QList<int> pages;
        const char* error;
    } const cases[] = {{{}, "No pages to delete."}, {{-1, 5}, "No pages to delete."},
                       {{1, 0}, "A PDF must keep at least one page."}};
    for (const Case& c : cases) {
        const PdfEngine::EditResult r = engine.deletePages(id, c.pages);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QString::fromLatin1(c.error));
        EXPECT_EQ(r.info.id, 0);
    }
    // 1 is the number the first successful deletion will get. Until then it restores nothing.
    EXPECT_EQ(engine.restorePages(id, 1).error, QStringLiteral("Nothing to restore."));
    EXPECT_EQ(pageTexts(saved(id)), numbered({1, 2}));
    // The refusals took no number from the counter.
    EXPECT_EQ(engine.deletePages(id, {0}).snapshot, 1);
}

TEST_F(Pages, InsertBlankPages)
{
    const int id = openDoc(Fixture::numberedPages(2));
    // The cases run on one document, so the texts of each include the blank pages of those before.
    // The place is limited to the document: -3 becomes 0, and 1000 becomes the end, index 4 of the
    // then five pages. Each side of the page is limited to 72 to 14400 points, which turns 10 by
    // 20000 into 72 by 14400.
    struct Case {
        int at;
        QSizeF size;
        QStringList texts;
        QSizeF shown;   // of the inserted page
        int index;      // where it stands
    } const cases[] = {
        {1, QSizeF(300, 400), numbered({1, 0, 2}), QSizeF(300, 400), 1},
        {-3, QSizeF(10, 20000), numbered({0, 1, 0, 2}), QSizeF(72, 14400), 0},
        {1000, QSizeF(612, 792), numbered({0, 1, 0, 2, 0}), QSizeF(612, 792), 4},
    };
    for (const Case& c : cases) {
        const PdfEngine::EditResult r = engine.insertBlankPage(id, c.at, c.size);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.number, 1);
        EXPECT_EQ(r.info.pageSizes.value(c.index), c.shown);
        const QString path = saved(id);
        EXPECT_EQ(pageTexts(path), c.texts);
        // The size is checked in the saved file too, since the summary above only tells what the
        // engine reports.
        EXPECT_EQ(pageFacts(path).value(c.index).size, c.shown);
    }
}

TEST_F(Pages, ImportPages)
{
    const int id = openDoc(Fixture::numberedPages(2));
    const QString other = writeFile(dir, QStringLiteral("other.pdf"), Fixture::build(wordPages(QStringLiteral("Other"), 4)));
    Fixture::Doc lockedDoc = wordPages(QStringLiteral("Locked"), 1);
    lockedDoc.userPassword = QStringLiteral("pw");
    const QString locked = writeFile(dir, QStringLiteral("locked.pdf"), Fixture::build(lockedDoc));

    // The range counts pages from 1 and may have blanks around it, while the place is an index.
    // Pages 2 and 3 of the other file therefore land between the two pages of this one.
    PdfEngine::EditResult r = engine.importPages(id, other, {}, QStringLiteral(" 2-3 "), 1);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(pageTexts(saved(id)), (QStringList{"Page 1", "Other 2", "Other 3", "Page 2"}));

    // An empty range takes the whole file, and a place past the end appends. The four pages join
    // the four already there.
    r = engine.importPages(id, other, {}, QString(), 99);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.number, 4);
    EXPECT_EQ(r.info.pageSizes.size(), 8);

    r = engine.importPages(id, other, {}, QStringLiteral(" 5-6 "), 0);
    EXPECT_FALSE(r.ok);
    // The other file has four pages, so the whole range lies outside it. The message repeats the
    // range as it was typed, blanks included.
    EXPECT_EQ(r.error, QStringLiteral("The page range \" 5-6 \" does not fit that file."));
    EXPECT_EQ(r.info.id, id);   // the summary is still given
    EXPECT_EQ(r.info.pageSizes.size(), 8);

    r = engine.importPages(id, locked, {}, QString(), 0);
    // A file that needs a password gives this bare word instead of a sentence, and no summary. The
    // same call with the password goes through.
    EXPECT_EQ(r.error, QStringLiteral("password"));
    EXPECT_EQ(r.info.id, 0);
    r = engine.importPages(id, locked, "pw", QString(), 0);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.number, 1);

    EXPECT_EQ(engine.importPages(id, dir.filePath(QStringLiteral("absent.pdf")), {}, QString(), 0).error,
              QStringLiteral("Could not open the file."));
    const QStringList texts = pageTexts(saved(id));
    EXPECT_EQ(texts.value(0), QStringLiteral("Locked 1"));
    // Eight pages and the one from the locked file; the refused imports added none.
    EXPECT_EQ(texts.size(), 9);
}

// The share of dark pixels in a row of a rendered page.
double darkShare(const QImage& image, int row)
{
    int dark = 0;
    for (int x = 0; x < image.width(); ++x)
        dark += qGray(image.pixel(x, row)) < 128 ? 1 : 0;
    // The cast keeps this from being a whole-number division, which would give 0 for every row
    // that is not dark from end to end.
    return double(dark) / image.width();
}

TEST_F(Pages, PicturePages)
{
    const int id = openDoc(Fixture::numberedPages(1));
    // A black strip of 100 by 10 pixels: a page of 75 by 36 points, the strip 7.5 points high in
    // its middle, not stretched over the page.
    QImage strip(100, 10, QImage::Format_RGB32);
    strip.fill(Qt::black);
    PdfEngine::EditResult r = engine.insertImagePage(id, 0, strip);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.info.pageSizes.value(0), QSizeF(75, 36));
    const QString path = saved(id);
    EXPECT_EQ(pageFacts(path).value(0).size, QSizeF(75, 36));
    const QImage page = renderPage(path, 1, dir.filePath(QStringLiteral("strip")));
    // The page is rendered at one pixel per point, so rows can be read as points. The strip lies
    // between 14.25 and 21.75: row 18 runs through it, rows 2 and 33 are in the white above and
    // below.
    ASSERT_EQ(page.size(), QSize(75, 36));
    EXPECT_GT(darkShare(page, 18), 0.95);
    EXPECT_EQ(darkShare(page, 2), 0.0);
    EXPECT_EQ(darkShare(page, 33), 0.0);

    // A transparent picture comes out on white.
    QImage clear(40, 40, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the transparent ground has to be filled in before half
    // of it is painted black.
    clear.fill(Qt::transparent);
    {
        // The block ends the painter before the picture is handed to the engine; a QImage should
        // not be used elsewhere while a painter is active on it.
        QPainter painter(&clear);
        painter.fillRect(QRect(0, 0, 20, 40), Qt::black);
    }
    r = engine.insertImagePage(id, 99, clear);
    ASSERT_TRUE(r.ok);
    // 40 pixels are 30 points, which is below the smallest side of 36, so page and picture both
    // grow to 36. Column 5 then lies in the black left half and column 30 in the transparent right
    // half.
    EXPECT_EQ(r.info.pageSizes.value(2), QSizeF(36, 36));
    const QImage third = renderPage(saved(id), 3, dir.filePath(QStringLiteral("clear")));
    ASSERT_EQ(third.size(), QSize(36, 36));
    EXPECT_LT(qGray(third.pixel(5, 18)), 64);
    EXPECT_GT(qGray(third.pixel(30, 18)), 240);

    r = engine.insertImagePage(id, 0, QImage());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("There is no picture to insert."));
}

TEST(PicturePlacement, Sizes)
{
    // Pixels count as 96 to the inch, so a length in points is three quarters of that in pixels.
    // Each page side is then kept within 36 to 14400, and the picture is fitted into the page and
    // centred. 100 by 10 pixels are 75 by 7.5 points; the page is raised to 36, which leaves (36 -
    // 7.5) / 2 = 14.25 above and below. 40000 by 20000 pixels would be 30000 by 15000 points and
    // shrink by 0.48.
    struct Case {
        QSize pixels;
        QSizeF page;
        QRectF picture;
    } const cases[] = {
        {{40, 40}, {36, 36}, {0, 0, 36, 36}},                        // 30 x 30, raised to the minimum
        {{40000, 20000}, {14400, 7200}, {0, 0, 14400, 7200}},        // scaled down to fit
        {{100, 10}, {75, 36}, {0, 14.25, 75, 7.5}},                  // keeps its proportions
        {{4, 100}, {36, 75}, {16.5, 0, 3, 75}},
        {{800, 600}, {600, 450}, {0, 0, 600, 450}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels.width());
        const EnginePages::PicturePlacement p = EnginePages::placePicture(c.pixels);
        EXPECT_EQ(p.page, c.page);
        EXPECT_EQ(p.picture, c.picture);
    }
}

TEST(PicturePlacement, PicturePagesFittedOrAtTheirOwnSize)
{
    const QSizeF a4(595.276, 841.89);
    const QSizeF letter(612, 792);
    struct Case {
        const char* name;
        QSize pixels;
        // 0 means unknown. If only one direction is known, it serves for both: 300 by 600 pixels
        // at 300 and 0 are 72 by 144 points. Values as low as 5 or as high as 20000 are not
        // believed and count as 96, so 96 pixels come out as 72 points.
        double dpiX;
        double dpiY;
        // Qt's image transformation as a number. 4 is a quarter turn, which swaps the sides: 4000
        // by 3000 pixels at 96 dpi are 3000 by 2250 points before it and 2250 by 3000 after it.
        int transform;
        // A fitted picture is shrunk to the paper less 18 points on each side, but not enlarged;
        // one of 72 points stays that size on Letter. For the photo, 841.89 - 36 = 805.89 is the
        // width, and 805.89 / 2250 * 1500 = 537.26 the height.
        bool fit;
        // The picture decides which way the paper lies: the wide photo lays A4 on its side, and a
        // square picture stands a wide sheet upright. Paper without a size has the same effect as
        // not fitting.
        QSizeF paper;
        QSizeF page;
        // The size of the picture on the page. It can be smaller than a page raised to 36: 20
        // pixels at 96 dpi stay 15 points, whereas placePicture enlarges a picture that is too
        // small.
        QSizeF box;
    } const cases[] = {
        // 96 dpi when unknown: 2250 x 1500 pt, shrunk inside the margins of a landscape A4.
        {"photo on A4", {3000, 2000}, 0, 0, 0, true, a4, {841.89, 595.276}, {805.89, 537.26}},
        {"small on Letter", {300, 300}, 300, 300, 0, true, letter, {612, 792}, {72, 72}},
        {"own size", {300, 300}, 300, 300, 0, false, letter, {72, 72}, {72, 72}},
        {"raised to 36", {20, 20}, 96, 96, 0, false, letter, {36, 36}, {15, 15}},
        {"capped at 14400", {30000, 1000}, 72, 72, 0, false, letter, {14400, 480}, {14400, 480}},
        {"on its side", {4000, 3000}, 96, 96, 4, false, letter, {2250, 3000}, {2250, 3000}},
        {"too coarse", {96, 96}, 5, 5, 0, false, letter, {72, 72}, {72, 72}},
        {"too fine", {96, 96}, 20000, 20000, 0, false, letter, {72, 72}, {72, 72}},
        {"one resolution", {300, 600}, 300, 0, 0, false, letter, {72, 144}, {72, 144}},
        {"landscape paper turned upright", {300, 300}, 300, 300, 0, true, {792, 612}, {612, 792}, {72, 72}},
        {"no paper", {300, 300}, 300, 300, 0, true, {0, 0}, {72, 72}, {72, 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PicturePage picture;
        picture.size = c.pixels;
        picture.dpiX = c.dpiX;
        picture.dpiY = c.dpiY;
        picture.transform = c.transform;
        PicturePageOptions options;
        options.fit = c.fit;
        options.paper = c.paper;
        EnginePages::PicturePlacement p;
        ASSERT_TRUE(EnginePages::placePicturePage(picture, options, &p));
        EXPECT_NEAR(p.page.width(), c.page.width(), 0.01);
        EXPECT_NEAR(p.page.height(), c.page.height(), 0.01);
        EXPECT_NEAR(p.picture.width(), c.box.width(), 0.01);
        EXPECT_NEAR(p.picture.height(), c.box.height(), 0.01);
        // Centred.
        EXPECT_NEAR(p.picture.left() * 2 + p.picture.width(), p.page.width(), 0.01);
        EXPECT_NEAR(p.picture.top() * 2 + p.picture.height(), p.page.height(), 0.01);
    }

    // The pixels of `image` stand in when `size` has a negative side; no pixels, no page.
    PicturePage empty;
    EnginePages::PicturePlacement p;
    EXPECT_FALSE(EnginePages::placePicturePage(empty, PicturePageOptions(), &p));
    // A width of 0 counts as a given size, not as a missing one, but it has no area and is refused
    // as well.
    empty.size = QSize(0, 10);
    EXPECT_FALSE(EnginePages::placePicturePage(empty, PicturePageOptions(), &p));
    PicturePage pixels;
    // Neither size nor resolution is given, so the pixels are counted from the image and taken at
    // 96 dpi: 96 by 48 become 72 by 36 points.
    pixels.image = QImage(96, 48, QImage::Format_RGB32);
    PicturePageOptions own;
    own.fit = false;
    ASSERT_TRUE(EnginePages::placePicturePage(pixels, own, &p));
    EXPECT_EQ(p.picture.size(), QSizeF(72, 36));
}

TEST(PicturePlacement, StoredOrientations)
{
    // Where the picture's top-left pixel lands in the box (PDF space, y up), for each of Qt's
    // transformations: mirror and flip first, then the quarter turn clockwise.
    const QRectF box(10, 20, 100, 50);   // left 10, bottom 20, right 110, top 70
    const QPointF L_T(10, 70), R_T(110, 70), L_B(10, 20), R_B(110, 20);
    // The order matters from 5 on. 5 is mirror and turn: the mirror takes the corner to the top
    // right, and the turn takes it from there to the bottom right. Turning first would bring it
    // back to the top left.
    const QPointF expected[8] = {L_T, R_T, L_B, R_B, R_T, R_B, L_T, L_B};
    for (int t = 0; t < 8; ++t) {
        const QTransform m = EnginePages::pictureMatrix(box, t);
        // A PDF image fills the unit square with its first row at the top, so the top-left pixel
        // sits at (0, 1), not at the origin.
        EXPECT_EQ(m.map(QPointF(0, 1)), expected[t]) << t;
        // The whole unit square covers the box.
        EXPECT_EQ(m.mapRect(QRectF(0, 0, 1, 1)), box) << t;
    }
}

TEST_F(Pages, TextPages)
{
    const int id = openDoc(Fixture::numberedPages(1));
    QStringList lines;
    // One line more than a Letter page holds. The marker needs a line too, so the last two lines
    // give way to it, and line45 is the last one shown.
    for (int i = 1; i <= 47; ++i)
        lines << QStringLiteral("line%1").arg(i);
    PdfEngine::EditResult r = engine.insertTextPage(id, 1, lines.join(QStringLiteral("\r\n")), QSizeF(612, 792));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.info.pageSizes.value(1), QSizeF(612, 792));

    r = engine.insertTextPage(id, 99, QStringLiteral("Hello  there"), QSizeF(612, 792));
    ASSERT_TRUE(r.ok);
    // Text pages have a larger smallest width than blank ones, 144 points instead of 72. The upper
    // limit of 14400 is the same.
    r = engine.insertTextPage(id, 99, QStringLiteral("Narrow"), QSizeF(50, 50000));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.pageSizes.value(3), QSizeF(144, 14400));
    // Letters Helvetica cannot encode are shown in an installed font, not left out.
    const QString foreign = QStringLiteral("Привет, Ωμέγα café");
    r = engine.insertTextPage(id, 99, foreign, QSizeF(612, 792));
    ASSERT_TRUE(r.ok);

    // The document now holds the numbered page, the long list, "Hello  there", "Narrow" and the
    // foreign text. pdfToText counts these from 1 and pageFacts from 0, so the narrow page is
    // found at index 3.
    const QString path = saved(id);
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    EXPECT_EQ(Witness::pdfToText(path, 5).simplified(), foreign);
    const QString text = Witness::pdfToText(path, 2);
    EXPECT_TRUE(text.contains(QLatin1String("line45")));
    EXPECT_FALSE(text.contains(QLatin1String("line46")));
    EXPECT_TRUE(text.contains(QStringLiteral("[\u2026 more text did not fit on this page]")));
    // simplified() folds the double blank, so this compares the words only. That blanks are kept
    // is checked on textPageLines.
    EXPECT_EQ(Witness::pdfToText(path, 3).simplified(), QStringLiteral("Hello there"));
    EXPECT_EQ(pageFacts(path).value(3).size, QSizeF(144, 14400));
}

TEST(TextPageLines, Wrapping)
{
    // A line of 43 + 1 + 41 = 85 characters still fits the Letter width; a blank and the z would
    // make 87, so the z wraps. On the narrow page "abcde fghij" would be 11, one more than the ten
    // it allows. A word longer than a line is not broken up, and a carriage return without a line
    // feed does not end a line.
    struct Case {
        const char* name;
        QString text;
        QSizeF size;
        QList<QString> lines;
    } const cases[] = {
        {"paragraphs and empty ones", QStringLiteral("a\r\n\r\nb\rc"), {612, 792}, {"a", "", "b\rc"}},
        {"wraps at 85 on a letter page", QString(43, QLatin1Char('x')) + QLatin1Char(' ') + QString(41, QLatin1Char('y'))
                                             + QStringLiteral(" z"),
         {612, 792}, {QString(43, QLatin1Char('x')) + QLatin1Char(' ') + QString(41, QLatin1Char('y')), "z"}},
        {"blanks survive", QStringLiteral("a   b"), {612, 792}, {"a   b"}},
        {"an overlong word stands alone", QStringLiteral("ab ") + QString(200, QLatin1Char('w')) + QStringLiteral(" cd"),
         {612, 792}, {"ab", QString(200, QLatin1Char('w')), "cd"}},
        {"at least ten a line", QStringLiteral("abcde fghij klmno"), {100, 792}, {"abcde", "fghij", "klmno"}},
        {"one line left for the marker", QStringLiteral("1\n2\n3"), {612, 100}, {"[\u2026 more text did not fit on this page]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EnginePages::textPageLines(c.text, c.size), c.lines);
    }
    // 46 lines fit a letter page; 47 give 45 and the marker.
    QStringList many;
    for (int i = 0; i < 47; ++i)
        many << QString::number(i);
    EXPECT_EQ(EnginePages::textPageLines(many.mid(0, 46).join('\n'), {612, 792}).size(), 46);
    // The lines kept are the numbers 0 to 44, which leaves index 45 for the marker.
    const QList<QString> cut = EnginePages::textPageLines(many.join('\n'), {612, 792});
    ASSERT_EQ(cut.size(), 46);
    EXPECT_EQ(cut[44], QStringLiteral("44"));
}

TEST_F(Pages, WritePagesInOrderWithRepeats)
{
    Fixture::Doc doc = Fixture::numberedPages(4);
    doc.catalogExtra = "/ViewerPreferences << /HideToolbar true >>";
    const int id = openDoc(doc);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    // The list is taken as it stands, neither sorted nor freed of repeats, so {3, 3, 1} gives
    // pages 4, 4 and 2.
    PdfEngine::EditResult r = engine.writePages(id, {3, 3, 1}, out);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.number, 3);
    EXPECT_EQ(r.info.id, 0);   // the open document did not change
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
    EXPECT_EQ(Witness::pdfInfo(out, QStringLiteral("Pages")), QStringLiteral("3"));
    EXPECT_EQ(pageTexts(out), numbered({4, 4, 2}));
    // The viewer preferences come along.
    EXPECT_TRUE(Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), out,
                                                      QStringLiteral("-")})
                    .output.contains(QLatin1String("/HideToolbar true")));
    // Only the destination remains beside it.
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{"doc.pdf", "out.pdf"}));

    // Over an existing file: replaced whole.
    r = engine.writePages(id, {0}, out);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(pageTexts(out), numbered({1}));

    // One bad index refuses the whole list, and no bad.pdf is left behind, although index 0 is
    // valid. The message counts from 1: index 4 is called page 5, and -1 page 0.
    r = engine.writePages(id, {0, 4}, dir.filePath(QStringLiteral("bad.pdf")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("Page 5 does not exist."));
    EXPECT_EQ(engine.writePages(id, {-1}, out).error, QStringLiteral("Page 0 does not exist."));
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{"doc.pdf", "out.pdf"}));

    // A disk that refuses the data: the destination keeps what it had, nothing else is left.
    {
        // Half the size of the source file, so that writing all four pages runs into the limit.
        // The block ends the limit before saved() has to write a file again below.
        const FileSizeLimit limit(rlim_t(QFileInfo(dir.filePath(QStringLiteral("doc.pdf"))).size() / 2));
        r = engine.writePages(id, {0, 1, 2, 3}, out);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The disk refused the data (is it full?)."));
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{"doc.pdf", "out.pdf"}));
    EXPECT_EQ(pageTexts(out), numbered({1}));
    EXPECT_EQ(pageTexts(saved(id)), numbered({1, 2, 3, 4}));
}

TEST_F(Pages, CreateDocument)
{
    const int first = engine.createDocument();
    const int second = engine.createDocument();
    ASSERT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    // A created document starts without pages, a state that deletePages refuses to bring about.
    // The text and blank page below give writePages something to write.
    EXPECT_EQ(engine.info(first).pageSizes.size(), 0);
    EXPECT_EQ(engine.password(first), QByteArray());
    EXPECT_TRUE(engine.insertTextPage(first, 0, QStringLiteral("Fresh"), QSizeF(300, 300)).ok);
    EXPECT_TRUE(engine.insertBlankPage(first, 1, QSizeF(200, 200)).ok);
    const QString out = dir.filePath(QStringLiteral("fresh.pdf"));
    ASSERT_TRUE(engine.writePages(first, {0, 1}, out).ok);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
    EXPECT_EQ(pageTexts(out), (QStringList{"Fresh", ""}));
    EXPECT_TRUE(engine.pageLabelRanges(first).isEmpty());
}

// What a reader finds of the pdflatex book's pages and what points at them.
struct BookView {
    QString outline;   // mutool's items with their pages: "Title@page", ">" before a child
    QString dests;     // pdfinfo -dests
    QStringList texts;
    int pageObjects = 0;   // objects of /Type /Page in the file, in the tree or not
    bool secretBytes = false;   // page 2's words in the decompressed bytes
};

BookView bookView(const QString& path)
{
    BookView v;
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    // mutool follows every bookmark to its page, and stops at one that names a page outside the
    // tree. A bookmark without a target, which a reader shows and does not follow, is only noted.
    const Witness::Run outline = Witness::run(QStringLiteral("mutool"), {QStringLiteral("show"), path, QStringLiteral("outline")});
    EXPECT_EQ(outline.exitCode, 0) << outline.output.toStdString();
    // Group 1 is the tabs that show the depth, group 2 the title and group 3 the page. The page
    // part may be missing; its group is then empty and toInt() makes it 0, so a bookmark that
    // leads nowhere is written as "Title@0".
    static const QRegularExpression item(QStringLiteral("^[|+-](\\t+)\"([^\"]*)\"\\t(?:#page=(\\d+))?"));
    static const QRegularExpression noTarget(QStringLiteral(R"(^warning: (unknown link uri '\(null\)'|\.\.\. repeated \d+ times\.\.\.)$)"));
    QStringList items;
    for (const QString& line : outline.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the warnings about missing targets are skipped. Any other line that is not a
        // bookmark is added to the items as it is, so an unexpected message from mutool makes the
        // comparison of outlines fail.
        if (noTarget.match(line).hasMatch())
            continue;
        const QRegularExpressionMatch m = item.match(line);
        // A top-level item has one tab, hence the minus one: two tabs give a single ">" before the
        // title.
        items << (m.hasMatch() ? QString(m.capturedLength(1) - 1, QLatin1Char('>')) + m.captured(2) + QLatin1Char('@')
                                     + QString::number(m.captured(3).toInt())
                               : line);
    }
    v.outline = items.join(QLatin1Char(' '));
    // qpdf reads the outline as a well-formed tree of as many items.
    EXPECT_EQ(Witness::outlineSummary(path).count(QLatin1Char('@')), items.size());
    const Witness::Run dests = Witness::run(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), path});
    EXPECT_EQ(dests.exitCode, 0) << dests.output.toStdString();
    v.dests = dests.output;
    v.texts = pageTexts(path);
    // This goes through the objects of the file and not through the page tree, so a deleted page
    // that is still stored in the file gets counted.
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    for (auto it = objects.begin(); it != objects.end(); ++it)
        v.pageObjects += it.value().toObject().value(QStringLiteral("/Type")).toString() == QLatin1String("/Page") ? 1 : 0;
    v.secretBytes = !Witness::needleFinders(path, {{QStringLiteral("SECRETPAGETWO"), "(SECRETP)"}}).value(0).isEmpty();
    return v;
}

// The pdfinfo -dests lines of `dests` without those on page 2, the pages after it one lower.
QString destsWithoutPageTwo(const QString& dests)
{
    static const QRegularExpression line(QStringLiteral(R"(^(\s*)(\d+)( .*)$)"));
    QStringList kept;
    for (const QString& l : dests.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        // Lines that do not start with a number, such as the heading, carry no page and stay as
        // they are.
        if (!m.hasMatch()) {
            kept << l;
            continue;
        }
        // The blanks before the number are kept, so the column is right only while the number
        // keeps its count of digits. With the four pages of this book, 3 becomes 2 and 4 becomes
        // 3, which is no problem.
        const int page = m.captured(2).toInt();
        if (page != 2)
            kept << m.captured(1) + QString::number(page > 2 ? page - 1 : page) + m.captured(3);
    }
    return kept.join(QLatin1Char('\n'));
}

// A page that bookmarks, named destinations and links point at, in a pdflatex file (object
// streams, an outline that names its destinations): deleted, it leaves the saved file, and what
// pointed at it points nowhere; undone, also across a save, everything points at it again.
TEST_F(Pages, DeletingAPageOfALatexBookTakesItsTargetsAlong)
{
    if (Witness::run(QStringLiteral("pdflatex"), {QStringLiteral("-version")}).exitCode != 0)
        GTEST_SKIP() << "pdflatex is not installed (scripts/setup installs it)";
    QString error;
    const QString book = Fixture::latexBook(dir.path(), &error);
    ASSERT_FALSE(book.isEmpty()) << error.toStdString();
    const QByteArray original = readFile(book);
    const BookView before = bookView(book);
    // The expectations further down are written for exactly this book, with page 2 the target of
    // one bookmark and of its child. If it came out differently, comparing would say nothing, so
    // the test stops here.
    ASSERT_EQ(before.outline, QStringLiteral("Alpha@1 Bravo@2 >Bravo inner@2 Charlie@3 Delta@4"));
    ASSERT_TRUE(before.dests.contains(QLatin1String("\"subsection.2.1\"")));
    ASSERT_EQ(before.pageObjects, 4);
    ASSERT_TRUE(before.secretBytes);
    // The expected destinations come from the listing of the untouched book, so their names and
    // positions need not be spelled out here.
    const QString withoutTwo = destsWithoutPageTwo(before.dests);

    enum Step { Delete, Undo, Save };
    struct Case {
        const char* name;
        QList<Step> steps;
        bool deleted;   // whether page 2 is gone at the end
    } const cases[] = {
        {"deleted", {Delete}, true},
        {"undone", {Delete, Undo}, false},
        {"undone after a save", {Delete, Save, Undo}, false},
        {"deleted again", {Delete, Undo, Delete}, true},
        {"deleted, saved", {Delete, Save}, true},
    };
    // The same book with its links written inline in /Annots, as small libraries write them.
    const QByteArray inlineLinks = Fixture::withInlineAnnots(original, &error);
    ASSERT_FALSE(inlineLinks.isEmpty()) << error.toStdString();
    // Every case runs on both shapes of the book, since a link inside the /Annots array has no
    // object number of its own by which it could be found.
    for (const auto& [shape, bytes] : {std::pair{"as pdflatex wrote it", original}, std::pair{"links inline", inlineLinks}})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(shape) + ", " + c.name);
        // Written anew for each case, because the Save step writes over this very file.
        const QString path = writeFile(dir, QStringLiteral("%1.pdf").arg(QLatin1String(c.name)), bytes);
        const int id = engine.open(path, {}).id;
        ASSERT_GT(id, 0);
        int token = 0;
        for (Step step : c.steps) {
            PdfEngine::EditResult r;
            if (step == Delete) {
                r = engine.deletePages(id, {1});
                // A token works once, so a second Delete must replace it with its own. Undo then
                // always uses that of the latest deletion.
                token = r.snapshot;
            } else if (step == Undo) {
                r = engine.restorePages(id, token);
            } else {
                // This saves over the file the document was opened from. An undo after it has to
                // rely on what the engine kept, as the file has been rewritten without the page.
                r = engine.save(id, path, false, false);
            }
            ASSERT_TRUE(r.ok) << r.error.toStdString();
        }
        const BookView after = bookView(saved(id));
        if (c.deleted) {
            // The bookmarks of the deleted page keep their titles and their place in the tree but
            // lead nowhere, which bookView writes as @0. Those of the later pages move down by
            // one.
            EXPECT_EQ(after.outline, QStringLiteral("Alpha@1 Bravo@0 >Bravo inner@0 Charlie@2 Delta@3"));
            EXPECT_EQ(after.dests, withoutTwo);
            EXPECT_EQ(after.texts.size(), 3);
            EXPECT_EQ(after.pageObjects, 3);
            EXPECT_FALSE(after.secretBytes);
        } else {
            EXPECT_EQ(after.outline, before.outline);
            EXPECT_EQ(after.dests, before.dests);
            EXPECT_EQ(after.texts, before.texts);
            EXPECT_EQ(after.pageObjects, 4);
        }
        engine.close(id);
    }
}

// Three numbered pages shaped by `shape`, which names page 2 (index 1) from elsewhere.
Fixture::Doc referencedPageTwo(const std::function<void(Fixture::Doc&)>& shape)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    shape(doc);
    return doc;
}

// Whatever names a deleted page that a reader would follow to it: deleted, the page, its content
// and its words leave the saved file, and nothing else of the file changes but what named it;
// undone, the file is the one before, object by object.
TEST_F(Pages, DeletingAPageTakesEveryReferenceToItAlong)
{
    const QByteArray tagged = readFile(QStringLiteral(QM_FIXTURE_DIR "/tagged-pages.pdf"));
    ASSERT_FALSE(tagged.isEmpty());
    // The placeholder counts from 0, so this action leads to page 2, the one deleted below.
    const QByteArray goPageTwo = "<< /S /GoTo /D [{{page:1}} /Fit] >>";
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* secret;   // page 2's words
    } const cases[] = {
        // LibreOffice's tagged export: structure elements name their page in /Pg, and the page's
        // marked content is listed in the parent tree under its /StructParents.
        {"structure elements of a tagged LibreOffice file", tagged, "SECRETPAGETWO"},
        {"an article thread's beads, one thread only on that page",
         Fixture::build(referencedPageTwo([](Fixture::Doc& d) {
             // Objects 1 to 3 are a ring of beads, one on each page, tied together by /N and /V;
             // taking out the middle one concerns the links of both neighbours. Object 5 is the
             // only bead of the thread in object 4 and points at itself, so that thread has
             // nothing left once page 2 goes.
             d.objects = {"<< /Type /Thread /F {{object:1}} /I << /Title (Story) >> >>",
                          "<< /Type /Bead /T {{object:0}} /N {{object:2}} /V {{object:3}} /P {{page:0}} /R [72 600 300 700] >>",
                          "<< /Type /Bead /T {{object:0}} /N {{object:3}} /V {{object:1}} /P {{page:1}} /R [72 600 300 700] >>",
                          "<< /Type /Bead /T {{object:0}} /N {{object:1}} /V {{object:2}} /P {{page:2}} /R [72 600 300 700] >>",
                          "<< /Type /Thread /F {{object:5}} >>",
                          "<< /Type /Bead /T {{object:4}} /N {{object:5}} /V {{object:5}} /P {{page:1}} /R [72 100 300 200] >>"};
             // Each page lists its beads in /B. A bead can therefore be reached from its page, its
             // neighbours and its thread, and a single link left over keeps it, and through /P the
             // page, in the file.
             d.pages[0].extra = "/B [{{object:1}}]";
             d.pages[1].extra = "/B [{{object:2}} {{object:5}}]";
             d.pages[2].extra = "/B [{{object:3}}]";
             d.catalogExtra = "/Threads [{{object:0}} {{object:4}}]";
         })), "Page 2"},
        {"a field of that page in the calculation order",
         Fixture::build(referencedPageTwo([](Fixture::Doc& d) {
             d.pages[0].annots = {"<< /Subtype /Widget /FT /Tx /T (price) /Rect [72 600 200 620] /AA << /C << /S /JavaScript /JS (1;) >> >> >>"};
             d.pages[1].annots = {"<< /Subtype /Widget /FT /Tx /T (total) /Rect [72 600 200 620] /AA << /C << /S /JavaScript /JS (2;) >> >> >>"};
             // The field on page 2 stands first and the one on page 1 second, so the list still
             // has an entry to keep when the first is taken out.
             d.formExtra = "/CO [{{annot:1:0}} {{annot:0:0}}]";
         })), "Page 2"},
        {"another page's widget's additional action",
         Fixture::build(referencedPageTwo([&goPageTwo](Fixture::Doc& d) {
             // The reference sits in a widget of the first page, inside its additional actions.
             // Nothing on page 2 leads back to it, so searching the deleted page alone would not
             // find it.
             d.pages[0].annots = {"<< /Subtype /Widget /FT /Btn /Ff 65536 /T (go) /Rect [72 600 200 620] /AA << /U " + goPageTwo + " >> >>"};
         })), "Page 2"},
        {"an action chained after another page's link",
         Fixture::build(referencedPageTwo([&goPageTwo](Fixture::Doc& d) {
             // The link's own action opens a web address and has nothing to do with page 2; only
             // the action chained to it in /Next does.
             d.pages[0].annots = {"<< /Subtype /Link /Rect [72 600 200 620] /Border [0 0 0] /A << /S /URI /URI (https://example.com/) /Next "
                                  + goPageTwo + " >> >>"};
         })), "Page 2"},
        {"another page's page-open action",
         Fixture::build(referencedPageTwo([&goPageTwo](Fixture::Doc& d) { d.pages[2].extra = "/AA << /O " + goPageTwo + " >>"; })),
         "Page 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = writeFile(dir, QStringLiteral("referenced.pdf"), c.bytes);
        const QStringList pagesBefore = Fixture::pageObjects(path);
        ASSERT_EQ(pagesBefore.size(), 3);
        const QMap<QString, QByteArray> before = Fixture::reachableObjects(path);
        const QString pageTwo = pagesBefore[1];
        // Cuts the reference to the page's content out of its object text: from behind "/Contents
        // ", which is ten characters long, up to the next R. "/Contents 12 0 R" gives "12 0 ", and
        // trimming it below leaves "12 0". This works for a single reference, not for an array of
        // streams.
        const QByteArray contents = before.value(pageTwo).mid(before.value(pageTwo).indexOf("/Contents ") + 10).split('R').value(0);
        const int id = engine.open(path, {}).id;
        ASSERT_GT(id, 0);

        const PdfEngine::EditResult deleted = engine.deletePages(id, {1});
        ASSERT_TRUE(deleted.ok) << deleted.error.toStdString();
        const QString without = saved(id);
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(without, &report)) << report.toStdString();
        // saved() writes a separate copy, so the file at path still is the one from before the
        // deletion and can serve as the measure, here and after the undo.
        const Fixture::GraphChange gone = Fixture::graphChange(Fixture::reachableObjects(path), Fixture::reachableObjects(without));
        EXPECT_TRUE(gone.unreachable.contains(pageTwo)) << gone.unreachable.join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(gone.unreachable.contains(QString::fromLatin1(contents.trimmed())));
        EXPECT_FALSE(Witness::pdfToText(without).contains(QLatin1String(c.secret)));
        // Taking references out must not bring new objects into the file; changed ones are
        // expected, as whatever named the page has to be rewritten.
        EXPECT_TRUE(gone.added.isEmpty()) << gone.added.join(QLatin1Char(',')).toStdString();

        const PdfEngine::EditResult undone = engine.restorePages(id, deleted.snapshot);
        ASSERT_TRUE(undone.ok) << undone.error.toStdString();
        const QString back = saved(id);
        const Fixture::GraphChange restored = Fixture::graphChange(path, back);
        EXPECT_TRUE(restored.same()) << "added " << restored.added.join(QLatin1Char(',')).toStdString() << " changed "
                                     << restored.changed.join(QLatin1Char(',')).toStdString() << " unreachable "
                                     << restored.unreachable.join(QLatin1Char(',')).toStdString() << restored.error.toStdString();
        engine.close(id);

        // Saved over itself in between: what the save dropped stays out, the page comes back,
        // and the file reads cleanly.
        const int again = engine.open(path, {}).id;
        ASSERT_GT(again, 0);
        const PdfEngine::EditResult second = engine.deletePages(again, {1});
        ASSERT_TRUE(second.ok) << second.error.toStdString();
        // From here on the file at path no longer is the original. The loop writes it again at the
        // start of the next case.
        ASSERT_TRUE(engine.save(again, path, false, false).ok);
        ASSERT_TRUE(engine.restorePages(again, second.snapshot).ok);
        const QString afterSave = saved(again);
        EXPECT_TRUE(Witness::readsCleanly(afterSave, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pageTexts(afterSave).size(), 3);
        EXPECT_TRUE(Witness::pdfToText(afterSave, 2).contains(QLatin1String(c.secret)));
        engine.close(again);
    }
}

// Deleting the page of a thread's first bead makes the next bead the first, and that one names
// the thread, as a thread's first bead must for readers that walk it from the bead.
TEST_F(Pages, DeletingTheFirstBeadsPageMakesTheNextBeadTheThreadsFirst)
{
    const QByteArray bytes = Fixture::build(referencedPageTwo([](Fixture::Doc& d) {
        // Only the first bead names its thread in /T, unlike in the test above, where every bead
        // does. The check below can thus hold only if the deletion gives the second bead a /T.
        d.objects = {"<< /Type /Thread /F {{object:1}} /I << /Title (Story) >> >>",
                     "<< /Type /Bead /T {{object:0}} /N {{object:2}} /V {{object:3}} /P {{page:0}} /R [72 600 300 700] >>",
                     "<< /Type /Bead /N {{object:3}} /V {{object:1}} /P {{page:1}} /R [72 600 300 700] >>",
                     "<< /Type /Bead /N {{object:1}} /V {{object:2}} /P {{page:2}} /R [72 600 300 700] >>"};
        d.pages[0].extra = "/B [{{object:1}}]";
        d.pages[1].extra = "/B [{{object:2}}]";
        d.pages[2].extra = "/B [{{object:3}}]";
        d.catalogExtra = "/Threads [{{object:0}}]";
    }));
    const QString path = writeFile(dir, QStringLiteral("thread.pdf"), bytes);
    const int id = engine.open(path, {}).id;
    ASSERT_GT(id, 0);
    ASSERT_TRUE(engine.deletePages(id, {0}).ok);
    const QString without = saved(id);
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(without, &report)) << report.toStdString();
    const QJsonObject objects = Witness::qpdfObjectValues(without);
    int threads = 0;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject thread = it.value().toObject();
        if (thread.value(QStringLiteral("/Type")).toString() != QLatin1String("/Thread"))
            continue;
        ++threads;
        // The JSON from qpdf keys an object as "obj:12 0 R" but writes a reference to it as "12 0
        // R". The prefix is added here to look up the first bead, and mid(4) takes it off the
        // thread's key to compare it with the bead's /T.
        const QJsonObject first = objects.value(QStringLiteral("obj:") + thread.value(QStringLiteral("/F")).toString()).toObject();
        EXPECT_EQ(first.value(QStringLiteral("/Type")).toString(), QStringLiteral("/Bead"));
        EXPECT_EQ(first.value(QStringLiteral("/T")).toString(), it.key().mid(4));
    }
    // Without this count the test would also pass if the thread had vanished and the loop had
    // checked nothing.
    EXPECT_EQ(threads, 1);
    engine.close(id);
}

TEST(EnginePagesUnknown, DefaultResults)
{
    PdfEngine engine;
    // No document was opened, so 7 is an unknown id. These edits then return an untouched default
    // result without any message, while restorePages below names its error. The missing x.pdf and
    // the folder that does not exist are not reported either: the unknown id comes first.
    const PdfEngine::EditResult results[] = {
        engine.rotatePages(7, {0}, 1),
        engine.reorderPages(7, {0}),
        engine.deletePages(7, {0}),
        engine.insertBlankPage(7, 0, QSizeF(100, 100)),
        engine.importPages(7, QStringLiteral("x.pdf"), {}, {}, 0),
        engine.insertImagePage(7, 0, QImage(4, 4, QImage::Format_RGB32)),
        engine.insertTextPage(7, 0, QStringLiteral("x"), QSizeF(300, 300)),
        engine.writePages(7, {0}, QStringLiteral("/nonexistent/x.pdf")),
    };
    for (const PdfEngine::EditResult& r : results) {
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_EQ(r.info.id, 0);
    }
    EXPECT_EQ(engine.restorePages(7, 1).error, QStringLiteral("Nothing to restore."));
}

} // namespace
