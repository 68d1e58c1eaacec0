// The junction kind that reaches its back-end servers through an HTTP
// proxy over plain TCP: every request goes to the proxy in absolute form.
#ifndef JUNCTIONS_REMOTE_TCPPROXYJUNCTION_H
#define JUNCTIONS_REMOTE_TCPPROXYJUNCTION_H

#include "junctions/remote/ThirdPartyJunction.h"

class TCPProxyJunction : public ThirdPartyJunction {
  public:
    explicit TCPProxyJunction(const char* point) : ThirdPartyJunction(point) {}
    uint32_t getType() const override { return JCT_TYPE_TCP_PROXY; }
    // Plain HTTP.
    uint32_t getProtocolFlag() const override { return 2; }
    JunctionServer* newServer(const kv_uuid_t& uuid) override;
};

class TCPProxyJunctionFactory : public JunctionFactory {
  public:
    bool handlesJunctionType(uint32_t type) const override { return type == JCT_TYPE_TCP_PROXY; }
    Junction* newJunction(const char* point, uint32_t) override { return new TCPProxyJunction(point); }
};

#endif
