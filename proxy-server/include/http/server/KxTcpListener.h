// The listener of a plain-HTTP interface.
#ifndef KX_HTTP_SERVER_KXTCPLISTENER_H
#define KX_HTTP_SERVER_KXTCPLISTENER_H

#include "http/server/KxListener.h"

class KxTcpListener : public KxListener {
public:
    KxTcpListener(KxWorker* pool, KxInterface* interface) : KxListener(pool, interface) {}
    KxConnector* createConnector(int socket, const sockaddr* address, socklen_t length) override;
};

#endif
