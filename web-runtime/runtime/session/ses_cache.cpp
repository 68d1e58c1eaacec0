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
// Every logged-in request reads its session shared, so a reader finds,
// holds and lets go of an entry without the partition mutex: it walks the
// hash index (published with atomic stores), raises the count by one atomic
// step and stamps the entry as used. The eviction order is kept lazily: the
// list stays in the order entries were placed in it, each entry's stamp
// says when it was last used, and a full partition compares the stamps from
// the end of the list (the timer thread sorts the list by them again). Any
// entry that somebody else must judge or hear of (held exclusively, wanted
// by a waiting thread, flushed or removed under its readers, about to be
// expired or evicted) is marked, under the mutex, before its count is
// judged: a marked entry's readers hold and let go under the mutex. So a
// reader either raised its count before the mark (and the judge sees it)
// or finds the mark. An entry taken out of the index is freed only once the
// readers that may still be walking to it are done (a pair of reader counts
// per partition, switched by whoever frees).
#include "dvweb/session/ses_cache.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

struct Partition;

}  // namespace

struct ses_cache_entry {
    ses_cache_entry* newer;  // list neighbours, most recently placed first
    ses_cache_entry* older;
    // Next entry of the same hash bucket, followed by readers without the
    // mutex.
    std::atomic<ses_cache_entry*> chain;
    // The partition's use count when the entry was placed in the list
    // (under the mutex), and when it was last used (by readers too).
    std::uint64_t listed;
    std::atomic<std::uint64_t> used;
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
    // Changed by readers' look-ups too (they refresh and extend them), and
    // by the holder and the timer thread under the partition mutex.
    std::atomic<long> lifetimeExpiry;
    std::atomic<long> inactivityExpiry;
    std::atomic<long> previousInactivityExpiry;
    std::atomic<int> inactive;
    int graceApplied;
    std::atomic<int> inactivityTimeout;  // readable by any thread
    void* data;

    char* key() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

constexpr std::uint32_t kReaderMask = 0x00ffffffu;
// Readers hold and let go of the entry under the partition mutex (where its
// waiters are woken), never beside it.
constexpr std::uint32_t kTellRelease = 0x01000000u;
// The longest bucket chain a reader walks without the mutex: an index being
// regrown may lead it astray, and the mutex then answers.
constexpr int kQuickSteps = 16;

int readersOf(const ses_cache_entry* e) {
    return static_cast<int>(e->shared.load(std::memory_order_acquire) & kReaderMask);
}

// Under the partition mutex, before the caller judges whether the entry is
// held: from now on its readers let go under the mutex.
void tellRelease(ses_cache_entry* e) {
    e->shared.fetch_or(kTellRelease, std::memory_order_acq_rel);
}

struct Partition;
bool wantedExclusively(const Partition& p, const ses_cache_entry* e);

// Under the partition mutex: the mark comes off once nobody needs it (no
// exclusive holder, nobody waiting to be one, no flush or removal waiting
// for the last reader), and readers go by without the mutex again.
void settle(const Partition& p, ses_cache_entry* e) {
    if ((e->shared.load(std::memory_order_relaxed) & kTellRelease) == 0) return;
    if (e->removeOnRelease == 0 && e->detached == 0 &&
        e->holder.load(std::memory_order_relaxed) == 0 && !wantedExclusively(p, e))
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

// A partition's hash index: readers walk it without the mutex, so a grown
// one replaces it whole and the old one is freed like a taken-out entry.
struct BucketTable {
    unsigned bits;
    std::atomic<ses_cache_entry*> slots[1];

    static BucketTable* make(unsigned bits) {
        const std::size_t n = std::size_t{1} << bits;
        void* memory = xcalloc(1, sizeof(BucketTable) + (n - 1) * sizeof(slots[0]));
        auto* t = static_cast<BucketTable*>(memory);
        t->bits = bits;
        return t;
    }
    std::atomic<ses_cache_entry*>& slotOf(std::uint32_t h) {
        // The partition index takes the hash modulo the partition count, so
        // within one partition the low bits say little; mix all of them.
        return slots[static_cast<std::uint32_t>(h * 0x9E3779B1u) >> (32 - bits)];
    }
};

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
    std::atomic<long> clock{0};
    ses_cache_entry* head = nullptr;  // most recently placed
    ses_cache_entry* tail = nullptr;  // least recently placed
    std::atomic<BucketTable*> table{nullptr};
    int waiters = 0;
    // Uses of the partition's entries, counted: the stamps of the eviction
    // order.
    std::atomic<std::uint64_t> uses{0};
    // Readers walking the index without the mutex, counted in the slot that
    // readSlot names when they start; whoever frees an entry switches the
    // slot and waits for the other one to empty, twice, one freer at a time.
    std::atomic<unsigned> readSlot{0};
    std::atomic<long> walking[2] = {0, 0};
    std::mutex freeing;
};

// The stamp of a use of an entry of p.
std::uint64_t nextUse(Partition& p) {
    return p.uses.fetch_add(1, std::memory_order_relaxed) + 1;
}
void touch(Partition& p, ses_cache_entry* e) {
    const std::uint64_t now = nextUse(p);
    if (e->used.load(std::memory_order_relaxed) < now) e->used.store(now, std::memory_order_relaxed);
}

void freeEntryNow(ses_cache_entry* e);

// Waits until every reader that may have seen what the caller took out of
// the index has finished its walk. The caller took it out (under the
// mutex) before. A reader counts itself in the slot it read, perhaps just
// before a switch: each switch waits for the slot it leaves, and two of
// them cover readers of either slot that started before the caller's
// change. Readers that start later cannot reach what was taken out.
void waitForWalkers(Partition& p) {
    std::lock_guard<std::mutex> one(p.freeing);
    for (int round = 0; round < 2; ++round) {
        const unsigned old = p.readSlot.fetch_xor(1u, std::memory_order_seq_cst) & 1u;
        for (int spins = 0; p.walking[old].load(std::memory_order_seq_cst) != 0; ++spins) {
            if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                sched_yield();
            }
        }
    }
}

