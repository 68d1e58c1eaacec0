/* The daemon's master copy of the unprotected-resource cache: for every
 * protected virtual host, the objects below its branch that carry a
 * protected-object policy, each with the policy's "UNPROTECTED" action set.
 * Built once start-up is complete and again after each policy-database
 * update, stamped with an epoch version (new at each daemon start, plus a
 * rebuild counter) that the plug-in compares with its own. */
#ifndef ZKN_UNPROT_RESOURCE_CACHE_MANAGER_H
#define ZKN_UNPROT_RESOURCE_CACHE_MANAGER_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "azn.h"
#include "zkn/zkn_epoch_version.h"

class ZKNProxyUnprotResourceCacheConfig;
class ZKNTime;
class ZKNTrace;
class ZKNVirtualHostList;

/* One object of a host's branch and the action set that the plug-in may
 * let through without asking (empty: ask). */
struct ZKNProxyUnprotResourceCacheBranchDBEntry {
    std::string objectName;
    std::string unprotPerms;
};

/* The branch database of one protected virtual host. */
struct ZKNProxyUnprotResourceCacheDBEntry {
    std::string branch;
    std::vector<ZKNProxyUnprotResourceCacheBranchDBEntry> branchDB;
};

using ZKNProxyUnprotResourceCacheDB = std::vector<ZKNProxyUnprotResourceCacheDBEntry>;

/* The master version: the epoch's identifier and the rebuild counter. */
class ZKNMasterEpochVersion : public ZKNEpochVersion {
public:
    void nextBuild() { ++m_counter; }
    int32_t counter() const { return m_counter; }
};

class ZKNProxyUnprotResourceCache {
public:
    ZKNProxyUnprotResourceCache() { pthread_rwlock_init(&m_lock, nullptr); }
    ZKNProxyUnprotResourceCache(const ZKNProxyUnprotResourceCache&) = delete;
    ZKNProxyUnprotResourceCache& operator=(const ZKNProxyUnprotResourceCache&) = delete;
    ~ZKNProxyUnprotResourceCache() { pthread_rwlock_destroy(&m_lock); }

    int readLock() const;
    int writeLock() const;
    int unlock() const;
    /* Under the write lock: replaces the database, destroying the previous one. */
    void setDB(std::unique_ptr<ZKNProxyUnprotResourceCacheDB> db) { m_db = std::move(db); }
    /* Under a lock: the database (null before the first build) and the version. */
    const ZKNProxyUnprotResourceCacheDB* getDB() const { return m_db.get(); }
    const ZKNMasterEpochVersion& version() const { return m_version; }
    ZKNMasterEpochVersion& version() { return m_version; }

private:
    mutable pthread_rwlock_t m_lock;
    ZKNMasterEpochVersion m_version;
    std::unique_ptr<ZKNProxyUnprotResourceCacheDB> m_db;
};

class ZKNUnprotResourceCacheManager {
public:
    /* Both are required and must outlive the manager. */
    ZKNUnprotResourceCacheManager(ZKNVirtualHostList* hosts, const ZKNProxyUnprotResourceCacheConfig* config);
    ZKNUnprotResourceCacheManager(const ZKNUnprotResourceCacheManager&) = delete;
    ZKNUnprotResourceCacheManager& operator=(const ZKNUnprotResourceCacheManager&) = delete;
    ~ZKNUnprotResourceCacheManager();

    /* A new epoch, the trace component, the process-wide pointer; 0 or 0x35f0200c. */
    int initialize();
    /* Registers for policy updates and builds the cache the first time
     * (whose status is not passed on); 0, or 0x35f02487 when the runtime
     * refuses the registration. */
    int finalize();
    /* Unregisters; the runtime's status. Waits for an update that runs. */
    unsigned long shutdown();

    ZKNProxyUnprotResourceCache* getCache() { return &m_cache; }
    /* Whether the master version travels with web answers now: a build has
     * happened no longer than the maximum poll interval ago. */
    bool checkCacheAge();
    /* Rebuilds the database and moves to the next version; a failure keeps
     * the previous cache and version. */
    int updateMasterCache();

    /* Seconds for the age check; tests replace the two-second clock. */
    void setClockForTest(time_t (*clock)()) { m_testClock = clock; }

    /* Internal steps, public for the tests' tables. */
    int getUnprotPolicy(const std::string& objectName, azn_attrlist_h_t* attributes, bool* exists);
    int queryBranch(const std::string& branch, std::vector<ZKNProxyUnprotResourceCacheBranchDBEntry>* result);
    int loadUnprotPolicyPerms(ZKNProxyUnprotResourceCacheBranchDBEntry& entry, azn_attrlist_h_t attributes);
    int createBranchBDBEntry(std::vector<ZKNProxyUnprotResourceCacheBranchDBEntry>& branchList,
                             const std::string& branch);
    int createVHostBDB(ZKNProxyUnprotResourceCacheDB& database, const std::string& branch);
    /* The trace text of a database (level 5). */
    static std::string dumpDB(const ZKNProxyUnprotResourceCacheDB& database);

private:
    time_t now();

    bool m_registered = false;
    azn_policy_update_h_t m_handle = 0;
    ZKNVirtualHostList* m_hosts;
    const ZKNProxyUnprotResourceCacheConfig* m_config;
    ZKNTrace* m_trace = nullptr;
    std::unique_ptr<ZKNTime> m_clock;
    time_t (*m_testClock)() = nullptr;
    ZKNProxyUnprotResourceCache m_cache;
    /* Seconds of the last successful build, -1 before the first; read and
     * written under the cache's lock. */
    time_t m_buildTime = -1;
    /* One rebuild at a time, so that an older database never replaces a
     * newer one. */
    std::mutex m_building;
};

/* The one manager of the process, reached by the policy-update callback. */
extern ZKNUnprotResourceCacheManager* zkn_urc_manager_this;

/* Registered with the authorization runtime: rebuilds the master cache of
 * the manager that zkn_urc_manager_this names. */
extern "C" void zkn_urc_policy_db_notify_cb(void* context);

#endif
