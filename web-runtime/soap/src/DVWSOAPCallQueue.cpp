/*
 * Runs SOAP calls in the background on one worker thread, so that the caller need not wait for a
 * server. queueRequest puts a call on a linked list under the mutex; processQueue takes the whole
 * list as one round, executes it without the mutex, completes what was answered and puts the rest
 * back for a later round. The count of held calls covers waiting, running and retried ones and is
 * kept below the cluster's limit. The cluster is only borrowed, so the queue must be shut down
 * before it.
 */
#include "dvwsoap/DVWSOAPCallQueue.h"

#include "dvwsoap/DVWSOAPCall.h"
#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "dvwsoap/dvwsoap_timing.h"
#include "kv/kv_msg.h"
#include "soap_sync.h"
#include "webcore/dvwthread.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Runs on the worker thread for an executed call, but on the thread of the caller of queueRequest
// for a refused one.
void complete(DVWSOAPCall* call, unsigned long status) {
    if (DVWSOAPCall::CompletionCallback callback = call->completionCallback()) callback(call, status);
}

}  // namespace

DVWSOAPCallQueue::~DVWSOAPCallQueue() { shutdown(); }

unsigned long DVWSOAPCallQueue::initialize(DVWSOAPCluster* cluster, DVWSOAPTrace* trace) {
    if (initialized_) return 0;
    trace_ = trace;
    stop_ = false;
    DVWSOAP_TRACE(trace_, 7, "(%p) Initializing call queue\n", static_cast<void*>(this));
    if (dvwsoap_sync::makeMutex(&mutex_) != 0) return QNFWA2850E;
    if (dvwsoap_sync::makeCondition(&condition_) != 0) {
        pthread_mutex_destroy(&mutex_);
        return QNFWA2850E;
    }
    // Set before the thread exists, because the worker uses the cluster without checking it.
    cluster_ = cluster;
    const int rc = dvwthread_create(&worker_, nullptr, queueStart, this);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0450E, rc);
        pthread_cond_destroy(&condition_);
        pthread_mutex_destroy(&mutex_);
        cluster_ = nullptr;
        return QNFWA2850E;
    }
    initialized_ = true;
    return 0;
}

// Takes over the call whatever the outcome: a refused call is completed with the error status and
// deleted before the return, so the caller must not touch it afterwards.
unsigned long DVWSOAPCallQueue::queueRequest(DVWSOAPCall* call) {
    if (call == nullptr) return 0;
    DVWSOAP_TRACE(trace_, 6, "(%p) Adding a request to the call queue: %s\n", static_cast<void*>(this),
                  call->requestName());
    if (!initialized_ || dvwsoap_sync::lock(&mutex_) != 0) {
        complete(call, QNFWA2850E);
        delete call;
        return QNFWA2850E;
    }
    // A queue that no server empties must not grow without end; what does
    // not fit fails now, where its caller sees the status.
    if (held_ >= cluster_->queueLimit()) {
        ++refusedInRound_;
        dvwsoap_sync::unlock(&mutex_);
        DVWSOAP_TRACE(trace_, 2, "(%p) The call queue is full; failing the call : %s\n", static_cast<void*>(this),
                      call->requestName());
        complete(call, QNFWA1074E);
        delete call;
        return QNFWA1074E;
    }
    // Newest first: after A, B and C are queued, the round runs C, B, A.
    call->next_ = head_;
    head_ = call;
    ++held_;
    dvwsoap_sync::unlock(&mutex_);
    return dvwsoap_sync::signal(&condition_) == 0 ? 0 : QNFWA2850E;
}

// Counts the calls being executed or awaiting a retry as well as those on the list.
int DVWSOAPCallQueue::size() {
    if (!initialized_ || dvwsoap_sync::lock(&mutex_) != 0) return 0;
    const int n = held_;
    dvwsoap_sync::unlock(&mutex_);
    return n;
}

void* DVWSOAPCallQueue::queueStart(void* self) {
    static_cast<DVWSOAPCallQueue*>(self)->processQueue();
    return nullptr;
}

void DVWSOAPCallQueue::deleteAll(DVWSOAPCall* head) {
    while (head != nullptr) {
        DVWSOAPCall* next = head->next_;
        delete head;
        head = next;
    }
}

