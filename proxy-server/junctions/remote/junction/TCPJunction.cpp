#include "junctions/remote/TCPJunction.h"

#include "junctions/JunctionKinds.h"

#include "junctions/remote/TCPJunctionServer.h"

JunctionServer* TCPJunction::newServer(const kv_uuid_t& uuid) { return new TCPJunctionServer(uuid); }

namespace {
const JunctionKindRegistration registration{JunctionKind{JCT_TYPE_TCP, [] () -> JunctionFactory* { return new TCPJunctionFactory(); }}};
}  // namespace
