// The module manager's life: configuration, loading, dependencies, second
// phase, the session time-out thread, suspension and shutdown.
#include "zkn_module_mgr.h"

#include <string.h>

#include <chrono>
#include <new>

#include "zkn/module/zkn_memory_give_back.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_cred_data.h"
#include "zkn/module/zkn_session_trans_data.h"
#include "zkn/module/zkn_string_session_data.h"
#include "zkn/zkn_config_data.h"
#include "zkn/zkn_sys_error.h"
#include "zkn/zkn_thread_time.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn_module_config.h"
#include "zkn_module_handle.h"
#include "zkn_module_if_handle.h"
#include "zkn_module_svc.h"

namespace {

constexpr uint32_t kNoMemory = DVZIC0012E;
constexpr uint32_t kAlreadyInitialized = DVZIC0015E;
constexpr uint32_t kNoTrace = DVZIC0017E;
constexpr uint32_t kMissingLibrary = DVZIC0214E;
constexpr uint32_t kDependencyFailed = DVZIC0432E;
constexpr uint32_t kThreadFailed = DVZIC0320E;

// Shared by every manager of the process; they live until the process ends.
ZKNPermInfoSet g_permInfoSet(nullptr, true);
ZKNAznSvcSet g_aznSvcSet(nullptr, true);

template <class S>
std::string text(const S& s) {
    return s.getData() != nullptr ? std::string(s.getData(), static_cast<size_t>(s.getLen())) : std::string();
}

/* "must also be configured" and "failed the previous dependency check",
 * by kind. */
const unsigned long kMustAlso[zkn_kind_count] = {DVZIC0429E, DVZIC0430E, DVZIC1030E,
                                                 DVZIC0431E, DVZIC1031E, DVZIC1062E};
const unsigned long kFailedBecause[zkn_kind_count] = {DVZIC1008E, DVZIC1009E, DVZIC1010E,
                                                      DVZIC1011E, DVZIC1012E, DVZIC1019E};
/* Second-phase failures: authentication, session, pre, post, response,
 * transaction. */
const unsigned long kSecondPhase[zkn_kind_count] = {DVZIC0318E, DVZIC0319E, DVZIC1088E,
                                                    DVZIC1089E, DVZIC1090E, DVZIC1150E};

template <class H>
void destroyAll(std::vector<H*>& handles) {
    for (H* h : handles) delete h;
    handles.clear();
}

}  // namespace

ZKNModuleMgr::ZKNModuleMgr() : m_uriTable(nullptr, 10, true) {}

ZKNModuleMgr::~ZKNModuleMgr() {
    shutdown();
    delete m_time;
}

ZKNPermInfoSet* ZKNModuleMgr::getPermInfo() { return &g_permInfoSet; }

ZKNAznSvcSet* ZKNModuleMgr::getAznSvc() { return &g_aznSvcSet; }

ZKNModuleMgr::TestHooks& ZKNModuleMgr::testHooks() {
    static TestHooks hooks;
    return hooks;
}

uint32_t ZKNModuleMgr::initializeCommon() {
    uint32_t status = ZKNBufferSessionKey::addAllocatorReference();
    if (status == 0) status = ZKNStringSessionKey::addAllocatorReference();
    if (status == 0) status = ZKNStringSessionData::initializeAllocator();
    if (status == 0) status = ZKNIntSessionKey::addAllocatorReference();
    if (status != 0) return status;
    return ZKNSession::initializeStatics();
}

uint32_t ZKNModuleMgr::shutdownCommon() {
    ZKNBufferSessionKey::dropAllocatorReference();
    ZKNStringSessionKey::dropAllocatorReference();
    // The string session data's allocator stays for the process: its
    // objects can outlive a reload.
    ZKNStringSessionData::releaseAllocator();
    ZKNIntSessionKey::dropAllocatorReference();
    return 0;
}

