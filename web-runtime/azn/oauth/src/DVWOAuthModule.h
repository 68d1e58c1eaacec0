// The OAuth decision logic: reads the plug-in's keys and pages, keeps the
// token-service cluster (and is the SOAP service factory of its stubs,
// pings and cluster) and the response cache, and decides one request:
// permit with the service's attributes as request headers, an error page
// (400, 401 or 502), or a request for the POST body.
#ifndef OAUTH_DVWOAUTHMODULE_H
#define OAUTH_DVWOAUTHMODULE_H

#include <string>

#include "DVWOAuthResponseCache.h"
#include "azn.h"
#include "dvwsoap/DVWSOAPClusterMgr.h"
#include "dvwsoap/DVWSOAPServiceFactory.h"

class DVWSOAPCluster;

class DVWOAuthServiceFactory : public DVWSOAPServiceFactory {
public:
    bexsec_axiscpp::Stub* makeStub() override;
    DVWSOAPCall* makePingCall(DVWSOAPClusterMember* member) override;
    DVWSOAPCluster* makeCluster() override;
    void SetSecure(bexsec_axiscpp::Stub* stub, const char* setting) override;
    const char* getStanzaName() override { return "rvox-cluster"; }
};

class DVWOAuthModule : public DVWOAuthServiceFactory {
public:
    enum rsp_body_e { kBadRequest = 0, kUnauthorized = 1, kBadGateway = 2 };

    DVWOAuthModule() = default;
    ~DVWOAuthModule() override;
    DVWOAuthModule(const DVWOAuthModule&) = delete;
    DVWOAuthModule& operator=(const DVWOAuthModule&) = delete;

    unsigned long initialize(const char* configFile);
    unsigned long authorize(azn_attrlist_h_t applicationContext, int* permission, azn_attrlist_h_t* permissionInfo);
    unsigned long shutdown();
    unsigned long constructResponse(rsp_body_e kind, const std::string& challenge, azn_attrlist_h_t* permissionInfo);
    unsigned long loadResponseFile(const char* path, rsp_body_e kind);

    DVWOAuthResponseCache& cache() { return cache_; }
    bool initialized() const { return cluster_ != nullptr; }

private:
    DVWSOAPClusterMgr clusterMgr_;
    DVWSOAPCluster* cluster_ = nullptr;
    std::string realm_, oauthChallenge_, bearerChallenge_;
    bool applyNativePolicy_ = false;
    bool lwsEncode_ = true;
    std::string fedIdParam_, defaultFedId_, modeParam_, defaultMode_;
    DVWOAuthResponseCache cache_;
    std::string pages_[3];
};

extern DVWOAuthModule dvw_oauthmod;

#endif
