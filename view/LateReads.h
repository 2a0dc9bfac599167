#pragma once

#include <QObject>

#include <functional>
#include <utility>
#include <vector>

// What a paint needs and may not wait for. A paint never waits on the engine: a blocking call
// would show the busy box, whose event loop would paint again inside the paint. So a paint draws
// what its widget holds and names here what it lacks; once the event that painted is over, the
// reads run one after another from the event loop (each may wait for the engine), and then
// `done` asks for a new paint. GUI thread.
class LateReads : public QObject {
public:
    LateReads(std::function<void()> done, QObject* parent);

    // Queues `read` under `key` unless a read of that key is queued already.
    void want(quint64 key, std::function<void()> read);
    // Forgets the queued reads: what they would read no longer fits.
    void clear();

private:
    void run();

    std::function<void()> m_done;
    std::vector<std::pair<quint64, std::function<void()>>> m_wanted;   // in the order named
    bool m_posted = false;
    bool m_running = false;
};
