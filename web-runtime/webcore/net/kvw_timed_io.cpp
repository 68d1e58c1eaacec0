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

ssize_t kvw_timed_io(Direction dir, int sock, char* buffer, size_t length,
                     const struct timeval* timeout, int* timed_out) {
    const char* fname = dir == Direction::kRead ? "kvw_timed_read" : "kvw_timed_write";
    if (timed_out) *timed_out = 0;
    if (length == 0) return 0;
    if (timeout != nullptr && timeout->tv_sec == 0 && timeout->tv_usec == 0) {
        errno = ECONNRESET;
        return -1;
    }
    const int wait_ms = timeout_ms(timeout);
    // A thread that may be stopped (kvw_io_abort.h) waits in slices and ends
    // as timed out once its flag is raised.
    const bool stoppable = kvw_io_abort_watched();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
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

        int wait = wait_ms;
        if (stoppable) {
            const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count();
            if (wait_ms >= 0 && left <= 0) {
                if (timed_out) *timed_out = 1;
                errno = ECONNRESET;
                return 0;
            }
            wait = wait_ms < 0 ? kKvwIoAbortSliceMs : static_cast<int>(std::min<long long>(left, kKvwIoAbortSliceMs));
        }
        // A request's coroutine parks on its serving loop; a thread polls.
        const kv::fiber::Woke woke = kv::fiber::wait_fd(sock, dir == Direction::kRead ? EPOLLIN : EPOLLOUT, wait);
        const int ready = woke == kv::fiber::Woke::Ready ? 1 : woke == kv::fiber::Woke::TimedOut ? 0 : -1;
        if (ready < 0) {
            const int err = errno;
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA0305E, "poll", fname,
                       static_cast<long>(err));
            errno = err;
            return -1;
        }
        if (ready == 0) {
            if (stoppable) continue;  // the slice ended: the flag and the deadline decide
            if (timed_out) *timed_out = 1;
            errno = ECONNRESET;
            return 0;
        }
        // Any event counts: errors and hang-ups show in the next recv or send.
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

void kvw_timed_io_use_select(void) {
    g_select_requested.store(true);
}

}  // extern "C"
