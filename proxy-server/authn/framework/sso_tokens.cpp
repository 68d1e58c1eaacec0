// Tokens through the framework: the "sso-create" run that makes a
// cross-domain or vouch-for redirect, and the "sso-consume" login.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/KxAuthnEcsso.h"
#include "authn/authn_creds.h"
#include "authn/authn_sso.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/h_s_t.h"
#include "kv/kv_pam.h"
#include "kv/ytauthn.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "dvweb/runtime_msg.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

constexpr unsigned long kModuleInternal = 0x38cf07ed;

void* vhost_handle(h_s_t* h, unsigned long* status) {
    void* handle = KxAuthnEcsso::getConfigHandle(h->vhost_junction->hostName.getChars());
    if (handle == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0755E);
        *status = QNFAD0755E;
    }
    return handle;
}

// One run of "sso-create"; the redirect from the attributes it returns.
void run_create(h_s_t* h, const char* url, uint32_t kind, uint64_t vfStatus, azn_creds_h_t creds, void* config,
                char** redirect, unsigned long* status) {
    *status = kModuleInternal;
    ytauthn_authn_info_t info;
    get_standard_auth_info(h, &info);
    ytauthn_sso_create_info_t record{const_cast<char*>(url), vfStatus, kind, const_cast<char*>(sso_host_name(h))};
    info.mech_info = &record;
    info.existing_cred = creds;
    info.config_handle = config;
    ytpam_mech_t* mech = nullptr;
    unsigned long selected = 0;
    ytpam_mech_select("sso-create", &mech, &selected);
    if (selected != 0) return;
    kv_pam_handle_t* pam = nullptr;
    if (kv_pam_start(mech, nullptr, nullptr, &pam) != KV_PAM_SUCCESS) return;
    int rc = kv_pam_set_item(pam, KV_PAM_MECHANISM, "sso-create");
    if (rc == KV_PAM_SUCCESS) rc = kv_pam_set_data(pam, YT_AUTH_INFO, &info, nullptr);
    if (rc == KV_PAM_SUCCESS) rc = kv_pam_authenticate(pam, 0);
    const void* published = nullptr;
    const void* ident = nullptr;
    if (kv_pam_get_data(pam, YT_STATUS, &published) == KV_PAM_SUCCESS) {
        *status = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(published));
        if (*status == 0 && kv_pam_get_data(pam, YT_IDENT_INFO, &ident) == KV_PAM_SUCCESS && ident != nullptr) {
            const auto* id = static_cast<const yt_identity_t*>(ident);
            std::string target, token, referer;
            int count = 0;
            for (uint32_t i = 0; i < id->attrs.count; ++i) {
                const yt_ident_attr_t& a = id->attrs.pairs[i];
                if (a.name == nullptr) continue;
                ++count;
                const char* v = a.value != nullptr ? a.value : "";
                if (std::strcmp(a.name, "cdsso-redirect-url") == 0) target = v;
                else if (std::strcmp(a.name, "cdsso-token") == 0) token = v;
                else if (std::strcmp(a.name, "cdsso-referer") == 0) referer = v;
            }
            std::string out;
            if (count == 1 && !target.empty()) {
                out = target;
            } else if (count == 3 && !target.empty() && !token.empty()) {
                out = target + (target.find('?') != std::string::npos ? "&" : "?") + referer + "&" + token;
            }
            if (!out.empty()) *redirect = strdup(out.c_str());
            explicit_bzero(token.data(), token.size());
        }
    } else if (rc != KV_PAM_SUCCESS) {
        *status = kModuleInternal;
    }
    if (kv_pam_end(pam, rc) != KV_PAM_SUCCESS) *status = kModuleInternal;
}

}  // namespace

const char* sso_host_name(h_s_t* h) {
    if (h != nullptr && h->vhost_junction != nullptr) return h->vhost_junction->hostName.getChars();
    return KxAuthnEcsso::hostName();
}

