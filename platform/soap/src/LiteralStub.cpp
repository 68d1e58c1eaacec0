#include "bexsec_axiscpp/LiteralStub.h"

#include <cstdarg>
#include <cstdint>
#include <optional>

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/Call.h"

namespace bexsec_axiscpp {
namespace {

constexpr size_t kMaxSecureArguments = 8;

}  // namespace

void LiteralStub::SetSecure(const char* first, ...) {
    secure_.clear();
    va_list args;
    va_start(args, first);
    for (const char* argument = first; argument != nullptr && secure_.size() < kMaxSecureArguments;
         argument = va_arg(args, const char*)) {
        secure_.emplace_back(reinterpret_cast<std::uintptr_t>(argument) == 1 ? "true" : argument);
    }
    va_end(args);
    if (secure_.size() == 6) secure_.emplace_back("false");
}

void LiteralStub::includeSecure() {
    for (const std::string& argument : secure_) getCall()->setTransportProperty(SECURE_PROPERTIES, argument.c_str());
}

void LiteralStub::invokeLiteral(const char* operation, const char* ns, const char* faultNs,
                                const std::function<void(Call*)>& addParameters,
                                const std::function<void(Call*, const char*)>& read) {
    Call* call = getCall();
    if (call->initialize(DOC_PROVIDER) != AXIS_SUCCESS) return;
    try {
        if (call->getTransportProperty("SOAPAction", false) == nullptr) call->setTransportProperty(SOAPACTION_HEADER, "");
        call->setSOAPVersion(SOAP_VER_1_1);
        call->setOperation(operation, ns);
        includeSecure();
        applyUserPreferences();
        addParameters(call);
        if (call->invoke() == AXIS_SUCCESS &&
            call->checkMessage((std::string(operation) + "Response").c_str(), ns) == AXIS_SUCCESS)
            read(call, (std::string(operation) + "Return").c_str());
    } catch (const AxisException& e) {
        std::optional<OtherFaultException> fault;
        if (e.getExceptionCode() == AXISC_SOAP_FAULT) fault = call->faultException("Fault", faultNs);
        call->unInitialize();
        if (fault) throw *fault;
        throw;
    }
    call->unInitialize();
}

}  // namespace bexsec_axiscpp
