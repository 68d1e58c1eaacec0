// The settings of a module's own cookie, read in one load from the module's
// stanza, the virtual host's stanza and [kvweb-plugins].
#include "zkn/module/zkn_managed_cookie_config.h"

#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_data.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_config_schema.h"

namespace {

enum { kSvcConfigMgr = 3 };

const char kGlobalStanza[] = "kvweb-plugins";
const char kResend[] = "resend-kvsarnik-cookies";
const char kHttpOnly[] = "httponly-kvsarnik-cookies";

const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

/* The entries, in their order of declaration. */
enum Entry {
    USE_SAME,
    FOR_DOMAIN,
    HTTP_NAME,
    HTTPS_NAME,
    MODULE_RESEND,
    MODULE_HTTPONLY,
    HOST_RESEND,
    HOST_HTTPONLY,
    GLOBAL_RESEND,
    GLOBAL_HTTPONLY,
    WEB_SERVER,
    ENTRY_COUNT
};

}  // namespace

ZKNManagedCookieConfig::ZKNManagedCookieConfig() = default;

ZKNManagedCookieConfig::~ZKNManagedCookieConfig() { shutdown(); }

uint32_t ZKNManagedCookieConfig::initialize(ZKNConfigMgr* configMgr, const ZKNStringRef& moduleName,
                                            const ZKNStringRef& vhostName, int readFlags) {
    // A configuration that uses one name for both schemes holds no HTTPS
    // name: the HTTP name counts too.
    if (!m_httpsCookieName.isEmpty() || !m_httpCookieName.isEmpty()) return DVZIC0015E;
    if (configMgr == nullptr) return DVZIC0016E;
    m_resend = m_useSameCookie = m_cookieForDomain = m_httpOnly = false;

    const ZKNString module(moduleName.getData(), moduleName.getLen());
    const ZKNString host(vhostName.getData(), vhostName.getLen());
    struct Declared {
        const char* stanza;
        const char* key;
        const char* fallback;
    } const declared[ENTRY_COUNT] = {
        {module.getData(), "use-same-cookie", "false"},
        {module.getData(), "cookie-for-domain", "false"},
        {module.getData(), "http-cookie-name", nullptr},
        {module.getData(), "https-cookie-name", nullptr},
        {module.getData(), kResend, nullptr},
        {module.getData(), kHttpOnly, nullptr},
        {host.getData(), kResend, nullptr},
        {host.getData(), kHttpOnly, nullptr},
        {kGlobalStanza, kResend, "false"},
        {kGlobalStanza, kHttpOnly, "false"},
        {kGlobalStanza, "web-server", nullptr},
    };
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNManagedCookieConfig");
    if (schema == nullptr) return DVZIC0012E;
    uint32_t status = 0;
    for (const Declared& d : declared) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) {
            status = DVZIC0012E;
            break;
        }
        status = entry->set(d.stanza, d.key, true, d.fallback);
        if (status == 0) status = schema->addEntry(entry);
        if (status != 0) {
            delete entry;
            break;
        }
    }
    if (status == 0) status = schema->setQualifier(host.getData());
    if (status == 0) status = configMgr->registerSchema(schema, nullptr, false);
    if (status != 0) {
        delete schema;
        return status;
    }

    ZKNConfigBoolean useSame, forDomain, moduleResend, moduleHttpOnly, hostResend, hostHttpOnly, globalResend,
        globalHttpOnly;
    ZKNConfigString httpName, httpsName, webServer;
    ZKNConfigData* values[ENTRY_COUNT] = {&useSame,       &forDomain,      &httpName,     &httpsName,
                                          &moduleResend,  &moduleHttpOnly, &hostResend,   &hostHttpOnly,
                                          &globalResend,  &globalHttpOnly, &webServer};
    status = schema->loadData(values, -1);
    if (status != 0) return status;

    const char* path = configPath(configMgr);
    auto defaulted = [&](const char* key, bool value) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_warning, DVZIC0221W, key, module.getData(), path,
                   ZKNConfigBoolean::toString(value));
    };
    if (readFlags & kReadUseSameCookie) {
        m_useSameCookie = useSame.getValue();
        if (useSame.isFromDefault()) defaulted("use-same-cookie", m_useSameCookie);
    }
    if (readFlags & kReadCookieForDomain) {
        m_cookieForDomain = forDomain.getValue();
        if (forDomain.isFromDefault()) defaulted("cookie-for-domain", m_cookieForDomain);
    }
    if (readFlags & kReadCookieNames) {
        if (httpName.hasValue()) m_httpCookieName.set(httpName.getValue(), -1);
        if (m_httpCookieName.isEmpty()) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0211E, module.getData(), path,
                       "http-cookie-name");
            return DVZIC0220E;
        }
        if (httpsName.hasValue()) m_httpsCookieName.set(httpsName.getValue(), -1);
        if (m_httpsCookieName.isEmpty() && !m_useSameCookie) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0211E, module.getData(), path,
                       "https-cookie-name");
            m_httpCookieName.clear();
            return DVZIC0220E;
        }
    }
    // The module's own setting, else the host's, else the installation's.
    auto choose = [&](const char* key, const ZKNConfigBoolean& own, const ZKNConfigBoolean& hosts,
                      const ZKNConfigBoolean& global) {
        if (own.hasValue()) return own.getValue();
        if (hosts.hasValue()) return hosts.getValue();
        if (global.isFromDefault()) defaulted(key, global.getValue());
        return global.getValue();
    };
    m_resend = choose(kResend, moduleResend, hostResend, globalResend);
    m_httpOnly = choose(kHttpOnly, moduleHttpOnly, hostHttpOnly, globalHttpOnly);
    if (webServer.hasValue()) m_webServer.set(webServer.getValue(), -1);
    return 0;
}

uint32_t ZKNManagedCookieConfig::shutdown() {
    m_httpCookieName.clear();
    m_httpsCookieName.clear();
    return 0;
}
