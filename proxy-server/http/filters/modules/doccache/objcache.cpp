// The document cache: MIME caches in match order, an entry table of 1024
// buckets, each URL's list of stored encodings, and the counters, all under
// one mutex.
#include "http/filters/objcache.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "dvweb/hash_table.h"
#include "http/filters/accept_encoding.h"
#include "http/filters/cache_parse.h"
#include "http/filters/compress.h"
#include "http/http_header_table.h"
#include "http/http_response.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "kv/fiber/parker.h"

// Declared at global scope ahead of its definition because MimeCache points at entries and the
// entry in turn points at its MimeCache.
struct objcache_entry_s_t;

namespace {

constexpr uint32_t kBuckets = 1024;
// Seconds. It applies when a configuration entry has no third field, and when a type has no cache
// to ask.
constexpr uint32_t kDefaultMaxAge = 3600;
// The largest size in kilobytes whose byte count fits the signed 32-bit
// field it was once kept in.
constexpr uint64_t kMaxSizeKB = 2097151;

// One configured type with its own size limit, LRU list and counters. The LRU list holds the
// entries that are still in the hash table, pending ones included; a deleted entry leaves both
// together.
struct MimeCache {
    std::string name;
    std::string type;     // part before "/"
    std::string subtype;  // part after "/"
    int enabled = 1;
    int count = 0;
    // Sum of the charges of the linked entries, in bytes. A deleted entry's charge leaves this sum
    // at once, even while readers still hold its memory.
    uint32_t used = 0;
    uint32_t maxObjectSize = 0;
    uint32_t size = 0;
    uint32_t defaultMaxAge = 0;
    uint32_t hits = 0, hitsSinceRead = 0, staleHits = 0, createWaits = 0, noRoom = 0, additions = 0,
             additionsSinceRead = 0, aborts = 0, deletesSinceRead = 0, deletes = 0, updates = 0, tooBig = 0,
             mtErrors = 0;
    objcache_entry_s_t* lruHead = nullptr;  // most recently used
    objcache_entry_s_t* lruTail = nullptr;
};

}  // namespace

// A stored response for one URL and encoding. It starts out pending with one reference, held by
// its filler, and becomes readable when the filler releases it. Deletion unlinks it at once, but
// the memory stays until the last reference is dropped.
struct objcache_entry_s_t {
    objcache_entry_s_t* hashNext = nullptr;
    objcache_entry_s_t* hashPrev = nullptr;
    objcache_entry_s_t* lruPrev = nullptr;
    objcache_entry_s_t* lruNext = nullptr;
    MimeCache* cache = nullptr;
    std::string url;
    std::string encoding;
    // The URL, a newline and the encoding, for instance "/a.html\ngzip", so the encodings of one
    // URL are separate entries.
    std::string key;
    // The full hash, kept before it is reduced to a bucket number. It picks the bucket again on
    // deletion and spares most string comparisons in a chain.
    uint32_t keyHash = 0;
    int64_t expiry = 0;
    uint32_t lifetime = 0;
    uint32_t flags = 0;
    // Holders that must still release or abort. Being in the table is not counted, so an idle
    // entry has zero.
    int references = 0;
    // Owned by the entry and deleted with it.
    HTTPResponse* stored = nullptr;
    uint32_t headerSize = 0;
    // The bytes this entry currently adds to its cache's used, or to pendingSize once deleted.
    // Whoever changes it must adjust that sum by the same amount.
    uint32_t charged = 0;
    uint32_t dataLength = 0;
    // Bytes allocated for data, while dataLength says how many of them are filled.
    uint32_t capacity = 0;
    char* data = nullptr;
};

