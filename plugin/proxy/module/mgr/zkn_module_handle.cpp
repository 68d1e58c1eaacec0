// One module library opened for one module name of one virtual host.
#include "zkn_module_handle.h"

#include <new>

#include "zkn/module/zkn_module.h"
#include "zkn/zkn_config_data.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_shlib.h"
#include "zkn/zkn_trace.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn_module_if_handle.h"
#include "zkn_module_svc.h"


namespace {

constexpr uint32_t kNoData = DVZIC0002E;
constexpr uint32_t kNoMemory = DVZIC0012E;
constexpr uint32_t kAlreadyInitialized = DVZIC0015E;
constexpr uint32_t kNotInitialized = DVZIC0016E;
constexpr uint32_t kNoSymbol = DVZIC0396E;

const char* const kFactorySymbols[zkn_kind_count] = {
    ZKN_AUTH_MODULE_CREATE_SYMBOL,     ZKN_SESSION_MODULE_CREATE_SYMBOL,  ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL,
    ZKN_POST_AUTHZN_MODULE_CREATE_SYMBOL, ZKN_RESPONSE_MODULE_CREATE_SYMBOL, ZKN_TRANSACTION_MODULE_CREATE_SYMBOL};

// The development kit: process-wide, written only before handles are
// initialised and after they are shut down.
void* g_kitLibrary = nullptr;
void* g_kitModuleCreate = nullptr;
void* g_kitKindCreate[zkn_kind_count] = {};

ZKNString toUTF8(const char* text, int length) {
    ZKNString out;
    if (zkn_config_to_utf8(text, length, out) != 0) out.set(text, length);
    return out;
}

const ZKNString& emptyString() {
    static const ZKNString empty;
    return empty;
}

}  // namespace

ZKNAuthModuleHandle* ZKNModuleIFHandleSet::auth() const {
    return static_cast<ZKNAuthModuleHandle*>(slots[zkn_kind_auth]);
}

ZKNModuleHandle::ZKNModuleHandle() = default;

ZKNModuleHandle::~ZKNModuleHandle() { shutdown(); }

uint32_t ZKNModuleHandle::initialize(const ZKNLCPStringRef& libraryName, ZKNList<ZKNLCPString>* searchPath,
                                     ZKNTrace* trace, const ZKNStringRef& moduleName,
                                     const ZKNVirtualHostConfig* vhostConfig, ZKNConfigMgr* configMgr, ZKNTime* time,
                                     ZKNLWLockMgr* lockMgr, ZKNSessionDataKeyManager* keyMgr,
                                     ZKNModuleURITable* uriTable, ZKNPermInfoSet* permInfoSet,
                                     ZKNPermInfoHandlerTable* permInfoHandlers, ZKNAznSvcSet* aznSvcSet,
                                     ZKNAllocator* allocator, unsigned* configFlags) {
    m_trace = trace;
    const ZKNString base = toUTF8(libraryName.getData(), libraryName.getLen());
    if (m_library != nullptr) {
        ZKN_MTRACE(m_trace, 2, "ZKNModuleHandle::initialize- already initialized");
        return kAlreadyInitialized;
    }
    m_baseName.set(base.getData(), base.getLen());
    m_configuredName.set(moduleName.getData(), moduleName.getLen());

    ZKNList<ZKNLCPString> none;
    ZKNLCPString opened;
    ZKNStringT<char> error;
    void* library = nullptr;
    const unsigned long open =
        zkn_shlib_open_path(libraryName, searchPath != nullptr ? *searchPath : none, &library, &opened, error);
    if (open != 0 || library == nullptr) {
        ZKNModuleStatusText statusText(open != 0 ? open : kNoData);
        const char* why = error.getLen() > 0 ? error.getNullTermData() : statusText.c_str();
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0397E, base.getNullTermData(), why);
        ZKN_MTRACE(m_trace, 2, "ZKNModuleHandle::initialize: could not open %s", base.getNullTermData());
        return kNoData;
    }
    m_library = library;
    m_libraryName = toUTF8(opened.getData(), opened.getLen());
    ZKN_MTRACE(m_trace, 2, "ZKNModuleHandle::initialize: found %s at %s", base.getNullTermData(),
               m_libraryName.getNullTermData());

    zkn_module_create_t create = nullptr;
    uint32_t status = loadModuleCreate(&create);
    if (status == 0) {
        status = create(&m_module);
        if (status != 0) {
            const int hostLength = vhostConfig != nullptr ? vhostConfig->name().getLen() : 0;
            const char* host = vhostConfig != nullptr ? vhostConfig->name().getData() : "";
            ZKN_MTRACE(m_trace, 2, "[%.*s:%.*s] ZKNModuleHandle::initialize - could not create module: 0x%x",
                       hostLength, host, moduleName.getLen(), moduleName.getData(), status);
            return status;
        }
    } else if (status == kNoSymbol) {
        m_module = new (static_cast<ZKNAllocator*>(nullptr)) ZKNModule();
        if (m_module == nullptr) return kNoMemory;
    } else {
        return status;
    }
    status = m_module->initializeBase(moduleName, ZKNStringRef(m_libraryName.getData(), m_libraryName.getLen()),
                                      vhostConfig, configMgr, time, lockMgr, keyMgr, uriTable, permInfoSet,
                                      permInfoHandlers, aznSvcSet, allocator, configFlags);
    const ZKNString& vhost = m_module->virtualHostName();
    if (status != 0) {
        ZKN_MTRACE(m_trace, 2, "[%.*s:%.*s] ZKNModuleHandle::initialize - could not base init module: 0x%x",
                   vhost.getLen(), vhost.getData(), moduleName.getLen(), moduleName.getData(), status);
        return status;
    }
    status = m_module->initialize();
    if (status != 0) {
        ZKN_MTRACE(m_trace, 2, "[%.*s:%.*s] ZKNModuleHandle::initialize - could not init module: 0x%x",
                   vhost.getLen(), vhost.getData(), moduleName.getLen(), moduleName.getData(), status);
        return status;
    }
    return 0;
}

