#include "dvvuruz/DVWQLVBroadcastEventsThread.h"

#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVCalls.h"
#include "dvvuruz/DVWQLVClient.h"
#include "dvvuruz/DVWQLVReplicaMgr.h"
#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/dvqlv_status.h"
#include "dvwsoap/DVWSOAPHandleMgr.h"
#include "webcore/dvwthread.h"

DVWQLVBroadcastEventsThread::~DVWQLVBroadcastEventsThread() { shutdown(); }

unsigned long DVWQLVBroadcastEventsThread::start(DVWQLVReplicaMgr* manager, DVWSOAPCluster* cluster) {
    manager_ = manager;
    cluster_ = cluster;
    running_.store(true);
    const int rc = dvwthread_create(&thread_, nullptr, threadStart, this);
    if (rc != 0) {
        running_.store(false);
        dvqlv::logThreadError(QNFYT0450E, rc);
        return dvqlv::kGeneralFailure;
    }
    started_ = true;
    return 0;
}

void* DVWQLVBroadcastEventsThread::threadStart(void* self) {
    static_cast<DVWQLVBroadcastEventsThread*>(self)->loop();
    return nullptr;
}

void DVWQLVBroadcastEventsThread::loop() {
    unsigned long callStatus = 0;
    while (running_.load()) {
        if (callStatus != 0) {
            DVQLV_TRACE(9, "broadcastEventsThread(): delaying for %d secs (status 0x%lx)\n", 1, callStatus);
            dvwthread_sleep_np(1);
            if (!running_.load()) break;
        }
        DVQLV_TRACE(9, "broadcastEventsThread(): waiting for a broadcast event\n");
        const unsigned long rc = manager_->getClient()->getUpdatesFromCluster(cluster_, manager_->getName(),
                                                                             manager_->getInstance(), &callStatus);
        if (rc != 0) {
            DVQLV_TRACE(1, "broadcastEventsThread(): terminating on fatal error (0x%lx)\n", rc);
            break;
        }
    }
}

void DVWQLVBroadcastEventsThread::shutdown() {
    if (!started_) return;
    if (running_.exchange(false)) {
        // The server answers the request it holds for this replica.
        DVWQLVReplicaShutdown call;
        DVWSOAPHandleMgr::HandleRef ref;
        call.execute(cluster_, &ref, nullptr, manager_->getName());
        ref.release();
        DVQLV_TRACE(4, "Shutdown complete\n");
    }
    pthread_join(thread_, nullptr);
    started_ = false;
}
