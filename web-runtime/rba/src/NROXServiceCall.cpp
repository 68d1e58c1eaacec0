/*
 * Runs one evaluation through the Axis stub kept in the handle and reports a service fault as a
 * message and a trace line.
 */
#include "NROXServiceCall.h"

#include "AuthzService.h"
#include "RBAMsg.h"
#include "bexsec_axiscpp/AxisException.h"
#include "dvwsoap/DVWSOAPHandle.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rba_globals.h"
#include "rba_msgs.h"

// The variable arguments are read in a fixed order, request first and then the answer slot, and
// must have exactly these pointer types. Exceptions other than OtherFaultException pass on to the
// caller.
unsigned long NROXServiceCall::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const auto* request = va_arg(args, const bexsec_axiscpp::AnyType*);
    auto** answer = va_arg(args, bexsec_axiscpp::AnyType**);
    auto* stub = static_cast<AuthzService*>(handle->axisHandle());
    try {
        *answer = stub->EvaluateXACML(request);
    } catch (const bexsec_axiscpp::OtherFaultException& fault) {
        if (nroxCatalog != nullptr)
            nroxCatalog->printMsg(QNFBA0313E, memberUrl, fault.what(), fault.getExceptionCode(),
                                  fault.getExceptionCode());
        DVWSOAP_TRACE(trace_, 5, "The decision service answered with a fault: %s\n", fault.what());
    }
    // Also reached after a fault, so the result alone does not show that an answer came.
    return 0;
}