// Destructions collected under a partition lock and run once it is dropped,
// the most recent first.
class DoomedValues {
  public:
    // An entry taken out of p's index: freed in run(), once no reader can
    // still be walking to it.
    void retire(Partition& p, ses_cache_entry* e) {
        partition_ = &p;
        e->newer = retired_;
        retired_ = e;
    }
    void retireTable(Partition& p, BucketTable* t) {
        partition_ = &p;
        tables_.push_back(t);
    }
    void add(void* data, ses_cache_destroy_fn fn, ses_cache_destroy_reason_t reason) {
        if (data == nullptr || fn == nullptr) return;
        if (used_ < kInline) {
            inline_[used_++] = {data, fn, reason};
        } else {
            more_.push_back({data, fn, reason});
        }
    }
    void run() {
        if (partition_ != nullptr) {
            waitForWalkers(*partition_);
            while (retired_ != nullptr) {
                ses_cache_entry* e = retired_;
                retired_ = e->newer;
                freeEntryNow(e);
            }
            for (BucketTable* t : tables_) std::free(t);
            tables_.clear();
            partition_ = nullptr;
        }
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
    Partition* partition_ = nullptr;
    ses_cache_entry* retired_ = nullptr;
    std::vector<BucketTable*> tables_;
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
// Under the partition mutex, of an entry the caller means to hold
// exclusively or to take out: marked, so that no reader comes to hold it
// beside the mutex and its readers' releases wake the caller, then judged.
// True: held by another, the caller may wait. False: the caller takes it
// (the mark stays while it holds it) or gives it back (settle).
bool stillHeldByOther(ses_cache_entry* e) {
    tellRelease(e);
    return heldByOther(e);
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
    long clockOf(const Partition& p) const {
        return hasThread ? p.clock.load(std::memory_order_relaxed) : ses_cache_now();
    }
};

namespace {

// Eight bytes at a time: a session key (a long random identifier and its
// replica set) is hashed on every look-up, and a byte-wise hash cost more
// than the rest of the look-up. The key's bytes are random already; the
// multiply and the final mix spread them over the partition index and the
// bucket bits alike.
std::uint64_t load8(const unsigned char* b) {
    std::uint64_t word;
    std::memcpy(&word, b, sizeof word);
    return word;
}

std::uint32_t sesHash(const char* key, int length) {
    if (length <= 0) return 0;
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const auto* b = reinterpret_cast<const unsigned char*>(key);
    const auto n = static_cast<std::size_t>(length);
    std::uint64_t h = n * kMul;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) h = (h ^ load8(b + i)) * kMul;
    if (i < n) {
        // The last bytes: the word that ends the key when it is long enough
        // (bytes hashed twice change nothing), else the bytes one by one.
        std::uint64_t tail = 0;
        if (n >= 8) {
            tail = load8(b + n - 8);
        } else {
            for (std::size_t j = i; j < n; ++j) tail = (tail << 8) | b[j];
        }
        h = (h ^ tail) * kMul;
    }
    h ^= h >> 32;
    h *= kMul;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h);
}

unsigned partitionOf(const ses_cache* c, std::uint32_t h) {
    const auto wide =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(h)));
    return static_cast<unsigned>(wide % c->partitionCount);
}

