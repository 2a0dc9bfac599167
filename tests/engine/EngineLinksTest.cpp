/*
 * Exercises reading and editing of link annotations and of the bookmark outline. A test builds a
 * small PDF from a Fixture::Doc, opens it for an id, calls the engine, and checks the outcome with
 * the engine's own readers, with PdfJson on the bytes of currentFile, or with both. Rectangles and
 * tops on the engine's side count points down from the page's top left, while the file counts up
 * from the bottom, so on a 792-point page a top of 100 is stored as 692. Passing an edit's
 * snapshot id to restoreSnapshot brings back the state before that edit.
 */
#include "EditTestUtil.h"

#include "PdfJson.h"

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

using EngineLinks = OpenedDocs;

// The document's objects as `qpdf --json=2` shows them, less the trailer's /ID, which every save
// through the library makes anew.
QJsonObject content(const QByteArray& pdf)
{
    const PdfJson json(pdf);
    QJsonObject objects = json.objects;
    // QJsonObject::value gives a copy, so removing /ID from it changes nothing in objects until
    // both levels are put back with insert. Without that, two saves of an unchanged document would
    // still compare as different.
    QJsonObject trailer = objects.value(QStringLiteral("trailer")).toObject();
    QJsonObject value = trailer.value(QStringLiteral("value")).toObject();
    value.remove(QStringLiteral("/ID"));
    trailer.insert(QStringLiteral("value"), value);
    objects.insert(QStringLiteral("trailer"), trailer);
    return objects;
}

// Page 0 of a three-page letter document carries, by /Annots index, the links the engine reads.
Fixture::Doc linkedDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    // The position in this list is the index the tests ask for, such as 7 for the red web link, so
    // a new entry belongs at the end. Entries 0 and 2 do not count as links but still take up an
    // index. {{page:N}} names page N, counted from 0.
    doc.pages[0].annots = {
        "<< /Subtype /Link /Rect [10 10 10 30] /Dest [{{page:1}} /Fit] >>",                        // 0 no width
        "<< /Subtype /Link /Rect [72 684 216 720] /Dest [{{page:1}} /Fit] >>",                     // 1
        "<< /Subtype /Text /Rect [300 300 320 320] >>",                                            // 2 a note
        "<< /Subtype /Link /Rect [10 100 60 120] /Dest [{{page:2}} /XYZ 0 900 null] >>",           // 3 above the page
        "<< /Subtype /Link /Rect [10 130 60 150] /A << /S /GoTo /D [{{page:2}} /XYZ 0 692 null] >> >>",  // 4
        "<< /Subtype /Link /Rect [10 160 60 180] /A << /S /JavaScript /JS (app.alert(1)) >> >>",  // 5
        "<< /Subtype /Link /Rect [10 190 60 210] /A << /S /Launch /F (run.sh) >> >>",              // 6
        "<< /Subtype /Link /Rect [10 220 60 240] /Border [0 0 2] /C [1 0 0] "
        "/A << /S /URI /URI <68747470733a2f2f782e6f72672f636166c3a9> >> >>",                      // 7
        "<< /Subtype /Link /Rect [10 250 60 270] /Border [0 0 0] /C [0 1 0] /Dest [{{page:0}} /Fit] >>",  // 8
    };
    return doc;
}

// Entries that are no links are left out without renumbering the rest, so the list starts at index
// 1 and goes on with 3.
TEST_F(EngineLinks, ListsLinksWithTheirTargets)
{
    const int id = openDoc(linkedDoc());
    const QList<LinkInfo> links = engine.links(id, 0);
    QStringList got;
    for (const LinkInfo& l : links) {
        // With neither an address nor a file, %5 and %6 are both empty, which leaves two spaces
        // side by side in the expected strings.
        got << QStringLiteral("%1 k%2 p%3 t%4 %5%6 %7,%8,%9,%10")
                   .arg(l.index)
                   .arg(l.kind)
                   .arg(l.destPage)
                   .arg(l.destTop)
                   .arg(l.uri, l.file)
                   .arg(l.rect.x())
                   .arg(l.rect.y())
                   .arg(l.rect.width())
                   .arg(l.rect.height());
        // The page's own reading has no look: every link is hidden and blue.
        EXPECT_FALSE(l.border);
        EXPECT_EQ(l.color, QColor(0, 0, 255));
    }
    // Rectangles flip against the page height: [72 684 216 720] has its top at 792 - 720 = 72 and
    // measures 144 by 36. Targets flip the same way: 692 gives t100, while 900 would give -108 and
    // is held at 0. A /Fit target has no top and gives -1. Kind 1 goes to a page, 2 to a web
    // address, 3 to a file, and the script entry comes out as 0 with no target.
    const QStringList expected = {
        QStringLiteral("1 k1 p1 t-1  72,72,144,36"),
        QStringLiteral("3 k1 p2 t0  10,672,50,20"),
        QStringLiteral("4 k1 p2 t100  10,642,50,20"),
        QStringLiteral("5 k0 p-1 t-1  10,612,50,20"),
        QStringLiteral("6 k3 p-1 t-1 run.sh 10,582,50,20"),
        QStringLiteral("7 k2 p-1 t-1 https://x.org/caf\u00e9 10,552,50,20"),
        QStringLiteral("8 k1 p0 t-1  10,522,50,20"),
    };
    EXPECT_EQ(got, expected);
    // A page or document that isn't there gives an empty list, the same answer as a page without
    // links.
    EXPECT_TRUE(engine.links(id, 7).isEmpty());
    EXPECT_TRUE(engine.links(id + 100, 0).isEmpty());
}

