// Page operations whose library calls fail part way. This test program puts its own definitions
// of some library functions in front of the library's: each passes the call on to the library
// until a set number of calls has been made, and fails every call after that (or, for bitmaps,
// notes how large they were asked to be).

#include "EditTestUtil.h"
#include "ObjectTestUtil.h"

#include "fpdf.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace EngineTest;
using namespace EditTest;

namespace {

// Calls that still pass; -1: all of them.
std::atomic<int> movesLeft{-1};
// Two replaced functions draw on this one count, the import by index and the reinsertion, so a
// limit covers both kinds of call together.
std::atomic<int> importsLeft{-1};   // pages copied in, and deleted pages put back
// A page that will not load; -1: none.
std::atomic<int> unloadablePage{-1};
// Documents loaded from memory that still load; -1: all of them.
std::atomic<int> memoryLoadsLeft{-1};
// What FPDFPath_GetDrawMode answers: 0 the library's answer, 1 "neither filled nor stroked",
// 2 failure.
std::atomic<int> drawModeAnswer{0};
// The most pixels a bitmap of FPDFBitmap_Create had.
std::atomic<long long> largestBitmap{0};

// Takes one call from the count and says whether it may go on. With 1 left, the first call gets
// true and leaves 0, and the next gets false and leaves 0. A count of -1 skips the loop and gives
// true without changing, so it never runs out.
bool pass(std::atomic<int>& left)
{
    int n = left.load();
    // A failed exchange loads the current value into n and the test runs again, so two threads
    // cannot both use the last permitted call. After a successful one, n still holds the value
    // from before the decrement, which is why the result tests n and not the counter.
    while (n > 0 && !left.compare_exchange_weak(n, n - 1)) {
    }
    return n != 0;
}

// RTLD_NEXT finds the definition that comes after this program's own in the search order, which is
// the library's. An ordinary lookup by name could find the replacement again and recurse without
// end.
template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// C linkage and the library's exact name and signature make calls to this function land here. The
// static is looked up once, on the first call. A refused call never reaches the library, so the
// document is just as the last passed call left it.
extern "C" FPDF_BOOL FPDF_MovePages(FPDF_DOCUMENT document, const int* page_indices,
                                    unsigned long page_indices_len, int dest_page_index)
{
    static const auto next = real<decltype(&FPDF_MovePages)>("FPDF_MovePages");
    return pass(movesLeft) && next(document, page_indices, page_indices_len, dest_page_index);
}

extern "C" FPDF_BOOL FPDF_ImportPagesByIndex(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc, const int* page_indices,
                                             unsigned long length, int index)
{
    static const auto next = real<decltype(&FPDF_ImportPagesByIndex)>("FPDF_ImportPagesByIndex");
    return pass(importsLeft) && next(dest_doc, src_doc, page_indices, length, index);
}

// Refused through the same count as the import above, so a test can stop a restore after a chosen
// number of reinsertions.
extern "C" FPDF_BOOL FPDFPage_Reinsert(FPDF_DOCUMENT document, int object_number, int page_index)
{
    static const auto next = real<decltype(&FPDFPage_Reinsert)>("FPDFPage_Reinsert");
    return pass(importsLeft) && next(document, object_number, page_index);
}

// The index is compared whatever the document, so a page with that index fails in copies the
// engine loads as well. Null is also the library's own answer for a page it cannot load.
extern "C" FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index)
{
    static const auto next = real<decltype(&FPDF_LoadPage)>("FPDF_LoadPage");
    return page_index == unloadablePage ? nullptr : next(document, page_index);
}

extern "C" FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password)
{
    static const auto next = real<decltype(&FPDF_LoadMemDocument64)>("FPDF_LoadMemDocument64");
    return pass(memoryLoadsLeft) ? next(data_buf, size, password) : nullptr;
}

extern "C" FPDF_BOOL FPDFPath_GetDrawMode(FPDF_PAGEOBJECT path, int* fillmode, FPDF_BOOL* stroke)
{
    static const auto next = real<decltype(&FPDFPath_GetDrawMode)>("FPDFPath_GetDrawMode");
    // Answer 1 succeeds and fills both outputs; answer 2 fails and leaves them untouched, so a
    // caller must not read them then.
    switch (drawModeAnswer.load()) {
    case 1:
        *fillmode = FPDF_FILLMODE_NONE;
        *stroke = false;
        return true;
    case 2:
        return false;
    default:
        return next(path, fillmode, stroke);
    }
}

extern "C" FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha)
{
    static const auto next = real<decltype(&FPDFBitmap_Create)>("FPDFBitmap_Create");
    // Widened before multiplying: 50,000 x 50,000 is 2.5 billion, more than a 32-bit int holds.
    const long long pixels = (long long)width * height;
    long long seen = largestBitmap.load();
    // Raises the maximum only while this bitmap is larger. A failed exchange refreshes seen, so a
    // larger size noted by another thread in the meantime is not overwritten.
    while (pixels > seen && !largestBitmap.compare_exchange_weak(seen, pixels)) {
    }
    return next(width, height, alpha);
}

