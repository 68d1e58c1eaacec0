#include "junctions/remote/TCPJunctionServer.h"

#include "../server/cancel_scope.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/TCPConnection.h"

uint32_t TCPJunctionServer::getType() const { return JCT_TYPE_TCP; }

void TCPJunctionServer::getURLInfo(std::string* scheme, uint16_t* defaultPort) const {
    *scheme = "http";
    *defaultPort = 80;
}

unsigned long TCPJunctionServer::openConnection(const sockaddr* address, socklen_t length,
                                                DuplexByteStream** stream) {
    *stream = nullptr;
    auto* tcp = new TCPConnection();
    const char* local = localAddress().empty() ? nullptr : localAddress().c_str();
    const unsigned long status = tcp->openConnection(local, address, length);
    if (status != 0) {
        CancelOffScope closing;
        delete tcp;
        return status;
    }
    tcp->setTimeout(timeoutSeconds());
    const uint64_t size = ioBufferSize();
    *stream = new BufferedDuplexStream(tcp, size, size, true);
    return 0;
}
