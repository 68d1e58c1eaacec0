/* The daemon's settings of the unprotected-resource cache, read once at
 * start from [unprotected-resource-cache] and told to the plug-in in the
 * configuration answer. */
#ifndef ZKN_PROXY_UNPROT_RESOURCE_CACHE_CONFIG_H
#define ZKN_PROXY_UNPROT_RESOURCE_CACHE_CONFIG_H

#include <stdint.h>

class ZKNConfigMgr;

class ZKNProxyUnprotResourceCacheConfig {
public:
    /* The smallest poll interval the plug-in is told; smaller values are
     * raised to it with a warning. */
    static constexpr long c_minPollInterval = 5;

    /* Reads "enabled" (default false) and, when on, "max-poll-interval"
     * (default 30). 0, 0x35f020dc for a value that is not valid (a negative
     * interval is logged as DVZIC0219E), 0x35f0200c, or the configuration
     * manager's status. */
    uint32_t initialize(ZKNConfigMgr* configMgr);
    bool enabled() const { return m_enabled; }
    long maxPollInterval() const { return m_maxPollInterval; }

private:
    bool m_enabled = false;
    long m_maxPollInterval = 30;
    ZKNConfigMgr* m_configMgr = nullptr;
};

#endif