namespace {

// Apart from the atomic flag, these members are read and changed under the mutex. The helpers
// below take no lock themselves and count on the caller holding it, since the mutex is not
// recursive.
struct Cache {
    std::mutex mutex;
    // A request waiting for another's fill parks on it (the filler may be
    // a coroutine of the same serving thread, waiting on its back end).
    kv::fiber::Condition waiters;
    bool setUp = false;
    // Whether any type is cached, read by every request without the lock
    // (which every serving thread would otherwise take in turn); written
    // under it as the caches are set up and torn down.
    std::atomic<bool> enabled{false};
    std::vector<MimeCache*> caches;  // exact, whole-type, default
    objcache_entry_s_t* buckets[kBuckets] = {};
    // Maps a URL to the encodings stored for it. It must stay in step with the hash table: reserve
    // adds to both and delete_entry removes from both.
    std::unordered_map<std::string, std::vector<std::string>> variants;
    // The two pending figures cover entries that are deleted but still referenced: their summed
    // charges and their number.
    uint32_t uncachable = 0, pendingSize = 0, pendingDeletes = 0, generalErrors = 0, misses = 0,
             missesSinceRead = 0;
};

Cache g_cache;

int64_t system_clock() { return static_cast<int64_t>(std::time(nullptr)); }
// Expiry checks read the time through this pointer, so objcache_set_clock can replace the source
// for all of them at once.
int64_t (*g_clock)() = system_clock;

std::string lower(std::string text) {
    // The cast matters: tolower is undefined for the negative values a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool digits_only(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// A decimal number of digits only, at most `limit`; false beyond it.
bool read_number(const char* text, uint64_t limit, uint64_t* out) {
    if (!digits_only(text)) return false;
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        // Checking after each digit also prevents wrapping, as the value never exceeds the limit
        // before the next multiplication. With a limit of 2097151, "2097152" fails on its last
        // digit.
        if (value > limit) return false;
    }
    *out = value;
    return true;
}

// One [content-cache] entry into a MIME cache; false when it is refused.
bool read_entry(const config_stanza_entry_t& entry, bool* haveDefault, MimeCache* out) {
    // A copy, because line_split writes terminators into the text it splits.
    std::string value = entry.value != nullptr ? entry.value : "";
    char* fields[3];
    // "memory:1024:600" gives a size of 1048576 bytes, a largest object of 65536 bytes and a
    // default age of 600 seconds. A fourth field makes line_split return -1, which the next test
    // refuses too. Repeated colons count as one.
    const int count = line_split(value.data(), ':', fields, 3);
    if (count < 2 || std::strcmp(fields[0], "memory") != 0) return false;
    uint64_t sizeKB = 0;
    if (!read_number(fields[1], kMaxSizeKB, &sizeKB) || sizeKB == 0) return false;
    uint64_t maxAge = kDefaultMaxAge;
    if (count == 3 && (!read_number(fields[2], UINT32_MAX, &maxAge) || maxAge == 0)) return false;
    const std::string key = entry.name != nullptr ? entry.name : "";
    const size_t slash = key.find('/');
    // Exactly one slash is required, with text on both sides of it.
    if (slash == std::string::npos || slash == 0 || slash + 1 == key.size() ||
        key.find('/', slash + 1) != std::string::npos) {
        return false;
    }
    out->name = key;
    out->type = key.substr(0, slash);
    out->subtype = key.substr(slash + 1);
    if (out->type == "*") {
        if (out->subtype != "*" || *haveDefault) return false;
        *haveDefault = true;
    }
    out->size = static_cast<uint32_t>(sizeKB * 1024);
    // One object may take at most a sixteenth of its cache, so a single large response cannot push
    // out everything else.
    out->maxObjectSize = out->size / 16;
    out->defaultMaxAge = static_cast<uint32_t>(maxAge);
    return true;
}

// The first MIME cache that takes the type, or null; *status 0x38cf0384
// for a type that is not "type/subtype".
MimeCache* match(const char* type, unsigned long* status) {
    *status = 0;
    const std::string text = type != nullptr ? type : "";
    const size_t slash = text.find('/');
    // A null type arrives here as an empty string and fails for want of a slash; "a/b/c" fails for
    // having two. Both count as general errors, unlike a well-formed type that no cache takes.
    if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos) {
        ++g_cache.generalErrors;
        *status = QNFWA0900I;
        return nullptr;
    }
    const std::string major = lower(text.substr(0, slash));
    const std::string minor = lower(text.substr(slash + 1));
    // The first hit wins, which relies on configure having put exact types before whole types and
    // the default last.
    for (MimeCache* cache : g_cache.caches) {
        if (cache->type == "*") return cache;
        if (cache->subtype == "*") {
            if (cache->type == major) return cache;
        } else if (cache->type == major && cache->subtype == minor) {
            return cache;
        }
    }
    return nullptr;
}

uint32_t bucket_of(uint32_t hash) { return hash % kBuckets; }

