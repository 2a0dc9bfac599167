/*
 * Checks what the engine reports about an open document (attachments, properties, fonts, pages
 * with form widgets) and when it deletes a working copy. The tests build PDF bytes with Fixture,
 * write them to a temporary directory and use the id that open returns for later queries. Most
 * queries return their result directly, but font requests are answered later through Answers and
 * must be settled before they are read. An id that names no open document gives empty or default
 * results, and one test uses this to see that a close has taken effect.
 */
#include "EngineTestAccess.h"
#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace EngineTest;

namespace {

TEST(EngineInfo, AttachmentsAndTheirData)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The three entries cover ordinary text, a file of zero bytes and a name outside ASCII. The
    // list is expected back in this order, which is not alphabetical.
    doc.attachments = {{"notes.txt", "Meeting notes", "hello"}, {"empty.bin", "", ""}, {"Grüße.txt", "", "x"}};
    QTemporaryDir dir;
    PdfEngine engine;
    const DocInfo info = engine.open(writeFile(dir, QStringLiteral("files.pdf"), Fixture::build(doc)), {});
    ASSERT_GT(info.id, 0);

    const QList<AttachmentInfo> list = engine.attachments(info.id);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, QStringLiteral("notes.txt"));
    EXPECT_EQ(list[0].description, QStringLiteral("Meeting notes"));
    EXPECT_EQ(list[0].size, 5);
    EXPECT_EQ(list[1].name, QStringLiteral("empty.bin"));
    EXPECT_EQ(list[1].description, QString());
    EXPECT_EQ(list[1].size, 0);
    EXPECT_EQ(list[2].name, QStringLiteral("Grüße.txt"));

    struct Case {
        const char* name;
        int index;
        qint64 maxBytes;
        QByteArray data;
    };
    // The limit is inclusive and never truncates: "hello" has 5 bytes, so a limit of 5 returns it
    // whole, while 4 returns nothing rather than "hell". An empty result is therefore ambiguous,
    // since an empty attachment, a bad index and a limit that is too small all look the same here.
    const Case cases[] = {
        {"exactly its size", 0, 5, "hello"},
        {"one byte short", 0, 4, {}},
        {"empty attachment", 1, 100, {}},
        {"no such attachment", 7, 100, {}},
        {"negative index", -1, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine.attachmentData(info.id, c.index, c.maxBytes), c.data);
    }
    // Only one document has been opened so far, so the next id is still unknown. These two checks
    // have to stay ahead of the open below, which may be given that id.
    EXPECT_TRUE(engine.attachments(info.id + 1).isEmpty());
    EXPECT_TRUE(engine.attachmentData(info.id + 1, 0, 100).isEmpty());
    EXPECT_TRUE(engine.attachments(engine.open(writeFile(dir, QStringLiteral("plain.pdf"),
                                                         Fixture::build(Fixture::numberedPages(1))),
                                               {})
                                       .id)
                    .isEmpty());
}

TEST(EngineInfo, Properties)
{
    Fixture::Doc plain = Fixture::numberedPages(1);
    plain.version = "1.4";
    // The date is expected back as the raw PDF string, not parsed. Subject is left out so that a
    // missing entry can be checked too.
    plain.info = {{"Title", "Quarterly report"}, {"Author", "Ada"}, {"CreationDate", "D:20240102030405Z"}};
    Fixture::Doc tagged = Fixture::numberedPages(1);
    tagged.catalogExtra = "/MarkInfo << /Marked true >>";
    // The password makes this an encrypted file, so it has to be passed to open below. It is what
    // gives the second document a security revision.
    tagged.userPassword = QStringLiteral("pw");
    QTemporaryDir dir;
    PdfEngine engine;
    const DocInfo a = engine.open(writeFile(dir, QStringLiteral("a.pdf"), Fixture::build(plain)), {});
    const DocInfo b = engine.open(writeFile(dir, QStringLiteral("b.pdf"), Fixture::build(tagged)), "pw");
    ASSERT_GT(a.id, 0);
    ASSERT_GT(b.id, 0);

    const DocProperties pa = engine.properties(a.id);
    EXPECT_EQ(pa.title, QStringLiteral("Quarterly report"));
    EXPECT_EQ(pa.author, QStringLiteral("Ada"));
    EXPECT_EQ(pa.creationDate, QStringLiteral("D:20240102030405Z"));
    EXPECT_EQ(pa.subject, QString());
    // The version is major and minor run together, so "1.4" reads as 14. Without encryption the
    // revision is -1 and every permission bit is set.
    EXPECT_EQ(pa.fileVersion, 14);
    EXPECT_EQ(pa.securityRevision, -1);
    EXPECT_EQ(pa.permissions, 0xFFFFFFFFul);
    EXPECT_FALSE(pa.tagged);

    const DocProperties pb = engine.properties(b.id);
    EXPECT_EQ(pb.securityRevision, 6);
    EXPECT_TRUE(pb.tagged);

    // An unknown id gives the same revision and permissions as an unencrypted file. Of the fields
    // checked here, a file version of 0 is what sets it apart from the plain document.
    const DocProperties none = engine.properties(99);
    EXPECT_EQ(none.title, QString());
    EXPECT_EQ(none.fileVersion, 0);
    EXPECT_EQ(none.securityRevision, -1);
    EXPECT_EQ(none.permissions, 0xFFFFFFFFul);
    EXPECT_FALSE(none.tagged);
}

