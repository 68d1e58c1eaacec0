#include "junctions/remote/TCPJunctionServer.h"


uint32_t TCPJunctionServer::getType() const { return JCT_TYPE_TCP; }

void TCPJunctionServer::getURLInfo(std::string* scheme, uint16_t* defaultPort) const {
    *scheme = "http";
    *defaultPort = 80;
}

unsigned long TCPJunctionServer::openConnection(const sockaddr* address, socklen_t length,
                                                DuplexByteStream** stream) {
    return openBufferedTcp(address, length, stream);
}
