// The clusters of one user of the SOAP client library by name. A cluster
// is made and its configuration read once, by the first addCluster of its
// name; the manager owns its clusters and their statistics object.
//
// The SOAP engine is linked into the library (platform/soap), not loaded at
// run time, so the manager sets up no engine library path, environment or
// catalogs of its own.
#ifndef DVWSOAP_DVWSOAPCLUSTERMGR_H
#define DVWSOAP_DVWSOAPCLUSTERMGR_H

#include <pthread.h>

#include <string>

#include "dvwsoap/DVWSOAPStats.h"
#include "dvwsoap/dvw_soap_config.h"
#include "hashTable.h"

class DVWSOAPCluster;
class DVWSOAPServiceFactory;
class DVWSOAPTrace;

class DVWSOAPClusterMgr {
public:
    DVWSOAPClusterMgr();
    DVWSOAPClusterMgr(const DVWSOAPClusterMgr&) = delete;
    DVWSOAPClusterMgr& operator=(const DVWSOAPClusterMgr&) = delete;
    ~DVWSOAPClusterMgr();

    // The factory and trace stay the caller's; 0 or a status.
    unsigned long initialize(DVWSOAPServiceFactory* factory, DVWSOAPTrace* trace);
    // The cluster of that name, made and initialised by the first call
    // (pollAlways: every member is pinged every minute, also while it is
    // available). 0 or a status; on failure nothing is kept.
    unsigned long addCluster(const char* name, bool pollAlways, const dvw_soap_config_interface_t* config,
                             DVWSOAPCluster** cluster);
    void shutdown();

    DVWSOAPStats* statistics() { return &stats_; }

private:
    bool initialized_ = false;
    DVWSOAPServiceFactory* factory_ = nullptr;
    DVWSOAPTrace* trace_ = nullptr;
    DVWSOAPStats stats_;
    hashTable<std::string, DVWSOAPCluster> clusters_;
    pthread_rwlock_t tableLock_;
};

#endif
