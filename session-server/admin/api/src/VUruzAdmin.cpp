#include "VUruzAdmin.h"

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/Call.h"
#include "dvqlv/dv_vuruz_admin_protocol.h"

using namespace bexsec_axiscpp;

namespace dvqlv_admin {
namespace {

constexpr const char* kNs = DV_VURUZ_ADMIN_SERVICE_NS;
constexpr size_t kMaxSecureArguments = 8;

}  // namespace

VUruzAdmin::VUruzAdmin() : Stub(DV_VURUZ_ADMIN_DEFAULT_LOCATION, APTHTTP1_1) {}

VUruzAdmin::VUruzAdmin(const char* endpoint, AXIS_PROTOCOL_TYPE protocol) : Stub(endpoint, protocol) {}

VUruzAdmin::~VUruzAdmin() = default;

void VUruzAdmin::SetSecure(const char* first, ...) {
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

void VUruzAdmin::includeSecure() {
    for (const std::string& argument : secure_) getCall()->setTransportProperty(SECURE_PROPERTIES, argument.c_str());
}

template <typename T>
T* VUruzAdmin::invoke(const char* operation, const char* request, AttributeList* attributes, AXIS_DESERIALIZE_FUNCT read,
                      AXIS_OBJECT_CREATE_FUNCT create, AXIS_OBJECT_DELETE_FUNCT destroy) {
    Call* call = getCall();
    if (call->initialize(DOC_PROVIDER) != AXIS_SUCCESS) return nullptr;
    T* answer = nullptr;
    try {
        if (call->getTransportProperty("SOAPAction", false) == nullptr) call->setTransportProperty(SOAPACTION_HEADER, "");
        call->setSOAPVersion(SOAP_VER_1_1);
        call->setOperation(operation, kNs);
        includeSecure();
        applyUserPreferences();
        const std::string prefix = call->getNamespacePrefix(kNs);
        if (request != nullptr) call->addParameter(request, (prefix + ":request").c_str(), XSD_STRING);
        call->addCmplxParameter(attributes, Axis_Serialize_AttributeList, (prefix + ":inAttrs").c_str(), kNs);
        if (call->invoke() == AXIS_SUCCESS &&
            call->checkMessage((std::string(operation) + "Response").c_str(), kNs) == AXIS_SUCCESS)
            answer = static_cast<T*>(
                call->getCmplxObject(read, create, destroy, (std::string(operation) + "Return").c_str(), kNs));
    } catch (const AxisException& e) {
        std::optional<OtherFaultException> fault;
        if (e.getExceptionCode() == AXISC_SOAP_FAULT) fault = call->faultException("Fault", DV_VURUZ_ADMIN_DEFAULT_LOCATION);
        call->unInitialize();
        release(answer);
        if (fault) throw *fault;
        throw;
    }
    call->unInitialize();
    return answer;
}

VUruzExecuteResponse* VUruzAdmin::execute(const char* request, AttributeList* attributes) {
    return invoke<VUruzExecuteResponse>("execute", request, attributes, Axis_DeSerialize_VUruzExecuteResponse,
                                        Axis_Create_VUruzExecuteResponse, Axis_Delete_VUruzExecuteResponse);
}

AttributeList* VUruzAdmin::getVersion(AttributeList* attributes) {
    return invoke<AttributeList>("getVersion", nullptr, attributes, Axis_DeSerialize_AttributeList,
                                 Axis_Create_AttributeList, Axis_Delete_AttributeList);
}

}  // namespace dvqlv_admin
