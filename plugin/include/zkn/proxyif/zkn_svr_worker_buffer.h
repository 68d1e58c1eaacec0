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
        zkn_ipc::store(&head()->reserved, ticket | 1);
        // Seen before the worker is marked free by anyone who sees it free.
        __atomic_thread_fence(__ATOMIC_RELEASE);
    }
};

#endif
