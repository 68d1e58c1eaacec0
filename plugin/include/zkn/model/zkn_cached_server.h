/* A virtual host known only by its id: the server of a request that is
 * remembered after the web server's own request object is gone. */
#ifndef ZKN_CACHED_SERVER_H
#define ZKN_CACHED_SERVER_H

#include "zkn/model/zkn_server.h"

class ZKNCachedServer : public ZKNServer {
public:
    unsigned long getVHostID(ZKNStringRef* id) override;
    unsigned long getName(ZKNStringRef* name) override;
    unsigned long getPort(int* port) override;
    unsigned long getPortString(ZKNStringRefT<char>* port) override;
    /* Keeps a reference: the text must outlive the server. */
    virtual unsigned long setVHostID(const ZKNStringRef& id);

private:
    ZKNStringRef m_vhostId;
};

#endif