void DVWSOAPCallQueue::processQueue() {
    if (dvwsoap_sync::lock(&mutex_) != 0) return;
    for (;;) {
        if (stop_) break;
        if (head_ == nullptr) {
            DVWSOAP_TRACE(trace_, 9, "(%p) Waiting for a SOAP call to be queued\n", static_cast<void*>(this));
            if (dvwsoap_sync::wait(&condition_, &mutex_) != 0) break;
            if (stop_)
                DVWSOAP_TRACE(trace_, 9, "(%p) Shutting down the call queue\n", static_cast<void*>(this));
            else
                DVWSOAP_TRACE(trace_, 9, "(%p) Found a queued SOAP call\n", static_cast<void*>(this));
            // Back to the top, since a wake-up may come without a call or together with a stop.
            continue;
        }
        // One warning covers all refusals since the last round: with a limit of 10 and 3 refused
        // calls, a single message carries 10 and 3.
        if (refusedInRound_ > 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_warning, QNFWA2856W, cluster_->name(),
                       cluster_->queueLimit(), refusedInRound_);
            refusedInRound_ = 0;
        }
        // Detaching the whole list lets callers queue more while these calls run without the
        // mutex.
        DVWSOAPCall* round = head_;
        head_ = nullptr;
        dvwsoap_sync::unlock(&mutex_);

        DVWSOAPCall* retry = nullptr;
        unsigned long lastStatus = 0;
        DVWSOAPCall* call = round;
        while (call != nullptr && !stop_) {
            DVWSOAPCall* next = call->next_;
            call->next_ = nullptr;
            DVWSOAP_TRACE(trace_, 2, "(%p) Executing the call : %s\n", static_cast<void*>(this), call->requestName());
            DVWSOAPHandleMgr::HandleRef ref;
            bool answered = false;
            const unsigned long status = call->execute(cluster_, &ref, &answered);
            lastStatus = status;
            // An error that a server answered with is final; only calls that got no answer are
            // kept for another round.
            if (status == 0 || answered) {
                if (trace_ != nullptr && trace_->level() > 5) {
                    unsigned char text[KV_MSG_ERROR_TEXT_SIZE] = {};
                    int found = 0;
                    kv_error_inq_text_utf8(status, text, &found);
                    DVWSOAP_TRACE(trace_, 6, "(%p) Call complete: %s, final status %s (0x%x)",
                                  static_cast<void*>(this), call->requestName(), reinterpret_cast<char*>(text),
                                  static_cast<unsigned>(status));
                }
                complete(call, status);
                // After the callback, which may still read the answer.
                ref.release();
                delete call;
                // A slot is given back only here. A requeued call keeps its slot, so with a limit
                // of 3 and 2 calls awaiting a retry, one new call is accepted.
                if (dvwsoap_sync::lock(&mutex_) == 0) {
                    --held_;
                    dvwsoap_sync::unlock(&mutex_);
                }
            } else {
                ref.release();
                // Putting each failure in front reverses the order: if C, B and A fail in that
                // order, the next round tries A, B, C.
                call->next_ = retry;
                retry = call;
                DVWSOAP_TRACE(trace_, 2, "(%p) Requeueing the call : %s", static_cast<void*>(this),
                              call->requestName());
            }
            call = next;
        }
        // Stopped within the round: what it did not run is deleted with the
        // rest by shutdown.
        DVWSOAPCall* unrun = call;

        if (dvwsoap_sync::lock(&mutex_) != 0) return;
        // When the last call of the round succeeded, a server is reachable again and the failed
        // calls are retried without a wait.
        if (retry != nullptr && lastStatus != 0 && !stop_ && head_ == nullptr) {
            // A call queued during the round, or the stop, ends the wait.
            const int wait = dvwsoap_timing::retryWaitMilliseconds();
            DVWSOAP_TRACE(trace_, 9, "(%p) Waiting for %d seconds..\n", static_cast<void*>(this), wait / 1000);
            dvwsoap_sync::timedWait(&condition_, &mutex_, dvwsoap_sync::deadlineAfter(wait));
            DVWSOAP_TRACE(trace_, 9, "(%p) Retry wait is over..\n", static_cast<void*>(this));
        }
        // Calls queued meanwhile run first.
        auto append = [this](DVWSOAPCall* list) {
            if (list == nullptr) return;
            DVWSOAPCall** end = &head_;
            while (*end != nullptr) end = &(*end)->next_;
            *end = list;
        };
        if (retry != nullptr) {
            DVWSOAP_TRACE(trace_, 7, "(%p) Requeueing the failed calls\n", static_cast<void*>(this));
            append(retry);
        }
        // After a stop these go back on the list only so that shutdown finds and deletes them; the
        // loop ends at its next check of stop_.
        append(unrun);
    }
    dvwsoap_sync::unlock(&mutex_);
}

// Waits for the call being executed to finish. It must not be called from a completion callback on
// the worker thread, which would then join itself.
unsigned long DVWSOAPCallQueue::shutdown() {
    if (!initialized_) return 0;
    DVWSOAP_TRACE(trace_, 7, "(%p)Destroying call queue\n", static_cast<void*>(this));
    if (dvwsoap_sync::lock(&mutex_) == 0) {
        stop_ = true;
        dvwsoap_sync::signal(&condition_);
        dvwsoap_sync::unlock(&mutex_);
    }
    pthread_join(worker_, nullptr);
    if (dvwsoap_sync::lock(&mutex_) == 0) {
        // Deleted without their callbacks.
        deleteAll(head_);
        head_ = nullptr;
        held_ = 0;
        dvwsoap_sync::unlock(&mutex_);
    }
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
    initialized_ = false;
    return 0;
}
