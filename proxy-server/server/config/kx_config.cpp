// Loading and checking the reverse proxy's configuration at start-up.
//
// read_config loads the table, checks the settings against each other,
// derives further settings and builds the look-up structures. A refused
// configuration always ends the process with a non-zero status before any
// socket is opened for clients.
#include "server/config/kx_config.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/KXAuthChallengeRules.h"
#include "authn/authn_eai.h"
#include "azn/azn_decision_info.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/StreamBufferCache.h"
#include "dvweb/kvw_fd_cloexec.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/tildewall.h"
#include "http/http_request.h"
#include "http/http_standins.h"
#include "http/url_settings.h"
#include "credscache/KXCookieJar.h"
#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "runtime/kvweb_cfgif.h"
#include "server/config/NameValueList.h"
#include "server/config/kx_config_options.h"
#include "server/logging/request_log_format.h"
#include "http/filters/compress.h"
#include "templates/custom_redirect.h"
#include "http/icap/ICAPServerTable.h"
#include "http/transformation/HTTPTransformationEngine.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "webcore/dvw_memory.h"
#include "webcore/dvw_utf8.h"
#include "webcore/failover/dvw_failover.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_fd.h"
#include "webcore/kvw_net.h"
#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/serving_threads.h"
#include "server/config/kx_serving_settings.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "webcore/ytlock.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

dvwtrace_component_t* ecsso_trace = nullptr;
dvwtrace_component_t* config_trace = nullptr;

// Configuration refusals that name no stanza and key of their own (a login
// redirect page with JavaScript redirection, a bad sign-off URI, user-agent
// patterns without a match-all, shared domain cookies with the session
// server): the start-up must fail, not end as if it had succeeded.
[[noreturn]] void refuse(kv_svc_handle_t handle, int subcomp, unsigned long code) {
    KV_SVC_MSG(handle, subcomp, svc_c_sev_error, code);
    std::exit(1);
}

// A failed start-up call of another subsystem ends the process with its
// status as exit code (the system keeps the low 8 bits; a status whose low
// bits are 0 must still not look like success).
[[noreturn]] void exit_with_status(unsigned long status) {
    kv_printf_utf8(status);
    const int code = static_cast<int>(status & 0xff);
    std::exit(code != 0 ? code : 1);
}

std::string bracket_insert(const char* stanza, const char* key, const char* value) {
    return std::string("[") + stanza + "] " + key + " = " + (value != nullptr ? value : "");
}

char* with_suffix(const char* text, const char* suffix) {
    const std::string joined = std::string(text != nullptr ? text : "") + suffix;
    return xstrdup(joined.c_str());
}

bool is_set(const char* text) { return text != nullptr; }

// The plain text of a message, without its identifier.
std::string message_text(unsigned long code) {
    unsigned long status = 0;
    char* text = kv_msg_get_msg(code, &status);
    std::string result = text != nullptr ? text : "";
    std::free(text);
    if (result.rfind("QNF", 0) == 0) {
        std::size_t p = result.find(' ');
        while (p != std::string::npos && p < result.size() && result[p] == ' ') ++p;
        result = p == std::string::npos ? std::string() : result.substr(p);
    }
    return result;
}

void load_or_exit(const char* path, config_item_t* items, unsigned int count) {
    if (!config_item_load(path, items, count)) std::exit(1);
}

// Each request a serving thread runs holds a client stream with a read and
// a write buffer of io-buffer-size, taken again each time a parked
// connection is dispatched; every worker may be serving on the same thread
// at once, so each thread keeps the buffers of that many requests (never
// fewer than the cache's own bound, which the junctions' streams share).
void keep_client_stream_buffers() {
    const uint64_t io = kxcfg.server_io_buffer_size > 0 ? static_cast<uint64_t>(kxcfg.server_io_buffer_size) : 0;
    const uint64_t workers = kxcfg.server_worker_threads > 0 ? static_cast<uint64_t>(kxcfg.server_worker_threads) : 0;
    const uint64_t inFlight = 2 * io * workers;
    stream_buffer_cache::setThreadBound(inFlight > stream_buffer_cache::kThreadBound ? inFlight
                                                                                     : stream_buffer_cache::kThreadBound);
}

