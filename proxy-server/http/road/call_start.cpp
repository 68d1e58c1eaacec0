// Request entry: one call serves one request on the worker's handle.
#include <signal.h>
#include <strings.h>

#include <cstring>

#include "authn/road_authn.h"
#include "azn.h"
#include "credscache/KXCookieJar.h"
#include "credscache/KXJunctionSessionInfo.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/runtime_msg.h"
#include "http/http_header_table.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/road/kx_road.h"
#include "http/server/ClientStream.h"
#include "http/server/KxArm.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "http/thread_kept_message.h"
#include "junctions/client_ident.h"
#include "kx_stats.h"
#include "server/audit/KXAuditAuthn.h"
#include "server/audit/KXAuditHttpReqData.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "server/logging/request_audit_log.h"
#include "server/logging/transaction_timing.h"
#include "server/modules/KxModuleMgr.h"
#include "http/filters/ClientOutputInfo.h"
#include "templates/error_pages.h"
#include "waf/ixe/KXIxeMgr.h"
#include "webcore/dvwtrace.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

#define ROAD_TRACE(level, ...) DVWTRACE(g_dvw_trace_components[KX_TRACE_HTTP], (level), __VA_ARGS__)

namespace {

constexpr unsigned long kServerError = QNFWA1071E;
constexpr unsigned long kNoContent = QNFWA1054E;
constexpr uint64_t kDefaultIoBuffer = 4096;
char kUnauthenticated[] = "unauthenticated";

// Whether the request carries body bytes on the connection.
bool has_body(HTTPRequest* request) {
    if (request->body.isChunked() != 0) return true;
    return request->body.isLengthKnown() != 0 && request->body.getContentLength() > 0;
}

// The client waits for "100 Continue" before it sends its body (RFC 9110
// 10.1.1): an HTTP/1.1 request with a body and "Expect: 100-continue". An
// HTTP/1.0 client's expectation means nothing.
bool expects_continue(HTTPRequest* request) {
    if (request->version.view() != "HTTP/1.1") return false;
    const char* expect = request->headers.get("expect");
    if (expect == nullptr) return false;
    while (*expect == ' ' || *expect == '\t') ++expect;
    size_t length = std::strlen(expect);
    while (length > 0 && (expect[length - 1] == ' ' || expect[length - 1] == '\t')) --length;
    return length == 12 && strncasecmp(expect, "100-continue", 12) == 0;
}

// Reads what is left of a body nobody wanted, before its answer goes out,
// so that the answer can tell whether the connection goes on. Bodies
// longer than this are not waited for: the connection ends instead.
constexpr size_t kDrainBeforeAnswer = 65536;

// True when the body's end was reached within the bound.
bool drain_body(HTTPRequest* request) {
    char sink[4096];
    size_t total = 0;
    for (;;) {
        size_t got = 0;
        if (request->body.doRead(sink, sizeof sink, &got) != 0) return false;
        if (got == 0) return true;
        total += got;
        if (total > kDrainBeforeAnswer) return false;
    }
}

// Starts (on) or ends an answer on the client stream; the end's result is
// the last write's.
unsigned long answer_buffering(h_s_t* h, bool on) {
    unsigned char flag = on ? 1 : 0;
    const unsigned long status = h->client_stream->IOCtlOutput(IOCtlAnswerBuffering, &flag);
    return status == QNFWM0429E ? 0 : status;
}

// Bytes already read behind the request that are more than line ends and
// blanks: the start of a next request.
bool next_request_buffered(h_s_t* h) {
    if (h->client_stream == nullptr) return false;
    char behind[32];
    size_t got = 0;
    if (h->client_stream->getBufferedData(behind, sizeof behind, &got) != 0) return false;
    for (size_t i = 0; i < got; ++i) {
        if (behind[i] != ' ' && behind[i] != '\r' && behind[i] != '\n') return true;
    }
    return false;
}

}  // namespace

extern "C" void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
}

