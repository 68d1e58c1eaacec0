#include "xauthn/directmod.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kv/olq.h"
#include "webcore/authmech.h"

namespace {

int publish(kv_pam_handle_t* handle, const char* name, unsigned long value) {
    return kv_pam_set_data(handle, name, reinterpret_cast<void*>(static_cast<uintptr_t>(value)), nullptr);
}

}  // namespace

extern "C" {

int directmod_init(kv_pam_handle_t* handle) {
    if (int refused = publish(handle, YT_UTF8, 1); refused != 0) return refused;
    return publish(handle, YT_STATUS, 0);
}

int directmod_unsupported(kv_pam_handle_t* handle) { return set_pam_error(handle, 0x13212076); }

int set_pam_error(kv_pam_handle_t* handle, unsigned long status) {
    publish(handle, YT_STATUS, status);
    return KV_PAM_SERVICE_ERR;
}

int directmod_mechanism(kv_pam_handle_t* handle, const char* name, int prefix, ytauthn_authn_info_t** info) {
    *info = nullptr;
    const char* mechanism = nullptr;
    if (int failed = kv_pam_get_item(handle, KV_PAM_MECHANISM, &mechanism); failed != 0) return failed;
    const bool same = mechanism != nullptr && (prefix != 0 ? strncasecmp(mechanism, name, std::strlen(name)) == 0
                                                           : strcasecmp(mechanism, name) == 0);
    if (!same) return KV_PAM_AUTHINFO_UNAVAIL;
    const void* data = nullptr;
    if (int failed = kv_pam_get_data(handle, YT_AUTH_INFO, &data); failed != 0) return failed;
    *info = static_cast<ytauthn_authn_info_t*>(const_cast<void*>(data));
    return 0;
}

int directmod_authenticate_other(kv_pam_handle_t* handle, int argc, const char** argv,
                                 enum directmod_identity_kind kind, directmod_session_id_t session_id) {
    const bool failover = kind == DIRECTMOD_FAILOVER;
    ytauthn_authn_info_t* info = nullptr;
    if (int r = directmod_mechanism(handle, failover ? "failover-" : "su-", 1, &info); r != 0) return r;
    auto* identity = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    if (identity == nullptr) return set_pam_error(handle, 0x1321206f);

    // The two records start alike: user name, then method.
    const char* user = nullptr;
    const char* method = nullptr;
    const void* attributes = nullptr;
    if (failover) {
        const auto* r = static_cast<const ytauthn_failover_info_t*>(info->mech_info);
        if (r != nullptr) {
            user = r->user;
            method = r->method;
            attributes = r->attributes;
        }
    } else if (const auto* r = static_cast<const ytauthn_su_info_t*>(info->mech_info); r != nullptr) {
        user = r->user;
        method = r->method;
    }
    unsigned long status = 0;
    const char* level = authmech_parse_level(argc, argv, &status);
    if (status == 0 && user == nullptr) status = 0x132120c9;
    if (status == 0) {
        const char* type = bexa_registry_type(nullptr);
        if (type != nullptr && strcasecmp(type, "STUB") != 0) {
            identity->type = 2;
            identity->name = strdup(user);
            if (identity->name == nullptr) status = 0x1321206f;
        } else {
            identity->type = 1;
            char* dn = nullptr;
            const unsigned long registry = olq_get_dn_utf8(info->domain, user, &dn);
            status = authmech_convert_olq_status(registry);
            identity->name = dn;
            if (status == 0) {
                identity->mech_info = strdup(failover ? "Failover Authentication" : "SU Authentication");
                if (identity->mech_info == nullptr) status = 0x1321206f;
            }
            const bool tags = method != nullptr &&
                              (strcasecmp(method, "password") == 0 ||
                               (failover && strcasecmp(method, "failover-password") == 0));
            if (status == 0 && tags) authmech_add_extcred_tags(identity->name, &identity->attrs, &status);
        }
    }
    if (status == 0 && level != nullptr) add_extended_attribute(&identity->attrs, "AUTHENTICATION_LEVEL", level, &status);
    if (status == 0 && failover && session_id != nullptr && attributes != nullptr) {
        if (const char* id = session_id(attributes); id != nullptr)
            add_extended_attribute(&identity->attrs, "tagvalue_user_session_id", id, &status);
    }
    return status != 0 ? directmod_fail(handle, identity, status) : directmod_attach_identity(handle, identity);
}

int directmod_attach_identity(kv_pam_handle_t* handle, yt_identity_t* identity) {
    if (identity == nullptr) return KV_PAM_BUF_ERR;
    const int refused = kv_pam_set_data(handle, YT_IDENT_INFO, identity, authmech_ident_cleanup);
    if (refused != 0) authmech_ident_cleanup(handle, identity, 0);
    return refused;
}

int directmod_fail(kv_pam_handle_t* handle, yt_identity_t* identity, unsigned long status) {
    authmech_ident_cleanup(handle, identity, 0);
    return set_pam_error(handle, status);
}

}  // extern "C"
