// The session cache core. Each partition keeps its entries twice: in a list
// from the most to the least recently used (the order of eviction and of
// the time-out walk) and in a hash index of its own, so that a look-up costs
// the same with a thousand entries as with a million.
//
// An entry is held exclusively by one thread or shared by any number of
// readers (a count raised under the partition mutex, and a list of its own
// shared holds per thread so that a reader is known as a holder). A held
// entry is never freed: expiry and eviction pass it by, a flush or a removal
// while readers hold it waits for the last of them. A thread waiting for the
// exclusive hold is served before readers that come after it, so that a
// logout is not starved by the session's own parallel requests.
//
// Every logged-in request reads its session shared, so a reader lets go
// without the partition mutex: the count drops by one atomic operation.
// Only when somebody must hear of the release (a thread waiting for the
// entry, a flush or a removal that left it to its readers) is the entry
// marked, and a marked entry's readers let go under the mutex as before.
// The mark is set under the mutex before the count is judged, so a reader
// either dropped its count before (and the judge sees it gone) or finds
// the mark.
#include "dvweb/session/ses_cache.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dvweb/kvthread.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/fiber_local.h"
#include "kv/fiber/parker.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"
#include "ses_cache_holds.h"

namespace {

std::atomic<ses_cache_clock_fn> g_clock{nullptr};
std::atomic<ses_cache_trim_fn> g_trim{nullptr};
// Entries of every cache destroyed since memory was last given back.
std::atomic<unsigned long> g_destroyedSinceGiveBack{0};

constexpr unsigned kLargePartitionCount = 256;
constexpr unsigned kSmallCacheLimit = 8192;
constexpr unsigned kEntriesPerSmallPartition = 32;
constexpr unsigned kInitialBucketBits = 4;
constexpr long kGiveBackCheckSeconds = 10;

void logThreadError(unsigned long code, int error) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, code, error);
}

void lockMutex(pthread_mutex_t* mutex) {
    const int rc = pthread_mutex_lock(mutex);
    if (rc != 0) logThreadError(QNFYT0456E, rc);
}

void unlockMutex(pthread_mutex_t* mutex) {
    const int rc = pthread_mutex_unlock(mutex);
    if (rc != 0) logThreadError(QNFYT0457E, rc);
}

void broadcast(pthread_cond_t* cond) {
    const int rc = pthread_cond_broadcast(cond);
    if (rc != 0) logThreadError(QNFYT0461E, rc);
}

struct Partition;

}  // namespace

struct ses_cache_entry {
    ses_cache_entry* newer;  // list neighbours, most recently used first
    ses_cache_entry* older;
    ses_cache_entry* chain;  // next entry of the same hash bucket
    Partition* partition;
    unsigned partitionIndex;
    std::uint32_t hash;
    int keyType;
    int keyLength;
    int keyCapacity;
    int removeOnRelease;
    // Shared holds in the low bits, raised under the partition mutex and
    // dropped without it unless kTellRelease is set (under the mutex).
    std::atomic<std::uint32_t> shared;
    // Taken out of the partition while its own holder still read it shared:
    // freed at the last release, through the destroy function when set.
    int detached;
    int destroyWhenDetachedReleased;
    ses_cache_destroy_fn destroy;
    // Written under the partition mutex; read without it only to ask "is it
    // me?", which a thread answers from its own earlier write.
    std::atomic<pthread_t> holder;
    // Changed under the partition mutex, by other readers' look-ups too
    // (they extend it), and read without it by a holder.
    std::atomic<long> lifetimeExpiry;
    long inactivityExpiry;
    long previousInactivityExpiry;
    int inactive;
    int graceApplied;
    std::atomic<int> inactivityTimeout;  // readable by any thread
    void* data;

    char* key() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

constexpr std::uint32_t kReaderMask = 0x00ffffffu;
// The releases of the entry's readers are to be heard: taken under the
// partition mutex, with its waiters woken.
constexpr std::uint32_t kTellRelease = 0x01000000u;

int readersOf(const ses_cache_entry* e) {
    return static_cast<int>(e->shared.load(std::memory_order_acquire) & kReaderMask);
}

// Under the partition mutex, before the caller judges whether the entry is
// held: from now on its readers let go under the mutex.
void tellRelease(ses_cache_entry* e) {
    e->shared.fetch_or(kTellRelease, std::memory_order_acq_rel);
}

// Under the partition mutex, by a thread about to hold the entry
// exclusively (its release wakes the other waiters, who mark it again), or
// that found it free: its readers let go quietly again, unless a flush or
// a removal waits for the last of them.
void quietRelease(ses_cache_entry* e) {
    if ((e->shared.load(std::memory_order_relaxed) & kTellRelease) == 0) return;
    if (e->removeOnRelease == 0 && e->detached == 0)
        e->shared.fetch_and(~kTellRelease, std::memory_order_acq_rel);
}

// One shared hold dropped without the mutex; false when the entry is marked
// (nothing changed: the caller lets go under the mutex). After a true the
// entry may be gone at once: it is not touched again.
bool dropReaderQuietly(ses_cache_entry* e) {
    std::uint32_t s = e->shared.load(std::memory_order_relaxed);
    for (;;) {
        if ((s & kTellRelease) != 0) return false;
        // Release: what this reader read of the entry comes before whatever
        // the thread that frees it does.
        if (e->shared.compare_exchange_weak(s, s - 1, std::memory_order_release,
                                            std::memory_order_relaxed))
            return true;
    }
}

struct alignas(64) Partition {
    pthread_mutex_t mutex;
    pthread_cond_t released;
    // What waiters for a release wait on: a request's coroutine parks on
    // it (its serving thread goes on with the holder, which may be a
    // coroutine of the same thread), a plain thread sleeps.
    kv::fiber::Condition releasedWait;
    // Entries that threads wait to hold exclusively: later readers of them
    // wait behind those threads. Only compared, never followed: a waiter
    // looks its entry up again each time it wakes.
    std::vector<const ses_cache_entry*> wanted;
    std::uint32_t count = 0;
    long clock = 0;
    ses_cache_entry* head = nullptr;  // most recently used
    ses_cache_entry* tail = nullptr;  // least recently used
    ses_cache_entry** buckets = nullptr;
    unsigned bucketBits = 0;
    int waiters = 0;
};

// Destructions collected under a partition lock and run once it is dropped,
// the most recent first.
class DoomedValues {
  public:
    void add(void* data, ses_cache_destroy_fn fn, ses_cache_destroy_reason_t reason) {
        if (data == nullptr || fn == nullptr) return;
        if (used_ < kInline) {
            inline_[used_++] = {data, fn, reason};
        } else {
            more_.push_back({data, fn, reason});
        }
    }
    void run() {
        for (auto it = more_.rbegin(); it != more_.rend(); ++it) it->fn(it->data, it->reason);
        more_.clear();
        while (used_ > 0) {
            const Record r = inline_[--used_];
            r.fn(r.data, r.reason);
        }
    }