uint32_t ZKNModuleHandle::finalize() { return m_module != nullptr ? m_module->finalize() : kNotInitialized; }

uint32_t ZKNModuleHandle::shutdown() {
    if (m_library == nullptr) return 0;
    if (m_module != nullptr) {
        m_module->shutdown();
        m_module->shutdownBase();
        delete m_module;
        m_module = nullptr;
    }
    // The library stays mapped: objects of it may still be referred to, and
    // a later handle for the same file gets the loaded image.
    m_library = nullptr;
    return 0;
}

uint32_t ZKNModuleHandle::resolve(const char* symbol, void** address, const char* notInitialized) {
    *address = nullptr;
    if (m_library == nullptr) {
        ZKN_MTRACE(m_trace, 2, "%s", notInitialized);
        return kNotInitialized;
    }
    ZKNStringT<char> error;
    void* library = m_library;
    const unsigned long status = zkn_shlib_resolve(&library, symbol, address, &error);
    if (status == 0 && *address != nullptr) return 0;
    *address = nullptr;
    return kNoSymbol;
}

uint32_t ZKNModuleHandle::loadModuleCreate(zkn_module_create_t* factory) {
    void* address = nullptr;
    const uint32_t status =
        resolve(ZKN_MODULE_CREATE_SYMBOL, &address, "ZKNModuleHandle::loadModuleCreate- not initialized");
    if (status == kNoSymbol && g_kitModuleCreate != nullptr) {
        *factory = reinterpret_cast<zkn_module_create_t>(g_kitModuleCreate);
        m_kit = true;
        return 0;
    }
    *factory = reinterpret_cast<zkn_module_create_t>(address);
    return status;
}

uint32_t ZKNModuleHandle::loadKind(int kind, void** factory, const char* notInitialized) {
    const uint32_t status = resolve(kFactorySymbols[kind], factory, notInitialized);
    if (status == kNoSymbol && m_kit && g_kitKindCreate[kind] != nullptr) {
        *factory = g_kitKindCreate[kind];
        return 0;
    }
    return status;
}

namespace {

/* A kind's factory through the untyped look-up, as the kind's own type. */
template <class F, class L>
uint32_t typed(F* factory, L lookUp) {
    void* address = nullptr;
    const uint32_t status = lookUp(&address);
    *factory = reinterpret_cast<F>(address);
    return status;
}

}  // namespace