objcache_entry_s_t* find_entry(const std::string& key) {
    const uint32_t hash = path_hash_func(key.c_str());
    for (objcache_entry_s_t* e = g_cache.buckets[bucket_of(hash)]; e != nullptr; e = e->hashNext) {
        // Different hashes can share a bucket, and different keys can share a hash, so both are
        // compared.
        if (e->keyHash == hash && e->key == key) return e;
    }
    return nullptr;
}

// The entry must be in its cache's list. A null neighbour means it stood at that end, so the
// cache's head or tail pointer moves instead.
void lru_unlink(objcache_entry_s_t* e) {
    MimeCache* cache = e->cache;
    if (e->lruPrev != nullptr) e->lruPrev->lruNext = e->lruNext; else cache->lruHead = e->lruNext;
    if (e->lruNext != nullptr) e->lruNext->lruPrev = e->lruPrev; else cache->lruTail = e->lruPrev;
    e->lruPrev = e->lruNext = nullptr;
}

// The entry must already be out of the list. In an empty list it becomes the tail as well as the
// head.
void lru_push_front(objcache_entry_s_t* e) {
    MimeCache* cache = e->cache;
    e->lruPrev = nullptr;
    e->lruNext = cache->lruHead;
    if (cache->lruHead != nullptr) cache->lruHead->lruPrev = e; else cache->lruTail = e;
    cache->lruHead = e;
}

// The body comes from malloc or realloc and so goes back through free, while the response and the
// entry were made with new. The entry must already be unlinked, or the whole table is being torn
// down.
void free_entry(objcache_entry_s_t* e) {
    delete e->stored;
    std::free(e->data);
    delete e;
}

void remove_variant(const std::string& url, const std::string& encoding) {
    auto it = g_cache.variants.find(url);
    if (it == g_cache.variants.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), encoding), list.end());
    // Dropping the empty list lets a later lookup of this URL miss right away and keeps the map
    // from collecting dead URLs.
    if (list.empty()) g_cache.variants.erase(it);
}

void delete_entry(objcache_entry_s_t* e) {
    // An entry held by several callers may be deleted more than once. Without this test the
    // counters and the charge would be taken off twice.
    if ((e->flags & OBJCACHE_DELETED) != 0) return;
    MimeCache* cache = e->cache;
    ++cache->deletes;
    ++cache->deletesSinceRead;
    if (e->hashPrev != nullptr) e->hashPrev->hashNext = e->hashNext;
    else g_cache.buckets[bucket_of(e->keyHash)] = e->hashNext;
    if (e->hashNext != nullptr) e->hashNext->hashPrev = e->hashPrev;
    e->hashNext = e->hashPrev = nullptr;
    lru_unlink(e);
    remove_variant(e->url, e->encoding);
    --cache->count;
    // The subtraction is capped so that the unsigned sum stops at zero instead of wrapping.
    cache->used -= std::min(cache->used, e->charged);
    e->flags |= OBJCACHE_DELETED;
    // After this the pointer may be dead, so callers that go on must have saved what they need
    // from the entry beforehand.
    if (e->references == 0) {
        free_entry(e);
        return;
    }
    // Holders may still be reading the body, so the memory stays and its charge moves to the
    // pending figures until free_deleted runs.
    ++g_cache.pendingDeletes;
    g_cache.pendingSize += e->charged;
}

// The last reference of a deleted entry is gone.
void free_deleted(objcache_entry_s_t* e) {
    --g_cache.pendingDeletes;
    g_cache.pendingSize -= std::min(g_cache.pendingSize, e->charged);
    free_entry(e);
}

// Room is counted as none once the cache is charged up to or beyond its
// size, so that a cache charged past it never grows further.
uint32_t free_room(const MimeCache* cache) { return cache->used >= cache->size ? 0 : cache->size - cache->used; }

// Frees space from the cold end in two passes: first only expired entries, then fresh ones as
// well. Pending entries are spared both times because they are still being filled. It stops as
// soon as the need is met; entries already dropped stay dropped even when it fails.
bool make_room(MimeCache* cache, uint64_t need) {
    if (free_room(cache) >= need) return true;
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t now = g_clock();
        objcache_entry_s_t* e = cache->lruTail;
        while (e != nullptr && free_room(cache) < need) {
            // Read before the deletion, which clears the links and may free the entry.
            objcache_entry_s_t* warmer = e->lruPrev;
            // An entry whose expiry equals the present second counts as expired, the same boundary
            // that lookup uses.
            const bool spare = (e->flags & OBJCACHE_PENDING) != 0 || (pass == 0 && e->expiry > now);
            if (!spare) delete_entry(e);
            e = warmer;
        }
        if (free_room(cache) >= need) return true;
    }
    ++cache->noRoom;
    return false;
}

