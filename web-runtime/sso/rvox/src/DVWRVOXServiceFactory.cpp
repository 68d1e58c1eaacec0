#include "DVWRVOXServiceFactory.h"

#include "dvwsoap/DVWSOAPCluster.h"
#include "rvox/DVWRVOXPing.h"
#include "rvox/SecurityTokenService.h"
#include "rvox_names.h"
#include "rvox_trace.h"

bexsec_axiscpp::Stub* DVWRVOXServiceFactory::makeStub() { return new SecurityTokenService(); }

DVWSOAPCall* DVWRVOXServiceFactory::makePingCall(DVWSOAPClusterMember* member) {
    return new DVWRVOXPing(member, rvox_trace());
}

DVWSOAPCluster* DVWRVOXServiceFactory::makeCluster() { return new DVWSOAPCluster(); }

void DVWRVOXServiceFactory::SetSecure(bexsec_axiscpp::Stub* stub, const char* environment) {
    static_cast<SecurityTokenService*>(stub)->SetSecure(environment);
}

const char* DVWRVOXServiceFactory::getStanzaName() { return dvw_rvoxsso_init_statics().clusterStanza.local(); }