void handle_call(h_s_t* h, HTTPRequest* request, HTTPResponse* response, uint32_t& audit,
                 unsigned long& status) {
    status = 0;
    ClientOutputInfo first;
    ClientOutputInfo second;
    ClientOutputInfo* active = &first;
    KxModuleMgr* module = kx_road_request_module();
    bool parsed = false;

    if (get_timeinfo(&h->request_time) != 0) {
        status = kServerError;
        http_error(h, request, response, active, status);
    } else {
        set_timing_point(2);
        const uint64_t limit =
            kxcfg.server_max_client_read > 0 ? static_cast<uint64_t>(kxcfg.server_max_client_read) : 0;
        HTTPParser parser(limit);
        status = parser.parseRequest(h->client_stream, request, 0);

        if (request->url.hasRawUrl() && h->connector != nullptr) {
            const int physical = h->connector->getPhysicalType();
            if (physical == 1 && _kx_stats_http_enabled) kx_stats_http_req();
            if (physical == 2 && _kx_stats_https_enabled) kx_stats_https_req();
        }

        if (status != 0) {
            // Whatever was not parsed is still on the connection: it can't
            // be read as the next request. A request the parser could judge
            // (malformed, too long, too large) is answered before the close;
            // a client that closed or went quiet before it sent a whole
            // request line or head is not.
            h->flags &= ~H_FLAG_KEEPALIVE;
            if (!parser.endOfInput()) {
                ROAD_TRACE(2, "Request parsing error: 0x%08lx", status);
                http_error(h, request, response, active, status);
            } else {
                ROAD_TRACE(2, "IO error during request parsing");
                status = kNoContent;
            }
            if (h->arm != nullptr && h->arm->webRequestArrivalObtained()) h->arm->startEmptyRequestTransaction();
        } else if (const char* forwarded = KXIxeMgr::theIxeMgr()->isEnabled()
                                               ? request->headers.get("x-forwarded-for")
                                               : nullptr;
                   forwarded != nullptr && !KXIxeMgr::theIxeMgr()->shouldAcceptConnection(forwarded)) {
            // A blocked client gets no answer at all.
            KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1200E, forwarded);
            h->flags &= ~H_FLAG_KEEPALIVE;
            status = QNFAD1200E;
        } else {
            parsed = true;
            if (has_body(request)) {
                // The body's bytes must come at the minimum rate from now on
                // (those that came with the head count); a client that waits
                // for "100 Continue" and has sent none of its body yet gets
                // it when the body is first read.
                const uint64_t buffered = h->client_stream != nullptr ? h->client_stream->bufferedInput() : 0;
                if (h->connector != nullptr) h->connector->startBody(buffered);
                if (buffered == 0 && expects_continue(request)) h->flags |= H_FLAG_EXPECT_CONTINUE;
            }
            if (h->arm != nullptr && h->arm->webRequestArrivalObtained()) {
                const bool https = h->connector != nullptr && h->connector->getWebType() == 2;
                const char* correlator = kxcfg.arm_accept_correlators != 0 && kxcfg.arm_correlator_header != nullptr
                                             ? request->headers.get(kxcfg.arm_correlator_header)
                                             : nullptr;
                h->arm->startWebRequestTransaction(https, request->headers.get("host"),
                                                   request->url.decodedPath().c_str(), correlator);
            }
            set_timing_point(3);
            request->secure = h->client_ident.kind == 2 ? 1 : 0;
            status = module != nullptr ? module->doRequest(h, request, response, &first) : 0;
            if (status == 0) {
                int again = 0;
                handleCallInternal(h, request, response, &first, status, again);
                if (again != 0) {
                    // The second pass runs the request kept across a login;
                    // again = 1 tells the layers so.
                    active = &second;
                    handleCallInternal(h, request, response, &second, status, again);
                }
            }
        }
    }

    // Configured response headers go on every response, error pages too.
    const kvlist_s_t& extra = kxcfg.rsp_header_names_stanza;
    for (uint32_t i = 0; i < extra.count; ++i) {
        response->headers.put(extra.entries[i].name, extra.entries[i].value);
    }

    // Whether the connection goes on is settled before the answer is
    // written, so that the answer says so when it does not.
    //
    // A body that nobody reads stays on the connection and would be taken
    // for the next request: such a request ends the connection. A client
    // still waiting for "100 Continue" has not sent its body: the refusal
    // goes out at once and the connection ends without reading it.
    bool unreadBody = false;
    if (parsed && has_body(request) && (h->flags & H_FLAG_EXPECT_CONTINUE) != 0) {
        h->flags &= ~(H_FLAG_KEEPALIVE | H_FLAG_DRAIN_BODY | H_FLAG_EXPECT_CONTINUE);
        unreadBody = true;
    } else if (parsed && has_body(request) && (h->flags & H_FLAG_DRAIN_BODY) == 0) {
        h->flags &= ~H_FLAG_KEEPALIVE;
        unreadBody = true;
    }
    // A body that broke its framing, or whose sender stopped, leaves the
    // connection where nobody knows the next message starts: the answer
    // says so and the connection ends.
    if (parsed && (status == QNFWA1120E || status == QNFWA1972E)) {
        h->flags &= ~(H_FLAG_KEEPALIVE | H_FLAG_DRAIN_BODY);
        unreadBody = true;
    }
    if (!parsed) unreadBody = true;

    // The rest of a POST or PUT body that nobody read is drained now (so
    // that the connection is positioned at the next request), or, when it
    // is longer than is worth waiting for, the connection ends.
    if ((h->flags & H_FLAG_DRAIN_BODY) != 0) {
        if ((h->flags & H_FLAG_KEEPALIVE) != 0 && parsed && has_body(request) && !drain_body(request)) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            unreadBody = true;
        }
        h->flags &= ~H_FLAG_DRAIN_BODY;
    }
    // The stream's read-ahead ends with this request: a next request already
    // read into it would be lost on a kept connection, so the connection
    // closes, the answer says so, and the client sends it again.
    if ((h->flags & H_FLAG_KEEPALIVE) != 0 && parsed && next_request_buffered(h)) {
        ROAD_TRACE(2, "Pipelining detected");
        h->flags &= ~H_FLAG_KEEPALIVE;
    }

    const bool answering = response->statusCode != 0 && h->client_stream != nullptr;
    if (response->statusCode != 0) {
        if (unreadBody) response->headers.put(HDR_CONNECTION, "close");
        // What the client does not take at once is kept from here to the
        // answer's end, so that its source is read to its end and let go.
        if (answering) answer_buffering(h, true);
        unsigned long writeStatus = 0;
        writeResponse(h, request, response, active, writeStatus);
        if (writeStatus != 0) status = writeStatus;
    } else {
        // No answer at all: the client must not be left waiting on a kept
        // connection for one.
        h->flags &= ~H_FLAG_KEEPALIVE;
    }
    // The junction request is measured until its response has reached the
    // client.
    if (h->arm != nullptr && h->arm->junctionRequestTranStarted()) h->arm->stopJunctionRequestTransaction(0);

    const unsigned long moduleStatus =
        module != nullptr ? module->doResponse(h, request, response, active) : 0;
    // A module that reports a failure for a request the proxy served marks
    // the request failed; a failure the road met already stays.
    if (status == 0 && moduleStatus != 0) status = moduleStatus;

    if (h->client_stream != nullptr) h->client_stream->flushOutput();
    // The answer's last bytes go out now, as the client takes them: the
    // request waits for the client without its worker place.
    if (answering) {
        const unsigned long answered = answer_buffering(h, false);
        if (answered != 0) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            if (status == 0) status = answered;
        }
    }

    if (kxcfg.session_register_authentication_failures && h->authn_audit != nullptr) {
        const KXAuditAuthn* a = h->authn_audit;
        if (a->getFailReason() != 0 && a->getFailReason() != 0x132120ca && a->getUserID() != nullptr &&
            a->getFailReasonString() != nullptr) {
            unsigned long own = 0;
            authn_cache_register_auth_failure(authn_sess_get_replica_set(h), a->getUserID(),
                                              a->getFailReasonString(), &own);
        }
    }

    // Whatever was read behind the answer (a module's own reads) still ends
    // the connection rather than be lost.
    if ((h->flags & H_FLAG_KEEPALIVE) != 0 && next_request_buffered(h)) h->flags &= ~H_FLAG_KEEPALIVE;

    audit = (active->flags & CLIENT_OUTPUT_NO_AUDIT) != 0 ? 0 : 1;
}

