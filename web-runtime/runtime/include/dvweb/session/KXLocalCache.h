// The in-process session cache. Its sessions live in the named caches of
// its partitioned cache under local cache keys; beside them an owner index
// (a cache core from user name to the keys of that user's sessions) serves
// the per-user limit of concurrent sessions, the listing of a user's
// sessions and the displacement of older sessions.
#ifndef DVWEB_SESSION_KXLOCALCACHE_H
#define DVWEB_SESSION_KXLOCALCACHE_H

#include <atomic>

#include "dvweb/session/KXCache.h"
#include "dvweb/session/KXLocalCacheConfig.h"

class KXLocalCacheMgmtData;
class ZUTF8String_7_0_0;

class KXLocalCache : public KXCache {
  public:
    static void setup(unsigned long* status);
    // A new cache, or NULL with the status.
    static KXLocalCache* makeLocalCache(const KXLocalCacheConfig* config, unsigned long* status);

    ~KXLocalCache() override;

    void addEntry(KXCacheKey* key, KXCacheEntry* entry, long lifetime,
                  unsigned long* status) override;
    void findEntry(KXCacheKey* key, ExtendTimer extend, KXCacheEntry** entry,
                   unsigned long* status) override;
    void findEntryShared(KXCacheKey* key, ExtendTimer extend, KXCacheEntry** entry,
                         unsigned long* status) override;
    void maintainSessionPolicy(KXCacheEntry** entry, unsigned long* status) override;
    void removeEntry(KXCacheEntry* entry, unsigned long* status) override;
    void removeEntriesByKey(ZArrayList_7_0_0* keys, unsigned long* status) override;
    void pushEntry(KXCacheEntry* entry, KXCacheEntry* pushed, unsigned long* status) override;
    void popEntry(KXCacheEntry* entry, KXCacheEntry** original, unsigned long* status) override;
    void renameEntry(KXCacheEntry* entry, KXCacheKey* newKey, unsigned long* status) override;
    void reactivateEntry(KXCacheEntry* entry, unsigned long* status) override;
    void setEntryInactivityTimeout(KXCacheEntry* entry, unsigned long* status) override;
    void unlockEntry(KXCacheEntry* entry, KXCacheKey** newKey, unsigned long* status) override;
    void getSessionList(const char* owner, ZArrayList_7_0_0* out, unsigned long* status) override;
    void flushLocalCache(unsigned long* status) override;
    KXCacheKey* getNewKey(const char* replicaSet, unsigned long* status) override;
    void registerAuthFailure(const char* replicaSet, const char* user, const char* reason,
                             unsigned long* status) override;

    // Turns owner tracking off for the rest of the cache's life (before the
    // caches are torn down).
    void shutdown();

    KXPartitionedCache& partitions() { return cache_; }

  private:
    KXLocalCache() = default;

    static void destroyRecord(void* data, ses_cache_destroy_reason_t reason);
    static void destroyOwnerList(void* data, ses_cache_destroy_reason_t reason);

    bool tracking() const { return tracking_.load(std::memory_order_relaxed) != 0; }
    // The owner's list in the owner index, found or made, and held.
    unsigned long holdOwnerList(const ZUTF8String_7_0_0& owner, KXLocalCacheMgmtData* record,
                                ses_cache_entry** ownerEntry, ZArrayList_7_0_0** list);
    void recordSession(KXLocalCacheMgmtData* record, const ZUTF8String_7_0_0& owner,
                       ZArrayList_7_0_0* list);
    void takeOutOfOwnerList(KXLocalCacheMgmtData* record);
    // The core's lifetime expiry and inactive mark into the entry.
    void copyTimersToEntry(KXLocalCacheMgmtData* record, KXCacheEntry* entry);
    void removeDisplaced(ZArrayList_7_0_0* keys);

    KXLocalCacheConfig config_;
    ses_cache_t* owners_ = nullptr;
    std::atomic<int> tracking_{0};
};

#endif