void check_ip_support() {
    if (kxcfg.server_ipv6_support) {
        const int s = socket(AF_INET6, SOCK_STREAM, 0);
        if (s < 0) {
            kxcfg.server_ipv6_support = 0;
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_notice, QNFWA0344I);
        } else {
            close(s);
        }
    }
    const char* level = kxcfg.server_ip_support_level;
    if (level != nullptr && std::strcmp(level, "displaced-only") == 0) {
        kxcfg.ip_support_level = 1;
    } else if (level != nullptr && std::strcmp(level, "generic-only") == 0) {
        kxcfg.ip_support_level = 2;
    } else if (level != nullptr && std::strcmp(level, "displaced-and-generic") == 0) {
        kxcfg.ip_support_level = 3;
    } else {
        KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0455E, level ? level : "");
        std::exit(1);
    }
    if (kxcfg.server_ipv6_support && kxcfg.ip_support_level == 1) {
        KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0456E);
        std::exit(1);
    }
}

void check_worker_limit(const char* path, const char* key, int32_t value) {
    if (value > 100) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA2024E,
                   path, "junction", key);
        std::exit(1);
    }
}

void check_pkcs11() {
    const bool driver = is_set(kxcfg.ssl_pkcs11_driver_path);
    const bool label = is_set(kxcfg.ssl_pkcs11_token_label);
    const bool pwd = is_set(kxcfg.ssl_pkcs11_token_pwd);
    if (driver ? !(label && pwd) : (label || pwd)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA2034E);
        std::exit(1);
    }
}

void check_base_crypto() {
    const char* v = kxcfg.ssl_base_crypto_library;
    if (v != nullptr && strcasecmp(v, "Default") == 0) {
        kxcfg.base_crypto_library = 548;
    } else if (v != nullptr && strcasecmp(v, "RSA") == 0) {
        kxcfg.base_crypto_library = 546;
    } else if (v != nullptr && strcasecmp(v, "NBR") == 0) {
        kxcfg.base_crypto_library = 547;
    } else {
        kx_config_fatal(bracket_insert("ssl", "base-crypto-library", v).c_str());
    }
}

void check_process_root() {
    const char* v = kxcfg.server_process_root_requests;
    if (v != nullptr && strcasecmp(v, "never") == 0) {
        kxcfg.process_root_mode = 0;
    } else if (v != nullptr && strcasecmp(v, "filter") == 0) {
        kxcfg.process_root_mode = 1;
        if (kxcfg.process_root_filter_stanza.count == 0) kx_config_fatal("process-root-filter");
    } else if (v != nullptr && strcasecmp(v, "always") == 0) {
        kxcfg.process_root_mode = 2;
    } else {
        generic_err_and_exit("server", "process-root-requests");
    }
}

void check_session_lifetime() {
    if (kxcfg.session_timeout != 0) return;
    if (kxcfg.reauthentication_reauth_reset_lifetime) {
        kx_config_fatal("[session]timeout=0 <-> [reauthentication]reauth-reset-lifetime=yes");
    }
    if (kxcfg.reauthentication_reauth_extend_lifetime != 0) {
        const std::string insert = "[session]timeout=0 <-> [reauthentication]reauth-extend-lifetime=" +
                                   std::to_string(kxcfg.reauthentication_reauth_extend_lifetime);
        kx_config_fatal(insert.c_str());
    }
}

void check_session_http_headers() {
    const kvlist_s_t& stanza = kxcfg.session_http_headers_stanza;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        const char* v = stanza.entries[i].value;
        if (std::strcmp(v, "https") == 0) {
            kxcfg.session_headers_https = 1;
        } else if (std::strcmp(v, "http") == 0) {
            kxcfg.session_headers_http = 1;
        } else {
            generic_err_and_exit("session-http-headers", stanza.entries[i].name);
        }
    }
}

