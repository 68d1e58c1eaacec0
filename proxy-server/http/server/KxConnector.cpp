// The connector base and the close rules of a client connection.
#include "http/server/KxConnector.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "dvweb/KVWSocketUtil.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/h_s_t.h"
#include "http/server/kx_worker_timeouts.h"
#include "http/server/shutdown_socket.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "kx_stats.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_repeated_notice.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<uint64_t> g_accepted{0};

// Clients that leave mid-answer, of both transports.
KvwRepeatedNotice g_writeFailures("QNFYT1061E", wyt_s_socket);

}  // namespace

KxConnector::KxConnector(KxListener* listener, int socket, const sockaddr* address, socklen_t length)
    : acceptOrder(g_accepted.fetch_add(1, std::memory_order_relaxed)),
      description_("None"),
      peer_(address, length, false),
      socket_(socket),
      listener_(listener) {
    if (dvwtrace_component_t* trace = g_dvw_trace_components[KX_TRACE_HTTP]) {
        DVWTRACE(trace, 9, "KxConnector::KxConnector() fd = %d, addr=%s, port=%d", socket_,
                 peer_.addrText(), static_cast<int>(peer_.port()));
    }
}

ssize_t KxConnector::fillHead(char* scratch, size_t window) { return headBytes_.fill(socket_, scratch, window); }

bool KxConnector::requestBytesWaiting() const {
    int waiting = 0;
    return !headBytes_.empty() || (ioctl(socket_, FIONREAD, &waiting) == 0 && waiting > 0);
}

void KxConnector::leavePollSet() {
    if (pollRegistered && pollSet >= 0 && socket_ >= 0) epoll_ctl(pollSet, EPOLL_CTL_DEL, socket_, nullptr);
    forgetPollCount();
    pollRegistered = false;
    pollEdge = false;
    pollOut = false;
    pollTag = nullptr;
}

void KxConnector::forgetPollCount() {
    if (pollRegistered && pollCount != nullptr) pollCount->fetch_sub(1, std::memory_order_relaxed);
    pollCount = nullptr;
}

KxConnector::~KxConnector() {
    // Closed while registered, the socket leaves its set with the close.
    forgetPollCount();
    if (socket_ >= 0) {
        // A socket handed to the drain stays open: out of the set first, or
        // its events would reach a parking entry that serves another
        // connection. Closed, it leaves the set by itself.
        if ((flags_ & KX_CONN_DRAIN) != 0 && pollEdge) leavePollSet();
        const bool reset = kxcfg.server_intra_connection_timeout > 0 && (flags_ & KX_CONN_RESET) != 0;
        // Only a socket that outlives the connector, in the drain, has its
        // mode looked at again: a close waits for nothing in either mode
        // (a reset lingers for no time, a plain close sends what is left in
        // the background).
        if (!reset && (flags_ & KX_CONN_DRAIN) != 0) KVWSocketUtil::blocking(socket_);
        if (reset) {
            // An abortive close: the client sees a reset, not the end of data.
            linger lin{1, 0};
            setsockopt(socket_, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
            if (snoop_client_trace_h != nullptr && snoop_client_trace_h->level > 8) {
                dvw_snoop_real_note(snoop_client_trace_h, socket_, "Reseting socket.");
            }
            flags_ &= ~KX_CONN_DRAIN;
        } else {
            if (dvwtrace_component_t* trace = g_dvw_trace_components[KX_TRACE_HTTP]) {
                DVWTRACE(trace, 9, "KxConnector::~KxConnector() clean shutdown of fd=%d", socket_);
            }
            // The close sends the end of data itself once the socket's
            // last descriptor goes (and the accepted socket is never
            // inherited: it is close-on-exec). Only a socket the drain
            // keeps open while it reads what the client still sends needs
            // its end sent now.
            if ((flags_ & KX_CONN_DRAIN) != 0) ::shutdown(socket_, SHUT_WR);
        }
        if (snoop_client_trace_h != nullptr && snoop_client_trace_h->level > 8) {
            dvw_snoop_real_note(snoop_client_trace_h, socket_, "Closing socket.");
        }
        if ((flags_ & KX_CONN_DRAIN) != 0) {
            shutdown_socket(socket_);
        } else {
            ::close(socket_);
        }
        socket_ = -1;
    }
    delete local_;
}

int KxConnector::getPhysicalType() const {
    return listener_ != nullptr && listener_->interface() != nullptr
               ? listener_->interface()->getPhysicalType()
               : 1;
}

int KxConnector::getWebType() const {
    return listener_ != nullptr && listener_->interface() != nullptr
               ? listener_->interface()->webType()
               : 1;
}

KxWorker* KxConnector::getWorker() const { return listener_ != nullptr ? listener_->worker() : nullptr; }

const KxSockInfo* KxConnector::getLocalSockInfo() {
    if (local_ != nullptr) return local_;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return nullptr;
    local_ = new KxSockInfo(reinterpret_cast<sockaddr*>(&address), length, false);
    return local_;
}

void KxCleanupConnector(KxConnector* connector) { delete connector; }

void KxConnector::startRequestClock() {
    clockStartMs_ = now_ms();
    clockBytes_ = 0;
    inBody_ = false;
}

void KxConnector::startBody(uint64_t alreadyReceived) {
    clockStartMs_ = now_ms();
    clockBytes_ = alreadyReceived;
    inBody_ = true;
}

void KxConnector::limitByBodyRate(timeval* limit, bool headToo) const {
    if (!inBody_ && !headToo) return;
    const int64_t until = kx_body_deadline_ms(clockStartMs_, clockBytes_);
    if (until == 0) return;
    int64_t left = until - now_ms();
    if (left < 1) left = 1;
    if (left < int64_t{limit->tv_sec} * 1000 + limit->tv_usec / 1000) {
        *limit = timeval{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
    }
}

void KxConnector::writeFailed(h_s_t* request, int insert, bool log) {
    if (request != nullptr) request->flags |= H_FLAG_CLIENT_WRITE_FAILED;
    const int physical = getPhysicalType();
    if (physical == 1 && _kx_stats_http_enabled) kx_stats_http_write_fail();
    if (physical == 2 && _kx_stats_https_enabled) kx_stats_https_write_fail();
    if (log && g_writeFailures.occurred())
        KV_SVC_MSG(webcore_svc_handle, wyt_s_socket, svc_c_sev_error, QNFYT1061E, insert);
}
