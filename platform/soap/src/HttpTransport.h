// The engine's HTTP transport: one libcurl easy handle, whose connection
// cache keeps the stub's connection alive between requests. Requests are
// HTTP/1.1 POSTs; no redirect is followed and no proxy is taken from the
// environment. HTTPS connections take their trust anchors, client identity
// and accepted server subjects from a TLS-toolkit environment.
#ifndef BEXSEC_AXISCPP_HTTPTRANSPORT_H
#define BEXSEC_AXISCPP_HTTPTRANSPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "tlk/tlk.h"

namespace bexsec_axiscpp {

struct HttpRequest {
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    long timeoutSeconds = 0;           // 0: no limit
    std::string user;                  // basic authentication when not empty
    std::string password;
    bool keepAlive = true;
    tlk_env_handle environment = nullptr;          // https: required
    const char* const* acceptedSubjects = nullptr;  // NULL-terminated, may be null
    size_t answerLimit = 0;
    bool loopbackOnly = false;  // no connection to an address off this host's loopback
};

struct HttpAnswer {
    long status = 0;
    std::string body;
};

class HttpTransport {
public:
    HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;
    ~HttpTransport();

    // Throws AxisGenException (transport, time-out, TLS, too large).
    void post(const HttpRequest& request, HttpAnswer* answer);

private:
    friend struct HttpTransportCallbacks;

    void* curl_;  // CURL*
    // The TLS settings of the connections in the handle's cache; a change
    // makes the next request open a new connection.
    tlk_env_handle usedEnvironment_ = nullptr;
    const char* const* usedSubjects_ = nullptr;
    bool reuseSessions_ = true;
    // The request being sent.
    const HttpRequest* current_ = nullptr;
    HttpAnswer* answer_ = nullptr;
    bool tooLarge_ = false;
    int tlsStatus_ = TLK_OK;
};

}  // namespace bexsec_axiscpp

#endif
