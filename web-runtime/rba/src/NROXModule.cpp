#include "NROXModule.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "AuthzService.h"
#include "NROXConfig.h"
#include "NROXData.h"
#include "NROXException.h"
#include "NROXPingCall.h"
#include "NROXResponse.h"
#include "NROXServiceCall.h"
#include "RBAMsg.h"
#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPHandleMgr.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rba_globals.h"
#include "rba_msgs.h"
#include "rba_secrets.h"
#include "rba_util.h"
#include "webcore/dvw_marshal.h"
#include "webcore/kvw_config.h"

namespace {

// Status of a decision whose object name has no resource part, and of one
// whose request could not be built: the decision fails, nothing is sent.
constexpr unsigned long kNoResource = AZN_MINOR_INVALID_OBJECT_NAME;
constexpr unsigned long kRequestNotBuilt = QNFBA0300W;
// Status of an exchange that brought no answer (a fault).
constexpr unsigned long kNoAnswer = QNFBA0311W;

const kvw_config_interface_s* entryReaders() {
    static const kvw_config_interface_s table = {nrox_load_entry_with_obfuscation_support, kvw_release_entry_data,
                                                 kvw_load_stanza, kvw_release_stanza_data};
    return &table;
}

struct Values {
    char** values = nullptr;
    ~Values() { kvw_release_entry_data(values); }
};

// The first value of the key, or false.
bool firstValue(const char* configFile, const char* stanza, const char* key, std::string* out) {
    Values v;
    if (!kvw_load_entry(configFile, stanza, nullptr, key, &v.values, 0) || v.values == nullptr ||
        v.values[0] == nullptr)
        return false;
    for (char** p = v.values; *p != nullptr; ++p) DVWSOAP_TRACE(&nroxtrc, 8, "[%s] %s = %s\n", stanza, key, *p);
    *out = v.values[0];
    return true;
}

// The permission information's list, made when there is none.
unsigned long permissionList(azn_attrlist_h_t* permissionInfo) {
    if (!azn_util_handle_is_valid(*permissionInfo)) *permissionInfo = 0;
    if (*permissionInfo == 0) {
        const azn_status_t st = azn_attrlist_create(permissionInfo);
        if (st != 0) return azn_error_major(st);
    }
    return 0;
}

}  // namespace

NROXModule::~NROXModule() { shutdown(); }

bexsec_axiscpp::Stub* NROXModule::makeStub() { return new AuthzService(); }

DVWSOAPCall* NROXModule::makePingCall(DVWSOAPClusterMember* member) {
    return new NROXPingCall("ping", true, member, &nroxtrc);
}

DVWSOAPCluster* NROXModule::makeCluster() { return new DVWSOAPCluster(); }

void NROXModule::SetSecure(bexsec_axiscpp::Stub* stub, const char* setting) {
    static_cast<AuthzService*>(stub)->SetSecure(setting, nullptr);
}

unsigned long NROXModule::initialize(const char* configFile) {
    if (cluster_ != nullptr) return 0;
    struct Key {
        const char* key;
        const char* stanza;
        bool required;
        std::string value;
        bool found;
    } keys[] = {
        {"cluster-name", "nrox-eas", true, {}, false},
        {"apply-zel-native-policy", "nrox-eas", true, {}, false},
        {"context-id", "nrox-eas", false, {}, false},
        {"use_real_client_ip", "nrox-eas", false, {}, false},
        {"provide_700_attribute_ids", "nrox-eas", false, {}, false},
        {"version", "vortane-config", true, {}, false},
        {"server-name", "server", true, {}, false},
        {"special-eas", "aznapi-configuration", false, {}, false},
        {"permit-when-no-nrox-available", "nrox-eas", false, {}, false},
        {"decision-service-uri", "nrox-eas", false, {}, false},
    };
    for (Key& k : keys) {
        k.found = firstValue(configFile, k.stanza, k.key, &k.value);
        if (!k.found && k.required) {
            if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0303E, k.key, k.stanza);
            return 0x1005b3a6;
        }
    }
    contextID_ = keys[2].value;
    version_ = keys[5].value;
    serverName_ = keys[6].value;
    hasContextID_ = !contextID_.empty();

    int flag = 0;
    unsigned long status = dvw_util_unmarshal_bool(keys[1].value.c_str(), &flag);
    if (status != 0) {
        if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0304E, status);
        return status;
    }
    applyNativePolicy_ = flag != 0;
    const std::pair<Key*, bool*> optional[] = {
        {&keys[3], &useRealClientIP_}, {&keys[4], &provideOldAttrIDs_}, {&keys[8], &permitWhenUnavailable_}};
    for (const auto& [k, target] : optional) {
        if (k->value.empty()) continue;
        if (dvw_util_unmarshal_bool(k->value.c_str(), &flag) == 0) *target = flag != 0;
    }
    hasSpecialEAS_ = !keys[7].value.empty();
    // Process-wide, so set at every start: a start without the key gets
    // the default, not what an earlier start was given.
    const std::string serviceUri = keys[9].value.empty() ? NROXRequest::kDefaultServiceURI : keys[9].value;
    NROXRequest::setServiceURI(serviceUri);
    AuthzService::setActionURI(serviceUri + AuthzService::kActionPath);

    status = clusterMgr_.initialize(this, &nroxtrc);
    if (status != 0) {
        if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0305E, status);
        return status;
    }
    const dvw_soap_config_interface_t config = {entryReaders(), configFile};
    DVWSOAPCluster* cluster = nullptr;
    status = clusterMgr_.addCluster(keys[0].value.c_str(), true, &config, &cluster);
    if (status != 0) {
        if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0306E, status);
        clusterMgr_.shutdown();
        cluster_ = nullptr;
        return status;
    }
    cluster_ = cluster;
    return 0;
}

