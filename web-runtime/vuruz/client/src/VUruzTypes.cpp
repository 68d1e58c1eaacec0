#include "dvvuruz/VUruzTypes.h"

#include <cstdlib>
#include <new>

#include "bexsec_axiscpp/SoapDeserializer.h"
#include "bexsec_axiscpp/SoapSerializer.h"
#include "bexsec_axiscpp/TypeObjects.h"
#include "dvvuruz/VUruz.h"

using bexsec_axiscpp::AXIS_FAIL;
using bexsec_axiscpp::AXIS_SUCCESS;
using bexsec_axiscpp::Axis_Array;
using bexsec_axiscpp::SoapDeserializer;
using bexsec_axiscpp::SoapSerializer;
using bexsec_axiscpp::XSD_BOOLEAN;
using bexsec_axiscpp::XSD_INT;
using bexsec_axiscpp::XSD_STRING;

namespace {

constexpr const char* kNs = DV_VURUZ_SERVICE_NS;

// Writes the fields in order; the first failure ends the object.
class Writer {
public:
    explicit Writer(SoapSerializer* out) : out_(out) {}
    Writer& text(const char* name, const char* value) {
        if (rc_ == AXIS_SUCCESS) rc_ = out_->serializeAsElement(name, kNs, value, XSD_STRING);
        return *this;
    }
    Writer& number(const char* name, const int& value) {
        if (rc_ == AXIS_SUCCESS) rc_ = out_->serializeAsElement(name, kNs, &value, XSD_INT);
        return *this;
    }
    Writer& flag(const char* name, const xsd__boolean& value) {
        if (rc_ == AXIS_SUCCESS) rc_ = out_->serializeAsElement(name, kNs, &value, XSD_BOOLEAN);
        return *this;
    }
    Writer& object(const char* name, void* value, bexsec_axiscpp::AXIS_SERIALIZE_FUNCT write) {
        if (rc_ == AXIS_SUCCESS) rc_ = out_->serializeCmplxElement(value, write, name, kNs);
        return *this;
    }
    template <typename Array>
    Writer& array(const char* name, const Array& value, bexsec_axiscpp::AXIS_SERIALIZE_FUNCT write) {
        if (rc_ != AXIS_SUCCESS) return *this;
        Axis_Array elements{reinterpret_cast<void**>(value.m_Array), value.m_Size};
        rc_ = out_->serializeCmplxArray(&elements, write, name, kNs);
        return *this;
    }
    int done() const { return rc_; }

private:
    SoapSerializer* out_;
    int rc_ = AXIS_SUCCESS;
};

void readInt(SoapDeserializer* in, const char* name, int* field) {
    int* value = in->getElementAsInt(name, kNs);
    if (value != nullptr) *field = *value;
    delete value;
}

void readBool(SoapDeserializer* in, const char* name, xsd__boolean* field) {
    xsd__boolean* value = in->getElementAsBoolean(name, kNs);
    if (value != nullptr) *field = *value;
    delete value;
}

// The engine reads an array as one block of objects; the types keep one
// object per element. The fields move out of the block, which is then
// deleted empty.
template <typename T, typename Array>
void readArray(SoapDeserializer* in, const char* name, bexsec_axiscpp::AXIS_DESERIALIZE_FUNCT read,
               bexsec_axiscpp::AXIS_OBJECT_CREATE_FUNCT create, bexsec_axiscpp::AXIS_OBJECT_DELETE_FUNCT destroy,
               bexsec_axiscpp::AXIS_OBJECT_SIZE_FUNCT size, Array* out) {
    bexsec_axiscpp::moveTypeBlock(in->getCmplxArray(read, create, destroy, size, name, kNs), destroy, &out->m_Array,
                                  &out->m_Size);
}

template <typename T, typename Array>
void releaseArray(Array* array) {
    if (array->m_Array != nullptr) {
        for (int i = 0; i < array->m_Size; ++i) VUruz_Release(array->m_Array[i]);
        delete[] array->m_Array;
    }
    array->m_Array = nullptr;
    array->m_Size = 0;
}

void freeText(char** text) {
    std::free(*text);
    *text = nullptr;
}

}  // namespace

// The parts every type has alike.
#define DVQLV_COMMON_FUNCTIONS(Type)                                                                    \
    void* Axis_Create_##Type(void* existing, bool array, int count) {                                   \
        return bexsec_axiscpp::createTypeObjects<Type>(existing, array, count);                         \
    }                                                                                                   \
    void Axis_Delete_##Type(void* object, bool array, int count) {                                      \
        bexsec_axiscpp::deleteTypeObjects<Type, VUruz_Release, VUruz_ReleaseFields>(object, array, count); \
    }                                                                                                   \
    int Axis_GetSize_##Type() { return static_cast<int>(sizeof(Type)); }                                \
    void VUruz_Release(Type* object) {                                                                  \
        if (object == nullptr) return;                                                                  \
        VUruz_ReleaseFields(object);                                                                    \
        delete object;                                                                                  \
    }