void parse_auth_switches() {
    lparse_auth_option("token", "token-auth", kxcfg.token_token_auth, &kxcfg.token_auth.http,
                       &kxcfg.token_auth.https);
    lparse_auth_option("forms", "forms-auth", kxcfg.forms_forms_auth, &kxcfg.forms_auth.http,
                       &kxcfg.forms_auth.https);
    lparse_auth_option("ba", "ba-auth", kxcfg.ba_ba_auth, &kxcfg.ba_auth.http, &kxcfg.ba_auth.https);
    lparse_auth_option("spnego", "spnego-auth", kxcfg.spnego_spnego_auth, &kxcfg.spnego_auth.http,
                       &kxcfg.spnego_auth.https);
    lparse_auth_option("http-headers", "http-headers-auth", kxcfg.http_headers_http_headers_auth,
                       &kxcfg.http_headers_auth.http, &kxcfg.http_headers_auth.https);
    lparse_auth_option("ipaddr", "ipaddr-auth", kxcfg.ipaddr_ipaddr_auth, &kxcfg.ipaddr_auth.http,
                       &kxcfg.ipaddr_auth.https);
    lparse_auth_option("failover", "failover-auth", kxcfg.failover_failover_auth,
                       &kxcfg.failover_auth.http, &kxcfg.failover_auth.https);
    lparse_auth_option("ruvo", "ruvo-auth", kxcfg.ruvo_ruvo_auth, &kxcfg.ruvo_auth.http,
                       &kxcfg.ruvo_auth.https);
    lparse_auth_option("cdsso", "cdsso-auth", kxcfg.cdsso_cdsso_auth, &kxcfg.cdsso_auth.http,
                       &kxcfg.cdsso_auth.https);
    lparse_auth_option("cdsso", "cdsso-create", kxcfg.cdsso_cdsso_create, &kxcfg.cdsso_create.http,
                       &kxcfg.cdsso_create.https);
    lparse_auth_option("e-community-sso", "e-community-sso-auth",
                       kxcfg.e_community_sso_e_community_sso_auth, &kxcfg.ecsso_auth.http,
                       &kxcfg.ecsso_auth.https);
    lparse_auth_option("eai", "eai-auth", kxcfg.eai_eai_auth, &kxcfg.eai_auth.http,
                       &kxcfg.eai_auth.https);
}

// A port number 1 to 65535, or -1.
long port_number(const char* text) {
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || n < 1 || n > 65535) return -1;
    return n;
}

void check_ecsso_master() {
    if (!(kxcfg.ecsso_auth.http || kxcfg.ecsso_auth.https)) return;
    if (kxcfg.e_community_sso_master_authn_server == nullptr) return;
    const long http = port_number(kxcfg.e_community_sso_master_http_port);
    const long https = port_number(kxcfg.e_community_sso_master_https_port);
    if (http < 0 || https < 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA1995E);
        kxcfg.ecsso_auth = kx_auth_switch{};
    } else {
        kxcfg.ecsso_master_http_port = static_cast<uint16_t>(http);
        kxcfg.ecsso_master_https_port = static_cast<uint16_t>(https);
    }
    DVWTRACE(ecsso_trace, 2, "e-community authentication: http %d, https %d, master %s",
             kxcfg.ecsso_auth.http, kxcfg.ecsso_auth.https, kxcfg.e_community_sso_master_authn_server);
}

void check_pre611_ba() {
    if (!kxcfg.server_pre_611_ba_auth_handling) return;
    if ((kxcfg.token_auth.http || kxcfg.forms_auth.http) && !kxcfg.mpa_mpa) kxcfg.ba_auth.http = 0;
    if ((kxcfg.token_auth.https || kxcfg.forms_auth.https) && !kxcfg.mpa_mpa) kxcfg.ba_auth.https = 0;
}

