#include "VUruzAdminTypes.h"

#include <cstdlib>

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/SoapDeserializer.h"
#include "bexsec_axiscpp/SoapSerializer.h"
#include "bexsec_axiscpp/TypeObjects.h"
#include "dvqlv/dv_vuruz_admin_protocol.h"

using bexsec_axiscpp::AXIS_FAIL;
using bexsec_axiscpp::AXIS_SUCCESS;
using bexsec_axiscpp::Axis_Array;
using bexsec_axiscpp::Axis_Block;
using bexsec_axiscpp::SoapDeserializer;
using bexsec_axiscpp::SoapSerializer;
using bexsec_axiscpp::XSD_INT;
using bexsec_axiscpp::XSD_STRING;

namespace dvqlv_admin {
namespace {

constexpr const char* kNs = DV_VURUZ_ADMIN_SERVICE_NS;

// Writes each element as a one-element array of its own (an empty slot as
// a nil element), as the service's schema reads repeated elements.
template <typename T>
int writeEach(SoapSerializer* out, T** items, int count, bexsec_axiscpp::AXIS_SERIALIZE_FUNCT write, const char* name) {
    for (int i = 0; i < count; ++i) {
        void* one[1] = {items[i]};
        Axis_Array array{one, 1};
        if (const int rc = out->serializeCmplxArray(&array, write, name, kNs); rc != AXIS_SUCCESS) return rc;
    }
    return AXIS_SUCCESS;
}

}  // namespace

void releaseFields(Attribute* o) {
    std::free(o->name);
    for (int i = 0; i < o->count; ++i) std::free(o->values[i]);
    std::free(o->values);
    *o = Attribute();
}

void releaseFields(AttributeList* o) {
    for (int i = 0; i < o->count; ++i) release(o->attributes[i]);
    delete[] o->attributes;
    *o = AttributeList();
}

void releaseFields(VUruzExecuteResponse* o) {
    for (int i = 0; i < o->count; ++i) release(o->outAttrs[i]);
    delete[] o->outAttrs;
    *o = VUruzExecuteResponse();
}

#define DVQLV_ADMIN_COMMON(Type)                                                                         \
    void* Axis_Create_##Type(void* existing, bool array, int count) {                                    \
        return bexsec_axiscpp::createTypeObjects<Type>(existing, array, count);                          \
    }                                                                                                    \
    void Axis_Delete_##Type(void* object, bool array, int count) {                                       \
        bexsec_axiscpp::deleteTypeObjects<Type, release<Type>, releaseFields>(object, array, count);     \
    }                                                                                                    \
    int Axis_GetSize_##Type() { return static_cast<int>(sizeof(Type)); }
DVQLV_ADMIN_COMMON(Attribute)
DVQLV_ADMIN_COMMON(AttributeList)
DVQLV_ADMIN_COMMON(VUruzExecuteResponse)
#undef DVQLV_ADMIN_COMMON

int Axis_Serialize_Attribute(void* object, SoapSerializer* out) {
    auto* o = static_cast<Attribute*>(object);
    if (int rc = out->serializeAsElement("name", kNs, o->name, XSD_STRING); rc != AXIS_SUCCESS) return rc;
    for (int i = 0; i < o->count; ++i)
        if (int rc = out->serializeAsElement("values", kNs, o->values[i], XSD_STRING); rc != AXIS_SUCCESS) return rc;
    return AXIS_SUCCESS;
}

int Axis_DeSerialize_Attribute(void* object, SoapDeserializer* in) {
    auto* o = static_cast<Attribute*>(object);
    o->name = in->getElementAsString("name", kNs);
    int capacity = 0;
    while (char* value = in->getElementAsString("values", kNs)) {
        if (o->count == capacity) {
            const int grown = capacity == 0 ? 4 : capacity * 2;
            auto* values = static_cast<char**>(std::realloc(o->values, sizeof(char*) * static_cast<size_t>(grown)));
            if (values == nullptr) {
                std::free(value);
                throw bexsec_axiscpp::AxisGenException(bexsec_axiscpp::AXISC_NO_MEMORY, "no memory for an answer value");
            }
            o->values = values;
            capacity = grown;
        }
        o->values[o->count++] = value;
    }
    return in->getStatus();
}

int Axis_Serialize_AttributeList(void* object, SoapSerializer* out) {
    auto* o = static_cast<AttributeList*>(object);
    return writeEach(out, o->attributes, o->count, Axis_Serialize_Attribute, "attributes");
}

int Axis_DeSerialize_AttributeList(void* object, SoapDeserializer* in) {
    auto* o = static_cast<AttributeList*>(object);
    Axis_Block block = in->getCmplxArray(Axis_DeSerialize_Attribute, Axis_Create_Attribute, Axis_Delete_Attribute,
                                         Axis_GetSize_Attribute, "attributes", kNs);
    if (!bexsec_axiscpp::moveTypeBlock(block, Axis_Delete_Attribute, &o->attributes, &o->count)) return AXIS_FAIL;
    return in->getStatus();
}

int Axis_Serialize_VUruzExecuteResponse(void* object, SoapSerializer* out) {
    auto* o = static_cast<VUruzExecuteResponse*>(object);
    if (int rc = writeEach(out, o->outAttrs, o->count, Axis_Serialize_AttributeList, "outAttrs"); rc != AXIS_SUCCESS)
        return rc;
    return out->serializeAsElement("result", kNs, &o->result, XSD_INT);
}

int Axis_DeSerialize_VUruzExecuteResponse(void* object, SoapDeserializer* in) {
    auto* o = static_cast<VUruzExecuteResponse*>(object);
    Axis_Block block = in->getCmplxArray(Axis_DeSerialize_AttributeList, Axis_Create_AttributeList,
                                         Axis_Delete_AttributeList, Axis_GetSize_AttributeList, "outAttrs", kNs);
    if (!bexsec_axiscpp::moveTypeBlock(block, Axis_Delete_AttributeList, &o->outAttrs, &o->count)) return AXIS_FAIL;
    int* result = in->getElementAsInt("result", kNs);
    if (result == nullptr) return in->getStatus() != AXIS_SUCCESS ? in->getStatus() : AXIS_FAIL;
    o->result = *result;
    delete result;
    return in->getStatus();
}

}  // namespace dvqlv_admin
