// Waiting for a place in a junction's worker share.
//
// One word holds the places taken and the requests waiting for one to be
// handed to them. A request takes a place at once, with one
// compare-and-swap and no lock, while nobody waits and the share has room;
// one that ends while nobody waits gives its place back the same way. A
// request that finds the share full registers as waiting in the word under
// the lock, and a request that ends and finds a waiter in the word hands
// its place on under the lock: the word decides, in one operation, whether
// a place freed without the lock could have been a waiter's, so no waiter
// sleeps past a free place and nobody looks twice.
//
// While requests wait, a request that ends keeps its place counted and
// hands it to the first waiter it fits, waking that request only (a
// coroutine to its own thread's first waiter instead, when that one came
// within a share of the first: a wake on the same thread is no system
// call); one that arrives joins the end of the line. A waiter handed a
// place leaves the waiting list, so the first on it is the next to be
// handed one and no walk of the line passes waiters already served. The
// handed place is kept for the waiter for a lease: past it, a request that
// arrives (running, where the woken one may still wait for its thread)
// takes the place, and the waiter goes back to waiting first in line, to
// be handed the next place.
//
// The woken waiter takes its place up without the lock, with one
// compare-and-swap on its record, which the newcomer taking back a lapsed
// lease races under the lock: one of them wins. The records are the
// line's, so the one a newcomer reaches is never gone; one whose waiter
// took its place up leaves the handed list at the next look under the lock.
// A request over the share so takes the lock twice: to join the line, and
// in the hand-on of the request whose place it gets.
#include "junctions/JunctionPlaceQueue.h"

#include <ctime>

#include "kv/fiber/fiber.h"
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

void JunctionPlaceQueue::List::pushBack(Waiter* w) {
    w->prev = tail;
    w->next = nullptr;
    if (tail != nullptr) tail->next = w; else head = w;
    tail = w;
}

void JunctionPlaceQueue::List::insertBefore(Waiter* at, Waiter* w) {
    if (at == nullptr) {
        pushBack(w);
        return;
    }
    w->next = at;
    w->prev = at->prev;
    if (at->prev != nullptr) at->prev->next = w; else head = w;
    at->prev = w;
}

void JunctionPlaceQueue::List::remove(Waiter* w) {
    if (w->prev != nullptr) w->prev->next = w->next; else head = w->next;
    if (w->next != nullptr) w->next->prev = w->prev; else tail = w->prev;
    w->next = w->prev = nullptr;
}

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

JunctionPlaceQueue::~JunctionPlaceQueue() {
    for (Waiter* w = made_; w != nullptr;) {
        Waiter* next = w->made;
        delete w;
        w = next;
    }
    pthread_mutex_destroy(&mutex_);
}

JunctionPlaceQueue::Waiter* JunctionPlaceQueue::recordLocked() {
    Waiter* w = spare_;
    if (w != nullptr) {
        spare_ = w->next;
    } else {
        w = new Waiter();
        w->made = made_;
        made_ = w;
    }
    w->next = w->prev = nullptr;
    return w;
}

void JunctionPlaceQueue::giveBackLocked(Waiter* w) {
    w->parker = nullptr;
    w->loop = nullptr;
    w->next = spare_;
    spare_ = w;
}

void JunctionPlaceQueue::pruneTakenLocked() {
    // Every one, not the head only: behind a waiter whose thread is slow to
    // run, those handed places after it and served meanwhile would pile up.
    // The others hold a place each, so the walk is short.
    for (Waiter* w = handedList_.head; w != nullptr;) {
        Waiter* next = w->next;
        if (stateOf(w->state.load()) == kTaken) {
            handedList_.remove(w);
            giveBackLocked(w);
        }
        w = next;
    }
}

void JunctionPlaceQueue::lock() {
    road_lock(&mutex_);
    lockTakes_.fetch_add(1, std::memory_order_relaxed);
}

void JunctionPlaceQueue::unlock() { road_unlock(&mutex_); }

int32_t JunctionPlaceQueue::enterUnlimited() { return static_cast<int32_t>(servingOf(word_.fetch_add(1)) + 1); }

bool JunctionPlaceQueue::takeFree(int32_t limit, int32_t* count) {
    uint64_t now = word_.load();
    while (static_cast<int64_t>(servingOf(now)) < limit) {
        if (word_.compare_exchange_weak(now, now + 1)) {
            if (count != nullptr) *count = static_cast<int32_t>(servingOf(now) + 1);
            return true;
        }
    }
    return false;
}

