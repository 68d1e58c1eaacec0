// The settings of the session-server backed session cache, filled by the
// caller and copied when the cache is made.
#ifndef DVWEB_SESSION_KXREMOTECACHECONFIG_H
#define DVWEB_SESSION_KXREMOTECACHECONFIG_H

#include <string>
#include <vector>

#include "dvweb/session/ses_cache.h"
#include "zfc/ZUTF8String.h"

class KXCacheEntryFactory;
class KXSessionDataRegistry;

struct KXRemoteCacheConfig {
    int lifetime = 0;           // seconds
    int inactivityTimeout = 0;  // seconds; 0: no inactivity timer in the front cache
    int flushInterval = 0;      // longest interval between the front cache's sweeps
    int maxEntries = 0;         // front-cache capacity
    int resetLifetime = 0;      // reauthentication restarts the lifetime
    int extendLifetime = 0;     // seconds; above 0 also keeps inactive sessions for reauthentication
    ses_cache_stats_t stats{};
    // The name under which this proxy joins, and every replica set to join.
    ZUTF8String_7_0_0 replicaName;
    std::vector<std::string> replicaSets;
    // Per-partition settings of the front cache and the session client's
    // configuration (stanza "vuruz").
    ZUTF8String_7_0_0 configFile;
    // Makes the entries of sessions read from the server; the cache owns it.
    KXCacheEntryFactory* factory = nullptr;
    KXSessionDataRegistry* registry = nullptr;
    // The front cache's partitions (NULL-terminated): "unauth", "auth".
    const char** partitionNames = nullptr;
};

#endif
