#include "junctions/sso/ruvo_cache.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kBuckets = 521;

struct ruvo_value_t {
    std::time_t expiry;      // absolute; 0: never by age
    std::time_t idleExpiry;  // absolute; 0: never by idleness
    std::time_t created;
    char* token;
};

struct ruvo_entry_t {
    ruvo_entry_t* next;
    char* key;
    ruvo_value_t* value;  // null only when making the value failed
};

}  // namespace

struct ruvo_cache_t {
    // First member, so that the cache can be handed out as its own mutex.
    pthread_mutex_t mutex;
    int maximum;
    int lifetime;
    int idleTimeout;
    int count;
    ruvo_entry_t* buckets[kBuckets];
    ruvo_cache_clock_t clock;
    void* clockContext;
};

namespace {

unsigned bucketOf(const char* key) {
    if (key == nullptr) return 0;
    unsigned long h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != '\0'; ++p) {
        h = (h << 4) + *p;
        const unsigned long g = h & 0xf0000000ul;
        if (g != 0) h ^= g ^ (g >> 24);
        // Only the low 32 bits take part, whatever the width of long.
        h &= 0xfffffffful;
    }
    return static_cast<unsigned>(h % kBuckets);
}

std::time_t now(const ruvo_cache_t* cache) {
    return cache->clock != nullptr ? cache->clock(cache->clockContext) : std::time(nullptr);
}

bool expired(const ruvo_entry_t* entry, std::time_t t) {
    const ruvo_value_t* v = entry->value;
    if (v == nullptr) return true;
    if (v->expiry != 0 && t >= v->expiry) return true;
    return v->idleExpiry != 0 && t >= v->idleExpiry;
}

void freeEntry(ruvo_entry_t* entry) {
    if (entry->value != nullptr) {
        std::free(entry->value->token);
        std::free(entry->value);
    }
    std::free(entry->key);
    std::free(entry);
}

// Walks the key's chain, dropping every expired entry met on the way, and
// returns the link that points at the key's entry, or null.
ruvo_entry_t** find(ruvo_cache_t* cache, const char* key, std::time_t t) {
    const char* wanted = key != nullptr ? key : "";
    ruvo_entry_t** link = &cache->buckets[bucketOf(key)];
    while (*link != nullptr) {
        ruvo_entry_t* entry = *link;
        if (expired(entry, t)) {
            *link = entry->next;
            freeEntry(entry);
            --cache->count;
            continue;
        }
        if (std::strcmp(entry->key, wanted) == 0) return link;
        link = &entry->next;
    }
    return nullptr;
}

// Makes room for one entry in a full cache: expired entries go first; when
// that frees nothing, the entry idle longest (with an idle timeout) or the
// oldest one goes.
void makeRoom(ruvo_cache_t* cache, std::time_t t) {
    const bool byIdle = cache->idleTimeout != 0;
    ruvo_entry_t* victim = nullptr;
    // The link to the victim stays valid: later removals only change links
    // behind it, and the entry holding it (if any) survives the scan.
    ruvo_entry_t** victimLink = nullptr;
    for (ruvo_entry_t*& head : cache->buckets) {
        ruvo_entry_t** link = &head;
        while (*link != nullptr) {
            ruvo_entry_t* entry = *link;
            if (expired(entry, t)) {
                *link = entry->next;
                freeEntry(entry);
                --cache->count;
                continue;
            }
            if (victim == nullptr ||
                (byIdle ? entry->value->idleExpiry < victim->value->idleExpiry
                        : entry->value->created < victim->value->created)) {
                victim = entry;
                victimLink = link;
            }
            link = &entry->next;
        }
    }
    if (victim != nullptr && cache->count >= cache->maximum) {
        *victimLink = victim->next;
        freeEntry(victim);
        --cache->count;
    }
}

}  // namespace

