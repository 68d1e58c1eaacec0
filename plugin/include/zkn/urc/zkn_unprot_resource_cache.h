/* The plug-in's copy of the daemon's database of unprotected resources,
 * with the version it was taken at. Version and database change together
 * under the write lock; look-ups hold the read lock. */
#ifndef ZKN_UNPROT_RESOURCE_CACHE_H
#define ZKN_UNPROT_RESOURCE_CACHE_H

#include <pthread.h>

#include "zkn/urc/zkn_urc_branch_db_entry.h"
#include "zkn/zkn_epoch_version.h"
#include "zkn/zkn_log.h"
#include "zkn/zkn_thread_lock.h"

class ZKNUnprotResourceCache {
public:
    ZKNUnprotResourceCache() { pthread_rwlock_init(&m_lock, nullptr); }
    ZKNUnprotResourceCache(const ZKNUnprotResourceCache&) = delete;
    ZKNUnprotResourceCache& operator=(const ZKNUnprotResourceCache&) = delete;
    ~ZKNUnprotResourceCache() {
        delete m_db;
        pthread_rwlock_destroy(&m_lock);
    }

    int readLock() { return zknthread_rwlock_rdlock(&m_lock); }
    int writeLock() { return zknthread_rwlock_wrlock(&m_lock); }
    int unlock() { return zknthread_rwlock_unlock(&m_lock); }

    /* Copies 20 bytes. */
    void setVersion(const unsigned char* version) { m_version.set(version); }
    const ZKNEpochVersion& getVersion() const { return m_version; }
    /* Keeps db, deleting the previous database. */
    void setDB(ZKNURCDatabase* db);
    /* The caller holds a lock for the look-ups below. Objects in the
     * branch; -1 without a database or without that branch. */
    int size(const ZKNString* branch) const;
    /* 0, or 0x35f02482 when the branch has no database. */
    unsigned long lookupStart(const ZKNString* branch, void** branchDB) const;
    /* The entry of exactly that name, or null; returns 0. */
    unsigned long lookupDB(void* branchDB, const ZKNString* objectName,
                           ZKNUnprotResourceCacheBranchDBEntry** entry) const;

private:
    pthread_rwlock_t m_lock;
    ZKNEpochVersion m_version;
    ZKNURCDatabase* m_db = nullptr;
};

/* Reader context of a version question: the answer's reader installs the
 * daemon's database and version into cache. */
struct ZKNURCAnswerContext {
    ZKNUnprotResourceCache* cache = nullptr;
    ZKNLog* log = nullptr;
};

#endif
