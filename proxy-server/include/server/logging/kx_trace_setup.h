// The proxy's trace components.
//
// Two families exist. The client-address-tagged components of the web
// proxy's serviceability handle (TLS, HTTP, external authentication) are
// made once by kvweb_trace_init during start-up. The named components of the
// trace framework ("kvweb.debug" for message dumps, the three snoop traces
// and "kvweb.url" for the URL decoders) are registered by the log set-up
// through kx_trace_components_register and stay until the log shut-down.
//
// Both are written on the main thread before any worker or listener exists
// and only read afterwards, so readers take no lock.
#ifndef KX_SERVER_LOGGING_KX_TRACE_SETUP_H
#define KX_SERVER_LOGGING_KX_TRACE_SETUP_H

#include "kv/kv_trace.h"
#include "webcore/dvwtrace.h"

// Slots of g_dvw_trace_components; slot 0 stays empty.
enum : int {
    KX_TRACE_SSL = 1,   // "kvweb.wan.ssl", also the TLS connection's component
    KX_TRACE_HTTP = 2,  // "kvweb.wan.http"
    KX_TRACE_HTTP2 = 3, // a second object on "kvweb.wan.http"
    KX_TRACE_EAI = 4,   // "kvweb.wan.eai", the external-authentication login path
    KX_TRACE_SLOTS = 5,
};
extern dvwtrace_component_t* g_dvw_trace_components[KX_TRACE_SLOTS];

// Makes the runtime library's standing components and the slots above.
// Never fails; call once after the trace framework started.
void kvweb_trace_init();

// The component the TLS connection class traces to: slot KX_TRACE_SSL once
// kvweb_trace_init ran, null before. The TLS connection class reads it when
// it is built.
dvwtrace_component_t* kvweb_tls_trace_component();

// The trace framework components owned by the log set-up; null until
// kx_trace_components_register succeeded and after
// kx_trace_components_unregister.
extern kv_trace_component_public* debug_trace_h;        // "kvweb.debug"
extern kv_trace_component_public* snoop_client_trace_h; // "kvweb.snoop.client"
extern kv_trace_component_public* snoop_jct_trace_h;    // "kvweb.snoop.jct"
extern kv_trace_component_public* snoop_icap_trace_h;   // "kvweb.snoop.icap"
extern kv_trace_component_public* url_trace_h;          // "kvweb.url"

// Registers the five components in the order above and hands "kvweb.url" to
// the URL decoders. On the first failure logs QNFWA0305E with the component
// and the framework's status and returns that status (the log set-up then
// ends the process); components registered before stay registered. A name
// registered already (a second set-up in one process) is taken over.
unsigned long kx_trace_components_register();
// Unregisters them and clears the handles; the URL decoders fall silent.
// Call only after worker and listener threads stopped.
void kx_trace_components_unregister();

#endif
