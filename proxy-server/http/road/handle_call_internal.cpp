// The request checks and the hand-over to authentication and processing.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/KxAuthnEcsso.h"
#include "authn/own_url_path.h"
#include "authn/road_authn.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/road/kx_road.h"
#include "http/road/request_checks.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/KxSslConnector.h"
#include "http/server/KxSslInterface.h"
#include "http/server/h_s_t.h"
#include "junctions/client_ident.h"
#include "junctions/jct_interface.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wwa_msgs.h"

#define ROAD_TRACE(level, ...) DVWTRACE(g_dvw_trace_components[KX_TRACE_HTTP], (level), __VA_ARGS__)

namespace {

constexpr unsigned long kBadRequest = QNFWA1060E;
constexpr unsigned long kNotImplemented = QNFWA1072E;
constexpr size_t kPipelineLook = 32;
// The status of the failed-certificate page.
constexpr unsigned long kCertFailurePage = 0x13212079;
char kUnauthenticated[] = "unauthenticated";

// Every header of "validate-headers" that the request carries must have one
// of its configured values (any case); one that has none is removed.
bool headers_valid(HTTPRequest* request) {
    const kvlist_s_t& stanza = kxcfg.validate_headers_stanza;
    bool removedAny = false;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        const char* name = stanza.entries[i].name;
        // Each header once: at the first entry that names it.
        bool seen = false;
        for (uint32_t j = 0; j < i && !seen; ++j) seen = strcasecmp(stanza.entries[j].name, name) == 0;
        if (seen) continue;
        const char* value = request->headers.get(name);
        if (value == nullptr) continue;
        bool allowed = false;
        for (uint32_t j = i; j < stanza.count && !allowed; ++j) {
            allowed = strcasecmp(stanza.entries[j].name, name) == 0 &&
                      dvw_utf8_stricmp(stanza.entries[j].value, value) == 0;
        }
        if (!allowed) {
            ROAD_TRACE(2, "Header '%s' has a value that is not allowed", name);
            request->headers.remove(name);
            removedAny = true;
        }
    }
    return !removedAny;
}

// Keeps a pool copy of a request cookie's value when present and not empty.
char* cookie_copy(h_s_t* h, HTTPRequest* request, const char* name) {
    if (name == nullptr) return nullptr;
    const Cookie* c = request->cookies.getByName(name);
    if (c == nullptr || c->value.getChars()[0] == '\0') return nullptr;
    return hstrdup(h, c->value.getChars());
}

// The text lower-cased into `out` when it is all ASCII (false, `out`
// undefined, otherwise). Every request's URL passes here: eight bytes a
// step, where a byte of 'A' to 'Z' is found by two additions that set its
// high bit for 'A' and above and for above 'Z' (no byte below 0x80 carries
// into the next), and gets 0x20 added.
bool ascii_lower(const std::string& text, std::string& out) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = kOnes * 0x80;
    const size_t length = text.size();
    out.resize(length);
    const char* from = text.data();
    char* to = out.data();
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        std::memcpy(&word, from + at, sizeof word);
        if ((word & kHighs) != 0) return false;
        const uint64_t fromA = word + kOnes * (0x80 - 'A');
        const uint64_t pastZ = word + kOnes * (0x80 - 'Z' - 1);
        word += ((fromA & ~pastZ) & kHighs) >> 2;
        std::memcpy(to + at, &word, sizeof word);
    }
    for (; at < length; ++at) {
        const unsigned char c = static_cast<unsigned char>(from[at]);
        if (c >= 0x80) return false;
        to[at] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return true;
}

