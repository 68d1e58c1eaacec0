#include "junctions/remote/TCPJunction.h"

#include "junctions/remote/TCPJunctionServer.h"

JunctionServer* TCPJunction::newServer(const kv_uuid_t& uuid) { return new TCPJunctionServer(uuid); }
