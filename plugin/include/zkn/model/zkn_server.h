/* The virtual host a request was sent to. */
#ifndef ZKN_SERVER_H
#define ZKN_SERVER_H

#include "zkn/zkn_strings.h"

class ZKNServer {
public:
    ZKNServer() = default;
    ZKNServer(const ZKNServer&) = delete;
    ZKNServer& operator=(const ZKNServer&) = delete;
    virtual ~ZKNServer() = default;

    virtual unsigned long getVHostID(ZKNStringRef* id) = 0;
    /* The host name. */
    virtual unsigned long getName(ZKNStringRef* name) = 0;
    virtual unsigned long getPort(int* port) = 0;
    /* The port as decimal text, built once; 0x35f02035 for a port outside
     * 1-65535. */
    virtual unsigned long getPortString(ZKNStringRefT<char>* port);

private:
    bool m_portBuilt = false;
    ZKNString m_port;
};

#endif
