/*
 * Owns the table of clusters, keyed by name, together with the statistics object they share.
 * initialize() must succeed before addCluster(), which returns an existing cluster or has the
 * factory make one. A write lock covers lookup, creation and insertion, so two callers asking for
 * the same name get the same cluster. shutdown() stops the clusters and then empties the table.
 */
#include "dvwsoap/DVWSOAPClusterMgr.h"

#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPServiceFactory.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "soap_sync.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

// Seven buckets: the table is made for five clusters.
DVWSOAPClusterMgr::DVWSOAPClusterMgr() : clusters_(true, 5) {}

// The statistics go last because each cluster was given a pointer to them.
DVWSOAPClusterMgr::~DVWSOAPClusterMgr() {
    shutdown();
    stats_.shutdown();
}

// A second call after success returns 0 and ignores its arguments. When the lock cannot be made,
// the statistics are taken down again, so a later attempt starts afresh.
unsigned long DVWSOAPClusterMgr::initialize(DVWSOAPServiceFactory* factory, DVWSOAPTrace* trace) {
    if (initialized_) return 0;
    // The engine is part of this library (linked, not loaded), so there is
    // no engine library, environment or catalog path to set up here.
    factory_ = factory;
    trace_ = trace;
    DVWSOAP_TRACE(trace_, 7, "Initializing cluster manager\n");
    const unsigned long status = stats_.initialize(trace);
    if (status != 0) return status;
    if (dvwsoap_sync::makeRwLock(&tableLock_) != 0) {
        stats_.shutdown();
        return QNFWA2853E;
    }
    initialized_ = true;
    return 0;
}

unsigned long DVWSOAPClusterMgr::addCluster(const char* name, bool pollAlways,
                                            const dvw_soap_config_interface_t* config, DVWSOAPCluster** cluster) {
    if (cluster != nullptr) *cluster = nullptr;
    if (!initialized_ || name == nullptr || cluster == nullptr) return QNFWA2853E;
    // Held across the whole creation: clusters are made one at a time.
    if (dvwsoap_sync::writeLock(&tableLock_) != 0) return QNFWA2850E;
    // The existing cluster keeps its settings: pollAlways and config of this call are ignored.
    if (DVWSOAPCluster* existing = clusters_.find(name)) {
        DVWSOAP_TRACE(trace_, 7, "\tCluster %s already exists - nothing to do!\n", name);
        *cluster = existing;
        dvwsoap_sync::unlock(&tableLock_);
        return 0;
    }
    DVWSOAP_TRACE(trace_, 7, "\tCluster %s does not already exist - creating...\n", name);
    DVWSOAPCluster* made = factory_->makeCluster();
    if (made == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA0150E);
        dvwsoap_sync::unlock(&tableLock_);
        return QNFWA0150E;
    }
    const unsigned long status = made->initialize(name, pollAlways, config, factory_, trace_, &stats_);
    if (status != 0) {
        // initialize() may have stopped partway, so the cluster is shut down before it is deleted.
        made->shutdown();
        delete made;
        dvwsoap_sync::unlock(&tableLock_);
        return status;
    }
    // Inserted only after full initialization, so a lookup cannot find a half-made cluster.
    clusters_.put(name, made);
    *cluster = made;
    dvwsoap_sync::unlock(&tableLock_);
    return 0;
}

void DVWSOAPClusterMgr::shutdown() {
    if (!initialized_) return;
    DVWSOAP_TRACE(trace_, 7, "Shutting down cluster manager\n");
    if (dvwsoap_sync::writeLock(&tableLock_) == 0) {
        // Every cluster is shut down while all of them are still in the table; only then are the
        // entries removed.
        for (uint32_t i = 0; i < clusters_.bucketCount; ++i)
            for (auto* node = clusters_.buckets[i]; node != nullptr; node = node->next) node->value->shutdown();
        clusters_.clear(1);
        dvwsoap_sync::unlock(&tableLock_);
    }
    pthread_rwlock_destroy(&tableLock_);
    initialized_ = false;
}
