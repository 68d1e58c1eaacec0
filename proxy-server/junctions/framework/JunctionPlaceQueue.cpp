// Waiting for a place in a junction's worker share.
//
// The count of places in use is changed without the lock by requests that
// find a place at once and by those that end. A waiter is counted in
// `waiting_` before it tries for a place under the lock, and a request that
// ends looks at `waiting_` after giving its place back (both sequentially
// consistent): either the waiter's try sees the place free, or the ending
// request sees the waiter and wakes it. A freed place is not set aside for
// the waiter it wakes: until that thread runs, a request that arrives may
// take it, which keeps the share in use when threads outnumber processors
// (a place held for a sleeping thread stays idle until it is scheduled).
// Among themselves the waiters keep their order: only the first one a place
// fits takes it. An ending request never waits for the lock: when another
// thread holds it, it leaves a note that the holder reads as it lets go. A
// waiter also looks again now and then, which bounds the wait of one whose
// wake-up was missed.
#include "junctions/JunctionPlaceQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace {

// The waiter sleeps on its word in the kernel, woken by a request that
// freed a place or at the end of `ms`.
void sleep_until_woken(std::atomic<uint32_t>& word, int ms) {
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

bool JunctionPlaceQueue::myTurnLocked(const Waiter* self, const std::atomic<uint32_t>& serving) const {
    const int64_t count = serving.load();
    for (const Waiter* w = head_; w != nullptr && w != self; w = w->next)
        if (count < w->limit) return false;  // an earlier waiter fits
    return true;
}

void JunctionPlaceQueue::notifyLocked(std::atomic<uint32_t>& serving) {
    const int64_t count = serving.load();
    for (Waiter* w = head_; w != nullptr; w = w->next) {
        if (count >= w->limit) continue;
        w->woken.store(1);
        // Woken under the lock: the waiter leaves the line only under it,
        // so its record is still in use. A wake that comes after it saw
        // the word only ends its next sleep early, and it looks again.
        wake(w->woken);
        return;
    }
}

void JunctionPlaceQueue::unlockLooked(std::atomic<uint32_t>& serving) {
    for (;;) {
        pthread_mutex_unlock(&mutex_);
        if (!freed_.load()) return;
        // Whoever holds the lock now reads the note in turn.
        if (pthread_mutex_trylock(&mutex_) != 0) return;
        freed_.store(false);
        notifyLocked(serving);
    }
}

void JunctionPlaceQueue::notify(std::atomic<uint32_t>& serving) {
    freed_.store(true);
    if (pthread_mutex_trylock(&mutex_) != 0) return;
    freed_.store(false);
    notifyLocked(serving);
    unlockLooked(serving);
}

bool JunctionPlaceQueue::wait(std::atomic<uint32_t>& serving, int32_t limit,
                              const std::function<bool()>& keepWaiting, int recheckMs) {
    // Not to wait: a place free now is still taken.
    if (!keepWaiting()) return take(serving, limit);
    Waiter& self = mine();
    self.limit = limit;
    pthread_mutex_lock(&mutex_);
    self.prev = tail_;
    self.next = nullptr;
    if (tail_ != nullptr) tail_->next = &self; else head_ = &self;
    tail_ = &self;
    waiting_.fetch_add(1);
    for (;;) {
        // Cleared under the lock before the try: a place freed after the
        // try wakes this waiter again (or the one ahead of it).
        self.woken.store(0);
        if (myTurnLocked(&self, serving) && take(serving, limit)) {
            unlink(&self);
            // More places may be free: the next waiter one fits tries too.
            notifyLocked(serving);
            unlockLooked(serving);
            return true;
        }
        unlockLooked(serving);
        sleep_until_woken(self.woken, recheckMs);
        // Told of a free place: try at once. Otherwise ask whether to wait on.
        const bool goOn = self.woken.load() != 0 || keepWaiting();
        pthread_mutex_lock(&mutex_);
        if (!goOn) {
            const bool taken = myTurnLocked(&self, serving) && take(serving, limit);
            unlink(&self);
            // A place this waiter leaves goes to the next that fits.
            notifyLocked(serving);
            unlockLooked(serving);
            return taken;
        }
    }
}
