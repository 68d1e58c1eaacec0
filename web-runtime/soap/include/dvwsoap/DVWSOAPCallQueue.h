// Calls that need not hold up their caller (telling the server a session
// timed out or ended, joining again after a recovery), run one at a time on
// one worker thread against one cluster, newest first. A call that reached
// no server is kept and tried again after 30 seconds (or at once when a new
// call is queued); every other call completes: its callback gets the final
// status and the queue deletes it. The queue holds at most the cluster's
// "max-queued-calls"; a call beyond that completes at once, on the thread
// that queued it, with 0x38CF0432.
#ifndef DVWSOAP_DVWSOAPCALLQUEUE_H
#define DVWSOAP_DVWSOAPCALLQUEUE_H

#include <pthread.h>

#include <atomic>

class DVWSOAPCall;
class DVWSOAPCluster;
class DVWSOAPTrace;

class DVWSOAPCallQueue {
public:
    DVWSOAPCallQueue() = default;
    DVWSOAPCallQueue(const DVWSOAPCallQueue&) = delete;
    DVWSOAPCallQueue& operator=(const DVWSOAPCallQueue&) = delete;
    ~DVWSOAPCallQueue();

    // Starts the worker; 0 or 0x38CF0B22.
    unsigned long initialize(DVWSOAPCluster* cluster, DVWSOAPTrace* trace);
    // Takes the call (made with new) on every path; 0, 0x38CF0432 when the
    // queue is full (the call has completed), 0x38CF0B22 when the worker
    // could not be told (the call runs at its next wake-up).
    unsigned long queueRequest(DVWSOAPCall* call);
    // Ends the worker after the call it runs; the calls still queued are
    // deleted without their callbacks. Never from a completion callback.
    unsigned long shutdown();

    // Calls held (queued, running or waiting for their retry).
    int size();

private:
    static void* queueStart(void* self);
    void processQueue();
    void deleteAll(DVWSOAPCall* head);

    DVWSOAPCall* head_ = nullptr;
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    pthread_t worker_{};
    std::atomic<bool> stop_{false};  // set under the mutex
    bool initialized_ = false;
    DVWSOAPCluster* cluster_ = nullptr;
    DVWSOAPTrace* trace_ = nullptr;
    int held_ = 0;            // under the mutex
    int refusedInRound_ = 0;  // refusals since the last round, under the mutex
};

#endif
