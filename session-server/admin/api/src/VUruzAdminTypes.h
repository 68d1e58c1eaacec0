// The message types of the administration protocol, in the form the SOAP
// engine reads and writes them: Attribute (a name and its string values),
// AttributeList (attributes in order) and VUruzExecuteResponse (result
// groups, then the status). They live in a namespace of their own: other
// libraries of the process have types of these names. Texts are C-heap
// strings; arrays are pointers with a count. Each type has the engine's five
// functions (write, read, make, delete, size); deleting an object frees
// everything it points to.
#ifndef DVQLV_VURUZADMINTYPES_H
#define DVQLV_VURUZADMINTYPES_H

#include "bexsec_axiscpp/AxisTypes.h"

namespace bexsec_axiscpp {
class SoapSerializer;
class SoapDeserializer;
}  // namespace bexsec_axiscpp

namespace dvqlv_admin {

struct Attribute {
    char* name = nullptr;
    char** values = nullptr;
    int count = 0;
};

struct AttributeList {
    Attribute** attributes = nullptr;
    int count = 0;
};

struct VUruzExecuteResponse {
    AttributeList** outAttrs = nullptr;
    int count = 0;
    int result = 0;
};

// Frees what an object points to and leaves it empty.
void releaseFields(Attribute* o);
void releaseFields(AttributeList* o);
void releaseFields(VUruzExecuteResponse* o);
// Frees the object and what it points to.
template <class T>
void release(T* object) {
    if (object == nullptr) return;
    releaseFields(object);
    delete object;
}

#define DVQLV_ADMIN_TYPE_FUNCTIONS(Type)                                                  \
    int Axis_Serialize_##Type(void* object, bexsec_axiscpp::SoapSerializer* serializer);   \
    int Axis_DeSerialize_##Type(void* object, bexsec_axiscpp::SoapDeserializer* deserializer); \
    void* Axis_Create_##Type(void* existing, bool array, int count);                       \
    void Axis_Delete_##Type(void* object, bool array, int count);                          \
    int Axis_GetSize_##Type();
DVQLV_ADMIN_TYPE_FUNCTIONS(Attribute)
DVQLV_ADMIN_TYPE_FUNCTIONS(AttributeList)
DVQLV_ADMIN_TYPE_FUNCTIONS(VUruzExecuteResponse)
#undef DVQLV_ADMIN_TYPE_FUNCTIONS

}  // namespace dvqlv_admin

#endif