DVQLV_COMMON_FUNCTIONS(SessionData)
DVQLV_COMMON_FUNCTIONS(SessionDataChange)
DVQLV_COMMON_FUNCTIONS(SessionKey)
DVQLV_COMMON_FUNCTIONS(SessionUpdate)
DVQLV_COMMON_FUNCTIONS(SessionUpdateResponse)
DVQLV_COMMON_FUNCTIONS(GetSessionResponse)
DVQLV_COMMON_FUNCTIONS(GetUpdatesResponse)
DVQLV_COMMON_FUNCTIONS(GetRealmNameResponse)
DVQLV_COMMON_FUNCTIONS(JoinReplicaSetResponse)

#undef DVQLV_COMMON_FUNCTIONS

// --- SessionData -------------------------------------------------------------

int Axis_Serialize_SessionData(void* object, SoapSerializer* out) {
    auto* o = static_cast<SessionData*>(object);
    return Writer(out).text("value", o->value).text("dataClass", o->dataClass).text("instance", o->instance).done();
}

int Axis_DeSerialize_SessionData(void* object, SoapDeserializer* in) {
    auto* o = static_cast<SessionData*>(object);
    o->value = in->getElementAsString("value", kNs);
    o->dataClass = in->getElementAsString("dataClass", kNs);
    o->instance = in->getElementAsString("instance", kNs);
    return in->getStatus();
}

void VUruz_ReleaseFields(SessionData* o) {
    freeText(&o->value);
    freeText(&o->dataClass);
    freeText(&o->instance);
}

// --- SessionDataChange -------------------------------------------------------

int Axis_Serialize_SessionDataChange(void* object, SoapSerializer* out) {
    auto* o = static_cast<SessionDataChange*>(object);
    return Writer(out)
        .text("value", o->value)
        .text("dataClass", o->dataClass)
        .text("instance", o->instance)
        .number("changePolicy", o->changePolicy)
        .done();
}

int Axis_DeSerialize_SessionDataChange(void* object, SoapDeserializer* in) {
    auto* o = static_cast<SessionDataChange*>(object);
    o->value = in->getElementAsString("value", kNs);
    o->dataClass = in->getElementAsString("dataClass", kNs);
    o->instance = in->getElementAsString("instance", kNs);
    readInt(in, "changePolicy", &o->changePolicy);
    return in->getStatus();
}

void VUruz_ReleaseFields(SessionDataChange* o) {
    freeText(&o->value);
    freeText(&o->dataClass);
    freeText(&o->instance);
}

// --- SessionKey --------------------------------------------------------------

int Axis_Serialize_SessionKey(void* object, SoapSerializer* out) {
    auto* o = static_cast<SessionKey*>(object);
    return Writer(out).text("replicaSet", o->replicaSet).text("sessionID", o->sessionID).done();
}

int Axis_DeSerialize_SessionKey(void* object, SoapDeserializer* in) {
    auto* o = static_cast<SessionKey*>(object);
    o->replicaSet = in->getElementAsString("replicaSet", kNs);
    o->sessionID = in->getElementAsString("sessionID", kNs);
    return in->getStatus();
}

void VUruz_ReleaseFields(SessionKey* o) {
    freeText(&o->replicaSet);
    freeText(&o->sessionID);
}

// --- SessionUpdate -----------------------------------------------------------

int Axis_Serialize_SessionUpdate(void* object, SoapSerializer* out) {
    auto* o = static_cast<SessionUpdate*>(object);
    return Writer(out)
        .object("key", o->key, Axis_Serialize_SessionKey)
        .number("version", o->version)
        .number("stackDepth", o->stackDepth)
        .flag("fullReplace", o->fullReplace)
        .array("data", o->data, Axis_Serialize_SessionData)
        .done();
}

int Axis_DeSerialize_SessionUpdate(void* object, SoapDeserializer* in) {
    auto* o = static_cast<SessionUpdate*>(object);
    o->key = static_cast<SessionKey*>(
        in->getCmplxObject(Axis_DeSerialize_SessionKey, Axis_Create_SessionKey, Axis_Delete_SessionKey, "key", kNs));
    readInt(in, "version", &o->version);
    readInt(in, "stackDepth", &o->stackDepth);
    readBool(in, "fullReplace", &o->fullReplace);
    readArray<SessionData>(in, "data", Axis_DeSerialize_SessionData, Axis_Create_SessionData, Axis_Delete_SessionData,
                           Axis_GetSize_SessionData, &o->data);
    return in->getStatus();
}

void VUruz_ReleaseFields(SessionUpdate* o) {
    VUruz_Release(o->key);
    o->key = nullptr;
    releaseArray<SessionData>(&o->data);
}

// --- SessionUpdateResponse ---------------------------------------------------

int Axis_Serialize_SessionUpdateResponse(void* object, SoapSerializer* out) {
    auto* o = static_cast<SessionUpdateResponse*>(object);
    return Writer(out)
        .number("result", o->result)
        .number("version", o->version)
        .number("stackDepth", o->stackDepth)
        .flag("clearOnReadDataPresent", o->clearOnReadDataPresent)
        .done();
}

