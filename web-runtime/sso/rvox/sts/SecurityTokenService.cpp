#include "rvox/SecurityTokenService.h"

#include <optional>

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/Call.h"

using namespace bexsec_axiscpp;

namespace {

constexpr const char* kAnswerElement = "RequestSecurityTokenResponseCollection";

}  // namespace

SecurityTokenService::SecurityTokenService() : Stub(kDefaultEndpoint, APTHTTP1_1) {}

SecurityTokenService::SecurityTokenService(const char* endpoint, AXIS_PROTOCOL_TYPE protocol)
    : Stub(endpoint, protocol) {}

AnyType* SecurityTokenService::RequestSecurityToken(const AnyType* request) {
    return run("RequestSecurityToken", "", request);
}

AnyType* SecurityTokenService::RequestSecurityTokenCollection(const AnyType* request) {
    return run("RequestSecurityTokenCollection", "null", request);
}

AnyType* SecurityTokenService::run(const char* operation, const char* action, const AnyType* request) {
    Call* call = getCall();
    if (call->initialize(DOC_PROVIDER) != AXIS_SUCCESS) return nullptr;
    AnyType* answer = nullptr;
    try {
        if (call->getTransportProperty("SOAPAction", false) == nullptr)
            call->setTransportProperty(SOAPACTION_HEADER, action);
        call->setSOAPVersion(SOAP_VER_1_1);
        call->setOperation(operation, dvwsts::kWsTrust13);
        if (!secure_.empty()) call->setTransportProperty(SECURE_PROPERTIES, secure_.c_str());
        applyUserPreferences();
        call->addAnyObject(request);
        if (call->invoke() == AXIS_SUCCESS && call->checkMessage(kAnswerElement, dvwsts::kWsTrust13) == AXIS_SUCCESS)
            answer = call->getAnyObject();
        call->unInitialize();
    } catch (const AxisException& e) {
        freeAnyType(answer);
        if (e.getExceptionCode() == AXISC_SOAP_FAULT) {
            std::optional<OtherFaultException> fault = call->faultException(nullptr, nullptr);
            call->unInitialize();
            if (fault) throw *fault;
        }
        call->unInitialize();
        throw;
    }
    return answer;
}
