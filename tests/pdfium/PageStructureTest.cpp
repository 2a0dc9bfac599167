// The page tree: new, deleted and moved pages, open handles that follow them, rotation and crop.

#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "EditSupport.h"
#include "Witness.h"

#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace LayerTest;


TEST(PageStructure, LoadPageFindsThePageNowAtTheIndex)
{
    Loaded loaded = load(widthPages(4));
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT doc = loaded.get();
    // Pages held open across the changes, as the view holds them.
    PagePtr first(FPDF_LoadPage(doc, 0));
    PagePtr third(FPDF_LoadPage(doc, 2));

    PagePtr added(FPDFPage_New(doc, 0, 50, 60));
    ASSERT_TRUE(added);
    EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(added.get()), 50);
    EXPECT_EQ(pageOrder(doc), (QList<int>{-50, 0, 1, 2, 3}));

    FPDFPage_Delete(doc, 2);  // old page 1
    EXPECT_EQ(pageOrder(doc), (QList<int>{-50, 0, 2, 3}));

    const int moving[] = {3, 0};
    ASSERT_TRUE(FPDF_MovePages(doc, moving, 2, 1));
    EXPECT_EQ(pageOrder(doc), (QList<int>{0, 3, -50, 2}));

    // The held handles still show their pages.
    EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(first.get()), 100);
    EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(third.get()), 102);
    EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(added.get()), 50);

    QTemporaryDir dir;
    const QByteArray saved = save(doc, FPDF_NO_INCREMENTAL);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, "changed.pdf", saved), &report)) << qPrintable(report);
    EXPECT_EQ(pageOrder(load(saved).get()), (QList<int>{0, 3, -50, 2}));
}

namespace {

// Pages told apart by width: page i is `first` + i + 100 points wide. With `outline`, outline
// item i points at page i.
QByteArray pagesFrom(int first, int count, bool outline)
{
    Fixture::Doc fixture;
    for (int i = 0; i < count; ++i) {
        Fixture::Page page;
        page.width = 100 + first + i;
        page.height = 500;
        fixture.pages.append(page);
        if (outline)
            fixture.outline.append({QString::number(i), i, {}, true});
    }
    return Fixture::build(fixture);
}

// As pageOrder, but read by index without loading a page; the index past the end must fail.
QList<int> sizeOrder(FPDF_DOCUMENT doc)
{
    QList<int> widths;
    const int count = FPDF_GetPageCount(doc);
    for (int i = 0; i < count; ++i) {
        FS_SIZEF size{};
        widths.append(FPDF_GetPageSizeByIndexF(doc, i, &size) ? int(size.width) - 100 : -1);
    }
    FS_SIZEF past{};
    if (FPDF_GetPageSizeByIndexF(doc, count, &past))
        widths.append(-2);
    return widths;
}

// The page index each outline item's destination stands at now (-1 for a page gone).
QList<int> outlineTargets(FPDF_DOCUMENT doc)
{
    QList<int> targets;
    for (FPDF_BOOKMARK item = FPDFBookmark_GetFirstChild(doc, nullptr); item;
         item = FPDFBookmark_GetNextSibling(doc, item))
        targets.append(FPDFDest_GetDestPageIndex(doc, FPDFBookmark_GetDest(doc, item)));
    return targets;
}

} // namespace

