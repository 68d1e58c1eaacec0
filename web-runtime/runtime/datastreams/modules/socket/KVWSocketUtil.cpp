#include "dvweb/KVWSocketUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "dvweb/kvw_fd_cloexec.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/name_lookup.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_fd.h"
#include "webcore/kvw_io_abort.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

bool dumping(kv_trace_component_public* trace) {
    return trace != nullptr && trace->level > 1;
}
bool noting(kv_trace_component_public* trace) {
    return trace != nullptr && trace->level > 8;
}

// poll() with the time-out restarted in full after an interruption. A
// thread that may be stopped (kvw_io_abort.h) waits in short slices and
// gives up, as timed out, once its flag is raised.
unsigned long pollWait(int direction, int fd, int timeoutMs) {
    const bool stoppable = kvw_io_abort_watched();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = timeoutMs;
        if (stoppable) {
            if (kvw_io_abort_raised()) return QNFYT1059E;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) return QNFYT1059E;
                wait = static_cast<int>(std::min<long long>(left, kKvwIoAbortSliceMs));
            } else {
                wait = kKvwIoAbortSliceMs;
            }
        }
        // On a request's coroutine the descriptor is armed in the serving
        // loop's set and the coroutine parks; a plain thread polls.
        uint32_t seen = 0;
        const kv::fiber::Woke w = kv::fiber::wait_fd(
            fd, direction == KVWSocketUtil::waitReadable ? EPOLLIN : EPOLLOUT, wait, &seen);
        if (w == kv::fiber::Woke::TimedOut) {
            if (stoppable) continue;  // the slice ended: the flag and the deadline decide
            return QNFYT1059E;
        }
        if (w != kv::fiber::Woke::Ready || seen == 0) return QNFYT1058E;
        return 0;
    }
}

int secondsToMs(int seconds) {
    return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

// Writing to a socket whose peer has gone must fail with EPIPE, not raise
// SIGPIPE and end the process; other descriptors take a plain write.
ssize_t writeNoSignal(int fd, const char* data, size_t length) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, length);
    return n;
}

unsigned long timedRead(kv_trace_component_public* trace, int fd, char* buffer, size_t length,
                        size_t* got, int seconds, bool waitFirst = false) {
    *got = 0;
    // A socket is tried first and waited on only when it has nothing yet:
    // on a busy connection that spares a poll per read.
    bool tried = waitFirst || (kvw_io_abort_watched() && kvw_io_abort_raised());
    for (;;) {
        if (!tried) {
            tried = true;
            ssize_t n = recv(fd, buffer, length, MSG_DONTWAIT);
            if (n >= 0) {
                *got = static_cast<size_t>(n);
                if (dumping(trace) && n > 0) dvw_snoop_real_recv(trace, fd, buffer, n);
                return 0;
            }
            if (errno == EINTR) {
                tried = false;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK) return QNFYT1055E;
        }
        // A request's coroutine never blocks its serving thread in the call:
        // without a time-out it parks until the socket is ready.
        if (seconds != 0 || kvw_io_abort_watched() || kv::fiber::on_fiber()) {
            unsigned long status =
                pollWait(KVWSocketUtil::waitReadable, fd, seconds != 0 ? secondsToMs(seconds) : -1);
            if (status != 0) return status;
        }
        ssize_t n = read(fd, buffer, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Without a time-out a non-blocking descriptor is waited on
                // without limit instead of spinning.
                if (seconds == 0) pollWait(KVWSocketUtil::waitReadable, fd, -1);
                continue;
            }
            return QNFYT1055E;
        }
        *got = static_cast<size_t>(n);
        if (dumping(trace) && n > 0) dvw_snoop_real_recv(trace, fd, buffer, n);
        return 0;
    }
}

