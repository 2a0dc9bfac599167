#pragma once

#include "PdfEngine.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <mutex>
#include <thread>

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
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> running = started->get_future();
        PdfEngine::Job job;
        // The job keeps its own references: the gate may be gone before the job has returned.
        job.work = [started, released = release.get_future().share()] {
            started->set_value();
            released.wait();
        };
        engine.post(std::move(job));
        running.wait();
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
    std::promise<void> release;
    bool opened = false;
};

// Holds the worker inside one job until the engine's destructor has begun, so that everything
// queued after it is still queued when the engine goes.
inline void holdUntilStopping(PdfEngine& engine)
{
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    PdfEngine::Job job;
    job.work = [started, &engine] {
        started->set_value();
        while (!engine.isStopping())
            std::this_thread::yield();
    };
    engine.post(std::move(job));
    running.wait();
}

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
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    PdfEngine::Job job;
    job.priority = INT_MAX;
    job.work = [done] { done->set_value(); };
    engine.post(std::move(job));
    finished.wait();
}

// Writes `bytes` as `name` in `dir` and returns the path (empty when writing failed).
inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The whole content of a file; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The engine's answers as a receiver on the test thread sees them.
class Answers : public QObject {
public:
    struct Image {
        int docId;
        int page;
        double scale;
        int rotation;
        quint64 owner;
        quint64 ticket;
        QImage image;
    };
    struct Text {
        int docId;
        int page;
        quint64 owner;
        quint64 ticket;
        PageTextPtr text;
    };
    struct Find {
        int docId;
        int page;
        quint64 owner;
        quint64 ticket;
        QList<FindMatch> matches;
        int searchedChars;   // -1: the page was searched whole
    };
    struct Fonts {
        int docId;
        quint64 owner;
        QList<FontInfo> fonts;
        int pagesScanned;
    };

    explicit Answers(PdfEngine& engine)
    {
        connect(&engine, &PdfEngine::rendered, this,
                [this](int d, int p, double s, int r, quintptr o, qulonglong t, QImage i) {
                    rendered.append({d, p, s, r, o, t, i});
                    sequence.append(QStringLiteral("rendered"));
                });
        connect(&engine, &PdfEngine::regionRendered, this,
                [this](int d, int p, quintptr o, qulonglong t, QImage i) {
                    regions.append({d, p, 0, 0, o, t, i});
                    sequence.append(QStringLiteral("region"));
                });
        connect(&engine, &PdfEngine::textReady, this,
                [this](int d, int p, quintptr o, qulonglong t, PageTextPtr text) {
                    texts.append({d, p, o, t, text});
                    sequence.append(QStringLiteral("text"));
                });
        connect(&engine, &PdfEngine::findDone, this,
                [this](int d, int p, quintptr o, qulonglong t, QList<FindMatch> m, int searched) {
                    finds.append({d, p, o, t, m, searched});
                    sequence.append(QStringLiteral("find"));
                });
        connect(&engine, &PdfEngine::fontsReady, this,
                [this](int d, quintptr o, QList<FontInfo> f, int n) {
                    fonts.append({d, o, f, n});
                    sequence.append(QStringLiteral("fonts"));
                });
    }

    // Lets every signal the engine emitted so far arrive: the worker runs a last job after them,
    // and the queued deliveries are then all posted to this thread.
    void settle(PdfEngine& engine)
    {
        drain(engine);
        QCoreApplication::processEvents();
    }

    QList<Image> rendered;
    QList<Image> regions;
    QList<Text> texts;
    QList<Find> finds;
    QList<Fonts> fonts;
    QStringList sequence;   // the signals in the order they arrived
};

} // namespace EngineTest
