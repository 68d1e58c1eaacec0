#include "junctions/remote/MutualJunction.h"

#include "junctions/JunctionKinds.h"

#include "junctions/remote/MutualJunctionServer.h"

JunctionServer* MutualJunction::newServer(const kv_uuid_t& uuid) { return new MutualJunctionServer(uuid); }

namespace {
const JunctionKindRegistration registration{JunctionKind{JCT_TYPE_MUTUAL, [] () -> JunctionFactory* { return new MutualJunctionFactory(); }}};
}  // namespace
