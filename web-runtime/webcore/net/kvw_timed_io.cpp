// Timed send and receive on the proxy's client sockets.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "kv/fiber/fiber.h"
#include "webcore/kvw_io_abort.h"
#include "webcore/kvw_net.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// Remembered for the "use-select" setting only. select() cannot watch
// descriptors numbered 1024 or more, so waits always use poll().
std::atomic<bool> g_select_requested{false};

enum class Direction { kRead, kWrite };

int timeout_ms(const struct timeval* timeout) {
    if (timeout == nullptr) return -1;
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
    if (ms < 0) return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until the socket can be read (or written), at most `wait_ms`
// (negative: no limit): 1 ready, 0 timed out (*timed_out set, errno
// ECONNRESET), -1 when the wait itself failed (logged).
int kvw_timed_wait_for(Direction dir, int sock, int wait_ms, int* timed_out) {
    const char* fname = dir == Direction::kRead ? "kvw_timed_read" : "kvw_timed_write";
    if (timed_out) *timed_out = 0;
    // A thread that may be stopped (kvw_io_abort.h) waits in slices and ends
    // as timed out once its flag is raised.
    const bool stoppable = kvw_io_abort_watched();
    const auto deadline = stoppable ? std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms)
                                    : std::chrono::steady_clock::time_point{};
    for (;;) {
        int wait = wait_ms;
        if (stoppable) {
            const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count();
            if (kvw_io_abort_raised() || (wait_ms >= 0 && left <= 0)) break;
            wait = wait_ms < 0 ? kKvwIoAbortSliceMs : static_cast<int>(std::min<long long>(left, kKvwIoAbortSliceMs));
        }
        // A request's coroutine parks on its serving loop; a thread polls.
        const kv::fiber::Woke woke = kv::fiber::wait_fd(sock, dir == Direction::kRead ? EPOLLIN : EPOLLOUT, wait);
        // Any event counts: errors and hang-ups show in the next recv or send.
        if (woke == kv::fiber::Woke::Ready) return 1;
        if (woke != kv::fiber::Woke::TimedOut) {
            const int err = errno;
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA0305E, "poll", fname,
                       static_cast<long>(err));
            errno = err;
            return -1;
        }
        if (!stoppable) break;  // else the slice ended: the flag and the deadline decide
    }
    if (timed_out) *timed_out = 1;
    errno = ECONNRESET;
    return 0;
}

ssize_t kvw_timed_io(Direction dir, int sock, char* buffer, size_t length,
                     const struct timeval* timeout, int* timed_out) {
    if (timed_out) *timed_out = 0;
    if (length == 0) return 0;
    if (timeout != nullptr && timeout->tv_sec == 0 && timeout->tv_usec == 0) {
        errno = ECONNRESET;
        return -1;
    }
    const int wait_ms = timeout_ms(timeout);
    const bool stoppable = kvw_io_abort_watched();
    // Only a stoppable thread measures the call's time (the serving
    // threads' reads and writes, two per request each, never need it).
    const auto start = stoppable ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    size_t total = 0;
    for (;;) {
        if (stoppable && kvw_io_abort_raised()) {
            if (timed_out) *timed_out = 1;
            errno = ECONNRESET;
            return 0;
        }
        // The socket is tried first: waiting only when it has nothing to
        // give (or no room to take) spares a poll per call on a busy
        // connection. MSG_DONTWAIT: on a blocking socket a large send would
        // otherwise block until everything is queued, past the time-out.
        ssize_t n = dir == Direction::kRead
                        ? recv(sock, buffer + total, length - total, MSG_DONTWAIT)
                        : send(sock, buffer + total, length - total, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            total += static_cast<size_t>(n);
            if (dir == Direction::kRead || total >= length) return static_cast<ssize_t>(total);
            continue;
        }
        if (n == 0) return static_cast<ssize_t>(total);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // A stopped thread's deadline is the whole call's.
        int wait = wait_ms;
        if (stoppable && wait_ms >= 0) {
            const long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
            wait = static_cast<int>(std::max<long long>(0, wait_ms - spent));
        }
        const int ready = kvw_timed_wait_for(dir, sock, wait, timed_out);
        if (ready < 0) return -1;
        if (ready == 0) return 0;
    }
}

}  // namespace

extern "C" {

ssize_t kvw_timed_read(int socket, void* buffer, size_t length, int, const struct timeval* timeout,
                       int* timed_out) {
    return kvw_timed_io(Direction::kRead, socket, static_cast<char*>(buffer), length, timeout,
                        timed_out);
}

ssize_t kvw_timed_write(int socket, const void* buffer, size_t length, int,
                        const struct timeval* timeout, int* timed_out) {
    // The buffer is only read; the shared worker takes a plain pointer.
    return kvw_timed_io(Direction::kWrite, socket,
                        const_cast<char*>(static_cast<const char*>(buffer)), length, timeout,
                        timed_out);
}

int kvw_timed_wait(int socket, int for_write, const struct timeval* timeout, int* timed_out) {
    if (timeout != nullptr && timeout->tv_sec == 0 && timeout->tv_usec == 0) {
        if (timed_out) *timed_out = 0;
        errno = ECONNRESET;
        return -1;
    }
    return kvw_timed_wait_for(for_write ? Direction::kWrite : Direction::kRead, socket, timeout_ms(timeout),
                              timed_out);
}

void kvw_timed_io_use_select(void) {
    g_select_requested.store(true);
}

}  // extern "C"
