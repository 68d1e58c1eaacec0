// The module's lists: the authentication list of a request and the
// password-change list, each traced without its secrets.
#include <cstring>

#include "glue_internal.h"

namespace kvxglue {
namespace {

constexpr const char* kMask = "********";

// Passwords and tokens, and the extended attributes an external
// authentication application hands over (they may carry anything).
bool secret(const char* name) {
    return std::strcmp(name, "xauthn_password") == 0 || std::strcmp(name, "xauthn_new_password") == 0 ||
           std::strcmp(name, "xauthn_token") == 0 || std::strncmp(name, "xauthn_attr_", 12) == 0;
}

// A value shown in a trace: secrets masked, bytes that are not one text
// (a certificate, a Kerberos token) by their length only.
std::string shown(const xnvlist_item_t& item) {
    if (secret(item.name)) return kMask;
    const auto* bytes = static_cast<const char*>(item.value);
    if (bytes == nullptr) return "(null)";
    if (item.size <= 0 || bytes[item.size - 1] != '\0' || std::strlen(bytes) + 1 != static_cast<size_t>(item.size))
        return "<" + std::to_string(item.size) + " bytes>";
    return bytes;
}

}  // namespace
}  // namespace kvxglue

using namespace kvxglue;

extern "C" {

unsigned long kvxglue_make_auth_info(kv_pam_handle_t* handle, void*, xnvlist_t** list) {
    DVWTRACE(trace(), 6, "ENTER kvxglue_make_auth_info");
    *list = nullptr;
    unsigned long st = 0;
    std::unique_ptr<XauthnMech> mech = mechanismFor(handle, st);
    xnvlist_t* made = nullptr;
    if (mech != nullptr) st = mech->parameterMarshalling(handle, &made);
    if (st == 0) {
        const char* method = nullptr;
        if (kv_pam_get_item(handle, KV_PAM_METHOD, &method) == KV_PAM_SUCCESS && method != nullptr &&
            std::strcmp(method, "cred-ext-attr") != 0 && !add(made, "xauthn_method", method))
            st = kNoMemory;
    }
    if (st != 0) {
        xnvlist_free(made);
    } else {
        if (dvwtrace_level(trace()) >= 9) {
            for (int64_t i = 0; i < made->count; ++i) {
                if (made->items[i].name == nullptr) continue;
                DVWTRACE(trace(), 9, "authnInfo - name: %s, value: %s", made->items[i].name,
                         shown(made->items[i]).c_str());
            }
        }
        *list = made;
    }
    DVWTRACE(trace(), 6, "RETURN kvxglue_make_auth_info, status=0x%08lx", st);
    return st;
}

unsigned long kvxglue_make_chpass_info(kv_pam_handle_t* handle, void*, xnvlist_t** list) {
    DVWTRACE(trace(), 6, "ENTER kvxglue_make_chpass_info");
    *list = nullptr;
    const char *mechanism = nullptr, *user = nullptr, *old = nullptr, *fresh = nullptr;
    unsigned long st = 0;
    if (kv_pam_get_item(handle, KV_PAM_MECHANISM, &mechanism) != KV_PAM_SUCCESS || mechanism == nullptr) {
        st = kNoItem;
    } else if (kv_pam_get_item(handle, KV_PAM_USER, &user) != KV_PAM_SUCCESS || user == nullptr ||
               kv_pam_get_item(handle, KV_PAM_OLD_PASSWORD, &old) != KV_PAM_SUCCESS || old == nullptr ||
               kv_pam_get_item(handle, KV_PAM_NEW_PASSWORD, &fresh) != KV_PAM_SUCCESS || fresh == nullptr) {
        st = kUnavailable;
    } else {
        xnvlist_t* made = xnvlist_malloc(4);
        if (made == nullptr || !add(made, "xauthn_username", user) || !add(made, "xauthn_password", old) ||
            !add(made, "xauthn_new_password", fresh) || !add(made, "xauthn_method", mechanism)) {
            xnvlist_free(made);
            st = kNoMemory;
        } else {
            DVWTRACE(trace(), 9, "Change Password Info. Username: %s, Method: %s", user, mechanism);
            *list = made;
        }
    }
    DVWTRACE(trace(), 6, "RETURN kvxglue_make_chpass_info, status=0x%08lx", st);
    return st;
}

void kvxglue_destroy_auth_info(xnvlist_t** list) {
    if (list == nullptr) return;
    xnvlist_free(*list);
    *list = nullptr;
}

}  // extern "C"
