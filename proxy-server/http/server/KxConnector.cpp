// The connector base and the close rules of a client connection.
#include "http/server/KxConnector.h"

#include <sys/socket.h>
#include <unistd.h>

#include "dvweb/KVWSocketUtil.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/shutdown_socket.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "webcore/dvwtrace.h"

KxConnector::KxConnector(KxListener* listener, int socket, const sockaddr* address, socklen_t length)
    : description_("None"), peer_(address, length, false), socket_(socket), listener_(listener) {
    if (dvwtrace_component_t* trace = g_dvw_trace_components[KX_TRACE_HTTP]) {
        DVWTRACE(trace, 9, "KxConnector::KxConnector() fd = %d, addr=%s, port=%d", socket_,
                 peer_.addrText(), static_cast<int>(peer_.port()));
    }
}

KxConnector::~KxConnector() {
    if (socket_ >= 0) {
        KVWSocketUtil::blocking(socket_);
        if (kxcfg.server_intra_connection_timeout > 0 && (flags_ & KX_CONN_RESET) != 0) {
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
            ::shutdown(socket_, SHUT_WR);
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