// The entry of the first encoding the client takes that is stored, or null.
objcache_entry_s_t* choose_variant(const std::vector<std::string>& stored, const char* url,
                                   const char* acceptEncoding, const char* userAgent) {
    // Returns the stored spelling, not the client's. The key is built from it, so a client asking
    // for "GZIP" still finds the entry keyed with "gzip".
    auto has = [&](const std::string& encoding) {
        for (const std::string& s : stored) {
            if (strcasecmp(s.c_str(), encoding.c_str()) == 0) return &s;
        }
        return static_cast<const std::string*>(nullptr);
    };
    AcceptEncodingIterator it(acceptEncoding);
    const std::string* chosen = nullptr;
    while (chosen == nullptr && it.next()) {
        const std::string token(it.name(), it.nameLength());
        const std::string* found = has(token);
        if (found == nullptr) continue;
        // The marker is recognised by its address, not its text, and skips the browser check. A
        // null agent is checked as an empty one. When gzip is refused the search goes on with the
        // client's next encoding.
        if (strcasecmp(found->c_str(), "gzip") == 0 && userAgent != OBJCACHE_ANY_USER_AGENT &&
            !checkUserAgent(url, userAgent != nullptr ? userAgent : "")) {
            continue;
        }
        chosen = found;
    }
    // An unencoded copy is the fallback even when the client's header does not name identity.
    if (chosen == nullptr) chosen = has("identity");
    if (chosen == nullptr) return nullptr;
    return find_entry(std::string(url) + "\n" + *chosen);
}

void miss(unsigned long* status) {
    ++g_cache.misses;
    ++g_cache.missesSinceRead;
    *status = QNFWA0903I;
}

}  // namespace

void objcache_configure(const kvlist_s_t* entries, std::string* badType, unsigned long* status) {
    *status = 0;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    // A second setup is refused until objcache_teardown has run, as replacing the list would
    // strand the caches and their entries.
    if (g_cache.setUp) {
        ++g_cache.generalErrors;
        *status = QNFWA0910I;
        return;
    }
    std::vector<MimeCache*> exact, whole, fallback;
    bool haveDefault = false;
    const uint32_t count = entries != nullptr ? entries->count : 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto* cache = new MimeCache();
        // All or nothing: the first refused entry frees the caches built so far and leaves the
        // global list untouched, so a corrected configuration can be tried again.
        if (!read_entry(entries->entries[i], &haveDefault, cache)) {
            if (badType != nullptr) *badType = entries->entries[i].name != nullptr ? entries->entries[i].name : "";
            delete cache;
            for (auto* list : {&exact, &whole, &fallback}) {
                for (MimeCache* c : *list) delete c;
            }
            *status = QNFWA0309E;
            return;
        }
        (cache->type == "*" ? fallback : cache->subtype == "*" ? whole : exact).push_back(cache);
    }
    // This order is what match depends on; within a group the configured order is kept.
    g_cache.caches = exact;
    g_cache.caches.insert(g_cache.caches.end(), whole.begin(), whole.end());
    g_cache.caches.insert(g_cache.caches.end(), fallback.begin(), fallback.end());
    g_cache.setUp = true;
    // With no entries the cache counts as set up but stays disabled. The release store pairs with
    // the acquire load in objcache_enabled.
    g_cache.enabled.store(!g_cache.caches.empty(), std::memory_order_release);
}

void objcache_setup(const kvlist_s_t* entries, unsigned long* status) {
    std::string badType;
    objcache_configure(entries, &badType, status);
    if (*status == QNFWA0309E) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cache, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0309E,
                   badType.c_str());
        // A bad entry ends the process after the message; other failures are left to the caller
        // through the status.
        std::exit(1);
    }
    if (*status != 0) return;
    kx_stats_doccache_setup(static_cast<int>(g_cache.caches.size()), objcache_reset_stats, objcache_get_stats,
                            kxcfg.vortane_config_instance_name);
}