void check_eai() {
    const char* eai = kxcfg.eai_eai_auth;
    if (eai == nullptr || std::strcmp(eai, "none") == 0) return;
    bool found = false;
    const kvlist_s_t& mechs = kxcfg.authentication_mechanisms_stanza;
    for (uint32_t i = 0; i < mechs.count && !found; ++i) {
        found = strcasecmp(mechs.entries[i].name, "ext-auth-interface") == 0;
    }
    if (!found) generic_err_and_exit("authentication-mechanisms", "ext-auth-interface");
    if (kxcfg.eai_trigger_urls_stanza.count == 0) kx_config_fatal("eai-trigger-urls");
    const struct {
        const char* key;
        const char* value;
    } headers[] = {
        {"eai-pac-header", kxcfg.eai_eai_pac_header},
        {"eai-pac-svc-header", kxcfg.eai_eai_pac_svc_header},
        {"eai-user-id-header", kxcfg.eai_eai_user_id_header},
        {"eai-session-id-header", kxcfg.eai_eai_session_id_header},
        {"eai-auth-level-header", kxcfg.eai_eai_auth_level_header},
        {"eai-xattrs-header", kxcfg.eai_eai_xattrs_header},
        {"eai-redir-url-header", kxcfg.eai_eai_redir_url_header},
        {"eai-flags-header", kxcfg.eai_eai_flags_header},
    };
    for (const auto& h : headers) {
        if (h.value == nullptr) generic_err_and_exit("eai", h.key);
    }
    setupEAITriggers();
}

void derive_authn_enabled() {
    const kx_auth_switch* const kinds[] = {&kxcfg.failover_auth, &kxcfg.cdsso_auth,
                                           &kxcfg.token_auth,    &kxcfg.forms_auth,
                                           &kxcfg.ba_auth,       &kxcfg.http_headers_auth,
                                           &kxcfg.ipaddr_auth,   &kxcfg.ecsso_auth,
                                           &kxcfg.eai_auth,      &kxcfg.spnego_auth};
    for (const kx_auth_switch* k : kinds) {
        if (k->http) kxcfg.http_authn_enabled = 1;
        if (k->https) kxcfg.https_authn_enabled = 1;
    }
    const char* certs = kxcfg.certificate_accept_client_certs;
    if (certs != nullptr && strcasecmp(certs, "never") != 0) kxcfg.https_authn_enabled = 1;
    if (kxcfg.session_use_same_session && (kxcfg.http_authn_enabled || kxcfg.https_authn_enabled)) {
        kxcfg.http_authn_enabled = 1;
        kxcfg.https_authn_enabled = 1;
    }
}

void derive_host_names() {
    char host[257] = {};
    if (gethostname(host, 256) != 0) kx_config_fatal(message_text(QNFWM1391E).c_str());
    kxcfg.host_name = xstrdup(host);
    if (kxcfg.server_web_host_name != nullptr && *kxcfg.server_web_host_name != '\0') {
        kxcfg.fq_host_name = xstrdup(kxcfg.server_web_host_name);
        return;
    }
    char* canonical = nullptr;
    struct sockaddr* address = nullptr;
    socklen_t length = 0;
    unsigned long status = 0;
    dvwinet_gethostbyname2(host, &canonical, &address, &length, &status);
    std::free(address);
    if (canonical != nullptr) {
        kxcfg.fq_host_name = canonical;
        return;
    }
    // Without a resolvable name the plain host name has to do.
    if (status != 0 && kxcfg.server_fix_location_header_for_http10) {
        KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0411E, host);
    }
    kxcfg.fq_host_name = xstrdup(host);
}

