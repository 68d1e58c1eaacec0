/* The daemon's one statistics manager: owns a component per protected
 * virtual host, drives the life cycle of all components, and is how the
 * counting code reaches them. */
#ifndef ZKN_STATS_MGR_H
#define ZKN_STATS_MGR_H

#include <memory>
#include <string>
#include <vector>

#include "zkn/zkn_stats_audit.h"
#include "zkn/zkn_stats_authn.h"
#include "zkn/zkn_stats_authz.h"
#include "zkn/zkn_stats_ses_cache.h"
#include "zkn/zkn_stats_threads.h"
#include "zkn/zkn_stats_vhost.h"

class ZKNConfigMgr;
class ZKNVirtualHostList;

class ZKNStatsMgr {
public:
    static ZKNStatsMgr* m_statsMgrRef;
    static ZKNStatsAuthn c_statsAuthn;
    static ZKNStatsAuthz c_statsAuthz;
    static ZKNStatsSesCache c_statsSesCache;
    static ZKNStatsThreads c_statsThreads;
    static ZKNStatsAudit c_statsAudit;

    /* One virtual host as the manager sees it, in list order. */
    struct Host {
        bool unprotected;
        std::string name;
    };

    /* Stops the process when a manager exists already. */
    ZKNStatsMgr();
    ZKNStatsMgr(const ZKNStatsMgr&) = delete;
    ZKNStatsMgr& operator=(const ZKNStatsMgr&) = delete;
    virtual ~ZKNStatsMgr();

    /* Makes a component "kvsarnik.vhosts.N" for each protected host (N
     * counts protected hosts from 0; an unprotected host, or one whose
     * component fails, keeps a null entry so every host finds its own at
     * its index), then initializes the global components, which must
     * succeed. Each step runs once; later calls return 0. */
    unsigned long initialize(ZKNConfigMgr& config, ZKNVirtualHostList* vhosts);
    unsigned long initialize(ZKNConfigMgr& config, const std::vector<Host>& hosts);
    unsigned long finalize();
    unsigned long shutdown();

    /* The component of the host at that index of the virtual-host list, or
     * null (index out of range, unprotected host, failed component). */
    ZKNStatsVHost* getVHostStats(int index) const {
        if (index < 0 || index >= static_cast<int>(m_vhostStats.size())) return nullptr;
        return m_vhostStats[static_cast<size_t>(index)].get();
    }

private:
    std::vector<std::unique_ptr<ZKNStatsVHost>> m_vhostStats;
    bool m_initialized = false;
    bool m_finalized = false;
    bool m_shutdown = false;
};

#endif
