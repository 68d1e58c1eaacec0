/*
 * Owns the components of the protected hosts and starts, enables and stops them together with five
 * static components shared by the process. The order is initialize(), finalize(), shutdown();
 * repeated calls return 0 and do nothing. m_statsMgrRef leads other code to the one live manager;
 * the constructor sets it and the destructor clears it.
 */
#include "zkn/zkn_stats_mgr.h"

#include <new>
#include <string>

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_config_mgr.h"

ZKNStatsMgr* ZKNStatsMgr::m_statsMgrRef = nullptr;
ZKNStatsAuthn ZKNStatsMgr::c_statsAuthn("kvsarnik.authn");
ZKNStatsAuthz ZKNStatsMgr::c_statsAuthz("kvsarnik.authz");
ZKNStatsSesCache ZKNStatsMgr::c_statsSesCache("kvsarnik.sescache");
ZKNStatsThreads ZKNStatsMgr::c_statsThreads("kvsarnik.threads");
ZKNStatsAudit ZKNStatsMgr::c_statsAudit("kvsarnik.audit");

namespace {
const unsigned long error_status_ok = 0;
}

ZKNStatsMgr::ZKNStatsMgr() {
    // A second manager would replace the first one's reference, so only one may exist at a time.
    ZKN_ASSERT(m_statsMgrRef==NULL);
    m_statsMgrRef = this;
}

// Counting code that runs after the manager went stops at its assertion
// instead of reaching a dangling manager.
ZKNStatsMgr::~ZKNStatsMgr() {
    shutdown();
    m_statsMgrRef = nullptr;
}

unsigned long ZKNStatsMgr::initialize(ZKNConfigMgr& config, const std::vector<Host>& hosts) {
    if (m_initialized) return 0;
    m_initialized = true;
    int number = 0;
    for (const Host& host : hosts) {
        if (host.unprotected) {
            // Keeps the position, so that an index in m_vhostStats is the host's index in the
            // list.
            m_vhostStats.emplace_back(nullptr);
            continue;
        }
        // The number is used up even if the component does not start, so later names do not shift.
        // Hosts protected, open, protected give kvsarnik.vhosts.0, null and kvsarnik.vhosts.1.
        const std::string name = "kvsarnik.vhosts." + std::to_string(number++);
        std::unique_ptr<ZKNStatsVHost> stats(new (std::nothrow) ZKNStatsVHost(name.c_str(), host.name.c_str()));
        if (stats == nullptr) return DVZIC0012E;
        // A host whose component cannot start is simply not counted.
        if (stats->initialize(config) != 0) stats.reset();
        m_vhostStats.push_back(std::move(stats));
    }
    for (ZKNStats* component : {static_cast<ZKNStats*>(&c_statsAuthn), static_cast<ZKNStats*>(&c_statsAuthz),
                                static_cast<ZKNStats*>(&c_statsThreads), static_cast<ZKNStats*>(&c_statsSesCache),
                                static_cast<ZKNStats*>(&c_statsAudit)}) {
        unsigned long st = component->initialize(config);
        // Unlike a host component, a global one that fails to start trips the assertion.
        ZKN_ASSERT(st==error_status_ok);
    }
    return 0;
}

unsigned long ZKNStatsMgr::finalize() {
    // Before initialize() this leaves m_finalized unset, so a later call still works.
    if (!m_initialized || m_finalized) return 0;
    m_finalized = true;
    for (auto& stats : m_vhostStats) {
        if (stats == nullptr) continue;
        unsigned long st = stats->finalize();
        ZKN_ASSERT(st==error_status_ok);
    }
    for (ZKNStats* component : {static_cast<ZKNStats*>(&c_statsAuthn), static_cast<ZKNStats*>(&c_statsAuthz),
                                static_cast<ZKNStats*>(&c_statsThreads), static_cast<ZKNStats*>(&c_statsSesCache),
                                static_cast<ZKNStats*>(&c_statsAudit)}) {
        unsigned long st = component->finalize();
        ZKN_ASSERT(st==error_status_ok);
    }
    return 0;
}

unsigned long ZKNStatsMgr::shutdown() {
    if (m_shutdown) return 0;
    m_shutdown = true;
    if (!m_initialized) return 0;
    // The objects stay in m_vhostStats after unregistering, so pointers from getVHostStats() do
    // not dangle until the manager is destroyed.
    for (auto& stats : m_vhostStats)
        if (stats != nullptr) stats->shutdown();
    for (ZKNStats* component : {static_cast<ZKNStats*>(&c_statsAuthn), static_cast<ZKNStats*>(&c_statsAuthz),
                                static_cast<ZKNStats*>(&c_statsThreads), static_cast<ZKNStats*>(&c_statsSesCache),
                                static_cast<ZKNStats*>(&c_statsAudit)}) {
        unsigned long st = component->shutdown();
        ZKN_ASSERT(st==error_status_ok);
    }
    return 0;
}
