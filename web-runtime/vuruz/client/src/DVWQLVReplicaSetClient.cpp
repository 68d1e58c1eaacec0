#include "dvvuruz/DVWQLVReplicaSetClient.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dvqlv_data_list.h"
#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVCalls.h"
#include "dvvuruz/DVWQLVSessionID.h"
#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/dvqlv_status.h"
#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPHandleMgr.h"
#include "kv/kv_msg.h"
#include "webcore/kvw_config.h"

namespace {

constexpr int kCreateAttempts = 3;
constexpr const char* kIndexClass = "com.bexolin.dv.qlv.session-index";
constexpr const char* kUserClass = "com.bexolin.dv.qx.user-name";
constexpr const char* kCreatedClass = "com.bexolin.dv.qlv.creation-time";
constexpr const char* kExpiryClass = "com.bexolin.dv.qx.expiry";

// Runs one call on the cluster; whether a server answered at all.
struct Outcome {
    unsigned long status = 0;
    bool answered = false;
};

template <typename... Args>
Outcome run(DVWSOAPCall& call, DVWSOAPCluster* cluster, Args... args) {
    Outcome out;
    if (cluster == nullptr) {
        out.status = dvqlv::kUnreachable;
        return out;
    }
    DVWSOAPHandleMgr::HandleRef ref;
    bool nonZeroAnswer = false;
    out.status = call.execute(cluster, &ref, &nonZeroAnswer, args...);
    ref.release();
    out.answered = out.status == 0 || nonZeroAnswer;
    return out;
}

std::string statusText(unsigned long status) {
    unsigned char text[KV_MSG_ERROR_TEXT_SIZE] = {};
    int found = 0;
    kv_error_inq_text_utf8(status, text, &found);
    return reinterpret_cast<const char*>(text);
}

// The inserts of a session trace line: who and when, never the secrets.
struct SessionFacts {
    std::string index, user, logon, expires;
    explicit SessionFacts(const dv_vuruz_data_t* data) {
        const std::string rawIndex = dvqlv::itemText(data, kIndexClass);
        index = rawIndex.empty() ? "" : dvqlv_fingerprint(rawIndex.c_str());
        user = dvqlv::itemText(data, kUserClass);
        logon = dvqlv::itemTime(data, kCreatedClass);
        expires = dvqlv::itemTime(data, kExpiryClass);
    }
};

unsigned long readEntry(const dv_vuruz_config_interface_t* config, const char* key, std::string* value) {
    char** values = nullptr;
    if (!config->functions->load_entry(config->context, config->stanza, config->qualifier, key, &values, 0))
        return dvqlv::kInitFailure;
    if (values == nullptr || values[0] == nullptr) {
        config->functions->release_entry_data(values);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, config->stanza, key);
        return dvqlv::kInitFailure;
    }
    *value = values[0];
    config->functions->release_entry_data(values);
    return 0;
}

}  // namespace

DVWQLVReplicaSetClient::~DVWQLVReplicaSetClient() { shutdown(); }

unsigned long DVWQLVReplicaSetClient::readConfig(const dv_vuruz_config_interface_t* config) {
    if (config == nullptr || config->functions == nullptr || config->stanza == nullptr) return dvqlv::kInitFailure;
    std::string size;
    unsigned long status = readEntry(config, "vuruz-sess-id-pool-size", &size);
    if (status != 0) return status;
    int ok = 0;
    const int64_t parsed = config_item_parse_long(size.c_str(), &ok);
    if (!ok || parsed <= 0 || parsed > 1000000) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2058E, size.c_str(), "vuruz-sess-id-pool-size",
                   config->stanza);
        return dvqlv::kInitFailure;
    }
    poolSize_ = static_cast<int>(parsed);
    return readEntry(config, "vuruz-cluster-name", &clusterName_);
}

