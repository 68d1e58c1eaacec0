/* The worker one plug-in thread holds for one question. */
#ifndef ZKN_CLNT_WORKER_BUFFER_H
#define ZKN_CLNT_WORKER_BUFFER_H

#include <stdint.h>

#include "zkn/proxyif/zkn_worker_buffer.h"

class ZKNClntWorkerBuffer : public ZKNWorkerBuffer {
public:
    /* Clears an answer post a former question left behind. Needed only for
     * a worker whose last question ended without collecting its answer
     * (resultMayBePosted), which spares the common question a call. */
    unsigned long resetResult();
    bool resultMayBePosted() const { return m_resultMayBePosted; }
    void setResultMayBePosted(bool value) { m_resultMayBePosted = value; }
    void getRequestAllocator(ZKNSharedMemAllocator* writer);
    /* Also writes a fresh ticket into the head's reserved word and marks
     * the question as one whose asker watches for the answer before it
     * sleeps (zkn_ipc_layout.h); the daemon echoes the ticket once the
     * answer to this question is in the slice. */
    unsigned long writeRequest(int type, const ZKNSharedMemAllocator& writer);
    unsigned long signalRequest();
    /* After the question was posted: watches the ticket word briefly for
     * the echo, then tells the daemon that it sleeps. True when the answer
     * is in the slice and no post comes for it, so the asker takes it
     * without a wait; false when the result semaphore is to be waited on
     * (the daemon posts once it has answered). */
    bool answeredWithoutPost();
    unsigned long waitResult(int64_t limitMs);
    /* Checks the head against the record and the slice before giving a
     * reader over the answer. */
    unsigned long readResult(int* type, ZKNSharedMemIterator* reader);
    /* After a post: whether it is the answer to this worker's question, not
     * a post the daemon made late for an earlier question that gave up. */
    bool answerIsOurs() const;

private:
    int32_t m_ticket = 0;
    bool m_resultMayBePosted = true;
};

#endif