TEST(PageStructure, LookupsByIndexFollowEveryChangeOfTheTree)
{
    Loaded loaded = load(pagesFrom(0, 4, true));
    Loaded source = load(pagesFrom(20, 2, false));
    ASSERT_TRUE(loaded && source);
    FPDF_DOCUMENT doc = loaded.get();
    const int fromSource[] = {1, 0};
    const int moving[] = {3, 0};
    struct Step {
        const char* name;
        std::function<bool()> change;
        QList<int> order;    // width less 100 of the page at each index
        QList<int> targets;  // where the pages first at 0..3 stand
    };
    const Step steps[] = {
        {"as loaded", [] { return true; }, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"new page in front", [&] { return PagePtr(FPDFPage_New(doc, 0, 150, 500)) != nullptr; },
         {50, 0, 1, 2, 3}, {1, 2, 3, 4}},
        {"delete", [&] { FPDFPage_Delete(doc, 2); return true; }, {50, 0, 2, 3}, {1, -1, 2, 3}},
        {"move", [&] { return bool(FPDF_MovePages(doc, moving, 2, 1)); }, {0, 3, 50, 2}, {0, -1, 3, 1}},
        {"import", [&] { return bool(FPDF_ImportPagesByIndex(doc, source.get(), fromSource, 2, 2)); },
         {0, 3, 21, 20, 50, 2}, {0, -1, 5, 1}},
    };
    // Every lookup runs before the next change, so a list kept from before a change would show.
    EXPECT_EQ(sizeOrder(source.get()), (QList<int>{20, 21}));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.change());
        EXPECT_EQ(sizeOrder(doc), step.order);
        EXPECT_EQ(pageOrder(doc), step.order);
        EXPECT_EQ(outlineTargets(doc), step.targets);
    }
    // Copying out of the changed document takes the pages now at the indexes.
    DocPtr copy(FPDF_CreateNewDocument());
    const int picked[] = {4, 1};
    ASSERT_TRUE(FPDF_ImportPagesByIndex(copy.get(), doc, picked, 2, 0));
    EXPECT_EQ(sizeOrder(copy.get()), (QList<int>{50, 3}));
    ASSERT_TRUE(FPDF_ImportPages(copy.get(), doc, nullptr, 2));
    EXPECT_EQ(sizeOrder(copy.get()), (QList<int>{50, 3, 0, 3, 21, 20, 50, 2}));
    EXPECT_EQ(pageOrder(copy.get()), sizeOrder(copy.get()));
}

