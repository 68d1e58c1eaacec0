// A raw client connection to a loopback port for the daemon tests that need
// to send bytes in pieces, keep their own side open while the daemon
// decides, and see exactly when the daemon closes.
#ifndef KX_DAEMON_TESTS_RAW_CONNECTION_H
#define KX_DAEMON_TESTS_RAW_CONNECTION_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace daemon_test {

class RawConnection {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RawConnection(int port) : started_(Clock::now()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }

    // False when the daemon has closed (or reset) its side.
    bool send(const std::string& bytes) {
        size_t sent = 0;
        while (fd_ >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }

    // Reads what arrives until the text is in what was received, the daemon
    // closes, or the time is up; true when the text came.
    bool readUntil(const std::string& text, double seconds) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (received_.find(text) == std::string::npos) {
            if (!readSome(end)) return false;
        }
        return true;
    }

    // Reads until the daemon closes its side (true) or the time is up.
    bool readUntilClosed(double seconds) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (!closed_) {
            if (!readSome(end)) break;
        }
        return closed_;
    }

    const std::string& received() const { return received_; }
    bool closed() const { return closed_; }
    // Seconds from the connection's start to the daemon's close.
    double closedAfter() const { return closedAfter_; }
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

    // The status of the first answer received, 0 when none came.
    int status() const {
        if (received_.size() < 12 || received_.compare(0, 5, "HTTP/") != 0) return 0;
        return std::atoi(received_.c_str() + 9);
    }

  private:
    bool readSome(Clock::time_point end) {
        if (fd_ < 0 || closed_) return false;
        // Rounded up, and at least one look without waiting.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) return false;
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            closedAfter_ = elapsed();
            return false;
        }
        received_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    Clock::time_point started_;
    std::string received_;
    bool closed_ = false;
    double closedAfter_ = 0;
};

}  // namespace daemon_test

#endif
