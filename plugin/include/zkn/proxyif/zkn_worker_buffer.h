/* One worker seen from one side: its record and its slice of the worker
 * segment. Every offset and length in the slice head is checked against
 * the slice before a chain is read from it. */
#ifndef ZKN_WORKER_BUFFER_H
#define ZKN_WORKER_BUFFER_H

#include "zkn/proxyif/zkn_ipc_layout.h"
#include "zkn/proxyif/zkn_shared_mem.h"

class ZKNSharedMemAllocator;
class ZKNSharedMemIterator;

class ZKNWorkerBuffer {
public:
    virtual ~ZKNWorkerBuffer() = default;
    unsigned long initialize(zkn_worker_info* record, ZKNSharedMem* segment);
    zkn_worker_info* record() const { return m_record; }
    int32_t sliceStart() const { return m_start; }
    int32_t sliceEnd() const { return m_start + m_size; }
    int32_t id() const { return m_id; }

protected:
    zkn_worker_buffer* head() const;
    /* 0x35f02202 when the head's id is not the record's. */
    unsigned long checkHead() const;
    /* A reader over the chain the head's fields place, after checking the
     * head's id and that the chain lies in the slice. */
    unsigned long readChain(const int32_t* typeField, const int32_t* offsetField, const int32_t* lengthField,
                            int* type, ZKNSharedMemIterator* reader) const;
    /* 0x35f02203 unless [offset, offset + length) lies in the slice. */
    unsigned long checkRegion(int32_t offset, int32_t length) const;

    ZKNSharedMem* m_segment = nullptr;
    zkn_worker_info* m_record = nullptr;
    /* Copies taken when the record was checked: the peer may change it. */
    int32_t m_id = -1;
    int32_t m_start = 0;
    int32_t m_size = 0;
    int32_t m_semId = -1;
    int32_t m_reqSem = 0;
    int32_t m_resSem = 0;
};

#endif