void make_paths_absolute() {
    if (kxcfg.server_server_root != nullptr) {
        const std::size_t n = std::strlen(kxcfg.server_server_root);
        if (n > 0 && kxcfg.server_server_root[n - 1] == '/') kxcfg.server_server_root[n - 1] = '\0';
    }
    const char* root = kxcfg.server_server_root != nullptr ? kxcfg.server_server_root : "";
    unsigned int count = 0;
    config_item_t* rows = kx_config_path_variables(&count);
    for (unsigned int i = 0; i < count; ++i) {
        char** value = static_cast<char**>(rows[i].target);
        if (*value == nullptr) continue;
        if (**value == '\0') {
            if (std::strcmp(rows[i].key, "dynurl-map") != 0) {
                kx_config_fatal(bracket_insert(rows[i].stanza, rows[i].key, "").c_str());
            }
            std::free(*value);
            *value = with_suffix(root, "/");
        } else if (**value != '/') {
            char* absolute = glue_names(nullptr, root, '/', *value);
            std::free(*value);
            *value = absolute;
        }
    }
}

void raise_floor(int32_t* value, int32_t floor, const char* key) {
    if (*value < floor) {
        *value = floor;
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA0316W, key);
    }
}

void check_failover(const char* path) {
    if (!(kxcfg.failover_auth.http || kxcfg.failover_auth.https)) return;
    const kvw_config_interface_s* cfg = kvweb_get_config_interface();
    if (dvw_initialize_failover_handle3(path, cfg, "failover", nullptr, kxcfg.ip_support_level,
                                        kxcfg.failover_failover_cookie_name,
                                        &kxcfg.failover_handle) != 0) {
        std::exit(1);
    }
    if (!kxcfg.failover_failover_include_session_id) return;
    if (kxcfg.session_ssl_id_sessions) generic_err_and_exit("session", "ssl-id-sessions = yes");
    const struct {
        const char* stanza;
        const char* wanted;
    } checks[] = {{"failover-add-attributes", "add"},
                  {"failover-restore-attributes", "preserve"},
                  {"credential-refresh-attributes", "preserve"}};
    for (const auto& c : checks) {
        kvw_stanza_pair_t* entries = nullptr;
        if (!cfg->load_stanza(path, c.stanza, nullptr, &entries)) continue;
        const char* v = find_config_entry_wildmat(entries, "tagvalue_failover_dvweb_session_id");
        const bool ok = v != nullptr && std::strcmp(v, c.wanted) == 0;
        cfg->release_stanza_data(entries);
        if (!ok) generic_err_and_exit(c.stanza, "tagvalue_failover_dvweb_session_id");
    }
}

void check_ping() {
    if (kxcfg.junction_recovery_ping_time < 1) {
        if (kxcfg.junction_ping_time < 1) generic_err_and_exit("junction", "recovery-ping-time");
        kxcfg.junction_recovery_ping_time = kxcfg.junction_ping_time;
        KV_SVC_MSG(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_notice, QNFCF0526I,
                   kxcfg.junction_ping_time);
    } else if (kxcfg.junction_ping_time < 0) {
        generic_err_and_exit("junction", "ping-time");
    }
    if (kxcfg.junction_ping_method == nullptr) kxcfg.junction_ping_method = xstrdup("");
    uint32_t noBody = 0;
    if (!HTTPRequest::verifyMethod(kxcfg.junction_ping_method, HTTPRequest::HTTP_1_1, &noBody)) {
        KV_SVC_MSG(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_warning, QNFCF0525W,
                   kxcfg.junction_ping_method);
        std::free(kxcfg.junction_ping_method);
        kxcfg.junction_ping_method = xstrdup("HEAD");
    }
}

void lower_case_in_place(char** text) {
    char* lower = dvw_utf8_strtolower(*text);
    if (lower == nullptr) return;
    std::free(*text);
    *text = lower;
}

void lower_case_lists() {
    kvlist_s_t& stanza = kxcfg.illegal_url_substrings_stanza;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        if (strcasecmp(stanza.entries[i].name, "substring") != 0) {
            generic_err_and_exit("illegal-url-substrings", stanza.entries[i].name);
        }
        lower_case_in_place(&stanza.entries[i].value);
        stanza.entries[i].valueLength = static_cast<uint32_t>(std::strlen(stanza.entries[i].value));
    }
    for (char** v = kxcfg.server_restricted_user_agent; v != nullptr && *v != nullptr; ++v) {
        lower_case_in_place(v);
    }
}

