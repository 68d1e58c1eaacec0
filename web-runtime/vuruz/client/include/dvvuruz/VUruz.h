// The client stub of the session management server: one member function
// per operation of the protocol (SOAP 1.1, document/literal), each sending
// the operation element in the service namespace with its parameters in
// order and reading the "<operation>Response" element's "<operation>Return"
// child: an int for idleTimeout, ping, registerAuthFailure and
// replicaShutdown (0 when the element is missing, which the callers take
// for success), a new answer object for the others (null when no response
// element came back; the caller releases it with VUruz_Release).
//
// Transport problems leave as the engine's exceptions. A SOAP fault leaves
// as OtherFaultException carrying the fault's code, string, actor and its
// "Fault" detail of the default-location namespace (or, without one, the
// whole fault as XML text).
#ifndef DVVURUZ_VURUZ_H
#define DVVURUZ_VURUZ_H

#include <functional>
#include <vector>

#include "bexsec_axiscpp/LiteralStub.h"
#include "dvvuruz/VUruzTypes.h"

// The one namespace of the service's operations and message types. It must
// be the one the server uses.
#define DV_VURUZ_SERVICE_NS "http://vuruz.dv.bexolin.com/VUruz"
// The service's default location; its URL is also the namespace of the
// "Fault" detail of the server's SOAP faults.
#define DV_VURUZ_DEFAULT_LOCATION "http://localhost:9080/VUruz/services/VUruz"

class VUruz : public bexsec_axiscpp::LiteralStub {
public:
    VUruz();
    VUruz(const char* endpoint, bexsec_axiscpp::AXIS_PROTOCOL_TYPE protocol);
    ~VUruz() override;

    GetRealmNameResponse* getRealmName(const char* replica, const char* replicaSet);
    SessionUpdateResponse* changeSession(const char* replica, const char* replicaSet, const char* sessionID,
                                         int version, xsd__boolean push, int sessionLimit,
                                         SessionDataChange_Array data);
    GetSessionResponse* getSession(const char* replica, const char* replicaSet, const char* sessionID,
                                   const char* ssoType, const char* ssoSource);
    JoinReplicaSetResponse* joinReplicaSet(const char* replica, const char* instance, int capabilities,
                                           const char* replicaSet);
    GetUpdatesResponse* getUpdates(const char* replica, const char* instance, const char* replicaSet,
                                   int responseBy);
    SessionUpdateResponse* createSession(const char* replica, const char* replicaSet, const char* sessionID,
                                         int sessionLimit, SessionDataChange_Array data);
    SessionUpdateResponse* terminateSession(const char* replica, const char* replicaSet, const char* sessionID,
                                            int level, int version, int reason);
    int ping(int something);
    int idleTimeout(const char* replica, const char* replicaSet, const char* sessionID);
    int replicaShutdown(const char* replica);
    int registerAuthFailure(const char* replica, const char* replicaSet, const char* userID, const char* reason);

private:
    struct Parameter;
    // Runs one operation: the parameters in order, then read(call) on the
    // accepted answer element.
    void invoke(const char* operation, const std::vector<Parameter>& parameters,
                const std::function<void(bexsec_axiscpp::Call*, const char*)>& read);
    template <typename T>
    T* structOperation(const char* operation, const std::vector<Parameter>& parameters,
                       bexsec_axiscpp::AXIS_DESERIALIZE_FUNCT deserialize,
                       bexsec_axiscpp::AXIS_OBJECT_CREATE_FUNCT create,
                       bexsec_axiscpp::AXIS_OBJECT_DELETE_FUNCT destroy);
    int intOperation(const char* operation, const std::vector<Parameter>& parameters);
};

#endif