// Frees entries in the table whatever their reference count, so callers must have given up theirs
// first. Afterwards objcache_configure can be called again.
void objcache_teardown() {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    g_cache.enabled.store(false, std::memory_order_release);
    for (objcache_entry_s_t*& head : g_cache.buckets) {
        while (head != nullptr) {
            objcache_entry_s_t* next = head->hashNext;
            free_entry(head);
            head = next;
        }
    }
    for (MimeCache* cache : g_cache.caches) delete cache;
    g_cache.caches.clear();
    g_cache.variants.clear();
    g_cache.uncachable = g_cache.pendingSize = g_cache.pendingDeletes = g_cache.generalErrors = 0;
    g_cache.misses = g_cache.missesSinceRead = 0;
    g_cache.setUp = false;
}

void objcache_set_clock(int64_t (*clock)()) { g_clock = clock != nullptr ? clock : system_clock; }

int64_t objcache_now() { return g_clock(); }

// A quick hint only. The state can change right after the load, which is why the calls that search
// or fill the cache check setUp again under the lock.
bool objcache_enabled() { return g_cache.enabled.load(std::memory_order_acquire); }

void objcache_type_is_cachable(const char* type, unsigned long* status) {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    if (!g_cache.setUp) {
        *status = QNFWA0909I;
        return;
    }
    // match must run first because it sets the status. Null with status zero means a valid type
    // that no cache takes.
    if (match(type, status) == nullptr && *status == 0) {
        ++g_cache.uncachable;
        *status = QNFWA0901I;
    }
}

uint32_t objcache_find_default_max_age(const char* type) {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    if (!g_cache.setUp) return kDefaultMaxAge;
    unsigned long status = 0;
    MimeCache* cache = match(type, &status);
    return cache != nullptr ? cache->defaultMaxAge : kDefaultMaxAge;
}

// A status of zero is a fresh hit. An expired entry is handed out too, under its own status, and
// carries a reference that must be released just the same. The data pointer stays valid while that
// reference is held, even if the entry is deleted meanwhile.
void objcache_entry_lookup(const char* url, const char* acceptEncoding, const char* userAgent,
                           objcache_entry_s_t** entry, uint32_t* dataLength, const char** data,
                           int64_t* expiry, uint32_t* lifetime, unsigned long* status) {
    *status = 0;
    *entry = nullptr;
    std::unique_lock<std::mutex> lock(g_cache.mutex);
    if (!g_cache.setUp) {
        *status = QNFWA0909I;
        return;
    }
    for (;;) {
        auto it = g_cache.variants.find(url != nullptr ? url : "");
        if (it == g_cache.variants.end()) return miss(status);
        objcache_entry_s_t* e = choose_variant(it->second, url, acceptEncoding, userAgent);
        if (e == nullptr) return miss(status);
        lru_unlink(e);
        lru_push_front(e);
        if ((e->flags & OBJCACHE_PENDING) != 0) {
            // Tells the filler that somebody must be woken when it releases or aborts. The waiter
            // takes no reference, and a request that parks again is counted again.
            e->flags |= OBJCACHE_WAITERS;
            ++e->cache->createWaits;
            // The entry may be gone when this wakes; it is looked for anew.
            g_cache.waiters.wait(lock);
            continue;
        }
        ++e->references;
        *entry = e;
        *dataLength = e->dataLength;
        *data = e->data;
        *expiry = e->expiry;
        *lifetime = e->lifetime;
        if (g_clock() < e->expiry) {
            ++e->cache->hits;
            ++e->cache->hitsSinceRead;
        } else {
            ++e->cache->staleHits;
            *status = QNFWA0905I;
        }
        return;
    }
}