unsigned long NROXModule::shutdown() {
    if (cluster_ != nullptr) {
        clusterMgr_.shutdown();
        cluster_ = nullptr;
    }
    return 0;
}

int NROXModule::getAttrlistFirstValue(azn_attrlist_h_t list, const char* name, std::string* out) {
    unsigned int count = 0;
    if (list == 0 || azn_attrlist_name_get_num(list, name, &count) != 0) return 1;
    if (count == 0) return 2;
    azn_string_t value = nullptr;
    if (azn_attrlist_get_entry_string_value(list, name, 0, &value) != 0) return 3;
    *out = value != nullptr ? value : "";
    azn_release_string(&value);
    return 0;
}

int NROXModule::getInheritedPOP(azn_attrlist_h_t applicationContext, std::string* out) {
    return getAttrlistFirstValue(applicationContext, "AZN_EAS_POP_ATTACHMENT_ATTRIBUTE", out) == 0 ? 0 : 1;
}

int NROXModule::findPolicyID(azn_attrlist_h_t applicationContext, std::string* policyId, std::string* inheritedPop) {
    const bool havePop = getInheritedPOP(applicationContext, inheritedPop) == 0;
    if (!hasContextID_) return 1;
    if (contextID_ == "context-server-name") {
        *policyId = serverName_;
        return 0;
    }
    if (contextID_ == "context-inherited-pop") {
        if (!hasSpecialEAS_) {
            if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0316W);
            *policyId = serverName_;
            return 0;
        }
        if (!havePop) {
            DVWSOAP_TRACE(&nroxtrc, 3, "The application context holds no inherited POP\n");
            return 2;
        }
        *policyId = *inheritedPop;
        return 0;
    }
    *policyId = contextID_;
    return 0;
}

int NROXModule::haveObligationURL(const char* obligation, std::string* url) {
    return nroxConfig != nullptr && obligation != nullptr && nroxConfig->getObligationURL(obligation, url) == 0 ? 0
                                                                                                                  : 1;
}

int NROXModule::redirectToObligationURL(const std::string& url, const NROXResponse& answer, int* permission,
                                        azn_attrlist_h_t permissionInfo) {
    std::string location = "location: " + url;
    if (const char* id = answer.transactionID()) {
        const std::string query = std::string("TransactionId=") + id;
        const size_t question = location.find('?');
        if (question != std::string::npos)
            location.insert(question + 1, query + "&");
        else
            location += "?" + query;
    }
    if (azn_attrlist_add_entry(permissionInfo, "HTTP_RESPONSE_HEADERS", location.c_str()) != 0) return 1;
    if (azn_attrlist_add_entry_ulong(permissionInfo, "HTTP_RESPONSE_CODE", 302) != 0) return 2;
    if (azn_attrlist_add_entry_ulong(permissionInfo, "SAVE_POST_AUTH_REQ", 1) != 0) return 3;
    *permission = AZN_C_NOT_PERMITTED;
    return 0;
}

uint64_t NROXModule::getCurrentAuthLevel(const NROXData& data) {
    for (const Attribute& record : data.getCredentials())
        if (record.name == "AUTHENTICATION_LEVEL") return stringToUnsignedLong(record.value.c_str());
    throw AuthenticationLevelMissingException("Authentication level missing in credential structure");
}