unsigned long DVWQLVReplicaSetClient::initialize(const char* replica, const char* instance, const char* replicaSet,
                                                 const dv_vuruz_config_interface_t* config,
                                                 const dv_vuruz_callbacks_t* callbacks, int keyTime) {
    replica_ = replica != nullptr ? replica : "";
    instance_ = instance != nullptr ? instance : "";
    replicaSet_ = replicaSet != nullptr ? replicaSet : "";
    if (callbacks != nullptr) callbacks_ = *callbacks;
    unsigned long status = readConfig(config);
    if (status != 0) return status;
    status = keys_.initialize(keyTime, replicaSet_.c_str(), replica_.c_str());
    if (status != 0) return status;
    status = pool_.initialize(poolSize_, &keys_);
    if (status != 0) {
        keys_.shutdown();
        return status;
    }
    initialized_ = true;
    return 0;
}

void DVWQLVReplicaSetClient::setCluster(DVWSOAPCluster* cluster) {
    cluster_ = cluster;
    queue_.shutdown();
    if (cluster_ != nullptr) queue_.initialize(cluster_, vuruzTrace);
}

unsigned long DVWQLVReplicaSetClient::start() {
    if (cluster_ == nullptr) return dvqlv::kInitFailure;
    recovery_ = cluster_->registerRecoveryCallback(recoveryCallback, this, DVWSOAP_RECOVERY_DURING);
    if (recovery_ == nullptr) return dvqlv::kInitFailure;
    started_ = true;
    const unsigned long status = joinReplicaSet(false);
    if (status != 0) {
        cluster_->deregisterRecoveryCallback(recovery_);
        recovery_ = nullptr;
        started_ = false;
    }
    return status;
}

void DVWQLVReplicaSetClient::shutdown() {
    if (!initialized_) return;
    initialized_ = false;
    // The cluster may run the recovery callback until it is deregistered:
    // that comes before the queue it would use goes.
    if (started_ && cluster_ != nullptr) cluster_->deregisterRecoveryCallback(recovery_);
    started_ = false;
    recovery_ = nullptr;
    queue_.shutdown();
    pool_.shutdown();
    keys_.shutdown();
}

// --- joining -------------------------------------------------------------------

void DVWQLVReplicaSetClient::recoveryCallback(void* self) {
    auto* client = static_cast<DVWQLVReplicaSetClient*>(self);
    DVQLV_TRACE(4, "Recovering replica set client: %s - %s, for cluster: %s", client->replica_.c_str(),
                client->replicaSet_.c_str(), client->clusterName_.c_str());
    client->joinReplicaSet(true);
}

void DVWQLVReplicaSetClient::joinDone(DVWSOAPCall* call, unsigned long status) {
    auto* join = static_cast<DVWQLVJoinReplicaSet*>(call);
    if (status == dvqlv::kSoapNoServer || status == QNFWA2850E) {
        // Refused by the queue (or the queue is gone): the next recovery
        // joins again.
        join->owner->joinPending_.store(false);
        return;
    }
    join->owner->joinCompletion(join->reply, status);
}

unsigned long DVWQLVReplicaSetClient::joinReplicaSet(bool asynchronous) {
    if (asynchronous && joinPending_.exchange(true)) return 0;
    auto* call = new (std::nothrow)
        DVWQLVJoinReplicaSet(this, replica_.c_str(), instance_.c_str(), replicaSet_.c_str());
    if (call == nullptr) {
        if (asynchronous) joinPending_.store(false);
        dvqlv::logNoMemory();
        return dvqlv::kNoMemory;
    }
    call->capabilities = dvqlv::kCapabilities;
    if (asynchronous) {
        call->setCompletionCallback(joinDone);
        const unsigned long status = queue_.queueRequest(call);
        if (status != 0) joinPending_.store(false);
        return status;
    }
    const Outcome outcome = run(*call, cluster_);
    const unsigned long result = joinCompletion(call->reply, outcome.status);
    delete call;
    return result;
}

