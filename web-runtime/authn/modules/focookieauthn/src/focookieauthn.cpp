// libfocookieauthn, mechanisms "failover-...": the identity of the user a
// failover cookie names. The caller (the cookie reader) decoded the cookie
// and checked its age and stamps; the record carries its user, the method
// it was issued for and its attribute list.
#include "plox/ploxutils.h"
#include "xauthn/directmod.h"

namespace {

// A session recreated from the cookie keeps the user session id the
// cookie carries.
const char* userSessionId(const void* attributes) {
    char* value = nullptr;
    plox_get_attr_value(static_cast<const cdsso_attrlist*>(attributes), "tagvalue_user_session_id", 0, &value);
    return value;
}

}  // namespace

extern "C" {

int pam_sm_init(kv_pam_handle_t* handle, int, int, const char**) { return directmod_init(handle); }

int pam_sm_authenticate(kv_pam_handle_t* handle, int, int argc, const char** argv) {
    return directmod_authenticate_other(handle, argc, argv, DIRECTMOD_FAILOVER, userSessionId);
}

int pam_sm_chauthtok(kv_pam_handle_t* handle, int, int, const char**) { return directmod_unsupported(handle); }

}  // extern "C"
