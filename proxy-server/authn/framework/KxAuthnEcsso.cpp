#include "authn/KxAuthnEcsso.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>

#include "http/server/KxInterface.h"
#include "http/server/KxInterfaceFactory.h"
#include "dvweb/runtime_msg.h"
#include "junctions/jct_seams.h"
#include "runtime/kvweb_cfgif.h"
#include "server/config/kx_config.h"
#include "ssotoken/sso_config_input.h"
#include "wad_msgs.h"
#include "webcore/cdsso.h"
#include "webcore/kvw_configure_cdas.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// One e-community domain: lower case, beginning with ".".
struct ConfigHandleMapEntry {
    std::string domain;
    std::string keyName;
    void* handle = nullptr;
};

std::string g_configFile;
bool g_haveConfigFile = false;
std::map<std::string, ConfigHandleMapEntry> g_domains;  // by domain
std::string g_traditionalKeyName;
void* g_traditionalConfigHandle = nullptr;
std::string g_hostName;
void* g_cdssoHandle = nullptr;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void disable() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA1994E);
    kxcfg.ecsso_auth = kx_auth_switch{};
}

const ConfigHandleMapEntry* entry_for(const char* host) {
    if (host == nullptr || *host == '\0') return nullptr;
    std::string name = lower(host);
    if (name[0] != '.') name.insert(0, ".");
    // Drop the first label each time: the host's own name is no candidate.
    for (;;) {
        const size_t next = name.find('.', 1);
        if (next == std::string::npos) return nullptr;
        name.erase(0, next);
        auto found = g_domains.find(name);
        if (found != g_domains.end()) return &found->second;
    }
}

}  // namespace

void KxAuthnEcsso::setupStaticAuthnEcsso(const char* configFile) {
    g_haveConfigFile = configFile != nullptr;
    g_configFile = configFile != nullptr ? configFile : "";
    g_domains.clear();
}

void KxAuthnEcsso::setupConfigHandle(const char* domain, bool create, void** handle, unsigned long* status) {
    *handle = nullptr;
    const sso_token_kind_t kind{SSO_KIND_ECSSO, domain};
    const sso_config_input_t input{kvweb_get_config_interface(), g_configFile.c_str(), nullptr, domain, &kind};
    *status = kvw_configure_cdas(create ? "sso-create" : "sso-consume", const_cast<sso_config_input_t*>(&input),
                                 handle);
    if (*status != 0) return;
    if (cdsso_keytab_configure(kvweb_get_config_interface(), g_configFile.c_str(), nullptr, domain, domain, 1) !=
        CDSSO_OK)
        *status = 0x13212064;
}

bool KxAuthnEcsso::getEcCookieKeyName(const char* prefix, const char* host, std::string* out) {
    out->clear();
    if (host == nullptr) return false;
    std::string name = host;
    while (!name.empty()) {
        const std::string candidate = prefix != nullptr ? std::string(prefix) + ":" + name : name;
        if (cdsso_keytab_search(candidate.c_str()) == 0) {
            *out = candidate;
            return true;
        }
        const size_t dot = name.find('.');
        if (dot == std::string::npos) break;
        name.erase(0, dot + 1);
    }
    return false;
}

