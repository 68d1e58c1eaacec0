/* The module manager of one protected virtual host: it reads the host's
 * module configuration, loads every named module library once, makes one
 * kind handle per listed module and kind, files the authentication modules
 * by level, and runs the kinds in configured order for every request
 * (sessions, authentication and step-up, transaction, pre- and
 * post-authorization and response modules). It owns the host's session
 * time-out thread. Built on the start-up thread; afterwards its lists are
 * only read, by any number of worker threads at once. */
#ifndef ZKN_MODULE_MGR_H
#define ZKN_MODULE_MGR_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "zkn/module/zkn_azn_svc.h"
#include "zkn/module/zkn_module_uri_data.h"
#include "zkn/module/zkn_perm_info.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/rh/zkn_perm_info_handler.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_lw_lock_mgr.h"
#include "zkn/zkn_strings.h"

class ZKNAuthModuleHandle;
class ZKNConfigMgr;
class ZKNModuleHandle;
class ZKNPostAuthznModuleHandle;
class ZKNPreAuthznModuleHandle;
class ZKNProxyDecision;
class ZKNProxyTransaction;
class ZKNResponseModuleHandle;
class ZKNSessionDataCreator;
class ZKNSessionModuleHandle;
class ZKNSessionRef;
class ZKNTime;
class ZKNTrace;
class ZKNTransactionModuleHandle;
class ZKNVirtualHostConfig;

class ZKNModuleMgr {
public:
    ZKNModuleMgr();
    ZKNModuleMgr(const ZKNModuleMgr&) = delete;
    ZKNModuleMgr& operator=(const ZKNModuleMgr&) = delete;
    virtual ~ZKNModuleMgr();

    /* ---- process-wide ---- */
    /* The shared session-key and string-session-data allocators (counted)
     * and the session class's statics. 0 or 0x35f0200c. */
    static uint32_t initializeCommon();
    static uint32_t shutdownCommon();
    static ZKNPermInfoSet* getPermInfo();
    static ZKNAznSvcSet* getAznSvc();

    /* ---- start-up (one thread, before requests) ---- */
    /* Reads the configuration, loads the modules, checks their
     * dependencies and starts the session time-out thread. 0x35f0200f when
     * already initialised; otherwise 0 or the first failure (the manager is
     * then marked initialised with whatever it loaded). */
    uint32_t initialize(const ZKNVirtualHostConfig* vhostConfig, ZKNConfigMgr* configMgr,
                        ZKNPermInfoHandlerTable* permInfoHandlers);
    /* The library of a module name, loaded on first use and shared by every
     * kind of that name. */
    uint32_t getModuleHandle(const ZKNLCPString* libraryName, const ZKNStringRef& moduleName,
                             ZKNModuleHandle** handle);
    /* Every module's dependency bits against the kinds it is configured
     * as: 0 or 0x35f021b0 (each gap logged). */
    uint32_t checkDependencies();
    /* Second phase of every module object and kind handle. */
    uint32_t finalize();
    /* Stops the time-out thread and shuts every module down; 0. */
    uint32_t shutdown();
    uint32_t createSessionKey(const ZKNStringRef& type, const ZKNStringRef& instance, int* key,
                              const ZKNSessionDataCreator* creator);

