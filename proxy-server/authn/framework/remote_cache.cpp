// The session-server backed session cache as the session set-up builds it:
// its settings from the loaded configuration, the proxy's entry factory
// and session data registry.
#include <cstring>
#include <string>

#include "authn/authn_remote_cache.h"
#include "authn/cache_stats_hooks.h"
#include "credscache/KXCredsCacheEntry.h"
#include "credscache/KXCredsCacheEntryFactory.h"
#include "dvweb/session/KXRemoteCache.h"
#include "dvweb/session/KXRemoteCacheConfig.h"
#include "dvweb/session/KXRemoteCacheKey.h"
#include "server/config/kx_config.h"

namespace {

// The order matters: session_id.cpp takes index 0 for "unauth". The null ends the list.
const char* partitionNames[] = {"unauth", "auth", nullptr};

const char* text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

void remote_cache_setup(unsigned long* status) { KXRemoteCache::setup(status); }

// Translates the loaded settings into a KXRemoteCacheConfig and creates the cache from it; a
// failure is reported through *status.
KXCache* remote_cache_make(const char* configFile, unsigned long* status) {
    *status = 0;
    const bool reauthForInactive = kxcfg.reauthentication_reauth_for_inactive != 0;
    KXRemoteCacheConfig config;
    config.lifetime = kxcfg.session_timeout;
    // With reauthentication of inactive sessions the proxy judges
    // inactivity itself (at each look-up).
    config.inactivityTimeout = reauthForInactive ? 0 : kxcfg.session_inactive_timeout;
    config.flushInterval = kxcfg.session_max_timeout_flush_interval;
    // Gives the cache a flush interval when it has no inactivity timeout of its own: 600 yields
    // 150. The division is whole, so a timeout below 4 still yields 0.
    if (reauthForInactive && config.flushInterval == 0) config.flushInterval = kxcfg.session_inactive_timeout / 4;
    config.maxEntries = kxcfg.session_max_entries;
    config.resetLifetime = kxcfg.reauthentication_reauth_reset_lifetime;
    config.extendLifetime = reauthForInactive ? kxcfg.reauthentication_reauth_extend_lifetime : 0;
    config.stats = KX_CACHE_STATS_HOOKS(sescache);
    const char* replica = text(kxcfg.vuruz_vuruz_replica_name);
    // An unset or empty replica name falls back to the server name.
    config.replicaName = *replica != '\0' ? replica : text(kxcfg.aznapi_configuration_azn_server_name);
    const config_stanza_t& sets = kxcfg.replica_sets_stanza;
    for (uint32_t i = 0; sets.entries != nullptr && i < sets.count; ++i) {
        if (sets.entries[i].value != nullptr && *sets.entries[i].value != '\0')
            config.replicaSets.emplace_back(sets.entries[i].value);
    }
    const std::string standard = text(kxcfg.session_standard_junction_replica_set);
    bool listed = false;
    // The standard set is appended only if the stanza did not name it, so it is not added twice:
    // with "a" and "b" listed, "b" adds nothing and "c" becomes the third. An empty name is left
    // out.
    for (const std::string& name : config.replicaSets) listed = listed || name == standard;
    if (!listed && !standard.empty()) config.replicaSets.push_back(standard);
    if (configFile != nullptr) config.configFile = configFile;
    // Not freed here; the configuration carries the pointer to the cache.
    config.factory = new KXCredsCacheEntryFactory();
    config.registry = KXCredsCacheEntry::dataRegistry();
    config.partitionNames = partitionNames;

    // Every cookie key of the remote cache is of this kind.
    KXRemoteCacheKey::setSoleKeyType(2);
    // Comes after the key type is set, so the cache is not created before its keys have their
    // kind.
    KXRemoteCache* cache = KXRemoteCache::makeRemoteCache(&config, status);
    return cache;
}