TEST(EngineInfo, FontsInOrderOfFirstUseEachOnce)
{
    Fixture::Doc three = Fixture::numberedPages(3);
    // Page 0 keeps the fixture's own font, expected as Helvetica, while pages 1 and 2 both draw
    // with Times-Roman. Three pages should therefore yield two fonts, in the order in which the
    // pages first use them.
    three.pages[1].content = "BT /F2 12 Tf 72 600 Td (Times) Tj ET\n";
    three.pages[1].resources = "/Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >>";
    three.pages[2].content = "BT /F2 12 Tf 72 600 Td (Times again) Tj ET\n";
    three.pages[2].resources = three.pages[1].resources;
    QTemporaryDir dir;
    PdfEngine engine;
    Answers answers(engine);
    const DocInfo small = engine.open(writeFile(dir, QStringLiteral("three.pdf"), Fixture::build(three)), {});
    const DocInfo many = engine.open(writeFile(dir, QStringLiteral("many.pdf"), Fixture::build(Fixture::numberedPages(300))), {});
    ASSERT_GT(small.id, 0);
    ASSERT_GT(many.id, 0);

    // The second argument caps the pages scanned: 10 on a three-page file scans 3, 1 scans only
    // the first, 0 scans none, and 1000 on 300 pages scans 300. The answers are read by position
    // below, so they must arrive in the order of the requests.
    engine.requestFonts(small.id, 10, 1);
    engine.requestFonts(small.id, 1, 2);
    engine.requestFonts(small.id, 0, 3);
    engine.requestFonts(many.id, 1000, 4);
    engine.requestFonts(99, 10, 5);
    answers.settle(engine);
    ASSERT_EQ(answers.fonts.size(), 5);

    const QList<FontInfo> all = answers.fonts[0].fonts;
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].name, QStringLiteral("Helvetica"));
    EXPECT_FALSE(all[0].embedded);
    EXPECT_EQ(all[1].name, QStringLiteral("Times-Roman"));
    EXPECT_EQ(answers.fonts[0].pagesScanned, 3);

    // With one page scanned only Helvetica is found, because Times-Roman first appears on the
    // second page.
    EXPECT_EQ(answers.fonts[1].fonts.size(), 1);
    EXPECT_EQ(answers.fonts[1].pagesScanned, 1);
    EXPECT_TRUE(answers.fonts[2].fonts.isEmpty());
    EXPECT_EQ(answers.fonts[2].pagesScanned, 0);
    EXPECT_EQ(answers.fonts[3].fonts.size(), 1);
    EXPECT_EQ(answers.fonts[3].pagesScanned, 300);
    // An unknown document is still answered, with its id echoed and nothing scanned, so a caller
    // waiting for the reply is not left hanging.
    EXPECT_EQ(answers.fonts[4].docId, 99);
    EXPECT_TRUE(answers.fonts[4].fonts.isEmpty());
    EXPECT_EQ(answers.fonts[4].pagesScanned, 0);
}

TEST(EngineInfo, WidgetPagesNeedAForm)
{
    const QByteArray widget = "<< /Subtype /Widget /FT /Tx /T (f) /Rect [10 10 50 30] >>";
    Fixture::Doc form = Fixture::numberedPages(3);
    // The square comes first, so the scan has to look past an annotation that is not a widget.
    // Page 2 is also filled before page 0, yet the result is expected in ascending order.
    form.pages[2].annots = {"<< /Subtype /Square /Rect [0 0 5 5] >>", widget};
    form.pages[0].annots = {widget};
    // Widgets that no /AcroForm lists: the library reports no form, so none counts.
    Fixture::Doc loose = Fixture::numberedPages(1);
    loose.pages[0].annots = {"<< /Subtype /Widget /Rect [10 10 50 30] >>"};
    QTemporaryDir dir;
    PdfEngine engine;
    const DocInfo a = engine.open(writeFile(dir, QStringLiteral("form.pdf"), Fixture::build(form)), {});
    const DocInfo b = engine.open(writeFile(dir, QStringLiteral("loose.pdf"), Fixture::build(loose)), {});
    EXPECT_EQ(PdfEngineTestAccess::formPages(engine, a.id), (QList<int>{0, 2}));
    // Attaching the form again must neither lose pages nor list them twice.
    PdfEngineTestAccess::reattachForm(engine, a.id);
    EXPECT_EQ(PdfEngineTestAccess::formPages(engine, a.id), (QList<int>{0, 2}));
    EXPECT_EQ(PdfEngineTestAccess::formPages(engine, b.id), QList<int>());
}

TEST(EngineInfo, ReleasingDeletesOnlyADisposableWorkingCopy)
{
    QTemporaryDir dir;
    const QByteArray bytes = Fixture::build(Fixture::numberedPages(1));
    const QString copy = writeFile(dir, QStringLiteral(".~report.quillmar-0a1b2c3d.tmp"), bytes);
    const QString kept = writeFile(dir, QStringLiteral(".~other.quillmar-01234567.tmp"), bytes);
    {
        // The engine lives in an inner block so that its destructor runs while the directory still
        // exists. The last check then sees the engine's deletion and not the directory's own
        // cleanup.
        PdfEngine engine;
        const DocInfo closed = engine.open(copy, {});
        const DocInfo open = engine.open(kept, {});
        ASSERT_GT(closed.id, 0);
        // Only the first document is tied to its working copy before the close, so the second file
        // must survive it.
        PdfEngineTestAccess::loadedFromWorkingCopy(engine, closed.id, copy);
        engine.close(closed.id);
        // Version 0 is the answer for an unknown id, which shows that the document is gone. The
        // file checks follow this call because its return means the close has been carried out.
        EXPECT_EQ(engine.properties(closed.id).fileVersion, 0);   // runs after the close
        EXPECT_FALSE(QFile::exists(copy));
        EXPECT_TRUE(QFile::exists(kept));
        // The same when the engine shuts down with the document still open.
        PdfEngineTestAccess::loadedFromWorkingCopy(engine, open.id, kept);
    }
    EXPECT_FALSE(QFile::exists(kept));
}

} // namespace
