// The places of one junction's worker share, and the line of the requests
// that wait for one. The count of places taken and the count of requests
// waiting for a place to be handed to them share one atomic word: a request
// within the share while nobody waits takes its place with one
// compare-and-swap, and one that ends while nobody waits gives it back with
// another; neither takes the line's lock. Only a request over the share
// enters the line.
//
// Requests get places in the order they came: one that arrives while others
// wait joins the end of the line, and the place a request gives back is
// handed to the first waiter it fits, whose coroutine (or thread) alone is
// woken, on its own serving thread. A coroutine that gives a place back
// hands it rather to the first waiter of its own serving thread, when that
// one came less than a share's worth of requests after the first in line:
// waking it costs no system call, where waking another thread's costs
// three (its wake-up written, its wait returning, the wake-up read), and
// the first in line is passed so by fewer requests than the share holds.
// A place handed on is kept for that waiter for a short lease only, and
// the waiter takes it up without the lock: when it has not run by then, a
// request that arrives running takes the place instead and the waiter
// stays first in line for the next one, which is kept for it without a
// lease. So no place stays idle for long while woken requests wait for
// their thread, and no waiter is passed by requests that came after it but
// within the lease, or more than once.
#ifndef KX_JUNCTIONS_JUNCTIONPLACEQUEUE_H
#define KX_JUNCTIONS_JUNCTIONPLACEQUEUE_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace kv::fiber {
struct Parker;
class Loop;
}

class JunctionPlaceQueue {
  public:
    // What enter() asks whether to wait on: the caller's callable, referred
    // to for the call only. A std::function of a callable with more than
    // two captures would be allocated on the heap for every request.
    class KeepWaiting {
      public:
        template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, KeepWaiting>>>
        KeepWaiting(const F& f)  // NOLINT(google-explicit-constructor): any callable, as std::function
            : object_(&f), call_([](const void* o) { return static_cast<bool>((*static_cast<const F*>(o))()); }) {}
        bool operator()() const { return call_(object_); }

      private:
        const void* object_;
        bool (*call_)(const void*);
    };

    // How long a place handed to a waiter is kept for it, by default: about
    // what a woken request takes to run again on a busy machine.
    static constexpr int64_t kDefaultLeaseUs = 600;

    explicit JunctionPlaceQueue(int64_t leaseUs = kDefaultLeaseUs);
    ~JunctionPlaceQueue();
    JunctionPlaceQueue(const JunctionPlaceQueue&) = delete;
    JunctionPlaceQueue& operator=(const JunctionPlaceQueue&) = delete;

    // Takes a place, one that leaves at most `limit` requests served: at
    // once when one is free and nobody waits, otherwise in line while
    // `keepWaiting()` says so (asked when no place is free at once, and at
    // least every `recheckMs` while waiting; a request that does not wait
    // takes a free place only). True with the place taken; `*count`, when
    // given, is then the requests served with this one as it took its
    // place.
    bool enter(int32_t limit, KeepWaiting keepWaiting, int recheckMs = 20, int32_t* count = nullptr);
    // Takes a place whatever the count (a share of the whole pool, which
    // never refuses); the requests served with this one.
    int32_t enterUnlimited();
    // Gives a place taken by enter() or enterUnlimited() back: to the first
    // waiter it fits, or free. One atomic operation when nobody waits.
    void leave();

    // Requests served now (places taken, those handed to waiters included).
    uint32_t serving() const { return servingOf(word_.load(std::memory_order_relaxed)); }
    // Requests in line (those handed a place but not yet running included).
    int32_t waiting() const { return waiting_.load(std::memory_order_relaxed); }
    // Places handed to waiters who have not yet taken them up.
    int32_t handedOn() const { return handedOn_.load(std::memory_order_relaxed); }
    // Requests in line not yet handed a place, as the word counts them:
    // while it is not 0, every request takes the lock.
    int32_t waitingForPlace() const { return static_cast<int32_t>(waitingOf(word_.load(std::memory_order_relaxed))); }
    // Times the line's lock was taken, and requests that joined the line
    // (over the share): what a request over the share costs in locks.
    uint64_t lockTakes() const { return lockTakes_.load(std::memory_order_relaxed); }
    uint64_t joined() const { return joined_.load(std::memory_order_relaxed); }

