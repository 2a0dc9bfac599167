#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "fpdf.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <thread>

using namespace EngineTest;

// The library's start, end and document close, seen from outside: this executable's definitions
// take the place of the library's for every caller in the process and hand each call on to the
// library.
namespace {

std::mutex g_callsMutex;
QStringList g_calls;

void recordCall(const char* name)
{
    const std::lock_guard lock(g_callsMutex);
    g_calls.append(QString::fromLatin1(name));
}

QStringList takeCalls()
{
    const std::lock_guard lock(g_callsMutex);
    return std::exchange(g_calls, {});
}

template <typename Fn>
Fn library(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

FPDF_EXPORT void FPDF_CALLCONV FPDF_InitLibrary(void)
{
    recordCall("init");
    library<void (*)()>("FPDF_InitLibrary")();
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_DestroyLibrary(void)
{
    recordCall("destroy");
    library<void (*)()>("FPDF_DestroyLibrary")();
}

FPDF_EXPORT void FPDF_CALLCONV FPDF_CloseDocument(FPDF_DOCUMENT document)
{
    recordCall("close");
    library<void (*)(FPDF_DOCUMENT)>("FPDF_CloseDocument")(document);
}

FPDF_EXPORT void FPDF_CALLCONV FPDFAnnot_FreeKept(FPDF_KEPTANNOT kept)
{
    recordCall("free kept");
    library<void (*)(FPDF_KEPTANNOT)>("FPDFAnnot_FreeKept")(kept);
}

} // extern "C"

namespace {

TEST(EngineLifetime, ShutdownRunsNothingQueuedClosesEveryDocumentThenTheLibraryOnce)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("a.pdf"), Fixture::build(Fixture::numberedPages(2)));
    takeCalls();
    auto* engine = new PdfEngine;
    Answers answers(*engine);
    ASSERT_GT(engine->open(path, {}).id, 0);
    ASSERT_GT(engine->open(path, {}).id, 0);

    holdUntilStopping(*engine);
    for (int page = 0; page < 2; ++page)
        engine->requestRender(1, page, 1.0, 0, 1, 1, 0);
    engine->requestFind(2, 0, QStringLiteral("Page"), false, false, 0, 1, 1);
    delete engine;
    QCoreApplication::processEvents();

    EXPECT_TRUE(answers.sequence.isEmpty());
    EXPECT_EQ(takeCalls(), (QStringList{"init", "close", "close", "destroy"}));
}

TEST(EngineLifetime, AFreshEngineStartsTheLibraryAgain)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("a.pdf"), Fixture::build(Fixture::numberedPages(1)));
    takeCalls();
    for (int round = 0; round < 2; ++round) {
        PdfEngine engine;
        Answers answers(engine);
        const DocInfo info = engine.open(path, {});
        ASSERT_EQ(info.id, 1);   // ids count per engine
        engine.requestRender(info.id, 0, 0.5, 0, 1, 1, 0);
        answers.settle(engine);
        EXPECT_EQ(answers.rendered.size(), 1);
    }
    EXPECT_EQ(takeCalls(), (QStringList{"init", "close", "destroy", "init", "close", "destroy"}));
}


// Two engines at once (a window's and another's): the one that ends first leaves the library to
// the other, which still renders its open document and frees it when it ends.
TEST(EngineLifetime, AnEngineThatEndsLeavesTheLibraryToAnother)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("a.pdf"), Fixture::build(Fixture::numberedPages(1)));
    auto first = std::make_unique<PdfEngine>();
    PdfEngine second;
    Answers answers(second);
    ASSERT_GT(first->open(path, {}).id, 0);
    const DocInfo info = second.open(path, {});
    ASSERT_GT(info.id, 0);
    first.reset();
    second.requestRender(info.id, 0, 0.5, 0, 1, 1, 0);
    answers.settle(second);
    ASSERT_EQ(answers.rendered.size(), 1);
    EXPECT_FALSE(answers.rendered.constFirst().image.isNull());
}


// A comment removed is kept, as the document had it, for its undo. The copy is the library's
// object: when the engine stops with the document still open, it is freed before the library
// ends, else the library can no longer free it (and the copy's memory is lost).
TEST(EngineLifetime, CommentsKeptForUndoAreFreedBeforeTheLibraryEnds)
{
    QTemporaryDir dir;
    Fixture::Doc doc = Fixture::numberedPages(1);
    // As most producers write a note: no /NM and no appearance of its own.
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [50 700 70 720] /Contents (Check this) /T (Ann) /C [1 1 0] >>",
        "<< /Subtype /Square /Rect [100 600 200 700] /C [0 0 1] /Contents (Box) >>",
    };
    const QString path = writeFile(dir, QStringLiteral("a.pdf"), Fixture::build(doc));
    takeCalls();
    {
        PdfEngine engine;
        const int id = engine.open(path, {}).id;
        ASSERT_GT(id, 0);
        for (const char* gone : {"#1", "#0"}) {
            const PdfEngine::EditResult removed = engine.removeAnnot(id, 0, QString::fromLatin1(gone));
            ASSERT_TRUE(removed.ok) << removed.error.toStdString();
            ASSERT_EQ(removed.removed.size(), 1);
            EXPECT_NE(removed.removed.first().kept, 0u) << gone;
        }
        // The engine stops with the document open.
    }
    EXPECT_EQ(takeCalls(), (QStringList{"init", "free kept", "free kept", "close", "destroy"}));
}

} // namespace
