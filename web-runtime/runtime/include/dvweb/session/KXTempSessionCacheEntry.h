// One value of the temporary session cache with its expiry time.
#ifndef DVWEB_SESSION_KXTEMPSESSIONCACHEENTRY_H
#define DVWEB_SESSION_KXTEMPSESSIONCACHEENTRY_H

#include "zfc/ZUTF8String.h"

struct KXTempSessionCacheEntry {
    ZUTF8String_7_0_0 value;
    long expiry = 0;  // seconds since the epoch
};

#endif
