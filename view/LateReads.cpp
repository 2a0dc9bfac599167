/*
 * Collects reads by key and runs them in order in one queued pass, then reports once. m_posted and
 * m_running keep a second pass from being posted while one waits or runs.
 */
#include "LateReads.h"

#include <QPointer>

#include <algorithm>

LateReads::LateReads(std::function<void()> done, QObject* parent)
    : QObject(parent)
    , m_done(std::move(done))
{
}

void LateReads::want(quint64 key, std::function<void()> read)
{
    if (std::any_of(m_wanted.begin(), m_wanted.end(), [key](const auto& w) { return w.first == key; }))
        return;
    m_wanted.emplace_back(key, std::move(read));
    if (!m_posted && !m_running) {
        m_posted = true;
        QMetaObject::invokeMethod(this, &LateReads::run, Qt::QueuedConnection);
    }
}

void LateReads::clear()
{
    m_wanted.clear();
}

void LateReads::run()
{
    m_posted = false;
    // A read that waits lets the event loop run: a paint meanwhile may name more, which this
    // pass takes too.
    if (m_running)
        return;
    m_running = true;
    const QPointer<LateReads> alive(this);
    bool read = false;
    while (!m_wanted.empty()) {
        // Moved out and erased before the call, because the read may lead to want or clear, which
        // change the list.
        const std::function<void()> next = std::move(m_wanted.front().second);
        m_wanted.erase(m_wanted.begin());
        next();
        // The read may have led to this object's destruction; no member may be touched then.
        if (!alive)
            return;
        read = true;
    }
    m_running = false;
    if (read && m_done)
        m_done();
}
