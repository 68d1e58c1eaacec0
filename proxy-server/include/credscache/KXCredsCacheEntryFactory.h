// Makes the proxy's session entries for a session cache that builds
// entries itself (a session read from the session server).
#ifndef KX_CREDSCACHE_KXCREDSCACHEENTRYFACTORY_H
#define KX_CREDSCACHE_KXCREDSCACHEENTRYFACTORY_H

#include "dvweb/session/KXCacheEntryFactory.h"

class KXCredsCacheEntryFactory : public KXCacheEntryFactory {
  public:
    KXCacheEntry* getNewEntry(unsigned long* status) override;
};

#endif