void check_local_response_redirect() {
    response_redirect_info_s_t& lrr = kxcfg.local_response_redirect;
    if (kxcfg.acnt_mgt_enable_local_response_redirect && (lrr.uri == nullptr || *lrr.uri == '\0')) {
        kx_config_fatal("[local-response-redirect] local-response-redirect-uri = NULL");
    }
    if (lrr.uri != nullptr) lrr.uriLength = static_cast<uint32_t>(std::strlen(lrr.uri));
    // Also without a server-wide URI: a junction may turn the redirect on
    // with its own, and its redirects need the operation argument's name.
    custom_redirect_init(lrr);
}

void check_sni_values() {
    bool bad = false;
    for (char** v = kxcfg.ssl_vortane_cert_keyfile_sni; v != nullptr && *v != nullptr; ++v) {
        if (std::strchr(*v, ':') == nullptr) {
            KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0412E, "ssl",
                       "vortane-cert-keyfile-sni", *v);
            bad = true;
        }
    }
    if (bad) std::exit(1);
}

void check_user_agents() {
    const kvlist_s_t& stanza = kxcfg.user_agents_stanza;
    if (stanza.count == 0) return;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        if (std::strcmp(stanza.entries[i].value, "*") == 0) return;
    }
    refuse(dvweb_cfg_svc_handle, wcf_s_common, QNFCF0532E);
}

}  // namespace

void kx_config_fatal(const char* insert) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0306E,
               insert);
    std::exit(1);
}

void generic_err_and_exit(const char* stanza, const char* key) {
    const std::string insert = std::string("[") + (stanza ? stanza : "") + "]" + (key ? key : "");
    kx_config_fatal(insert.c_str());
}

const char* find_config_entry_wildmat(const kvw_config_entry_s* entries, const char* name) {
    if (entries == nullptr || name == nullptr) return nullptr;
    for (const kvw_config_entry_s* e = entries; e->name != nullptr; ++e) {
        if (wildmat(name, e->name) == 1) return e->value;
    }
    return nullptr;
}

