// The listening socket and the accept loop shared by all transports.
#include "http/server/KxListener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "dvweb/kvthread.h"
#include "dvweb/kvw_fd_cloexec.h"
#include "http/server/KxConnector.h"
#include "http/server/KxInterface.h"
#include "http/server/KxWorker.h"
#include "http/server/kx_connection_entry.h"
#include "http/http_standins.h"
#include "kx_conn_log.h"
#include "server/logging/kx_trace_setup.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_fd.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

bool KxListener::useSelect_ = false;
std::atomic<KxListener::AcceptFn> KxListener::acceptFn_{nullptr};

kx_accept_error_class_e kx_classify_accept_error(int e) {
    if (e > 125) return KX_ACCEPT_PERMANENT;
    switch (e) {
    case 1: case 5: case 6: case 7: case 12: case 13: case 14: case 15: case 25: case 35: case 38:
    case 40: case 41: case 45: case 46: case 49: case 51: case 56: case 58: case 60: case 65: case 73:
    case 123: case 124:
        return KX_ACCEPT_PERMANENT;
    case 11: case 16: case 23: case 24: case 28: case 31: case 37: case 50: case 54: case 55: case 61:
    case 63: case 64: case 71: case 87: case 105: case 109: case 114: case 115: case 122:
        return KX_ACCEPT_DELAY;
    default:
        break;
    }
    if ((e >= 79 && e <= 84) || (e >= 88 && e <= 99) || (e >= 117 && e <= 121)) return KX_ACCEPT_PERMANENT;
    return KX_ACCEPT_TRANSIENT;
}

KxListener::KxListener(KxWorker* pool, KxInterface* interface) : worker_(pool), interface_(interface) {}

KxListener::~KxListener() = default;

void KxListener::setUseSelect(bool value) {
    useSelect_ = value;
    KxWorker::setUseSelect(value);
}

int KxListener::sockSetNagle(KxListener* listener, int socket, nagleState_e state) {
    const int32_t value = state;
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0) return 0;
    const int error = errno;
    const KxInterface* itf = listener != nullptr ? listener->interface_ : nullptr;
    KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_warning, QNFWA0337W, "setsockopt",
               "KxListener::sock_disbale_nagle", itf != nullptr ? itf->sockInfo().addrText() : "",
               itf != nullptr ? itf->sockInfo().port() : 0, error);
    return 1;
}

void KxListener::asRootSetup() {
    const KxSockInfo& where = interface_->sockInfo();
    auto fail = [this](unsigned long code, auto... args) {
        const int saved = errno;
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        errno = saved;
        KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, code, args...);
    };
    socket_ = ::socket(where.family(), SOCK_STREAM, 0);
    if (socket_ < 0) fail(QNFYT1050E, errno);
    const int32_t one = 1;
    if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) fail(QNFYT1064E, errno);
    if (sockSetNagle(this, socket_, nagleOff) != 0) {
        ::close(socket_);
        socket_ = -1;
        std::exit(1);
    }
    // An accepted socket inherits its listener's options: keep-alive set
    // here once, as the no-delay above, costs no call per connection.
    // Failing, it is only the message (as on an accepted socket).
    KVWSocketUtil::keepalive(socket_);
    int32_t sendBuffer = 0;
    socklen_t size = sizeof sendBuffer;
    if (getsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size) != 0) fail(QNFYT1065E, errno);
    if (sendBuffer <= 8191) {
        sendBuffer = 8192;
        if (setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0) {
            fail(QNFYT1064E, errno);
        }
    }
    const socklen_t length = where.family() == AF_INET ? 16 : 28;
    if (::bind(socket_, where.addr(), length) != 0) {
        fail(QNFYT1052E, static_cast<int>(where.port()), where.addrText(), errno);
    }
}

void KxListener::start() {
    socket_ = kvw_fd_raise(socket_);
    kvw_fd_close_on_exec(socket_);
    if (::listen(socket_, kBacklog) != 0) {
        KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0340E, interface_->sockInfo().addrText(),
                      static_cast<int>(interface_->sockInfo().port()), errno);
    }
    // The accept itself waits, at most the loop's wait period: one call per
    // connection, where a wait before each accept made two. Where the
    // time-out can't be set, the loop waits with poll() first. (Accepted
    // sockets inherit the time-out, which their reads never wait on: they
    // are non-blocking, and the drain reads what poll() found there.)
    const timeval period{kWaitMs / 1000, (kWaitMs % 1000) * 1000};
    timedAccept_ = setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &period, sizeof period) == 0;
    const int rc = kvthread_create(KxListenThread, this, &thread_);
    if (rc != 0) KX_CONN_FATAL(webcore_svc_handle, wyt_s_pthread, QNFYT0450E, rc);
    threadRunning_ = true;
}