bool prefix_nocase(const char* text, const char* prefix) {
    if (prefix == nullptr || *prefix == '\0') return false;
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void handleCallInternal(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, unsigned long& status, int& again) {
    auto fail = [&](unsigned long code) {
        status = code;
        http_error(h, request, response, info, status);
    };

    if (kxcfg.server_reject_invalid_host_header) {
        verifyHostHeader(request, &status);
        if (status != 0) return fail(status);
    }

    if (h->vhost_junction == nullptr) h->vhost_junction = jct_get_vhost(h->connector, request);

    if (!headers_valid(request)) return fail(kBadRequest);

    // A request to the e-community's master authentication server itself
    // never gets a vouch-for redirect.
    {
        const char* host = h->vhost_junction != nullptr ? h->vhost_junction->hostName.getChars()
                                                        : KxAuthnEcsso::hostName();
        const unsigned short port = h->connector != nullptr && h->connector->listener() != nullptr
                                        ? h->connector->listener()->interface()->webPort()
                                        : 0;
        h->master_authn_server = KxAuthnEcsso::isMas(host, port) ? 1 : 0;
    }

    if (again != 0) request->ranges = 1;

    if (kxcfg.session_resend_vortane_cookies) {
        h->failover_cookie = cookie_copy(h, request, kxcfg.failover_failover_cookie_name);
        h->ecsso_cookie = cookie_copy(h, request, "KV-ECC");
        const bool tcpName = kxcfg.session_use_same_session ||
                             (h->connector != nullptr && h->connector->getWebType() == 1);
        h->session_cookie = cookie_copy(h, request, tcpName ? kxcfg.session_tcp_session_cookie_name
                                                            : kxcfg.session_ssl_session_cookie_name);
    }

    if (char** patterns = kxcfg.session_preserve_inactivity_timeout) {
        const char* path = request->url.decodedPath().c_str();
        for (char** p = patterns; *p != nullptr; ++p) {
            if (wildmat(path, *p)) {
                h->flags |= H_FLAG_KEEP_INACTIVITY;
                ROAD_TRACE(8, "Inactivity timeout for session will not be affected by this request (URL: %s | Config: %s)",
                           path, *p);
                break;
            }
        }
    }

    if (const char* agent = request->headers.get(HDR_USER_AGENT)) {
        if (std::strstr(agent, "MSIE") != nullptr) h->flags |= H_FLAG_MSIE;
        h->user_agent = hstrdup(h, agent);
    } else {
        h->user_agent = hstrdup(h, "None");
    }

    verifyUserAgent(h, request, &status);
    if (status != 0) return fail(status);
    verifyVersion(h, request, &status);
    if (status != 0) return fail(status);
    uint32_t noBody = 0;
    verifyMethod(h, request, &noBody, &status);
    if (status != 0) return fail(status);

    if ((kxcfg.session_error_on_pipelined_request || kxcfg.server_cope_with_pipelined_request) &&
        noBody != 0 && h->client_stream != nullptr) {
        char behind[kPipelineLook];
        size_t got = 0;
        if (h->client_stream->getBufferedData(behind, sizeof behind, &got) == 0) {
            bool pipelined = false;
            for (size_t i = 0; i < got && !pipelined; ++i) {
                pipelined = behind[i] != ' ' && behind[i] != '\r' && behind[i] != '\n';
            }
            if (pipelined) {
                ROAD_TRACE(2, "Pipelining detected");
                if (kxcfg.session_error_on_pipelined_request) return fail(kBadRequest);
                h->flags &= ~H_FLAG_KEEPALIVE;
            }
        }
    }

    if (kxcfg.server_reject_request_transfer_encodings) {
        const char* coding = request->headers.get(HDR_TRANSFER_ENCODING);
        if (coding != nullptr && *coding != '\0' && strcasecmp(coding, "identity") != 0 &&
            strcasecmp(coding, "chunked") != 0) {
            return fail(kNotImplemented);
        }
    }

    bool illegal = false;
    if (const kvlist_s_t& bad = kxcfg.illegal_url_substrings_stanza; bad.count > 0) {
        // The lower-cased URL only when there is something to look for; an
        // ASCII one in the thread's own buffer, any other by the UTF-8 rules.
        const std::string& url = request->url.decodedUrl();
        thread_local std::string asciiLower;
        char* utf8Lower = nullptr;
        const char* lower = nullptr;
        if (ascii_lower(url, asciiLower)) {
            lower = asciiLower.c_str();
        } else {
            utf8Lower = dvw_utf8_strtolower(url.c_str());
            lower = utf8Lower;
        }
        for (uint32_t i = 0; lower != nullptr && i < bad.count && !illegal; ++i) {
            const char* fragment = bad.entries[i].value;
            illegal = fragment != nullptr && *fragment != '\0' && std::strstr(lower, fragment) != nullptr;
        }
        std::free(utf8Lower);
    }
    if (!illegal && kxcfg.junction_block_vhj_prot_obj_in_uri && h->vhost_junction == nullptr &&
        std::strncmp(request->url.decodedUrl().c_str(), "/@", 2) == 0) {
        illegal = true;
    }
    if (illegal) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA1115E);
        unsigned long st = 0;
        const azn_creds_h_t creds = get_unauth_cred(h, &st);
        if (creds != 0) client_ident_insert_auth_data(&h->client_ident, creds, kUnauthenticated, &st);
        return fail(kBadRequest);
    }

    // The proxy's own URLs are known by the path authorization names
    // objects after, however the client spelled it.
    std::string ownScratch;
    const char* own = own_url_path(request, &ownScratch).c_str();
    h->mgmt_url = 0;
    if (strncasecmp(own, "/qzrv", 5) == 0 || (*own != '\0' && prefix_nocase(own + 1, kxcfg.acnt_mgt_switch_user)) ||
        prefix_nocase(own, kxcfg.e_community_sso_vf_url)) {
        h->mgmt_url = 1;
    }
    if (h->mgmt_url != 0 && std::strcmp(request->method.getChars(), "POST") == 0) {
        parseArgs(h, request, &status);
        if (status != 0) return fail(status);
    }

    // A TLS client that owes a certificate (or whose certificate's
    // revocation state was undetermined under "reject") gets the
    // failed-certificate page; plain connections never do.
    if (h->connector != nullptr && h->connector->getPhysicalType() == 2) {
        auto* tls = static_cast<KxSslConnector*>(h->connector);
        const auto* iface = static_cast<const KxSslInterface*>(tls->listener()->interface());
        const int32_t mode = iface->clientCertMode();
        if ((tls->noClientCert() && (mode == KX_CERT_REQUIRED || mode == KX_CERT_CRITICAL)) ||
            tls->revocationRejected()) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            MacroList macros;
            write_template_file(h, request, response, info, KX_RSP_OP_CERT_FAILURE, kCertFailurePage, &macros);
            return;
        }
    }

    authAndProcess(h, request, response, info, &again, &status);
}
