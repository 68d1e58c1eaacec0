// Start-up, run, reload and shutdown of the authorization proxy.
#include "zkn_proxy.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "azn.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "webcore/dvwnbr.h"
#include "webcore/dvwtrace.h"
#include "vhost/zkn_proxy_config_request_handler.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/rh/zkn_proxy_captured_rsp_handler.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/msg/zkn_config_answer_marshaller.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_urc_version_answer_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_proxyif_settings.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_path.h"
#include "zkn_proxy_urc_version_request_handler.h"
#include "zkn_unprot_resource_cache_manager.h"
#include "../module/mgr/zkn_module_mgr.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_objectspace_task_manager.h"


// The module managers' process-wide start-up is done once per start.
static bool g_moduleMgrCommon = false;
namespace {

// Ends the process with the signal, so that a fatal fault still looks like
// one to whoever watches the daemon.
void fatalSignal(int sig) {
    // The default action has to be back before the raise; with this handler still installed the
    // signal would come straight back here instead of ending the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Gives an empty string when no file is open, so callers can build a std::string or a message
// argument from it without a null check.
const char* configPathOf(const ZKNConfigMgr& config) {
    return config.m_file != nullptr && config.m_file->path != nullptr ? config.m_file->path : "";
}

}  // namespace

ZKNProxy::ZKNProxy(ZKNConfigMgr& config, bool foreground) : m_foreground(foreground), m_config(config) {
    // A sigset_t has no defined content until it is emptied; initialize adds the signals to it and
    // run waits on it.
    sigemptyset(&m_waitSet);
}

ZKNProxy::~ZKNProxy() {
    // Does nothing if shutdown has already run or initialize was never called, so an explicit
    // shutdown before destruction is fine.
    shutdown();
    m_statsMgr.shutdown();
}

std::string ZKNProxy::rotfTokenFile() {
    const char* state = zkn_get_path(ZKN_SM_DIR);
    // The file name is appended without a separator, so the directory has to end with a slash.
    // Without a state directory the file is in the root.
    return std::string(state != nullptr ? state : "/") + "kvsarnik.rotf";
}

void ZKNProxy::notice(unsigned long message) const {
    if (m_foreground) {
        kv_printf(message);
        printf("\n");
        // Redirected output is buffered in blocks, so without the flush the line could stay unseen
        // while run waits for a signal.
        fflush(stdout);
    } else {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, message);
    }
}

// Logs one status and returns another: DVZIC0211E names the stanza, file and key, while DVZIC0224E
// is what the failed start ends with.
int ZKNProxy::requiredValueMissing(const char* stanza, const char* key) const {
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0211E, stanza, configPathOf(m_config),
               key);
    return static_cast<int>(DVZIC0224E);
}

int ZKNProxy::initialize() {
    if (m_foreground) {
        kv_printf(DVZIC0031I);
        printf("\n");
        fflush(stdout);
    }
    // A second call on a running proxy stops here and leaves everything as it is.
    if (m_initialized) return static_cast<int>(DVZIC0015E);
    // Set before the first step that can fail, because shutdown returns at once while this is
    // false; after a failed start it would otherwise release nothing.
    m_initialized = true;
    // Copied because reload shuts the configuration manager down and then opens the file again by
    // this path.
    m_configPath = configPathOf(m_config);

    // SIGHUP is in the set as well, so it ends run like SIGTERM does; a reload comes through the
    // loop-back listener instead.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) sigaddset(&m_waitSet, sig);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) signal(sig, fatalSignal);

    dvwtrace_setup();
    int fips = 0;
    if (unsigned long st = DVWNBRLoadFIPSMode(&fips)) return static_cast<int>(st);
    DVWNBRInit(fips);
    ZKNMemDebug::instance.initialize(&m_config);
    if (int st = useCodecAllocators()) return st;

    // In the background the start message goes to the routing and appears only once the steps
    // above have succeeded; in the foreground it was printed before them.
    if (!m_foreground) KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0031I);
    // Before any virtual host or module attaches its audit sinks.
    if (int st = initializeAudit()) return st;
    // Creates the virtual host list, so it has to come before the two steps below: the statistics
    // manager is given the list, and the authorization client reads the protected branches from
    // it.
    if (int st = initializeProxyIF()) return st;
    if (int st = static_cast<int>(m_statsMgr.initialize(m_config, m_vhosts.get()))) return st;
    if (int st = initializeAZNClient(m_configPath.c_str())) return st;
    zkn_allocator_stats_register();
    if (int st = initializeAuthn()) return st;
    m_statsMgr.finalize();
    // The counter is a member of this object, so shutdown has to take it out again before the
    // object goes away.
    ZKNRoadStatistics::install(&m_roadCounter);
    if (int st = finalizeProxyIF()) return st;
    if (int st = dumpConfig()) return st;
    // Tasks come in once everything they act on is up.
    m_adminChannel.start(m_policyStore, protectedHosts().branches, m_configFile);
    return 0;
}

