// An "sso-create" mechanism for the tests, standing in for the token
// maker: it answers with the identity attributes its arguments name, or
// with the status one names.
//
//   sso-create = <dir>/libzkntest-ssocreate.so & attr:cdsso-redirect-url=http://b/x attr:cdsso-token=KV-ID=t
//   sso-create = <dir>/libzkntest-ssocreate.so & status=0x35f02016
//
// It refuses to run without the "YT-AUTH-INFO" data item.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv/kv_pam.h"
#include "kv/ytauthn.h"

namespace {

void freeIdentity(kv_pam_handle_t*, void* data, int) {
    auto* id = static_cast<yt_identity_t*>(data);
    for (uint32_t i = 0; i < id->attrs.count; ++i) {
        std::free(id->attrs.pairs[i].name);
        std::free(id->attrs.pairs[i].value);
    }
    std::free(id->attrs.pairs);
    std::free(id);
}

}  // namespace

extern "C" {

KV_PAM_ENTRY int pam_sm_init(kv_pam_handle_t*, int, int, const char**) { return KV_PAM_SUCCESS; }

KV_PAM_ENTRY int pam_sm_authenticate(kv_pam_handle_t* handle, int, int argc, const char** argv) {
    const void* info = nullptr;
    if (kv_pam_get_data(handle, YT_AUTH_INFO, &info) != KV_PAM_SUCCESS || info == nullptr) return KV_PAM_SYSTEM_ERR;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.rfind("status=", 0) == 0) {
            const unsigned long status = std::strtoul(arg.c_str() + 7, nullptr, 0);
            kv_pam_set_data(handle, YT_STATUS, reinterpret_cast<void*>(static_cast<uintptr_t>(status)), nullptr);
            return KV_PAM_SERVICE_ERR;
        }
        if (arg.rfind("attr:", 0) == 0) {
            const size_t eq = arg.find('=', 5);
            attrs.emplace_back(arg.substr(5, eq - 5), eq == std::string::npos ? "" : arg.substr(eq + 1));
        }
    }
    auto* id = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    if (id == nullptr) return KV_PAM_BUF_ERR;
    id->attrs.count = static_cast<uint32_t>(attrs.size());
    id->attrs.pairs = static_cast<yt_ident_attr_t*>(std::calloc(attrs.size() + 1, sizeof(yt_ident_attr_t)));
    for (size_t i = 0; i < attrs.size(); ++i) {
        id->attrs.pairs[i].name = strdup(attrs[i].first.c_str());
        id->attrs.pairs[i].value = strdup(attrs[i].second.c_str());
    }
    kv_pam_set_data(handle, YT_IDENT_INFO, id, freeIdentity);
    kv_pam_set_data(handle, YT_STATUS, nullptr, nullptr);
    return KV_PAM_SUCCESS;
}

}  // extern "C"
