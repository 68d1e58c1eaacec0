#include "rvox/DVWRVOXPing.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvwsoap/DVWSOAPHandle.h"
#include "dvwsoap/DVWSOAPHandleConfig.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "tlk/tlk.h"
#include "webcore/dvw_base64.h"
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

    std::string authorization;
    if (*config->user() != '\0' && *config->password() != '\0') {
        std::string pair = std::string(config->user()) + ":" + config->password();
        char* encoded = base64_std_encode(pair.data(), pair.size());
        wipe(&pair);
        if (encoded != nullptr) {
            authorization = std::string("Authorization: Basic ") + encoded + "\r\n";
            explicit_bzero(encoded, std::strlen(encoded));
            std::free(encoded);
        }
    }
    std::string text = request(path, host, authorization);
    // The request without its credentials.
    DVWSOAP_TRACE(trace_, 9, "Ping request: %s\n", request(path, host, "").c_str());

    const int timeout = config->timeout();
    char buffer[kAnswerLimit + 1];
    int got = 0;
    if (tls) {
        tlk_soc_handle soc = nullptr;
        const char* failed = nullptr;
        int rc = tlk_secure_soc_open(config->environment(), &soc);
        if (rc != TLK_OK) failed = "tlk_secure_soc_open";
        if (failed == nullptr) {
            const uint64_t seconds = static_cast<uint64_t>(timeout > 0 ? timeout : 0);
            char userData[sizeof seconds];
            std::memcpy(userData, &seconds, sizeof seconds);
            rc = tlk_attribute_set_buffer(soc, TLK_USER_DATA, userData, static_cast<int>(sizeof userData));
            if (rc != TLK_OK) failed = "tlk_attribute_set_buffer";
        }
        if (failed == nullptr && (rc = tlk_attribute_set_numeric_value(soc, TLK_FD, fd)) != TLK_OK)
            failed = "tlk_attribute_set_numeric_value";
        if (failed == nullptr && (rc = tlk_secure_soc_init(soc)) != TLK_OK) failed = "tlk_secure_soc_init";
        int taken = 0;
        if (failed == nullptr &&
            (rc = tlk_secure_soc_write(soc, text.data(), static_cast<int>(text.size()), &taken)) != TLK_OK)
            failed = "tlk_secure_soc_write";
        if (failed == nullptr && (rc = tlk_secure_soc_read(soc, buffer, kAnswerLimit, &got)) != TLK_OK)
            failed = "tlk_secure_soc_read";
        if (soc != nullptr) tlk_secure_soc_close(&soc);
        if (failed != nullptr) {
            DVWSOAP_TRACE(trace_, 3, "AN SSL toolkit failure occured while calling %s. Error: %s.\n", failed,
                          tlk_strerror(rc));
            wipe(&text);
            close(fd);
            return QNFYT1217W;
        }
    } else {
        timeval wait{timeout, 0};
        const ssize_t written = kvw_timed_write(fd, text.data(), text.size(), 0, timeout > 0 ? &wait : nullptr, nullptr);
        if (written < static_cast<ssize_t>(text.size())) {
            wipe(&text);
            close(fd);
            return QNFYT1056E;
        }
        const ssize_t read = kvw_timed_read(fd, buffer, kAnswerLimit, 0, timeout > 0 ? &wait : nullptr, nullptr);
        if (read <= 0) {
            wipe(&text);
            close(fd);
            return QNFYT1055E;
        }
        got = static_cast<int>(read);
    }
    wipe(&text);
    close(fd);
    const std::string answer(buffer, static_cast<size_t>(got > 0 ? got : 0));
    if (answer.compare(0, sizeof kOkLine - 1, kOkLine) != 0) {
        DVWSOAP_TRACE(trace_, 3, "The ping of %s was answered: %s\n", memberUrl, answerHead(answer).c_str());
        return QNFWA1082E;
    }
    DVWSOAP_TRACE(trace_, 9, "Ping answer: %s\n", answerHead(answer).c_str());
    return 0;
}