void ZKNProxy::initializeAdministration() {
    // Once per process: a second proxy object of the process keeps the
    // first one's managers.
    unsigned long st = ZKNObjectspaceTaskManager::init(m_vhosts.get(), &m_config);
    // DVZIC0015E means the managers already exist, which is accepted. Any other failure is logged
    // and the start goes on.
    if (st != 0 && st != DVZIC0015E) KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1124E);
    st = ZKNAdminTaskManager::init(m_vhosts.get(), &m_config);
    if (st != 0 && st != DVZIC0015E) KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1124E);
}

namespace {

// The codecs whose objects each interface worker makes for every question.
ZKNCodecAllocator* const* codecAllocators() {
    // Callers walk up to the closing nullptr. The array is static so that every call gives the
    // same addresses; the roll-back in useCodecAllocators compares pointers from two calls.
    static ZKNCodecAllocator* const all[] = {&ZKNWebReqQuestionUnmarshaller::classAllocator(),
                                             &ZKNWebTransAnswerMarshaller::classAllocator(),
                                             &ZKNConfigAnswerMarshaller::classAllocator(),
                                             &ZKNURCVersionAnswerMarshaller::classAllocator(), nullptr};
    return all;
}

}  // namespace

// After the memory debugging set-up, so that the allocators get its flags.
int ZKNProxy::useCodecAllocators() {
    for (ZKNCodecAllocator* const* a = codecAllocators(); *a != nullptr; ++a) {
        if (unsigned long st = (*a)->addUser()) {
            // Undoes just the registrations made so far: if the third allocator refuses, the first
            // two lose their user again. m_codecAllocators stays false, so shutdown does not
            // remove them a second time.
            for (ZKNCodecAllocator* const* b = codecAllocators(); b != a; ++b) (*b)->removeUser();
            return static_cast<int>(st);
        }
    }
    m_codecAllocators = true;
    return 0;
}

