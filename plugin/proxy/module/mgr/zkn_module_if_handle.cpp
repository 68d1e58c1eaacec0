// Kind handles: making, initialising and calling one kind of one library.
#include "zkn_module_if_handle.h"

#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_transaction_module.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_trace.h"
#include "zkn_module_handle.h"
#include "zkn_module_svc.h"

namespace {

constexpr uint32_t kAlreadyInitialized = DVZIC0015E;
constexpr uint32_t kInvalidHandle = DVZIC0385E;
constexpr uint32_t kNoSymbol = DVZIC0396E;

struct KindInfo {
    const char* handleClass;
    const char* symbol;
    unsigned long shortCode;
    unsigned long longMessage;
};

const KindInfo kKinds[zkn_kind_count] = {
    {"ZKNAuthModuleHandle", ZKN_AUTH_MODULE_CREATE_SYMBOL, DVZIC0433E, DVZIC0434E},
    {"ZKNSessionModuleHandle", ZKN_SESSION_MODULE_CREATE_SYMBOL, DVZIC0435E, DVZIC0436E},
    {"ZKNPreAuthznModuleHandle", ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL, DVZIC0437E, DVZIC0438E},
    {"ZKNPostAuthznModuleHandle", ZKN_POST_AUTHZN_MODULE_CREATE_SYMBOL, DVZIC0439E, DVZIC0440E},
    {"ZKNResponseModuleHandle", ZKN_RESPONSE_MODULE_CREATE_SYMBOL, DVZIC0441E, DVZIC0442E},
    {"ZKNTransactionModuleHandle", ZKN_TRANSACTION_MODULE_CREATE_SYMBOL, DVZIC1060E, DVZIC1061E},
};

const ZKNString& noName() {
    static const ZKNString empty;
    return empty;
}

void logMissingKind(const KindInfo& info, const ZKNModuleHandle* handle) {
    ZKNString name, library, host;
    name.set(handle->name().getData(), handle->name().getLen());
    library.set(handle->libraryName().getData(), handle->libraryName().getLen());
    host.set(handle->virtualHostName().getData(), handle->virtualHostName().getLen());
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, info.longMessage, name.getNullTermData(),
               library.getNullTermData(), host.getNullTermData());
}

void logLoadFailure(const ZKNModuleHandle* handle, uint32_t status) {
    ZKNString library;
    library.set(handle->libraryName().getData(), handle->libraryName().getLen());
    ZKNModuleStatusText text(status);
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0397E, library.getNullTermData(),
               text.c_str());
}

}  // namespace

// ---- base ----

ZKNModuleIFHandle::~ZKNModuleIFHandle() { ZKNModuleIFHandle::shutdown(); }

uint32_t ZKNModuleIFHandle::initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace) {
    m_moduleHandle = moduleHandle;
    m_trace = trace;
    return 0;
}

void ZKNModuleIFHandle::shutdown() {
    m_moduleHandle = nullptr;
    m_trace = nullptr;
}

const ZKNString& ZKNModuleIFHandle::name() const {
    if (moduleIF() != nullptr) return moduleIF()->name();
    return m_moduleHandle != nullptr ? m_moduleHandle->configuredName() : noName();
}

ZKNModule* ZKNModuleIFHandle::module() const {
    return m_moduleHandle != nullptr ? m_moduleHandle->module() : nullptr;
}

uint32_t ZKNModuleIFHandle::finalize() {
    ZKNModuleIF* object = moduleIF();
    return object != nullptr ? object->finalize() : kInvalidHandle;
}

uint32_t ZKNModuleIFHandle::finalizeBase() {
    ZKNModuleIF* object = moduleIF();
    return object != nullptr ? object->finalizeBase() : kInvalidHandle;
}

uint32_t ZKNModuleIFHandle::getDependencies() {
    ZKNModuleIF* object = moduleIF();
    return object != nullptr ? object->getDependencies() : 0;
}

const ZKNModuleIFSet* ZKNModuleIFHandle::getInterfaces() const { return module()->getInterfaces(); }

