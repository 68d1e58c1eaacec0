/* The worker one plug-in thread holds for one question. */
#ifndef ZKN_CLNT_WORKER_BUFFER_H
#define ZKN_CLNT_WORKER_BUFFER_H

#include <stdint.h>

#include "zkn/proxyif/zkn_worker_buffer.h"

class ZKNClntWorkerBuffer : public ZKNWorkerBuffer {
public:
    unsigned long resetResult();
    void getRequestAllocator(ZKNSharedMemAllocator* writer);
    unsigned long writeRequest(int type, const ZKNSharedMemAllocator& writer);
    unsigned long signalRequest();
    unsigned long waitResult(int64_t limitMs);
    /* Checks the head against the record and the slice before giving a
     * reader over the answer. */
    unsigned long readResult(int* type, ZKNSharedMemIterator* reader);
};

#endif