int ZKNProxy::initializeProxyIF() {
    // These positions index both kEntries and values, so the three orders have to match. The keys
    // from kId to kMaxBody are the required ones; a new optional key belongs after kMaxBody.
    enum { kId, kWorkers, kWorkerSize, kCleanup, kLifetime, kMaxBody, kRotf, kRotfPort, kKeys };
    static const struct {
        const char* stanza;
        const char* key;
        const char* fallback;
    } kEntries[kKeys] = {{"proxy-if", "id", nullptr},
                         {"proxy-if", "number-of-workers", nullptr},
                         {"proxy-if", "worker-size", nullptr},
                         {"proxy-if", "cleanup-interval", nullptr},
                         {"proxy-if", "max-session-lifetime", nullptr},
                         {"kvweb-plugins", "max-cached-http-body", nullptr},
                         {"proxy-if", "unsupported-rotf", "false"},
                         {"proxy-if", "rotf-port", "10001"}};
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNProxy");
    if (schema == nullptr) return static_cast<int>(DVZIC0012E);
    for (const auto& e : kEntries) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) {
            delete schema;
            return static_cast<int>(DVZIC0012E);
        }
        entry->set(e.stanza, e.key, false, e.fallback);
        schema->addEntry(entry);
    }
    if (uint32_t st = m_config.registerSchema(schema, nullptr, false)) {
        // Until registration succeeds the schema is still this method's to free; after it, no path
        // here deletes it.
        delete schema;
        return static_cast<int>(st);
    }
    ZKNConfigLCPString id;
    ZKNConfigInt workers, workerSize, cleanup, lifetime, maxBody, rotfPort;
    ZKNConfigBoolean rotf;
    ZKNConfigData* values[kKeys] = {&id, &workers, &workerSize, &cleanup, &lifetime, &maxBody, &rotf, &rotfPort};
    if (uint32_t st = schema->loadData(values, -1)) return static_cast<int>(st);
    // None of the interface's sizes has a sensible default: a missing one
    // refuses the start rather than guessing.
    for (int i = kId; i <= kMaxBody; ++i)
        if (!values[i]->hasValue()) return requiredValueMissing(kEntries[i].stanza, kEntries[i].key);

    // A body limit above the worker size refuses the start, while the estimate below only warns.
    if (maxBody.getValue() > workerSize.getValue()) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1114E, maxBody.getValue(),
                   workerSize.getValue());
        return static_cast<int>(DVZIC0220E);
    }
    // The cast makes the arithmetic 64-bit, so a large limit cannot overflow an int. A limit of
    // 30000 gives 30000 * 4 / 3 = 40000, doubled 80000, plus 3000 = 83000; a worker size of 64000
    // would then be accepted with the warning.
    const int64_t threshold = static_cast<int64_t>(maxBody.getValue()) * 4 / 3 * 2 + 3000;
    if (threshold > workerSize.getValue())
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_warning, DVZIC1113W);

    if (uint32_t st = m_cacheConfig.initialize(&m_config)) return static_cast<int>(st);

    ZKNProxyIFSettings settings;
    if (unsigned long st = settings.load(configPathOf(m_config))) return static_cast<int>(st);
    // These assignments come after the load, so the values checked above are the ones that hold.
    settings.path = id.getValue() != nullptr ? id.getValue() : "";
    settings.workers = workers.getValue();
    settings.workerSize = workerSize.getValue();
    settings.cleanupInterval = cleanup.getValue();
    settings.maxSessionLifetime = lifetime.getValue();
    settings.hasLifetime = true;
    // Nothing is served yet: the workers start in run, after the handlers below are registered.
    if (unsigned long st = m_requestManager.initialize(settings, &ZKNStatsMgr::c_statsThreads))
        return static_cast<int>(st);

    // What every host's module manager shares: the session keys' and the
    // string session data's allocators and the session statics.
    if (!g_moduleMgrCommon) {
        if (uint32_t st = ZKNModuleMgr::initializeCommon()) return static_cast<int>(st);
        g_moduleMgrCommon = true;
    }
    m_vhosts.reset(new (std::nothrow) ZKNVirtualHostList());
    if (m_vhosts == nullptr) return static_cast<int>(DVZIC0012E);
    m_vhosts->setRoadFactory(ZKNProtectedHostRoad::create, nullptr);
    if (uint32_t st = m_vhosts->initialize(&m_config)) return static_cast<int>(st);
    // With the cache disabled m_cacheMgr stays null. Later steps go by that pointer: no version
    // handler is made, and the web handler is given a null cache manager.
    if (m_cacheConfig.enabled()) {
        m_cacheMgr.reset(new (std::nothrow) ZKNUnprotResourceCacheManager(m_vhosts.get(), &m_cacheConfig));
        if (m_cacheMgr == nullptr) return static_cast<int>(DVZIC0012E);
        if (int st = m_cacheMgr->initialize()) return st;
    }
    initializeAdministration();

    // The handlers, one per question type; each is the request manager's
    // once registered.
    std::unique_ptr<ZKNProxyRequestHandler> webHandler(new (std::nothrow) ZKNProxyRequestHandler());
    std::unique_ptr<ZKNProxyConfigRequestHandler> configHandler(new (std::nothrow) ZKNProxyConfigRequestHandler());
    std::unique_ptr<ZKNProxyCapturedRspHandler> capturedHandler(new (std::nothrow) ZKNProxyCapturedRspHandler());
    std::unique_ptr<ZKNProxyURCVersionRequestHandler> versionHandler;
    if (m_cacheMgr != nullptr) versionHandler.reset(new (std::nothrow) ZKNProxyURCVersionRequestHandler());
    // One check for all the allocations; the version handler counts as missing only when the cache
    // manager exists.
    if (webHandler == nullptr || configHandler == nullptr || capturedHandler == nullptr ||
        (m_cacheMgr != nullptr && versionHandler == nullptr))
        return static_cast<int>(DVZIC0012E);
    if (unsigned long st = webHandler->initialize(settings.workers, m_vhosts.get(), m_cacheMgr.get(),
                                                  new ZKNWebReqQuestionFactory()))
        return static_cast<int>(st);
    if (unsigned long st =
            capturedHandler->initialize(settings.workers, m_vhosts.get(), new ZKNWebRspQuestionFactory()))
        return static_cast<int>(st);
    if (int st = configHandler->initialize(settings.workers, new ZKNConfigQuestionFactory(), m_vhosts.get(),
                                           &m_cacheConfig))
        return st;
    if (versionHandler != nullptr)
        if (int st = versionHandler->initialize(settings.workers, m_cacheMgr->getCache(),
                                                new ZKNURCVersionQuestionFactory()))
            return st;

    if (rotf.getValue()) {
        const std::string token = rotfTokenFile();
        m_signaller = std::make_unique<ZKNSignaller>("127.0.0.1", rotfPort.getValue(), token.c_str());
        // The token file is written first, and the listener is not started if that fails. A
        // listener that was asked for but cannot start refuses the whole start.
        if (ZKNSignaller::createTokenFile(token.c_str()) != 0 || !m_signaller->startListener(this, reload))
            return static_cast<int>(DVZIC0220E);
    }
    // Registration waits until every handler is initialized, so a failing initialize above leaves
    // none of them with the request manager; the unique pointers free them.
    if (unsigned long st = m_requestManager.registerMsgHandler(zkn_msg_web_req, webHandler.release()))
        return static_cast<int>(st);
    if (unsigned long st = m_requestManager.registerMsgHandler(zkn_msg_web_rsp, capturedHandler.release()))
        return static_cast<int>(st);
    if (unsigned long st = m_requestManager.registerMsgHandler(zkn_msg_config_req, configHandler.release()))
        return static_cast<int>(st);
    if (versionHandler != nullptr)
        if (unsigned long st = m_requestManager.registerMsgHandler(zkn_msg_urc_version_req, versionHandler.release()))
            return static_cast<int>(st);
    return 0;
}

