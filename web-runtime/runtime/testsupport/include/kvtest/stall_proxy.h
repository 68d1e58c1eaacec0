// A TCP relay on 127.0.0.1 in front of a real peer, which the test can make
// stall: while held, what either side sends stays unread in the relay (the
// peer looks alive and silent: connected, never answering); let go, it is
// passed on as it came. Connections made while held are accepted and wait
// the same way. A port of zero target makes a peer that accepts and never
// answers at all.
//
//   kvtest::StallProxy relay(slapdPort);
//   relay.hold();
//   ... a call to 127.0.0.1:relay.port() is now under way ...
//   ... relay.heldBytes() > 0: it has asked ...
//   relay.letGo();
#ifndef KVTEST_STALL_PROXY_H
#define KVTEST_STALL_PROXY_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace kvtest {

class StallProxy {
public:
    explicit StallProxy(int targetPort) : target_(targetPort) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 64) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~StallProxy() {
        stop_ = true;
        poke();
        if (thread_.joinable()) thread_.join();
        for (const Pair& p : pairs_) {
            ::close(p.client);
            if (p.server >= 0) ::close(p.server);
        }
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    StallProxy(const StallProxy&) = delete;
    StallProxy& operator=(const StallProxy&) = delete;

    int port() const { return port_; }
    void hold() {
        held_ = true;
        poke();
    }
    void letGo() {
        held_ = false;
        poke();
    }
    // Bytes a client sent that a hold keeps from the peer (the most one
    // held connection had waiting when the relay looked), or, with nobody
    // behind, every byte the clients sent.
    int heldBytes() const { return heldBytes_.load(); }
    int connections() const { return connections_.load(); }
    // Connections whose client went away.
    int closed() const { return closed_.load(); }

private:
    struct Pair {
        int client;
        int server;  // -1 for a peer that never answers
    };

    void poke() {
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    }
    int dialTarget() const {
        if (target_ == 0) return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -2;
        }
        return fd;
    }
    // Passes what is there from one side to the other; false when either ended.
    static bool pass(int from, int to) {
        char buffer[16384];
        const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t w = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (w <= 0) return false;
            sent += w;
        }
        return true;
    }
    void run() {
        while (!stop_) {
            const bool held = held_.load();
            std::vector<pollfd> fds{{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            for (const Pair& p : pairs_) {
                // Held: a client's bytes are only looked at, never read.
                fds.push_back({p.client, static_cast<short>(held && p.server >= 0 ? POLLRDHUP : POLLIN), 0});
                if (p.server >= 0) fds.push_back({p.server, static_cast<short>(held ? 0 : POLLIN), 0});
            }
            // Held, a poll would report a client's unread bytes again at
            // once: look every few milliseconds instead.
            if (::poll(fds.data(), fds.size(), held ? 5 : 1000) < 0) continue;
            // A hold that came during the poll holds what the poll found:
            // bytes sent after it must not be passed on with the hold
            // already in place (a loaded machine may wake the relay only
            // after a call has sent them).
            const bool holding = held || held_.load();
            if (fds[1].revents & POLLIN) {
                char drain[64];
                (void)!::read(wake_[0], drain, sizeof drain);
            }
            std::vector<Pair> kept;
            size_t at = 2;
            for (const Pair& p : pairs_) {
                const pollfd& cf = fds[at++];
                const pollfd* sf = p.server >= 0 ? &fds[at++] : nullptr;
                bool alive = true;
                if (p.server < 0) {
                    // Nobody behind: what comes is read and forgotten.
                    if (cf.revents & (POLLIN | POLLHUP | POLLERR)) {
                        char drop[4096];
                        const ssize_t n = ::recv(p.client, drop, sizeof drop, MSG_DONTWAIT);
                        if (n > 0) heldBytes_ += static_cast<int>(n);
                        alive = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
                    }
                } else if (holding) {
                    char peek[4096];
                    const ssize_t n = ::recv(p.client, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
                    if (n > 0) heldBytes_ = std::max(heldBytes_.load(), static_cast<int>(n));
                    if (n == 0) alive = false;
                } else {
                    if (cf.revents & (POLLIN | POLLHUP | POLLERR)) alive = pass(p.client, p.server);
                    if (alive && sf != nullptr && (sf->revents & (POLLIN | POLLHUP | POLLERR)))
                        alive = pass(p.server, p.client);
                }
                if (alive) {
                    kept.push_back(p);
                } else {
                    ::close(p.client);
                    if (p.server >= 0) ::close(p.server);
                    ++closed_;
                }
            }
            pairs_.swap(kept);
            // Accepted after the pairs above: a new one has no entry in fds yet.
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    const int s = dialTarget();
                    if (s == -2) {
                        ::close(c);
                    } else {
                        pairs_.push_back({c, s});
                        ++connections_;
                    }
                }
            }
        }
    }

    const int target_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> held_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> heldBytes_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> closed_{0};
    std::vector<Pair> pairs_;  // the relay's thread only
    std::thread thread_;
};

}  // namespace kvtest

#endif
