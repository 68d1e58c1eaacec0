// What a user of the SOAP client library provides once per kind of service:
// the service's stubs, the ping call that tests a member, the cluster object
// (a subclass may read configuration of its own) and the stanza naming the
// service's clusters.
#ifndef DVWSOAP_DVWSOAPSERVICEFACTORY_H
#define DVWSOAP_DVWSOAPSERVICEFACTORY_H

namespace bexsec_axiscpp {
class Stub;
}
class DVWSOAPCall;
class DVWSOAPCluster;
class DVWSOAPClusterMember;

class DVWSOAPServiceFactory {
public:
    // A new stub of the service, or null.
    virtual bexsec_axiscpp::Stub* makeStub() = 0;
    // A new call bound to the member whose request is the service's ping,
    // or null; it is run with no arguments and deleted afterwards.
    virtual DVWSOAPCall* makePingCall(DVWSOAPClusterMember* member) = 0;
    // A new cluster (or subclass), not yet initialised, or null.
    virtual DVWSOAPCluster* makeCluster() = 0;
    // Gives a secure member's stub its TLS environment text ("0x<address>"
    // of the member's toolkit environment); the stub hands it to its call
    // as secure properties (transport property 5) in every request.
    virtual void SetSecure(bexsec_axiscpp::Stub* stub, const char* environment) = 0;
    // The stanza describing the clusters (qualified by the cluster name).
    virtual const char* getStanzaName() = 0;

    virtual ~DVWSOAPServiceFactory() = default;
};

#endif
