// How the session client plugs into the SOAP client: stubs of the session
// management server, its ping, its clusters (which read "response-by") and
// the stanza of its clusters, "vuruz-cluster" (qualified by the cluster's
// name). One factory exists per process; it is never freed.
#ifndef DVVURUZ_DVWQLVSERVICEFACTORY_H
#define DVVURUZ_DVWQLVSERVICEFACTORY_H

#include "dvwsoap/DVWSOAPServiceFactory.h"

class DVWQLVServiceFactory : public DVWSOAPServiceFactory {
public:
    static constexpr const char* kStanza = "vuruz-cluster";

    // The process's factory, made on first use.
    static DVWQLVServiceFactory* instance();

    bexsec_axiscpp::Stub* makeStub() override;
    DVWSOAPCall* makePingCall(DVWSOAPClusterMember* member) override;
    DVWSOAPCluster* makeCluster() override;
    void SetSecure(bexsec_axiscpp::Stub* stub, const char* environment) override;
    const char* getStanzaName() override { return kStanza; }
};

#endif
