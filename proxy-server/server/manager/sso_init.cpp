// Start-up of single sign-on: this server's name and e-community cookie
// domain, the e-community configuration and the cross-domain module
// configuration.
#include "server/sso_init.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authn/KxAuthnEcsso.h"
#include "dvweb/runtime_msg.h"
#include "http/server/KxInterface.h"
#include "http/server/KxInterfaceFactory.h"
#include "runtime/kvweb_cfgif.h"
#include "server/config/kx_config.h"
#include "ssotoken/sso_config_input.h"
#include "wad_msgs.h"
#include "webcore/cdsso.h"
#include "webcore/kvw_configure_cdas.h"
#include "webcore/kvw_trace_mask.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

void ecsso_off() { kxcfg.ecsso_auth = kx_auth_switch{}; }

bool ecsso_on() { return kxcfg.ecsso_auth.http || kxcfg.ecsso_auth.https; }

char* copy(const std::string& text) { return strdup(text.c_str()); }

void set_default(char** value, const char* fallback) {
    if (*value == nullptr || **value == '\0') *value = strdup(fallback);
}

// E-community sign-on; false with a status ends start-up.
bool ecsso_setup(const char* configFile, const std::string& host, const std::string& domainName,
                 unsigned long* status) {
    KxInterface* http = nullptr;
    KxInterface* https = nullptr;
    if (KxInterfaceFactory* factory = KxInterfaceFactory::getPrimaryFactory())
        factory->getDefaultInterfaces(&http, &https);
    const char* master = kxcfg.e_community_sso_master_authn_server;
    if (master == nullptr || *master == '\0') {
        if (!kxcfg.e_community_sso_is_master_authn_server) {
            KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0452E);
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA1995E);
            ecsso_off();
            return true;
        }
        kxcfg.e_community_sso_master_authn_server = copy(host);
        KxInterface* chosen = http != nullptr ? http : https;
        if (chosen != nullptr) {
            const bool plain = chosen->webType() == H_TYPE_HTTP;
            kxcfg.ecsso_master_http_port = plain ? chosen->webPort() : chosen->otherWebPort();
            kxcfg.ecsso_master_https_port = plain ? chosen->otherWebPort() : chosen->webPort();
            kxcfg.e_community_sso_master_http_port = copy(std::to_string(kxcfg.ecsso_master_http_port));
            kxcfg.e_community_sso_master_https_port = copy(std::to_string(kxcfg.ecsso_master_https_port));
        }
    }
    std::string cookieDomain;
    if (kxcfg.e_community_sso_ec_cookie_domain != nullptr && *kxcfg.e_community_sso_ec_cookie_domain != '\0') {
        cookieDomain = kxcfg.e_community_sso_ec_cookie_domain;
        if (cookieDomain[0] != '.') cookieDomain.insert(0, ".");
    } else {
        cookieDomain = domainName;
    }
    if (cookieDomain.empty()) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA1993E);
        ecsso_off();
        return true;
    }
    cdsso_set_ec_cookie_domain(cookieDomain.c_str());
    // A cookie neither encrypted nor signed could be written by anybody and
    // would send browsers wherever it says.
    if (!kxcfg.server_pre_410_compatible_tokens && !kxcfg.e_community_sso_ec_cookie_token_privacy &&
        !kxcfg.e_community_sso_ec_cookie_token_integrity) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2023E, "e-community-sso",
                   "ec-cookie-token-privacy", "no");
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA1994E);
        ecsso_off();
        return true;
    }
    KxAuthnEcsso::setupStaticAuthnEcsso(configFile);
    unsigned long st = 0;
    if (KxAuthnEcsso::addClientDomains(&st)) {
        set_default(&kxcfg.e_community_sso_vf_url, "/qzrvvouchfor");
        set_default(&kxcfg.e_community_sso_vf_argument, "KV-VF");
        set_default(&kxcfg.e_community_sso_e_community_name, "e-community-sso");
        cdsso_set_vf_argument(kxcfg.e_community_sso_vf_argument);
        cdsso_set_ecommunity_name(kxcfg.e_community_sso_e_community_name);
        cdsso_set_ecsso_default_tokens_use_argument(kxcfg.e_community_sso_default_tokens_use_argument);
        return true;
    }
    if (st != 0) {
        *status = st;
        return false;
    }
    return true;
}

}  // namespace

void sso_init(const char* configFile, unsigned long* status) {
    *status = 0;
    // Tokens in queries are logins: no trace or request log shows them.
    std::vector<std::string> tokenArguments{"KV-ID", "KV-VF"};
    for (const char* name : {kxcfg.cdsso_cdsso_argument, kxcfg.e_community_sso_vf_argument})
        if (name != nullptr) tokenArguments.emplace_back(name);
    kvw_trace_mask_set_token_arguments(tokenArguments);
    std::string host;
    if (kxcfg.server_web_host_name != nullptr && *kxcfg.server_web_host_name != '\0') {
        host = kxcfg.server_web_host_name;
    } else if (char* machine = cdsso_get_machine_name()) {
        host = machine;
        std::free(machine);
    }
    KxAuthnEcsso::setHostName(host.c_str());
    std::string domainName;
    if (host.empty()) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA1992E);
        ecsso_off();
    } else {
        const size_t dot = host.find('.');
        if (dot != std::string::npos) domainName = host.substr(dot);
        if (ecsso_on() && !ecsso_setup(configFile, host, domainName, status)) return;
    }

    const bool consume = kxcfg.cdsso_auth.http || kxcfg.cdsso_auth.https;
    const bool create = kxcfg.cdsso_create.http || kxcfg.cdsso_create.https;
    if (!consume && !create) return;
    const sso_token_kind_t kind{SSO_KIND_CDSSO, nullptr};
    const sso_config_input_t input{kvweb_get_config_interface(), configFile, nullptr, nullptr, &kind};
    void* handle = nullptr;
    // One handle serves both modules: they share their configuration code.
    for (const char* mechanism : {consume ? "sso-consume" : nullptr, create ? "sso-create" : nullptr}) {
        if (mechanism == nullptr) continue;
        *status = kvw_configure_cdas(mechanism, const_cast<sso_config_input_t*>(&input), &handle);
        if (*status != 0) return;
        KxAuthnEcsso::setCdssoConfigHandle(handle);
    }
    set_default(&kxcfg.cdsso_cdsso_argument, "KV-ID");
    cdsso_set_cdsso_argument(kxcfg.cdsso_cdsso_argument);
    cdsso_set_network_interfaces(kxcfg.server_network_interface);
    cdsso_set_cdsso_default_tokens_use_argument(kxcfg.cdsso_default_tokens_use_argument);
}
