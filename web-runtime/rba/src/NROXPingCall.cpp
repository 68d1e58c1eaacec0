/*
 * Checks a decision-service member by sending a GET to its URL and reading one short answer.
 * soapCall drives the steps: split the URL, open a TCP connection, pass the socket and the request
 * text to the exchange helper, then compare the start of the answer with the expected status line.
 * The handle's configuration, not the scheme in the URL, decides between the default ports 443 and
 * 80. A step that fails ends the ping with its own nonzero status.
 */
#include "NROXPingCall.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "NROXException.h"
#include "RBAMsg.h"
#include "dvwsoap/DVWSOAPHandle.h"
#include "dvwsoap/DVWSOAPHandleConfig.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "dvwsoap/dvw_soap_ping_exchange.h"
#include "kv/fiber/name_lookup.h"
#include "rba_globals.h"
#include "rba_msgs.h"
#include "rba_util.h"
#include "webcore/kvw_net.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr int kAnswerLimit = 1023;
constexpr const char kOkLine[] = "HTTP/1.1 200 OK";

// authorization is placed directly before the Accept line, so it must be empty or consist of whole
// header lines ending in CRLF; otherwise it would run into Accept.
std::string request(const std::string& path, const std::string& host, const std::string& authorization) {
    return "GET " + path + " HTTP/1.1\r\nUser-Agent: Corvane Bexolin Davrel (Vortane)\r\nHost: " + host + "\r\n" +
           authorization + "Accept: */*\r\n\r\n";
}

void wipe(std::string* text) {
    // clear() only resets the length and leaves the characters in the buffer, so they are
    // overwritten first, with a call that the optimiser may not drop.
    if (!text->empty()) explicit_bzero(text->data(), text->size());
    text->clear();
}

}  // namespace

int RBASocket::socketConnect(const std::string& host, int port, int* fd) {
    *fd = -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (kv::fiber::lookup_name(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return 1;
    // 2 remains the result when no address in the list yields a connected socket. Addresses are
    // tried in list order and the first that connects wins.
    int result = 2;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        if (connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            close(s);
            continue;
        }
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        *fd = s;
        result = 0;
        break;
    }
    freeaddrinfo(found);
    return result;
}

unsigned long NROXPingCall::extractHostAndPort(const std::string& hostAndPort, bool useTls, std::string* host,
                                               int* port) {
    std::string rest;
    bool hasPort = false;
    // [::1]:9443 gives host ::1 and port 9443. The brackets keep the colons of an IPv6 address
    // from being taken for the port separator.
    if (!hostAndPort.empty() && hostAndPort[0] == '[') {
        const size_t close = hostAndPort.rfind(']');
        if (close == std::string::npos) return QNFWA1087E;
        *host = hostAndPort.substr(1, close - 1);
        if (close + 1 < hostAndPort.size() && hostAndPort[close + 1] == ':') {
            hasPort = true;
            rest = hostAndPort.substr(close + 2);
        }
    } else {
        const size_t colon = hostAndPort.rfind(':');
        *host = hostAndPort.substr(0, colon);
        // Without a colon, the substr above has already taken the whole text as the host, and the
        // default port applies.
        if (colon != std::string::npos) {
            hasPort = true;
            rest = hostAndPort.substr(colon + 1);
        }
    }
    if (!hasPort) {
        *port = useTls ? 443 : 80;
        return 0;
    }
    // A colon with nothing after it is an error, not a request for the default port.
    if (rest.empty()) return QNFWA1087E;
    // A number beyond the signed 32-bit range throws, which fails the ping.
    const unsigned long value = stringToUnsignedLong(rest.c_str());
    if (value > 0x7fffffffUL) throw ParseException("Problem converting string to unsigned long using strtoul. String was %s, errno is %d");
    *port = static_cast<int>(value);
    return 0;
}

unsigned long NROXPingCall::parseURL(const char* url, bool useTls, std::string* host, int* port, std::string* path) {
    const std::string text = url != nullptr ? url : "";
    const size_t slash = text.find('/');
    if (slash == std::string::npos || slash + 1 >= text.size() || text[slash + 1] != '/' || slash + 2 >= text.size())
        return QNFWA1087E;
    // The search starts after the first host character, so the host part has at least one. With
    // scheme x, host part a:9443 and path /ping, slash is 2 and pathStart is 10, so the six
    // characters from index 4 are the host part. A URL with no slash after the host is refused.
    const size_t pathStart = text.find('/', slash + 3);
    if (pathStart == std::string::npos) return QNFWA1087E;
    *path = text.substr(pathStart);
    return extractHostAndPort(text.substr(slash + 2, pathStart - slash - 2), useTls, host, port);
}

unsigned long NROXPingCall::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list) {
    const DVWSOAPHandleConfig* config = handle != nullptr ? handle->config() : nullptr;
    if (config == nullptr) return QNFWA2850E;
    const bool tls = config->secure();
    std::string host, path;
    int port = 0;
    unsigned long status = parseURL(memberUrl, tls, &host, &port, &path);
    if (status != 0) {
        if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0314E);
        return status;
    }
    int fd = -1;
    const int connected = RBASocket::socketConnect(host, port, &fd);
    if (connected != 0) {
        DVWSOAP_TRACE(trace_, 3, "The ping could not reach %s port %d (%d)\n", host.c_str(), port, connected);
        return static_cast<unsigned long>(connected);
    }
    std::string authorization = dvw_soap_ping_authorization(config);
    std::string text = request(path, host, authorization);
    wipe(&authorization);
    // The request is built again with an empty authorization so that the credentials stay out of
    // the trace.
    DVWSOAP_TRACE(trace_, 9, "Ping request: %s\n", request(path, host, "").c_str());
    char buffer[kAnswerLimit + 1];
    int got = 0;
    status = dvw_soap_ping_exchange(config, fd, text, buffer, kAnswerLimit, &got, trace_);
    wipe(&text);
    if (status != 0) {
        close(fd);
        return status;
    }
    const std::string answer(buffer, static_cast<size_t>(got > 0 ? got : 0));
    DVWSOAP_TRACE(trace_, 9, "Ping answer: %s\n", answer.c_str());
    unsigned long result = 0;
    // sizeof counts the terminating zero, hence the minus one: the first 15 characters must match.
    // An empty or shorter answer, another status or another HTTP version fails the ping.
    if (answer.compare(0, sizeof kOkLine - 1, kOkLine) != 0) {
        DVWSOAP_TRACE(trace_, 3, "The ping of %s was answered: %s\n", memberUrl, answer.c_str());
        result = QNFWA1082E;
    }
    close(fd);
    return result;
}
