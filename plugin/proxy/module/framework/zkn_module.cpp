// The object of one module library in one virtual host: its base
// initialisation, audit sinks and the registrations it makes for its kinds.
#include "zkn/module/zkn_module.h"

#include <mutex>

#include "kv/kv_audit.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/zkn_trace.h"
#include "zkn_module_names.h"

ZKNModule::ZKNModule() = default;

ZKNModule::~ZKNModule() = default;

uint32_t ZKNModule::initialize() { return 0; }

uint32_t ZKNModule::finalize() {
    ZKNString success, failure;
    if (!zkn_module_sink_name(m_vhostName, nullptr, m_name, true, &success) ||
        !zkn_module_sink_name(m_vhostName, nullptr, m_name, false, &failure))
        return DVZIC0012E;
    unsigned long status = 0;
    if (m_successSink == nullptr)
        m_successSink = DVAuditAttachSink2(success.getData(), 0, 0, "UTF8", m_vhostName.getData(), &status);
    if (m_failureSink == nullptr)
        m_failureSink = DVAuditAttachSink2(failure.getData(), 0, 0, "UTF8", m_vhostName.getData(), &status);
    return 0;
}

uint32_t ZKNModule::shutdown() {
    unsigned long status = 0;
    if (m_successSink != nullptr) DVAuditDetachSink(m_successSink, &status);
    if (m_failureSink != nullptr) DVAuditDetachSink(m_failureSink, &status);
    m_successSink = m_failureSink = nullptr;
    return 0;
}

bool ZKNModule::isReloadable() { return false; }

uint32_t ZKNModule::initializeBase(const ZKNStringRef& name, const ZKNStringRef& libraryPath,
                                   const ZKNVirtualHostConfig* vhostConfig, ZKNConfigMgr* configMgr, ZKNTime* time,
                                   ZKNLWLockMgr* lockMgr, ZKNSessionDataKeyManager* keyMgr,
                                   ZKNModuleURITable* uriTable, ZKNPermInfoSet* permInfo,
                                   ZKNPermInfoHandlerTable* permInfoHandlers, ZKNAznSvcSet* aznSvc,
                                   ZKNAllocator* sessionAllocator, unsigned int* configFlags) {
    if (m_configMgr != nullptr) return DVZIC0015E;
    const ZKNString* host = vhostConfig != nullptr ? &vhostConfig->utf8Name() : nullptr;
    if (m_name.set(name.getData(), name.getLen()) == 0 ||
        m_libraryPath.set(libraryPath.getData(), libraryPath.getLen()) == 0 ||
        (host != nullptr && m_vhostName.set(host->getData(), host->getLen()) == 0))
        return DVZIC0012E;
    m_time = time;
    m_vhostConfig = vhostConfig;
    m_lockMgr = lockMgr;
    m_configMgr = configMgr;
    m_keyMgr = keyMgr;
    m_uriTable = uriTable;
    m_permInfo = permInfo;
    m_permInfoHandlers = permInfoHandlers;
    m_aznSvc = aznSvc;
    m_sessionAllocator = sessionAllocator;
    m_configFlags = configFlags;

    ZKNString component;
    if (component.set("kvsarnik.module.", -1) == 0 || component.append(m_name) == 0) return DVZIC0012E;
    ZKNTraceRegistry* registry = ZKNTraceRegistry::instance();
    m_trace = registry != nullptr ? registry->add(component.getData(), 0, nullptr) : nullptr;
    return m_trace != nullptr ? 0u : static_cast<uint32_t>(DVZIC0017E);
}

void ZKNModule::shutdownBase() {
    m_configMgr = nullptr;
    m_trace = nullptr;
    m_keyMgr = nullptr;
    m_time = nullptr;
    m_lockMgr = nullptr;
    m_uriTable = nullptr;
}

uint32_t ZKNModule::getDependencies() const {
    uint32_t bits = 0;
    for (int k = 0; k < zkn_kind_count; ++k) {
        const ZKNModuleIF* kind = m_interfaces.at(static_cast<zkn_module_kind_e>(k));
        if (kind != nullptr) bits |= kind->getDependencies();
    }
    return bits;
}

void ZKNModule::setInterfaces(const ZKNModuleIFSet* interfaces) {
    if (interfaces != nullptr) m_interfaces = *interfaces;
}

uint32_t ZKNModule::registerURI(const ZKNString& uri, int flags, int minBody) {
    if (m_uriTable == nullptr) return DVZIC0016E;
    int length = 0;
    while (length < uri.getLen() && uri.getData()[length] != '?') ++length;
    auto* key = new (nullptr) ZKNString;
    if (key == nullptr || key->set(uri.getData(), length) == 0) {
        delete key;
        return DVZIC0012E;
    }
    const auto flagWord = static_cast<uint32_t>(flags);
    uint32_t body = static_cast<uint32_t>(minBody);
    if ((flagWord & ZKNModuleURIData::kPassBody) != 0 && body == 0) body = 1;
    auto* data = new (nullptr) ZKNModuleURIData(flagWord, body);
    if (data == nullptr || m_uriTable->add(key, data) != 0) {
        delete key;
        delete data;
        return DVZIC0012E;
    }
    return 0;
}

namespace {

/* Adds a copy of the item unless the set holds an equal one already. */
template <class T>
uint32_t addCopyOnce(ZKNSet<T>* set, const T& item) {
    if (set == nullptr) return DVZIC0016E;
    if (set->find(item) != nullptr) return 0;
    auto* entry = new (nullptr) T(item);
    if (entry == nullptr || !entry->valid() || !set->add(entry)) {
        delete entry;
        return DVZIC0012E;
    }
    return 0;
}

}  // namespace

uint32_t ZKNModule::registerPermInfo(const ZKNPermInfo& info) { return addCopyOnce(m_permInfo, info); }

uint32_t ZKNModule::registerPermInfoHandler(const ZKNPermInfo& info, ZKNPermInfoCallback handler, void* userData) {
    if (m_permInfoHandlers == nullptr) return DVZIC0016E;
    // The table keeps references: its keys point at names kept for the
    // process, since the table may outlive the library that registered.
    const char* name = zkn_module_intern_name(info.name());
    if (name == nullptr) return DVZIC0012E;
    auto* key = new (nullptr) ZKNCaseStringRef(name, info.name().getLen(), nullptr, true);
    auto* value = new (nullptr) ZKNPermInfoHandler(handler, userData);
    if (key == nullptr || value == nullptr || m_permInfoHandlers->add(key, value) != 0) {
        delete key;
        delete value;
        return DVZIC0012E;
    }
    return registerPermInfo(info);
}

uint32_t ZKNModule::registerAznSvc(const ZKNAznSvc& svc) { return addCopyOnce(m_aznSvc, svc); }

uint32_t ZKNModule::registerConfigFlags(const unsigned int& value) {
    if (m_configFlags != nullptr) *m_configFlags = value;
    return 0;
}

uint32_t ZKNModule::deRegisterConfigFlags(const unsigned int& bits) {
    if (m_configFlags != nullptr) *m_configFlags &= ~bits;
    return 0;
}
