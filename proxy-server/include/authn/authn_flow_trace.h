// The trace component of the login flow ("kvweb.wns.authn"): entry and exit
// of the credential calls, the mechanism chosen, the page answered. Never a
// password, session cookie or Authorization value.
#ifndef KX_AUTHN_AUTHN_FLOW_TRACE_H
#define KX_AUTHN_AUTHN_FLOW_TRACE_H

#include "webcore/dvwtrace.h"

dvwtrace_component_t* authn_flow_trace();

#endif