int Axis_DeSerialize_SessionUpdateResponse(void* object, SoapDeserializer* in) {
    auto* o = static_cast<SessionUpdateResponse*>(object);
    readInt(in, "result", &o->result);
    readInt(in, "version", &o->version);
    readInt(in, "stackDepth", &o->stackDepth);
    readBool(in, "clearOnReadDataPresent", &o->clearOnReadDataPresent);
    return in->getStatus();
}

void VUruz_ReleaseFields(SessionUpdateResponse*) {}

// --- GetSessionResponse ------------------------------------------------------

int Axis_Serialize_GetSessionResponse(void* object, SoapSerializer* out) {
    auto* o = static_cast<GetSessionResponse*>(object);
    return Writer(out)
        .number("result", o->result)
        .number("version", o->version)
        .array("data", o->data, Axis_Serialize_SessionData)
        .number("stackDepth", o->stackDepth)
        .done();
}

int Axis_DeSerialize_GetSessionResponse(void* object, SoapDeserializer* in) {
    auto* o = static_cast<GetSessionResponse*>(object);
    readInt(in, "result", &o->result);
    readInt(in, "version", &o->version);
    readArray<SessionData>(in, "data", Axis_DeSerialize_SessionData, Axis_Create_SessionData, Axis_Delete_SessionData,
                           Axis_GetSize_SessionData, &o->data);
    readInt(in, "stackDepth", &o->stackDepth);
    return in->getStatus();
}

void VUruz_ReleaseFields(GetSessionResponse* o) { releaseArray<SessionData>(&o->data); }

// --- GetUpdatesResponse ------------------------------------------------------

int Axis_Serialize_GetUpdatesResponse(void* object, SoapSerializer* out) {
    auto* o = static_cast<GetUpdatesResponse*>(object);
    return Writer(out)
        .number("result", o->result)
        .text("newKey", o->newKey)
        .number("newKeyID", o->newKeyID)
        .array("updates", o->updates, Axis_Serialize_SessionUpdate)
        .array("terminations", o->terminations, Axis_Serialize_SessionKey)
        .done();
}

int Axis_DeSerialize_GetUpdatesResponse(void* object, SoapDeserializer* in) {
    auto* o = static_cast<GetUpdatesResponse*>(object);
    readInt(in, "result", &o->result);
    o->newKey = in->getElementAsString("newKey", kNs);
    readInt(in, "newKeyID", &o->newKeyID);
    readArray<SessionUpdate>(in, "updates", Axis_DeSerialize_SessionUpdate, Axis_Create_SessionUpdate,
                             Axis_Delete_SessionUpdate, Axis_GetSize_SessionUpdate, &o->updates);
    readArray<SessionKey>(in, "terminations", Axis_DeSerialize_SessionKey, Axis_Create_SessionKey,
                          Axis_Delete_SessionKey, Axis_GetSize_SessionKey, &o->terminations);
    return in->getStatus();
}

void VUruz_ReleaseFields(GetUpdatesResponse* o) {
    freeText(&o->newKey);
    releaseArray<SessionUpdate>(&o->updates);
    releaseArray<SessionKey>(&o->terminations);
}

// --- GetRealmNameResponse ----------------------------------------------------

int Axis_Serialize_GetRealmNameResponse(void* object, SoapSerializer* out) {
    auto* o = static_cast<GetRealmNameResponse*>(object);
    return Writer(out).number("result", o->result).text("realm", o->realm).done();
}

int Axis_DeSerialize_GetRealmNameResponse(void* object, SoapDeserializer* in) {
    auto* o = static_cast<GetRealmNameResponse*>(object);
    readInt(in, "result", &o->result);
    o->realm = in->getElementAsString("realm", kNs);
    return in->getStatus();
}

void VUruz_ReleaseFields(GetRealmNameResponse* o) { freeText(&o->realm); }

// --- JoinReplicaSetResponse --------------------------------------------------

int Axis_Serialize_JoinReplicaSetResponse(void* object, SoapSerializer* out) {
    auto* o = static_cast<JoinReplicaSetResponse*>(object);
    return Writer(out)
        .number("result", o->result)
        .text("currentKey", o->currentKey)
        .text("oldKey", o->oldKey)
        .number("currentKeyID", o->currentKeyID)
        .number("oldKeyID", o->oldKeyID)
        .number("currentKeyAge", o->currentKeyAge)
        .done();
}

int Axis_DeSerialize_JoinReplicaSetResponse(void* object, SoapDeserializer* in) {
    auto* o = static_cast<JoinReplicaSetResponse*>(object);
    readInt(in, "result", &o->result);
    o->currentKey = in->getElementAsString("currentKey", kNs);
    o->oldKey = in->getElementAsString("oldKey", kNs);
    readInt(in, "currentKeyID", &o->currentKeyID);
    readInt(in, "oldKeyID", &o->oldKeyID);
    readInt(in, "currentKeyAge", &o->currentKeyAge);
    return in->getStatus();
}

void VUruz_ReleaseFields(JoinReplicaSetResponse* o) {
    freeText(&o->currentKey);
    freeText(&o->oldKey);
}