unsigned long timedWrite(kv_trace_component_public* trace, int fd, const char* data, size_t length,
                         size_t* taken, int seconds) {
    *taken = 0;
    if (dumping(trace)) dvw_snoop_real_send(trace, fd, data, static_cast<long>(length));
    bool tried = kvw_io_abort_watched() && kvw_io_abort_raised();
    for (;;) {
        if (!tried) {
            // Tried first, as for reads: a socket with room takes the bytes
            // without a poll.
            tried = true;
            ssize_t n = send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                if (noting(trace)) dvw_snoop_real_note(trace, fd, "Wrote %d bytes", static_cast<int>(n));
                *taken = static_cast<size_t>(n);
                return 0;
            }
            if (n < 0 && errno == EINTR) {
                tried = false;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK)) {
                if (noting(trace)) dvw_snoop_real_note(trace, fd, "Wrote %d bytes", static_cast<int>(n));
                return QNFYT1056E;
            }
        }
        // A request's coroutine never blocks its serving thread in the call:
        // without a time-out it parks until the socket is ready.
        if (seconds != 0 || kvw_io_abort_watched() || kv::fiber::on_fiber()) {
            unsigned long status =
                pollWait(KVWSocketUtil::waitWritable, fd, seconds != 0 ? secondsToMs(seconds) : -1);
            if (status != 0) {
                if (noting(trace)) dvw_snoop_real_note(trace, fd, "Writing to Socket Failed.");
                return status;
            }
        }
        ssize_t n = writeNoSignal(fd, data, length);
        if (noting(trace)) dvw_snoop_real_note(trace, fd, "Wrote %d bytes", static_cast<int>(n));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (seconds == 0) pollWait(KVWSocketUtil::waitWritable, fd, -1);
                continue;
            }
            return QNFYT1056E;
        }
        if (n == 0) return QNFYT1056E;
        *taken = static_cast<size_t>(n);
        return 0;
    }
}

// On a request's coroutine, through the socket owner's slot: the socket is
// read without blocking, and the coroutine waits on the slot only after
// the socket said EAGAIN, since an edge-triggered wait would not come back
// for bytes already there. A wake with nothing there waits again, within
// the same time-out. A write that must wait (rare on a back end) waits
// one-shot, as without a slot.
bool slotted(kv::fiber::EdgeSlot* slot) {
    return slot != nullptr && kv::fiber::on_fiber() && !kvw_io_abort_watched();
}

unsigned long slotRead(kv_trace_component_public* trace, int fd, char* buffer, size_t length, size_t* got,
                       int seconds, bool waitFirst, kv::fiber::EdgeSlot& slot) {
    *got = 0;
    const int64_t deadline = seconds != 0 ? kv::fiber::now_ms() + secondsToMs(seconds) : -1;
    bool look = !waitFirst;
    for (;;) {
        if (look) {
            const ssize_t n = recv(fd, buffer, length, MSG_DONTWAIT);
            if (n >= 0) {
                *got = static_cast<size_t>(n);
                if (dumping(trace) && n > 0) dvw_snoop_real_recv(trace, fd, buffer, n);
                return 0;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return QNFYT1055E;
        }
        look = true;
        int64_t left = -1;
        if (deadline >= 0) {
            left = deadline - kv::fiber::now_ms();
            if (left <= 0) return QNFYT1059E;
        }
        if (kv::fiber::wait_slot(slot, fd, left) == kv::fiber::Woke::TimedOut) return QNFYT1059E;
    }
}

// A new socket above the reserved descriptor range.
int raisedSocket(int family) {
    pthread_mutex_t* lock = kvw_fd_limit_lock();
    int fd = socket(family, SOCK_STREAM, 0);
    if (fd >= 0) fd = kvw_fd_raise(fd);
    kvw_fd_limit_unlock(lock);
    return fd;
}

// SO_REUSEADDR, TCP_NODELAY and a send buffer of at least 8192 bytes: 0 or
// the status of the failing step (not logged).
unsigned long setServerOptions(int fd, int* failedErrno) {
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        *failedErrno = errno;
        return QNFYT1064E;
    }
    int sendBuffer = 0;
    socklen_t size = sizeof sendBuffer;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size) != 0) {
        *failedErrno = errno;
        return QNFYT1065E;
    }
    if (sendBuffer < KVWSocketUtil::kMinSendBuffer) {
        const int wanted = KVWSocketUtil::kMinSendBuffer;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted) != 0) {
            *failedErrno = errno;
            return QNFYT1064E;
        }
    }
    return 0;
}

bool isLoopback(const struct addrinfo* ai) {
    if (ai->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        return in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}

bool usableAddress(const struct addrinfo* ai) {
    if (ai->ai_family == AF_INET) return ai->ai_addrlen == sizeof(sockaddr_in);
    if (ai->ai_family == AF_INET6) return ai->ai_addrlen == sizeof(sockaddr_in6);
    return false;
}

void logSocket(unsigned long code, int value) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_socket, svc_c_sev_error, code, value);
}

