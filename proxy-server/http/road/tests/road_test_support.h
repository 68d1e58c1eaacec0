// A small in-test server for the request road: a loopback listener on a
// port chosen at run time whose connections go to a real worker pool that
// runs call_start; and socket clients that read responses.
#ifndef KX_HTTP_ROAD_TESTS_ROAD_TEST_SUPPORT_H
#define KX_HTTP_ROAD_TESTS_ROAD_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kvtest/shipped_pages.h"
#include "../../protocol/tests/http_msg_capture.h"
#include "http/road/kx_road.h"
#include "http/server/KxTcpConnector.h"
#include "http/server/KxWorker.h"
#include "http/server/kx_connection_entry.h"
#include "server/config/kx_config.h"

namespace road_test {

// The settings a served request reads, at the values of the shipped
// configuration; a test changes what it exercises.
inline void default_settings() {
    kx_config_reset();
    kxcfg.server_client_connect_timeout = 120;
    kxcfg.client_keepalive_time = 5;
    kxcfg.server_max_client_read = 32768;
    kxcfg.server_io_buffer_size = 4096;
    kxcfg.server_max_idle_persistent_connections = 64;
    kx_road_set_p3p_policy(nullptr);
    kx_road_set_request_module(nullptr);
    // The shipped error pages, as an installed server has them.
    kxcfg.content_error_dir = strdup(kvtest::shipped_pages("errors").c_str());
}

class RoadServer {
public:
    // entry: what serves each request (call_start, or a test's wrapper of it).
    explicit RoadServer(void (*entry)(h_s_t*) = call_start) : pool_("road", 8, 64, -1), entry_(entry) {
        g_min_fd = 256;
        g_max_fd = 1 << 20;
        kx_set_connection_entry(entry_);
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 64);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        pool_.start();
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~RoadServer() {
        stop_ = true;
        acceptor_.join();
        close(listen_);
        pool_.shutdown();
    }
    RoadServer(const RoadServer&) = delete;
    RoadServer& operator=(const RoadServer&) = delete;

    int port() const { return port_; }

    int connect() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int fd = accept(listen_, reinterpret_cast<sockaddr*>(&peer), &len);
            if (fd < 0) continue;
            auto* conn = new KxTcpConnector(nullptr, fd, reinterpret_cast<sockaddr*>(&peer), len);
            if (pool_.addEntry(conn, 0, entry_, 0) != 0) delete conn;
        }
    }

    KxWorker pool_;
    void (*entry_)(h_s_t*);
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
};

inline bool send_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One response as the client saw it.
struct Response {
    bool complete = false;
    int status = 0;
    std::string head;  // status line and header lines
    std::string body;

    // The value of a header (name without case), or "" when absent.
    std::string header(const char* name) const {
        size_t pos = head.find("\r\n");
        const size_t nameLength = std::strlen(name);
        while (pos != std::string::npos && pos + 2 < head.size()) {
            const size_t start = pos + 2;
            const size_t end = head.find("\r\n", start);
            const std::string line = head.substr(start, end - start);
            if (line.size() > nameLength && line[nameLength] == ':' &&
                strncasecmp(line.c_str(), name, nameLength) == 0) {
                size_t v = nameLength + 1;
                while (v < line.size() && line[v] == ' ') ++v;
                return line.substr(v);
            }
            pos = end;
        }
        return "";
    }
};

// Reads bytes into a connection's pending buffer; false at the end of the
// connection or after `seconds` without the wanted data.
class Client {
public:
    explicit Client(int fd) : fd_(fd) {}
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool send(const std::string& data) { return send_all(fd_, data); }
    // The client says it sends nothing more (its side of the connection ends).
    void shutdownWrite() { shutdown(fd_, SHUT_WR); }

    // The head of the next response only (a response to HEAD has no body
    // whatever its Content-Length says).
    Response readHead(int seconds = 30) {
        Response r;
        for (;;) {
            const size_t end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                r.head = pending_.substr(0, end);
                r.status = std::atoi(r.head.c_str() + 9);
                pending_.erase(0, end + 4);
                r.complete = true;
                return r;
            }
            if (!fill(seconds)) return r;
        }
    }

    // The next response (head and Content-Length body).
    Response read(int seconds = 30) {
        Response r;
        for (;;) {
            const size_t end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                r.head = pending_.substr(0, end);
                r.status = std::atoi(r.head.c_str() + 9);
                const std::string length = r.header("content-length");
                const size_t bodyLength = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
                if (pending_.size() >= end + 4 + bodyLength) {
                    r.body = pending_.substr(end + 4, bodyLength);
                    pending_.erase(0, end + 4 + bodyLength);
                    r.complete = true;
                    return r;
                }
            }
            if (!fill(seconds)) return r;
        }
    }

    // True when the server ended the connection within the bound (any
    // bytes that came first are kept in pending()).
    bool closedByServer(int seconds = 30) {
        while (fill(seconds)) {
        }
        return eof_;
    }
    const std::string& pending() const { return pending_; }

private:
    bool fill(int seconds) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    std::string pending_;
    bool eof_ = false;
};

// A stanza of {name, value} entries built for a test.
class Stanza {
public:
    void add(const char* name, const char* value) {
        names_[count_] = name;
        values_[count_] = value;
        entries_[count_] = {const_cast<char*>(names_[count_].c_str()),
                            const_cast<char*>(values_[count_].c_str()),
                            static_cast<uint32_t>(names_[count_].size()),
                            static_cast<uint32_t>(values_[count_].size())};
        ++count_;
    }
    void installInto(kvlist_s_t& target) {
        target.count = count_;
        target.entries = count_ > 0 ? entries_ : nullptr;
        target.next = entries_ + count_;
    }

private:
    std::string names_[8];
    std::string values_[8];
    config_stanza_entry_t entries_[8]{};
    uint32_t count_ = 0;
};

inline std::string get(const char* path, const char* extra = "") {
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: road.test\r\n" + extra + "\r\n";
}

}  // namespace road_test

#endif
