#include "zkn_virtual_host.h"

#include <string.h>

#include <new>

#include "azn.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "wwa_msgs.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_trace.h"

namespace {

const char kMethodPerms[] = "http-method-perms";

}  // namespace

ZKNVirtualHost::ZKNVirtualHost(ZKNVirtualHostRoadFactory roadFactory, void* roadContext)
    : m_roadFactory(roadFactory), m_roadContext(roadContext) {}

ZKNVirtualHost::~ZKNVirtualHost() {
    shutdown();
    delete m_road;
}

const char* ZKNVirtualHost::nameText() const {
    const ZKNString& utf8 = m_config.utf8Name();
    return utf8.getLen() > 0 ? utf8.getNullTermData() : m_config.name().getNullTermData();
}

uint32_t ZKNVirtualHost::loadConfiguration(const ZKNStringRef& name, ZKNConfigMgr* configMgr, bool unprotected,
                                           int index) {
    return m_config.initialize(name, unprotected, configMgr, index);
}

uint32_t ZKNVirtualHost::initialize(ZKNConfigMgr* configMgr) {
    if (m_initialized) return DVZIC0015E;
    uint32_t status = static_cast<uint32_t>(m_errorPageMap.initialize(*configMgr, nameText()));
    if (status != 0) return status;
    if (!m_config.unprotected() && m_roadFactory != nullptr) {
        if (m_road == nullptr) m_road = m_roadFactory(*this, m_roadContext);
        status = m_road != nullptr ? m_road->initialize(configMgr) : DVZIC0012E;
    }
    ZKNTraceRegistry* registry = ZKNTraceRegistry::instance();
    if (registry != nullptr) {
        m_requestTrace = registry->add("kvsarnik.request", 0, nullptr);
        m_aznTrace = registry->add("kvsarnik.azn", 0, nullptr);
    }
    if (status != 0) {
        if (m_road != nullptr) m_road->shutdown();
        m_errorPageMap.shutdown();
        return status;
    }

    const char* host = nameText();
    status = kvsMethodPermMap_initialize(configMgr->asContext(), &ZKNConfigMgr::zkn_common_interface, kMethodPerms,
                                         host, &m_methodPermMap);
    if (status == 0) {
        m_initialized = true;
        return 0;
    }
    m_methodPermMap = nullptr;
    const bool named = host != nullptr && *host != '\0';
    if (status == QNFWA2054E) {
        if (named)
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1097E, kMethodPerms, kMethodPerms,
                       host);
        else
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1096E, kMethodPerms);
    } else if (status == QNFWA2055E) {
        if (named)
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1095E, kMethodPerms, kMethodPerms,
                       host);
        else
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1094E, kMethodPerms);
    } else {
        unsigned char text[KV_MSG_ERROR_TEXT_SIZE];
        int result = 0;
        kv_error_inq_text(status, text, &result);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1091E, host,
                   reinterpret_cast<const char*>(text), static_cast<unsigned>(status));
    }
    if (m_road != nullptr) m_road->shutdown();
    m_errorPageMap.shutdown();
    return DVZIC1092E;
}

uint32_t ZKNVirtualHost::finalize() {
    if (!m_initialized) return DVZIC0016E;
    const unsigned long checked = kvsMethodPermMap_validatePerms(m_methodPermMap, kMethodPerms);
    if (checked != 0) {
        const azn_status_t status = static_cast<azn_status_t>(checked);
        azn_string_t text = nullptr;
        if (azn_error_get_string(status, &text) == 0 && text != nullptr && *text != '\0') {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0020E, text,
                       azn_error_minor(status), azn_error_major(status));
        } else {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0021E, azn_error_minor(status),
                       azn_error_major(status));
        }
        if (text != nullptr) azn_release_string(&text);
        return DVZIC1093E;
    }
    return m_road != nullptr ? m_road->finalize() : 0;
}

uint32_t ZKNVirtualHost::shutdown() {
    if (!m_initialized) return 0;
    if (m_road != nullptr) m_road->shutdown();
    kvsMethodPermMap_shutdown(m_methodPermMap);
    m_methodPermMap = nullptr;
    m_errorPageMap.shutdown();
    // The trace components are shared by every host of the process and stay
    // registered; the host only forgets them.
    m_requestTrace = nullptr;
    m_aznTrace = nullptr;
    m_initialized = false;
    return 0;
}

bool ZKNVirtualHost::match(const ZKNStringRef& id, bool secure) const {
    if (secure ? !m_config.https() : !m_config.http()) return false;
    const ZKNString& own = m_config.id();
    return own.getLen() == id.getLen() && memcmp(own.getData(), id.getData(), static_cast<size_t>(id.getLen())) == 0;
}

uint32_t ZKNVirtualHost::getName(ZKNStringRef* name) const {
    name->set(m_config.name().getData(), m_config.name().getLen());
    return 0;
}

uint32_t ZKNVirtualHost::getBranch(ZKNStringRef* branch) const {
    branch->set(m_config.branch().getData(), m_config.branch().getLen());
    return 0;
}

uint32_t ZKNVirtualHost::getMethodPermMap(kvs_method_perm_map** map) const {
    *map = m_methodPermMap;
    return m_methodPermMap != nullptr ? 0 : DVZIC0002E;
}

uint32_t ZKNVirtualHost::constructPostURIList(ZKNHashTable<ZKNString, int>& list) const {
    return m_road != nullptr ? m_road->constructPostURIList(list) : DVZIC0002E;
}

uint32_t ZKNVirtualHost::getConfigFlags(unsigned& flags) const {
    return m_road != nullptr ? m_road->getConfigFlags(flags) : DVZIC0002E;
}