bool JunctionPlaceQueue::takeBeforeOthersLocked(const Waiter* self, int32_t limit, int32_t* count) {
    uint64_t now = word_.load();
    for (;;) {
        const int64_t taken = servingOf(now);
        if (taken >= limit) return false;
        // A place free to a waiter before this one is that waiter's. With
        // one limit for all, the first waiter fits whatever this one fits,
        // so the walk ends at once.
        for (const Waiter* w = waitingList_.head; w != nullptr && w != self; w = w->next)
            if (taken < w->limit) return false;
        // (Only the places taken change meanwhile: the waiting count
        // changes under the lock.)
        const uint64_t next = now + 1 - (self != nullptr ? kOneWaiting : 0);
        if (word_.compare_exchange_weak(now, next)) {
            if (count != nullptr) *count = static_cast<int32_t>(taken + 1);
            return true;
        }
    }
}

void JunctionPlaceQueue::handLocked(Waiter* w, int32_t count, bool wakeNow) {
    waitingList_.remove(w);
    pruneTakenLocked();
    w->handedNs = monotonicNs();
    handedList_.pushBack(w);
    handedOn_.fetch_add(1, std::memory_order_relaxed);
    // Held before the place is: from then on the waiter may take it up
    // without the lock (woken early), serve its request and end before the
    // wake reaches it.
    if (w->waking == nullptr) w->waking = kv::fiber::hold(w->parker);
    // Last: from here the waiter may take the place up and be gone.
    w->state.store(static_cast<uint64_t>(static_cast<uint32_t>(count)) << 32 | kHanded);
    if (wakeNow) wakeLocked(w);
}

void JunctionPlaceQueue::wakeLocked(Waiter* w) {
    kv::fiber::Parker* waking = w->waking;
    w->waking = nullptr;
    kv::fiber::unpark_held(waking);
}

bool JunctionPlaceQueue::takeUp(Waiter* w, int32_t* count) {
    uint64_t seen = w->state.load();
    if (stateOf(seen) != kHanded || !w->state.compare_exchange_strong(seen, kTaken)) return false;
    // The record stays on the handed list, the line's, until a look under
    // the lock finds it taken.
    handedOn_.fetch_sub(1, std::memory_order_relaxed);
    waiting_.fetch_sub(1);
    if (count != nullptr) *count = static_cast<int32_t>(seen >> 32);
    return true;
}

bool JunctionPlaceQueue::unhandLocked(Waiter* w) {
    uint64_t seen = w->state.load();
    if (stateOf(seen) != kHanded || !w->state.compare_exchange_strong(seen, kWaiting)) return false;
    handedList_.remove(w);
    handedOn_.fetch_sub(1, std::memory_order_relaxed);
    // Back among those waiting, in its order of arrival: ahead of every
    // request that came after it.
    Waiter* at = waitingList_.head;
    while (at != nullptr && at->seq < w->seq) at = at->next;
    waitingList_.insertBefore(at, w);
    word_.fetch_add(kOneWaiting);
    return true;
}

void JunctionPlaceQueue::handFreeLocked() {
    for (Waiter* w = waitingList_.head; w != nullptr;) {
        Waiter* next = w->next;
        uint64_t now = word_.load();
        while (static_cast<int64_t>(servingOf(now)) < w->limit) {
            if (word_.compare_exchange_weak(now, now + 1 - kOneWaiting)) {
                handLocked(w, static_cast<int32_t>(servingOf(now) + 1), true);
                break;
            }
        }
        w = next;
    }
}

bool JunctionPlaceQueue::takeLapsedLocked(int32_t limit, int32_t* count) {
    pruneTakenLocked();
    if (handedList_.head == nullptr) return false;
    // (A request of a smaller pool may not take a place its share has not.)
    const auto now = static_cast<int32_t>(serving());
    if (now > limit) return false;
    const int64_t lapsed = monotonicNs() - leaseNs_;
    // The handed list runs oldest first. A waiter loses a place once at
    // most: the next one it is handed is kept for it however long it
    // takes to run, or a request its thread keeps waiting could lose place
    // after place.
    for (Waiter* w = handedList_.head; w != nullptr && w->handedNs <= lapsed; w = w->next) {
        // Its place, still counted, passes to the caller; the waiter waits
        // on, first in line among those not handed one. Unless it took the
        // place up since the list was pruned.
        if (!w->robbed && unhandLocked(w)) {
            w->robbed = true;
            if (count != nullptr) *count = now;
            return true;
        }
    }
    return false;
}