uint32_t ZKNModuleMgr::initialize(const ZKNVirtualHostConfig* vhostConfig, ZKNConfigMgr* configMgr,
                                  ZKNPermInfoHandlerTable* permInfoHandlers) {
    if (m_initialized) return kAlreadyInitialized;
    m_configMgr = configMgr;
    m_uriTable.delEntries();
    if (!m_uriTable.setup(10)) return kNoMemory;
    for (auto& [level, chain] : m_authTable) delete chain;
    m_authTable.clear();
    ZKNTraceRegistry* registry = ZKNTraceRegistry::instance();
    m_trace = registry != nullptr ? registry->add("kvsarnik.module", 0, nullptr) : nullptr;
    if (m_trace == nullptr) return kNoTrace;
    m_vhostConfig = vhostConfig;
    m_permInfoHandlers = permInfoHandlers;
    std::string host;
    if (zkn_config_to_utf8(vhostConfig->name().getData(), vhostConfig->name().getLen(), m_vhostName) != 0)
        m_vhostName.set(vhostConfig->name().getData(), vhostConfig->name().getLen());
    uint32_t status = static_cast<uint32_t>(m_lockMgr.initialize(50));
    if (status == 0)
        status = static_cast<uint32_t>(
            m_allocator.initialize(0x35f02f8c, 0, m_vhostName.getNullTermData(), 20, 3808));
    if (status != 0) return status;
    status = configure();
    m_initialized = true;
    return status;
}

