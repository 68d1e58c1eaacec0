// The base of every module kind: binding to the library object, the
// forwarding registrations and the per-host listeners of authentication
// outcomes.
#include "zkn/module/zkn_module_if.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

#include "pic_msgs.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_list.h"

namespace {

/* Virtual-host name to its listening kinds, in registration order. The
 * table owns its keys and lists; the lists do not own the kinds. */
using ListenerTable = ZKNHashTable<ZKNString, ZKNList<ZKNModuleIF>>;

pthread_once_t g_auditEventInitOnce = PTHREAD_ONCE_INIT;
pthread_rwlock_t g_auditEventListLock = PTHREAD_RWLOCK_INITIALIZER;
ListenerTable* g_auditEventModules = nullptr;

ZKNSessionDataKeyManager* keyManagerOf(ZKNModuleIF* kind) {
    return kind != nullptr && kind->getModule() != nullptr ? kind->getModule()->keyManager() : nullptr;
}

kv_audit_sink* successSinkOf(ZKNModuleIF* kind) { return kind != nullptr ? kind->successAuditSink() : nullptr; }

uint32_t eventTo(ZKNModuleIF* listener, int event, ZKNSession* session, ZKNProxyTransaction* transaction) {
    return listener != nullptr ? listener->handleEvent(event, session, transaction) : 0;
}

/* How a session reaches the kind that made it or listens to it. */
const ZKNSessionModuleLink kLink{keyManagerOf, successSinkOf, eventTo};

void emptyListenersAtExit() {
    pthread_rwlock_wrlock(&g_auditEventListLock);
    if (g_auditEventModules != nullptr) g_auditEventModules->delEntries();
    pthread_rwlock_unlock(&g_auditEventListLock);
}

class ReadHold {
public:
    ReadHold() { pthread_rwlock_rdlock(&g_auditEventListLock); }
    ~ReadHold() { pthread_rwlock_unlock(&g_auditEventListLock); }
};

class WriteHold {
public:
    WriteHold() { pthread_rwlock_wrlock(&g_auditEventListLock); }
    ~WriteHold() { pthread_rwlock_unlock(&g_auditEventListLock); }
};

}  // namespace

void ZKNModuleIF::initForAuditEvents() {
    ZKNSession::setModuleLink(&kLink);
    g_auditEventModules = new ListenerTable(nullptr, 19, true);
    atexit(emptyListenersAtExit);
}

ZKNModuleIF::ZKNModuleIF() { pthread_once(&g_auditEventInitOnce, initForAuditEvents); }

// A kind that goes while still listening must not be called afterwards.
ZKNModuleIF::~ZKNModuleIF() { deregisterFromAuditEvents(); }

uint32_t ZKNModuleIF::initialize() { return 0; }

uint32_t ZKNModuleIF::finalize() { return 0; }

uint32_t ZKNModuleIF::getDependencies() const { return 0; }

uint32_t ZKNModuleIF::handleEvent(int, ZKNSession*, ZKNProxyTransaction*) { return DVZIC0001E; }

uint32_t ZKNModuleIF::finalizeBase() { return 0; }

uint32_t ZKNModuleIF::handleAuditEvent(uint32_t, const char*) { return DVZIC0001E; }

uint32_t ZKNModuleIF::initializeBase(ZKNModule* module) {
    m_module = module;
    m_trace = module->trace();
    m_time = module->time();
    m_configMgr = module->configMgr();
    m_vhostName.set(module->virtualHostName());
    m_name.set(module->name());
    m_lockMgr = module->lockMgr();
    return 0;
}

uint32_t ZKNModuleIF::shutdownBase() {
    m_module = nullptr;
    m_trace = nullptr;
    return 0;
}

kv_audit_sink* ZKNModuleIF::successAuditSink() const {
    return m_module != nullptr ? m_module->successAuditSink() : nullptr;
}

kv_audit_sink* ZKNModuleIF::failureAuditSink() const {
    return m_module != nullptr ? m_module->failureAuditSink() : nullptr;
}

uint32_t ZKNModuleIF::createSessionData(const ZKNStringRef& type, const ZKNStringRef& instance, ZKNSessionData** out,
                                        int* key) const {
    return m_module != nullptr ? m_module->createSessionData(type, instance, out, key) : DVZIC0016E;
}

uint32_t ZKNModuleIF::createSessionDataKey(const ZKNStringRef& type, const ZKNStringRef& instance, int* key,
                                           const ZKNSessionDataCreator* creator) {
    return m_module != nullptr ? m_module->createSessionDataKey(type, instance, key, creator) : DVZIC0016E;
}

uint32_t ZKNModuleIF::registerURI(const ZKNString& uri, int flags, int minBody) {
    return m_module != nullptr ? m_module->registerURI(uri, flags, minBody) : DVZIC0016E;
}

uint32_t ZKNModuleIF::registerPermInfo(const ZKNPermInfo& info) {
    return m_module != nullptr ? m_module->registerPermInfo(info) : DVZIC0016E;
}

uint32_t ZKNModuleIF::registerPermInfoHandler(const ZKNPermInfo& info, ZKNPermInfoCallback handler,
                                              void* userData) {
    return m_module != nullptr ? m_module->registerPermInfoHandler(info, handler, userData) : DVZIC0016E;
}

uint32_t ZKNModuleIF::registerAznSvc(const ZKNAznSvc& svc) {
    return m_module != nullptr ? m_module->registerAznSvc(svc) : DVZIC0016E;
}

uint32_t ZKNModuleIF::registerConfigFlags(const unsigned int& value) {
    return m_module != nullptr ? m_module->registerConfigFlags(value) : DVZIC0016E;
}

uint32_t ZKNModuleIF::deRegisterConfigFlags(const unsigned int& bits) {
    return m_module != nullptr ? m_module->deRegisterConfigFlags(bits) : DVZIC0016E;
}

uint32_t ZKNModuleIF::registerForAuditEvents() {
    WriteHold hold;
    ZKNList<ZKNModuleIF>* list = g_auditEventModules->find(m_vhostName);
    if (list == nullptr) {
        auto* key = new (nullptr) ZKNString;
        list = new (std::nothrow) ZKNList<ZKNModuleIF>(nullptr, false);
        if (key == nullptr || list == nullptr || key->set(m_vhostName) == 0 ||
            g_auditEventModules->add(key, list) != 0) {
            delete key;
            delete list;
            return DVZIC0012E;
        }
    }
    return list->append(this) ? 0u : static_cast<uint32_t>(DVZIC0012E);
}

uint32_t ZKNModuleIF::deregisterFromAuditEvents() {
    WriteHold hold;
    ZKNList<ZKNModuleIF>* list = g_auditEventModules->find(m_vhostName);
    if (list != nullptr) list->removeElement(this);
    return 0;
}

uint32_t ZKNModuleIF::processAuditEvent(uint32_t status, const char* principal) {
    ReadHold hold;
    const ZKNList<ZKNModuleIF>* list = g_auditEventModules->find(m_vhostName);
    if (list == nullptr) return 0;
    for (auto it = list->begin(); it.valid(); it.next()) {
        const uint32_t answer = it.element()->handleAuditEvent(status, principal);
        if (answer != 0) return answer;
    }
    return 0;
}

void ZKNModuleIF::clearAuditEventListeners() {
    pthread_once(&g_auditEventInitOnce, initForAuditEvents);
    WriteHold hold;
    g_auditEventModules->delEntries();
    g_auditEventModules->setup(19);
}