#define ZKN_KIND_LOADER(Name, kind, Factory)                                                          \
    uint32_t ZKNModuleHandle::Name(Factory* factory) {                                                \
        return typed(factory, [this](void** f) {                                                      \
            return loadKind(kind, f, "ZKNModuleHandle::" #Name "- not initialized");                  \
        });                                                                                           \
    }

ZKN_KIND_LOADER(loadAuthModuleCreate, zkn_kind_auth, zkn_auth_module_create_t)
ZKN_KIND_LOADER(loadSessionModuleCreate, zkn_kind_session, zkn_session_module_create_t)
ZKN_KIND_LOADER(loadPreAuthznModuleCreate, zkn_kind_pre_authzn, zkn_pre_authzn_module_create_t)
ZKN_KIND_LOADER(loadPostAuthznModuleCreate, zkn_kind_post_authzn, zkn_post_authzn_module_create_t)
ZKN_KIND_LOADER(loadResponseModuleCreate, zkn_kind_response, zkn_response_module_create_t)
ZKN_KIND_LOADER(loadTransactionModuleCreate, zkn_kind_transaction, zkn_transaction_module_create_t)

const ZKNString& ZKNModuleHandle::name() const {
    return m_module != nullptr ? m_module->name() : m_configuredName;
}

const ZKNString& ZKNModuleHandle::virtualHostName() const {
    return m_module != nullptr ? m_module->virtualHostName() : emptyString();
}

const ZKNVirtualHostConfig* ZKNModuleHandle::virtualHostConfig() const {
    return m_module != nullptr ? m_module->virtualHostConfig() : nullptr;
}

uint32_t ZKNModuleHandle::getDependencies() const { return m_module != nullptr ? m_module->getDependencies() : 0; }

uint32_t ZKNModuleHandle::initializeADKModule(bool quiet) {
    if (g_kitLibrary != nullptr) return kAlreadyInitialized;
    ZKNList<ZKNLCPString> path(nullptr, true);
    const char* lib = zkn_get_path(ZKN_LIB_DIR);
    auto* dir = new (static_cast<ZKNAllocator*>(nullptr)) ZKNLCPString();
    if (dir == nullptr || !dir->set(lib != nullptr ? lib : "/opt/kvsarnik/lib/", -1) || !path.append(dir)) {
        delete dir;
        return kNoMemory;
    }
    ZKNLCPString opened;
    ZKNStringT<char> error;
    void* library = nullptr;
    const unsigned long open = zkn_shlib_open_path(ZKNLCPStringRef("kvzkn-module", -1), path, &library, &opened, error);
    if (open != 0 || library == nullptr) {
        if (!quiet) {
            ZKNModuleStatusText statusText(open != 0 ? open : kNoData);
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0397E, "kvzkn-module",
                       error.getLen() > 0 ? error.getNullTermData() : statusText.c_str());
        }
        return open != 0 ? static_cast<uint32_t>(open) : kNoData;
    }
    g_kitLibrary = library;
    const ZKNString path8 = toUTF8(opened.getData(), opened.getLen());
    uint32_t first = 0;
    auto look = [&](const char* symbol, void** into) {
        ZKNStringT<char> why;
        void* handle = library;
        void* address = nullptr;
        if (zkn_shlib_resolve(&handle, symbol, &address, &why) == 0 && address != nullptr) {
            *into = address;
            return;
        }
        if (!quiet)
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0398E, symbol,
                       path8.getNullTermData());
        if (first == 0) first = kNoSymbol;
    };
    look(ZKN_MODULE_CREATE_SYMBOL, &g_kitModuleCreate);
    for (int kind = 0; kind < zkn_kind_count; ++kind) look(kFactorySymbols[kind], &g_kitKindCreate[kind]);
    return first;
}

uint32_t ZKNModuleHandle::shutdownADKModule() {
    g_kitLibrary = nullptr;
    return 0;
}

void ZKNModuleHandle::resetADKModule() {
    g_kitLibrary = nullptr;
    g_kitModuleCreate = nullptr;
    for (void*& f : g_kitKindCreate) f = nullptr;
}