uint32_t ZKNModuleMgr::configure() {
    uint32_t status = m_keyMgr.initialize(&m_allocator);
    if (status != 0) return status;
    {
        auto* cred = new (std::nothrow) ZKNSessionCredData::Creator(&m_allocator);
        auto* auth = new (std::nothrow) ZKNSessionAuthData::Creator(&m_allocator);
        auto* trans = new (std::nothrow) ZKNSessionTransData::Creator(&m_allocator);
        if (cred == nullptr || auth == nullptr || trans == nullptr) {
            delete cred;
            delete auth;
            delete trans;
            return kNoMemory;
        }
        status = m_keyMgr.reserveKey(ZKNSessionCredData::m_type, ZKNSessionCredData::m_instance, 0, cred);
        if (status == 0)
            status = m_keyMgr.reserveKey(ZKNSessionAuthData::m_type, ZKNSessionAuthData::m_instance, 1, auth);
        if (status == 0)
            status = m_keyMgr.reserveKey(ZKNSessionTransData::m_type, ZKNSessionTransData::m_instance, 2, trans);
        if (status != 0) return status;
    }

    ZKNModuleMgrConfig config;
    const std::string host = text(m_vhostName);
    status = config.read(host, m_configMgr);
    if (status != 0) return status;

    m_verifyStepUpUser = config.verifyStepUpUser;
    m_retainStepUpSession = config.retainStepUpSession;
    m_granularity = config.granularity;
    if (m_granularity < 1) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_warning, DVZIC4085W, m_granularity);
        m_granularity = 1;
    }
    if (m_time == nullptr) {
        m_time = new (std::nothrow) ZKNTime(static_cast<uint32_t>(m_granularity >= 2 ? m_granularity - 1 : m_granularity));
        if (m_time == nullptr) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0012E);
            return kNoMemory;
        }
    }
    for (const std::string& dir : zkn_module_search_path(config)) {
        auto* entry = new (static_cast<ZKNAllocator*>(nullptr)) ZKNLCPString();
        if (entry == nullptr || !entry->set(dir.data(), static_cast<int>(dir.size())) || !m_searchPath.append(entry)) {
            delete entry;
            return kNoMemory;
        }
        m_searchPathText.push_back(dir);
    }

    // Session modules come before "unauth" enters [modules].
    auto libraries = config.libraries;
    if (config.hasList[ZKN_LIST_SESSION])
        for (const std::string& name : zkn_module_split_list(config.lists[ZKN_LIST_SESSION])) {
            status = addKind(zkn_kind_session, name, libraries);
            if (status != 0) return status;
        }

    // Authentication modules by level, "unauth" last at level 0.
    libraries["unauth"] = "kvzkn-unauth-module";
    const std::vector<std::string> authList = zkn_module_auth_list(config);
    std::vector<unsigned> levels;
    status = zkn_module_assign_levels(host, config, authList, &levels);
    if (status != 0) return status;
    m_highestLevel = 0;
    int id = 1;
    for (size_t i = 0; i < authList.size(); ++i) {
        const auto library = libraries.find(authList[i]);
        if (library == libraries.end()) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0215E, authList[i].c_str(),
                       host.c_str());
            return kMissingLibrary;
        }
        ZKNLCPString lib;
        if (!lib.set(library->second.data(), static_cast<int>(library->second.size()))) return kNoMemory;
        ZKNModuleHandle* moduleHandle = nullptr;
        status = getModuleHandle(&lib, ZKNStringRef(authList[i].data(), static_cast<int>(authList[i].size())),
                                 &moduleHandle);
        if (status != 0) return status;
        auto* handle = new (std::nothrow) ZKNAuthModuleHandle();
        if (handle == nullptr) return kNoMemory;
        status = handle->initialize(moduleHandle, m_trace, id++);
        if (status != 0) {
            delete handle;
            return status;
        }
        handle->setLevel(static_cast<int>(levels[i]));
        const auto chain = m_authTable.find(levels[i]);
        if (chain != m_authTable.end()) {
            ZKNAuthModuleHandle* tail = chain->second;
            while (tail->getNext() != nullptr) tail = tail->getNext();
            tail->setNext(handle);
        } else {
            m_authTable[levels[i]] = handle;
            if (static_cast<int>(levels[i]) > m_highestLevel) m_highestLevel = static_cast<int>(levels[i]);
        }
    }

    for (int list : {ZKN_LIST_PRE_AUTHZN, ZKN_LIST_POST_AUTHZN, ZKN_LIST_RESPONSE, ZKN_LIST_TRANSACTION}) {
        if (!config.hasList[list]) continue;
        const int kind = list == ZKN_LIST_PRE_AUTHZN    ? zkn_kind_pre_authzn
                         : list == ZKN_LIST_POST_AUTHZN ? zkn_kind_post_authzn
                         : list == ZKN_LIST_RESPONSE    ? zkn_kind_response
                                                        : zkn_kind_transaction;
        for (const std::string& name : zkn_module_split_list(config.lists[list])) {
            status = addKind(kind, name, libraries);
            if (status != 0) return status;
        }
    }

    status = checkDependencies();
    if (status != 0) return status;

    // The sweeps run whether or not a session module is configured.
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_threadStop = false;
    }
    const TestHooks& hooks = testHooks();
    int error = hooks.threadCreateError != nullptr ? hooks.threadCreateError() : 0;
    if (error == 0)
        error = zknthread_create_(__FILE__, __LINE__, &m_thread, nullptr, &_checkSessionTimeoutsStart, this);
    if (error != 0) {
        // Nothing runs: the caller's shutdown of this manager has no thread
        // to stop and destroys what was loaded.
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_THREAD, svc_c_sev_error, DVZIC0321E,
                   zkn_sys_error_lcp_string(error), error);
        return kThreadFailed;
    }
    m_threadRunning = true;
    return 0;
}

uint32_t ZKNModuleMgr::addKind(int kind, const std::string& name,
                               const std::map<std::string, std::string>& libraries) {
    const auto library = libraries.find(name);
    if (library == libraries.end()) {
        const std::string host = text(m_vhostName);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0215E, name.c_str(), host.c_str());
        return kMissingLibrary;
    }
    ZKNLCPString lib;
    if (!lib.set(library->second.data(), static_cast<int>(library->second.size()))) return kNoMemory;
    ZKNModuleHandle* moduleHandle = nullptr;
    uint32_t status =
        getModuleHandle(&lib, ZKNStringRef(name.data(), static_cast<int>(name.size())), &moduleHandle);
    if (status != 0) return status;
    auto make = [&](auto* handle, auto& list) -> uint32_t {
        if (handle == nullptr) return kNoMemory;
        const uint32_t s = handle->initialize(moduleHandle, m_trace);
        if (s != 0) {
            delete handle;
            return s;
        }
        list.push_back(handle);
        return 0;
    };
    switch (kind) {
    case zkn_kind_session:
        return make(new (std::nothrow) ZKNSessionModuleHandle(), m_sessionHandles);
    case zkn_kind_pre_authzn:
        return make(new (std::nothrow) ZKNPreAuthznModuleHandle(), m_preAuthznHandles);
    case zkn_kind_post_authzn:
        return make(new (std::nothrow) ZKNPostAuthznModuleHandle(), m_postAuthznHandles);
    case zkn_kind_response:
        return make(new (std::nothrow) ZKNResponseModuleHandle(), m_responseHandles);
    default:
        return make(new (std::nothrow) ZKNTransactionModuleHandle(), m_transactionHandles);
    }
}

