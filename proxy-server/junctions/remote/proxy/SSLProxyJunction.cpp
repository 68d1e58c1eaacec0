/*
 * Ties the JCT_TYPE_SSL_PROXY kind to its factory during static initialisation and creates the
 * servers that reach their back end through a proxy tunnel.
 */
#include "junctions/remote/SSLProxyJunction.h"

#include "junctions/JunctionKinds.h"

#include "junctions/remote/SSLProxyJunctionServer.h"

JunctionServer* SSLProxyJunction::newServer(const kv_uuid_t& uuid) {
    return new SSLProxyJunctionServer(uuid);
}

namespace {
const JunctionKindRegistration registration{JunctionKind{JCT_TYPE_SSL_PROXY, [] () -> JunctionFactory* { return new SSLProxyJunctionFactory(); }}};
}  // namespace
