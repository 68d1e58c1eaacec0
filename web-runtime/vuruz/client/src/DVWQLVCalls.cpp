#include "dvvuruz/DVWQLVCalls.h"

#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/VUruz.h"
#include "dvvuruz/dvqlv_status.h"
#include "dvwsoap/DVWSOAPHandle.h"
#include "kv/kv_msg.h"

namespace {

VUruz* stubOf(DVWSOAPHandle* handle, const char* requestName) {
    auto* stub = static_cast<VUruz*>(handle->axisHandle());
    stub->setTransportProperty("SOAPAction", requestName);
    return stub;
}

unsigned long resultOf(int result) { return static_cast<unsigned long>(static_cast<unsigned int>(result)); }

// The reply's result, or "no reply".
template <typename Reply>
unsigned long replyResult(const Reply* reply) {
    return reply != nullptr ? resultOf(reply->result) : dvqlv::kNoReply;
}

// An out-argument for a reply: what an earlier attempt of the same call
// left there is released first.
template <typename Reply>
Reply** cleared(Reply** out) {
    if (out != nullptr && *out != nullptr) {
        VUruz_Release(*out);
        *out = nullptr;
    }
    return out;
}

std::string resultText(unsigned long result) {
    unsigned long status = 0;
    const char* text = kv_msg_get_default_msg(result, &status);
    return text != nullptr && status == 0 ? text : "";
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

unsigned long DVWQLVGetRealmName::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const char* replica = va_arg(args, const char*);
    const char* replicaSet = va_arg(args, const char*);
    GetRealmNameResponse** out = cleared(va_arg(args, GetRealmNameResponse**));
    DVQLV_TRACE(5, "getRealmName: replica set: %s; service URL: %s\n", orEmpty(replicaSet), memberUrl);
    GetRealmNameResponse* reply = stubOf(handle, requestName())->getRealmName(replica, replicaSet);
    if (out != nullptr) *out = reply;
    const unsigned long result = replyResult(reply);
    if (out == nullptr) VUruz_Release(reply);
    return result;
}

unsigned long DVWQLVPing::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list) {
    DVQLV_TRACE(5, "ping: service URL: %s\n", memberUrl);
    return resultOf(stubOf(handle, requestName())->ping(0));
}

DVWQLVJoinReplicaSet::~DVWQLVJoinReplicaSet() { VUruz_Release(reply); }

unsigned long DVWQLVJoinReplicaSet::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list) {
    VUruz_Release(reply);
    reply = nullptr;
    DVQLV_TRACE(5, "joinReplicaSet: client name: %s, instance ID: %s; service URL: %s\n", orEmpty(replica),
                orEmpty(instance), memberUrl);
    reply = stubOf(handle, requestName())->joinReplicaSet(replica, instance, capabilities, replicaSet);
    return replyResult(reply);
}

unsigned long DVWQLVReplicaShutdown::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const char* replica = va_arg(args, const char*);
    DVQLV_TRACE(5, "replicaShutdown: service URL: %s\n", memberUrl);
    return resultOf(stubOf(handle, requestName())->replicaShutdown(replica));
}

unsigned long DVWQLVGetUpdates::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const char* replica = va_arg(args, const char*);
    const char* instance = va_arg(args, const char*);
    const char* replicaSet = va_arg(args, const char*);
    const int responseBy = va_arg(args, int);
    GetUpdatesResponse** out = cleared(va_arg(args, GetUpdatesResponse**));
    DVQLV_TRACE(5, "getUpdates: replica set: %s, instance ID: %s, wait time: %d; service URL: %s\n",
                orEmpty(replicaSet), orEmpty(instance), responseBy, memberUrl);
    // The server may hold the request for responseBy seconds.
    const int timeout = handle->getTimeout();
    handle->setTimeout(timeout + responseBy);
    GetUpdatesResponse* reply = nullptr;
    try {
        reply = stubOf(handle, requestName())->getUpdates(replica, instance, replicaSet, responseBy);
    } catch (...) {
        handle->setTimeout(timeout);
        throw;
    }
    handle->setTimeout(timeout);
    if (out != nullptr) *out = reply;
    const unsigned long result = replyResult(reply);
    if (out == nullptr) VUruz_Release(reply);
    return result;
}

unsigned long DVWQLVRegAuthFailure::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const char* replica = va_arg(args, const char*);
    const char* replicaSet = va_arg(args, const char*);
    const char* user = va_arg(args, const char*);
    const char* reason = va_arg(args, const char*);
    DVQLV_TRACE(5, "registerAuthFailure: replica set: %s, userID: %s, reason: %s; service URL: %s\n",
                orEmpty(replicaSet), orEmpty(user), orEmpty(reason), memberUrl);
    return resultOf(stubOf(handle, requestName())->registerAuthFailure(replica, replicaSet, user, reason));
}

unsigned long DVWQLVIdleTimeout::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list) {
    const std::string id = dvqlv_fingerprint(sessionId.c_str());
    DVQLV_TRACE(5, "idleTimeout: ID: %s, replica set: %s; service URL: %s\n", id.c_str(), orEmpty(replicaSet),
                memberUrl);
    const unsigned long result =
        resultOf(stubOf(handle, requestName())->idleTimeout(replica, replicaSet, sessionId.c_str()));
    if (result == dvqlv::kSuccess || result == 0) {
        DVQLV_TRACE(5, "idleTimeout successful: ID: %s, replica set: %s\n", id.c_str(), orEmpty(replicaSet));
    } else {
        DVQLV_TRACE(5, "idleTimeout failed: ID: %s, replica set: %s; result = %s (0x%lx)\n", id.c_str(),
                    orEmpty(replicaSet), resultText(result).c_str(), result);
    }
    return result;
}

