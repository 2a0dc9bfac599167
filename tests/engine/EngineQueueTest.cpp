/*
 * Checks the engine's job queue from outside: running order, merging of equal renders, dropping by
 * owner and ticket, purging on close, exceptions, nested calls and shutdown. The tests of order
 * and removal post their jobs inside a scope that holds a Gate, so that the jobs pile up and can
 * be counted, then leave the scope and drain the engine. Only after that do they read the Trace or
 * the Answers, whose entries show which jobs ran and in what order. Each test makes its own
 * engine, so no queue carries over.
 */
#include "EngineTestUtil.h"

#include "PdfEngine.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace EngineTest;

namespace {

struct Posted {
    const char* name;
    int priority;
};

struct OrderCase {
    const char* name;
    QList<Posted> posted;
    QStringList expected;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class QueueOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(QueueOrder, SmallestPriorityFirstAndOlderAmongEquals)
{
    PdfEngine engine;
    Trace trace;
    {
        // The gate has to stand before the first post. Otherwise the worker could take A as soon
        // as it arrives, and the trace would show posting times instead of priorities. The inner
        // scope ends it before the drain below.
        Gate gate(engine);
        for (const Posted& p : GetParam().posted)
            postNamed(engine, trace, QString::fromLatin1(p.name), p.priority);
    }
    drain(engine);
    EXPECT_EQ(trace.list(), GetParam().expected);
}

// In "mixed", B and D share priority 1 and run first in posting order, E follows at 3, then A and
// C at 5. The last case puts INT_MIN beside INT_MAX - 1, where comparing priorities by subtraction
// would overflow.
const OrderCase kOrderCases[] = {
    {"equal_priorities_in_posting_order", {{"A", 0}, {"B", 0}, {"C", 0}}, {"A", "B", "C"}},
    {"mixed", {{"A", 5}, {"B", 1}, {"C", 5}, {"D", 1}, {"E", 3}}, {"B", "D", "E", "A", "C"}},
    {"negative_and_extremes",
     {{"A", INT_MAX - 1}, {"B", -1}, {"C", INT_MIN}, {"D", 0}, {"E", INT_MIN}},
     {"C", "E", "B", "D", "A"}},
};

INSTANTIATE_TEST_SUITE_P(Engine, QueueOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EngineQueue, BlockingCallRunsBeforeQueuedJobs)
{
    PdfEngine engine;
    Trace trace;
    std::thread caller;
    {
        Gate gate(engine);
        postNamed(engine, trace, QStringLiteral("A"), 0);
        postNamed(engine, trace, QStringLiteral("B"), 0);
        postNamed(engine, trace, QStringLiteral("C"), -5);
        // The call blocks its thread until its job has run, so it needs a thread of its own: made
        // on the test's thread, it would wait for a gate that only this thread can release.
        caller = std::thread([&] {
            const int value = engine.call([&] {
                trace.add(QStringLiteral("call"));
                return 42;
            });
            EXPECT_EQ(value, 42);
        });
        // Three posts and the call make 4. Waiting for that count puts the call in the queue
        // before the gate opens; a late one could find A, B and C already run.
        ASSERT_TRUE(waitFor([&] { return engine.queuedJobs() == 4; }));
    }
    caller.join();
    drain(engine);
    EXPECT_EQ(trace.list(), (QStringList{"call", "C", "A", "B"}));
}

TEST(EngineQueue, EqualRenderJobMergesIntoTheQueuedOne)
{
    PdfEngine engine;
    Trace trace;
    // Document 1 and page 3 are fixed, so the calls below differ only in what they pass.
    // "rotated", "scaled" and "other owner" each change one part of the key and stay separate,
    // which with "first" and "other" makes 5 jobs.
    auto render = [&](const char* name, int priority, quint64 owner, quint64 ticket, double scale,
                      int rotation) {
        PdfEngine::Job job;
        job.priority = priority;
        job.isRender = true;
        job.owner = owner;
        job.ticket = ticket;
        job.docId = 1;
        job.page = 3;
        job.scale = scale;
        job.rotation = rotation;
        job.work = [&trace, name] { trace.add(QString::fromLatin1(name)); };
        engine.post(std::move(job));
    };
    {
        Gate gate(engine);
        render("first", 10, 7, 1, 1.5, 0);
        postNamed(engine, trace, QStringLiteral("other"), 5);
        // Same owner, document, page, scale and rotation: merged, taking priority 1 and ticket 2.
        render("second", 1, 7, 2, 1.5, 0);
        render("rotated", 10, 7, 2, 1.5, 1);
        render("scaled", 10, 7, 2, 1.25, 0);
        render("other owner", 10, 8, 2, 1.5, 0);
        EXPECT_EQ(engine.queuedJobs(), 5u);
        // The merged job now carries ticket 2, so ticket 2 keeps it.
        engine.dropStale(7, 2);
        // Had the merged job kept ticket 1, the drop would have removed it and left 4.
        EXPECT_EQ(engine.queuedJobs(), 5u);
    }
    drain(engine);
    // The merged job ran first, with its own work (the first request's), at the new priority.
    EXPECT_EQ(trace.list(), (QStringList{"first", "other", "rotated", "scaled", "other owner"}));
}

TEST(EngineQueue, NonRenderJobsAreNeverMerged)
{
    PdfEngine engine;
    Trace trace;
    {
        Gate gate(engine);
        postNamed(engine, trace, QStringLiteral("a"), 0, 7, 1);
        postNamed(engine, trace, QStringLiteral("b"), 0, 7, 1);
        EXPECT_EQ(engine.queuedJobs(), 2u);
    }
    drain(engine);
    EXPECT_EQ(trace.list(), (QStringList{"a", "b"}));
}

TEST(EngineQueue, DropStaleRemovesOlderJobsOfThatOwnerOnly)
{
    PdfEngine engine;
    Trace trace;
    {
        Gate gate(engine);
        postNamed(engine, trace, QStringLiteral("o1 t1"), 0, 1, 1);
        postNamed(engine, trace, QStringLiteral("o1 t2"), 0, 1, 2);
        postNamed(engine, trace, QStringLiteral("o1 t3"), 0, 1, 3);
        postNamed(engine, trace, QStringLiteral("o2 t1"), 0, 2, 1);
        postNamed(engine, trace, QStringLiteral("o3 t1"), 0, 3, 1);
        postNamed(engine, trace, QStringLiteral("no owner"), 0, 0, 0);
        engine.dropStale(1, 2);
        // The highest possible ticket clears owner 2 altogether. The same call for owner 0 removes
        // nothing, because 0 stands for a job without an owner.
        engine.dropStale(2, ~quint64(0));
        engine.dropStale(0, ~quint64(0));
    }
    drain(engine);
    EXPECT_EQ(trace.list(), (QStringList{"o1 t2", "o1 t3", "o3 t1", "no owner"}));
}

TEST(EngineQueue, DropStaleAppliesToEveryRequestKind)
{
    PdfEngine engine;
    Answers answers(engine);
    {
        Gate gate(engine);
        engine.requestFind(9, 0, QStringLiteral("x"), false, false, 0, 1, 1);
        engine.requestFind(9, 0, QStringLiteral("x"), false, false, 0, 1, 5);
        engine.requestFind(9, 0, QStringLiteral("x"), false, false, 0, 2, 1);
        // A font request carries ticket 0, so any ticket of 1 or more removes it.
        engine.requestFonts(9, 10, 1);
        engine.requestFonts(9, 10, 2);
        engine.requestText(9, 0, 0, 1, 1);
        engine.requestRegion(9, 0, 1.0, 0, QRect(0, 0, 10, 10), 1, 1);
        engine.requestRender(9, 0, 1.0, 0, 1, 1, 0);
        engine.dropStale(1, 5);
        // Of eight requests five go: owner 1's find with ticket 1, its fonts, text, region and
        // render. Its find with ticket 5 stays, as do the two requests of owner 2.
        EXPECT_EQ(engine.queuedJobs(), 3u);
    }
    answers.settle(engine);
    ASSERT_EQ(answers.finds.size(), 2);
    EXPECT_EQ(answers.finds[0].owner, 1u);
    EXPECT_EQ(answers.finds[0].ticket, 5u);
    EXPECT_EQ(answers.finds[1].owner, 2u);
    ASSERT_EQ(answers.fonts.size(), 1);
    EXPECT_EQ(answers.fonts[0].owner, 2u);
}

TEST(EngineQueue, ClosePurgesOwnedJobsOfThatDocument)
{
    PdfEngine engine;
    Answers answers(engine);
    Trace trace;
    {
        Gate gate(engine);
        engine.requestFind(3, 0, QStringLiteral("x"), false, false, 0, 1, 1);
        engine.requestFonts(3, 10, 1);
        engine.requestFind(4, 0, QStringLiteral("x"), false, false, 0, 1, 1);
        engine.requestFonts(4, 10, 1);
        engine.requestRender(3, 0, 1.0, 0, 1, 1, 0);
        engine.requestText(3, 0, 0, 1, 1);
        postNamed(engine, trace, QStringLiteral("no owner"), 0);
        engine.close(3);
        // Doc 4's two requests, the ownerless job and the close itself remain.
        EXPECT_EQ(engine.queuedJobs(), 4u);
    }
    answers.settle(engine);
    ASSERT_EQ(answers.finds.size(), 1);
    EXPECT_EQ(answers.finds[0].docId, 4);
    ASSERT_EQ(answers.fonts.size(), 1);
    EXPECT_EQ(answers.fonts[0].docId, 4);
    EXPECT_EQ(trace.list(), (QStringList{"no owner"}));
}

TEST(EngineQueue, ThrowingJobIsCaughtAndTheWorkerGoesOn)
{
    PdfEngine engine;
    Trace trace;
    PdfEngine::Job job;
    job.work = [] { throw std::runtime_error("boom"); };
    engine.post(std::move(job));
    postNamed(engine, trace, QStringLiteral("after"), 0);
    drain(engine);
    EXPECT_EQ(trace.list(), (QStringList{"after"}));

    // A blocking caller gets the failure value instead of the exception.
    EXPECT_EQ(engine.call<int>([]() -> int { throw std::runtime_error("boom"); }, -7), -7);
    // An int is no std::exception, so this covers throws of other types. With no failure value
    // given, the caller gets a default-constructed result.
    EXPECT_EQ(engine.call([]() -> QString { throw 3; }), QString());
    EXPECT_EQ(engine.call([] { return QStringLiteral("still running"); }),
              QStringLiteral("still running"));
}

TEST(EngineQueue, BlockingCallFromInsideAJobRunsAtOnce)
{
#ifndef QT_NO_DEBUG
    // Debug builds (the sanitizer build among them) stop at the assertion that names the nested
    // call, so that it is found before it ships.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // The engine is made inside the statement, so its worker belongs to the child process that is
    // meant to die.
    EXPECT_DEATH(
        {
            PdfEngine engine;
            engine.call([&engine] { return engine.call([] { return 5; }) + 1; });
        },
        "blocking call made from inside an engine job");
#else
    PdfEngine engine;
    const int value = engine.call([&engine] { return engine.call([] { return 5; }) + 1; });
    EXPECT_EQ(value, 6);
#endif
}

TEST(EngineQueue, DestructorRunsNoQueuedJob)
{
    std::atomic<int> ran{0};
    auto* engine = new PdfEngine;
    // The worker must be kept busy until destruction begins, or it could run some of the five jobs
    // and the count would not stay 0.
    holdUntilStopping(*engine);
    for (int i = 0; i < 5; ++i) {
        PdfEngine::Job job;
        job.priority = i - 2;
        job.work = [&ran] { ++ran; };
        engine->post(std::move(job));
    }
    std::thread caller([&] {
        // A blocking call still waiting when the engine goes gets its failure value.
        EXPECT_EQ(engine->call<int>([] { return 1; }, -1), -1);
    });
    ASSERT_TRUE(waitFor([&] { return engine->queuedJobs() == 6; }));
    // Deleting comes before joining: the caller's thread returns only when the engine gives up its
    // waiting call, so joining first would never end.
    delete engine;
    caller.join();
    EXPECT_EQ(ran.load(), 0);
}

TEST(EngineQueue, ListsQueuedRequestsWithoutRunningThem)
{
    PdfEngine engine;
    Gate gate(engine);
    engine.requestFind(7, 2, QStringLiteral("x"), false, false, 900001, 11, 3);
    // Rotation 5 is stored as 1 (5 mod 4), which is why the next request, with rotation 1, is the
    // same render. The merged job keeps the smaller of priorities 12 and 10. The list below is not
    // in running order: the find at 900001 comes before the render at 10.
    engine.requestRender(7, 4, 1.5, 12, 11, 3, 5);
    engine.requestRender(7, 4, 1.5, 10, 11, 4, 1);   // same render again: merged
    const std::vector<PdfEngine::Job> jobs = engine.queuedJobList();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_FALSE(jobs[0].isRender);
    EXPECT_EQ(jobs[0].priority, 900001);
    EXPECT_EQ(jobs[0].page, 2);
    EXPECT_TRUE(jobs[1].isRender);
    EXPECT_EQ(jobs[1].page, 4);
    EXPECT_EQ(jobs[1].owner, 11u);
    EXPECT_EQ(jobs[1].priority, 10);
    EXPECT_EQ(jobs[1].rotation, 1);
    EXPECT_FALSE(jobs[1].work);
    EXPECT_EQ(engine.queuedJobs(), 2u);
}

TEST(EngineQueue, ARenderGoneFromTheQueueIsQueuedAnewWhenAskedAgain)
{
    // Renders dropped as stale, purged by a close or already run are no longer there to merge
    // into: the same render asked again is queued and runs.
    PdfEngine engine;
    Trace trace;
    auto render = [&](const char* name, int docId, quint64 ticket) {
        PdfEngine::Job job;
        job.priority = 1;
        job.isRender = true;
        job.owner = 7;
        job.ticket = ticket;
        job.docId = docId;
        job.page = 3;
        job.scale = 1.5;
        job.work = [&trace, name] { trace.add(QString::fromLatin1(name)); };
        engine.post(std::move(job));
    };
    {
        Gate gate(engine);
        render("stale", 1, 1);
        engine.dropStale(7, 2);
        render("after drop", 1, 2);
        render("closing", 2, 2);
        engine.close(2);
        render("after close", 2, 3);
        EXPECT_EQ(engine.queuedJobs(), 3u);   // the close itself is queued too
    }
    drain(engine);
    // The drain before this post makes sure that "after drop", the same render of document 1, has
    // finished and left the queue, so there is nothing to merge with.
    render("after run", 1, 2);
    drain(engine);
    EXPECT_EQ(trace.list(), (QStringList{"after drop", "after close", "after run"}));
}

} // namespace
