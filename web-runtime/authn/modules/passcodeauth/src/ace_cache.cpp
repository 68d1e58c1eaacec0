/*
 * Keeps one hash table per loaded module, from user name to open agent dialogue, with time limits
 * on the entries. Add and both look-ups go through find, which clears expired entries from the one
 * bucket it walks; no timer sweeps the rest, so an expired dialogue stays open until its bucket is
 * searched, an eviction picks it or the cache is destroyed. An entry owns its dialogue until
 * look-up-and-remove hands it to the caller. Destroy and the statistics lock the mutex themselves,
 * so they must not be called with it held.
 */
#include "ace_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ace_wait.h"

namespace {

// With 256 buckets a short name's bucket would hang on its last two characters alone, because the
// hash multiplies by 16 for each character.
constexpr int kBuckets = 251;

struct Entry {
    Entry* next;
    char* name;
    kvace_handle_t handle;
    passcode::WaitBlock* block;  // the handle's user data, kept to free it
    time_t deadline1;            // 0: no limit
    time_t deadline2;
    time_t touched;              // the last add or refresh
};

struct Cache {
    pthread_mutex_t mutex;
    Entry* buckets[kBuckets];
    int limit1;
    int limit2;
    int maxEntries;
    int count;
};

Cache* cache = nullptr;
time_t (*clockFunction)(void) = nullptr;

time_t now() { return clockFunction != nullptr ? clockFunction() : time(nullptr); }

bool expired(const Entry* e, time_t t) {
    // The deadline itself counts as expired: added at 1000 with a limit of 80, an entry is live at
    // 1079 and gone at 1080.
    return (e->deadline1 != 0 && t >= e->deadline1) || (e->deadline2 != 0 && t >= e->deadline2);
}

void setDeadlines(Entry* e, time_t t) {
    e->deadline1 = cache->limit1 != 0 ? t + cache->limit1 : 0;
    e->deadline2 = cache->limit2 != 0 ? t + cache->limit2 : 0;
    e->touched = t;
}

// The block of a dialogue: the agent's user data of the handle.
passcode::WaitBlock* blockOf(kvace_handle_t handle) {
    void* data = nullptr;
    // Null when the agent does not know the handle; aceEntryDelete accepts that and does nothing.
    return AceGetUserData(handle, &data) == KVACE_SUCCESS ? static_cast<passcode::WaitBlock*>(data) : nullptr;
}

// Drops an entry that left its bucket: the dialogue it held is closed, so
// an abandoned next-code login leaves nothing open at the agent.
void drop(Entry* e) {
    passcode::aceEntryDelete(e->block);
    std::free(e->name);
    std::free(e);
    --cache->count;
}

// The entry of the name, dropping expired entries of its bucket on the
// way; with `unlink`, the entry found leaves the bucket.
Entry* find(const char* name, bool unlink) {
    const time_t t = now();
    // Walks the address of the pointer that leads to each entry, so the first entry and later ones
    // are unlinked in the same way.
    Entry** link = &cache->buckets[ace_cache_hash(name) % kBuckets];
    while (*link != nullptr) {
        Entry* e = *link;
        // Expiry is tested before the name, so an expired entry of the wanted name is dropped and
        // reported as not found.
        if (expired(e, t)) {
            *link = e->next;
            drop(e);
            continue;
        }
        if (std::strcmp(e->name, name) == 0) {
            if (unlink) *link = e->next;
            return e;
        }
        link = &e->next;
    }
    return nullptr;
}

// Room for one more: the first expired entry in bucket order, else the one
// added or refreshed longest ago.
void evictOne() {
    const time_t t = now();
    // Holds the link and not the entry, so the oldest can be unlinked without a second walk. It
    // stays valid because nothing is unlinked before the scan ends.
    Entry** oldest = nullptr;
    for (int b = 0; b < kBuckets; ++b) {
        for (Entry** link = &cache->buckets[b]; *link != nullptr; link = &(*link)->next) {
            if (expired(*link, t)) {
                Entry* e = *link;
                *link = e->next;
                drop(e);
                return;
            }
            // With equal times the strict comparison keeps the first one met in bucket order.
            if (oldest == nullptr || (*link)->touched < (*oldest)->touched) oldest = link;
        }
    }
    if (oldest != nullptr) {
        Entry* e = *oldest;
        *oldest = e->next;
        drop(e);
    }
}

}  // namespace

extern "C" {

uint32_t ace_cache_hash(const char* name) {
    int32_t h = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        const int32_t c = static_cast<signed char>(*p);
        // Computed unsigned, as signed overflow is undefined. "ab" gives 97 * 16 + 98 = 1650.
        h = static_cast<int32_t>(static_cast<uint32_t>(h) * 16u + static_cast<uint32_t>(c));
        const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(h) & 0xF0000000u);
        // The signed shift copies the top bit downwards: for the single byte 0xe9, h is 0xffffffe9
        // and g >> 24 is 0xfffffff0, which gives 0xf0000019.
        if (g != 0) h = h ^ g ^ (g >> 24);
    }
    return static_cast<uint32_t>(h);
}

