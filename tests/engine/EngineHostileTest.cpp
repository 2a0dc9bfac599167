// Small files that cost much more than their size to read: each is opened, drawn, read and listed
// within bounded time and memory, and the engine goes on answering after them.

#include "ContentWork.h"
#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "HostileFixtures.h"
#include "Witness.h"
#include "fpdf.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace EngineTest;

namespace {

TEST(EngineHostile, APageDeepInThePageTreeIsFound)
{
    for (const int depth : {108, 20000}) {
        SCOPED_TRACE(depth);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("deep.pdf"), Fixture::deepPageTree(depth));
        PdfEngine engine;
        const DocInfo info = engine.open(path, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        ASSERT_EQ(info.pageSizes.size(), 1);
        EXPECT_EQ(info.pageSizes[0], QSizeF(300, 200));
        const QImage image = engine.renderForPrint(info.id, 0, 1.0, true, false, true, false);
        EXPECT_EQ(image.size(), QSize(300, 200));
    }
}

// A content stream that inflates far beyond any real page's content is read up to a bound: what
// comes before it is drawn and listed, what follows it is not, and the page still reads and saves.
TEST(EngineHostile, ContentInflatingPastItsBoundIsReadUpToIt)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("bomb.pdf"), Fixture::flateBomb(300));
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    const QList<PageObject> objects = engine.pageObjects(info.id, 0);
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0].bounds.toRect(), QRect(50, 150, 100, 100));
    const QImage image = engine.renderForPrint(info.id, 0, 1.0, true, false, true, false);
    ASSERT_EQ(image.size(), QSize(300, 300));
    EXPECT_EQ(image.pixelColor(100, 200), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(200, 100), QColor(Qt::white));
    EXPECT_TRUE(engine.pageText(info.id, 0));
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    const PdfEngine::EditResult written = engine.save(info.id, saved, false);
    ASSERT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_EQ(Witness::pdfInfo(saved, QStringLiteral("Pages")), QStringLiteral("1"));
}

