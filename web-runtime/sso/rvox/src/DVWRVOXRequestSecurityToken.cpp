#include "DVWRVOXRequestSecurityToken.h"

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/HeaderBlock.h"
#include "dvwsoap/DVWSOAPHandle.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rvox/SecurityTokenService.h"
#include "wds_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

constexpr const char* kSecext =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";

// The stub goes back to its pool without the header blocks of this call.
struct HeaderGuard {
    bexsec_axiscpp::Stub* stub;
    ~HeaderGuard() { stub->deleteSOAPHeaderBlocks(); }
};

}  // namespace

DVWRVOXRequestSecurityToken::DVWRVOXRequestSecurityToken(DVWSOAPTrace* trace)
    : DVWSOAPCall("RequestSecurityToken", true, nullptr, trace) {}

unsigned long DVWRVOXRequestSecurityToken::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const char* pac = va_arg(args, const char*);
    const auto* request = va_arg(args, const bexsec_axiscpp::AnyType*);
    auto** response = va_arg(args, bexsec_axiscpp::AnyType**);
    auto* stub = static_cast<SecurityTokenService*>(handle->axisHandle());
    HeaderGuard guard{stub};
    bexsec_axiscpp::HeaderBlock* security = stub->createSOAPHeaderBlock("Security", kSecext, "wsse");
    bexsec_axiscpp::HeaderBlock* token = security->createChild("BinarySecurityToken", "wsse", kSecext);
    token->addAttribute("ValueType", kRvoxPacValueType);
    token->addAttribute("EncodingType", kRvoxPacEncodingType);
    token->setText(pac != nullptr ? pac : "");
    try {
        bexsec_axiscpp::AnyType* answer = stub->RequestSecurityTokenCollection(request);
        if (answer == nullptr) {
            KV_SVC_MSG(dvdsess_svc_handle, wds_s_stsclient, svc_c_sev_error, QNFDS0453E,
                       "RequestSecurityTokenResponseCollection");
            return QNFDS0454E;
        }
        *response = answer;
    } catch (const bexsec_axiscpp::OtherFaultException& fault) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2852E, memberUrl, fault.what(),
                   fault.getExceptionCode(), fault.getExceptionCode());
        DVWSOAP_TRACE(trace_, 5, "The token service answered with a fault: %s\n", fault.what());
    }
    return 0;
}
