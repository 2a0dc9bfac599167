// Listing, moving and deleting page objects; crop boxes, the inked area and straightening.

#include "ObjectTestUtil.h"

#include <QRegularExpression>

using namespace ObjectTest;

namespace {

// The refusal of transformObjects and deleteObjects when the indexes don't fit the page. It
// differs from the empty error they give for an unknown document or page.
const QString kChanged = QStringLiteral("The objects changed on the page; select them again.");

// Seven objects (index: what): 0 text, 1 square at (100, 100) top-left 50 x 50, 2 square at
// (200, 100), 3 square at (300, 100), 4 a DCT picture, 5 square at (100, 300), 6 text.
QByteArray sevenObjects()
{
    // Indexes follow the drawing order, and text takes one even though pageObjects does not list
    // it. The first three squares reach up to 642 + 50 = 692 in the file, which is 100 from the
    // top of a 792-point page; the last reaches 492, which is 300 from the top.
    const QByteArray content = "BT /F1 12 Tf 72 760 Td (Top) Tj ET\n"
                               "0 0 0 rg 100 642 50 50 re f\n"
                               "200 642 50 50 re f\n"
                               "300 642 50 50 re f\n"
                               "q 80 0 0 60 400 400 cm /X0 Do Q\n"
                               "100 442 50 50 re f\n"
                               "BT /F1 12 Tf 72 40 Td (Bottom) Tj ET\n";
    return onePage(content, {imageObject(markedPicture(40, 30))});
}

QList<int> indexes(const QList<PageObject>& list)
{
    QList<int> out;
    for (const PageObject& o : list)
        out.append(o.index);
    return out;
}

// Looks up by the object's index, which is not its place in the list because text is left out. An
// index that isn't listed gives a null rectangle, so two missing objects would compare as equal;
// the tests compare the indexes as well.
QRectF boundsOf(const QList<PageObject>& list, int index)
{
    for (const PageObject& o : list)
        if (o.index == index)
            return o.bounds;
    return {};
}

} // namespace

// Objects off the page or too small to see are left out without renumbering the others. The band
// ends at -0.5 and is listed, while the one ending at -1.5 is not. A rule 0.4 high is listed
// because it is 100 long; a speck 0.3 in both directions is not.
TEST_F(Objects, ListsWhatShowsOnThePage)
{
    // Index: 0 text; 1 into the band left of the page; 2 beyond it; 3 a 0.4-point rule; 4 zero
    // width; 5 a speck; 6 a picture turned 90 degrees; 7 Flate + DCT picture; 8 a form; 9 shading.
    const QByteArray content = "BT /F1 12 Tf 72 760 Td (Text) Tj ET\n"
                               "0 0 0 rg -10 600 9.5 20 re f\n"
                               "-10 500 8.5 20 re f\n"
                               "100 100 100 0.4 re f\n"
                               "100 200 0 50 re f\n"
                               "300 300 0.3 0.3 re f\n"
                               "q 0 30 -40 0 400 400 cm /X0 Do Q\n"
                               "q 40 0 0 30 100 400 cm /X1 Do Q\n"
                               "q /X2 Do Q\n"
                               "q /Sh0 sh Q\n";
    const QByteArray shading = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 10 0] "
                               "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
    const int id = open(onePage(content,
                                {imageObject(markedPicture(40, 30)), imageObject(markedPicture(40, 30), "[/FlateDecode /DCTDecode]"),
                                 formObject("0 0 1 rg 500 100 20 20 re f", {})},
                                3, {}, "0 0 612 792", "/Shading << /Sh0 " + shading + " >>"));
    ASSERT_GT(id, 0);
    const QList<PageObject> list = engine.pageObjects(id, 0);
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(indexes(list), QList<int>({1, 3, 6, 7, 8}));
    // Position 0 holds object 1, since the text before it is not listed. Its top edge is at 600 +
    // 20 = 620 in the file, hence y = 172. The part left of the page is kept in the bounds, not
    // clipped.
    const PageObject& band = list[0];
    EXPECT_EQ(band.kind, PageObject::Drawing);
    EXPECT_EQ(band.page, 0);
    EXPECT_EQ(band.bounds, QRectF(-10, 172, 9.5, 20));
    // The size of a default QSize, which stands for no pixels: this is a drawing, not a picture.
    EXPECT_EQ(band.pixelSize, QSize(-1, -1));
    EXPECT_FALSE(band.jpeg);
    // Without a turned box: the corners of the box, from the top left clockwise.
    EXPECT_EQ(band.corners, QPolygonF({{-10, 172}, {-0.5, 172}, {-0.5, 192}, {-10, 192}}));
    EXPECT_TRUE(near(list[1].bounds, QRectF(100, 691.6, 100, 0.4))) << "a rule 0.4 point high";

    const PageObject& turned = list[2];
    EXPECT_EQ(turned.kind, PageObject::Picture);
    EXPECT_EQ(turned.pixelSize, QSize(40, 30));
    EXPECT_TRUE(turned.jpeg);
    // The matrix sends the picture's x axis up by 30 and its y axis left by 40 from (400, 400). In
    // the file it covers 360 to 400 across and 400 to 430 up, so its top is at 792 - 430 = 362.
    EXPECT_EQ(turned.bounds, QRectF(360, 362, 40, 30));
    // The unit square's corners (0,0) (1,0) (1,1) (0,1) through the picture's matrix.
    EXPECT_EQ(turned.corners, QPolygonF({{400, 392}, {400, 362}, {360, 362}, {360, 392}}));

    EXPECT_EQ(list[3].kind, PageObject::Picture);
    EXPECT_FALSE(list[3].jpeg) << "a JPEG behind a second filter is no JPEG file";
    EXPECT_EQ(list[4].kind, PageObject::Form);
    EXPECT_EQ(list[4].bounds, QRectF(500, 672, 20, 20));

    // A missing page, an unknown document and a page with nothing but text all give an empty list.
    EXPECT_TRUE(engine.pageObjects(id, 1).isEmpty());
    EXPECT_TRUE(engine.pageObjects(id + 1, 0).isEmpty());
    const int textOnly = open(onePage("BT /F1 12 Tf 72 760 Td (Only) Tj ET"), "text.pdf");
    EXPECT_TRUE(engine.pageObjects(textOnly, 0).isEmpty());
}

