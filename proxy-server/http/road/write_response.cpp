// Writing a request's response: the cookies the session layer wants sent,
// the P3P policy, the connection decision, then the response pipeline.
#include <cstring>
#include <string>

#include "authn/authn_cache.h"
#include "authn/road_authn.h"
#include "dvweb/session/KXTempSessionCache.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/http_header_name.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "http/road/kx_road.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "junctions/jct_seams.h"
#include "server/config/kx_config.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/ClientOutputStream.h"
#include "http/filters/cache_filter.h"
#include "http/filters/client_pipe.h"
#include "http/filters/compress.h"
#include "http/filters/conn_filter.h"
#include "http/filters/html_filter.h"
#include "junctions/Junction.h"
#include "kvfmt/cache_control.h"
#include "webcore/cdsso.h"
#include "templates/error_pages.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

int web_type(h_s_t* h) { return h->connector != nullptr ? h->connector->getWebType() : 0; }

// The domain of the failover cookie, or null for none.
const char* failover_domain(h_s_t* h, HTTPRequest* request) {
    if (!kxcfg.failover_enable_failover_cookie_for_domain) return nullptr;
    if (h->vhost_junction != nullptr) return hstrdup(h, h->vhost_junction->secondName.getChars());
    if (kxcfg.failover_failover_cookie_domain_from_host_header) {
        const char* host = request->headers.get(HDR_HOST);
        const char* dot = host != nullptr && host[0] != '[' ? std::strchr(host, '.') : nullptr;
        if (dot != nullptr) {
            const char* colon = std::strchr(dot, ':');
            const size_t length = colon != nullptr ? static_cast<size_t>(colon - dot) : std::strlen(dot);
            char* domain = static_cast<char*>(halloc(h, length + 1));
            std::memcpy(domain, dot, length);
            domain[length] = '\0';
            return domain;
        }
    }
    if (kxcfg.failover_failover_cookie_domain != nullptr && *kxcfg.failover_failover_cookie_domain != '\0') {
        return kxcfg.failover_failover_cookie_domain;
    }
    if (kxcfg.fq_host_name != nullptr) {
        if (const char* dot = std::strchr(kxcfg.fq_host_name, '.')) return dot;
    }
    return nullptr;
}

// The domain of the e-community cookie: the virtual host's e-community
// domain, else the server's; null (a host-only cookie) when there is none.
const char* ecsso_domain(h_s_t* h) {
    if (h->vhost_junction != nullptr) {
        std::string domain;
        std::string keyName;
        if (!ecsso_cookie_domain_and_key(h->vhost_junction->hostName.getChars(), &domain, &keyName)) return nullptr;
        return hstrdup(h, domain.c_str());
    }
    return cdsso_get_ec_cookie_domain();
}

Cookie* session_cookie(const char* name, const char* value, bool secure, const char* domain) {
    auto* c = new Cookie();
    c->name = name;
    c->value = value;
    authn_own_cookie_attributes(*c, secure);
    if (domain != nullptr) c->domain = domain;
    return c;
}

// Junction option: the junction's pages get the junction cookie script.
constexpr uint32_t kJunctionCookieScript = 0x00000100u;

// Whether scripts in the junction's pages are searched for URLs too.
bool script_filtering(const ClientOutputInfo* info, const Junction* junction) {
    if (!kxcfg.script_filtering_script_filter) return false;
    return kxcfg.script_filtering_decouple_from_cookie != 0 || info->responseJunctionScripting() ||
           (junction->flags() & kJunctionCookieScript) != 0;
}