TEST_F(EngineLinks, LinkDefReadsTheLookFromTheBytes)
{
    const int id = openDoc(linkedDoc());
    const LinkInfo red = engine.linkDef(id, 0, 7);
    EXPECT_EQ(red.index, 7);
    EXPECT_TRUE(red.border);
    EXPECT_EQ(red.borderWidth, 2);
    EXPECT_EQ(red.color, QColor(255, 0, 0));
    EXPECT_EQ(red.kind, 2);
    EXPECT_EQ(red.uri, QStringLiteral("https://x.org/caf\u00e9"));
    // A /Border width of 0 means no border, yet /C is still read: the colour is reported whether
    // or not it shows.
    const LinkInfo hidden = engine.linkDef(id, 0, 8);
    EXPECT_FALSE(hidden.border);
    EXPECT_EQ(hidden.color, QColor(0, 255, 0));
    EXPECT_EQ(hidden.destPage, 0);
    // A zero-size link, a note and a missing entry name no link.
    for (int index : {0, 2, 40})
        EXPECT_EQ(engine.linkDef(id, 0, index).index, -1) << index;
}

TEST_F(EngineLinks, OnlyTheFirst5000AnnotationsAreExamined)
{
    // Every one of the 6000 entries is a valid link, so the missing 1000 can come from the limit
    // alone. The last index, 4999, shows that the front of the array is kept.
    Fixture::Doc doc = Fixture::numberedPages(1);
    for (int i = 0; i < 6000; ++i)
        doc.pages[0].annots << "<< /Subtype /Link /Rect [10 10 20 20] /Dest [{{page:0}} /Fit] >>";
    const int id = openDoc(doc);
    const QList<LinkInfo> links = engine.links(id, 0);
    ASSERT_EQ(links.size(), 5000);
    EXPECT_EQ(links.last().index, 4999);
}

TEST_F(EngineLinks, AddWritesUserSpaceAndUndoes)
{
    const int id = openDoc(Fixture::numberedPages(3));
    const PdfJson before(currentFile(engine, id));
    ASSERT_TRUE(before.checked);
    // Taken from currentFile, as the content after the undo is, so that both sides of the later
    // comparison went through the same kind of save.
    const QJsonObject beforeContent = content(currentFile(engine, id));

    LinkInfo link;
    link.page = 0;
    // The rectangle spans 72 to 108 from the top, which is 684 to 720 in the file. The target top
    // of 0 becomes 792, the upper edge of the page.
    link.rect = QRectF(72, 72, 144, 36);
    link.kind = 1;
    link.destPage = 1;
    link.destTop = 0;
    const PdfEngine::EditResult added = engine.addLink(id, link);
    ASSERT_TRUE(added.ok) << added.error.toStdString();
    EXPECT_GT(added.snapshot, 0);
    EXPECT_EQ(added.info.id, id);
    const PdfJson after(currentFile(engine, id));
    ASSERT_TRUE(after.checked) << after.report.toStdString();
    const QJsonObject annot = after.annot(0, 0);
    EXPECT_EQ(after.key(annot, "/Rect"), QStringLiteral("[72 684 216 720]"));
    EXPECT_EQ(after.key(annot, "/A"), QStringLiteral("<< /D [P1 /XYZ null 792 null] /S /GoTo >>"));
    const QList<LinkInfo> listed = engine.links(id, 0);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].rect, link.rect);
    EXPECT_EQ(listed[0].destTop, 0);

    // A top of -1 asks for the whole page, so /Fit is written in place of /XYZ. The field page
    // says where the link sits and destPage where it leads: the annotation goes on page 2 and
    // still points to page 1.
    link.destTop = -1;
    link.page = 2;
    const PdfEngine::EditResult whole = engine.addLink(id, link);
    ASSERT_TRUE(whole.ok);
    const PdfJson wholeJson(currentFile(engine, id));
    EXPECT_EQ(wholeJson.key(wholeJson.dict(wholeJson.annot(2, 0).value(QStringLiteral("/A"))), "/D"), QStringLiteral("[P1 /Fit]"));

    // Undo goes back through both edits to the document as it was.
    ASSERT_TRUE(engine.restoreSnapshot(id, whole.snapshot).ok);
    // The newer snapshot goes first: it holds the document with the first link in place, and this
    // older one the document without links.
    ASSERT_TRUE(engine.restoreSnapshot(id, added.snapshot).ok);
    const PdfJson undone(currentFile(engine, id));
    EXPECT_EQ(content(currentFile(engine, id)), beforeContent);
    EXPECT_TRUE(engine.links(id, 0).isEmpty());
}

