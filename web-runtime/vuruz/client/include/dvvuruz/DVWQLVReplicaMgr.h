// One replica name of a client object: its instance identifier (a fresh
// time-based UUID per process start, then ":" and the server name when one
// is configured) and one broadcast thread per cluster its replica sets use.
#ifndef DVVURUZ_DVWQLVREPLICAMGR_H
#define DVVURUZ_DVWQLVREPLICAMGR_H

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "dvvuruz/DVWQLVBroadcastEventsThread.h"

class DVWQLVClient;
class DVWSOAPCluster;

class DVWQLVReplicaMgr {
public:
    DVWQLVReplicaMgr() = default;
    DVWQLVReplicaMgr(const DVWQLVReplicaMgr&) = delete;
    DVWQLVReplicaMgr& operator=(const DVWQLVReplicaMgr&) = delete;
    ~DVWQLVReplicaMgr();

    unsigned long initialize(const char* serverName, const char* replica, DVWQLVClient* client);
    // Starts the cluster's broadcast thread unless one runs already.
    unsigned long registerCluster(DVWSOAPCluster* cluster);
    void shutdown();

    const char* getName() const { return name_.c_str(); }
    const char* getInstance() const { return instance_.c_str(); }
    DVWQLVClient* getClient() const { return client_; }
    int threadCount();

private:
    std::string name_;
    std::string instance_;
    std::vector<std::unique_ptr<DVWQLVBroadcastEventsThread>> threads_;
    pthread_mutex_t mutex_;
    DVWQLVClient* client_ = nullptr;
    bool initialized_ = false;
};

#endif