void ZKNModuleIFHandle::setInterfaces(const ZKNModuleIFSet* set) { module()->setInterfaces(set); }

const ZKNModuleIFHandleSet* ZKNModuleIFHandle::getInterfaceHandles() const {
    return m_moduleHandle->getInterfaceHandles();
}

void ZKNModuleIFHandle::setInterfaceHandles(const ZKNModuleIFHandleSet* set) {
    m_moduleHandle->setInterfaceHandles(set);
}

template <class K, class F>
uint32_t ZKNModuleIFHandle::initializeKind(ZKNModuleHandle* moduleHandle, ZKNTrace* trace, K** object, F loader) {
    if (*object != nullptr) return kAlreadyInitialized;
    ZKNModuleIFHandle::initialize(moduleHandle, trace);
    const KindInfo& info = kKinds[kind()];

    uint32_t (*factory)(K**) = nullptr;
    uint32_t status = loader(&factory);
    if (status == kNoSymbol) {
        logMissingKind(info, moduleHandle);
        return static_cast<uint32_t>(info.shortCode);
    }
    if (status != 0) {
        ZKNString library;
        library.set(moduleHandle->libraryName().getData(), moduleHandle->libraryName().getLen());
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0398E, info.symbol,
                   library.getNullTermData());
        return status;
    }
    const ZKNString& host = moduleHandle->virtualHostName();
    const ZKNString& modName = moduleHandle->name();
    status = factory(object);
    if (status != 0) {
        ZKN_MTRACE(m_trace, 2, "[%.*s:%.*s] %s::initialize - could not create module: 0x%x", host.getLen(),
                   host.getData(), modName.getLen(), modName.getData(), info.handleClass, status);
        logLoadFailure(moduleHandle, status);
        return status;
    }
    ZKN_ASSERT(*object != nullptr);
    status = (*object)->initializeBase(moduleHandle->module());
    if (status != 0) {
        ZKN_MTRACE(m_trace, 2, "[%.*s:%.*s] %s::initializeBase - could not init module: 0x%x", host.getLen(),
                   host.getData(), modName.getLen(), modName.getData(), info.handleClass, status);
        if (status == kNoSymbol) {
            logMissingKind(info, moduleHandle);
            return static_cast<uint32_t>(info.shortCode);
        }
        logLoadFailure(moduleHandle, status);
        return status;
    }
    status = (*object)->initialize();
    if (status != 0) {
        ZKN_MTRACE(m_trace, 2, "[%.*s:%.*s] %s::initialize - could not init module: 0x%x", host.getLen(),
                   host.getData(), modName.getLen(), modName.getData(), info.handleClass, status);
        if (status == info.shortCode)
            logMissingKind(info, moduleHandle);
        else
            logLoadFailure(moduleHandle, status);
        return status;
    }
    return 0;
}

uint32_t ZKNModuleIFHandle::uninitialized(const char* traceText) const {
    const ZKNString& n = name();
    ZKNString copy;
    copy.set(n.getData(), n.getLen());
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0399E, copy.getNullTermData());
    ZKN_MTRACE(m_trace, 2, "%s", traceText);
    return kInvalidHandle;
}

void ZKNModuleIFHandle::destroyKind(ZKNModuleIF** object) {
    if (*object == nullptr) return;
    (*object)->shutdown();
    (*object)->shutdownBase();
    delete *object;
    *object = nullptr;
}

namespace {

/* Enters the kind object and its handle in the two kind tables. */
void enter(ZKNModuleIFHandle* handle, ZKNModuleIF* object) {
    ZKNModuleIFSet kinds = *handle->getInterfaces();
    kinds.set(handle->kind(), object);
    handle->setInterfaces(&kinds);
    ZKNModuleIFHandleSet handles = *handle->getInterfaceHandles();
    handles.slots[handle->kind()] = handle;
    handle->setInterfaceHandles(&handles);
}

}  // namespace

