// libpwstrength: consulted when a user changes a password; it refuses a
// new password equal to the old one or longer than 10 bytes.
#include <cstring>

#include "xauthn/directmod.h"

extern "C" {

int password_strength(const char* user, const char* old_password, const char* new_password) {
    (void)user;
    if (std::strcmp(new_password, old_password) == 0) return 0;
    return std::strlen(new_password) <= 10 ? 1 : 0;
}

int pam_sm_init(kv_pam_handle_t* handle, int, int, const char**) { return directmod_init(handle); }

int pam_sm_authenticate(kv_pam_handle_t* handle, int, int, const char**) { return directmod_unsupported(handle); }

int pam_sm_chauthtok(kv_pam_handle_t* handle, int, int, const char**) {
    const char *user = nullptr, *old = nullptr, *fresh = nullptr;
    if (int failed = kv_pam_get_item(handle, KV_PAM_USER, &user); failed != 0) return failed;
    if (int failed = kv_pam_get_item(handle, KV_PAM_OLD_PASSWORD, &old); failed != 0) return failed;
    if (int failed = kv_pam_get_item(handle, KV_PAM_NEW_PASSWORD, &fresh); failed != 0) return failed;
    // Without both passwords there is nothing to compare: refused.
    if (old == nullptr || fresh == nullptr || password_strength(user, old, fresh) == 0)
        return set_pam_error(handle, 0x1321212c);
    return 0;
}

}  // extern "C"
