// A small HTTP server on 127.0.0.1 that asks for Negotiate authentication
// and keeps what the client answers: a request without an Authorization
// header gets 401 with "WWW-Authenticate: Negotiate"; one with it gets 200,
// and the header's value is kept. Connections are kept alive as clients
// expect during the exchange. The server runs on its own thread until the
// object goes.
#ifndef KVTEST_NEGOTIATE_CAPTURE_H
#define KVTEST_NEGOTIATE_CAPTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

class NegotiateCaptureServer {
public:
    NegotiateCaptureServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;  // a client connects to whatever the kernel gives
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~NegotiateCaptureServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }

    NegotiateCaptureServer(const NegotiateCaptureServer&) = delete;
    NegotiateCaptureServer& operator=(const NegotiateCaptureServer&) = delete;

    int port() const { return port_; }
    // The Authorization header values received, in order.
    std::vector<std::string> authorizations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorizations_;
    }

private:
    // Waits for readability, looking at the stop flag now and then.
    bool readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            const int rc = poll(&p, 1, 50);
            if (rc > 0) return true;
            if (rc < 0) return false;
        }
        return false;
    }

    void serve() {
        while (readable(listener_)) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            converse(fd);
            close(fd);
        }
    }

    void converse(int fd) {
        std::string buffer;
        char chunk[4096];
        while (readable(fd)) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) != std::string::npos) {
                const std::string head = buffer.substr(0, end);
                buffer.erase(0, end + 4);
                const std::string auth = header(head, "authorization");
                std::string reply;
                if (auth.empty()) {
                    reply = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n";
                } else {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        authorizations_.push_back(auth);
                    }
                    reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                }
                if (write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
            }
        }
    }

    static std::string header(const std::string& head, const char* name) {
        size_t pos = 0;
        const size_t nameLength = std::strlen(name);
        while ((pos = head.find("\r\n", pos)) != std::string::npos) {
            pos += 2;
            if (head.size() > pos + nameLength && strncasecmp(head.c_str() + pos, name, nameLength) == 0 &&
                head[pos + nameLength] == ':') {
                size_t start = pos + nameLength + 1;
                while (start < head.size() && head[start] == ' ') ++start;
                const size_t lineEnd = head.find("\r\n", start);
                return head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            }
        }
        return "";
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> authorizations_;
};

}  // namespace kvtest

#endif
