// The junction kind that reaches each back-end host both over plain TCP and
// over TLS: a request that reached the proxy over HTTPS goes to the
// server's TLS port, one that came over HTTP to its TCP port.
#ifndef JUNCTIONS_REMOTE_MUTUALJUNCTION_H
#define JUNCTIONS_REMOTE_MUTUALJUNCTION_H

#include "junctions/remote/SSLJunction.h"
#include "junctions/remote/ThirdPartyJunction.h"

class MutualJunction : public ThirdPartyJunction {
  public:
    explicit MutualJunction(const char* point) : ThirdPartyJunction(point) {}
    uint32_t getType() const override { return JCT_TYPE_MUTUAL; }
    // The kind's own protocol flag: both schemes.
    uint32_t getProtocolFlag() const override { return 6; }
    JunctionServer* newServer(const kv_uuid_t& uuid) override;
};

class MutualJunctionFactory : public JunctionFactory {
  public:
    bool handlesJunctionType(uint32_t type) const override { return type == JCT_TYPE_MUTUAL; }
    Junction* newJunction(const char* point, uint32_t) override {
        SSLJunctionFactory::noteTlsJunction();
        return new MutualJunction(point);
    }
};

#endif
