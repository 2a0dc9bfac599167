#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "PdfEngine.h"
#include "fpdf.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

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

} // namespace
