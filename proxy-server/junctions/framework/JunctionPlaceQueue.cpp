// Waiting for a place in a junction's worker share.
//
// The count of places in use is changed without the lock by requests that
// find a place at once and by those that end. A waiter is counted in
// `waiting_` before it tries for a place under the lock, and a request that
// ends looks at `waiting_` after giving its place back (both sequentially
// consistent): either the waiter's try sees the place free, or the ending
// request sees the waiter and grants it. So no place is left free while a
// request it fits waits.
#include "junctions/JunctionPlaceQueue.h"

#include <chrono>

bool JunctionPlaceQueue::take(std::atomic<uint32_t>& serving, int32_t limit) {
    uint32_t count = serving.load();
    while (static_cast<int64_t>(count) < limit) {
        if (serving.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
}

void JunctionPlaceQueue::unlink(Waiter* w) {
    if (w->prev != nullptr) w->prev->next = w->next; else head_ = w->next;
    if (w->next != nullptr) w->next->prev = w->prev; else tail_ = w->prev;
    w->next = w->prev = nullptr;
    waiting_.fetch_sub(1);
}

bool JunctionPlaceQueue::wait(std::atomic<uint32_t>& serving, int32_t limit,
                              const std::function<bool()>& keepWaiting, int recheckMs) {
    if (!keepWaiting()) return false;
    Waiter self(limit);
    std::unique_lock<std::mutex> lock(mutex_);
    self.prev = tail_;
    if (tail_ != nullptr) tail_->next = &self; else head_ = &self;
    tail_ = &self;
    waiting_.fetch_add(1);
    for (;;) {
        // Free places go to the waiters in their order, this one included.
        grantLocked(serving);
        if (self.granted) return true;  // unlinked by the granter
        self.wake.wait_for(lock, std::chrono::milliseconds(recheckMs));
        if (self.granted) return true;
        lock.unlock();
        const bool goOn = keepWaiting();
        lock.lock();
        if (self.granted) return true;
        if (!goOn) {
            unlink(&self);
            // A place this waiter was not given goes to the next that fits.
            grantLocked(serving);
            return false;
        }
    }
}

void JunctionPlaceQueue::grant(std::atomic<uint32_t>& serving) {
    std::lock_guard<std::mutex> lock(mutex_);
    grantLocked(serving);
}

void JunctionPlaceQueue::grantLocked(std::atomic<uint32_t>& serving) {
    for (Waiter* w = head_; w != nullptr;) {
        Waiter* next = w->next;
        if (take(serving, w->limit)) {
            unlink(w);
            w->granted = true;
            w->wake.notify_one();
        }
        w = next;
    }
}