TEST_F(Objects, MovesGroupsOnceEachWithUndo)
{
    const int id = open(sevenObjects());
    ASSERT_GT(id, 0);
    const QString original = saved(id);
    const QList<PageObject> before = engine.pageObjects(id, 0);
    const int undoId = nextUndoId(id);
    // Group i moves by transform i. Object 5 is in both groups and must follow the first alone: 10
    // to the right and not also 20 down.
    const PdfEngine::EditResult moved = engine.transformObjects(
        id, 0, {{2, 5}, {5, 3}}, {QTransform::fromTranslate(10, 0), QTransform::fromTranslate(0, 20)});
    ASSERT_TRUE(moved.ok) << moved.error.toStdString();
    EXPECT_EQ(moved.snapshot, undoId);
    EXPECT_EQ(moved.pages, QList<int>{0});
    EXPECT_EQ(moved.info.id, id);
    const QList<PageObject> after = engine.pageObjects(id, 0);
    // Moving does not reorder the page, so indexes a caller already holds still name the same
    // objects afterwards.
    EXPECT_EQ(indexes(after), indexes(before));
    EXPECT_EQ(boundsOf(after, 2), boundsOf(before, 2).translated(10, 0));
    EXPECT_EQ(boundsOf(after, 5), boundsOf(before, 5).translated(10, 0)) << "the first group moves it, once";
    EXPECT_EQ(boundsOf(after, 3), boundsOf(before, 3).translated(0, 20));
    EXPECT_EQ(boundsOf(after, 1), boundsOf(before, 1));
    const QString edited = saved(id);
    // The text was in neither group and must come through the rewriting of the page.
    EXPECT_EQ(Witness::pdfToText(edited).simplified(), QStringLiteral("Top Bottom"));

    const PdfEngine::EditResult undone = engine.restoreSnapshot(id, moved.snapshot);
    ASSERT_TRUE(undone.ok) << undone.error.toStdString();
    const QString restored = saved(id);
    // The undo is judged by what shows: both files are rendered and must not differ in a single
    // pixel.
    render(original).save(dir.filePath("a.png"));
    render(restored).save(dir.filePath("b.png"));
    EXPECT_EQ(differingPixels(dir.filePath("a.png"), dir.filePath("b.png")), 0);
}

