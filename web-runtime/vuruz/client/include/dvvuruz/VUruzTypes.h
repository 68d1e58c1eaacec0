// The message types of the session management server's protocol, in the
// form the SOAP engine reads and writes them: one plain class per type with
// a member per field (texts as NUL-terminated C heap strings, arrays as
// element pointers and a count), accessors named after the fields, and the
// five type functions the engine calls (write, read, make, delete, size).
//
// Fields are child elements of the service namespace in table order;
// arrays are repeated child elements of the array's name. Destructors free
// nothing: a whole answer and everything it points to goes with the type's
// release function (VUruz_Release), which Axis_Delete_ also uses, so an
// answer the engine gives up on half read frees what it had read.
#ifndef DVVURUZ_VURUZTYPES_H
#define DVVURUZ_VURUZTYPES_H

#include "bexsec_axiscpp/AxisTypes.h"

namespace bexsec_axiscpp {
class SoapSerializer;
class SoapDeserializer;
}  // namespace bexsec_axiscpp

using bexsec_axiscpp::xsd__boolean;

#define DVQLV_ARRAY(Type)           \
    struct Type##_Array {           \
        Type** m_Array = nullptr;   \
        int m_Size = 0;             \
    }

#define DVQLV_FIELD(Type, name)                  \
    Type get##name() const { return name; }      \
    void set##name(Type value) { name = value; }

// One item of a session's data.
class SessionData {
public:
    char* value = nullptr;
    char* dataClass = nullptr;
    char* instance = nullptr;
    DVQLV_FIELD(char*, value)
    DVQLV_FIELD(char*, dataClass)
    DVQLV_FIELD(char*, instance)
};
DVQLV_ARRAY(SessionData);

// One item of a creation or change, with its change policy.
class SessionDataChange {
public:
    char* value = nullptr;
    char* dataClass = nullptr;
    char* instance = nullptr;
    int changePolicy = 0;
    DVQLV_FIELD(char*, value)
    DVQLV_FIELD(char*, dataClass)
    DVQLV_FIELD(char*, instance)
    DVQLV_FIELD(int, changePolicy)
};
DVQLV_ARRAY(SessionDataChange);

// Names a session: its replica set and internal identifier.
class SessionKey {
public:
    char* replicaSet = nullptr;
    char* sessionID = nullptr;
    DVQLV_FIELD(char*, replicaSet)
    DVQLV_FIELD(char*, sessionID)
};
DVQLV_ARRAY(SessionKey);

// A session changed since the last request for updates.
class SessionUpdate {
public:
    SessionKey* key = nullptr;
    int version = 0;
    int stackDepth = 0;
    xsd__boolean fullReplace = bexsec_axiscpp::false_;
    SessionData_Array data;
    DVQLV_FIELD(SessionKey*, key)
    DVQLV_FIELD(int, version)
    DVQLV_FIELD(int, stackDepth)
    DVQLV_FIELD(xsd__boolean, fullReplace)
    DVQLV_FIELD(SessionData_Array, data)
};
DVQLV_ARRAY(SessionUpdate);

class SessionUpdateResponse {
public:
    int result = 0;
    int version = 0;
    int stackDepth = 0;
    xsd__boolean clearOnReadDataPresent = bexsec_axiscpp::false_;
    DVQLV_FIELD(int, result)
    DVQLV_FIELD(int, version)
    DVQLV_FIELD(int, stackDepth)
    DVQLV_FIELD(xsd__boolean, clearOnReadDataPresent)
};

class GetSessionResponse {
public:
    int result = 0;
    int version = 0;
    SessionData_Array data;
    int stackDepth = 0;
    DVQLV_FIELD(int, result)
    DVQLV_FIELD(int, version)
    DVQLV_FIELD(SessionData_Array, data)
    DVQLV_FIELD(int, stackDepth)
};

class GetUpdatesResponse {
public:
    int result = 0;
    char* newKey = nullptr;
    int newKeyID = 0;
    SessionUpdate_Array updates;
    SessionKey_Array terminations;
    DVQLV_FIELD(int, result)
    DVQLV_FIELD(char*, newKey)
    DVQLV_FIELD(int, newKeyID)
    DVQLV_FIELD(SessionUpdate_Array, updates)
    DVQLV_FIELD(SessionKey_Array, terminations)
};

class GetRealmNameResponse {
public:
    int result = 0;
    char* realm = nullptr;
    DVQLV_FIELD(int, result)
    DVQLV_FIELD(char*, realm)
};

class JoinReplicaSetResponse {
public:
    int result = 0;
    char* currentKey = nullptr;
    char* oldKey = nullptr;
    int currentKeyID = 0;
    int oldKeyID = 0;
    int currentKeyAge = 0;
    DVQLV_FIELD(int, result)
    DVQLV_FIELD(char*, currentKey)
    DVQLV_FIELD(char*, oldKey)
    DVQLV_FIELD(int, currentKeyID)
    DVQLV_FIELD(int, oldKeyID)
    DVQLV_FIELD(int, currentKeyAge)
};

#undef DVQLV_FIELD
#undef DVQLV_ARRAY

// The five type functions of each type.
#define DVQLV_TYPE_FUNCTIONS(Type)                                                   \
    int Axis_Serialize_##Type(void* object, bexsec_axiscpp::SoapSerializer* out);    \
    int Axis_DeSerialize_##Type(void* object, bexsec_axiscpp::SoapDeserializer* in); \
    void* Axis_Create_##Type(void* existing, bool array, int count);                 \
    void Axis_Delete_##Type(void* object, bool array, int count);                    \
    int Axis_GetSize_##Type();                                                       \
    void VUruz_Release(Type* object);                                                \
    void VUruz_ReleaseFields(Type* object);

DVQLV_TYPE_FUNCTIONS(SessionData)
DVQLV_TYPE_FUNCTIONS(SessionDataChange)
DVQLV_TYPE_FUNCTIONS(SessionKey)
DVQLV_TYPE_FUNCTIONS(SessionUpdate)
DVQLV_TYPE_FUNCTIONS(SessionUpdateResponse)
DVQLV_TYPE_FUNCTIONS(GetSessionResponse)
DVQLV_TYPE_FUNCTIONS(GetUpdatesResponse)
DVQLV_TYPE_FUNCTIONS(GetRealmNameResponse)
DVQLV_TYPE_FUNCTIONS(JoinReplicaSetResponse)

#undef DVQLV_TYPE_FUNCTIONS

#endif
