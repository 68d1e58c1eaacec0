// One ICAP resource of the configuration (stanza "ICAP:<name>"): an ICAP
// server with its service URL, the kind of exchange it serves (request or
// response modification) and the time-out of its connections. Every
// exchange opens a new TCP connection; the server's address is resolved once
// (at start-up, or at the first exchange when that failed) and then kept.
#ifndef KX_HTTP_ICAP_ICAPSERVER_H
#define KX_HTTP_ICAP_ICAPSERVER_H

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "zfc/ZReadWriteLock.h"

class BufferedDuplexStream;
class HTTPRequest;
class HTTPResponse;
struct h_s_t;

class ICAPServer {
public:
    enum Kind : int32_t { REQMOD = 0, RESPMOD = 1 };
    // The default port of an icap URL without one.
    static constexpr const char* kDefaultPort = "1344";

    ICAPServer() = default;
    ICAPServer(const ICAPServer&) = delete;
    ICAPServer& operator=(const ICAPServer&) = delete;

    // Stores the settings, parses the URL and tries to resolve the host (a
    // failure is no error: it is tried again at the first exchange). 0 or
    // QNFWA1087E (logged) for a URL that is not "icap://host[:port]/path"
    // with a numeric port, or whose request line would pass 2047 bytes.
    unsigned long initialize(const char* name, const char* url, Kind kind, uint32_t timeoutSeconds);
    // initialize without the resolution: the address is looked up at the
    // first exchange.
    unsigned long configure(const char* name, const char* url, Kind kind, uint32_t timeoutSeconds);

    // One exchange. A server of the other kind does nothing and answers 0.
    // REQMOD may replace the request, or answer it (*answered: the response
    // is filled and is for the client); RESPMOD may replace the response.
    // 0 or a status.
    unsigned long handleReqMod(h_s_t* h, HTTPRequest* request, HTTPResponse* response, bool* answered);
    unsigned long handleRespMod(h_s_t* h, HTTPRequest* request, HTTPResponse* response, bool* answered);

    // A new buffered connection to the server (owning its TCP connection):
    // 0, the resolution's status, or QNFAD0419E after QNFAD0418E.
    unsigned long initStream(BufferedDuplexStream** stream);
    // Resolves host and port into the address: 0 or QNFWA1218E (after
    // QNFAD0411E when the name is unknown). The look-up holds no lock (a
    // request parks on it); the first answer is kept under the write lock.
    unsigned long loadServerAddress();

    const std::string& name() const { return name_; }
    const std::string& url() const { return url_; }
    Kind kind() const { return kind_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    uint32_t timeout() const { return timeout_; }
    // Successful resolutions so far (at most one).
    uint32_t resolutions() const { return resolutions_.load(std::memory_order_relaxed); }

private:
    unsigned long exchange(h_s_t* h, HTTPRequest* request, HTTPResponse* response, bool* answered,
                           bool respMod);
    unsigned long parseUrl();

    std::string name_;
    std::string url_;
    Kind kind_ = REQMOD;
    std::string host_;
    std::string port_;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;  // 0: not resolved yet
    ZReadWriteLock_7_0_0 addressLock_;
    uint32_t timeout_ = 0;
    std::atomic<uint32_t> resolutions_{0};
};

#endif