  private:
    // A request waiting in line. The records are the line's, kept from one
    // waiter to the next, so that one reached under the lock (to hand it a
    // place, or to take back a lapsed one) is never gone while the waiter
    // takes its place up without the lock. A record is on the list of
    // those waiting for a place until one is handed to it, then on the
    // list of those handed one until it is found taken up (or loses its
    // place to a newcomer, and waits again) under the lock.
    struct Waiter {
        int32_t limit = 0;
        // Its place in the order of arrival.
        uint64_t seq = 0;
        // kWaiting, kHanded or kTaken in the low half; with kHanded, the
        // requests served with it when handed its place in the high half.
        // Set to kHanded and back to kWaiting under the lock; the waiter
        // takes up a handed place by swapping kHanded for kTaken, so that
        // of it and a newcomer taking back a lapsed lease, one only wins.
        std::atomic<uint64_t> state{0};
        kv::fiber::Parker* parker = nullptr;
        // The serving loop its coroutine runs on (null: a plain thread).
        kv::fiber::Loop* loop = nullptr;
        // Its parker, held from the hand-on until the wake (one per hand-on).
        kv::fiber::Parker* waking = nullptr;
        int64_t handedNs = 0;
        // Lost a handed place to a request that came running.
        bool robbed = false;
        Waiter* next = nullptr;
        Waiter* prev = nullptr;
        // Every record the line made, for its end.
        Waiter* made = nullptr;
    };
    struct List {
        Waiter* head = nullptr;
        Waiter* tail = nullptr;
        void pushBack(Waiter* w);
        void insertBefore(Waiter* at, Waiter* w);
        void remove(Waiter* w);
    };
    static constexpr uint64_t kWaiting = 0;
    static constexpr uint64_t kHanded = 1;
    static constexpr uint64_t kTaken = 2;
    static uint64_t stateOf(uint64_t state) { return state & 0xffffffffu; }

    // The word: places taken in the low half, requests waiting for a place
    // to be handed to them in the high half. The high half changes under
    // the lock only; the low half also without it.
    static constexpr uint64_t kOneWaiting = uint64_t{1} << 32;
    static uint32_t servingOf(uint64_t word) { return static_cast<uint32_t>(word); }
    static uint32_t waitingOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

    // Takes a place below `limit`, waiters or not.
    bool takeFree(int32_t limit, int32_t* count);
    // Under the lock: takes a place below `limit` unless a waiter before
    // `self` (all of them when null) fits it; `self`, when given, leaves
    // the waiting count with the same operation.
    bool takeBeforeOthersLocked(const Waiter* self, int32_t limit, int32_t* count);
    // Hands a place, counted already, to `w`, off the waiting list; wakes
    // it now or leaves that to the caller, after the lock.
    void handLocked(Waiter* w, int32_t count, bool wakeNow);
    // Wakes `w` for the place handed to it and lets its parker's hold go.
    void wakeLocked(Waiter* w);
    // `w` takes up the place handed to it, with or without the lock: false
    // when it lost the place to a newcomer meanwhile. `*count` as for enter().
    bool takeUp(Waiter* w, int32_t* count);
    // `w` loses the place handed to it, unless it took it up already.
    bool unhandLocked(Waiter* w);
    // A record for a new waiter, and one given back.
    Waiter* recordLocked();
    void giveBackLocked(Waiter* w);
    // Gives back the records on the handed list whose waiters took their
    // places up.
    void pruneTakenLocked();
    void handFreeLocked();
    bool takeLapsedLocked(int32_t limit, int32_t* count);
    // Under the lock: the waiter the place given back by a request of
    // `loop` goes to, with `without` places taken besides it; null when
    // none fits.
    Waiter* nextForLocked(int64_t without, const kv::fiber::Loop* loop) const;
    void lock();
    void unlock();

    const int64_t leaseNs_;
    std::atomic<uint64_t> word_{0};
    // Held for a few list operations at a time, by requests over the share.
    pthread_mutex_t mutex_;
    // Waiting for a place, in the order they came.
    List waitingList_;
    // Handed a place, oldest first.
    List handedList_;
    // Records not in use, and every record made.
    Waiter* spare_ = nullptr;
    Waiter* made_ = nullptr;
    uint64_t nextSeq_ = 0;
    std::atomic<int32_t> waiting_{0};
    std::atomic<int32_t> handedOn_{0};
    std::atomic<uint64_t> lockTakes_{0};
    std::atomic<uint64_t> joined_{0};
};

#endif
