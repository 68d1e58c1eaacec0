#include "kv/fiber/parker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "fiber_impl.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/may_block.h"

namespace kv::fiber {

namespace {

void release_thread_parker(Parker* p) {
    if (p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
}

// A thread's parker is on the heap, not in the thread's own storage: a
// waker holding it may wake it after the thread has ended, and the last of
// the thread and the holds frees it.
struct ThreadParker {
    Parker* parker = new Parker();
    ThreadParker() = default;
    ThreadParker(const ThreadParker&) = delete;
    ThreadParker& operator=(const ThreadParker&) = delete;
    ~ThreadParker() { release_thread_parker(parker); }
};
thread_local ThreadParker t_parker;
std::atomic<uint64_t> g_servingSleeps{0};

}  // namespace

Parker* my_parker() {
    Fiber* f = self();
    return f != nullptr ? &f->parker : t_parker.parker;
}

void park_me(int64_t timeoutMs) {
    if (on_fiber()) {
        park(timeoutMs);
        return;
    }
    Parker* p = t_parker.parker;
    if (p->word.exchange(0) == 1) return;
    if (this_loop() != nullptr) {
        g_servingSleeps.fetch_add(1, std::memory_order_relaxed);
        check_may_block("park_me");
    }
    timespec limit{};
    if (timeoutMs >= 0) limit = timespec{static_cast<time_t>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&p->word), FUTEX_WAIT_PRIVATE, 0,
            timeoutMs >= 0 ? &limit : nullptr, nullptr, 0);
    p->word.store(0);
}

void unpark(Parker* p) {
    if (p->fiber != nullptr) {
        resume(p->fiber);
        return;
    }
    p->word.store(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&p->word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

Parker* hold(Parker* p) {
    if (p == nullptr) return p;
    if (p->fiber != nullptr) p->fiber->refs.fetch_add(1, std::memory_order_relaxed);
    else p->refs.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void unpark_held(Parker* p) {
    if (p == nullptr) return;
    Fiber* f = p->fiber;
    if (f == nullptr) {
        unpark(p);
        release_thread_parker(p);
        return;
    }
    // A coroutine that ended did so running: the wake finds it so, marks a
    // wake pending and queues nothing.
    resume(f);
    release(f);
}

uint64_t serving_thread_sleeps() { return g_servingSleeps.load(std::memory_order_relaxed); }

std::list<Condition::Entry>::iterator Condition::enlist(Parker* p) {
    std::lock_guard<std::mutex> hold(mutex_);
    return waiters_.insert(waiters_.end(), Entry{p, false});
}

bool Condition::delist(std::list<Entry>::iterator it) {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool notified = it->notified;
    waiters_.erase(it);
    return notified;
}

void Condition::notify_one() {
    Parker* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& e : waiters_) {
            if (e.notified) continue;
            e.notified = true;
            // Held while the waiter is listed: once the lock is let go it
            // may leave its wait (a time-out) and end before the wake.
            p = hold(e.parker);
            break;
        }
    }
    if (p != nullptr) unpark_held(p);
}

void Condition::notify_all() {
    std::vector<Parker*> woken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& e : waiters_) {
            if (e.notified) continue;
            e.notified = true;
            woken.push_back(hold(e.parker));
        }
    }
    for (Parker* p : woken) unpark_held(p);
}

}  // namespace kv::fiber
