// The TLS session-id cache. Every operation on an id holds exactly the
// mutex of the id's bucket; a give-back finds the bucket in the entry.
#include "ssl/sid_cache.h"

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kBuckets = 256;

// One cached session; the id's bytes follow the entry in one allocation.
struct sid_cache_entry {
    sid_cache_entry* next;
    char* id;
    int idLength;
    tlk_sid_data record;  // data length and data: the record handed out
    int bucket;
    int users;
    int removalPending;
};

struct sid_cache_bucket {
    unsigned count;
    sid_cache_entry* head;
    pthread_mutex_t lock;
};

struct sid_cache {
    unsigned perBucketLimit;
    sid_cache_bucket buckets[kBuckets];
};

sid_cache the_sid_cache;
// Registrations: changed only while listeners start and stop, on the
// controlling thread.
int registrations = 0;

int bucketOf(const char* id, int length) {
    if (id == nullptr || length < 4) return -1;
    return static_cast<unsigned char>(id[4 * (length / 4) - 4]);
}

void freeEntry(sid_cache_entry* e) {
    std::free(e->record.data);
    std::free(e);
}

// Finds the id in its (locked) bucket and moves it to the front; sets
// *previous-free unlink helpers through the returned pointer.
sid_cache_entry* lookup(sid_cache_bucket& b, const char* id, int length) {
    sid_cache_entry* prev = nullptr;
    for (sid_cache_entry* e = b.head; e != nullptr; prev = e, e = e->next) {
        if (e->idLength != length || std::memcmp(e->id, id, static_cast<size_t>(length)) != 0) continue;
        if (prev != nullptr) {
            prev->next = e->next;
            e->next = b.head;
            b.head = e;
        }
        return e;
    }
    return nullptr;
}

void unlink(sid_cache_bucket& b, sid_cache_entry* target) {
    for (sid_cache_entry** link = &b.head; *link != nullptr; link = &(*link)->next) {
        if (*link == target) {
            *link = target->next;
            --b.count;
            return;
        }
    }
}

// Evicts from the end of the list until the bucket is below its limit; an
// entry in use is only marked, and eviction stops there.
void evict(sid_cache_bucket& b, unsigned limit) {
    while (b.count >= limit && b.head != nullptr) {
        sid_cache_entry* prev = nullptr;
        sid_cache_entry* last = b.head;
        while (last->next != nullptr) {
            prev = last;
            last = last->next;
        }
        if (last->users > 0) {
            last->removalPending = 1;
            return;
        }
        if (prev == nullptr)
            b.head = nullptr;
        else
            prev->next = nullptr;
        --b.count;
        freeEntry(last);
    }
}

class BucketLock {
public:
    explicit BucketLock(sid_cache_bucket& b) : b_(b) { pthread_mutex_lock(&b_.lock); }
    ~BucketLock() { pthread_mutex_unlock(&b_.lock); }
    BucketLock(const BucketLock&) = delete;
    BucketLock& operator=(const BucketLock&) = delete;

private:
    sid_cache_bucket& b_;
};

}  // namespace

