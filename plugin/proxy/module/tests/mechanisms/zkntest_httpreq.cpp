// An "http-request" mechanism for the tests, standing in for the one an
// installation writes for its outside system: its arguments map header or
// cookie values and client addresses to users of the registry.
//
//   http-request = <dir>/libzkntest-httpreq.so & X-Token:t1=alice ip:127.0.0.2=carol
//
// A request with more than the "Request-URI" pair is looked up by its other
// pairs (name without regard to case, value exactly); one with the URI
// alone by the client's address. Anything else is refused: an unknown value
// with 0x132120d2 (no user), an unknown address with 0x132120d6 (address
// refused).
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/kv_pam.h"
#include "kv/ytauthn.h"

namespace {

constexpr unsigned long kNoUser = 0x132120d2;
constexpr unsigned long kAddressRefused = 0x132120d6;

void freeIdentity(kv_pam_handle_t*, void* data, int) {
    auto* id = static_cast<yt_identity_t*>(data);
    std::free(id->name);
    std::free(id->mech_info);
    std::free(id);
}

int refuse(kv_pam_handle_t* handle, unsigned long status) {
    kv_pam_set_data(handle, YT_STATUS, reinterpret_cast<void*>(static_cast<uintptr_t>(status)), nullptr);
    return KV_PAM_SERVICE_ERR;
}

// The user an argument "key=user" gives for key, or "".
std::string lookUp(int argc, const char** argv, const std::string& key, bool caseBlindName) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        const size_t eq = arg.rfind('=');
        if (eq == std::string::npos || eq != key.size()) continue;
        const size_t colon = key.find(':');
        const bool same = caseBlindName ? strncasecmp(arg.c_str(), key.c_str(), colon) == 0 &&
                                              arg.compare(colon, eq - colon, key, colon, std::string::npos) == 0
                                        : arg.compare(0, eq, key) == 0;
        if (same) return arg.substr(eq + 1);
    }
    return "";
}

}  // namespace

extern "C" {

int pam_sm_init(kv_pam_handle_t*, int, int, const char**) { return KV_PAM_SUCCESS; }

int pam_sm_authenticate(kv_pam_handle_t* handle, int, int argc, const char** argv) {
    const void* data = nullptr;
    if (kv_pam_get_data(handle, YT_AUTH_INFO, &data) != 0 || data == nullptr) return KV_PAM_AUTHINFO_UNAVAIL;
    const auto* info = static_cast<const ytauthn_authn_info_t*>(data);
    const auto* record = static_cast<const ytauthn_http_info_t*>(info->mech_info);
    if (record == nullptr || record->pairs == nullptr) return refuse(handle, 0x132120c9);
    std::string user;
    bool byAddress = true;
    for (uint32_t i = 0; i < record->count && user.empty(); ++i) {
        const ytauthn_pair_t& pair = record->pairs[i];
        if (pair.name == nullptr || pair.value == nullptr || strcasecmp(pair.name, "Request-URI") == 0) continue;
        byAddress = false;
        user = lookUp(argc, argv, std::string(pair.name) + ":" + pair.value, true);
    }
    if (byAddress && info->ip_text != nullptr) user = lookUp(argc, argv, std::string("ip:") + info->ip_text, false);
    if (user.empty()) return refuse(handle, byAddress ? kAddressRefused : kNoUser);
    auto* identity = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    if (identity == nullptr) return KV_PAM_BUF_ERR;
    identity->type = 2;
    identity->name = strdup(user.c_str());
    identity->mech_info = strdup("test http-request mapping");
    kv_pam_set_data(handle, YT_IDENT_INFO, identity, freeIdentity);
    return KV_PAM_SUCCESS;
}

int pam_sm_chauthtok(kv_pam_handle_t*, int, int, const char**) { return KV_PAM_SERVICE_ERR; }

}  // extern "C"
