// The remote cache's record of one front copy: besides the common record,
// what the front copy knows of its session on the server (whether it
// exists there, must be written, was refused for the user's session limit,
// must be read again), the session's stack depth, and the entries replaced
// while a thread held the session, kept until the hold ends.
#ifndef DVWEB_SESSION_KXREMOTECACHEMGMTDATA_H
#define DVWEB_SESSION_KXREMOTECACHEMGMTDATA_H

#include <memory>
#include <vector>

#include "dvweb/session/KXCacheMgmtData.h"

class KXCacheEntry;
class KXRemoteCache;
class KXRemoteCacheKey;
class KXSessionDataRegistry;

class KXRemoteCacheMgmtData : public KXCacheMgmtData {
  public:
    KXRemoteCacheMgmtData(KXRemoteCache* cache, KXCacheKey* key, KXCacheEntry* entry);
    ~KXRemoteCacheMgmtData() override;

    static void setup(KXSessionDataRegistry* registry, unsigned long* status);

    KXRemoteCache* getCache() const { return cache_; }
    KXRemoteCacheKey* remoteKey() const;

    // Makes the entry the current one: the previous one is deleted.
    void storeCacheEntry(KXCacheEntry* entry);
    // The previous entry goes to the retired entries (the holder may
    // still use it); the new one is linked to this record.
    void retireAndStore(KXCacheEntry* entry);
    // Kept until the hold ends.
    void retire(KXCacheEntry* entry);
    void deleteRetired();

    bool inServer = false;
    bool mustWrite = false;
    bool limitReached = false;
    bool stale = false;
    int stackDepth = 0;

  private:
    KXRemoteCache* cache_;
    std::vector<std::unique_ptr<KXCacheEntry>> retired_;
};

#endif