JunctionPlaceQueue::Waiter* JunctionPlaceQueue::nextForLocked(int64_t without, const kv::fiber::Loop* loop) const {
    Waiter* first = nullptr;
    for (Waiter* w = waitingList_.head; w != nullptr && first == nullptr; w = w->next)
        if (without < w->limit) first = w;
    if (first == nullptr || loop == nullptr || first->loop == loop) return first;
    // One of the caller's thread not far behind. The bound in arrivals
    // bounds how often the first is passed: by fewer requests than its
    // share holds, as each one passing it came within that many after it.
    // Waiters of four threads or so alternate in the line, so the look is
    // short; it ends at the bound in any case.
    const uint64_t bound = first->seq + static_cast<uint64_t>(first->limit > 0 ? first->limit : 1);
    for (Waiter* w = first->next; w != nullptr && w->seq < bound; w = w->next)
        if (w->loop == loop && without < w->limit) return w;
    return first;
}

void JunctionPlaceQueue::leave() {
    uint64_t now = word_.load();
    while (waitingOf(now) == 0) {
        if (word_.compare_exchange_weak(now, now - 1)) return;
    }
    lock();
    // The place, still counted, goes to the first waiter it fits.
    const int64_t without = static_cast<int64_t>(serving()) - 1;
    Waiter* to = nextForLocked(without, kv::fiber::this_loop());
    if (to == nullptr) {
        word_.fetch_sub(1);
        unlock();
        return;
    }
    word_.fetch_sub(kOneWaiting);
    handLocked(to, static_cast<int32_t>(without + 1), false);
    kv::fiber::Parker* waking = to->waking;
    to->waking = nullptr;
    unlock();
    // Woken outside the lock, so that the waiter does not run into it. The
    // record may serve another waiter by then; the parker is held, so it is
    // there even when its coroutine has ended meanwhile, and a late wake
    // only ends some later wait early, which every waiter looks again after.
    kv::fiber::unpark_held(waking);
}

bool JunctionPlaceQueue::enter(int32_t limit, KeepWaiting keepWaiting, int recheckMs, int32_t* count) {
    uint64_t now = word_.load();
    while (waitingOf(now) == 0 && static_cast<int64_t>(servingOf(now)) < limit) {
        if (word_.compare_exchange_weak(now, now + 1)) {
            if (count != nullptr) *count = static_cast<int32_t>(servingOf(now) + 1);
            return true;
        }
    }
    // Not to wait: only a place free now is taken.
    if (!keepWaiting()) return takeFree(limit, count);
    lock();
    if (takeLapsedLocked(limit, count)) {
        unlock();
        return true;
    }
    // Registered as waiting in the same operation that finds no place: a
    // place given back before it was a free place for this request, one
    // given back after it is handed on under the lock, to the line this
    // request is on by then.
    now = word_.load();
    for (;;) {
        if (static_cast<int64_t>(servingOf(now)) < limit) {
            if (takeBeforeOthersLocked(nullptr, limit, count)) {
                unlock();
                return true;
            }
            now = word_.load();
            if (static_cast<int64_t>(servingOf(now)) < limit && waitingList_.head == nullptr) continue;
        }
        if (word_.compare_exchange_weak(now, now + kOneWaiting)) break;
    }
    Waiter* self = recordLocked();
    self->parker = kv::fiber::my_parker();
    self->loop = kv::fiber::on_fiber() ? kv::fiber::this_loop() : nullptr;
    self->limit = limit;
    self->seq = nextSeq_++;
    self->robbed = false;
    self->state.store(kWaiting);
    waitingList_.pushBack(self);
    waiting_.fetch_add(1);
    joined_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        // (Under the lock here.) A place handed on is taken up.
        if (takeUp(self, count)) {
            unlock();
            return true;
        }
        if (takeBeforeOthersLocked(self, limit, count)) {
            waitingList_.remove(self);
            giveBackLocked(self);
            waiting_.fetch_sub(1);
            unlock();
            return true;
        }
        unlock();
        // A coroutine parks on its loop (its thread serves others), a
        // thread sleeps; a place handed meanwhile ends the wait at once,
        // and the place is taken up without the lock.
        if (stateOf(self->state.load()) == kWaiting) kv::fiber::park_me(recheckMs);
        if (takeUp(self, count)) return true;
        const bool goOn = keepWaiting();
        lock();
        if (!goOn && !takeUp(self, count)) {
            const bool taken = takeBeforeOthersLocked(self, limit, count);
            if (!taken) word_.fetch_sub(kOneWaiting);
            waitingList_.remove(self);
            giveBackLocked(self);
            waiting_.fetch_sub(1);
            // A place this waiter was first for goes to the next it fits.
            if (!taken) handFreeLocked();
            unlock();
            return taken;
        }
        if (!goOn) {
            unlock();
            return true;
        }
    }
}
