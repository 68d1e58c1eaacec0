#include "vyn_cache.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

time_t systemClock() { return time(nullptr); }

std::atomic<vyn_cache_clock_fn> g_clock{systemClock};

time_t now() { return g_clock.load()(); }

unsigned elfHash(const char* user, const char* resource) {
    uint32_t h = 0;
    for (const char* text : {user, resource}) {
        if (text == nullptr) continue;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
            h = (h << 4) + *p;
            uint32_t g = h & 0xf0000000u;
            if (g != 0) h ^= g >> 24;
            h &= ~g;
        }
    }
    return h % VYN_CACHE_BUCKETS;
}

char* copyText(const char* text, bool& failed) {
    if (text == nullptr) return nullptr;
    char* c = strdup(text);
    if (c == nullptr) failed = true;
    return c;
}

// Passwords are cleared before their memory goes back.
void freeSecret(char* text) {
    if (text == nullptr) return;
    volatile char* p = text;
    while (*p != '\0') *p++ = '\0';
    free(text);
}

void freeData(vyn_cache_data_t* data) {
    if (data == nullptr) return;
    free(data->user);
    freeSecret(data->password);
    free(data);
}

void freeEntry(vyn_cache_entry_t* e) {
    free(e->user);
    free(e->resource);
    freeData(e->data);
    free(e);
}

bool expired(const vyn_cache_entry_t* e, time_t t) {
    if (e->data == nullptr) return true;
    if (e->data->lifetimeExpiry != 0 && t >= e->data->lifetimeExpiry) return true;
    if (e->data->idleExpiry != 0 && t >= e->data->idleExpiry) return true;
    return false;
}

// Walks the bucket of (user, resource), dropping expired entries on the way.
vyn_cache_entry_t* find(vyn_cache_t* cache, const char* user, const char* resource, time_t t) {
    if (user == nullptr || resource == nullptr) return nullptr;
    vyn_cache_entry_t** link = &cache->buckets[elfHash(user, resource)];
    vyn_cache_entry_t* match = nullptr;
    while (*link != nullptr) {
        vyn_cache_entry_t* e = *link;
        if (expired(e, t)) {
            *link = e->next;
            freeEntry(e);
            --cache->count;
            continue;
        }
        if (match == nullptr && strcmp(e->user, user) == 0 && strcmp(e->resource, resource) == 0) match = e;
        link = &e->next;
    }
    return match;
}

// With the maximum reached: drops expired entries and, when still full, the
// one that went idle first (or the oldest without an idle timeout).
void makeRoom(vyn_cache_t* cache, time_t t) {
    vyn_cache_entry_t** victimLink = nullptr;
    vyn_cache_entry_t* victim = nullptr;
    for (unsigned b = 0; b < VYN_CACHE_BUCKETS; ++b) {
        vyn_cache_entry_t** link = &cache->buckets[b];
        while (*link != nullptr) {
            vyn_cache_entry_t* e = *link;
            if (expired(e, t)) {
                *link = e->next;
                freeEntry(e);
                --cache->count;
                continue;
            }
            time_t key = cache->idleTimeout != 0 ? e->data->idleExpiry : e->data->created;
            time_t best = victim == nullptr ? 0 : cache->idleTimeout != 0 ? victim->data->idleExpiry
                                                                          : victim->data->created;
            if (victim == nullptr || key < best) {
                victim = e;
                victimLink = link;
            }
            link = &e->next;
        }
    }
    // Unlinking above may have moved the victim's link: find it again.
    if (cache->count >= cache->maxEntries && victim != nullptr) {
        vyn_cache_entry_t** link = &cache->buckets[elfHash(victim->user, victim->resource)];
        while (*link != victim) link = &(*link)->next;
        victimLink = link;
        *victimLink = victim->next;
        freeEntry(victim);
        --cache->count;
    }
}

}  // namespace

void vyn_cache_set_clock(vyn_cache_clock_fn clock) { g_clock.store(clock != nullptr ? clock : systemClock); }

int vyn_cache_create(unsigned lifetime, unsigned idleTimeout, unsigned maxEntries, vyn_cache_t** cache) {
    *cache = nullptr;
    auto* c = static_cast<vyn_cache_t*>(calloc(1, sizeof(vyn_cache_t)));
    if (c == nullptr) return 0;
    if (pthread_mutex_init(&c->mutex, nullptr) != 0) {
        free(c);
        return 0;
    }
    c->lifetime = lifetime;
    c->idleTimeout = idleTimeout;
    c->maxEntries = maxEntries;
    *cache = c;
    return 1;
}

int vyn_cache_lookup(vyn_cache_t* cache, const char* user, const char* resource, const char** backendUser,
                     const char** password) {
    time_t t = now();
    vyn_cache_entry_t* e = find(cache, user, resource, t);
    if (e == nullptr) return 0;
    if (cache->idleTimeout != 0) e->data->idleExpiry = t + cache->idleTimeout;
    *backendUser = e->data->user;
    *password = e->data->password;
    return 1;
}

int vyn_cache_add(vyn_cache_t* cache, const char* user, const char* resource, const char* backendUser,
                  const char* password) {
    if (user == nullptr || resource == nullptr) return 0;
    time_t t = now();
    bool failed = false;
    auto* data = static_cast<vyn_cache_data_t*>(calloc(1, sizeof(vyn_cache_data_t)));
    if (data == nullptr) return 0;
    data->user = copyText(backendUser, failed);
    data->password = copyText(password, failed);
    data->lifetimeExpiry = cache->lifetime != 0 ? t + cache->lifetime : 0;
    data->idleExpiry = cache->idleTimeout != 0 ? t + cache->idleTimeout : 0;
    data->created = t;
    if (failed) {
        freeData(data);
        return 0;
    }

    vyn_cache_entry_t* e = find(cache, user, resource, t);
    if (e != nullptr) {
        freeData(e->data);
        e->data = data;
        return 1;
    }
    if (cache->maxEntries != 0 && cache->count >= cache->maxEntries) makeRoom(cache, t);
    e = static_cast<vyn_cache_entry_t*>(calloc(1, sizeof(vyn_cache_entry_t)));
    if (e == nullptr) {
        freeData(data);
        return 0;
    }
    e->user = copyText(user, failed);
    e->resource = copyText(resource, failed);
    e->data = data;
    if (failed) {
        freeEntry(e);
        return 0;
    }
    unsigned b = elfHash(user, resource);
    e->next = cache->buckets[b];
    cache->buckets[b] = e;
    ++cache->count;
    return 1;
}

void vyn_cache_remove(vyn_cache_t* cache, const char* user, const char* resource) {
    if (user == nullptr || resource == nullptr) return;
    vyn_cache_entry_t** link = &cache->buckets[elfHash(user, resource)];
    while (*link != nullptr) {
        vyn_cache_entry_t* e = *link;
        if (strcmp(e->user, user) == 0 && strcmp(e->resource, resource) == 0) {
            *link = e->next;
            freeEntry(e);
            --cache->count;
            return;
        }
        link = &e->next;
    }
}

void vyn_cache_flush(vyn_cache_t* cache) {
    for (auto& head : cache->buckets) {
        while (head != nullptr) {
            vyn_cache_entry_t* e = head;
            head = e->next;
            freeEntry(e);
        }
    }
    cache->count = 0;
}

void vyn_cache_destroy(vyn_cache_t* cache) {
    if (cache == nullptr) return;
    pthread_mutex_destroy(&cache->mutex);
    free(cache);
}

pthread_mutex_t* vyn_cache_mutex_get(vyn_cache_t* cache) { return &cache->mutex; }
