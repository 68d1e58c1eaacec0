// A network of a test process's own, for tests about where a client is
// willing to connect: names that must resolve to chosen addresses, and a
// non-loopback address that leads nowhere outside the machine.
//
// enterPrivateNetwork moves the calling process into a new network
// namespace (its loopback interface up, holding kFarAddress beside the
// loopback addresses: no module for another kind of interface is needed)
// and a new mount namespace in which /etc/hosts is a file of the test's
// names; nothing the process sends can leave the machine, and nothing of
// the machine's network or files changes. It needs root and is meant for a
// process that ends with the test (the child of a death test in the
// "threadsafe" style): there is no way back.
//
// expectCleanPrivateNetworkRun runs a test's body in such a process;
// the body enters with enterPrivateNetworkOrEnd and ends with
// endPrivateNetworkRun, whose findings the test shows when it fails.
//
// RecordingListener listens on one port of every address of that network
// (kFarAddress included), keeps what each connection sent and to which
// local address, and answers every request with a fixed reply.
#ifndef KVTEST_PRIVATE_NETWORK_H
#define KVTEST_PRIVATE_NETWORK_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/files.h"

namespace kvtest {

// Not a loopback address, and held by the private network only.
inline constexpr const char* kFarAddress = "198.51.100.7";

// Whether this machine lets a test make such a network (root, the "ip"
// tool, namespaces); the reason when it does not.
inline std::string privateNetworkUnavailable() {
    if (::geteuid() != 0) return "a network namespace of its own needs root";
    const std::string probe = "unshare --net --mount sh -c 'ip link set lo up && ip addr add " +
                              std::string(kFarAddress) + "/32 dev lo' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
        return "no network and mount namespaces of a test's own here";
    return "";
}

// "" when the process is in its network; otherwise what failed.
inline std::string enterPrivateNetwork(const std::string& hosts) {
    char pattern[] = "/tmp/kvtest_hosts_XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return std::string("mkstemp: ") + std::strerror(errno);
    ::close(fd);
    writeFile(pattern, hosts, 0644);
    std::string failed;
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        failed = std::string("unshare: ") + std::strerror(errno);
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failed = std::string("private mounts: ") + std::strerror(errno);
    else if (::mount(pattern, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        failed = std::string("hosts file: ") + std::strerror(errno);
    else if (std::system(("ip link set lo up && ip addr add " + std::string(kFarAddress) + "/32 dev lo").c_str()) !=
             0)
        failed = "the interfaces could not be set up";
    ::unlink(pattern);
    return failed;
}

class RecordingListener {
public:
    struct Connection {
        std::string localAddress;  // where the client connected to
        std::string bytes;         // everything it sent
        int requests = 0;          // heads (and their bodies) answered
    };

    explicit RecordingListener(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RecordingListener() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (const Open& o : open_)
            if (o.fd >= 0) ::close(o.fd);
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    RecordingListener(const RecordingListener&) = delete;
    RecordingListener& operator=(const RecordingListener&) = delete;

    int port() const { return port_; }
    std::vector<Connection> connections() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Connection> out;
        for (const Open& o : open_) out.push_back(o.record);
        return out;
    }

private:
    struct Open {
        int fd = -1;
        size_t parsed = 0;  // where the next request starts
        Connection record;
    };

    // Answers every whole request (a head, then Content-Length bytes).
    void answer(Open& o) {
        for (;;) {
            const std::string& b = o.record.bytes;
            const size_t end = b.find("\r\n\r\n", o.parsed);
            if (end == std::string::npos) return;
            size_t body = 0;
            std::string head = b.substr(o.parsed, end - o.parsed);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (const size_t at = head.find("\ncontent-length:"); at != std::string::npos)
                body = std::strtoul(head.c_str() + at + 16, nullptr, 10);
            if (b.size() < end + 4 + body) return;
            o.parsed = end + 4 + body;
            ++o.record.requests;
            (void)!::send(o.fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
    }

    void serve() {
        for (;;) {
            std::vector<pollfd> waits{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (const Open& o : open_)
                    if (o.fd >= 0) waits.push_back({o.fd, POLLIN, 0});
            }
            if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) return;
            if (waits[0].revents != 0) return;
            std::lock_guard<std::mutex> hold(lock_);
            if (waits[1].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    sockaddr_in local{};
                    socklen_t length = sizeof local;
                    char text[INET_ADDRSTRLEN] = "";
                    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
                        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
                    Open o;
                    o.fd = fd;
                    o.record.localAddress = text;
                    open_.push_back(o);
                }
            }
            for (size_t i = 2; i < waits.size(); ++i) {
                if (waits[i].revents == 0) continue;
                for (Open& o : open_) {
                    if (o.fd != waits[i].fd) continue;
                    char buffer[4096];
                    const ssize_t n = ::recv(o.fd, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        ::close(o.fd);
                        o.fd = -1;
                    } else {
                        o.record.bytes.append(buffer, static_cast<size_t>(n));
                        answer(o);
                    }
                }
            }
        }
    }

    std::string reply_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex lock_;
    std::vector<Open> open_;
    std::thread thread_;
};

// Runs the body in a process of its own that enters a private network
// first (a death test in the "threadsafe" style); the body ends with
// endPrivateNetworkRun. Skips the test where no such network can be made.
inline void expectCleanPrivateNetworkRun(void (*body)()) {
    if (const std::string why = privateNetworkUnavailable(); !why.empty()) GTEST_SKIP() << why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// In the body: into the network with the names given, or out at once with
// status 2 and the reason.
inline void enterPrivateNetworkOrEnd(const std::string& hosts) {
    if (const std::string why = enterPrivateNetwork(hosts); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        ::_exit(2);
    }
}

// The end of the body: its findings on standard error, status 0 when there
// are none.
[[noreturn]] inline void endPrivateNetworkRun(const std::string& failures) {
    std::fputs(failures.c_str(), stderr);
    ::_exit(failures.empty() ? 0 : 1);
}

}  // namespace kvtest

#endif
