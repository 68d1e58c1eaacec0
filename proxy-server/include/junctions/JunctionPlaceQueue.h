// The requests of one junction that wait for a place in its worker share.
// A request that ends wakes the first waiter its freed place fits, and only
// that one; the waiters take places in the order they came. A request that
// arrives while places are free takes one at once, even past waiters that
// are still on their way back to a processor: a freed place is never held
// for a sleeping thread, so the share stays in use.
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
    // waiter it fits is woken to take it. Cheap when nobody waits.
    void placeFreed(std::atomic<uint32_t>& serving) {
        if (waiting_.load() > 0) notify(serving);
    }
    int32_t waiting() const { return waiting_.load(std::memory_order_relaxed); }

  private:
    // A thread waits in one line at a time: its record is its own, kept
    // for the thread's life, so that a notifier may wake it under the lock.
    struct Waiter {
        int32_t limit = 0;
        // 1 once told that a place it fits came free; the waiter sleeps on
        // it (a futex) and clears it before each try.
        std::atomic<uint32_t> woken{0};
        Waiter* next = nullptr;
        Waiter* prev = nullptr;
    };
    static Waiter& mine();
    void notify(std::atomic<uint32_t>& serving);
    void notifyLocked(std::atomic<uint32_t>& serving);
    void unlockLooked(std::atomic<uint32_t>& serving);
    void unlink(Waiter* w);
    bool myTurnLocked(const Waiter* self, const std::atomic<uint32_t>& serving) const;
    static bool take(std::atomic<uint32_t>& serving, int32_t limit);

    // Held for a few list operations at a time by many threads: spinning
    // briefly before sleeping spares most futex waits.
    pthread_mutex_t mutex_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    std::atomic<int32_t> waiting_{0};
    // A place came free while another thread held the lock: that thread
    // passes the news on as it lets the lock go.
    std::atomic<bool> freed_{false};
};

#endif
