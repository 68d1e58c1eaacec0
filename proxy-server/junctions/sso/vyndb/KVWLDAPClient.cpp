#include "KVWLDAPClient.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "kv/kv_svc.h"
#include "webcore/kvw_config.h"
#include "webcore/kvw_stanza.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

void clearAndFree(char*& text) {
    if (text == nullptr) return;
    volatile char* p = text;
    while (*p != '\0') *p++ = '\0';
    free(text);
    text = nullptr;
}

}  // namespace

KVWLDAPClient::~KVWLDAPClient() { clear(); }

void KVWLDAPClient::clear() {
    enabled_ = false;
    clearAndFree(bindDn_);
    clearAndFree(bindPassword_);
}

void KVWLDAPClient::init(const char* configurationFile, unsigned long* status) {
    *status = 0;
    clear();
    char* serverConfig = nullptr;
    unsigned char policyOverride = 0;
    unsigned char sameSuffix = 0;
    config_item_t items[] = {
        {CONFIG_TYPE_STRING, "ldap", "ldap-server-config", &serverConfig, 0, 0},
        {CONFIG_TYPE_STRING_OR_NULL, "ldap", "bind-dn", &bindDn_, 1, 0},
        {CONFIG_TYPE_PROTECTED, "ldap", "bind-pwd", &bindPassword_, 1, 0},
        {CONFIG_TYPE_BOOL_BYTE, "ldap", "default-policy-override-support", &policyOverride, 1, 0},
        {CONFIG_TYPE_BOOL_BYTE, "ldap", "user-and-group-in-same-suffix", &sameSuffix, 1, 0},
    };
    if (!loadConfig(configurationFile, items, sizeof items / sizeof items[0], STZ_FLAG_READ)) {
        free(serverConfig);
        clear();
        *status = QNFYT0166E;
        return;
    }
    unsigned char enabled = 0;
    config_item_t serverItems[] = {{CONFIG_TYPE_BOOL_BYTE, "ldap", "enabled", &enabled, 1, 0}};
    const bool loaded = loadConfig(serverConfig, serverItems, 1, STZ_FLAG_READ);
    free(serverConfig);
    if (!loaded) {
        clear();
        *status = QNFYT0166E;
        return;
    }
    if (enabled == 0) {
        clear();
        return;
    }
    for (auto [key, value] : {std::pair{"bind-dn", bindDn_}, std::pair{"bind-pwd", bindPassword_}}) {
        if (value == nullptr || value[0] == '\0') {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0181E, configurationFile, "ldap",
                       key);
            clear();
            *status = QNFYT0180E;
            return;
        }
    }
    // The direct LDAP way to the vault is not part of this server: refusing
    // here tells the administrator at once instead of failing every sign-on.
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0186E);
    clear();
    *status = QNFYT0186E;
}

unsigned long KVWLDAPClient::getServerNamePasswd(char** user, char** password, size_t* passwordLength) {
    *user = nullptr;
    *password = nullptr;
    *passwordLength = 0;
    // Never enabled in this server (see init): there is no principal name.
    return QNFYT0186E;
}

void KVWLDAPClient::cleanup(unsigned long* status) { *status = 0; }

void KVWLDAPClient::kvw_ldap_down_logger(int up, const char* server) {
    const char* name = server != nullptr ? server : "";
    if (up == 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, QNFYT0192W, name);
    } else {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, QNFYT0193W, name);
    }
}