TEST(PageStructure, NewPagesGoToAClampedIndex)
{
    struct Case {
        int index;
        QList<int> order;
    };
    const Case cases[] = {{-3, {-1, 0, 1}}, {0, {-1, 0, 1}}, {1, {0, -1, 1}}, {2, {0, 1, -1}}, {1000, {0, 1, -1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Loaded loaded = load(widthPages(2));
        PagePtr page(FPDFPage_New(loaded.get(), c.index, 99, 400));
        ASSERT_TRUE(page);
        EXPECT_EQ(pageOrder(loaded.get()), c.order);
    }
    Loaded loaded = load(widthPages(1));
    EXPECT_EQ(FPDFPage_New(loaded.get(), 0, 0, 100), nullptr);
    EXPECT_EQ(FPDFPage_New(loaded.get(), 0, 100, -1), nullptr);
    FPDFPage_Delete(loaded.get(), 5);
    FPDFPage_Delete(loaded.get(), -1);
    EXPECT_EQ(FPDF_GetPageCount(loaded.get()), 1);
}

TEST(PageStructure, MovePagesRefusesBadListsWithoutMovingAnything)
{
    struct Case {
        const char* name;
        QList<int> pages;
        int dest;
        bool ok;
        QList<int> order;
    };
    const QList<int> same{0, 1, 2, 3};
    const Case cases[] = {
        {"one page forward", {0}, 3, true, {1, 2, 3, 0}},
        {"one page back", {3}, 0, true, {3, 0, 1, 2}},
        {"in the order given", {2, 0}, 0, true, {2, 0, 1, 3}},
        {"to the end", {1, 0}, 2, true, {2, 3, 1, 0}},
        {"onto itself", {1}, 1, true, same},
        {"repeated page", {1, 1}, 0, false, same},
        {"page past the end", {4}, 0, false, same},
        {"negative page", {-1}, 0, false, same},
        {"destination leaves no room", {0, 1}, 3, false, same},
        {"negative destination", {0}, -1, false, same},
        {"empty list", {}, 0, false, same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(widthPages(4));
        EXPECT_EQ(bool(FPDF_MovePages(loaded.get(), c.pages.isEmpty() ? nullptr : c.pages.constData(),
                                      static_cast<unsigned long>(c.pages.size()), c.dest)),
                  c.ok);
        EXPECT_EQ(pageOrder(loaded.get()), c.order);
    }
}

TEST(PageStructure, MovedPagesKeepWhatTheyInherited)
{
    // Pages 0 and 1 sit in a Pages node that turns them and gives their size; page 2 does not.
    const QByteArray bytes = Fixture::raw({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 612 792] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate 90 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 3 0 R >>",
        "<< /Type /Page /Parent 3 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
    });
    Loaded loaded = load(bytes);
    ASSERT_TRUE(loaded);
    // The first page out to the root's end, then the root's own page into the turned node.
    const int toBack[] = {0};
    ASSERT_TRUE(FPDF_MovePages(loaded.get(), toBack, 1, 2));
    const int toFront[] = {1};
    ASSERT_TRUE(FPDF_MovePages(loaded.get(), toFront, 1, 0));
    const QByteArray saved = save(loaded.get(), FPDF_NO_INCREMENTAL);
    Loaded reread = load(saved);
    ASSERT_TRUE(reread);
    const float expected[][2] = {{612, 792}, {400, 300}, {400, 300}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        FS_SIZEF size{};
        ASSERT_TRUE(FPDF_GetPageSizeByIndexF(reread.get(), i, &size));
        EXPECT_FLOAT_EQ(size.width, expected[i][0]);
        EXPECT_FLOAT_EQ(size.height, expected[i][1]);
    }
}

TEST(PageStructure, RotationAndCropBoxReachEveryHandleAndTheFile)
{
    Fixture::Doc fixture = Fixture::numberedPages(1);
    Loaded loaded = load(Fixture::build(fixture));
    PagePtr one(FPDF_LoadPage(loaded.get(), 0));
    PagePtr two(FPDF_LoadPage(loaded.get(), 0));
    const struct {
        int set;
        int read;
    } turns[] = {{1, 1}, {2, 2}, {3, 3}, {0, 0}, {5, 1}, {-1, 3}};
    for (const auto& t : turns) {
        SCOPED_TRACE(t.set);
        FPDFPage_SetRotation(one.get(), t.set);
        EXPECT_EQ(FPDFPage_GetRotation(one.get()), t.read);
        EXPECT_EQ(FPDFPage_GetRotation(two.get()), t.read);
    }
    FPDFPage_SetRotation(one.get(), 1);
    FPDFPage_SetCropBox(two.get(), 10, 20, 210, 120);
    EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(one.get()), 100);   // turned: the crop box's height
    EXPECT_FLOAT_EQ(FPDF_GetPageHeightF(one.get()), 200);
    float l, b, r, t;
    ASSERT_TRUE(FPDFPage_GetCropBox(one.get(), &l, &b, &r, &t));
    EXPECT_FLOAT_EQ(l, 10);
    EXPECT_FLOAT_EQ(t, 120);

    QTemporaryDir dir;
    const QString path = writeFile(dir, "turned.pdf", save(loaded.get(), FPDF_INCREMENTAL));
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Page rot")), QStringLiteral("90"));
    EXPECT_TRUE(Witness::pdfInfo(path, QStringLiteral("Page size")).startsWith(QLatin1String("200 x 100")));
}

TEST(PageStructure, LoadPageByIndexInAnyOrderAndAgainWhileOpen)
{
    // Loads go through the page list: every index, out of order, and an index whose page is
    // already open, before and after a change of the tree.
    constexpr int kPages = 301;
    Loaded loaded = load(pagesFrom(0, kPages, false));
    ASSERT_TRUE(loaded);
    FPDF_DOCUMENT doc = loaded.get();
    auto widthAt = [&](int index) {
        PagePtr page(FPDF_LoadPage(doc, index));
        return page ? int(FPDF_GetPageWidthF(page.get())) - 100 : -1;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as loaded" : "after deleting page 0");
        const int count = kPages - round;
        PagePtr held(FPDF_LoadPage(doc, 7));
        ASSERT_TRUE(held);
        for (int k = 0; k < count; ++k) {
            const int index = (k * 97) % count;   // 97 and the count share no factor
            ASSERT_EQ(widthAt(index), index + round) << "index " << index;
        }
        // A second handle on the open page shows the same page; closing it leaves the first.
        EXPECT_EQ(widthAt(7), 7 + round);
        EXPECT_EQ(int(FPDF_GetPageWidthF(held.get())) - 100, 7 + round);
        EXPECT_EQ(widthAt(count), -1);
        EXPECT_EQ(widthAt(-1), -1);
        held.reset();
        if (round == 0)
            FPDFPage_Delete(doc, 0);
    }
    const QByteArray saved = save(doc, FPDF_NO_INCREMENTAL);
    EXPECT_EQ(pageOrder(load(saved).get()).size(), kPages - 1);
}