TEST_F(Objects, RefusesRequestsThatDoNotFit)
{
    const int id = open(sevenObjects());
    ASSERT_GT(id, 0);
    const QByteArray before = EditTest::currentFile(engine, id);
    const int undoId = nextUndoId(id);
    const QTransform move = QTransform::fromTranslate(5, 5);
    struct Case {
        const char* name;
        QList<QList<int>> groups;
        QList<QTransform> transforms;
    };
    // The page has objects 0 to 6, so 7 is the first index past the end. Groups and transforms
    // must match in number, and one empty group refuses the request even when the group before it
    // is good.
    const Case cases[] = {
        {"empty", {}, {}},
        {"a transform more than groups", {{1}}, {move, move}},
        {"an empty group", {{1}, {}}, {move, move}},
        {"past the end", {{7}}, {move}},
        {"negative", {{-1}}, {move}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfEngine::EditResult r = engine.transformObjects(id, 0, c.groups, c.transforms);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kChanged);
        EXPECT_EQ(r.snapshot, 0);
    }
    // In the last list 2 is a valid index, but the -1 beside it refuses the whole request, so
    // nothing is half deleted.
    for (const QList<int>& del : {QList<int>{}, QList<int>{7}, QList<int>{-1, 2}}) {
        const PdfEngine::EditResult r = engine.deleteObjects(id, 0, del);
        EXPECT_EQ(r.error, kChanged);
    }
    // A refused request uses up no undo id and leaves the file's bytes the same.
    EXPECT_EQ(nextUndoId(id), undoId);
    EXPECT_EQ(EditTest::currentFile(engine, id), before);
    // A document that is not open, or a page that is not there: no words, nothing done.
    EXPECT_EQ(engine.transformObjects(id + 5, 0, {{1}}, {move}).error, QString());
    // The document is open and just the page is missing, so the result still carries the
    // document's info.
    const PdfEngine::EditResult noPage = engine.deleteObjects(id, 3, {1});
    EXPECT_FALSE(noPage.ok);
    EXPECT_TRUE(noPage.error.isEmpty());
    EXPECT_EQ(noPage.info.id, id);
}

TEST_F(Objects, DeletesEachIndexOnce)
{
    const int id = open(sevenObjects());
    ASSERT_GT(id, 0);
    const QList<PageObject> before = engine.pageObjects(id, 0);
    // Out of order and with 4 twice on purpose. Deleting the list entry by entry would shift the
    // later indexes and remove the wrong objects, or one too many.
    const PdfEngine::EditResult r = engine.deleteObjects(id, 0, {4, 1, 4});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QList<PageObject> after = engine.pageObjects(id, 0);
    // Objects 1 (a square) and 4 (the picture) are gone; the old 5 is now 3.
    EXPECT_EQ(indexes(after), QList<int>({1, 2, 3}));
    // With 1 and 4 gone, the old 2, 3 and 5 become 1, 2 and 3.
    EXPECT_EQ(boundsOf(after, 3), boundsOf(before, 5));
    EXPECT_EQ(boundsOf(after, 1), boundsOf(before, 2));
    const QString path = saved(id);
    // The picture must be gone from the saved file too, not just from the page's list.
    EXPECT_EQ(imageList(path).size(), 0);
    EXPECT_EQ(Witness::pdfToText(path).simplified(), QStringLiteral("Top Bottom"));
}

TEST_F(Objects, MovesAsDisplayedOnATurnedPage)
{
    const int id = open(onePage("0 0 0 rg 100 100 50 50 re f", {}, 0, "/Rotate 90"));
    ASSERT_GT(id, 0);
    const QImage before = render(saved(id));
    const QList<PageObject> listed = engine.pageObjects(id, 0);
    ASSERT_EQ(listed.size(), 1);
    // Turned a quarter clockwise, the page's bottom-left corner is the displayed top left.
    EXPECT_EQ(listed[0].bounds, QRectF(100, 100, 50, 50));
    // Transforms are given as the page is displayed. To the right on this turned page is up in the
    // file, so the engine has to turn the move of (10, 0) into (0, 10) before it applies it.
    const PdfEngine::EditResult r =
        engine.transformObjects(id, 0, {{0}}, {QTransform::fromTranslate(10, 0)});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(engine.pageObjects(id, 0)[0].index, 0);
    const QImage after = render(saved(id));
    // The 612 by 792 page shows lying on its side, one pixel to the point, which is why the ink
    // must move by exactly 10 pixels.
    ASSERT_EQ(before.size(), QSize(792, 612));
    EXPECT_EQ(inkBox(after), inkBox(before).translated(10, 0));
}