void KxListener::stop() { stop_ = 1; }

void KxListener::shutdown() {
    if (socket_ < 0) return;
    if (threadRunning_) {
        // Shutting the listening socket down wakes the accept thread's wait
        // at once; the thread sees the stop indicator and returns.
        stop_ = 1;
        ::shutdown(socket_, SHUT_RDWR);
        kvthread_join(thread_);
        threadRunning_ = false;
    }
    ::close(socket_);
    socket_ = -1;
}

void* KxListenThread(void* listener) {
    static_cast<KxListener*>(listener)->listenForConnections();
    return nullptr;
}

void KxListener::listenForConnections() {
    std::signal(SIGPIPE, SIG_IGN);
    const char* addrText = interface_->sockInfo().addrText();
    const int port = interface_->sockInfo().port();
    int permanent = 0;
    int lastError = 0;
    dvwtrace_component_t* trace = g_dvw_trace_components[KX_TRACE_HTTP];

    for (;;) {
        if (stop_ != 0) return;
        if (permanent >= kMaxPermanentErrors) break;
        AcceptFn fn = acceptFn_.load();
        int error = 0;
        // A test's accept does not wait: the loop does, as where the
        // accept can't be timed.
        if (!timedAccept_ || fn != nullptr) {
            // poll() in every mode: select() can't watch descriptors from 1024 up.
            pollfd wait{socket_, POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&wait, 1, kWaitMs);
            } while (ready < 0 && errno == EINTR);
            if (stop_ != 0) return;
            if (ready == 0) continue;
            if (ready < 0 || wait.revents == 0) {
                error = errno;
                KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_warning, QNFWA0337W, "poll",
                           "KxListener::listenForConnections", addrText, port, error);
            }
        }
        if (error == 0) {
            sockaddr_storage address{};
            socklen_t length = 128;
            // The socket comes non-blocking and close-on-exec; no-delay and
            // keep-alive it has from the listener.
            const int fd = fn != nullptr ? fn(socket_, reinterpret_cast<sockaddr*>(&address), &length)
                                         : ::accept4(socket_, reinterpret_cast<sockaddr*>(&address), &length,
                                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                error = errno;
                if (stop_ != 0) return;
                // The timed accept's wait ended with no client (or a
                // signal came): as a wait that found nothing.
                if (fn == nullptr && timedAccept_ && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) {
                    continue;
                }
                KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_warning, QNFWA0337W, "accept",
                           "KxListener::listenForConnections", addrText, port, error);
            } else {
                int s = kvw_fd_raise(fd);
                if (snoop_client_trace_h != nullptr && snoop_client_trace_h->level > 8) {
                    dvw_snoop_real_note(snoop_client_trace_h, s, "Socket opened.");
                }
                KxConnector* conn = createConnector(s, reinterpret_cast<sockaddr*>(&address), length);
                if (conn == nullptr) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0150E);
                if (stop_ != 0 || worker_->addEntry(conn, 0, kx_connection_entry(), 0) < 0) {
                    if (trace != nullptr) DVWTRACE(trace, 9, "Unable to put connector on worker list, deleting.");
                    delete conn;
                }
                permanent = 0;
                continue;
            }
        }
        lastError = error;
        const kx_accept_error_class_e kind = kx_classify_accept_error(error);
        if (trace != nullptr) {
            DVWTRACE(trace, 9, kind == KX_ACCEPT_PERMANENT ? "delay_required=%d permanent=TRUE"
                                                            : "delay_required=%d permanent=FALSE",
                     kind == KX_ACCEPT_DELAY ? 1 : 0);
        }
        if (kind == KX_ACCEPT_PERMANENT) {
            ++permanent;
        } else if (kind == KX_ACCEPT_DELAY) {
            ::sleep(1);
        }
    }
    // Giving up: say so, and stop the port from taking connections nobody
    // would serve. The close and the join stay with shutdown.
    KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_error, QNFWA0346E, addrText, port, lastError);
    ::shutdown(socket_, SHUT_RDWR);
    gaveUp_ = true;
}

void kx_listener_set_use_select(int on) { KxListener::setUseSelect(on != 0); }
int kx_listener_use_select() { return KxListener::useSelect() ? 1 : 0; }
