// The plug-in's side of one worker's slice.
#include "zkn/proxyif/zkn_clnt_worker_buffer.h"


#include "pic_msgs.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"

namespace {

// Tickets need not be unique across processes: the daemon writes the echo
// only while the worker is still its own, before it is marked free, so the
// next taker's ticket always overwrites an earlier echo. A counter of each
// thread's own keeps web-server threads from sharing a cache line.
thread_local uint32_t t_nextTicket = 1;

}  // namespace

unsigned long ZKNClntWorkerBuffer::resetResult() { return ZKNSysVSemHelper::setValue(m_semId, m_resSem, 0); }

void ZKNClntWorkerBuffer::getRequestAllocator(ZKNSharedMemAllocator* writer) {
    int32_t reqOffset = zkn_ipc::roundUp4(m_start) + zkn_ipc::kSliceHeadSize;
    zkn_ipc::store(&head()->reqOffset, reqOffset);
    writer->initialize(m_segment, reqOffset, m_start + m_size - reqOffset);
}

unsigned long ZKNClntWorkerBuffer::writeRequest(int type, const ZKNSharedMemAllocator& writer) {
    zkn_worker_buffer* h = head();
    int32_t reqOffset = writer.start();
    int32_t reqLength = writer.filled();
    int32_t resOffset = zkn_ipc::roundUp4(reqOffset + reqLength);
    m_ticket = static_cast<int32_t>(t_nextTicket++ << 1);
    zkn_ipc::store(&h->reserved, m_ticket);
    zkn_ipc::store(&h->reqType, type);
    zkn_ipc::store(&h->resType, 0);
    zkn_ipc::store(&h->resLength, 0);
    zkn_ipc::store(&h->reqLength, reqLength);
    zkn_ipc::store(&h->resOffset, resOffset);
    ZKN_IFTRACE("Wrote request --> Start Offset = %d, Length = %d\n, Result Start Offset = %d\n", reqOffset,
                reqLength, resOffset);
    return 0;
}

unsigned long ZKNClntWorkerBuffer::signalRequest() { return ZKNSysVSemHelper::signal(m_semId, m_reqSem, 1); }

unsigned long ZKNClntWorkerBuffer::waitResult(int64_t limitMs) {
    return ZKNSysVSemHelper::wait(m_semId, m_resSem, 1, limitMs);
}

unsigned long ZKNClntWorkerBuffer::readResult(int* type, ZKNSharedMemIterator* reader) {
    zkn_worker_buffer* h = head();
    return readChain(&h->resType, &h->resOffset, &h->resLength, type, reader);
}

bool ZKNClntWorkerBuffer::answerIsOurs() const { return zkn_ipc::load(&head()->reserved) == (m_ticket | 1); }
