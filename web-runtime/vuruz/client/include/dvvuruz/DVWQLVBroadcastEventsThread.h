// One thread asking one cluster for the updates of one replica again and
// again ("getUpdates", which the server holds until it has events or the
// response-by time has passed) and handing every answer to all the
// replica-set clients of the process. A failing server is asked again once
// a second; only failures of the thread library end the thread.
#ifndef DVVURUZ_DVWQLVBROADCASTEVENTSTHREAD_H
#define DVVURUZ_DVWQLVBROADCASTEVENTSTHREAD_H

#include <pthread.h>

#include <atomic>

class DVWQLVReplicaMgr;
class DVWSOAPCluster;

class DVWQLVBroadcastEventsThread {
public:
    DVWQLVBroadcastEventsThread() = default;
    DVWQLVBroadcastEventsThread(const DVWQLVBroadcastEventsThread&) = delete;
    DVWQLVBroadcastEventsThread& operator=(const DVWQLVBroadcastEventsThread&) = delete;
    ~DVWQLVBroadcastEventsThread();

    unsigned long start(DVWQLVReplicaMgr* manager, DVWSOAPCluster* cluster);
    // Tells the server the replica shuts down ("replicaShutdown", once) and
    // waits for the thread.
    void shutdown();

    DVWSOAPCluster* cluster() const { return cluster_; }

private:
    static void* threadStart(void* self);
    void loop();

    std::atomic<bool> running_{false};
    DVWQLVReplicaMgr* manager_ = nullptr;
    DVWSOAPCluster* cluster_ = nullptr;
    pthread_t thread_{};
    bool started_ = false;
};

#endif
