// The settings of an in-process session cache, filled by the caller and
// read once when the cache is made.
#ifndef DVWEB_SESSION_KXLOCALCACHECONFIG_H
#define DVWEB_SESSION_KXLOCALCACHECONFIG_H

#include "dvweb/session/ses_cache.h"
#include "zfc/ZUTF8String.h"

struct KXLocalCacheConfig {
    // Defaults of every named cache ("timeout", "inactive-timeout",
    // "max-timeout-flush-interval", "max-entries", "reauth-for-inactive",
    // "reauth-reset-lifetime", "reauth-extend-lifetime").
    unsigned lifetime = 0;
    unsigned inactivityTimeout = 0;
    unsigned flushInterval = 0;
    unsigned maxEntries = 0;
    int keepInactive = 0;
    int resetLifetime = 0;
    int extendLifetime = 0;
    // Keep the index of each user's sessions.
    int trackOwners = 0;
    // Apply the per-user session limit (turns owner tracking on too).
    int enforceMaxSessions = 0;
    ses_cache_stats_t sessionStats{};
    ses_cache_stats_t ownerStats{};
    // The named caches in index order (NULL-terminated).
    const char** cacheNames = nullptr;
    // Stanza file with the per-name overrides; empty = defaults only.
    ZUTF8String_7_0_0 configFile;
};

#endif
