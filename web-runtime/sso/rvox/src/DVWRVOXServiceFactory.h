// What the SOAP client library makes for the token client's clusters:
// token-service stubs, the member ping and plain clusters read from
// [rvox-cluster:<name>].
#ifndef RVOX_DVWRVOXSERVICEFACTORY_H
#define RVOX_DVWRVOXSERVICEFACTORY_H

#include "dvwsoap/DVWSOAPServiceFactory.h"

class DVWRVOXServiceFactory : public DVWSOAPServiceFactory {
public:
    bexsec_axiscpp::Stub* makeStub() override;
    DVWSOAPCall* makePingCall(DVWSOAPClusterMember* member) override;
    DVWSOAPCluster* makeCluster() override;
    void SetSecure(bexsec_axiscpp::Stub* stub, const char* environment) override;
    const char* getStanzaName() override;
};

#endif
