/* The virtual host of one Apache request as the plug-in core sees it. */
#ifndef ZKN_APACHE20_SERVER_H
#define ZKN_APACHE20_SERVER_H

#include "httpd.h"
#include "zkn/model/zkn_server.h"

class ZKNApache20Server : public ZKNServer {
public:
    ZKNApache20Server(const ZKNLCPString& defaultName, request_rec* r, ZKNAllocator* allocator);

    /* The server's "KVSarnikVHostId", else its configured name, with the
     * port the connection arrived on when a virtual host listens on a port
     * other than its scheme's default. Never taken from the request: a
     * client must not be able to pick the host its request is decided
     * under. */
    unsigned long getVHostID(ZKNStringRef* id) override;
    /* The name the client asked for (its "Host" header). */
    unsigned long getName(ZKNStringRef* name) override;
    /* The port of the connection's local address. */
    unsigned long getPort(int* port) override;
    bool isHTTPS() const { return m_https; }

private:
    request_rec* m_req;
    ZKNString m_vhostId;
    bool m_https;
};

#endif