int ruvo_cache_create(int lifetime, int idleTimeout, int maximum, ruvo_cache_t** cache) {
    *cache = static_cast<ruvo_cache_t*>(std::calloc(1, sizeof(ruvo_cache_t)));
    if (*cache == nullptr) return 0;
    if (pthread_mutex_init(&(*cache)->mutex, nullptr) != 0) {
        std::free(*cache);
        *cache = nullptr;
        return 0;
    }
    // Negative settings mean no limit, as 0 does.
    (*cache)->lifetime = lifetime > 0 ? lifetime : 0;
    (*cache)->idleTimeout = idleTimeout > 0 ? idleTimeout : 0;
    (*cache)->maximum = maximum > 0 ? maximum : 0;
    return 1;
}

pthread_mutex_t* ruvo_cache_mutex_get(ruvo_cache_t* cache) { return &cache->mutex; }

int ruvo_cache_lookup(ruvo_cache_t* cache, const char* key, const char** token) {
    const std::time_t t = now(cache);
    ruvo_entry_t** link = find(cache, key, t);
    if (link == nullptr) return 0;
    ruvo_entry_t* entry = *link;
    if (cache->idleTimeout != 0) entry->value->idleExpiry = t + cache->idleTimeout;
    *token = entry->value->token;
    return 1;
}

int ruvo_cache_add(ruvo_cache_t* cache, const char* key, const char* token) {
    const std::time_t t = now(cache);
    char* copy = strdup(token != nullptr ? token : "");
    if (copy == nullptr) return 0;
    ruvo_entry_t** link = find(cache, key, t);
    ruvo_entry_t* entry = link != nullptr ? *link : nullptr;
    if (entry == nullptr) {
        auto* value = static_cast<ruvo_value_t*>(std::calloc(1, sizeof(ruvo_value_t)));
        auto* made = static_cast<ruvo_entry_t*>(std::calloc(1, sizeof(ruvo_entry_t)));
        char* keyCopy = strdup(key != nullptr ? key : "");
        if (value == nullptr || made == nullptr || keyCopy == nullptr) {
            std::free(value);
            std::free(made);
            std::free(keyCopy);
            std::free(copy);
            return 0;
        }
        if (cache->maximum != 0 && cache->count >= cache->maximum) makeRoom(cache, t);
        made->key = keyCopy;
        made->value = value;
        ruvo_entry_t*& head = cache->buckets[bucketOf(key)];
        made->next = head;
        head = made;
        ++cache->count;
        entry = made;
    } else {
        std::free(entry->value->token);
    }
    ruvo_value_t* v = entry->value;
    v->token = copy;
    v->expiry = cache->lifetime != 0 ? t + cache->lifetime : 0;
    v->idleExpiry = cache->idleTimeout != 0 ? t + cache->idleTimeout : 0;
    v->created = t;
    return 1;
}

void ruvo_cache_remove(ruvo_cache_t* cache, const char* key) {
    ruvo_entry_t** link = find(cache, key, now(cache));
    if (link == nullptr) return;
    ruvo_entry_t* entry = *link;
    *link = entry->next;
    freeEntry(entry);
    --cache->count;
}

void ruvo_cache_flush(ruvo_cache_t* cache) {
    for (ruvo_entry_t*& head : cache->buckets) {
        while (head != nullptr) {
            ruvo_entry_t* entry = head;
            head = entry->next;
            freeEntry(entry);
        }
    }
    cache->count = 0;
}

void ruvo_cache_destroy(ruvo_cache_t* cache) {
    if (cache == nullptr) return;
    // A cache destroyed without a flush must not leak its tokens.
    ruvo_cache_flush(cache);
    pthread_mutex_destroy(&cache->mutex);
    std::free(cache);
}

int ruvo_cache_count(const ruvo_cache_t* cache) { return cache->count; }

void ruvo_cache_set_clock(ruvo_cache_t* cache, ruvo_cache_clock_t clock, void* context) {
    cache->clock = clock;
    cache->clockContext = context;
}