// Takes ownership of the response on every path, including failures, so the caller must not delete
// it. On success the caller is the filler and must finish with release or abort, otherwise
// requests for this entry stay parked.
void objcache_entry_reserve(const char* type, const char* url, int64_t expiry, uint32_t lifetime,
                            HTTPResponse* stored, uint64_t expectedSize, objcache_entry_s_t** entry,
                            unsigned long* status) {
    *status = 0;
    *entry = nullptr;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    if (!g_cache.setUp) {
        delete stored;
        *status = QNFWA0909I;
        return;
    }
    const char* encodingHeader = stored->headers.get(HDR_CONTENT_ENCODING);
    const std::string encoding = encodingHeader != nullptr ? encodingHeader : "identity";
    const std::string key = std::string(url) + "\n" + encoding;
    MimeCache* cache = match(type, status);
    if (cache == nullptr) {
        if (*status == 0) {
            ++g_cache.uncachable;
            *status = QNFWA0901I;
        }
        delete stored;
        return;
    }
    // Also guarantees that the later casts of the expected size to 32 bits lose nothing.
    if (expectedSize > cache->maxObjectSize) {
        ++cache->tooBig;
        *status = QNFWA0906I;
        delete stored;
        return;
    }
    if (objcache_entry_s_t* old = find_entry(key)) {
        // Another request is already filling this key, and its entry is left alone.
        if ((old->flags & OBJCACHE_PENDING) != 0) {
            ++cache->mtErrors;
            *status = QNFWA0902I;
            delete stored;
            return;
        }
        ++old->cache->staleHits;
        // Removed before room is sought, so the old copy's charge counts as free space. Readers of
        // the old copy keep it until they release it.
        delete_entry(old);
    }
    if (!make_room(cache, expectedSize)) {
        *status = QNFWA0901I;
        delete stored;
        return;
    }
    auto* e = new objcache_entry_s_t();
    e->cache = cache;
    e->url = url;
    e->encoding = encoding;
    e->key = key;
    e->keyHash = path_hash_func(key.c_str());
    e->expiry = expiry;
    e->lifetime = lifetime;
    e->flags = OBJCACHE_PENDING;
    e->references = 1;
    e->stored = stored;
    e->headerSize = static_cast<uint32_t>(std::min<uint64_t>(stored->headers.getSize(), UINT32_MAX));
    e->capacity = static_cast<uint32_t>(expectedSize);
    // At least one byte, since malloc(0) may return null and would look like a failed allocation.
    e->data = static_cast<char*>(std::malloc(std::max<uint64_t>(expectedSize, 1)));
    if (e->data == nullptr) {
        ++g_cache.generalErrors;
        *status = QNFWA0908I;
        delete e->stored;
        delete e;
        return;
    }
    // The charge begins as the expected size alone; the header size joins it if append has to grow
    // the buffer.
    e->charged = static_cast<uint32_t>(expectedSize);
    // A reference to the bucket slot itself, so assigning to it below changes the table. Linking
    // starts only after the last failure exit, so no error path has to unlink.
    objcache_entry_s_t*& head = g_cache.buckets[bucket_of(e->keyHash)];
    e->hashNext = head;
    if (head != nullptr) head->hashPrev = e;
    head = e;
    lru_push_front(e);
    ++cache->count;
    cache->used += e->charged;
    g_cache.variants[e->url].push_back(encoding);
    *entry = e;
}

// Adds body bytes to an entry being filled. On failure the bytes stored so far and their charge
// are unchanged, and the caller still holds its reference.
void objcache_entry_append(objcache_entry_s_t* entry, uint64_t length, const char* data, unsigned long* status) {
    *status = 0;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    if (!g_cache.setUp) {
        *status = QNFWA0909I;
        return;
    }
    MimeCache* cache = entry->cache;
    const uint64_t newLength = static_cast<uint64_t>(entry->dataLength) + length;
    if (newLength > entry->capacity) {
        const uint64_t newCharge = newLength + entry->headerSize;
        if (newCharge > cache->maxObjectSize) {
            ++cache->tooBig;
            *status = QNFWA0906I;
            return;
        }
        const uint64_t shortfall = newLength - entry->capacity;
        // The entry may have been deleted or flushed while filling. It can still grow for its
        // holder, but needs no room in the cache and is charged to pendingSize.
        const bool counted = (entry->flags & OBJCACHE_DELETED) == 0;
        if (counted && !make_room(cache, shortfall)) {
            *status = QNFWA0901I;
            return;
        }
        // Growing by at least 1024 bytes saves reallocations for small pieces. With 1000 bytes
        // full, adding 100 gives a shortfall of 100 and a buffer of 2024, while the charge counts
        // 1100 plus the headers.
        const uint64_t grown = entry->capacity + std::max<uint64_t>(shortfall, 1024);
        char* bigger = static_cast<char*>(std::realloc(entry->data, grown));
        // A failed realloc leaves the old block valid, so the entry keeps it.
        if (bigger == nullptr) {
            ++g_cache.generalErrors;
            *status = QNFWA0908I;
            return;
        }
        entry->data = bigger;
        entry->capacity = static_cast<uint32_t>(grown);
        if (counted) {
            // Takes out the old charge and puts in the new one; the entry's own figure follows
            // below and must match.
            cache->used = cache->used - std::min(cache->used, entry->charged) + static_cast<uint32_t>(newCharge);
        } else {
            g_cache.pendingSize = g_cache.pendingSize - std::min(g_cache.pendingSize, entry->charged) +
                                  static_cast<uint32_t>(newCharge);
        }
        entry->charged = static_cast<uint32_t>(newCharge);
    }
    // With nothing to copy, data may be null, and memcpy does not allow a null pointer even for
    // zero bytes.
    if (length != 0) std::memcpy(entry->data + entry->dataLength, data, length);
    entry->dataLength = static_cast<uint32_t>(newLength);
}