// Index changes are made under the mutex; the stores that readers walk
// are sequentially consistent, so that a reader that starts after a switch
// of the reader slot (waitForWalkers) sees what was taken out before it.
BucketTable* tableOf(const Partition& p) {
    return p.table.load(std::memory_order_relaxed);
}

void bucketInsert(BucketTable* t, ses_cache_entry* e) {
    std::atomic<ses_cache_entry*>& slot = t->slotOf(e->hash);
    e->chain.store(slot.load(std::memory_order_relaxed), std::memory_order_relaxed);
    slot.store(e, std::memory_order_seq_cst);
}

void bucketRemove(Partition& p, ses_cache_entry* e) {
    std::atomic<ses_cache_entry*>* link = &tableOf(p)->slotOf(e->hash);
    for (ses_cache_entry* at = link->load(std::memory_order_relaxed); at != nullptr;
         at = link->load(std::memory_order_relaxed)) {
        if (at == e) {
            // The entry keeps its own link: a reader standing on it walks on.
            link->store(e->chain.load(std::memory_order_relaxed), std::memory_order_seq_cst);
            return;
        }
        link = &at->chain;
    }
}

void growBuckets(Partition& p, DoomedValues& doomed) {
    BucketTable* old = tableOf(p);
    BucketTable* fresh = BucketTable::make(old->bits + 1);
    const std::size_t oldSize = std::size_t{1} << old->bits;
    // Filled before it is published; readers on the old one may lose their
    // way while the chains are relinked, and ask under the mutex then.
    for (std::size_t i = 0; i < oldSize; ++i) {
        for (ses_cache_entry* e = old->slots[i].load(std::memory_order_relaxed); e != nullptr;) {
            ses_cache_entry* next = e->chain.load(std::memory_order_relaxed);
            bucketInsert(fresh, e);
            e = next;
        }
    }
    p.table.store(fresh, std::memory_order_seq_cst);
    doomed.retireTable(p, old);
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
// Everything readers read of it is set before: the insertion publishes it.
void linkEntry(Partition& p, ses_cache_entry* e, DoomedValues& doomed) {
    if (p.count + 1 > (1u << tableOf(p)->bits)) growBuckets(p, doomed);
    e->listed = nextUse(p);
    e->used.store(e->listed, std::memory_order_relaxed);
    listPushHead(p, e);
    bucketInsert(tableOf(p), e);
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
    for (ses_cache_entry* e = tableOf(p)->slotOf(h).load(std::memory_order_relaxed); e != nullptr;
         e = e->chain.load(std::memory_order_relaxed)) {
        if (e->keyType == type && keyEquals(e, h, key, length)) return e;
    }
    return nullptr;
}

// A look-up of type 1 also finds an entry stored with type 64 (the exact
// type wins when both are there); the match is stamped as used.
ses_cache_entry* findEntry(Partition& p, std::uint32_t h, int type, const char* key, int length) {
    ses_cache_entry* wider = nullptr;
    ses_cache_entry* found = nullptr;
    for (ses_cache_entry* e = tableOf(p)->slotOf(h).load(std::memory_order_relaxed); e != nullptr;
         e = e->chain.load(std::memory_order_relaxed)) {
        if (!keyEquals(e, h, key, length)) continue;
        if (e->keyType == type) {
            found = e;
            break;
        }
        if (type == 1 && e->keyType == 64 && wider == nullptr) wider = e;
    }
    if (found == nullptr) found = wider;
    if (found != nullptr) touch(p, found);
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

void freeEntryNow(ses_cache_entry* e) {
    e->~ses_cache_entry();
    std::free(e);
}

// A copy of a held entry under a new key, for a rename: readers may still
// be comparing the old one's key, which therefore never changes. The old
// one is retired by the caller.
ses_cache_entry* copyEntry(ses_cache_entry* e, const char* key, int length, std::uint32_t h) {
    ses_cache_entry* g = allocateEntry(length);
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
    g->inactivityExpiry.store(e->inactivityExpiry.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
    g->previousInactivityExpiry.store(e->previousInactivityExpiry.load(std::memory_order_relaxed),
                                      std::memory_order_relaxed);
    g->inactive.store(e->inactive.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g->graceApplied = e->graceApplied;
    g->inactivityTimeout.store(e->inactivityTimeout.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    g->data = e->data;
    g->listed = e->listed;
    g->used.store(e->used.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g->keyLength = length;
    g->hash = h;
    if (length > 0) std::memcpy(g->key(), key, static_cast<std::size_t>(length));
    return g;
}

// An entry taken out of its partition (under the mutex) goes once no
// reader can still be walking to it.
void freeEntry(Partition& p, ses_cache_entry* e, DoomedValues& doomed) {
    doomed.retire(p, e);
}

void destroyEntry(Partition& p, ses_cache_entry* e, ses_cache_destroy_reason_t reason,
                  DoomedValues& doomed) {
    doomed.add(e->data, e->destroy, reason);
    freeEntry(p, e, doomed);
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
// The entry comes marked: the caller holds it exclusively or takes it out.
ses_cache_entry* findUnheld(Partition& p, std::uint32_t h, int type, const char* key, int length) {
    const ses_cache_entry* wish = nullptr;
    for (;;) {
        ses_cache_entry* e = findEntry(p, h, type, key, length);
        if (e == nullptr || !stillHeldByOther(e)) {
            if (wish != nullptr) unwant(p, wish);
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

// The entry nobody holds that was used longest ago, or NULL. The list is in
// the order of placement and an entry's use stamp is never older than its
// placement, so the walk from the end stops at the first entry placed after
// the best use found: nothing from there on was used earlier.
ses_cache_entry* leastRecentlyUsed(Partition& p) {
    ses_cache_entry* best = nullptr;
    std::uint64_t bestUse = UINT64_MAX;
    for (ses_cache_entry* e = p.tail; e != nullptr && e->listed < bestUse; e = e->newer) {
        const std::uint64_t use = e->used.load(std::memory_order_relaxed);
        if (use < bestUse && !isHeld(e)) {
            best = e;
            bestUse = use;
        }
    }
    return best;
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
    // A reader may take the chosen one before it is marked: a few more
    // rounds, each of which sees it held.
    for (std::uint32_t rounds = p.count + 4; p.count >= c->partitionLimit && rounds > 0; --rounds) {
        ses_cache_entry* victim = leastRecentlyUsed(p);
        if (victim == nullptr) return;
        if (stillHeldByOther(victim) || isHeld(victim)) {
            settle(p, victim);
            continue;
        }
        unlinkEntry(p, victim);
        c->stat(&ses_cache_stats::lru_expired);
        destroyEntry(p, victim, SES_CACHE_DISPLACED, doomed);
        c->stat(&ses_cache_stats::remove);
    }
}

// The list in the order of use again, so that the walks of full partitions
// stay short: by the timer thread, under the mutex.
void repairOrder(Partition& p) {
    thread_local std::vector<ses_cache_entry*> order;
    order.clear();
    for (ses_cache_entry* e = p.head; e != nullptr; e = e->older) order.push_back(e);
    std::sort(order.begin(), order.end(), [](const ses_cache_entry* a, const ses_cache_entry* b) {
        return a->used.load(std::memory_order_relaxed) < b->used.load(std::memory_order_relaxed);
    });
    p.head = p.tail = nullptr;
    for (ses_cache_entry* e : order) {
        e->listed = e->used.load(std::memory_order_relaxed);
        listPushHead(p, e);
    }
    order.clear();
}

bool lifetimePassed(const ses_cache_entry* e, long now) {
    const long expiry = e->lifetimeExpiry.load(std::memory_order_relaxed);
    return expiry != 0 && now >= expiry;
}
bool inactivityPassed(const ses_cache_entry* e, long now) {
    const long expiry = e->inactivityExpiry.load(std::memory_order_relaxed);
    return expiry != 0 && now >= expiry;
}

// The expiry rule, with the partition locked. True when the entry was
// destroyed. A held entry is left alone, also when the caller holds it: its
// handle must stay valid until the release. An entry judged stays marked;
// the caller settles it (or holds it).
bool applyExpiry(ses_cache* c, Partition& p, ses_cache_entry* e, long now, DoomedValues& doomed) {
    const bool lifetimeOver = lifetimePassed(e, now);
    const bool inactivityOver = !lifetimeOver && inactivityPassed(e, now);
    if (!lifetimeOver && !inactivityOver) return false;
    tellRelease(e);
    if (isHeld(e)) return false;
    if (inactivityOver && c->keepInactive) {
        if (!e->inactive.load(std::memory_order_relaxed)) {
            e->inactive.store(1, std::memory_order_relaxed);
            c->stat(&ses_cache_stats::inactivity_timeout);
        }
        return false;
    }
    if (lifetimeOver && c->keepInactive && c->resetLifetime && c->extendLifetime > 0 &&
        !e->graceApplied) {
        // One grace period in which the user can reauthenticate.
        e->inactive.store(1, std::memory_order_relaxed);
        e->graceApplied = 1;
        e->lifetimeExpiry.fetch_add(c->extendLifetime, std::memory_order_relaxed);
        c->stat(&ses_cache_stats::lifetime_timeout);
        return false;
    }
    unlinkEntry(p, e);
    if (lifetimeOver) {
        c->stat(&ses_cache_stats::lifetime_timeout);
        destroyEntry(p, e, SES_CACHE_LIFETIME_TIMEOUT, doomed);
    } else {
        c->stat(&ses_cache_stats::inactivity_timeout);
        destroyEntry(p, e, SES_CACHE_INACTIVITY_TIMEOUT, doomed);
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
            if (applyExpiry(c, p, e, now, doomed)) {
                destroyed = true;
            } else {
                settle(p, e);
            }
            e = next;
        }
        repairOrder(p);
        p.clock.store(now + c->period / 2, std::memory_order_relaxed);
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
    for (unsigned i = 0; i < c->partitionCount; ++i) std::free(tableOf(c->partitions[i]));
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
    const bool fresh = e == nullptr;
    if (!fresh) {
        doomed.add(e->data, e->destroy, SES_CACHE_REPLACED);
        c->stat(&ses_cache_stats::remove);
    } else {
        if (c->partitionLimit != 0 && p.count >= c->partitionLimit) makeRoom(c, p, doomed);
        e = allocateEntry(length);
        e->keyType = keyType;
        e->keyLength = length;
        if (length > 0) std::memcpy(e->key(), key, static_cast<std::size_t>(length));
        e->hash = h;
        // Held by its maker from the start.
        e->shared.store(kTellRelease, std::memory_order_relaxed);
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
    e->inactivityExpiry.store(timeout != 0 ? clock + timeout : 0, std::memory_order_relaxed);
    e->previousInactivityExpiry.store(0, std::memory_order_relaxed);
    c->stat(&ses_cache_stats::add);
    e->holder.store(me(), std::memory_order_relaxed);
    if (fresh) linkEntry(p, e, doomed);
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
        destroyEntry(p, e, SES_CACHE_REMOVED, doomed);
    } else {
        freeEntry(p, e, doomed);
    }
    wakeWaiters(p);
    unlockMutex(&p.mutex);
    doomed.run();
}

// A look-up's refresh of the inactivity time-out and extension of the
// lifetime. Readers make them beside each other and beside the mutex: each
// is a step that another reader's finds done (an extension is added once).
void refreshTimers(ses_cache* c, ses_cache_entry* e, long clock, int refreshInactivity,
                   int extendLifetime) {
    const int timeout = e->inactivityTimeout.load(std::memory_order_relaxed);
    if (refreshInactivity && !e->inactive.load(std::memory_order_relaxed) && timeout != 0) {
        const long was = e->inactivityExpiry.load(std::memory_order_relaxed);
        // Stored only when changed: readers of a busy session would
        // otherwise write its line on every request.
        if (e->previousInactivityExpiry.load(std::memory_order_relaxed) != was)
            e->previousInactivityExpiry.store(was, std::memory_order_relaxed);
        const long wanted = clock + timeout;
        if (was != wanted) e->inactivityExpiry.store(wanted, std::memory_order_relaxed);
    }
    if (extendLifetime && c->extendLifetime > 0) {
        long expiry = e->lifetimeExpiry.load(std::memory_order_relaxed);
        while (expiry != 0 && expiry - clock < c->extendLifetime &&
               !e->lifetimeExpiry.compare_exchange_weak(expiry, expiry + c->extendLifetime,
                                                        std::memory_order_relaxed)) {
        }
    }
}

// A reader's look-up beside the mutex: the entry of exactly this type
// under the key, held shared, or NULL when the mutex must answer (nothing
// found, the entry marked or past a time-out, an index being regrown).
ses_cache_entry* lookupQuickly(ses_cache* c, Partition& p, std::uint32_t h, int type,
                               const char* key, int length, long now, int refreshInactivity,
                               int extendLifetime) {
    const unsigned slot = p.readSlot.load(std::memory_order_acquire) & 1u;
    p.walking[slot].fetch_add(1, std::memory_order_seq_cst);
    ses_cache_entry* found = nullptr;
    int steps = 0;
    for (ses_cache_entry* e = p.table.load(std::memory_order_seq_cst)->slotOf(h).load(
             std::memory_order_seq_cst);
         e != nullptr && steps < kQuickSteps; e = e->chain.load(std::memory_order_seq_cst), ++steps) {
        if (e->keyType == type && keyEquals(e, h, key, length)) {
            found = e;
            break;
        }
    }
    bool held = false;
    if (found != nullptr) {
        std::uint32_t s = found->shared.load(std::memory_order_relaxed);
        while ((s & kTellRelease) == 0 && (s & kReaderMask) != kReaderMask) {
            // Acquire: what the last exclusive holder wrote comes first.
            if (found->shared.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
                held = true;
                break;
            }
        }
    }
    // A held entry stays: the walk is over.
    p.walking[slot].fetch_sub(1, std::memory_order_release);
    if (!held) return nullptr;
    addSharedHold(found);
    if (lifetimePassed(found, now) || inactivityPassed(found, now)) {
        ses_cache_release(c, found);
        return nullptr;
    }
    refreshTimers(c, found, c->hasThread ? p.clock.load(std::memory_order_relaxed) : now,
                  refreshInactivity, extendLifetime);
    touch(p, found);
    return found;
}

int lookupEntry(ses_cache* c, int keyType, const char* key, int length, int refreshInactivity,
                int extendLifetime, bool shared, ses_cache_entry** out) {
    *out = nullptr;
    if (length < 0) length = 0;
    const long now = ses_cache_now();
    const std::uint32_t h = sesHash(key, length);
    Partition& p = partitionFor(c, h);
    if (shared) {
        ses_cache_entry* quick =
            lookupQuickly(c, p, h, keyType, key, length, now, refreshInactivity, extendLifetime);
        if (quick != nullptr) {
            c->stat(&ses_cache_stats::hit);
            *out = quick;
            return 1;
        }
    }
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
    refreshTimers(c, e, c->hasThread ? p.clock.load(std::memory_order_relaxed) : now,
                  refreshInactivity, extendLifetime);
    if (shared) {
        e->shared.fetch_add(1, std::memory_order_relaxed);
        addSharedHold(e);
        // Judged for its expiry, and held by this reader now.
        settle(p, e);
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
        p.clock.store(now + c->period / 2, std::memory_order_relaxed);
        p.table.store(BucketTable::make(kInitialBucketBits), std::memory_order_relaxed);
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
            while (e != nullptr && stillHeldByOther(e)) e = e->older;
            if (e == nullptr) {
                waitForRelease(p);
                continue;
            }
            unlinkEntry(p, e);
            // Not a flush: the entries end with the cache, and say so (a session
            // that ends because its server stops was ended by nobody).
            destroyEntry(p, e, SES_CACHE_DESTROYED, doomed);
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

int ses_cache_held_shared_only(ses_cache_entry* e) {
    return e != nullptr && !heldExclusivelyByMe(e) && sharedByMe(e) > 0 ? 1 : 0;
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
    if (!isHeld(e) && e->detached) {
        if (e->destroyWhenDetachedReleased) {
            destroyEntry(p, e, SES_CACHE_REMOVED, doomed);
        } else {
            freeEntry(p, e, doomed);
        }
    } else if (!isHeld(e) && e->removeOnRelease) {
        unlinkEntry(p, e);
        c->stat(&ses_cache_stats::remove);
        destroyEntry(p, e, SES_CACHE_FLUSHED, doomed);
    } else {
        settle(p, e);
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
    DoomedValues fromDoomed;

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
        // A copy takes its place in the list and in the index.
        ses_cache_entry* g = copyEntry(e, newKey, newLength, h);
        g->newer = e->newer;
        g->older = e->older;
        if (g->newer != nullptr)
            g->newer->older = g;
        else
            from.head = g;
        if (g->older != nullptr)
            g->older->newer = g;
        else
            from.tail = g;
        bucketRemove(from, e);
        bucketInsert(tableOf(from), g);
        fromDoomed.retire(from, e);
        unlockMutex(&from.mutex);
        fromDoomed.run();
        *handle = g;
        return 1;
    }

    // Another partition: never two partition locks at once. Between the two
    // the entry is in neither; waiters for it find it gone.
    unlinkEntry(from, e);
    wakeWaiters(from);
    unlockMutex(&from.mutex);
    Partition& to = c->partitions[newIndex];
    ses_cache_entry* g = copyEntry(e, newKey, newLength, h);
    g->partition = &to;
    g->partitionIndex = newIndex;

    DoomedValues doomed;
    lockMutex(&to.mutex);
    if (findExact(to, h, g->keyType, newKey, newLength) != nullptr) {
        unlockMutex(&to.mutex);
        freeEntryNow(g);  // never published
        lockMutex(&from.mutex);
        linkEntry(from, e, fromDoomed);
        unlockMutex(&from.mutex);
        fromDoomed.run();
        return 0;
    }
    if (c->partitionLimit != 0 && to.count >= c->partitionLimit) makeRoom(c, to, doomed);
    linkEntry(to, g, doomed);
    unlockMutex(&to.mutex);
    doomed.run();
    fromDoomed.retire(from, e);
    fromDoomed.run();
    *handle = g;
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
            tellRelease(e);
            if (!isHeld(e)) {
                unlinkEntry(p, e);
                c->stat(&ses_cache_stats::remove);
                destroyEntry(p, e, SES_CACHE_FLUSHED, doomed);
            } else if (!heldByMe(e)) {
                // Its last reader's release, under the mutex, destroys it.
                e->removeOnRelease = 1;
            } else {
                settle(p, e);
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

void ses_cache_read_state(ses_cache_entry* e, long* lifetimeExpiry, int* inactive) {
    const bool mine = e != nullptr && heldByMe(e);
    *lifetimeExpiry = mine ? e->lifetimeExpiry.load(std::memory_order_relaxed) : 0;
    *inactive = mine ? e->inactive.load(std::memory_order_relaxed) : 0;
}

int ses_cache_is_inactive(ses_cache_entry* e) {
    return e != nullptr && heldByMe(e) ? e->inactive.load(std::memory_order_relaxed) : 0;
}

// Under the partition mutex: the time-out thread reads the expiry of every
// entry, held or not, before it looks at the holder.
void ses_cache_revert_inactivity_time(ses_cache_entry* e) {
    changeHeld(e, [&](Partition&) {
        const long previous = e->previousInactivityExpiry.load(std::memory_order_relaxed);
        if (previous != 0) e->inactivityExpiry.store(previous, std::memory_order_relaxed);
    });
}

void ses_cache_entry_set_inactivity_timeout(ses_cache_t* c, ses_cache_entry* e, int seconds) {
    if (c == nullptr) return;
    changeHeld(e, [&](Partition& p) {
        e->inactivityTimeout.store(seconds, std::memory_order_relaxed);
        if (seconds != 0) {
            e->previousInactivityExpiry.store(0, std::memory_order_relaxed);
            e->inactivityExpiry.store(c->clockOf(p) + seconds, std::memory_order_relaxed);
        } else {
            e->inactivityExpiry.store(0, std::memory_order_relaxed);
        }
    });
}

void ses_cache_entry_reactivate(ses_cache_t* c, ses_cache_entry* e) {
    if (c == nullptr) return;
    changeHeld(e, [&](Partition& p) {
        const long clock = c->clockOf(p);
        const int timeout = e->inactivityTimeout.load(std::memory_order_relaxed);
        if (timeout != 0) {
            e->previousInactivityExpiry.store(e->inactivityExpiry.load(std::memory_order_relaxed),
                                              std::memory_order_relaxed);
            e->inactivityExpiry.store(clock + timeout, std::memory_order_relaxed);
        }
        e->inactive.store(0, std::memory_order_relaxed);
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
