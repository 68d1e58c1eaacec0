#include "dvvuruz/DVWQLVServiceFactory.h"

#include <new>

#include "dvvuruz/DVWQLVCalls.h"
#include "dvvuruz/DVWQLVCluster.h"
#include "dvvuruz/VUruz.h"

DVWQLVServiceFactory* DVWQLVServiceFactory::instance() {
    static auto* factory = new DVWQLVServiceFactory();
    return factory;
}

bexsec_axiscpp::Stub* DVWQLVServiceFactory::makeStub() { return new (std::nothrow) VUruz(); }

DVWSOAPCall* DVWQLVServiceFactory::makePingCall(DVWSOAPClusterMember* member) {
    return new (std::nothrow) DVWQLVPing(member);
}

DVWSOAPCluster* DVWQLVServiceFactory::makeCluster() { return new (std::nothrow) DVWQLVCluster(); }

void DVWQLVServiceFactory::SetSecure(bexsec_axiscpp::Stub* stub, const char* environment) {
    if (stub != nullptr) static_cast<VUruz*>(stub)->SetSecure(environment, static_cast<const char*>(nullptr));
}