void read_config(const char* path) {
    unsigned int count = 0;
    config_item_t* rows = kx_config_variables(&count);
    load_or_exit(path, rows, count);
    rows = kx_config_path_variables(&count);
    load_or_exit(path, rows, count);

    kxcfg.tcp_session_cookie_name2 = with_suffix(kxcfg.session_tcp_session_cookie_name, "_2");
    kxcfg.ssl_session_cookie_name2 = with_suffix(kxcfg.session_ssl_session_cookie_name, "_2");

    if (ecsso_trace == nullptr) ecsso_trace = dvwtrace_init(trv_svc_handle, wwa_s_cdsso);
    tildewall_init(kxcfg.server_allow_shift_jis_chars, kxcfg.server_disable_yt17333);
    if (kxcfg.server_pre_410_cookies_handling) kxcfg.server_pre_410_cookie_handling = 1;

    check_ip_support();
    lverify_cert_eai_options();

    kvw_fd_set_min_sock(kxcfg.server_reserve_file_descriptors,
                        kxcfg.server_concurrent_file_descriptor_opens);
    BufferedDuplexStream::ignoreMissingLastChunk_ = kxcfg.server_ignore_missing_last_chunk != 0;
    keep_client_stream_buffers();

    if (kxcfg.server_use_select) {
        if (kxcfg.fd_ceiling > 1024) kxcfg.fd_ceiling = 1024;
        kvw_timed_io_use_select();
    }
    kvw_fd_use_select = kxcfg.server_use_select;
    shutdown_socket_set_use_select(kxcfg.server_use_select);
    kx_listener_set_use_select(kxcfg.server_use_select);
    kv::fiber::ServingThreads::setCount(kx_serving_threads);
    kv::fiber::BlockingPool::setCount(kx_blocking_threads);

    if (kx_interface_list == nullptr) kx_interface_list = new NameValueListArrayList();
    kx_interface_list->parseKvlist("interfaces", &kxcfg.interfaces_stanza);

    if (kxcfg.server_utf8_url_support_enabled != nullptr) {
        lparse_utf8_option("server", "utf8-url-support-enabled", kxcfg.server_utf8_url_support_enabled,
                           &kxcfg.utf8_url_option);
    }
    if (kxcfg.server_utf8_form_support_enabled != nullptr) {
        lparse_utf8_option("server", "utf8-form-support-enabled",
                           kxcfg.server_utf8_form_support_enabled, &kxcfg.utf8_form_option);
    }
    if (kxcfg.server_utf8_qstring_support_enabled != nullptr) {
        lparse_utf8_option("server", "utf8-qstring-support-enabled",
                           kxcfg.server_utf8_qstring_support_enabled, &kxcfg.utf8_qstring_option);
    }

    if (kxcfg.server_dynurl_map == nullptr) kxcfg.server_dynurl_map = xstrdup("");
    if (*kxcfg.server_dynurl_map != '\0' && !kxcfg.server_decode_query) {
        const std::string insert = std::string("[server] dynurl-map = ") + kxcfg.server_dynurl_map +
                                   " & decode-query = no";
        kx_config_fatal(insert.c_str());
    }

    check_worker_limit(path, "worker-thread-hard-limit", kxcfg.junction_worker_thread_hard_limit);
    check_worker_limit(path, "worker-thread-soft-limit", kxcfg.junction_worker_thread_soft_limit);
    check_pkcs11();
    if (kxcfg.server_persistent_con_timeout != nullptr) {
        kxcfg.client_keepalive_time = std::strtoll(kxcfg.server_persistent_con_timeout, nullptr, 10);
    }
    check_base_crypto();
    check_process_root();
    check_session_lifetime();
    validate_custom_log_format();
    parse_and_validate_ocsp_options("ssl", "ocsp-request-sigalg", kxcfg.ssl_ocsp_request_sigalg,
                                    &kxcfg.ocsp_sigalg, "undetermined-revocation-cert-action",
                                    kxcfg.ssl_undetermined_revocation_cert_action,
                                    &kxcfg.ocsp_action);
    parse_and_validate_ocsp_options("junction", "jct-ocsp-request-sigalg",
                                    kxcfg.junction_jct_ocsp_request_sigalg, &kxcfg.jct_ocsp_sigalg,
                                    "jct-undetermined-revocation-cert-action",
                                    kxcfg.junction_jct_undetermined_revocation_cert_action,
                                    &kxcfg.jct_ocsp_action);
    check_session_http_headers();
    parse_auth_switches();
    check_ecsso_master();
    check_pre611_ba();
    check_eai();
    derive_authn_enabled();
    derive_host_names();

    if (kxcfg.failover_failover_cookie_domain != nullptr &&
        kxcfg.failover_failover_cookie_domain[0] != '.') {
        char* dotted = glue_names(nullptr, ".", '\0', kxcfg.failover_failover_cookie_domain);
        std::free(kxcfg.failover_failover_cookie_domain);
        kxcfg.failover_failover_cookie_domain = dotted;
    }
    make_paths_absolute();
    if (kxcfg.ba_basic_auth_realm == nullptr) {
        kxcfg.ba_basic_auth_realm = xstrdup(message_text(QNFWA0311I).c_str());
    }
    if (kxcfg.server_tag_value_missing_attr_tag_null &&
        kxcfg.server_tag_value_missing_attr_tag != nullptr &&
        std::strcmp(kxcfg.server_tag_value_missing_attr_tag, "\"\"") == 0) {
        std::free(kxcfg.server_tag_value_missing_attr_tag);
        kxcfg.server_tag_value_missing_attr_tag = nullptr;
    }
    raise_floor(&kxcfg.server_max_client_read, 32768, "max-client-read");
    raise_floor(&kxcfg.junction_max_jct_read, 65536, "max-jct-read");
    raise_floor(&kxcfg.server_request_body_max_read, 512, "request-body-max-read");
    check_failover(path);
    compressInit(&kxcfg.compress_user_agents_stanza, &kxcfg.compress_mime_types_stanza);
    check_ping();
    KXCookieJar::setup();
    lower_case_lists();
    check_local_response_redirect();
    if (kxcfg.acnt_mgt_enable_html_redirect && kxcfg.acnt_mgt_login_redirect_page != nullptr) {
        refuse(dvweb_cfg_svc_handle, wcf_s_common, QNFCF0530E);
    }
    unsigned long status = HTTPTransformationEngine::initialize(&kxcfg.http_transformations_stanza);
    if (status != 0) exit_with_status(status);
    for (char** v = kxcfg.acnt_mgt_single_signoff_uri; v != nullptr && *v != nullptr; ++v) {
        if (**v != '/') refuse(dvweb_cfg_svc_handle, wcf_s_common, QNFCF0531E);
    }
    if (kxcfg.server_auth_challenge_type != nullptr && *kxcfg.server_auth_challenge_type != '\0') {
        status = KXAuthChallengeRules::validateAuthChallengeRule(kxcfg.server_auth_challenge_type);
        if (status != 0) exit_with_status(status);
    }
    check_user_agents();
    check_sni_values();
    construct_request_header_list();
    if (construct_response_header_list() != 0) generic_err_and_exit("acnt-mgt", "http-rsp-header");
    if (kxcfg.session_shared_domain_cookie && kxcfg.session_vuruz_enabled) {
        refuse(dvweb_cfg_svc_handle, wcf_s_common, QNFCF0529E);
    }
    if (config_trace == nullptr) config_trace = dvwtrace_init(dvweb_cfg_svc_handle, wcf_s_common);
    kx_config_write_snapshot(path);
    kx_disabled_local_methods = new kx_method_set(true, 29);
    kx_disabled_remote_methods = new kx_method_set(true, 29);
    parse_string_into_hash_table(kxcfg.server_http_method_disabled_local, kx_disabled_local_methods);
    parse_string_into_hash_table(kxcfg.server_http_method_disabled_remote,
                                 kx_disabled_remote_methods);
    DVWTRACE(config_trace, 9, "leave-dollar-off-version = %d", kxcfg.junction_leave_dollar_off_version);
    DVWTRACE(config_trace, 9, "disallow-trailing-spaced-usernames = %d",
             kxcfg.server_disallow_trailing_spaced_usernames);
    process_validate_headers();
    // The URL decoders read their options from this snapshot, not the table.
    url_coding_settings_set(url_coding_settings_from_config(kxcfg));
}

int config_setup(const char* path) {
    kvlist_s_t* locked[] = {&kxcfg.content_mime_types_stanza, &kxcfg.content_encodings_stanza,
                            &kxcfg.content_index_icons_stanza};
    for (kvlist_s_t* stanza : locked) {
        if (stanza->reserved == nullptr) {
            ytlock_s_t* lock = nullptr;
            kvw_lock_create(&lock);
            stanza->reserved = lock;
        }
    }
    read_config(path);
    unsigned long status = ICAPServerTable::initialize(path);
    if (status == 0) status = load_azn_decision_info(path);
    if (status != 0) exit_with_status(status);
    return 0;
}

void config_cleanup() { cleanup_azn_decision_info(); }

char* read_req_module_file_name(const char* path) {
    char* value = nullptr;
    config_item_t row = {CONFIG_TYPE_STRING, "server", "request-module-library", &value, 1, 1};
    if (!config_item_load(path, &row, 1)) std::exit(1);
    return value;
}

char* read_log_file_name(const char* path) {
    char* value = nullptr;
    config_item_t row = {CONFIG_TYPE_STRING, "logging", "server-log", &value, 0, 0};
    if (!config_item_load(path, &row, 1)) std::exit(1);
    return value;
}