#define ZKN_KIND_LIFECYCLE(Handle, Kind, loadFn)                                                         \
    Handle::~Handle() { Handle::shutdown(); }                                                            \
    ZKNModuleIF* Handle::moduleIF() const { return m_kind; }                                             \
    void Handle::shutdown() {                                                                            \
        ZKNModuleIF* object = m_kind;                                                                    \
        destroyKind(&object);                                                                            \
        m_kind = nullptr;                                                                                \
        ZKNModuleIFHandle::shutdown();                                                                   \
    }                                                                                                    \
    uint32_t Handle::initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace) {                        \
        const uint32_t status = initializeKind(moduleHandle, trace, &m_kind,                             \
                                               [&](auto* f) { return moduleHandle->loadFn(f); });         \
        if (status != 0) return status;                                                                  \
        enter(this, m_kind);                                                                             \
        return 0;                                                                                        \
    }

ZKN_KIND_LIFECYCLE(ZKNSessionModuleHandle, ZKNSessionModule, loadSessionModuleCreate)
ZKN_KIND_LIFECYCLE(ZKNPreAuthznModuleHandle, ZKNPreAuthznModule, loadPreAuthznModuleCreate)
ZKN_KIND_LIFECYCLE(ZKNPostAuthznModuleHandle, ZKNPostAuthznModule, loadPostAuthznModuleCreate)
ZKN_KIND_LIFECYCLE(ZKNResponseModuleHandle, ZKNResponseModule, loadResponseModuleCreate)
ZKN_KIND_LIFECYCLE(ZKNTransactionModuleHandle, ZKNTransactionModule, loadTransactionModuleCreate)

// ---- authentication ----

ZKNAuthModuleHandle::~ZKNAuthModuleHandle() { ZKNAuthModuleHandle::shutdown(); }

ZKNModuleIF* ZKNAuthModuleHandle::moduleIF() const { return m_kind; }

uint32_t ZKNAuthModuleHandle::initialize(ZKNModuleHandle* moduleHandle, ZKNTrace* trace, int handleId) {
    const uint32_t status = initializeKind(moduleHandle, trace, &m_kind,
                                           [&](auto* f) { return moduleHandle->loadAuthModuleCreate(f); });
    if (status != 0) return status;
    m_next = nullptr;
    m_kind->setLevel(m_level);
    m_id = handleId;
    enter(this, m_kind);
    return 0;
}

void ZKNAuthModuleHandle::shutdown() {
    // The chain's kind objects go from its last handle back to its first.
    if (m_next != nullptr) m_next->shutdown();
    ZKNModuleIF* object = m_kind;
    destroyKind(&object);
    m_kind = nullptr;
    m_id = 0;
    ZKNModuleIFHandle::shutdown();
}

void ZKNAuthModuleHandle::setLevel(int level) {
    m_level = level;
    if (m_kind != nullptr) m_kind->setLevel(level);
}

void ZKNAuthModuleHandle::setNext(ZKNAuthModuleHandle* next) {
    ZKNAuthModuleHandle* const m_nextHandle = m_next;
    ZKN_ASSERT(m_nextHandle == NULL);
    m_next = next;
}

uint32_t ZKNAuthModuleHandle::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                           int secondary) {
    if (m_kind == nullptr) return uninitialized("ZKNAuthModuleHandle::authenticate- uninitialized module");
    return m_kind->authenticate(transaction, sessionRef, secondary);
}

uint32_t ZKNAuthModuleHandle::generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                  int reauthenticate) {
    if (m_kind == nullptr) return uninitialized("ZKNAuthModuleHandle::generateAuthReq- uninitialized module");
    return m_kind->generateAuthRequest(transaction, sessionRef, reauthenticate);
}

uint32_t ZKNAuthModuleHandle::generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                      int flag) {
    if (m_kind == nullptr) return uninitialized("ZKNAuthModuleHandle::generateHTTPAuthReq- uninitialized module");
    return m_kind->generateHTTPAuthRequest(transaction, sessionRef, flag);
}

uint32_t ZKNAuthModuleHandle::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                   int result) {
    if (m_kind == nullptr) return uninitialized("ZKNAuthModuleHandle::authenticationResult - uninitialized module");
    return m_kind->authenticationResult(transaction, sessionRef, static_cast<uint32_t>(result));
}