TEST_F(Objects, AFailedWriteLeavesTheDocumentAsItWas)
{
    const QByteArray pdf = damagedPage();
    const int id = openWritten(pdf);
    ASSERT_GT(id, 0);
    // The damaged page must still list an object. Otherwise index 0 would be refused as not
    // fitting, and the write would never be tried.
    ASSERT_GE(engine.pageObjects(id, 0).size(), 1);
    // (qpdf rightly warns about the damaged stream: these saves are compared, not checked.)
    const QString first = savedAsIs(id);
    const int undoId = nextUndoId(id);
    const QList<int> snapshots = snapshotIds(id);
    // Round 0 moves and round 1 deletes the same object. The second round runs on the document the
    // first failure left behind, so that failure must not have changed it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const PdfEngine::EditResult r = round == 0
                                            ? engine.transformObjects(id, 0, {{0}}, {QTransform::fromTranslate(5, 0)})
                                            : engine.deleteObjects(id, 0, {0});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QStringLiteral("The page couldn't be written again."));
        EXPECT_EQ(r.snapshot, 0);
        EXPECT_TRUE(r.pages.isEmpty());
        EXPECT_EQ(nextUndoId(id), undoId);
        EXPECT_EQ(snapshotIds(id), snapshots);
        const QString now = savedAsIs(id);
        // cmp ends with 0 when the two files are the same byte for byte.
        EXPECT_EQ(Witness::run("cmp", {first, now}).exitCode, 0);
    }
}

TEST_F(Objects, CropsPagesAsDisplayed)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.pages[1].rotate = 90;
    struct Case {
        const char* name;
        int page;
        QRectF rect;
        QString box;   // pdfinfo -box's CropBox afterwards
    };
    // The box is left, bottom, right, top in the file's space. Margins: 36 to 756 from the top
    // flips to the same 36 to 756. On the turned page, displayed x becomes the file's y, so 10 to
    // 310 across is 10 to 310 up. Parts outside are cut off: -100 to 200 from the top leaves 0 to
    // 200, or 592 to 792. With just half a point left inside, the full page is used.
    const Case cases[] = {
        {"margins", 0, QRectF(36, 36, 540, 720), "36.00 36.00 576.00 756.00"},
        {"turned page", 1, QRectF(10, 20, 300, 100), "20.00 10.00 120.00 310.00"},
        {"half outside", 0, QRectF(-100, -100, 200, 300), "0.00 592.00 100.00 792.00"},
        {"less than a point inside", 0, QRectF(611.5, 10, 100, 100), "0.00 0.00 612.00 792.00"},
        {"null takes it away", 2, QRectF(), "0.00 0.00 612.00 792.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocInfo info = engine.open(EngineTest::writeFile(dir, QStringLiteral("%1.pdf").arg(c.name), Fixture::build(doc)), {});
        ASSERT_GT(info.id, 0);
        // Page 2 gets a crop first, so that the null rectangle has something to take away. Without
        // this the expected full page would prove nothing.
        if (c.page == 2) {
            ASSERT_TRUE(engine.cropPages(info.id, {{2, QRectF(10, 10, 100, 100)}}).ok);
        }
        // Read after the preparing crop, which has used an undo id of its own.
        const int undoId = nextUndoId(info.id);
        // Page 7 does not exist; its entry is passed over and is missing from the pages reported.
        const PdfEngine::EditResult r = engine.cropPages(info.id, {{c.page, c.rect}, {7, QRectF(1, 1, 5, 5)}});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.snapshot, undoId);
        EXPECT_EQ(r.pages, QList<int>{c.page});
        const QString path = saved(info.id);
        // pdfinfo counts pages from 1 and the engine from 0.
        const QString boxes = Witness::run("pdfinfo", {"-box", "-f", QString::number(c.page + 1), "-l",
                                                       QString::number(c.page + 1), path})
                                  .output;
        const QRegularExpression crop(QStringLiteral("CropBox:\\s+([-0-9. ]+)\\n"));
        EXPECT_EQ(crop.match(boxes).captured(1).simplified(), c.box) << boxes.toStdString();
        engine.close(info.id);
    }
    // Nothing to crop: no snapshot is kept.
    const DocInfo info = engine.open(EngineTest::writeFile(dir, "none.pdf", Fixture::build(doc)), {});
    const QList<int> snapshots = snapshotIds(info.id);
    // With no page left to crop the edit fails, and an empty list gets the same answer.
    const PdfEngine::EditResult none = engine.cropPages(info.id, {{5, QRectF(0, 0, 100, 100)}});
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, QStringLiteral("No pages to crop."));
    EXPECT_EQ(snapshotIds(info.id), snapshots);
    EXPECT_EQ(engine.cropPages(info.id, {}).error, QStringLiteral("No pages to crop."));
}

