#include "VUruzAdmin.h"

#include <string>

#include "bexsec_axiscpp/Call.h"
#include "dvqlv/dv_vuruz_admin_protocol.h"

using namespace bexsec_axiscpp;

namespace dvqlv_admin {
namespace {

constexpr const char* kNs = DV_VURUZ_ADMIN_SERVICE_NS;

}  // namespace

VUruzAdmin::VUruzAdmin() : LiteralStub(DV_VURUZ_ADMIN_DEFAULT_LOCATION, APTHTTP1_1) {}

VUruzAdmin::VUruzAdmin(const char* endpoint, AXIS_PROTOCOL_TYPE protocol) : LiteralStub(endpoint, protocol) {}

VUruzAdmin::~VUruzAdmin() = default;

template <typename T>
T* VUruzAdmin::invoke(const char* operation, const char* request, AttributeList* attributes, AXIS_DESERIALIZE_FUNCT read,
                      AXIS_OBJECT_CREATE_FUNCT create, AXIS_OBJECT_DELETE_FUNCT destroy) {
    T* answer = nullptr;
    invokeLiteral(
        operation, kNs, DV_VURUZ_ADMIN_DEFAULT_LOCATION,
        [&](Call* call) {
            const std::string prefix = call->getNamespacePrefix(kNs);
            if (request != nullptr) call->addParameter(request, (prefix + ":request").c_str(), XSD_STRING);
            call->addCmplxParameter(attributes, Axis_Serialize_AttributeList, (prefix + ":inAttrs").c_str(), kNs);
        },
        [&](Call* call, const char* element) {
            answer = static_cast<T*>(call->getCmplxObject(read, create, destroy, element, kNs));
        });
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
