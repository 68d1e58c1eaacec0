// The requests of one junction that wait for a place in its worker share.
// Requests get places in the order they came: one that arrives while others
// wait joins the end of the line, and the place a request gives back is
// handed to the first waiter it fits, whose thread alone is woken. A place
// handed on is kept for that waiter for a short lease only: when its thread
// has not got a processor by then, a request that arrives running takes the
// place instead and the waiter stays first in line for the next one, which
// is kept for it without a lease. So no place stays idle for long while
// woken threads wait for processors, and no waiter is passed by requests
// that came after it but within the lease, or more than once.
#ifndef KX_JUNCTIONS_JUNCTIONPLACEQUEUE_H
#define KX_JUNCTIONS_JUNCTIONPLACEQUEUE_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace kv::fiber {
struct Parker;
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
    // what a woken thread takes to get a processor on a busy machine.
    static constexpr int64_t kDefaultLeaseUs = 600;

    explicit JunctionPlaceQueue(int64_t leaseUs = kDefaultLeaseUs);
    ~JunctionPlaceQueue();
    JunctionPlaceQueue(const JunctionPlaceQueue&) = delete;
    JunctionPlaceQueue& operator=(const JunctionPlaceQueue&) = delete;

    // Takes a place of `serving` (the requests the junction serves), one
    // that leaves at most `limit` of them: at once when one is free and
    // nobody waits, otherwise in line while `keepWaiting()` says so (asked
    // when no place is free at once, and at least every `recheckMs` while
    // waiting; a request that does not wait takes a free place only). True
    // with the place taken; `*count`, when given, is then the requests
    // served with this one as it took its place.
    bool enter(std::atomic<uint32_t>& serving, int32_t limit, KeepWaiting keepWaiting,
               int recheckMs = 20, int32_t* count = nullptr);
    // Gives a place taken by enter() back: to the first waiter it fits, or
    // free. Cheap when nobody waits.
    void leave(std::atomic<uint32_t>& serving);

    // Requests in line (those handed a place but not yet running included).
    int32_t waiting() const { return waiting_.load(std::memory_order_relaxed); }
    // Places handed to waiters whose threads have not yet taken them up.
    int32_t handedOn() const { return handedOn_.load(std::memory_order_relaxed); }

  private:
    // A request waiting in line: kept in its call to enter() until it has
    // left the line under the lock.
    struct Waiter {
        int32_t limit = 0;
        // kHanded once a place is handed to it; the waiter parks while it
        // is kWaiting. Changed under the lock only.
        std::atomic<uint32_t> state{0};
        kv::fiber::Parker* parker = nullptr;
        int64_t handedNs = 0;
        // The requests served with it when handed its place.
        int32_t handedCount = 0;
        // Lost a handed place to a request that came running.
        bool robbed = false;
        Waiter* next = nullptr;
        Waiter* prev = nullptr;
        // The waiters handed a place, oldest first.
        Waiter* nextHanded = nullptr;
        Waiter* prevHanded = nullptr;
    };
    static constexpr uint32_t kWaiting = 0;
    static constexpr uint32_t kHanded = 1;

    static bool take(std::atomic<uint32_t>& serving, int32_t limit, int32_t* count);
    static bool fitsNow(const std::atomic<uint32_t>& serving, int32_t limit);
    bool firstWaitingFitsLocked(const Waiter* self, const std::atomic<uint32_t>& serving) const;
    // Hands a place, counted already, to `w`; wakes it now or leaves that
    // to the caller, after the lock.
    void handLocked(Waiter* w, int32_t count, bool wakeNow);
    void unhandLocked(Waiter* w);
    void handFreeLocked(std::atomic<uint32_t>& serving);
    bool takeLapsedLocked(const std::atomic<uint32_t>& serving, int32_t limit, int32_t* count);
    void unlinkLocked(Waiter* w);

    const int64_t leaseNs_;
    // Held for a few list operations at a time.
    pthread_mutex_t mutex_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    Waiter* handedHead_ = nullptr;
    Waiter* handedTail_ = nullptr;
    std::atomic<int32_t> waiting_{0};
    std::atomic<int32_t> handedOn_{0};
};

#endif