unsigned long DVWQLVReplicaSetClient::joinCompletion(JoinReplicaSetResponse* reply, unsigned long status) {
    if (status != 0 && status != dvqlv::kAlreadyRegistered) {
        const bool wasPending = joinPending_.exchange(false);
        // A join that reached no server is tried again from the queue until
        // one answers. A server that answered a queued join with a failure
        // is not asked again at once (it would answer the same, over and
        // over): the next request it answers "not registered" joins again.
        if (!wasPending && (status == dvqlv::kUnreachable || status == dvqlv::kNoReply)) return joinReplicaSet(true);
        DVQLV_TRACE(2, "Join of replica set %s (replica %s) failed: 0x%lx", replicaSet_.c_str(), replica_.c_str(),
                    status);
        return status;
    }
    joinPending_.store(false);
    if (reply != nullptr && reply->currentKey != nullptr) {
        keys_.clear();
        if (reply->oldKey != nullptr) keys_.addKey(reply->oldKey, reply->oldKeyID, 0);
        keys_.addKey(reply->currentKey, reply->currentKeyID, reply->currentKeyAge);
        if (reply->currentKeyAge == -1) keys_.setKeysNeverExpire();
    }
    const unsigned long cleared = pool_.clear();
    if (cleared == 0 && callbacks_.available != nullptr) callbacks_.available(callbacks_.userData, status == 0 ? 1 : 0);
    return cleared;
}

// --- queued calls ----------------------------------------------------------------

void DVWQLVReplicaSetClient::queuedDone(DVWSOAPCall* call, unsigned long status) {
    DVQLV_TRACE(2, "%s(%p): completed, status 0x%lx", call->requestName(), static_cast<void*>(call), status);
}

unsigned long DVWQLVReplicaSetClient::queue(DVWSOAPCall* call, const char* internalId) {
    call->setCompletionCallback(queuedDone);
    DVQLV_TRACE(1, "%s(%p): ID %s Queued", call->requestName(), static_cast<void*>(call),
                dvqlv_fingerprint(internalId).c_str());
    return queue_.queueRequest(call);
}

// --- sessions ----------------------------------------------------------------------