namespace {

// Opens a five-page labelled document for each test. The counters are globals that outlive a test,
// so they are reset on both sides of it; a test sets one just before the call under test and puts
// it back right after.
class PartWay : public ::testing::Test {
protected:
    void SetUp() override
    {
        movesLeft = -1;
        importsLeft = -1;
        unloadablePage = -1;
        Fixture::Doc doc = Fixture::numberedPages(5);
        doc.pageLabels = "<< /Nums [0 << /S /r >> 2 << /S /D >>] >>";   // i ii 1 2 3
        const DocInfo info = engine.open(writeFile(dir, QStringLiteral("doc.pdf"), Fixture::build(doc)), {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        id = info.id;
    }
    void TearDown() override
    {
        movesLeft = -1;
        importsLeft = -1;
        unloadablePage = -1;
    }
    // Reads the page texts from a freshly saved copy, so the order seen is the one that would
    // reach a file. Each copy gets its own name, seen1.pdf, seen2.pdf and so on. Call it with the
    // counters back at -1, or the saving itself might meet the planted failure.
    QStringList texts() { return pageTexts(savedCopy(engine, id, dir, QStringLiteral("seen%1.pdf").arg(++seen))); }

    QTemporaryDir dir;
    PdfEngine engine;
    int id = 0;
    int seen = 0;
};

TEST_F(PartWay, AReorderThatStopsKeepsLabelsWithTheMovedPages)
{
    // Reversing takes four single moves; the second is refused.
    movesLeft = 1;
    // The one move that passes brings Page 5 to the front; the other pages keep their order behind
    // it.
    const PdfEngine::EditResult r = engine.reorderPages(id, {4, 3, 2, 1, 0});
    movesLeft = -1;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The pages could not be moved in the document's page tree."));
    // Although the edit failed, the result describes the document as it now is, because one page
    // has already moved.
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(texts(), (QStringList{"Page 5", "Page 1", "Page 2", "Page 3", "Page 4"}));
    // Page 5 takes its label 3 along to the front, and the rest keep the labels they had.
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"3", "i", "ii", "1", "2"}));
}

TEST_F(PartWay, ARestoreThatStopsLabelsWhatCameBack)
{
    PdfEngine::EditResult r = engine.deletePages(id, {1, 3});
    ASSERT_TRUE(r.ok);
    const int token = r.snapshot;
    // Pages 2 and 4 are gone. The decimal labels close up, so Page 5 changes from 3 to 2.
    ASSERT_EQ(r.info.pageLabels, (QList<QString>{"i", "1", "2"}));

    // One reinsertion passes: Page 2 returns with its label ii, and Page 4 is refused. Page 5
    // therefore stays at label 2.
    importsLeft = 1;
    r = engine.restorePages(id, token);
    importsLeft = -1;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("A page could not be put back into the document's page tree."));
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(texts(), (QStringList{"Page 1", "Page 2", "Page 3", "Page 5"}));
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"i", "ii", "1", "2"}));
    // Pages came back, so the token is used up.
    EXPECT_EQ(engine.restorePages(id, token).error, QStringLiteral("Nothing to restore."));
}

TEST_F(PartWay, ARestoreThatBringsNothingKeepsItsToken)
{
    PdfEngine::EditResult r = engine.deletePages(id, {1, 3});
    ASSERT_TRUE(r.ok);
    const int token = r.snapshot;

    // With no reinsertion allowed the document stays at three pages, and the token must survive
    // for the second attempt below.
    importsLeft = 0;
    r = engine.restorePages(id, token);
    importsLeft = -1;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("A page could not be put back into the document's page tree."));
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"i", "1", "2"}));
    EXPECT_EQ(texts(), (QStringList{"Page 1", "Page 3", "Page 5"}));

    r = engine.restorePages(id, token);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Both deleted pages came back in this one call.
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(texts(), (QStringList{"Page 1", "Page 2", "Page 3", "Page 4", "Page 5"}));
    EXPECT_EQ(r.info.pageLabels, (QList<QString>{"i", "ii", "1", "2", "3"}));
}

TEST_F(PartWay, ACopyForUndoThatFailsDeletesNothing)
{
    // Deleting first copies the pages for undo, and that copy is what fails here, before anything
    // is removed.
    importsLeft = 0;
    const PdfEngine::EditResult r = engine.deletePages(id, {0});
    importsLeft = -1;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The pages could not be copied for undo, so none was deleted."));
    EXPECT_EQ(r.info.id, 0);
    EXPECT_EQ(texts().size(), 5);
    // No number was taken from the counter.
    EXPECT_EQ(engine.snapshot(id), 1);
}

