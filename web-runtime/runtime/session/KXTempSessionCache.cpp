#include "dvweb/session/KXTempSessionCache.h"

#include <cerrno>
#include <ctime>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "dvweb/session/ses_cache.h"
#include "session_trace.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"
#include "webcore/dvwthread.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

using kxsession::TraceScope;

namespace {

// 99 expected members: 148 buckets.
constexpr std::uint32_t kExpectedMembers = 99;
constexpr int kKeyBytes = 36;

void logThreadError(unsigned long code, int error) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, code, error);
}

void logNotConfigured() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_cache, svc_c_sev_notice, QNFWA0909I);
}

}  // namespace

KXTempSessionCache::KXTempSessionCache() : table_(true, kExpectedMembers) {}

KXTempSessionCache::~KXTempSessionCache() {
    shutdown();
    table_.clear(1);
}

int KXTempSessionCache::lock() {
    const int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) logThreadError(QNFYT0456E, rc);
    return rc;
}

int KXTempSessionCache::unlock() {
    const int rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0) logThreadError(QNFYT0457E, rc);
    return rc;
}

int KXTempSessionCache::initialize(std::uint32_t lifetime, bool removeOnRead) {
    if (initialized_.load()) return 0;
    trace_ = dvwtrace_init(nsupper_svc_handle, wns_s_session);
    TraceScope scope(trace_, "KXTempSessionCache::initialize");
    lifetime_ = lifetime;
    removeOnRead_ = removeOnRead;
    stop_ = false;
    int rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) {
        logThreadError(QNFYT0454E, rc);
        return rc;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(&wake_, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        logThreadError(QNFYT0458E, rc);
        pthread_mutex_destroy(&mutex_);
        return rc;
    }
    rc = dvwthread_create(&thread_, nullptr, cleanupThread, this);
    if (rc != 0) {
        logThreadError(QNFYT0450E, rc);
        pthread_cond_destroy(&wake_);
        pthread_mutex_destroy(&mutex_);
        return rc;
    }
    initialized_.store(true);
    return 0;
}

void KXTempSessionCache::shutdown() {
    if (!initialized_.load()) return;
    TraceScope scope(trace_, "KXTempSessionCache::shutdown");
    if (lock() != 0) return;
    stop_ = true;
    const int signalled = pthread_cond_signal(&wake_);
    if (signalled != 0) logThreadError(QNFYT0462E, signalled);
    unlock();
    if (signalled == 0) pthread_join(thread_, nullptr);
    initialized_.store(false);
    pthread_mutex_destroy(&mutex_);
    pthread_cond_destroy(&wake_);
}

template <typename Work>
unsigned long KXTempSessionCache::underLock(Work work) {
    const int locked = lock();
    if (locked != 0) return static_cast<unsigned long>(locked);
    const unsigned long status = work();
    const int unlocked = unlock();
    return unlocked != 0 ? static_cast<unsigned long>(unlocked) : status;
}

void* KXTempSessionCache::cleanupThread(void* self) {
    static_cast<KXTempSessionCache*>(self)->cleanup();
    return nullptr;
}

void KXTempSessionCache::cleanup() {
    if (lock() != 0) return;
    // A lifetime under two seconds would make the interval 0: walk once a
    // second then.
    const std::uint32_t interval = lifetime_ / 2 > 0 ? lifetime_ / 2 : 1;
    while (!stop_) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += interval;
        while (!stop_) {
            if (pthread_cond_timedwait(&wake_, &mutex_, &deadline) == ETIMEDOUT) break;
        }
        if (stop_) break;
        const long now = ses_cache_now();
        std::vector<std::string> expired;
        for (std::uint32_t i = 0; i < table_.bucketCount; ++i) {
            for (auto* node = table_.buckets[i]; node != nullptr; node = node->next) {
                if (node->value != nullptr && node->value->expiry < now)
                    expired.push_back(node->key);
            }
        }
        for (const std::string& key : expired) table_.remove(key);
    }
    unlock();
}

unsigned long KXTempSessionCache::setCacheEntry(const char* value, ZUTF8String_7_0_0* key) {
    unsigned long rc = 0;
    TraceScope scope(trace_, "KXTempSessionCache::setCacheEntry", &rc);
    if (!initialized_.load()) {
        logNotConfigured();
        return rc = QNFWA0909I;
    }
    unsigned char raw[kKeyBytes];
    rc = dvw_get_random_bytes(raw, sizeof raw);
    if (rc != 0) return rc;
    char text[DVW_BASE64_ENCODED_LEN(kKeyBytes) + 1];
    std::size_t length = 0;
    mime64_encode2(raw, sizeof raw, text, &length);
    *key = ZUTF8String_7_0_0(text, length);
    if (key->isEmpty()) return rc;

    auto* entry = new KXTempSessionCacheEntry();
    if (value != nullptr) {
        entry->value = value;
        entry->expiry = ses_cache_now() + static_cast<long>(lifetime_);
    }
    bool stored = false;
    rc = underLock([&] {
        table_.put(key->str(), entry);
        stored = true;
        return 0ul;
    });
    if (!stored) delete entry;
    return rc;
}

unsigned long KXTempSessionCache::checkCookie(const char* key) {
    unsigned long rc = 0;
    TraceScope scope(trace_, "KXTempSessionCache::checkCookie", &rc);
    if (!initialized_.load() || key == nullptr) return rc = QNFNS1052W;
    const long now = ses_cache_now();
    return rc = underLock([&] {
               const KXTempSessionCacheEntry* entry = table_.find(key);
               return entry != nullptr && entry->expiry > now ? 0ul : QNFNS1052W;
           });
}

unsigned long KXTempSessionCache::getCacheEntry(const char* key, ZUTF8String_7_0_0* value) {
    unsigned long rc = 0;
    TraceScope scope(trace_, "KXTempSessionCache::getCacheEntry", &rc);
    if (!initialized_.load()) {
        logNotConfigured();
        return rc = QNFWA0909I;
    }
    const long now = ses_cache_now();
    const std::string name = key != nullptr ? key : "";
    const int locked = lock();
    if (locked != 0) return rc = static_cast<unsigned long>(locked);
    bool found = false;
    if (removeOnRead_) {
        KXTempSessionCacheEntry* taken = table_.findAndRemove(name);
        unlock();
        if (taken != nullptr && taken->expiry > now) {
            *value = taken->value;
            found = true;
        }
        delete taken;
    } else {
        const KXTempSessionCacheEntry* entry = table_.find(name);
        if (entry != nullptr && entry->expiry > now) {
            *value = entry->value;
            found = true;
        }
        unlock();
    }
    if (!found) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_warning, QNFNS1052W);
        rc = QNFNS1052W;
    }
    return rc;
}

std::int32_t KXTempSessionCache::size() {
    if (!initialized_.load()) return table_.members();
    if (lock() != 0) return 0;
    const std::int32_t members = table_.members();
    unlock();
    return members;
}