unsigned long DVWQLVReplicaSetClient::createSession(const dv_vuruz_data_t* data, int sessionLimit, char* internalId,
                                                    char* externalId, unsigned int* version, bool* clearOnRead) {
    if (clearOnRead != nullptr) *clearOnRead = false;
    if (internalId == nullptr) return dvqlv::kInvalidId;
    dvqlv::ChangeList changes;
    unsigned long result = changes.build(data);
    if (result != 0) return result;
    dvqlv::traceList(data);
    const SessionFacts facts(data);
    const bool pooled = internalId[0] == '\0';
    bool everAnswered = false;
    unsigned int made = 0;
    for (int attempt = 1; attempt <= kCreateAttempts; ++attempt) {
        DVWQLVSessionID id;
        if (!pooled) {
            result = id.import(internalId, 0);
            if (result == 0 && externalId != nullptr) {
                result = id.generate(&keys_);
                if (result == 0) result = id.exportExternal(externalId);
            }
        } else {
            result = pool_.getSessionID(&id);
            if (result == 0) result = id.exportInternal(internalId);
            if (result == 0 && externalId != nullptr) result = id.exportExternal(externalId);
        }
        if (result != 0) break;
        made = id.sessionVersion();
        if (version != nullptr) *version = made;

        SessionUpdateResponse* reply = nullptr;
        DVWQLVCreateSession call;
        const Outcome outcome = run(call, cluster_, replica_.c_str(), replicaSet_.c_str(),
                                    static_cast<const char*>(internalId), sessionLimit, changes.array(), &reply);
        everAnswered = everAnswered || outcome.answered;
        result = outcome.status;
        const std::string shownId = dvqlv_fingerprint(internalId);
        if (result == 0 && reply != nullptr) {
            if (static_cast<unsigned int>(reply->version) != made) {
                DVQLV_MSG(QNFDS0311E, replica_.c_str(), replicaSet_.c_str(), reply->version, static_cast<int>(made));
                result = dvqlv::kGeneralFailure;
            } else {
                if (clearOnRead != nullptr) *clearOnRead = reply->clearOnReadDataPresent != 0;
                DVQLV_TRACE(1, "Create Session: ID %s (QLVID %.*s) %.*s Logon %.*s Expires %.*s", shownId.c_str(),
                            static_cast<int>(facts.index.size()), facts.index.c_str(),
                            static_cast<int>(facts.user.size()), facts.user.c_str(),
                            static_cast<int>(facts.logon.size()), facts.logon.c_str(),
                            static_cast<int>(facts.expires.size()), facts.expires.c_str());
            }
        } else if (result == dvqlv::kLimitReached) {
            DVQLV_TRACE(1, "Concur Session: %.*s Logon denied Session limit reached",
                        static_cast<int>(facts.user.size()), facts.user.c_str());
            DVQLV_TRACE(2, "Session Limit Reached Details: ID %s (QLVID %.*s) %.*s Logon %.*s Expires %.*s",
                        shownId.c_str(), static_cast<int>(facts.index.size()), facts.index.c_str(),
                        static_cast<int>(facts.user.size()), facts.user.c_str(),
                        static_cast<int>(facts.logon.size()), facts.logon.c_str(),
                        static_cast<int>(facts.expires.size()), facts.expires.c_str());
        } else if (result == 0) {
            result = dvqlv::kNoReply;
        }
        VUruz_Release(reply);
        if (result == dvqlv::kSessionExists && pooled && attempt < kCreateAttempts) {
            // Another session holds the pooled identifier: a fresh one.
            internalId[0] = '\0';
            continue;
        }
        if (result != 0 && result != dvqlv::kLimitReached) {
            if (outcome.answered || everAnswered) DVQLV_TRACE(1, "Create Session FAILED : ID %s sts=%08lx", shownId.c_str(), result);
        }
        break;
    }
    if (result != 0 && !everAnswered && internalId[0] != '\0') {
        // The server may have made the session anyway.
        DVQLV_TRACE(1, "Create Session FAILED : ID %s Because of Transport Error - terminating...",
                    dvqlv_fingerprint(internalId).c_str());
        auto* terminate = new (std::nothrow) DVWQLVTerminateSession(
            replica_.c_str(), replicaSet_.c_str(), internalId, 0, static_cast<int>(made),
            static_cast<int>(dvqlv::kReasonUserLogout));
        if (terminate == nullptr) {
            dvqlv::logNoMemory();
            return dvqlv::kNoMemory;
        }
        const unsigned long queued = queue(terminate, internalId);
        if (queued != 0) result = queued;
    }
    return result;
}

unsigned long DVWQLVReplicaSetClient::changeSession(const dv_vuruz_data_t* data, const char* internalId,
                                                    unsigned int version, bool push, int sessionLimit,
                                                    char* externalId, unsigned int* newVersion, int* stackDepth,
                                                    bool* clearOnRead) {
    if (clearOnRead != nullptr) *clearOnRead = false;
    dvqlv::ChangeList changes;
    unsigned long result = changes.build(data);
    if (result != 0) return result;
    dvqlv::traceList(data);
    SessionUpdateResponse* reply = nullptr;
    DVWQLVChangeSession call;
    const Outcome outcome = run(call, cluster_, replica_.c_str(), replicaSet_.c_str(), internalId,
                                static_cast<int>(version), push ? 1 : 0, sessionLimit, changes.array(), &reply);
    result = outcome.status;
    const std::string shownId = dvqlv_fingerprint(internalId);
    if (result == 0 && reply == nullptr) result = dvqlv::kNoReply;
    if (result != 0) {
        VUruz_Release(reply);
        DVQLV_TRACE(1, "Update Session FAILED: ID %s sts=%08lx", shownId.c_str(), result);
        return result;
    }
    const auto updated = static_cast<unsigned int>(reply->version);
    if (newVersion != nullptr) *newVersion = updated;
    if (stackDepth != nullptr) *stackDepth = reply->stackDepth;
    if (clearOnRead != nullptr) *clearOnRead = reply->clearOnReadDataPresent != 0;
    VUruz_Release(reply);
    const std::string expires = dvqlv::itemTime(data, kExpiryClass);
    if (expires.empty()) {
        DVQLV_TRACE(1, "Update Session: ID %s", shownId.c_str());
    } else {
        DVQLV_TRACE(1, "Update Session: ID %s Expires %.*s", shownId.c_str(), static_cast<int>(expires.size()),
                    expires.c_str());
    }
    if (externalId != nullptr) {
        DVWQLVSessionID id;
        result = id.import(internalId, updated);
        if (result == 0) result = id.generate(&keys_);
        if (result == 0) result = id.exportExternal(externalId);
        if (result != 0) DVQLV_TRACE(1, "Update Session: ID %s: no external ID, sts=%08lx", shownId.c_str(), result);
    }
    return result;
}