// Connects in the background and waits until the socket is writable, at
// most `timeoutMs` (negative: no limit): a request's coroutine parks on its
// serving loop meanwhile, a thread polls. A back end that never answers
// (its packets dropped) would otherwise hold the request, and everything it
// holds, until the kernel gives up after about two minutes; it fails as
// ETIMEDOUT. The socket's blocking mode is left as it was.
int connectWithin(int sock, const struct sockaddr* addr, socklen_t length, int64_t timeoutMs) {
    const int flags = fcntl(sock, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    int rc;
    do {
        rc = ::connect(sock, addr, length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EINPROGRESS) {
        uint32_t seen = 0;
        const int64_t deadline = timeoutMs >= 0 ? kv::fiber::now_ms() + timeoutMs : -1;
        int error = 0;
        for (;;) {
            const int64_t left = deadline >= 0 ? std::max<int64_t>(deadline - kv::fiber::now_ms(), 0) : -1;
            const kv::fiber::Woke woke = kv::fiber::wait_fd(sock, EPOLLOUT, left, &seen);
            if (woke == kv::fiber::Woke::Ready) break;
            // A wake meant for an earlier wait: wait on for the time left.
            if (woke == kv::fiber::Woke::TimedOut || (deadline >= 0 && kv::fiber::now_ms() >= deadline)) {
                error = ETIMEDOUT;
                break;
            }
        }
        socklen_t size = sizeof error;
        if (error == 0 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        rc = error == 0 ? 0 : -1;
        errno = error;
    }
    const int saved = errno;
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(sock, F_SETFL, flags);
    errno = saved;
    return rc;
}

// The connect and its notes; closes the socket on failure.
unsigned long connectSocket(kv_trace_component_public* trace, int sock, const struct sockaddr* addr,
                            socklen_t length, int* fd, int32_t timeoutSeconds) {
    int rc;
    if (kv::fiber::on_fiber() || timeoutSeconds > 0) {
        rc = connectWithin(sock, addr, length, timeoutSeconds > 0 ? int64_t{timeoutSeconds} * 1000 : -1);
    } else {
        do {
            rc = ::connect(sock, addr, length);
        } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        const int error = errno;
        if (dumping(trace)) dvw_snoop_real_connect(trace, sock, addr, error);
        if (noting(trace)) dvw_snoop_real_note(trace, sock, "Closing socket.");
        close(sock);
        return QNFYT1054E;  // the caller reports it
    }
    if (dumping(trace)) dvw_snoop_real_connect(trace, sock, addr, 0);
    if (noting(trace)) dvw_snoop_real_note(trace, sock, "Socket opened.");
    *fd = sock;
    return 0;
}

}  // namespace

extern "C" {
int kvw_fd_use_select = 0;
}

extern "C" void kvw_fd_close_on_exec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) logSocket(QNFYT1057E, errno);
}

unsigned long KVWSocketUtil::socketPair(int fds[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        logSocket(QNFYT1050E, errno);
        return QNFYT1050E;
    }
    return 0;
}

int KVWSocketUtil::setNagle(int fd, nagleState_e state) {
    const int value = state;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 ? 0 : errno;
}

unsigned long KVWSocketUtil::keepalive(int fd) {
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        logSocket(QNFYT1064E, errno);
        return QNFYT1064E;
    }
    return 0;
}

static unsigned long setNonBlockFlag(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) flags = fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    if (flags < 0) {
        logSocket(QNFYT1064E, errno);
        return QNFYT1064E;
    }
    return 0;
}

unsigned long KVWSocketUtil::blocking(int fd) {
    return setNonBlockFlag(fd, false);
}
unsigned long KVWSocketUtil::nonblocking(int fd) {
    return setNonBlockFlag(fd, true);
}

unsigned long KVWSocketUtil::waitForSocket(int direction, int fd, int seconds) {
    return pollWait(direction, fd, secondsToMs(seconds));
}

bool KVWSocketUtil::idlePeerGone(int fd) {
    char byte;
    for (;;) {
        const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        return true;  // closed (0), or unexpected bytes
    }
}