bool KxAuthnEcsso::addClientDomains(unsigned long* status) {
    *status = 0;
    KxInterface* http = nullptr;
    KxInterface* https = nullptr;
    if (KxInterfaceFactory* factory = KxInterfaceFactory::getPrimaryFactory())
        factory->getDefaultInterfaces(&http, &https);
    g_traditionalKeyName.clear();
    bool master = false;
    if (kxcfg.e_community_sso_is_master_authn_server) {
        KxInterface* chosen = https != nullptr && kxcfg.ecsso_auth.https ? https : http;
        master = chosen != nullptr && isMas(g_hostName.c_str(), chosen->webPort());
    }
    unsigned long st = 0;
    setupConfigHandle(nullptr, master, &g_traditionalConfigHandle, &st);
    if (st != 0) {
        KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0454E, g_hostName.c_str(), st);
        *status = st;
        disable();
        return false;
    }
    const char* cookieDomain = cdsso_get_ec_cookie_domain();
    const char* bare = cookieDomain != nullptr && cookieDomain[0] == '.' ? cookieDomain + 1 : cookieDomain;
    if (!getEcCookieKeyName(nullptr, bare, &g_traditionalKeyName)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1982W, cookieDomain != nullptr ? cookieDomain : "");
        disable();
        return false;
    }
    kvw_stanza_pair_t* pairs = nullptr;
    const kvw_config_interface_s* cfg = kvweb_get_config_interface();
    if (cfg->load_stanza(g_configFile.c_str(), "e-community-domains", nullptr, &pairs) && pairs != nullptr) {
        bool failed = false;
        for (const kvw_stanza_pair_t* p = pairs; p->name != nullptr && p->value != nullptr && !failed; ++p) {
            ConfigHandleMapEntry e;
            e.domain = p->value;
            if (e.domain.empty() || e.domain[0] != '.') e.domain.insert(0, ".");
            e.domain = lower(e.domain);
            if (g_domains.count(e.domain) != 0) {
                KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0453E, p->value);
                failed = true;
                break;
            }
            const std::string plain = e.domain.substr(1);
            setupConfigHandle(plain.c_str(), false, &e.handle, &st);
            if (st != 0) {
                KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0454E, p->value, st);
                failed = true;
                break;
            }
            if (!getEcCookieKeyName(plain.c_str(), plain.c_str(), &e.keyName)) {
                KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1982W, p->value);
                failed = true;
                break;
            }
            g_domains.emplace(e.domain, e);
        }
        cfg->release_stanza_data(pairs);
        if (failed) {
            disable();
            return false;
        }
    }
    return true;
}

bool KxAuthnEcsso::isMas(const char* host, unsigned short port) {
    if (!kxcfg.e_community_sso_is_master_authn_server || host == nullptr) return false;
    const char* master = kxcfg.e_community_sso_master_authn_server;
    if (master == nullptr || *master == '\0') return false;
    const bool onPort = (kxcfg.ecsso_auth.http && port == kxcfg.ecsso_master_http_port) ||
                        (kxcfg.ecsso_auth.https && port == kxcfg.ecsso_master_https_port);
    return onPort && strcasecmp(host, master) == 0;
}

bool KxAuthnEcsso::getCookieDomainAndKeyName(const char* host, const char** domain, const char** keyName) {
    const ConfigHandleMapEntry* e = entry_for(host);
    if (e == nullptr) return false;
    if (domain != nullptr) *domain = e->domain.c_str();
    if (keyName != nullptr) *keyName = e->keyName.c_str();
    return true;
}

void* KxAuthnEcsso::getConfigHandle(const char* host) {
    const ConfigHandleMapEntry* e = entry_for(host);
    return e != nullptr ? e->handle : nullptr;
}

const char* KxAuthnEcsso::getTraditionalKeyName() { return g_traditionalKeyName.c_str(); }
void* KxAuthnEcsso::getTraditionalConfigHandle() { return g_traditionalConfigHandle; }
void KxAuthnEcsso::setHostName(const char* host) { g_hostName = host != nullptr ? host : ""; }
const char* KxAuthnEcsso::hostName() { return g_hostName.c_str(); }
void KxAuthnEcsso::setCdssoConfigHandle(void* handle) { g_cdssoHandle = handle; }
void* KxAuthnEcsso::cdssoConfigHandle() { return g_cdssoHandle; }

void KxAuthnEcsso::reset() {
    g_domains.clear();
    g_traditionalKeyName.clear();
    g_traditionalConfigHandle = nullptr;
    g_cdssoHandle = nullptr;
    g_hostName.clear();
    g_configFile.clear();
    g_haveConfigFile = false;
}

// What virtual-host junctions ask of e-community single sign-on.
bool ecsso_enabled_for(bool plainHttp) { return plainHttp ? kxcfg.ecsso_auth.http : kxcfg.ecsso_auth.https; }

bool ecsso_cookie_domain_and_key(const char* hostname, std::string* domain, std::string* keyName) {
    const char* d = nullptr;
    const char* k = nullptr;
    if (!KxAuthnEcsso::getCookieDomainAndKeyName(hostname, &d, &k)) return false;
    if (domain != nullptr) *domain = d;
    if (keyName != nullptr) *keyName = k;
    return true;
}
