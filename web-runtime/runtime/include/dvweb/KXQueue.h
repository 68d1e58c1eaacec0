// An unlocked first-in first-out queue of entries that derive from
// KXQueue::Entry. The queue deletes only the entries still queued when it is
// cleared or destroyed. Users that share a queue serialise its use.
#ifndef DVWEB_KXQUEUE_H
#define DVWEB_KXQUEUE_H

#include <cstdint>

class KXQueue {
public:
    class Entry {
    public:
        Entry() = default;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        virtual ~Entry();

    private:
        friend class KXQueue;
        Entry* prev_ = nullptr;
        Entry* next_ = nullptr;
    };

    KXQueue() = default;
    KXQueue(const KXQueue&) = delete;
    KXQueue& operator=(const KXQueue&) = delete;
    ~KXQueue();

    // Appends the entry; returns the entry that was last before it.
    Entry* queue(Entry* entry);
    // The oldest entry, unlinked, or NULL.
    Entry* dequeue();
    std::uint32_t entries() const { return count_; }
    void clear();

private:
    std::uint32_t count_ = 0;
    Entry* first_ = nullptr;
    Entry* last_ = nullptr;
};

#endif
