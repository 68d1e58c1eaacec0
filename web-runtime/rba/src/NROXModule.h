// The risk-based decision logic: reads the plug-in's keys, keeps the SOAP
// cluster of decision-service members (and is the SOAP service factory of
// its stubs, pings and cluster), and decides by asking the service with an
// XACML request: a permit, a refusal, a redirect that makes the browser
// fulfil an obligation, a step-up level, or a 502 page (or a permit) when
// the service cannot be reached.
#ifndef RBA_NROXMODULE_H
#define RBA_NROXMODULE_H

#include <string>

#include "NROXRequest.h"
#include "azn.h"
#include "dvwsoap/DVWSOAPClusterMgr.h"
#include "dvwsoap/DVWSOAPServiceFactory.h"

class DVWSOAPCluster;
class NROXData;
class NROXResponse;

class NROXServiceFactory : public DVWSOAPServiceFactory {};

class NROXModule : public NROXServiceFactory {
public:
    enum rsp_body_e { kUnreachable = 0 };

    NROXModule() = default;
    ~NROXModule() override;
    NROXModule(const NROXModule&) = delete;
    NROXModule& operator=(const NROXModule&) = delete;

    unsigned long initialize(const char* configFile);
    unsigned long authorize(azn_creds_h_t credential, azn_attrlist_h_t applicationContext, const char* objectName,
                            const char* operation, int* permission, azn_attrlist_h_t* permissionInfo,
                            AuditMap* auditMap);
    unsigned long shutdown();

    bool applyNativePolicy() const { return applyNativePolicy_; }

    // The service factory.
    bexsec_axiscpp::Stub* makeStub() override;
    DVWSOAPCall* makePingCall(DVWSOAPClusterMember* member) override;
    DVWSOAPCluster* makeCluster() override;
    void SetSecure(bexsec_axiscpp::Stub* stub, const char* setting) override;
    const char* getStanzaName() override { return "nrox-cluster"; }

    // 0 with the policy id and the inherited POP (read in every mode); 1
    // without a context id, 2 in the inherited-POP mode without one.
    int findPolicyID(azn_attrlist_h_t applicationContext, std::string* policyId, std::string* inheritedPop);
    static int getInheritedPOP(azn_attrlist_h_t applicationContext, std::string* out);
    static int getAttrlistFirstValue(azn_attrlist_h_t list, const char* name, std::string* out);
    static int haveObligationURL(const char* obligation, std::string* url);
    static int redirectToObligationURL(const std::string& url, const NROXResponse& answer, int* permission,
                                       azn_attrlist_h_t permissionInfo);
    static uint64_t getCurrentAuthLevel(const NROXData& data);
    unsigned long constructResponse(rsp_body_e kind, azn_attrlist_h_t* permissionInfo);

private:
    DVWSOAPClusterMgr clusterMgr_;
    DVWSOAPCluster* cluster_ = nullptr;
    std::string contextID_, version_, serverName_;
    bool applyNativePolicy_ = false;
    bool useRealClientIP_ = true;
    bool hasContextID_ = false;
    bool provideOldAttrIDs_ = false;
    bool hasSpecialEAS_ = false;
    bool permitWhenUnavailable_ = false;
};

unsigned long rba_retrieve_ytcred_attrs(azn_attrlist_h_t* list, azn_creds_h_t credential);
void trc_azn_attr_list(const char* name, azn_attrlist_h_t list);

#endif
