// The requests of one junction that wait for a place in its worker share,
// first come first served. A request that ends gives its place to the first
// waiter it fits, waking that one thread and no other; nobody polls.
#ifndef KX_JUNCTIONS_JUNCTIONPLACEQUEUE_H
#define KX_JUNCTIONS_JUNCTIONPLACEQUEUE_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>

class JunctionPlaceQueue {
  public:
    JunctionPlaceQueue();
    ~JunctionPlaceQueue();
    JunctionPlaceQueue(const JunctionPlaceQueue&) = delete;
    JunctionPlaceQueue& operator=(const JunctionPlaceQueue&) = delete;

    // Takes a place of `serving` (the requests the junction serves), one
    // that leaves at most `limit` of them, waiting in line for it while
    // `keepWaiting()` says so (asked on arrival and at least every
    // `recheckMs` while waiting; a place free at once is taken even when
    // it says no). True with the place taken.
    bool wait(std::atomic<uint32_t>& serving, int32_t limit, const std::function<bool()>& keepWaiting,
              int recheckMs = 20);
    // A request gave its place back (after `serving` went down): the first
    // waiters it fits take the free places. Cheap when nobody waits.
    void placeFreed(std::atomic<uint32_t>& serving) {
        if (waiting_.load() > 0) grant(serving);
    }
    int32_t waiting() const { return waiting_.load(std::memory_order_relaxed); }

  private:
    // A thread waits in one line at a time: its record is its own, kept
    // for the thread's life, so that a granter may wake it after the lock.
    struct Waiter {
        int32_t limit = 0;
        // 1 once a place is granted; the waiter sleeps on it (a futex).
        std::atomic<uint32_t> granted{0};
        Waiter* next = nullptr;
        Waiter* prev = nullptr;
    };
    static Waiter& mine();
    void grant(std::atomic<uint32_t>& serving);
    void grantLocked(std::atomic<uint32_t>& serving);
    void unlockLooked(std::atomic<uint32_t>& serving);
    void unlink(Waiter* w);
    static bool take(std::atomic<uint32_t>& serving, int32_t limit);

    // Held for a few list operations at a time by many threads: spinning
    // briefly before sleeping spares most futex waits.
    pthread_mutex_t mutex_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    std::atomic<int32_t> waiting_{0};
    // A place came free while another thread held the lock: that thread
    // hands it out as it lets the lock go.
    std::atomic<bool> freed_{false};
};

#endif
