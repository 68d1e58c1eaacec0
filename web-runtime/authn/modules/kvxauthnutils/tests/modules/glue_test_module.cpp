// The module the glue's tests select a mechanism with; the tests call the
// glue on handles of that mechanism themselves.
#include "kv/kv_pam.h"

extern "C" int pam_sm_authenticate(kv_pam_handle_t*, int, int, const char**) { return KV_PAM_AUTHINFO_UNAVAIL; }
