// Short-lived texts under random keys: the caller stores a value, hands
// the fresh key to the browser (in a cookie, say) and later checks or takes
// the value by that key. Values expire after the configured lifetime; with
// remove-on-read a value can be read once. A clean-up thread removes
// expired values every half lifetime (every second for lifetimes under two
// seconds). Until initialize ran, and after shutdown, store and get answer
// "not configured" and check answers "not found".
#ifndef DVWEB_SESSION_KXTEMPSESSIONCACHE_H
#define DVWEB_SESSION_KXTEMPSESSIONCACHE_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "dvweb/session/KXTempSessionCacheEntry.h"
#include "hashTable.h"
#include "webcore/dvwtrace.h"
#include "zfc/ZUTF8String.h"

class KXTempSessionCache {
  public:
    KXTempSessionCache();
    KXTempSessionCache(const KXTempSessionCache&) = delete;
    KXTempSessionCache& operator=(const KXTempSessionCache&) = delete;
    ~KXTempSessionCache();

    // 0, or the thread library's error number.
    int initialize(std::uint32_t lifetime, bool removeOnRead);
    // Stores the value under a new key of 48 "+-" base64 characters.
    unsigned long setCacheEntry(const char* value, ZUTF8String_7_0_0* key);
    // 0 when the key is there and has not expired; removes nothing.
    unsigned long checkCookie(const char* key);
    // Copies the value out (taking it out of the cache with remove-on-read).
    unsigned long getCacheEntry(const char* key, ZUTF8String_7_0_0* value);
    void shutdown();

    // Values held, expired ones not yet cleaned up included.
    std::int32_t size();

  private:
    static void* cleanupThread(void* self);
    void cleanup();
    // Lock and unlock, logging failures; the error number (0 = success).
    int lock();
    int unlock();
    // Work's status, or the error number of a failed lock or unlock.
    template <typename Work>
    unsigned long underLock(Work work);

    hashTable<std::string, KXTempSessionCacheEntry> table_;
    std::uint32_t lifetime_ = 0;
    bool removeOnRead_ = false;
    std::atomic<bool> initialized_{false};
    bool stop_ = false;
    pthread_mutex_t mutex_;
    pthread_cond_t wake_;
    pthread_t thread_{};
    dvwtrace_component_t* trace_ = nullptr;
};

#endif