TEST_F(EngineLinks, ARotatedPageListsTheLinkWhereItWasPut)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].rotate = 90;
    const int id = openDoc(doc);
    LinkInfo link;
    // Fractions on all four values make any rounding on the way through the turned page visible.
    // The edges may come back up to a sixteenth of a point off.
    link.rect = QRectF(100.3, 50.7, 200.2, 40.1);
    ASSERT_TRUE(engine.addLink(id, link).ok);
    const QList<LinkInfo> listed = engine.links(id, 0);
    ASSERT_EQ(listed.size(), 1);
    const QRectF r = listed[0].rect;
    for (double d : {r.x() - link.rect.x(), r.y() - link.rect.y(), r.right() - link.rect.right(),
                     r.bottom() - link.rect.bottom()})
        EXPECT_LE(std::abs(d), 1.0 / 16 + 1e-9) << r.x() << " " << r.y() << " " << r.width() << " " << r.height();
}

TEST_F(EngineLinks, MoveUpdateAndDelete)
{
    const int id = openDoc(linkedDoc());
    // A move replaces the rectangle alone; the address and the red colour must survive it.
    const PdfEngine::EditResult moved = engine.moveLink(id, 0, 7, QRectF(100, 100, 50, 25));
    ASSERT_TRUE(moved.ok) << moved.error.toStdString();
    LinkInfo link = engine.linkDef(id, 0, 7);
    EXPECT_EQ(link.rect, QRectF(100, 100, 50, 25));
    EXPECT_EQ(link.kind, 2);
    EXPECT_EQ(link.uri, QStringLiteral("https://x.org/caf\u00e9"));
    EXPECT_EQ(link.color, QColor(255, 0, 0));

    // The link handed to updateLink comes from linkDef, not from links(), whose entries have no
    // look and would turn the border off and the colour blue.
    link.dashed = true;
    link.color = Qt::green;
    ASSERT_TRUE(engine.updateLink(id, link).ok);
    const LinkInfo changed = engine.linkDef(id, 0, 7);
    EXPECT_TRUE(changed.dashed);
    EXPECT_EQ(changed.color, QColor(0, 255, 0));
    // Only the look changed: the address keeps its stored bytes.
    const PdfJson json(currentFile(engine, id));
    // A /URI is a string of bytes, and qpdf shows these one character per byte. The two UTF-8
    // bytes of the accented letter therefore appear as two characters here, but as one in linkDef.
    EXPECT_EQ(json.key(json.dict(json.annot(0, 7).value(QStringLiteral("/A"))), "/URI"),
              QStringLiteral("u:https://x.org/caf\u00c3\u00a9"));

    // Pairs are page and index. The fixture lists seven links, so taking two away leaves five.
    const PdfEngine::EditResult deleted = engine.deleteLinks(id, {{0, 7}, {0, 1}});
    ASSERT_TRUE(deleted.ok);
    EXPECT_EQ(engine.links(id, 0).size(), 5);

    // Links that are gone: nothing to do, and the document and its undo history stay.
    const int snapshotBefore = engine.snapshotNow(id);
    const QJsonObject bytesBefore = content(currentFile(engine, id));
    const PdfEngine::EditResult nothing = engine.deleteLinks(id, {{0, 40}, {0, 1}, {9, 0}});
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(nothing.error, QStringLiteral("There was nothing to delete the links."));
    EXPECT_EQ(nothing.snapshot, 0);
    const PdfEngine::EditResult gone = engine.moveLink(id, 0, 40, QRectF(1, 1, 5, 5));
    EXPECT_EQ(gone.error, QStringLiteral("There was nothing to move the link."));
    EXPECT_EQ(content(currentFile(engine, id)), bytesBefore);
    EXPECT_EQ(engine.snapshotNow(id), snapshotBefore + 1);
}

