// The client stub of the administration service: "execute" (a request name
// and its attributes; the answer's result groups and status) and
// "getVersion", SOAP 1.1 document/literal in the service namespace. The
// request's children are named "<prefix>:request" and "<prefix>:inAttrs"
// with the prefix the engine gives the namespace.
//
// Transport problems leave as the engine's exceptions; a SOAP fault leaves
// as OtherFaultException with its "Fault" detail of the default-location
// namespace (or, when that is empty, the whole fault as XML text). An
// answer of another element is no answer (null), without exception.
#ifndef DVQLV_VURUZADMIN_H
#define DVQLV_VURUZADMIN_H

#include "VUruzAdminTypes.h"
#include "bexsec_axiscpp/LiteralStub.h"

namespace dvqlv_admin {

class VUruzAdmin : public bexsec_axiscpp::LiteralStub {
public:
    VUruzAdmin();
    VUruzAdmin(const char* endpoint, bexsec_axiscpp::AXIS_PROTOCOL_TYPE protocol);
    ~VUruzAdmin() override;

    // A new answer owned by the caller (release it with release()), or null.
    VUruzExecuteResponse* execute(const char* request, AttributeList* attributes);
    AttributeList* getVersion(AttributeList* attributes);

private:
    template <typename T>
    T* invoke(const char* operation, const char* request, AttributeList* attributes,
              bexsec_axiscpp::AXIS_DESERIALIZE_FUNCT read, bexsec_axiscpp::AXIS_OBJECT_CREATE_FUNCT create,
              bexsec_axiscpp::AXIS_OBJECT_DELETE_FUNCT destroy);
};

}  // namespace dvqlv_admin

#endif