TEST_F(PartWay, AMarkOnAPageThatDoesNotLoadWritesNothing)
{
    // The first mark sits on a page that loads and the second on one that doesn't. The good one
    // must not be written alone, so the file is read back and has to hold no mark at all.
    Redactor::Mark first, second;
    first.page = 0;
    first.rects = {QRectF(72, 72, 100, 20)};
    second.page = 3;
    second.rects = {QRectF(72, 72, 100, 20)};
    unloadablePage = 3;
    const PdfEngine::EditResult r = engine.addRedactMarks(id, {first, second});
    unloadablePage = -1;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The page could not be loaded."));
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_TRUE(r.created.isEmpty());
    QString error;
    EXPECT_TRUE(Redactor::readMarks(currentFile(engine, id), {}, &error).isEmpty()) << error.toStdString();
}

TEST(ObjectFaults, DrawingsAreWhatPaints)
{
    QTemporaryDir dir;
    PdfEngine engine;
    const DocInfo info = engine.open(writeFile(dir, "paths.pdf", ObjectTest::onePage("0 0 0 rg 100 100 50 50 re f")), {});
    ASSERT_GT(info.id, 0);
    // These values select the branches of the replaced FPDFPath_GetDrawMode; listed holds the
    // expected object count at the same position. The page has a single filled rectangle, so the
    // count is 1 or 0.
    const int answers[] = {0, 1, 2};
    const int listed[] = {1, 0, 1};   // a path that paints nothing is left out; an unknown one stays
    for (int i = 0; i < 3; ++i) {
        drawModeAnswer = answers[i];
        const QList<PageObject> list = engine.pageObjects(info.id, 0);
        // Put back before the checks, so that only the listing sees the planted answer.
        drawModeAnswer = 0;
        EXPECT_EQ(list.size(), listed[i]) << answers[i];
        if (!list.isEmpty()) {
            EXPECT_EQ(list[0].kind, PageObject::Drawing);
        }
    }
}

TEST(ObjectFaults, MeasuringTheLargestPageStaysWithinItsBudget)
{
    QTemporaryDir dir;
    PdfEngine engine;
    const DocInfo info = engine.open(
        writeFile(dir, "large.pdf", ObjectTest::onePage("0 g 7200 7200 144 144 re f", {}, 0, {}, "0 0 14400 14400")), {});
    ASSERT_GT(info.id, 0);
    // Cleared after opening, so only bitmaps made while measuring count.
    largestBitmap = 0;
    const QRectF box = engine.contentBounds(info.id, 0);
    // At one pixel per point this page would need 14400 x 14400, about 207 million pixels. The
    // lower limit makes sure the budget is really used, since a tiny bitmap would also pass the
    // upper one but measure coarsely.
    EXPECT_GT(largestBitmap.load(), 30000000);
    EXPECT_LE(largestBitmap.load(), 40000000);
    // Still in points: the square is 144 points a side from (7200, 7056) top-left.
    EXPECT_NEAR(box.left(), 7200, 3);
    // The square spans y 7200 to 7344 from the bottom, so its top is 14400 - 7344 = 7056 from the
    // top. A page squeezed into 30 to 40 million pixels has over two points to a pixel, hence the
    // tolerance of 3.
    EXPECT_NEAR(box.top(), 7056, 3);
    EXPECT_NEAR(box.width(), 144, 3);
    EXPECT_NEAR(box.height(), 144, 3);
}

TEST(ObjectFaults, AnEditThatCannotBePutBackSaysSo)
{
    QTemporaryDir dir;
    PdfEngine engine;
    const DocInfo info = engine.open(writeFile(dir, "damaged.pdf", ObjectTest::damagedPage()), {});
    ASSERT_GT(info.id, 0);
    const QList<int> snapshots = PdfEngineTestAccess::snapshotIds(engine, info.id);
    // The edit fails by itself on this damaged page; refusing every load from memory also blocks
    // the way back to the earlier bytes.
    memoryLoadsLeft = 0;
    const PdfEngine::EditResult r = engine.deleteObjects(info.id, 0, {0});
    memoryLoadsLeft = -1;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The page couldn't be written again, and couldn't be put back as it was. "
                                      "Close the document without saving to keep the file as it is."));
    EXPECT_EQ(r.snapshot, 0);
    // A failed edit must leave no undo entry behind, so the list is compared with the one taken
    // before the call.
    EXPECT_EQ(PdfEngineTestAccess::snapshotIds(engine, info.id), snapshots);
    EXPECT_TRUE(lastLogLine(QStringLiteral("edit.log")).startsWith(QStringLiteral("a failed page edit could not be undone")))
        << lastLogLine(QStringLiteral("edit.log")).toStdString();

    // When the bytes from before load, the user hears only that the page was not written.
    const PdfEngine::EditResult again = engine.deleteObjects(info.id, 0, {0});
    EXPECT_EQ(again.error, QStringLiteral("The page couldn't be written again."));
}

} // namespace