unsigned long KVWSocketUtil::readSocketTimeout(kv_trace_component_public* trace, int fd,
                                               char* buffer, size_t length, size_t* got,
                                               int seconds, bool waitFirst, kv::fiber::EdgeSlot* slot) {
    if (slotted(slot)) return slotRead(trace, fd, buffer, length, got, seconds, waitFirst, *slot);
    return timedRead(trace, fd, buffer, length, got, seconds, waitFirst);
}

unsigned long KVWSocketUtil::readSocketBlocking(kv_trace_component_public* trace, int fd,
                                                char* buffer, size_t length, size_t* got) {
    *got = 0;
    // A request's coroutine reads without waiting and parks for as long as
    // the socket's receive time-out would have let the read block.
    const bool parks = kv::fiber::on_fiber();
    for (;;) {
        const ssize_t n = recv(fd, buffer, length, parks ? MSG_DONTWAIT : 0);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            if (dumping(trace) && n > 0) dvw_snoop_real_recv(trace, fd, buffer, n);
            return 0;
        }
        // Interrupted: waited again in full, as pollWait does.
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && parks) {
            timeval limit{};
            socklen_t size = sizeof limit;
            int64_t ms = -1;
            if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, &size) == 0 && (limit.tv_sec != 0 || limit.tv_usec != 0))
                ms = static_cast<int64_t>(limit.tv_sec) * 1000 + limit.tv_usec / 1000;
            const kv::fiber::Woke w = kv::fiber::wait_fd(fd, EPOLLIN, ms);
            if (w == kv::fiber::Woke::TimedOut) return QNFYT1059E;
            if (w != kv::fiber::Woke::Ready) return QNFYT1055E;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return QNFYT1059E;
        return QNFYT1055E;
    }
}

