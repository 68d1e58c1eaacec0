// The junction kind that reaches its back-end servers over TLS through an
// HTTP proxy: a CONNECT tunnel through the proxy, then TLS to the back end
// inside it.
#ifndef JUNCTIONS_REMOTE_SSLPROXYJUNCTION_H
#define JUNCTIONS_REMOTE_SSLPROXYJUNCTION_H

#include "junctions/remote/SSLJunction.h"
#include "junctions/remote/ThirdPartyJunction.h"

class SSLProxyJunction : public ThirdPartyJunction {
  public:
    explicit SSLProxyJunction(const char* point) : ThirdPartyJunction(point) {}
    uint32_t getType() const override { return JCT_TYPE_SSL_PROXY; }
    // HTTPS.
    uint32_t getProtocolFlag() const override { return 4; }
    JunctionServer* newServer(const kv_uuid_t& uuid) override;
};

class SSLProxyJunctionFactory : public JunctionFactory {
  public:
    bool handlesJunctionType(uint32_t type) const override { return type == JCT_TYPE_SSL_PROXY; }
    Junction* newJunction(const char* point, uint32_t) override {
        SSLJunctionFactory::noteTlsJunction();
        return new SSLProxyJunction(point);
    }
};

#endif
