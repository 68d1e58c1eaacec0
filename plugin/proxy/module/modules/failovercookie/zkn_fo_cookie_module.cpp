// The failover-cookie library's module object, its session data and its
// factories.
#include "zkn_fo_cookie_module.h"

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "webcore/cdsso.h"
#include "webcore/failover/dvw_failover.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_config_mgr.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNFOCookieModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNFOCookieAuthModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNFOCookiePostAuthznModule)

const ZKNStringRef ZKNFOCookieAuthLevel::m_type("failover-cookie");
const ZKNStringRef ZKNFOCookieAuthLevel::m_authLevelName("com.bexolin.dv.sarnik.failover-cookie.auth-level");
const ZKNStringRef ZKNFOCookieAuthLevel::m_cacheTimestampName(
    "com.bexolin.dv.sarnik.failover-cookie.cache-timestamp");

namespace {

enum { kSvcModule = 6 };

constexpr char kPluginsStanza[] = "kvweb-plugins";
constexpr char kPre410Key[] = "pre-410-compatible-tokens";
constexpr char kPre510Key[] = "pre-510-compatible-tokens";

const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

uint32_t absentIsFine(uint32_t status) { return status == DVZIC0002E ? 0 : status; }

}  // namespace

/* ---- session data ---- */

ZKNFOCookieAuthLevel::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance) {
    // Sessions outlive a reload of the instance: the name they refer to
    // lives as long as the process.
    const char* kept = zkn_module_intern_name(instance);
    m_keptInstance.set(kept != nullptr ? kept : "", -1);
}

ZKNSessionData* ZKNFOCookieAuthLevel::Creator::createData() const {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNFOCookieAuthLevel(m_keptInstance);
}

ZKNFOCookieAuthLevel::ZKNFOCookieAuthLevel(const ZKNStringRef& instance) : ZKNSessionData(m_type, instance) {}

uint32_t ZKNFOCookieAuthLevel::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = table.addNumber(m_authLevelName, static_cast<long>(m_authLevel));
    if (status == 0) status = table.addNumber(m_cacheTimestampName, static_cast<unsigned long>(m_cacheTimestamp));
    return status;
}

uint32_t ZKNFOCookieAuthLevel::setData(const ZKNSessionDataStrings& table) {
    long level = 0;
    uint32_t status = table.getNumber(m_authLevelName, &level);
    if (status == 0) {
        if (level < INT32_MIN || level > INT32_MAX) return DVZIC0220E;
        authLevel(static_cast<int32_t>(level));
    } else if (absentIsFine(status) != 0) {
        return status;
    }
    unsigned long stamp = 0;
    status = table.getNumber(m_cacheTimestampName, &stamp);
    if (status == 0)
        cacheTimestamp(static_cast<uint64_t>(stamp));
    else if (absentIsFine(status) != 0)
        return status;
    return 0;
}

uint32_t ZKNFOCookieAuthLevel::import(const ZKNSessionData* other) {
    const auto* from = dynamic_cast<const ZKNFOCookieAuthLevel*>(other);
    if (from == nullptr) return DVZIC0001E;
    authLevel(from->m_authLevel);
    cacheTimestamp(from->m_cacheTimestamp);
    return 0;
}

uint32_t ZKNFOCookieAuthLevel::clone(ZKNSessionData* target) const {
    auto* to = dynamic_cast<ZKNFOCookieAuthLevel*>(target);
    if (to == nullptr) return DVZIC0001E;
    return to->import(this);
}

void ZKNFOCookieAuthLevel::authLevel(int32_t level) {
    if (level == m_authLevel) return;
    m_authLevel = level;
    changed();
}

void ZKNFOCookieAuthLevel::cacheTimestamp(uint64_t when) {
    if (when == m_cacheTimestamp) return;
    m_cacheTimestamp = when;
    changed();
}

/* ---- module object ---- */

ZKNFOCookieModule::~ZKNFOCookieModule() { shutdown(); }

uint32_t ZKNFOCookieModule::initialize() {
    ZKNModuleConfig config(*this);
    const int pre410 = config.addGlobal(kPluginsStanza, kPre410Key, ZKNModuleConfig::kBoolean, "false", true);
    const int pre510 = config.addGlobal(kPluginsStanza, kPre510Key, ZKNModuleConfig::kBoolean, nullptr);
    uint32_t status = config.load();
    if (status != 0) return status;
    // Both switches hold for the whole process (the reverse proxy's code in
    // the same library included): the last instance initialised decides.
    if (config.hasValue(pre410)) {
        const bool ecb = config.boolean(pre410);
        if (ecb)
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC4088W, virtualHostName().getData(),
                       name().getData(), kPre410Key, kPluginsStanza, configPath(configMgr()));
        cdsso_set_use_ecbdes(ecb ? 1 : 0);
    }
    cdsso_set_use_pre510_tokens(config.hasValue(pre510) && config.boolean(pre510) ? 1 : 0);
    if (m_handle != nullptr) return 0;
    return static_cast<uint32_t>(dvw_initialize_failover_handle(
        configMgr()->asContext(), &ZKNConfigMgr::zkn_common_interface,
        name().getData(), virtualHostName().getData(), &m_handle));
}

uint32_t ZKNFOCookieModule::shutdown() {
    if (m_handle != nullptr) dvw_release_failover_handle(&m_handle);
    m_handle = nullptr;
    return ZKNModule::shutdown();
}
