#pragma once

#include <QtGlobal>

#include <map>
#include <utility>

// One memory budget for the page images of every view in the process.
//
// Holders (the page views) keep their images themselves and tell the budget what each one costs.
// When an image does not fit, the budget takes images back from the holders to make room: first
// those of hidden holders, then the ones no holder shows at the moment, least recently used
// first. Images a shown holder has on screen are never taken; when the room cannot be made
// without them the new image is refused and nothing is taken.
//
// GUI thread only.
class ImageBudget {
public:
    class Holder {
    public:
        // False while the holder is hidden (a tab in the background): its images go first.
        virtual bool budgetShown() const = 0;
        // Whether the holder paints the image under `key` now, and needs it (not a stand-in).
        virtual bool budgetOnScreen(int key) const = 0;
        // The budget took the image under `key` back: the holder drops it.
        virtual void budgetTaken(int key) = 0;

    protected:
        ~Holder() = default;
    };

    static constexpr qint64 kDefaultBytes = qint64(512) << 20;

    // The process's budget.
    static ImageBudget& shared();

    explicit ImageBudget(qint64 bytes = kDefaultBytes) : m_limit(bytes) {}
    ImageBudget(const ImageBudget&) = delete;
    ImageBudget& operator=(const ImageBudget&) = delete;

    qint64 limit() const { return m_limit; }
    // For tests; images already held stay until the next admit makes room.
    void setLimit(qint64 bytes) { m_limit = bytes; }
    qint64 used() const { return m_used; }

    // Makes room for an image of `bytes` that `holder` keeps under `key`, in place of its earlier
    // one there (which is forgotten either way). False when the image is refused.
    bool admit(Holder* holder, int key, qint64 bytes);
    // The image was used: it is taken back later than the others.
    void touch(Holder* holder, int key);
    void release(Holder* holder, int key);
    void releaseAll(Holder* holder);

private:
    struct Entry {
        qint64 bytes = 0;
        quint64 stamp = 0;
    };
    using Key = std::pair<Holder*, int>;

    std::map<Key, Entry> m_entries;
    qint64 m_limit;
    qint64 m_used = 0;
    quint64 m_clock = 0;
};
