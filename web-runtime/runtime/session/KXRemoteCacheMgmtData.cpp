#include "dvweb/session/KXRemoteCacheMgmtData.h"

#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXRemoteCacheKey.h"

KXRemoteCacheMgmtData::KXRemoteCacheMgmtData(KXRemoteCache* cache, KXCacheKey* key, KXCacheEntry* entry)
    : KXCacheMgmtData(key, entry), cache_(cache) {
    if (entry != nullptr) entry->setCacheMgmtData(this);
}

KXRemoteCacheMgmtData::~KXRemoteCacheMgmtData() {
    retired_.clear();
    cache_ = nullptr;
}

void KXRemoteCacheMgmtData::setup(KXSessionDataRegistry*, unsigned long* status) { *status = 0; }

KXRemoteCacheKey* KXRemoteCacheMgmtData::remoteKey() const { return static_cast<KXRemoteCacheKey*>(getKey()); }

void KXRemoteCacheMgmtData::storeCacheEntry(KXCacheEntry* entry) {
    delete swapEntry(entry);
    if (entry != nullptr) entry->setCacheMgmtData(this);
}

void KXRemoteCacheMgmtData::retireAndStore(KXCacheEntry* entry) {
    KXCacheEntry* previous = swapEntry(entry);
    if (previous != nullptr) retired_.emplace_back(previous);
    if (entry != nullptr) entry->setCacheMgmtData(this);
}

void KXRemoteCacheMgmtData::retire(KXCacheEntry* entry) {
    if (entry != nullptr) retired_.emplace_back(entry);
}

void KXRemoteCacheMgmtData::deleteRetired() { retired_.clear(); }