int ace_cache_create(int first_limit, int second_limit, int max_entries) {
    if (cache != nullptr) return EEXIST;
    if (first_limit < 0 || second_limit < 0 || max_entries < 0) return EINVAL;
    auto* c = static_cast<Cache*>(std::calloc(1, sizeof(Cache)));
    if (c == nullptr) return ENOMEM;
    const int rc = pthread_mutex_init(&c->mutex, nullptr);
    if (rc != 0) {
        std::free(c);
        return rc;
    }
    c->limit1 = first_limit;
    c->limit2 = second_limit;
    c->maxEntries = max_entries;
    // Set last, so a failed create leaves no cache behind and can be tried again. Nothing locks
    // the test at the top, so calls to create must be serialised.
    cache = c;
    return 0;
}

void ace_cache_destroy(void) {
    if (cache == nullptr) return;
    pthread_mutex_lock(&cache->mutex);
    for (Entry*& head : cache->buckets) {
        while (head != nullptr) {
            Entry* e = head;
            head = e->next;
            drop(e);
        }
    }
    pthread_mutex_unlock(&cache->mutex);
    pthread_mutex_destroy(&cache->mutex);
    std::free(cache);
    cache = nullptr;
}

pthread_mutex_t* ace_cache_mutex_get(void) { return cache != nullptr ? &cache->mutex : nullptr; }

// On success the cache owns the dialogue; after a failure it still belongs to the caller, who must
// close it.
int ace_cache_add(const char* name, kvace_handle_t handle) {
    if (cache == nullptr) return ENOENT;
    if (name == nullptr) return EINVAL;
    if (Entry* e = find(name, false); e != nullptr) {
        // The later dialogue replaces the earlier one, which is closed.
        if (e->handle != handle) {
            passcode::aceEntryDelete(e->block);
            e->handle = handle;
            e->block = blockOf(handle);
        }
        setDeadlines(e, now());
        return 0;
    }
    // Reached for a new name alone, and after find has dropped the expired entries of this bucket,
    // which may already have made room.
    if (cache->maxEntries > 0 && cache->count >= cache->maxEntries) evictOne();
    auto* e = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
    if (e == nullptr) return ENOMEM;
    e->name = strdup(name);
    if (e->name == nullptr) {
        std::free(e);
        return ENOMEM;
    }
    e->handle = handle;
    e->block = blockOf(handle);
    setDeadlines(e, now());
    Entry*& head = cache->buckets[ace_cache_hash(name) % kBuckets];
    e->next = head;
    head = e;
    ++cache->count;
    return 0;
}

int ace_cache_lookup(const char* name, kvace_handle_t* handle) {
    if (cache == nullptr || name == nullptr) return 0;
    const Entry* e = find(name, false);
    if (e == nullptr) return 0;
    if (handle != nullptr) *handle = e->handle;
    return 1;
}

int ace_cache_lookup_and_remove(const char* name, kvace_handle_t* handle) {
    if (cache == nullptr || name == nullptr) return 0;
    // Finding and unlinking in one step under the caller's mutex means two threads cannot be given
    // the same dialogue. The count is lowered below, since find does not do it when it unlinks.
    Entry* e = find(name, true);
    if (e == nullptr) return 0;
    if (handle != nullptr) *handle = e->handle;
    // The dialogue goes to the caller: only the entry is freed.
    std::free(e->name);
    std::free(e);
    --cache->count;
    return 1;
}

void ace_cache_test(int verbose) {
    if (cache == nullptr) return;
    pthread_mutex_lock(&cache->mutex);
    // The counts are copied so that printing happens without the mutex. Expired entries not yet
    // dropped are included.
    int counts[kBuckets];
    int min = 0, max = 0, total = 0;
    for (int b = 0; b < kBuckets; ++b) {
        int n = 0;
        for (const Entry* e = cache->buckets[b]; e != nullptr; e = e->next) ++n;
        counts[b] = n;
        if (b == 0 || n < min) min = n;
        if (n > max) max = n;
        total += n;
    }
    pthread_mutex_unlock(&cache->mutex);
    std::printf("Min count = %d\n", min);
    std::printf("Max count = %d\n", max);
    if (verbose != 0) {
        for (int b = 0; b < kBuckets; ++b) {
            std::printf("hash_index = %d, ", b);
            std::printf("count = %d\n", counts[b]);
        }
    }
    // Whole-number division: 2 entries in 251 buckets print 0.
    std::printf("Average = %d\n", total / kBuckets);
    std::printf("Total entries = %d\n", total);
    std::fflush(stdout);
}

void ace_cache_set_clock(time_t (*clock)(void)) { clockFunction = clock; }

int ace_cache_count(void) { return cache != nullptr ? cache->count : 0; }

}  // extern "C"
