// The inspection of one request's bytes: see KXIxeConnection.h.
#include "waf/ixe/KXIxeConnection.h"

#include <netinet/in.h>

#include <cstring>
#include <ctime>

#include "dvweb/runtime_msg.h"
#include "http/server/KxConnector.h"
#include "ixe_trace.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeConfig.h"
#include "waf/ixe/KXIxeHandle.h"
#include "waf/ixe/KXIxeLibrary.h"
#include "waf/ixe/KXIxeMgr.h"

namespace {

// The address bytes of a socket address (4 for IPv4, 16 for IPv6) and its
// port in host order.
const uint8_t* address_bytes(const KxSockInfo* info, uint16_t* port) {
    // Static, so the pointer returned stays valid after the call. Its 16 zero bytes are long
    // enough to be read as an address of either family.
    static const uint8_t kNone[16] = {};
    *port = 0;
    if (info == nullptr) return kNone;
    *port = info->port();
    if (info->family() == AF_INET) {
        return reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(info->addr())->sin_addr);
    }
    if (info->family() == AF_INET6) {
        return reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(info->addr())->sin6_addr);
    }
    return kNone;
}

}  // namespace

// Only stores the pointers. The parse state, the buffered data and the engine connection are not
// reset here; disconnect() leaves them cleared for the next request.
unsigned long KXIxeConnection::initialize(KXIxeConfig* configuration, KXIxeLibrary* library, KXIxeHandle* handle,
                                          KxConnector* connector) {
    configuration_ = configuration;
    library_ = library;
    handle_ = handle;
    connector_ = connector;
    return 0;
}

// The engine reports what it finds through the handle's callbacks, which may set the handle's
// status, so callers read the status after this returns.
void KXIxeConnection::feed(const char* data, unsigned long length) {
    handle_->setStartTime();
    library_->ixeHttpRequestData(handle_->engineHandle(), engineConnection_, data, static_cast<uint32_t>(length),
                                 static_cast<int64_t>(std::time(nullptr)));
    handle_->setEndTime();
}

// Holds the bytes back until the whole resource is known, because that decides whether the engine
// sees the request at all. parseState_ is 0 while the method is being read, 1 within the resource
// and 2 once the blank after it has been found. For "GET /in" followed by "dex HTTP/1.1", the
// first call stores "/in" and buffers its 7 bytes; the second completes "/index", connects, feeds
// the buffered bytes and then its own.
unsigned long KXIxeConnection::addRequestData(const char* data, unsigned long length) {
    if (length == 0 || handle_ == nullptr) return 0;
    if (parseState_ != 2) {
        const char* scan = data;
        unsigned long left = length;
        bool buffer = true;
        if (parseState_ == 0) {
            const void* blank = std::memchr(data, ' ', length);
            if (blank != nullptr) {
                parseState_ = 1;
                scan = static_cast<const char*>(blank) + 1;
                left = length - static_cast<unsigned long>(scan - data);
                IXE_TRACE(8, "Have found the method.  Remaining bytes == %d", static_cast<int>(left));
            }
        }
        // Not an else: one block may hold both blanks. In "GET /a HTTP/1.1" the first is at index
        // 3, so scan starts at 4 with 11 bytes left and the resource is "/a".
        if (parseState_ == 1) {
            const void* blank = std::memchr(scan, ' ', left);
            if (blank != nullptr) {
                handle_->resource().append(scan, static_cast<size_t>(static_cast<const char*>(blank) - scan));
                IXE_TRACE(8, "Have found the resource identifier: %s", handle_->resource().c_str());
                parseState_ = 2;
                buffer = false;
                // For a resource that is not to be processed, engineConnection_ stays 0, and that
                // alone keeps the rest of the request and its response from the engine.
                if (configuration_->shouldProcessResource(handle_->resource().c_str())) {
                    if (const unsigned long st = connect(); st != 0) return st;
                    if (!pendingData_.empty()) {
                        IXE_TRACE(8, "Processing buffered data.");
                        // Earlier blocks go first, so that the engine gets the bytes in the order
                        // they arrived. The current block is not among them and follows at the end
                        // of the method.
                        feed(pendingData_.data(), pendingData_.size());
                    }
                }
                pendingData_.clear();
            } else {
                handle_->resource().append(scan, left);
            }
        }
        if (buffer) {
            pendingData_.append(data, length);
            IXE_TRACE(8, "Only received part of the resource identifier on this request.  Buffering(%d): %s",
                      static_cast<int>(pendingData_.size()), pendingData_.c_str());
        }
    }
    if (engineConnection_ != 0) feed(data, length);
    return handle_->status();
}

unsigned long KXIxeConnection::addResponseData(const char* data, unsigned long length) {
    if (length == 0 || handle_ == nullptr) return 0;
    if (engineConnection_ == 0) return handle_->status();
    handle_->setStartTime();
    library_->ixeHttpResponseData(handle_->engineHandle(), engineConnection_, data, static_cast<uint32_t>(length),
                                  static_cast<int64_t>(std::time(nullptr)));
    handle_->setEndTime();
    return handle_->status();
}

unsigned long KXIxeConnection::connect() {
    IXE_TRACE(6, "KXIxeConnection::connect(0x%lx)", reinterpret_cast<unsigned long>(this));
    uint16_t clientPort = 0;
    uint16_t localPort = 0;
    const KxSockInfo* peer = connector_ != nullptr ? &connector_->peer() : nullptr;
    const KxSockInfo* local = connector_ != nullptr ? connector_->getLocalSockInfo() : nullptr;
    const uint8_t* client = address_bytes(peer, &clientPort);
    const uint8_t* server = address_bytes(local, &localPort);
    // The peer alone decides the address family; an absent peer counts as IPv6, with the zero
    // address.
    const int ipv6 = peer != nullptr && peer->family() == AF_INET ? 0 : 1;
    engineConnection_ = library_->ixeHttpCreateConnection2(handle_->engineHandle(), client, server, ipv6, clientPort,
                                                           localPort, 0, connector_);
    if (engineConnection_ == 0) {
        KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1207E);
        return QNFAD1207E;
    }
    return 0;
}

// The engine connection goes before the handle, since destroying it needs the handle's engine
// handle, and a returned handle may serve another request. A second call finds both gone and does
// nothing more.
unsigned long KXIxeConnection::disconnect() {
    IXE_TRACE(6, "KXIxeConnection::disconnect(0x%lx)", reinterpret_cast<unsigned long>(this));
    if (engineConnection_ != 0 && handle_ != nullptr) {
        library_->ixeHttpDestroyConnection(handle_->engineHandle(), engineConnection_);
    }
    engineConnection_ = 0;
    if (handle_ != nullptr) KXIxeMgr::theIxeMgr()->returnHandle(handle_);
    handle_ = nullptr;
    configuration_ = nullptr;
    library_ = nullptr;
    connector_ = nullptr;
    parseState_ = 0;
    pendingData_.clear();
    return 0;
}