// One pass of the response through a new response pipe, built from the
// client end: client stage, connection stage, cache stage when the cache
// filter is on, compression stage when the response is to be compressed,
// and the HTML-rewriting stage when the junction's pages are rewritten and
// this answer is one it rewrites.
// A stage whose set-up fails is left out of the clean-up, as are the ones
// after it.
unsigned long write_through_pipe(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                 ClientOutputInfo* info, bool* mustClose) {
    unsigned long status = 0;
    client_pipe_s_t clientStage;
    client_pipe_s_t connStage;
    client_pipe_s_t cacheStage;
    client_pipe_s_t compressStage;
    client_pipe_s_t htmlStage;
    client_pipe_s_t* head = nullptr;
    client_pipe_s_t* cache = nullptr;
    client_pipe_s_t* html = nullptr;
    uint32_t compressed = 0;
    client_pipe_init_remote(&clientStage, h, &status);
    if (status == 0) {
        head = &clientStage;
        conn_filter_init(&connStage, head, h, request, false, &status);
    }
    if (status == 0) {
        head = &connStage;
        if (info->cacheFilterEnabled()) {
            cache_filter_init(&cacheStage, head, info->responseFromCache(), &compressed, &status);
            if (status == 0) head = cache = &cacheStage;
        }
    }
    if (status == 0 && compressCheckRequest(request, response, *info, &compressStage, head, &compressed, &status)) {
        head = &compressStage;
    }
    Junction* junction = info->getResponseJunction();
    // The HTML stage is set up only for an answer it would rewrite: one it
    // would pass on untouched goes to the stage behind it just the same.
    const bool filtering = status == 0 && info->htmlFilterEnabled() && junction != nullptr;
    const int scripts = filtering && script_filtering(info, junction) ? 1 : 0;
    if (filtering && html_filter_takes_response(response, scripts)) {
        const bool tls = h->client_ident.kind == TARV_CLIENT_SSL;
        const char* host = request != nullptr ? request->headers.get(HDR_HOST) : nullptr;
        if (kxcfg.server_disable_advanced_filtering) {
            init_html_filter(&htmlStage, head, scripts, junction, tls ? "https" : "http", host, &status);
        } else {
            init_html2_filter(&htmlStage, head, scripts, junction, tls ? "https" : "http", host, &status);
        }
        if (status == 0) head = html = &htmlStage;
    }
    if (status == 0) {
        ClientOutputStream out(head, html, cache, *info);
        HTTPWriter writer;
        status = writer.writeResponse(response, &out);
        // A back-end connection the body comes from is reused only after a
        // complete write.
        uint8_t complete = status == 0 ? 1 : 0;
        response->body.IOCtlInput(IOCtlPooledConnectionFlag, &complete);
        // Read to its end, the body's source goes now (a back end's
        // connection back to its pool), while the client may still be
        // taking what the client stream keeps of it.
        if (status == 0) response->body.closeInput();
    }
    const unsigned char abort =
        status != 0 && !kxcfg.junction_pre_610_compatible_junction_behavior ? 1 : 0;
    unsigned long cleanupStatus = 0;
    if (head != nullptr) client_pipe_cleanup(head, abort, &cleanupStatus);
    // A response cut short leaves the client mid-message: the connection
    // can't carry another one.
    const bool connFailed = h->connector != nullptr && (h->connector->flags() & KX_CONN_FAILED) != 0;
    if (cleanupStatus != 0 || status != 0 || connFailed) *mustClose = true;
    return status;
}

// A temporary-session cookie the cache no longer holds is cleared, so the
// browser stops sending it.
void clear_stale_temp_session_cookie(h_s_t* h, HTTPRequest* request, HTTPResponse* response) {
    const char* name = kxcfg.session_temp_session_cookie_name;
    if (name == nullptr || *name == '\0' || request == nullptr) return;
    const Cookie* sent = request->cookies.getByName(name);
    if (sent == nullptr || response->cookies.getByName(name) != nullptr) return;
    if (authn_temp_session_cache().checkCookie(sent->value.getChars()) != QNFNS1052W) return;
    auto* clearing = new Cookie();
    clearing->name = name;
    authn_own_cookie_attributes(*clearing, get_auth_cookie_type(h) != 4);
    clearing->makeClearCookie();
    response->cookies.put(clearing, alwaysAppend);
}

bool logged_in(h_s_t* h) {
    // A user's name nearly always differs at its first letter.
    const char* name = h->user_name;
    return name != nullptr && *name != '\0' && (*name != 'u' || std::strcmp(name, "unauthenticated") != 0);
}

// The write failed on the response's side, not the client's: the client
// connection is sound.
bool response_source_failed(h_s_t* h) {
    if (h->client_stream == nullptr) return false;
    return h->connector == nullptr || (h->connector->flags() & KX_CONN_FAILED) == 0;
}

}  // namespace

void writeResponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   unsigned long& status) {
    status = 0;

    if (Cookie* wanted = authn_sess_get_cookie(h)) response->cookies.put(wanted, byName);

    if (h->failover_cookie != nullptr && kxcfg.failover_failover_cookie_name != nullptr) {
        const bool secure = !(web_type(h) == 1 && kxcfg.failover_auth.http);
        Cookie* failover = session_cookie(kxcfg.failover_failover_cookie_name, h->failover_cookie, secure,
                                          failover_domain(h, request));
        // An empty value is the logout's: the browser drops its cookie.
        if (*h->failover_cookie == '\0') failover->makeClearCookie();
        response->cookies.put(failover, byName);
    }

    if (h->ruvo_cookie != nullptr) {
        auto* token = new Cookie();
        token->fromString(h->ruvo_cookie);
        response->cookies.put(token, byName);
    }

    if (h->ecsso_cookie != nullptr && (kxcfg.ecsso_auth.http || kxcfg.ecsso_auth.https)) {
        const bool secure = !(web_type(h) == 1 && kxcfg.ecsso_auth.http);
        Cookie* ecc = session_cookie("KV-ECC", h->ecsso_cookie, secure, ecsso_domain(h));
        // A logout's empty value clears the browser's cookie.
        if (*h->ecsso_cookie == '\0') ecc->makeClearCookie();
        response->cookies.put(ecc, byName);
    }

    clear_stale_temp_session_cookie(h, request, response);

    // An answer given to a logged-in user is that user's: the browser must
    // not store it, or Back after the logout shows it again from its cache
    // without asking (history navigation ignores "no-cache" and any
    // freshness), and no cache between the browser and the proxy keeps it
    // for someone else. A source that marked its answer public (a static
    // file the same for everyone) or said "no-store" itself keeps its own.
    // The name has no well-known slot: its key and hash are made once, and
    // the value, made once too, is lent to each answer rather than copied.
    if (logged_in(h)) {
        static const HTTPHeaderName cacheControl("cache-control");
        static const ZUTF8String_7_0_0 noStore(kv_cache_control::kNoStore);
        if (kv_cache_control::forAnswer(true, response->headers.get(cacheControl)) != nullptr)
            response->headers.lend(cacheControl, noStore);
    }

    if (const char* p3p = kx_road_p3p_policy()) {
        if (!(kxcfg.server_preserve_p3p_policy && response->headers.get(HDR_P3P) != nullptr)) {
            // The policy is kept until the process ends: every answer shows
            // it where it is instead of a copy of its own.
            const ZUTF8String_7_0_0* kept = kx_road_p3p_policy_lendable();
            if (kept != nullptr && kept->getChars() == p3p) {
                response->headers.lend(HDR_P3P, *kept);
            } else {
                response->headers.put(HDR_P3P, p3p);
            }
        }
    }

    if (kxcfg.server_cope_with_pipelined_request) {
        const bool keep = (h->flags & H_FLAG_KEEPALIVE) != 0 && (h->flags & H_FLAG_INTERNAL) == 0;
        const bool connClosing = h->connector != nullptr && (h->connector->flags() & KX_CONN_FAILED) != 0;
        if (!keep || connClosing) response->headers.put(HDR_CONNECTION, "close");
    }

    const uint64_t bytesBefore = h->response_bytes;
    bool mustClose = false;
    status = write_through_pipe(h, request, response, info, &mustClose);
    if (status != 0 && response_source_failed(h) && h->client_stream->rewindOutput()) {
        // The response's own body failed (its back end closed or broke it)
        // while all of it still sat in the client stream's buffer, so no
        // byte reached the client: it gets the page that blames the back
        // end instead of an empty or cut answer.
        h->response_bytes = bytesBefore;
        h->flags &= ~H_FLAG_ERRPAGE_SENT;
        http_error(h, request, response, info, QNFWA1238E);
        mustClose = false;
        status = write_through_pipe(h, request, response, info, &mustClose);
    }
    if (status != 0 && !kxcfg.junction_pre_610_compatible_junction_behavior && h->connector != nullptr) {
        // A response cut short must not look complete: the connection ends.
        h->connector->setFlags(KX_CONN_FAILED | KX_CONN_RESET);
    }
    if (mustClose) h->flags &= ~H_FLAG_KEEPALIVE;
}