unsigned long NROXModule::constructResponse(rsp_body_e kind, azn_attrlist_h_t* permissionInfo) {
    if (permissionInfo == nullptr) return 0x1005b5ec;
    unsigned long status = permissionList(permissionInfo);
    if (status != 0) return status;
    // The page text belongs to this decision alone.
    std::string body;
    if (kind == kUnreachable && nroxCatalog != nullptr) nroxCatalog->getMsg(body, QNFBA0311W);
    azn_status_t st = azn_attrlist_add_entry_ulong(*permissionInfo, "HTTP_RESPONSE_CODE", 502);
    if (st == 0) st = azn_attrlist_add_entry(*permissionInfo, "HTTP_RESPONSE_BODY", body.c_str());
    if (st == 0) st = azn_attrlist_add_entry(*permissionInfo, "HTTP_RESPONSE_HEADERS", "content-type: text/html");
    return st != 0 ? azn_error_major(st) : 0;
}

unsigned long rba_retrieve_ytcred_attrs(azn_attrlist_h_t* list, azn_creds_h_t credential) {
    azn_status_t st = azn_attrlist_create(list);
    if (st != 0) return st;
    st = azn_creds_get_attrlist_for_subject(credential, 0, list);
    if (st != 0) return st;
    trc_azn_attr_list("creds_attrlist", *list);
    return 0;
}

void trc_azn_attr_list(const char* name, azn_attrlist_h_t list) {
    if (nroxtrc.level() < 9 || list == 0) return;
    azn_string_t* names = nullptr;
    if (azn_attrlist_get_names(list, &names) != 0 || names == nullptr) return;
    std::string line = std::string("attributeList [") + name + "]:";
    int total = 0;
    for (azn_string_t* n = names; *n != nullptr; ++n, ++total) {
        unsigned int count = 0;
        if (azn_attrlist_name_get_num(list, *n, &count) != 0) {
            DVWSOAP_TRACE(&nroxtrc, 9, "The values of %s cannot be counted\n", *n);
            continue;
        }
        line += std::string(*n) + "=[";
        for (unsigned int i = 0; i < count; ++i) {
            azn_string_t value = nullptr;
            if (azn_attrlist_get_entry_string_value(list, *n, i, &value) != 0) {
                DVWSOAP_TRACE(&nroxtrc, 9, "A value of %s cannot be read\n", *n);
                continue;
            }
            // Credentials and tokens that the request carries stay out.
            const char* shown = value == nullptr ? "<not available>" : rba_secret_name(*n) ? "*****" : value;
            line += std::string("[") + shown + "]";
            azn_release_string(&value);
        }
        line += "] ";
    }
    azn_release_strings(&names);
    DVWSOAP_TRACE(&nroxtrc, 9, "%sThe total number of [%s] attributes is %d.\n", line.c_str(), name, total);
}