uint32_t ZKNModuleMgr::getModuleHandle(const ZKNLCPString* libraryName, const ZKNStringRef& moduleName,
                                       ZKNModuleHandle** handle) {
    for (ZKNModuleHandle* h : m_moduleHandles) {
        const ZKNString& n = h->name();
        if (n.getLen() == moduleName.getLen() &&
            memcmp(n.getData(), moduleName.getData(), static_cast<size_t>(n.getLen())) == 0) {
            *handle = h;
            return 0;
        }
    }
    auto* created = new (std::nothrow) ZKNModuleHandle();
    if (created == nullptr) return kNoMemory;
    const uint32_t status = created->initialize(ZKNLCPStringRef(libraryName->getData(), libraryName->getLen()),
                                                &m_searchPath, m_trace, moduleName, m_vhostConfig, m_configMgr,
                                                m_time, &m_lockMgr, &m_keyMgr, &m_uriTable, &g_permInfoSet,
                                                m_permInfoHandlers, &g_aznSvcSet, &m_allocator, &m_configFlags);
    if (status != 0) {
        delete created;
        return status;
    }
    try {
        m_moduleHandles.push_back(created);
    } catch (const std::bad_alloc&) {
        delete created;
        return kNoMemory;
    }
    *handle = created;
    return 0;
}

uint32_t ZKNModuleMgr::checkDependencies() {
    uint32_t result = 0;
    const std::string host = text(m_vhostName);
    for (ZKNModuleHandle* h : m_moduleHandles) {
        const uint32_t wanted = h->getDependencies();
        const ZKNModuleIFHandleSet* kinds = h->getInterfaceHandles();
        const std::string name = text(h->name());
        for (int bit = 0; bit < zkn_kind_count; ++bit) {
            if ((wanted & (1u << bit)) == 0 || kinds->slots[bit] != nullptr) continue;
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, kMustAlso[bit], name.c_str(),
                       host.c_str());
            for (int kind = 0; kind < zkn_kind_count; ++kind) {
                ZKNModuleIFHandle* k = kinds->slots[kind];
                if (k == nullptr || (k->getDependencies() & (1u << bit)) == 0) continue;
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, kFailedBecause[kind], name.c_str(),
                           host.c_str());
            }
            result = kDependencyFailed;
        }
    }
    return result;
}

uint32_t ZKNModuleMgr::finalize() {
    const std::string host = text(m_vhostName);
    auto report = [&](unsigned long message, const ZKNString& module, uint32_t status) {
        const std::string name = text(module);
        ZKNModuleStatusText statusText(status);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MGR_AUTHZ_SERVER, svc_c_sev_error, message, name.c_str(),
                   host.c_str(), statusText.c_str(), status);
    };
    for (ZKNModuleHandle* h : m_moduleHandles) {
        const uint32_t status = h->finalize();
        if (status != 0) {
            report(DVZIC0317E, h->name(), status);
            return status;
        }
    }
    // Returns the status of a failed finalize, which ends the phase.
    auto phase = [&](ZKNModuleIFHandle* h) -> uint32_t {
        const uint32_t base = h->finalizeBase();
        if (base != 0) report(kSecondPhase[h->kind()], h->name(), base);
        const uint32_t status = h->finalize();
        if (status != 0) report(kSecondPhase[h->kind()], h->name(), status);
        return status;
    };
    for (auto& [level, chain] : m_authTable)
        for (ZKNAuthModuleHandle* h = chain; h != nullptr; h = h->getNext())
            if (const uint32_t s = phase(h)) return s;
    for (auto* h : m_sessionHandles)
        if (const uint32_t s = phase(h)) return s;
    for (auto* h : m_preAuthznHandles)
        if (const uint32_t s = phase(h)) return s;
    for (auto* h : m_postAuthznHandles)
        if (const uint32_t s = phase(h)) return s;
    for (auto* h : m_responseHandles)
        if (const uint32_t s = phase(h)) return s;
    for (auto* h : m_transactionHandles)
        if (const uint32_t s = phase(h)) return s;
    return 0;
}