// Forms whose content inflates past the bound, alone, together or drawn again and again: one run
// of a page decodes at most the bound in all (its own content, each form each time it is drawn),
// and the page is drawn, read and listed as far as it got (the red square before the forms, not the
// blue one after them) and still saves.
TEST(EngineHostile, FormsInflatingPastTheBoundAreReadUpToIt)
{
    constexpr unsigned long long kBound = 256ULL << 20;
    struct Case {
        const char* what;
        int mebibytes;
        int forms;
        bool nested;
        bool drawnOnly;   // each run of it costs the whole bound: drawn only, to keep the test short
    };
    const Case cases[] = {
        {"one form of 4 GiB", 4096, 1, false, false},
        {"three nested forms of 200 MiB", 200, 3, true, false},
        {"a form of 1 MiB drawn 1,000 times", 1, 1000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("forms.pdf"), Fixture::formBomb(c.mebibytes, c.forms, c.nested));
        PdfEngine engine;
        const DocInfo info = engine.open(path, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        const auto decodedBy = [&engine](const std::function<void()>& run) {
            const unsigned long long before = engine.workCounts().contentBytes;
            run();
            return engine.workCounts().contentBytes - before;
        };
        QImage image;
        EXPECT_LE(decodedBy([&] { image = engine.renderForPrint(info.id, 0, 1.0, true, false, true, false); }), kBound);
        ASSERT_EQ(image.size(), QSize(300, 300));
        EXPECT_EQ(image.pixelColor(100, 200), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(200, 100), QColor(Qt::white));
        if (c.drawnOnly)
            continue;
        QList<PageObject> objects;
        EXPECT_LE(decodedBy([&] { objects = engine.pageObjects(info.id, 0); }), kBound);
        ASSERT_FALSE(objects.isEmpty());
        EXPECT_EQ(objects[0].bounds.toRect(), QRect(50, 150, 100, 100));
        for (const PageObject& o : objects)
            EXPECT_NE(o.bounds.toRect(), QRect(150, 50, 100, 100));
        PageTextPtr text;
        EXPECT_LE(decodedBy([&] { text = engine.pageText(info.id, 0); }), kBound);
        EXPECT_TRUE(text);
        const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
        const PdfEngine::EditResult written = engine.save(info.id, saved, false);
        ASSERT_TRUE(written.ok) << written.error.toStdString();
        EXPECT_EQ(Witness::pdfInfo(saved, QStringLiteral("Pages")), QStringLiteral("1"));
    }
}

// Find on a page whose one string of letters runs past what a reading of its text takes says how
// far it searched: a word at the string's end, past the bound, is not found, and the answer says so
// rather than passing for a page without it.
TEST(EngineHostile, FindOnAPageReadInPartSaysHowFarItSearched)
{
    const struct {
        int letters;
        int hits;
        bool cut;
    } cases[] = {{1 << 16, 1, false}, {9400000, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("long.pdf"), Fixture::hugeTextShow(c.letters, " needle"));
        PdfEngine engine;
        const DocInfo info = engine.open(path, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        Answers answers(engine);
        engine.requestFind(info.id, 0, QStringLiteral("needle"), false, false, 0, 1, 1);
        ASSERT_TRUE(waitFor([&] { return !answers.finds.isEmpty(); }));
        const Answers::Find& found = answers.finds.first();
        EXPECT_EQ(found.matches.size(), c.hits);
        if (c.cut) {
            EXPECT_GT(found.searchedChars, 1000000);
            EXPECT_LT(found.searchedChars, c.letters);
        } else {
            EXPECT_EQ(found.searchedChars, -1);
        }
    }
}

// Closing a document stops the drawing or reading of its page under way: the worker goes on to the
// next request having run a small part of the page, and the stopped request answers nothing.
TEST(EngineHostile, ClosingADocumentStopsItsRequestUnderWay)
{
    QTemporaryDir dir;
    const QString heavyPath = writeFile(dir, QStringLiteral("paths.pdf"), Fixture::manyPaths(1000000));
    const QString plainPath = writeFile(dir, QStringLiteral("plain.pdf"), Fixture::build(Fixture::numberedPages(1)));
    struct Case {
        const char* what;
        std::function<void(PdfEngine&, int)> whole;   // blocking, the whole page
        std::function<void(PdfEngine&, int)> request; // queued
    };
    const Case cases[] = {
        {"render", [](PdfEngine& e, int id) { e.renderForPrint(id, 0, 1.0, true, false, true, false); },
         [](PdfEngine& e, int id) { e.requestRender(id, 0, 1.0, 0, 1, 1, 0); }},
        {"text", [](PdfEngine& e, int id) { e.pageText(id, 0); },
         [](PdfEngine& e, int id) { e.requestText(id, 0, 0, 1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfEngine engine;
        std::atomic<int> answers{0};
        QObject::connect(&engine, &PdfEngine::rendered, [&answers] { ++answers; });
        QObject::connect(&engine, &PdfEngine::textReady, [&answers] { ++answers; });
        const int plain = engine.open(plainPath, {}).id;
        int heavy = engine.open(heavyPath, {}).id;
        ASSERT_GT(heavy, 0);
        const PdfEngine::WorkCounts before = engine.workCounts();
        c.whole(engine, heavy);
        const unsigned long long whole = engine.workCounts().operators - before.operators;
        ASSERT_GE(whole, 1000000ULL);
        engine.close(heavy);

        heavy = engine.open(heavyPath, {}).id;
        const PdfEngine::WorkCounts start = engine.workCounts();
        c.request(engine, heavy);
        while (engine.queuedJobs() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine.close(heavy);
        const QImage image = engine.renderForPrint(plain, 0, 1.0, true, false, true, false);
        EXPECT_FALSE(image.isNull());
        const PdfEngine::WorkCounts end = engine.workCounts();
        EXPECT_EQ(end.requestsStopped - start.requestsStopped, 1UL);
        EXPECT_LT(end.operators - start.operators, whole / 2);
        EXPECT_EQ(answers.load(), 0);
    }
}

// The person's Stop (the busy box's) ends the drawing or reading of the page under way as a close
// does: what was drawn or read is only the part before the stop, so the stopped request answers
// nothing and a stopped blocking read gives nothing, and the page asked for again comes whole.
TEST(EngineHostile, AStoppedRequestHandsOutNoPartAndThePageComesWholeNextTime)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("shows.pdf"), Fixture::manyTextShows(1000000));
    struct Case {
        const char* what;
        std::function<void(PdfEngine&, int, quint64)> request;
        // The answers to the requests so far, each as bytes to compare.
        std::function<QList<QByteArray>(const Answers&)> answers;
    };
    const auto imageBytes = [](const QImage& image) {
        return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    };
    const Case cases[] = {
        {"render", [](PdfEngine& e, int id, quint64 ticket) { e.requestRender(id, 0, 1.0, 0, 1, ticket, 0); },
         [&imageBytes](const Answers& a) {
             QList<QByteArray> out;
             for (const auto& answer : a.rendered)
                 out.append(imageBytes(answer.image));
             return out;
         }},
        {"region",
         [](PdfEngine& e, int id, quint64 ticket) { e.requestRegion(id, 0, 1.0, 0, QRect(0, 0, 200, 200), 1, ticket); },
         [&imageBytes](const Answers& a) {
             QList<QByteArray> out;
             for (const auto& answer : a.regions)
                 out.append(imageBytes(answer.image));
             return out;
         }},
        {"text", [](PdfEngine& e, int id, quint64 ticket) { e.requestText(id, 0, 0, 1, ticket); },
         [](const Answers& a) {
             QList<QByteArray> out;
             for (const auto& answer : a.texts)
                 out.append(answer.text ? QString::fromUcs4(answer.text->text.constData(), answer.text->text.size()).toUtf8()
                                        : QByteArray("null"));
             return out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfEngine engine;
        Answers answers(engine);
        const int id = engine.open(path, {}).id;
        ASSERT_GT(id, 0);
        const PdfEngine::WorkCounts before = engine.workCounts();
        c.request(engine, id, 1);
        answers.settle(engine);
        const unsigned long long whole = engine.workCounts().operators - before.operators;
        ASSERT_GE(whole, 1000000ULL);
        const QList<QByteArray> first = c.answers(answers);
        ASSERT_EQ(first.size(), 1);

        const PdfEngine::WorkCounts start = engine.workCounts();
        c.request(engine, id, 2);
        while (engine.queuedJobs() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine.stopRunningJob();
        answers.settle(engine);
        EXPECT_LT(engine.workCounts().operators - start.operators, whole / 2);
        EXPECT_EQ(c.answers(answers).size(), 1) << "the stopped request answered";

        c.request(engine, id, 3);
        answers.settle(engine);
        const QList<QByteArray> all = c.answers(answers);
        ASSERT_EQ(all.size(), 2);
        EXPECT_TRUE(all.constLast() == first.constFirst()) << "the page asked for again is not whole";
    }

    // A blocking read stopped from another thread, as the busy box stops it while the window waits.
    PdfEngine engine;
    const int id = engine.open(path, {}).id;
    ASSERT_GT(id, 0);
    const PageTextPtr whole = engine.pageText(id, 0);
    ASSERT_TRUE(whole);
    ASSERT_GE(whole->text.size(), 100000);
    const unsigned long long start = Fixture::glyphsShown();
    std::thread stopper([&engine, start] {
        while (Fixture::glyphsShown() == start)
            std::this_thread::yield();
        engine.stopRunningJob();
    });
    const PageTextPtr stopped = engine.pageText(id, 0);
    stopper.join();
    EXPECT_FALSE(stopped) << "a stopped read gave " << (stopped ? stopped->text.size() : 0) << " characters";
    const PageTextPtr again = engine.pageText(id, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, whole->text);
}

#if !defined(__SANITIZE_ADDRESS__)
// The child's part of the test below; ends the process.
[[noreturn]] void hugePagesUnderALimit()
{
    QTemporaryDir dir;
    const QString paths = writeFile(dir, QStringLiteral("paths.pdf"), Fixture::manyPaths(4000000));
    const QString shows = writeFile(dir, QStringLiteral("shows.pdf"), Fixture::manyTextShows(2000000));
    const QString plain = writeFile(dir, QStringLiteral("plain.pdf"), Fixture::build(Fixture::numberedPages(1)));
    const QString bomb = writeFile(dir, QStringLiteral("bomb.pdf"), Fixture::formBomb(4096, 1, false));
    const QString attached = writeFile(dir, QStringLiteral("attached.pdf"), Fixture::attachmentBomb(3072));
    const rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
    setrlimit(RLIMIT_AS, &limit);
    bool sound = true;
    const auto expect = [&sound](bool holds, const char* what) {
        if (!holds) {
            std::fprintf(stderr, "failed: %s\n", what);
            sound = false;
        }
    };
    // The engine is gone before the process exits: a close still under way on its worker would
    // otherwise free MuPDF's memory while the libraries are being torn down.
    {
    PdfEngine engine;
    // The engine answers a plain request after each of the others.
    const auto answers = [&engine, &plain] {
        const DocInfo info = engine.open(plain, {});
        const PageTextPtr text = engine.pageText(info.id, 0);
        engine.close(info.id);
        return info.id > 0 && text && !text->text.isEmpty();
    };

    const DocInfo many = engine.open(paths, {});
    bool cut = false;
    const QList<PageObject> objects = engine.pageObjects(many.id, 0, &cut);
    expect(cut && objects.size() == 200000, "four million paths: the first 200,000 listed, cut");
    engine.close(many.id);
    expect(answers(), "answers after the paths");

    const DocInfo text = engine.open(shows, {});
    const PageTextPtr read = engine.pageText(text.id, 0);
    expect(read && !read->text.isEmpty() && read->text.size() <= 2000000, "two million text operators read");
    engine.close(text.id);
    expect(answers(), "answers after the text");

    {
        const DocInfo info = engine.open(bomb, {});
        const QImage image = engine.renderForPrint(info.id, 0, 1.0, true, false, true, false);
        const PageTextPtr formText = engine.pageText(info.id, 0);
        const QList<PageObject> formObjects = engine.pageObjects(info.id, 0);
        expect(!image.isNull() && image.pixelColor(100, 200) == QColor(Qt::red) && formText && !formObjects.isEmpty(),
               "a form inflating to 4 GiB drawn, read and listed");
        engine.close(info.id);
    }
    expect(answers(), "answers after the form");

    {
        const DocInfo info = engine.open(attached, {});
        const QList<AttachmentInfo> files = engine.attachments(info.id);
        expect(files.size() == 1 && files[0].size == qint64(3) << 30, "a file attached inflating to 3 GiB listed");
        expect(engine.attachmentData(info.id, 0, qint64(1) << 20).isEmpty(), "its bytes not taken past a bound");
        engine.close(info.id);
    }
    expect(answers(), "answers after the attached file");

    // A job that holds what it took until it ends: nothing is left when its exception is
    // handled, not even for the log line.
    auto hog = std::make_shared<std::vector<std::unique_ptr<char[]>>>();
    const int failed = engine.call<int>(
        [hog] {
            for (;;)
                hog->emplace_back(new char[size_t(1) << 20]);
            return 0;
        },
        -1);
    expect(failed == -1, "the job out of memory failed");
    hog->clear();
    expect(answers(), "answers after the job out of memory");
    }
    std::fprintf(stderr, "done\n");
    std::exit(sound ? 0 : 1);
}
#endif

// Pages that would take gigabytes, read in a child process whose address space is held to 2 GB: a
// page of four million paths lists its first objects and says it has more, a page of two million
// text operators gives its text, a page drawing a form that inflates to 4 GiB is drawn, read and
// listed, a file attached that inflates to 3 GiB is listed with its size, a job that runs out of
// memory fails, and the engine answers the next request after each.
TEST(EngineHostile, HugePagesStayWithinMemoryAndAJobOutOfMemoryFails)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#else
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(hugePagesUnderALimit(), ::testing::ExitedWithCode(0), "done");
#endif
}

// A JPEG 2000 picture declaring more pixels than a page image holds is not decoded: the page is
// drawn without it, each time counted as a draw left out, and its objects still list the picture,
// whose file cannot be had.
TEST(EngineHostile, AJpegTwoThousandPictureDeclaringTooManyPixelsIsCountedAsLeftOut)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("jpx.pdf"), Fixture::jpxBomb(100000, 100000));
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    for (int run = 0; run < 2; ++run) {
        const unsigned long long before = engine.workCounts().drawsLeftOut;
        const QImage image = engine.renderForPrint(info.id, 0, 1.0, true, false, true, false);
        ASSERT_EQ(image.size(), QSize(300, 300));
        EXPECT_EQ(image.pixelColor(100, 200), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(200, 100), QColor(Qt::blue));
        EXPECT_EQ(image.pixelColor(225, 225), QColor(Qt::white));
        EXPECT_EQ(engine.workCounts().drawsLeftOut - before, 1ULL) << run;
    }
    const QList<PageObject> objects = engine.pageObjects(info.id, 0);
    EXPECT_EQ(objects.size(), 3);
    // What stands in for the picture is not passed off as it: its file cannot be had, and the
    // pictures of the page hold nothing in its place.
    int pictures = 0;
    for (const PageObject& o : objects) {
        if (o.kind != PageObject::Picture)
            continue;
        ++pictures;
        QString ext;
        EXPECT_TRUE(engine.imageFile(info.id, 0, o.index, &ext).isEmpty());
        EXPECT_TRUE(ext.isEmpty());
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_TRUE(engine.pagePictures(info.id, 0, 0).isEmpty());
}

// Page trees the library once misread. A page dictionary holding, under a key nobody reads, a
// value nested too deep for the library's parser is kept, the value dropped with a note; a root
// that names itself as its parent is read as having none, so its pages are drawn with what they
// inherit and the page edits end. Each document saves whole (every reader takes it, every page
// there), and says nothing of pages it lacks.
TEST(EngineHostile, MisreadPageTreesKeepEveryPage)
{
    struct Case {
        const char* what;
        QByteArray pdf;
    };
    const Case cases[] = {
        {"a value 500 deep in the first page", Fixture::deepValueInPage(3, 0, 500)},
        {"a value 500 deep in a middle page", Fixture::deepValueInPage(3, 1, 500)},
        {"a root that is its own parent", Fixture::selfParentRoot(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("in.pdf"), c.pdf);
        PdfEngine engine;
        const DocInfo info = engine.open(path, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        EXPECT_EQ(info.pageSizes, QList<QSizeF>(3, QSizeF(300, 300)));
        EXPECT_EQ(info.pagesUnread, 0);
        for (int page = 0; page < 3; ++page) {
            const QImage image = engine.renderForPrint(info.id, page, 1.0, true, false, true, false);
            ASSERT_EQ(image.size(), QSize(300, 300)) << page;
            EXPECT_EQ(image.pixelColor(100, 200), QColor(Qt::red)) << page;
        }
        // The edits that walk up the tree end, and undo can copy what a delete takes.
        QElapsedTimer clock;
        clock.start();
        PdfEngine::EditResult r = engine.insertBlankPage(info.id, 1, QSizeF(300, 300));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        r = engine.reorderPages(info.id, {3, 0, 1, 2});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        r = engine.deletePages(info.id, {0});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_LT(clock.elapsed(), 60000);
        EXPECT_EQ(r.info.pageSizes.size(), 3);
        const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
        r = engine.save(info.id, saved, false);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(saved, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pdfInfo(saved, QStringLiteral("Pages")), QStringLiteral("3"));
    }
}

// A page tree entry that refers to an object the file does not hold is a page the document lacks:
// the summary counts it, so that the window can say so and ask before a save writes the document
// without it.
TEST(EngineHostile, PagesTheTreeListsButLacksAreCounted)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("in.pdf"),
                                   Fixture::pageTheTreeLacks());
    PdfEngine engine;
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    EXPECT_EQ(info.pageSizes.size(), 1);
    EXPECT_EQ(info.pagesUnread, 1);
}

} // namespace