void call_cleanup(h_s_t* h, HTTPResponse* response, HTTPRequest* request) {
    delete h->vhost_junction;
    h->vhost_junction = nullptr;
    // The audit records live with the request (call_start's own): they go
    // with it, unfreed.
    h->authn_audit = nullptr;
    h->request_audit = nullptr;
    set_timing_point(15);
    log_timing(h, response, request);
    // The request's counted references on the session's junction data and
    // cookie jar: the last one frees the object.
    KXJunctionSessionInfo::releaseReference(
        static_cast<KXJunctionSessionInfo*>(h->junction_session_info));
    h->junction_session_info = nullptr;
    KXCookieJar::releaseReference(static_cast<KXCookieJar*>(h->cookie_jar));
    h->cookie_jar = nullptr;
    // The policy lists of this request's decision (ICAP resources,
    // transformation rules) are not the next request's.
    h->pop_attrs.clear();
    if (h->user_session_id != nullptr) {
        azn_string_t id = h->user_session_id;
        azn_release_string(&id);
        h->user_session_id = nullptr;
    }
    hfreeall(h);
    // Pool texts are gone with the pool.
    h->user_agent = nullptr;
    h->failover_cookie = nullptr;
    h->ruvo_cookie = nullptr;
    h->eai_redirect_url = nullptr;
    h->eai_pending = 0;
    h->ecsso_cookie = nullptr;
    h->session_cookie = nullptr;
    h->shared_domain_cookie = nullptr;
    h->session_key_text = nullptr;
    h->ssl_session_id = nullptr;
    h->ssl_session_id_length = 0;
    h->flags &= H_FLAG_KEEPALIVE | H_FLAG_VIA_JUNCTION | H_FLAG_MSIE;
}