// ---- session ----

uint32_t ZKNSessionModuleHandle::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_kind == nullptr) return uninitialized("ZKNSessionModuleHandle::getSession - uninitialized module");
    return m_kind->getSession(transaction, sessionRef);
}

uint32_t ZKNSessionModuleHandle::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_kind == nullptr) return uninitialized("ZKNSessionModuleHandle::logoutSession- uninitialized module");
    return m_kind->logoutSession(transaction, sessionRef);
}

uint32_t ZKNSessionModuleHandle::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_kind == nullptr) return uninitialized("ZKNSessionModuleHandle::storeSession- uninitialized module");
    return m_kind->storeSession(transaction, sessionRef);
}

uint32_t ZKNSessionModuleHandle::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                      int result) {
    if (m_kind == nullptr)
        return uninitialized("ZKNSessionModuleHandle::authenticationResult - uninitialized module");
    return m_kind->authenticationResult(transaction, sessionRef, static_cast<uint32_t>(result));
}

uint32_t ZKNSessionModuleHandle::checkSessionTimeouts(long now) {
    if (m_kind == nullptr) return uninitialized("ZKNSessionModuleHandle::checkTimeouts- uninitialized module");
    m_kind->checkSessionTimeouts(now);
    return 0;
}

// ---- pre-authorization ----

uint32_t ZKNPreAuthznModuleHandle::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                   ZKNProxyDecision* decision) {
    if (m_kind == nullptr)
        return uninitialized("ZKNPreAuthznModuleHandle::handlePreAuthzn - uninitialized module");
    return m_kind->handlePreAuthzn(transaction, sessionRef, decision);
}

uint32_t ZKNPreAuthznModuleHandle::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                        int result) {
    if (m_kind == nullptr)
        return uninitialized("ZKNPreAuthznModuleHandle::authenticationResult - uninitialized module");
    return m_kind->authenticationResult(transaction, sessionRef, static_cast<uint32_t>(result));
}

// ---- post-authorization ----

uint32_t ZKNPostAuthznModuleHandle::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                     ZKNProxyDecision* decision) {
    if (m_kind == nullptr)
        return uninitialized("ZKNPostAuthznModuleHandle::handlePostAuthzn - uninitialized module");
    return m_kind->handlePostAuthzn(transaction, sessionRef, decision);
}

uint32_t ZKNPostAuthznModuleHandle::authenticationResult(ZKNProxyTransaction* transaction,
                                                         ZKNSessionRef* sessionRef, int result) {
    if (m_kind == nullptr)
        return uninitialized("ZKNPostAuthznModuleHandle::authenticationResult - uninitialized module");
    return m_kind->authenticationResult(transaction, sessionRef, static_cast<uint32_t>(result));
}

uint32_t ZKNPostAuthznModuleHandle::logout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_kind == nullptr) return uninitialized("ZKNPostAuthznModuleHandle::logout - uninitialized module");
    return m_kind->logout(transaction, sessionRef);
}

// ---- response ----

uint32_t ZKNResponseModuleHandle::handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_kind == nullptr) return uninitialized("ZKNResponseModuleHandle::handleResponse - uninitialized module");
    return m_kind->handleResponse(transaction, sessionRef);
}

// ---- transaction ----

uint32_t ZKNTransactionModuleHandle::handleTransaction(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_kind == nullptr)
        return uninitialized("ZKNTransactionModuleHandle::handleTransaction - uninitialized module");
    return m_kind->handleTransaction(transaction, sessionRef);
}

uint32_t ZKNTransactionModuleHandle::authenticationResult(ZKNProxyTransaction* transaction,
                                                          ZKNSessionRef* sessionRef, int result) {
    if (m_kind == nullptr)
        return uninitialized("ZKNTransactionModuleHandle::authenticationResult - uninitialized module");
    return m_kind->authenticationResult(transaction, sessionRef, static_cast<uint32_t>(result));
}