int ZKNProxy::finalizeProxyIF() {
    // The cache manager is null when the cache is disabled, and then just the hosts are finalized.
    if (m_cacheMgr != nullptr)
        if (int st = m_cacheMgr->finalize()) return st;
    return static_cast<int>(m_vhosts->finalize());
}

ZKNProxy::ProtectedHosts ZKNProxy::protectedHosts() const {
    ProtectedHosts hosts;
    if (m_vhosts == nullptr) return hosts;
    hosts.popEnabled = m_vhosts->popEnabled();
    for (auto it = m_vhosts->begin(); it.valid(); it.next()) {
        if (it.element()->unprotected()) continue;
        ZKNStringRef branch;
        // A host that cannot give its branch is left out, without failing the start.
        if (it.element()->getBranch(&branch) != 0) continue;
        const std::string name(branch.getData(), static_cast<size_t>(branch.getLen()));
        bool seen = false;
        // Keeps the first occurrence: /A, /B, /A gives /A, /B. A repeated branch would get a
        // second administration-service instance in initializeAZNClient.
        for (const std::string& b : hosts.branches) seen = seen || b == name;
        if (!seen) hosts.branches.push_back(name);
    }
    return hosts;
}

int ZKNProxy::run() {
    if (unsigned long st = m_requestManager.startWorkers()) return static_cast<int>(st);
    notice(DVZIC0032I);
    int sig = 0;
    // Blocks until one of the signals arrives. Which one it was makes no difference: run returns 0
    // and leaves the cleaning up to shutdown.
    sigwait(&m_waitSet, &sig);
    return 0;
}