  private:
    struct Record {
        void* data;
        ses_cache_destroy_fn fn;
        ses_cache_destroy_reason_t reason;
    };
    static constexpr int kInline = 4;
    Record inline_[kInline];
    int used_ = 0;
    std::vector<Record> more_;
};

// The shared holds of this thread: few at a time (a request reads one
// session), so a short list.
struct SharedHold {
    const ses_cache_entry* entry;
    int count;
};
thread_local std::vector<SharedHold> tlsSharedHolds;

// A request's coroutine keeps its own list across its waits.
void swapSharedHolds(void** slot) {
    auto*& mine = reinterpret_cast<std::vector<SharedHold>*&>(*slot);
    if (mine == nullptr) mine = new std::vector<SharedHold>();
    mine->swap(tlsSharedHolds);
}
void freeSharedHolds(void* list) { delete static_cast<std::vector<SharedHold>*>(list); }
kv::fiber::TravelsWith g_sharedHoldsTravel{swapSharedHolds, freeSharedHolds};

int sharedByMe(const ses_cache_entry* e) {
    for (const SharedHold& hold : tlsSharedHolds)
        if (hold.entry == e) return hold.count;
    return 0;
}
void addSharedHold(const ses_cache_entry* e) {
    for (SharedHold& hold : tlsSharedHolds) {
        if (hold.entry == e) {
            ++hold.count;
            return;
        }
    }
    tlsSharedHolds.push_back({e, 1});
}
// False when this thread holds no shared hold of the entry.
bool dropSharedHold(const ses_cache_entry* e) {
    for (auto it = tlsSharedHolds.begin(); it != tlsSharedHolds.end(); ++it) {
        if (it->entry != e) continue;
        if (--it->count == 0) {
            *it = tlsSharedHolds.back();
            tlsSharedHolds.pop_back();
        }
        return true;
    }
    return false;
}

// Holds belong to the request: its coroutine, or the thread where there is
// none (two requests' coroutines share a serving thread).
pthread_t me() { return static_cast<pthread_t>(kv::fiber::owner_id()); }

bool heldExclusivelyByMe(const ses_cache_entry* e) {
    return pthread_equal(e->holder.load(std::memory_order_relaxed), me()) != 0;
}
bool heldExclusively(const ses_cache_entry* e) {
    return e->holder.load(std::memory_order_relaxed) != 0;
}
bool heldByMe(const ses_cache_entry* e) {
    return heldExclusivelyByMe(e) || sharedByMe(e) > 0;
}
// Under the partition mutex. A reader may let go meanwhile: a held answer
// stands only as long as the entry is marked (tellRelease).
bool isHeld(const ses_cache_entry* e) {
    return heldExclusively(e) || readersOf(e) > 0;
}
bool heldByOther(const ses_cache_entry* e) {
    if (heldExclusively(e) && !heldExclusivelyByMe(e)) return true;
    return readersOf(e) > sharedByMe(e);
}
// Under the partition mutex, of an entry found held by another: marked so
// that its readers' releases wake the caller, and judged again (a reader
// may have let go before it saw the mark). True: the caller may wait.
// Whoever finds it free takes the exclusive hold, whose release wakes the
// others, and takes the mark off; every waiter marks it again before it
// waits again.
bool stillHeldByOther(ses_cache_entry* e) {
    tellRelease(e);
    if (heldByOther(e)) return true;
    quietRelease(e);
    return false;
}

}  // namespace

struct ses_cache {
    std::atomic<int> running{1};
    unsigned partitionCount = 0;
    unsigned partitionLimit = 0;
    unsigned lifetime = 0;
    unsigned inactivityTimeout = 0;
    unsigned flushInterval = 0;
    int keepInactive = 0;
    int resetLifetime = 0;
    int extendLifetime = 0;
    bool haveStats = false;
    ses_cache_stats_t stats{};
    bool hasThread = false;
    unsigned period = 0;
    pthread_t thread{};
    pthread_mutex_t threadMutex;
    pthread_cond_t threadCond;
    Partition* partitions = nullptr;

    void stat(ses_cache_stat_fn ses_cache_stats::*which) const {
        if (!haveStats || stats.enabled == nullptr) return;
        const ses_cache_stat_fn fn = stats.*which;
        if (fn != nullptr && __atomic_load_n(stats.enabled, __ATOMIC_RELAXED) != 0) fn();
    }

    // The time expiry times are computed from. A cache without a time-out
    // thread has nobody to advance its partition clocks, so it reads the
    // clock itself.
    long clockOf(const Partition& p) const { return hasThread ? p.clock : ses_cache_now(); }
};

namespace {

std::uint32_t sesHash(const char* key, int length) {
    std::uint32_t h = 0;
    if (length <= 0) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(key);
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        h = h * 33 + b[i];
        h = h * 33 + b[i + 1];
        h = h * 33 + b[i + 2];
        h = h * 33 + b[i + 3];
        h = h * 33 + b[i + 4];
        h = h * 33 + b[i + 5];
        h = h * 33 + b[i + 6];
        h = h * 33 + b[i + 7];
    }
    for (; i < length; ++i) h = h * 33 + b[i];
    return h;
}

