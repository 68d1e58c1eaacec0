// The calls of the session management server's operations, one class per
// operation over the stub VUruz. Each reads its parameters (the arguments
// of execute, in order, or fields its creator set), names the request in
// the SOAPAction header and returns the server's result: the int answer,
// or the answer's "result" field (0x38A0A13C when no answer came).
//
// Answers handed out through an out-argument belong to the caller, who
// releases them with VUruz_Release. The join, the termination and the idle
// time-out keep their parameters in fields: they are the calls the
// replica-set client may queue; their texts other than the session
// identifier are borrowed from it.
#ifndef DVVURUZ_DVWQLVCALLS_H
#define DVVURUZ_DVWQLVCALLS_H

#include <string>

#include "dvvuruz/DVWQLVSOAPCall.h"
#include "dvvuruz/VUruzTypes.h"

class DVWQLVReplicaSetClient;

// args: replica, replica set, GetRealmNameResponse** reply.
class DVWQLVGetRealmName : public DVWQLVSOAPCall {
public:
    DVWQLVGetRealmName() : DVWQLVSOAPCall("getRealmName", true) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

// Bound to a member; no arguments.
class DVWQLVPing : public DVWQLVSOAPCall {
public:
    explicit DVWQLVPing(DVWSOAPClusterMember* member) : DVWQLVSOAPCall("ping", true, member) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

// Never waits for a recovery nor starts one.
class DVWQLVJoinReplicaSet : public DVWQLVSOAPCall {
public:
    DVWQLVJoinReplicaSet(DVWQLVReplicaSetClient* owner, const char* replica, const char* instance,
                         const char* replicaSet)
        : DVWQLVSOAPCall("joinReplicaSet", false),
          owner(owner),
          replica(replica),
          instance(instance),
          replicaSet(replicaSet) {}
    ~DVWQLVJoinReplicaSet() override;
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;

    DVWQLVReplicaSetClient* owner;
    const char* replica;
    const char* instance;
    int capabilities = 15;
    const char* replicaSet;
    JoinReplicaSetResponse* reply = nullptr;
};

// args: replica.
class DVWQLVReplicaShutdown : public DVWQLVSOAPCall {
public:
    DVWQLVReplicaShutdown() : DVWQLVSOAPCall("replicaShutdown", true) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

// args: replica, instance, replica set, int response-by seconds,
// GetUpdatesResponse** reply. The handle's time-out grows by the
// response-by seconds for the request, as the server may hold it so long.
class DVWQLVGetUpdates : public DVWQLVSOAPCall {
public:
    DVWQLVGetUpdates() : DVWQLVSOAPCall("getUpdates", true) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

// args: replica, replica set, user, reason text.
class DVWQLVRegAuthFailure : public DVWQLVSOAPCall {
public:
    DVWQLVRegAuthFailure() : DVWQLVSOAPCall("registerAuthFailure", true) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

class DVWQLVIdleTimeout : public DVWQLVSOAPCall {
public:
    DVWQLVIdleTimeout(const char* replica, const char* replicaSet, const char* sessionId)
        : DVWQLVSOAPCall("idleTimeout", true), replica(replica), replicaSet(replicaSet), sessionId(sessionId) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;

    const char* replica;
    const char* replicaSet;
    std::string sessionId;
};

class DVWQLVTerminateSession : public DVWQLVSOAPCall {
public:
    DVWQLVTerminateSession(const char* replica, const char* replicaSet, const char* sessionId, int level,
                           int version, int reason)
        : DVWQLVSOAPCall("terminateSession", true),
          replica(replica),
          replicaSet(replicaSet),
          sessionId(sessionId),
          level(level),
          version(version),
          reason(reason) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;

    const char* replica;
    const char* replicaSet;
    std::string sessionId;
    int level;
    int version;
    int reason;
    // From the answer.
    int newVersion = 0;
    int stackDepth = 0;
};

// args: replica, replica set, session identifier, sign-on type, sign-on
// source, GetSessionResponse** reply.
class DVWQLVGetSession : public DVWQLVSOAPCall {
public:
    DVWQLVGetSession() : DVWQLVSOAPCall("getSession", true) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

// args: replica, replica set, session identifier, int version, int push
// (non-zero: true), int session limit, SessionDataChange_Array* changes,
// SessionUpdateResponse** reply.
class DVWQLVChangeSession : public DVWQLVSOAPCall {
public:
    DVWQLVChangeSession() : DVWQLVSOAPCall("changeSession", true) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

// args: replica, replica set, session identifier, int session limit,
// SessionDataChange_Array* changes, SessionUpdateResponse** reply.
class DVWQLVCreateSession : public DVWQLVSOAPCall {
public:
    DVWQLVCreateSession() : DVWQLVSOAPCall("createSession", true) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

#endif
