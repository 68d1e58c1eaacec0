#include "signon_vault.h"

#include <cstdlib>
#include <cstring>

#include "kv/olq.h"
#include "kv/bexa_registry.h"
#include "kv/kv_ldap_directory.h"
#include "kv/bexa_config_store.h"
#include "webcore/kvw_config.h"
#include "wwa_msgs.h"

namespace signon {
namespace {

// The LDAP server configuration does not enable LDAP (the registry
// library's status).
constexpr unsigned long kLdapDisabled = 0x14c013a9;

void clearAndFree(char*& text) {
    if (text == nullptr) return;
    volatile char* p = text;
    while (*p != '\0') *p++ = '\0';
    std::free(text);
    text = nullptr;
}

// The settings the road needs: [ldap] of the proxy's configuration and of
// the LDAP server configuration it names. Without TLS the key file, its
// label and password are not used; with it the TLS port is.
unsigned long checkSettings(const std::string& configFile) {
    char* serverConfig = nullptr;
    char* bindDn = nullptr;
    char* bindPassword = nullptr;
    unsigned char tls = 0;
    config_item_t items[] = {{CONFIG_TYPE_STRING, "ldap", "ldap-server-config", &serverConfig, 0, 0},
                             {CONFIG_TYPE_STRING_OR_NULL, "ldap", "bind-dn", &bindDn, 1, 0},
                             {CONFIG_TYPE_PROTECTED, "ldap", "bind-pwd", &bindPassword, 1, 0},
                             {CONFIG_TYPE_BOOL_BYTE, "ldap", "ssl-enabled", &tls, 1, 0}};
    unsigned long status = config_item_load(configFile.c_str(), items, 4) ? 0 : QNFWA0625E;
    unsigned char enabled = 0;
    char* host = nullptr;
    uint16_t port = 0;
    uint16_t tlsPort = 0;
    if (status == 0) {
        config_item_t server[] = {{CONFIG_TYPE_BOOL_BYTE, "ldap", "enabled", &enabled, 1, 0},
                                  {CONFIG_TYPE_STRING_OR_NULL, "ldap", "host", &host, 1, 0},
                                  {CONFIG_TYPE_PORT, "ldap", "port", &port, 1, 0},
                                  {CONFIG_TYPE_PORT, "ldap", "ssl-port", &tlsPort, 1, 0}};
        if (!config_item_load(serverConfig, server, 4)) status = QNFWA0625E;
    }
    if (status == 0 && enabled == 0) status = kLdapDisabled;
    if (status == 0 && (host == nullptr || (tls != 0 ? tlsPort : port) == 0 || bindDn == nullptr ||
                        bindPassword == nullptr || bindPassword[0] == '\0'))
        status = QNFWA0625E;
    std::free(serverConfig);
    std::free(bindDn);
    std::free(host);
    clearAndFree(bindPassword);
    return status;
}

}  // namespace

std::string registryType(const CgiRequest& request) {
    char* store = nullptr;
    if (bexa_config_store(request.configFile.c_str(), &store) != 0 || store == nullptr) return "";
    const unsigned long opened = kvreg_adapter_open(store, nullptr);
    std::free(store);
    if (opened != 0) return "";
    const char* type = bexa_registry_type(nullptr);
    return type != nullptr ? type : "";
}

std::string stubVaultEntry(const std::string& user, const std::string& userDn) {
    return "cn=" + kvreg::escapeDnValue(user) + "," + userDn;
}

StubVault::~StubVault() {
    if (binding_ != nullptr) Vyn_close(binding_);
    if (handle_ != nullptr) olq_handle_release(handle_);
}

unsigned long StubVault::open(const CgiRequest& request, const ProxyConfig& config) {
    if (const unsigned long st = checkSettings(request.configFile); st != 0) return st;
    void* connection = nullptr;
    if (olq_handle_get(0, &connection, &handle_) != 0 || connection == nullptr) return QNFWA0629E;
    char* dn = nullptr;
    if (olq_get_dn_utf8(nullptr, request.user.c_str(), &dn) != 0 || dn == nullptr) {
        std::free(dn);
        return QNFWA0627E;
    }
    entry_ = stubVaultEntry(request.user, dn);
    std::free(dn);
    return static_cast<unsigned long>(Vyn_open_sec_domain(connection, config.localDomain.c_str(), &binding_));
}

}  // namespace signon
