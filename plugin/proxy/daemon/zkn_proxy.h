/* The authorization proxy's one object: it owns what the daemon serves
 * (the interface server and its handlers, the statistics manager, the
 * loop-back reload listener), brings it up in a fixed order, runs until a
 * stop signal and takes it down again in reverse order. */
#ifndef ZKN_PROXY_H
#define ZKN_PROXY_H

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "zkn/proxyif/zkn_proxyif_request_manager.h"
#include "zkn_admin_channel.h"
#include "zkn/zkn_signaller.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_stats_road_counter.h"
#include "zkn_proxy_unprot_resource_cache_config.h"

class ZKNConfigMgr;
class ZKNUnprotResourceCacheManager;
class ZKNVirtualHostList;

class ZKNProxy {
public:
    /* The reload listener's default port; [proxy-if] "rotf-port" moves it. */
    static constexpr int c_defaultRotfPort = 10001;

    ZKNProxy(ZKNConfigMgr& config, bool foreground);
    ZKNProxy(const ZKNProxy&) = delete;
    ZKNProxy& operator=(const ZKNProxy&) = delete;
    virtual ~ZKNProxy();

    /* 0, or the status of the first failing step (nothing done is undone:
     * shutdown releases whatever exists). */
    int initialize();
    /* Starts the workers and waits for a stop signal; 0 or the workers'
     * start-up status. */
    int run();
    /* Once; always 0. */
    int shutdown();
    /* The listener's callback: rebuilds the configuration and the virtual
     * hosts under the list's reload lock, which every handler holds for
     * reading across a question. */
    static int reload(void* proxy);

    /* The file that holds the reload listener's caller token. */
    static std::string rotfTokenFile();

private:
    /* What the authorization client needs of the protected hosts: whether
     * one uses protected-object policies, and their branches in list order
     * (each once). */
    struct ProtectedHosts {
        bool popEnabled = false;
        std::vector<std::string> branches;
    };
    ProtectedHosts protectedHosts() const;

    int useCodecAllocators();
    int initializeProxyIF();
    int finalizeProxyIF();
    int dumpConfig() const;
    // The audit file the configuration names, and the report of audit
    // files that fail.
    int initializeAudit();
    int initializeAZNClient(const char* configFile);
    int initializeAuthn();
    /* Logs a missing required value and gives 0x35f020e0. */
    int requiredValueMissing(const char* stanza, const char* key) const;
    void notice(unsigned long message) const;
    /* The administration service's own start-up: the object space and the
     * tasks. A failure is logged; decisions do not depend on it. */
    void initializeAdministration();
    /* Loads the administration service's library from the installation's
     * library directory, so that the runtime finds it loaded by its name. */
    void loadAdministrationService();

    bool m_initialized = false;
    bool m_aznClient = false;
    bool m_codecAllocators = false;  // registered as a user of the codecs' class allocators
    bool m_foreground;
    ZKNProxyIFRequestManager m_requestManager;
    ZKNConfigMgr& m_config;
    std::unique_ptr<ZKNSignaller> m_signaller;
    sigset_t m_waitSet;
    ZKNStatsMgr m_statsMgr;
    ZKNStatsRoadCounter m_roadCounter;
    std::unique_ptr<ZKNVirtualHostList> m_vhosts;
    /* Present only while the unprotected-resource cache is enabled. */
    std::unique_ptr<ZKNUnprotResourceCacheManager> m_cacheMgr;
    ZKNProxyUnprotResourceCacheConfig m_cacheConfig;
    /* The configuration file as the manager first opened it, for reloads. */
    std::string m_configPath;
    /* The policy store the authorization runtime decides over. */
    std::string m_policyStore;
    std::string m_configFile;  // the daemon's configuration (its task channel's settings)
    ZKNAdminChannel m_adminChannel;
};

#endif
