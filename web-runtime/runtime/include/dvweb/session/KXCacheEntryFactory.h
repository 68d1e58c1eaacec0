// Makes the empty cache entries of the kind the proxy's session layer
// uses, for a cache that decodes sessions it did not create itself.
#ifndef DVWEB_SESSION_KXCACHEENTRYFACTORY_H
#define DVWEB_SESSION_KXCACHEENTRYFACTORY_H

#include "zfc/ZObject.h"

class KXCacheEntry;

class KXCacheEntryFactory : public ZObject_7_0_0 {
  public:
    // A new empty entry the caller owns, or NULL with a status.
    virtual KXCacheEntry* getNewEntry(unsigned long* status) = 0;
};

#endif
