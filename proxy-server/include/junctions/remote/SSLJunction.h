// The junction kind that reaches its back-end servers over TLS, and its
// factory, which also starts and stops TLS for all junctions.
#ifndef JUNCTIONS_REMOTE_SSLJUNCTION_H
#define JUNCTIONS_REMOTE_SSLJUNCTION_H

#include "dvweb/SSLSettings.h"
#include "junctions/remote/ThirdPartyJunction.h"

class SSLJunction : public ThirdPartyJunction {
  public:
    explicit SSLJunction(const char* point) : ThirdPartyJunction(point) {}
    uint32_t getType() const override { return JCT_TYPE_SSL; }
    // HTTPS.
    uint32_t getProtocolFlag() const override { return 4; }
    JunctionServer* newServer(const kv_uuid_t& uuid) override;
};

class SSLJunctionFactory : public JunctionFactory {
  public:
    bool handlesJunctionType(uint32_t type) const override { return type == JCT_TYPE_SSL; }
    Junction* newJunction(const char* point, uint32_t) override {
        noteTlsJunction();
        return new SSLJunction(point);
    }

    // The junction TLS settings of the configuration table: the [junction]
    // key database, or the [ssl] one when none is given there, protocol
    // switches, time-outs, revocation and device settings.
    static void settingsFromConfiguration(SSLSettings* settings);
    // Starts TLS for all junctions; called once before any junction is
    // built. A failure stops the junction set-up.
    static unsigned long initSSLJunctions(SSLSettings& settings);
    static void shutdownSSLJunctions();
    // Called as a junction that speaks TLS to its back ends is made: the
    // first one reports a server key database that was left out because it
    // is missing (the start-up itself does not).
    static void noteTlsJunction();
};

#endif