void generate_cdsso_redirect(h_s_t* h, const char* text, azn_creds_h_t creds, char** redirect,
                             unsigned long* status) {
    *redirect = nullptr;
    if (text == nullptr || std::strlen(text) <= 1) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1978W);
        *status = QNFWA1978W;
        return;
    }
    run_create(h, text + 1, 3, 0, creds, KxAuthnEcsso::cdssoConfigHandle(), redirect, status);
}

void generate_vf_reply(h_s_t* h, int number, const char* requester, azn_creds_h_t creds, char** redirect,
                       unsigned long* status) {
    *redirect = nullptr;
    *status = 0;
    void* config = h->vhost_junction != nullptr ? vhost_handle(h, status) : KxAuthnEcsso::getTraditionalConfigHandle();
    if (config == nullptr) {
        if (*status == 0) *status = kModuleInternal;
        return;
    }
    run_create(h, requester, 2, static_cast<uint64_t>(number), creds, config, redirect, status);
}

azn_creds_h_t process_token(h_s_t* h, int kind, const char* source, const char* query, unsigned long* status) {
    *status = 0;
    ytauthn_authn_info_t info;
    get_standard_auth_info(h, &info);
    if (kind == 2) {
        info.config_handle = h->vhost_junction != nullptr ? vhost_handle(h, status)
                                                         : KxAuthnEcsso::getTraditionalConfigHandle();
        if (*status != 0) return 0;
    } else if (kind != 1) {
        info.config_handle = KxAuthnEcsso::cdssoConfigHandle();
    }
    ytauthn_sso_consume_info_t record{const_cast<char*>(query), const_cast<char*>(source), static_cast<uint32_t>(kind)};
    info.mech_info = &record;
    azn_creds_h_t creds = 0;
    kvweb_authenticate("sso-consume", &info, &creds, nullptr, status);
    return creds;
}

char* parse_vf_request(const char* url, unsigned long* status) {
    *status = 0;
    const char* configured = kxcfg.e_community_sso_e_community_name != nullptr ? kxcfg.e_community_sso_e_community_name
                                                                               : "e-community-sso";
    const char* query = url != nullptr ? std::strchr(url, '?') : nullptr;
    const char* amp = query != nullptr ? std::strchr(query + 1, '&') : nullptr;
    if (query != nullptr) {
        const std::string name = amp != nullptr ? std::string(query + 1, amp) : std::string(query + 1);
        if (name != configured)
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1990W, name.c_str(), configured);
        else if (amp != nullptr && amp[1] != '\0')
            return strdup(amp + 1);
    }
    KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1978W);
    *status = QNFWA1978W;
    return nullptr;
}

char* generate_vf_request(h_s_t* h, bool https, const char* vfHost, const char* vfPort, const char* vfUrl,
                          const char* requestedUrl) {
    const char* scheme = https ? "https://" : "http://";
    const char* standard = https ? "443" : "80";
    std::string out = std::string(scheme) + (vfHost != nullptr ? vfHost : "");
    if (vfPort != nullptr && *vfPort != '\0' && std::strcmp(vfPort, standard) != 0) out += std::string(":") + vfPort;
    out += vfUrl != nullptr ? vfUrl : "";
    out += "?";
    out += kxcfg.e_community_sso_e_community_name != nullptr ? kxcfg.e_community_sso_e_community_name : "e-community-sso";
    out += "&";
    out += scheme;
    out += sso_host_name(h);
    const unsigned port = h != nullptr && h->vhost_junction != nullptr
                              ? (https ? h->vhost_junction->httpsPort : h->vhost_junction->httpPort)
                              : 0;
    unsigned own = port;
    if (own == 0 && h != nullptr && h->connector != nullptr && h->connector->listener() != nullptr)
        own = h->connector->listener()->interface()->webPort();
    const std::string ownText = std::to_string(own);
    if (own != 0 && ownText != standard) out += ":" + ownText;
    out += requestedUrl != nullptr ? requestedUrl : "";
    return strdup(out.c_str());
}