// Drops one reference and clears the caller's pointer. Lookup never hands out a pending entry, so
// a pending one here is being released by its filler, and that publishes it.
void objcache_entry_release(objcache_entry_s_t** entry, unsigned long* status) {
    *status = 0;
    objcache_entry_s_t* e = *entry;
    *entry = nullptr;
    if (e == nullptr) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(g_cache.mutex);
        --e->references;
        if ((e->flags & OBJCACHE_PENDING) != 0) {
            e->flags &= ~OBJCACHE_PENDING;
            ++e->cache->additions;
            ++e->cache->additionsSinceRead;
        }
        if ((e->flags & OBJCACHE_WAITERS) != 0) {
            e->flags &= ~OBJCACHE_WAITERS;
            wake = true;
        }
        if ((e->flags & OBJCACHE_DELETED) != 0 && e->references == 0) free_deleted(e);
    }
    // Waiters of all entries share one condition, so all are woken and each searches again.
    // Notifying after the lock is dropped spares them from blocking on it at once.
    if (wake) g_cache.waiters.notify_all();
}

void objcache_entry_abort(objcache_entry_s_t** entry, unsigned long* status) {
    *status = 0;
    objcache_entry_s_t* e = *entry;
    *entry = nullptr;
    if (e == nullptr) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(g_cache.mutex);
        ++e->cache->aborts;
        --e->references;
        // Read before the entry can be freed below. The waiters find it gone and get a miss,
        // unless another fill has begun.
        wake = (e->flags & OBJCACHE_WAITERS) != 0;
        e->flags &= ~OBJCACHE_PENDING;
        if ((e->flags & OBJCACHE_DELETED) != 0) {
            if (e->references == 0) free_deleted(e);
        } else {
            // The filler's reference is already off, so with no other holder this frees the entry
            // immediately.
            delete_entry(e);
        }
    }
    if (wake) g_cache.waiters.notify_all();
}

// The caller's reference is not consumed and must still be released.
void objcache_entry_delete(objcache_entry_s_t* entry, unsigned long* status) {
    *status = 0;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    delete_entry(entry);
}

char* objcache_entry_get_header(objcache_entry_s_t* entry, const char* name, unsigned long* status) {
    *status = 0;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    const char* value = entry->stored != nullptr ? entry->stored->headers.get(name) : nullptr;
    if (value == nullptr) {
        *status = QNFWA0903I;
        return nullptr;
    }
    // A copy the caller must free, because the stored headers can change or disappear once the
    // lock is dropped.
    return strdup(value);
}

void objcache_entry_copy_response(objcache_entry_s_t* entry, HTTPResponse* response, unsigned long* status) {
    *status = 0;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    response->copyFrom(*entry->stored, HTTPMessage::copyHeadersOnly);
}

void objcache_find_variants(const char* url, char*** list, unsigned long* status) {
    *status = 0;
    *list = nullptr;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    if (!g_cache.setUp) {
        *status = QNFWA0909I;
        return;
    }
    auto it = g_cache.variants.find(url != nullptr ? url : "");
    if (it == g_cache.variants.end()) {
        *status = QNFWA0903I;
        return;
    }
    // One slot more than needed, zeroed by calloc, gives the null that ends the list for
    // objcache_free_variants.
    char** out = static_cast<char**>(std::calloc(it->second.size() + 1, sizeof(char*)));
    for (size_t i = 0; i < it->second.size(); ++i) out[i] = strdup(it->second[i].c_str());
    *list = out;
}

void objcache_free_variants(char** list, unsigned long* status) {
    *status = 0;
    if (list == nullptr) return;
    for (char** p = list; *p != nullptr; ++p) std::free(*p);
    std::free(list);
}

