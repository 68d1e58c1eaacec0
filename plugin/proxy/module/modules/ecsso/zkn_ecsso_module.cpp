// The e-community library's module object: its configuration, the
// mechanism configuration of "sso-create"/"sso-consume" with the domain
// keys, and the library's factories.
#include "zkn_ecsso_module.h"

#include <assert.h>
#include <stdlib.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "ssotoken/sso_config_input.h"
#include "vhost/zkn_virtual_host_config.h"
#include "webcore/kvw_configure_cdas.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_status_maps.h"

// The three factories belong together: the authentication module casts the module object it is
// given to ZKNeCSSOModule.
ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNeCSSOModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNeCSSOAuthModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNeCSSOPreAuthznModule)

namespace {

enum { kSvcModule = 6 };

constexpr char kPluginsStanza[] = "kvweb-plugins";
constexpr char kPre410Key[] = "pre-410-compatible-tokens";

// Supplies the file name for messages, and an empty string when no configuration file is known, so
// the message calls never receive a null pointer.
const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

// The mechanisms read their optional keys with the "required" flag of the
// reverse proxy's reader; through the plug-in's reader every absent one
// would be reported as missing.
bool loadOptionalEntry(const char* handle, const char* stanza, const char* qualifier, const char* key, char*** values,
                       int) {
    return ZKNConfigMgr::zkn_common_interface.load_entry(handle, stanza, qualifier, key, values, 1);
}

// Only the entry reader is replaced; releasing entries and handling stanzas go straight to the
// plug-in's own functions, so what loadOptionalEntry() obtains is released by its matching
// counterpart.
const kvw_config_interface_s kMechanismConfig = {loadOptionalEntry, ZKNConfigMgr::zkn_common_interface.release_entry_data,
                                                 ZKNConfigMgr::zkn_common_interface.load_stanza,
                                                 ZKNConfigMgr::zkn_common_interface.release_stanza_data};

// Makes a path absolute: "logout" becomes "/logout", "/logout" stays as it is, and null or empty
// text becomes "/".
std::string withSlash(const char* text) {
    std::string out = text != nullptr ? text : "";
    if (out.empty() || out[0] != '/') out.insert(0, "/");
    return out;
}

}  // namespace

ZKNeCSSOModule::~ZKNeCSSOModule() { shutdown(); }