TEST_F(EngineLinks, SetOutlineWritesRetargetedBookmarksInUserSpace)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.outline = {{QStringLiteral("One"), 0, {}, true}, {QStringLiteral("Two"), 1, {}, true}};
    const int id = openDoc(doc);
    const QByteArray beforeBytes = currentFile(engine, id);
    const PdfJson before(beforeBytes);
    QList<OutlineItem> items = engine.info(id).outline;
    ASSERT_EQ(items.size(), 2);
    items[1].title = QStringLiteral("Two, moved");
    items[1].page = 2;
    items[1].top = 100;
    // This flag makes setOutline write a new /Dest from page and top, here 792 - 100 = 692 on page
    // 2. Without it an item keeps its stored target, as the first one does.
    items[1].targetChanged = true;
    const PdfEngine::EditResult r = engine.setOutline(id, items);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.info.outline.size(), 2);
    EXPECT_EQ(r.info.outline[1].title, QStringLiteral("Two, moved"));
    EXPECT_EQ(r.info.outline[1].page, 2);
    const PdfJson after(currentFile(engine, id));
    // Bookmarks of one level form a chain: /Outlines leads to the first through /First, and each
    // leads to its neighbour through /Next.
    const QJsonObject outlines = after.dict(after.catalog().value(QStringLiteral("/Outlines")));
    const QJsonObject first = after.dict(outlines.value(QStringLiteral("/First")));
    const QJsonObject second = after.dict(first.value(QStringLiteral("/Next")));
    // The untouched bookmark keeps the target it had.
    const QJsonObject oldFirst = before.dict(before.dict(before.catalog().value(QStringLiteral("/Outlines"))).value(QStringLiteral("/First")));
    EXPECT_EQ(after.key(first, "/Dest"), before.key(oldFirst, "/Dest"));
    EXPECT_EQ(after.key(second, "/Dest"), QStringLiteral("[P2 /XYZ null 692 null]"));

    ASSERT_TRUE(engine.restoreSnapshot(id, r.snapshot).ok);
    EXPECT_EQ(content(currentFile(engine, id)), content(beforeBytes));
}

// An outline read only in part is never written back: that would drop what was not read.
TEST_F(EngineLinks, SetOutlineRefusesAnOutlineReadInPart)
{
    struct Case {
        const char* name;
        Fixture::Doc doc;
    };
    Fixture::Doc many = Fixture::numberedPages(1);
    for (int i = 0; i < 20001; ++i)
        many.outline.append({QStringLiteral("B%1").arg(i), 0, {}, false});
    Fixture::Doc deep = Fixture::numberedPages(1);
    // Built from the inside out: L34 is wrapped 33 times, which makes 34 levels. The document that
    // must pass starts at L33 and is wrapped 32 times.
    Fixture::OutlineItem nested{QStringLiteral("L34"), 0, {}, true};
    for (int level = 33; level >= 1; --level)
        nested = Fixture::OutlineItem{QStringLiteral("L%1").arg(level), 0, {nested}, true};
    deep.outline = {nested};
    Fixture::Doc fine = Fixture::numberedPages(1);
    Fixture::OutlineItem thirtyThree{QStringLiteral("L33"), 0, {}, true};
    for (int level = 32; level >= 1; --level)
        thirtyThree = Fixture::OutlineItem{QStringLiteral("L%1").arg(level), 0, {thirtyThree}, true};
    fine.outline = {thirtyThree};
    const Case cases[] = {{"20001 bookmarks", many}, {"34 levels", deep}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened directly and not through openDoc, because the test needs the DocInfo with
        // outlineCapped and the outline as read. The counter keeps the file names apart.
        const QString path = writeFile(dir, QStringLiteral("%1.pdf").arg(++opened), Fixture::build(c.doc));
        const DocInfo info = engine.open(path, {});
        ASSERT_GT(info.id, 0);
        EXPECT_TRUE(info.outlineCapped);
        const QJsonObject bytes = content(currentFile(engine, info.id));
        QList<OutlineItem> items = info.outline;
        // A real change, so that the refusal can't be mistaken for an edit with nothing to do.
        items[0].title = QStringLiteral("Renamed");
        const PdfEngine::EditResult r = engine.setOutline(info.id, items);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QStringLiteral("This document has more bookmarks than Quillmar can edit."));
        EXPECT_EQ(r.snapshot, 0);
        EXPECT_EQ(content(currentFile(engine, info.id)), bytes);
    }
    // 33 levels are read whole and can be edited.
    const QString path = writeFile(dir, QStringLiteral("fine.pdf"), Fixture::build(fine));
    const DocInfo info = engine.open(path, {});
    EXPECT_FALSE(info.outlineCapped);
    EXPECT_TRUE(engine.setOutline(info.id, info.outline).ok);
}

} // namespace