int ZKNProxy::reload(void* self) {
    auto* proxy = static_cast<ZKNProxy*>(self);
    // Without a host list, as after shutdown, there is nothing to rebuild.
    if (proxy->m_vhosts == nullptr) return static_cast<int>(DVZIC0016E);
    const int status = static_cast<int>(proxy->m_vhosts->reload(&proxy->m_config, [proxy]() -> uint32_t {
        // As at start the configuration is simply read again; what it then
        // holds is checked by the hosts that read it.
        proxy->m_config.shutdown();
        proxy->m_config.initialize(proxy->m_configPath.c_str());
        return 0;
    }));
    // The hosts and their branches may have changed: the cache follows them.
    if (status == 0 && proxy->m_cacheMgr != nullptr) proxy->m_cacheMgr->updateMasterCache();
    return status;
}

int ZKNProxy::shutdown() {
    if (!m_initialized) return 0;
    // Cleared first, so that a repeated call, such as the destructor's, returns at once.
    m_initialized = false;
    notice(DVZIC0972I);
    // The task channel and the reload listener stop before anything they act on is released, so
    // that no task or reload meets a host list that is being taken down.
    m_adminChannel.stop();
    if (m_signaller != nullptr) m_signaller->shutdown();
    m_statsMgr.shutdown();
    // Has to come before the hosts and the cache are released, since the handlers hold plain
    // pointers to both.
    m_requestManager.shutdown();
    ZKNRoadStatistics::install(nullptr);
    if (m_codecAllocators) {
        for (ZKNCodecAllocator* const* a = codecAllocators(); *a != nullptr; ++a) (*a)->removeUser();
        m_codecAllocators = false;
    }
    m_config.shutdown();
    // Goes before the host list, because the cache manager was built with a plain pointer to it.
    m_cacheMgr.reset();
    m_vhosts.reset();
    // The part the module managers share outlives the hosts that use it. Clearing the flag lets a
    // later start set it up again.
    if (g_moduleMgrCommon) {
        ZKNModuleMgr::shutdownCommon();
        g_moduleMgrCommon = false;
    }
    // Set only after azn_initialize succeeded, so a start that failed earlier does not shut down a
    // runtime that never came up.
    if (m_aznClient) {
        azn_shutdown();
        m_aznClient = false;
    }
    return 0;
}

int ZKNProxy::dumpConfig() const {
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNProxy");
    auto* entry = schema != nullptr ? new (std::nothrow) ZKNConfigSchemaEntry : nullptr;
    // Covers both failed allocations: without a schema no entry is tried, and deleting a null
    // schema does nothing.
    if (entry == nullptr) {
        delete schema;
        return static_cast<int>(DVZIC0012E);
    }
    entry->set("kvweb-plugins", "config-data-log", false, nullptr);
    schema->addEntry(entry);
    if (uint32_t st = m_config.registerSchema(schema, nullptr, false)) {
        delete schema;
        return static_cast<int>(st);
    }
    ZKNConfigLCPString target;
    if (uint32_t st = schema->loadData(&target, 0)) return static_cast<int>(st);
    // No target, or an empty one, means no dump and is not an error. It also ensures that path[0]
    // below is a real character.
    if (!target.hasValue() || target.getValue() == nullptr || *target.getValue() == '\0') return 0;
    std::string path = target.getValue();
    // A relative name goes below the log directory: config.dump becomes that directory followed by
    // config.dump, again without a separator added.
    if (path[0] != '/') {
        const char* logDir = zkn_get_path(ZKN_LOG_DIR);
        path = std::string(logDir != nullptr ? logDir : "") + path;
    }
    // Appends, so the dumps of earlier starts stay in the file.
    FILE* out = fopen(path.c_str(), "a");
    if (out == nullptr) {
        // Saved at once, because the calls made while logging may change errno.
        const int error = errno;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0005E, path.c_str(), strerror(error),
                   error);
        // A dump file that cannot be opened is logged but does not stop the start, unlike the
        // schema failures above.
        return 0;
    }
    m_config.dump(out);
    fclose(out);
    return 0;
}
