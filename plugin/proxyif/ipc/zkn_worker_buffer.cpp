// One worker's record and slice, checked before use.
#include "zkn/proxyif/zkn_worker_buffer.h"

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

// The record's fields are each loaded once into members, and the later checks and reads work on
// those copies. The members are set before the test, so after DVZIC0515E they hold refused values
// and the object must not be used.
unsigned long ZKNWorkerBuffer::initialize(zkn_worker_info* record, ZKNSharedMem* segment) {
    m_record = record;
    m_segment = segment;
    m_id = zkn_ipc::load(&record->id);
    m_start = zkn_ipc::load(&record->memStartOffset);
    m_size = zkn_ipc::load(&record->memSize);
    m_semId = zkn_ipc::load(&record->semId);
    m_reqSem = zkn_ipc::load(&record->reqSemNum);
    m_resSem = zkn_ipc::load(&record->resSemNum);
    // The slice must hold its head plus at least 8 bytes and start on a multiple of 4, so that the
    // int32 fields read through head() are aligned.
    if (segment == nullptr || m_size < zkn_ipc::kSliceHeadSize + 8 || (m_start & 3) != 0 ||
        !segment->contains(m_start, m_size))
        return DVZIC0515E;
    ZKN_IFTRACE("Initialized worker buffer with the following attributes\n"
                "shmId = %d\nmemSize = %d\nmemStartOffset = %d\nsemId = %d\nreqSemNum = %d\nresSemNum = %d\n",
                zkn_ipc::load(&record->shmId), m_size, m_start, m_semId, m_reqSem, m_resSem);
    return 0;
}

zkn_worker_buffer* ZKNWorkerBuffer::head() const {
    return reinterpret_cast<zkn_worker_buffer*>(m_segment->base() + m_start);
}

unsigned long ZKNWorkerBuffer::checkHead() const {
    return zkn_ipc::load(&head()->id) == m_id ? 0 : DVZIC0514E;
}

unsigned long ZKNWorkerBuffer::checkRegion(int32_t offset, int32_t length) const {
    int64_t lo = m_start + zkn_ipc::kSliceHeadSize;
    // Added in 64 bits: offset 2147483640 with length 100 gives 2147483740 and is refused, where a
    // 32-bit sum would overflow.
    int64_t end = static_cast<int64_t>(offset) + length;
    if (offset < lo || length < 0 || end > static_cast<int64_t>(m_start) + m_size || (offset & 3) != 0)
        return DVZIC0515E;
    return 0;
}

unsigned long ZKNWorkerBuffer::readChain(const int32_t* typeField, const int32_t* offsetField,
                                         const int32_t* lengthField, int* type, ZKNSharedMemIterator* reader) const {
    if (unsigned long st = checkHead()) return st;
    // Loaded once each, so the values checked are the very ones the reader gets, even if the peer
    // writes again meanwhile.
    int32_t offset = zkn_ipc::load(offsetField);
    int32_t length = zkn_ipc::load(lengthField);
    // The peer wrote these: the chain must lie inside this worker's slice.
    if (unsigned long st = checkRegion(offset, length)) return st;
    *type = zkn_ipc::load(typeField);
    return reader->initialize(m_segment, offset, length);
}