unsigned long DVWQLVReplicaSetClient::getSession(const char* internalId, const char* ssoType, const char* ssoSource,
                                                 dv_vuruz_data_t* data, unsigned int* version, int* stackDepth) {
    if (data != nullptr) *data = {0, nullptr};
    GetSessionResponse* reply = nullptr;
    DVWQLVGetSession call;
    const Outcome outcome = run(call, cluster_, replica_.c_str(), replicaSet_.c_str(), internalId,
                                ssoType != nullptr ? ssoType : "", ssoSource != nullptr ? ssoSource : "", &reply);
    unsigned long result = outcome.status;
    if ((result == 0 || result == dvqlv::kSsoMapping) && reply == nullptr) result = dvqlv::kNoReply;
    if (result != 0 && result != dvqlv::kSsoMapping) {
        VUruz_Release(reply);
        DVQLV_TRACE(1, "   Get Session FAILED: ID %s sts=%08lx", dvqlv_fingerprint(internalId).c_str(), result);
        return result;
    }
    const int count = reply->data.m_Array != nullptr && reply->data.m_Size > 0 ? reply->data.m_Size : 0;
    // One element more than the items: it records the reply, which owns
    // every text of the list and goes with it (dv_vuruz_free_session).
    auto* items = static_cast<dv_vuruz_data_item_t*>(
        std::calloc(static_cast<size_t>(count) + 1, sizeof(dv_vuruz_data_item_t)));
    if (items == nullptr) {
        VUruz_Release(reply);
        dvqlv::logNoMemory();
        return dvqlv::kNoMemory;
    }
    for (int i = 0; i < count; ++i) {
        SessionData* entry = reply->data.m_Array[i];
        items[i] = {entry != nullptr ? entry->dataClass : nullptr, entry != nullptr ? entry->instance : nullptr, 0, -1,
                    entry != nullptr ? entry->value : nullptr};
    }
    items[count].class_name = reinterpret_cast<char*>(static_cast<std::uintptr_t>(1));
    items[count].instance_name = reinterpret_cast<char*>(reply);
    if (version != nullptr) *version = static_cast<unsigned int>(reply->version);
    if (stackDepth != nullptr) *stackDepth = reply->stackDepth;
    dv_vuruz_data_t list{count, items};
    dvqlv::traceList(&list);
    const SessionFacts facts(&list);
    const std::string shownId = dvqlv_fingerprint(internalId);
    DVQLV_TRACE(1, "   Get Session: ID %s (QLVID %.*s) %.*s Logon %.*s Expires %.*s", shownId.c_str(),
                static_cast<int>(facts.index.size()), facts.index.c_str(), static_cast<int>(facts.user.size()),
                facts.user.c_str(), static_cast<int>(facts.logon.size()), facts.logon.c_str(),
                static_cast<int>(facts.expires.size()), facts.expires.c_str());
    if (data != nullptr) {
        *data = list;
    } else {
        dv_vuruz_free_session(&list);
    }
    return result;
}

