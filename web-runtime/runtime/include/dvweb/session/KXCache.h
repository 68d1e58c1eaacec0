// The session cache as the proxy's session layer and administration
// commands see it. The in-process cache and the session-server backed cache
// implement it; both keep their sessions in a partitioned cache.
//
// An entry found or added is held by the calling thread until unlockEntry
// (or its removal); only the holder uses it. An entry found by
// findEntryShared is held shared: other readers use it at the same time and
// nobody changes it until they all let go. Every status is 0 or a status
// code.
#ifndef DVWEB_SESSION_KXCACHE_H
#define DVWEB_SESSION_KXCACHE_H

#include "dvweb/session/KXPartitionedCache.h"
#include "webcore/dvwtrace.h"

class KXCacheEntry;
class KXCacheKey;
class ZArrayList_7_0_0;

class KXCache {
  public:
    // Which timers a look-up touches.
    enum ExtendTimer {
        EXTEND_NONE = 0,
        EXTEND_LIFETIME = 1,     // extend a lifetime close to its end
        REFRESH_INACTIVITY = 2,  // restart the inactivity timer
        EXTEND_BOTH = 3
    };

    KXCache();
    KXCache(const KXCache&) = delete;
    KXCache& operator=(const KXCache&) = delete;
    virtual ~KXCache() = default;

    // The cache owns the entry from here on; lifetime is an absolute expiry
    // (0 = the configured lifetime). The entry is held until unlockEntry.
    virtual void addEntry(KXCacheKey* key, KXCacheEntry* entry, long lifetime,
                          unsigned long* status) = 0;
    virtual void findEntry(KXCacheKey* key, ExtendTimer extend, KXCacheEntry** entry,
                           unsigned long* status) = 0;
    // As findEntry for a caller that only reads the entry (a request that
    // neither logs in nor changes its session). A cache that cannot share
    // its entries holds it exclusively; so does one whose entry must be
    // brought up to date first.
    virtual void findEntryShared(KXCacheKey* key, ExtendTimer extend, KXCacheEntry** entry,
                                 unsigned long* status) {
        findEntry(key, extend, entry, status);
    }
    virtual void maintainSessionPolicy(KXCacheEntry** entry, unsigned long* status) = 0;
    virtual void removeEntry(KXCacheEntry* entry, unsigned long* status) = 0;
    virtual void removeEntriesByKey(ZArrayList_7_0_0* keys, unsigned long* status) = 0;
    // Sets the held entry aside and puts pushed in its place (switch user).
    virtual void pushEntry(KXCacheEntry* entry, KXCacheEntry* pushed, unsigned long* status) = 0;
    virtual void popEntry(KXCacheEntry* entry, KXCacheEntry** original, unsigned long* status) = 0;
    virtual void renameEntry(KXCacheEntry* entry, KXCacheKey* newKey, unsigned long* status) = 0;
    virtual void reactivateEntry(KXCacheEntry* entry, unsigned long* status) = 0;
    virtual void setEntryInactivityTimeout(KXCacheEntry* entry, unsigned long* status) = 0;
    // Releases the entry; *newKey receives a copy of the key when the
    // browser must be sent its cookie.
    virtual void unlockEntry(KXCacheEntry* entry, KXCacheKey** newKey, unsigned long* status) = 0;
    virtual void getSessionList(const char* owner, ZArrayList_7_0_0* out,
                                unsigned long* status) = 0;
    virtual void flushLocalCache(unsigned long* status) = 0;
    virtual KXCacheKey* getNewKey(const char* replicaSet, unsigned long* status) = 0;
    virtual void registerAuthFailure(const char* replicaSet, const char* user, const char* reason,
                                     unsigned long* status) = 0;

    // Once per process, before worker threads run.
    static void setup(unsigned long* status);

    // The session's inactivity expiry goes back to its value before the
    // last refresh.
    unsigned long revertInactivityTime(KXCacheKey* key);

  protected:
    static dvwtrace_component_t* trc_;

    KXPartitionedCache cache_;
};

#endif
