// The cache stage: decides from the back end's response head whether and
// for how long the response may be kept, then copies the body into a cache
// entry while it passes on towards the client.
#include "http/filters/cache_filter.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/filters/cache_parse.h"
#include "http/filters/common_filter.h"
#include "http/filters/objcache.h"
#include "http/http_date.h"
#include "http/http_header_table.h"
#include "http/http_header_token_iterator.h"
#include "http/http_response.h"
#include "webcore/dvw_memory.h"
#include "wwa_msgs.h"

namespace {

// The bits record which headers were seen, since a zero field alone cannot tell.
// CACHE_FLAG_AUTHORIZED lives in the same word and must stay clear of these values.
enum : uint32_t {
    F_CONTENT_TYPE = 0x1,
    F_CONTENT_LENGTH = 0x2,
    F_MAX_AGE = 0x4,
    F_S_MAXAGE = 0x8,
    F_DATE = 0x10,
    F_LAST_MODIFIED = 0x20,
    F_EXPIRES = 0x40,
    F_AGE = 0x80,
    F_NOT_CACHING = 0x100,
};

constexpr int64_t kMaxSeconds = INT32_MAX;

// Owns url and contentType as heap copies. The compressed pointer is borrowed and read when the
// head arrives, so its target must live until then. A null entry means nothing is being copied.
struct cache_filter_state {
    uint32_t flags;
    char* url;
    char* contentType;
    uint64_t contentLength;
    int32_t maxAge;
    int32_t sMaxAge;
    int64_t date;
    int64_t lastModified;
    int64_t expires;
    int64_t requestTime;
    int64_t responseTime;
    int32_t age;
    objcache_entry_s_t* entry;
    int responseFromCache;
    uint32_t* compressed;
};

int64_t clamp_seconds(int64_t value) { return std::clamp<int64_t>(value, 0, kMaxSeconds); }

// The flag makes cleanup abort an entry that is still open, so a refusal at a late point cannot
// leave a partial body in the cache.
int not_caching(cache_filter_state* state) {
    state->flags |= F_NOT_CACHING;
    return 1;
}

bool has_token(const char* value, const char* token) {
    if (value == nullptr) return false;
    HTTPHeaderTokenIterator it(value, 0);
    return it.hasTokenIgnoreCase(token);
}

// The Cache-Control directives of the response; false: not caching.
bool read_cache_control(cache_filter_state* state, const char* value, unsigned long* status) {
    // Once false it is not set back, so a later "public" cannot undo "private".
    bool keep = true;
    cache_filter_each_directive(value, [&](const char* name, const char* arg) {
        if (strcasecmp(name, "max-age") == 0 || strcasecmp(name, "s-maxage") == 0) {
            const int32_t number = cache_filter_get_uint(arg);
            // An unreadable number is reported as an error as well as stopping the caching.
            if (number < 0) {
                *status = QNFWA1952E;
                keep = false;
            } else if (strcasecmp(name, "max-age") == 0) {
                state->maxAge = number;
                state->flags |= F_MAX_AGE;
            } else {
                state->sMaxAge = number;
                state->flags |= F_S_MAXAGE;
            }
        } else if (strcasecmp(name, "no-cache") == 0 || strcasecmp(name, "no-store") == 0 ||
                   strcasecmp(name, "must-revalidate") == 0 || strcasecmp(name, "proxy-revalidate") == 0 ||
                   strcasecmp(name, "private") == 0) {
            keep = false;
        } else if (strcasecmp(name, "public") == 0) {
            // An explicit "public" lifts the bar on a personal answer; a lifetime alone does not.
            state->flags &= ~CACHE_FLAG_AUTHORIZED;
        }
        return keep;
    });
    return keep;
}

// Refusals come first, then age and lifetime, and an entry is reserved only for a response that is
// still fresh. Returns 0 only when an entry was reserved.
int cache_filter_handle_hdr(void* filterState, HTTPResponse* response, unsigned long* status) {
    *status = 0;
    auto* state = static_cast<cache_filter_state*>(filterState);
    if (state->url == nullptr) return not_caching(state);
    // A body that came from the cache is stored again only if it has been compressed since, as it
    // is otherwise already there.
    if (state->responseFromCache != 0 && *state->compressed == 0) return not_caching(state);
    if (response->statusCode != 200) return not_caching(state);

    state->responseTime = objcache_now();
    const char* type = response->headers.get(HDR_CONTENT_TYPE);
    if (type == nullptr) return not_caching(state);
    while (*type == ' ' || *type == '\t') ++type;
    // " text/html ; charset=utf-8" ends up as "text/html", so parameters do not affect the type
    // lookup.
    std::string typeText(type, std::strcspn(type, ";"));
    while (!typeText.empty() && (typeText.back() == ' ' || typeText.back() == '\t')) typeText.pop_back();
    objcache_type_is_cachable(typeText.c_str(), status);
    if (*status == QNFWA0901I) *status = 0;
    if (*status != 0) return not_caching(state);
    state->contentType = xstrdup(typeText.c_str());
    state->flags |= F_CONTENT_TYPE;

    if (const char* length = response->headers.get(HDR_CONTENT_LENGTH)) {
        bool ok = false;
        state->contentLength = cache_filter_get_ulong(length, &ok);
        if (!ok) {
            *status = QNFWA1964E;
            return not_caching(state);
        }
        state->flags |= F_CONTENT_LENGTH;
    }
    if (has_token(response->headers.get("pragma"), "no-cache")) return not_caching(state);
    if (const char* control = response->headers.get("cache-control")) {
        if (!read_cache_control(state, control, status)) return not_caching(state);
    }
    HTTPHeaderSet* headers = &response->headers;
    // The helper returns false both for a missing and for an unreadable date; the flag tells them
    // apart. An unreadable Date only stops caching, so its error is cleared.
    if (!check_date_type_header(headers, "date", &state->date, F_DATE, &state->flags, status) &&
        (state->flags & F_DATE) != 0) {
        *status = 0;
        return not_caching(state);
    }
    // Here an unreadable date keeps its error status, unlike Date and Expires.
    if (!check_date_type_header(headers, "last-modified", &state->lastModified, F_LAST_MODIFIED, &state->flags,
                                status) &&
        *status != 0) {
        return not_caching(state);
    }
    if (!check_date_type_header(headers, "expires", &state->expires, F_EXPIRES, &state->flags, status) &&
        (state->flags & F_EXPIRES) != 0) {
        // An unreadable Expires means already expired.
        *status = 0;
        // Zero lies before any ordinary Date, so the comparison further down refuses the response
        // even when it also has a max-age.
        state->expires = 0;
    }
    if (const char* age = response->headers.get("age")) {
        const int32_t number = cache_filter_get_uint(age);
        if (number < 0) {
            *status = QNFWA1952E;
            return not_caching(state);
        }
        state->age = number;
        state->flags |= F_AGE;
    }
    // The cache key does not follow the request headers a Vary may name, and a partial or
    // transfer-coded body is not the plain whole one that a later hit sends.
    if (response->headers.get(HDR_TRANSFER_ENCODING) != nullptr || response->headers.get(HDR_CONTENT_RANGE) != nullptr ||
        response->headers.get(HDR_VARY) != nullptr) {
        return not_caching(state);
    }
    if ((state->flags & F_DATE) == 0) state->date = state->responseTime;
    if ((state->flags & F_EXPIRES) != 0) {
        state->flags &= ~CACHE_FLAG_AUTHORIZED;
        if (state->expires < state->date) return not_caching(state);
    }
    // Must stay below the Cache-Control and Expires steps, as both can clear the flag.
    if ((state->flags & CACHE_FLAG_AUTHORIZED) != 0) return not_caching(state);

    // With request time 1000, response time 1002, Date 990 and Age 5, the apparent age is the
    // larger of 12 and 5. Adding the 2 seconds of waiting gives a current age of 14.
    const int64_t apparentAge = std::max<int64_t>(state->responseTime - state->date, std::max(state->age, 0));
    const int64_t currentAge = clamp_seconds(apparentAge + (state->responseTime - state->requestTime));
    int64_t lifetime;
    // The first source present wins, even with a value of 0: s-maxage=0 beside max-age=60 gives
    // lifetime 0, and the response is not kept.
    if ((state->flags & F_S_MAXAGE) != 0) {
        lifetime = state->sMaxAge;
    } else if ((state->flags & F_MAX_AGE) != 0) {
        lifetime = state->maxAge;
    } else if ((state->flags & F_EXPIRES) != 0) {
        lifetime = clamp_seconds(state->expires - state->date);
    } else if ((state->flags & F_LAST_MODIFIED) != 0) {
        // A tenth of the time since the last change, at most a day: 100000 seconds give 10000,
        // while 2000000 would give 200000 and are cut to 86400.
        lifetime = std::clamp<int64_t>((state->date - state->lastModified) / 10, 0, 86400);
    } else {
        lifetime = objcache_find_default_max_age(state->contentType);
    }
    lifetime = clamp_seconds(lifetime);
    if (lifetime <= currentAge) return not_caching(state);

    // A separate copy is trimmed, so the client's own response keeps these headers.
    auto* stored = new HTTPResponse(0);
    stored->copyFrom(*response, HTTPMessage::copyHeadersOnly);
    for (const char* name : {"connection", "keep-alive", "trailer", "age", "upgrade", "set-cookie2"}) {
        stored->headers.remove(name);
    }
    unsigned long reserve = 0;
    // Age already spent is taken off the expiry: lifetime 60 and current age 14 leave 46 seconds.
    // The full lifetime is stored beside it, which lets cacheCheckRequest work the age out again.
    objcache_entry_reserve(state->contentType, state->url, objcache_now() + lifetime - currentAge,
                           static_cast<uint32_t>(lifetime), stored, state->contentLength, &state->entry, &reserve);
    // The failure stays in its own status variable, so the response goes on uncached and without
    // an error.
    if (reserve != 0) return not_caching(state);
    return 0;
}

int cache_filter_handle_data(void* filterState, client_pipe_s_t* next, const char* data, uint64_t length,
                             uint64_t* consumed, unsigned long* status) {
    *status = 0;
    *consumed = length;
    auto* state = static_cast<cache_filter_state*>(filterState);
    // The client's bytes go first, so trouble with the cache copy cannot hold them back.
    client_pipe_push_body(next, data, length, status);
    if (*status != 0) return not_caching(state);
    if (state->entry == nullptr || length == 0) return 0;
    objcache_entry_append(state->entry, length, data, status);
    if (*status == 0) return 0;
    unsigned long ignored = 0;
    // Cleanup looks at the entry again and relies on the abort having cleared the pointer.
    objcache_entry_abort(&state->entry, &ignored);
    // These two codes only end the copying; other failures are reported to the caller.
    if (*status == QNFWA0906I || *status == QNFWA0901I) *status = 0;
    return not_caching(state);
}

void cache_filter_cleanup(common_filter_state_s_t* common, unsigned char abort) {
    auto* state = static_cast<cache_filter_state*>(common->filter_state);
    if (state->entry != nullptr) {
        unsigned long status = 0;
        // Only a body that ran to its end without a refusal stays in the cache; a cut-off one
        // would be served as if whole.
        if ((state->flags & F_NOT_CACHING) != 0 || abort != 0) {
            objcache_entry_abort(&state->entry, &status);
        } else {
            objcache_entry_release(&state->entry, &status);
        }
    }
    std::free(state->url);
    std::free(state->contentType);
    std::free(state);
}

}  // namespace

