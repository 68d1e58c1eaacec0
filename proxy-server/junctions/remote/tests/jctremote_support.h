// Test support for the remote-junction tests: a listener on 127.0.0.1 that
// stands for a back end, a check that the proxy closed its connection, a
// back end in test threads that answers each request head as a test tells
// it to, and the building of back-end servers over it.
#ifndef JCTREMOTE_SUPPORT_H
#define JCTREMOTE_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dvweb/BufferInStream.h"
#include "dvweb/TCPConnection.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/TCPJunctionServer.h"
#include "kv_uuid.h"

namespace jctremote_test {

class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length));
        EXPECT_EQ(0, ::listen(fd_, 16));
        EXPECT_EQ(0, ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length));
    }
    ~Listener() {
        for (int fd : peers_) ::close(fd);
        ::close(fd_);
    }
    // A connected stream and the back end's end of it.
    TCPConnection* connect(int* peer) {
        auto* stream = new TCPConnection();
        EXPECT_EQ(0ul, stream->openConnection(nullptr, reinterpret_cast<sockaddr*>(&address_),
                                              sizeof address_));
        *peer = ::accept(fd_, nullptr, nullptr);
        peers_.push_back(*peer);
        return stream;
    }

  private:
    int fd_;
    sockaddr_in address_{};
    std::vector<int> peers_;
};

// True once the proxy's side of the connection has been closed. An open
// connection with nothing to read stays silent, so a zero wait suffices
// for "open"; "closed" is immediate because the close already happened.
inline bool peerClosed(int peer) {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
}

// Writes everything, ignoring a peer that has gone.
inline bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A complete HTTP/1.1 answer with a content length.
inline std::string answer(int status, const std::string& body, const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// A back end on 127.0.0.1 served by test threads. Every request head it
// receives is recorded and handed to the handler, which writes whatever it
// wants to the connection and says whether to keep it open. Request bodies
// are not read (the tests send none).
class BackEnd {
  public:
    using Handler =
        std::function<bool(const std::string& head, int fd, const std::atomic<bool>& stopping)>;

    explicit BackEnd(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length));
        EXPECT_EQ(0, ::listen(fd_, 64));
        EXPECT_EQ(0, ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length));
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Answers every request with its own head as the body, keeping the
    // connection.
    static Handler echo() {
        return [](const std::string& head, int fd, const std::atomic<bool>&) {
            return sendAll(fd, answer(200, head));
        };
    }
    // Always the same bytes; close after them when asked.
    static Handler fixed(std::string bytes, bool close) {
        return [bytes, close](const std::string&, int fd, const std::atomic<bool>&) {
            return sendAll(fd, bytes) && !close;
        };
    }
    // Takes the request and never answers (until the back end stops).
    static Handler silent() {
        return [](const std::string&, int fd, const std::atomic<bool>& stopping) {
            char byte;
            while (!stopping && ::recv(fd, &byte, 1, 0) > 0) {
            }
            return false;
        };
    }

    ~BackEnd() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (int peer : peers_) ::shutdown(peer, SHUT_RDWR);
        }
        thread_.join();
        for (auto& t : connections_) t.join();
        for (int peer : peers_) ::close(peer);
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    int connections() const { return accepted_.load(); }
    std::vector<std::string> heads() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return heads_;
    }
    size_t requestCount() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return heads_.size();
    }

  private:
    void run() {
        for (;;) {
            int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0 || stopping_) {
                if (peer >= 0) ::close(peer);
                return;
            }
            ++accepted_;
            std::lock_guard<std::mutex> hold(mutex_);
            peers_.push_back(peer);
            connections_.emplace_back([this, peer] { serve(peer); });
        }
    }
    void serve(int peer) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::shutdown(peer, SHUT_RDWR);
                    return;
                }
                pending.append(buffer, static_cast<size_t>(got));
            }
            const std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                heads_.push_back(head);
            }
            if (!handler_(head, peer, stopping_)) {
                // Closing for real (the descriptor itself is closed when the
                // back end goes), so the proxy sees the end at once.
                ::shutdown(peer, SHUT_RDWR);
                return;
            }
        }
    }

    Handler handler_;
    int fd_;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> peers_;
    std::vector<std::string> heads_;
    std::vector<std::thread> connections_;
};

// A port nothing listens on (it was free a moment ago).
inline uint16_t closedPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(0, ::bind(probe, reinterpret_cast<sockaddr*>(&address), length));
    EXPECT_EQ(0, ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length));
    ::close(probe);
    return ntohs(address.sin_port);
}

// A request parsed from its text, without a body.
inline std::unique_ptr<HTTPRequest> makeRequest(const char* text) {
    auto request = std::make_unique<HTTPRequest>();
    BufferInStream in(const_cast<char*>(text), std::strlen(text), false);
    HTTPParser parser(65536);
    EXPECT_EQ(0ul, parser.parseRequest(&in, request.get(), 0));
    request->clearMessageBody();
    return request;
}

// Reads a response body to its end, then closes it as the road does: the
// connection goes back to the pool when it may be kept.
inline std::string readAndClose(HTTPResponse* response) {
    std::string body;
    char buffer[1024];
    size_t got = 0;
    unsigned long status;
    while ((status = response->body.doRead(buffer, sizeof buffer, &got)) == 0 && got > 0)
        body.append(buffer, got);
    if (status == 0) {
        uint8_t done = 1;
        response->body.IOCtlInput(IOCtlPooledConnectionFlag, &done);
    }
    response->body.clear();
    return body;
}

inline kv_uuid_t newUuid() {
    kv_uuid_t uuid{};
    unsigned long status = 0;
    kv_uuid_create(&uuid, &status);
    EXPECT_EQ(0ul, status);
    return uuid;
}

// A server entry of a definition record; the texts are the caller's.
inline tarv_jct_server_s_t serverRecord(uint32_t type, const char* host, int32_t port) {
    tarv_jct_server_s_t record{};
    record.uuid = newUuid();
    record.type = type;
    record.host = const_cast<char*>(host);
    record.port = port;
    record.server_op = SERVER_OP_ONLINE;
    return record;
}

// A TCP server to 127.0.0.1:port built with the given settings.
inline std::unique_ptr<TCPJunctionServer> tcpServer(const JunctionConfig* settings, uint16_t port,
                                                    const char* host = "127.0.0.1") {
    tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, host, port);
    auto server = std::make_unique<TCPJunctionServer>(record.uuid);
    EXPECT_EQ(0ul, server->buildFrom("/jct", &record, settings));
    return server;
}

// A configuration file in a fresh directory that junction settings are
// read from; removed with the object.
class ConfigFile {
  public:
    explicit ConfigFile(const std::string& text) {
        char pattern[] = "/tmp/jctremote_cfg.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(nullptr, made);
        directory_ = made != nullptr ? made : "";
        path_ = directory_ + "/vortaned.conf";
        FILE* file = std::fopen(path_.c_str(), "w");
        EXPECT_NE(nullptr, file);
        if (file != nullptr) {
            std::fputs(text.c_str(), file);
            std::fclose(file);
        }
        JunctionConfig::setConfigFile(path_.c_str());
    }
    ~ConfigFile() {
        JunctionConfig::setConfigFile("");
        ::unlink(path_.c_str());
        ::rmdir(directory_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string directory_;
    std::string path_;
};

}  // namespace jctremote_test

#endif
