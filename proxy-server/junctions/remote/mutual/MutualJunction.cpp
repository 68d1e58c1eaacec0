#include "junctions/remote/MutualJunction.h"

#include "junctions/remote/MutualJunctionServer.h"

JunctionServer* MutualJunction::newServer(const kv_uuid_t& uuid) { return new MutualJunctionServer(uuid); }