// True only for a date read by this call. The flag is set before parsing, so an unreadable header
// also counts as seen, and a flag already set returns false without reading.
bool check_date_type_header(HTTPHeaderSet* headers, const char* name, int64_t* out, uint32_t flag,
                            uint32_t* flags, unsigned long* status) {
    if ((*flags & flag) != 0) return false;
    const char* value = headers->get(name);
    if (value == nullptr) return false;
    *flags |= flag;
    if (!parse_http_date(value, nullptr, out)) {
        *status = QNFWA1952E;
        return false;
    }
    return true;
}

void cache_filter_init(client_pipe_s_t* stage, client_pipe_s_t* next, bool responseFromCache,
                       uint32_t* compressed, unsigned long* status) {
    *status = 0;
    auto* state = static_cast<cache_filter_state*>(xcalloc(1, sizeof(cache_filter_state)));
    // Start of the waiting time that the header callback adds to the age, so the stage should be
    // set up before the response arrives.
    state->requestTime = objcache_now();
    state->responseFromCache = responseFromCache ? 1 : 0;
    state->compressed = compressed;
    common_filter_init(stage, next, cache_filter_handle_hdr, cache_filter_handle_data, cache_filter_cleanup, state);
}

// Keeps its own copy and frees the previous one. It must run before the response head arrives; a
// null URL turns caching off.
void cache_filter_set_url(void* filterState, const char* url) {
    auto* state = static_cast<cache_filter_state*>(filterState);
    std::free(state->url);
    state->url = url != nullptr ? xstrdup(url) : nullptr;
}

// Adds bits to those already set and clears none.
void cache_filter_set_flags(void* filterState, uint32_t flags) {
    static_cast<cache_filter_state*>(filterState)->flags |= flags;
}
