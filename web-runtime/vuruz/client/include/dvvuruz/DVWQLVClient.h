// The object behind a client handle: the SOAP cluster manager of the
// session management server, every replica-set client made through it (by
// "<replica>:<replica set>") and one replica manager per replica name.
//
// Lock order: the join mutex before the read/write lock over the
// replica-set clients; a replica manager's mutex only inside the join
// mutex. Broadcast threads hold the read lock while a reply is processed
// (the callbacks run then), so leave waits for them.
#ifndef DVVURUZ_DVWQLVCLIENT_H
#define DVVURUZ_DVWQLVCLIENT_H

#include <pthread.h>

#include <map>
#include <memory>
#include <string>

#include "dvvuruz/dv_vuruz.h"
#include "dvwsoap/DVWSOAPClusterMgr.h"

class DVWQLVReplicaMgr;
class DVWQLVReplicaSetClient;
class DVWSOAPCluster;

class DVWQLVClient {
public:
    DVWQLVClient();
    DVWQLVClient(const DVWQLVClient&) = delete;
    DVWQLVClient& operator=(const DVWQLVClient&) = delete;
    ~DVWQLVClient();

    unsigned long initialize();
    unsigned long joinReplicaSet(const char* replica, const char* replicaSet, const dv_vuruz_config_interface_t* config,
                                 const dv_vuruz_callbacks_t* callbacks, int keyTime, DVWQLVReplicaSetClient** client);
    unsigned long leaveReplicaSet(DVWQLVReplicaSetClient** client);
    // One round of a broadcast thread; 0, or the thread library's error.
    unsigned long getUpdatesFromCluster(DVWSOAPCluster* cluster, const char* replica, const char* instance,
                                        unsigned long* callStatus);
    unsigned long shutdown();

    // The replica manager of a replica name (tests), or null.
    DVWQLVReplicaMgr* replicaManager(const char* replica);

private:
    std::map<std::string, std::unique_ptr<DVWQLVReplicaSetClient>> clients_;
    std::map<std::string, std::unique_ptr<DVWQLVReplicaMgr>> managers_;
    pthread_rwlock_t lock_;
    pthread_mutex_t mutex_;
    DVWSOAPClusterMgr clusters_;
    bool initialized_ = false;
};

#endif
