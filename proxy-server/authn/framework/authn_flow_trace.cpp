#include "authn/authn_flow_trace.h"

#include "webcore/webmsg.h"

namespace {
// Sub-component of the reverse proxy's serviceability component kept for
// authentication.
constexpr unsigned int kAuthnSubcomponent = 6;
}  // namespace

dvwtrace_component_t* authn_flow_trace() {
    static dvwtrace_component_t* const component =
        dvwtrace_init(trv_svc_handle, kAuthnSubcomponent);
    return component;
}
