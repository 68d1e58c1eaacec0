// The proxy's trace components: the address-tagged ones made at start-up and
// the named ones the log set-up owns.
#include "server/logging/kx_trace_setup.h"

#include <initializer_list>

#include <string>
#include <vector>

#include "http/url_settings.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/kvw_trace_mask.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

dvwtrace_component_t* g_dvw_trace_components[KX_TRACE_SLOTS] = {nullptr, nullptr, nullptr,
                                                                nullptr, nullptr};

kv_trace_component_public* debug_trace_h = nullptr;
kv_trace_component_public* snoop_client_trace_h = nullptr;
kv_trace_component_public* snoop_jct_trace_h = nullptr;
kv_trace_component_public* snoop_icap_trace_h = nullptr;
kv_trace_component_public* url_trace_h = nullptr;

void kvweb_trace_init() {
    dvwtrace_setup();
    g_dvw_trace_components[KX_TRACE_SSL] = dvwtrace_init(trv_svc_handle, wwa_s_ssl);
    g_dvw_trace_components[KX_TRACE_HTTP] = dvwtrace_init(trv_svc_handle, wwa_s_http);
    g_dvw_trace_components[KX_TRACE_HTTP2] = dvwtrace_init(trv_svc_handle, wwa_s_http);
    g_dvw_trace_components[KX_TRACE_EAI] = dvwtrace_init(trv_svc_handle, wwa_s_eai);
}

dvwtrace_component_t* kvweb_tls_trace_component() {
    return g_dvw_trace_components[KX_TRACE_SSL];
}

namespace {

struct NamedComponent {
    const char* name;
    kv_trace_component_public** handle;
};

// Registration order matters only for which failure is reported first.
const NamedComponent kNamedComponents[] = {
    {"kvweb.debug", &debug_trace_h},
    {"kvweb.snoop.client", &snoop_client_trace_h},
    {"kvweb.snoop.jct", &snoop_jct_trace_h},
    {"kvweb.snoop.icap", &snoop_icap_trace_h},
    {"kvweb.url", &url_trace_h},
};

// Set while the components are registered: a second registration (the log
// set-up after the server's trace set-up) writes no handle again, since
// threads may already read them.
bool g_componentsRegistered = false;

}  // namespace

unsigned long kx_trace_components_register() {
    if (g_componentsRegistered) return KV_TRACE_S_OK;
    for (const NamedComponent& component : kNamedComponents) {
        kv_trace_component_public* handle = nullptr;
        unsigned long status = kv_trace_register_component(component.name, &handle);
        // A component that outlived an earlier set-up in this process (tests,
        // a restart of the log set-up) is the same component: take it over.
        if (status == KV_TRACE_S_ALREADY_REGISTERED)
            status = kv_trace_get_handle(component.name, &handle);
        if (status != KV_TRACE_S_OK) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0305E,
                       "kv_trace_register_component", component.name,
                       static_cast<long>(status));
            return status;
        }
        *component.handle = handle;
    }
    url_trace_component_set(url_trace_h);
    // Session cookies are credentials wherever a trace line shows them.
    std::vector<std::string> cookies;
    for (const char* name : {kxcfg.session_ssl_session_cookie_name, kxcfg.session_tcp_session_cookie_name,
                             kxcfg.ssl_session_cookie_name2, kxcfg.tcp_session_cookie_name2,
                             kxcfg.session_temp_session_cookie_name, kxcfg.failover_failover_cookie_name}) {
        if (name != nullptr) cookies.emplace_back(name);
    }
    kvw_trace_mask_set_names(cookies);
    // The snoop dumps the raw bytes of connections, credentials and
    // cookies included: whoever turns it on is told so, once.
    for (kv_trace_component_public* snoop : {snoop_client_trace_h, snoop_jct_trace_h, snoop_icap_trace_h}) {
        if (snoop != nullptr && snoop->level > 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA2971W);
            break;
        }
    }
    g_componentsRegistered = true;
    return KV_TRACE_S_OK;
}

void kx_trace_components_unregister() {
    g_componentsRegistered = false;
    url_trace_component_set(nullptr);
    for (const NamedComponent& component : kNamedComponents) {
        if (*component.handle == nullptr) continue;
        kv_trace_unregister_component(*component.handle);
        *component.handle = nullptr;
    }
}
