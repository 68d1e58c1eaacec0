// The distributed-session module's objects, configuration, start-up and
// shutdown, and the session client's callbacks.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "azn.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "pco_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_trace.h"
#include "zkn_dsess_module.h"
#include "zkn_dsess_trace.h"
#include "zkn_qlv_session_data.h"
#include "zkn_session_policy_data.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNDSessModule)
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, ZKNDSessSessionModule)

dv_vuruz_client_t ZKNDSessSessionModule::m_serverHandle = nullptr;
std::once_flag ZKNDSessSessionModule::m_runOnce;
const ZKNStringRef ZKNDSessSessionModule::m_realmAttrName("QLV_SESSION_REALM");

namespace {

const char kDisplacementField[] = "answer";

extern "C" void vuruz_logout_cb(void* context, const char* internalId) {
    static_cast<ZKNDSessSessionModule*>(context)->logoutCB(internalId);
}
extern "C" void vuruz_changed_session_cb(void* context, const char* internalId, const dv_vuruz_data_t* data,
                                         unsigned int version, int depth) {
    static_cast<ZKNDSessSessionModule*>(context)->changedSessionCB(internalId, data, version, depth);
}
extern "C" void vuruz_qlv_available_cb(void* context, int restarted) {
    static_cast<ZKNDSessSessionModule*>(context)->qlvAvailableCB(restarted != 0);
}

// A catalog text in the daemon's locale, kept in the string.
bool catalogText(unsigned long code, ZKNString* out) {
    unsigned long status = 0;
    char* text = kv_msg_get_msg_utf8(code, &status);
    if (text == nullptr) return false;
    const bool ok = status == 0 && out->set(text, -1) != 0;
    free(text);
    return ok;
}

}  // namespace

ZKNDSessSessionModule::ZKNDSessSessionModule() {
    m_yesText.setComparator(&zkn_icase_strcmp);
    m_noText.setComparator(&zkn_icase_strcmp);
}

ZKNDSessSessionModule::~ZKNDSessSessionModule() { shutdown(); }

const char* ZKNDSessSessionModule::configFile() const {
    const ZKNConfigMgr* mgr = configMgr();
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

void ZKNDSessSessionModule::initializeHandle() {
    if (dv_vuruz_initialize(&m_serverHandle) != 0) {
        m_serverHandle = nullptr;
        return;
    }
    ZKNQLVSessionData::setKeys(DV_VURUZ_PRIMARY_LIST_CLASS, DV_VURUZ_PRIMARY_LIST_INSTANCE,
                               DV_VURUZ_PRIMARY_LIST_DATA_INSTANCE);
}

uint32_t ZKNDSessSessionModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    std::call_once(m_runOnce, &ZKNDSessSessionModule::initializeHandle);
    if (m_serverHandle == nullptr) return DVZIC0229E;
    status = initializeCache(51, 50);
    if (status != 0) return status;
    m_instanceName = zkn_module_intern_name(ZKNStringRef(name().getData(), name().getLen()));
    if (m_instanceName == nullptr) return DVZIC0012E;

    ZKNModuleConfig config(*this);
    const int replica = config.add("vuruz-replica-name", ZKNModuleConfig::kString, zkn_get_azn_server_name());
    const int replicaSet = config.add("vuruz-replica-set", ZKNModuleConfig::kString, virtualHostName().getData());
    const int propagate = config.add("vuruz-propagate-unauth", ZKNModuleConfig::kBoolean, "false", false, true);
    const int form = config.add("vuruz-displacement-form", ZKNModuleConfig::kString, nullptr);
    const int uri = config.add("vuruz-displacement-uri", ZKNModuleConfig::kString, nullptr);
    if (replica < 0 || replicaSet < 0 || propagate < 0 || form < 0 || uri < 0) return DVZIC0012E;
    status = config.load();
    if (status != 0) return status;

    for (const auto& [index, key, target] :
         {std::tuple{replica, "vuruz-replica-name", &m_replicaName},
          std::tuple{replicaSet, "vuruz-replica-set", &m_replicaSetName}}) {
        const char* value = config.string(index);
        if (value == nullptr || *value == '\0') {
            KV_SVC_MSG(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, DVZIC0219E, name().getData(), configFile(),
                       key, "");
            return DVZIC0220E;
        }
        if (target->set(value, -1) == 0) return DVZIC0012E;
    }
    m_propagateUnauth = config.boolean(propagate);

    const char* formFile = config.string(form);
    if (formFile != nullptr && *formFile != '\0') {
        const char* action = config.string(uri);
        if (action == nullptr || *action == '\0') {
            KV_SVC_MSG(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, DVZIC0219E, name().getData(), configFile(),
                       "vuruz-displacement-uri", "");
            return DVZIC0220E;
        }
        if (m_displacementURI.set(action, -1) == 0) return DVZIC0012E;
        static const ZKNString fields[] = {ZKNString(kDisplacementField, -1)};
        status = m_formAssistant.initialize(this, ZKNLCPStringRef(formFile), ZKNStringRef(action), fields, 1, 0);
        if (status != 0) return status;
        m_formAssistantReady = true;
        status = registerURI(m_displacementURI, 3, 0);
        if (status != 0) return status;
        if (!catalogText(0x35e1e11bUL, &m_yesText) || !catalogText(0x35e1e11cUL, &m_noText)) return DVZIC0012E;
    }

    status = m_cookies.initialize(configMgr(), ZKNStringRef(name().getData(), name().getLen()),
                                  ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen()),
                                  ZKNManagedCookieConfig::kReadUseSameCookie |
                                      ZKNManagedCookieConfig::kReadCookieForDomain |
                                      ZKNManagedCookieConfig::kReadCookieNames);
    if (status != 0) return status;

    const ZKNStringRef instance(m_instanceName);
    m_creator = new (std::nothrow) ZKNDistributedSessionData::Creator(ZKNDistributedSessionData::m_type, instance);
    if (m_creator == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, DVZIC0012E);
        return DVZIC0012E;
    }
    status = createSessionDataKey(ZKNDistributedSessionData::m_type, instance, &m_distributedKey, m_creator);
    if (status == 0)
        status = createSessionDataKey(ZKNSessionPolicyData::m_type, instance, &m_policyKey, nullptr);
    if (status != 0) return status;
    status = ZKNDistributedSessionData::acquireAllocator();
    if (status != 0) return status;
    m_countedAllocator = true;
    status = createSessionDataKey(ZKNQLVSessionData::m_type, ZKNQLVSessionData::m_instance, &m_qlvKey,
                                  &ZKNQLVSessionData::m_creator);
    if (status != 0) return status;

    dv_vuruz_config_interface_t configInterface{&ZKNConfigMgr::zkn_common_interface_ignore_commas,
                                                configMgr()->asContext(), name().getData(),
                                                virtualHostName().getData()};
    dv_vuruz_callbacks_t callbacks{this, vuruz_logout_cb, vuruz_changed_session_cb, vuruz_qlv_available_cb};
    const int keyTime = cache() != nullptr ? cache()->idleLimit() : 0;
    if (dv_vuruz_join_replica_set(m_serverHandle, m_replicaName.getData(), m_replicaSetName.getData(),
                                  &configInterface, &callbacks, keyTime, &m_replicaSet) != 0) {
        m_replicaSet = nullptr;
        return DVZIC0229E;
    }
    char* realm = nullptr;
    if (dv_vuruz_get_realm_name(m_replicaSet, &realm) != 0) return DVZIC0229E;
    if (realm != nullptr) {
        std::unique_lock guard(m_realmLock);
        m_realmName.set(realm, -1);
        free(realm);
    }
    m_statusMap.initialize(false);
    status = registerForAuditEvents();
    if (status != 0) return status;
    m_auditRegistered = true;
    return registerAznSvc(ZKNAznSvc(ZKNAznSvc::kEntitlements, "ZKN_AZN_REGISTRY_ENT_SVC", "azn_ent_registry_svc"));
}

