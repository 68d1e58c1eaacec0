// The e-community cookie "KV-ECC": which server of the community vouches
// for the browser's user (written after a login, read before a vouch-for
// request).
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "authn/KxAuthnEcsso.h"
#include "authn/authn_sso.h"
#include "dvweb/runtime_msg.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/cdsso.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

const char* community() {
    return kxcfg.e_community_sso_e_community_name != nullptr ? kxcfg.e_community_sso_e_community_name
                                                             : "e-community-sso";
}
const char* vf_url() { return kxcfg.e_community_sso_vf_url != nullptr ? kxcfg.e_community_sso_vf_url : "/qzrvvouchfor"; }

int cookie_protection() {
    int flags = 0;
    if (kxcfg.server_pre_410_compatible_tokens || kxcfg.e_community_sso_ec_cookie_token_privacy) flags |= CDSSO_FLAG_ENCRYPT;
    if (kxcfg.e_community_sso_ec_cookie_token_integrity) flags |= CDSSO_FLAG_SIGN;
    return flags;
}

bool vhost_key(h_s_t* h, const char** domain, const char** key, unsigned long* status) {
    if (KxAuthnEcsso::getCookieDomainAndKeyName(h->vhost_junction->hostName.getChars(), domain, key)) return true;
    KV_SVC_MSG(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0755E);
    *status = QNFAD0755E;
    return false;
}

void add_port(cdsso_attrlist* list, const char* name, unsigned port) {
    if (port == 0) return;
    cdsso_user_attr* a = plox_create_usr_attr(name);
    plox_add_value_to_attr(std::to_string(port).c_str(), a);
    plox_add_attr_to_list(a, list);
}

// This server's port for the request's protocol.
unsigned own_port(h_s_t* h, bool https) {
    if (h->vhost_junction != nullptr) return https ? h->vhost_junction->httpsPort : h->vhost_junction->httpPort;
    if (h->connector == nullptr || h->connector->listener() == nullptr) return 0;
    const KxInterface* i = h->connector->listener()->interface();
    const bool own = (i->webType() == H_TYPE_HTTPS) == https;
    return own ? i->webPort() : i->otherWebPort();
}

}  // namespace

bool split_ec_cookie(const char* value, std::string* token, std::string* domain) {
    token->clear();
    domain->clear();
    if (value == nullptr) return false;
    const char* bang = std::strrchr(value, '!');
    if (bang == nullptr || bang == value) return false;
    token->assign(value, static_cast<size_t>(bang - value));
    domain->assign(bang + 1);
    return !domain->empty();
}

char* generate_ec_cookie_contents(h_s_t* h, unsigned long* status) {
    *status = 0;
    const char* host = sso_host_name(h);
    const char* domain = nullptr;
    const char* key = nullptr;
    if (h->vhost_junction != nullptr) {
        if (!vhost_key(h, &domain, &key, status)) return nullptr;
    } else {
        domain = cdsso_get_ec_cookie_domain();
        key = KxAuthnEcsso::getTraditionalKeyName();
    }
    cdsso_attrlist* attributes = plox_create_usr_attr_list();
    add_port(attributes, "kv-ecc-http", own_port(h, false));
    add_port(attributes, "kv-ecc-https", own_port(h, true));
    cdsso_ecc* record = nullptr;
    if (cdsso_ecc_create(host, community(), vf_url(), attributes, &record) != 0) return nullptr;
    char* text = nullptr;
    size_t length = 0;
    const int rc = cdsso_token_encode(CDSSO_TYPE_ECC, key, cookie_protection(), record,
                                      kxcfg.e_community_sso_use_utf8 ? 0 : 1, &text, &length);
    cdsso_ecc_free(&record);
    if (rc != CDSSO_OK) {
        translate_token_error(rc, "e-Community Cookie", status);
        return nullptr;
    }
    std::string out(text, length);
    cdsso_free(text);
    out += "!";
    out += domain != nullptr ? domain : "";
    return strdup(out.c_str());
}

void process_ec_cookie(h_s_t* h, bool https, const char* token, const char* vfUrl, const char* requestedUrl,
                       char** redirect, unsigned long* status) {
    *redirect = nullptr;
    *status = 0;
    const char* key = KxAuthnEcsso::getTraditionalKeyName();
    if (h->vhost_junction != nullptr && !vhost_key(h, nullptr, &key, status)) return;
    // The cookie as it came, with its tag.
    const std::string text = std::string("KV-ECC=") + (token != nullptr ? token : "");
    void* structure = nullptr;
    const int rc = cdsso_token_decode(CDSSO_TYPE_ECC, key, cookie_protection(), text.c_str(), text.size(),
                                      kxcfg.e_community_sso_use_utf8 ? 0 : 1, &structure);
    if (rc != CDSSO_OK) {
        translate_token_error(rc, "e-Community Cookie", status);
        return;
    }
    auto* ecc = static_cast<cdsso_ecc*>(structure);
    const long lifetime = static_cast<long>(kxcfg.e_community_sso_ec_cookie_lifetime) * 60;
    const long now = static_cast<long>(std::time(nullptr));
    const long created = static_cast<long>(ecc->timestamp);
    int32_t ports = 0;
    if (created + lifetime < now || now + lifetime < created) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1991W);
        *status = QNFWA1991W;
    } else if (std::strcmp(ecc->community != nullptr ? ecc->community : "", community()) != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1990W, ecc->community, community());
        *status = QNFWA1990W;
    } else {
        const char* name = https ? "kv-ecc-https" : "kv-ecc-http";
        plox_get_num_attr_values(ecc->attributes, name, &ports);
        if (ports > 1) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1975W, "e-Community Cookie");
            *status = QNFWA1975W;
        }
    }
    if (*status == 0) {
        char* port = nullptr;
        if (ports == 1) plox_get_attr_value(ecc->attributes, https ? "kv-ecc-https" : "kv-ecc-http", 0, &port);
        const std::string portText = port != nullptr ? port : (https ? "443" : "80");
        const std::string ownPort = std::to_string(own_port(h, https));
        const bool self = std::strcmp(ecc->host != nullptr ? ecc->host : "", sso_host_name(h)) == 0 &&
                          portText == ownPort;
        // A cookie naming this server itself gives no redirect: the caller
        // asks the master instead.
        if (!self)
            *redirect = generate_vf_request(h, https, ecc->host, portText.c_str(),
                                            ecc->vf_url != nullptr && *ecc->vf_url != '\0' ? ecc->vf_url : vfUrl,
                                            requestedUrl);
    }
    cdsso_ecc_free(&ecc);
}
