// Turns an identity into a credential of the authorization runtime with
// the attributes of the login: method, level, the connection's protection,
// browser and address, registry tags and the identity's own attributes.
#ifndef KV_AUTHN_CREDENTIAL_BUILDER_H
#define KV_AUTHN_CREDENTIAL_BUILDER_H

#include <string>
#include <utility>
#include <vector>

#include "kv/kv_pam.h"
#include "kv/ytauthn.h"

namespace kvauthn {

struct Identity {
    unsigned type = 0;  // 1: DN, certificate subject or user; 2: user name
    std::string name;
    std::string userInfo;
    std::string mechInfo;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Copies a module's identity record (NULL gives an identity without name).
Identity identityOf(const yt_identity_t* record);

// 0 and the credential, or the framework status of the refusal.
unsigned long buildCredential(const std::string& mechanism, const ytauthn_authn_info_t& info, const Identity& identity,
                              const std::vector<std::pair<std::string, std::string>>& extra, azn_creds_h_t& creds);

}  // namespace kvauthn

#endif