void* ZKNModuleMgr::_checkSessionTimeoutsStart(void* manager) {
    static_cast<ZKNModuleMgr*>(manager)->checkSessionTimeouts();
    return nullptr;
}

void ZKNModuleMgr::checkSessionTimeouts() {
    std::unique_lock<std::mutex> lock(m_threadMutex);
    while (true) {
        m_threadWake.wait_for(lock, std::chrono::seconds(m_granularity), [this] { return m_threadStop; });
        if (m_threadStop) return;
        lock.unlock();
        const long now = static_cast<long>(m_time->time());
        ZKN_MTRACE(m_trace, 8, "ZKNModuleMgr::checkSessionTimeouts - checking timeouts");
        for (ZKNSessionModuleHandle* h : m_sessionHandles) h->checkSessionTimeouts(now);
        zkn_memory::giveBackIfDue();
        m_sweeps.fetch_add(1);
        lock.lock();
    }
}

uint32_t ZKNModuleMgr::suspend() {
    if (m_threadRunning) {
        {
            std::lock_guard<std::mutex> lock(m_threadMutex);
            m_threadStop = true;
        }
        m_threadWake.notify_all();
        if (testHooks().stopRequested != nullptr) testHooks().stopRequested(this);
        // A sweep under way finishes first; nothing is cancelled.
        pthread_join(m_thread, nullptr);
        m_threadRunning = false;
    }
    destroyAll(m_sessionHandles);
    destroyAll(m_postAuthznHandles);
    destroyAll(m_preAuthznHandles);
    destroyAll(m_responseHandles);
    destroyAll(m_transactionHandles);
    // Each level's first handle shuts the rest of its chain down; the rest
    // are destroyed once their kind objects are gone.
    for (auto& [level, chain] : m_authTable) {
        chain->shutdown();
        for (ZKNAuthModuleHandle* h = chain; h != nullptr;) {
            ZKNAuthModuleHandle* next = h->getNext();
            delete h;
            h = next;
        }
    }
    m_authTable.clear();
    destroyAll(m_moduleHandles);
    m_uriTable.delEntries();
    return m_keyMgr.shutdown();
}

uint32_t ZKNModuleMgr::shutdown() {
    if (!m_initialized || m_shutDown) return 0;
    bool reloadable = true;
    for (ZKNModuleHandle* h : m_moduleHandles)
        reloadable = reloadable && h->module() != nullptr && h->module()->isReloadable();
    suspend();
    m_lockMgr.shutdown();
    ZKNTraceRegistry* registry = ZKNTraceRegistry::instance();
    if (registry != nullptr && m_trace != nullptr) registry->remove("kvsarnik.module");
    m_trace = nullptr;
    delete m_time;
    m_time = nullptr;
    m_searchPath.clear();
    m_searchPathText.clear();
    g_permInfoSet.clear();
    g_aznSvcSet.clear();
    // The allocator's blocks are not handed back here: this allocator gives
    // back every block, in use or not, and sessions made from it may still
    // be referred to until the manager itself goes.
    m_shutDown = true;
    if (reloadable) {
        m_initialized = false;
        m_shutDown = false;
    }
    return 0;
}

uint32_t ZKNModuleMgr::createSessionKey(const ZKNStringRef& type, const ZKNStringRef& instance, int* key,
                                        const ZKNSessionDataCreator* creator) {
    return m_keyMgr.createKey(type, instance, key, creator);
}

ZKNAuthModuleHandle* ZKNModuleMgr::authChain(unsigned level) const {
    const auto found = m_authTable.find(level);
    return found != m_authTable.end() ? found->second : nullptr;
}
