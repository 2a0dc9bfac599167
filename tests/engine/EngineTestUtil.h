#pragma once

#include "PdfEngine.h"

#include <QObject>
#include <QTest>

#include <future>
#include <mutex>

namespace EngineTest {

// Waits, running the event loop, until `done()` holds; false after a generous bound, which only
// turns a hang into a failure and says nothing about speed.
template <typename Pred>
bool waitFor(Pred done)
{
    return QTest::qWaitFor(done, 30000);
}

// Holds the worker inside one job, so that the test can shape the queue behind it.
class Gate {
public:
    explicit Gate(PdfEngine& engine)
    {
        PdfEngine::Job job;
        job.work = [this] {
            started.set_value();
            release.get_future().wait();
        };
        engine.post(std::move(job));
        started.get_future().wait();
    }
    ~Gate() { open(); }
    void open()
    {
        if (!opened) {
            opened = true;
            release.set_value();
        }
    }

private:
    std::promise<void> started;
    std::promise<void> release;
    bool opened = false;
};

// Records what the worker ran, in order.
class Trace {
public:
    void add(const QString& entry)
    {
        const std::lock_guard lock(mutex);
        entries.append(entry);
    }
    QStringList list() const
    {
        const std::lock_guard lock(mutex);
        return entries;
    }

private:
    mutable std::mutex mutex;
    QStringList entries;
};

// Posts a job that records `name` when it runs.
inline void postNamed(PdfEngine& engine, Trace& trace, const QString& name, int priority,
                      quint64 owner = 0, quint64 ticket = 0)
{
    PdfEngine::Job job;
    job.priority = priority;
    job.owner = owner;
    job.ticket = ticket;
    job.work = [&trace, name] { trace.add(name); };
    engine.post(std::move(job));
}

// Waits until the worker has run everything queued with a priority below INT_MAX.
inline void drain(PdfEngine& engine)
{
    std::promise<void> done;
    PdfEngine::Job job;
    job.priority = INT_MAX;
    job.work = [&done] { done.set_value(); };
    engine.post(std::move(job));
    done.get_future().wait();
}

} // namespace EngineTest