TEST_F(Objects, MeasuresTheInk)
{
    struct Case {
        const char* name;
        QByteArray content;
        QByteArray pageExtra;
        QRectF bounds;
    };
    // The link's appearance draws a red frame 2 points wide inside its rectangle.
    const QByteArray link = "/Annots [<< /Type /Annot /Subtype /Link /Rect [300 300 400 350] /Border [0 0 2] "
                            "/AP << /N 6 0 R >> >>]";
    // Grey 0.98039 * 255 is 250 and counts as paper. Red 244 with full green and blue is ink, so
    // one darker channel is enough. The frame's line, 2 wide and centred 1 inside the edge, fills
    // the rectangle exactly: its top is at 792 - 350 = 442, and it is 100 by 50.
    const Case cases[] = {
        {"blank", "", "", QRectF()},
        {"one pixel", "0 g 5 781.5 0.5 0.5 re f", "", QRectF(5, 10, 0.5, 0.5)},
        {"grey 250 is paper", "0.98039 g 100 100 200 200 re f", "", QRectF()},
        {"red 244 is ink", "0.95686 1 1 rg 100 92 200 200 re f", "", QRectF(100, 500, 200, 200)},
        {"a link's border", "", link, QRectF(300, 442, 100, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Added to every page as an object, but drawn just where the link names it as its
        // appearance.
        const QByteArray frame = stream("/Type /XObject /Subtype /Form /BBox [300 300 400 350]",
                                        "1 0 0 RG 2 w 301 301 98 48 re S");
        const int id = open(onePage(c.content, {frame}, 0, c.pageExtra), QStringLiteral("%1.pdf").arg(c.name));
        const QRectF box = engine.contentBounds(id, 0);
        EXPECT_EQ(box, c.bounds);
        // A null rectangle is the sign for a page without ink. It is checked by itself because
        // QRectF compares approximately with ==.
        EXPECT_EQ(box.isNull(), c.bounds.isNull());
    }
    EXPECT_TRUE(engine.contentBounds(99, 0).isNull());
}

TEST_F(Objects, StraightensTheScannedPicture)
{
    struct Case {
        const char* name;
        double width;   // of the picture, in points, on a 600 x 800 page at full height
        bool turns;
    };
    // 294 of the page's 600 points are 49 percent and 300 are 50, at full height in both cases.
    // Half the page is enough for the picture to be taken as a scan.
    const Case cases[] = {{"49 percent", 294, false}, {"50 percent", 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = "0 0 0 rg 10 10 20 20 re f\nq " + QByteArray::number(c.width)
                                   + " 0 0 800 0 0 cm /X0 Do Q\n";
        const int id = open(onePage(content, {imageObject(markedPicture(60, 80, Qt::white), "")}, 1, {}, "0 0 600 800"),
                            QStringLiteral("%1.pdf").arg(c.name));
        const int undoId = nextUndoId(id);
        const QList<PageObject> before = engine.pageObjects(id, 0);
        const PdfEngine::EditResult r = engine.deskewPage(id, 0, 2);
        EXPECT_EQ(r.ok, c.turns);
        // Straightening keeps no snapshot even when it succeeds, unlike the other object edits
        // here. A caller that wants undo has to take one itself.
        EXPECT_EQ(r.snapshot, 0);
        EXPECT_EQ(nextUndoId(id), undoId);
        if (!c.turns) {
            EXPECT_EQ(r.error, QStringLiteral("no scanned picture to straighten"));
            continue;
        }
        EXPECT_EQ(r.pages, QList<int>{0});
        const QList<PageObject> after = engine.pageObjects(id, 0);
        ASSERT_EQ(after.size(), 2);
        EXPECT_EQ(after[0].bounds, before[0].bounds) << "the square stays";
        // The picture's top-left corner turned 2 degrees counter-clockwise about (300, 400), as
        // displayed: it moves left and down.
        QTransform turn;
        // QTransform applies the last step first: the point is moved so that the page's centre is
        // the origin, turned, and moved back. With y pointing down, -2 is counter-clockwise. The
        // corner (0, 0) lands near (-13.8, 10.7).
        turn.translate(300, 400);
        turn.rotate(-2);
        turn.translate(-300, -400);
        const QPointF expected = turn.map(QPointF(0, 0));
        // Corners follow the unit square from (0, 0), so number 3 is (0, 1), the top left of an
        // upright picture.
        EXPECT_NEAR(after[1].corners[3].x(), expected.x(), 0.1);
        EXPECT_NEAR(after[1].corners[3].y(), expected.y(), 0.1);
        // The render agrees: the top edge of the red corner block rises to the right.
        const QImage page = render(saved(id));
        // Gives the first row from the top with a red pixel in column x, or -1 when there is none.
        // Rows count downwards, so a larger value at the left means the edge rises to the right.
        auto topOfRed = [&](int x) {
            for (int y = 0; y < page.height(); ++y)
                if (qRed(page.pixel(x, y)) > 200 && qGreen(page.pixel(x, y)) < 80)
                    return y;
            return -1;
        };
        EXPECT_GT(topOfRed(5), topOfRed(70));
    }
}