unsigned partitionOf(const ses_cache* c, std::uint32_t h) {
    const auto wide =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(h)));
    return static_cast<unsigned>(wide % c->partitionCount);
}

// The partition index takes the hash modulo the partition count, so within
// one partition the low bits say little; mix all of them for the bucket.
std::size_t bucketOf(const Partition& p, std::uint32_t h) {
    return static_cast<std::uint32_t>(h * 0x9E3779B1u) >> (32 - p.bucketBits);
}

void bucketInsert(Partition& p, ses_cache_entry* e) {
    ses_cache_entry*& slot = p.buckets[bucketOf(p, e->hash)];
    e->chain = slot;
    slot = e;
}

void bucketRemove(Partition& p, ses_cache_entry* e) {
    for (ses_cache_entry** link = &p.buckets[bucketOf(p, e->hash)]; *link != nullptr;
         link = &(*link)->chain) {
        if (*link == e) {
            *link = e->chain;
            e->chain = nullptr;
            return;
        }
    }
}

void growBuckets(Partition& p) {
    const unsigned bits = p.bucketBits + 1;
    auto** fresh =
        static_cast<ses_cache_entry**>(xcalloc(std::size_t{1} << bits, sizeof(ses_cache_entry*)));
    ses_cache_entry** old = p.buckets;
    const std::size_t oldSize = std::size_t{1} << p.bucketBits;
    p.buckets = fresh;
    p.bucketBits = bits;
    for (std::size_t i = 0; i < oldSize; ++i) {
        for (ses_cache_entry* e = old[i]; e != nullptr;) {
            ses_cache_entry* next = e->chain;
            bucketInsert(p, e);
            e = next;
        }
    }
    std::free(old);
}

void listUnlink(Partition& p, ses_cache_entry* e) {
    if (e->newer != nullptr)
        e->newer->older = e->older;
    else
        p.head = e->older;
    if (e->older != nullptr)
        e->older->newer = e->newer;
    else
        p.tail = e->newer;
    e->newer = e->older = nullptr;
}

void listPushHead(Partition& p, ses_cache_entry* e) {
    e->newer = nullptr;
    e->older = p.head;
    if (p.head != nullptr)
        p.head->newer = e;
    else
        p.tail = e;
    p.head = e;
}

// Into both structures of the partition, as its most recently used entry.
void linkEntry(Partition& p, ses_cache_entry* e) {
    if (p.count + 1 > (1u << p.bucketBits)) growBuckets(p);
    listPushHead(p, e);
    bucketInsert(p, e);
    ++p.count;
}

void unlinkEntry(Partition& p, ses_cache_entry* e) {
    bucketRemove(p, e);
    listUnlink(p, e);
    --p.count;
}

bool keyEquals(ses_cache_entry* e, std::uint32_t h, const char* key, int length) {
    return e->hash == h && e->keyLength == length &&
           (length <= 0 || std::memcmp(e->key(), key, static_cast<std::size_t>(length)) == 0);
}

// An entry of exactly this type with this key.
ses_cache_entry* findExact(Partition& p, std::uint32_t h, int type, const char* key, int length) {
    for (ses_cache_entry* e = p.buckets[bucketOf(p, h)]; e != nullptr; e = e->chain) {
        if (e->keyType == type && keyEquals(e, h, key, length)) return e;
    }
    return nullptr;
}

// A look-up of type 1 also finds an entry stored with type 64 (the exact
// type wins when both are there); the match becomes the most recently used.
ses_cache_entry* findEntry(Partition& p, std::uint32_t h, int type, const char* key, int length) {
    ses_cache_entry* wider = nullptr;
    ses_cache_entry* found = nullptr;
    for (ses_cache_entry* e = p.buckets[bucketOf(p, h)]; e != nullptr; e = e->chain) {
        if (!keyEquals(e, h, key, length)) continue;
        if (e->keyType == type) {
            found = e;
            break;
        }
        if (type == 1 && e->keyType == 64 && wider == nullptr) wider = e;
    }
    if (found == nullptr) found = wider;
    if (found != nullptr && p.head != found) {
        listUnlink(p, found);
        listPushHead(p, found);
    }
    return found;
}

ses_cache_entry* allocateEntry(int capacity) {
    void* memory =
        xmalloc(sizeof(ses_cache_entry) + static_cast<std::size_t>(capacity > 0 ? capacity : 1));
    std::memset(memory, 0, sizeof(ses_cache_entry));
    auto* e = new (memory) ses_cache_entry();
    e->keyCapacity = capacity;
    return e;
}

void freeEntry(ses_cache_entry* e) {
    e->~ses_cache_entry();
    std::free(e);
}

