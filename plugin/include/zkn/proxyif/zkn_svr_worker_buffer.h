/* The daemon's side of one worker's slice. */
#ifndef ZKN_SVR_WORKER_BUFFER_H
#define ZKN_SVR_WORKER_BUFFER_H

#include "zkn/proxyif/zkn_worker_buffer.h"

class ZKNSvrWorkerBuffer : public ZKNWorkerBuffer {
public:
    unsigned long waitRequest();
    /* Checks the head and the question's region before giving a reader. */
    unsigned long readRequest(int* type, ZKNSharedMemIterator* reader);
    /* 0x35f02203 when the plug-in's answer offset leaves the slice. */
    unsigned long getResultAllocator(ZKNSharedMemAllocator* writer);
    unsigned long writeResult(int type, const ZKNSharedMemAllocator& writer);
    unsigned long signalResult();
    /* The plug-in's ticket of the question in the slice, and its echo that
     * tells the plug-in the answer is to that question. The echo is written
     * before the worker is marked free, never after. */
    int32_t questionTicket() const { return zkn_ipc::load(&head()->reserved); }
    void markAnswered(int32_t ticket) {
        zkn_ipc::store(&head()->reserved, ticket | zkn_ipc::kAnswered);
        // Seen before the worker is marked free by anyone who sees it free.
        __atomic_thread_fence(__ATOMIC_RELEASE);
    }
    /* Whether the asker watches for the echo before it sleeps; read before
     * the answer is written, which overwrites the mark. */
    bool askerSpins() const { return zkn_ipc::load(&head()->resLength) == zkn_ipc::kAskerSpins; }
    /* Hands the answer to an asker that watches (zkn_ipc_layout.h), once
     * this thread is done with the worker: the echo goes in only while the
     * word still holds the question's ticket, and the result semaphore is
     * posted only when the ticket says that the asker sleeps. A word that
     * holds another ticket belongs to a later question: this answer's
     * asker gave up, and neither an echo nor a post is for the new one. */
    unsigned long releaseAnswer(int32_t ticket);
};

#endif