unsigned long DVWQLVTerminateSession::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list) {
    const std::string id = dvqlv_fingerprint(sessionId.c_str());
    DVQLV_TRACE(5,
                "terminateSession: ID: %s, replica set: %s, level: %d, version: %d, reason: 0x%x; service URL: "
                "%s\n",
                id.c_str(), orEmpty(replicaSet), level, version, static_cast<unsigned>(reason), memberUrl);
    SessionUpdateResponse* reply =
        stubOf(handle, requestName())->terminateSession(replica, replicaSet, sessionId.c_str(), level, version, reason);
    if (reply == nullptr) return dvqlv::kNoReply;
    newVersion = reply->version;
    stackDepth = reply->stackDepth;
    const unsigned long result = resultOf(reply->result);
    VUruz_Release(reply);
    if (result == dvqlv::kSuccess) {
        DVQLV_TRACE(4, "terminateSession successful: ID: %s, replica set: %s, level: %d, version: %d, reason: 0x%x.\n",
                    id.c_str(), orEmpty(replicaSet), level, version, static_cast<unsigned>(reason));
    } else {
        DVQLV_TRACE(4,
                    "terminateSession failed: ID: %s, replica set: %s, level: %d, version: %d, reason: 0x%x; "
                    "result: %s (0x%lx)\n",
                    id.c_str(), orEmpty(replicaSet), level, version, static_cast<unsigned>(reason),
                    resultText(result).c_str(), result);
    }
    return result;
}

unsigned long DVWQLVGetSession::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const char* replica = va_arg(args, const char*);
    const char* replicaSet = va_arg(args, const char*);
    const char* sessionId = va_arg(args, const char*);
    const char* ssoType = va_arg(args, const char*);
    const char* ssoSource = va_arg(args, const char*);
    GetSessionResponse** out = cleared(va_arg(args, GetSessionResponse**));
    DVQLV_TRACE(5, "getSession: ID: %s, replica set: %s, SSO type: %s, source: %s; service URL: %s\n",
                dvqlv_fingerprint(sessionId).c_str(), orEmpty(replicaSet), orEmpty(ssoType), orEmpty(ssoSource),
                memberUrl);
    GetSessionResponse* reply = stubOf(handle, requestName())->getSession(replica, replicaSet, sessionId, ssoType, ssoSource);
    if (out != nullptr) *out = reply;
    const unsigned long result = replyResult(reply);
    if (out == nullptr) VUruz_Release(reply);
    return result;
}

unsigned long DVWQLVChangeSession::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const char* replica = va_arg(args, const char*);
    const char* replicaSet = va_arg(args, const char*);
    const char* sessionId = va_arg(args, const char*);
    const int version = va_arg(args, int);
    const int push = va_arg(args, int);
    const int limit = va_arg(args, int);
    const SessionDataChange_Array* changes = va_arg(args, const SessionDataChange_Array*);
    SessionUpdateResponse** out = cleared(va_arg(args, SessionUpdateResponse**));
    DVQLV_TRACE(5, "changeSession: ID: %s, replica set: %s, version: %d, push: %d, max logins: %d; service URL: %s\n",
                dvqlv_fingerprint(sessionId).c_str(), orEmpty(replicaSet), version, push, limit, memberUrl);
    SessionDataChange_Array data = changes != nullptr ? *changes : SessionDataChange_Array{};
    SessionUpdateResponse* reply = stubOf(handle, requestName())
                                       ->changeSession(replica, replicaSet, sessionId, version,
                                                       push != 0 ? bexsec_axiscpp::true_ : bexsec_axiscpp::false_,
                                                       limit, data);
    if (out != nullptr) *out = reply;
    const unsigned long result = replyResult(reply);
    if (out == nullptr) VUruz_Release(reply);
    return result;
}

unsigned long DVWQLVCreateSession::soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) {
    const char* replica = va_arg(args, const char*);
    const char* replicaSet = va_arg(args, const char*);
    const char* sessionId = va_arg(args, const char*);
    const int limit = va_arg(args, int);
    const SessionDataChange_Array* changes = va_arg(args, const SessionDataChange_Array*);
    SessionUpdateResponse** out = cleared(va_arg(args, SessionUpdateResponse**));
    DVQLV_TRACE(5, "createSession: ID: %s, replica set: %s, max logins: %d; service URL: %s\n",
                dvqlv_fingerprint(sessionId).c_str(), orEmpty(replicaSet), limit, memberUrl);
    SessionDataChange_Array data = changes != nullptr ? *changes : SessionDataChange_Array{};
    SessionUpdateResponse* reply =
        stubOf(handle, requestName())->createSession(replica, replicaSet, sessionId, limit, data);
    if (out != nullptr) *out = reply;
    const unsigned long result = replyResult(reply);
    if (out == nullptr) VUruz_Release(reply);
    return result;
}