void objcache_flush(unsigned long* status) {
    *status = 0;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    if (!g_cache.setUp) {
        *status = QNFWA0909I;
        return;
    }
    // Each deletion moves the head on, which ends the inner loop. Pending entries go too, while
    // their fillers keep the memory through their reference.
    for (MimeCache* cache : g_cache.caches) {
        while (cache->lruHead != nullptr) delete_entry(cache->lruHead);
    }
}

void objcache_get_stats(uint32_t summary[6], int* caches, kx_stats_doccache_record** records,
                        unsigned long* status) {
    *status = 0;
    *caches = 0;
    *records = nullptr;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    if (!g_cache.setUp) {
        *status = QNFWA0909I;
        return;
    }
    const size_t n = g_cache.caches.size();
    // Room for at least one record, so an empty configuration does not yield the null that a
    // zero-sized calloc may return. The array passes to the caller.
    auto* out = static_cast<kx_stats_doccache_record*>(std::calloc(n == 0 ? 1 : n, sizeof(kx_stats_doccache_record)));
    for (size_t i = 0; i < n; ++i) {
        MimeCache* c = g_cache.caches[i];
        kx_stats_doccache_record& r = out[i];
        // Points into the cache's own name, so the record must not be used after teardown.
        r.mimeType = c->name.c_str();
        // The record's size is the space in use; the configured limit goes to maxSize.
        r.size = c->used;
        r.count = static_cast<uint32_t>(c->count);
        r.maxSize = c->size;
        r.defaultMaxAge = c->defaultMaxAge;
        r.maxEntrySize = c->maxObjectSize;
        r.hits = c->hits;
        r.hitsSinceRead = c->hitsSinceRead;
        r.staleHits = c->staleHits;
        r.createWaits = c->createWaits;
        r.noRoom = c->noRoom;
        r.additions = c->additions;
        r.additionsSinceRead = c->additionsSinceRead;
        r.aborts = c->aborts;
        r.deletionsSinceRead = c->deletesSinceRead;
        r.deletes = c->deletes;
        r.updates = c->updates;
        r.tooBig = c->tooBig;
        r.mimeTypeErrors = c->mtErrors;
        // Reading restarts these counts, so two readers would each see only part of the activity.
        c->hitsSinceRead = c->additionsSinceRead = c->deletesSinceRead = 0;
    }
    summary[0] = g_cache.uncachable;
    summary[1] = g_cache.pendingSize;
    summary[2] = g_cache.pendingDeletes;
    summary[3] = g_cache.generalErrors;
    summary[4] = g_cache.misses;
    summary[5] = g_cache.missesSinceRead;
    g_cache.missesSinceRead = 0;
    *caches = static_cast<int>(n);
    *records = out;
}

void objcache_reset_stats(void*) {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    for (MimeCache* c : g_cache.caches) {
        c->hits = c->hitsSinceRead = c->staleHits = c->createWaits = c->noRoom = c->additions = 0;
        c->additionsSinceRead = c->aborts = c->deletesSinceRead = c->deletes = c->updates = 0;
        c->tooBig = c->mtErrors = 0;
    }
    // The pending figures stay, as do each cache's count and used. They describe memory still held
    // and are subtracted from later, so zeroing them would spoil the accounting.
    g_cache.uncachable = g_cache.generalErrors = g_cache.misses = g_cache.missesSinceRead = 0;
}

// Can turn an expired entry fresh again without storing its body anew. Its place in the LRU list
// does not change, and earlier lookups keep the times they were given.
void objcache_entry_update_expiry(objcache_entry_s_t* entry, int64_t expiry, uint32_t lifetime,
                                  unsigned long* status) {
    *status = 0;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    entry->expiry = expiry;
    entry->lifetime = lifetime;
    ++entry->cache->updates;
}

void objcache_entry_add_uint_header(objcache_entry_s_t* entry, const char* name, uint64_t value,
                                    unsigned long* status) {
    *status = 0;
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    entry->stored->headers.put(name, value);
    // Only the header size is refreshed here; the charge picks it up when append next grows the
    // buffer.
    entry->headerSize = static_cast<uint32_t>(std::min<uint64_t>(entry->stored->headers.getSize(), UINT32_MAX));
}

// A snapshot: other threads may change the flags as soon as the lock is released.
uint32_t objcache_entry_flags(const objcache_entry_s_t* entry) {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    return entry->flags;
}
