/*
 * Opens PDFs that are broken in several ways, and one that shrinks while it is open, and checks
 * that the engine either refuses them with a message or keeps answering. One helper puts an opened
 * document through the engine's operations on every page and one page past the end, then waits for
 * the queued answers before counting them. Each test builds its own engine, with an answer
 * collector tied to it. The last test reads the engine's log from disk and looks for the lines
 * that failures leave there.
 */
#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "Log.h"
#include "PdfEngine.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace EngineTest;

namespace {

// A log that cannot be opened gives a null string, so the contains() checks on it fail as ordinary
// expectations and the test goes on to its end.
QString engineLog()
{
    QFile file(Log::folder(QStringLiteral("logs")) + QStringLiteral("/engine.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every operation of the engine on every page of `info` (and one past the end), checking only
// that each answers sanely. The point is that none of them crashes or hangs.
void exerciseEverything(PdfEngine& engine, Answers& answers, const DocInfo& info)
{
    // The loop below runs to pages inclusive, so three pages mean the indexes 0 to 3, the last of
    // which does not exist.
    const int pages = int(info.pageSizes.size());
    for (int page = 0; page <= pages; ++page) {
        SCOPED_TRACE(page);
        engine.requestRender(info.id, page, 1.0, 0, 1, 1, 0);
        engine.requestRegion(info.id, page, 2.0, 1, QRect(0, 0, 300, 300), 1, 1);
        engine.requestText(info.id, page, 0, 1, 1);
        engine.requestFind(info.id, page, QStringLiteral("e"), false, false, 0, 1, 1);
        // No text at all is an accepted answer for a damaged page; text that does come must have
        // exactly one box for each of its characters.
        if (const PageTextPtr text = engine.pageText(info.id, page)) {
            EXPECT_EQ(text->text.size(), text->boxes.size());
        }
        engine.renderForPrint(info.id, page, 1.0, true, true, true, false);
        engine.contentBox(info.id, page);
    }
    engine.requestFonts(info.id, 1000, 1);
    engine.attachments(info.id);
    // Asked for even when the document holds no attachment, so that a missing index is tried too.
    engine.attachmentData(info.id, 0, 1 << 20);
    engine.properties(info.id);
    // The answers to the requests above are counted only after this wait; counting earlier could
    // miss some still on their way.
    answers.settle(engine);
    EXPECT_EQ(answers.finds.size(), pages + 1);   // answered, whatever the page holds
    EXPECT_EQ(answers.fonts.size(), 1);
    // An upper limit and not an exact count: a damaged page may fail to render, and the one past
    // the end has nothing to render. Three pages allow 3 renderings but need 4 find answers.
    EXPECT_LE(answers.rendered.size(), pages);
}

QByteArray withBrokenOffsets(QByteArray pdf)
{
    // Every cross-reference offset points to the wrong place: the file must be repaired.
    const qsizetype xref = pdf.lastIndexOf("xref\n");
    for (qsizetype at = pdf.indexOf(" 00000 n ", xref); at > 0; at = pdf.indexOf(" 00000 n ", at + 1))
        pdf.replace(at - 10, 10, "0000000003");
    return pdf;
}

TEST(EngineDamaged, DamagedFilesNeverCrashAnyOperation)
{
    // The outline and the attachment give the attachment and property calls something to read in
    // the files cut from this one.
    Fixture::Doc rich = Fixture::numberedPages(3);
    rich.outline = {{"A", 0, {}, true}};
    rich.attachments = {{"a.txt", "", "data"}};
    const QByteArray good = Fixture::build(rich);

    // The first page's content names a font F9, gives operators too few operands and ends in stray
    // delimiters. The second page's image claims 100 x 100 pixels of three bytes, 30,000 bytes in
    // all, but its stream is declared 3 bytes long.
    Fixture::Doc badContent = Fixture::numberedPages(2);
    badContent.pages[0].content = "BT /F9 12 Tf (unknown font) Tj 1 0 0 RG q q q re re f* /Im1 Do ET ET ]] >> {";
    badContent.pages[1].resources = "/XObject << /Im1 << /Type /XObject /Subtype /Image /Width 100 /Height 100 "
                                    "/BitsPerComponent 8 /ColorSpace /DeviceRGB /Length 3 >> >>";
    badContent.pages[1].content = "q 100 0 0 100 0 0 cm /Im1 Do Q";

    // Object 2 lists itself among its own /Kids, so a walk of the tree that doesn't remember where
    // it has been would never end. The page's /Contents also points to an object 9 that is not
    // among the three given.
    const QByteArray pageTreeLoop = Fixture::raw(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R >>"});

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"wrong cross-reference offsets", withBrokenOffsets(good)},
        {"cut in half", good.left(good.size() / 2)},
        {"broken content, missing image data", Fixture::build(badContent)},
        {"page tree that contains itself", pageTreeLoop},
        {"no cross-reference at all", good.left(good.indexOf("xref"))},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so nothing a damaged file leaves behind can reach the next
        // one.
        PdfEngine engine;
        Answers answers(engine);
        const DocInfo info = engine.open(writeFile(dir, QStringLiteral("d%1.pdf").arg(n++), c.bytes), {});
        // Refusing the file is as good an outcome as opening it, as long as the refusal carries a
        // message.
        if (info.id == 0) {
            EXPECT_FALSE(info.error.isEmpty());
            continue;
        }
        exerciseEverything(engine, answers, info);
    }
}

TEST(EngineDamaged, FileCutShortAfterOpening)
{
    // The library reads lazily, so a file that shrinks while open fails later, page by page.
    Fixture::Doc doc = Fixture::numberedPages(40);
    doc.compress = true;
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("shrinking.pdf"), Fixture::build(doc));
    PdfEngine engine;
    Answers answers(engine);
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 3));
    file.close();
    // The record dates from before the cut and still counts 40 pages, so 41 find answers are
    // expected from a file that has lost two thirds of its bytes.
    exerciseEverything(engine, answers, info);
}

TEST(EngineDamaged, FailuresAreLogged)
{
    QTemporaryDir dir;
    const QString junk = writeFile(dir, QStringLiteral("junk.pdf"), QByteArray("not a PDF\n").repeated(50));
    const QString good = writeFile(dir, QStringLiteral("good.pdf"), Fixture::build(Fixture::numberedPages(1)));
    PdfEngine engine;
    // The junk file is opened first, so the good one also shows that the same engine still works
    // after a refusal.
    EXPECT_EQ(engine.open(junk, {}).id, 0);
    const DocInfo info = engine.open(good, {});
    Answers answers(engine);
    // Index 5 lies past the end of a one-page document; the log counts pages from one and calls it
    // page 6.
    engine.requestRender(info.id, 5, 1.0, 0, 1, 1, 0);
    PdfEngine::Job throwing;
    // An exception leaving a job must end in the log with its what() text, and the engine must
    // still settle afterwards.
    throwing.work = [] { throw std::runtime_error("out of cheese"); };
    engine.post(std::move(throwing));
    answers.settle(engine);
    // Read only after settling, because the failures of queued work are logged when that work
    // runs.
    const QString log = engineLog();
    EXPECT_TRUE(log.contains(QStringLiteral("open %1 failed: This file is not a valid PDF or is damaged.").arg(junk)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("rendering of page 6 of document %1 failed: the page could not be loaded")
                                 .arg(info.id)));
    EXPECT_TRUE(log.contains(QStringLiteral("engine job failed: out of cheese")));
}

} // namespace
