/* One module library opened for one configured module name of one virtual
 * host: the library found over the search path, its module object (the
 * library's own or a plain ZKNModule), the look-up of its kind factories and
 * the table of kind handles made for it. Shared by every kind under which
 * the module name is configured. */
#ifndef ZKN_MODULE_HANDLE_H
#define ZKN_MODULE_HANDLE_H

#include <stdint.h>

#include "zkn/module/zkn_azn_svc.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_module_if_set.h"
#include "zkn/module/zkn_module_uri_data.h"
#include "zkn/module/zkn_perm_info.h"
#include "zkn/rh/zkn_perm_info_handler.h"
#include "zkn/zkn_allocator.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNLWLockMgr;
class ZKNModule;
class ZKNModuleIFHandle;
class ZKNAuthModuleHandle;
class ZKNSessionDataKeyManager;
class ZKNTime;
class ZKNTrace;
class ZKNVirtualHostConfig;

/* One kind handle per kind, in the kind order of ZKNModuleIFSet. */
struct ZKNModuleIFHandleSet {
    ZKNModuleIFHandle* slots[zkn_kind_count] = {};
    ZKNAuthModuleHandle* auth() const;
};

class ZKNModuleHandle {
public:
    ZKNModuleHandle();
    ZKNModuleHandle(const ZKNModuleHandle&) = delete;
    ZKNModuleHandle& operator=(const ZKNModuleHandle&) = delete;
    virtual ~ZKNModuleHandle();

    /* Opens "lib" + libraryName + ".so" over the search path (then by the
     * bare file name), makes the module object and initialises it with the
     * manager's services. 0x35f0200f when already initialised; 0x35f02002
     * (DVZIC0397E logged) when the library cannot be opened; otherwise the
     * module's own failure status. */
    virtual uint32_t initialize(const ZKNLCPStringRef& libraryName, ZKNList<ZKNLCPString>* searchPath,
                                ZKNTrace* trace, const ZKNStringRef& moduleName, const ZKNVirtualHostConfig* vhostConfig,
                                ZKNConfigMgr* configMgr, ZKNTime* time, ZKNLWLockMgr* lockMgr,
                                ZKNSessionDataKeyManager* keyMgr, ZKNModuleURITable* uriTable,
                                ZKNPermInfoSet* permInfoSet, ZKNPermInfoHandlerTable* permInfoHandlers,
                                ZKNAznSvcSet* aznSvcSet, ZKNAllocator* allocator, unsigned* configFlags);
    /* The module object's second phase. */
    virtual uint32_t finalize();
    /* Shuts the module object down and destroys it; the library stays
     * loaded. Always 0. */
    virtual uint32_t shutdown();

    /* Factory look-ups: 0 with the factory, 0x35f0218c when the library
     * exports none (and the development kit gives none), 0x35f02010 before
     * initialize. */
    uint32_t loadModuleCreate(zkn_module_create_t* factory);
    uint32_t loadAuthModuleCreate(zkn_auth_module_create_t* factory);
    uint32_t loadSessionModuleCreate(zkn_session_module_create_t* factory);
    uint32_t loadPreAuthznModuleCreate(zkn_pre_authzn_module_create_t* factory);
    uint32_t loadPostAuthznModuleCreate(zkn_post_authzn_module_create_t* factory);
    uint32_t loadResponseModuleCreate(zkn_response_module_create_t* factory);
    uint32_t loadTransactionModuleCreate(zkn_transaction_module_create_t* factory);

    /* Of the module object: require an initialised handle. */
    const ZKNString& name() const;
    const ZKNString& virtualHostName() const;
    const ZKNVirtualHostConfig* virtualHostConfig() const;
    uint32_t getDependencies() const;
    ZKNModule* module() const { return m_module; }
    /* The module name given to initialize (kept for messages about a
     * handle whose kind object is missing). */
    const ZKNString& configuredName() const { return m_configuredName; }
    /* The path the library was opened under (UTF-8). */
    const ZKNString& libraryName() const { return m_libraryName; }
    bool isInitialized() const { return m_library != nullptr; }
    bool usesDevelopmentKit() const { return m_kit; }

    const ZKNModuleIFHandleSet* getInterfaceHandles() const { return &m_handles; }
    void setInterfaceHandles(const ZKNModuleIFHandleSet* set) { m_handles = *set; }

    /* The optional development-kit library "kvzkn-module", whose factories
     * stand in for those a library without zkn_module_create lacks. The
     * daemon never opens it. 0x35f0200f when open; the open status
     * (DVZIC0397E unless quiet); 0x35f0218c when a factory is missing
     * (DVZIC0398E for each unless quiet; the others stay usable). */
    static uint32_t initializeADKModule(bool quiet);
    /* Forgets the kit's handle; its factories stay resolved. 0. */
    static uint32_t shutdownADKModule();
    /* Test hook: forgets the kit's factories too. */
    static void resetADKModule();

private:
    uint32_t resolve(const char* symbol, void** address, const char* notInitialized);
    uint32_t loadKind(int kind, void** factory, const char* notInitialized);

    ZKNTrace* m_trace = nullptr;
    ZKNModuleIFHandleSet m_handles;
    void* m_library = nullptr;
    ZKNModule* m_module = nullptr;
    ZKNString m_libraryName;
    ZKNString m_baseName;
    ZKNString m_configuredName;
    bool m_kit = false;
};

#endif
