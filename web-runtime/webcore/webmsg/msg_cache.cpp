#include "msg_cache.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv/kv_msg.h"
#include "webcore/webmsg.h"
#include "webmsg_internal.h"
#include "wyt_msgs.h"

namespace webmsg_detail {

namespace {

constexpr std::uint32_t kBuckets = 300;

pthread_key_t g_cache_key;
pthread_once_t g_cache_once = PTHREAD_ONCE_INIT;
bool g_cache_key_ok = false;

void free_cache(void* cache) { delete static_cast<MsgCache*>(cache); }

void msg_cache_key_init() {
    int rc = pthread_key_create(&g_cache_key, free_cache);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_fatal, QNFYT0467E, rc);
        abort();
    }
    g_cache_key_ok = true;
}

std::string unknown_text(std::uint32_t number) {
    char text[64];
    snprintf(text, sizeof text, "Unknown message number (0x%8.8lx).",
             static_cast<unsigned long>(number));
    return text;
}

MsgCache* thread_cache() {
    msg_cache_once();
    auto* cache = static_cast<MsgCache*>(pthread_getspecific(g_cache_key));
    if (cache == nullptr) {
        cache = new MsgCache();
        pthread_setspecific(g_cache_key, cache);
    }
    return cache;
}

}  // namespace

void msg_cache_once() {
    if (pthread_once(&g_cache_once, msg_cache_key_init) != 0 || !g_cache_key_ok) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_fatal, QNFYT0199E, __FILE__,
                   __LINE__);
        abort();
    }
}

MsgCacheKey::MsgCacheKey(std::uint32_t n, const char* loc) : number(n), locale{} {
    const char* l = (loc != nullptr && *loc != '\0') ? loc : "C";
    strncpy(locale, l, sizeof locale - 1);
}

std::uint32_t MsgCacheKey::hash() const {
    std::uint32_t h = 0;
    unsigned char bytes[sizeof number];
    memcpy(bytes, &number, sizeof number);
    for (unsigned char b : bytes) h = h * 33 + b;
    for (const char* p = locale; *p != '\0'; ++p) h = h * 33 + static_cast<unsigned char>(*p);
    return h;
}

bool MsgCacheKey::operator==(const MsgCacheKey& other) const {
    return number == other.number && strcmp(locale, other.locale) == 0;
}

// hashTable makes 3/2 buckets per expected member.
MsgCache::MsgCache() : texts_(true, kBuckets * 2 / 3) {}

std::string MsgCache::fetch(const char* locale, std::uint32_t number) {
    unsigned long status = 0;
    if (strcmp(locale, "NULL") == 0) {
        char* text = kv_msg_get_msg(number, &status);
        std::string result = (text != nullptr && status == 0) ? std::string(text) : unknown_text(number);
        free(text);
        return result;
    }
    if (strcmp(locale, "C") == 0 || strcmp(locale, "en") == 0) {
        const char* text = kv_msg_get_default_msg(number, &status);
        return text != nullptr ? std::string(text) : unknown_text(number);
    }
    char* text = kv_msg_get_locale_cat_msg(number, locale, "UTF8", 0, &status);
    std::string result = (text != nullptr && status == 0) ? std::string(text) : std::string();
    free(text);
    return result;
}

const char* MsgCache::get(const char* locale, std::uint32_t number) {
    const MsgCacheKey key(number, locale);
    std::string* text = texts_.find(key);
    if (text == nullptr) {
        // An empty text records that the locale has none, so the catalog is
        // not asked again.
        text = new std::string(fetch(key.locale, number));
        texts_.put(key, text);
    }
    return text->empty() ? nullptr : text->c_str();
}

const char* msg_cache_get(const char* locale, std::uint32_t number) {
    return thread_cache()->get(locale, number);
}

int msg_cache_members() {
    msg_cache_once();
    auto* cache = static_cast<MsgCache*>(pthread_getspecific(g_cache_key));
    return cache != nullptr ? cache->members() : 0;
}

}  // namespace webmsg_detail
