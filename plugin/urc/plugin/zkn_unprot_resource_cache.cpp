/*
 * Answers lookups in an owned database of per-branch object entries: a caller first resolves a
 * branch to an opaque handle, then finds object names through that handle.
 */
#include "zkn/urc/zkn_unprot_resource_cache.h"

#include "pic_msgs.h"

void ZKNUnprotResourceCache::setDB(ZKNURCDatabase* db) {
    // Passing the pointer already held must not delete the database still in use.
    if (db == m_db) return;
    delete m_db;
    m_db = db;
}

int ZKNUnprotResourceCache::size(const ZKNString* branch) const {
    if (m_db == nullptr) return -1;
    const ZKNURCBranchDB* branchDB = m_db->find(*branch);
    // -1 tells a missing database or branch from a branch without entries, which gives 0.
    return branchDB != nullptr ? branchDB->getCount() : -1;
}

unsigned long ZKNUnprotResourceCache::lookupStart(const ZKNString* branch, void** branchDB) const {
    ZKNURCBranchDB* found = m_db != nullptr ? m_db->find(*branch) : nullptr;
    *branchDB = found;
    return found != nullptr ? 0 : DVZIC1154E;
}

unsigned long ZKNUnprotResourceCache::lookupDB(void* branchDB, const ZKNString* objectName,
                                               ZKNUnprotResourceCacheBranchDBEntry** entry) const {
    *entry = static_cast<ZKNURCBranchDB*>(branchDB)->find(*objectName);
    return 0;
}
