// Start and end of the authentication layer.
#include "authn/auth_init.h"

#include "authn/authn_cache.h"
#include "authn/authn_sess.h"
#include "authn/authn_type.h"

unsigned long auth_init(unsigned long* status) {
    *status = 0;
    authn_type_map_init(status);
    if (*status != 0) return *status;
    authn_cache_init();
    authn_sess_setup();
    return *status;
}

void auth_shutdown() {
    authn_cache_shutdown_local();
    authn_sess_cleanup();
}
