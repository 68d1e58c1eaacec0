#include "junctions/remote/SSLProxyJunction.h"

#include "junctions/remote/SSLProxyJunctionServer.h"

JunctionServer* SSLProxyJunction::newServer(const kv_uuid_t& uuid) {
    return new SSLProxyJunctionServer(uuid);
}
