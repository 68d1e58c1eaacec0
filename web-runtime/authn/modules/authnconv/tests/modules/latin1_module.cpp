// A module that works in ISO-8859-1, for libauthnconv's tests: it keeps what
// it was given and answers with an identity named by the user it saw.
// Without LATIN1_NO_INIT it has a pam_sm_init.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kv/kv_pam.h"
#include "kv/ytauthn.h"

extern "C" {

__attribute__((visibility("default"))) char latin1_seen[4][64] = {};
__attribute__((visibility("default"))) int latin1_init_argc = -1;

static void keep(int slot, const char* value) {
    std::strncpy(latin1_seen[slot], value != nullptr ? value : "(null)", 63);
}

static void freeIdentity(kv_pam_handle_t*, void* data, int) {
    auto* id = static_cast<yt_identity_t*>(data);
    std::free(id->name);
    std::free(id->mech_info);
    for (uint32_t i = 0; i < id->attrs.count; ++i) {
        std::free(id->attrs.pairs[i].name);
        std::free(id->attrs.pairs[i].value);
    }
    std::free(id->attrs.pairs);
    std::free(id);
}

#ifndef LATIN1_NO_INIT
KV_PAM_ENTRY int pam_sm_init(kv_pam_handle_t*, int, int argc, const char**) {
    latin1_init_argc = argc;
    return 0;
}
#endif

KV_PAM_ENTRY int pam_sm_authenticate(kv_pam_handle_t* h, int, int, const char**) {
    const void* data = nullptr;
    kv_pam_get_data(h, YT_AUTH_INFO, &data);
    const auto* info = static_cast<const ytauthn_authn_info_t*>(data);
    const auto* token = static_cast<const ytauthn_token_info_t*>(info->mech_info);
    keep(0, token->user);
    keep(1, token->token);
    keep(2, info->audit_user);
    if (std::strcmp(token->user, "fail") == 0) return KV_PAM_AUTH_ERR;
    auto* id = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    id->type = 2;
    id->name = strdup(token->user);
    id->mech_info = strdup("latin-1");
    id->attrs.count = 1;
    id->attrs.pairs = static_cast<yt_ident_attr_t*>(std::calloc(1, sizeof(yt_ident_attr_t)));
    id->attrs.pairs[0].name = strdup("seen");
    id->attrs.pairs[0].value = strdup(token->user);
    kv_pam_set_data(h, YT_IDENT_INFO, id, freeIdentity);
    return 0;
}

KV_PAM_ENTRY int pam_sm_chauthtok(kv_pam_handle_t* h, int, int, const char**) {
    const char* value = nullptr;
    kv_pam_get_item(h, KV_PAM_USER, &value);
    keep(0, value);
    kv_pam_get_item(h, KV_PAM_OLD_PASSWORD, &value);
    keep(1, value);
    kv_pam_get_item(h, KV_PAM_NEW_PASSWORD, &value);
    keep(2, value);
    return KV_PAM_AUTHTOK_ERR;
}

}  // extern "C"
