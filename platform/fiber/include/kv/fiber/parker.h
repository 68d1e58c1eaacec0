// Sleeping until another request wakes you, for a coroutine and for a
// plain thread alike. Each coroutine and each thread has one parker for its
// whole life, so a waker may hold on to it past the wait it was meant for:
// a late wake only makes some later wait return early, and every waiter
// looks at its condition again after waking.
//
// A coroutine parks on its loop (the thread serves others meanwhile); a
// thread sleeps in the kernel. A serving thread that sleeps so outside its
// coroutines is counted (serving_thread_sleeps()): it should never happen.
#ifndef KV_FIBER_PARKER_H
#define KV_FIBER_PARKER_H

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

namespace kv::fiber {

struct Fiber;

struct Parker {
    Fiber* fiber = nullptr;               // a coroutine's, else a thread's
    std::atomic<uint32_t> word{0};        // a thread's pending wake
    // A thread's: its thread and the holds on it (a coroutine's parker
    // lives as long as the coroutine, which counts the holds).
    std::atomic<int32_t> refs{1};
};

// The caller's parker (its coroutine's, or its thread's).
Parker* my_parker();
// Sleeps the caller until unpark() or `timeoutMs` (negative: no limit); may
// return early. Only with the caller's own parker.
void park_me(int64_t timeoutMs);
// Any thread.
void unpark(Parker* p);

// A waker that wakes a parker only after it let go of what keeps the
// parker's owner waiting (a lock, a flag the owner reads) holds the parker
// first, while the owner cannot have ended yet: a coroutine or thread that
// then wakes early, runs to its end and is gone before the wake keeps its
// parker until the wake is done (the wake then does nothing).
// unpark_held() wakes and lets the hold go; every hold is let go so, once.
Parker* hold(Parker* p);
void unpark_held(Parker* p);

// Times a serving thread slept in the kernel outside its coroutines.
uint64_t serving_thread_sleeps();

// A condition variable for a lock the caller holds (std::unique_lock or a
// RoadLockHold ...): the wait lets the lock go while it parks and takes it
// again before it returns; may return early.
class Condition {
  public:
    template <typename Lock>
    void wait(Lock& lock) {
        waitFor(lock, -1);
    }
    // False when `timeoutMs` passed without a notify reaching this waiter.
    template <typename Lock>
    bool waitFor(Lock& lock, int64_t timeoutMs) {
        Parker* me = my_parker();
        auto it = enlist(me);
        lock.unlock();
        park_me(timeoutMs);
        const bool notified = delist(it);
        lock.lock();
        return notified;
    }
    template <typename Lock, typename Pred>
    void wait(Lock& lock, Pred done) {
        while (!done()) wait(lock);
    }
    void notify_one();
    void notify_all();

  private:
    struct Entry {
        Parker* parker;
        bool notified;
    };
    std::list<Entry>::iterator enlist(Parker* p);
    bool delist(std::list<Entry>::iterator it);
    std::mutex mutex_;
    std::list<Entry> waiters_;
};

}  // namespace kv::fiber

#endif
