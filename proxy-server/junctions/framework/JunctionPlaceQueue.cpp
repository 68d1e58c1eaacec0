// Waiting for a place in a junction's worker share.
//
// The count of places in use is changed without the lock by requests that
// find a place at once and by those that end. A waiter is counted in
// `waiting_` before it tries for a place under the lock, and a request that
// ends looks at `waiting_` after giving its place back (both sequentially
// consistent): either the waiter's try sees the place free, or the ending
// request sees the waiter and grants it. An ending request never waits for
// the lock: when another thread holds it, it leaves a note that the holder
// reads as it lets go. A waiter also tries again now and then, which bounds
// the wait of one whose grant was missed.
#include "junctions/JunctionPlaceQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace {

// The waiter sleeps on its grant word in the kernel, woken by the granter's
// wake or at the end of `ms`.
void sleep_until_granted(std::atomic<uint32_t>& word, int ms) {
    const timespec limit{ms / 1000, (ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0u, &limit, nullptr, 0);
}

void wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

JunctionPlaceQueue::JunctionPlaceQueue() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

JunctionPlaceQueue::~JunctionPlaceQueue() { pthread_mutex_destroy(&mutex_); }

JunctionPlaceQueue::Waiter& JunctionPlaceQueue::mine() {
    thread_local Waiter waiter;
    return waiter;
}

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

void JunctionPlaceQueue::grantLocked(std::atomic<uint32_t>& serving) {
    for (Waiter* w = head_; w != nullptr;) {
        Waiter* next = w->next;
        if (take(serving, w->limit)) {
            unlink(w);
            w->granted.store(1);
            // The waiter needs no lock to see its grant: it is not woken
            // only to wait for this one. A wake that comes after it saw the
            // grant only ends its next wait early, and that wait looks again.
            wake(w->granted);
        }
        w = next;
    }
}

void JunctionPlaceQueue::unlockLooked(std::atomic<uint32_t>& serving) {
    for (;;) {
        pthread_mutex_unlock(&mutex_);
        if (!freed_.load()) return;
        // Whoever holds the lock now reads the note in turn.
        if (pthread_mutex_trylock(&mutex_) != 0) return;
        freed_.store(false);
        grantLocked(serving);
    }
}

void JunctionPlaceQueue::grant(std::atomic<uint32_t>& serving) {
    freed_.store(true);
    if (pthread_mutex_trylock(&mutex_) != 0) return;
    freed_.store(false);
    grantLocked(serving);
    unlockLooked(serving);
}

bool JunctionPlaceQueue::wait(std::atomic<uint32_t>& serving, int32_t limit,
                              const std::function<bool()>& keepWaiting, int recheckMs) {
    // Not to wait: a place free now is still taken.
    if (!keepWaiting()) return take(serving, limit);
    Waiter& self = mine();
    self.limit = limit;
    self.granted.store(0);
    pthread_mutex_lock(&mutex_);
    self.prev = tail_;
    self.next = nullptr;
    if (tail_ != nullptr) tail_->next = &self; else head_ = &self;
    tail_ = &self;
    waiting_.fetch_add(1);
    // Free places go to the waiters in their order, this one included.
    grantLocked(serving);
    unlockLooked(serving);
    for (;;) {
        if (self.granted.load() != 0) return true;  // unlinked by the granter
        sleep_until_granted(self.granted, recheckMs);
        if (self.granted.load() != 0) return true;
        const bool goOn = keepWaiting();
        pthread_mutex_lock(&mutex_);
        if (self.granted.load() != 0) {
            unlockLooked(serving);
            return true;
        }
        if (!goOn) {
            unlink(&self);
            // A place this waiter was not given goes to the next that fits.
            grantLocked(serving);
            unlockLooked(serving);
            return false;
        }
        grantLocked(serving);
        unlockLooked(serving);
    }
}