extern "C" {

int sid_cache_create(tlk_env_handle environment, unsigned maxEntries) {
    if (registrations++ == 0) {
        the_sid_cache.perBucketLimit = maxEntries == 0 ? 0 : maxEntries < kBuckets ? 1 : maxEntries / kBuckets;
        for (sid_cache_bucket& b : the_sid_cache.buckets) {
            b.count = 0;
            b.head = nullptr;
            pthread_mutex_init(&b.lock, nullptr);
        }
    }
    static const tlk_sid_callbacks block{sid_cache_get, sid_cache_add, sid_cache_remove, sid_data_free};
    return tlk_attribute_set_callback(environment, TLK_SID_CACHE_CALLBACK, &block);
}

int sid_cache_destroy() {
    if (registrations <= 0) return 0;
    if (--registrations > 0) return registrations;
    int result = 0;
    for (sid_cache_bucket& b : the_sid_cache.buckets) {
        for (sid_cache_entry* e = b.head; e != nullptr;) {
            sid_cache_entry* next = e->next;
            freeEntry(e);
            e = next;
        }
        b.head = nullptr;
        b.count = 0;
        result = pthread_mutex_destroy(&b.lock);
    }
    return result;
}

tlk_sid_data* sid_cache_add(tlk_sid_data* data, const char* id, int length) {
    const int bucket = bucketOf(id, length);
    if (bucket < 0 || data == nullptr || registrations <= 0) return nullptr;
    // The copy is made before the lock; an allocation failure leaves the
    // cache as it was.
    unsigned char* copy = nullptr;
    if (data->length > 0) {
        copy = static_cast<unsigned char*>(std::malloc(data->length));
        if (copy == nullptr) return nullptr;
        std::memcpy(copy, data->data, data->length);
    }
    sid_cache_bucket& b = the_sid_cache.buckets[bucket];
    BucketLock hold(b);
    sid_cache_entry* e = lookup(b, id, length);
    if (e != nullptr) {
        if (e->users > 0) {  // data in use is never replaced
            std::free(copy);
            return nullptr;
        }
        std::free(e->record.data);
        e->removalPending = 0;
    } else {
        if (the_sid_cache.perBucketLimit != 0) evict(b, the_sid_cache.perBucketLimit);
        auto* made = static_cast<sid_cache_entry*>(std::calloc(1, sizeof(sid_cache_entry) + static_cast<size_t>(length)));
        if (made == nullptr) {
            std::free(copy);
            return nullptr;
        }
        made->id = reinterpret_cast<char*>(made + 1);
        std::memcpy(made->id, id, static_cast<size_t>(length));
        made->idLength = length;
        made->bucket = bucket;
        made->next = b.head;
        b.head = made;
        ++b.count;
        e = made;
    }
    e->record.length = data->length;
    e->record.data = copy;
    return &e->record;
}

tlk_sid_data* sid_cache_get(const char* id, int length) {
    const int bucket = bucketOf(id, length);
    if (bucket < 0 || registrations <= 0) return nullptr;
    sid_cache_bucket& b = the_sid_cache.buckets[bucket];
    BucketLock hold(b);
    sid_cache_entry* e = lookup(b, id, length);
    if (e == nullptr || e->removalPending) return nullptr;
    ++e->users;
    return &e->record;
}

void sid_cache_remove(const char* id, int length, ...) {
    const int bucket = bucketOf(id, length);
    if (bucket < 0 || registrations <= 0) return;
    sid_cache_bucket& b = the_sid_cache.buckets[bucket];
    BucketLock hold(b);
    sid_cache_entry* e = lookup(b, id, length);
    if (e == nullptr) return;
    if (e->users > 0) {
        e->removalPending = 1;
        return;
    }
    unlink(b, e);
    freeEntry(e);
}

void sid_data_free(tlk_sid_data* data) {
    if (data == nullptr || registrations <= 0) return;
    auto* e = reinterpret_cast<sid_cache_entry*>(reinterpret_cast<char*>(data) - offsetof(sid_cache_entry, record));
    sid_cache_bucket& b = the_sid_cache.buckets[e->bucket];
    BucketLock hold(b);
    if (e->users > 0) --e->users;
    if (e->users == 0 && e->removalPending) {
        unlink(b, e);
        freeEntry(e);
    }
}

}  // extern "C"

int sid_cache_bucket_of(const char* id, int length) { return bucketOf(id, length); }

int sid_cache_bucket_count(const char* id, int length) {
    const int bucket = bucketOf(id, length);
    if (bucket < 0 || registrations <= 0) return -1;
    sid_cache_bucket& b = the_sid_cache.buckets[bucket];
    BucketLock hold(b);
    return static_cast<int>(b.count);
}

unsigned sid_cache_bucket_limit() { return the_sid_cache.perBucketLimit; }
