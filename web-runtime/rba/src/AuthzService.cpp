#include "AuthzService.h"

#include <cstdarg>
#include <cstdint>
#include <optional>

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/Call.h"

using namespace bexsec_axiscpp;

namespace {

std::string g_action = "http://www.corvane.com/security/nrox/AuthzService/XACML";

}  // namespace

void AuthzService::setActionURI(const std::string& uri) { g_action = uri; }

AuthzService::AuthzService() : Stub("http://localhost:9080/nrox/authz/services/AuthzService", APTHTTP1_1) {}

AuthzService::AuthzService(const char* endpoint, AXIS_PROTOCOL_TYPE protocol) : Stub(endpoint, protocol) {}

AuthzService::~AuthzService() = default;

void AuthzService::SetSecure(const char* text, ...) {
    va_list args;
    va_start(args, text);
    int count = 0;
    for (const char* t = text; t != nullptr && count < 8; t = va_arg(args, const char*)) {
        secure_[count++] = reinterpret_cast<uintptr_t>(t) == 1 ? "true" : t;
    }
    va_end(args);
    if (count == 6) secure_[6] = "false";
}

void AuthzService::includeSecure() {
    Call* call = getCall();
    for (const std::string& text : secure_)
        if (!text.empty()) call->setTransportProperty(SECURE_PROPERTIES, text.c_str());
}

AnyType* AuthzService::EvaluateXACML(const AnyType* request) {
    Call* call = getCall();
    if (call->initialize(DOC_PROVIDER) != AXIS_SUCCESS) return nullptr;
    AnyType* answer = nullptr;
    try {
        if (call->getTransportProperty("SOAPAction", false) == nullptr)
            call->setTransportProperty(SOAPACTION_HEADER, g_action.c_str());
        call->setSOAPVersion(SOAP_VER_1_1);
        call->setOperation("Request", kXacmlContext);
        includeSecure();
        applyUserPreferences();
        call->addAnyObject(request);
        if (call->invoke() == AXIS_SUCCESS && call->checkMessage("Response", kXacmlContext) == AXIS_SUCCESS)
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
