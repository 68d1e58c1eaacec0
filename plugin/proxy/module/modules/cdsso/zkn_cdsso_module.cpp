// The cross-domain library's module object: the process-wide token switch,
// the mechanisms' configuration for this instance, and the factories.
#include "zkn_cdsso_module.h"

#include <stdlib.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "ssotoken/sso_config_input.h"
#include "webcore/cdsso.h"
#include "webcore/kvw_configure_cdas.h"
#include "zkn/zkn_config_mgr.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNCDSSOModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNCDSSOAuthModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNCDSSOPostAuthznModule)

const char zkn_cdsso_post_marker[] = "KV-CDSSO-POST";
const char zkn_cdsso_referer[] = "KV-REFERER";

namespace {

enum { kSvcModule = 6 };

constexpr char kPluginsStanza[] = "kvweb-plugins";
constexpr char kPre510Key[] = "pre-510-compatible-tokens";

}  // namespace

void zkn_cdsso_report_config_failure(const ZKNModuleIF& kind, uint32_t status) {
    KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0758E, kind.virtualHostName().getData(),
               kind.name().getData());
    (void)status;
}

ZKNCDSSOModule::~ZKNCDSSOModule() { shutdown(); }

uint32_t ZKNCDSSOModule::initialize() {
    ZKNModuleConfig config(*this);
    const int pre510 = config.addGlobal(kPluginsStanza, kPre510Key, ZKNModuleConfig::kBoolean, nullptr);
    const uint32_t status = config.load();
    if (status != 0) return status;
    // Holds for every token of the process, the reverse proxy's code in
    // the same library included: the last instance initialised decides.
    cdsso_set_use_pre510_tokens(config.hasValue(pre510) && config.boolean(pre510) ? 1 : 0);
    try {
        m_identity = std::string(virtualHostName().getData(), static_cast<size_t>(virtualHostName().getLen())) + ":" +
                     std::string(name().getData(), static_cast<size_t>(name().getLen()));
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

uint32_t ZKNCDSSOModule::shutdown() {
    // The blocks belong to the mechanisms, which made them in their own way
    // (the shipped ones as objects with members of their own, which free
    // would corrupt) and keep no way to release them: they are let go. A
    // reload makes new ones.
    m_createConfig = nullptr;
    m_consumeConfig = nullptr;
    return ZKNModule::shutdown();
}

uint32_t ZKNCDSSOModule::configureCDAS(int kind) {
    if (kind != zkn_cdsso_create_config && kind != zkn_cdsso_consume_config) return DVZIC0053E;
    void** target = kind == zkn_cdsso_create_config ? &m_createConfig : &m_consumeConfig;
    if (*target != nullptr) return 0;
    // The mechanism reads its keys from the instance's stanza (qualified
    // by the host) and its peers' keys from "<instance>-domain-keys",
    // registered under this instance's identity.
    const sso_token_kind_t tokenKind{SSO_KIND_CDSSO, m_identity.c_str()};
    const sso_config_input_t record{&ZKNConfigMgr::zkn_common_interface, configMgr()->asContext(), name().getData(),
                                    virtualHostName().getData(), &tokenKind};
    void* block = nullptr;
    const unsigned long status = kvw_configure_cdas(
        kind == zkn_cdsso_create_config ? "sso-create" : "sso-consume", const_cast<sso_config_input_t*>(&record),
        &block);
    if (status != 0) return static_cast<uint32_t>(status);
    *target = block;
    return 0;
}
