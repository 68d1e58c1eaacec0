#include <strings.h>

#include "authn/authn_unbuilt.h"
#include "server/config/kx_config.h"

namespace {

struct EnablingKey {
    const char* stanza;
    const char* key;
    char* KxConfig::*value;
};

// External authentication (with the client certificates it would map) and
// the interoperable token.
constexpr EnablingKey kUnbuilt[] = {
    {"eai", "eai-auth", &KxConfig::eai_eai_auth},
    {"certificate", "eai-uri", &KxConfig::certificate_eai_uri},
    {"ruvo", "ruvo-auth", &KxConfig::ruvo_ruvo_auth},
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
