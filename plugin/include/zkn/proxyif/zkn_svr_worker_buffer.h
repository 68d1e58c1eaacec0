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
};

#endif
