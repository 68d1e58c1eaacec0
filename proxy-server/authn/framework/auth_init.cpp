// Start and end of the authentication layer.
#include "authn/auth_init.h"

#include "authn/authn_cache.h"
#include "authn/authn_refresh.h"
#include "authn/authn_ruvo.h"
#include "authn/authn_sess.h"
#include "authn/authn_spnego.h"
#include "authn/authn_type.h"
#include "dvweb/runtime_msg.h"
#include "webcore/dvwtrace.h"

namespace {
dvwtrace_component_t* authnTrace = nullptr;
}

unsigned long auth_init(unsigned long* status) {
    *status = 0;
    if (authnTrace == nullptr) authnTrace = dvwtrace_init(nsupper_svc_handle, wns_s_authn);
    DVWTRACE(authnTrace, 6, "ENTER auth_init");
    authn_type_map_init(status);
    if (*status != 0) return *status;
    authn_cache_init();
    authn_refresh_init();
    authn_spnego_init();
    authn_sess_setup();
    authn_ruvo_init(status);
    if (*status != 0) return *status;
    DVWTRACE(authnTrace, 6, "RETURN auth_init rc=0x%08lx", *status);
    return *status;
}

void auth_shutdown() {
    authn_ruvo_shutdown();
    authn_refresh_shutdown();
    authn_cache_shutdown_local();
    authn_sess_cleanup();
}