uint32_t ZKNDSessSessionModule::shutdown() {
    if (!m_initialized.initialized()) return 0;
    m_initialized.clear();
    delete m_creator;
    m_creator = nullptr;
    if (m_auditRegistered) deregisterFromAuditEvents();
    m_auditRegistered = false;
    if (m_replicaSet != nullptr) dv_vuruz_leave_replica_set(m_serverHandle, &m_replicaSet);
    m_replicaSet = nullptr;
    if (m_formAssistantReady) m_formAssistant.shutdown();
    m_formAssistantReady = false;
    m_cookies.shutdown();
    if (cache() != nullptr) cache()->shutdown();
    if (m_countedAllocator) ZKNDistributedSessionData::releaseAllocator();
    m_countedAllocator = false;
    m_displacementURI.clear();
    return 0;
}

ZKNString ZKNDSessSessionModule::realmName() {
    std::shared_lock guard(m_realmLock);
    return m_realmName;
}

void ZKNDSessSessionModule::logoutCB(const char* internalId) {
    DSESS_TRACE(5, "logoutCB for %s\n", dsessTraced(internalId).c_str());
    ZKNStringSessionKey key;
    key.set(ZKNStringRef(internalId), false);
    const uint32_t status = cache() != nullptr ? cache()->remove(&key, nullptr) : DVZIC0384E;
    DSESS_TRACE(5, "logoutCB cache entry removal result: %d\n", static_cast<int>(status));
}

uint32_t ZKNDSessSessionModule::qlvAvailableCB(bool restarted) {
    DSESS_TRACE(5, "qlv available cb for %s: qlv restarted: %s\n", virtualHostName().getData(),
                restarted ? "true" : "false");
    if (restarted && cache() != nullptr) cache()->clear();
    char* realm = nullptr;
    const unsigned long status = m_replicaSet != nullptr ? dv_vuruz_get_realm_name(m_replicaSet, &realm) : 0;
    if (status != 0 || realm == nullptr) return static_cast<uint32_t>(status);
    {
        std::unique_lock guard(m_realmLock);
        if (!m_realmName.equals(ZKNStringRef(realm))) m_realmName.set(realm, -1);
    }
    free(realm);
    return 0;
}
