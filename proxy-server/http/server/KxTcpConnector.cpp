// Reads and writes of a plain TCP client connection.
#include "http/server/KxTcpConnector.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_net.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {
bool snoop_above(int level) { return snoop_client_trace_h != nullptr && snoop_client_trace_h->level > level; }
}  // namespace

int32_t KxTcpConnector::setup() {
    flags_ |= KX_CONN_FIRST_READ;
    startRequestClock();
    return 0;
}

ssize_t KxTcpConnector::kv_tcp_read(h_s_t*, char* buffer, unsigned long size) {
    const bool first = (flags_ & KX_CONN_FIRST_READ) != 0;
    if (!headBytes_.empty()) {
        // Taken from the socket already while the pool looked at the head.
        const ssize_t held = static_cast<ssize_t>(headBytes_.take(buffer, size));
        countReceived(held);
        flags_ &= ~KX_CONN_FIRST_READ;
        return held;
    }
    // The worker reads the socket itself (a body, a head longer than the
    // pool looked at): every segment the client sends while it does would
    // wake an idle worker through the pool's set for nothing.
    if (pollEdge) leavePollSet();
    const kx_timeout_t& t = first ? firstReadTimeout : readWriteTimeout;
    timeval limit{static_cast<time_t>(t.sec), static_cast<suseconds_t>(t.usec)};
    // A slow request holds a worker: after its first read the client must
    // keep up the minimum rate, so a client that trickles runs out of time.
    if (!first) limitByBodyRate(&limit, true);
    int timedOut = 0;
    const ssize_t n = kvw_timed_read(socket_, buffer, size, 0, &limit, &timedOut);
    if (timedOut != 0 || n < 0) flags_ |= first ? KX_CONN_FAILED : (KX_CONN_FAILED | KX_CONN_RESET);
    socketMayHoldMore = n > 0 && static_cast<size_t>(n) == size;
    countReceived(n);
    flags_ &= ~KX_CONN_FIRST_READ;
    return n;
}

unsigned long KxTcpConnector::read(h_s_t* request, char* buffer, unsigned long size, unsigned long* got) {
    *got = 0;
    if (firstReadTimeout.sec == 0 && firstReadTimeout.usec == 0) return QNFWA1972E;
    const ssize_t n = kv_tcp_read(request, buffer, size);
    if (n < 0) {
        const int error = errno;
        if (error == ECONNRESET) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA0305E, "kv_tcp_read",
                       "KxTcpConnector::read", static_cast<long>(ECONNRESET));
        } else {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_socket, svc_c_sev_error, QNFYT1060E, error);
        }
        return QNFWA1972E;
    }
    if (n > 0 && snoop_above(1)) dvw_snoop_real_recv(snoop_client_trace_h, socket_, buffer, n);
    *got = static_cast<unsigned long>(n);
    return 0;
}

KxTcpConnector::Sent KxTcpConnector::sendFrom(const char* data, unsigned long length, bool wait,
                                              unsigned long* sent) {
    *sent = 0;
    if ((flags_ & KX_CONN_FAILED) != 0) {
        errno = ECONNRESET;
        flags_ |= KX_CONN_FAILED | KX_CONN_RESET;
        return Sent::TimedOut;
    }
    const timeval limit{static_cast<time_t>(readWriteTimeout.sec),
                        static_cast<suseconds_t>(readWriteTimeout.usec)};
    // A limit of nothing fails at once, as the timed write does.
    if (limit.tv_sec == 0 && limit.tv_usec == 0) {
        errno = ECONNRESET;
        flags_ |= KX_CONN_FAILED | KX_CONN_RESET;
        return Sent::Failed;
    }
    // As the timed write sends, but able to stop where the socket has no
    // room (writeNow); each wait for room is limited as the timed write's.
    while (*sent < length) {
        const ssize_t n = send(socket_, data + *sent, length - *sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            *sent += static_cast<unsigned long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait) return Sent::Full;
            int timedOut = 0;
            const int ready = kvw_timed_wait(socket_, 1, &limit, &timedOut);
            if (ready == 1) continue;
            flags_ |= KX_CONN_FAILED | KX_CONN_RESET;
            return ready == 0 ? Sent::TimedOut : Sent::Failed;
        }
        flags_ |= KX_CONN_FAILED | KX_CONN_RESET;
        return Sent::Failed;
    }
    return Sent::All;
}

ssize_t KxTcpConnector::kv_tcp_write(h_s_t*, const char* data, unsigned long length) {
    if (length == 0) return 0;
    unsigned long sent = 0;
    switch (sendFrom(data, length, true, &sent)) {
        case Sent::All:
        case Sent::Full:
            return static_cast<ssize_t>(sent);
        case Sent::TimedOut:
            return 0;
        case Sent::Failed:
            break;
    }
    return -1;
}

unsigned long KxTcpConnector::write(h_s_t* request, const char* data, unsigned long length,
                                    unsigned long* written) {
    return transfer(request, data, length, written, true);
}

unsigned long KxTcpConnector::writeNow(h_s_t* request, const char* data, unsigned long length,
                                       unsigned long* written) {
    return transfer(request, data, length, written, false);
}

unsigned long KxTcpConnector::transfer(h_s_t* request, const char* data, unsigned long length,
                                       unsigned long* written, bool wait) {
    *written = 0;
    if ((request->flags & H_FLAG_CLIENT_WRITE_FAILED) != 0) {
        *written = length;
        return QNFYT1056E;
    }
    if (length == 0) return 0;
    unsigned long sent = 0;
    const Sent end = sendFrom(data, length, wait, &sent);
    const int error = errno;
    if (sent > 0 && snoop_above(1)) dvw_snoop_real_send(snoop_client_trace_h, socket_, data, static_cast<long>(sent));
    if (snoop_above(8)) dvw_snoop_real_note(snoop_client_trace_h, socket_, "Wrote %d bytes", static_cast<int>(sent));
    if (end == Sent::TimedOut || end == Sent::Failed) {
        // The insert is the error, or the write's own count (0 after a
        // time-out, -1 after a failure) when the error says nothing more.
        const int count = end == Sent::TimedOut ? 0 : -1;
        writeFailed(request, error == 0 || error == EPIPE ? count : error, true);
        return QNFYT1056E;
    }
    *written = sent;
    return 0;
}