// A copy of an unlinked entry with room for a longer key.
ses_cache_entry* growEntry(ses_cache_entry* e, int capacity) {
    ses_cache_entry* g = allocateEntry(capacity);
    g->partition = e->partition;
    g->partitionIndex = e->partitionIndex;
    g->hash = e->hash;
    g->keyType = e->keyType;
    g->keyLength = e->keyLength;
    g->removeOnRelease = e->removeOnRelease;
    g->shared.store(e->shared.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g->destroy = e->destroy;
    g->holder.store(e->holder.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g->lifetimeExpiry.store(e->lifetimeExpiry.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g->inactivityExpiry = e->inactivityExpiry;
    g->previousInactivityExpiry = e->previousInactivityExpiry;
    g->inactive = e->inactive;
    g->graceApplied = e->graceApplied;
    g->inactivityTimeout.store(e->inactivityTimeout.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    g->data = e->data;
    if (e->keyLength > 0) std::memcpy(g->key(), e->key(), static_cast<std::size_t>(e->keyLength));
    freeEntry(e);
    return g;
}

void destroyEntry(ses_cache_entry* e, ses_cache_destroy_reason_t reason, DoomedValues& doomed) {
    doomed.add(e->data, e->destroy, reason);
    freeEntry(e);
    g_destroyedSinceGiveBack.fetch_add(1, std::memory_order_relaxed);
}

void waitForRelease(Partition& p);

void wakeWaiters(Partition& p) {
    if (p.waiters > 0) p.releasedWait.notify_all();
}

bool wantedExclusively(const Partition& p, const ses_cache_entry* e) {
    for (const ses_cache_entry* w : p.wanted)
        if (w == e) return true;
    return false;
}

void unwant(Partition& p, const ses_cache_entry* e) {
    for (auto it = p.wanted.begin(); it != p.wanted.end(); ++it) {
        if (*it == e) {
            *it = p.wanted.back();
            p.wanted.pop_back();
            break;
        }
    }
    // Readers held back by this wish look again.
    wakeWaiters(p);
}

// The entry under the key once no other thread holds it, exclusively or
// shared (waiting for its release as often as needed), or NULL.
ses_cache_entry* findUnheld(Partition& p, std::uint32_t h, int type, const char* key, int length) {
    const ses_cache_entry* wish = nullptr;
    for (;;) {
        ses_cache_entry* e = findEntry(p, h, type, key, length);
        if (e == nullptr || !heldByOther(e) || !stillHeldByOther(e)) {
            if (wish != nullptr) unwant(p, wish);
            if (e != nullptr) quietRelease(e);
            return e;
        }
        if (wish != e) {
            // The first wait, or the key names another entry by now.
            if (wish != nullptr) unwant(p, wish);
            p.wanted.push_back(e);
            wish = e;
        }
        waitForRelease(p);
    }
}

// The entry under the key once no other thread holds it exclusively nor
// waits to, or NULL. A thread that holds it already is never held back:
// it would wait for itself.
ses_cache_entry* findReadable(Partition& p, std::uint32_t h, int type, const char* key, int length) {
    for (;;) {
        ses_cache_entry* e = findEntry(p, h, type, key, length);
        if (e == nullptr || heldByMe(e)) return e;
        if (!heldExclusively(e) && !wantedExclusively(p, e)) return e;
        waitForRelease(p);
    }
}

struct PartitionHold {
    pthread_mutex_t* mutex;
    void lock() { lockMutex(mutex); }
    void unlock() { unlockMutex(mutex); }
};

void waitForRelease(Partition& p) {
    ++p.waiters;
    PartitionHold hold{&p.mutex};
    p.releasedWait.wait(hold);
    --p.waiters;
}

// Evicts least recently used entries until the partition is below its
// limit. A held entry is never taken, whoever holds it (the holder's handle
// must stay valid): it is passed by, and the least recently used of the
// entries nobody holds goes instead. Were the walk to stop at a held one, a
// session held long (a slow download) that sank to the end of its list
// would let its partition grow by every session added meanwhile. Only a
// partition whose entries are all held grows past its limit, and the next
// add brings it back.
void makeRoom(ses_cache* c, Partition& p, DoomedValues& doomed) {
    ses_cache_entry* victim = p.tail;
    while (p.count >= c->partitionLimit && victim != nullptr) {
        ses_cache_entry* newer = victim->newer;
        if (!isHeld(victim)) {
            unlinkEntry(p, victim);
            c->stat(&ses_cache_stats::lru_expired);
            destroyEntry(victim, SES_CACHE_DISPLACED, doomed);
            c->stat(&ses_cache_stats::remove);
        }
        victim = newer;
    }
}

// The expiry rule, with the partition locked. True when the entry was
// destroyed. A held entry is left alone, also when the caller holds it: its
// handle must stay valid until the release.
bool applyExpiry(ses_cache* c, Partition& p, ses_cache_entry* e, long now, DoomedValues& doomed) {
    const bool lifetimePassed = e->lifetimeExpiry != 0 && now >= e->lifetimeExpiry;
    const bool inactivityPassed =
        !lifetimePassed && e->inactivityExpiry != 0 && now >= e->inactivityExpiry;
    if (!lifetimePassed && !inactivityPassed) return false;
    if (isHeld(e)) return false;
    if (inactivityPassed && c->keepInactive) {
        if (!e->inactive) {
            e->inactive = 1;
            c->stat(&ses_cache_stats::inactivity_timeout);
        }
        return false;
    }
    if (lifetimePassed && c->keepInactive && c->resetLifetime && c->extendLifetime > 0 &&
        !e->graceApplied) {
        // One grace period in which the user can reauthenticate.
        e->inactive = 1;
        e->graceApplied = 1;
        e->lifetimeExpiry += c->extendLifetime;
        c->stat(&ses_cache_stats::lifetime_timeout);
        return false;
    }
    unlinkEntry(p, e);
    if (lifetimePassed) {
        c->stat(&ses_cache_stats::lifetime_timeout);
        destroyEntry(e, SES_CACHE_LIFETIME_TIMEOUT, doomed);
    } else {
        c->stat(&ses_cache_stats::inactivity_timeout);
        destroyEntry(e, SES_CACHE_INACTIVITY_TIMEOUT, doomed);
    }
    return true;
}

void timeoutPass(ses_cache* c) {
    const long now = ses_cache_now();
    for (unsigned i = 0; i < c->partitionCount; ++i) {
        Partition& p = c->partitions[i];
        DoomedValues doomed;
        lockMutex(&p.mutex);
        bool destroyed = false;
        for (ses_cache_entry* e = p.head; e != nullptr;) {
            ses_cache_entry* next = e->older;
            destroyed |= applyExpiry(c, p, e, now, doomed);
            e = next;
        }
        p.clock = now + c->period / 2;
        if (destroyed) wakeWaiters(p);
        unlockMutex(&p.mutex);
        doomed.run();
    }
}

void* timeoutThread(void* arg) {
    auto* c = static_cast<ses_cache*>(arg);
    lockMutex(&c->threadMutex);
    // The partition clocks were set as by a pass at creation; the first
    // real pass comes one period later.
    while (c->running.load(std::memory_order_relaxed) != 0) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += c->period;
        // Between passes it wakes every few seconds to give memory back: a
        // busy server frees thousands of sessions within one period.
        while (c->running.load(std::memory_order_relaxed) != 0) {
            timespec wake{};
            clock_gettime(CLOCK_MONOTONIC, &wake);
            wake.tv_sec += kGiveBackCheckSeconds;
            const bool last = wake.tv_sec > deadline.tv_sec ||
                              (wake.tv_sec == deadline.tv_sec && wake.tv_nsec >= deadline.tv_nsec);
            if (last) wake = deadline;
            const int rc = pthread_cond_timedwait(&c->threadCond, &c->threadMutex, &wake);
            if (rc != ETIMEDOUT) continue;
            if (last) break;
            ses_cache_give_back_memory();
        }
        if (c->running.load(std::memory_order_relaxed) == 0) break;
        timeoutPass(c);
        ses_cache_give_back_memory();
    }
    unlockMutex(&c->threadMutex);
    return nullptr;
}

unsigned timeoutPeriod(unsigned lifetime, unsigned inactivity, unsigned flushInterval) {
    unsigned base = 0;
    if (lifetime != 0) base = lifetime;
    if (inactivity != 0 && (base == 0 || inactivity < base)) base = inactivity;
    unsigned period = base / 4;
    if (period < 1) period = 1;
    if (flushInterval != 0 && flushInterval < period) period = flushInterval;
    return period;
}

Partition& partitionFor(ses_cache* c, std::uint32_t h) {
    return c->partitions[partitionOf(c, h)];
}

void freeCache(ses_cache* c) {
    for (unsigned i = 0; i < c->partitionCount; ++i) std::free(c->partitions[i].buckets);
    delete[] c->partitions;
    delete c;
}

int addEntry(ses_cache* c, int keyType, const char* key, int length, const long* lifetimeExpiry,
             int inactivityTimeout, ses_cache_destroy_fn destroy, void* data, ses_cache_entry** out,
             void** found, bool onlyIfAbsent) {
    if (length < 0) length = 0;
    const std::uint32_t h = sesHash(key, length);
    const unsigned index = partitionOf(c, h);
    Partition& p = c->partitions[index];
    DoomedValues doomed;
    lockMutex(&p.mutex);
    ses_cache_entry* e = findUnheld(p, h, keyType, key, length);
    if (e != nullptr && onlyIfAbsent) {
        c->stat(&ses_cache_stats::hit);
        e->holder.store(me(), std::memory_order_relaxed);
        if (found != nullptr) *found = e->data;
        unlockMutex(&p.mutex);
        *out = e;
        return 1;
    }
    if (e != nullptr) {
        doomed.add(e->data, e->destroy, SES_CACHE_REPLACED);
        c->stat(&ses_cache_stats::remove);
    } else {
        if (c->partitionLimit != 0 && p.count >= c->partitionLimit) makeRoom(c, p, doomed);
        e = allocateEntry(length);
        e->keyType = keyType;
        e->keyLength = length;
        if (length > 0) std::memcpy(e->key(), key, static_cast<std::size_t>(length));
        e->hash = h;
        linkEntry(p, e);
    }
    const long clock = c->clockOf(p);
    e->partition = &p;
    e->partitionIndex = index;
    e->destroy = destroy;
    e->data = data;
    if (lifetimeExpiry != nullptr) {
        e->lifetimeExpiry = *lifetimeExpiry;
    } else {
        e->lifetimeExpiry = c->lifetime != 0 ? clock + c->lifetime : 0;
    }
    const int timeout =
        inactivityTimeout > 0 ? inactivityTimeout : static_cast<int>(c->inactivityTimeout);
    e->inactivityTimeout.store(timeout, std::memory_order_relaxed);
    e->inactivityExpiry = timeout != 0 ? clock + timeout : 0;
    e->previousInactivityExpiry = 0;
    c->stat(&ses_cache_stats::add);
    e->holder.store(me(), std::memory_order_relaxed);
    unlockMutex(&p.mutex);
    doomed.run();
    if (found != nullptr) *found = data;
    *out = e;
    return 1;
}

// Ends the hold of a held entry by taking it out: reason 5 through the
// destroy function, or none for an unlink.
void removeHeld(ses_cache* c, ses_cache_entry* e, bool callDestroy) {
    if (c == nullptr || e == nullptr || !heldExclusivelyByMe(e)) return;
    Partition& p = *e->partition;
    DoomedValues doomed;
    lockMutex(&p.mutex);
    unlinkEntry(p, e);
    c->stat(&ses_cache_stats::remove);
    if (readersOf(e) > 0) {
        // The holder reads it shared too: gone for everybody else, freed at
        // its last release (which the mark sends under the mutex).
        e->holder.store(0, std::memory_order_relaxed);
        e->detached = 1;
        tellRelease(e);
        e->destroyWhenDetachedReleased = callDestroy ? 1 : 0;
    } else if (callDestroy) {
        destroyEntry(e, SES_CACHE_REMOVED, doomed);
    } else {
        freeEntry(e);
    }
    wakeWaiters(p);
    unlockMutex(&p.mutex);
    doomed.run();
}

int lookupEntry(ses_cache* c, int keyType, const char* key, int length, int refreshInactivity,
                int extendLifetime, bool shared, ses_cache_entry** out) {
    *out = nullptr;
    if (length < 0) length = 0;
    const long now = ses_cache_now();
    const std::uint32_t h = sesHash(key, length);
    Partition& p = partitionFor(c, h);
    DoomedValues doomed;
    lockMutex(&p.mutex);
    ses_cache_entry* e = shared ? findReadable(p, h, keyType, key, length)
                                : findUnheld(p, h, keyType, key, length);
    if (e == nullptr) {
        c->stat(&ses_cache_stats::miss);
        unlockMutex(&p.mutex);
        return 0;
    }
    if (applyExpiry(c, p, e, now, doomed)) {
        wakeWaiters(p);
        unlockMutex(&p.mutex);
        doomed.run();
        return 1;
    }
    // The timers are the cache's own, changed under the partition mutex by
    // readers too.
    const long clock = c->hasThread ? p.clock : now;
    const int timeout = e->inactivityTimeout.load(std::memory_order_relaxed);
    if (refreshInactivity && !e->inactive && timeout != 0) {
        e->previousInactivityExpiry = e->inactivityExpiry;
        e->inactivityExpiry = clock + timeout;
    }
    if (extendLifetime && c->extendLifetime > 0 && e->lifetimeExpiry != 0 &&
        e->lifetimeExpiry - clock < c->extendLifetime) {
        e->lifetimeExpiry += c->extendLifetime;
    }
    if (shared) {
        e->shared.fetch_add(1, std::memory_order_relaxed);
        addSharedHold(e);
    } else {
        e->holder.store(me(), std::memory_order_relaxed);
    }
    c->stat(&ses_cache_stats::hit);
    unlockMutex(&p.mutex);
    *out = e;
    return 1;
}

// Runs a change of a held entry under its partition mutex.
template <typename Change>
void changeHeld(ses_cache_entry* e, Change change) {
    if (e == nullptr || !heldExclusivelyByMe(e)) return;
    Partition& p = *e->partition;
    lockMutex(&p.mutex);
    change(p);
    unlockMutex(&p.mutex);
}

}  // namespace

extern "C" {

void ses_cache_set_clock(ses_cache_clock_fn clock) {
    g_clock.store(clock, std::memory_order_relaxed);
}

time_t ses_cache_now(void) {
    const ses_cache_clock_fn clock = g_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : time(nullptr);
}

void ses_cache_set_trim(ses_cache_trim_fn trim) {
    g_trim.store(trim, std::memory_order_relaxed);
}

int ses_cache_give_back_memory(void) {
    unsigned long destroyed = g_destroyedSinceGiveBack.load(std::memory_order_relaxed);
    // Several caches' threads may ask at once: one of them gives back.
    do {
        if (destroyed < SES_CACHE_GIVE_BACK_AFTER) return 0;
    } while (!g_destroyedSinceGiveBack.compare_exchange_weak(destroyed, 0,
                                                             std::memory_order_relaxed));
    const ses_cache_trim_fn trim = g_trim.load(std::memory_order_relaxed);
    if (trim != nullptr) {
        trim(0);
    } else {
        malloc_trim(0);
    }
    return 1;
}

int ses_cache_create(unsigned int lifetime, unsigned int inactivityTimeout,
                     unsigned int flushInterval, unsigned int maxEntries, int keepInactive,
                     int resetLifetime, int extendLifetime, const ses_cache_stats_t* stats,
                     ses_cache_t** out) {
    auto* c = new (std::nothrow) ses_cache();
    if (c == nullptr) {
        *out = nullptr;
        return 0;
    }
    if (maxEntries == 0 || maxEntries >= kSmallCacheLimit) {
        c->partitionCount = kLargePartitionCount;
    } else {
        c->partitionCount =
            (maxEntries + kEntriesPerSmallPartition - 1) / kEntriesPerSmallPartition;
        maxEntries = c->partitionCount * kEntriesPerSmallPartition;
    }
    c->partitionLimit = maxEntries / c->partitionCount;
    c->lifetime = lifetime;
    c->inactivityTimeout = inactivityTimeout;
    c->flushInterval = flushInterval;
    c->keepInactive = keepInactive;
    c->resetLifetime = resetLifetime;
    c->extendLifetime = extendLifetime;
    if (stats != nullptr) {
        c->stats = *stats;
        c->haveStats = true;
    }
    c->hasThread = lifetime != 0 || inactivityTimeout != 0;
    c->period = c->hasThread ? timeoutPeriod(lifetime, inactivityTimeout, flushInterval) : 0;

    // A pass of the time-out thread would set the clocks half a period
    // ahead; the first pass is one period away, so set them so now.
    const long now = ses_cache_now();
    c->partitions = new Partition[c->partitionCount];
    for (unsigned i = 0; i < c->partitionCount; ++i) {
        Partition& p = c->partitions[i];
        p.clock = now + c->period / 2;
        p.bucketBits = kInitialBucketBits;
        p.buckets = static_cast<ses_cache_entry**>(
            xcalloc(std::size_t{1} << kInitialBucketBits, sizeof(ses_cache_entry*)));
        int rc = pthread_mutex_init(&p.mutex, nullptr);
        if (rc != 0) logThreadError(QNFYT0454E, rc);
        rc = pthread_cond_init(&p.released, nullptr);
        if (rc != 0) logThreadError(QNFYT0458E, rc);
    }

    if (c->hasThread) {
        int rc = pthread_mutex_init(&c->threadMutex, nullptr);
        if (rc != 0) logThreadError(QNFYT0454E, rc);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        rc = pthread_cond_init(&c->threadCond, &attr);
        pthread_condattr_destroy(&attr);
        if (rc != 0) logThreadError(QNFYT0458E, rc);
        rc = kvthread_create(timeoutThread, c, &c->thread);
        if (rc != 0) {
            logThreadError(QNFYT0450E, rc);
            pthread_cond_destroy(&c->threadCond);
            pthread_mutex_destroy(&c->threadMutex);
            for (unsigned i = 0; i < c->partitionCount; ++i) {
                pthread_cond_destroy(&c->partitions[i].released);
                pthread_mutex_destroy(&c->partitions[i].mutex);
            }
            freeCache(c);
            return 0;
        }
    }
    *out = c;
    return 1;
}

void ses_cache_destroy(ses_cache_t* c) {
    if (c == nullptr) return;
    if (c->hasThread) {
        lockMutex(&c->threadMutex);
        c->running.store(0, std::memory_order_relaxed);
        int rc = pthread_cond_signal(&c->threadCond);
        if (rc != 0) logThreadError(QNFYT0462E, rc);
        unlockMutex(&c->threadMutex);
        rc = kvthread_join(c->thread);
        if (rc != 0) logThreadError(QNFYT0453E, rc);
        rc = pthread_mutex_destroy(&c->threadMutex);
        if (rc != 0) logThreadError(QNFYT0455E, rc);
        rc = pthread_cond_destroy(&c->threadCond);
        if (rc != 0) logThreadError(QNFYT0459E, rc);
    } else {
        c->running.store(0, std::memory_order_relaxed);
    }
    for (unsigned i = 0; i < c->partitionCount; ++i) {
        Partition& p = c->partitions[i];
        DoomedValues doomed;
        lockMutex(&p.mutex);
        while (p.head != nullptr) {
            ses_cache_entry* e = p.head;
            while (e != nullptr && heldByOther(e) && stillHeldByOther(e)) e = e->older;
            if (e == nullptr) {
                waitForRelease(p);
                continue;
            }
            unlinkEntry(p, e);
            // Not a flush: the entries end with the cache, and say so (a session
            // that ends because its server stops was ended by nobody).
            destroyEntry(e, SES_CACHE_DESTROYED, doomed);
        }
        unlockMutex(&p.mutex);
        doomed.run();
        int rc = pthread_mutex_destroy(&p.mutex);
        if (rc != 0) logThreadError(QNFYT0455E, rc);
        rc = pthread_cond_destroy(&p.released);
        if (rc != 0) logThreadError(QNFYT0459E, rc);
    }
    freeCache(c);
}

int ses_cache_lookup(ses_cache_t* c, int keyType, const char* key, int length,
                     int refreshInactivity, int extendLifetime, ses_cache_entry** out) {
    return lookupEntry(c, keyType, key, length, refreshInactivity, extendLifetime, false, out);
}

int ses_cache_lookup_shared(ses_cache_t* c, int keyType, const char* key, int length,
                            int refreshInactivity, int extendLifetime, ses_cache_entry** out) {
    return lookupEntry(c, keyType, key, length, refreshInactivity, extendLifetime, true, out);
}

int ses_cache_held_exclusively(ses_cache_entry* e) {
    return e != nullptr && heldExclusivelyByMe(e) ? 1 : 0;
}

// While a thread holds an entry exclusively nobody else reads it, so its
// own shared holds are all there are.
int ses_cache_held_solely(ses_cache_entry* e) {
    return e != nullptr && heldExclusivelyByMe(e) && sharedByMe(e) == 0 ? 1 : 0;
}

int ses_cache_add(ses_cache_t* c, int keyType, const char* key, int length,
                  const long* lifetimeExpiry, int inactivityTimeout, ses_cache_destroy_fn destroy,
                  void* data, ses_cache_entry** out) {
    return addEntry(c, keyType, key, length, lifetimeExpiry, inactivityTimeout, destroy, data, out,
                    nullptr, false);
}

int ses_cache_add_if_not_found(ses_cache_t* c, int keyType, const char* key, int length,
                               const long* lifetimeExpiry, int inactivityTimeout,
                               ses_cache_destroy_fn destroy, void* data, ses_cache_entry** out,
                               void** found) {
    return addEntry(c, keyType, key, length, lifetimeExpiry, inactivityTimeout, destroy, data, out,
                    found, true);
}

void ses_cache_release(ses_cache_t* c, ses_cache_entry* e) {
    if (c == nullptr || e == nullptr) return;
    // A thread holding it both ways lets go of the exclusive hold first.
    const bool exclusive = heldExclusivelyByMe(e);
    if (!exclusive) {
        if (!dropSharedHold(e)) return;
        // A reader the entry's other users need not hear of: no mutex.
        if (dropReaderQuietly(e)) return;
    }
    Partition& p = *e->partition;
    DoomedValues doomed;
    lockMutex(&p.mutex);
    if (exclusive) {
        e->holder.store(0, std::memory_order_relaxed);
    } else {
        e->shared.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (!isHeld(e)) {
        if (e->detached) {
            if (e->destroyWhenDetachedReleased) {
                destroyEntry(e, SES_CACHE_REMOVED, doomed);
            } else {
                freeEntry(e);
            }
        } else if (e->removeOnRelease) {
            unlinkEntry(p, e);
            c->stat(&ses_cache_stats::remove);
            destroyEntry(e, SES_CACHE_FLUSHED, doomed);
        }
    }
    wakeWaiters(p);
    unlockMutex(&p.mutex);
    doomed.run();
}

void ses_cache_remove(ses_cache_t* c, ses_cache_entry* e) {
    removeHeld(c, e, true);
}

void ses_cache_unlink(ses_cache_t* c, ses_cache_entry* e) {
    removeHeld(c, e, false);
}

int ses_cache_rename(ses_cache_t* c, ses_cache_entry** handle, const char* newKey, int newLength) {
    if (c == nullptr || handle == nullptr || *handle == nullptr || !heldExclusivelyByMe(*handle))
        return 0;
    if (newLength < 0) newLength = 0;
    ses_cache_entry* e = *handle;
    const std::uint32_t h = sesHash(newKey, newLength);
    const unsigned newIndex = partitionOf(c, h);
    Partition& from = *e->partition;

    lockMutex(&from.mutex);
    if (readersOf(e) > 0) {
        // Its holder also reads it shared, through the present handle.
        unlockMutex(&from.mutex);
        return 0;
    }
    if (newIndex == e->partitionIndex) {
        // The entry itself counts: renaming to the present key fails.
        if (findExact(from, h, e->keyType, newKey, newLength) != nullptr) {
            unlockMutex(&from.mutex);
            return 0;
        }
        bucketRemove(from, e);
        if (newLength > e->keyCapacity) {
            ses_cache_entry* newer = e->newer;
            ses_cache_entry* older = e->older;
            e = growEntry(e, newLength);
            e->newer = newer;
            e->older = older;
            if (newer != nullptr)
                newer->older = e;
            else
                from.head = e;
            if (older != nullptr)
                older->newer = e;
            else
                from.tail = e;
        }
        if (newLength > 0) std::memcpy(e->key(), newKey, static_cast<std::size_t>(newLength));
        e->keyLength = newLength;
        e->hash = h;
        bucketInsert(from, e);
        unlockMutex(&from.mutex);
        *handle = e;
        return 1;
    }

    // Another partition: never two partition locks at once. Between the two
    // the entry is in neither; waiters for it find it gone.
    unlinkEntry(from, e);
    wakeWaiters(from);
    unlockMutex(&from.mutex);
    if (newLength > e->keyCapacity) e = growEntry(e, newLength);
    *handle = e;

    Partition& to = c->partitions[newIndex];
    DoomedValues doomed;
    lockMutex(&to.mutex);
    if (findExact(to, h, e->keyType, newKey, newLength) != nullptr) {
        unlockMutex(&to.mutex);
        lockMutex(&from.mutex);
        linkEntry(from, e);
        unlockMutex(&from.mutex);
        return 0;
    }
    if (c->partitionLimit != 0 && to.count >= c->partitionLimit) makeRoom(c, to, doomed);
    if (newLength > 0) std::memcpy(e->key(), newKey, static_cast<std::size_t>(newLength));
    e->keyLength = newLength;
    e->hash = h;
    e->partition = &to;
    e->partitionIndex = newIndex;
    linkEntry(to, e);
    unlockMutex(&to.mutex);
    doomed.run();
    return 1;
}

void ses_cache_flush(ses_cache_t* c) {
    if (c == nullptr) return;
    for (unsigned i = 0; i < c->partitionCount; ++i) {
        Partition& p = c->partitions[i];
        DoomedValues doomed;
        lockMutex(&p.mutex);
        for (ses_cache_entry* e = p.head; e != nullptr;) {
            ses_cache_entry* next = e->older;
            if (!isHeld(e)) {
                unlinkEntry(p, e);
                c->stat(&ses_cache_stats::remove);
                destroyEntry(e, SES_CACHE_FLUSHED, doomed);
            } else if (!heldByMe(e)) {
                e->removeOnRelease = 1;
                tellRelease(e);
                // Its last reader may have let go before it saw the mark.
                if (!isHeld(e)) {
                    unlinkEntry(p, e);
                    c->stat(&ses_cache_stats::remove);
                    destroyEntry(e, SES_CACHE_FLUSHED, doomed);
                }
            }
            e = next;
        }
        unlockMutex(&p.mutex);
        doomed.run();
    }
}

void* ses_cache_get_data(ses_cache_entry* e) {
    return e != nullptr && heldByMe(e) ? e->data : nullptr;
}

ses_cache_destroy_fn ses_cache_get_destroy_function(ses_cache_entry* e) {
    return e != nullptr && heldByMe(e) ? e->destroy : nullptr;
}

void ses_cache_set_destroy_function(ses_cache_t*, ses_cache_entry* e, ses_cache_destroy_fn fn) {
    changeHeld(e, [&](Partition&) { e->destroy = fn; });
}

long ses_cache_get_lifetime_timeout(ses_cache_entry* e) {
    return e != nullptr && heldByMe(e) ? e->lifetimeExpiry.load(std::memory_order_relaxed) : 0;
}

void ses_cache_set_lifetime_timeout(ses_cache_t*, ses_cache_entry* e, long expiry) {
    changeHeld(e, [&](Partition&) { e->lifetimeExpiry = expiry; });
}

int ses_cache_is_inactive(ses_cache_entry* e) {
    return e != nullptr && heldByMe(e) ? e->inactive : 0;
}

// Under the partition mutex: the time-out thread reads the expiry of every
// entry, held or not, before it looks at the holder.
void ses_cache_revert_inactivity_time(ses_cache_entry* e) {
    changeHeld(e, [&](Partition&) {
        if (e->previousInactivityExpiry != 0) e->inactivityExpiry = e->previousInactivityExpiry;
    });
}

void ses_cache_entry_set_inactivity_timeout(ses_cache_t* c, ses_cache_entry* e, int seconds) {
    if (c == nullptr) return;
    changeHeld(e, [&](Partition& p) {
        e->inactivityTimeout.store(seconds, std::memory_order_relaxed);
        if (seconds != 0) {
            e->previousInactivityExpiry = 0;
            e->inactivityExpiry = c->clockOf(p) + seconds;
        } else {
            e->inactivityExpiry = 0;
        }
    });
}

void ses_cache_entry_reactivate(ses_cache_t* c, ses_cache_entry* e) {
    if (c == nullptr) return;
    changeHeld(e, [&](Partition& p) {
        const long clock = c->clockOf(p);
        const int timeout = e->inactivityTimeout.load(std::memory_order_relaxed);
        if (timeout != 0) {
            e->previousInactivityExpiry = e->inactivityExpiry;
            e->inactivityExpiry = clock + timeout;
        }
        e->inactive = 0;
        e->graceApplied = 0;
        // A cache without a lifetime has nothing to restart: its entries
        // keep no lifetime rather than expire at once.
        if (c->resetLifetime == 1) e->lifetimeExpiry = c->lifetime != 0 ? clock + c->lifetime : 0;
    });
}

int ses_cache_entry_get_inactivity_timeout(ses_cache_entry* e) {
    return e != nullptr ? e->inactivityTimeout.load(std::memory_order_relaxed) : 0;
}

void ses_cache_get_config(ses_cache_t* c, unsigned int* lifetime, unsigned int* inactivityTimeout,
                          unsigned int* flushInterval, unsigned int* partitionLimit,
                          int* keepInactive, int* resetLifetime, int* extendLifetime) {
    if (lifetime != nullptr) *lifetime = c->lifetime;
    if (inactivityTimeout != nullptr) *inactivityTimeout = c->inactivityTimeout;
    if (flushInterval != nullptr) *flushInterval = c->flushInterval;
    if (partitionLimit != nullptr) *partitionLimit = c->partitionLimit;
    if (keepInactive != nullptr) *keepInactive = c->keepInactive;
    if (resetLifetime != nullptr) *resetLifetime = c->resetLifetime;
    if (extendLifetime != nullptr) *extendLifetime = c->extendLifetime;
}

unsigned int ses_cache_partition_count(ses_cache_t* c) {
    return c->partitionCount;
}

unsigned int ses_cache_timeout_period(ses_cache_t* c) {
    return c->period;
}

unsigned long ses_cache_entry_count(ses_cache_t* c) {
    unsigned long total = 0;
    for (unsigned i = 0; i < c->partitionCount; ++i) {
        Partition& p = c->partitions[i];
        lockMutex(&p.mutex);
        total += p.count;
        unlockMutex(&p.mutex);
    }
    return total;
}

}  // extern "C"
