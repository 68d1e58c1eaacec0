// The plain-HTTP listener makes plain TCP connectors.
#include "http/server/KxTcpListener.h"

#include "http/server/KxTcpConnector.h"

KxConnector* KxTcpListener::createConnector(int socket, const sockaddr* address, socklen_t length) {
    return new KxTcpConnector(this, socket, address, length);
}