// Works in three phases: options are declared with their defaults, load() reads them all, and the
// values are then fetched by the index that add() returned. No value may be read before load() has
// succeeded.
uint32_t ZKNeCSSOModule::initialize() {
    const std::string instanceName = instance();
    const std::string host = vhost();
    const char* logout = virtualHostConfig() != nullptr && virtualHostConfig()->logoutURI().getLen() > 0
                             ? virtualHostConfig()->logoutURI().getData()
                             : "/qzrvlogout";
    // Must be set before the options are declared, because it serves as the default of
    // master-logout-uri. Without that option, both logout paths are the same.
    m_localLogoutURI = withSlash(logout);

    ZKNModuleConfig config(*this);
    const int community = config.add("e-community-name", ZKNModuleConfig::kString, instanceName.c_str());
    const int master = config.add("is-master-authn-server", ZKNModuleConfig::kBoolean, "false");
    const int masterHost = config.add("master-authn-server", ZKNModuleConfig::kString, nullptr);
    const int httpPort = config.add("master-http-port", ZKNModuleConfig::kInteger, "80");
    const int httpsPort = config.add("master-https-port", ZKNModuleConfig::kInteger, "443");
    const int vfURL = config.add("vf-url", ZKNModuleConfig::kString, "/qzrvvouchfor");
    const int vfLifetime = config.add("vf-token-lifetime", ZKNModuleConfig::kInteger, "180");
    const int vfArgument = config.add("vf-argument", ZKNModuleConfig::kString, "KV-VF");
    const int cookieLifetime = config.add("ec-cookie-lifetime", ZKNModuleConfig::kInteger, "300");
    const int privacy = config.add("ec-cookie-privacy", ZKNModuleConfig::kBoolean, "true");
    const int integrity = config.add("ec-cookie-integrity", ZKNModuleConfig::kBoolean, "true");
    const int masterLogout = config.add("master-logout-uri", ZKNModuleConfig::kString, m_localLogoutURI.c_str());
    // Encryption without integrity would be the default of earlier releases;
    // this process's tokens all follow the one switch (the reverse proxy's
    // default is "no" as well).
    const int pre410 = config.addGlobal(kPluginsStanza, kPre410Key, ZKNModuleConfig::kBoolean, "false");
    const int retry = config.add("allow-login-retry", ZKNModuleConfig::kBoolean, "true");
    const int formRedirects = config.add("enable-form-redirects", ZKNModuleConfig::kBoolean, "false");
    const int formMinimum = config.add("form-redirect-minimum-size", ZKNModuleConfig::kInteger, "1900");
    const int formPage = config.add("form-redirect", ZKNModuleConfig::kString, "form_redirect.html");
    const int storeRequest = config.add("store-slave-request", ZKNModuleConfig::kBoolean, "false");
    const int utf8 = config.add("use-utf8", ZKNModuleConfig::kBoolean, "true", false, true);
    const int disableCookie = config.add("disable-ec-cookie", ZKNModuleConfig::kBoolean, "false", false, true);
    const int noMasterURI = config.add("no-mas-logout-uri", ZKNModuleConfig::kString, nullptr);
    const int noMasterPage = config.add("no-mas-logout-success", ZKNModuleConfig::kString, nullptr);
    // Declared without a default so that an absent entry can be told from an explicit "false";
    // absence is read as true further down.
    const int multiple = config.add("allow-multiple-auth-requests", ZKNModuleConfig::kBoolean, nullptr);
    const int pre510 = config.addGlobal(kPluginsStanza, "pre-510-compatible-tokens", ZKNModuleConfig::kBoolean, "false");
    uint32_t status = config.load();
    if (status != 0) return status;

    // Process-wide switches of the token library: the last instance
    // initialised decides for every token coder of the daemon.
    m_pre410 = config.boolean(pre410);
    if (m_pre410)
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC4088W, host.c_str(), instanceName.c_str(),
                   kPre410Key, kPluginsStanza, configPath(configMgr()));
    cdsso_set_use_ecbdes(m_pre410 ? 1 : 0);
    m_pre510 = config.boolean(pre510);
    cdsso_set_use_pre510_tokens(m_pre510 ? 1 : 0);

    // The community is named after the instance unless configured otherwise.
    m_community = config.string(community) != nullptr ? config.string(community) : instanceName;
    m_isMaster = config.boolean(master);
    // Only a member has to know its master, since it sends browsers there. A master may leave the
    // entry out, and m_masterHost then stays unset.
    if (config.hasValue(masterHost) && config.string(masterHost) != nullptr && *config.string(masterHost) != '\0') {
        m_masterHost = config.string(masterHost);
    } else if (!m_isMaster) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, host.c_str(), instanceName.c_str(),
                   instanceName.c_str(), configPath(configMgr()), "master-authn-server");
        return DVZIC0732E;
    }
    // Both ports go through the same range check, 1 to 65535, so 0 or 70000 stops the instance
    // with DVZIC0734E. They are kept as text because they are used to build URLs.
    for (const auto& [index, key, out] : {std::tuple{httpPort, "master-http-port", &m_masterHTTPPort},
                                          std::tuple{httpsPort, "master-https-port", &m_masterHTTPSPort}}) {
        const int32_t port = config.integer(index);
        if (port < 1 || port > 65535) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0733E, static_cast<int>(port), key,
                       host.c_str());
            return DVZIC0734E;
        }
        *out = std::to_string(port);
    }
    m_vfLifetime = config.integer(vfLifetime);
    m_vfURL = withSlash(config.string(vfURL));
    m_vfArgument = config.string(vfArgument) != nullptr ? config.string(vfArgument) : "";
    m_cookieLifetime = config.integer(cookieLifetime);
    // By default both flags are set. The pre-410 switch overrides both cookie options: signing is
    // dropped and encryption forced, so even privacy "false" with integrity "true" yields
    // encryption alone.
    m_tokenFlags = 0;
    if (config.boolean(integrity) && !m_pre410) m_tokenFlags |= CDSSO_FLAG_SIGN;
    if (config.boolean(privacy) || m_pre410) m_tokenFlags |= CDSSO_FLAG_ENCRYPT;
    m_masterLogoutURI = withSlash(config.string(masterLogout));
    m_allowLoginRetry = config.boolean(retry);
    m_formMinimum = config.integer(formMinimum);
    m_formRedirects = config.boolean(formRedirects);
    // The configured minimum counts only while form redirects are enabled; otherwise the default
    // 1900, or whatever was set, is replaced by -1.
    if (!m_formRedirects) m_formMinimum = -1;
    // A page that cannot be loaded does not stop the instance: the redirect
    // answers then.
    (void)m_formPage.initialize(*configMgr(), ZKNStringRef(host.c_str(), static_cast<int>(host.size())),
                                config.string(formPage) != nullptr ? config.string(formPage) : "form_redirect.html",
                                0x3ffff, false);
    // This option and disable-ec-cookie are stored inverted: use-utf8 "true" gives m_localCodePage
    // false, and disable-ec-cookie "false" gives m_cookieEnabled true.
    m_localCodePage = !config.boolean(utf8);
    m_storeRequest = config.boolean(storeRequest);
    m_cookieEnabled = !config.boolean(disableCookie);
    if (config.hasValue(noMasterURI) && config.string(noMasterURI) != nullptr)
        m_noMasterLogoutURI = config.string(noMasterURI);
    // A logout URI without its success page is a configuration error that stops the instance,
    // whereas a page without a URI is accepted.
    if (config.hasValue(noMasterPage) && config.string(noMasterPage) != nullptr) {
        m_noMasterLogoutPage = config.string(noMasterPage);
    } else if (!m_noMasterLogoutURI.empty()) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, host.c_str(), instanceName.c_str(),
                   instanceName.c_str(), configPath(configMgr()), "no-mas-logout-success");
        return DVZIC0732E;
    }
    m_allowMultiple = config.hasValue(multiple) ? config.boolean(multiple) : true;

    // The prefix ties the domain keys to this instance, for example "hostA:corp". configureCDAS()
    // uses it both to register the keys and to tell the mechanism where they are, so it has to be
    // set before that call and stay unchanged afterwards.
    m_keyPrefix = host + ":" + instanceName;
    m_masterHTTPBase = "http://" + m_masterHost + (m_masterHTTPPort != "80" ? ":" + m_masterHTTPPort : "");
    m_masterHTTPSBase = "https://" + m_masterHost + (m_masterHTTPSPort != "443" ? ":" + m_masterHTTPSPort : "");

    // An instance registers session data for one role only, and the status of that registration is
    // the result of initialize(). shutdown() releases both objects, whichever role was used.
    status = m_isMaster ? m_masterData.registerFor(*this, "ecsso-mas") : m_memberData.registerFor(*this, "ecsso");
    return status;
}

