// The session cache of a proxy that shares its sessions: every session
// lives on the session management server (through the session client), and
// the proxy keeps a front copy of the sessions it uses in its partitioned
// cache. A session is created on the server at its first write-back,
// changed when changed items are written back (or a level is pushed), read
// when there is no front copy or it may be old, and ended or reported idle
// when it leaves the front cache. The server's broadcasts drop or update
// the front copies. A request that only reads a current front copy costs no
// call to the server.
//
// Threads: request threads through the cache interface, the front cache's
// time-out thread (the delete callback) and the session client's broadcast
// threads (the logout, changed-session and available callbacks). A session
// is held by one thread at a time; every server call about a session is
// made while it is held, except the delete callback's, which run once the
// front cache has let go of it.
#ifndef DVWEB_SESSION_KXREMOTECACHE_H
#define DVWEB_SESSION_KXREMOTECACHE_H

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "dvvuruz/dv_vuruz.h"
#include "dvweb/session/KXCache.h"
#include "dvweb/session/KXRemoteCacheConfig.h"
#include "zfc/ZHashKeyMap.h"
#include "zfc/ZReadWriteLock.h"

class KXRemoteCacheKey;
class KXRemoteCacheMgmtData;
class KXSerializedCacheEntry;

class KXRemoteCache : public KXCache {
  public:
    // Once per process: the common set-up, then a check that the session
    // client starts (made and shut down at once).
    static void setup(unsigned long* status);
    // A new cache whose replica sets are joined, or NULL with the status
    // (QNFNS1050E when a join failed).
    static KXRemoteCache* makeRemoteCache(const KXRemoteCacheConfig* config, unsigned long* status);
    // How long a superseded signing key stays valid: twice the inactivity
    // time-out, or twice the lifetime when there is none (or it is longer),
    // 120 seconds when that is not above 0.
    static int keyTime(int lifetime, int inactivityTimeout);

    // Leaves every replica set and shuts the client down; the sessions stay
    // on the server.
    ~KXRemoteCache() override;

    void addEntry(KXCacheKey* key, KXCacheEntry* entry, long lifetime, unsigned long* status) override;
    void findEntry(KXCacheKey* key, ExtendTimer extend, KXCacheEntry** entry, unsigned long* status) override;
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

    // The broadcasts of the server, and the front cache's delete callback.
    void logoutCb(const char* replicaSet, const char* id);
    void changedSessionCb(const char* replicaSet, const char* id, const dv_vuruz_data_t* data,
                          unsigned int version, int depth);
    void qlvAvailableCb(const char* replicaSet, int restarted);
    void sesDeleteCb(KXRemoteCacheMgmtData* record, ses_cache_destroy_reason_t reason);

    // The replica-set handle of a joined set, or NULL (logged).
    dv_vuruz_rs_t getRsHandle(const char* replicaSet, unsigned long* status);
    KXPartitionedCache& partitions() { return cache_; }

    // The realm attribute a session gets from its replica set.
    static const char* const sesRealmAttrName_;

  private:
    struct ReplicaSetRecord {
        dv_vuruz_rs_t client = nullptr;
        ZUTF8String_7_0_0 realm;
        ZReadWriteLock_7_0_0 lock;
    };
    struct CallbackContext {
        KXRemoteCache* cache;
        std::string replicaSet;
    };

    KXRemoteCache() = default;

    static void kxrc_logout_cb(void* context, const char* id);
    static void kxrc_changed_session_cb(void* context, const char* id, const dv_vuruz_data_t* data,
                                        unsigned int version, int depth);
    static void kxrc_qlv_available_cb(void* context, int restarted);
    static void kxrc_ses_delete_cb(void* data, ses_cache_destroy_reason_t reason);

    unsigned long qlvSetup();
    void qlvCleanup();
    ReplicaSetRecord* setRecordOf(const char* replicaSet);

    unsigned long localAddSess(KXRemoteCacheMgmtData* record, bool replace, KXCacheMgmtData** existing);
    unsigned long localUnlockSess(KXRemoteCacheMgmtData* record);
    unsigned long entrySetup(KXRemoteCacheMgmtData* record, KXCacheEntry** entry);
    unsigned long qlvFetchSess(KXRemoteCacheMgmtData* record, KXRemoteCacheKey* presented, bool* sso);
    KXRemoteCacheMgmtData* qlvFetchNewSess(KXRemoteCacheKey* presented, bool* sso, unsigned long* status);
    unsigned long qlvCreateSess(KXRemoteCacheMgmtData* record, KXCacheEntry** entry);
    unsigned long qlvUpdateSess(KXRemoteCacheMgmtData* record, const KXSerializedCacheEntry* data, bool push);
    unsigned long qlvDeleteSess(KXRemoteCacheMgmtData* record, bool versioned, bool idle);
    bool canIgnoreOutOfDateSessionError(KXRemoteCacheMgmtData* record, const KXSerializedCacheEntry* local,
                                        unsigned int* serverVersion);
    // Gives the entry its replica set's realm (before it is serialised).
    void applyRealm(KXRemoteCacheMgmtData* record, bool toCredential);
    void syncLifetime(KXRemoteCacheMgmtData* record);
    int calculateSessionPolicy(KXCacheEntry* entry);
    static unsigned long getQlvTerminationReason(KXCacheEntry* entry);
    // Finds a front copy by a broadcast's internal id (held), or NULL.
    KXRemoteCacheMgmtData* findBroadcast(const char* replicaSet, const char* id, KXRemoteCacheKey** key);

    dv_vuruz_client_t client_ = nullptr;
    ZHashKeyMap_7_0_0 replicaSets_{16, true};
    std::vector<std::unique_ptr<ReplicaSetRecord>> records_;
    std::vector<std::unique_ptr<CallbackContext>> contexts_;
    KXRemoteCacheConfig config_;
    std::unique_ptr<KXCacheEntryFactory> factory_;
    std::atomic<int> flushing_{0};
    // Set when the cache goes: the delete callbacks (the time-out thread's
    // among them) call the server no more. Held shared around their calls,
    // so that the client is shut down only when none is under way.
    bool closing_ = false;
    std::shared_mutex serverUse_;
    // Set once the replica sets are joined: a first join reports no
    // cleared cache.
    std::atomic<bool> ready_{false};
};

#endif