unsigned long DVWQLVReplicaSetClient::terminateSession(const char* internalId, int level, unsigned int version,
                                                       unsigned long reason, int* stackDepth,
                                                       unsigned int* newVersion) {
    const std::string shownId = dvqlv_fingerprint(internalId);
    auto queued = [&]() -> DVWQLVTerminateSession* {
        return new (std::nothrow) DVWQLVTerminateSession(replica_.c_str(), replicaSet_.c_str(),
                                                         internalId != nullptr ? internalId : "", level,
                                                         static_cast<int>(version), static_cast<int>(reason));
    };
    if (reason == dvqlv::kReasonIdleTimeout || reason == dvqlv::kReasonLifetimeExpiry) {
        // Never waited for: the queue sends it.
        DVQLV_TRACE(2, "Queueing Logout: ID %s", shownId.c_str());
        DVWQLVTerminateSession* call = queued();
        if (call == nullptr) {
            dvqlv::logNoMemory();
            return dvqlv::kNoMemory;
        }
        return queue(call, internalId);
    }
    DVWQLVTerminateSession call(replica_.c_str(), replicaSet_.c_str(), internalId != nullptr ? internalId : "", level,
                                static_cast<int>(version), static_cast<int>(reason));
    const Outcome outcome = run(call, cluster_);
    if (outcome.status == 0) {
        if (newVersion != nullptr) *newVersion = static_cast<unsigned int>(call.newVersion);
        if (stackDepth != nullptr) *stackDepth = call.stackDepth;
        DVQLV_TRACE(1, "Logout Session: ID %s", shownId.c_str());
        return 0;
    }
    if (outcome.answered) {
        DVQLV_TRACE(1, "Logout  FAILED: ID %s sts=%08lx", shownId.c_str(), outcome.status);
        return outcome.status;
    }
    // No server was reached: the queue tries again until one answers.
    DVWQLVTerminateSession* again = queued();
    if (again == nullptr) {
        dvqlv::logNoMemory();
        return dvqlv::kNoMemory;
    }
    const unsigned long status = queue(again, internalId);
    return status == 0 ? outcome.status : status;
}

unsigned long DVWQLVReplicaSetClient::idleTimeout(const char* internalId) {
    auto* call = new (std::nothrow)
        DVWQLVIdleTimeout(replica_.c_str(), replicaSet_.c_str(), internalId != nullptr ? internalId : "");
    if (call == nullptr) {
        dvqlv::logNoMemory();
        return dvqlv::kNoMemory;
    }
    return queue(call, internalId);
}

unsigned long DVWQLVReplicaSetClient::registerAuthFailure(const char* userId, const char* reason) {
    DVWQLVRegAuthFailure call;
    const Outcome outcome =
        run(call, cluster_, replica_.c_str(), replicaSet_.c_str(), userId != nullptr ? userId : "",
            reason != nullptr ? reason : "");
    if (outcome.status == 0) {
        DVQLV_TRACE(2, "registerAuthFailure succeeded: user %s", userId != nullptr ? userId : "");
    } else {
        DVQLV_TRACE(2, "registerAuthFailure failed: user %s: %s", userId != nullptr ? userId : "",
                    statusText(outcome.status).c_str());
    }
    return outcome.status;
}

unsigned long DVWQLVReplicaSetClient::getRealmName(char** realm) {
    if (realm != nullptr) *realm = nullptr;
    GetRealmNameResponse* reply = nullptr;
    DVWQLVGetRealmName call;
    const Outcome outcome = run(call, cluster_, replica_.c_str(), replicaSet_.c_str(), &reply);
    unsigned long result = outcome.status;
    if (result == 0 && reply == nullptr) result = dvqlv::kNoReply;
    if (result == 0 && realm != nullptr) {
        *realm = strdup(reply->realm != nullptr ? reply->realm : "");
        if (*realm == nullptr) {
            dvqlv::logNoMemory();
            result = dvqlv::kNoMemory;
        }
    }
    VUruz_Release(reply);
    return result;
}

