// A module for the framework's tests that lacks pam_sm_authenticate.
#include "kv/kv_pam.h"

extern "C" int pam_sm_init(kv_pam_handle_t*, int, int, const char**) { return 0; }