    /* ---- request road ---- */
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t getSecondarySession(ZKNProxyTransaction* transaction, ZKNSessionRef* primaryRef,
                                 ZKNSessionRef* sessionRef);
    uint32_t handleTransaction(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    bool isURIRegistered(const ZKNString& uri, int mask) const;
    bool isURIRegistered(const ZKNStringRef& uri, int mask) const;
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNProxyDecision* decision);
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision);
    uint32_t handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    bool shouldStoreSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t logout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);

    /* ---- authentication and step-up ---- */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNSessionRef* primaryRef);
    uint32_t doAuthenticate(ZKNAuthModuleHandle* authHandle, unsigned level, ZKNProxyTransaction* transaction,
                            ZKNSessionRef* sessionRef, bool secondary, int primaryAuthModuleID);
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int result);
    uint32_t upgradeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, unsigned long requiredLevel,
                            bool multiFactor, bool reauth, int levelOnly);
    uint32_t reauthenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, bool multiFactor);

    /* ---- what the virtual host reads ---- */
    unsigned getConfigFlags() const { return m_configFlags; }
    /* Calls f(uri, data) for every URI a module registered. */
    template <class F>
    void forEachRegisteredURI(F f) const {
        m_uriTable.forEach([&](const ZKNString& uri, const ZKNModuleURIData* data) { f(uri, *data); });
    }
    int highestLevel() const { return m_highestLevel; }
    /* The first handle of a level's chain, or null. */
    ZKNAuthModuleHandle* authChain(unsigned level) const;
    size_t sessionModuleCount() const { return m_sessionHandles.size(); }
    size_t moduleCount() const { return m_moduleHandles.size(); }
    const std::vector<ZKNModuleHandle*>& moduleHandles() const { return m_moduleHandles; }
    int32_t granularity() const { return m_granularity; }
    bool verifyStepUpUser() const { return m_verifyStepUpUser; }
    bool retainStepUpSession() const { return m_retainStepUpSession; }
    const std::vector<std::string>& searchPath() const { return m_searchPathText; }
    bool timeoutThreadRunning() const { return m_threadRunning; }
    /* Sweeps done by the time-out thread (tests read it). */
    unsigned long sweeps() const { return m_sweeps.load(); }

    /* The time-out thread's entry; the body runs until suspend asks it to
     * stop. */
    static void* _checkSessionTimeoutsStart(void* manager);
    void checkSessionTimeouts();

    /* Test hooks, process-wide; set them while no manager starts or stops.
     * Neither is on a request's path: both are read once per start or
     * shutdown of a manager. */
    struct TestHooks {
        /* Asked before the time-out thread is created: 0 creates it, any
         * other value is the system error number its creation fails with. */
        int (*threadCreateError)() = nullptr;
        /* Called by shutdown once it has asked the time-out thread to stop,
         * before it waits for the thread to end. */
        void (*stopRequested)(ZKNModuleMgr* manager) = nullptr;
    };
    static TestHooks& testHooks();

private:
    uint32_t configure();
    uint32_t addKind(int kind, const std::string& name, const std::map<std::string, std::string>& libraries);
    uint32_t suspend();
    const ZKNString& vhostName() const { return m_vhostName; }
    ZKNAuthModuleHandle* authHandleOf(const ZKNModuleHandle* moduleHandle) const;
    uint32_t authEndStep(ZKNSessionRef* sessionRef, ZKNProxyDecision* decision, uint32_t status);

    const ZKNVirtualHostConfig* m_vhostConfig = nullptr;
    ZKNString m_vhostName;
    ZKNLWLockMgr m_lockMgr;
    std::vector<ZKNSessionModuleHandle*> m_sessionHandles;
    std::map<unsigned, ZKNAuthModuleHandle*> m_authTable;
    int m_highestLevel = 0;
    std::vector<ZKNPreAuthznModuleHandle*> m_preAuthznHandles;
    std::vector<ZKNPostAuthznModuleHandle*> m_postAuthznHandles;
    std::vector<ZKNResponseModuleHandle*> m_responseHandles;
    std::vector<ZKNTransactionModuleHandle*> m_transactionHandles;
    std::vector<ZKNModuleHandle*> m_moduleHandles;
    ZKNConfigMgr* m_configMgr = nullptr;
    ZKNTime* m_time = nullptr;
    ZKNSessionDataKeyManager m_keyMgr;
    int32_t m_granularity = 60;
    ZKNCachingAllocator m_allocator;
    ZKNTrace* m_trace = nullptr;
    ZKNList<ZKNLCPString> m_searchPath;
    std::vector<std::string> m_searchPathText;
    ZKNModuleURITable m_uriTable;
    ZKNPermInfoHandlerTable* m_permInfoHandlers = nullptr;
    unsigned m_configFlags = 0;
    bool m_verifyStepUpUser = true;
    bool m_retainStepUpSession = false;
    bool m_initialized = false;
    // Shut down and not initialised again: a second shutdown (the
    // destructor's) finds nothing to do.
    bool m_shutDown = false;

    // The session time-out thread, stopped by a flag and a condition
    // variable and joined: never cancelled inside a sweep.
    pthread_t m_thread{};
    bool m_threadRunning = false;
    std::mutex m_threadMutex;
    std::condition_variable m_threadWake;
    bool m_threadStop = false;
    std::atomic<unsigned long> m_sweeps{0};
};

#endif
