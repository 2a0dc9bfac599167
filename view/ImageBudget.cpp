/*
 * Accounts for image bytes by holder and key, with m_used kept equal to the sum over m_entries and
 * a counter, not the time, giving the order of use. Only admit takes images back, and it first
 * checks that enough can be freed.
 */
#include "ImageBudget.h"

#include <algorithm>
#include <limits>
#include <vector>

ImageBudget& ImageBudget::shared()
{
    static ImageBudget budget;
    return budget;
}

bool ImageBudget::admit(Holder* holder, int key, qint64 bytes)
{
    // Done first so that a replacement is not counted beside the image it replaces.
    release(holder, key);
    if (bytes > m_limit)
        return false;
    if (m_used + bytes > m_limit) {
        // What may be taken: hidden holders' images first, then the oldest.
        struct Candidate {
            Key key;
            bool shown;
            quint64 stamp;
            qint64 bytes;
        };
        std::vector<Candidate> candidates;
        // With a limit of 100 and 90 used, free starts at 10; an image of 30 needs candidates
        // worth at least 20.
        qint64 free = m_limit - m_used;
        for (const auto& [k, entry] : m_entries) {
            const bool shown = k.first->budgetShown();
            if (shown && k.first->budgetOnScreen(k.second))
                continue;
            candidates.push_back({k, shown, entry.stamp, entry.bytes});
            free += entry.bytes;
        }
        if (free < bytes)
            return false;
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.shown != b.shown ? !a.shown : a.stamp < b.stamp;
        });
        for (const Candidate& c : candidates) {
            if (m_used + bytes <= m_limit)
                break;
            // The entry goes before the holder is told, so a release from within budgetTaken finds
            // nothing to subtract twice.
            release(c.key.first, c.key.second);
            c.key.first->budgetTaken(c.key.second);
        }
    }
    m_entries[{holder, key}] = Entry{bytes, ++m_clock};
    m_used += bytes;
    return true;
}

void ImageBudget::touch(Holder* holder, int key)
{
    const auto it = m_entries.find({holder, key});
    if (it != m_entries.end())
        it->second.stamp = ++m_clock;
}

void ImageBudget::release(Holder* holder, int key)
{
    const auto it = m_entries.find({holder, key});
    if (it == m_entries.end())
        return;
    m_used -= it->second.bytes;
    m_entries.erase(it);
}

void ImageBudget::releaseAll(Holder* holder)
{
    // The lowest int sorts before the holder's other keys, and its entries lie together.
    auto it = m_entries.lower_bound({holder, std::numeric_limits<int>::min()});
    while (it != m_entries.end() && it->first.first == holder) {
        m_used -= it->second.bytes;
        it = m_entries.erase(it);
    }
}
