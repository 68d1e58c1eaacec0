#include "KVWLDAPClient.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "kv/bexa_registry.h"
#include "kv/kv_svc.h"
#include "kv/olq.h"
#include "webcore/kvw_config.h"
#include "kv/kv_stanza.h"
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
    std::lock_guard lock(principalMutex_);
    free(principal_);
    principal_ = nullptr;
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
    // The vault is reached directly (SSOService): the registry library's
    // options and its report of directory servers going down and up.
    if (policyOverride != 0) olq_enable_no_user_policy();
    if (sameSuffix != 0) olq_enable_usergroup_same_suffix();
    olq_handle_register_logger_fn(&KVWLDAPClient::kvw_ldap_down_logger);
    enabled_ = true;
}

unsigned long KVWLDAPClient::getServerNamePasswd(char** user, char** password, size_t* passwordLength) {
    *user = nullptr;
    *password = nullptr;
    *passwordLength = 0;
    if (!enabled_ || bindDn_ == nullptr || bindPassword_ == nullptr) return QNFYT0186E;
    {
        std::lock_guard lock(principalMutex_);
        if (principal_ == nullptr) {
            char* name = nullptr;
            if (olq_dn_to_user_utf8(nullptr, bindDn_, &name) == 0) principal_ = name;
            else free(name);
        }
        if (principal_ == nullptr) return QNFYT0186E;
        *user = static_cast<char*>(malloc(std::strlen(principal_) + 1));
        if (*user == nullptr) return QNFYT0186E;
        std::strcpy(*user, principal_);
    }
    const size_t length = std::strlen(bindPassword_);
    *password = static_cast<char*>(malloc(length + 1));
    if (*password == nullptr) {
        free(*user);
        *user = nullptr;
        return QNFYT0186E;
    }
    std::memcpy(*password, bindPassword_, length + 1);
    *passwordLength = length;
    return 0;
}

// The settings are forgotten (the bind password wiped), so the single
// sign-on service no longer takes the direct road after a clean-up.
void KVWLDAPClient::cleanup(unsigned long* status) {
    clear();
    *status = 0;
}

void KVWLDAPClient::kvw_ldap_down_logger(int up, const char* server) {
    const char* name = server != nullptr ? server : "";
    if (up == 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, QNFYT0192W, name);
    } else {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, QNFYT0193W, name);
    }
}