// --- identifiers ----------------------------------------------------------------------

unsigned long DVWQLVReplicaSetClient::generateSessionID(const char* internalId, unsigned int version,
                                                        char* externalId) {
    DVWQLVSessionID id;
    unsigned long status = id.import(internalId, version);
    if (status == 0) status = id.generate(&keys_);
    if (status == 0) status = id.exportExternal(externalId);
    return status;
}

unsigned long DVWQLVReplicaSetClient::validateSessionID(const char* externalId, bool checkSignature, char* internalId,
                                                        unsigned int* version, bool* oldKey) {
    DVWQLVSessionID id;
    unsigned long status = id.importExternal(externalId);
    if (status != 0) {
        DVQLV_TRACE(8, "\tValidation failed at import");
        return status;
    }
    bool old = false;
    if (oldKey != nullptr) *oldKey = false;
    status = id.validate(checkSignature, &keys_, oldKey != nullptr ? &old : nullptr);
    if (status != 0) {
        DVQLV_TRACE(8, "\tValidation failed");
        return status;
    }
    if (oldKey != nullptr) *oldKey = old;
    if (internalId != nullptr) id.exportInternal(internalId);
    if (version != nullptr) *version = id.sessionVersion();
    DVQLV_TRACE(8, "\tValidation succeeded");
    return 0;
}

unsigned long DVWQLVReplicaSetClient::validateSessionIDByCompare(const char* externalA, const char* externalB) {
    DVWQLVSessionID a;
    DVWQLVSessionID b;
    unsigned long status = a.importExternal(externalA);
    if (status == 0) status = b.importExternal(externalB);
    if (status == 0) status = a.validate(b);
    return status;
}

unsigned long DVWQLVReplicaSetClient::qlvStatus() {
    return cluster_ != nullptr && cluster_->available() ? 0 : dvqlv::kUnreachable;
}

// --- broadcasts ------------------------------------------------------------------------

unsigned long DVWQLVReplicaSetClient::processBroadcastEvents(const GetUpdatesResponse* reply) {
    if (reply == nullptr) return 0;
    if (reply->newKey != nullptr) {
        unsigned long status = keys_.addKey(reply->newKey, reply->newKeyID, 0);
        if (status == 0) status = pool_.clear();
        if (status != 0) return status;
    }
    for (int i = 0; reply->updates.m_Array != nullptr && i < reply->updates.m_Size; ++i) {
        const SessionUpdate* update = reply->updates.m_Array[i];
        if (update == nullptr || update->key == nullptr || update->key->replicaSet == nullptr ||
            update->key->sessionID == nullptr)
            continue;
        if (replicaSet_ != update->key->replicaSet) {
            DVQLV_TRACE(9, "\tChanged session ignored - not this replica set");
            continue;
        }
        dvqlv::ReceivedList list;
        if (!list.build(update->data, true)) {
            DVQLV_TRACE(9, "\tChanged session ignored - incomplete data");
            continue;
        }
        dvqlv::traceList(list.list());
        if (callbacks_.changedSession != nullptr)
            callbacks_.changedSession(callbacks_.userData, update->key->sessionID, list.list(),
                                      static_cast<unsigned int>(update->version), update->stackDepth);
    }
    for (int i = 0; reply->terminations.m_Array != nullptr && i < reply->terminations.m_Size; ++i) {
        const SessionKey* key = reply->terminations.m_Array[i];
        if (key == nullptr || key->sessionID == nullptr || key->replicaSet == nullptr || replicaSet_ != key->replicaSet) {
            DVQLV_TRACE(9, "\tTerminated session ignored - not this replica set");
            continue;
        }
        if (callbacks_.logout != nullptr) callbacks_.logout(callbacks_.userData, key->sessionID);
    }
    return 0;
}
