// The client of one (replica, replica set) pair: joins the set (again after
// every recovery of the cluster), keeps the set's signing keys and a pool
// of ready identifiers, turns session data lists into requests to the
// session management server, hands the server's broadcasts for this set to
// the caller's callbacks and tells the caller when the set was (re)joined.
//
// Every request names the replica and the replica set first. All but the
// join wait while the cluster recovers, and an answer that the client is
// not registered or has not joined makes the cluster recover (a queued
// re-join) and the request go once more. Idle time-outs, lifetime-expiry
// terminations and terminations that reached no server go to the call
// queue, which holds at most the cluster's "max-queued-calls"; the queue
// tries calls that reached no server again every 30 seconds.
//
// All session operations may run at once on many threads.
#ifndef DVVURUZ_DVWQLVREPLICASETCLIENT_H
#define DVVURUZ_DVWQLVREPLICASETCLIENT_H

#include <atomic>
#include <cstdint>
#include <string>

#include "dvvuruz/DVWQLVKeyTable.h"
#include "dvvuruz/DVWQLVSessionIDPool.h"
#include "dvvuruz/VUruzTypes.h"
#include "dvvuruz/dv_vuruz.h"
#include "dvwsoap/DVWSOAPCallQueue.h"

class DVWSOAPCall;
class DVWSOAPCluster;
struct DVWSOAPClusterRecoveryCallback;
class DVWQLVJoinReplicaSet;

class DVWQLVReplicaSetClient {
public:
    DVWQLVReplicaSetClient() = default;
    DVWQLVReplicaSetClient(const DVWQLVReplicaSetClient&) = delete;
    DVWQLVReplicaSetClient& operator=(const DVWQLVReplicaSetClient&) = delete;
    ~DVWQLVReplicaSetClient();

    // Reads "vuruz-sess-id-pool-size" and "vuruz-cluster-name" through the
    // caller's interface and sets up the keys and the pool; 0 or
    // 0x38a0a12c.
    unsigned long initialize(const char* replica, const char* instance, const char* replicaSet,
                             const dv_vuruz_config_interface_t* config, const dv_vuruz_callbacks_t* callbacks,
                             int keyTime);
    void setCluster(DVWSOAPCluster* cluster);
    // Registers the recovery callback and joins; a server that cannot be
    // reached leaves a queued join behind and is no failure.
    unsigned long start();
    void shutdown();

    unsigned long createSession(const dv_vuruz_data_t* data, int sessionLimit, char* internalId, char* externalId,
                                unsigned int* version, bool* clearOnRead);
    unsigned long changeSession(const dv_vuruz_data_t* data, const char* internalId, unsigned int version, bool push,
                                int sessionLimit, char* externalId, unsigned int* newVersion, int* stackDepth,
                                bool* clearOnRead);
    unsigned long getSession(const char* internalId, const char* ssoType, const char* ssoSource,
                             dv_vuruz_data_t* data, unsigned int* version, int* stackDepth);
    unsigned long terminateSession(const char* internalId, int level, unsigned int version, unsigned long reason,
                                   int* stackDepth, unsigned int* newVersion);
    unsigned long idleTimeout(const char* internalId);
    unsigned long registerAuthFailure(const char* userId, const char* reason);
    unsigned long getRealmName(char** realm);
    unsigned long generateSessionID(const char* internalId, unsigned int version, char* externalId);
    unsigned long validateSessionID(const char* externalId, bool checkSignature, char* internalId,
                                    unsigned int* version, bool* oldKey);
    unsigned long validateSessionIDByCompare(const char* externalA, const char* externalB);
    unsigned long qlvStatus();
    // Takes this set's entries of a broadcast reply (shared by every
    // replica-set client of the process).
    unsigned long processBroadcastEvents(const GetUpdatesResponse* reply);

    const char* getClusterName() const { return clusterName_.c_str(); }
    const char* getReplicaSetName() const { return replicaSet_.c_str(); }
    const char* getReplicaName() const { return replica_.c_str(); }
    DVWSOAPCluster* cluster() const { return cluster_; }
    DVWQLVKeyTable& keyTable() { return keys_; }
    DVWQLVSessionIDPool& idPool() { return pool_; }
    // Calls held by the call queue (queued, running or waiting to retry).
    int queuedCalls() { return queue_.size(); }
    bool joinPending() const { return joinPending_.load(); }

private:
    unsigned long joinReplicaSet(bool asynchronous);
    unsigned long joinCompletion(JoinReplicaSetResponse* reply, unsigned long status);
    static void recoveryCallback(void* self);
    static void joinDone(DVWSOAPCall* call, unsigned long status);
    static void queuedDone(DVWSOAPCall* call, unsigned long status);
    unsigned long queue(DVWSOAPCall* call, const char* internalId);
    unsigned long readConfig(const dv_vuruz_config_interface_t* config);

    std::string replica_;
    std::string instance_;
    std::string replicaSet_;
    std::string clusterName_;
    int poolSize_ = 0;
    DVWQLVKeyTable keys_;
    DVWQLVSessionIDPool pool_;
    DVWSOAPCallQueue queue_;
    DVWSOAPCluster* cluster_ = nullptr;
    DVWSOAPClusterRecoveryCallback* recovery_ = nullptr;
    dv_vuruz_callbacks_t callbacks_{};
    bool initialized_ = false;
    bool started_ = false;
    std::atomic<bool> joinPending_{false};
};

#endif