extern "C" void call_start(h_s_t* h) {
    const uint64_t io = kxcfg.server_io_buffer_size > 0
                            ? static_cast<uint64_t>(kxcfg.server_io_buffer_size)
                            : kDefaultIoBuffer;
    // The streams outlive the request, whose body reads from them.
    ClientStream client(h);
    BufferedDuplexStream buffered(&client, io, io, false);
    // The thread's kept response and request: emptied as the call ends
    // (before the streams their bodies read from go) rather than destroyed,
    // and the next call's made again.
    const ThreadKeptResponse keptResponse;
    HTTPResponse& response = *keptResponse;
    const ThreadKeptRequest keptRequest;
    HTTPRequest& request = *keptRequest;
    dvwtrace_set_thread_ip(h->connector != nullptr ? h->connector->peer().addrText() : nullptr);

    KXAuditAuthn authnAudit;
    KXAuditHttpReqData requestAudit;
    h->authn_audit = &authnAudit;
    h->request_audit = &requestAudit;
    h->client_stream = &buffered;

    uint32_t audit = 1;
    unsigned long status = 0;
    handle_call(h, &request, &response, audit, status);

    if (response.statusCode != 0) {
        unsigned noCredential = 1;
        if (h->client_ident.creds != 0 || h->client_ident.retained_creds != 0) {
            noCredential = 0;
        } else if (kxcfg.logging_log_invalid_requests) {
            unsigned long st = 0;
            const azn_creds_h_t creds = get_unauth_cred(h, &st);
            if (creds != 0) {
                client_ident_insert_auth_data(&h->client_ident, creds, kUnauthenticated, &st);
                noCredential = 0;
            }
        }
        log_audit(h, &request, &response, audit, status, noCredential);
    }

    call_cleanup(h, &response, &request);
    h->client_stream = nullptr;
    dvwtrace_set_thread_ip(nullptr);
    request.clearMessageBody();
}
