#include <strings.h>

#include "authn/authn_unbuilt.h"
#include "server/config/kx_config.h"

namespace {

struct EnablingKey {
    const char* stanza;
    const char* key;
    char* KxConfig::*value;
};

// Client certificates mapped by an external authentication application,
// cross-domain and e-community single sign-on.
constexpr EnablingKey kUnbuilt[] = {
    {"certificate", "eai-uri", &KxConfig::certificate_eai_uri},
    {"cdsso", "cdsso-auth", &KxConfig::cdsso_cdsso_auth},
    {"cdsso", "cdsso-create", &KxConfig::cdsso_cdsso_create},
    {"e-community-sso", "e-community-sso-auth", &KxConfig::e_community_sso_e_community_sso_auth},
};

}  // namespace

bool authn_find_unbuilt_mechanism(const char** stanza, const char** key) {
    for (const EnablingKey& k : kUnbuilt) {
        const char* value = kxcfg.*k.value;
        if (value != nullptr && strcasecmp(value, "none") != 0) {
            *stanza = k.stanza;
            *key = k.key;
            return true;
        }
    }
    return false;
}

void authn_refuse_unbuilt_mechanisms() {
    const char* stanza = nullptr;
    const char* key = nullptr;
    if (authn_find_unbuilt_mechanism(&stanza, &key)) generic_err_and_exit(stanza, key);
}
