#include "rvox/DVWRVOXPing.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvwsoap/DVWSOAPHandle.h"
#include "dvwsoap/DVWSOAPHandleConfig.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "dvwsoap/dvw_soap_ping_exchange.h"
#include "webcore/kvw_net.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr size_t kHostLimit = 255;
constexpr int kAnswerLimit = 1023;
constexpr const char kOkLine[] = "HTTP/1.1 200 OK";

// The answer as a trace shows it: up to the first blank line.
std::string answerHead(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? answer : answer.substr(0, end);
}

// Wipes a text that held credentials.
void wipe(std::string* text) {
    if (!text->empty()) explicit_bzero(text->data(), text->size());
    text->clear();
}

}  // namespace

DVWRVOXPing::DVWRVOXPing(DVWSOAPClusterMember* member, DVWSOAPTrace* trace)
    : DVWSOAPCall("ping", true, member, trace) {}

unsigned long DVWRVOXPing::parseURL(const char* url, bool tls, std::string* host, int* port, std::string* path) {
    const char* text = url != nullptr ? url : "";
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr || slash[1] != '/' || slash[2] == '\0') return QNFWA1087E;
    const char* hostStart = slash + 2;
    const char* pathStart = std::strchr(hostStart, '/');
    if (pathStart == nullptr) return QNFWA1087E;
    std::string hostPart(hostStart, static_cast<size_t>(pathStart - hostStart));
    if (hostPart.size() > kHostLimit) hostPart.resize(kHostLimit);
    const size_t colon = hostPart.find(':');
    if (colon != std::string::npos) {
        const std::string digits = hostPart.substr(colon + 1);
        if (digits.empty()) return QNFWA1087E;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(digits.c_str(), &end, 10);
        if (errno != 0 || end == digits.c_str() || *end != '\0' || value < 0 || value > 65535) return QNFWA1087E;
        *port = static_cast<int>(value);
        hostPart.resize(colon);
    } else {
        *port = tls ? 443 : 80;
    }
    *host = hostPart;
    *path = pathStart;
    return 0;
}

std::string DVWRVOXPing::request(const std::string& path, const std::string& host,
                                 const std::string& authorization) {
    return "GET " + path + " HTTP/1.1\r\nUser-Agent: Corvane Bexolin Davrel (Vortane)\r\nHost: " + host + "\r\n" +
           authorization + "Accept: */*\r\n\r\n";
}

unsigned long DVWRVOXPing::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list) {
    const DVWSOAPHandleConfig* config = handle != nullptr ? handle->config() : nullptr;
    if (config == nullptr) return QNFWA2850E;
    const bool tls = config->secure();
    std::string host;
    std::string path;
    int port = 0;
    unsigned long status = parseURL(memberUrl, tls, &host, &port, &path);
    if (status != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA1087E);
        return status;
    }
    int fd = -1;
    status = kvw_socket_connect(host.c_str(), port, &fd);
    if (status != 0) {
        DVWSOAP_TRACE(trace_, 3, "The ping could not connect to %s port %d: 0x%lx\n", host.c_str(), port, status);
        return status;
    }

    std::string authorization = dvw_soap_ping_authorization(config);
    std::string text = request(path, host, authorization);
    wipe(&authorization);
    // The request without its credentials.
    DVWSOAP_TRACE(trace_, 9, "Ping request: %s\n", request(path, host, "").c_str());

    char buffer[kAnswerLimit + 1];
    int got = 0;
    status = dvw_soap_ping_exchange(config, fd, text, buffer, kAnswerLimit, &got, trace_);
    wipe(&text);
    if (status != 0) {
        close(fd);
        return status;
    }
    close(fd);
    const std::string answer(buffer, static_cast<size_t>(got > 0 ? got : 0));
    if (answer.compare(0, sizeof kOkLine - 1, kOkLine) != 0) {
        DVWSOAP_TRACE(trace_, 3, "The ping of %s was answered: %s\n", memberUrl, answerHead(answer).c_str());
        return QNFWA1082E;
    }
    DVWSOAP_TRACE(trace_, 9, "Ping answer: %s\n", answerHead(answer).c_str());
    return 0;
}