bool KVWSocketUtil::setReceiveTimeout(int fd, int seconds) {
    timeval limit{};
    limit.tv_sec = seconds > 0 ? seconds : 0;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

unsigned long KVWSocketUtil::writeSocketTimeout(kv_trace_component_public* trace, int fd,
                                                const char* data, size_t length, size_t* taken,
                                                int seconds) {
    return timedWrite(trace, fd, data, length, taken, seconds);
}

unsigned long KVWSocketUtil::readTimeout(kv_trace_component_public* trace, int fd, char* buffer,
                                         int length, int* got, int seconds) {
    size_t n = 0;
    unsigned long status =
        timedRead(trace, fd, buffer, length > 0 ? static_cast<size_t>(length) : 0, &n, seconds);
    *got = static_cast<int>(n);
    return status;
}

unsigned long KVWSocketUtil::writeTimeout(kv_trace_component_public* trace, int fd,
                                          const char* data, int length, int* taken, int seconds) {
    size_t n = 0;
    unsigned long status =
        timedWrite(trace, fd, data, length > 0 ? static_cast<size_t>(length) : 0, &n, seconds);
    *taken = static_cast<int>(n);
    return status;
}

unsigned long KVWSocketUtil::bind(const char* localAddress, int* fd) {
    *fd = -1;
    if (localAddress == nullptr) return kKVWBindFailed;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    struct addrinfo* results = nullptr;
    if (kv::fiber::lookup_name(localAddress, nullptr, &hints, &results) != 0) return kKVWBindFailed;
    for (struct addrinfo* ai = results; ai != nullptr; ai = ai->ai_next) {
        if (!usableAddress(ai) || isLoopback(ai)) continue;
        int sock = raisedSocket(ai->ai_family);
        if (sock < 0) continue;
        kvw_fd_close_on_exec(sock);
        int error = 0;
        if (setServerOptions(sock, &error) != 0 || ::bind(sock, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(sock);
            continue;
        }
        *fd = sock;
        break;
    }
    freeaddrinfo(results);
    return *fd >= 0 ? 0 : kKVWBindFailed;
}

unsigned long KVWSocketUtil::listen(unsigned short port, int* fd) {
    return listen(port, fd, kDefaultBacklog);
}

unsigned long KVWSocketUtil::listen(unsigned short port, int* fd, int backlog) {
    *fd = -1;
    char service[8];
    snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    struct addrinfo* results = nullptr;
    if (getaddrinfo(nullptr, service, &hints, &results) != 0) results = nullptr;

    struct addrinfo* last = nullptr;
    for (struct addrinfo* ai = results; ai != nullptr; ai = ai->ai_next)
        if (usableAddress(ai)) last = ai;

    unsigned long stepStatus = 0;
    int sock = -1;
    for (struct addrinfo* ai = results; ai != nullptr; ai = ai->ai_next) {
        if (!usableAddress(ai)) continue;
        const bool isLast = ai == last;
        stepStatus = 0;
        sock = raisedSocket(ai->ai_family);
        if (sock < 0) {
            if (isLast) logSocket(QNFYT1050E, errno);
            stepStatus = QNFYT1050E;
            continue;
        }
        kvw_fd_close_on_exec(sock);
        int error = 0;
        stepStatus = setServerOptions(sock, &error);
        if (stepStatus != 0) {
            if (isLast) {
                logSocket(stepStatus, error);
                break;  // the socket is closed below with this step's status
            }
            close(sock);
            sock = -1;
            continue;
        }
        if (::bind(sock, ai->ai_addr, ai->ai_addrlen) == 0) break;
        error = errno;
        close(sock);
        sock = -1;
        stepStatus = QNFYT1051E;
        if (isLast)
            KV_SVC_MSG(webcore_svc_handle, wyt_s_socket, svc_c_sev_error, QNFYT1051E,
                       static_cast<int>(port), error);
    }
    if (results != nullptr) freeaddrinfo(results);

    if (sock < 0) {
        // Nothing bound: no address resolved, or every one failed. A failed
        // bind on the last address has been logged already.
        if (stepStatus != QNFYT1051E)
            KV_SVC_MSG(webcore_svc_handle, wyt_s_socket, svc_c_sev_error, QNFYT1051E,
                       static_cast<int>(port), 0);
        return QNFYT1051E;
    }
    if (stepStatus != 0) {
        close(sock);
        return stepStatus;
    }
    if (::listen(sock, static_cast<short>(backlog)) != 0) {
        logSocket(QNFYT1050E, errno);
        close(sock);
        return QNFYT1050E;
    }
    *fd = sock;
    return 0;
}

unsigned long KVWSocketUtil::accept(kv_trace_component_public* trace, int listeningFd, int* fd) {
    *fd = -1;
    for (;;) {
        char address[128];
        socklen_t length = sizeof address;
        int sock = ::accept(listeningFd, reinterpret_cast<struct sockaddr*>(address), &length);
        if (sock < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Wait for the next connection rather than spinning on a
                // non-blocking listener.
                pollWait(waitReadable, listeningFd, -1);
                continue;
            }
            logSocket(QNFYT1050E, errno);
            return QNFYT1050E;
        }
        sock = kvw_fd_raise(sock);
        kvw_fd_close_on_exec(sock);
        if (noting(trace)) dvw_snoop_real_note(trace, sock, "Socket opened.");
        *fd = sock;
        return 0;
    }
}

unsigned long KVWSocketUtil::connect(kv_trace_component_public* trace, const struct sockaddr* addr,
                                     socklen_t length, int* fd, int32_t timeoutSeconds) {
    *fd = -1;
    int sock = raisedSocket(addr->sa_family);
    if (sock < 0) {
        logSocket(QNFYT1050E, errno);
        return QNFYT1050E;
    }
    kvw_fd_close_on_exec(sock);
    const int on = 1;
    unsigned long failure = 0;
    int error = 0;
    int sendBuffer = 0;
    socklen_t size = sizeof sendBuffer;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        failure = QNFYT1064E;
    } else if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size) != 0) {
        failure = QNFYT1065E;
    } else if (sendBuffer < kMinSendBuffer) {
        const int wanted = kMinSendBuffer;
        if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted) != 0)
            failure = QNFYT1064E;
    }
    if (failure != 0) {
        error = errno;
        logSocket(failure, error);
        if (noting(trace)) dvw_snoop_real_note(trace, sock, "Closing socket.");
        close(sock);
        return failure;
    }
    return connectSocket(trace, sock, addr, length, fd, timeoutSeconds);
}

unsigned long KVWSocketUtil::connect(kv_trace_component_public* trace, const char* localAddress,
                                     const struct sockaddr* addr, socklen_t length, int* fd,
                                     int32_t timeoutSeconds) {
    if (localAddress == nullptr) return connect(trace, addr, length, fd, timeoutSeconds);
    *fd = -1;
    int sock = -1;
    unsigned long status = bind(localAddress, &sock);
    if (status != 0) return status;
    return connectSocket(trace, sock, addr, length, fd, timeoutSeconds);
}