// Also called by the destructor, so it may run twice; clearing the handles keeps them from being
// freed again. The authentication module was given m_consume in its finalize(), so no login may
// use that handle after this.
uint32_t ZKNeCSSOModule::shutdown() {
    if (m_create != nullptr) free(m_create);
    if (m_consume != nullptr) free(m_consume);
    m_create = m_consume = nullptr;
    m_formPage.shutdown();
    m_memberData.release();
    m_masterData.release();
    return ZKNModule::shutdown();
}

// Loads the instance's domain keys and then configures the mechanism for one direction, creating
// or consuming tokens. It depends on m_keyPrefix and therefore on a completed initialize().
uint32_t ZKNeCSSOModule::configureCDAS(config_type_e type) {
    // Where asserts are compiled out, any value other than the create type is handled as consume
    // by the two selections below.
    assert((type == zkn_ecsso_create_config) || (type == zkn_ecsso_consume_config));
    const char* mechanism = type == zkn_ecsso_create_config ? "sso-create" : "sso-consume";
    void** handle = type == zkn_ecsso_create_config ? &m_create : &m_consume;
    // The mechanisms read the instance's stanza themselves and register the
    // domain keys under this instance's prefix.
    const std::string instanceName = instance();
    const std::string host = vhost();
    const sso_token_kind_t kind{SSO_KIND_ECSSO, m_keyPrefix.c_str()};
    // The structure only points at the local strings and at kind, so all of them must stay in
    // scope until kvw_configure_cdas() has returned.
    const sso_config_input_t input{&kMechanismConfig, configMgr()->asContext(),
                                   instanceName.c_str(), host.c_str(), &kind};
    // The keys first: the mechanism would refuse an instance without any
    // key with a status of its own, and the operator is told here which
    // instance lacks them.
    const int keys = cdsso_keytab_configure(&ZKNConfigMgr::zkn_common_interface, configMgr()->asContext(),
                                            instanceName.c_str(), host.c_str(), m_keyPrefix.c_str(), 1);
    const uint32_t mapped = zkn_map_cdsso_error(static_cast<unsigned>(keys));
    if (mapped != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0758E, host.c_str(), instanceName.c_str());
        return mapped;
    }
    // An existing handle is kept, which makes a second call for the same type harmless to users of
    // the first one. Configuring again would overwrite the pointer that shutdown() has to free.
    if (*handle == nullptr) {
        const unsigned long configured =
            kvw_configure_cdas(mechanism, const_cast<sso_config_input_t*>(&input), handle);
        if (configured != 0) return static_cast<uint32_t>(configured);
    }
    return 0;
}
