#include "junctions/remote/TCPProxyJunction.h"

#include "junctions/remote/TCPProxyJunctionServer.h"

JunctionServer* TCPProxyJunction::newServer(const kv_uuid_t& uuid) {
    return new TCPProxyJunctionServer(uuid);
}
