/*
 * Ties the JCT_TYPE_TCP_PROXY kind to its factory during static initialisation and creates the
 * servers that send absolute http URLs to a proxy.
 */
#include "junctions/remote/TCPProxyJunction.h"

#include "junctions/JunctionKinds.h"

#include "junctions/remote/TCPProxyJunctionServer.h"

JunctionServer* TCPProxyJunction::newServer(const kv_uuid_t& uuid) {
    return new TCPProxyJunctionServer(uuid);
}

namespace {
const JunctionKindRegistration registration{JunctionKind{JCT_TYPE_TCP_PROXY, [] () -> JunctionFactory* { return new TCPProxyJunctionFactory(); }}};
}  // namespace
