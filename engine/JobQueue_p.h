#pragma once

#include "PdfEngine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

// The worker's queue. Jobs are kept ordered by (priority, posting number), so taking the next
// one and posting one cost the same however long the queue is; queued renders are also indexed
// by what makes two of them equal, so a repeated request finds its twin without a scan.
struct PdfEngine::JobQueue {
    bool empty() const { return byOrder.empty(); }
    std::size_t size() const { return byOrder.size(); }

    // Queues `job`, or, for a render equal to a queued one, gives that one the new priority and
    // ticket: it keeps its posting number and its work.
    void push(Job job)
    {
        if (job.isRender) {
            const auto twin = renders.find(RenderKey::of(job));
            if (twin != renders.end()) {
                auto node = byOrder.extract(twin->second);
                node.key().first = job.priority;
                node.mapped().priority = job.priority;
                node.mapped().ticket = job.ticket;
                twin->second = node.key();
                byOrder.insert(std::move(node));
                return;
            }
        }
        const Key key{job.priority, nextNumber++};
        if (job.isRender)
            renders.emplace(RenderKey::of(job), key);
        byOrder.emplace(key, std::move(job));
    }

    // Removes and returns the job to run next: the smallest priority, the oldest among equals.
    Job takeNext()
    {
        auto node = byOrder.extract(byOrder.begin());
        forget(node.mapped());
        return std::move(node.mapped());
    }

    // Moves every job `pick` accepts to `out`; the rest keep their order.
    void takeIf(const std::function<bool(const Job&)>& pick, std::vector<Job>& out)
    {
        for (auto it = byOrder.begin(); it != byOrder.end();) {
            if (pick(it->second)) {
                forget(it->second);
                out.push_back(std::move(it->second));
                it = byOrder.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Copies of the queued jobs without their work, in the order posted.
    std::vector<Job> listInPostingOrder() const
    {
        std::vector<std::pair<quint64, const Job*>> posted;
        posted.reserve(byOrder.size());
        for (const auto& [key, job] : byOrder)
            posted.emplace_back(key.second, &job);
        std::sort(posted.begin(), posted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Job> jobs;
        jobs.reserve(posted.size());
        for (const auto& entry : posted) {
            Job copy = *entry.second;
            copy.work = nullptr;
            jobs.push_back(std::move(copy));
        }
        return jobs;
    }

private:
    using Key = std::pair<int, quint64>; // priority, posting number

    struct RenderKey {
        quint64 owner = 0;
        int docId = 0;
        int page = 0;
        double scale = 0;
        int rotation = 0;

        static RenderKey of(const Job& job)
        {
            return {job.owner, job.docId, job.page, job.scale, job.rotation};
        }
        bool operator==(const RenderKey& other) const
        {
            return owner == other.owner && docId == other.docId && page == other.page
                && scale == other.scale && rotation == other.rotation;
        }
    };
    struct RenderHash {
        std::size_t operator()(const RenderKey& key) const
        {
            // 0.0 and -0.0 compare equal, so they must hash alike.
            const double scale = key.scale == 0 ? 0.0 : key.scale;
            quint64 bits = 0;
            std::memcpy(&bits, &scale, sizeof bits);
            std::size_t h = std::hash<quint64>()(key.owner);
            for (const quint64 part : {quint64(unsigned(key.docId)), quint64(unsigned(key.page)),
                                       bits, quint64(unsigned(key.rotation))})
                h = h * 1099511628211ull ^ std::hash<quint64>()(part);
            return h;
        }
    };

    void forget(const Job& job)
    {
        if (job.isRender)
            renders.erase(RenderKey::of(job));
    }

    std::map<Key, Job> byOrder;
    std::unordered_map<RenderKey, Key, RenderHash> renders;
    quint64 nextNumber = 0;
};
