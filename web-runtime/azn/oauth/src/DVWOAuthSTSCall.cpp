/*
 * Makes the validation request through the SOAP handle's token service stub and hands the answer
 * back through the variable arguments. The arguments carry no types, so they have to be read in
 * the order the caller passed them: first the request content, then the place for the answer.
 */
#include "DVWOAuthSTSCall.h"

#include "bexsec_axiscpp/AxisException.h"
#include "dvwsoap/DVWSOAPHandle.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rvox/SecurityTokenService.h"
#include "wds_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

unsigned long DVWOAuthSTSCall::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const auto* request = va_arg(args, const bexsec_axiscpp::AnyType*);
    auto** response = va_arg(args, bexsec_axiscpp::AnyType**);
    auto* stub = static_cast<SecurityTokenService*>(handle->axisHandle());
    try {
        bexsec_axiscpp::AnyType* answer = stub->RequestSecurityToken(request);
        // A call that ends without an answer is logged and reported as an error, and *response
        // stays untouched.
        if (answer == nullptr) {
            KV_SVC_MSG(dvdsess_svc_handle, wds_s_stsclient, svc_c_sev_error, QNFDS0453E,
                       "RequestSecurityTokenResponseCollection");
            return QNFDS0454E;
        }
        *response = answer;
    } catch (const bexsec_axiscpp::OtherFaultException& fault) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2852E, memberUrl, fault.what(),
                   fault.getExceptionCode(), fault.getExceptionCode());
    }
    return 0;
}
