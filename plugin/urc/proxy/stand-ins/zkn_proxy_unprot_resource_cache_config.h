/* Stands in for the daemon's unprotected-resource cache settings until the cache itself is built. */
#ifndef ZKN_PROXY_UNPROT_RESOURCE_CACHE_CONFIG_H
#define ZKN_PROXY_UNPROT_RESOURCE_CACHE_CONFIG_H

#include <stdint.h>

class ZKNConfigMgr;

/* The cache is always off here. A configuration that turns it on is
 * refused, so that nobody runs believing the plug-in skips unprotected
 * objects when it asks the daemon about every request. */
class ZKNProxyUnprotResourceCacheConfig {
public:
    /* Reads "enabled" of [unprotected-resource-cache]; DVZIC4080E (logged)
     * when it is on, 0x35f020dc for a value that is not a boolean. */
    uint32_t initialize(ZKNConfigMgr* configMgr);
    bool enabled() const { return false; }
    long maxPollInterval() const { return 30; }
};

#endif