unsigned long NROXModule::authorize(azn_creds_h_t credential, azn_attrlist_h_t applicationContext,
                                    const char* objectName, const char* operation, int* permission,
                                    azn_attrlist_h_t* permissionInfo, AuditMap* auditMap) {
    if (auditMap != nullptr) auditMap->emplace("server-name", serverName_);
    if (permission == nullptr) return azn_util_errcode(28, 0);
    if (permissionInfo == nullptr) return 0x1005b5ec;
    unsigned long status = permissionList(permissionInfo);
    if (status != 0) return status;
    trc_azn_attr_list("app_context", applicationContext);
    trc_azn_attr_list("permission_info", *permissionInfo);

    azn_attrlist_h_t credentialList = 0;
    status = rba_retrieve_ytcred_attrs(&credentialList, credential);
    if (status != 0) {
        DVWSOAP_TRACE(&nroxtrc, 3, "The credential's attributes could not be read: 0x%lx\n", status);
        if (credentialList != 0) azn_attrlist_delete(&credentialList);
        return azn_util_errcode(1, static_cast<unsigned int>(status));
    }
    NROXData data;
    struct ListGuard {
        azn_attrlist_h_t* list;
        ~ListGuard() {
            if (*list != 0 && azn_attrlist_delete(list) != 0) DVWSOAP_TRACE(&nroxtrc, 3, "A list was not deleted\n");
        }
    } guard{&credentialList};
    status = data.loadData(credentialList, applicationContext);
    if (status != 0) return azn_util_errcode(1, static_cast<unsigned int>(status));

    std::string policyId, inheritedPop;
    if (findPolicyID(applicationContext, &policyId, &inheritedPop) != 0) policyId = serverName_;

    // The object below the server's own two levels ("/root/instance/path").
    const char* name = objectName != nullptr ? objectName : "";
    const char* resource = name;
    for (int slashes = 0; slashes < 3 && resource != nullptr; ++slashes) {
        resource = std::strchr(slashes == 0 ? resource : resource + 1, '/');
    }
    if (resource == nullptr) {
        DVWSOAP_TRACE(&nroxtrc, 3, "The object %s has no resource part: not permitted\n", name);
        *permission = AZN_C_NOT_PERMITTED;
        return kNoResource;
    }
    const char* op = operation != nullptr ? operation : "";
    const char* action = std::strcmp(op, "r") == 0   ? "read"
                         : std::strcmp(op, "w") == 0 ? "write"
                         : std::strcmp(op, "x") == 0 ? "execute"
                                                     : "unknown";

    NROXRequest request(policyId, version_, serverName_, resource, action, inheritedPop);
    if (request.formatRequest(data, auditMap, useRealClientIP_, provideOldAttrIDs_) != 0) {
        DVWSOAP_TRACE(&nroxtrc, 3, "The decision request could not be built: not permitted\n");
        *permission = AZN_C_NOT_PERMITTED;
        return kRequestNotBuilt;
    }

    NROXServiceCall call("EvaluateNROXRequest", true, nullptr, &nroxtrc);
    DVWSOAPHandleMgr::HandleRef handle;
    bexsec_axiscpp::AnyType* answer = nullptr;
    status = call.execute(cluster_, &handle, nullptr, request.request(), &answer);
    if (status != 0 || answer == nullptr) {
        DVWSOAP_TRACE(&nroxtrc, 2, "The decision service gave no answer: 0x%lx\n", status);
        nrox_eas_cleanup(&answer);
        handle.release();
        if (permitWhenUnavailable_) {
            *permission = AZN_C_PERMITTED;
            if (auditMap != nullptr) auditMap->emplace("pdp-decision", "Permit - permit-when-no-nrox-available");
            return 0;
        }
        const unsigned long built = constructResponse(kUnreachable, permissionInfo);
        if (built != 0) DVWSOAP_TRACE(&nroxtrc, 3, "The 502 page could not be built: 0x%lx\n", built);
        // An exchange that ended without an answer is no decision either.
        *permission = AZN_C_NOT_PERMITTED;
        return status != 0 ? status : kNoAnswer;
    }
    NROXResponse response;
    response.parse(answer);
    nrox_eas_cleanup(&answer);
    handle.release();
    if (auditMap != nullptr)
        auditMap->emplace("pdp-decision", response.decision() != nullptr ? response.decision() : "NoDecision");

    if (const char* obligation = response.obligation()) {
        // A Deny with an obligation is handled as a Permit with one.
        if (auditMap != nullptr) auditMap->emplace("pdp-obligation", obligation);
        std::string url;
        if (haveObligationURL(obligation, &url) == 0) {
            if (redirectToObligationURL(url, response, permission, *permissionInfo) != 0)
                DVWSOAP_TRACE(&nroxtrc, 3, "The redirect of obligation %s could not be set up\n", obligation);
            *permission = AZN_C_NOT_PERMITTED;
            return 0;
        }
        uint64_t required = 0;
        uint64_t current = 0;
        try {
            required = nroxConfig->getAuthenticationLevel(obligation);
        } catch (const AuthenticationLevelMissingException&) {
            *permission = AZN_C_NOT_PERMITTED;
            return 0;
        }
        try {
            current = getCurrentAuthLevel(data);
        } catch (const NROXException& e) {
            DVWSOAP_TRACE(&nroxtrc, 8, "%s\n", e.what());
            *permission = AZN_C_NOT_PERMITTED;
            return 0;
        }
        if (required != current) {
            azn_attrlist_add_entry_ulong(*permissionInfo, azn_perminfo_stepup_level,
                                         static_cast<unsigned long>(static_cast<uint32_t>(required)));
            if (auditMap != nullptr) auditMap->emplace("stepup-level", std::to_string(required));
        }
        *permission = AZN_C_PERMITTED;
        return 0;
    }
    *permission = response.permitted() ? AZN_C_PERMITTED : AZN_C_NOT_PERMITTED;
    DVWSOAP_TRACE(&nroxtrc, 5, "Decision of the service: %s\n",
                  response.decision() != nullptr ? response.decision() : "none");
    return 0;
}
