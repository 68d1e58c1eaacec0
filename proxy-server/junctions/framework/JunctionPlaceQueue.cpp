// Waiting for a place in a junction's worker share.
//
// The count of places in use is changed without the lock by requests that
// find a place at once while nobody waits (a compare-and-swap that never
// goes past the limit, so a request over it changes nothing and wakes
// nobody) and by requests that end while nobody waits. A waiter is counted
// in `waiting_` before it tries for a place under the lock, and a request
// that ends looks at `waiting_` again after giving its place back (both
// sequentially consistent): either the waiter's try sees the place free, or
// the ending request sees the waiter and hands the place on under the lock.
//
// While requests wait, a request that ends keeps its place counted and
// hands it to the first waiter it fits, waking that thread only; one that
// arrives joins the end of the line. The handed place is kept for the
// waiter for a lease: past it, a request that arrives (running, where the
// woken thread may still wait for a processor) takes the place, and the
// waiter goes back to waiting first in line, to be handed the next place.
#include "junctions/JunctionPlaceQueue.h"

#include <ctime>

#include "kv/fiber/parker.h"
#include "kv/fiber/road_lock.h"

namespace {

using kv::fiber::road_lock;
using kv::fiber::road_unlock;

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

JunctionPlaceQueue::JunctionPlaceQueue(int64_t leaseUs) : leaseNs_(leaseUs * 1000) {
    // Held for a few list operations by serving threads, one per core: a
    // short spin before sleeping spares most futex calls when the line is
    // long and requests of several threads enter and leave it at once.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

JunctionPlaceQueue::~JunctionPlaceQueue() { pthread_mutex_destroy(&mutex_); }

bool JunctionPlaceQueue::take(std::atomic<uint32_t>& serving, int32_t limit, int32_t* count) {
    uint32_t now = serving.load();
    while (static_cast<int64_t>(now) < limit) {
        if (serving.compare_exchange_weak(now, now + 1)) {
            if (count != nullptr) *count = static_cast<int32_t>(now + 1);
            return true;
        }
    }
    return false;
}

bool JunctionPlaceQueue::fitsNow(const std::atomic<uint32_t>& serving, int32_t limit) {
    return static_cast<int64_t>(serving.load()) < limit;
}

void JunctionPlaceQueue::unlinkLocked(Waiter* w) {
    if (w->prev != nullptr) w->prev->next = w->next; else head_ = w->next;
    if (w->next != nullptr) w->next->prev = w->prev; else tail_ = w->prev;
    w->next = w->prev = nullptr;
    waiting_.fetch_sub(1);
}

bool JunctionPlaceQueue::firstWaitingFitsLocked(const Waiter* self, const std::atomic<uint32_t>& serving) const {
    const int64_t count = serving.load();
    for (const Waiter* w = head_; w != nullptr && w != self; w = w->next)
        if (w->state.load(std::memory_order_relaxed) == kWaiting && count < w->limit) return false;
    return true;
}

void JunctionPlaceQueue::handLocked(Waiter* w, int32_t count, bool wakeNow) {
    w->state.store(kHanded);
    w->handedCount = count;
    w->handedNs = monotonicNs();
    w->prevHanded = handedTail_;
    w->nextHanded = nullptr;
    if (handedTail_ != nullptr) handedTail_->nextHanded = w; else handedHead_ = w;
    handedTail_ = w;
    handedOn_.fetch_add(1, std::memory_order_relaxed);
    if (wakeNow) kv::fiber::unpark(w->parker);
}

void JunctionPlaceQueue::unhandLocked(Waiter* w) {
    if (w->prevHanded != nullptr) w->prevHanded->nextHanded = w->nextHanded; else handedHead_ = w->nextHanded;
    if (w->nextHanded != nullptr) w->nextHanded->prevHanded = w->prevHanded; else handedTail_ = w->prevHanded;
    w->nextHanded = w->prevHanded = nullptr;
    w->state.store(kWaiting);
    handedOn_.fetch_sub(1, std::memory_order_relaxed);
}

void JunctionPlaceQueue::handFreeLocked(std::atomic<uint32_t>& serving) {
    for (Waiter* w = head_; w != nullptr; w = w->next) {
        int32_t count = 0;
        if (w->state.load(std::memory_order_relaxed) == kWaiting && take(serving, w->limit, &count))
            handLocked(w, count, true);
    }
}

bool JunctionPlaceQueue::takeLapsedLocked(const std::atomic<uint32_t>& serving, int32_t limit, int32_t* count) {
    if (handedHead_ == nullptr) return false;
    // (A request of a smaller pool may not take a place its share has not.)
    const auto now = static_cast<int32_t>(serving.load());
    if (now > limit) return false;
    const int64_t lapsed = monotonicNs() - leaseNs_;
    // The handed list runs oldest first. A waiter loses a place once at
    // most: the next one it is handed is kept for it however long its
    // thread takes, or a thread the scheduler keeps waiting could lose
    // place after place.
    for (Waiter* w = handedHead_; w != nullptr && w->handedNs <= lapsed; w = w->nextHanded) {
        if (w->robbed) continue;
        w->robbed = true;
        // Its place, still counted, passes to the caller; the waiter waits
        // on, first in line among those not handed one.
        unhandLocked(w);
        if (count != nullptr) *count = now;
        return true;
    }
    return false;
}

void JunctionPlaceQueue::leave(std::atomic<uint32_t>& serving) {
    if (waiting_.load() == 0) {
        serving.fetch_sub(1);
        if (waiting_.load() == 0) return;
        // A waiter came meanwhile and may have missed the place.
        road_lock(&mutex_);
        handFreeLocked(serving);
        road_unlock(&mutex_);
        return;
    }
    road_lock(&mutex_);
    // The place, still counted, goes to the first waiter it fits.
    const int64_t without = static_cast<int64_t>(serving.load()) - 1;
    Waiter* to = nullptr;
    for (Waiter* w = head_; w != nullptr && to == nullptr; w = w->next)
        if (w->state.load(std::memory_order_relaxed) == kWaiting && without < w->limit) to = w;
    if (to == nullptr) {
        serving.fetch_sub(1);
        road_unlock(&mutex_);
        return;
    }
    handLocked(to, static_cast<int32_t>(without + 1), false);
    kv::fiber::Parker* waking = to->parker;
    road_unlock(&mutex_);
    // Woken outside the lock, so that the waiter does not run into it. Its
    // record may be gone by then (it lives in the waiter's call, left once
    // the place is taken up under the lock); its parker is its coroutine's
    // or thread's for their life, and a late wake only ends some later
    // wait early, which every waiter looks again after.
    kv::fiber::unpark(waking);
}

bool JunctionPlaceQueue::enter(std::atomic<uint32_t>& serving, int32_t limit,
                               KeepWaiting keepWaiting, int recheckMs, int32_t* count) {
    if (waiting_.load() == 0 && take(serving, limit, count)) return true;
    // Not to wait: only a place free now is taken.
    if (!keepWaiting()) return take(serving, limit, count);
    road_lock(&mutex_);
    if (takeLapsedLocked(serving, limit, count)) {
        road_unlock(&mutex_);
        return true;
    }
    Waiter self;
    self.parker = kv::fiber::my_parker();
    self.limit = limit;
    self.robbed = false;
    self.state.store(kWaiting);
    self.prev = tail_;
    self.next = nullptr;
    if (tail_ != nullptr) tail_->next = &self; else head_ = &self;
    tail_ = &self;
    waiting_.fetch_add(1);
    for (;;) {
        if (self.state.load() == kHanded) {
            // The place handed on is taken up.
            unhandLocked(&self);
            unlinkLocked(&self);
            if (count != nullptr) *count = self.handedCount;
            road_unlock(&mutex_);
            return true;
        }
        // Over the share (why a request is in line at all) no place can be
        // taken, and the line ahead need not be walked to see whose it is.
        if (fitsNow(serving, limit) && firstWaitingFitsLocked(&self, serving) && take(serving, limit, count)) {
            unlinkLocked(&self);
            road_unlock(&mutex_);
            return true;
        }
        road_unlock(&mutex_);
        // A coroutine parks on its loop (its thread serves others), a
        // thread sleeps; a place handed meanwhile ends the wait at once.
        if (self.state.load() == kWaiting) kv::fiber::park_me(recheckMs);
        const bool handed = self.state.load() == kHanded;
        const bool goOn = handed || keepWaiting();
        road_lock(&mutex_);
        if (!goOn && self.state.load() != kHanded) {
            const bool taken =
                fitsNow(serving, limit) && firstWaitingFitsLocked(&self, serving) && take(serving, limit, count);
            unlinkLocked(&self);
            // A place this waiter was first for goes to the next it fits.
            if (!taken) handFreeLocked(serving);
            road_unlock(&mutex_);
            return taken;
        }
    }
}
