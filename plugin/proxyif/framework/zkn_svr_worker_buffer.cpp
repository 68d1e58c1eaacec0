// The daemon's side of one worker's slice.
#include "zkn/proxyif/zkn_svr_worker_buffer.h"

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"

unsigned long ZKNSvrWorkerBuffer::waitRequest() { return ZKNSysVSemHelper::wait(m_semId, m_reqSem, 1); }

unsigned long ZKNSvrWorkerBuffer::readRequest(int* type, ZKNSharedMemIterator* reader) {
    zkn_worker_buffer* h = head();
    return readChain(&h->reqType, &h->reqOffset, &h->reqLength, type, reader);
}

unsigned long ZKNSvrWorkerBuffer::getResultAllocator(ZKNSharedMemAllocator* writer) {
    zkn_worker_buffer* h = head();
    int32_t reqOffset = zkn_ipc::load(&h->reqOffset);
    int32_t reqLength = zkn_ipc::load(&h->reqLength);
    int32_t resOffset = zkn_ipc::load(&h->resOffset);
    // The answer goes behind the question and inside the slice.
    if (checkRegion(reqOffset, reqLength) != 0 || checkRegion(resOffset, sliceEnd() - resOffset) != 0 ||
        static_cast<int64_t>(reqOffset) + reqLength > resOffset)
        return DVZIC0515E;
    writer->initialize(m_segment, resOffset, sliceEnd() - resOffset);
    return 0;
}

unsigned long ZKNSvrWorkerBuffer::writeResult(int type, const ZKNSharedMemAllocator& writer) {
    zkn_ipc::store(&head()->resType, type);
    zkn_ipc::store(&head()->resLength, writer.filled());
    return 0;
}

unsigned long ZKNSvrWorkerBuffer::signalResult() { return ZKNSysVSemHelper::signal(m_semId, m_resSem, 1); }

unsigned long ZKNSvrWorkerBuffer::releaseAnswer(int32_t ticket) {
    int32_t* word = &head()->reserved;
    const int32_t asked = ticket & ~(zkn_ipc::kAnswered | zkn_ipc::kAskerAsleep);
    const int32_t echo = asked | zkn_ipc::kAnswered | zkn_ipc::kAskerAsleep;
    // Release: the answer and the worker's record are seen before the echo.
    int32_t seen = asked;
    if (__atomic_compare_exchange_n(word, &seen, echo, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 0;
    // Only the asker's own compare-and-swap changes its ticket into this.
    if (seen != (asked | zkn_ipc::kAskerAsleep) ||
        !__atomic_compare_exchange_n(word, &seen, echo, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return 0;
    return signalResult();
}
