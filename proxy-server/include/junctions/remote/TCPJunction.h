// The junction kind that reaches its back-end servers over plain TCP.
#ifndef JUNCTIONS_REMOTE_TCPJUNCTION_H
#define JUNCTIONS_REMOTE_TCPJUNCTION_H

#include "junctions/remote/ThirdPartyJunction.h"

class TCPJunction : public ThirdPartyJunction {
  public:
    explicit TCPJunction(const char* point) : ThirdPartyJunction(point) {}
    uint32_t getType() const override { return JCT_TYPE_TCP; }
    // Plain HTTP.
    uint32_t getProtocolFlag() const override { return 2; }
    JunctionServer* newServer(const kv_uuid_t& uuid) override;
};

class TCPJunctionFactory : public JunctionFactory {
  public:
    bool handlesJunctionType(uint32_t type) const override { return type == JCT_TYPE_TCP; }
    Junction* newJunction(const char* point, uint32_t) override { return new TCPJunction(point); }
};

#endif
