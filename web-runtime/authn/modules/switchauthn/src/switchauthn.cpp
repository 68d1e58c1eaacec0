// libswitchauthn, mechanisms "su-...": the identity of the user an
// administrator switches to (the caller checked the administrator's right).
#include "xauthn/directmod.h"

extern "C" {

int pam_sm_init(kv_pam_handle_t* handle, int, int, const char**) { return directmod_init(handle); }

int pam_sm_authenticate(kv_pam_handle_t* handle, int, int argc, const char** argv) {
    return directmod_authenticate_other(handle, argc, argv, DIRECTMOD_SWITCH_USER, nullptr);
}

int pam_sm_chauthtok(kv_pam_handle_t* handle, int, int, const char**) { return directmod_unsupported(handle); }

}  // extern "C"
