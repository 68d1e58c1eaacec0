#include "dvvuruz/VUruz.h"

#include <memory>
#include <string>

#include "bexsec_axiscpp/Call.h"

using namespace bexsec_axiscpp;

namespace {

constexpr const char* kNs = DV_VURUZ_SERVICE_NS;

}  // namespace

// One parameter of a request: a simple value, or the array of changes.
struct VUruz::Parameter {
    const char* name;
    XSDTYPE type;
    const void* value;  // what the engine takes for the type
    const SessionDataChange_Array* changes = nullptr;

    static Parameter text(const char* name, const char* value) { return {name, XSD_STRING, value}; }
    static Parameter number(const char* name, const int* value) { return {name, XSD_INT, value}; }
    static Parameter flag(const char* name, const xsd__boolean* value) { return {name, XSD_BOOLEAN, value}; }
    static Parameter data(const SessionDataChange_Array* changes) {
        Parameter p{"data", XSD_STRING, nullptr};
        p.changes = changes;
        return p;
    }
};

VUruz::VUruz() : LiteralStub(DV_VURUZ_DEFAULT_LOCATION, APTHTTP1_1) {}

VUruz::VUruz(const char* endpoint, AXIS_PROTOCOL_TYPE protocol) : LiteralStub(endpoint, protocol) {}

VUruz::~VUruz() = default;

void VUruz::invoke(const char* operation, const std::vector<Parameter>& parameters,
                   const std::function<void(Call*, const char*)>& read) {
    const auto add = [&](Call* call) {
        for (const Parameter& p : parameters) {
            if (p.changes != nullptr) {
                Axis_Array elements{reinterpret_cast<void**>(p.changes->m_Array), p.changes->m_Size};
                call->addCmplxArrayParameter(&elements, Axis_Serialize_SessionDataChange, p.name, kNs);
                continue;
            }
            const std::string name = std::string(call->getNamespacePrefix(kNs)) + ":" + p.name;
            call->addParameter(p.value, name.c_str(), p.type);
        }
    };
    invokeLiteral(operation, kNs, DV_VURUZ_DEFAULT_LOCATION, add, read);
}

template <typename T>
T* VUruz::structOperation(const char* operation, const std::vector<Parameter>& parameters,
                          AXIS_DESERIALIZE_FUNCT deserialize, AXIS_OBJECT_CREATE_FUNCT create,
                          AXIS_OBJECT_DELETE_FUNCT destroy) {
    T* result = nullptr;
    invoke(operation, parameters, [&](Call* call, const char* element) {
        result = static_cast<T*>(call->getCmplxObject(deserialize, create, destroy, element, kNs));
    });
    return result;
}

int VUruz::intOperation(const char* operation, const std::vector<Parameter>& parameters) {
    int result = 0;
    invoke(operation, parameters, [&](Call* call, const char* element) {
        std::unique_ptr<int> value(call->getElementAsInt(element, kNs));
        if (value) result = *value;
    });
    return result;
}

#define DVQLV_STRUCT_OPERATION(Type, operation, ...)                                                   \
    structOperation<Type>(operation, {__VA_ARGS__}, Axis_DeSerialize_##Type, Axis_Create_##Type,     \
                          Axis_Delete_##Type)

GetRealmNameResponse* VUruz::getRealmName(const char* replica, const char* replicaSet) {
    return DVQLV_STRUCT_OPERATION(GetRealmNameResponse, "getRealmName", Parameter::text("replica", replica),
                                  Parameter::text("replicaSet", replicaSet));
}

SessionUpdateResponse* VUruz::changeSession(const char* replica, const char* replicaSet, const char* sessionID,
                                            int version, xsd__boolean push, int sessionLimit,
                                            SessionDataChange_Array data) {
    return DVQLV_STRUCT_OPERATION(SessionUpdateResponse, "changeSession", Parameter::text("replica", replica),
                                  Parameter::text("replicaSet", replicaSet), Parameter::text("sessionID", sessionID),
                                  Parameter::number("version", &version), Parameter::flag("push", &push),
                                  Parameter::number("sessionLimit", &sessionLimit), Parameter::data(&data));
}

GetSessionResponse* VUruz::getSession(const char* replica, const char* replicaSet, const char* sessionID,
                                      const char* ssoType, const char* ssoSource) {
    return DVQLV_STRUCT_OPERATION(GetSessionResponse, "getSession", Parameter::text("replica", replica),
                                  Parameter::text("replicaSet", replicaSet), Parameter::text("sessionID", sessionID),
                                  Parameter::text("ssoType", ssoType), Parameter::text("ssoSource", ssoSource));
}

JoinReplicaSetResponse* VUruz::joinReplicaSet(const char* replica, const char* instance, int capabilities,
                                              const char* replicaSet) {
    return DVQLV_STRUCT_OPERATION(JoinReplicaSetResponse, "joinReplicaSet", Parameter::text("replica", replica),
                                  Parameter::text("instance", instance),
                                  Parameter::number("capabilities", &capabilities),
                                  Parameter::text("replicaSet", replicaSet));
}

GetUpdatesResponse* VUruz::getUpdates(const char* replica, const char* instance, const char* replicaSet,
                                      int responseBy) {
    return DVQLV_STRUCT_OPERATION(GetUpdatesResponse, "getUpdates", Parameter::text("replica", replica),
                                  Parameter::text("instance", instance), Parameter::text("replicaSet", replicaSet),
                                  Parameter::number("responseBy", &responseBy));
}

SessionUpdateResponse* VUruz::createSession(const char* replica, const char* replicaSet, const char* sessionID,
                                            int sessionLimit, SessionDataChange_Array data) {
    return DVQLV_STRUCT_OPERATION(SessionUpdateResponse, "createSession", Parameter::text("replica", replica),
                                  Parameter::text("replicaSet", replicaSet), Parameter::text("sessionID", sessionID),
                                  Parameter::number("sessionLimit", &sessionLimit), Parameter::data(&data));
}

SessionUpdateResponse* VUruz::terminateSession(const char* replica, const char* replicaSet, const char* sessionID,
                                               int level, int version, int reason) {
    return DVQLV_STRUCT_OPERATION(SessionUpdateResponse, "terminateSession", Parameter::text("replica", replica),
                                  Parameter::text("replicaSet", replicaSet), Parameter::text("sessionID", sessionID),
                                  Parameter::number("level", &level), Parameter::number("version", &version),
                                  Parameter::number("reason", &reason));
}

#undef DVQLV_STRUCT_OPERATION

int VUruz::ping(int something) { return intOperation("ping", {Parameter::number("something", &something)}); }

int VUruz::idleTimeout(const char* replica, const char* replicaSet, const char* sessionID) {
    return intOperation("idleTimeout", {Parameter::text("replica", replica), Parameter::text("replicaSet", replicaSet),
                                        Parameter::text("sessionID", sessionID)});
}

int VUruz::replicaShutdown(const char* replica) {
    return intOperation("replicaShutdown", {Parameter::text("replica", replica)});
}

int VUruz::registerAuthFailure(const char* replica, const char* replicaSet, const char* userID, const char* reason) {
    return intOperation("registerAuthFailure", {Parameter::text("replica", replica),
                                                Parameter::text("replicaSet", replicaSet),
                                                Parameter::text("userID", userID), Parameter::text("reason", reason)});
}
