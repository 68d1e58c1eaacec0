// Authentication mechanisms and sign-on settings: libraries that moved to
// the web runtime, a renamed failover key, and settings older files lack.
#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "zkn/zkn_path.h"
#include "zkn_upgrade_handlers.h"

using namespace zkn_upgrade;

namespace {

// An entry that still names the old library of the plug-in is pointed at
// the web runtime's library.
uint32_t replaceLibrary(const std::string& configPath, const char* entry, const char* oldName, const char* newName) {
    uint32_t status = 0;
    zknStanzaFile* f = ZKNUpgradeHandler::open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    const char* lib = zkn_get_path(ZKN_LIB_DIR);
    const char* rte = zkn_get_path(ZKN_WEBRTE_LIB_DIR);
    const std::string old = std::string(lib != nullptr ? lib : "") + "lib" + oldName + ".so";
    if (zknStzMoveEntry(f, "authentication-mechanisms", entry) == 1 && f->value != nullptr && old == f->value) {
        const std::string replacement = std::string(rte != nullptr ? rte : "") + newName + ".so";
        zknStzChangeValue(f, replacement.c_str());
        if (f->status != 0) {
            KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0233E, configPath.c_str());
            zknStzFileClose(f);
            return kOptionsMissing;
        }
    }
    zknStzFileClose(f);
    return 0;
}

}  // namespace

uint32_t ZKNCertSSLCDASUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                      const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    return replaceLibrary(configPath, "cert-ssl", "kvzkn-ssl-cdas", "libtlsauthn");
}

uint32_t ZKNHTTPRequestCDASUpgradeHandler::performUpgrade(const std::string& oldVersion,
                                                          const std::string& configPath, const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    return replaceLibrary(configPath, "http-request", "kvzkn-http-cdas", "libreqauthn");
}

uint32_t ZKNFailoverCookieConfigUpgradeHandler::performUpgrade(const std::string& oldVersion,
                                                               const std::string& configPath, const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(configPath.c_str(), ZKN_STZ_READ_WRITE, &status);
    if (f == nullptr) return status != 0 ? status : kCannotOpen;
    std::vector<std::string> stanzas;
    for (int more = zknStzMoveFirstStanza(f); more == 1 && f->status == 0 && f->stanza != nullptr;
         more = zknStzMoveNextStanza(f)) {
        const std::string name = f->stanza;
        if (name == "failover" || (name.size() > 8 && name.compare(0, 8, "failover") == 0 && name[8] == ':'))
            stanzas.push_back(name);
    }
    for (const std::string& stanza : stanzas) {
        if (zknStzMoveEntry(f, stanza.c_str(), "failover-cookies-lifetime") != 1 || f->value == nullptr ||
            *f->value == 0)
            continue;
        const std::string value = f->value;
        zknStzDeleteEntry(f, stanza.c_str(), "failover-cookie-lifetime");
        if (zknStzMoveEntry(f, stanza.c_str(), "failover-cookies-lifetime") != 1) continue;
        zknStzInsertEntry(f, "failover-cookie-lifetime", value.c_str());
        zknStzDeleteEntry(f, stanza.c_str(), "failover-cookies-lifetime");
    }
    zknStzFileClose(f);
    return 0;
}

uint32_t ZKNeCSSOUnauthDataUpgradeHandler::performUpgrade(const std::string& oldVersion,
                                                          const std::string& configPath, const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    return updateModule(configPath, "kvzkn-ecsso-module", "store-slave-request", "true");
}

uint32_t ZKNLateLockoutNotificationUpgradeHandler::performUpgrade(const std::string& oldVersion,
                                                                  const std::string& configPath, const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    if (const uint32_t status = updateStanza(configPath, "kvweb-plugins", "late-lockout-notification", "true"))
        return status;
    return updateStanza(configPath, "kvweb-plugins", "terminate-on-reauth-lockout", "false");
}

uint32_t ZKNIPV6UpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                               const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    for (const char* stanza : {"kvweb-plugins"}) {
        if (const uint32_t status = updateStanza(configPath, stanza, "ipv6-support", "false")) return status;
        if (const uint32_t status = updateStanza(configPath, stanza, "compat-ipv4-support", "true")) return status;
    }
    return 0;
}

uint32_t ZKNUTF8UpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                               const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    for (const char* module : {"kvzkn-ba-module", "kvzkn-failovercookie-module", "kvzkn-forms-module",
                               "kvzkn-tag-value-module", "kvzkn-yt-headers-module", "kvzkn-cdsso-module",
                               "kvzkn-ecsso-module"})
        if (const uint32_t status = updateModule(configPath, module, "use-utf8", "false")) return status;
    return updateModule(configPath, "kvzkn-tag-value-module", "use-uri-encoding", "false");
}
