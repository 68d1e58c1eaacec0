/*
 * Validates single aspects of a request before it is authenticated: Host, User-Agent, protocol
 * version, method with Content-Length, and form arguments. The verify functions start by zeroing
 * the caller's status and leave a refusal code there, so the caller has to test it after each call
 * and send the error itself. Version and method checks also adjust flags on the handle that decide
 * keep-alive and body draining. The version check belongs before the method check, which treats
 * anything but 1.0 as 1.1.
 */
#include "http/road/request_checks.h"

#include <netinet/in.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "http/http_header_table.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "webcore/dvw_utf8.h"
#include "webcore/kvw_net.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wwa_msgs.h"

#define CHECK_TRACE(level, ...) DVWTRACE(g_dvw_trace_components[KX_TRACE_HTTP], (level), __VA_ARGS__)

namespace {

constexpr unsigned long kBadRequest = QNFWA1060E;
constexpr unsigned long kNotImplemented = QNFWA1072E;
constexpr unsigned long kEntityTooLarge = 0x38cf0467;
constexpr size_t kMaxHostLength = 500;

// An empty port is accepted, so a value that ends in its colon, like "example.com:", is judged by
// its host alone.
bool valid_port_part(const char* port) { return *port == '\0' || isPort(port); }

bool valid_host(const char* value) {
    // The limit covers the whole value, brackets and port included: 499 bytes is the longest that
    // passes.
    if (std::strlen(value) >= kMaxHostLength) return false;
    if (value[0] == '[') {
        const char* close = std::strchr(value, ']');
        if (close == nullptr) return false;
        // For "[::1]:8080" the bracket closes at index 4, so the literal is the 3 characters "::1"
        // and the port text starts at close + 2.
        const std::string literal(value + 1, static_cast<size_t>(close - value - 1));
        if (!isIpAddress2(AF_INET6, literal.c_str())) return false;
        if (close[1] == '\0') return true;
        return close[1] == ':' && valid_port_part(close + 2);
    }
    // The first colon ends the name, so an IPv6 address without brackets is not read as an
    // address: "fe80::1" splits into "fe80" and ":1".
    const char* colon = std::strchr(value, ':');
    const std::string host = colon != nullptr ? std::string(value, static_cast<size_t>(colon - value))
                                              : std::string(value);
    if (!isHostName(host.c_str())) return false;
    return colon == nullptr || valid_port_part(colon + 1);
}

}  // namespace

void verifyHostHeader(HTTPRequest* request, unsigned long* status) {
    *status = 0;
    const char* host = request->headers.get(HDR_HOST);
    // A missing Host passes here; verifyVersion refuses it, and only for HTTP/1.1.
    if (host == nullptr || valid_host(host)) return;
    KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA1133E);
    *status = kBadRequest;
    // Later lookups, including those made while the error is answered, then find no Host instead
    // of the refused one.
    request->headers.remove(HDR_HOST);
}

void verifyUserAgent(h_s_t*, HTTPRequest* request, unsigned long* status) {
    *status = 0;
    char** patterns = kxcfg.server_restricted_user_agent;
    if (patterns == nullptr) return;
    const char* agent = request->headers.get(HDR_USER_AGENT);
    if (agent == nullptr || *agent == '\0') return;
    char* lower = dvw_utf8_strtolower(agent);
    if (lower == nullptr) return;
    // Leaves by break, not return, so that the lower-cased copy is freed on a match too.
    for (char** p = patterns; *p != nullptr; ++p) {
        if (wildmat(lower, *p)) {
            CHECK_TRACE(2, "User agent '%s' refused by the pattern '%s'", agent, *p);
            *status = kNotImplemented;
            break;
        }
    }
    std::free(lower);
}

void verifyVersion(h_s_t* h, HTTPRequest* request, unsigned long* status) {
    *status = 0;
    const char* connection = request->headers.get(HDR_CONNECTION);
    if (request->versionIs('0')) {
        // HTTP/1.0 closes by default: the flag survives only if the whole header value is
        // "keep-alive". This function never sets the flag, it only clears it.
        if (connection == nullptr || strcasecmp(connection, "keep-alive") != 0) {
            h->flags &= ~H_FLAG_KEEPALIVE;
        }
    } else if (request->versionIs('1')) {
        if (request->headers.get(HDR_HOST) == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_notice_verbose, QNFWA1118E);
            *status = kBadRequest;
            return;
        }
        if (connection != nullptr && strcasecmp(connection, "close") == 0) {
            h->flags &= ~H_FLAG_KEEPALIVE;
        }
    } else {
        // The connection's framing is not that of a version this server
        // speaks: the refusal ends it.
        KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_notice_verbose, QNFWA1119E);
        h->flags &= ~H_FLAG_KEEPALIVE;
        *status = kBadRequest;
    }
}

void verifyMethod(h_s_t* h, HTTPRequest* request, uint32_t* noBody, unsigned long* status) {
    *status = 0;
    *noBody = 0;
    const char* method = request->method.getChars();
    const HTTPRequest::http_version_e version =
        request->versionIs('0') ? HTTPRequest::HTTP_1_0 : HTTPRequest::HTTP_1_1;
    if (!HTTPRequest::verifyMethod(method, version, noBody)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_notice_verbose, QNFWA1116E);
        *status = kBadRequest;
        return;
    }
    // The first-letter test spares other methods, such as GET, both string comparisons.
    if ((method[0] == 'P' || method[0] == 'p') && (strcasecmp(method, "POST") == 0 || strcasecmp(method, "PUT") == 0)) {
        h->flags |= H_FLAG_DRAIN_BODY;
    }
    const char* length = request->headers.get(HDR_CONTENT_LENGTH);
    if (length == nullptr) return;
    const long long value = std::strtoll(length, nullptr, 10);
    // A method without a body may still declare a length of 0; "Content-Length: 5" on it is
    // refused, since those bytes would otherwise be taken for the next request.
    if (value < 0 || (value != 0 && *noBody != 0)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_notice_verbose, QNFWA1117E);
        *status = kBadRequest;
    }
}

void parseArgs(h_s_t*, HTTPRequest* request, unsigned long* status) {
    // A negative setting becomes 0 before the unsigned conversion, which would turn -1 into the
    // largest 64-bit limit.
    const uint64_t limit = kxcfg.server_request_body_max_read > 0
                               ? static_cast<uint64_t>(kxcfg.server_request_body_max_read)
                               : 0;
    HTTPParser parser(limit);
    *status = parser.parsePostArgsSet(&request->body, kxcfg.utf8_form_option, 0, 0,
                                      &request->postArgs);
    // Only a failure that came with the read limit reached is reported as too large; other parser
    // errors keep their own code.
    if (*status != 0 && parser.getConsumed() >= parser.getMaxSize()) *status = kEntityTooLarge;
}
